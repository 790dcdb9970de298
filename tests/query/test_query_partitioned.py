"""Queries over partitioned tables on disk: the partition conditions choose
the partitions that are scanned."""
import polars as pl
import pytest

import corehost

T = pl.DataFrame({"sym": ["b", "a", "c"], "px": [2.0, 1.0, 3.0]})


@pytest.fixture
def db(tmp_path):
    writer = corehost.HostCore(tarvik=True)
    writer.set_var("t", T)
    for day in ("2024.01.05", "2024.01.06", "2024.01.08"):
        writer.eval(f'wpar["{tmp_path}"; {day}; `quotes; t; `sym; 0b; 0b]', "")
    writer.eval(f'wpar["{tmp_path}"; 0n; `ref; t; `sym; 0b; 0b]', "")
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(tmp_path))
    return engine


@pytest.mark.parametrize(
    "where, rows",
    [
        ("date=2024.01.05", 3),
        ("date within 2024.01.05 2024.01.06", 6),
        ("date>2024.01.05", 6),
        ("date in 2024.01.05 2024.01.08", 6),
        ("date=2024.01.07", 0),
        ("date=2024.01.05, px>1.5", 2),
    ],
)
def test_partition_conditions_choose_partitions(db, where, rows):
    out = db.eval(f"select from quotes where {where}", "")
    assert out.height == rows and out.columns == ["date", "sym", "px"]


def test_a_partitioned_query_needs_a_partition_condition(db):
    with pytest.raises(corehost.BrumoError, match="Requires 'date' condition for this partitioned dataframe"):
        db.eval("select from quotes where px>1", "")


def test_single_file_tables_need_no_condition(db):
    out = db.eval("select from ref where px>1.5", "")
    assert sorted(out["sym"].to_list()) == ["b", "c"]


def test_grouped_query_over_partitions(db):
    out = db.eval("select by date from quotes where date within 2024.01.05 2024.01.08", "")
    assert [str(d) for d in out["date"].to_list()] == ["2024-01-05", "2024-01-06", "2024-01-08"]
    # each partition is sorted by sym when written: the last row is c
    assert out["sym"].to_list() == ["c", "c", "c"]


@pytest.mark.parametrize(
    "first",
    [
        pl.Series("lead", [[1, 2], None, [], [3]], dtype=pl.List(pl.Int64)),
        pl.Series("lead", ["x", None, "y", "x"], dtype=pl.Categorical),
        pl.Series("lead", [None, None, None, None], dtype=pl.Float64),
    ],
    ids=["list", "categorical", "all-null"],
)
def test_row_counts_read_one_column_whatever_it_holds(tmp_path, first):
    # A row count needs no column of the files; each partition still gives
    # its own rows, one row group or many.
    writer = corehost.HostCore(tarvik=True)
    days = ("2024.01.05", "2024.01.06")
    for k, day in enumerate(days):
        t = pl.DataFrame([first, pl.Series("px", [1.0, 2.0, 3.0, 4.0])]).head(4 - k)
        writer.set_var("t", t)
        writer.eval(f'wpar["{tmp_path}"; {day}; `quotes; t; `px; 0b; 0b]', "")
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(tmp_path))
    where = f"date within {days[0]} {days[1]}"
    assert engine.eval(f"select n: count i from quotes where {where}", "")["n"].to_list() == [7]
    by_date = engine.eval(f"select n: count i by date from quotes where {where}", "")
    assert by_date["n"].to_list() == [4, 3]
    assert engine.eval("select n: count i from quotes where date=2024.01.07", "")["n"].to_list() == [0]
