"""Import of source files and of package modules."""
import json
import os

import pytest

import corehost
import corehost_testkit as tk
from corehost import BrumoError, BrumoEvalError


pytestmark = pytest.mark.tarvik


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def test_a_file_runs_once_per_content(engine, tmp_path):
    lib = write(tmp_path / "lib.trv", "set[`n; 1]; libfn:{[x] x}; 7")
    assert engine.import_source_path("", str(lib)) == 7
    assert engine.get_var("n") == 1
    engine.set_var("n", 0)
    assert engine.import_source_path("", str(lib)) is None
    assert engine.get_var("n") == 0  # not run again
    lib.write_text("set[`n; 2]; 8")
    assert engine.import_source_path("", str(lib)) == 8
    assert engine.get_var("n") == 2


def test_already_loaded_is_logged(tmp_path):
    e = tk.engine_new(True)
    lib = write(tmp_path / "lib.trv", "1")
    tk.sidefx_logs()
    assert tk.sidefx_import(e, "", str(lib)) == "1"
    assert tk.sidefx_import(e, "", str(lib)) == "0n"
    logs = tk.sidefx_logs()
    assert ("debug", "brumo_core::corehost", f"loading '{lib}'") in logs
    assert ("info", "brumo_core::corehost", f"source '{lib}' already loaded") in logs


@pytest.mark.parametrize(
    "text, kind, start",
    [
        ("1 +", BrumoError, "failed to parse '{path}'\n"),
        ('set[`n; 1]; raise "boom"', BrumoEvalError, "Failed to eval: '{path}'\n"),
    ],
)
def test_a_failed_import_runs_again_next_time(engine, tmp_path, text, kind, start):
    lib = write(tmp_path / "bad.trv", text)
    for _ in range(2):
        with pytest.raises(kind) as err:
            engine.import_source_path("", str(lib))
        assert str(err.value).startswith(start.format(path=lib))


def test_relative_paths_follow_the_importing_source(engine, tmp_path, monkeypatch):
    write(tmp_path / "p" / "lib.trv", "`from_p")
    write(tmp_path / "lib.trv", "`from_cwd")
    monkeypatch.chdir(tmp_path)
    assert engine.import_source_path(str(tmp_path / "p" / "main.trv"), "./lib.trv") == "from_p"
    assert engine.import_source_path("", "./lib.trv") == "from_cwd"
    # A file that imports its neighbour through the built-in.
    write(tmp_path / "p" / "main.trv", 'import["./dep.trv"]')
    write(tmp_path / "p" / "dep.trv", "`dep")
    assert engine.import_source_path("", "./p/main.trv") == "dep"


@pytest.mark.parametrize(
    "path, message",
    [
        ("", "invalid path '', expected absolute or relative path, start with '/' or '.'"),
        ("_lib.trv", "invalid path '_lib.trv'"),
        ("1lib", "invalid path '1lib'"),
        ("lib.bru", "invalid package import 'lib.bru', expected 'pkg-name/module'"),
        ("@acme/util", "invalid package import '@acme/util', expected '@scope/pkg-name/module'"),
        ("./missing.trv", "failed to locate './missing.trv', No such file or directory"),
    ],
)
def test_refused_import_texts(engine, tmp_path, monkeypatch, path, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(BrumoEvalError) as err:
        engine.import_source_path("", path)
    assert message in str(err.value)


def test_unreadable_files(engine, tmp_path):
    (tmp_path / "bin.trv").write_bytes(b"\xff\xfe")
    (tmp_path / "dir.trv").mkdir()
    for name in ["bin.trv", "dir.trv"]:
        with pytest.raises(BrumoEvalError, match="failed to read '"):
            engine.import_source_path("", str(tmp_path / name))


@pytest.fixture
def packages(tmp_path, monkeypatch):
    root = tmp_path / "root"
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.setenv("BRMZPATH", str(root))
    monkeypatch.chdir(work)
    write(root / "util" / "1.0" / "src" / "math.trv", "`util_math")
    write(root / "util" / "2.0" / "src" / "math.trv", "`util_math_2")
    write(root / "util" / "1.0" / "src" / "only.bru", "`only_bru")
    write(root / "@acme" / "kit" / "0.3" / "src" / "a" / "b.trv", "`acme_a_b")
    write(root / ".index", json.dumps({"util": {"version": "9.9"}, "util@x": {"version": "2.0"},
                                       "@acme/kit@0.3": {"version": "0.3"}}))
    return root, work


def test_package_modules_resolve_through_the_indexes(engine, packages):
    root, work = packages
    # Only the global index: a key "name@..." matches, the bare name does not.
    assert engine.import_source_path("", "util/math") == "util_math_2"
    (work / "brmz_index.json").write_text(json.dumps({"util": {"version": "1.0"}}))
    assert engine.import_source_path("", "util/math") == "util_math"
    assert engine.import_source_path("", "util/only") == "only_bru"  # the other extension second
    assert engine.import_source_path("", "@acme/kit/a/b") == "acme_a_b"


def test_package_lookup_failures(engine, packages):
    root, work = packages
    with pytest.raises(BrumoEvalError, match="package 'nope' not found in brmz_index.json or global index"):
        engine.import_source_path("", "nope/math")
    (work / "brmz_index.json").write_text(json.dumps({"util": {"version": "1.0"}}))
    with pytest.raises(BrumoEvalError) as err:
        engine.import_source_path("", "util/absent")
    src = root / "util" / "1.0" / "src"
    assert f"package module not found: 'util/absent'\n  tried: {src}/absent.trv\n  tried: {src}/absent.bru" in str(
        err.value
    )


@pytest.mark.parametrize(
    "path, version",
    [
        ("util/../../secret", "1.0"),
        ("util//math", "1.0"),
        ("@x/../math", "1.0"),
        ("util/math", "../../outside"),
        ("util/math", "/abs"),
    ],
)
def test_package_imports_stay_inside_the_root(engine, packages, path, version):
    root, work = packages
    write(root.parent / "secret.trv", "`escaped")
    write(root.parent / "outside" / "src" / "math.trv", "`escaped")
    (work / "brmz_index.json").write_text(json.dumps({"util": {"version": version}, "..": {"version": "1.0"}}))
    with pytest.raises(BrumoEvalError, match="invalid package import"):
        engine.import_source_path("", path)


def test_package_root_defaults_to_the_home_folder(tmp_path, monkeypatch):
    monkeypatch.delenv("BRMZPATH", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "brmz" / "util" / "1.0" / "src" / "math.bru", "`home")
    (tmp_path / "brmz_index.json").write_text(json.dumps({"util": {"version": "1.0"}}))
    engine = corehost.HostCore()  # the brumo syntax: .bru first
    assert engine.import_source_path("", "util/math") == "home"
