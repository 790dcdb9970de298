"""Text columns handed to polars: plain texts leave as string views built
over the same bytes (short ones inside the view, long ones pointed at), and
are checked to be valid UTF-8 on the way. Compared against polars reading
the same Arrow data itself."""
import numpy as np
import polars as pl
import pyarrow as pa
import pytest
from polars.testing import assert_frame_equal

import corehost
import corehost_testkit as tk

# Around the 12 bytes a view holds inline and the 4 of its prefix; texts
# whose characters straddle those edges; empty texts and nulls.
TEXTS = [
    "", "a", "abcd", "abcde", "abcdefghijk", "abcdefghijkl", "abcdefghijklm", "x" * 200,
    "héllo", "ab\u00e9", "abc\u00e9defghij", "abcdefghijk\u00e9", "日本語のテキストです", "🙂" * 4, None, "",
]


def plain_table(kind, chunks):
    values = TEXTS * 3
    step = len(values) // chunks + 1
    column = pa.chunked_array([pa.array(values[i:i + step], type=kind) for i in range(0, len(values), step)])
    return pa.table({"s": column, "n": pa.array(range(len(values)), pa.int64())})


@pytest.mark.parametrize("kind", [pa.string(), pa.large_string()], ids=str)
@pytest.mark.parametrize("chunks", [1, 3])
@pytest.mark.parametrize("window", [None, (5, 30), (17, 0)], ids=["whole", "middle", "empty"])
def test_plain_texts_leave_as_views_equal_to_polars_own(kind, chunks, window):
    table = plain_table(kind, chunks)
    if window:
        table = table.slice(*window)
    exporter, schema = tk.handed_out(table)
    assert "s: string_view" in schema
    assert_frame_equal(pl.DataFrame(exporter), pl.from_arrow(table))


def texts_from_buffers(offsets, data, valid=None):
    n = len(offsets) - 1
    bitmap = None
    if valid is not None:
        bitmap = pa.py_buffer(bytes(np.packbits(np.array(valid, dtype=bool), bitorder="little")))
    return pa.Array.from_buffers(pa.string(), n, [bitmap, pa.py_buffer(np.array(offsets, dtype=np.int32).tobytes()),
                                                  pa.py_buffer(data)])


@pytest.mark.parametrize(
    "column",
    [
        pa.array([b"fine", b"a\xffb"], pa.binary()).view(pa.string()),
        # one character split across two texts: the bytes are valid together,
        # neither text is alone
        texts_from_buffers([0, 1, 2], "é".encode()),
        texts_from_buffers([0, 13, 14], "a long text é".encode()),
        texts_from_buffers([0, 3, 16], b"abc" + b"a long bad \xff\xfe"),
        pa.array([b"ok", b"short\xff"], pa.binary_view()).view(pa.string_view()),
        pa.array([b"ok", b"a long text, then \xc3"], pa.binary_view()).view(pa.string_view()),
    ],
    ids=["bad-short", "split-short", "split-long", "bad-long", "view-short", "view-long"],
)
def test_text_that_is_not_utf8_is_refused(column):
    with pytest.raises(corehost.BrumoError, match="column 's' holds text that is not valid UTF-8"):
        tk.handed_out(pa.table({"s": column}))


def test_bytes_under_a_null_are_not_read():
    # Whatever lies under a null, polars never sees it as text.
    column = texts_from_buffers([0, 2, 4, 18], b"ok\xff\xfeand then valid", valid=[1, 0, 1])
    exporter, schema = tk.handed_out(pa.table({"s": column}))
    assert "s: string_view" in schema
    assert pl.DataFrame(exporter)["s"].to_list() == ["ok", None, "and then valid"]


def random_texts(n):
    rng = np.random.default_rng(3)
    pool = np.array(TEXTS, dtype=object)
    return pl.DataFrame({"k": pool[rng.integers(0, len(TEXTS), n)], "v": rng.integers(0, 100, n)},
                        schema_overrides={"k": pl.String})


FRAME = random_texts(300_000)

pytestmark = pytest.mark.variables(t=FRAME, s=FRAME.slice(1_234, 250_000))


@pytest.mark.parametrize("source, rows", [("t", slice(None)), ("s", slice(1_234, 251_234))], ids=["whole", "sliced"])
def test_text_keys_of_a_group_by_reach_polars_as_polars_groups_them(engine, source, rows):
    frame = FRAME[rows]
    out = engine.eval(f"select n: count(v), total: sum(v) by k from {source};", "")
    want = frame.group_by("k", maintain_order=True).agg(pl.len().cast(pl.UInt32).alias("n"), pl.col("v").sum().alias("total"))
    assert_frame_equal(out, want)
    # Texts made inside the engine leave the same way.
    out = engine.eval(f"select k: uppercase(k) from {source};", "")
    assert_frame_equal(out, frame.select(pl.col("k").str.to_uppercase()))
