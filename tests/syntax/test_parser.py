"""Both grammars: trees, the choice of syntax, syntax-error reports, nesting."""
import re

import pytest

import corehost_testkit as tk

ANSI = re.compile(r"\x1b\[[0-9;]*m")


def tree(name, source):
    text, report = tk.parse(name, source)
    assert report is None, ANSI.sub("", report)
    return text


def report(name, source):
    text, rep = tk.parse(name, source)
    assert text is None, text
    return rep


def plain(text):
    return ANSI.sub("", text)


T, B = "s.trv", "s.bru"


@pytest.mark.parametrize("name, source, expected", [
    # no precedence: tarvik folds right, brumo left
    (T, "1 + 2 * 3", "(Block (Binary 1 + (Binary 2 * 3)))"),
    (B, "1 + 2 * 3;", "(Block (Binary (Binary 1 + 2) * 3))"),
    (T, "10 - 4 - 3", "(Block (Binary 10 - (Binary 4 - 3)))"),
    (B, "10 - 4 - 3;", "(Block (Binary (Binary 10 - 4) - 3))"),
    (T, "a + f x", "(Block (Binary a + (Unary f x)))"),
    (T, "f g x", "(Block (Unary f (Unary g x)))"),
    (T, "a + b: 1", "(Block (Binary a + (Binary b : 1)))"),
    (T, "neg 1", "(Block (Unary neg 1))"),
    (T, "2 xbar t", "(Block (Binary 2 xbar t))"),
    (B, "f x", "(Block (StatementError f) (StatementError x))"),
    (T, "(+)", "(Block (Bracket +))"),
    (B, "-(x);", "(Block (Call - x))"),
    (T, "+[1;2]", "(Block (Call + 1 2))"),
    # collections
    (T, "(1)", "(Block (Bracket 1))"),
    (T, "(1;2;)", "(Block (List 1 2))"),
    (T, "()", "(Block (List))"),
    (T, "(+;-)", "(Block (List + -))"),
    (B, "[1, 2,];", "(Block (List 1 2))"),
    (B, "[];", "(Block (List))"),
    (B, "[[1 2, 3 4]];", "(Block (Matrix 1 2 3 4))"),
    (B, "[[1, 2]];", "(Block (Matrix 1 2))"),
    (B, "[[1, 2], [3, 4]];", "(Block (List (List 1 2) (List 3 4)))"),
    (T, "[[1 2; 3 4]]", "(Block (Matrix 1 2 3 4))"),
    (T, "{a: 1; b: 2}", "(Block (Dict (Pair a 1) (Pair b 2)))"),
    (B, "{a: 1, b: 2,};", "(Block (Dict (Pair a 1) (Pair b 2)))"),
    (T, "{}", "(Block (Dict))"),
    (T, "([] a: 1 2; b: 3 4)", "(Block (DataFrame (Pair a 1 2) (Pair b 3 4)))"),
    (T, "([] 1 2)", "(Block (DataFrame 1 2))"),
    (B, "([] a: 1 2, b: 3 4);", "(Block (DataFrame (Pair a 1 2) (Pair b 3 4)))"),
    (B, "([]);", "(Block (Bracket (List)))"),
    (T, '("a"; \'b\'; `c)', "(Block (List \"a\" 'b' `c))"),
    # calls and empty slots
    (T, "f[]", "(Block (Call f))"),
    (T, "f[;]", "(Block (Call f DelayedArg DelayedArg))"),
    (T, "f[1;]", "(Block (Call f 1 DelayedArg))"),
    (T, "f[;2]", "(Block (Call f DelayedArg 2))"),
    (T, "f[1;;2]", "(Block (Call f 1 DelayedArg 2))"),
    (B, "f();", "(Block (Call f))"),
    (B, "f(,);", "(Block (Call f DelayedArg DelayedArg))"),
    (B, "f(1,);", "(Block (Call f 1 DelayedArg))"),
    (T, "(1;2;3)[0]", "(Block (Call (List 1 2 3) 0))"),
    (T, "{[x] x}[1]", "(Block (Call (Fn [x] (Block x)) 1))"),
    (B, "(function(x) {x})(1);", "(Block (Call (Bracket (Fn [x] (Block (StatementError x)))) 1))"),
    (B, "f(1)(2)", "(Block (StatementError (Call f 1)) (StatementError (Bracket 2)))"),
    (T, "f x[1]", "(Block (Unary f (Call x 1)))"),
    (T, "f (1;2)", "(Block (Unary f (List 1 2)))"),
    (T, "count[select from t]", "(Block (Call count (Query Select [] from t)))"),
    # assignment
    (T, "x: y: 3", "(Block (Assign x (Assign y 3)))"),
    (T, "x[1;2]: 3", "(Block (Assign x [1 2] 3))"),
    (B, "x(1, 2): 3;", "(Block (Assign x [1 2] 3))"),
    (T, "x[0;]: 5", "(Block (Assign x [0] 5))"),
    (T, "x[;0]: 5", "(Block (Binary (Call x DelayedArg 0) : 5))"),
    (T, "x[1] + 2", "(Block (Binary (Call x 1) + 2))"),
    (T, "(x): 1", "(Block (Binary (Bracket x) : 1))"),
    # functions
    (T, "{[x;y] x+y}", "(Block (Fn [x y] (Block (Binary x + y))))"),
    (T, "{[x] x;}", "(Block (Fn [x] (Block x Nil)))"),
    (T, "{[x]}", "(Block (Fn [x] (Block Nil)))"),
    (B, "function(x, y) {x + y}", "(Block (StatementError (Fn [x y] (Block (StatementError (Binary x + y))))))"),
    (B, "function(x, y) {x + y;};", "(Block (Fn [x y] (Block (Binary x + y) Nil)))"),
    (B, "function() {};", "(Block (Fn [] (Block Nil)))"),
    (B, "function(a, b,) {};", "(Block (Fn [a b] (Block Nil)))"),
    # control flow
    (T, "$[c; a; b]", "(Block (IfElse c a b))"),
    (T, "$[c; a; b;]", "(Block (IfElse c a b Nil))"),
    (T, "$[]", "(Block (IfElse Nil))"),
    (B, "if {c; a; b}", "(Block (StatementError (IfElse c a (StatementError b))))"),
    (B, "if {c; a; b;};", "(Block (IfElse c a b Nil))"),
    (T, "if[c; a; b]", "(Block (If c (Block a b) Nil))"),
    (T, "if[]", "(Block (If Nil (Block) Nil))"),
    (T, "while[c; a;]", "(Block (While c (Block a Nil)))"),
    (T, "if[c; a]; b", "(Block (If c (Block a) Nil) b)"),
    (B, "if (c) { a }", "(Block (If c (Block (StatementError a)) Nil))"),
    (B, "while (c) { a; }", "(Block (While c (Block a Nil)))"),
    (T, "try [f[]] catch [g[err]]", "(Block (Try (Block (Call f)) err (Block (Call g err))))"),
    (B, "try {f();} catch (e) {g(e);}", "(Block (Try (Block (Call f) Nil) e (Block (Call g e) Nil)))"),
    (T, ":x", "(Block (Return x))"),
    (T, ":[x]", "(Block (Call : x))"),
    (T, "raise 1", "(Block (Raise 1))"),
    (B, "return 1;", "(Block (Return 1))"),
    (B, "function() { raise 2 }", "(Block (StatementError (Fn [] (Block (StatementError (Raise 2))))))"),
    # an else block runs as the branch of an always-true if
    (B, "if (c) { a; } else { b; }", "(Block (If c (Block a Nil) (If 1b (Block b Nil) Nil)))"),
    (B, "if (c) {a;} else if (d) {b;} else {e;}",
     "(Block (If c (Block a Nil) (If d (Block b Nil) (If 1b (Block e Nil) Nil))))"),
    # statements
    (B, "x: 1; y: 2", "(Block (Assign x 1) (StatementError (Assign y 2)))"),
    (B, "x: 1 y: 2", "(Block (StatementError (Assign x 1)) (StatementError (Assign y 2)))"),
    (T, "a; b; c", "(Block a b c)"),
    (T, "a; b; c;", "(Block a b c)"),
    (T, "", "(Block)"),
    (T, "/* only */ // a comment\n", "(Block)"),
    (T, "1 /* note */ + 2", "(Block (Binary 1 + 2))"),
    # queries
    (T, "select a, b: c + 1 by g from t where x > 1, y < 2 limit 10",
     "(Block (Query Select [a (Pair b (Binary c + 1))] by [g] from t where [(Binary x > 1) (Binary y < 2)] limit 10))"),
    (T, "select from t", "(Block (Query Select [] from t))"),
    (T, "update a: a + 1 from t where b", "(Block (Query Update [(Pair a (Binary a + 1))] from t where [b]))"),
    (T, "delete from t where x = 0", "(Block (Query Delete [] from t where [(Binary x = 0)]))"),
    (T, "delete a, b from t", "(Block (Query Delete [a b] from t))"),
    (B, "select a, b: sum(c) by d from t where x > 1 limit 10;",
     "(Block (Query Select [a (Pair b (Call sum c))] by [d] from t where [(Binary x > 1)] limit 10))"),
])
def test_trees(name, source, expected):
    assert tree(name, source) == expected


@pytest.mark.parametrize("name, source", [
    (T, "(;1)"), (T, "(1;;2)"), (T, "a;;b"), (T, "f[1][2]"), (T, "- 1"), (T, "{42}"), (T, "{x + 1}"),
    (T, "function"), (T, "a else b"), (T, "return 1"), (T, "try[a]"), (T, "if[c; a] b"), (T, "a +"),
    (T, "{\"a\": 1}"), (T, "{in: 1}"), (T, "([k: 1] v: 2)"), (T, "raise"),
    (T, "select a from t limit 5 where x"), (T, "delete a from t where x"), (T, "select a"),
    (B, ""), (B, "-x;"), (B, "if (c) {a;};"), (B, "x: if (c) {1} else {2};"), (B, "return;"),
    (B, "x: return 1;"), (B, "try { a } catch e { b }"), (B, "function {}"), (B, "[,1];"), (B, "[+, -];"),
    (B, "if (c) {a} else"), (B, "{ raise 2 }"),
])
def test_syntax_errors(name, source):
    assert "syntax error" in plain(report(name, source)).split("\n")[0]


@pytest.mark.parametrize("name, brumo", [
    ("repl.bru", True), (".bru", True), ("dir/x.bru", True),
    ("REPL.BRU", False), ("repl.bru ", False), ("repl", False), ("repl.trv", False), ("", False), ("bru", False),
])
def test_syntax_is_chosen_by_the_name(name, brumo):
    # juxtaposition exists only in tarvik; brumo reads two statements
    assert tree(name, "f x") == ("(Block (StatementError f) (StatementError x))" if brumo else "(Block (Unary f x))")


def test_spans_of_folded_chains_and_slots():
    text = tk.parse_debug(T, "1 + 2 * 3")[0]
    assert "Binary { span: 0..9, lhs: Lit((Int(\"1\"), 0..1)), op: (Op(\"+\"), 2..3), rhs: Binary { span: 4..9" in text
    text = tk.parse_debug(B, "1 + 2 * 3;")[0]
    assert text.startswith("Block(([Binary { span: 0..9, lhs: Binary { span: 0..5,")
    # an empty slot spans from the next token's start to the previous token's end
    assert "DelayedArg(5..4)" in tk.parse_debug(T, "f[1; ]")[0]
    text = tk.parse_debug(T, "f[1;]")[0]
    assert "args: ([Lit((Int(\"1\"), 2..3)), DelayedArg(4..4)], 1..5)" in text
    assert "args: ([], 2..2)" in tk.parse_debug(T, "f[]")[0]
    # tarvik try binds err at 0..0; an absent else is empty at the end of the block
    assert "err_id: Id((Id(\"err\"), 0..0))" in tk.parse_debug(T, "try[a] catch[b]")[0]
    assert "else_: Nil(8..8)" in tk.parse_debug(T, "if[c; a]")[0]
    # a brumo block closes with a Nil at its closing brace
    assert "Nil(10..10)], 7..11)), else_: Nil(11..11)" in tk.parse_debug(B, "if (c) {a;}")[0]


EXPECTED_REPORT = (
    "\x1b[31mError:\x1b[0m found 'Punc';'' syntax error\n"
    "   \x1b[34m-->\x1b[0m s.trv:1:3\n"
    "   \x1b[34m|\x1b[0m\n"
    " \x1b[34m1 |\x1b[0m a;;b\n"
    "   \x1b[34m|\x1b[0m   \x1b[31m^ found 'Punc';'' expected statement, or end of input\x1b[0m\n"
    "   \x1b[34m|\x1b[0m"
)


def test_full_report_of_a_syntax_error():
    assert report(T, "a;;b") == EXPECTED_REPORT


def test_report_carries_contexts_and_byte_offsets():
    text = plain(report(T, "x: (1;"))
    lines = text.split("\n")
    assert lines[0] == "Error: found end of input syntax error"
    assert "s.trv:1:7" in lines[1]
    assert "^ found end of input expected inline_expr" in text
    assert "while parsing this assignment" in text and "while parsing this binary" in text


def test_empty_brumo_source_reports_end_of_input_at_offset_zero():
    text = plain(report("repl.bru", ""))
    assert text.split("\n")[0] == "Error: found end of input syntax error"
    assert "repl.bru:1:1" in text
    assert "found end of input expected statements" in text


@pytest.mark.parametrize("name, source, message, column", [
    (T, "x[]: 3", "required at least one index for indices assignment", 2),
    (B, "x(): 3;", "required at least one index for indices assignment", 2),
    (T, "{[x; in] x}", "built-in functions cannot be used as parameter name", 6),
    (B, "function(in) {1}", "built-in functions cannot be used as parameter name", 10),
])
def test_checks_emit_errors_without_stopping_the_parse(name, source, message, column):
    text = plain(report(name, source))
    assert text.split("\n")[0] == "Error: " + message
    assert f"{name}:1:{column}" in text


def test_two_bad_parameters_give_two_reports():
    text = plain(report(T, "{[in; like] 1}"))
    assert text.count("Error: built-in functions cannot be used as parameter name") == 2


def test_custom_report_first_then_rewritten_failure():
    text = plain(report(T, "x[]: 1; ;;"))
    first, second = text.split("\nError: ")
    assert first.startswith("Error: required at least one index for indices assignment")
    assert "syntax error" not in first
    assert second.split("\n")[0].endswith("syntax error")
    assert "expected" in second  # the label keeps its wording


def test_an_emitted_error_is_dropped_with_its_alternative():
    # x[] is tried as an indexed assignment first; without ":" it is a call
    assert tree(T, "x[] + 1") == "(Block (Binary (Call x) + 1))"


def test_lexer_reports_are_not_rewritten():
    text = plain(report(T, "a \u00a7 b"))
    assert text.startswith("Error: found '\u00a7' expected ")
    assert "syntax error" not in text


def test_tabs_count_four_columns_in_reports():
    text = plain(report(T, "\ta;;b"))
    assert "|     a;;b" in text        # the tab widened to four columns
    assert "|       ^ found" in text


@pytest.mark.parametrize("name, source, errors", [
    # bad escapes on one line: one lexer error each and one at the end
    (B, '"' + "\\q" * 12_000 + '"', 12_001),
    (B, '"' + "\\q" * 500_000 + '"', 500_001),
    # operator words as parameters: one error of the grammar's checks each
    (T, "{[" + "in;" * 300_000 + "x] 1}", 300_000),
])
def test_a_source_full_of_errors_gets_a_small_report(name, source, errors):
    # ten reports in full, then a count of the rest
    text = plain(report(name, source))
    assert text.count("Error: ") == 10
    assert text.endswith(f"\n... and {errors - 10} more errors")
    assert len(text) < 10_000


def test_a_long_line_is_quoted_around_its_error():
    # the error sits 6,000 characters into the line: the excerpt is cut on
    # both sides, the caret still points at the second ";", the location
    # keeps the true column
    source = "(" + "1;" * 3000 + "1);;b" + ";c" * 3000
    column = source.index(";;") + 2
    lines = plain(report(T, source)).split("\n")
    assert lines[1].endswith(f"s.trv:1:{column}")
    quoted, label = lines[3], lines[4]
    assert quoted.startswith(" 1 | \u2026") and quoted.endswith("\u2026")
    assert len(quoted) < 200
    caret = label.index("^")
    assert quoted[caret - 1:caret + 2] == ";;b"


def test_a_huge_token_is_shown_by_its_start():
    text = plain(report(T, '{["' + "x" * 100_000 + '"] 1}'))
    assert len(text) < 2_000
    assert text.startswith("Error: found 'Str'xxxx") and "x\u2026' syntax error" in text.split("\n")[0]


def nested(depth):
    return {
        "tarvik brackets": (T, "(" * depth + "1" + ")" * depth),
        "tarvik calls": (T, "f[" * depth + "1" + "]" * depth),
        "brumo calls": (B, "f(" * depth + "1" + ")" * depth + ";"),
        "tarvik functions": (T, "{[x] " * depth + "x" + "}" * depth),
        "brumo else-if": (B, "if (c) {a} else " * depth + "{b}"),
        "brumo chain": (B, "1" + " + 1" * depth + ";"),
        "tarvik chain": (T, "1" + " + 1" * depth),
        "tarvik application": (T, "f " * depth + "x"),
    }


@pytest.mark.parametrize("kind", list(nested(1)))
def test_thirty_levels_of_nesting_parse(kind):
    name, source = nested(30)[kind]
    assert tk.parse(name, source)[1] is None


@pytest.mark.parametrize("kind", [k for k in nested(1) if "chain" not in k])
def test_very_deep_nesting_fails_cleanly(kind):
    name, source = nested(100_000)[kind]
    text = plain(report(name, source))
    assert text.startswith("Error: nesting too deep")


@pytest.mark.parametrize("kind", [k for k in nested(1) if "chain" in k])
def test_flat_operator_chains_of_any_length_parse(kind):
    name, source = nested(100_000)[kind]
    text, problem = tk.parse(name, source)
    assert problem is None
    assert text.count("(Binary") == 100_000


def test_mixed_deep_nesting_is_linear_enough():
    # brackets, calls and lists interleaved thirty levels deep, many times over
    level = "f[(g[1; (2; h[x])] + 3)]"
    source = ";".join(["x: " + "f[(" * 30 + "1" + ")]" * 30] * 200)
    assert tree(T, source).startswith("(Block (Assign x (Call f (Bracket")
    assert tree(T, level) == "(Block (Call f (Bracket (Binary (Call g 1 (List 2 (Call h x))) + 3))))"
