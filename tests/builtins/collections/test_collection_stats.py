"""std0, std1, var0, var1, skew and mquantile over series, matrices and
column expressions, against polars and numpy."""
import math

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from ops_support import F, call, err, series_of


def unsupported(name, type_name):
    return err("UnsupportedUnaryOpErr", f"Unsupported unary op '{name}' for '{type_name}'")


def class_err(*parts):
    return err("Err", " ".join(f"Expect data type '{c}' for '{i}' argument , got '{t}'." for c, i, t in parts))


DISPERSION = {"std0": (True, 0), "std1": (True, 1), "var0": (False, 0), "var1": (False, 1)}


@pytest.mark.parametrize("name", DISPERSION)
@pytest.mark.parametrize(
    "values, dtype",
    [
        ([1, 2, 3, 4], pl.Int64),
        ([1.5, None, 2.5, 10.0, -3.0], pl.Float64),
        ([1, 2, 200], pl.UInt8),
        ([1.5, 2.0], pl.Float32),
        ([7], pl.Int32),
    ],
)
def test_dispersion_of_series_matches_polars(name, values, dtype):
    root, ddof = DISPERSION[name]
    s = pl.Series("a", values, dtype=dtype)
    want = s.std(ddof=ddof) if root else s.var(ddof=ddof)
    out = call(name, s)
    if want is None:
        assert out == ("null", None)
    else:
        assert out[0] == "f64" and out[1] == pytest.approx(want, rel=1e-6)


def test_dispersion_reference_values():
    s = pl.Series("a", [1, 2, 3, 4])
    assert call("std0", s)[1] == pytest.approx(1.118033988749895)
    assert call("std1", s)[1] == pytest.approx(1.2909944487358056)
    assert call("var1", s)[1] == pytest.approx(5 / 3)
    assert call("var0", pl.Series("a", [], dtype=pl.Float64)) == ("null", None)


@pytest.mark.parametrize("name", DISPERSION)
def test_dispersion_of_matrices_matches_numpy(name):
    root, ddof = DISPERSION[name]
    rows = [[1.0, 2.0, 7.5], [3.0, -4.0, 0.25]]
    want = (np.std if root else np.var)(np.array(rows), ddof=ddof)
    assert call(name, ("matrix", rows))[1] == pytest.approx(want)
    one = call(name, ("matrix", [[5.0]]))
    if ddof == 1:
        assert math.isnan(one[1])
    else:
        assert one == F(0.0)
    assert math.isnan(call(name, ("matrix", []))[1])


@pytest.mark.parametrize("name", [*DISPERSION, "skew"])
@pytest.mark.parametrize(
    "arg, type_name",
    [(3, "i64"), (None, "null"), (pl.Series("a", [True]), "bools"), (pl.Series("a", ["x"]), "strs"),
     (pl.Series("a", [1], dtype=pl.Int32).cast(pl.Date), "dates"), ([1.0, 2.0], "list")],
)
def test_non_numeric_arguments_are_refused(name, arg, type_name):
    assert call(name, arg) == unsupported(name, type_name)


def test_skew_of_a_matrix_is_refused():
    assert call("skew", ("matrix", [[1.0]])) == unsupported("skew", "matrix")


@pytest.mark.parametrize(
    "values, dtype",
    [([1, 2, 3, 10], pl.Int64), ([1.5, None, 2.5, -7.0, 3.0], pl.Float64), ([4.0], pl.Float64), ([], pl.Float64),
     ([2, 2, 2], pl.Int32)],
)
def test_skew_matches_polars_biased_skew(values, dtype):
    s = pl.Series("a", values, dtype=dtype)
    want = s.skew(bias=True)
    out = call("skew", s)
    if want is None:
        assert out == ("null", None)
    elif math.isnan(want):
        assert math.isnan(out[1])
    else:
        assert out[1] == pytest.approx(want)


@pytest.mark.parametrize(
    "q, w, values, dtype",
    [
        (0.5, 3, [1, 2, 3, 4, 5], pl.Int64),
        (0.25, 2, [5.0, None, 1.0, 3.0, None, None], pl.Float64),
        (0.9, 4, [3, 1, 4, 1, 5, 9, 2, 6], pl.Int32),
        (0.0, 10, [3, 1, 4], pl.Int64),
        (1.0, 1, [3.5, 1.5], pl.Float32),
    ],
)
def test_mquantile_matches_polars_rolling_quantile(q, w, values, dtype):
    s = pl.Series("a", values, dtype=dtype)
    want = s.rolling_quantile(q, interpolation="midpoint", window_size=w, min_samples=1)
    got = series_of("mquantile", q, w, s)
    assert_series_equal(got, want, check_exact=False)


def test_mquantile_reference_and_errors():
    assert series_of("mquantile", 0.5, 3, pl.Series("a", [1, 2, 3, 4, 5])).to_list() == [1, 1.5, 2, 3, 4]
    # A negative length, read unsigned, is a window longer than any series.
    assert series_of("mquantile", 0.5, -1, pl.Series("a", [1, 3, 2])).to_list() == [1, 2, 2]
    assert call("mquantile", 1.5, 2, pl.Series("a", [1]))[:2] == ("error", "Err")
    assert call("mquantile", 0.5, 0, pl.Series("a", [1]))[:2] == ("error", "Err")
    assert call("mquantile", 0.5, 2, pl.Series("a", ["x"]))[:2] == ("error", "Err")
    assert call("mquantile", 0.5, b"3", pl.Series("a", [1])) == class_err(("bool | int", 2, "str"))
    assert call("mquantile", b"q", 2, [1]) == class_err(("bool | int | float", 1, "str"), ("series", 3, "list"))


def test_mquantile_of_an_expression_checks_its_own_arguments():
    assert call("mquantile", 0.5, b"3", ("col", "a")) == err("MismatchedTypeErr", "Failed to refer i64 from str")
    assert call("mquantile", b"q", 3, ("col", "a")) == err("MismatchedTypeErr", "Failed to refer f64 from str")
    assert call("mquantile", 0.5, 3, ("col", "a"))[0] == "expr"


T = pl.DataFrame({"g": ["x", "y", "x", "y", "x", "x"], "a": [1.0, 2.0, 3.0, 4.0, None, 10.0]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


def test_statistics_inside_grouped_queries(engine):
    out = engine.eval("select s0: std0 a, s1: std1 a, v0: var0 a, v1: var1 a, k: skew a by g from t", "")
    want = T.group_by("g", maintain_order=True).agg(
        pl.col("a").std(ddof=0).alias("s0"), pl.col("a").std(ddof=1).alias("s1"), pl.col("a").var(ddof=0).alias("v0"),
        pl.col("a").var(ddof=1).alias("v1"), pl.col("a").skew(bias=True).alias("k"))
    assert_frame_equal(out, want, check_exact=False)


def test_moving_quantile_inside_a_query(engine):
    out = engine.eval("select q: mquantile[0.5;2;a] from t", "")
    want = T.select(pl.col("a").rolling_quantile(0.5, interpolation="midpoint", window_size=2, min_samples=1).alias("q"))
    assert_frame_equal(out, want)
