"""The whole-column reductions and positions behind sum, mean, max, min,
filter, gathers by position and csum, against numpy and polars: nulls
(with set value bits under them), NaN, -0.0, infinities, extreme integers,
many chunks, slices that start inside a chunk, empty and one-element
columns, and columns long enough to be worked in parallel pieces."""
import math

import numpy as np
import polars as pl
import pytest


RNG = np.random.default_rng(38)
N = 200_000  # several pieces of the pool's loops


pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine]


def chunked(s, pieces):
    if pieces == 1 or len(s) < pieces:
        return s
    step = len(s) // pieces
    return pl.concat([s.slice(i, step if i + step < len(s) else len(s) - i) for i in range(0, len(s), step)],
                     rechunk=False)


def with_nulls(values, dtype, every=5):
    s = pl.Series("a", values, dtype=dtype)
    return s.set(pl.Series(np.arange(len(s)) % every == 1), None) if len(s) else s


COLUMNS = [
    ("f64", with_nulls(RNG.normal(size=N), pl.Float64)),
    ("f64 no nulls", pl.Series("a", RNG.normal(size=N))),
    ("f32", with_nulls(RNG.normal(size=N).astype(np.float32), pl.Float32)),
    ("i64", with_nulls(RNG.integers(-10 ** 12, 10 ** 12, N), pl.Int64)),
    ("i32", with_nulls(RNG.integers(-10 ** 6, 10 ** 6, N), pl.Int32)),
    ("u8", pl.Series("a", RNG.integers(0, 256, N), dtype=pl.UInt8)),
    ("i16", with_nulls(RNG.integers(-3000, 3000, N), pl.Int16)),
    ("one", pl.Series("a", [2.5])),
    ("empty", pl.Series("a", [], dtype=pl.Float64)),
    ("specials", pl.Series("a", [-0.0, math.inf, -math.inf, 1.0, None, 0.0])),
]


def close(ours, theirs):
    if math.isnan(theirs):
        return math.isnan(ours)
    return math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-9)


@pytest.mark.parametrize("label, s", COLUMNS, ids=[c[0] for c in COLUMNS])
@pytest.mark.parametrize("pieces", [1, 9])
def test_reductions_agree_with_polars(engine, label, s, pieces):
    engine.set_var("s", chunked(s, pieces))
    valid = s.drop_nulls().to_numpy().astype(np.float64) if len(s) else np.array([])
    total = engine.eval("sum s", "")
    if s.dtype.is_integer():
        assert total == int(s.sum())
    else:
        assert close(total, float(np.sum(valid)))
    mean = engine.eval("mean s", "")
    assert close(mean, float(np.mean(valid)) if len(valid) else math.nan)
    for name in ("max", "min"):
        got = engine.eval(f"{name} s", "")
        want = getattr(s, name)()
        if want is None and s.dtype.is_float():
            assert math.isnan(got)
        else:
            assert got == want


def test_extremes_pass_over_nan_and_sums_keep_it(engine):
    s = pl.Series("a", [float("nan"), 1.0, None, -3.0, float("nan")])
    engine.set_var("s", chunked(pl.concat([s] * 30000), 4))
    assert engine.eval("max s", "") == 1.0 and engine.eval("min s", "") == -3.0
    assert math.isnan(engine.eval("sum s", "")) and math.isnan(engine.eval("mean s", ""))
    engine.set_var("s", pl.Series("a", [float("nan"), None, float("nan")]))
    assert math.isnan(engine.eval("max s", ""))
    engine.set_var("s", pl.Series("a", [-math.inf, float("nan")]))
    assert engine.eval("max s", "") == -math.inf


def test_integer_sums_wrap_and_extremes_reach_the_limits(engine):
    s = pl.Series("a", [2 ** 63 - 1, 1, -(2 ** 63), None] * 50000)
    engine.set_var("s", chunked(s, 5))
    assert engine.eval("sum s", "") == ((2 ** 63 - 1 + 1 - 2 ** 63) * 50000 + 2 ** 63) % 2 ** 64 - 2 ** 63
    assert engine.eval("max s", "") == 2 ** 63 - 1 and engine.eval("min s", "") == -(2 ** 63)


def test_float_sums_do_not_depend_on_the_threads(engine):
    s = pl.Series("a", RNG.normal(size=3 * N) * 1e10)
    engine.set_var("s", s)
    totals = {engine.eval("sum s", "") for _ in range(20)}
    assert len(totals) == 1


@pytest.mark.parametrize("pieces", [1, 9])
@pytest.mark.parametrize("offset", [0, 3])
def test_filter_gives_the_positions_of_valid_true_values(engine, pieces, offset):
    # Every seventh value null, with its value bit set under it: it must
    # not count.
    values = RNG.random(N) > 0.5
    s = pl.Series("a", pa_bools_with_set_bits_under_nulls(values | (np.arange(N) % 7 == 0)))
    s = chunked(s.slice(offset), pieces)
    engine.set_var("m", s)
    got = engine.eval("filter m", "")
    want = np.flatnonzero(s.fill_null(False).to_numpy())
    assert got.dtype == pl.Int64 and np.array_equal(got.to_numpy(), want)
    engine.set_var("m", pl.Series("a", [], dtype=pl.Boolean))
    assert engine.eval("filter m", "").to_list() == []


def pa_bools_with_set_bits_under_nulls(values):
    import pyarrow as pa
    bits = np.packbits(values, bitorder="little")
    validity = np.packbits(np.arange(len(values)) % 7 != 0, bitorder="little")
    return pa.Array.from_buffers(pa.bool_(), len(values), [pa.py_buffer(validity), pa.py_buffer(bits)])


def test_gathers_by_position_resolve_from_the_end_and_give_nulls_outside(engine):
    x = RNG.normal(size=N)
    engine.set_var("x", chunked(pl.Series("x", x), 3))
    positions = np.concatenate([RNG.integers(-N, N, N), [N, -N - 1]])
    engine.set_var("p", pl.Series("p", positions).set(pl.Series(np.arange(len(positions)) == 5), None))
    got = engine.eval("x @ p", "").to_list()
    want = [None if i == 5 or not -N <= v < N else x[v] for i, v in enumerate(positions)]
    assert got == want
    assert engine.eval("x @ filter x > 0.5", "").to_list() == list(x[x > 0.5])


@pytest.mark.parametrize("dtype", [pl.Float64, pl.Int64, pl.Int32])
def test_running_sums_add_in_row_order(engine, dtype):
    values = RNG.normal(size=N) * 100 if dtype == pl.Float64 else RNG.integers(-10 ** 9, 10 ** 9, N)
    s = chunked(pl.Series("a", values, dtype=dtype), 4)
    engine.set_var("s", s)
    assert engine.eval("csum s", "").to_list() == s.cum_sum().to_list()
    if dtype == pl.Float64:
        assert engine.eval("csum s", "").to_list() == list(np.cumsum(values))
    s = s.set(pl.Series(np.arange(N) % 3 == 0), None)
    engine.set_var("s", s)
    assert engine.eval("csum s", "").to_list() == s.cum_sum().to_list()
