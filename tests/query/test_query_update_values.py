"""Updates that give a table's columns plain values (the time a delivery
arrived, a tag): a short table takes them without a plan, and must come
out as a long one does through the plan, types, order and errors alike."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost


def table(rows):
    return pl.DataFrame(
        {
            "a": pl.Series(range(rows), dtype=pl.Int64),
            "s": pl.Series([f"s{k % 3}" for k in range(rows)], dtype=pl.Categorical),
            "f": pl.Series([float(k) for k in range(rows)]),
        }
    )


# Over this many rows an update goes through the plan.
LONG = 70_000


@pytest.fixture
def engine():
    e = corehost.HostCore()
    e.set_var("short", table(5))
    e.set_var("long", table(LONG))
    return e


@pytest.mark.parametrize(
    "items",
    [
        "c: 7",
        "c: 2.5",
        'c: "text"',
        "c: `sym",
        "c: 1b",
        "c: 2024.01.02",
        "a: 7",  # an existing column replaced where it stands
        "s: `other",
        "f: `x, c: 1",
        "c: 1, a: 2.5, d: `y",
        "c: 1, c: 2",  # a name given twice
        "a: 1, a: `z",
    ],
)
def test_values_as_through_the_plan(engine, items):
    got = engine.eval(f"update {items} from short", "")
    want = engine.eval(f"update {items} from long", "").head(5)
    assert got.columns == want.columns
    assert_frame_equal(got, want)
    # The table updated keeps its own columns.
    assert_frame_equal(engine.eval("short", ""), table(5))


def test_time_stamp_repeated_down_the_table(engine):
    got = engine.eval('update rt: now("UTC") from short', "")
    assert got.schema == engine.eval('update rt: now("UTC") from long', "").schema
    assert got["rt"].n_unique() == 1 and got["rt"].null_count() == 0


def test_a_function_stamping_each_delivery(engine):
    engine.eval('stamp: function(x) { update rt: now("UTC"), n: 1 from x }', "")
    first = engine.fn_call("stamp", [table(3)])
    second = engine.fn_call("stamp", [table(3)])
    assert first.columns == ["a", "s", "f", "rt", "n"]
    assert first["rt"][0] <= second["rt"][0]
