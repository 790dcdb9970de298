"""wj: aggregates of the second table's rows in each row's time window."""
import polars as pl
import pytest

import corehost
from engine_support import fails, run

Q = pl.DataFrame({"sym": ["a", "b", "a", "c"], "start": [0, 0, 5, 0], "end": [5, 10, 10, 3]})
T = pl.DataFrame({"sym": ["a", "a", "b", "a", "a"], "time": [0, 5, 7, 9, 10], "px": [1.0, 2.0, 3.0, 4.0, 5.0]})
AGGS = "(as[sum col `px; `s]; as[max col `px; `m])"


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(q=Q, t=T)]


def test_windows_include_their_start_and_exclude_their_end(engine):
    out = run(engine, f"wj[`sym; `time; `start; `end; {AGGS}; q; t]")
    assert out.columns == ["idx0", "sym", "start", "end", "s", "m"]
    # a row whose group has no rows in the window is still there, with nulls
    assert out.select("s", "m").rows() == [(1.0, 1.0), (3.0, 3.0), (6.0, 4.0), (None, None)]


def test_one_expression_or_a_one_item_list(engine):
    one = run(engine, "wj[`sym; `time; `start; `end; as[sum col `px; `s]; q; t]")
    listed = run(engine, "wj[`sym; `time; `start; `end; enlist as[sum col `px; `s]; q; t]")
    assert one.equals(listed)


def test_without_aggregations_every_pair_is_a_row(engine):
    out = run(engine, "wj[`sym; `time; `start; `end; (); q; t]")
    assert out.columns == ["idx0", "sym", "start", "end", "idx1", "px"]
    assert out.select("idx0", "px").rows() == [(0, 1.0), (1, 3.0), (2, 2.0), (2, 4.0), (3, None)]


def test_without_by_columns_all_rows_form_one_group(engine):
    engine.set_var("none", pl.Series("", [], dtype=pl.Categorical))
    out = run(engine, f"wj[none; `time; `start; `end; {AGGS}; q; t]")
    assert out["s"].to_list() == [1.0, 1.0 + 2.0 + 3.0 + 4.0, 2.0 + 3.0 + 4.0, 1.0]


def test_an_empty_first_table(engine):
    out = run(engine, f"wj[`sym; `time; `start; `end; {AGGS}; e; t]", e=Q.head(0))
    assert out.height == 0 and "s" in out.columns


def test_refusals(engine):
    assert "expected expression, got i64" in fails(engine, "wj[`sym; `time; `start; `end; 1; q; t]")
    assert "Expect data type" in fails(engine, "wj[`sym; `time; `start; `end; (); 1; t]")
    assert "nope" in fails(engine, f"wj[`sym; `nope; `start; `end; {AGGS}; q; t]")


def test_pairs_number_the_second_table_sorted_on_group_then_time():
    """idx1 counts rows of the second table sorted on its by columns and
    time, nulls first, whatever order its groups first appear in."""
    e = corehost.HostCore(tarvik=True)
    t = pl.DataFrame({"sym": ["b", "a", None, "b", "a", "b"], "time": [3, 2, 1, None, 1, 1],
                      "px": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "other": ["u", "v", "w", "x", "y", "z"]})
    q = pl.DataFrame({"sym": ["b", "a"], "start": [0, 0], "end": [10, 10]})
    out = run(e, "wj[`sym; `time; `start; `end; (); q; t]", q=q, t=t)
    # sorted: null sym (w), a@1 (y), a@2 (v), b@null (x), b@1 (z), b@3 (u)
    assert out.select("idx0", "idx1", "px", "other").rows() == [
        (0, 4, 6.0, "z"), (0, 5, 1.0, "u"), (1, 1, 5.0, "y"), (1, 2, 2.0, "v")]
    sums = run(e, "wj[`sym; `time; `start; `end; as[sum col `px; `s]; q; t]", q=q, t=t)
    assert sums["s"].to_list() == [7.0, 7.0]


@pytest.mark.parametrize("time_type", [pl.Int64, pl.Float64])
def test_windows_over_an_unsorted_second_table_with_missing_times(time_type):
    """Groups out of time order are sorted before their windows are found;
    rows without a time fall in no window."""
    import random
    rnd = random.Random(7)
    n = 5000
    t = pl.DataFrame({"sym": [rnd.choice("abc") for _ in range(n)],
                      "time": [None if rnd.random() < 0.05 else rnd.randrange(1000) for _ in range(n)],
                      "px": [float(i) for i in range(n)]}).with_columns(pl.col("time").cast(time_type))
    starts = [rnd.randrange(1000) for _ in range(400)]
    q = pl.DataFrame({"sym": [rnd.choice("abcd") for _ in starts], "start": starts,
                      "end": [s + rnd.randrange(60) for s in starts]}).with_columns(
        pl.col("start", "end").cast(time_type))
    e = corehost.HostCore(tarvik=True)
    out = run(e, "wj[`sym; `time; `start; `end; (as[sum col `px; `s]; as[count col `px; `n]); q; t]", q=q, t=t)
    want_s, want_n = [], []
    for sym, start, end in q.select("sym", "start", "end").rows():
        inside = [px for s, time, px in t.rows() if s == sym and time is not None and start <= time < end]
        want_s.append(sum(inside) if inside else None)
        want_n.append(len(inside) if inside else None)
    assert out["s"].to_list() == want_s
    assert out["n"].to_list() == want_n
