"""The operating-system, process and clock built-ins."""
import datetime as dt
import os
import pathlib
import re
import time

import polars as pl
import pytest

import corehost
from engine_support import fails

ROOT = pathlib.Path(__file__).resolve().parents[3]


pytestmark = pytest.mark.tarvik


def test_mem_reports_used_limit_total_avail(engine, monkeypatch):
    monkeypatch.setenv("BRUMO_MEMORY_LIMIT", "512")
    mem = engine.eval(".os.mem[]", "")
    assert list(mem) == ["used", "limit", "total", "avail"]
    assert mem["limit"] == 512.0 and 0 < mem["used"] < mem["total"] and 0 < mem["avail"] <= mem["total"]
    monkeypatch.setenv("BRUMO_MEMORY_LIMIT", "lots")
    assert engine.eval(".os.mem[]", "")["limit"] == 0.0


def test_pid(engine):
    assert engine.eval(".os.pid[]", "") == os.getpid()


def test_glob_lists_matches_with_their_metadata(engine, tmp_path):
    (tmp_path / "b.csv").write_text("xyz")
    (tmp_path / "a.csv").write_text("x")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "c.csv").write_text("")
    (tmp_path / "note.txt").write_text("")
    out = engine.eval(f'.os.glob "{tmp_path}/*.csv"', "")
    assert out.columns == ["path", "name", "size", "type", "mod_time"]
    assert out["name"].to_list() == ["a.csv", "b.csv"] and out["size"].to_list() == [1, 3]
    assert out["type"].cast(pl.String).to_list() == ["file", "file"]
    assert out.schema["mod_time"] == pl.Datetime("ns")
    mtime = (tmp_path / "a.csv").stat().st_mtime_ns
    assert out["mod_time"][0] == dt.datetime(1970, 1, 1) + dt.timedelta(microseconds=mtime // 1000)
    recursive = engine.eval(f'.os.glob "{tmp_path}/**/*.csv"', "")
    assert recursive["name"].to_list() == ["a.csv", "b.csv", "c.csv"]
    directory = engine.eval(f'.os.glob "{tmp_path}/sub"', "")
    assert directory["type"].cast(pl.String).to_list() == ["dir"]
    assert engine.eval(f'.os.glob "{tmp_path}/*.nothing"', "").shape == (0, 5)


@pytest.mark.parametrize("pattern", ["[abc", "a**/b"])
def test_glob_refuses_bad_patterns(engine, pattern):
    assert "Pattern syntax error near position" in fails(engine, f'.os.glob "{pattern}"')


def test_seed_restarts_the_generator(engine):
    assert engine.eval(".os.seed 42", "") == 42
    first = engine.eval("10?100", "").to_list()
    engine.eval(".os.seed 42", "")
    assert engine.eval("10?100", "").to_list() == first
    assert "Requires int for 'seed'" in fails(engine, ".os.seed 1b")


def test_sleep(engine):
    start = time.perf_counter()
    assert engine.eval(".os.sleep 30", "") is None
    assert time.perf_counter() - start >= 0.03
    assert engine.eval(".os.sleep -5", "") is None


def test_environment(engine):
    assert engine.eval('.os.getenv "COREHOST_TEST_UNSET_VAR"', "") == b""
    assert engine.eval('.os.setenv["COREHOST_TEST_VAR"; "v1"]', "") is None
    assert engine.eval(".os.getenv `COREHOST_TEST_VAR", "") == b"v1"
    # programs started afterwards see it too
    assert engine.eval('.os.system "printenv COREHOST_TEST_VAR"', "") == b"v1\n"
    assert "cannot set" in fails(engine, '.os.setenv["A=B"; "x"]')


def test_syntax_setting(engine, monkeypatch):
    monkeypatch.delenv("BRUMO_SYNTAX", raising=False)
    assert engine.eval(".os.syntax[]", "") == b"brumo"
    monkeypatch.setenv("BRUMO_SYNTAX", "tarvik")
    assert engine.eval(".os.syntax[]", "") == b"tarvik"


def test_system_runs_a_program_without_a_shell(engine):
    assert engine.eval('.os.system "echo hello   world"', "") == b"hello world\n"
    # quotes reach the program as they are, split at inner blanks
    assert engine.eval('.os.system "echo \'a b\'"', "") == b"'a b'\n"
    # no shell: a pipe sign is an argument like any other
    assert engine.eval('.os.system "echo a | b"', "") == b"a | b\n"
    # the exit status and standard error are dropped
    assert engine.eval('.os.system "ls /no/such/dir"', "") == b""
    assert "Empty cmd" in fails(engine, '.os.system "   "')
    assert fails(engine, '.os.system "no-such-program-xyz"')


def test_version_matches_the_package(engine):
    version = re.search(r'^version = "([^"]+)"', (ROOT / "pyproject.toml").read_text(), re.M).group(1)
    assert engine.eval(".os.version[]", "") == version.encode()


def test_console_sets_the_display_limits(engine, capfd):
    engine.set_var("t", pl.DataFrame({"a": list(range(30))}))
    try:
        engine.eval("console[4; 16]", "")
        engine.eval("show t", "")
        shown = capfd.readouterr().out
        assert "…" in shown and "29" in shown and "15" not in shown
    finally:
        engine.eval("console[50; 16]", "")


@pytest.mark.parametrize("name", ["hash", "inv"])
def test_entries_that_always_fail(engine, name):
    expected = "matrix operations are not enabled" if name == "inv" else "Not yet implemented"
    assert expected in fails(engine, f"{name} 1")


def test_now_and_today(engine):
    before = dt.datetime.now(dt.timezone.utc)
    now = engine.eval('now "UTC"', "")
    after = dt.datetime.now(dt.timezone.utc)
    assert before - dt.timedelta(seconds=1) <= now <= after + dt.timedelta(seconds=1)
    assert engine.eval("today `UTC", "") == now.date() or engine.eval("today `UTC", "") == after.date()
    tokyo = engine.eval('now "Asia/Tokyo"', "")
    assert abs((tokyo - now) - dt.timedelta(hours=9)) < dt.timedelta(seconds=5)
    local = engine.eval('now ""', "")
    offset = dt.datetime.now().astimezone().utcoffset()
    assert abs((local - now) - offset) < dt.timedelta(seconds=5)
    assert "not a valid timezone: utc" in fails(engine, 'now "utc"')
    assert "Expect data type" in fails(engine, "now 1")
