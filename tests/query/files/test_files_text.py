"""rtxt, wtxt, exists and hdel on real files."""
import pytest

import corehost


pytestmark = pytest.mark.tarvik


@pytest.fixture(autouse=True)
def in_tmp_path(tmp_path, monkeypatch):
    # Relative paths and symbol paths resolve against the working directory.
    monkeypatch.chdir(tmp_path)


def run(engine, source):
    return engine.eval(source, "")


def fails(engine, source):
    with pytest.raises(corehost.BrumoError) as info:
        run(engine, source)
    return str(info.value)


def test_write_then_read_keeps_bytes(engine, tmp_path):
    engine.set_var("s", b"a\r\nb")
    assert run(engine, 'wtxt["t.txt"; s; 0b]') is None
    assert (tmp_path / "t.txt").read_bytes() == b"a\r\nb"
    assert run(engine, "rtxt `t.txt") == b"a\r\nb"
    (tmp_path / "bom.txt").write_bytes("\ufeffé".encode())
    assert run(engine, 'rtxt "bom.txt"') == "\ufeffé".encode()
    (tmp_path / "empty.txt").write_bytes(b"")
    assert run(engine, 'rtxt "empty.txt"') == b""


def test_append_and_replace(engine, tmp_path):
    run(engine, 'wtxt["t.txt"; "a"; 1b]')
    run(engine, 'wtxt[`t.txt; "b"; 1b]')
    assert (tmp_path / "t.txt").read_bytes() == b"ab"
    # Replacing leaves nothing of a longer former content behind.
    run(engine, 'wtxt["t.txt"; "c"; 0b]')
    assert (tmp_path / "t.txt").read_bytes() == b"c"


def test_exists_and_hdel(engine, tmp_path):
    (tmp_path / "d").mkdir()
    (tmp_path / "f").write_text("x")
    assert run(engine, 'exists "d"') is True
    assert run(engine, "exists `f") is True
    assert run(engine, 'exists "no/such/file"') is False
    assert run(engine, 'hdel "f"') is None
    assert not (tmp_path / "f").exists()
    assert run(engine, 'exists "f"') is False
    (tmp_path / "ro").write_text("x")
    (tmp_path / "ro").chmod(0o444)
    run(engine, "hdel `ro")
    assert not (tmp_path / "ro").exists()


@pytest.mark.parametrize(
    "source,message",
    [
        ('hdel "missing"', "No such file or directory"),
        ('hdel "d"', "Is a directory"),
        ('rtxt "missing"', "No such file or directory"),
        ('rtxt "bad.txt"', "stream did not contain valid UTF-8"),
        ('wtxt["no/t.txt"; "x"; 0b]', "No such file or directory"),
        ("rtxt 1", "Expect data type 'str | sym' for '1' argument , got 'i64'."),
        ('wtxt["t"; `x; 1]', "Expect data type 'str' for '2' argument , got 'sym'. Expect data type 'bool'"),
    ],
)
def test_failures(engine, tmp_path, source, message):
    (tmp_path / "d").mkdir()
    (tmp_path / "bad.txt").write_bytes(b"\xff\xfe")
    assert message in fails(engine, source)
