"""Partition keys chosen by where conditions on a partitioned table's partition column."""
import pyarrow as pa
import pytest

import corehost
import corehost_testkit as tk

MAX = 2**31 - 1
EMPTY = [1, 0]  # a range whose low end lies above its high end


def i64(n):
    return ("i64", n)


def ints(*ns):
    return ("series", pa.chunked_array([list(ns)], type=pa.int64()))


@pytest.mark.parametrize(
    "conds, keys, consumed",
    [
        ([], [], []),
        ([("within", ints(3, 9))], [3, 9], [True]),
        ([("within", ints(9, 3))], [9, 3], [True]),  # reversed: no key lies in it
        # one item is no range: the condition stays a row condition
        ([("within", i64(3))], [], [False]),
        ([(">=", i64(5))], [5, MAX], [True]),
        ([("<=", i64(5))], [0, 5], [True]),
        ([(">", i64(5)), ("<", i64(9))], [6, 8], [True, True]),
        ([(">", i64(MAX))], [MAX, MAX], [True]),
        ([("in", ints(3, 9))], [3, 9, 9], [True]),  # two listed keys are no range
        ([("in", ints(3, 5, 9)), (">", i64(4))], [5, 9, 9], [True, True]),
        ([("in", ints(3, 4, 5)), ("<=", i64(5))], [3, 4, 5], [True, True]),
        ([("in", ints()), ], EMPTY, [True]),
        ([("in", ints(3, 4)), (">", i64(7))], EMPTY, [True, True]),
        ([("=", i64(4))], [4], [True]),
        ([("=", i64(4)), (">", i64(4))], EMPTY, [True, True]),
        ([("=", i64(4)), ("=", i64(6))], [6], [True, True]),  # the later one counts
        ([("=", i64(4)), ("in", ints(1, 2, 3))], [4], [True, True]),  # a list beside it is ignored
        ([("like", i64(4))], [], [False]),
        # a bound beyond the key range holds at its end instead of wrapping
        ([(">=", i64(2**40))], [MAX, MAX], [True]),
        ([("=", i64(2**32 + 4))], EMPTY, [True]),
    ],
)
def test_partition_keys(conds, keys, consumed):
    assert tk.partition_keys(conds) == (keys, consumed)


@pytest.mark.parametrize(
    "conds, message",
    [
        ([("=", ("f64", 1.5))], "'1.5' is not valid partition"),
        ([(">", ("f64", 1.5))], "Failed to refer i64 from f64"),
        ([("in", ("list", [("str", "a")]))], "Failed to refer i64 from str"),
    ],
)
def test_partition_key_errors(conds, message):
    assert tk.partition_keys(conds)[2] == message


pytestmark = pytest.mark.tarvik


@pytest.fixture(autouse=True)
def partitioned_table(engine):
    tk.add_par_table(engine, "p", 1, [19723, 19724, 19725])


def test_partition_condition_values_resolve_as_variables(engine):
    # the right side names variables, never columns
    with pytest.raises(corehost.NameError, match="Name 'zz' is not defined"):
        engine.eval("select from p where date within zz", "")
    with pytest.raises(corehost.BrumoError, match="is not valid partition"):
        engine.eval("select from p where date = 2024.01.01 2024.01.02", "")
