"""Texts built by concat in compiled bodies: the left text grown where it
lies when its register holds it alone, never a text another name still
holds; symbols, series and wrong types take the ordinary call. Each
program agrees with the tree walker (see both_paths)."""
import pytest

from both_paths import on_both_paths
from engine_support import new_engine


@pytest.mark.parametrize(
    "program",
    [
        # grown in a loop, with a separator, and with a symbol on the right
        'f: {[n] {T}s: ""; i: 0; while[i < n; {T}s: concat[""; s; "ab"]; i: i + 1]; s}; f 5',
        'f: {[n] {T}s: "x"; i: 0; while[i < n; {T}s: concat["-"; s; `q]; i: i + 1]; s}; f 3',
        # the old text still held by another local, a list, or a global
        'f: {[n] {T}s: "a"; t: s; s: concat[","; s; "b"]; (s; t)}; f 1',
        'f: {[n] {T}s: "a"; l: (s; 1); s: concat[","; s; "b"]; (s; l)}; f 1',
        'g: "a"; f: {[n] {T}s: g; s: concat[","; s; "b"]; (s; g)}; f 1',
        # the left operand read, not overwritten: it keeps its text
        'f: {[n] {T}s: "a"; t: concat[","; s; "b"]; u: concat[","; s; "c"]; (s; t; u)}; f 1',
        # the same text on both sides
        'f: {[n] {T}s: "ab"; s: concat["+"; s; s]; s}; f 1',
        # a symbol on the left makes a symbol; series join row by row
        'f: {[n] {T}s: `a; i: 0; while[i < n; {T}s: concat["."; s; "b"]; i: i + 1]; s}; f 2',
        'f: {[n] {T}s: ("a"; "b"); s: concat["-"; s; "c"]; s}; f 1',
        # wrong types: the built-in's own errors
        'f: {[n] {T}s: "a"; s: concat[1; s; "b"]; s}; f 1',
        'f: {[n] {T}s: "a"; s: concat[`x; s; "b"]; s}; f 1',
        'f: {[n] {T}s: "a"; s: concat[""; s; 2]; s}; f 1',
        # concat redefined by name takes effect at once
        'f: {[n] {T}s: "a"; s: concat[""; s; "b"]; s}; x: f 1; concat: {[a; b; c] (c; b)}; (x; f 1)',
    ],
)
def test_texts_built_by_concat_agree_with_the_tree_walker(program):
    on_both_paths(program)


def test_a_long_text_built_in_a_loop_is_whole():
    engine = new_engine(tarvik=True)
    engine.eval('f: {[n] s: ""; i: 0; while[i < n; s: concat[""; s; `str $ i mod 10]; i: i + 1]; s}', "")
    got = engine.eval("f 50000", "")
    expected = "".join(str(i % 10) for i in range(50000))
    assert (got.decode() if isinstance(got, bytes) else got) == expected
