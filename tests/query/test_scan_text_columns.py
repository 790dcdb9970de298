"""Text columns read from Parquet files: dictionary-encoded ones are read as
codes and spelled out, the rest decoded value by value; either way every
value, null and row order must be the file's."""
import numpy as np
import polars as pl
import pyarrow as pa
import pyarrow.parquet as pq
import pytest
from polars.testing import assert_frame_equal

import corehost

ROWS = 5_000


def texts(seed):
    rng = np.random.default_rng(seed)
    words = ["", "a", "ab", "sixteen-letters!", "seventeen letters", "ünïcödé ✓", "x" * 40]
    short = [words[k] for k in rng.integers(0, len(words), ROWS)]
    # Nulls, and long unique values that make the writer give up its dictionary.
    nulls = [None if k % 7 == 3 else w for k, w in enumerate(short)]
    unique = [f"{k:08d}-" + "y" * int(rng.integers(0, 60)) for k in range(ROWS)]
    return pa.table({"short": short, "nulls": nulls, "unique": unique, "n": np.arange(ROWS)})


@pytest.mark.parametrize(
    "options",
    [
        {"row_group_size": 700, "use_dictionary": True, "dictionary_pagesize_limit": 4096},
        {"row_group_size": 700, "use_dictionary": False},
        {"row_group_size": ROWS, "use_dictionary": True},
        {"row_group_size": 1_000, "use_dictionary": ["short"], "data_page_size": 512},
    ],
    ids=["dictionary-then-plain", "plain", "one-group", "small-pages"],
)
def test_text_columns_read_as_written(tmp_path, options):
    table = texts(1)
    path = tmp_path / "t.parquet"
    pq.write_table(table, path, **options)
    engine = corehost.HostCore(tarvik=True)
    out = engine.eval(f'rparquet["{path}"; 0; 0b; ()]', "")
    assert_frame_equal(out, pl.from_arrow(table))
    # The same through a projection and a filter that skips row groups.
    kept = engine.eval(f'select nulls, unique from rparquet["{path}"; 0; 0b; ()] where n>=4321', "")
    assert_frame_equal(kept, pl.from_arrow(table).filter(pl.col("n") >= 4321).select("nulls", "unique"))
