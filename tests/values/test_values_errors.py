"""Engine errors: every variant's message, and located reports."""
import pyarrow as pa
import pytest

import corehost_testkit as tk

MESSAGES = [
    ("Err", ("",), 0, ""),
    ("Err", ("plain text",), 0, "plain text"),
    ("EvalErr", ("x",), 1, "Failed to eval: x"),
    ("RaiseErr", ("x",), 2, "Err: x"),
    ("InvalidHandleErr", (-3,), 3, "Invalid Handle err -3"),
    ("HandleOutOfRangeErr", (1500, 1024), 4, "Handle number 1500 out of range, allowed range is 0..1024"),
    ("ParserErr", ("x",), 5, "Parser err: x"),
    ("MismatchedTypeErr", ("i64", "str"), 6, "Failed to refer i64 from str"),
    ("UnsupportedUnaryOpErr", ("neg", "str"), 7, "Unsupported unary op 'neg' for 'str'"),
    ("UnsupportedBinaryOpErr", ("+", "str", "i64"), 8, "Unsupported binary op '+' between 'str' and 'i64'"),
    ("UnsupportedQueryValueTypeErr", ("dict",), 9, "Unsupported value type 'dict' as query expression"),
    ("UnsupportedQueryUnaryOpErr", ("!",), 10, "Unsupported query unary op '!'"),
    ("UnsupportedQueryBinaryOpErr", ("#",), 11, "Unsupported query binary op '#'"),
    ("NotSupportedSeriesTypeErr", (pa.int8(),), 12, "Not supported series type int8."),
    ("NotAbleToDeserializeErr", (255,), 13, "Not able to deserialize type code '255'"),
    ("NotSeriesErr", (), 14, "Not series"),
    ("NotYetImplemented", ("x",), 15, "Not yet implemented 'x'"),
    ("MismatchedArgNumErr", (2, 3), 16, "Expect 2 argument(s), 3 given"),
    ("MismatchedArgNumFnErr", (1, 2), 17, "Expect 1 argument(s) function, 2 argument(s) function given"),
    ("MismatchedArgTypeErr", ("i64", 2, "str"), 18, "Expect 'i64' for '2' argument , got 'str'"),
    ("NameErr", ("x",), 19, "Name 'x' is not defined"),
    ("MismatchedLengthErr", (2, 3), 20, "Length error '2' vs '3'"),
    ("ForbiddenKeywordErr", ("select",), 21, "Forbidden 'select' keyword"),
    ("OsErr", ("x",), 22, "OS Err: 'x'"),
    ("ReadLockErr", ("x",), 23, "Failed to read lock 'x'"),
    ("WriteLockErr", ("x",), 24, "Failed to write lock 'x'"),
    ("NotAbleToSerializeErr", ("lf",), 25, "Not able to serialize lf"),
    ("NotSupportedKTypeErr", (0xF9,), 26, "Not supported k type 249."),
    ("NotSupportedKListErr", (99,), 27, "Not supported k list - k type 99."),
    ("NotSupportedKNestedListErr", (7,), 28, "Not supported nested list - k type 7."),
    ("NotSupportedKMixedListErr", (7, 249), 29, "Not supported mixed list - expected k type 7, but got 249."),
    ("DeserializationErr", ("as is",), 30, "as is"),
    ("NotSupportedKOperatorErr", (101,), 31, "Not supported k operator - k value 101."),
    ("ServerErr", ("type",), 32, 'Internal Server Error - "type"'),
    ("OverLengthErr", (), 33, "Length over i32::MAX."),
    (
        "NotSupportedNestedListTypeErr",
        (pa.list_(pa.string()),),
        34,
        "Not supported arrow nested list type list<item: string>.",
    ),
    ("MissingParCondErr", ("date",), 35, "Requires 'date' condition for this partitioned dataframe"),
]


@pytest.mark.parametrize("variant,payload,number,message", MESSAGES)
def test_messages(variant, payload, number, message):
    assert tk.err_message(variant, *payload) == (number, message)


def test_every_variant_is_covered():
    assert sorted({m[2] for m in MESSAGES}) == list(range(36))


@pytest.mark.parametrize(
    "text,quoted",
    [
        ('say "hi"\n', r'"say \"hi\"\n"'),
        ("tab\there\r\\", r'"tab\there\r\\"'),
        ("nul\0", r'"nul\0"'),
        ("it's", '"it\'s"'),
        ("bell\x07 \x7f", r'"bell\u{7} \u{7f}"'),
        ("naïve 日本", '"naïve 日本"'),
    ],
)
def test_server_error_quotes_its_text(text, quoted):
    assert tk.err_message("ServerErr", text)[1] == "Internal Server Error - " + quoted


@pytest.mark.parametrize(
    "source,offset,lines",
    [
        ("a\r\nbc", 4, ["--> s:2:2", "", "bc", " ^", "msg"]),
        ("a\nbc\nd", 3, ["--> s:2:2", "", "bc", " ^", "msg"]),
        ("a\rb", 2, ["--> s:2:1", "", "b", "^", "msg"]),
        ("\nx", 0, ["--> s:1:1", "", "", "^", "msg"]),
        ("\tx", 1, ["--> s:1:1", "", "\tx", "^", "msg"]),
        ("日x", 3, ["--> s:1:3", "", "日x", "  ^", "msg"]),
        ("e\u0301x", 3, ["--> s:1:2", "", "e\u0301x", " ^", "msg"]),
        ("ab cd\nef", 3, ["--> s:1:4", "", "ab cd", "   ^", "msg"]),
    ],
)
def test_located_report(source, offset, lines):
    assert tk.error_report(source, "s", offset, "msg") == "\n".join(lines)


def test_report_at_or_past_the_end_is_the_message_alone():
    assert tk.error_report("abc", "s", 3, "msg") == "msg"
    assert tk.error_report("abc", "s", 99, "msg") == "msg"
    assert tk.error_report("", "s", 0, "msg") == "msg"


def test_report_with_an_empty_source_name():
    assert tk.error_report("ab", "", 1, "m").startswith("--> :1:2\n")


@pytest.mark.parametrize(
    "source,offset",
    [("日本".encode(), 1), ("日本".encode(), 4), (b"a\r\nb", 2), (b"\xff\xfe\x80x", 2), (b"\r\r\n\n", 3)],
)
def test_report_at_odd_offsets_does_not_fail(source, offset):
    out = tk.error_report_bytes(source, offset)
    assert out.startswith(b"--> s:") and out.endswith(b"^\nm")
