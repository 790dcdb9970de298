"""Least and greatest values of a whole column in a query, over every
core: the same values as Arrow's own min/max kernels give, NaN, nulls,
chunks and temporal types included."""
import datetime

import numpy as np
import polars as pl
import pyarrow.compute as pc
import pytest

import corehost

N = 300_000  # long enough to be split over the pool

rng = np.random.default_rng(7)
big = rng.normal(size=N)
big[rng.integers(0, N, 500)] = np.nan
big[N - 3] = 99.0  # the greatest near the end, the least near the start
big[2] = -99.0

COLUMNS = {
    "floats with NaN": pl.Series([1.0, float("nan"), 3.0, None, -2.5]),
    "NaN first": pl.Series([float("nan"), 1.0, 0.5]),
    "NaN alone": pl.Series([float("nan"), float("nan")]),
    "NaN and nulls": pl.Series([None, float("nan"), None]),
    "nulls alone": pl.Series([None, None], dtype=pl.Float64),
    "empty": pl.Series([], dtype=pl.Int64),
    "ints": pl.Series([5, -7, None, 12, 0], dtype=pl.Int32),
    "unsigned": pl.Series([2**64 - 1, 3, None], dtype=pl.UInt64),
    "long floats": pl.Series(big),
    "chunked": pl.concat([pl.Series(big[:1000]), pl.Series(big[1000:5000]), pl.Series([None, 1e9])], rechunk=False),
    "dates": pl.Series([datetime.date(2024, 1, 5), None, datetime.date(1999, 12, 31)]),
    "zoned times": pl.Series([datetime.datetime(2024, 1, 1, 9), datetime.datetime(2023, 5, 1, 17)]).dt.replace_time_zone(
        "America/New_York"
    ),
    "durations": pl.Series([datetime.timedelta(seconds=5), datetime.timedelta(days=-1)]),
}


@pytest.mark.parametrize("name", COLUMNS)
def test_min_and_max_of_a_whole_column(name):
    column = COLUMNS[name]
    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", pl.DataFrame({"x": column}))
    out = engine.eval("select lo: min x, hi: max x from t", "")
    if column.dtype == pl.Duration:
        # Arrow has no min/max kernel for durations; grouped queries and
        # polars agree on them.
        expected = {"min": column.min(), "max": column.max()}
    else:
        expected = {k: v.as_py() for k, v in pc.min_max(column.to_arrow()).items()}
    for got, want in ((out["lo"], expected["min"]), (out["hi"], expected["max"])):
        assert got.dtype == column.dtype
        value = got.to_list()[0]
        if isinstance(want, float) and np.isnan(want):
            assert isinstance(value, float) and np.isnan(value)
        else:
            assert value == want
