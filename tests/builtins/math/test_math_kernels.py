"""The element kernels under the math built-ins and operators: item maps
over mixed lists and chunk maps over series columns."""
import math

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from ops_support import call, series_of


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize(
    "values, fail_at, expected",
    [
        ([1, 2, 3], 99, ([2, 4, 6], 3)),
        # The failing item's error; the first result is dropped and the
        # third item is never visited.
        ([1, 2, 3], 2, ("failed at 2", 2)),
        ([], 1, ([], 0)),
    ],
)
def test_item_map_visits_in_order_and_stops_at_first_error(values, fail_at, expected):
    assert tk.item_map_probe(values, fail_at) == expected


@pytest.mark.parametrize(
    "op, args, expected",
    [
        (">", [[1, 2, 3], 2], [False, False, True]),
        (">", [2, [1, 2, 3]], [True, False, False]),
        ("<", [[1, [0, 5]], 2], [True, [True, False]]),
        ("not", [[]], []),
        ("not", [[0, 1, [0]]], [True, False, [True]]),
    ],
)
def test_operator_item_maps(engine, op, args, expected):
    assert engine.fn_call(op, args) == expected


CHUNKS = [[0, None, 3], [], [4, 5, None, 0, 1, 2, 3, 4, 5]]


def expected_chunks(kind, chunks):
    rules = {
        "square": lambda v: v * v,
        "is_zero": lambda v: v == 0,
        "half_even": lambda v: v // 2 if v % 2 == 0 else None,
    }
    return [[None if v is None else rules[kind](v) for v in chunk] for chunk in chunks]


@pytest.mark.parametrize("kind", ["square", "is_zero", "half_even"])
@pytest.mark.parametrize("offset", [0, 1])
def test_chunk_maps_keep_chunks_nulls_and_name(kind, offset):
    # A null slot stores 0 beneath it: it must stay null, not become the
    # rule's answer for 0. Offset 1 makes every chunk a slice.
    out, name = tk.chunk_map_probe(kind, CHUNKS, offset)
    assert name == "x"
    assert out == expected_chunks(kind, [c[offset:] for c in CHUNKS])


def chunked(name, parts, dtype=None):
    return pl.concat([pl.Series(name, p, dtype=dtype) for p in parts], rechunk=False)


@pytest.mark.parametrize("dtype", [pl.Int64, pl.Float64, pl.Float32])
def test_series_math_keeps_chunk_boundaries(dtype):
    s = chunked("x", [[1, 4], [None], [9, 16, 25]], dtype)
    assert s.n_chunks() == 3
    out = series_of("sqrt", s)
    assert out.n_chunks() == 3
    assert out.name == "x"
    assert out.to_list() == [1.0, 2.0, None, 3.0, 4.0, 5.0]


@pytest.mark.parametrize(
    "series, expected",
    [
        (pl.Series("f", [0.0, -0.0, math.nan, 1.5, None]), [True, True, False, False, None]),
        (pl.Series("i", [0, -1, -(2**63)]), [True, False, False]),
        (pl.Series("u", [0, 255], dtype=pl.UInt8), [True, False]),
        (pl.Series("d", [0, 1], dtype=pl.Int32).cast(pl.Date), [True, False]),
        (pl.Series("t", [0, 1], dtype=pl.Int64).cast(pl.Time), [True, False]),
        (pl.Series("b", [True, False, None]), [False, True, None]),
        (pl.Series("e", [], dtype=pl.Int64), []),
        (pl.Series("s", [-2, 0, 0, 3]).set_sorted(), [False, True, True, False]),
    ],
)
def test_not_of_series(series, expected):
    out = series_of("not", series)
    assert out.dtype == pl.Boolean
    assert out.name == series.name
    assert out.to_list() == expected


def test_not_of_text_series_is_refused():
    assert call("not", pl.Series("s", ["a"])) == (
        "error", "UnsupportedUnaryOpErr", "Unsupported unary op 'not' for 'str'")
