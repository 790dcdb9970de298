"""wcsv quotes only the fields that need it, header included, and rcsv
reads back what wcsv wrote."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal

import corehost
from engine_support import run


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize(
    "frame,sep,expected",
    [
        (pl.DataFrame({"a": [1, None], "b": ["x", "y,z"]}), ",", b'a,b\n1,x\n,"y,z"\n'),
        # Empty text is quoted so that it stays apart from a missing value.
        (pl.DataFrame({"s": ["", None, " pad "]}), ",", b's\n""\n\n pad \n'),
        (pl.DataFrame({"q": ['say "hi"', "cr\r", "lf\nx", "a;b"]}), ",",
         b'q\n"say ""hi"""\n"cr\r"\n"lf\nx"\na;b\n'),
        (pl.DataFrame({"a;b": ["x,y", "p;q"], 'h"': [1, 2]}), ";", b'"a;b";"h"""\nx,y;1\n"p;q";2\n'),
    ],
)
def test_quotes_only_where_needed(engine, tmp_path, frame, sep, expected):
    path = tmp_path / "t.csv"
    run(engine, f'wcsv["{path}"; t; "{sep}"]', t=frame)
    assert path.read_bytes() == expected


TRICKY = pl.DataFrame(
    {
        "plain": ["x", "", None, "é ü", " lead", "trail ", "\ttab"],
        "marks": ['"', '""', 'a"b"', "x,y,", ",", '",\n"', "\r\n"],
        "n": [1.5, None, -2.25, 3.5, 0.5, 4.5, 5.5],
    }
)


def test_rcsv_reads_back_what_wcsv_wrote(engine, tmp_path):
    path = tmp_path / "t.csv"
    run(engine, f'wcsv["{path}"; t; ","]', t=TRICKY)
    assert_frame_equal(run(engine, f'rcsv["{path}"; 1b; ","; 0b; ()]'), TRICKY)
    # Another reader agrees on the texts.
    back = pl.read_csv(path)
    assert back["marks"].to_list() == TRICKY["marks"].to_list()
    assert back["plain"].to_list()[3:] == TRICKY["plain"].to_list()[3:]


def test_long_fields_across_write_batches(engine, tmp_path):
    # Quotes that fall at the edges of the writer's internal pieces.
    texts = [('"' * (i % 7)) + "v" * (i % 5000) + ("," if i % 3 else "") for i in range(3000)]
    frame = pl.DataFrame({"t": texts, "i": range(3000)})
    path = tmp_path / "t.csv"
    run(engine, f'wcsv["{path}"; t; ","]', t=frame)
    assert_frame_equal(run(engine, f'rcsv["{path}"; 1b; ","; 0b; ()]'), frame)
