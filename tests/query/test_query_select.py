"""Select queries through the engine, in both syntaxes, against polars."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
import corehost_testkit as tk
from engine_support import new_engine

T = pl.DataFrame(
    {
        "a": [1, 2, 3, 4, 5, 6],
        "g": ["x", "y", "x", "z", "y", "x"],
        "f": [1.5, None, 3.0, 4.0, 0.5, 2.5],
    }
)


pytestmark = [pytest.mark.both_syntaxes, pytest.mark.variables(t=T)]


def run(engine, tarvik_src, brumo_src=None):
    # brumo statements end with ";"; the rest of a query reads the same
    brumo = engine.is_repl_use_brumo_syntax()
    return engine.eval((brumo_src or tarvik_src) + ";" if brumo else tarvik_src, "")


@pytest.mark.parametrize(
    "source, expected",
    [
        ("select from t", T),
        ("select a, g from t", T.select("a", "g")),
        ("select b: a * 2, g from t", T.select((pl.col("a") * 2).alias("b"), "g")),
        ("select from t where a > 1, g = `x", T.filter((pl.col("a") > 1) & (pl.col("g") == "x"))),
        # a null condition drops the row like a false one
        ("select a from t where f > 1", T.filter(pl.col("f") > 1).select("a")),
        ("select from t limit 2", T.head(2)),
        ("select from t limit -2", T.tail(2)),
        ("select from t limit 0", T),
        ("select from t limit 100", T),
        # limits past the largest row count keep every row instead of wrapping
        ("select from t limit 4294967297", T),
        ("select from t limit -4294967297", T),
        ("select from t limit 1b", T.head(1)),
        ("select from t where a > 1 limit -1", T.filter(pl.col("a") > 1).tail(1)),
        ("select i, a from t", T.select(pl.int_range(pl.len(), dtype=pl.Int64).alias("i"), "a")),
    ],
)
def test_select_shapes(engine, source, expected):
    assert_frame_equal(run(engine, source), expected)


def test_select_by_without_op_takes_last_row_of_each_group_in_first_appearance_order(engine):
    out = run(engine, "select by g from t")
    assert_frame_equal(out, T.group_by("g", maintain_order=True).agg(pl.all().last()))
    assert out["g"].to_list() == ["x", "y", "z"]
    # one other column: the selector picks a single column
    two = T.select("a", "g")
    engine.set_var("u", two)
    assert_frame_equal(run(engine, "select by g from u"), two.group_by("g", maintain_order=True).agg(pl.all().last()))


def test_select_by_with_op_gives_by_columns_then_aggregates(engine):
    tk.set_expr_var(engine, "total", ("alias", ("agg", "sum", ("col", "a")), "total"))
    out = run(engine, "select total, b: a + 1 by g from t where a > 1 limit 2")
    expected = (
        T.filter(pl.col("a") > 1)
        .group_by("g", maintain_order=True)
        .agg(pl.col("a").sum().alias("total"), (pl.col("a") + 1).alias("b"))
        .head(2)
    )
    assert_frame_equal(out, expected)
    assert out.columns == ["g", "total", "b"]


def test_select_does_not_change_the_table(engine):
    run(engine, "select b: a + 1 from t where a > 3")
    assert_frame_equal(engine.get_var("t"), T)


def test_limit_and_where_names_resolve_to_variables_and_columns():
    e = new_engine(tarvik=True, t=T)
    e.set_var("n", 2)
    assert_frame_equal(e.eval("f: {[n] select from t where a > n limit n}; f[3]", ""), T.filter(pl.col("a") > 3).head(3))
    # a column name in the limit is no column there
    with pytest.raises(corehost.NameError, match="Name 'a' is not defined"):
        e.eval("select from t limit a", "")


@pytest.mark.parametrize(
    "source, error, message",
    [
        ("select from t limit 1.5", corehost.BrumoEvalError,
         "Failed to eval: limited expression must be a number, Failed to refer i64 from f64"),
        ("select from 1", corehost.BrumoEvalError, "Failed to eval: not support query on type 'i64'"),
        ("select from t where zz > 1", corehost.BrumoEvalError, "Failed to eval: Name 'zz' is not defined"),
        ("select zz from t", corehost.NameError, "Name 'zz' is not defined"),
        ("select from t where (1;(2;3))", corehost.BrumoEvalError,
         "Failed to eval: where clause are not expressions, Unsupported value type 'list' as query expression"),
        ("select (1;(2;3)) from t", corehost.BrumoEvalError,
         "Failed to eval: op expression are not expressions, Unsupported value type 'list' as query expression"),
        ("select by (1;(2;3)) from t", corehost.BrumoEvalError,
         "Failed to eval: group by expression are not expressions, Unsupported value type 'list' as query expression"),
        # a failure of the plan itself comes back from the dataframe layer
        ("select from t where a", corehost.BrumoEvalError, "Failed to eval: filter predicate must be"),
    ],
)
def test_select_errors(source, error, message):
    e = new_engine(tarvik=True, t=T)
    with pytest.raises(error) as info:
        e.eval(source, "")
    assert message in str(info.value)


def test_query_over_a_lazy_frame_is_refused():
    e = new_engine(tarvik=True, t=T)
    tk.set_lazy_var(e, "lf", ("scan", T.to_arrow()))
    with pytest.raises(corehost.BrumoEvalError, match="not support query on type 'lf'"):
        e.eval("select from lf", "")


@pytest.mark.parametrize(
    "source",
    [
        "select from t where a > 1 limit -2",
        "select b: a * 2 by g from t",
        "update a: a * 10 from t where g = `x",
        "delete from t where a > 2",
        "delete a from t",
        "delete from t",
    ],
)
def test_lazy_mode_returns_the_plan_and_collecting_it_gives_the_eager_result(source):
    lazy, eager = new_engine(tarvik=True, lazy=True, t=T), new_engine(tarvik=True, t=T)
    kind, plan = tk.eval_plan(lazy, source)
    assert kind == "lf" and plan
    out = lazy.eval(source, "")
    assert isinstance(out, pl.LazyFrame)
    assert_frame_equal(out.collect(), eager.eval(source, ""))


def test_lazy_plan_filters_before_projecting_and_slicing():
    kind, plan = tk.eval_plan(new_engine(tarvik=True, lazy=True, t=T), "select a from t where a > 1, g = `x limit 2")
    steps = [line.strip().split(" ")[0].split("[")[0] for line in plan.splitlines()]
    assert steps == ["SLICE", "SELECT", "FILTER", "DF"]
    assert "and" in plan.splitlines()[2]


def test_lazy_mode_defers_column_errors_to_collection():
    # dropping a column the table lacks fails only when the plan runs
    assert tk.eval_plan(new_engine(tarvik=True, lazy=True, t=T), ".fn.delete[`t; (); `zz]")[0] == "lf"
    with pytest.raises(corehost.BrumoError, match='Failed to eval: unable to find column "zz"'):
        new_engine(tarvik=True, t=T).eval(".fn.delete[`t; (); `zz]", "")


def test_two_outputs_of_one_name_are_refused():
    engine = new_engine(tarvik=True, t=T)
    with pytest.raises(corehost.BrumoError, match="column with name 'a' has more than one occurrence"):
        engine.eval("select max a, min a from t", "")
    with pytest.raises(corehost.BrumoError, match="column with name 'a' has more than one occurrence"):
        engine.eval("select max a, min a by g from t", "")
    assert engine.eval("select hi:max a, lo:min a from t", "").rows() == [(6, 1)]
