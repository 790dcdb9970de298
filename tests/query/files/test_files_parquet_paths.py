"""Parquet files written column by column on the pool and read a column of
a run of row groups per task: every reader (polars, pyarrow, DuckDB) sees
what was written, over many row groups, columns with and without
dictionary pages, nulls, and the types the engine keeps; the zstd level
asked for is the one used; files of other writers read back with their
own text types."""
import datetime as dt

import duckdb
import numpy as np
import polars as pl
import pyarrow as pa
import pyarrow.parquet as pq
import pytest
from polars.testing import assert_frame_equal

import corehost

RNG = np.random.default_rng(7)


def mixed(n):
    """Columns whose values repeat (dictionary pages pay) and columns of
    mostly distinct values (they do not), every one with nulls."""
    def nulls(s):
        return s.set(pl.Series(RNG.random(n) < 0.05), None)

    return pl.DataFrame({
        "few": nulls(pl.Series(RNG.integers(0, 20, n))),
        "many": nulls(pl.Series(RNG.integers(0, 10**12, n))),
        "price": nulls(pl.Series(RNG.random(n) * 1000)),
        "small": nulls(pl.Series(RNG.integers(0, 100, n)).cast(pl.Int16)),
        "word": nulls(pl.Series(np.array(["alpha", "beta", "", "gamma delta"])[RNG.integers(0, 4, n)])),
        "text": nulls(pl.Series([f"row {i} {'x' * (i % 40)}" for i in range(n)])),
        "sym": pl.Series(np.array(["a", "b", "c"])[RNG.integers(0, 3, n)]).cast(pl.Categorical),
        "day": nulls(pl.Series([dt.date(2020, 1, 1) + dt.timedelta(days=int(d)) for d in RNG.integers(0, 900, n)])),
        "at": nulls(pl.Series(RNG.integers(0, 10**15, n)).cast(pl.Datetime("us", "UTC"))),
        "flag": nulls(pl.Series(RNG.random(n) < 0.5)),
    })


pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine]


def plain(df):
    return df.with_columns(pl.col(pl.Categorical).cast(pl.String))


@pytest.mark.parametrize("rows", [0, 1, 5_000, 1_100_000])
def test_every_reader_reads_what_was_written(engine, tmp_path, rows):
    frame = mixed(rows)
    path = tmp_path / "t.parquet"
    engine.set_var("t", frame)
    size = engine.eval(f'wparquet["{path}"; t; 1b]', "")
    assert size == path.stat().st_size
    assert_frame_equal(pl.read_parquet(path), frame)
    assert_frame_equal(pl.from_arrow(pq.read_table(path)), frame, check_dtypes=False)
    back = engine.eval(f'rparquet["{path}"; 0; 0b; ()]', "")
    assert_frame_equal(back, frame)
    con = duckdb.connect()
    got = con.execute(f"select count(*), count(many), sum(few), count(distinct word) from read_parquet('{path}')"
                      ).fetchall()[0]
    assert got[0] == rows and got[1] == frame["many"].count()
    assert (got[2] or 0) == (frame["few"].sum() or 0) and got[3] == frame["word"].drop_nulls().n_unique()


def test_row_groups_of_a_sorted_partition_keep_their_statistics(engine, tmp_path):
    # Sorted partitions are written in row groups of rows/16 (at least 1024).
    frame = mixed(200_000)
    engine.set_var("t", frame)
    engine.eval(f'wpar["{tmp_path}"; 2024.01.02; `q; t; `many; 0b; 0b]', "")
    path = tmp_path / "q" / "2024.01.02_0000"
    meta = pq.ParquetFile(path).metadata
    assert meta.num_row_groups == 16
    for g in range(meta.num_row_groups):
        for c in range(meta.num_columns):
            stats = meta.row_group(g).column(c).statistics
            assert stats is not None and stats.has_null_count
    got = pl.read_parquet(path)
    assert got["many"].is_sorted(nulls_last=False)
    every = [c for c in frame.columns if c != "flag"]
    assert_frame_equal(plain(got.drop("date")).sort(every, nulls_last=True),
                       plain(frame).sort(every, nulls_last=True), check_dtypes=False)


def test_more_columns_than_threads_over_many_row_groups_land_in_their_places(engine, tmp_path):
    """Column chunks are encoded on their own tasks and enter the file in
    their order: with more columns than the pool has threads, in 16 row
    groups, every column chunk of every row group holds its own values."""
    base = mixed(40_000)
    frame = pl.concat([base.rename({c: f"{c}{k}" for c in base.columns}) for k in range(5)], how="horizontal")
    engine.set_var("t", frame)
    engine.eval(f'wpar["{tmp_path}"; 2024.01.02; `w; t; `many0; 0b; 0b]', "")
    path = tmp_path / "w" / "2024.01.02_0000"
    sorted_frame = pl.read_parquet(path).drop("date")
    assert pq.ParquetFile(path).metadata.num_row_groups == 16
    assert pl.from_arrow(pq.read_table(path)).height == frame.height
    every = [c for c in frame.columns if not c.startswith("flag")]
    assert_frame_equal(plain(sorted_frame).sort(every, nulls_last=True), plain(frame).sort(every, nulls_last=True),
                       check_dtypes=False)
    got = duckdb.connect().execute(f"select count(*), sum(few3), count(text4) from read_parquet('{path}')").fetchall()[0]
    assert got == (frame.height, frame["few3"].sum(), frame["text4"].count())


def test_the_zstd_level_given_is_used(engine, tmp_path):
    # Text that compresses well at a high level and less at the lowest.
    words = [" ".join(RNG.choice(["lorem", "ipsum", "dolor", "sit", "amet"], 12)) for _ in range(60_000)]
    engine.set_var("t", pl.DataFrame({"s": words}))
    sizes = {level: engine.eval(f'wparquet["{tmp_path}/{level}.parquet"; t; {level}]', "") for level in (1, 19)}
    assert sizes[19] < sizes[1]
    for level in sizes:
        assert pl.read_parquet(tmp_path / f"{level}.parquet")["s"].to_list() == words


def test_nested_columns_take_the_whole_table_writer(engine, tmp_path):
    frame = pl.DataFrame({"k": [1, 2, None], "l": [[1, 2], None, []]})
    engine.set_var("t", frame)
    engine.eval(f'wparquet["{tmp_path}/n.parquet"; t; 1b]', "")
    assert_frame_equal(pl.read_parquet(tmp_path / "n.parquet"), frame)


@pytest.mark.parametrize("large", [False, True])
@pytest.mark.parametrize("dictionary", [False, True])
def test_text_columns_of_other_writers_keep_their_type(engine, tmp_path, large, dictionary):
    values = [None if i % 13 == 0 else f"v{i % 700}" for i in range(300_000)]
    table = pa.table({"s": pa.array(values, pa.large_string() if large else pa.string()), "n": range(300_000)})
    path = tmp_path / "o.parquet"
    pq.write_table(table, path, row_group_size=20_000, use_dictionary=dictionary)
    engine.set_var("p", str(path))
    back = engine.eval(f'rparquet["{path}"; 0; 0b; ()]', "")
    assert back["s"].to_list() == values and back["n"].to_list() == list(range(300_000))
    one = engine.eval(f'rparquet["{path}"; 0; 0b; `s]', "")
    assert one.columns == ["s"] and one["s"].to_list() == values
    # Written again, the column keeps the text type it was read with.
    engine.eval(f'back: rparquet["{path}"; 0; 0b; ()]; wparquet["{tmp_path}/again.parquet"; back; 1b]', "")
    assert pq.read_schema(tmp_path / "again.parquet").field("s").type == table.schema.field("s").type


def test_polars_text_columns_read_back(engine, tmp_path):
    frame = mixed(400_000).select("word", "text", "few")
    path = tmp_path / "p.parquet"
    frame.write_parquet(path, row_group_size=50_000)
    assert_frame_equal(engine.eval(f'rparquet["{path}"; 0; 0b; ()]', ""), frame)
    assert_frame_equal(engine.eval(f'rparquet["{path}"; 0; 0b; `text`few]', ""), frame.select("text", "few"))


def test_a_column_shorter_than_its_row_groups_is_refused(tmp_path):
    """A damaged file (saved by the fuzzer) whose last column decodes to no
    rows where its row group holds three: the read is refused, where the
    table handed over before crashed polars. In a child, as that was a
    crash."""
    import os
    import subprocess
    import sys

    case = os.path.join(os.path.dirname(__file__), "..", "..", "..", "fuzz", "regressions", "files",
                        "parquet-column-shorter-than-row-groups")
    path = tmp_path / "damaged.parquet"
    with open(case, "rb") as f:
        path.write_bytes(f.read()[1:])  # the case's first byte names the reader
    program = (
        "import corehost, polars as pl\n"
        "e = corehost.HostCore(tarvik=True)\n"
        "try:\n"
        f"    out = e.eval('rparquet[\"{path}\"; 0; 0b; ()]', '')\n"
        "    print(pl.DataFrame(out).shape)\n"
        "except corehost.BrumoError as err:\n"
        "    print('refused:', err)\n")
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "refused:" in run.stdout and "expected length 3 but got length 0" in run.stdout, run.stdout
