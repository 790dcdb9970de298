"""Partitioned databases on disk: the layout the loader reads, the scans of
partitions, the writer behind wpar and wparc, and loading from Python."""
import datetime as dt
import os

import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
import corehost_testkit as tk
from engine_support import fails, run

EPOCH = dt.date(1970, 1, 1)


def day(y, m, d):
    return (dt.date(y, m, d) - EPOCH).days


pytestmark = pytest.mark.tarvik


def write(path, df=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    (df if df is not None else pl.DataFrame({"v": [1]})).write_parquet(path)


def tables(db):
    return {name: (kind, keys, schema) for name, kind, _, keys, schema in tk.par_tables(str(db))}


# ---- layout and loader ----


def test_layout_kinds_and_names(tmp_path):
    write(tmp_path / "trades.parquet")
    write(tmp_path / "fx" / "quotes" / "2024.01.05_0000")
    write(tmp_path / "fx" / "quotes" / "schema")
    write(tmp_path / "ref" / "schema")
    write(tmp_path / "yearly" / "2024_0000")
    write(tmp_path / "yearly" / "1999_0003")
    (tmp_path / "empty").mkdir()
    assert tables(tmp_path) == {
        "trades.parquet": ("Single", [], False),
        "fx.quotes": ("ByDate", [day(2024, 1, 5)], True),
        "ref.schema": ("Single", [], False),
        "yearly": ("ByYear", [1999, 2024], False),
    }


def test_date_keys(tmp_path, capfd):
    db = tmp_path / "db"
    for name in ["2024.01.05_0000", "2024.01.05_0001", "2024.13.05_0000", "1980.12.13_0000", "1980.12.14_0000",
                 "2024.01.07.tmp_0000", "short_01", "schema"]:
        write(db / "t" / name)
    assert tables(db)["t"][:2] == ("ByDate", [day(1980, 12, 14), day(2024, 1, 5), day(2024, 1, 7)])
    assert "Parser err: Not a valid date, 2024.13.05" in capfd.readouterr().err


def test_year_keys_and_kind_from_longest_name(tmp_path):
    write(tmp_path / "y" / "2024_0000")
    write(tmp_path / "y" / "20x4_0000")
    write(tmp_path / "y" / "4000_0000")
    write(tmp_path / "y" / "+999_0000")
    assert tables(tmp_path)["y"][:2] == ("ByYear", [999, 2024])
    # A leftover 13-byte name makes a date table whose year files are too short.
    write(tmp_path / "z" / "2024_0000")
    write(tmp_path / "z" / "2024.tmp_0000")
    assert "z" not in tables(tmp_path)


def test_walk_failures_and_damaged_files(tmp_path):
    assert tables(tmp_path) == {}
    assert tk.par_tables(str(tmp_path / "missing")) == (
        "err!", "EvalErr", "Failed to eval: OS err: No such file or directory")
    (tmp_path / "t").mkdir()
    (tmp_path / "t" / "2024.01.05_0000").write_bytes(b"not parquet")
    (tmp_path / "t" / "schema").write_bytes(b"PAR1garbagePAR1")
    assert tables(tmp_path) == {"t": ("ByDate", [day(2024, 1, 5)], False)}


def test_links_never_lead_outside_or_round(tmp_path, capfd):
    outside = tmp_path / "outside"
    write(outside / "2024.01.05_0000")
    db = tmp_path / "db"
    write(db / "a" / "2024.01.05_0000")
    (db / "ns").mkdir()
    os.symlink(outside, db / "ns" / "escape")
    os.symlink(db / "ns", db / "ns" / "loop")
    os.symlink(outside / "2024.01.05_0000", db / "a" / "2024.01.06_0000")
    assert tables(db) == {"a": ("ByDate", [day(2024, 1, 5)], False)}
    err = capfd.readouterr().err
    assert "leads outside the database" in err and "already walked" in err


# ---- scanner ----


@pytest.fixture
def date_db(tmp_path):
    db = tmp_path / "db"
    for key, rows in [("2024.01.02_0000", [1]), ("2024.01.05_0000", [2]), ("2024.01.05_0007", [3])]:
        d = dt.date(*map(int, key[:10].split(".")))
        write(db / "t" / key, pl.DataFrame({"date": [d] * len(rows), "v": rows}))
    write(db / "t" / "schema", pl.DataFrame({"date": [dt.date(2024, 1, 1)], "v": [0]}).head(0))
    return db


@pytest.mark.parametrize(
    "mode,keys,values",
    [
        ("list", [day(2024, 1, 5), day(2024, 1, 2), day(2024, 1, 5)], [1, 2, 3]),
        ("one", [day(2024, 1, 5)], [2, 3]),
        ("one", [day(2024, 1, 3)], []),
        ("list", [day(2024, 1, 3), 0], []),
        ("range", [day(2024, 1, 1), day(2024, 1, 4)], [1]),
        ("range", [day(2024, 1, 1), day(2030, 1, 1)], [1, 2, 3]),
        ("range", [day(2024, 1, 5), day(2024, 1, 2)], []),
        ("empty", [], []),
    ],
)
def test_scans(date_db, mode, keys, values):
    out = tk.par_scan(str(date_db), "t", mode, keys)
    assert out.columns == ["date", "v"] and out["v"].to_list() == values


def test_scan_without_schema_file_and_deleted_files(date_db):
    os.remove(date_db / "t" / "schema")
    assert tk.par_scan(str(date_db), "t", "one", [0])[0] == "err!"
    write(date_db / "single.parquet", pl.DataFrame({"x": [7]}))
    assert tk.par_scan(str(date_db), "single.parquet", "one", [0])["x"].to_list() == [7]


# ---- writer ----


T = pl.DataFrame({"sym": ["b", "a", "c"], "px": [2.0, 1.0, 3.0]})


def test_first_write_creates_table_schema_and_file(engine, tmp_path):
    size = run(engine, f'wpar["{tmp_path}"; 2024.01.05; `t; t; `sym; 0b; 0b]', t=T)
    files = sorted(os.listdir(tmp_path / "t"))
    assert files == ["2024.01.05_0000", "schema"]
    assert size == (tmp_path / "t" / "2024.01.05_0000").stat().st_size
    assert pl.read_parquet(tmp_path / "t" / "schema").columns == ["date", "sym", "px"]
    back = pl.read_parquet(tmp_path / "t" / "2024.01.05_0000")
    assert back["sym"].to_list() == ["a", "b", "c"] and back["date"].to_list() == [dt.date(2024, 1, 5)] * 3


def test_append_numbering_overwrite_and_rechunk(engine, tmp_path):
    d = tmp_path / "t"
    src = f'wpar["{tmp_path}"; 2024; `t; t; `sym; %s; %s]'
    run(engine, src % ("0b", "0b"), t=T)
    os.rename(d / "2024_0000", d / "2024_0005")
    run(engine, src % ("0b", "0b"))
    run(engine, src % ("0b", "0b"))
    assert sorted(os.listdir(d)) == ["2024_0001", "2024_0002", "2024_0005", "schema"]
    appended = run(engine, src % ("1b", "0b"))
    assert sorted(os.listdir(d)) == ["2024_0000", "schema"]
    merged = pl.read_parquet(d / "2024_0000")
    assert merged.height == 12 and merged["sym"].is_sorted() and merged["year"].to_list() == [2024] * 12
    assert appended < (d / "2024_0000").stat().st_size
    run(engine, src % ("0b", "0b"))
    run(engine, src % ("0b", "1b"), t=T.head(1))
    assert sorted(os.listdir(d)) == ["2024_0000", "schema"]
    assert pl.read_parquet(d / "2024_0000").height == 1


def test_full_partition_refuses_without_writing(engine, tmp_path):
    d = tmp_path / "t"
    run(engine, f'wpar["{tmp_path}"; 2024.01.05; `t; t; `sym; 0b; 0b]', t=T)
    for n in range(1, 10000):
        (d / f"2024.01.05_{n:04d}").touch()
    text = fails(engine, f'wpar["{tmp_path}"; 2024.01.05; `t; t; `sym; 0b; 0b]')
    assert "Exceed maximum sub partition number 9999" in text
    assert len(os.listdir(d)) == 10001


@pytest.mark.parametrize(
    "partition,table,message",
    [
        ("999", "t", "Requires year between 1000 and 3999, got '999'"),
        ("4000", "t", "Requires year between 1000 and 3999, got '4000'"),
        ("2024i", "t", "Requires date or i64 or 0n as partition, got 'i32'"),
        ("`x", "t", "Requires date or i64 or 0n as partition, got 'sym'"),
        ("2024.01.05", "u", "Column names mismatch:\n- expected: [\"date\", \"px\", \"sym\"]\n"
                            "- got:      [\"date\", \"sym\", \"px\"]"),
        ("2024.01.05", "w", "Column 'px' has different data type: expected str, got f64"),
    ],
)
def test_writer_refusals(engine, tmp_path, partition, table, message):
    write(tmp_path / "u" / "schema", T.select("px", "sym").with_columns(date=dt.date(2024, 1, 1)).select(
        "date", "px", "sym").head(0))
    write(tmp_path / "w" / "schema", pl.DataFrame({"date": [dt.date(2024, 1, 1)], "sym": ["a"], "px": ["x"]}))
    assert message in fails(engine, f'wpar["{tmp_path}"; {partition}; `{table}; t; `sym; 0b; 0b]', t=T)


def test_single_file_tables_and_codecs(engine, tmp_path):
    src = f'wparc["{tmp_path}"; 0n; `s.parquet; t; `sym; 0b; %s; %s]'
    assert run(engine, src % ("0b", "`ZSTD"), t=T) > 0
    assert_frame_equal(pl.read_parquet(tmp_path / "s.parquet"), T)  # unsorted, no column added
    assert "s.parquet already exists, skip writing as overwrite is false" in fails(engine, src % ("0b", "`lz4"))
    for codec in ["`Snappy", '"gzip"', "`none", "`uncompressed", "`lz4", "5", "0n"]:
        run(engine, src % ("1b", codec))
        assert_frame_equal(pl.read_parquet(tmp_path / "s.parquet"), T)
    assert ("Unknown parquet compression codec 'lz5' (valid: zstd, snappy, gzip, lz4, uncompressed)"
            in fails(engine, src % ("1b", "`LZ5")))
    (tmp_path / "dir").mkdir()
    assert "dir is a directory, cannot write single dataframe to it" in fails(
        engine, f'wpar["{tmp_path}"; 0n; `dir; t; `sym; 0b; 1b]')
    assert "No such file or directory" in fails(engine, f'wpar["{tmp_path}/none"; 0n; `x; t; `sym; 0b; 1b]')
    assert not (tmp_path / "none").exists()


def test_written_database_loads_from_python(engine, tmp_path):
    run(engine, f'wpar["{tmp_path}"; 2024.01.05; `trade; t; `sym; 0b; 0b]', t=T)
    run(engine, f'wpar["{tmp_path}"; 2024.01.08; `trade; t; `sym; 0b; 0b]')
    run(engine, f'wpar["{tmp_path}"; 0n; `ref; t; `sym; 0b; 0b]')
    assert engine.table_count() == 0
    engine.load_par_df(str(tmp_path))
    assert engine.table_count() == 2
    stats = engine.stats()
    assert stats["partitioned_df_count"] == 2
    assert sorted(stats["partitioned_df_paths"].to_list()) == [str(tmp_path / "ref"), str(tmp_path / "trade")]
    assert run(engine, "trade") is not None
    out = tk.par_scan(str(tmp_path), "trade", "range", [day(2024, 1, 1), day(2024, 1, 31)])
    assert out.height == 6 and out["date"].unique().sort().to_list() == [dt.date(2024, 1, 5), dt.date(2024, 1, 8)]
    # A table deleted on disk stays loaded until the map is cleared.
    os.remove(tmp_path / "ref")
    engine.load_par_df(str(tmp_path))
    assert engine.table_count() == 2
    engine.clear_par_df()
    assert engine.table_count() == 0
    with pytest.raises(corehost.BrumoError, match="OS err: No such file or directory"):
        engine.load_par_df(str(tmp_path / "none"))


def test_polars_columns_of_every_common_kind_round_trip(engine, tmp_path):
    t = pl.DataFrame(
        {
            "s": pl.Series(["b", "a"], dtype=pl.Categorical),
            "n": ["y", "x"],
            "t": [dt.datetime(2024, 1, 1), None],
            "l": [[1], [2, 3]],
        }
    )
    for _ in range(2):
        run(engine, f'wpar["{tmp_path}"; 2024.01.05; `q; t; `s; 1b; 0b]', t=t)
    back = pl.read_parquet(tmp_path / "q" / "2024.01.05_0000")
    assert back.columns == ["date", "s", "n", "t", "l"] and back["n"].to_list() == ["x", "x", "y", "y"]
    assert "Failed to eval: " in fails(engine, f'wpar["{tmp_path}"; 2024.01.05; `e; t; `zz; 0b; 0b]')
    assert not (tmp_path / "e").exists()
