"""The layout of a written Parquet file, checked byte by byte against its
footer: column chunks are encoded apart and put in place afterwards, so
every offset the footer and the page indexes give must be moved to where
the chunk landed. Column chunks lie back to back in file order, each
chunk's statistics are those of its own rows, every page the offset
index names starts where it says and the pages cover the chunk; files
written by several engines at once come out whole."""
import datetime as dt
import struct
import threading

import duckdb
import numpy as np
import polars as pl
import pyarrow.parquet as pq
import pytest
from polars.testing import assert_frame_equal

import corehost

pytestmark = [pytest.mark.tarvik, pytest.mark.module_engine]


def frame(n, seed=11):
    rng = np.random.default_rng(seed)

    def nulls(s):
        return s.set(pl.Series(rng.random(n) < 0.1), None)

    return pl.DataFrame({
        "k": pl.Series(np.sort(rng.integers(0, 10**9, n))),  # the sort key of the partition
        "few": nulls(pl.Series(rng.integers(0, 30, n))),
        "x": nulls(pl.Series(rng.random(n))),
        "word": nulls(pl.Series(np.array(["ünï", "béta", "", "γάμμα δ", "plain"])[rng.integers(0, 5, n)])),
        "text": nulls(pl.Series([f"row {i} {'é' * (i % 30)}" for i in range(n)])),
        "sym": pl.Series(np.array(["a", "b", "c"])[rng.integers(0, 3, n)]).cast(pl.Categorical),
        "day": nulls(pl.Series([dt.date(2020, 1, 1) + dt.timedelta(days=int(d)) for d in rng.integers(0, 900, n)])),
        "none": pl.Series([None] * n, dtype=pl.Float64),
    })


class Compact:
    """Just enough of the Thrift compact protocol to read a footer and a
    page index: every field as {id: value}, structs as dicts, lists as
    lists."""

    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def varint(self):
        out = shift = 0
        while True:
            byte = self.data[self.at]
            self.at += 1
            out |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return out

    def zigzag(self):
        v = self.varint()
        return (v >> 1) ^ -(v & 1)

    def value(self, kind):
        if kind in (1, 2):
            return kind == 1
        if kind == 3:
            self.at += 1
            return self.data[self.at - 1]
        if kind in (4, 5, 6):
            return self.zigzag()
        if kind == 7:
            self.at += 8
            return struct.unpack("<d", self.data[self.at - 8:self.at])[0]
        if kind == 8:
            n = self.varint()
            self.at += n
            return bytes(self.data[self.at - n:self.at])
        if kind in (9, 10):
            head = self.data[self.at]
            self.at += 1
            n, inner = head >> 4, head & 0x0F
            if n == 15:
                n = self.varint()
            return [self.value(inner) for _ in range(n)]
        if kind == 12:
            return self.struct()
        raise AssertionError(f"thrift type {kind} not expected here")

    def struct(self):
        fields, last = {}, 0
        while True:
            head = self.data[self.at]
            self.at += 1
            if head == 0:
                return fields
            delta, kind = head >> 4, head & 0x0F
            last = last + delta if delta else self.zigzag()
            fields[last] = kind == 1 if kind in (1, 2) else self.value(kind)


def footer(data):
    assert data[:4] == b"PAR1" and data[-4:] == b"PAR1"
    length = struct.unpack("<I", data[-8:-4])[0]
    return Compact(data, len(data) - 8 - length).struct(), len(data) - 8 - length


def check_layout(path):
    """Chunks back to back from byte 4, each inside the file, and every
    page of the offset index inside its chunk, the pages covering it."""
    data = path.read_bytes()
    meta, footer_start = footer(data)
    at = 4
    for group in meta[4]:  # row_groups
        rows = group[3]
        for chunk in group[1]:  # columns
            column = chunk[3]  # meta_data
            start = column.get(11, column[9])  # dictionary page, else first data page
            assert start == at, "chunk not where the one before it ended"
            at = start + column[7]  # total_compressed_size
            assert at <= footer_start
            if 4 in chunk:  # an offset index
                pages = Compact(data, chunk[4]).struct()[1]
                assert pages[0][1] == column[9] and pages[0][3] == 0
                for page, following in zip(pages, pages[1:]):
                    assert page[1] + page[2] == following[1] and page[3] < following[3] <= rows
                assert pages[-1][1] + pages[-1][2] == at
    return meta


def test_row_groups_of_a_partition_lie_where_the_footer_says(engine, tmp_path):
    # A sorted partition has row groups of rows/16: 16 here.
    df = frame(40_000)
    engine.set_var("t", df)
    engine.eval(f'wpar["{tmp_path}"; 2024.01.02; `q; t; `k; 0b; 0b]', "")
    path = tmp_path / "q" / "2024.01.02_0000"
    meta = check_layout(path)
    assert len(meta[4]) == 16
    stored = pq.ParquetFile(path).metadata
    back = pl.read_parquet(path)
    assert_frame_equal(back.drop("date"), df)
    start = 0
    for g in range(stored.num_row_groups):
        group = stored.row_group(g)
        rows = back.slice(start, group.num_rows)
        start += group.num_rows
        for c in range(group.num_columns):
            name = group.column(c).path_in_schema
            stats = group.column(c).statistics
            assert stats.null_count == rows[name].null_count(), (g, name)
            values = rows[name].drop_nulls()
            if name in ("sym", "none", "date") or values.is_empty():
                continue
            assert (stats.min, stats.max) == (values.min(), values.max()), (g, name)
    assert duckdb.connect().execute(f"select count(*), count(text), sum(few) from read_parquet('{path}')"
                                    ).fetchall()[0] == (df.height, df["text"].count(), df["few"].sum())


@pytest.mark.parametrize("by", [["word", "k"], ["x", "k"], ["day", "text"]])
def test_partition_sorted_by_text_and_nullable_keys(engine, tmp_path, by):
    # Rows in no order, texts as polars hands them over: the sort gathers
    # them before they are made plain for the file.
    df = frame(20_000).sample(fraction=1.0, shuffle=True, seed=5)
    engine.set_var("t", df)
    keys = "".join(f"`{k}" for k in by)
    engine.eval(f'wpar["{tmp_path}"; 2024.01.02; `q; t; {keys}; 0b; 0b]', "")
    path = tmp_path / "q" / "2024.01.02_0000"
    check_layout(path)
    want = df.sort(by, nulls_last=False, maintain_order=True)
    assert_frame_equal(pl.read_parquet(path).drop("date"), want)
    got = duckdb.connect().execute(f"select text, word from read_parquet('{path}')").fetchall()
    assert got == list(zip(want["text"].to_list(), want["word"].to_list()))


@pytest.mark.parametrize("rows", [0, 1, 3_000, 1_100_000])
def test_whole_files_lie_where_the_footer_says(engine, tmp_path, rows):
    df = frame(rows).select("k", "few", "word", "none") if rows > 10_000 else frame(rows)
    engine.set_var("t", df)
    path = tmp_path / "t.parquet"
    engine.eval(f'wparquet["{path}"; t; 1b]', "")
    meta = check_layout(path)
    assert len(meta[4]) == max(1, -(-rows // (1024 * 1024)))
    assert_frame_equal(pl.read_parquet(path), df)
    assert_frame_equal(engine.eval(f'rparquet["{path}"; 0; 0b; ()]', ""), df)


def test_several_engines_write_at_once(tmp_path):
    """Three engines share the worker pool; their writes, each of many
    chunks, interleave on it and each file holds its own table."""
    engines = [corehost.HostCore(tarvik=True) for _ in range(3)]
    frames = [frame(60_000, seed=k) for k in range(3)]
    errors = []

    def write(k):
        try:
            engines[k].set_var("t", frames[k])
            for round_ in range(3):
                engines[k].eval(f'wpar["{tmp_path}/db{k}"; 2024.01.0{round_ + 1}; `t; t; `k; 0b; 1b]', "")
                engines[k].eval(f'wparquet["{tmp_path}/f{k}.parquet"; t; 1b]', "")
        except Exception as e:  # reported below, on the test's thread
            errors.append(e)

    for k in range(3):
        (tmp_path / f"db{k}").mkdir()
    threads = [threading.Thread(target=write, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for k in range(3):
        assert_frame_equal(pl.read_parquet(tmp_path / f"f{k}.parquet"), frames[k])
        for day in (1, 2, 3):
            path = tmp_path / f"db{k}" / "t" / f"2024.01.0{day}_0000"
            check_layout(path)
            assert_frame_equal(pl.read_parquet(path).drop("date"), frames[k])
