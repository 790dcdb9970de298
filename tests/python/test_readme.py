"""The README's use section and its section for Python users run as they
are written, and print what their comments say."""
import os
import pathlib
import re
import subprocess
import sys

import corehost

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def snippets(heading):
    text = README.read_text()
    section = text.split(f"## {heading}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def use_snippets():
    return snippets("Use")


def module_env():
    # the module under test, wherever the child runs from
    module_dir = os.path.dirname(os.path.abspath(corehost.__file__))
    return {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in [module_dir, os.environ.get("PYTHONPATH", "")] if p)}


def test_the_use_section_has_snippets_and_they_run(tmp_path):
    snippets = use_snippets()
    assert snippets
    done = subprocess.run([sys.executable, "-c", "\n".join(snippets)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120, env=module_env())
    assert done.returncode == 0, done.stderr
    printed = done.stdout.splitlines()
    assert printed[:2] == ["12", "12"]
    assert "notional" in done.stdout and "qty" in done.stdout


def test_the_python_users_section_prints_what_it_says(tmp_path):
    (code,) = snippets("For Python users")
    # A file, not -c: the spawned worker imports the program's functions.
    program = tmp_path / "python_users.py"
    program.write_text(code)
    done = subprocess.run([sys.executable, str(program)], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                          env=module_env())
    assert done.returncode == 0, done.stderr
    # each print's comment is what it prints
    promised = [line.split("  # ", 1)[1] for line in code.splitlines() if "print(" in line and "  # " in line]
    assert done.stdout.splitlines() == promised
