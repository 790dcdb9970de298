"""Inputs that once ended the process: documents that are not rows, values
nested without bound, names that are not valid UTF-8. Each case that could
crash runs in a child process, which must exit cleanly with the engine's
error."""
import subprocess
import sys
import textwrap

import pytest

import corehost

LIMIT = 100
TOO_DEEP = f"value nested deeper than {LIMIT} levels"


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


def test_json_that_is_not_utf8_is_refused(tmp_path):
    path = tmp_path / "j.json"
    path.write_bytes(b'[{"\xfe": 1, "s": "a\xffb"}]')
    with pytest.raises(corehost.BrumoError, match="malformed JSON document: not valid UTF-8 text"):
        corehost.HostCore().eval(f'rjson("{path}", 0n)', "")


# The document adds two levels of its own: the array of rows and the row.
@pytest.mark.parametrize("levels,fits", [(LIMIT - 2, True), (LIMIT - 1, False), (100_000, False)])
def test_json_nested_arrays_stop_at_the_nesting_limit(tmp_path, levels, fits):
    path = tmp_path / "j.json"
    path.write_text('[{"a": ' + "[" * levels + "]" * levels + ', "b": 1}]')
    out = child(
        f"""
        import corehost
        try:
            df = corehost.HostCore().eval('rjson("{path}", 0n)', "")
            print("read", df.columns, df["b"].to_list())
        except corehost.BrumoError as e:
            print("refused:", e)
        """
    )
    if fits:
        assert out.startswith("read ['a', 'b'] [1]")
    else:
        assert out.startswith("refused:") and TOO_DEEP in out


# ---- values nested without bound ----


def nested_list(levels):
    x = []
    for _ in range(levels):
        x = [x, 1]
    return x


def nested_dict(levels):
    x = {}
    for i in range(levels):
        x = {"k": x, "i": i}
    return x


SELF_LIST = "x = [1]; x.append(x)"
SELF_DICT = "x = {}; x['me'] = x"


@pytest.mark.parametrize(
    "build",
    [
        "x = []\nfor _ in range(20000): x = [x]",
        "x = {}\nfor _ in range(20000): x = {'k': x}",
        "x = ()\nfor _ in range(20000): x = (x,)",
        SELF_LIST,
        SELF_DICT,
    ],
    ids=["list", "dict", "tuple", "self-list", "self-dict"],
)
def test_python_values_nested_too_deeply_are_refused(build):
    out = child(
        f"""
        import corehost
        exec({build!r})
        e = corehost.HostCore()
        try:
            e.set_var("x", x)
        except corehost.BrumoError as err:
            print("refused:", err)
        print(e.eval("1+1", ""))
        """
    )
    assert out == f"refused: {TOO_DEEP}\n2\n"


@pytest.mark.parametrize("make", [nested_list, nested_dict])
def test_values_at_the_limit_cross_both_ways(make):
    e = corehost.HostCore()
    value = make(LIMIT)
    e.set_var("x", value)
    assert e.eval("x", "") == value
    with pytest.raises(corehost.BrumoError, match=TOO_DEEP):
        e.set_var("y", [value])


@pytest.fixture
def deep_engine():
    """An engine whose `x` is a list nested 300 levels, built by the
    engine itself (no conversion would let it in)."""
    e = corehost.HostCore()
    e.eval("x: [1]; i: 0; while (i < 300) {x: [x, i]; i: i + 1;} 0", "")
    return e


def test_engine_built_deep_value_compares_but_does_not_leave(deep_engine, tmp_path):
    e = deep_engine
    assert e.eval("x ~ x", "") is True
    assert e.eval("y: x; y ~ x", "") is True
    assert e.eval("[x, 0] ~ [x, 1]", "") is False
    with pytest.raises(corehost.BrumoError, match=TOO_DEEP):
        e.eval("x", "")
    path = tmp_path / "x.bin"
    with pytest.raises(corehost.BrumoError, match=TOO_DEEP):
        e.eval(f'wbin("{path}", x)', "")


def test_binary_files_take_back_every_value_they_write(tmp_path):
    e = corehost.HostCore()
    value = nested_list(LIMIT)
    e.set_var("x", value)
    path = tmp_path / "x.bin"
    e.eval(f'wbin("{path}", x)', "")
    assert e.eval(f'rbin("{path}") ~ x', "") is True
    with pytest.raises(corehost.BrumoError, match=TOO_DEEP):
        e.eval(f'wbin("{path}", [x, 1])', "")


def test_binary_files_take_back_the_deepest_column_types(tmp_path):
    # A column type nested as deep as the limit allows goes through Arrow's
    # own stream format inside the file.
    doc = tmp_path / "j.json"
    doc.write_text('[{"a": ' + "[" * (LIMIT - 2) + "1" + "]" * (LIMIT - 2) + "}]")
    path = tmp_path / "d.bin"
    e = corehost.HostCore()
    e.eval(f'd: rjson("{doc}", 0n); wbin("{path}", d); 0', "")
    assert e.eval(f'rbin("{path}") ~ d', "") is True


@pytest.mark.parametrize("scheme", ["q", "brumo"])
def test_deep_value_asked_for_by_a_peer_gets_an_error(deep_engine, scheme):
    from net_support import free_port

    port = free_port()
    deep_engine.start_tcp_listener(port)
    try:
        client = corehost.HostCore()
        client.eval(f'h: .handle.open("{scheme}://127.0.0.1:{port}")', "")
        with pytest.raises(corehost.BrumoError, match="nested"):
            client.eval('h("x")', "")
        assert client.eval('h("x ~ x")', "") is True
    finally:
        deep_engine.shutdown()


@pytest.mark.parametrize("dict_every", [0, 3], ids=["lists", "lists-and-dicts"])
def test_a_million_levels_copy_compare_print_and_free(dict_every):
    # The walks that cannot fail (copy, compare, free) must work at any
    # depth on an ordinary 8 MB stack; the others stop at the limit.
    out = child(
        f"""
        import corehost_testkit as tk
        print(tk.deep_value_walks(1_000_000, {dict_every}))
        """
    )
    walks = eval(out)
    assert walks["equal_to_copy"] is True and walks["equal_to_other"] is False
    assert walks["q_error"] == walks["record_error"] == TOO_DEEP
    assert walks["debug_size"] < 20_000


# ---- texts that are not valid UTF-8 ----


def test_csv_header_that_is_not_utf8_gives_a_usable_name(tmp_path):
    path = tmp_path / "h.csv"
    path.write_bytes(b"\xfe,b\n1,2\n")
    e = corehost.HostCore(tarvik=True)
    df = e.eval(f'rcsv["{path}"; 1b; ","; 0b; 0n]', "")
    assert df.columns == ["\ufffd", "b"]
    assert "\ufffd" in str(df)
    e.eval(f't: rcsv["{path}"; 1b; ","; 0b; 0n]', "")
    assert e.eval("select b from t", "").to_dict(as_series=False) == {"b": [2]}
    assert e.eval("t", "").rows() == [(1, 2)]


@pytest.mark.parametrize(
    "header, outcome",
    [
        # a NUL would cut the name short where polars reads it
        (b"a,\x00x,b\n", ["a", "\ufffdx", "b"]),
        # two names that read alike once cut at the NUL, or once cleaned
        (b"\x00,,b\n", ["\ufffd", "", "b"]),
        (b"\xfe,\xff\n", "more than one occurrence"),
        (b"a,a\n", "more than one occurrence"),
    ],
)
def test_csv_names_that_polars_would_not_take_are_cleaned_or_refused(tmp_path, header, outcome):
    path = tmp_path / "h.csv"
    path.write_bytes(header + b"1,2,3\n"[: 2 * header.count(b",") + 1] + b"\n")
    out = child(
        f"""
        import corehost
        e = corehost.HostCore(tarvik=True)
        try:
            print(e.eval('rcsv["{path}"; 1b; ","; 0b; 0n]', "").columns)
        except corehost.BrumoError as err:
            print("refused:", err)
        """
    )
    if isinstance(outcome, list):
        assert out.strip() == repr(outcome)
    else:
        assert out.startswith("refused:") and outcome in out


def test_parquet_texts_that_are_not_utf8_are_refused_on_the_way_out(tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    path = tmp_path / "bad.parquet"
    bad = pa.array([b"ok", b"a\xffb"], type=pa.binary()).view(pa.string())
    pq.write_table(pa.table({"s": bad, "n": [1, 2]}), path)
    out = child(
        f"""
        import corehost
        e = corehost.HostCore(tarvik=True)
        e.eval('t: rparquet["{path}"; 0; 0b; 0n]; 0', "")
        print(e.eval("count t", ""))
        for source in ("t", "t`s", "select n from t"):
            try:
                print(e.eval(source, ""))
            except corehost.BrumoError as err:
                print("refused:", err)
        """
    )
    lines = out.splitlines()
    assert lines[0] == "2"
    assert lines.count("refused: column 's' holds text that is not valid UTF-8") >= 1
    assert "shape: (2, 1)" in out  # the column that is valid text still leaves
