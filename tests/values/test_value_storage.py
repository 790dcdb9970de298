"""Copying, moving and assigning values and errors: every route leaves an
equal value behind, across variants, and when the source is a part of the
value it overwrites."""
import pyarrow as pa
import pytest

import corehost_testkit as tk

SERIES = ("series", pa.chunked_array([[1, None, 3]], pa.int64()))
VALUES = [
    ("bool", True),
    ("u8", 200),
    ("i16", -5),
    ("i32", -70000),
    ("i64", -(2**62)),
    ("date", 19000),
    ("time", 5),
    ("timestamp", -1),
    ("f32", 1.5),
    ("f64", -0.25),
    ("str", "a longer text than fits in place"),
    ("sym", "s"),
    ("col", "a"),
    ("null",),
    ("delayed",),
    ("err", "boom"),
    ("matrix", 2, 2, [1.0, 2.0, 3.0, 4.0]),
    ("list", [("i64", 1), ("str", "x"), ("list", [("null",)])]),
    ("dict", [("k", ("f64", 2.5)), ("j", ("sym", "v"))]),
    ("return", ("str", "boxed")),
    SERIES,
    ("df", pa.table({"a": [1, 2], "b": ["x", "y"]})),
]


@pytest.mark.parametrize("a", VALUES, ids=lambda v: v[0])
@pytest.mark.parametrize("b", [("i64", 7), ("str", "other"), ("list", [("i64", 1)]), SERIES],
                         ids=["plain", "str", "list", "series"])
def test_every_route_keeps_the_value(a, b):
    texts, moved_from_variant = tk.value_copies(a, b)
    assert texts[1:] == [texts[0]] * (len(texts) - 1)
    assert moved_from_variant == tk.value_info(a)[0]


@pytest.mark.parametrize("desc", [
    ("list", [("str", "first item, long enough for the heap"), ("i64", 2)]),
    ("list", [("list", [("i64", 1), ("str", "inner")])]),
    ("list", [("i64", 3)]),
    ("dict", [("k", ("list", [("str", "deep")]))]),
    ("return", ("list", [("str", "boxed")])),
    ("return", ("i64", 4)),
], ids=["list-str", "list-list", "list-plain", "dict", "return-list", "return-plain"])
def test_overwritten_by_its_own_part(desc):
    part, by_copy, by_move = tk.own_part(desc)
    assert by_copy == part
    assert by_move == part


@pytest.mark.parametrize("variant,payload", [
    ("EvalErr", ("bad",)),
    ("UnsupportedBinaryOpErr", ("+", "i64", "sym")),
    ("HandleOutOfRangeErr", (-3, 9)),
    ("MismatchedArgTypeErr", ("i64", 2, "str")),
    ("NotSupportedSeriesTypeErr", (pa.large_list(pa.int8()),)),
    ("NotSeriesErr", ()),
])
def test_error_copies_keep_kind_and_payload(variant, payload):
    _, message = tk.err_message(variant, *payload)
    equal, messages = tk.err_copies(variant, *payload)
    assert equal
    assert messages == [message] * 4


def test_default_error_is_a_plain_empty_err():
    assert tk.default_err() == (0, "", 0, "")
