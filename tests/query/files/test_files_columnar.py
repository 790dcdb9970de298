"""Column type names and the parquet, CSV and JSON file built-ins, through
the engine on real files."""
import datetime as dt
import json

import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from engine_support import fails, run


pytestmark = pytest.mark.tarvik


T = pl.DataFrame(
    {
        "i": [3, 1, 2],
        "s": ["x", "y, z", None],
        "f": [1.5, None, -2.0],
        "d": [dt.date(2024, 1, 5), dt.date(1999, 12, 31), None],
        "c": pl.Series(["p", "q", "p"], dtype=pl.Categorical),
        "b": [True, False, None],
    }
)


# ---- type names, through the CSV reader's overrides ----


@pytest.mark.parametrize(
    "name,dtype",
    [
        ("i64", pl.Int64),
        ("i32", pl.Int32),
        ("u8", pl.UInt8),
        ("f32", pl.Float32),
        ("str", pl.String),
        ("sym", pl.Categorical),
        ("cat", pl.Categorical),
        ("date", pl.Date),
        ("datetime", pl.Datetime("ms")),
        ("timestamp", pl.Datetime("ns")),
    ],
)
def test_type_names_set_csv_column_types(engine, tmp_path, name, dtype):
    path = tmp_path / "t.csv"
    path.write_text("a,b\n2024-01-05,1\n")
    column = "b" if name in ("i64", "i32", "u8", "f32") else "a"
    out = run(engine, f'rcsv["{path}"; 1b; ","; 0b; d]', d={column: name.encode()})
    assert out.columns == [column] and out.dtypes == [dtype]


@pytest.mark.parametrize("name", ["I64", "", "str ", "u128", "decimal"])
def test_unknown_type_names(engine, tmp_path, name):
    path = tmp_path / "t.csv"
    path.write_text("a\n1\n")
    text = fails(engine, f'rcsv["{path}"; 1b; ","; 0b; d]', d={"a": name.encode()})
    assert f"Failed to eval: Not supported data type '{name}'" in text


def test_dtypes_entry_must_be_text(engine, tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("a\n1\n")
    assert "Failed to refer str from i64" in fails(engine, f'rcsv["{path}"; 1b; ","; 0b; d]', d={"a": 1})
    # The type errors come before the file is opened.
    assert "Not supported data type 'x'" in fails(engine, 'rjson["/no/such/file"; d]', d={"a": b"x"})


# ---- parquet ----


def test_parquet_round_trip_with_polars(engine, tmp_path):
    path = tmp_path / "t.parquet"
    size = run(engine, f'wparquet["{path}"; t; 3]', t=T)
    assert size == path.stat().st_size
    assert_frame_equal(pl.read_parquet(path), T, check_dtypes=False)
    assert pl.read_parquet(path).dtypes == T.dtypes

    other = tmp_path / "polars.parquet"
    T.write_parquet(other)
    assert_frame_equal(run(engine, f'rparquet["{other}"; 0; 0b; ()]'), T)


@pytest.mark.parametrize("n_rows,height", [(0, 3), (-1, 3), (2, 2), ("1b", 1), (10, 3)])
def test_rparquet_row_limit(engine, tmp_path, n_rows, height):
    T.write_parquet(tmp_path / "t.parquet")
    assert run(engine, f'rparquet["{tmp_path}/t.parquet"; {n_rows}; 1b; ()]').height == height


@pytest.mark.parametrize(
    "columns,expected",
    [
        ("`f", ["f"]),
        ('"f"', ["f"]),
        ("`f`i", ["f", "i"]),
        ("cols", ["d", "s"]),
        ('"*"', ["i", "s", "f", "d", "c", "b"]),
        ('"^[ds]$"', ["s", "d"]),
        ("syms", ["c", "i"]),
        ("()", ["i", "s", "f", "d", "c", "b"]),
        ("(1;`f)", ["i", "s", "f", "d", "c", "b"]),
    ],
)
def test_rparquet_projection(engine, tmp_path, columns, expected):
    T.write_parquet(tmp_path / "t.parquet")
    out = run(engine, f'rparquet["{tmp_path}/t.parquet"; 0; 0b; {columns}]', cols=pl.Series(["d", "s"]),
              syms=pl.Series(["c", "i"], dtype=pl.Categorical))
    assert out.columns == expected


def test_rparquet_glob_and_errors(engine, tmp_path):
    T.write_parquet(tmp_path / "a_1.parquet")
    T.write_parquet(tmp_path / "a_2.parquet")
    assert run(engine, f'rparquet["{tmp_path}/a_*.parquet"; 0; 0b; ()]').height == 6
    assert "Failed to eval:" in fails(engine, f'rparquet["{tmp_path}/a_1.parquet"; 0; 0b; `nope]')
    assert "Failed to eval:" in fails(engine, f'rparquet["{tmp_path}/missing.parquet"; 0; 0b; ()]')
    assert "Failed to eval:" in fails(engine, f'rparquet["{tmp_path}/zz*.parquet"; 0; 0b; ()]')
    # A damaged file is an error, never a crash.
    (tmp_path / "bad.parquet").write_bytes(b"PAR1 not really parquet PAR1")
    assert "Failed to eval:" in fails(engine, f'rparquet["{tmp_path}/bad.parquet"; 0; 0b; ()]')


@pytest.mark.parametrize("level,ok", [(1, True), (22, True), ("1b", True), (0, False), (23, False), (-5, False)])
def test_wparquet_levels(engine, tmp_path, level, ok):
    source = f'wparquet["{tmp_path}/t.parquet"; t; {level}]'
    if ok:
        assert run(engine, source, t=T) > 0
    else:
        assert "Invalid compression level: valid compression level 1-22" in fails(engine, source, t=T)


def test_wparquet_missing_directory(engine, tmp_path):
    text = fails(engine, f'wparquet["{tmp_path}/no/t.parquet"; t; 3]', t=T)
    assert "failed to create file, dose the directory exist?: No such file or directory" in text


# ---- CSV ----


def test_csv_round_trip_with_polars(engine, tmp_path):
    path = tmp_path / "t.csv"
    assert run(engine, f'wcsv["{path}"; t; ","]', t=T) is None
    back = pl.read_csv(path, try_parse_dates=True)
    assert_frame_equal(back, T.with_columns(pl.col("c").cast(pl.String)))
    T.write_csv(tmp_path / "p.csv")
    out = run(engine, f'rcsv["{tmp_path}/p.csv"; 1b; ","; 0b; ()]')
    assert_frame_equal(out, T.with_columns(pl.col("c").cast(pl.String)))


def test_rcsv_options(engine, tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("1|x\n2|y\n")
    out = run(engine, f'rcsv["{path}"; 0b; "|;"; 0b; ()]')
    assert out.shape == (2, 2) and out.to_series(0).to_list() == [1, 2]
    bad = tmp_path / "bad.csv"
    bad.write_text("a,b\n1,2\n3,4,5\n6,7\n")
    assert "Failed to eval:" in fails(engine, f'rcsv["{bad}"; 1b; ","; 0b; ()]')
    assert run(engine, f'rcsv["{bad}"; 1b; ","; 1b; ()]').rows() == [(1, 2), (6, 7)]
    empty = tmp_path / "empty.csv"
    empty.write_text("")
    assert "Failed to eval:" in fails(engine, f'rcsv["{empty}"; 1b; ","; 0b; ()]')


@pytest.mark.parametrize("sep", [",,", "", "é"])
def test_wcsv_separator_must_be_one_ascii_byte(engine, tmp_path, sep):
    text = fails(engine, f'wcsv["{tmp_path}/t.csv"; t; "{sep}"]', t=T)
    assert f"expect len 1 ascii string, got '{sep}'" in text
    assert not (tmp_path / "t.csv").exists()


def test_wcsv_missing_directory(engine, tmp_path):
    text = fails(engine, f'wcsv["{tmp_path}/no/t.csv"; t; ","]', t=T)
    assert f"failed to create file '{tmp_path}/no/t.csv': No such file or directory" in text


# ---- JSON ----


def test_json_round_trip_with_polars(engine, tmp_path):
    path = tmp_path / "t.json"
    assert run(engine, f'wjson["{path}"; t]', t=T) is None
    lines = path.read_text().splitlines()
    assert len(lines) == 3
    assert json.loads(lines[0]) == {"i": 3, "s": "x", "f": 1.5, "d": "2024-01-05", "c": "p", "b": True}
    assert json.loads(lines[2])["s"] is None
    back = pl.read_ndjson(path).with_columns(pl.col("d").str.to_date())
    assert_frame_equal(back, T.with_columns(pl.col("c").cast(pl.String)))

    T.write_json(tmp_path / "p.json")
    out = run(engine, f'rjson["{tmp_path}/p.json"; d]', d={"d": b"date", "c": b"sym", "i": b"i32"})
    assert out.columns == T.columns
    assert_frame_equal(out, T.with_columns(pl.col("i").cast(pl.Int32)))


def test_rjson_document_forms(engine, tmp_path):
    path = tmp_path / "t.json"
    path.write_text('[\n {"a": 1, "t": "x]\\"y"},\n {"a": 2, "t": "{"}\n]\n')
    assert run(engine, f'rjson["{path}"; 1]').rows() == [(1, 'x]"y'), (2, "{")]
    path.write_text("[]")
    assert run(engine, f'rjson["{path}"; ()]').shape == (0, 0)
    for broken in ['[{"a": 1}', '[{"a": 1}] x', "[1,,2]"]:
        path.write_text(broken)
        fails(engine, f'rjson["{path}"; ()]')
    assert "No such file or directory" in fails(engine, f'rjson["{tmp_path}/none.json"; ()]')


def test_rparquet_hive_directories_become_columns(engine, tmp_path):
    for day, region, v in [("2024-01-05", "eu", 1), ("2024-01-06", "us", 2)]:
        d = tmp_path / "data" / f"day={day}" / f"region={region}"
        d.mkdir(parents=True)
        pl.DataFrame({"v": [v]}).write_parquet(d / "part.parquet")
    out = run(engine, f'rparquet["{tmp_path}/data/*/*/*.parquet"; 0; 1b; ()]')
    assert out.columns == ["v", "day", "region"]
    assert out.rows() == [(1, dt.date(2024, 1, 5), "eu"), (2, dt.date(2024, 1, 6), "us")]


def _many_groups_table(n=24_000, seed=5):
    """Rows over many small row groups: a wide text column (repeating, so
    its pages start as dictionary codes and fall back to plain values once
    the dictionary fills), nulls, empty and non-ASCII texts, a text column
    null over a whole row group, a categorical and narrow numbers."""
    import numpy as np

    rng = np.random.default_rng(seed)
    words = ["", "a", "ünïcödé €", "日本語のテキスト", "x" * 40, "tab\tand\nnewline"]
    pool = [f"{words[k % len(words)]}-{k}" * (1 + k % 4) for k in range(3_000)]
    picks = rng.integers(0, len(pool), n)
    wide = [None if k % 97 == 0 else pool[p] for k, p in enumerate(picks)]
    sparse = [None if 4_000 <= k < 8_000 else words[k % len(words)] for k in range(n)]
    return pl.DataFrame(
        {
            "k": np.arange(n, dtype=np.int64),
            "wide": wide,
            "sparse": sparse,
            "c": pl.Series(np.array(["p", "q", "ré"])[rng.integers(0, 3, n)]).cast(pl.Categorical),
            "f": rng.uniform(size=n),
        }
    )


@pytest.mark.parametrize("text_type", ["string", "large_string"])
def test_rparquet_many_row_groups_of_uneven_columns(engine, tmp_path, text_type):
    import pyarrow as pa
    import pyarrow.parquet as pq

    df = _many_groups_table()
    table = df.to_arrow()
    table = table.cast(pa.schema([f.with_type(getattr(pa, text_type)()) if f.name in ("wide", "sparse") else f
                                  for f in table.schema]))
    path = tmp_path / "t.parquet"
    # Small row groups and a small dictionary page: the wide column's
    # pages fall back from codes to plain values within each group.
    pq.write_table(table, path, row_group_size=1_000, dictionary_pagesize_limit=4_096, data_page_size=2_048)
    meta = pq.ParquetFile(path).metadata
    assert meta.num_row_groups == 24
    assert {"PLAIN", "RLE_DICTIONARY"} <= set(meta.row_group(0).column(1).encodings)
    out = run(engine, f'rparquet["{path}"; 0; 0b; ()]')
    assert_frame_equal(out, df, check_dtypes=False)
    assert out["wide"].dtype == pl.String and out["c"].dtype == pl.Categorical
    # The same through a projection and a row limit that ends inside a group.
    part = run(engine, f'rparquet["{path}"; 12345; 0b; `f`wide]')
    assert_frame_equal(part, df.select("f", "wide").head(12345), check_dtypes=False)


@pytest.mark.parametrize("rows", [0, 1, 2_500])
@pytest.mark.parametrize("nullable", [False, True])
def test_rparquet_text_columns_required_or_not(engine, tmp_path, rows, nullable):
    import pyarrow as pa
    import pyarrow.parquet as pq

    values = [f"{'ß' * (k % 3)}{k}" if k % 5 else "" for k in range(rows)]
    schema = pa.schema([pa.field("s", pa.string(), nullable=nullable),
                        pa.field("l", pa.large_string(), nullable=nullable)])
    path = tmp_path / "t.parquet"
    pq.write_table(pa.table({"s": values, "l": values}, schema=schema), path, row_group_size=1_000,
                   use_dictionary=False)
    out = run(engine, f'rparquet["{path}"; 0; 0b; ()]')
    assert out.height == rows and out.dtypes == [pl.String, pl.String]
    assert out["s"].to_list() == values and out["l"].to_list() == values
