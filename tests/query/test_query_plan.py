"""query_plan: the plan a query over a database would run, from a private
lazy engine; the calling engine is left as it is."""
import polars as pl
import pytest

import corehost


@pytest.fixture
def db(tmp_path):
    writer = corehost.HostCore(tarvik=True)
    writer.set_var("t", pl.DataFrame({"sym": ["a", "b"], "px": [1.0, 2.0]}))
    writer.eval(f'wpar["{tmp_path}"; 2024.01.05; `quotes; t; `sym; 0b; 0b]', "")
    return str(tmp_path)


def test_a_plan_without_touching_the_engine(db):
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("x", 1)
    plan = engine.query_plan("select from quotes where date=2024.01.05, px>1", db)
    assert isinstance(plan, str) and plan
    assert engine.table_count() == 0 and engine.get_var("x") == 1
    assert not engine.has_var("quotes")


def test_the_callers_syntax_reads_the_query(db):
    brumo = corehost.HostCore()
    assert brumo.query_plan("select from quotes where date=2024.01.05;", db)


@pytest.mark.parametrize(
    "query, message",
    [
        ("42", "query returned i64, expected LazyFrame"),
        ("select from quotes where date=2024.01.05, px>x", "x"),
    ],
)
def test_failures_raise_runtime_error(db, query, message):
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("x", 1)  # the private engine does not see it
    with pytest.raises(RuntimeError, match=message):
        engine.query_plan(query, db)


def test_a_missing_database_raises_runtime_error(tmp_path):
    with pytest.raises(RuntimeError):
        corehost.HostCore(tarvik=True).query_plan("select from quotes", str(tmp_path / "nowhere"))
