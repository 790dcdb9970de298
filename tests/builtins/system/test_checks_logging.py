"""`show`, `type`, `equal` and `assert`, and the four logging built-ins."""
import math

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from ops_support import call, err

EQUAL_FAILED = "assertion equal failed:\n  Left: {}\n Right: {}\n"


pytestmark = pytest.mark.tarvik


def test_show_prints_the_display_form_and_passes_the_value_on(engine, capfd):
    assert engine.eval("x:show 1 2 3; x~1 2 3", "") is True
    assert capfd.readouterr().out == tk.display_value(pl.Series("", [1, 2, 3])) + "\n"
    engine.eval('show "hi"', "")
    assert capfd.readouterr().out == '"hi"\n'


def test_show_of_a_table_prints_every_line_and_one_final_line_feed(engine, capfd):
    engine.set_var("t", pl.DataFrame({"a": [1, 2], "b": ["x", "y"]}))
    shown = engine.eval("show t", "")
    out = capfd.readouterr().out
    assert shown.equals(pl.DataFrame({"a": [1, 2], "b": ["x", "y"]}))
    assert out.endswith("\n") and not out.endswith("\n\n") and out.count("\n") > 3
    assert "shape: (2, 2)" in out


@pytest.mark.parametrize(
    "value, expected",
    [
        (1, "i64"),
        (pl.Series("s", ["a", "b"]), "strs"),
        ([1, "a"], "list"),
        ({"a": 1}, "dict"),
        (pl.DataFrame({"a": [1]}), "df"),
    ],
)
def test_type_names_the_value(engine, value, expected):
    engine.set_var("v", value)
    assert engine.eval("type v", "") == expected


def test_type_of_a_function(engine):
    assert engine.eval("type {[x] x}", "") == "fn"


@pytest.mark.parametrize(
    "left, right",
    [
        (1, 1),
        (pl.Series("a", [1, 2]), pl.Series("b", [1, 2])),  # names are ignored
        ([1, b"x"], [1, b"x"]),
    ],
)
def test_equal_holds(left, right):
    assert call("equal", left, right) == ("null", None)


@pytest.mark.parametrize(
    "left, right, shown",
    [
        (1, 1.5, ("1", "1.5")),
        (1, ("f64", 1.0), ("1", "1")),  # an I64 never matches an F64
        (b"a", b"b", ('"a"', '"b"')),
    ],
)
def test_equal_fails_with_both_display_forms(left, right, shown):
    assert call("equal", left, right) == err("Err", EQUAL_FAILED.format(*shown))


def test_equal_with_a_column_expression_is_a_type_error():
    result = call("equal", ("col", "a"), 1)
    assert result[:2] == ("error", "MismatchedTypeErr") and "bool" in result[2] and "expr" in result[2]


@pytest.mark.parametrize("condition", [True, 5, math.nan, ("f64", -1.5)])
def test_assert_holds(condition):
    assert call("assert", condition) == ("null", None)


@pytest.mark.parametrize(
    "condition, shown",
    [
        (0, "0"),
        (("f64", 0.0), "0"),
        (("f64", -0.0), "-0"),
        (False, "0b"),
        (b"a", '"a"'),
        ("sym", "`sym"),
        (None, "0n"),
    ],
)
def test_assert_fails_without_a_type_error(condition, shown):
    assert call("assert", condition) == err("Err", "assertion failed: " + shown)


def test_assert_of_a_one_element_series_fails_as_an_assertion():
    result = call("assert", pl.Series("a", [True]))
    assert result[:2] == ("error", "Err") and result[2].startswith("assertion failed: ")


# ---- logging ----


@pytest.fixture
def logs():
    tk.sidefx_logs()  # installs the recording sink and clears what came before
    yield tk.sidefx_logs
    tk.sidefx_set_log_level("debug")


@pytest.mark.parametrize(
    "source, level, text",
    [
        ('.log.info "hello there"', "info", "hello there"),
        ('.log.warn ("x"; 1; "y")', "warn", "x 1 y"),
        (".log.error `sym", "error", "`sym"),
        (".log.debug ()", "debug", ""),
    ],
)
def test_records_carry_the_level_the_logger_target_and_the_text(engine, logs, source, level, text):
    assert engine.eval(source, "") is None
    assert logs() == [(level, "brumo_op::logger", text)]


def test_nested_items_are_logged_by_their_display_form(engine, logs):
    assert engine.eval('.log.info ("a"; (`b; 2))', "") is None
    assert logs() == [("info", "brumo_op::logger", "a " + tk.display_value(["b", 2]))]


def test_the_maximum_level_holds_back_the_later_levels(engine, logs):
    tk.sidefx_set_log_level("warn")
    for name in ("info", "debug", "warn", "error"):
        assert engine.eval(f'.log.{name} "{name}"', "") is None
    assert [level for level, _, _ in logs()] == ["warn", "error"]
    tk.sidefx_set_log_level(None)
    assert engine.eval('.log.error "off"', "") is None
    assert logs() == []
