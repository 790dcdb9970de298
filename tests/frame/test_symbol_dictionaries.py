"""Symbol columns carry the whole process-wide symbol set as their
dictionary. On their way out (to polars, to q and brumo peers) a chunk much
shorter than that set goes over just the symbols it uses: the values must be
exactly the same, whatever the chunk's nulls, offset, index type or nesting,
and chunks with small dictionaries must pass untouched."""
import subprocess
import sys
import textwrap

import polars as pl
import pyarrow as pa
import pytest

import corehost
import corehost_testkit as tk
from net_support import QClient, free_port, wait_until

BIG = 5000  # symbols interned beyond anything a test column uses


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(strs=pl.Series([f"big{i}" for i in range(BIG)]))]


@pytest.fixture(autouse=True)
def big_symbol_set(engine):
    engine.eval("s: `sym $ strs", "")
    yield
    engine.shutdown()


def dictionary_column(codes, entries, index_type=pa.int32(), null_at=()):
    words = pa.array([f"w{i}" for i in range(entries)])
    indices = pa.array([None if i in null_at else c for i, c in enumerate(codes)], index_type)
    return pa.DictionaryArray.from_arrays(indices, words)


def compact(column):
    exporter, chunks = tk.compact_dictionaries(column)
    return pa.chunked_array(exporter), chunks


@pytest.mark.parametrize("repeats", [1, 100])  # far shorter than the dictionary, or a good part of it
@pytest.mark.parametrize("index_type", [pa.int16(), pa.int32(), pa.uint32(), pa.int64()])
def test_a_short_chunk_keeps_its_values_over_the_entries_it_uses(index_type, repeats):
    entries = 3000
    codes = [entries - 1, 7, 7, 0, entries - 1, 42] * repeats
    nulls = {k for k in range(len(codes)) if k % 6 in (2, 5)}
    column = pa.chunked_array([dictionary_column(codes, entries, index_type, null_at=nulls)])
    out, chunks = compact(column)
    assert chunks == [(3, False)]
    assert out.type == column.type
    assert out.to_pylist() == ["w2999", "w7", None, "w0", "w2999", None] * repeats
    # Kept in dictionary order: the order of categories is a subsequence
    # of the original one.
    assert out.chunk(0).dictionary.to_pylist() == ["w0", "w7", "w2999"]


@pytest.mark.parametrize("index_type,entries", [(pa.int8(), 120), (pa.uint8(), 256), (pa.int32(), 256)])
def test_a_small_dictionary_is_handed_on_as_it_is(index_type, entries):
    column = pa.chunked_array([dictionary_column([5, 0, 5], entries, index_type)])
    out, chunks = compact(column)
    assert chunks == [(entries, True)] and out.equals(column)


def test_slices_and_several_chunks_over_one_dictionary():
    whole = dictionary_column([(i * 37) % 4000 for i in range(600)], 4000, null_at={0, 299, 300, 301})
    column = pa.chunked_array([whole.slice(1, 300), whole.slice(299, 3), whole.slice(0, 0), whole.slice(3)])
    out, chunks = compact(column)
    assert out.to_pylist() == column.to_pylist()
    assert [n for n, _ in chunks] == [len(set(c.indices.drop_null().to_pylist())) for c in column.chunks]
    # A chunk as long as its dictionary is handed on as it is.
    long_chunk = pa.chunked_array([dictionary_column([i % 300 for i in range(300)], 300)])
    assert compact(long_chunk)[1] == [(300, True)]


def test_dictionaries_inside_lists_and_structs_are_compacted_too():
    inner = dictionary_column([9, 2000, 9, 1, 3], 2500, null_at={3})
    lists = pa.ListArray.from_arrays(pa.array([0, 2, 2, 5]), inner)
    structs = pa.StructArray.from_arrays([inner, pa.array([1, 2, 3, 4, 5])], ["s", "n"])
    for column in (pa.chunked_array([lists.slice(1)]), pa.chunked_array([structs.slice(2)])):
        out, chunks = compact(column)
        assert out.to_pylist() == column.to_pylist()
        assert chunks[0][1] is False and chunks[0][0] <= 3


def test_a_code_outside_the_dictionary_leaves_the_chunk_alone():
    bad = pa.DictionaryArray.from_arrays(pa.array([1, 5000], pa.int32()), pa.array([f"w{i}" for i in range(1000)]), safe=False)
    out, chunks = compact(pa.chunked_array([bad.slice(0, 1), bad]))
    assert chunks == [(1, False), (1000, True)]


def test_values_reach_polars_unchanged_in_every_shape(engine):
    e = engine
    part = pl.DataFrame({"a": pl.Series(["x", None, "big7", "x"], dtype=pl.Categorical), "b": [1, 2, 3, 4]})
    e.set_var("p", pl.concat([part, part.slice(1)], rechunk=False))
    e.eval("t: select from p where b>0", "")
    want = ["x", None, "big7", "x", None, "big7", "x"]
    assert e.eval("t", "")["a"].to_list() == want
    assert e.eval("1_t", "")["a"].to_list() == want[1:]
    assert e.eval("0#t", "")["a"].to_list() == []
    assert e.eval("t`a", "").to_list() == want
    assert e.eval("`q`big4999`q", "").to_list() == ["q", "big4999", "q"]
    # Inside containers each table and series goes out the same way.
    nested = e.eval("`x`y!(t; 2#`r`big3)", "")
    assert nested["x"]["a"].to_list() == want and nested["y"].to_list() == ["r", "big3"]
    listed = e.eval("(1_t; `z`w)", "")
    assert listed[0]["a"].to_list() == want[1:] and listed[1].to_list() == ["z", "w"]
    # Categoricals of polars' own come back as they went in.
    own = pl.Series("c", ["u", None, "v", "u"], dtype=pl.Categorical)
    e.set_var("c", own)
    assert e.eval("c", "").to_list() == own.to_list()
    # Compared as categoricals, lexically, the compacted column sorts alike.
    got = e.eval("t", "")
    assert got.sort("a")["a"].to_list() == part.vstack(part.slice(1)).sort("a")["a"].to_list()


def test_a_parquet_file_keeps_only_the_symbols_its_rows_use(engine, tmp_path):
    import pyarrow.parquet as pq
    e = engine
    part = pl.DataFrame({"a": pl.Series(["x", None, "big7", "x"], dtype=pl.Categorical), "b": [1, 2, 3, 4]})
    e.set_var("p", pl.concat([part, part.slice(1), part.slice(2, 1)], rechunk=False))
    e.eval("t: select from p where b>0", "")
    path = tmp_path / "t.parquet"
    e.eval(f'wparquet["{path}"; t; 3]', "")
    want = ["x", None, "big7", "x", None, "big7", "x", "big7"]
    assert e.eval(f'rparquet["{path}"; 0; 0b; ()]', "")["a"].to_list() == want
    stored = pq.read_table(path).column("a")
    assert stored.to_pylist() == want
    assert all(len(chunk.dictionary) <= 2 for chunk in stored.chunks)


Q_SERVER = textwrap.dedent("""
    import sys, time, polars as pl, corehost
    e = corehost.HostCore(tarvik=True)
    e.set_var("strs", pl.Series([f"far{i}" for i in range(int(sys.argv[2]))]))
    e.eval("s: `sym $ strs", "")
    p = pl.DataFrame({"a": pl.Series(["x", None, "far9", "", "x"], dtype=pl.Categorical), "b": [1, 2, 3, 4, 5]})
    e.set_var("p", pl.concat([p, p.slice(2)], rechunk=False))
    e.eval("t: select from p where b>0", "")
    e.start_tcp_listener(int(sys.argv[1]))
    print("ready", flush=True)
    sys.stdin.read()
""")


@pytest.fixture(scope="module")
def q_peer():
    port = free_port()
    child = subprocess.Popen([sys.executable, "-c", Q_SERVER, str(port), "200000"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        yield port
    finally:
        child.stdin.close()
        child.wait(timeout=30)


WANT_A = ["x", None, "far9", "", "x", "far9", "", "x"]


@pytest.mark.parametrize("scheme", ["q", "brumo"])
def test_a_short_symbol_column_round_trips_between_engines_with_big_symbol_sets(engine, q_peer, scheme):
    engine.eval(f'hh: .handle.open("{scheme}://127.0.0.1:{q_peer}")', "")
    got = engine.eval('hh("t")', "")
    # q has no null symbol: a null goes out as the empty one.
    want = [("" if v is None else v) for v in WANT_A] if scheme == "q" else WANT_A
    assert got["a"].to_list() == want and got["b"].to_list() == [1, 2, 3, 4, 5, 3, 4, 5]
    assert engine.eval('hh("1_t")', "")["a"].to_list() == want[1:]
    assert engine.eval('hh("`far199999`far0")', "").to_list() == ["far199999", "far0"]


def test_q_bytes_of_a_short_symbol_column_are_the_plain_encoding(q_peer):
    raw = QClient(q_peer)
    try:
        raw.send(("str", "t`a"))
        answer = raw.read_raw()
    finally:
        raw.close()
    texts = [("" if v is None else v) for v in WANT_A]
    body = bytes([11, 0]) + len(texts).to_bytes(4, "little") + b"".join(t.encode() + b"\x00" for t in texts)
    assert answer[8:] == body
