"""Partitioned writes never tear a partition or write outside the database:
appends land whole or not at all, the loader skips unfinished files, and
table names and links cannot lead out of the database."""
import datetime as dt
import os
import signal
import subprocess
import sys
import textwrap
import time

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from engine_support import fails, run

DAY = (dt.date(2024, 1, 5) - dt.date(1970, 1, 1)).days
ROWS = 40_000  # random floats: about 640 KB of parquet per file

CHILD_PRELUDE = """
import os, resource, signal, sys
import numpy as np
import polars as pl
import corehost

def frame(rows, seed):
    rng = np.random.default_rng(seed)
    return pl.DataFrame({"x": rng.random(rows), "y": rng.random(rows)})

def limit_files(size):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

e = corehost.HostCore(tarvik=True)
db = sys.argv[1]
"""


def child(body, db):
    return [sys.executable, "-c", CHILD_PRELUDE + textwrap.dedent(body), str(db)]


def tables(db):
    return {name: (kind, keys) for name, kind, _, keys, _ in tk.par_tables(str(db))}


def visible(directory):
    return sorted(name for name in os.listdir(directory) if not name.startswith("."))


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize(
    "rechunk,rows_after",
    [
        # The appended file itself outgrows the disk: the partition keeps
        # its old rows.
        (False, 2 * ROWS),
        # The append fits, the merge does not: the files stay as they were.
        (True, 3 * ROWS),
    ],
)
def test_failed_append_leaves_partition_readable(tmp_path, rechunk, rows_after):
    big = 4 * ROWS if not rechunk else ROWS
    done = subprocess.run(child(f"""
        src = 'wpar["' + db + '"; 2024.01.05; `t; t; `x; {'1b' if rechunk else '0b'}; 0b]'
        for seed in range(2):
            e.set_var("t", frame({ROWS}, seed))
            e.eval(src.replace("1b; 0b]", "0b; 0b]"), "")
        limit_files(1 << 20)
        e.set_var("t", frame({big}, 7))
        try:
            e.eval(src, "")
        except corehost.BrumoError as err:
            print("refused:", err)
    """, tmp_path), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "refused:" in done.stdout and "File too large" in done.stdout
    names = visible(tmp_path / "t")
    assert names[-1] == "schema" and len(names) == (4 if rechunk else 3)
    assert sorted(os.listdir(tmp_path / "t")) == names  # no temporary left behind
    out = tk.par_scan(str(tmp_path), "t", "one", [DAY])
    assert out.height == rows_after and out.columns == ["date", "x", "y"]


def test_killed_append_leaves_whole_files_and_loader_skips_the_rest(tmp_path):
    # A year table: a leftover temporary name is long enough to make the
    # loader take it for a date table, unless it skips it.
    proc = subprocess.Popen(child(f"""
        e.set_var("t", frame({ROWS}, 1))
        src = 'wpar["' + db + '"; 2024; `y; t; `x; 0b; 0b]'
        e.eval(src, "")
        print("first", flush=True)
        while True:
            e.eval(src, "")
    """, tmp_path), stdout=subprocess.PIPE, text=True)
    table = tmp_path / "y"
    try:
        assert proc.stdout.readline() == "first\n"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not any(n.startswith(".") for n in os.listdir(table)):
            time.sleep(0.001)
        assert any(n.startswith(".") for n in os.listdir(table)), "no append was caught in progress"
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    assert tables(tmp_path) == {"y": ("ByYear", [2024])}
    files = [n for n in visible(table) if n != "schema"]
    out = tk.par_scan(str(tmp_path), "y", "one", [2024])
    assert out.height == ROWS * len(files)


def test_loader_skips_unfinished_files(tmp_path, engine):
    t = pl.DataFrame({"v": [1, 2]})
    run(engine, f'wpar["{tmp_path}"; 2024; `y; t; `v; 0b; 0b]', t=t)
    run(engine, f'wpar["{tmp_path}"; 0n; `ref; t; `v; 0b; 0b]')
    (tmp_path / "y" / ".2024_0001.tmp-0123abcd").write_bytes(b"PAR1 torn")
    (tmp_path / ".ref.tmp-89abcdef").write_bytes(b"PAR1 torn")
    assert tables(tmp_path) == {"y": ("ByYear", [2024]), "ref": ("Single", [])}
    assert tk.par_scan(str(tmp_path), "y", "one", [2024])["v"].to_list() == [1, 2]


@pytest.mark.parametrize("name", ["../x", "..", ".", "a/b", "/abs", "", "x/", "a\0b"])
@pytest.mark.parametrize("partition", ["2024.01.05", "0n"])
def test_table_name_is_one_path_component(tmp_path, engine, name, partition):
    db = tmp_path / "db"
    db.mkdir()
    text = fails(engine, f'wpar["{db}"; {partition}; n; t; `v; 0b; 1b]', n=name, t=pl.DataFrame({"v": [1]}))
    if "\0" in name:
        assert "file name contained an unexpected NUL byte" in text
    else:
        assert f"Invalid table name '{name}': expect one plain path component" in text
    assert os.listdir(tmp_path) == ["db"] and os.listdir(db) == []


def test_writer_never_follows_a_link_out_of_the_database(tmp_path, engine):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "f").write_bytes(b"not ours")
    db = tmp_path / "db"
    (db / "inner").mkdir(parents=True)
    os.symlink(outside, db / "t")
    os.symlink(outside / "f", db / "s")
    t = pl.DataFrame({"v": [1]})
    assert "t is a link that leads outside the database" in fails(
        engine, f'wpar["{db}"; 2024.01.05; `t; t; `v; 0b; 1b]', t=t)
    assert "s is a link that leads outside the database" in fails(engine, f'wpar["{db}"; 0n; `s; t; `v; 0b; 1b]')
    assert os.listdir(outside) == ["f"] and (outside / "f").read_bytes() == b"not ours"
    # A link that stays inside the database is written through.
    os.symlink(db / "inner", db / "u")
    run(engine, f'wpar["{db}"; 2024.01.05; `u; t; `v; 0b; 0b]')
    assert sorted(os.listdir(db / "inner")) == ["2024.01.05_0000", "schema"]
    # A partition file that is a link is replaced, not written through.
    os.symlink(outside / "f", db / "inner" / "2024.01.06_0000")
    run(engine, f'wpar["{db}"; 2024.01.06; `u; t; `v; 0b; 1b]')
    assert (outside / "f").read_bytes() == b"not ours"
    assert not (db / "inner" / "2024.01.06_0000").is_symlink()
