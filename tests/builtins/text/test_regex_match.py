"""like and match: regular expressions over texts, symbols, their series and
query columns."""
import polars as pl
import pytest
from polars.testing import assert_frame_equal, assert_series_equal

from ops_support import call, err, series_of

tk = pytest.importorskip("corehost_testkit")

SIZE_LIMIT = err("Err", "Compiled regex exceeds size limit of 10485760 bytes.")
HUGE = rb"\pL{1000}"


def cls_err(pos, cls, got):
    return err("Err", f"Expect data type '{cls}' for '{pos}' argument , got '{got}'.")


@pytest.mark.parametrize(
    "name, strings, pattern, expected",
    [
        ("like", "abc", b"b", ("bool", True)),  # a symbol is matched by its text
        ("like", "abc", b"^b", ("bool", False)),
        ("like", b"line1\nline2", b"^line2", ("bool", False)),  # ^ is the start of the whole text
        ("like", b"a\nb", b"a.b", ("bool", False)),  # the dot does not match a line feed
        ("like", b"ABC", b"b", ("bool", False)),
        ("like", "日本語", "本.".encode(), ("bool", True)),
        ("like", "٣".encode(), rb"^\d$", ("bool", True)),  # classes are Unicode sets
        ("match", "é é".encode(), rb"\w", ("i64", 2)),
        ("match", b"banana", b"an", ("i64", 2)),
        ("match", b"banana", b"ana", ("i64", 1)),  # matches do not overlap
        ("match", b"baaa", b"a*", ("i64", 2)),  # no empty match where the last one ended
        ("match", b"banana", b"a*", ("i64", 4)),
        ("match", b"", b"", ("i64", 1)),
        ("match", "ééa", b"a*", ("i64", 3)),  # empty matches step over whole characters
        ("match", b"abc", b"x", ("i64", 0)),
        ("like", b"x", pl.Series(["a"]), err("UnsupportedUnaryOpErr", "Unsupported unary op 'like' for 'str'")),
        ("match", "x", pl.Series(["a"]), err("UnsupportedUnaryOpErr", "Unsupported unary op 'match' for 'sym'")),
        ("like", b"x", "a", cls_err(2, "str | str(s)", "sym")),
        ("match", 5, b"a", cls_err(1, "str(s) | sym(s)", "i64")),
        ("like", 5, "a", err("Err", "Expect data type 'str(s) | sym(s)' for '1' argument , got 'i64'. "
                                    "Expect data type 'str | str(s)' for '2' argument , got 'sym'.")),
        ("like", pl.Series([1]), b"a", cls_err(1, "str(s) | sym(s)", "i64s")),
        ("like", b"x", HUGE, SIZE_LIMIT),
        ("match", b"x", HUGE, SIZE_LIMIT),
    ],
    ids=lambda v: v if isinstance(v, str) and v in ("like", "match") else None,
)
def test_atoms_and_class_errors(name, strings, pattern, expected):
    assert call(name, strings, pattern) == expected


@pytest.mark.parametrize("name", ["like", "match"])
def test_atom_with_a_bad_pattern_reports_the_engines_text(name):
    out = call(name, b"x", b"(")
    assert out[:2] == ("error", "Err") and "missing )" in out[2] and not out[2].startswith("regex error")


TEXTS = pl.Series("s", ["ab", None, "cd"])


@pytest.mark.parametrize("strings", [TEXTS, TEXTS.cast(pl.Categorical)], ids=["str", "cat"])
def test_series_with_one_pattern(strings):
    assert_series_equal(series_of("like", strings, b"a"), pl.Series("s", [True, None, False]))
    assert_series_equal(series_of("match", strings, b"a"), pl.Series("s", [1, None, 0], dtype=pl.UInt32))


def test_series_with_one_pattern_per_row_matches_polars():
    strings = pl.Series("s", ["abc", "xyz", None, "aaa", "q"])
    patterns = pl.Series("p", ["^a", "y|z", "a", None, "q*"])
    frame = pl.DataFrame({"s": strings, "p": patterns})
    expected = frame.select(pl.col("s").str.contains(pl.col("p")).alias("like"),
                            pl.col("s").str.count_matches(pl.col("p")).alias("match"))
    assert_series_equal(series_of("like", strings, patterns), expected["like"].alias("s"))
    assert_series_equal(series_of("match", strings, patterns), expected["match"].alias("s"))


def test_one_pattern_series_spreads_for_like_but_not_for_match():
    strings = pl.Series("s", ["abc", "xyz", "b"])
    assert series_of("like", strings, pl.Series(["b"])).to_list() == [True, False, True]
    out = call("match", strings, pl.Series(["b"]))
    assert out[:2] == ("error", "Err") and "3" in out[2] and "1" in out[2]


def test_one_null_string_against_many_patterns():
    out = series_of("like", pl.Series("s", [None], dtype=pl.String), pl.Series(["a", "b", "c"]))
    assert out.to_list() == [None, None, None]


def test_null_pattern_gives_nulls():
    assert series_of("like", TEXTS, pl.Series([None], dtype=pl.String)).to_list() == [None, None, None]


@pytest.mark.parametrize(
    "name, strings, pattern, kind, fragment",
    [
        ("match", TEXTS, b"(", "UnsupportedUnaryOpErr", "Unsupported unary op 'match' for 'strs'"),
        ("match", TEXTS.cast(pl.Categorical), b"(", "UnsupportedUnaryOpErr", "Unsupported unary op 'match' for 'syms'"),
        ("like", TEXTS, b"(", "Err", "regex error: "),
        ("like", TEXTS, pl.Series(["a", "(", "b"]), "Err", "regex error: "),
        ("match", TEXTS, pl.Series(["a", "(", "b"]), "Err", "regex error: "),
        ("like", pl.Series("s", [], dtype=pl.String), b"(", "Err", "regex error: "),  # compiled even for no rows
        ("like", pl.Series("s", [None], dtype=pl.String), b"(", "Err", "regex error: "),
        ("like", TEXTS, pl.Series(["a", "b"]), "Err", "3"),
    ],
    ids=["match-one", "match-one-cat", "like-one", "like-rows", "match-rows", "like-empty", "like-null-rows",
         "like-lengths"],
)
def test_series_errors(name, strings, pattern, kind, fragment):
    out = call(name, strings, pattern)
    assert out[:2] == ("error", kind) and fragment in out[2], out


def test_empty_series_gives_empty_results():
    empty = pl.Series("s", [], dtype=pl.String)
    assert series_of("like", empty, b"a").dtype == pl.Boolean
    assert series_of("match", empty, b"a").dtype == pl.UInt32
    assert series_of("match", empty, b"a").len() == 0


# ---- query columns ----

FRAME = pl.DataFrame({"s": ["abc", "a.ca.c", "xa", None], "p": ["b", ".", "^x", "a"]})
SCAN = ("scan", FRAME.to_arrow())
LF = FRAME.lazy()


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("like", [("x", ("col", "s")), ("str", "^a")], LF.select(pl.col("s").str.contains("^a"))),
        ("like", [("x", ("col", "s")), ("x", ("col", "p"))], LF.select(pl.col("s").str.contains(pl.col("p")))),
        # match in a query counts the pattern's text literally.
        ("match", [("x", ("col", "s")), ("str", "a.c")], LF.select(pl.col("s").str.count_matches("a.c", literal=True))),
        ("match", [("x", ("col", "s")), ("x", ("col", "p"))],
         LF.select(pl.col("s").str.count_matches(pl.col("p"), literal=True))),
        ("like", [("sym", "xa"), ("x", ("col", "p"))],
         LF.select(pl.lit("xa").str.contains(pl.col("p")).alias("literal"))),
    ],
    ids=["like-atom", "like-rows", "match-literal", "match-literal-rows", "like-text-first"],
)
def test_query_columns(name, args, expected):
    assert_frame_equal(tk.builtin_collect(name, args, SCAN, "select"), expected.collect())


def test_query_filter():
    out = tk.builtin_collect("like", [("x", ("col", "s")), ("str", "c$")], SCAN, "filter")
    assert_frame_equal(out, LF.filter(pl.col("s").str.contains("c$")).collect())


def test_query_bad_pattern_fails_when_run():
    assert tk.builtin_expr("like", [("x", ("col", "s")), ("str", "(")])[0] == "expr"
    out = tk.builtin_collect("like", [("x", ("col", "s")), ("str", "(")], SCAN, "select")
    assert out[:2] == ("err!", "Err") and out[2].startswith("regex error: ")


def test_query_form_refuses_values_without_literal():
    out = tk.builtin_expr("match", [("x", ("col", "s")), ("list", [])])
    assert out == ("err!", "UnsupportedQueryValueTypeErr", "Unsupported value type 'list' as query expression")


# ---- the pattern dialect, against polars as the reference ----

DIALECT_TEXTS = pl.Series("s", ["banana", "baaa", "", "ééa", "a b  c", "٣", " ", "\u3000", "_", "x-y", "]", "\\d", None])


@pytest.mark.parametrize(
    "pattern",
    ["a*", "an", "", "x*", r"\s*", r"\w+", "b|", r"(?i)A", r"^\w$", r"^\d$", r"^\s$", r"^\W$", r"^\D$", r"^\S$",
     r"^[\w-]+$", r"^[\d]$", r"^[^\w]$", r"^[\D]$", r"^[]]$", r"^[[:alpha:]]$", r"^\\d$", r"^\w+\s\w+$"],
)
def test_dialect_matches_polars(pattern):
    frame = pl.DataFrame({"s": DIALECT_TEXTS})
    expected = frame.select(pl.col("s").str.contains(pattern).alias("like"),
                            pl.col("s").str.count_matches(pattern).alias("match"))
    assert_series_equal(series_of("like", DIALECT_TEXTS, pattern.encode()), expected["like"].alias("s"))
    assert_series_equal(series_of("match", DIALECT_TEXTS, pattern.encode()), expected["match"].alias("s"))


PLAIN_TEXTS = pl.Series("s", ["", "aaaa", "banana", "ééa", None, "a\nb", "xx" * 500, "日本語の本"])


@pytest.mark.parametrize("pattern", ["", "a", "aa", "ana", "é", "本", "zz", "x" * 7, "a\nb", "b a"])
@pytest.mark.parametrize("chunked", [False, True])
def test_plain_patterns_count_as_the_engine_would(pattern, chunked):
    """A pattern without operators is counted by finding it, the empty one
    included (a match before every character and at the end): the same
    counts as the regular-expression engine gives, over many rows."""
    strings = pl.concat([PLAIN_TEXTS] * 3000, rechunk=not chunked)
    got = series_of("match", strings, pattern.encode())
    want = pl.DataFrame({"s": strings}).select(pl.col("s").str.count_matches(pattern, literal=True)
                                                .cast(pl.UInt32))["s"]
    assert_series_equal(got, want)
    one = [call("match", t.encode(), pattern.encode()) for t in PLAIN_TEXTS.drop_nulls()]
    assert [v[1] for v in one] == want.drop_nulls().to_list()[:len(one)]


def test_match_in_a_query_counts_the_empty_pattern_per_character():
    import corehost
    e = corehost.HostCore(tarvik=True)
    e.set_var("t", pl.DataFrame({"s": PLAIN_TEXTS}))
    got = e.eval('select n: match[s; ""] from t', "")["n"]
    assert got.to_list() == [1, 5, 7, 4, None, 4, 1001, 6]


# ---- one pattern over many rows: plain searches and pieces found before the engine ----

SEARCH_TEXTS = ["", "a", "special requests", "requests special", "special deposits and slyly requests",
                "special\nrequests", "xx special yy requests zz" * 3, "ab.c a+b a$b [x]b", "aab", "ABC abc",
                "été à l'ouest", "日本語の本", "a\\b", "x" * 40 + "requests", None]
SEARCH_PATTERNS = [
    "", "^", "$", "^$", "a", "^a", "b$", "^aab$", "special", "special.*requests", "^special.*requests$",
    "special.+requests", "spe?cial", "specials?", "s+pecial", "x*requests", "(special|requests)", "(?:de|re)quests",
    "special|nothing", "[sr]equests", "[]a]b", "[^a]b", r"a\.c", r"a\+b", r"a\$b", r"\[x\]", r"a\\b", r"\bspecial",
    r"\d", r"\w+s$", "été?", "é+t", "本.$", "(?i)ABC", "(?i)SPECIAL", "a{2}b", r"\Qa.c\E", r"\x61b", r"\pLb",
    "[[:alpha:]]b", "(a)(b)", "a()b",
]


@pytest.mark.parametrize("chunked", [False, True])
def test_one_pattern_over_many_rows_agrees_with_the_engine_per_text(chunked):
    """Every pattern, over texts repeated past several pieces of rows, as
    views, as plain texts and as symbols, gives what the engine gives for
    each text on its own (and what polars gives)."""
    base = pl.Series("s", SEARCH_TEXTS, dtype=pl.String)
    strings = pl.concat([base] * 1500, rechunk=not chunked)
    for pattern in SEARCH_PATTERNS:
        one = {t: call("like", t.encode(), pattern.encode())[1] for t in SEARCH_TEXTS if t is not None}
        want = pl.Series("s", [one.get(t) for t in SEARCH_TEXTS] * 1500, dtype=pl.Boolean)
        if "\\Q" not in pattern and "\\x61" not in pattern:
            polars = pl.DataFrame({"s": base}).select(pl.col("s").str.contains(pattern))["s"]
            assert polars.to_list() == want.to_list()[:len(SEARCH_TEXTS)], pattern
        for kind in (strings, strings.cast(pl.Categorical)):
            assert_series_equal(series_of("like", kind, pattern.encode()), want, check_names=False), pattern


def test_one_pattern_in_a_query_filter_and_column():
    import corehost
    e = corehost.HostCore(tarvik=True)
    rows = pl.DataFrame({"c": (SEARCH_TEXTS * 2000), "n": range(len(SEARCH_TEXTS) * 2000)})
    e.set_var("t", rows)
    for pattern in ["special.*requests", "^special", "requests$", "(?i)abc", "a{2}b"]:
        want = rows.filter(pl.col("c").str.contains(pattern))
        assert_frame_equal(e.eval(f'select from t where c like "{pattern}"', ""), want)
        got = e.eval(f'select m: c like "{pattern}" from t', "")["m"]
        assert_series_equal(got, rows["c"].str.contains(pattern).alias("m"))


@pytest.mark.parametrize("chunked", [False, True])
@pytest.mark.parametrize("pattern", ["a+", "[.]", "[[:alpha:]]+", "é|本", "x*"])
def test_counts_of_a_pattern_over_many_rows_in_row_order(chunked, pattern):
    """A pattern the engine must run counts over slices of the rows on the
    pool; every row's count lands in its place, nulls kept."""
    import corehost
    base = pl.Series("s", SEARCH_TEXTS, dtype=pl.String)
    strings = pl.concat([base] * 9000, rechunk=not chunked)
    e = corehost.HostCore(tarvik=True)
    for kind in (strings, strings.cast(pl.Categorical)):
        e.set_var("xs", kind)
        got = e.eval(f'match[xs; "{pattern}"]', "")
        assert_series_equal(got, strings.str.count_matches(pattern).cast(pl.UInt32), check_names=False)
    e.set_var("xs", strings)
    with pytest.raises(Exception, match="Unsupported unary op 'match' for 'strs'"):
        e.eval('match[xs; "(a"]', "")
