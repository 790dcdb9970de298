"""trim, trims, trime, lowercase, uppercase, pad and replace over texts,
symbols, their series and query columns."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

import corehost
from ops_support import call, err, series_of

tk = pytest.importorskip("corehost_testkit")


def cls_err(pos, cls, got):
    return err("Err", f"Expect data type '{cls}' for '{pos}' argument , got '{got}'.")


def S(text):
    return ("str", text.encode())


MIXED = "\t  a b\u3000"


@pytest.mark.parametrize(
    "name, arg, expected",
    [
        ("trim", MIXED.encode(), S("a b")),
        ("trims", MIXED.encode(), S("a b\u3000")),
        ("trime", MIXED.encode(), S("\t  a b")),
        ("trim", " \t\n\u00a0\u2028 ".encode(), S("")),
        ("trims", "\u3000\u205f".encode(), S("")),
        ("trime", b"", S("")),
        ("trim", "\u200bx\ufeff".encode(), S("\u200bx\ufeff")),  # not whitespace
        ("trim", "\u0085x\u1680".encode(), S("x")),
        ("trim", "  s ", ("sym", "s")),
        ("uppercase", "straße".encode(), S("STRASSE")),
        ("lowercase", "ΣΑΣ".encode(), S("σας")),
        ("lowercase", "ΣΑΣ ΟΔΟΣ".encode(), S("σας οδος")),
        ("uppercase", "ǆ é 1".encode(), S("Ǆ É 1")),
        ("lowercase", "AbC", ("sym", "abc")),
        ("uppercase", 5, cls_err(1, "str(s) | sym(s)", "i64")),
        ("trim", pl.Series([1]), cls_err(1, "str(s) | sym(s)", "i64s")),
    ],
)
def test_atoms(name, arg, expected):
    assert call(name, arg) == expected


@pytest.mark.parametrize(
    "name, expected",
    [
        ("trim", ["a b", None, "", "x\u200b"]),
        ("trims", ["a b  ", None, "", "x\u200b"]),
        ("trime", ["  a b", None, "", "\u00a0x\u200b"]),
        ("uppercase", ["  A B  ", None, "   ", "\u00a0X\u200b"]),
    ],
)
@pytest.mark.parametrize("cat", [False, True], ids=["str", "sym"])
def test_series_keep_name_nulls_and_kind(name, expected, cat):
    s = pl.Series("s", ["  a b  ", None, "   ", "\u00a0x\u200b"])
    out = series_of(name, s.cast(pl.Categorical) if cat else s)
    want = pl.Series("s", expected)
    assert_series_equal(out, want.cast(pl.Categorical) if cat else want, categorical_as_str=True)


def test_case_of_a_series_matches_polars_where_polars_maps_fully():
    s = pl.Series("s", ["straße", "ΣΑΣ", "Ab", None, "ﬁ"])
    assert series_of("uppercase", s).to_list() == ["STRASSE", "ΣΑΣ", "AB", None, "FI"]
    assert series_of("lowercase", s).to_list() == ["straße", "σας", "ab", None, "ﬁ"]


@pytest.mark.parametrize(
    "length, text, expected",
    [
        (5, b"abc", S("abc  ")),
        (-5, b"abc", S("  abc")),
        (0, b"abc", S("abc")),
        (2, b"abc", S("abc")),
        (True, b"", S(" ")),
        (3, "äöü".encode(), S("äöü")),  # widths count characters
        (4, "äöü".encode(), S("äöü ")),
        (("u8", 4), b"a", S("a   ")),
        (-65535, b"", S(" " * 65535)),
    ],
)
def test_pad_atoms(length, text, expected):
    assert call("pad", length, text) == expected


@pytest.mark.parametrize("length", [70000, -65536, -(2**63)])
def test_pad_atom_refuses_wide_fields(length):
    out = call("pad", length, b"abc")
    assert out[:2] == ("error", "Err") and str(length) in out[2]


def test_pad_series_pads_every_row_without_an_atom_limit():
    s = pl.Series("s", ["ab", None, "abcdef"])
    assert series_of("pad", 4, s).to_list() == ["ab  ", None, "abcdef"]
    assert series_of("pad", -4, s).to_list() == ["  ab", None, "abcdef"]
    wide = series_of("pad", 70000, s)
    assert wide.str.len_chars().to_list() == [70000, None, 70000] and wide.name == "s"


def test_pad_series_too_wide_to_build_fails_cleanly():
    out = call("pad", 2**62, pl.Series("s", ["a"]))
    assert out[:2] == ("error", "Err")


@pytest.mark.parametrize(
    "args, expected",
    [
        ((5, "abc"), cls_err(2, "str | str(s)", "sym")),
        ((5, pl.Series(["a"]).cast(pl.Categorical)), cls_err(2, "str | str(s)", "syms")),
        ((1.5, b"abc"), cls_err(1, "bool | int", "f64")),
        ((1.5, ("col", "s")), cls_err(1, "bool | int", "f64")),  # the length is never an expression
    ],
)
def test_pad_class_errors(args, expected):
    assert call("pad", *args) == expected


@pytest.mark.parametrize(
    "text, pattern, replacement, expected",
    [
        (b"aaa", b"a", b"b", "bbb"),
        (b"2024-01-02", rb"(\d+)-(\d+)-(\d+)", b"$3/$2/$1", "02/01/2024"),
        (b"2024-01-02", rb"(?P<y>\d+)-(?P<m>\d+)-(?P<d>\d+)", b"${d}.${m}.$y", "02.01.2024"),
        (b"caaab", b"a+", b"-", "c-b"),
        (b"ab", b"(a)(b)", b"$2$1", "ba"),
        (b"ab", b"(a)(b)", b"$$", "$"),
        (b"ab", b"(a)(b)", b"${1}x", "ax"),
        (b"ab", b"(a)(b)", b"$1x", ""),  # group "1x" does not exist
        (b"ab", b"(a)(b)", b"[$9]", "[]"),
        (b"ab", b"(a)|(b)", b"<$2>", "<><b>"),  # a group outside the match inserts nothing
        (b"ab", b"a", b"$", "$b"),
        (b"ab", b"a", b"\\1", "\\1b"),
        (b"abc", b"b", b"$0$0", "abbc"),
        (b"banana", b"a*", b"-", "-b-n-n-"),
        ("é é".encode(), rb"\w", b"x", "x x"),
        (b"xy", rb"(?:x)([[(])?(y)", b"$2", "y"),
        (b"a(b", rb"\((b)", b"$1", "ab"),
    ],
)
def test_replace_atoms(text, pattern, replacement, expected):
    assert call("replace", text, pattern, replacement) == S(expected)
    assert call("replace", text.decode(), pattern, replacement) == ("sym", expected)


def test_replace_twelve_groups():
    pattern = b"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)"
    assert call("replace", b"abcdefghijkl", pattern, b"$12$11$1") == S("lka")


@pytest.mark.parametrize("strings", [b"x", pl.Series("s", [None], dtype=pl.String), pl.Series("s", [], dtype=pl.String)])
def test_replace_bad_pattern_fails_with_the_engines_text(strings):
    out = call("replace", strings, b"(", b"x")
    assert out[:2] == ("error", "Err") and "missing )" in out[2]


@pytest.mark.parametrize(
    "args, expected",
    [
        ((b"x", "a", b"b"), cls_err(2, "str", "sym")),
        ((b"x", b"a", "b"), cls_err(3, "str", "sym")),
        ((1, b"a", b"b"), cls_err(1, "str(s) | sym(s)", "i64")),
    ],
)
def test_replace_class_errors(args, expected):
    assert call("replace", *args) == expected


@pytest.mark.parametrize(
    "pattern, replacement",
    [("a", "-"), ("a*", "-"), ("(a)(n)", "$2$1"), ("(?P<x>a)", "[${x}]"), ("x*", "."), (r"\s+", "_"), ("$", "!"),
     ("^", "^")],
)
@pytest.mark.parametrize("cat", [False, True], ids=["str", "sym"])
def test_replace_series_matches_polars(pattern, replacement, cat):
    s = pl.Series("s", ["banana", None, "", "a b  c", "ααa"])
    expected = s.str.replace_all(pattern, replacement)
    out = series_of("replace", s.cast(pl.Categorical) if cat else s, pattern.encode(), replacement.encode())
    if cat:
        out = out.cast(pl.String)
    assert_series_equal(out, expected)


# ---- query columns, end to end ----

T = pl.DataFrame({"s": ["  ab ", None, "straße", "aaa"], "w": [1, 2, 3, 4]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(t=T)]


@pytest.mark.parametrize(
    "source, expected",
    [
        ('select u:uppercase s from t', pl.col("s").str.to_uppercase().alias("u")),
        ('select u:lowercase uppercase s from t', pl.col("s").str.to_uppercase().str.to_lowercase().alias("u")),
        ('select u:trim s from t', pl.col("s").str.strip_chars().alias("u")),
        ('select u:trims s from t', pl.col("s").str.strip_chars_start().alias("u")),
        ('select u:trime s from t', pl.col("s").str.strip_chars_end().alias("u")),
        ('select u:pad[7;s] from t', pl.col("s").str.pad_start(7).alias("u")),
        ('select u:pad[-7;s] from t', pl.col("s").str.pad_end(7).alias("u")),
        ('select u:replace[s;"a";"b"] from t', pl.col("s").str.replace("a", "b").alias("u")),
        ('select u:replace[s;"(a)(.)";"$2$1"] from t', pl.col("s").str.replace("(a)(.)", "$2$1").alias("u")),
    ],
)
def test_query_columns_match_polars(engine, source, expected):
    assert_frame_equal(engine.eval(source, ""), T.select(expected))


def test_query_replace_with_a_bad_pattern_fails_when_run(engine):
    with pytest.raises(Exception, match="missing \\)"):
        engine.eval('select u:replace[s;"(";"b"] from t', "")


# ---- many rows: the rewrite runs on slices of the rows in parallel ----

URLS = ["https://www.example.com/a/b?x=1", "http://погода.рф/", "", None, "ftp://nothing/here",
        "https://google.com/search?q=é", "http://a.b/" + "c" * 300]


@pytest.mark.parametrize("chunked", [False, True])
@pytest.mark.parametrize("cat", [False, True], ids=["str", "sym"])
def test_replace_over_many_rows_keeps_every_row_in_place(engine, chunked, cat):
    """Rows past many slices (and chunk bounds) come back in their order,
    nulls and empty texts kept, as polars rewrites them."""
    base = pl.Series("u", URLS * 20_000)
    rows = pl.concat([base.slice(0, 70_001), base.slice(70_001)], rechunk=not chunked)
    frame = pl.DataFrame({"u": rows.cast(pl.Categorical) if cat else rows, "k": range(len(rows))})
    engine.set_var("many", frame)
    pattern = "^https?://([^/]+)/.*$"
    got = engine.eval(f'select k, h: replace[u; "{pattern}"; "$1"] from many', "")
    want = pl.DataFrame({"k": frame["k"], "h": rows.str.replace(pattern, "$1")})
    assert_frame_equal(got, want)
    every = series_of("replace", rows, b"[aeiou]", b"_")
    assert_series_equal(every, rows.str.replace_all("[aeiou]", "_"), check_names=False)
    none = engine.eval(f'select h: replace[u; "{pattern}"; "$1"] from many where k < 0', "")
    assert none.height == 0 and none.schema == {"h": pl.String}


def test_replace_over_many_rows_with_a_bad_pattern_fails(engine):
    engine.set_var("many", pl.DataFrame({"u": URLS * 20_000}))
    with pytest.raises(Exception, match="missing \\)"):
        engine.eval('select h: replace[u; "(x"; "$1"] from many', "")
