"""The value printer, summaries and call texts over real values."""
import math

import polars as pl
import pytest

import corehost_testkit as tk


def fmt(desc):
    return tk.value_text(desc)[0]


def summary(desc):
    return tk.value_text(desc)[1]


@pytest.mark.parametrize("desc,text", [
    (("bool", True), "1b"), (("bool", False), "0b"),
    (("u8", 5), "0x05"), (("u8", 255), "0xff"), (("u8", 0), "0x00"),
    (("i16", -3), "-3h"), (("i32", 7), "7i"), (("i32", -2**31), "-2147483648i"),
    (("i64", -2**63), "-9223372036854775808"),
    (("f32", 1.0), "1e"), (("f32", 1.5), "1.5e"), (("f32", 0.1), "0.1e"), (("f32", math.nan), "NaNe"),
    (("f64", 0.1), "0.1"), (("f64", -0.0), "-0"), (("f64", math.inf), "inf"), (("f64", -math.inf), "-inf"),
    (("f64", 1e20), "1" + "0" * 20), (("f64", 1e-7), "0.0000001"), (("f64", math.nan), "NaN"),
    (("date", 0), "1970.01.01"), (("date", -1), "1969.12.31"), (("date", 2147483647), "XXXX.XX.XX"),
    (("time", 86399999999999), "23:59:59.999999999"), (("time", 86400000000000), "*D**:**:**.*********"),
    (("time", -1), "*D**:**:**.*********"),
    (("datetime", 0), "1970.01.01T00:00:00.000"), (("datetime", -1), "1969.12.31T23:59:59.999"),
    (("datetime", 2**63 - 1), "****.**.**T**:**:**.***"),
    (("timestamp", 0), "1970.01.01D00:00:00.000000000"),
    (("duration", -2**63), "-106751D23:47:16.854775808"), (("duration", -1), "-0D00:00:00.000000001"),
    (("str", 'say "hi"'), '"say "hi""'), (("sym", "abc"), "`abc"),
    (("null",), "0n"), (("delayed",), "::"), (("err", "boom"), "Error: boom"),
    (("col", "a"), 'expr: col("a")'),
    (("par_df", "trade", "ByDate"), "([] `par_df trade, ByDate)"),
    (("matrix", 2, 2, [1.0, 2.0, 3.5, 4.0]), "[[1, 2],\n [3.5, 4]]\nshape: (2, 2)"),
    (("fn", ["x", "y"]), "function(x, y){}"),
])
def test_printer(desc, text):
    assert fmt(desc) == text


def test_lists_show_summaries_and_elide_past_ten():
    assert fmt(("list", [])) == "()"
    assert fmt(("list", [("i64", 1), ("i64", 2)])) == "(\n  1; \n  2\n)"
    ten = [("i64", i) for i in range(1, 11)]
    assert fmt(("list", ten)) == "(\n" + "".join(f"  {i}; \n" for i in range(1, 10)) + "  10\n)"
    eleven = [("i64", i) for i in range(1, 12)]
    assert fmt(("list", eleven)) == "(\n" + "".join(f"  {i}; \n" for i in range(1, 6)) + " ...; \n" + \
        "".join(f"  {i}; \n" for i in range(7, 11)) + "  11\n)"


def test_nested_values_show_as_summaries():
    series = ("series", pl.Series([1, 2, 3]), "px")
    nested = ("list", [("list", [("i64", 1)] * 3), ("dict", [("a", ("i64", 1))]), series,
                       ("df", pl.DataFrame({"a": [1], "b": [2]})), ("fn", ["x", "y"]),
                       ("matrix", 3, 4, [0.0] * 12), ("return", ("i64", 1)), ("str", "s")])
    assert fmt(nested).split("\n")[1:-1] == [
        "  ( `list: 3); ", "  { `dict: 1 }; ", "  ( `px [i64]: 3); ", "  ([]a, b); ",
        "  {[x; y] `fn }; ", "  [[ `matrix : 3, 4 ]]; ", "  Return: 1; ", '  "s"']
    assert fmt(("return", ("list", [("i64", 1)]))) == "Return: (\n  1\n)"


def test_dictionaries_pad_keys_by_bytes():
    assert fmt(("dict", [])) == "()!()"
    assert fmt(("dict", [("a", ("i64", 1)), ("bbb", ("i64", 2))])) == "a    | 1\nbbb  | 2"
    assert fmt(("dict", [("é", ("sym", "x"))])) == "é   | `x"
    entries = [(f"k{i:02}", ("i64", i)) for i in range(11)]
    assert fmt(("dict", entries)).split("\n") == [f"k{i:02}  | {i}" for i in range(5)] + ["..."] + [
        f"k{i:02}  | {i}" for i in range(6, 11)]


def test_tables_series_and_plans_use_the_frame_displays():
    text = fmt(("df", pl.DataFrame({"a": [1]})))
    assert text.startswith("┌") and text.endswith("shape: (1, 1)")
    assert fmt(("series", pl.Series([1.5]), "x")) == "Series: 'x' [f64]\n[\n\t1.5\n]\nshape: (1,)"
    assert fmt(("lazy",)).startswith("LazyFrame: ")


def test_debug_forms():
    assert tk.value_text(("i64", 5))[2] == "I64(5)"
    assert tk.value_text(("str", 'a"\n'))[2] == 'String("a\\"\\n")'
    assert tk.value_text(("null",))[2] == "Null"
    assert tk.value_text(("lazy",))[2] == "LazyFrame(...)"
    assert tk.value_text(("f64", 1.0))[2] == "F64(1.0)"


@pytest.mark.parametrize("lang,args,text", [
    ("tarvik", ["1", "`a"], "f[1; `a]"), ("brumo", ["1", "`a"], "f(1, `a)"),
    ("tarvik", [], "f[]"), ("brumo", [], "f()"),
])
def test_format_call(lang, args, text):
    assert tk.format_call(lang, "f", args) == text


def test_dictionary_with_a_huge_key_is_written_whole():
    key = "k" * 70000
    text = fmt(("dict", [(key, ("i64", 1)), ("a", ("i64", 2))]))
    assert text == f"{key} | 1\n" + "a" + " " * 65534 + " | 2"


def test_large_matrices_elide_their_middle():
    lines = fmt(("matrix", 30, 30, [float(i) for i in range(900)])).split("\n")
    assert lines[0] == "[[0, 1, 2, 3, 4, ..., 25, 26, 27, 28, 29],"
    assert lines[5] == " ...,"
    assert lines[-2] == " [870, 871, 872, 873, 874, ..., 895, 896, 897, 898, 899]]"
    assert lines[-1] == "shape: (30, 30)"
    # A matrix whose buffer is shorter than its shape shows its shape only.
    assert fmt(("matrix", 3, 3, [1.0])) == "[...]\nshape: (3, 3)"
