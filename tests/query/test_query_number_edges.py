"""Queries of both syntaxes over the edges of numbers, against polars where
polars is the reference and against IEEE arithmetic where it is not:
integers meeting floats, the type of `update ... where`, filters that keep no
row, -0.0 and NaN as keys, `<=` and `>=` over NaN, medians with NaN, and
decimal products past 38 declared digits."""
import datetime as dt
import math
import re
from decimal import Decimal, localcontext

import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

NAN = float("nan")
BIG = 2**60 + 1  # no f64 holds it exactly

T = pl.DataFrame(
    {
        "x": [-1, 5, BIG, 3, -(2**63), 2**63 - 1],
        "s": ["a", "b", "a", "b", "c", "a"],
        "f": [1.0, 3.0, NAN, 4.0, None, -math.inf],
        "g": [0.5, -2.0, 1.5, 0.25, 8.0, 1.0],
        "e": pl.Series([1.0, 2.0, 3.0, 4.0, 5.0, None], dtype=pl.Float32),
        "y": pl.Series([1, 2, 3, None, 5, 6], dtype=pl.Int32),
        "big": [1, 2, 3_000_000_000, 4, 5, None],
        "b": [True, False, True, False, None, True],
        "z": [0.0, -0.0, 0.0, -0.0, NAN, NAN],
        "v": [1, 2, 3, 4, 5, 6],
        "d": [dt.date(2024, 1, 1), dt.date(2024, 1, 9), None, dt.date(2023, 12, 31), dt.date(2024, 2, 1),
              dt.date(1970, 1, 1)],
        "h": pl.Series([1, -2, 3, 4, 5, 6], dtype=pl.Int16),
    }
)


pytestmark = [pytest.mark.both_syntaxes, pytest.mark.variables(t=T)]


def run(engine, tarvik_src, brumo_src=None):
    if engine.is_repl_use_brumo_syntax():
        return engine.eval((brumo_src or tarvik_src) + ";", "")
    return engine.eval(tarvik_src, "")


def when(condition, value, old):
    return pl.when(condition).then(value).otherwise(old)


@pytest.mark.parametrize(
    "source, expected",
    [
        # the old column's values stay where the condition fails: the column
        # takes the common type of both sides, never the new value's alone
        ("update x: count(i) by s from t where g > 0.3",
         T.with_columns(when(pl.col("g") > 0.3, pl.len().over("s"), pl.col("x")).alias("x"))),
        ("update big: y from t where b", T.with_columns(when(pl.col("b"), pl.col("y"), pl.col("big")).alias("big"))),
        ("update b: big from t where b", T.with_columns(when(pl.col("b"), pl.col("big"), pl.col("b")).alias("b"))),
        ("update v: y from t where v > 2", T.with_columns(when(pl.col("v") > 2, pl.col("y"), pl.col("v")).alias("v"))),
        ("update h: v from t where v > 2", T.with_columns(when(pl.col("v") > 2, pl.col("v"), pl.col("h")).alias("h"))),
        # an integer column meeting a float value becomes floats, big values rounded
        ("update x: 0.5 from t where b", T.with_columns(when(pl.col("b"), 0.5, pl.col("x")).alias("x"))),
        ("update g: x from t where v > 4", T.with_columns(when(pl.col("v") > 4, pl.col("x"), pl.col("g")).alias("g"))),
    ],
)
def test_update_where_takes_the_common_type(engine, source, expected):
    assert_frame_equal(run(engine, source), expected)


@pytest.mark.parametrize(
    "source, types",
    [
        ("update g: d from t where b", "date32[day] and double"),
        ("update x: s from t where v > 2", "string and int64"),
        ("update d: max(g) by s from t where b", "double and date32[day]"),
    ],
)
def test_update_where_of_values_without_a_common_type_is_refused(engine, source, types):
    with pytest.raises(corehost.BrumoError, match=re.escape(f"when values of types {types} have no common type")):
        run(engine, source)


@pytest.mark.parametrize("column", ["d", "g", "e", "y", "h", "x"])
def test_xbar_over_rows_a_filter_removed(engine, column):
    # the same query over an empty table without a filter is the reference
    engine.set_var("none", T.clear())
    key = f"select n: count(i) by 7 xbar {column} from "
    assert_frame_equal(run(engine, key + "t where v > 100"), run(engine, key + "none"))
    value = f"select b: 7 xbar {column} from "
    out = run(engine, value + "t where v > 100")
    assert_frame_equal(out, run(engine, value + "none"))
    assert out.height == 0 and out.schema["b"] == T.schema[column]


@pytest.mark.parametrize(
    "source, brumo, expected",
    [
        ("select from t where x > 1.5", None, T.filter(pl.col("x") > 1.5)),
        ("select from t where x = 1152921504606846976.0", None, T.filter(pl.col("x") == float(BIG))),
        ("select from t where x < g", None, T.filter(pl.col("x") < pl.col("g"))),
        ("select from t where x within (1.5; 1e30)", "select from t where x within [1.5, 1e30]",
         T.filter(pl.col("x").is_between(1.5, 1e30))),
        ("select r: x + 0.5, p: x * g, m: g - x from t", None,
         T.select((pl.col("x") + 0.5).alias("r"), (pl.col("x") * pl.col("g")).alias("p"),
                  (pl.col("g") - pl.col("x")).alias("m"))),
        # an integer meeting a 32-bit float becomes that float
        ("select r: e - x, q: x * e from t", None,
         T.select((pl.col("e") - pl.col("x").cast(pl.Float32)).alias("r"),
                  (pl.col("x").cast(pl.Float32) * pl.col("e")).alias("q"))),
        ("select w: wsum[x; g], m: wmean[x; g] from t", "select w: wsum(x, g), m: wmean(x, g) from t",
         T.select((pl.col("x") * pl.col("g")).sum().alias("w"),
                  ((pl.col("x") * pl.col("g")).sum() / pl.col("x").sum()).alias("m"))),
        ("select lo: x & g, hi: x | g from t", None,
         T.select(pl.min_horizontal(pl.col("x").cast(pl.Float64), "g").alias("lo"),
                  pl.max_horizontal(pl.col("x").cast(pl.Float64), "g").alias("hi"))),
    ],
)
def test_integers_meeting_floats_are_promoted(engine, source, brumo, expected):
    assert_frame_equal(run(engine, source, brumo), expected)


@pytest.mark.parametrize(
    "source, expected",
    [
        ("s * 1.5", pl.Series("s", [BIG * 1.5, -1.5])),
        ("1.5 - s", pl.Series("s", [1.5 - BIG, 2.5])),
        ("s > 1.5", pl.Series("s", [True, False])),
        ("s within (1.5; 1e30)", pl.Series("s", [True, False])),
        ("s & 1.5", pl.Series("s", [1.5, -1.0])),
        ("wsum[s; 2.0 2.0]", 2.0 * BIG - 2.0),
        ("wmean[2.0 2.0; s]", (float(BIG) - 1.0) / 2.0),
    ],
)
def test_series_outside_queries_promote_too(source, expected):
    e = corehost.HostCore(tarvik=True)
    e.set_var("s", pl.Series("s", [BIG, -1]))
    out = e.eval(source, "")
    if isinstance(expected, pl.Series):
        assert out.to_list() == expected.to_list()
    else:
        assert out == expected


def canonical(frame, column):
    """-0.0 as 0.0: the key a group shows is its first row's, which polars
    writes differently."""
    return frame.with_columns(pl.col(column).abs() * pl.col(column).sign().abs().fill_nan(1.0))


@pytest.mark.parametrize(
    "source, brumo, expected",
    [
        ("select n: count(i), s: sum(v) by z from t", None,
         T.group_by("z", maintain_order=True).agg(pl.len().alias("n"), pl.col("v").sum().alias("s"))),
        ("select n: count(i) by 1.0 xbar z from t", None,
         T.group_by("z", maintain_order=True).agg(pl.len().alias("n"))),
        ("select u: uc(z), w: uc(g * 0.0) from t", None,
         T.select(pl.col("z").n_unique().cast(pl.UInt32).alias("u"),
                  (pl.col("g") * 0.0).n_unique().cast(pl.UInt32).alias("w"))),
        ("select s: fby[sum(v); z] from t", "select s: fby(sum(v), z) from t",
         T.select(pl.col("v").sum().over("z").alias("s"))),
        ("select u: unique(z) from t", None, T.select(pl.col("z").unique(maintain_order=True).alias("u"))),
        ("select n: count(i) by z, s from t", None,
         T.group_by("z", "s", maintain_order=True).agg(pl.len().alias("n"))),
    ],
)
def test_negative_zero_and_nan_are_one_key_each(engine, source, brumo, expected):
    out = run(engine, source, brumo)
    if "z" in out.columns:
        out, expected = canonical(out, "z"), canonical(expected, "z")
    if "u" in out.columns and out.schema["u"] == pl.Float64:
        out, expected = canonical(out, "u"), canonical(expected, "u")
    assert_frame_equal(out, expected, check_dtypes=False)


# Expected rows by Python's IEEE comparisons, where a NaN compares false with
# everything (polars orders NaN above every number instead).
@pytest.mark.parametrize(
    "where, conditions",
    [
        ("f <= 2.0", [lambda f, g: f <= 2.0]),
        ("f >= 2.0", [lambda f, g: f >= 2.0]),
        ("2.0 >= f", [lambda f, g: 2.0 >= f]),
        # a contradictory range keeps nothing, NaN included
        ("f >= 5.0, f <= 0.5", [lambda f, g: f >= 5.0, lambda f, g: f <= 0.5]),
        ("f <= g", [lambda f, g: f <= g]),
        ("g >= f", [lambda f, g: g >= f]),
    ],
)
def test_less_or_equal_in_queries_is_less_or_equal(engine, where, conditions):
    rows = list(zip(T["f"].to_list(), T["g"].to_list()))
    present = [i for i, (f, _) in enumerate(rows) if f is not None]
    every = [i for i in present if all(c(*rows[i]) for c in conditions)]
    out = run(engine, f"select v from t where {where}")
    assert out["v"].to_list() == [T["v"][i] for i in every]
    # a delete takes away the rows any condition holds for, or is null on
    gone = {i for i in range(T.height) if i not in present or any(c(*rows[i]) for c in conditions)}
    kept = run(engine, f"delete from t where {where}")
    assert kept["v"].to_list() == [v for i, v in enumerate(T["v"].to_list()) if i not in gone]


def test_greater_or_equal_of_plain_series_stays_not_less():
    e = corehost.HostCore(tarvik=True)
    e.set_var("s", pl.Series("s", [1.0, NAN, 3.0]))
    assert e.eval("s >= 2.0", "").to_list() == [False, True, True]
    assert e.eval("s <= 2.0", "").to_list() == [True, True, False]


MEDIANS = pl.DataFrame({"k": ["a", "a", "a", "b", "b", "c", "c"], "m": [1.0, 2.0, NAN, 5.0, 1.0, NAN, None]})


@pytest.mark.parametrize("tarvik", [True, False], ids=["tarvik", "brumo"])
def test_median_and_quantile_agree_on_nan(tarvik):
    # NaN is the largest value, as polars orders it
    e = corehost.HostCore(tarvik=tarvik)
    e.set_var("u", MEDIANS)
    end = "" if tarvik else ";"
    q = "quantile[m; 0.5]" if tarvik else "quantile(m, 0.5)"
    out = e.eval(f"select md: median(m), q: {q} by k from u{end}", "")
    want = MEDIANS.group_by("k", maintain_order=True).agg(pl.col("m").median().alias("md"),
                                                          pl.col("m").quantile(0.5, "midpoint").alias("q"))
    assert_frame_equal(out, want)
    whole = e.eval(f"select md: median(m), q: {q} from u{end}", "")
    assert whole.rows() == [(MEDIANS["m"].median(),) * 2]
    e.set_var("s", pl.Series([1.0, 2.0, NAN]))
    series_q = "quantile[s; 0.5]" if tarvik else "quantile(s, 0.5)"
    assert e.eval(f"median(s){end}", "") == 2.0 and e.eval(f"{series_q}{end}", "") == 2.0


D = pl.DataFrame(
    {
        "a": pl.Series([Decimal("12345678901.25"), Decimal("-0.01"), None, Decimal("-99999.99")],
                       dtype=pl.Decimal(15, 2)),
        "disc": pl.Series([Decimal("0.05"), Decimal("0.10"), Decimal("0"), Decimal("0.5")], dtype=pl.Decimal(15, 2)),
        "tax": pl.Series([Decimal("0.08"), Decimal("0.00"), Decimal("0.01"), Decimal("0.2")], dtype=pl.Decimal(15, 2)),
        "w": pl.Series([10**24, 12, 1, 0], dtype=pl.Decimal(25, 0)),
    }
)


def exact(values, scale):
    return [None if v is None else v.quantize(Decimal(1).scaleb(-scale)) for v in values]


def test_decimal_products_past_38_declared_digits(engine):
    engine.set_var("d", D)
    with localcontext() as context:
        context.prec = 80  # the exact products, to the last digit
        check_decimal_products(engine)


def check_decimal_products(engine):
    a, disc, tax = (D[c].to_list() for c in ("a", "disc", "tax"))
    out = run(engine, "select x: a * a * a, y: a * ((1 - disc) * (1 + tax)) from d")
    assert out.schema["x"] == pl.Decimal(38, 6) and out.schema["y"] == pl.Decimal(38, 6)
    assert out["x"].to_list() == exact([None if v is None else v * v * v for v in a], 6)
    assert out["y"].to_list() == exact([None if v is None else v * (1 - p) * (1 + q) for v, p, q in zip(a, disc, tax)], 6)
    total = run(engine, "select s: sum(a * ((1 - disc) * (1 + tax))) from d")
    assert total["s"].to_list() == exact([sum(v * (1 - p) * (1 + q) for v, p, q in zip(a, disc, tax) if v is not None)], 6)


def test_decimals_refuse_only_values_that_do_not_fit(engine):
    engine.set_var("d", D)
    # declared 51 digits, held in 38: the small values fit, 10^48 does not
    assert run(engine, "select x: w * w from d where w < 100")["x"].to_list() == [144, 1, 0]
    with pytest.raises(corehost.BrumoError, match="does not fit a decimal of 38 digits"):
        run(engine, "select x: w * w from d")
