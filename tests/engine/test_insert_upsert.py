"""Table variables grown by upsert and insert, from Python and from code."""
from datetime import datetime

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from corehost import BrumoError


pytestmark = pytest.mark.tarvik


def three():
    return pl.DataFrame({"k": [1, 2, 3], "v": [10.0, 20.0, 30.0]})


def test_upsert_appends_rows_after_the_stored_ones(engine):
    assert engine.upsert("t", three()) == 3
    assert engine.upsert("t", pl.DataFrame({"k": [4, 5], "v": [40.0, 50.0]})) == 2
    assert engine.get_var("t").to_dict(as_series=False) == {"k": [1, 2, 3, 4, 5], "v": [10.0, 20.0, 30.0, 40.0, 50.0]}
    # A list stands for one row, item k for column k.
    assert engine.upsert("t", [6, 60.0]) == 1
    assert engine.get_var("t")["k"].to_list()[-1] == 6


@pytest.mark.parametrize(
    "value, message",
    [
        (pl.DataFrame({"v": [1.0], "k": [1]}), 'unable to vstack, column names don\'t match: "k" and "v"'),
        (pl.DataFrame({"k": [1]}), "unable to extend a DataFrame of width 2 with a DataFrame of width 1"),
        (pl.DataFrame({"k": ["a"], "v": [1.0]}), "cannot vstack"),
        ([1, 2.0, 3], "number of columns in list is greater than number of columns in dataframe"),
        ([1], "unable to extend a DataFrame of width 2 with a DataFrame of width 1"),
        ([1, pl.Series([1.0, 2.0])], "has length 2 while series"),
        (5, "only allows to upsert (dataframe|list) to dataframe id, got i64"),
    ],
)
def test_a_failed_upsert_leaves_the_table_as_it_was(engine, value, message):
    engine.upsert("t", three())
    with pytest.raises(BrumoError, match=None) as err:
        engine.upsert("t", value)
    assert message in str(err.value)
    assert engine.get_var("t").equals(three())


def test_upsert_refusals_of_the_target(engine):
    with pytest.raises(BrumoError, match="the first upsert is required to be a dataframe, got list"):
        engine.upsert("t", [1, 2])
    assert not engine.has_var("t")
    engine.set_var("n", 1)
    with pytest.raises(BrumoError, match="only allows to upsert data to dataframe id"):
        engine.upsert("n", three())
    with pytest.raises(BrumoError, match="the first insert is required to be a dataframe, got list"):
        engine.insert("t", [1, 2], ["k"])
    with pytest.raises(BrumoError, match="only allows to insert data to dataframe id"):
        engine.insert("n", three(), ["k"])


def test_insert_keeps_the_last_row_per_key_in_order_of_first_appearance(engine):
    assert engine.insert("t", three(), ["k"]) == 3
    assert engine.insert("t", three(), ["k"]) == 0
    assert engine.insert("t", pl.DataFrame({"k": [2, 9, 9], "v": [-2.0, 1.0, 9.0]}), ["k"]) == 1
    assert engine.get_var("t").to_dict(as_series=False) == {"k": [1, 2, 3, 9], "v": [10.0, -2.0, 30.0, 9.0]}
    assert engine.insert("t", [3, None], ["k"]) == 0
    assert engine.get_var("t")["v"].to_list() == [10.0, -2.0, None, 9.0]


def test_insert_of_a_frame_that_repeats_keys_and_after_upserts(engine):
    df = pl.DataFrame({"a": ["x", "x", "y"], "b": [1, 1, 2], "v": [1, 2, 3]})
    assert engine.insert("t", df, ["a", "b"]) == 2
    assert engine.get_var("t").to_dict(as_series=False) == {"a": ["x", "y"], "b": [1, 2], "v": [2, 3]}
    engine.upsert("u", pl.DataFrame({"k": [1, 1], "v": [1, 2]}))
    assert engine.insert("u", pl.DataFrame({"k": [1], "v": [3]}), ["k"]) == -1
    assert engine.get_var("u").to_dict(as_series=False) == {"k": [1], "v": [3]}


def test_insert_takes_the_columns_by_name(engine):
    assert engine.insert("t", three(), ["k"]) == 3
    swapped = three().select("v", "k")
    # the same rows in another column order are the same rows
    assert engine.insert("t", swapped, ["k"]) == 0
    assert engine.insert("t", pl.DataFrame({"v": [40.0, 22.0], "k": [4, 2]}), ["k"]) == 1
    got = engine.get_var("t")
    assert got.columns == ["k", "v"]
    assert got.to_dict(as_series=False) == {"k": [1, 2, 3, 4], "v": [10.0, 22.0, 30.0, 40.0]}


def test_insert_into_a_table_stored_in_another_order(engine):
    rows = pl.DataFrame({"v": ["a", "b"], "t": [1.5, 2.5], "k": [1, 2]})
    assert engine.insert("t", rows, ["k"]) == 2
    assert engine.insert("t", rows, ["k"]) == 0
    assert engine.insert("t", rows.select("k", "t", "v"), ["k"]) == 0
    assert engine.get_var("t").height == 2


@pytest.mark.parametrize(
    "value, message",
    [
        (pl.DataFrame({"v": [1.0], "w": [1]}), 'unable to vstack, column names don\'t match: "k" and "w"'),
        (pl.DataFrame({"v": [1.0], "k": [1], "w": [1]}), "unable to extend a DataFrame of width 2 with a DataFrame of width 3"),
        (pl.DataFrame({"v": ["x"], "k": [1]}), 'cannot vstack: column "v" has type f64 in the table and str in the rows'),
    ],
)
def test_insert_refuses_rows_whose_names_or_types_differ(engine, value, message):
    engine.insert("t", three(), ["k"])
    with pytest.raises(BrumoError) as err:
        engine.insert("t", value, ["k"])
    assert str(err.value) == message
    assert engine.get_var("t").equals(three())


@pytest.mark.parametrize("by", [["nope"], []])
def test_a_failed_insert_leaves_the_table_as_it_was(engine, by):
    engine.insert("t", three(), ["k"])
    with pytest.raises(BrumoError):
        engine.insert("t", pl.DataFrame({"k": [7], "v": [7.0]}), by)
    assert engine.get_var("t").equals(three())


def test_insert_by_must_be_a_sequence_of_names(engine):
    with pytest.raises(TypeError, match="by"):
        engine.insert("t", three(), "k")
    assert not engine.has_var("t")


def test_date_times_take_the_stored_time_zone(engine):
    zoned = pl.DataFrame({"ts": [datetime(2024, 1, 1, 12)], "v": [1]}).with_columns(
        pl.col("ts").dt.replace_time_zone("Asia/Tokyo")
    )
    engine.upsert("t", zoned)
    naive = pl.DataFrame({"ts": [datetime(2024, 1, 2)], "v": [2]})
    assert engine.upsert("t", naive) == 1
    utc = zoned.with_columns(pl.col("ts").dt.convert_time_zone("UTC"))
    assert engine.insert("t", utc, ["v"]) == 0
    got = engine.get_var("t")
    assert got.schema["ts"] == pl.Datetime("us", "Asia/Tokyo")
    # The instants stay; only the zone label changes.
    assert got["ts"].dt.epoch("us").to_list() == [
        zoned["ts"].dt.epoch("us")[0],
        naive["ts"].dt.epoch("us")[0],
    ]
    with pytest.raises(BrumoError):
        engine.upsert("t", naive.with_columns(pl.col("ts").dt.cast_time_unit("ms")))
    assert engine.get_var("t").height == 2


def one(dtype, value):
    return pl.DataFrame({"x": [value]}).cast({"x": dtype})


@pytest.mark.parametrize(
    "stored, rows, message",
    [
        (one(pl.Datetime("ns"), datetime(2024, 1, 1)), one(pl.Datetime("us"), datetime(2024, 1, 1)),
         'has type datetime[ns] in the table and datetime[μs] in the rows'),
        (one(pl.Duration("ns"), 1), one(pl.Duration("ms"), 1), "has type duration[ns] in the table and duration[ms]"),
        (one(pl.Int64, 1), one(pl.Int32, 1), "has type i64 in the table and i32 in the rows"),
        (one(pl.List(pl.Int64), [1]), one(pl.List(pl.Float64), [1.0]), "has type list[i64] in the table and list[f64]"),
        (one(pl.Date, datetime(2024, 1, 1).date()), one(pl.Datetime("us"), datetime(2024, 1, 1)),
         "has type date in the table and datetime[μs]"),
    ],
)
def test_upsert_refuses_a_type_of_other_parameters(engine, stored, rows, message):
    engine.upsert("t", stored)
    with pytest.raises(BrumoError) as err:
        engine.upsert("t", rows)
    assert f'cannot vstack: column "x" {message}' in str(err.value)
    assert engine.get_var("t").equals(stored)


def test_deliveries_updated_and_appended_one_by_one():
    # Each delivery brings new type objects (a zoned stamp made for it, a
    # symbol column decoded anew); a copy taken midway keeps its rows.
    engine = corehost.HostCore()
    engine.eval('upd: function(x) { upsert(`got, update rt: now("UTC") from x); }', "")
    for k in range(300):
        batch = pl.DataFrame({
            "seq": [2 * k, 2 * k + 1],
            "sym": pl.Series(["a", f"s{k % 5}"], dtype=pl.Categorical),
            "ts": [datetime(2024, 1, 1, 12)] * 2,
        }).with_columns(pl.col("ts").dt.replace_time_zone("Asia/Tokyo"))
        engine.set_var("x", batch)
        engine.eval("upd(x)", "")
        if k == 100:
            engine.eval("kept: got", "")
    got, kept = engine.get_var("got"), engine.get_var("kept")
    assert got["seq"].to_list() == list(range(600)) and kept["seq"].to_list() == list(range(202))
    assert got.schema["ts"] == pl.Datetime("us", "Asia/Tokyo") and got["rt"].is_sorted()
    assert got["sym"].cast(pl.String).to_list()[-2:] == ["a", "s4"]
    assert kept["sym"].cast(pl.String).to_list()[-2:] == ["a", "s0"]


def test_symbol_keys_from_different_sources(engine):
    cat = pl.DataFrame({"s": pl.Series(["a", "b"], dtype=pl.Categorical), "v": [1, 2]})
    engine.insert("t", cat, ["s"])
    engine.eval("insert[`t; `s; (`c; 3)]", "")
    engine.eval("insert[`t; `s; (`a; 4)]", "")
    assert engine.get_var("t").with_columns(pl.col("s").cast(pl.String)).to_dict(as_series=False) == {
        "s": ["a", "b", "c"],
        "v": [4, 2, 3],
    }


def test_many_small_appends_keep_few_chunks_and_share_old_data():
    height, chunks, shared = tk.sidefx_upsert_batches(3, 5000, 3)
    assert height == 15003 and chunks <= 16
    height, chunks, shared = tk.sidefx_upsert_batches(1 << 20, 3000, 2)
    assert height == (1 << 20) + 6000 and chunks <= 16 and shared


def test_the_built_ins_on_variables_and_on_table_values(engine):
    engine.set_var("df", three())
    assert engine.eval("upsert[`t; df]", "") == 3
    assert engine.eval("upsert[`t; (4; 40.0)]", "") == 1
    assert engine.eval("insert[`t; `k; (4; 44.0)]", "") == 0
    assert engine.get_var("t")["v"].to_list() == [10.0, 20.0, 30.0, 44.0]
    grown = engine.eval("upsert[df; (4; 40.0)]", "")
    assert grown["k"].to_list() == [1, 2, 3, 4]
    assert engine.get_var("df").equals(three())  # the value itself is not a variable
    merged = engine.eval('insert[df; "k"; (2; 0.5)]', "")
    assert merged.to_dict(as_series=False) == {"k": [1, 2, 3], "v": [10.0, 0.5, 30.0]}


@pytest.mark.parametrize(
    "src, kind, message",
    [
        ('upsert["t"; df]', BrumoError, "Expect data type 'sym' or 'df' for '1' argument , got 'str'."),
        ('insert["t"; `k; df]', BrumoError, "Expect data type 'sym' or 'df' for '1' argument , got 'str'."),
        ("upsert[`t; 5]", BrumoError, "Expect data type 'dataframe | list' for '2' argument , got 'i64'."),
        ("insert[`t; 5; 5]", BrumoError, "for '2' argument , got 'i64'. Expect data type 'dataframe | list' for '3'"),
    ],
)
def test_the_built_ins_refuse_bad_arguments(engine, src, kind, message):
    engine.set_var("df", three())
    with pytest.raises(kind) as err:
        engine.eval(src, "")
    assert message in str(err.value)


def test_a_table_grown_where_it_lies_leaves_every_copy_its_rows():
    # Deliveries of a few rows grow the stored table's columns where they
    # lie; whatever was taken from it before keeps the rows it had then.
    engine = corehost.HostCore()
    engine.eval('upd: function(x) { upsert(`got, update rt: now("UTC") from x); }', "")

    def batch(k):
        return pl.DataFrame({
            "seq": [3 * k, 3 * k + 1, 3 * k + 2],
            "sym": pl.Series(["a", f"s{k % 4}", "b"], dtype=pl.Categorical),
            "px": [k + 0.25, None, k + 0.75],
            "n": pl.Series([k, k, k], dtype=pl.Int32),
        })

    copies = {}
    for k in range(200):
        engine.set_var("x", batch(k))
        engine.eval("upd(x)", "")
        if k in (5, 60, 150):
            copies[k] = {
                "name": (engine.eval(f"kept{k}: got; kept{k}", ""), f"kept{k}"),
                "handle": engine.get_var("got"),
                "query": engine.eval(f"q{k}: select seq, sym, px from got where seq >= 0; q{k}", ""),
            }
    rows = 3 * 200
    got = engine.get_var("got")
    assert got["seq"].to_list() == list(range(rows))
    assert got["px"].null_count() == 200 and got["n"].to_list()[-3:] == [199] * 3
    assert got["sym"].cast(pl.String).to_list()[-3:] == ["a", "s3", "b"]
    for k, taken in copies.items():
        height = 3 * (k + 1)
        named, name = taken["name"]
        for frame in (named, engine.get_var(name), taken["handle"], taken["query"], engine.get_var(f"q{k}")):
            assert frame.height == height
            assert frame["seq"].to_list() == list(range(height))
            assert frame["sym"].cast(pl.String).to_list()[-3:] == ["a", f"s{k % 4}", "b"]
            assert frame["px"].null_count() == k + 1


def test_a_failed_upsert_after_many_leaves_the_grown_table_as_it_was(engine):
    for k in range(20):
        engine.upsert("t", pl.DataFrame({"k": [k], "v": [float(k)], "s": pl.Series(["x"], dtype=pl.Categorical)}))
    before = engine.get_var("t")
    # The first columns match, the last does not: nothing is appended.
    with pytest.raises(BrumoError, match='cannot vstack: column "s"'):
        engine.upsert("t", pl.DataFrame({"k": [99], "v": [99.0], "s": [1.5]}))
    assert engine.get_var("t").equals(before)
    engine.upsert("t", pl.DataFrame({"k": [20], "v": [20.0], "s": pl.Series(["y"], dtype=pl.Categorical)}))
    assert engine.get_var("t")["k"].to_list() == list(range(21))


@pytest.mark.parametrize("rows", ["t", "select from t", "select k, v from t where k > 0"])
def test_a_grown_table_appended_to_itself(engine, rows):
    for k in range(1, 9):
        engine.upsert("t", pl.DataFrame({"k": [k], "v": [k * 1.5]}))
    engine.eval(f"upsert[`t; {rows}]", "")
    assert engine.get_var("t")["k"].to_list() == list(range(1, 9)) * 2
    engine.upsert("t", pl.DataFrame({"k": [9], "v": [0.5]}))
    assert engine.get_var("t")["k"].to_list() == list(range(1, 9)) * 2 + [9]


def test_a_table_known_sorted_loses_the_mark_when_grown_out_of_order(engine):
    for k in range(1, 6):
        engine.upsert("t", pl.DataFrame({"k": [k]}))
    engine.eval("t: xasc[`k; t]", "")
    assert engine.eval("flag t", "") == {"k": "asc"}
    for k in (6, 0, 7):
        engine.upsert("t", pl.DataFrame({"k": [k]}))
    assert engine.eval("flag t", "") == {"k": ""}
    assert engine.eval("select from t where k < 2", "")["k"].to_list() == [1, 0]
