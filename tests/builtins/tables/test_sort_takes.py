"""A take of a sort (`n # xdesc[...]`, `` n # `c xdesc t ``) and a select
with a limit from one put only the rows they keep in order: their answers
must be those of the full sort followed by the take or the limit, which a
sort held in a variable first still gives."""
import numpy as np
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost

LARGE = 300_000  # above the size at which the radix sort goes parallel


def trades(n, seed):
    rng = np.random.default_rng(seed)
    price = np.round(rng.normal(100, 5, n), 0)
    price[rng.random(n) < 0.03] = np.nan
    return pl.DataFrame({
        "size": pl.Series(rng.integers(0, 6, n)).set(pl.Series(rng.random(n) < 0.1), None),
        "price": pl.Series(price).set(pl.Series(rng.random(n) < 0.05), None),
        "cond": pl.Series([f"c{v}" for v in rng.integers(0, 4, n)]).set(pl.Series(rng.random(n) < 0.05), None),
        "sym": pl.Series([f"S{v}" for v in rng.integers(0, 9, n)], dtype=pl.Categorical),
        "row": np.arange(n),
    })


@pytest.fixture(scope="module")
def engine():
    return corehost.HostCore(tarvik=True)


def full_sort_then(engine, sort, then):
    """`then` applied to the sort held in a variable: the sort in full."""
    engine.eval(f"sorted: {sort}", "")
    return engine.eval(then.replace("SORTED", "sorted"), "")


KEYS = ["`size", "`price", "`cond", "`sym", "`size`price", "`cond`size`row"]


@pytest.mark.parametrize("n", [40, LARGE])
@pytest.mark.parametrize("name", ["xasc", "xdesc"])
@pytest.mark.parametrize("keys", KEYS)
def test_a_take_of_a_sort_is_the_take_of_the_full_sort(engine, n, name, keys):
    t = trades(n, n)
    engine.set_var("t", t)
    # ties, nulls and NaN at the boundary of small takes; from the end;
    # the whole table; longer than the table (repeated)
    for count in [0, 1, 7, 23, -1, -7, -23, n, -n, n + 3, -(n + 3)]:
        want = full_sort_then(engine, f"{name}[{keys}; t]", f"{count} # SORTED")
        for form in [f"{count} # {name}[{keys}; t]", f"{count} # {keys} {name} t"]:
            assert_frame_equal(engine.eval(form, ""), want)
    assert_frame_equal(engine.get_var("t"), t)


@pytest.mark.parametrize("name", ["xasc", "xdesc"])
def test_takes_of_sorts_in_functions_chains_and_of_queries(engine, name):
    t = trades(500, 3)
    engine.set_var("t", t)
    want = full_sort_then(engine, f"{name}[`price; t]", "-5 # SORTED")
    engine.eval(f"lead: {{[n; x] n # {name}[`price; x]}}", "")
    assert_frame_equal(engine.eval("lead[-5; t]", ""), want)
    # within a chain of operators
    got = engine.eval(f"count 2 # {name}[`price; t]", "")
    assert got == 2
    # the sort of a query's answer
    want = full_sort_then(engine, f"{name}[`size`cond; select from t where price > 100.0]", "9 # SORTED")
    assert_frame_equal(engine.eval(f"9 # {name}[`size`cond; select from t where price > 100.0]", ""), want)


@pytest.mark.parametrize("n", [40, LARGE])
@pytest.mark.parametrize("name", ["xasc", "xdesc"])
@pytest.mark.parametrize("query", [
    "select from SORT limit L",
    "select row, p: price, sym from SORT limit L",
    "select from SORT where size > 2, price < 101.0 limit L",
    "select row, cond from SORT where cond = \"c1\" limit L",
    "select from SORT where sym in `S1`S2 limit L",  # not row by row as written: no shortcut, same rows
    "select n: count row by sym from SORT limit L",
])
def test_a_limited_select_from_a_sort_is_the_limit_of_the_full_sort(engine, n, name, query):
    t = trades(n, 5)
    engine.set_var("t", t)
    for limit in [1, 10, -10, n + 5, -(n + 5)]:
        q = query.replace("L", str(limit))
        want = full_sort_then(engine, f"{name}[`price`size; t]", q.replace("SORT", "SORTED"))
        assert_frame_equal(engine.eval(q.replace("SORT", f"{name}[`price`size; t]"), ""), want)


@pytest.mark.parametrize("where, keep", [
    ('cond = "c1"', pl.col("cond") == "c1"),
    ("size > 2, price < 101.0", (pl.col("size") > 2) & (pl.col("price") < 101.0)),
    ("size > 100", pl.col("size") > 100),  # no row
    ("row >= 0", pl.col("row") >= 0),  # every row
])
@pytest.mark.parametrize("limit", [7, -7, 10 ** 7])
@pytest.mark.parametrize("keys, descending", [(["size"], True), (["size"], False), (["sym", "size"], True)])
def test_a_limited_select_of_a_filtered_sort_against_polars(engine, where, keep, limit, keys, descending):
    t = trades(LARGE, 9)
    engine.set_var("t", t)
    name = "xdesc" if descending else "xasc"
    got = engine.eval(f"select from {name}[{''.join('`' + k for k in keys)}; t] where {where} limit {limit}", "")
    # nulls first either way, ties in the order of the table
    ordered = t.with_columns(pl.col("sym").cast(pl.String)).sort(
        keys, descending=descending, nulls_last=False, maintain_order=True).filter(keep.fill_null(False))
    want = ordered.head(limit) if limit > 0 else ordered.tail(-limit)
    assert_frame_equal(got.with_columns(pl.col("sym").cast(pl.String)), want, check_dtypes=False)


def keys_without_nulls(n):
    rng = np.random.default_rng(17)
    f = rng.integers(-3, 4, n).astype(float)
    f[rng.random(n) < 0.01] = np.nan
    f[rng.random(n) < 0.2] = -0.0
    return pl.DataFrame({
        "v": rng.integers(0, 50, n),  # many ties
        "small": pl.Series(rng.integers(-5, 5, n), dtype=pl.Int16),
        "f": f,
        "ts": pl.Series(rng.integers(0, 1000, n) * 1_000_000).cast(pl.Datetime("ns")),
        "row": np.arange(n),
    })


@pytest.mark.parametrize("key", ["v", "small", "f", "ts"])
@pytest.mark.parametrize("name", ["xasc", "xdesc"])
def test_takes_by_one_key_without_nulls_keep_ties_in_table_order(engine, key, name):
    t = keys_without_nulls(LARGE)
    engine.set_var("t", t)
    for count in [1, 10, -10, 4096, -4096, 4097]:
        want = full_sort_then(engine, f"{name}[`{key}; t]", f"{count} # SORTED")
        assert_frame_equal(engine.eval(f"{count} # {name}[`{key}; t]", ""), want)
        assert_frame_equal(engine.eval(f"select from {name}[`{key}; t] where row >= 0 limit {count}", ""), want)
        if key != "f":  # polars orders -0.0 and 0.0 apart
            ordered = t.sort(key, descending=name == "xdesc", maintain_order=True)
            assert_frame_equal(want, ordered.head(count) if count > 0 else ordered.tail(-count))


def test_empty_tables_and_the_original_order_of_ties():
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", pl.DataFrame({"a": [2, 1, None, 1, 2, None], "row": [0, 1, 2, 3, 4, 5]}))
    # nulls first in both directions, ties in their input order
    assert engine.eval("3 # xasc[`a; t]", "")["row"].to_list() == [2, 5, 1]
    assert engine.eval("-3 # xasc[`a; t]", "")["row"].to_list() == [3, 0, 4]
    assert engine.eval("3 # xdesc[`a; t]", "")["row"].to_list() == [2, 5, 0]
    assert engine.eval("-3 # xdesc[`a; t]", "")["row"].to_list() == [4, 1, 3]
    assert engine.eval("select from xdesc[`a; t] limit -2", "")["row"].to_list() == [1, 3]
    # the columns of a take are new ones, not marked as sorted
    for form in ["3 # xasc[`a; t]", "-3 # xdesc[`a; t]", "select from xasc[`a; t] limit 2"]:
        want = full_sort_then(engine, form[form.index("x"):form.index("]") + 1], "schema " + form.replace(
            form[form.index("x"):form.index("]") + 1], "SORTED"))
        assert_frame_equal(engine.eval("schema " + form, ""), want)
    engine.eval("e: 0 # t", "")
    for form in ["3 # xdesc[`a; e]", "-3 # xasc[`a; e]", "select from xdesc[`a; e] limit 2"]:
        got = engine.eval(form, "")
        assert got.height == 0 and got.columns == ["a", "row"]


@pytest.mark.parametrize("form, at", [
    ('2 # xdesc["a"; t]', "xdesc"),
    ("2 # xdesc[`nope; t]", "xdesc"),
    ("2.5 # xdesc[`a; t]", "#"),
    ("`a # xdesc[`a; t]", "#"),
    ("2 # `nope xdesc t", "xdesc"),
    ("select from xdesc[`nope; t] limit 2", "xdesc"),
    ("select from xdesc[`a; t] limit 2.5", None),
])
def test_arguments_the_sort_or_the_take_refuse_fail_as_they_do_apart(form, at):
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", pl.DataFrame({"a": [2, 1, 3], "row": [0, 1, 2]}))
    full = form.replace("xdesc[", "{[c; x] xdesc[c; x]}[")  # the same sort, not written as one
    with pytest.raises(corehost.BrumoError) as want:
        engine.eval(full, "")
    with pytest.raises(corehost.BrumoError) as got:
        engine.eval(form, "")
    assert str(got.value).splitlines()[-1] == str(want.value).splitlines()[-1]
    if at is not None:  # reported where the failing step is written
        assert str(got.value).startswith(f"--> :1:{form.index(at) + 1}\n")


@pytest.mark.parametrize("n", [40, LARGE])
@pytest.mark.parametrize("name", ["xasc", "xdesc"])
@pytest.mark.parametrize("select, keys", [
    ("select size, price, row from t where size > 2", "`price"),
    ('select from t where cond = "c1"', "`size`row"),
    ("select sym, cond, price from t where price < 101.0, size > 0", "`cond"),
    ("select sym, price from t", "`sym"),
    ("select from t where size > 100", "`size"),  # no row
    # conditions that read more than their row, keys not selected, names
    # of variables: the select is evaluated in full, as written
    ("select sym, price from t where sym in `S1`S2", "`sym"),
    ("select price, row from t where price > mean price", "`price"),
    ("select price, row from t where 0 < diff row", "`price"),
    ("select row, size from t where size > 2", "`price"),
    ("select row, size, lim from t", "`size"),
    ("select from t where size > lim", "`size"),
])
def test_a_take_of_a_sorted_select_is_the_take_of_its_full_sort(engine, n, name, select, keys):
    t = trades(n, 11)
    engine.set_var("t", t)
    engine.set_var("lim", 3)
    for count in [0, 1, 7, -7, 23, -23, n, -n, n + 3, -(n + 3)]:
        try:
            want = full_sort_then(engine, f"{name}[{keys}; {select}]", f"{count} # SORTED")
        except corehost.BrumoError as e:
            for form in [f"{count} # {name}[{keys}; {select}]", f"{count} # {keys} {name} {select}"]:
                with pytest.raises(type(e)) as got:
                    engine.eval(form, "")
                assert str(got.value).splitlines()[-1] == str(e).splitlines()[-1]
            continue
        for form in [f"{count} # {name}[{keys}; {select}]", f"{count} # {keys} {name} {select}"]:
            assert_frame_equal(engine.eval(form, ""), want)
    assert_frame_equal(engine.get_var("t"), t)


def test_a_take_of_a_sorted_select_against_polars(engine):
    rng = np.random.default_rng(23)
    n = LARGE
    names = np.array(["é", "日本", "abc", "abcdefghijklmé", "z"], dtype=object)
    t = pl.DataFrame({
        "sym": pl.Series(names[rng.integers(0, 5, n)], dtype=pl.Categorical),
        "text": pl.Series(names[rng.integers(0, 5, n)]).set(pl.Series(rng.random(n) < 0.05), None),
        "time": pl.Series(rng.integers(0, 1000, n) * 1_000).cast(pl.Datetime("ns")),
        "price": np.round(rng.normal(100, 5, n), 1),
        "ex": pl.Series(np.array(["N", "Q", "P"])[rng.integers(0, 3, n)], dtype=pl.Categorical),
    })
    engine.set_var("t", t)
    kept = t.filter(pl.col("ex") == "N").select("sym", "text", "time", "price")
    for keys, count in [(["time"], -10), (["time"], 10), (["text"], 25), (["text", "time"], -25), (["sym"], 7)]:
        got = engine.eval(f"{count} # {''.join('`' + k for k in keys)} xasc select sym, text, time, price "
                          "from t where ex = `N", "")
        ordered = kept.with_columns(pl.col("sym").cast(pl.String)).sort(keys, nulls_last=False, maintain_order=True)
        want = ordered.head(count) if count > 0 else ordered.tail(-count)
        assert_frame_equal(got.with_columns(pl.col("sym").cast(pl.String)), want, check_dtypes=False)
