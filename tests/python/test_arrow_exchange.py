"""polars objects cross into the engine's Arrow columns and back unchanged."""
import datetime as dt

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost_testkit as tk

SERIES = [
    pl.Series("b", [True, None, False]),
    pl.Series("u8", [1, 255, None], dtype=pl.UInt8),
    pl.Series("i16", [-3, None, 7], dtype=pl.Int16),
    pl.Series("i32", [1, 2, None], dtype=pl.Int32),
    pl.Series("i64", [2**63 - 1, None, -(2**63)]),
    pl.Series("f32", [1.5, None, float("nan")], dtype=pl.Float32),
    pl.Series("f64", [-0.0, float("inf"), None]),
    pl.Series("s", ["a", None, "héllo" * 20]),
    pl.Series("cat", ["x", "y", None, "x"], dtype=pl.Categorical),
    pl.Series("d", [dt.date(1969, 12, 31), None, dt.date(2262, 1, 1)]),
    pl.Series("t", [dt.time(23, 59, 59, 999999), None]),
    pl.Series("ts", [dt.datetime(2024, 1, 2, 3, 4, 5, 6), None]).dt.cast_time_unit("ns"),
    pl.Series("tz", [dt.datetime(2024, 1, 2, 3, 4, 5), None]).dt.replace_time_zone("America/New_York"),
    pl.Series("us", [dt.datetime(2300, 1, 1), None]),
    pl.Series("dur", [dt.timedelta(days=-1, microseconds=5), None]),
    pl.Series("list", [[1, 2], None, []]),
    pl.Series("empty", [], dtype=pl.Int64),
]


@pytest.mark.parametrize("series", SERIES, ids=lambda s: s.name)
def test_series_roundtrip(series):
    exporter, chunks, _ = tk.column_roundtrip(series)
    back = pl.Series(exporter).alias(series.name)
    assert_series_equal(back, series, categorical_as_str=True)


def test_sliced_and_multi_chunk_series():
    a = pl.Series("x", range(10))
    b = pl.Series("x", range(10, 15))
    joined = a.append(b)
    assert joined.n_chunks() == 2
    exporter, chunks, kind = tk.column_roundtrip(joined)
    assert chunks == 2 and kind == "int64"
    assert_series_equal(pl.Series(exporter).alias("x"), joined)
    sliced = joined.slice(3, 9)
    exporter, _, _ = tk.column_roundtrip(sliced)
    assert pl.Series("x", exporter).to_list() == list(range(3, 12))


def test_dataframe_roundtrip():
    frame = pl.DataFrame(
        {
            "a": [1, None, 3],
            "s": ["x", "y", None],
            "c": pl.Series(["p", "q", "p"], dtype=pl.Categorical),
            "ts": [dt.datetime(2024, 1, 1), None, dt.datetime(1900, 1, 1)],
        }
    )
    exporter, schema = tk.table_roundtrip(frame)
    assert "a: int64" in schema
    assert_frame_equal(pl.DataFrame(exporter), frame, categorical_as_str=True)


def test_views_and_large_strings_import():
    import pyarrow as pa

    large = pa.chunked_array([pa.array(["a", None, "bc"], type=pa.large_string())])
    exporter, _, kind = tk.column_roundtrip(large)
    assert kind == "large_string"
    assert pl.Series("x", exporter).to_list() == ["a", None, "bc"]


def test_not_a_stream_is_a_clear_error():
    with pytest.raises(AttributeError):
        tk.column_roundtrip(object())


def test_polars_categoricals_join_the_engines_symbols():
    import corehost

    engine = corehost.HostCore(tarvik=True)
    engine.set_var("c", pl.Series("c", ["x", "y", "x"], dtype=pl.Categorical))
    engine.set_var("t", pl.DataFrame({"c": pl.Series(["x", "y", "x"], dtype=pl.Categorical), "a": [1, 2, 3]}))
    assert engine.eval("uppercase c", "").cast(pl.String).to_list() == ["X", "Y", "X"]
    assert engine.eval("c=`x`y`y", "").to_list() == [True, True, False]
    assert engine.eval("select from t where c=`x", "")["a"].to_list() == [1, 3]
    back = engine.eval("c", "")
    assert back.dtype == pl.Categorical and back.cast(pl.String).to_list() == ["x", "y", "x"]


I128 = [1, None, -(2**127), 2**127 - 1, 10**38]


@pytest.mark.parametrize(
    "value",
    [
        pl.Series("i", I128, dtype=pl.Int128),
        pl.DataFrame({"i": pl.Series(I128, dtype=pl.Int128), "x": range(5)}),
        pl.Series("l", [[1, None], None, [2**100]], dtype=pl.List(pl.Int128)),
    ],
    ids=["series", "frame", "list"],
)
def test_polars_int128_reads_as_i128_and_comes_back_as_int128(value):
    import corehost

    engine = corehost.HostCore(tarvik=True)
    engine.set_var("v", value)
    back = engine.get_var("v")
    if isinstance(value, pl.DataFrame):
        assert_frame_equal(back, value)
    else:
        assert_series_equal(back, value)


def test_i128_made_by_the_engine_reaches_polars_as_int128():
    import corehost

    engine = corehost.HostCore(tarvik=False)
    engine.set_var("t", pl.DataFrame({"a": [1, -2]}))
    out = engine.eval('select x: $("i128", a) from t', "")
    assert out.schema["x"] == pl.Int128 and out["x"].to_list() == [1, -2]


class _TableShim:
    """A frame of the dataframe package as far as the conversion asks:
    `_df` and the stream, here over any Arrow table."""

    _df = None

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__()


@pytest.mark.parametrize(
    "value, message",
    [
        (pl.Series("o", [object(), 1], dtype=pl.Object), "Not supported series type Object of 'o'."),
        (pl.DataFrame({"a": [1, 2], "o": pl.Series([object(), None], dtype=pl.Object)}),
         "Not supported series type Object of 'o'."),
        (pl.Series("u", [1, 2**128 - 1], dtype=pl.UInt128), "Not supported series type UInt128 of 'u'."),
    ],
    ids=["object", "object column", "u128"],
)
def test_types_the_engine_cannot_read_are_refused_by_name(value, message):
    import corehost

    engine = corehost.HostCore(tarvik=True)
    with pytest.raises(corehost.TypeMismatchError) as info:
        engine.set_var("v", value)
    assert str(info.value) == message
    with pytest.raises(corehost.NameError):
        engine.get_var("v")


def test_a_frame_with_a_repeated_column_name_is_refused():
    import pyarrow as pa

    import corehost

    engine = corehost.HostCore(tarvik=True)
    table = pa.table([pa.array([1, 2]), pa.array([3, 4]), pa.array([5, 6])], names=["a", "b", "a"])
    with pytest.raises(corehost.BrumoEvalError) as info:
        engine.set_var("t", _TableShim(table))
    assert str(info.value) == "Failed to eval: column with name 'a' has more than one occurrence"
    engine.set_var("t", _TableShim(table.rename_columns(["a", "b", "c"])))
    assert engine.get_var("t").columns == ["a", "b", "c"]


def test_columns_handed_back_unchanged_keep_their_polars_values_and_names():
    import corehost

    engine = corehost.HostCore(tarvik=True)
    frame = pl.DataFrame(
        {
            "c": pl.Series(["x", "y", None, "x"], dtype=pl.Categorical),
            "s": ["a", None, "b" * 30, ""],
            "e": pl.Series(["p", "q", "p", "q"], dtype=pl.Enum(["p", "q"])),
            "n": [1, 2, 3, 4],
        }
    )
    engine.set_var("t", frame)
    engine.set_var("c", frame["c"])
    assert_frame_equal(engine.eval("select from t", ""), frame.with_columns(pl.col("e").cast(pl.Categorical)))
    assert_frame_equal(engine.eval("select k: c, s, m: n + 1 from t", ""),
                       frame.select(pl.col("c").alias("k"), "s", (pl.col("n") + 1).alias("m")))
    assert_frame_equal(engine.eval("update n: 0 from t where s = \"a\"", "")["c", "s"], frame["c", "s"])
    assert_series_equal(engine.eval("c", ""), frame["c"])
    # A changed column is the engine's own, in the types polars reads back.
    assert engine.eval("select from t where n > 1", "")["c"].to_list() == ["y", None, "x"]


def test_a_frame_changed_in_polars_after_it_was_set_is_not_what_comes_back():
    import corehost

    engine = corehost.HostCore(tarvik=True)
    frame = pl.DataFrame({"c": pl.Series(["x", "y"], dtype=pl.Categorical), "s": ["a", "b"]})
    engine.set_var("t", frame)
    frame[0, "s"] = "changed"
    frame[1, "c"] = "x"
    back = engine.eval("select from t", "")
    assert back["s"].to_list() == ["a", "b"] and back["c"].to_list() == ["x", "y"]


@pytest.mark.parametrize("query", ["select from t where n > 0", "select s from t where n > 1", "1 # xdesc[`n; t]"])
def test_texts_of_a_frame_that_only_looks_like_polars_are_checked_after_a_gather(query):
    # Only polars' own texts are known to be valid UTF-8: views from
    # anything else keep their check on the way out, also once copied.
    import pyarrow as pa

    import corehost

    bad = pa.array([b"ok", b"short\xff", b"a long text, then \xc3"], pa.binary_view()).view(pa.string_view())
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", _TableShim(pa.table({"s": bad, "n": [1, 2, 3]})))
    with pytest.raises(corehost.BrumoError, match="column 's' holds text that is not valid UTF-8"):
        engine.eval(query, "")


def test_polars_texts_come_back_through_gathers_as_they_were():
    import corehost

    engine = corehost.HostCore(tarvik=True)
    part = pl.DataFrame({"s": ["héllo", None, "日本語のテキストです", "", "x" * 40, "abcdefghijk\u00e9"],
                         "n": [1, 2, 3, 4, 5, 6]})
    frame = pl.concat([part, part.with_columns(pl.col("n") + 6)], rechunk=False)
    engine.set_var("t", frame)
    assert_frame_equal(engine.eval("select from t where n > 1", ""), frame.filter(pl.col("n") > 1))
    assert_frame_equal(engine.eval("3 # xdesc[`n; t]", ""), frame.sort("n", descending=True).head(3))
    assert_frame_equal(engine.eval("delete from t where n in 2 3 4", ""), frame.filter(~pl.col("n").is_in([2, 3, 4])))


def _categorical_frame(rows):
    # Categoricals with nulls and text beyond ASCII, an enum, plain texts and
    # numbers, in two chunks, long enough that a filter's rows span several
    # morsels (some kept whole, some in part).
    names = ["x", "y", None, "é", "日本", "z" * 20]
    half = pl.DataFrame(
        {
            "c": pl.Series([names[i % 6] for i in range(rows)], dtype=pl.Categorical),
            "d": pl.Series([names[(i * 7) % 6] for i in range(rows)], dtype=pl.Categorical),
            "e": pl.Series(["p", "q", "p"] * (rows // 3) + ["p"] * (rows % 3), dtype=pl.Enum(["p", "q"])),
            "s": [names[(i * 5) % 6] for i in range(rows)],
            "n": list(range(rows)),
        }
    )
    return pl.concat([half, half.with_columns(pl.col("n") + rows)], rechunk=False)


ROWS = 100_000
CAT_FRAME = _categorical_frame(ROWS)


@pytest.mark.parametrize(
    "query, expected",
    [
        ("select from t where n > 150000", lambda f: f.filter(pl.col("n") > 150000)),
        ("delete from t where n < 70000", lambda f: f.filter(pl.col("n") >= 70000)),
        ("select from t where 0 = n mod 3", lambda f: f.filter(pl.col("n") % 3 == 0)),
        ("select from t where n < 0", lambda f: f.head(0)),
        ("select from t where n >= 0", lambda f: f),
        ("select from t where c = `sym $ \"é\", n > 5", lambda f: f.filter(pl.col("c") == "é", pl.col("n") > 5)),
        # Gathered and computed columns, renamed, reordered and repeated.
        ("select m: n + 1, k: d, c, again: c from t where 1 = n mod 4",
         lambda f: f.filter(pl.col("n") % 4 == 1).select(
             (pl.col("n") + 1).alias("m"), pl.col("d").alias("k"), "c", pl.col("c").alias("again"))),
        ("(select from t where n within 1000 150000) `d",
         lambda f: f.filter(pl.col("n").is_between(1000, 150000))["d"]),
        # Columns of two different selections in one table.
        ("hstack[select a: c from t where n < 120000; select b: d from t where n >= 80000]",
         lambda f: pl.DataFrame({"a": f["c"].head(120000), "b": f["d"].slice(80000)})),
        ("hstack[select a: c from t where n < 3; select b: d from t where n > 199996]",
         lambda f: pl.DataFrame({"a": f["c"].head(3), "b": f["d"].tail(3)})),
    ],
)
def test_filtered_categoricals_come_back_as_polars_filters_them(query, expected):
    import corehost

    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", CAT_FRAME)
    want = expected(CAT_FRAME.with_columns(pl.col("e").cast(pl.Categorical)))
    got = engine.eval(query, "")
    if isinstance(want, pl.Series):
        assert_series_equal(got, want)
    else:
        assert_frame_equal(got, want)
    # Twice: handing a result back leaves it as it was.
    assert_frame_equal(pl.DataFrame(engine.eval(query, "")), pl.DataFrame(want))


def test_a_filtered_categorical_changed_after_it_was_gathered_comes_back_changed():
    import corehost

    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", CAT_FRAME)
    # Appends in place to the gathered column itself.
    grown = engine.eval("s: (select from t where n > 150000) `c; i: 0; while[i < 3; s: s ++ `w; i: i + 1]; s", "")
    assert grown.to_list() == CAT_FRAME["c"].slice(150001).to_list() + ["w"] * 3
    assert grown.dtype == pl.Categorical
    # The source gone from the engine: the values still come back right.
    engine.eval("r: select from t where n > 150000; t: 0", "")
    assert_frame_equal(engine.eval("r", ""), CAT_FRAME.slice(150001).with_columns(pl.col("e").cast(pl.Categorical)))


def test_a_handed_back_filter_changed_in_polars_leaves_the_engines_value_alone():
    import corehost

    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", CAT_FRAME)
    back = engine.eval("r: select from t where n < 100000; r", "")
    back[0, "c"] = "y"
    back[1, "d"] = None
    assert engine.eval("r", "")["c"].head(4).to_list() == ["x", "y", None, "é"]
    assert engine.eval("r", "")["d"].head(4).to_list() == CAT_FRAME["d"].head(4).to_list()
