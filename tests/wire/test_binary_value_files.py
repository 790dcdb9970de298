"""wbin and rbin: one value per file, as its brumo value record."""
import datetime as dt

import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from engine_support import fails, run


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize(
    "value",
    [
        42,
        -1.5,
        b"text",
        "sym",
        [1, b"a", [2.5, None]],
        {"a": 1, "b": [b"x"]},
        dt.date(2024, 1, 5),
        pl.Series("s", [1, None, 3]),
        pl.DataFrame({"a": [1, 2], "b": ["x", None], "c": pl.Series(["p", "q"], dtype=pl.Categorical)}),
    ],
)
def test_values_come_back_equal(engine, tmp_path, value):
    path = str(tmp_path / "v.bin")
    assert run(engine, f'wbin["{path}"; v]', v=value) == path.encode()
    back = run(engine, f'rbin "{path}"')
    if isinstance(value, pl.DataFrame):
        assert_frame_equal(back, value, check_dtypes=False)
    elif isinstance(value, pl.Series):
        assert_series_equal(back, value)
    else:
        assert back == value


def test_functions_and_symbol_paths(engine, tmp_path):
    path = tmp_path / "f.bin"
    # a Symbol path comes back as the Symbol
    assert run(engine, "wbin[p; {[x] x+1}]", p=str(path)) == str(path)
    assert run(engine, "f:rbin p; f 41") == 42


def test_failures(engine, tmp_path):
    assert "failed to create file '" in fails(engine, f'wbin["{tmp_path}/no/such/dir/v.bin"; 1]')
    assert "failed to open file '" in fails(engine, f'rbin "{tmp_path}/missing.bin"')
    (tmp_path / "empty.bin").write_bytes(b"")
    fails(engine, f'rbin "{tmp_path}/empty.bin"')
    path = tmp_path / "extra.bin"
    run(engine, f'wbin["{path}"; 7]')
    path.write_bytes(path.read_bytes() + b"trailing")
    assert run(engine, f'rbin "{path}"') == 7
    fails(engine, 'rbin 1')
