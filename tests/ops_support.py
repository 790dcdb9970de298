"""Calls of built-in table entries through the test kit, with results in
plain, comparable Python data."""
import polars as pl

import corehost_testkit as tk


def plain(result):
    tag = result[0]
    if tag == "error":
        return result
    if len(result) == 3:  # a series: (type name, exporter, name)
        series = pl.Series(result[1]).alias(result[2])
        return ("s", tag, series.to_list(), result[2])
    if tag == "list":
        return ("list", [plain(item) for item in result[1]])
    if tag == "dict":
        return ("dict", [(key, plain(value)) for key, value in result[1]])
    if tag == "df":
        return ("df", pl.DataFrame(result[1]))
    return result


def call(name, *args):
    return plain(tk.call_builtin(name, list(args)))


def series_of(name, *args):
    """The polars Series of a series result (keeps its dtype)."""
    result = tk.call_builtin(name, list(args))
    assert len(result) == 3 and result[0] != "error", result
    return pl.Series(result[1]).alias(result[2])


def err(kind, message):
    return ("error", kind, message)


def unsupported(op, left, right):
    return err("UnsupportedBinaryOpErr", f"Unsupported binary op '{op}' between '{left}' and '{right}'")


def length_err(a, b):
    return err("MismatchedLengthErr", f"Length error '{a}' vs '{b}'")


B = lambda b: ("bool", b)  # noqa: E731
I = lambda n: ("i64", n)  # noqa: E731
F = lambda x: ("f64", x)  # noqa: E731
