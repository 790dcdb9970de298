"""Join keys of every kind the joins number themselves (integers near and
far apart, texts, symbols from different dictionaries, several keys at
once), on tables of several chunks and more rows than one piece of work,
checked against polars running the same join."""
import random

import polars as pl
import pyarrow as pa
import pytest
from polars.testing import assert_frame_equal

tk = pytest.importorskip("corehost_testkit")

N_LEFT = 150_000


def collect(desc):
    out = tk.lazy_collect(desc)
    if isinstance(out, tuple):
        raise AssertionError(f"collect failed: {out}")
    return out


def chunked(table, pieces=3):
    """The table as several record batches, so each column has chunks."""
    step = -(-table.num_rows // pieces) or 1
    return pa.Table.from_batches(table.to_batches(max_chunksize=step), schema=table.schema)


def symbols_by_chunk(values, pieces=3):
    """A symbol column whose every chunk has its own dictionary, in its own order."""
    step = -(-len(values) // pieces) or 1
    chunks = []
    for at in range(0, len(values), step):
        part = values[at:at + step]
        order = sorted({v for v in part if v is not None}, reverse=at % 2 == 0)
        code = {v: i for i, v in enumerate(order)}
        chunks.append(pa.DictionaryArray.from_arrays(pa.array([None if v is None else code[v] for v in part],
                                                              pa.int32()), pa.array(order, pa.string())))
    return pa.chunked_array(chunks, pa.dictionary(pa.int32(), pa.string()))


def keys(kind, n, rnd, distinct):
    """n key values of a kind, about a tenth null."""
    def maybe(v):
        return None if rnd.random() < 0.1 else v

    if kind == "near":
        return [maybe(rnd.randrange(distinct)) for _ in range(n)]
    if kind == "far":
        return [maybe(rnd.randrange(distinct) * 10**15 - 5 * 10**17) for _ in range(n)]
    return [maybe(f"key{rnd.randrange(distinct):06d}") for _ in range(n)]


# (left kind, right kind, distinct keys): symbols and texts mix freely; many
# distinct texts take the one-table path of the text numbering
KEY_CASES = [
    ("near", "near", 500),
    ("far", "far", 500),
    ("text", "text", 300),
    ("text", "text", 40_000),
    ("sym", "sym", 300),
    ("sym", "text", 300),
    ("text", "sym", 300),
]


def key_column(kind, values):
    if kind == "sym":
        return symbols_by_chunk(values)
    if kind == "text":
        return pa.chunked_array([pa.array(values, pa.string())])
    return pa.chunked_array([pa.array(values, pa.int64())])


@pytest.mark.parametrize("left_kind, right_kind, distinct", KEY_CASES)
@pytest.mark.parametrize("how", ["inner", "left", "semi", "anti", "full"])
@pytest.mark.parametrize("right_repeats", [True, False])
def test_one_key_of_each_kind_joins_like_polars(left_kind, right_kind, distinct, how, right_repeats):
    """Right keys that repeat give a left row several partners; distinct
    ones are gathered by key."""
    rnd = random.Random(f"{left_kind}{right_kind}{distinct}")
    n_right = max(distinct // 2, 50)
    left_keys, right_keys = keys(left_kind, N_LEFT, rnd, distinct), keys(right_kind, n_right, rnd, distinct)
    if not right_repeats:
        seen = set()
        right_keys = [k for k in right_keys if k is None or not (k in seen or seen.add(k))]
        n_right = len(right_keys)
    left = chunked(pa.table({"k": key_column(left_kind, left_keys), "v": pa.array(range(N_LEFT))}))
    right = chunked(pa.table({"k": key_column(right_kind, right_keys), "w": pa.array(range(n_right))}))
    desc = ("join", ("scan", left), ("scan", right), [("col", "k")], [("col", "k")], how)
    out = collect(desc)
    plain = {"k": pl.String} if "text" in (left_kind, right_kind) or left_kind == "sym" else {}
    want = pl.from_arrow(left).cast(plain).join(pl.from_arrow(right).cast(plain), on="k", how=how, coalesce=True,
                                                maintain_order="left_right" if how != "full" else "left_right")
    assert_frame_equal(out.cast(plain), want, check_row_order=how != "full", check_dtypes=False)


@pytest.mark.parametrize("distinct_a, distinct_b", [(30, 20), (70_000, 70_000)])
def test_several_keys_join_like_polars(distinct_a, distinct_b):
    """Few key combinations are numbered by their code directly, many
    through a table of the right side's codes."""
    rnd = random.Random(distinct_a)
    n_right = 5_000

    def side(n):
        return {"a": [None if rnd.random() < 0.05 else rnd.randrange(distinct_a) for _ in range(n)],
                "b": [None if rnd.random() < 0.05 else f"b{rnd.randrange(distinct_b)}" for _ in range(n)]}

    left = pl.DataFrame({**side(N_LEFT), "v": range(N_LEFT)})
    right = pl.DataFrame({**side(n_right), "w": range(n_right)}).with_columns(pl.col("a").cast(pl.Int32))
    for how in ("inner", "left", "anti"):
        desc = ("join", ("scan", chunked(left.to_arrow())), ("scan", right.to_arrow()),
                [("col", "a"), ("col", "b")], [("col", "a"), ("col", "b")], how)
        want = left.join(right, on=["a", "b"], how=how, maintain_order="left_right")
        assert_frame_equal(collect(desc), want, check_dtypes=False)


@pytest.mark.parametrize(
    "left_type, right_type, joins",
    [
        (pa.timestamp("ms"), pa.timestamp("ms"), True),
        (pa.int16(), pa.uint32(), True),
        (pa.float64(), pa.float64(), True),
        (pa.timestamp("ms"), pa.timestamp("us"), False),
        (pa.date32(), pa.int32(), False),
    ],
)
def test_key_types_compare_as_before(left_type, right_type, joins):
    """Equal temporal types and any integer widths compare by value; floats
    take the general numbering; temporal keys of different units, or a
    temporal key against a number, are refused."""
    left = pa.table({"k": pa.array([1, 2, 3, None], left_type), "v": [1, 2, 3, 4]})
    right = pa.table({"k": pa.array([3, 1, None], right_type), "w": [30, 10, 0]})
    out = tk.lazy_collect(("join", ("scan", left), ("scan", right), [("col", "k")], [("col", "k")], "left"))
    if joins:
        assert out["w"].to_list() == [10, None, 30, None]
    else:
        assert isinstance(out, tuple) and "datatypes of join keys don't match" in out[2]


def asof_sides(rnd, n_right, n_left, time_type, shuffled):
    """Quotes (sorted by time, or shuffled) and trades, both with null
    times and symbols, times repeating so that equal keys meet."""
    def times(n):
        return [None if rnd.random() < 0.03 else rnd.randrange(0, 5_000) for _ in range(n)]

    def syms(n, pool):
        return [None if rnd.random() < 0.03 else rnd.choice(pool) for _ in range(n)]

    right = pl.DataFrame({"s": syms(n_right, "abcdefg"), "t": times(n_right), "p": range(n_right)})
    right = right.sample(fraction=1.0, shuffle=True, seed=1) if shuffled else right.sort("t", nulls_last=False)
    left = pl.DataFrame({"s": syms(n_left, "abcdefgh"), "t": times(n_left), "v": range(n_left)})
    cast = {"t": time_type}
    return left.with_columns(pl.col("t").cast(time_type)), right.with_columns(pl.col("t").cast(time_type)), cast


@pytest.mark.parametrize("time_type", [pl.Int64, pl.Float64, pl.Int32, pl.Datetime("ms")])
@pytest.mark.parametrize("shuffled", [False, True])
@pytest.mark.parametrize("exact", [True, False])
def test_asof_join_like_polars_on_sorted_and_unsorted_right(time_type, shuffled, exact):
    """Among right rows at an equal time the last in row order wins; a right
    table out of time order is put in order stably first."""
    rnd = random.Random(f"{time_type}{shuffled}")
    left, right, _ = asof_sides(rnd, 20_000, N_LEFT, time_type, shuffled)
    desc = ("join", ("scan", chunked(left.to_arrow())), ("scan", chunked(right.to_arrow())),
            [("col", "s"), ("col", "t")], [("col", "s"), ("col", "t")], "asof" if exact else "asof_strict")
    out = collect(desc)
    # polars wants both sides sorted by time (nulls apart); the left order is restored after
    want = (left.with_row_index("i").filter(pl.col("t").is_not_null()).sort("t")
            .join_asof(right.filter(pl.col("t").is_not_null()).sort("t", maintain_order=True), on="t", by="s",
                       strategy="backward", allow_exact_matches=exact, check_sortedness=False))
    want = left.with_row_index("i").join(want.select("i", "p"), on="i", how="left").drop("i")
    assert_frame_equal(out, want, check_dtypes=False)


def test_asof_join_by_symbols_against_texts():
    rnd = random.Random(3)
    left, right, _ = asof_sides(rnd, 5_000, 80_000, pl.Int64, False)
    lt = left.to_arrow().set_column(0, "s", symbols_by_chunk(left["s"].to_list()))
    desc = ("join", ("scan", lt), ("scan", right.to_arrow()), [("col", "s"), ("col", "t")],
            [("col", "s"), ("col", "t")], "asof")
    plain = ("join", ("scan", left.to_arrow()), ("scan", right.to_arrow()), [("col", "s"), ("col", "t")],
             [("col", "s"), ("col", "t")], "asof")
    assert collect(desc).cast({"s": pl.String}).equals(collect(plain))


def test_inner_join_where_every_left_row_matches():
    left = pl.DataFrame({"k": [i % 100 for i in range(N_LEFT)], "v": range(N_LEFT)})
    right = pl.DataFrame({"k": range(99, -1, -1), "w": [float(i) for i in range(100)]})
    desc = ("join", ("scan", chunked(left.to_arrow())), ("scan", right.to_arrow()), [("col", "k")], [("col", "k")],
            "inner")
    assert_frame_equal(collect(desc), left.join(right, on="k", how="inner", maintain_order="left"))


@pytest.mark.parametrize("kind", ["near", "far", "text", "sym"])
@pytest.mark.parametrize("how", ["inner", "left", "semi", "anti", "full"])
@pytest.mark.parametrize("right_repeats", [True, False])
def test_a_left_side_smaller_than_the_right_joins_like_polars(kind, how, right_repeats):
    """The smaller side's keys are numbered, here the left's: right rows
    whose keys the left lacks find no id, left keys may have no right row."""
    rnd = random.Random(f"small-left{kind}{how}")
    distinct = 5_000 if kind == "far" else 60_000  # far keys stay within 64 bits
    left_keys = keys(kind if kind != "sym" else "text", 3_000, rnd, distinct)
    right_keys = keys(kind if kind != "sym" else "text", 200_000, rnd, distinct)
    if not right_repeats:
        seen = set()
        right_keys = [k for k in right_keys if k is None or not (k in seen or seen.add(k))]
    left = chunked(pa.table({"k": key_column(kind, left_keys), "v": pa.array(range(len(left_keys)))}))
    right = chunked(pa.table({"k": key_column(kind, right_keys), "w": pa.array(range(len(right_keys)))}))
    out = collect(("join", ("scan", left), ("scan", right), [("col", "k")], [("col", "k")], how))
    plain = {"k": pl.String} if kind in ("text", "sym") else {}
    want = pl.from_arrow(left).cast(plain).join(pl.from_arrow(right).cast(plain), on="k", how=how, coalesce=True,
                                                maintain_order="left_right")
    assert_frame_equal(out.cast(plain), want, check_row_order=how != "full", check_dtypes=False)


@pytest.mark.parametrize("span", [1_000, 10**15])
def test_several_integer_keys_of_a_small_left_side(span):
    """Codes of several keys, few (a bitmap of the codes) or many (a table
    of them), numbered on the left side when it is the smaller."""
    rnd = random.Random(span)

    def side(n):
        return {"a": [None if rnd.random() < 0.05 else rnd.randrange(300) for _ in range(n)],
                "b": [None if rnd.random() < 0.05 else rnd.randrange(span) for _ in range(n)]}

    left = pl.DataFrame({**side(2_000), "v": range(2_000)})
    right = pl.DataFrame({**side(300_000), "w": range(300_000)})
    for how in ("inner", "left", "semi", "anti"):
        desc = ("join", ("scan", left.to_arrow()), ("scan", chunked(right.to_arrow())),
                [("col", "a"), ("col", "b")], [("col", "a"), ("col", "b")], how)
        want = left.join(right, on=["a", "b"], how=how, maintain_order="left_right")
        assert_frame_equal(collect(desc), want, check_dtypes=False)
