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


@pytest.fixture(scope="module")
def days(tmp_path_factory):
    """Forty daily partitions of a three-column table."""
    import datetime as dt

    root = tmp_path_factory.mktemp("days")
    writer = corehost.HostCore(tarvik=True)
    writer.set_var("t", pl.DataFrame({"sym": ["a", "b", "a"], "px": [1.0, 2.0, 3.0], "qty": [1, 2, 3]}))
    for i in range(40):
        day = (dt.date(2024, 1, 1) + dt.timedelta(days=i)).strftime("%Y.%m.%d")
        writer.eval(f'wpar["{root}"; {day}; `daily; t; `sym; 0b; 0b]', "")
    return str(root)


@pytest.mark.parametrize("query, scan, reads", [
    # a filter on a column besides the date: read file by file, row groups judged by their statistics
    ("select qty from daily where date within 2024.01.03 2024.02.05, sym=`a",
     '34 files: "{root}/daily/2024.01.03_0000" ... "{root}/daily/2024.02.05_0000"',
     ['PROJECT 2 COLUMNS: ["qty", "sym"]', 'SELECTION: [(col("sym")) ==v (lit("a"))], file by file as each is read',
      'ROW GROUPS SKIPPED BY STATISTICS UNLESS: [col("sym") == "a"]']),
    ("select s: sum qty by sym from daily where date>2024.02.07",
     '2 files: "{root}/daily/2024.02.08_0000" "{root}/daily/2024.02.09_0000"',
     ['PROJECT 2 COLUMNS: ["qty", "sym"]']),
    ("select from daily where date=2024.01.10", '"{root}/daily/2024.01.10_0000"', ["PROJECT ALL COLUMNS"]),
])
def test_a_plan_shows_what_its_scan_reads(days, query, scan, reads):
    plan = corehost.HostCore(tarvik=True).query_plan(query, days)
    lines = plan.splitlines()
    at = next(i for i, line in enumerate(lines) if "Parquet SCAN" in line)
    assert lines[at].strip() == "Parquet SCAN " + scan.format(root=days), plan
    assert [line.strip() for line in lines[at + 1:]] == reads, plan
    # the files between the first and the last are counted, not named
    assert plan.count("_0000") <= 2
