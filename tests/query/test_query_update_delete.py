"""Update and delete queries through the engine, in both syntaxes, against polars."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
import corehost_testkit as tk

T = pl.DataFrame(
    {
        "a": [1, 2, 3, 4, 5, 6],
        "g": ["x", "y", "x", "z", "y", "x"],
        "f": [1.5, None, 3.0, 4.0, 0.5, 2.5],
    }
)


pytestmark = [pytest.mark.both_syntaxes, pytest.mark.variables(t=T)]


@pytest.fixture(autouse=True)
def total(engine):
    tk.set_expr_var(engine, "total", ("agg", "sum", ("col", "a")))


def run(engine, source):
    return engine.eval(source + ";" if engine.is_repl_use_brumo_syntax() else source, "")


A_GT_2 = pl.col("a") > 2


@pytest.mark.parametrize(
    "source, expected",
    [
        ("update a: a * 10 from t", T.with_columns(pl.col("a") * 10)),
        ("update b: a + 1, c: g from t", T.with_columns((pl.col("a") + 1).alias("b"), pl.col("g").alias("c"))),
        # an existing column keeps its old value where the condition fails
        ("update a: a * 10 from t where a > 2", T.with_columns(pl.when(A_GT_2).then(pl.col("a") * 10).otherwise(pl.col("a")))),
        # a new column holds null there
        ("update b: a * 10 from t where a > 2",
         T.with_columns(pl.when(A_GT_2).then(pl.col("a") * 10).otherwise(None).alias("b"))),
        # an unnamed expression writes the column it reads from
        ("update a + 1 from t where a > 2, g = `x",
         T.with_columns(pl.when(A_GT_2 & (pl.col("g") == "x")).then(pl.col("a") + 1).otherwise(pl.col("a")))),
        ("update s: total by g from t", T.with_columns(pl.col("a").sum().over("g").alias("s"))),
        # the window sees every row of the group; the condition only masks
        ("update s: total by g from t where a > 2",
         T.with_columns(pl.when(A_GT_2).then(pl.col("a").sum().over("g")).otherwise(None).alias("s"))),
        ("update total by g from t", T.with_columns(pl.col("a").sum().over("g"))),
        # an update reads no limit, not even a wrong one
        ("update a: a + 1 from t limit 1.5", T.with_columns(pl.col("a") + 1)),
    ],
)
def test_update(engine, source, expected):
    assert_frame_equal(run(engine, source), expected)


@pytest.mark.parametrize(
    "source, expected",
    [
        # a row goes when any condition holds, or is null
        ("delete from t where a > 4", T.filter(~(pl.col("a") > 4))),
        ("delete from t where a > 4, g = `x", T.filter(~(pl.col("a") > 4) & ~(pl.col("g") == "x"))),
        ("delete from t where f > 2", T.filter(~(pl.col("f") > 2))),
        ("delete from t", T.clear()),
        ("delete a, f from t", T.drop("a", "f")),
        # an alias of a column deletes the column it names, not the alias
        ("delete b: a from t", T.drop("a")),
    ],
)
def test_delete(engine, source, expected):
    out = run(engine, source)
    assert_frame_equal(out, expected)
    if source == "delete from t where f > 2":
        assert out["a"].to_list() == [1, 5]


def test_update_and_delete_leave_the_table_unchanged(engine):
    run(engine, "update a: 0 from t")
    run(engine, "delete from t where a > 1")
    run(engine, "delete a from t")
    assert_frame_equal(engine.get_var("t"), T)


@pytest.mark.parametrize(
    "source, message",
    [
        ("delete b: a + 1 from t", "Failed to eval: requires columns(str) for delete, got non-column expression"),
        ("delete a + 1 from t", "Failed to eval: requires columns(str) for delete, got expr"),
        ("delete 1 from t", "Failed to eval: requires columns(str) for delete, got i64"),
    ],
)
def test_delete_column_errors(engine, source, message):
    with pytest.raises(corehost.BrumoEvalError) as info:
        run(engine, source)
    assert str(info.value) == message
