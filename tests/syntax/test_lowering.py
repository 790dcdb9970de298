"""Syntax trees into evaluation nodes, through the whole parse entry: the
nodes of both syntaxes, values made while converting (tables, matrices,
function values), and trees the conversion must refuse without crashing."""
import re

import pyarrow as pa
import pytest

import corehost_testkit as tk

ANSI = re.compile(r"\x1b\[[0-9;]*m")
T, B = "t.trv", "s.bru"
NULL = ("Lit", ("null",))


def nodes(name, source, source_id=0):
    out = tk.lower(name, source, source_id)
    assert isinstance(out, list), ANSI.sub("", str(out))
    return out


def i64(n):
    return ("Lit", ("i64", n))


def ident(name, pos, source_id=0):
    return ("Id", name, source_id, pos)


def located_message(result):
    assert result[:2] == ("err!", "ParserErr"), result
    first = ANSI.sub("", result[2]).split("\n")[0]
    assert first.startswith("Parser err: Error: "), first
    return first[len("Parser err: Error: "):]


@pytest.mark.parametrize("name, source, expected", [
    # operators: the operator becomes a name at its own position
    (T, "x:1+2", [("AssignmentExp", "x", ("BinaryExp", ident("+", 3), i64(1), i64(2)))]),
    (B, "y: a - b - c;",
     [("AssignmentExp", "y", ("BinaryExp", ident("-", 9), ("BinaryExp", ident("-", 5), ident("a", 3), ident("b", 7)),
                              ident("c", 11)))]),
    (T, "neg 1", [("UnaryExp", ident("neg", 0), i64(1))]),
    # calls keep empty slots and their syntax
    (T, "f[1;;3]", [("FnCall", "Tarvik", 0, 0, ident("f", 0), [i64(1), ("DelayedArg",), i64(3)])]),
    (B, "g(1, 2);", [("FnCall", "Brumo", 0, 0, ident("g", 0), [i64(1), i64(2)])]),
    (T, "a f[x]", [("UnaryExp", ident("a", 0), ("FnCall", "Tarvik", 0, 2, ident("f", 2), [ident("x", 4)]))]),
    # assignment to parts
    (T, "x[1;2]: 3", [("IndexAssignmentExp", "x", [i64(1), i64(2)], i64(3))]),
    (B, "x(1, 2): 3;", [("IndexAssignmentExp", "x", [i64(1), i64(2)], i64(3))]),
    # brackets and statement wrappers leave no trace
    (T, "((1))", [i64(1)]),
    (B, "x", [ident("x", 0)]),
    # lists: the empty one is a value, others are nodes
    (T, "()", [("Lit", ("list", []))]),
    (T, "(1;x)", [("List", [i64(1), ident("x", 3)])]),
    (B, "[1, x];", [("List", [i64(1), ident("x", 4)])]),
    # dictionaries keep duplicate keys as written
    (T, "{a: 1; a: x}", [("Dict", ["a", "a"], [i64(1), ident("x", 10)])]),
    (B, "{};", [("Dict", [], [])]),
    # control flow
    (T, "$[c; a; b]", [("IfElse", [ident("c", 2), ident("a", 5), ident("b", 8)])]),
    (T, "if[c; a]", [("If", ident("c", 3), [ident("a", 6)], NULL)]),
    (B, "if (c) { a; }", [("If", ident("c", 4), [ident("a", 9), NULL], NULL)]),
    (T, "while[c; a;]", [("While", ident("c", 6), [ident("a", 9), NULL])]),
    (B, "while (c) { a; }", [("While", ident("c", 7), [ident("a", 12), NULL])]),
    (T, "try [f[]] catch [g[err]]",
     [("Try", [("FnCall", "Tarvik", 0, 5, ident("f", 5), [])], "err",
       [("FnCall", "Tarvik", 0, 17, ident("g", 17), [ident("err", 19)])])]),
    (B, "try {f();} catch (e) {g(e);}",
     [("Try", [("FnCall", "Brumo", 0, 5, ident("f", 5), []), NULL], "e",
       [("FnCall", "Brumo", 0, 22, ident("g", 22), [ident("e", 24)]), NULL])]),
    (T, ":x", [("Return", ident("x", 1))]),
    (B, "return 1;", [("Return", i64(1))]),
    (T, "raise 1", [("Raise", i64(1))]),
    # queries carry their kind
    (T, "select a, b: c by g from t where x > 1, y limit 10",
     [("Query", "Select", [ident("a", 7), ("ColExp", "b", ident("c", 13))], [ident("g", 18)], ident("t", 25),
       [("BinaryExp", ident(">", 35), ident("x", 33), i64(1)), ident("y", 40)], i64(10))]),
    (T, "update a: 1 from t", [("Query", "Update", [("ColExp", "a", i64(1))], [], ident("t", 17), [], None)]),
    (T, "delete from t where b", [("Query", "Delete", [], [], ident("t", 12), [ident("b", 20)], None)]),
    (T, "delete a, b from t", [("Query", "Delete", [ident("a", 7), ident("b", 10)], [], ident("t", 17), [], None)]),
    (B, "select from t limit 5;", [("Query", "Select", [], [], ident("t", 12), [], i64(5))]),
])
def test_statements(name, source, expected):
    assert nodes(name, source) == expected


def test_brumo_else_blocks_run_through_an_always_true_branch():
    (node,) = nodes(B, "if (c) {a;} else if (d) {b;} else {e;}")
    always = ("If", ("Lit", ("bool", True)), [ident("e", 35), NULL], NULL)
    assert node == ("If", ident("c", 4), [ident("a", 8), NULL],
                    ("If", ident("d", 21), [ident("b", 25), NULL], always))


def test_statements_in_order_and_positions_in_their_source():
    assert nodes(T, "x: 1; f[x]", source_id=7) == [
        ("AssignmentExp", "x", i64(1)),
        ("FnCall", "Tarvik", 7, 6, ("Id", "f", 7, 6), [("Id", "x", 7, 8)]),
    ]


@pytest.mark.parametrize("name, lang", [
    ("repl.bru", "Brumo"), (".bru", "Brumo"), ("REPL.BRU", "Tarvik"), ("repl.bru ", "Tarvik"),
    ("repl", "Tarvik"), ("repl.trv", "Tarvik"), ("", "Tarvik"),
])
def test_the_name_chooses_the_syntax(name, lang):
    # "f(1)" is a call in both syntaxes, f[1] only in tarvik
    source = "f(1);" if lang == "Brumo" else "f[1]"
    assert nodes(name, source)[0][1] == lang


@pytest.mark.parametrize("name, source", [(T, ""), (T, "/* only a comment */"), (T, "x: 1;"), (T, "x: 1")])
def test_tarvik_sources_may_be_empty_or_end_in_a_separator(name, source):
    out = nodes(name, source)
    assert out == ([] if "x" not in source else [("AssignmentExp", "x", i64(1))])


def test_syntax_errors_are_plain_errors_with_the_rewrite():
    kind_, variant, text = tk.lower(B, "")
    assert (kind_, variant) == ("err!", "Err")
    first = ANSI.sub("", text).split("\n")[0]
    assert first.endswith("found end of input syntax error")
    kind_, variant, text = tk.lower(T, "x: 1 + ?")
    assert variant == "Err" and "expected" in ANSI.sub("", text)  # lexer reports keep their wording


def test_the_first_statement_that_does_not_convert_ends_the_parse():
    message = located_message(tk.lower(T, "x: 1; y: 300u8; z: 0xabc"))
    assert message == "number too large to fit in target type"


class TestFunctionLiterals:
    def test_tarvik(self):
        source = "f: {[a;b] a+b}"
        (node,) = nodes(T, source, source_id=3)
        assert node == ("AssignmentExp", "f", ("Lit", (
            "fn", "{[a;b] a+b}", ["a", "b"], 3, 3, "Tarvik",
            [("BinaryExp", ("Id", "+", 3, 11), ("Id", "a", 3, 10), ("Id", "b", 3, 12))])))

    def test_brumo_text_is_the_literal_exactly_as_written(self):
        source = "h = 1;\nf: function(x,  y) {\n  x + y;\n};"
        (_, (_, _, (_, fn))) = nodes(B, source)
        kind, text, params, source_id, pos, lang, body = fn
        assert text == "function(x,  y) {\n  x + y;\n}"
        assert source[pos:pos + len(text)] == text
        assert (params, source_id, lang) == (["x", "y"], 0, "Brumo")
        assert body == [("BinaryExp", ident("+", 32), ident("x", 30), ident("y", 34)), NULL]

    def test_nested_functions_keep_their_own_text(self):
        (node,) = nodes(T, "{[x] {[y] y}}")
        inner = node[1][6][0]
        assert node[1][1] == "{[x] {[y] y}}" and inner[1][1:3] == ("{[y] y}", ["y"])
        assert inner[1][4] == 5

    def test_function_values_compare_by_their_nodes(self):
        assert tk.lowered_equal(T, "{[x] x+1}", T, "{[x] x+1}")
        assert not tk.lowered_equal(T, "{[x] x+1}", T, "{[x] x+2}")


class TestTableAndMatrixLiterals:
    def test_literal_vectors_make_the_table_now(self):
        (node,) = nodes(T, "([] 1 2 3; 4.5 5 6; `a`b`c)")
        assert node[0] == "Lit" and node[1][:2] == ("df", 3)
        table = pa.table(tk.literal_data(T, "([] 1 2 3; 4.5 5 6; `a`b`c)"))
        assert table.column_names == ["col00", "col01", "col02"]
        assert table.column("col01").to_pylist() == [4.5, 5.0, 6.0]

    def test_eleven_unnamed_columns(self):
        source = "([] " + "; ".join(f"{i} {i}" for i in range(11)) + ")"
        table = pa.table(tk.literal_data(T, source))
        assert table.column_names[9:] == ["col09", "col10"]

    def test_no_columns(self):
        assert nodes(T, "([])") == [("Lit", ("df", 0, []))]

    def test_other_items_leave_the_table_to_the_evaluator(self):
        assert nodes(T, "([] a: 1 2; 3 4)") == [("DataFrame", [
            ("ColExp", "a", ("Lit", ("series", "", "i64s", [("i64", 1), ("i64", 2)]))),
            ("Lit", ("series", "", "i64s", [("i64", 3), ("i64", 4)]))])]
        assert nodes(T, "([] 1 2; x)")[0][0] == "DataFrame"

    def test_columns_of_different_lengths_fail_at_the_literal(self):
        result = tk.lower(T, "t: ([] 1 2 3; 4 5)")
        assert located_message(result) == "Length error '3' vs '2'"
        assert "--> t.trv:1:4" in ANSI.sub("", result[2])

    def test_matrix_rows_are_the_items(self):
        assert nodes(T, "[[1 2 3; 4 5 6]]") == [("Lit", ("matrix", 2, 3, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]))]
        assert nodes(B, "[[1 2, 3.5 0n]];") == [("Lit", ("matrix", 2, 2, [1.0, 2.0, 3.5, pytest.approx(float("nan"), nan_ok=True)]))]
        assert nodes(T, "[[10b; 2024.01.01 2024.01.02]]") == [("Lit", ("matrix", 2, 2, [1.0, 0.0, 19723.0, 19724.0]))]

    def test_matrix_of_other_items_or_unequal_rows(self):
        assert nodes(T, "[[1 2; x]]")[0][0] == "Matrix"
        assert located_message(tk.lower(T, "[[1 2 3; 4 5]]")) == "Length error '3' vs '2'"
        assert located_message(tk.lower(T, "[[1 2; `a`b]]")) == "cannot cast column 'col01' of type syms to f64"


class TestEquality:
    @pytest.mark.parametrize("a, b, equal", [
        ("(42)", "42", True),
        ("x", "x", True),
        ("x", " x", False),  # same name, another position
        ("(1;2)", "(1;2;3)", False),  # a prefix is not equal
        ("select from t", "select from t", True),  # absent limits compare equal
        ("select from t", "select from t limit 1", False),
        ("update a: 1 from t", "select a: 1 from t", False),
    ])
    def test_copies_compare_structurally(self, a, b, equal):
        assert tk.lowered_equal(T, a, T, b) is equal

    def test_source_index_is_part_of_a_position(self):
        assert nodes(T, "x", 1) != nodes(T, "x", 2)


def test_deep_nesting_converts_up_to_the_grammar_limit():
    assert nodes(T, "(" * 500 + "1" + ")" * 500) == [i64(1)]
    deep_if = "if (c) {" * 150 + "1;" + "}" * 150
    (node,) = nodes(B, deep_if)
    depth = 0
    while node[0] == "If":
        node, depth = node[2][0], depth + 1
    assert depth == 150 and node == i64(1)
    assert tk.lower(T, "(" * 600 + "1" + ")" * 600)[1] == "Err"


@pytest.mark.parametrize("case, message", [
    ("block_as_value", 'Unexpected expression: Block(([Lit((Int("1"), 0..1))], 0..1))'),
    ("error_node", "Unexpected expression: Error(3..5)"),
    ("dict_item_not_pair", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("dict_key_not_id", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("assign_to_literal", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("index_assign_to_literal", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("if_then_not_block", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("while_body_not_block", 'Unexpected expression: Id((Id("x"), 0..1))'),
    ("try_err_not_id", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("fn_param_not_id", 'Unexpected expression: Lit((Int("1"), 0..1))'),
    ("fn_span_past_source", "Unexpected expression: Fn {"),
    ("lit_of_name", 'Unexpected rule for ombra obj: Id("x")'),
    ("lit_without_token", "Unexpected expression: Lit"),
    ("unary_missing_child", "Unexpected expression: Unary"),
    ("block_with_missing_child", "Unexpected expression: Block"),
    ("query_unknown_cmd", "Unexpected query command: Upsert"),
    ("too_deep", "Unexpected expression: nested deeper than 512 levels"),
])
def test_broken_trees_fail_without_crashing(case, message):
    got = located_message(tk.lower_broken(case))
    assert got.startswith(message), got
    if not message.endswith("{"):
        assert got == message


def test_parses_on_several_threads_agree():
    from concurrent.futures import ThreadPoolExecutor

    sources = [(T, "([] `a`b`c; 1 2 3)"), (B, "f = function(x) { [[1 2, 3 4]]; };"), (T, "`x`y`z")]
    expected = [tk.lower(name, text) for name, text in sources]
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda i: tk.lower(*sources[i % 3]), range(300)))
    assert all(r == expected[i % 3] for i, r in enumerate(results))
