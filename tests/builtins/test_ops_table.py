"""The built-in table: every name with its arity and parameters, built once
per process."""
import threading

import pytest

import corehost_testkit as tk
from ops_support import call, err


def test_table_holds_every_entry_with_its_parameters():
    entries = {name: (params, arity, builtin) for name, params, arity, builtin in tk.built_in_entries()}
    assert len(entries) == 213
    assert all(builtin and arity == len(params) for params, arity, builtin in entries.values())
    arities = [arity for _, arity, _ in entries.values()]
    assert [arities.count(n) for n in range(9)] == [4, 98, 86, 19, 1, 2, 0, 2, 1]
    assert entries["wparc"][0] == ["path", "partition", "table", "df", "sort_columns", "rechunk", "overwrite",
                                   "compression"]
    for name in (".os.mem", ".os.version", ".os.pid", ".os.syntax"):
        assert entries[name][1] == 0
    assert entries["$"][0] == ["type_name", "args"]
    assert entries["^"][0] == ["value", "collection"] and entries["fill"][0] == ["series"]


def test_table_is_built_once_even_under_concurrent_first_use():
    addresses = []
    threads = [threading.Thread(target=lambda: addresses.append(tk.built_in_table_address())) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(addresses)) == 1 and addresses[0] == tk.built_in_table_address()


@pytest.mark.parametrize("name,args,expected", [
    ("hash", [1], err("Err", "Not yet implemented")),
    ("wexcel", [b"p", b"s", 1], err("Err", "Not yet implemented")),
    ("fail", [1, 2], err("Err", "Not yet implemented")),
    ("inv", [("matrix", [[1.0]])], err("Err", "matrix operations are not enabled")),
    ("wparc", [1] * 8, err("Err", "Expect data type 'str | sym' for '1' argument , got 'i64'. Expect data type 'sym' "
                               "for '3' argument , got 'i64'. Expect data type 'dataframe' for '4' argument , got "
                               "'i64'. Expect data type 'sym(s)' for '5' argument , got 'i64'. Expect data type "
                               "'bool' for '6' argument , got 'i64'. Expect data type 'bool' for '7' argument , got "
                               "'i64'.")),
])
def test_refusing_entries(name, args, expected):
    assert call(name, *args) == expected
