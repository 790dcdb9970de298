"""Series operators over element types that differ: booleans meet numbers
as 0 and 1, and a pair the operators refuse is reported with the engine's
own operator error, directly and inside queries."""
import datetime as dt
import re

import polars as pl
import pytest
from polars.testing import assert_series_equal

import corehost
from engine_support import fails, run

BOOLS = pl.Series("b", [True, False, None, True])
NUMBERS = {
    "i64": pl.Series("n", [1, 0, 5, None]),
    "i32": pl.Series("n", [1, 2, 0, -1], dtype=pl.Int32),
    "u8": pl.Series("n", [1, 2, 0, 255], dtype=pl.UInt8),
    "f64": pl.Series("n", [0.5, 0.0, 1.0, 2.0]),
}
POLARS_OPS = {"=": "eq", "<": "lt", ">": "gt", "+": "add", "-": "sub", "*": "mul"}


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize("op", list(POLARS_OPS))
@pytest.mark.parametrize("kind", list(NUMBERS))
@pytest.mark.parametrize("bool_first", [True, False])
def test_booleans_meet_number_series_as_polars_does(engine, op, kind, bool_first):
    b, n = BOOLS, NUMBERS[kind]
    left, right = (b, n) if bool_first else (n, b)
    if op == "-" and kind == "u8":
        pytest.skip("unsigned subtraction wraps here and fails in polars")
    got = run(engine, f"x {op} y", x=left, y=right)
    want = getattr(left, f"__{POLARS_OPS[op]}__")(right)
    assert_series_equal(got, want, check_names=False)


@pytest.mark.parametrize(
    "source, values",
    [
        ("10b = 1", [True, False]),
        ("10b > 0.5", [True, False]),
        ("10b + 1", [2, 1]),
        ("1 + 10b", [2, 1]),
        ("10b * 2.5", [2.5, 0.0]),
        # two booleans add as the atoms do: as 64-bit integers
        ("10b + 11b", [2, 1]),
        ("10b - 01b", [1, -1]),
        ("10b div 2", [0, 0]),
    ],
)
def test_boolean_series_with_number_atoms(engine, source, values):
    assert run(engine, source).to_list() == values


def test_boolean_sums_are_integers(engine):
    assert run(engine, "10b + 11b").dtype == pl.Int64
    assert run(engine, "10b + 1i").dtype == pl.Int32


LEAK = re.compile(r"kernel|Function '|cast_|timestamp\[|date32|int64|double|utf8|string_view")

SERIES = {
    "dates": pl.Series([dt.date(2020, 1, 1), dt.date(2021, 1, 1)]),
    "times": pl.Series([dt.time(1), dt.time(2)]),
    "durations": pl.Series([dt.timedelta(1), dt.timedelta(2)], dtype=pl.Duration("ns")),
    "strs": pl.Series(["a", "b"]),
    "i64s": pl.Series([1, 2]),
    "bools": pl.Series([True, False]),
}


@pytest.mark.parametrize(
    "op, left, right",
    [
        ("+", "dates", "i64s"),
        ("+", "dates", "dates"),
        ("+", "times", "times"),
        ("-", "strs", "i64s"),
        ("*", "dates", "bools"),
        ("=", "i64s", "dates"),
        ("<", "bools", "strs"),
        (">", "strs", "i64s"),
        ("=", "dates", "durations"),
        ("div", "dates", "i64s"),
        ("/", "times", "i64s"),
        ("|", "strs", "i64s"),
    ],
)
def test_refused_series_pairs_name_the_operands(engine, op, left, right):
    message = fails(engine, f"x {op} y", x=SERIES[left], y=SERIES[right])
    last = message.splitlines()[-1]
    assert not LEAK.search(last), last
    assert last.startswith("Unsupported binary op"), last
    assert f"'{left}' and '{right}'" in last


@pytest.mark.parametrize(
    "expression",
    ["a + d", "d + a", "a = d", "a < s", "s > a", "d - s", "a * d", "a / d", "s / a", "a div d", "neg d", "neg s",
     # functions over columns with no numeric form
     "sqrt d", "ln d", "exp d", "sum d", "sum s", "mean d"],
)
def test_refused_pairs_in_queries_use_the_engine_texts(engine, expression):
    t = pl.DataFrame({"a": [1, 2], "d": [dt.date(2020, 1, 1), None], "s": ["x", "y"]})
    message = fails(engine, f"select r: {expression} from t", t=t)
    last = message.splitlines()[-1]
    assert not LEAK.search(last), last
    assert "Unsupported" in last


def test_booleans_with_numbers_in_a_query(engine):
    t = pl.DataFrame({"b": [True, False, None], "n": [2, 3, 4]})
    got = run(engine, "select s: b + n, e: b = 1, g: n > b from t", t=t)
    assert got["s"].to_list() == [3, 3, None]
    # `=` in a query is null-aware: a missing boolean is not 1
    assert got["e"].to_list() == [True, False, False]
    assert got["g"].to_list() == [True, True, None]


def test_appending_unlike_series_names_the_element_types(engine):
    message = fails(engine, "x ++ y", x=pl.Series([1, 2]), y=pl.Series(["a"]))
    assert message.splitlines()[-1].endswith("cannot append series, data types don't match: 'i64' and 'str'")


def test_i128_series_compare_and_refuse_arithmetic_by_the_operator(engine):
    s = pl.Series("s", [1, None, 2**100], dtype=pl.Int128)
    assert run(engine, "s > 1", s=s).to_list() == [False, None, True]
    for op in ["+", "-", "*"]:
        last = fails(engine, f"s {op} 1", s=s).splitlines()[-1]
        assert last == f"Unsupported binary op '{op}' between 'decimals' and 'i64'"
