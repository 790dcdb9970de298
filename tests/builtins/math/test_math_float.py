"""The one-argument float built-ins (ln, exp, sin, ...) over atoms, series,
matrices, containers and expressions."""
import math

import numpy as np
import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from ops_support import F, call, err, series_of

# Registered name, error name, numpy reference (in double precision).
FUNCTIONS = [
    ("ln", "ln", np.log),
    ("log10", "log10", np.log10),
    ("log1p", "log1p", np.log1p),
    ("exp", "exp", np.exp),
    ("sqrt", "sqrt", np.sqrt),
    ("cbrt", "cbrt", np.cbrt),
    ("floor", "floor", np.floor),
    ("ceil", "ceil", np.ceil),
    ("sin", "sin", np.sin),
    ("cos", "cos", np.cos),
    ("tan", "tan", np.tan),
    ("cot", "cot", lambda x: 1.0 / np.tan(x)),
    ("asin", "arcsin", np.arcsin),
    ("acos", "arccos", np.arccos),
    ("atan", "arctan", np.arctan),
    ("sinh", "sinh", np.sinh),
    ("cosh", "cosh", np.cosh),
    ("tanh", "tanh", np.tanh),
    ("asinh", "arcsinh", np.arcsinh),
    ("acosh", "arccosh", np.arccosh),
    ("atanh", "arctanh", np.arctanh),
]
NAMES = [f[0] for f in FUNCTIONS]
VALUES = [0.1, 0.5, 0.9, 1.5, 2.0, 3.7, -0.3]


def unsupported(op, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{op}' for '{type_name}'")


@pytest.mark.parametrize("name, err_name, ref", FUNCTIONS, ids=NAMES)
def test_series_and_atoms_match_numpy(name, err_name, ref):
    with np.errstate(all="ignore"):
        want = ref(np.array(VALUES))
    out = series_of(name, pl.Series("v", VALUES))
    assert out.dtype == pl.Float64 and out.name == "v"
    np.testing.assert_allclose(out.to_numpy(), want, rtol=1e-12, equal_nan=True)
    for x, w in zip(VALUES, want):
        got = call(name, x)
        assert got[0] == "f64"
        assert got[1] == pytest.approx(w, rel=1e-12, nan_ok=True)
    # Errors name the function as its error name does.
    assert call(name, b"s") == unsupported(err_name, "str")


@pytest.mark.parametrize("name", NAMES)
def test_f32_stays_single_precision(name):
    out = series_of(name, pl.Series("v", [0.5, None], dtype=pl.Float32))
    assert out.dtype == pl.Float32
    assert out.to_list()[1] is None
    assert call(name, ("f32", 0.5))[0] == "f32"


@pytest.mark.parametrize(
    "name, arg, expected",
    [
        ("sqrt", 4, F(2.0)),
        ("sqrt", ("f32", 4.0), ("f32", 2.0)),
        ("floor", 3, F(3.0)),
        ("exp", True, F(math.e)),
        ("exp", None, ("null", None)),
        ("exp", [0, None], ("list", [F(1.0), ("null", None)])),
        ("ln", ("date", 1), F(0.0)),
        ("ln", ("u8", 1), F(0.0)),
        ("ln", ("duration", 1), F(0.0)),
        ("ln", 0, F(-math.inf)),
        ("cot", 0, F(math.inf)),
        ("cot", -0.0, F(-math.inf)),
        ("atanh", 1, F(math.inf)),
        ("atanh", ("f32", 1.0), ("f32", math.inf)),
        ("exp", 1000, F(math.inf)),
        ("ln", {"b": 1.0, "a": 1.0}, ("dict", [("b", F(0.0)), ("a", F(0.0))])),
        ("ln", [], ("list", [])),
        ("ln", {}, ("dict", [])),
        ("sqrt", [4, [9]], ("list", [F(2.0), ("list", [F(3.0)])])),
        ("acos", b"a", unsupported("arccos", "str")),
        ("acos", "a", unsupported("arccos", "sym")),
        # A nested failure names the built-in's own argument.
        ("sqrt", [4, b"a"], unsupported("sqrt", "list")),
        ("sqrt", {"k": [b"a"]}, unsupported("sqrt", "dict")),
        ("ln", [("col", "a")], unsupported("ln", "list")),
        ("sin", ("fn", "sin"), unsupported("sin", "fn")),
        ("sin", pl.DataFrame({"a": [1]}), unsupported("sin", "df")),
    ],
)
def test_atoms_and_containers(name, arg, expected):
    got = call(name, arg)
    if expected[0] in ("f64", "f32") and math.isnan(expected[1]):
        assert got[0] == expected[0] and math.isnan(got[1])
    else:
        assert got == expected


@pytest.mark.parametrize("arg", [2, ("f32", 2.0)])
def test_atanh_past_one_is_nan(arg):
    assert math.isnan(call("atanh", arg)[1])


def test_integer_series_becomes_float_with_nulls_kept():
    out = series_of("sqrt", pl.Series("x", [4, 9, None, 16]))
    assert out.dtype == pl.Float64 and out.name == "x"
    assert out.to_list() == [2.0, 3.0, None, 4.0]


def test_series_of_values_that_do_not_convert_is_refused():
    assert call("sqrt", pl.Series("l", [[1], [2]])) == unsupported("sqrt", "lists")


def test_matrix_keeps_its_shape():
    got = call("cos", ("matrix", [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]))
    assert got[0] == "matrix"
    np.testing.assert_allclose(got[1], np.cos([[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]))


@pytest.mark.parametrize(
    "name, text",
    [
        ("ln", 'log(col("a"), lit(2.718281828459045))'),
        ("log10", 'log(col("a"), lit(10))'),
        ("sqrt", 'sqrt(col("a"))'),
        ("acos", 'arccos(col("a"))'),
    ],
)
def test_expression_argument_gives_expression(name, text):
    assert call(name, ("col", "a")) == ("expr", text)


FRAME = pl.DataFrame({"y": [0.5, None, 2.0, 9.0], "i": [1, 2, None, 4]})


@pytest.mark.parametrize("name, err_name, ref", FUNCTIONS, ids=NAMES)
def test_expressions_collect(name, err_name, ref):
    text = call(name, ("col", "y"))[1]
    fn_name = text.split("(")[0]
    inputs = [("col", "y")]
    if fn_name == "log":
        inputs.append(("f64", math.e if name == "ln" else 10.0))
    out = tk.lazy_collect(("select", ("scan", FRAME.to_arrow()), [("fn", fn_name, inputs, [])]))
    assert not isinstance(out, tuple), out
    with np.errstate(all="ignore"):
        want = [None if v is None else float(ref(np.float64(v))) for v in FRAME["y"].to_list()]
    got = out["y"].to_list()
    assert got[1] is None
    for g, w in zip(got, want):
        if w is not None:
            assert g == pytest.approx(w, rel=1e-12, nan_ok=True)


def test_through_engine():
    engine = corehost.HostCore(tarvik=True)
    assert engine.eval("sqrt 4", "") == 2.0
    assert engine.eval("floor 3.7", "") == 3.0
    with pytest.raises(Exception, match="Unsupported unary op 'arccos' for 'sym'"):
        engine.eval("acos `a", "")
