"""The lexer: token kinds, texts and byte spans, first-match order, recovery."""
import pytest

import corehost_testkit as tk

TEXT_KINDS = {"Null", "Bool", "Hex", "Timestamp", "Datetime", "Duration", "Date", "Time", "Int", "Float",
              "Symbol", "Str", "Column", "Op", "Id"}


def shown(source):
    """Tokens of a source in their display form, e.g. ["Id'x'", "Int'-1'"]."""
    tokens, errors = tk.lex(source)
    assert errors == [], errors
    out = []
    for kind, text, _, _ in tokens:
        out.append(f"{kind}'{text}'" if kind in TEXT_KINDS or kind == "Punc" else kind)
    return out


@pytest.mark.parametrize("source, expected", [
    # minus signs belong to the number that follows them
    ("x-1", ["Id'x'", "Int'-1'"]),
    ("x - 1", ["Id'x'", "Op'-'", "Int'1'"]),
    ("1-1", ["Int'1'", "Int'-1'"]),
    ("1 -1", ["Int'1 -1'"]),
    ("x:-1", ["Id'x'", "Op':-'", "Int'1'"]),
    ("x*-1", ["Id'x'", "Op'*-'", "Int'1'"]),
    ("-x", ["Op'-'", "Id'x'"]),
    ("--1", ["Op'--'", "Int'1'"]),
    ("f[-1]", ["Id'f'", "Punc'['", "Int'-1'", "Punc']'"]),
    ("x< -1", ["Id'x'", "Op'<'", "Int'-1'"]),
    ("x<-1", ["Id'x'", "Op'<-'", "Int'1'"]),
    ("-.5", ["Op'-.'", "Int'5'"]),
    # identifiers, dotted names, keywords and operator words
    ("a.b.c", ["Id'a.b.c'"]),
    ("a.b.", ["Id'a.b'", "Op'.'"]),
    ("a.1", ["Id'a'", "Op'.'", "Int'1'"]),
    (".5", ["Op'.'", "Int'5'"]),
    ("1.", ["Int'1'", "Op'.'"]),
    ("_x", ["Op'_'", "Id'x'"]),
    ("x_1", ["Id'x_1'"]),
    ("x._y _a.b", ["Id'x._y'", "Id'_a.b'"]),
    (".fn.delete a.if .true", ["Id'.fn.delete'", "Id'a.if'", "Id'.true'"]),
    ("true false TRUE", ["Bool'true'", "Bool'false'", "Id'TRUE'"]),
    ("function fn select.x If", ["Fn", "Id'fn'", "Id'select.x'", "Id'If'"]),
    ("if else while try catch return raise", ["If", "Else", "While", "Try", "Catch", "Return", "Raise"]),
    ("select update delete by from where limit", ["Select", "Update", "Delete", "By", "From", "Where", "Limit"]),
    ("2 xbar t", ["Int'2'", "Op'xbar'", "Id't'"]),
    ("a in b Mod mod", ["Id'a'", "Op'in'", "Id'b'", "Id'Mod'", "Op'mod'"]),
    ("x:1;y:2", ["Id'x'", "Op':'", "Int'1'", "Punc';'", "Id'y'", "Op':'", "Int'2'"]),
    ("<= :: +- */", ["Op'<='", "Op'::'", "Op'+-'", "Op'*/'"]),
    ("(){}[],", ["Punc'('", "Punc')'", "Punc'{'", "Punc'}'", "Punc'['", "Punc']'", "Punc','"]),
    # comments
    ("// note\nx", ["Comment", "Id'x'"]),
    ("// note", ["Op'//'", "Id'note'"]),
    ("/* a */b", ["Comment", "Id'b'"]),
    ("/* /* */ */", ["Comment", "Op'*/'"]),
    # strings, columns, symbols
    ('"a\\tb"', ["Str'a\\tb'"]),
    ('"it\'s" \'say "hi"\'', ["Str'it's'", "Column'say \"hi\"'"]),
    ('"" \'\'', ["Str''", "Column''"]),
    ('"two\nlines"', ["Str'two\nlines'"]),
    ("`a`b `c", ["Symbol'`a`b'", "Symbol'`c'"]),
    ("`a.b:c/d_e-f", ["Symbol'`a.b:c/d_e-f'"]),
    ("`a+b", ["Symbol'`a'", "Op'+'", "Id'b'"]),
    ("`", ["Symbol'`'"]),
    # integers
    ("7 -7 0", ["Int'7 -7 0'"]),
    ("-0", ["Int'-0'"]),
    ("7i 7u8", ["Int'7i'", "Int'7u8'"]),
    ("-7h", ["Int'-7h'"]),
    ("7i123", ["Int'7i123'"]),
    ("0ni", ["Int'0ni'"]),
    ("0n 0nh", ["Int'0n 0nh'"]),
    ("1 2 3u8", ["Int'1 2 3u8'"]),
    ("1 0n 0n", ["Int'1 0n 0n'"]),
    ("0n 0n 5 0n 7i", ["Int'0n 0n 5 0n 7i'"]),
    ("0n 1  2", ["Int'0n 1'", "Int'2'"]),
    ("1i 2", ["Int'1i'", "Int'2'"]),
    ("1  2", ["Int'1'", "Int'2'"]),
    ("1\t2", ["Int'1\t2'"]),
    ("1\n2", ["Int'1\n2'"]),
    ("1 2 ", ["Int'1 2'"]),
    ("12abc", ["Int'12'", "Id'abc'"]),
    ("7in", ["Int'7i'", "Id'n'"]),
    ("7I", ["Int'7'", "Id'I'"]),
    ("007", ["Int'0'", "Int'0'", "Int'7'"]),
    ("-0n", ["Int'-0'", "Id'n'"]),
    # floats
    ("1.5 -1.5", ["Float'1.5 -1.5'"]),
    ("1.5e3", ["Float'1.5e3'"]),
    ("1.5E3", ["Float'1.5E3'"]),
    ("1.5e-3", ["Float'1.5e-3'"]),
    ("1.5e32", ["Float'1.5e32'"]),
    ("1.5e", ["Float'1.5e'"]),
    ("1.5f64", ["Float'1.5f64'"]),
    ("1.5f7", ["Float'1.5f7'"]),
    ("1.5e5f", ["Float'1.5e5f'"]),
    ("2f", ["Float'2f'"]),
    ("-3f64", ["Float'-3f64'"]),
    ("1e5", ["Float'1e5'"]),
    ("1e-5", ["Float'1e'", "Int'-5'"]),
    ("1.5e+3", ["Float'1.5e'", "Op'+'", "Int'3'"]),
    ("1.5e05", ["Float'1.5e0'", "Int'5'"]),
    ("1.5e 2", ["Float'1.5e'", "Int'2'"]),
    ("0w", ["Float'0w'"]),
    ("-0w", ["Float'-0w'"]),
    ("-0we", ["Float'-0we'"]),
    ("0nf", ["Float'0nf'"]),
    ("0n 0nf", ["Float'0n 0nf'"]),
    ("0n 0n 1.5 2 0n -0w", ["Float'0n 0n 1.5 2 0n -0w'"]),
    ("0n 0w", ["Float'0n 0w'"]),
    ("0n 1 2.5", ["Int'0n 1 2'", "Op'.'", "Int'5'"]),
    ("0n 2f", ["Int'0n 2'", "Id'f'"]),
    ("1.5 0n 0n 2", ["Float'1.5 0n 0n 2'"]),
    ("1.5 2f", ["Float'1.5 2f'"]),
    ("1.5 1e5", ["Float'1.5 1e5'"]),
    ("1.5 - 2.5", ["Float'1.5'", "Op'-'", "Float'2.5'"]),
    ("1.5-2.5", ["Float'1.5'", "Float'-2.5'"]),
    ("1.5  2.5", ["Float'1.5'", "Float'2.5'"]),
    ("1 2 3f", ["Float'1 2 3f'"]),
    ("-1 0n 3e", ["Float'-1 0n 3e'"]),
    ("1 2 3.0", ["Int'1 2 3'", "Op'.'", "Int'0'"]),
    ("1 0w", ["Int'1 0'", "Id'w'"]),
    ("01.5", ["Int'0'", "Float'1.5'"]),
    ("1.5.2", ["Float'1.5'", "Op'.'", "Int'2'"]),
    ("1.5abc", ["Float'1.5'", "Id'abc'"]),
    ("1.5F", ["Float'1.5'", "Id'F'"]),
    ("1E5", ["Int'1'", "Id'E5'"]),
    ("+1.5", ["Op'+'", "Float'1.5'"]),
    ("2024.01", ["Float'2024.01'"]),
    # nulls, hex, booleans
    ("0n", ["Null'0n'"]),
    ("0n 0n 0n", ["Null'0n 0n 0n'"]),
    ("0n  0n", ["Null'0n'", "Null'0n'"]),
    ("0nx", ["Null'0n'", "Id'x'"]),
    ("0n i", ["Null'0n'", "Id'i'"]),
    ("0x1f 0xABC", ["Hex'0x1f'", "Hex'0xABC'"]),
    ("0x", ["Int'0'", "Id'x'"]),
    ("0X1f", ["Int'0'", "Id'X1f'"]),
    ("0x1g", ["Hex'0x1'", "Id'g'"]),
    ("-0x1f", ["Int'-0'", "Id'x1f'"]),
    ("1b 0101b", ["Bool'1b'", "Bool'0101b'"]),
    ("102b", ["Int'102'", "Id'b'"]),
    ("101B", ["Int'101'", "Id'B'"]),
    ("1 0b", ["Int'1 0'", "Id'b'"]),
    ("-1b", ["Int'-1'", "Id'b'"]),
    # temporal literals
    ("2024.01.02 2024.01.03", ["Date'2024.01.02 2024.01.03'"]),
    ("0000.01.01 20240.01.02", ["Date'0000.01.01 20240.01.02'"]),
    ("2024.13.45", ["Date'2024.13.45'"]),
    ("2024.01.023", ["Date'2024.01.02'", "Int'3'"]),
    ("2024.1.2", ["Float'2024.1'", "Op'.'", "Int'2'"]),
    ("12:30:00 12:30:01.5", ["Time'12:30:00 12:30:01.5'"]),
    ("12:30:00.1234567891", ["Time'12:30:00.123456789'", "Int'1'"]),
    ("12:30:00.", ["Time'12:30:00'", "Op'.'"]),
    ("99:99:99", ["Time'99:99:99'"]),
    ("12:30", ["Int'12'", "Op':'", "Int'30'"]),
    ("2024.01.02D12:30:00.5", ["Timestamp'2024.01.02D12:30:00.5'"]),
    ("2024.01.02D", ["Timestamp'2024.01.02D'"]),
    ("2024.01.02D12:30", ["Timestamp'2024.01.02D'", "Int'12'", "Op':'", "Int'30'"]),
    ("2024.01.02T12:30:00", ["Datetime'2024.01.02T12:30:00'"]),
    ("2024.01.02T", ["Datetime'2024.01.02T'"]),
    ("2024.01.02d12:30:00", ["Date'2024.01.02'", "Id'd12'", "Op':'", "Int'30'", "Op':'", "Int'0'", "Int'0'"]),
    ("1D12:30:00", ["Duration'1D12:30:00'"]),
    ("1D -1D 0D -0D", ["Duration'1D -1D 0D -0D'"]),
    ("2024D12:00:00", ["Duration'2024D12:00:00'"]),
    ("1Dx", ["Duration'1D'", "Id'x'"]),
    ("01D", ["Int'0'", "Duration'1D'"]),
    ("1D 12:30:00", ["Duration'1D'", "Time'12:30:00'"]),
    ("1D 2024.01.02", ["Duration'1D'", "Date'2024.01.02'"]),
    ("x-1D", ["Id'x'", "Duration'-1D'"]),
    ("2024.01.02\t2024.01.03", ["Date'2024.01.02\t2024.01.03'"]),
    ("12:30:00 0n", ["Time'12:30:00'", "Null'0n'"]),
    ("2024.01.02D12:30:00 2024.01.03", ["Timestamp'2024.01.02D12:30:00'", "Date'2024.01.03'"]),
    ("2024.01.02D 2024.01.03D", ["Timestamp'2024.01.02D 2024.01.03D'"]),
    ("2024.01.02 2024.01.03D12:30:00",
     ["Date'2024.01.02 2024.01.03'", "Id'D12'", "Op':'", "Int'30'", "Op':'", "Int'0'", "Int'0'"]),
    # whitespace: any White_Space character, around tokens and between vector items
    ("\r\n\t x \u3000", ["Id'x'"]),
    ("1\u00a02", ["Int'1\u00a02'"]),
    ("", []),
])
def test_token_kinds_and_texts(source, expected):
    assert shown(source) == expected


def test_spans_count_bytes_and_exclude_whitespace():
    tokens, errors = tk.lex('"\u00e9" x')
    assert errors == []
    assert tokens == [("Str", "\u00e9", 0, 4), ("Id", "x", 5, 6)]
    tokens, _ = tk.lex("  ab  \u3000cd ")
    assert [(t[2], t[3]) for t in tokens] == [(2, 4), (9, 11)]


@pytest.mark.parametrize("source, tokens, errors", [
    # a character that begins no token is skipped with one error over it
    ("a \u00a7 b", ["Id'a'", "Id'b'"], [(2, 4, "\u00a7")]),
    ("a \u00a7\u00a7 b", ["Id'a'", "Id'b'"], [(2, 4, "\u00a7")]),
    ("a \\ b", ["Id'a'", "Id'b'"], [(2, 3, "\\")]),
    ("a \x01 b", ["Id'a'", "Id'b'"], [(2, 3, "\x01")]),
    # the byte-order mark is not whitespace
    ("\ufeffx", ["Id'x'"], [(0, 3, "\ufeff")]),
    # two separate stretches give two errors
    ("\u00a7 a \u00a7 b", ["Id'a'", "Id'b'"], [(0, 2, "\u00a7"), (5, 7, "\u00a7")]),
    # unterminated string: the error stands at the end, the rest lexes afresh
    ('"abc', ["Id'abc'"], [(4, 4, None)]),
    ("'abc", ["Id'abc'"], [(4, 4, None)]),
    # a bad escape stops the string at the escaped character
    ('"a\\x" y', ["Id'a'", "Id'x'", "Id'y'"], [(3, 4, "x"), (2, 3, "\\"), (7, 7, None)]),
])
def test_recovery_records_one_error_per_skipped_stretch(source, tokens, errors):
    got_tokens, got_errors = tk.lex(source)
    assert got_tokens is not None
    shown_tokens = [f"{k}'{t}'" for k, t, _, _ in got_tokens]
    assert shown_tokens == tokens
    assert [(s, e, f) for s, e, f, _ in got_errors] == errors


def test_bad_escapes_differ_between_strings_and_columns():
    assert tk.lex('"\\n"')[0] == [("Str", "\\n", 0, 4)]
    assert tk.lex('"\\\'"')[1] != []          # an apostrophe is no string escape
    assert tk.lex("'\\''")[0] == [("Column", "\\'", 0, 4)]
    assert tk.lex("'\\\"'")[1] != []          # a double quote is no column escape


@pytest.mark.parametrize("source, error", [
    # nothing readable after the bad character: the end check joins in
    ("a \u00a7", (2, 4, "\u00a7", "end of input")),
    # a blank alone: the error stands at the end of the source
    (" ", (1, 1, None, None)),
    ("\n\t", (2, 2, None, None)),
])
def test_text_that_cannot_be_consumed_gives_no_tokens(source, error):
    tokens, errors = tk.lex(source)
    assert tokens is None
    assert len(errors) == 1
    start, end, found, expected = errors[0]
    assert (start, end, found) == error[:3]
    if error[3]:
        assert error[3] in expected
        assert "identifier" in expected


def test_unterminated_block_comment_falls_back_to_operators():
    assert shown("/* a") == ["Op'/*'", "Id'a'"]


def test_invalid_utf8_is_an_error_not_a_crash():
    lexed, errors = tk.lex_bytes(b"x \xff y")
    assert not lexed
    assert [(s, e, f) for s, e, f, _ in errors] == [(2, 3, "\\xff")]
    lexed, errors = tk.lex_bytes(b"\xed\xa0\x80")  # an encoded surrogate
    assert not lexed and errors


@pytest.mark.parametrize("source", [
    '"' + '\\"' * 20000,            # an unterminated string full of escaped quotes
    "'" + "\\'" * 20000 + "\\x",    # a column that ends in a bad escape
    "\u00a7" + " " * 50000 + "\u00a7",
])
def test_recovery_over_long_unreadable_text_finishes(source):
    tokens, errors = tk.lex(source)
    assert errors
