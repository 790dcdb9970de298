"""The README's use section runs as it is written."""
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def use_snippets():
    text = README.read_text()
    section = text.split("## Use", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_use_section_has_snippets_and_they_run(tmp_path):
    snippets = use_snippets()
    assert snippets
    done = subprocess.run([sys.executable, "-c", "\n".join(snippets)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    printed = done.stdout.splitlines()
    assert printed[:2] == ["12", "12"]
    assert "notional" in done.stdout and "qty" in done.stdout
