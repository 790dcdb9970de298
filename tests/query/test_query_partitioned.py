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
