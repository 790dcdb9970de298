"""Inputs that once ended the process: documents that are not rows, values
nested without bound, names that are not valid UTF-8. Each case that could
crash runs in a child process, which must exit cleanly with the engine's
error."""
import subprocess
import sys
import textwrap

import pytest

import corehost


def child(code, timeout=120):
    """Runs code in a fresh interpreter with corehost importable; returns its
    output after checking that it exited by itself, without a signal."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout
    )
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    return done.stdout


# ---- JSON documents whose rows are not objects ----


@pytest.mark.parametrize(
    "text,row",
    [
        ("null", 0),
        ("[null]", 0),
        ("null\nnull", 0),
        ("[{\"a\":1},null]", 1),
        ("{\"a\":1}\nnull", 1),
        ("[{\"a\":1}, [2]]", 1),
        ("7", 0),
        ("{\"a\":1} \"x\"", 1),
    ],
)
def test_json_rows_that_are_not_objects_are_refused(tmp_path, text, row):
    path = tmp_path / "j.json"
    path.write_text(text)
    out = child(
        f"""
        import corehost
        try:
            corehost.HostCore().eval('rjson("{path}", 0n)', "")
        except corehost.BrumoError as e:
            print("refused:", e)
        """
    )
    assert out.startswith("refused:") and f"malformed JSON document: row {row} is not an object" in out


def test_json_rows_that_are_objects_still_read(tmp_path):
    path = tmp_path / "j.json"
    path.write_text('[{"a": 1, "b": "}]"},\n {"a": 2, "b": "[null"}]')
    df = corehost.HostCore().eval(f'rjson("{path}", 0n)', "")
    assert df.to_dict(as_series=False) == {"a": [1, 2], "b": ["}]", "[null"]}
