"""Function values, evaluation frames, argument checks and node equality."""
import pytest

import corehost_testkit as tk

D = ("delayed",)


def i64(n):
    return ("i64", n)


@pytest.fixture
def syntax(monkeypatch):
    def set_syntax(value):
        if value is None:
            monkeypatch.delenv("BRUMO_SYNTAX", raising=False)
        else:
            monkeypatch.setenv("BRUMO_SYNTAX", value)

    return set_syntax


@pytest.mark.parametrize(
    "setting,params,text",
    [
        (None, ["x", "y"], "function(x, y){}"),
        ("brumo", ["x", "y"], "function(x, y){}"),
        ("brumo", [], "function(){}"),
        ("tarvik", ["x", "y"], "{[x; y]}"),
        ("tarvik", [], "{[]}"),
        ("BRUMO", ["x"], "{[x]}"),
        ("", ["x"], "{[x]}"),
    ],
)
def test_built_in_text_follows_brumo_syntax(syntax, setting, params, text):
    syntax(setting)
    assert tk.func("builtin", "add", params)["text"] == text


@pytest.mark.parametrize("setting", [None, "brumo", "tarvik"])
def test_user_function_shows_its_source(syntax, setting):
    syntax(setting)
    assert tk.func("user", "{[a;b] a+b}", ["a", "b"])["text"] == "{[a;b] a+b}"


def test_projection_text(syntax):
    syntax("tarvik")
    f = tk.func("user", "{[a;b] a+b}", ["a", "b"], [i64(1)])
    assert f["text"] == "{[b]\n  {[a;b] a+b}\n}"
    syntax("brumo")
    f = tk.func("user", "{[a;b] a+b}", ["a", "b"], [i64(1)])
    assert f["text"] == "function(b)\n{\n  {[a;b] a+b}\n}"
    f = tk.func("builtin", "add", ["x", "y"], [D, i64(2)])
    assert f["text"] == "function(x)\n{\n  function(x, y){}\n}"


@pytest.mark.parametrize(
    "applications,part_args,missing",
    [
        ([[i64(1)]], [i64(1), D, D], [1, 2]),
        ([[D, i64(2)]], [D, i64(2), D], [0, 2]),
        ([[D, i64(2)], [i64(5)]], [i64(5), i64(2), D], [2]),
        ([[D, i64(2)], [D, i64(7)]], [D, i64(2), i64(7)], [0]),
        ([[D, i64(2)], [i64(5), i64(6), i64(99)]], [i64(5), i64(2), i64(6)], []),
        ([[i64(1), i64(2), i64(3), i64(4)]], [i64(1), i64(2), i64(3)], []),
        ([[]], [D, D, D], [0, 1, 2]),
    ],
)
def test_partial_application(applications, part_args, missing):
    f = tk.func("user", "{[a;b;c] a}", ["a", "b", "c"], *applications)
    assert f["part_args"] == part_args
    assert f["missing_index"] == missing
    assert f["arg_num"] == len(missing)


def test_function_from_text():
    f = tk.func("raw", "{x+1}", [])
    assert (f["arg_num"], f["params"], f["is_raw"], f["part_args"]) == (0, 0, True, None)
    assert tk.func("user", "{[a] a}", ["a"])["missing_index"] == [0]


def test_built_in_equality_is_by_callback():
    assert tk.builtin_eq("f", 0, "f", 0)
    assert not tk.builtin_eq("f", 0, "f", 1)
    assert not tk.builtin_eq("f", 0, "g", 0)


def test_built_in_params_defect_text():
    assert tk.built_in_params_check("add", ["x", "y"], 2) is None
    assert (
        tk.built_in_params_check("add", ["x", "y"], 3)
        == 'params length mismatch, fn: add, params: ["x", "y"], arg_num: 3'
    )


@pytest.mark.parametrize(
    "user,h,locals_,name,result",
    [
        (None, 5, [], "this.h", i64(5)),
        (None, 5, [], "this.user", ("err!", "NameErr", "Name 'this.user' is not defined")),
        (None, 5, [("this.user", ("sym", "local"))], "this.user", ("sym", "local")),
        ("alice", 0, [("this.user", ("sym", "local"))], "this.user", ("sym", "alice")),
        ("alice", 3, [("this.h", i64(9))], "this.h", i64(3)),
        ("", 0, [("x", i64(1)), ("x", i64(2))], "x", i64(2)),
        ("", 0, [], "x", ("err!", "NameErr", "Name 'x' is not defined")),
    ],
)
def test_frame_lookup(user, h, locals_, name, result):
    assert tk.stack_get(user, h, locals_, name) == result


def test_ipc_type_texts():
    assert tk.ipc_type_texts() == ("q", "brumo")


def expect(cls_name, pos, type_name):
    return f"Expect data type '{cls_name}' for '{pos}' argument , got '{type_name}'."


def series(values, type=None):
    import pyarrow as pa

    return ("series", pa.chunked_array([values], type))


def syms(values):
    import pyarrow as pa

    return ("series", pa.chunked_array([values]).dictionary_encode())


def frame():
    import pyarrow as pa

    return ("df", pa.table({"a": [1]}))


MATRIX = ("matrix", 1, 1, [1.0])

# (class, the class's text in a refusal, accepted, refused)
ACCEPTS = [
    (0, "args", [("null",), ("lazy",), D], []),
    (1, "bool", [("bool", True)], [i64(1), ("null",)]),
    (2, "bool | int", [("bool", True), ("u8", 1), i64(1)], [("f64", 1.0), ("date", 1)]),
    (3, "expr", [("col", "a")], [("str", "a")]),
    (4, "bool | int | float", [("bool", True), ("f32", 1.0)], [("time", 1)]),
    (5, "bool(s) | int(s)", [("bool", True), ("null",), series([True]), series([1])], [("f64", 1.0), series([1.0])]),
    (6, "bool(s) | int(s) | float(s)", [("u8", 1), ("f64", 1.0), series([1], "int8"), series([1.0])],
     [("bool", True), series([True]), series([1], "uint8"), series([1], "uint32"), ("null",)]),
    (7, "bool(s) | int(s) | float(s) | temporal(s)",
     [("bool", True), ("duration", 1), ("null",), series([1], "date32"), series([1.0])],
     [("str", "a"), series(["a"]), series([1], "int8")]),
    (8, "ints | floats | temporals", [series([1], "uint8"), series([1], "int8"), series([1], "uint64"), series([1.0])],
     [i64(1), series([True]), series(["a"])]),
    (9, "dict", [("dict", [])], [("list", [])]),
    (10, "dict | series", [("dict", []), series([1])], [("list", [])]),
    (11, "dataframe", [frame()], [series([1])]),
    (12, "lazyframe", [("lazy",)], [frame()]),
    (13, "dataframe | series", [frame(), series([1])], [("list", [])]),
    (14, "dataframe | matrix", [frame(), MATRIX], [series([1])]),
    (15, "dataframe | list", [frame(), ("list", [])], [series([1])]),
    (16, "series", [series([1]), series(["a"])], [i64(1)]),
    (17, "str", [("str", "a")], [("sym", "a")]),
    (18, "str(s) | sym(s)", [("str", "a"), ("sym", "a"), series(["a"]), syms(["a"])], [series([1])]),
    (22, "sym(s)", [("sym", "a"), syms(["a"])], [("str", "a"), series(["a"])]),
    (19, "str | str(s)", [("str", "a"), series(["a"])], [("sym", "a")]),
    (20, "str | sym", [("str", "a"), ("sym", "a")], [series(["a"])]),
    (21, "sym", [("sym", "a")], [("str", "a")]),
    (23, "syms", [("list", []), syms(["a"])], [("list", [("sym", "a")]), ("sym", "a")]),
    (24, "timestamp", [("timestamp", 1)], [("datetime", 1)]),
    (25, "datetime(s) | timestamp(s)", [("datetime", 1), ("timestamp", 1)], [series([1], "timestamp[ms]"), ("date", 1)]),
    (26, "duration", [("duration", 1)], [("time", 1)]),
]


def test_every_class_is_in_the_table():
    assert sorted(cls for cls, *_ in ACCEPTS) == list(range(len(tk.arg_type_names())))


@pytest.mark.parametrize("cls,text,accepted,refused", ACCEPTS)
def test_arg_classes(cls, text, accepted, refused):
    assert tk.arg_type_names()[cls] == text
    for value in accepted:
        assert tk.check_args([value], [cls]) is None, value
    for value in refused:
        type_name = tk.value_info(value)[2]
        assert tk.check_args([value], [cls]) == ("err!", "Err", expect(text, 1, type_name)), value


def test_null_passes_only_three_classes():
    passing = [c for c, *_ in ACCEPTS if tk.check_args([("null",)], [c]) is None]
    assert passing == [0, 5, 7]


def test_check_args_joins_messages_in_order_and_pairs_up_to_the_shorter_list():
    got = tk.check_args([("str", "x"), ("bool", True), i64(1)], [1, 1, 1])
    assert got == ("err!", "Err", expect("bool", 1, "str") + " " + expect("bool", 3, "i64"))
    # a third argument without a class is not checked; a missing one is not reported
    assert tk.check_args([("bool", True), ("bool", True), ("str", "x")], [1, 1]) is None
    assert tk.check_args([("bool", True)], [1, 1, 1]) is None
    assert tk.check_args([("bool", True), ("str", "x")], [1, 1])[2] == expect("bool", 2, "str")


def ident(pos, name="x", source=0):
    return ("id", source, pos, name)


@pytest.mark.parametrize(
    "a,b,equal",
    [
        (ident(3), ident(3), True),
        (ident(3), ident(4), False),
        (ident(3, source=0), ident(3, source=1), False),
        (ident(3, "x"), ident(3, "y"), False),
        (("list", [ident(1)]), ("list", [ident(1), ident(2)]), False),
        (("lit", ("f64", float("nan"))), ("lit", ("f64", float("nan"))), False),
        (("call", 0, 1, ident(1, "f"), [D]), ("call", 0, 1, ident(1, "f"), [D]), True),
        (("call", 0, 1, ident(1, "f"), [D]), ("call", 0, 2, ident(1, "f"), [D]), False),
        (("query", [ident(1)], [], ident(2), [], None), ("query", [ident(1)], [], ident(2), [], ("lit", i64(1))), False),
    ],
)
def test_node_equality(a, b, equal):
    assert tk.node_eq(a, b) is equal


def test_node_copies_are_equal():
    assert tk.node_eq(("query", [ident(1)], [ident(2)], ident(3), [ident(4)], None))
    assert tk.node_eq(("query", [], [], ident(3), [], ("lit", i64(5))))


def test_user_functions_compare_their_bodies():
    assert tk.user_fn_eq(ident(1), ident(1))
    assert not tk.user_fn_eq(ident(1), ident(2))
