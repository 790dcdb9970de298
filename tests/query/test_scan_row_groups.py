"""Queries over partitioned Parquet files whose row groups are skipped by
their statistics: every answer (and every error) must be the one the same
query gives over the same rows held in memory."""
import datetime

import numpy as np
import polars as pl
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import corehost

DAYS = ("2024.03.01", "2024.03.04")
ROWS = 20_000  # row groups of 1,250 rows once sorted by id4


def day_frame(seed):
    rng = np.random.default_rng(seed)
    id4 = rng.integers(1, 101, ROWS)
    px = id4 + rng.random(ROWS)
    # NaN and nulls among the large prices: statistics leave NaN out.
    px[rng.random(ROWS) < 0.01] = np.nan
    px = pl.Series(px).scatter(np.flatnonzero(rng.random(ROWS) < 0.01), None)
    return pl.DataFrame(
        {
            "sym": pl.Series([f"s{k % 7}" for k in id4]).cast(pl.Categorical),
            "name": [f"n{k:03d}" for k in id4],
            "id4": id4,
            "small": pl.Series(id4).cast(pl.Int16),
            "px": px,
            "ts": pl.Series(np.datetime64("2024-03-01T00:00:00", "ns") + id4.astype("timedelta64[s]")),
        }
    )


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    root = tmp_path_factory.mktemp("rowgroups")
    writer = corehost.HostCore(tarvik=True)
    for k, day in enumerate(DAYS):
        writer.set_var("t", day_frame(k))
        writer.eval(f'wpar["{root}"; {day}; `trades; t; `id4; 0b; 0b]', "")
    files = sorted(str(p) for p in (root / "trades").iterdir() if p.name != "schema")
    assert all(pq.ParquetFile(f).num_row_groups >= 16 for f in files)
    on_disk = corehost.HostCore(tarvik=True)
    on_disk.load_par_df(str(root))
    in_memory = corehost.HostCore(tarvik=True)
    in_memory.set_var("trades", pl.concat([pl.read_parquet(f) for f in files]))
    return root, files, on_disk, in_memory


EVERY = f"date within {DAYS[0]} {DAYS[1]}"


@pytest.mark.parametrize(
    "where",
    [
        "id4=7",
        "id4<3",
        "id4<=3",
        "id4>98",
        "id4>=98",
        "id4 within 40 42",
        "id4 within 42 40",
        "id4=1000",
        "small=50",
        "id4=7, px>7.5",
        "(id4=7)|id4=90",
        "not id4=7",
        "98<id4",
        "id4 in 7 90",
        "name=\"n013\"",
        "name<\"n003\"",
        "px>99.5",
        "px<2.0",
        # NaN passes these as the engine compares, yet statistics omit it
        "px<=2.0",
        "px>=99.0",
        "px=50.5",
        "px>99",
        "ts>2024.03.01D00:01:38",
        "sym=`s3",
        "sym=`s3, id4>50",
        "sym=`",
        "sym=`zz",
        "sym<`s2",
        # a condition over every row: nothing may be skipped
        "id4=7, px=max px",
        "id4=7, px>mean px",
        f"{EVERY}, id4=55",
    ],
)
def test_filtered_reads_agree_with_the_same_rows_in_memory(db, where):
    _, _, on_disk, in_memory = db
    date_where = where if where.startswith("date") else f"{EVERY}, {where}"
    got = on_disk.eval(f"select from trades where {date_where}", "")
    want = in_memory.eval(f"select from trades where {where}", "")
    assert got.equals(want, null_equal=True), where


@pytest.mark.parametrize(
    "query",
    [
        f"select n: count id4, s: sum px by sym from trades where {EVERY}, id4>=90",
        f"select name, px from trades where {EVERY}, id4 within 10 11",
        f"select m: max px from trades where {EVERY}, id4<5",
    ],
)
def test_projected_and_grouped_reads_agree(db, query):
    _, _, on_disk, in_memory = db
    got = on_disk.eval(query, "")
    want = in_memory.eval(query.replace(f"{EVERY}, ", ""), "")
    assert got.equals(want, null_equal=True)


def test_errors_of_the_predicate_stay(db):
    _, _, on_disk, in_memory = db
    for engine, where in ((on_disk, f"{EVERY}, id4=7, nope>1"), (in_memory, "id4=7, nope>1")):
        with pytest.raises(corehost.BrumoError, match="nope"):
            engine.eval(f"select from trades where {where}", "")


def test_skipped_row_groups_are_not_decoded(tmp_path):
    """A damaged row group is read only by queries whose rows may lie in it."""
    writer = corehost.HostCore(tarvik=True)
    writer.set_var("t", day_frame(3))
    writer.eval(f'wpar["{tmp_path}"; 2024.03.01; `trades; t; `id4; 0b; 0b]', "")
    (path,) = [p for p in (tmp_path / "trades").iterdir() if p.name != "schema"]
    clean = pl.read_parquet(path)
    meta = pq.ParquetFile(path).metadata
    px_column = meta.schema.names.index("px")
    first = meta.row_group(0).column(px_column)
    high = int(meta.row_group(0).column(meta.schema.names.index("id4")).statistics.max)
    data = bytearray(path.read_bytes())
    start = first.data_page_offset
    data[start:start + 64] = b"\xff" * 64
    path.write_bytes(bytes(data))
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(tmp_path))
    first_syms = set(clean["sym"].head(meta.row_group(0).num_rows).cast(pl.String))
    other = sorted(set(clean["sym"].cast(pl.String)) - first_syms)[0]
    cases = (
        (f"id4>{high}", pl.col("id4") > high),
        (f"id4={high + 1}", pl.col("id4") == high + 1),
        (f"sym=`{other}", pl.col("sym").cast(pl.String) == other),
    )
    for where, keep in cases:
        out = engine.eval(f"select from trades where date=2024.03.01, {where}", "")
        want = clean.filter(keep)
        assert out.height == want.height and out["px"].equals(want["px"], null_equal=True)
    with pytest.raises(corehost.BrumoError):
        engine.eval(f"select from trades where date=2024.03.01, id4<={high}", "")


def test_partition_files_written_by_other_tools(tmp_path):
    """Files of another writer, with statistics on every column, small row
    groups and a column absent from some files' statistics."""
    writer = corehost.HostCore(tarvik=True)
    df = day_frame(5).sort("id4")
    writer.set_var("t", df)
    writer.eval(f'wpar["{tmp_path}"; 2024.03.01; `trades; t; `id4; 0b; 0b]', "")
    (path,) = [p for p in (tmp_path / "trades").iterdir() if p.name != "schema"]
    table = pq.read_table(path)
    pq.write_table(table, path, row_group_size=700, write_statistics=["id4", "name"])
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(tmp_path))
    memory = corehost.HostCore(tarvik=True)
    memory.set_var("trades", pl.read_parquet(path))
    for where in ("id4=64", "name>\"n090\"", "px>90.0", "small<4"):
        got = engine.eval(f"select from trades where date=2024.03.01, {where}", "")
        want = memory.eval(f"select from trades where {where}", "")
        assert got.equals(want, null_equal=True), where
    assert datetime.date(2024, 3, 1) in engine.eval("select from trades where date=2024.03.01", "")["date"].to_list()


def test_files_that_disagree_on_a_column_type_fail_alike(tmp_path):
    writer = corehost.HostCore(tarvik=True)
    writer.set_var("t", pl.DataFrame({"id4": range(3000), "px": [1.0] * 3000}))
    for day in DAYS:
        writer.eval(f'wpar["{tmp_path}"; {day}; `q; t; `id4; 0b; 0b]', "")
    second = sorted(p for p in (tmp_path / "q").iterdir() if p.name != "schema")[1]
    table = pq.read_table(second)
    pq.write_table(table.set_column(2, "px", pa.array(["x"] * 3000)), second)
    engine = corehost.HostCore(tarvik=True)
    engine.load_par_df(str(tmp_path))
    # row-wise and pruned, row-wise everywhere, and a predicate over all rows
    messages = set()
    for where in ("id4=7", "id4>2990", "id4>0", "id4=max id4"):
        with pytest.raises(corehost.BrumoError, match="data types don't match") as failure:
            engine.eval(f"select from q where {EVERY}, {where}", "")
        messages.add(str(failure.value))
    assert len(messages) == 1
