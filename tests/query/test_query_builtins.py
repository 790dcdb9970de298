"""The query built-ins .fn.select, .fn.update and .fn.delete."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
import corehost_testkit as tk

T = pl.DataFrame({"a": [1, 2, 3, 4], "g": ["x", "y", "x", "z"], "f": [1.5, None, 3.0, 4.0]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


@pytest.fixture(autouse=True)
def expressions(engine):
    tk.set_expr_var(engine, "total", ("alias", ("agg", "sum", ("col", "a")), "total"))
    tk.set_expr_var(engine, "ca", ("col", "a"))
    tk.set_expr_var(engine, "cg", ("col", "g"))
    tk.set_expr_var(engine, "big", ("binary", ">", ("col", "a"), ("i64", 2)))


@pytest.mark.parametrize(
    "source, expected",
    [
        (".fn.select[`t; (); (); (); (); 0]", T),
        (".fn.select[\"t\"; (); (); (); (); 2]", T.head(2)),
        # partition keys mean nothing to an in-memory table
        (".fn.select[t; 2024.01.02; big; (); (); -1]", T.filter(pl.col("a") > 2).tail(1)),
        (".fn.select[`t; (); (); cg; (); 0]", T.group_by("g", maintain_order=True).agg(pl.all().last())),
        (".fn.select[`t; (); (); cg; total; 0]", T.group_by("g", maintain_order=True).agg(pl.col("a").sum().alias("total"))),
        (".fn.update[`t; big; (); total]",
         T.with_columns(pl.when(pl.col("a") > 2).then(pl.col("a").sum()).otherwise(None).alias("total"))),
        (".fn.update[`t; (); cg; total]", T.with_columns(pl.col("a").sum().over("g").alias("total"))),
        (".fn.delete[`t; (); ()]", T.clear()),
        (".fn.delete[`t; big; ()]", T.filter(~(pl.col("a") > 2))),
        (".fn.delete[`t; (); `a]", T.drop("a")),
        (".fn.delete[`t; (); `a`f]", T.drop("a", "f")),
        (".fn.delete[`t; (); (ca; `g)]", T.drop("a", "g")),
    ],
)
def test_query_builtins(engine, source, expected):
    assert_frame_equal(engine.eval(source, ""), expected)
    assert_frame_equal(engine.get_var("t"), T)


def test_query_builtins_in_brumo_syntax():
    e = corehost.HostCore()
    e.set_var("t", T)
    assert_frame_equal(e.eval(".fn.select(`t, [], [], [], [], -2);", ""), T.tail(2))
    assert_frame_equal(e.eval(".fn.delete(`t, [], [`a, `g]);", ""), T.drop("a", "g"))


def test_lazy_mode_returns_plans():
    e = corehost.HostCore(tarvik=True, lazy=True)
    e.set_var("t", T)
    for source in [".fn.select[`t; (); (); (); (); 1]", ".fn.update[`t; (); (); ()]", ".fn.delete[`t; (); `a]"]:
        assert tk.eval_plan(e, source)[0] == "lf"


@pytest.mark.parametrize(
    "source, message",
    [
        (".fn.select[`nope; (); (); (); (); 0]", "partitioned table 'nope' not found"),
        # locals never name a query table
        ("h: {[] u: t; .fn.select[`u; (); (); (); (); 0]}; h[]", "partitioned table 'u' not found"),
        (".fn.select[1; (); (); (); (); 0]", "Failed to eval: not support query on type 'i64'"),
        ("v: 5; .fn.update[`v; (); (); ()]", "Failed to eval: not support query on type 'i64'"),
        (".fn.select[`t; (); (); (); (); 1.5]", "Failed to eval: limited expression must be a number, Failed to refer i64 from f64"),
        (".fn.delete[`t; big; `a]", "Failed to eval: not support delete with both where clause and columns"),
        (".fn.delete[`t; (); 1.5]", "Failed to eval: requires columns(str) for delete, got f64"),
        (".fn.delete[`t; (); (1;2)]", "Failed to eval: requires columns(str) for delete, Failed to refer sym | syms from i64s"),
        (".fn.delete[`t; (); `zz]", 'Failed to eval: unable to find column "zz"'),
    ],
)
def test_query_builtin_errors(engine, source, message):
    with pytest.raises(corehost.BrumoError) as info:
        engine.eval(source, "")
    assert message in str(info.value)
