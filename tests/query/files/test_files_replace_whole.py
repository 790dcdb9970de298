"""Writers replace a file whole or leave it as it was: a write that fails
part way (a full disk, a value that cannot be written, a process killed)
never leaves a torn file or a temporary file behind."""
import os
import pathlib
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time

import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from engine_support import fails, run

# Enough random floats that no codec shrinks them under the child's 1 MB
# file-size limit.
BIG_ROWS = 300_000

WRITERS = {
    "wtxt": 'wtxt["{path}"; s; 0b]',
    "wbin": 'wbin["{path}"; t]',
    "wparquet": 'wparquet["{path}"; t; 3]',
    "wcsv": 'wcsv["{path}"; t; ","]',
    "wjson": 'wjson["{path}"; t]',
}

# Sets the values "s" (text) and "t" (frame), small or big, in engine "e".
CHILD_PRELUDE = """
import os, resource, signal, sys
import numpy as np
import polars as pl
import corehost

def values(rows):
    rng = np.random.default_rng(rows)
    t = pl.DataFrame({"x": rng.random(rows), "y": rng.random(rows)})
    return {"s": os.urandom(rows * 4).hex().encode(), "t": t}

e = corehost.HostCore(tarvik=True)
"""


def run_child(body, *args, timeout=120):
    script = CHILD_PRELUDE + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ))


def leftovers(directory, keep):
    return sorted(name for name in os.listdir(directory) if name not in keep)


pytestmark = pytest.mark.tarvik


@pytest.fixture(autouse=True)
def in_tmp_path(tmp_path, monkeypatch):
    # Relative paths and symbol paths resolve against the working directory.
    monkeypatch.chdir(tmp_path)


@pytest.mark.parametrize("writer", WRITERS)
def test_full_disk_mid_write_keeps_the_old_file(tmp_path, writer):
    # The child's file-size limit makes every write past 1 MB fail as a full
    # disk would, after the writer has put out its first megabyte.
    target = tmp_path / "out"
    done = run_child(f"""
        source = {WRITERS[writer]!r}.format(path=sys.argv[1])
        for name, value in values(10).items():
            e.set_var(name, value)
        e.eval(source, "")
        old = open(sys.argv[1], "rb").read()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        for name, value in values({BIG_ROWS}).items():
            e.set_var(name, value)
        try:
            e.eval(source, "")
        except corehost.BrumoError as err:
            print("refused:", err)
        assert open(sys.argv[1], "rb").read() == old, "old content lost"
    """, target)
    assert done.returncode == 0, done.stderr
    assert "refused:" in done.stdout and "File too large" in done.stdout
    assert leftovers(tmp_path, {"out"}) == []


def test_failed_append_cuts_back_to_the_old_length(tmp_path):
    target = tmp_path / "log.txt"
    target.write_bytes(b"kept\n")
    done = run_child(f"""
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        e.set_var("s", values({BIG_ROWS})["s"])
        try:
            e.eval('wtxt["{target}"; s; 1b]', "")
        except corehost.BrumoError as err:
            print("refused:", err)
    """)
    assert done.returncode == 0, done.stderr
    assert "refused:" in done.stdout
    assert target.read_bytes() == b"kept\n"
    assert leftovers(tmp_path, {"log.txt"}) == []


@pytest.mark.parametrize(
    "source,frame,message",
    [
        ('wcsv["out"; t; ","]', pl.DataFrame({"x": [1, 2] * 3000, "l": [[1], [2, 3]] * 3000}), "Unsupported Type"),
        ('wcsv["out"; t; ","]', pl.DataFrame({"a": pl.Series([[1, 2]] * 10, dtype=pl.Array(pl.Int64, 2))}),
         "Unsupported Type"),
        ('wparquet["out"; t; 3]', pl.DataFrame({"x": [1]}), None),
    ],
)
def test_value_that_cannot_be_written_keeps_the_old_file(engine, tmp_path, source, frame, message):
    (tmp_path / "out").write_bytes(b"old content")
    if message is None:
        # A directory of the target's name: nothing may replace it.
        os.remove(tmp_path / "out")
        (tmp_path / "out").mkdir()
        message = "Is a directory"
    assert message in fails(engine, source, t=frame)
    if (tmp_path / "out").is_file():
        assert (tmp_path / "out").read_bytes() == b"old content"
    assert leftovers(tmp_path, {"out"}) == []


@pytest.mark.parametrize("writer", WRITERS)
def test_replacing_keeps_owner_mode_and_writes_through_links(engine, tmp_path, writer):
    real = tmp_path / "real"
    real.write_bytes(b"old")
    real.chmod(0o600)
    if os.geteuid() == 0:
        os.chown(real, 65534, 65534)
    os.symlink(real, tmp_path / "link")
    frame = pl.DataFrame({"x": [1.5, 2.5], "y": [3.25, None]})
    run(engine, WRITERS[writer].format(path="link"), s=b"new text", t=frame)
    assert (tmp_path / "link").is_symlink()
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    if os.geteuid() == 0:
        assert (real.stat().st_uid, real.stat().st_gid) == (65534, 65534)
    assert real.read_bytes() != b"old"
    back = {
        "wtxt": lambda: run(engine, 'rtxt "link"'),
        "wbin": lambda: run(engine, 'rbin "link"'),
        "wparquet": lambda: pl.read_parquet(real),
        "wcsv": lambda: pl.read_csv(real),
        "wjson": lambda: pl.read_ndjson(real),
    }[writer]()
    if writer == "wtxt":
        assert back == b"new text"
    else:
        assert_frame_equal(back, frame)
    assert leftovers(tmp_path, {"real", "link"}) == []


def test_devices_are_written_in_place_not_replaced(engine):
    # Renaming over /dev/null would replace the device with a plain file.
    run(engine, 'wtxt["/dev/null"; "x"; 0b]')
    run(engine, 'wcsv["/dev/null"; t; ","]', t=pl.DataFrame({"x": [1]}))
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


def test_killed_writer_leaves_old_or_new_file_whole(tmp_path):
    # The child rewrites a big CSV file for ever; it is killed while a
    # temporary file exists, that is in the middle of a write.
    target = tmp_path / "t.csv"
    child = subprocess.Popen([sys.executable, "-c", CHILD_PRELUDE + textwrap.dedent(f"""
        e.set_var("t", values({BIG_ROWS})["t"])
        e.eval('wcsv["{target}"; t; ","]', "")
        print("first", flush=True)
        while True:
            e.eval('wcsv["{target}"; t; ","]', "")
    """)], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "first\n"
        deadline = time.monotonic() + 60
        while not leftovers(tmp_path, {"t.csv"}) and time.monotonic() < deadline:
            time.sleep(0.001)
        assert leftovers(tmp_path, {"t.csv"}), "no write was caught in progress"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    back = pl.read_csv(target)
    assert back.shape == (BIG_ROWS, 2) and back.null_count().sum_horizontal().item() == 0
    assert all(name.startswith(".t.csv.tmp-") for name in leftovers(tmp_path, {"t.csv"}))


@pytest.mark.skipif(os.geteuid() != 0, reason="switches to another user")
def test_permissions_of_file_and_directory_still_hold():
    # As a user who may create files in the directory but not write the
    # file, the file must not be replaced; in a read-only directory nothing
    # can be written at all. The other user must be able to reach the
    # directories, which pytest's own temporary tree does not allow.
    with tempfile.TemporaryDirectory(dir="/tmp") as top:
        os.chmod(top, 0o755)
        check_permissions(pathlib.Path(top))


def check_permissions(tmp_path):
    open_dir, closed_dir = tmp_path / "open", tmp_path / "closed"
    open_dir.mkdir(mode=0o777)
    open_dir.chmod(0o777)
    (open_dir / "f").write_bytes(b"root's")
    closed_dir.mkdir()
    (closed_dir / "g").write_bytes(b"theirs")
    nobody = 65534
    os.chown(closed_dir / "g", nobody, nobody)
    closed_dir.chmod(0o555)
    done = run_child(f"""
        os.setgid({nobody}); os.setuid({nobody})
        for path in ("{open_dir / 'f'}", "{closed_dir / 'g'}"):
            try:
                e.eval('wtxt["' + path + '"; "new"; 0b]', "")
            except corehost.BrumoError as err:
                print("refused:", str(err).splitlines()[-1])
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["refused: Permission denied"] * 2
    assert (open_dir / "f").read_bytes() == b"root's" and os.listdir(open_dir) == ["f"]
    assert (closed_dir / "g").read_bytes() == b"theirs" and os.listdir(closed_dir) == ["g"]
