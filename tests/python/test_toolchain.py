"""The Arrow libraries we link against work end to end from C++."""
import polars as pl
import pyarrow.ipc
import pyarrow.parquet

import corehost_testkit


def test_arrow_compute_parquet_and_ipc(tmp_path):
    total = corehost_testkit.arrow_toolchain(str(tmp_path))
    assert total == 2 * sum(range(1000))
    # The files are ordinary Parquet and Arrow IPC files other tools read.
    for name in ("zstd.parquet", "lz4.parquet"):
        frame = pl.read_parquet(tmp_path / name)
        assert frame["x2"].sum() == total
    meta = pyarrow.parquet.ParquetFile(tmp_path / "zstd.parquet").metadata
    assert meta.row_group(0).column(0).compression == "ZSTD"
    for name in ("zstd.arrows", "lz4.arrows"):
        table = pyarrow.ipc.open_stream(tmp_path / name).read_all()
        assert table.column("x").to_pylist() == list(range(1000))


def test_toolchain_reports_errors_as_exceptions(tmp_path):
    import pytest

    with pytest.raises(RuntimeError):
        corehost_testkit.arrow_toolchain(str(tmp_path / "missing" / "dir"))
