"""Results built whole and within memory: cyclic take comes out as one
contiguous chunk, and results whose size is known up front are refused
when the memory to hold them cannot be had."""
import datetime as dt
import decimal
import subprocess
import sys
import textwrap

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from timeout_support import scaled

NO_MEMORY = "Not enough memory for the result"


def cyclic(values, n):
    """The reference: |n| items round and round, from the end when n < 0."""
    k = abs(n)
    if not values or k == 0:
        return []
    start = 0 if n >= 0 else (len(values) - k % len(values)) % len(values)
    return [values[(start + i) % len(values)] for i in range(k)]


SERIES = {
    "ints with nulls": pl.Series("v", [1, None, 3]),
    "floats": pl.Series("v", [1.5, -2.0]),
    "bools with nulls": pl.Series("v", [True, None, False, True, False]),
    "texts": pl.Series("v", ["ab", "", None, "cde"]),
    "symbols": pl.Series("v", ["x", "y", "x"], dtype=pl.Categorical),
    "dates": pl.Series("v", [dt.date(2024, 1, 2), None]),
    "datetimes": pl.Series("v", [dt.datetime(2024, 1, 2, 3), dt.datetime(1999, 12, 31)], dtype=pl.Datetime("ms")),
    "decimals": pl.Series("v", [decimal.Decimal("1.25"), decimal.Decimal("-3.50")], dtype=pl.Decimal(10, 2)),
    "lists": pl.Series("v", [[1, 2], [], None]),
    "structs": pl.Series("v", [{"a": 1, "b": "p"}, {"a": None, "b": "q"}]),
    "one item": pl.Series("v", [7]),
}

# counts short of, equal to and past the length, with ragged ends; from the
# end too; enough items that the block doubling runs several times
COUNTS = [1, 2, 4, 5, 11, 1000, 1001, -1, -3, -7, -1003]


@pytest.mark.parametrize("name", list(SERIES))
def test_cyclic_take_of_a_series_is_one_chunk_with_the_right_items(engine, name):
    series = SERIES[name]
    engine.set_var("v", series)
    for n in COUNTS:
        out = engine.eval(f"{n} # v", "t.trv")
        assert out.n_chunks() == 1, (name, n)
        assert out.dtype == series.dtype
        assert out.to_list() == cyclic(series.to_list(), n), (name, n)


def test_cyclic_take_of_a_chunked_or_sliced_series(engine):
    # a source in several chunks and one that is a window into a larger one
    chunked = pl.concat([pl.Series("v", [1, 2]), pl.Series("v", [None, 4, 5])], rechunk=False)
    assert chunked.n_chunks() == 2
    engine.set_var("v", chunked)
    out = engine.eval("-12 # v", "t.trv")
    assert out.n_chunks() == 1 and out.to_list() == cyclic([1, 2, None, 4, 5], -12)
    engine.eval("w: 1 _ -1 _ 1 2 3 4 5 6 7 8 9", "t.trv")
    out = engine.eval("17 # w", "t.trv")
    assert out.n_chunks() == 1 and out.to_list() == cyclic(list(range(2, 9)), 17)
    for whole in (pl.Series("v", [True, None, False, None, True, True, False, None, True]),
                  pl.Series("v", ["a", None, "bc", "", None, "def", "g", "h", None]),
                  pl.Series("v", [1.5, None, 2.5, 3.5, None, 4.5, 5.5, 6.5, 7.5])):
        # a window that starts inside a byte of the null bitmap
        window = whole.slice(3, 5)
        engine.set_var("v", whole)
        for n in (23, -23):
            out = engine.eval(f"{n} # 3 _ -1 _ v", "t.trv")
            assert out.n_chunks() == 1 and out.to_list() == cyclic(window.to_list(), n), (whole.dtype, n)


def test_cyclic_take_of_a_frame_builds_each_column_once(engine):
    frame = pl.DataFrame({"a": [1, 2, 3], "s": ["x", None, "zz"], "b": [True, False, None]})
    engine.set_var("t", frame)
    for n in (8, -8, 3, 1):
        out = engine.eval(f"{n} # t", "t.trv")
        assert all(column.n_chunks() == 1 for column in out.get_columns())
        expected = pl.DataFrame({c: cyclic(frame[c].to_list(), n) for c in frame.columns}, schema=frame.schema)
        assert_frame_equal(out, expected)


def test_a_large_cyclic_take_is_one_chunk_that_reads_back_quickly(engine):
    # once made of one chunk per repetition: millions of chunks that made
    # every later use of the variable crawl
    engine.eval("x: 10000000 # 1 2 3", "t.trv")
    x = engine.get_var("x")
    assert x.n_chunks() == 1 and len(x) == 10_000_000
    assert_series_equal(x[-4:], pl.Series("", [1, 2, 3, 1]), check_names=False)
    assert engine.eval("sum x", "t.trv") == 19_999_999


def test_repeating_an_atom_and_the_empty_cases(engine):
    assert engine.eval('3 # "ab"', "t.trv").to_list() == ["ab"] * 3
    assert engine.eval("0 # 1 2 3", "t.trv").to_list() == []
    engine.set_var("e", pl.Series("e", [], dtype=pl.Int32))
    out = engine.eval("4 # e", "t.trv")  # an empty series gives nulls of its type
    assert out.dtype == pl.Int32 and out.to_list() == [None] * 4


@pytest.mark.parametrize("source", [
    "range(52147483648)",                       # a generator
    "range(5; 60000000005)",
    "1000000000000 # 1 2",                      # a cyclic take
    '1000000000000 # "text"',                   # a repeated atom
    "1000000000000 # ([] a: 1 2)",              # a repeated table
    "100000000000 ? 10",                        # draws
    "cross[range 60000; range 60000]",          # every pair
])
def test_results_larger_than_memory_are_refused_before_they_are_built(engine, source):
    with pytest.raises(Exception) as raised:
        engine.eval(source, "t.trv")
    assert NO_MEMORY in str(raised.value)
    assert engine.eval("1 + 1", "t.trv") == 2  # the engine goes on


def run_child(body):
    script = "import resource\nimport corehost\n" + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(120))
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_engines_memory_limit_bounds_a_result():
    # 1.6 GB fits the machine but not a 1 GiB engine; the watchdog would
    # otherwise end the process
    out = run_child("""
        e = corehost.HostCore(memory_limit=1024)
        try:
            e.eval("range(200000000)", "t.bru")
            print("built")
        except Exception as error:
            print("refused" if "Not enough memory for the result" in str(error) else str(error))
        print(len(e.eval("range(1000000)", "t.bru")))
    """)
    assert out == "refused\n1000000\n"


def test_a_cyclic_take_uses_about_its_own_size():
    # 20M int64 items are 160 MB; built one slice per repetition they took
    # about 150 bytes an item
    out = run_child("""
        e = corehost.HostCore()
        e.eval("1 + 1", "t.trv")
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        e.eval("x: 20000000 # 1 2", "t.trv")
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
    """)
    assert int(out) < 1.5 * 160_000_000


def test_appending_in_a_loop_keeps_few_chunks(engine):
    # each `++` once added a chunk: n appends left n chunks behind
    engine.eval("x: 1 2; i: 0; while (i < 3000) { x: x ++ i; i: i + 1; }", "t.bru")
    x = engine.get_var("x")
    assert x.n_chunks() <= 13 and x.to_list() == [1, 2] + list(range(3000))
    engine.eval("y: ([] a: 1 2, s: `p`q); i: 0; while (i < 3000) { y: y ++ ([] a: enlist(i), s: enlist(`r)); i: i + 1; }",
                "t.bru")
    y = engine.get_var("y")
    assert all(column.n_chunks() <= 13 for column in y.get_columns())
    assert y["a"].to_list() == [1, 2] + list(range(3000))
    assert y["s"].to_list() == ["p", "q"] + ["r"] * 3000
