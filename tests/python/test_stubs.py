"""The module's type stubs: mypy accepts a program that calls the module as
documented and refuses wrong types; the stubs and the built module name
the same classes and methods with the same parameters; the installed
package carries them where type checkers look."""
import importlib.metadata
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import corehost

STUBS = pathlib.Path(__file__).resolve().parents[2] / "src" / "python" / "corehost-stubs" / "__init__.pyi"

GOOD = """
    import datetime
    import polars as pl
    import corehost

    engine = corehost.HostCore(tarvik=True, memory_limit=2048)
    engine.set_var("t", pl.DataFrame({"sym": ["a"], "px": [1.0]}))
    engine.set_var("d", {"k": [1, 2.5, b"text", None, datetime.date(2024, 1, 2)]})
    rows: int = engine.upsert("t", pl.DataFrame({"sym": ["b"], "px": [2.0]}))
    changed: int = engine.insert("t", pl.DataFrame({"sym": ["b"], "px": [3.0]}), ["sym"])
    table: pl.DataFrame = engine.drain("t")
    plan: str = engine.query_plan("select from t", "/nowhere")
    hook: str | None = engine.get_pre_eval_hook()
    path, text = engine.get_source(0)
    engine.start_tcp_listener(0, users=["ann"])
    job: int = engine.add_at_time("f", datetime.datetime.now(datetime.timezone.utc), None)
    count = engine.tick() + engine.get_tick_count(0)
    try:
        print(engine.eval("1 +", "") + 1, engine.fn_call("f", [1, "sym"]))
    except corehost.BrumoEvalError as error:
        print(error)
    except corehost.NameError as error:
        print(error.args)
"""

# Each wrong program with the words mypy's complaint holds.
BAD = {
    "eval_int": ('engine.eval(1, "")', 'incompatible type "int"; expected "str"'),
    "set_var_set": ('engine.set_var("x", {1, 2})', 'incompatible type "set[int]"'),
    "by_str": ('engine.insert("t", [1], "sym")', 'incompatible type "str"; expected "list[str] | tuple[str, ...]"'),
    "tick_str": ('label: str = engine.tick()', 'Incompatible types in assignment'),
    "flag_int": ("corehost.HostCore(tarvik=1)", 'incompatible type "int"; expected "bool"'),
    "no_method": ("engine.evaluate('1', '')", 'has no attribute "evaluate"'),
    "error_class": ("corehost.BrumoErr", 'has no attribute "BrumoErr"'),
}


def run_mypy(tmp_path, files, stub_dir):
    for name, text in files.items():
        (tmp_path / f"{name}.py").write_text(textwrap.dedent(text))
    env = {**os.environ, "MYPYPATH": str(stub_dir)} if stub_dir else dict(os.environ)
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--strict-optional",
                           "--cache-dir", str(tmp_path / ".mypy"), *sorted(f"{n}.py" for n in files)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    return done


def errors_of(output, name):
    return [line for line in output.splitlines() if line.startswith(f"{name}.py:") and ": error:" in line]


def test_mypy_accepts_the_right_calls_and_refuses_wrong_types(tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(STUBS, stubs / "corehost.pyi")
    files = {"good": GOOD}
    for name, (line, _) in BAD.items():
        files[name] = "import corehost\nengine = corehost.HostCore()\n" + line + "\n"
    programs = tmp_path / "programs"
    programs.mkdir()
    done = run_mypy(programs, files, stubs)
    assert errors_of(done.stdout, "good") == [], done.stdout
    for name, (_, words) in BAD.items():
        found = errors_of(done.stdout, name)
        assert len(found) == 1 and words in found[0], (name, found, done.stdout)


def test_the_stubs_match_the_built_module(tmp_path):
    # every class, method and parameter of the module, and nothing else
    shutil.copy(STUBS, tmp_path / "corehost.pyi")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    module_dir = os.path.dirname(os.path.abspath(corehost.__file__))
    path = os.pathsep.join(p for p in [module_dir, os.environ.get("PYTHONPATH", "")] if p)
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "corehost", "--mypy-config-file", str(config)],
                          cwd=tmp_path, env={**os.environ, "MYPYPATH": str(tmp_path), "PYTHONPATH": path},
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("method", [m for m in dir(corehost.HostCore) if not m.startswith("_")])
def test_the_stubs_carry_the_methods_descriptions(method):
    stub = STUBS.read_text()
    first_line = getattr(corehost.HostCore, method).__doc__.splitlines()[0]
    assert f'"""{first_line}' in stub, method


def installed_stubs():
    try:
        files = importlib.metadata.files("corehost") or []
    except importlib.metadata.PackageNotFoundError:
        return None
    for file in files:
        if str(file).replace("\\", "/") == "corehost-stubs/__init__.pyi":
            return pathlib.Path(file.locate())
    return None


@pytest.mark.skipif(not pathlib.Path(corehost.__file__).parent.name.endswith("-packages"),
                    reason="the module under test is not an installed one")
def test_the_installed_package_carries_the_stubs(tmp_path):
    installed = installed_stubs()
    assert installed is not None, "pip install . puts corehost-stubs beside the module"
    assert installed.read_text() == STUBS.read_text()
    # found as type checkers find it: by its name in site-packages
    done = run_mypy(tmp_path, {"good": GOOD}, None)
    assert done.returncode == 0, done.stdout
