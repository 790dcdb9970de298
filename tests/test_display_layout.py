"""Layouts of lists and dictionaries in the value printer."""
import pytest

import corehost_testkit as tk


def list_text(items):
    return "(\n" + "".join(f"  {s}; \n" for s in items[:-1]) + f"  {items[-1]}\n)"


@pytest.mark.parametrize("n", [1, 2, 10])
def test_short_lists_show_every_item(n):
    items = [str(i) for i in range(1, n + 1)]
    assert tk.list_layout(items) == list_text(items)


def test_list_layouts():
    assert tk.list_layout([]) == "()"
    assert tk.list_layout(["1", "2"]) == "(\n  1; \n  2\n)"
    items = [str(i) for i in range(1, 12)]
    expected = "(\n" + "".join(f"  {i}; \n" for i in range(1, 6)) + " ...; \n" \
        + "".join(f"  {i}; \n" for i in range(7, 11)) + "  11\n)"
    assert tk.list_layout(items) == expected


def test_dict_layouts():
    assert tk.dict_layout([], []) == "()!()"
    assert tk.dict_layout(["a", "bbb"], ["1", "2"]) == "a    | 1\nbbb  | 2"
    # The width counts bytes, the padding characters.
    assert tk.dict_layout(["é"], ["1"]) == "é   | 1"
    keys = [f"k{i}" for i in range(1, 12)]
    lines = tk.dict_layout(keys, [str(i) for i in range(1, 12)]).split("\n")
    assert lines == [f"k{i}".ljust(4) + f" | {i}" for i in [1, 2, 3, 4, 5]] + ["..."] + [
        f"k{i}".ljust(4) + f" | {i}" for i in [7, 8, 9, 10, 11]]


def test_dict_with_a_huge_key_is_written_whole():
    key = "k" * 70000
    assert tk.dict_layout([key, "a"], ["1", "2"]) == f"{key} | 1\n" + "a" + " " * 65534 + " | 2"
