"""Filters as selections, conditions on symbol codes and text views, and
per-row expressions a morsel at a time: every answer against polars and
against the whole-table evaluation those paths stand in for (the test kit
turns them off), over a table of many uneven chunks, with nulls, NaN and
tables of more rows than two morsels."""
import datetime

import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from fast_path_support import both_ways, failures_both_ways

ROWS = 150_000  # more than two morsels of 65,536 rows
SYMS = [f"S{k:02d}" for k in range(40)]


def table(rows=ROWS, pieces=(1, 70_000, 3, 65_536, 14_460)):
    rng = np.random.default_rng(11)
    sym = np.array(SYMS, dtype=object)[rng.integers(0, len(SYMS), rows)]
    sym[rng.random(rows) < 0.02] = None
    cond = np.array(["", "F", "T", "@", "FT", "long condition text"], dtype=object)[rng.integers(0, 6, rows)]
    cond[rng.random(rows) < 0.03] = None
    price = np.round(rng.uniform(1, 100, rows), 3)
    price[rng.random(rows) < 0.01] = np.nan
    size = pl.Series(rng.integers(-50, 2000, rows))
    size = pl.select(pl.when(pl.Series(rng.random(rows) < 0.02)).then(None).otherwise(size)).to_series()
    frame = pl.DataFrame(
        {
            "sym": pl.Series(sym, dtype=pl.String).cast(pl.Categorical),
            "time": pl.Series(np.arange(rows, dtype=np.int64) * 1_000_000 + 1_704_187_800_000_000_000).cast(
                pl.Datetime("ns")),
            "price": price,
            "size": size,
            "small": pl.Series(rng.integers(0, 100, rows), dtype=pl.Int32),
            "cond": pl.Series(cond, dtype=pl.String),
            "flag": pl.Series(rng.random(rows) < 0.5),
        }
    )
    frame = frame.with_columns(pl.when(pl.col("size") == 7).then(None).otherwise(pl.col("price")).alias("price"))
    # Uneven chunks, the same for every column, as polars keeps them.
    parts, at = [], 0
    for p in pieces:
        parts.append(frame.slice(at, p))
        at += p
    parts.append(frame.slice(at))
    return pl.concat(parts, rechunk=False)


T = table()


pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine, pytest.mark.variables(t=T)]



c = pl.col
TS = "2024.01.02D09:30:30.000000000"
TS_PL = pl.datetime(2024, 1, 2, 9, 30, 30, time_unit="ns")

# Conditions whose answers polars gives the same way.
AGAINST_POLARS = [
    ("sym = `S03", c("sym").cast(pl.String).eq_missing("S03")),
    ("sym in `S01`S02`S39", c("sym").cast(pl.String).is_in(["S01", "S02", "S39"]).fill_null(False)),
    ('sym like "^S0"', c("sym").cast(pl.String).str.contains("^S0")),
    ('sym like "1$"', c("sym").cast(pl.String).str.contains("1$")),
    ('sym like "S[12]3"', c("sym").cast(pl.String).str.contains("S[12]3")),
    ("sym > `S30", c("sym").cast(pl.String) > "S30"),
    ("not sym = `S03", ~c("sym").cast(pl.String).eq_missing("S03")),
    ('cond = "F"', c("cond").eq_missing("F")),
    ('cond = ""', c("cond").eq_missing("")),
    ('cond = "long condition text"', c("cond").eq_missing("long condition text")),
    ('not cond = "F"', ~c("cond").eq_missing("F")),
    ('cond in ("F";"T";"long condition text")', c("cond").is_in(["F", "T", "long condition text"]).fill_null(False)),
    ('cond like "^F"', c("cond").str.starts_with("F")),
    ('cond like "T$"', c("cond").str.ends_with("T")),
    ('cond like "condition"', c("cond").str.contains("condition", literal=True)),
    ('cond like "^F.$"', c("cond").str.contains("^F.$")),
    ('cond > "F"', c("cond") > "F"),
    ("size > 1000", c("size") > 1000),
    ("size < 0, small > 50", (c("size") < 0) & (c("small") > 50)),
    ("size > 1000.5", c("size") > 1000.5),
    ("small = 7", c("small").eq_missing(7)),
    ("small within (10; 20)", c("small").is_between(10, 20)),
    ("size within (1500; 1400)", c("size").is_between(1500, 1400)),
    ("small in (1 2 3i)", c("small").is_in([1, 2, 3])),
    (f"time within ({TS}; 2024.01.02D09:30:40.000000000)",
     c("time").is_between(TS_PL, pl.datetime(2024, 1, 2, 9, 30, 40, time_unit="ns"))),
    (f"time < {TS}", c("time") < TS_PL),
    ("flag", c("flag")),
    ("flag, size > 10", c("flag") & (c("size") > 10)),
    # several conditions in sequence, over codes, views and numbers
    ('sym in `S01`S02, cond = "F", size > 100', c("sym").cast(pl.String).is_in(["S01", "S02"])
     & c("cond").eq_missing("F") & (c("size") > 100)),
    # a row-wise condition without a kernel of its own, over few rows
    ("sym = `S05, (small * 2) > 150", c("sym").cast(pl.String).eq_missing("S05") & ((c("small") * 2) > 150)),
    ("(size + small) > 1000", (c("size") + c("small")) > 1000),
    # no row, and every row
    ("size > 1000000", c("size") > 1000000),
    ("small > -1", c("small") > -1),
    ("small > -1, sym = `nosuch", c("small") < -1000),
]


def polars_filter(predicate):
    return T.filter(predicate.fill_null(False))


@pytest.mark.parametrize("where, predicate", AGAINST_POLARS, ids=[w for w, _ in AGAINST_POLARS])
def test_filters_agree_with_polars_and_the_whole_table_way(engine, where, predicate):
    new, old = both_ways(engine, f"select from t where {where}")
    assert_frame_equal(new, old)
    assert_frame_equal(new, polars_filter(predicate), check_dtypes=False)


@pytest.mark.parametrize("where, predicate", AGAINST_POLARS[:12], ids=[w for w, _ in AGAINST_POLARS[:12]])
def test_delete_keeps_the_rows_every_condition_is_false_for(engine, where, predicate):
    new, old = both_ways(engine, f"delete from t where {where}")
    assert_frame_equal(new, old)
    assert_frame_equal(new, T.filter((~predicate).fill_null(False)), check_dtypes=False)


# Conditions whose nulls and NaN the engine treats its own way: the new
# paths must agree with the whole-table evaluation.
AGAINST_OLD = [
    "price > 50.0", "price <= 50.0", "price >= 50.0", "price != 50.0", "price = 50.0", "not price < 50.0",
    "size != 5", "not size = 5", "not not size = 5", "sym != `S01", "not sym like \"S0\"",
    'cond != "F"', 'not cond like "^F"', 'cond <= "F"', "50.0 < price", "1000 > size", "price within (10.0; 20.0)",
    "size in (5 7 9)", "price in (1.5 2.5)", "not size in (5 7 9)", "sym in `S01`S02, not cond in (\"F\";\"T\")",
]


@pytest.mark.parametrize("where", AGAINST_OLD)
def test_null_and_nan_rules_stay_those_of_the_whole_table(engine, where):
    for source in (f"select from t where {where}", f"delete from t where {where}",
                   f"update price: 0.0 from t where {where}"):
        new, old = both_ways(engine, source)
        assert_frame_equal(new, old)


@pytest.mark.parametrize(
    "source",
    [
        "select from t where sym = 5",
        "select from t where price > `x",
        "select from t where small, size > 1",
        "select from t where size > 1, small",
        "select from t where cond + 1",
        'select from t where sym like "("',
        'select from t where cond like "("',
        "select from t where zz > 1",
    ],
)
def test_failures_read_as_they_always_have(engine, source):
    outcomes = failures_both_ways(engine, source)
    assert outcomes[0] is not None
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("select sym, price from t where size > 1500",
         T.filter(c("size") > 1500).select("sym", "price")),
        ("select n: count price, hi: max price by sym from t where size > 1500, cond = \"F\"",
         T.filter((c("size") > 1500) & c("cond").eq_missing("F")).group_by("sym", maintain_order=True).agg(
             c("price").len().alias("n"), c("price").max().alias("hi"))),
        ("select notional: price * size, cond from t where small < 3",
         T.filter(c("small") < 3).select((c("price") * c("size")).alias("notional"), "cond")),
        ("select from t where small < 3 limit 5", T.filter(c("small") < 3).head(5)),
        ("select from t where small < 3 limit -5", T.filter(c("small") < 3).tail(5)),
    ],
)
def test_steps_after_a_filter_read_only_the_kept_rows_they_need(engine, source, expected):
    new, old = both_ways(engine, source)
    assert_frame_equal(new, old)
    assert_frame_equal(new, expected, check_dtypes=False)


UPDATES_WHERE = [
    ("update size: 0 from t where sym = `S03",
     pl.when(c("sym").cast(pl.String) == "S03").then(0).otherwise(c("size")).alias("size")),
    ("update price: price * 2.0 from t where size > 1000",
     pl.when(c("size") > 1000).then(c("price") * 2.0).otherwise(c("price")).alias("price")),
    ('update size: size + small from t where cond = "F", small < 50',
     pl.when((c("cond") == "F") & (c("small") < 50)).then(c("size") + c("small")).otherwise(c("size"))
     .alias("size")),
    ("update small: 5i from t where size < 100",
     pl.when(c("size") < 100).then(pl.lit(5, pl.Int32)).otherwise(c("small")).alias("small")),
    ("update size: (0 1)[5] from t where small < 10",
     pl.when(c("small") < 10).then(None).otherwise(c("size")).alias("size")),
    # a value of another type than the column's
    ("update small: 5 from t where size > 1000",
     pl.when(c("size") > 1000).then(5).otherwise(c("small")).alias("small")),
    (f"update time: {TS} from t where small = 3",
     pl.when(c("small") == 3).then(TS_PL).otherwise(c("time")).alias("time")),
    # no row, every row
    ("update size: 0 from t where size > 1000000", c("size")),
    ("update size: 0 from t where small > -1", pl.when(c("small") > -1).then(0).otherwise(c("size")).alias("size")),
]


@pytest.mark.parametrize("source, column", UPDATES_WHERE, ids=[s for s, _ in UPDATES_WHERE])
def test_updates_under_a_condition_write_only_the_kept_rows(engine, source, column):
    new, old = both_ways(engine, source)
    assert_frame_equal(new, old)
    assert_frame_equal(new, T.with_columns(column), check_dtypes=False)


def test_several_updates_under_one_condition_and_beside_other_outputs(engine):
    keep = c("sym").cast(pl.String).is_in(["S01", "S02"])
    expected = T.with_columns(pl.when(keep).then(0).otherwise(c("size")).alias("size"),
                              pl.when(keep).then(c("price") + 1.0).otherwise(c("price")).alias("price"),
                              pl.when(keep).then(c("small") * 2).otherwise(None).alias("n"))
    new, old = both_ways(engine, "update size: 0, price: price + 1.0, n: small * 2 from t where sym in `S01`S02")
    assert_frame_equal(new, old)
    assert_frame_equal(new, expected, check_dtypes=False)
    # the table itself is left as it was
    assert_frame_equal(engine.eval("t", ""), T)


ROW_EXPRESSIONS = [
    ("update n: price * size from t", (c("price") * c("size")).alias("n")),
    ("update n: (size + small) * 2 from t", ((c("size") + c("small")) * 2).alias("n")),
    ("update n: ln price from t", c("price").log().alias("n")),
    ('update n: sym = `S03 from t', c("sym").cast(pl.String).eq_missing("S03").alias("n")),
    ('update n: cond like "^F" from t', c("cond").str.starts_with("F").alias("n")),
    ('update n: uppercase cond from t', c("cond").str.to_uppercase().alias("n")),
]


@pytest.mark.parametrize("source, column", ROW_EXPRESSIONS, ids=[s for s, _ in ROW_EXPRESSIONS])
def test_per_row_expressions_in_morsels(engine, source, column):
    new, old = both_ways(engine, source)
    assert_frame_equal(new, old)
    assert_frame_equal(new, T.with_columns(column), check_dtypes=False)


def test_text_views_and_symbols_pass_through_a_filter_as_they_came(engine):
    out = engine.eval('select sym, cond from t where cond like "^F"', "")
    assert out.schema["sym"] == pl.Categorical and out.schema["cond"] == pl.String
    assert out["cond"].to_list() == T.filter(c("cond").str.starts_with("F"))["cond"].to_list()


@pytest.mark.parametrize("rows", [0, 1, 7, 300])
def test_small_and_empty_tables(rows):
    small = T.head(rows)
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", small)
    for where, predicate in AGAINST_POLARS[:10] + AGAINST_POLARS[-4:]:
        assert_frame_equal(e.eval(f"select from t where {where}", ""), small.filter(predicate.fill_null(False)),
                           check_dtypes=False)


def test_a_symbol_column_over_a_dictionary_larger_than_the_table():
    # The engine's own symbols share one dictionary that may hold far more
    # texts than a table uses.
    e = corehost.HostCore(tarvik=True)
    e.set_var("many", pl.DataFrame({"s": pl.Series([f"m{k}" for k in range(100_000)]).cast(pl.Categorical)}))
    few = pl.DataFrame({"s": pl.Series(["m5", "m7", None, "m99999"] * 500).cast(pl.Categorical),
                        "v": np.arange(2000)})
    e.set_var("few", few)
    for where, expected in [("s = `m7", few.filter(c("s").cast(pl.String) == "m7")),
                            ('s like "9$"', few.filter(c("s").cast(pl.String).str.ends_with("9"))),
                            ("not s in `m5`m7", few.filter(~c("s").cast(pl.String).is_in(["m5", "m7"]).fill_null(False)
                                                           | c("s").is_null()))]:
        assert_frame_equal(e.eval(f"select from few where {where}", ""), expected, check_dtypes=False)


@pytest.mark.parametrize("literal, value, dtype", [
    ("0", 0, pl.Int64),
    ("1.5", 1.5, pl.Float64),
    ("7i", 7, pl.Int32),
    ("0x2a", 42, pl.UInt8),
    ("1b", True, pl.Boolean),
    ("2024.01.02", datetime.date(2024, 1, 2), pl.Date),
    ("2024.01.02D10:00:00", datetime.datetime(2024, 1, 2, 10), pl.Datetime("ns")),
    ('"日本"', "日本", pl.String),
    ("`abc", "abc", pl.String),
])
@pytest.mark.parametrize("rows", [0, 1, ROWS])
def test_an_atom_over_every_row_of_a_new_or_existing_column(engine, literal, value, dtype, rows):
    engine.set_var("u", T.head(rows))
    for column in ["fresh", "size", "sym"]:
        got = engine.eval(f"update {column}: {literal} from u", "")
        assert_frame_equal(got, T.head(rows).with_columns(pl.lit(value, dtype).alias(column)))
