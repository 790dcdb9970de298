"""The series and table displays: grid, element types, shape and elision."""
import datetime as dt

import polars as pl
import pytest

import corehost_testkit as tk


@pytest.fixture
def limits():
    """Restores the process-wide display limits after a test changes them."""
    previous = tk.set_display_limits(50, 16, True)
    yield lambda rows, cols, below=True: tk.set_display_limits(rows, cols, below)
    tk.set_display_limits(*previous)


def body_rows(text):
    return [line for line in text.splitlines() if line.startswith("│")][3:]


def test_table_grid_header_and_shape(limits):
    df = pl.DataFrame({"a": [1, None], "name": ["x", "yy"]})
    assert tk.display_table(df) == "\n".join([
        "┌──────┬──────┐",
        "│ a    ┆ name │",
        "│ ---  ┆ ---  │",
        "│ i64  ┆ str  │",
        "╞══════╪══════╡",
        "│ 1    ┆ x    │",
        "│ null ┆ yy   │",
        "└──────┴──────┘",
        "shape: (2, 2)",
    ])
    limits(50, 16, below=False)
    assert tk.display_table(df).startswith("shape: (2, 2)\n┌")


def test_table_cells_use_the_languages_own_texts(limits):
    df = pl.DataFrame({
        "d": [dt.date(1969, 12, 31)],
        "t": [dt.time(9, 30, 0, 500000)],
        "ts": pl.Series([0], dtype=pl.Datetime("ns")),
        "ms": pl.Series([-1], dtype=pl.Datetime("ms")),
        "dur": [dt.timedelta(days=-1, hours=12)],
        "f": [0.1],
        "f32": pl.Series([0.1], dtype=pl.Float32),
        "b": [True],
        "s": pl.Series(["a"], dtype=pl.Categorical),
        "l": [[1, 2]],
    })
    header, types = [line.split("┆") for line in tk.display_table(df).splitlines()[1:4:2]]
    cells = [c.strip(" │") for c in body_rows(tk.display_table(df))[0].split("┆")]
    assert cells == ["1969.12.31", "09:30:00.500000000", "1970.01.01D00:00:00.000000000",
                     "1969.12.31T23:59:59.999", "-0D12:00:00.000000000", "0.1", "0.1", "true", "a", "[1, 2]"]
    assert [t.strip(" │") for t in types] == ["date", "time", "datetime[ns]", "datetime[ms]", "duration[μs]",
                                               "f64", "f32", "bool", "cat", "list[i64]"]


@pytest.mark.parametrize("rows,cols,limit_rows,limit_cols,shown_rows,shown_cols", [
    (50, 16, 50, 16, list(range(50)), 16),
    (51, 17, 50, 16, list(range(25)) + ["…"] + list(range(26, 51)), 17),
    (5, 3, 3, 2, [0, 1, "…", 4], 3),
    (100, 20, -1, -1, list(range(100)), 20),
])
def test_limits_elide_the_middle(limits, rows, cols, limit_rows, limit_cols, shown_rows, shown_cols):
    limits(limit_rows, limit_cols)
    df = pl.DataFrame({f"c{i}": list(range(rows)) for i in range(cols)})
    text = tk.display_table(df)
    first_cells = [row.split("┆")[0].strip(" │") for row in body_rows(text)]
    assert first_cells == [str(r) for r in shown_rows]
    names = [c.strip(" │") for c in text.splitlines()[1].split("┆")]
    assert len(names) == shown_cols
    if 0 <= limit_cols < cols:
        head = (limit_cols + 1) // 2
        assert names[head] == "…"
        assert names[head + 1:] == [f"c{i}" for i in range(cols - limit_cols // 2, cols)]
    assert text.endswith(f"shape: ({rows}, {cols})")


def test_table_without_columns_and_long_texts(limits):
    assert tk.display_table(pl.DataFrame()) == "┌┐\n╞╡\n└┘\nshape: (0, 0)"
    long = "é" * 40
    cell = body_rows(tk.display_table(pl.DataFrame({"s": [long]})))[0].strip("│ ")
    assert cell == "é" * 31 + "…"


def test_series_display(limits):
    df = pl.DataFrame({"s": ["a", None, 'q"']})
    assert tk.display_series(df, "s") == 'Series: \'s\' [str]\n[\n\t"a"\n\tnull\n\t"q""\n]\nshape: (3,)'
    limits(2, 16)
    text = tk.display_series(pl.DataFrame({"n": list(range(10))}), "n")
    assert text == "Series: 'n' [i64]\n[\n\t0\n\t…\n\t9\n]\nshape: (10,)"


def test_zoned_instants_show_their_wall_clock(limits):
    utc = pl.Series("t", [dt.datetime(2024, 1, 15, 9, 30)]).dt.replace_time_zone("UTC")
    df = pl.DataFrame({"tokyo": utc.dt.convert_time_zone("Asia/Tokyo"), "utc": utc})
    cells = [c.strip(" │") for c in body_rows(tk.display_table(df))[0].split("┆")]
    assert cells == ["2024.01.15D18:30:00.000000", "2024.01.15D09:30:00.000000"]


def test_elided_rows_come_from_every_chunk(limits):
    limits(4, 16)
    chunked = pl.concat([pl.DataFrame({"n": [0, 1, 2]}), pl.DataFrame({"n": [3, 4, 5, 6]})], rechunk=False)
    assert [r.strip("│ ") for r in body_rows(tk.display_table(chunked))] == ["0", "1", "…", "5", "6"]
