"""The built-in table: every name with its arity and parameters, built once
per process."""
import json
import subprocess
import sys
import threading

import pytest

import corehost
import corehost_testkit as tk
from ops_support import call, err


# Run in a child process, in a folder of its own: a body that reads past
# the arguments its row promises would take the process down.
CALL_EVERY_ENTRY = """
import json, sys
import corehost, corehost_testkit as tk
engine = corehost.HostCore(tarvik=True)
shown = engine.get_displayed_vars()
out = []
for name, params, arity, _ in tk.built_in_entries():
    try:
        engine.fn_call(name, [None] * arity)
        outcome = "value"
    except corehost.BrumoError:
        outcome = "error"
    out.append([name, shown[name], outcome])
print(json.dumps(out))
"""


def test_every_entry_is_called_through_its_parameters(tmp_path):
    done = subprocess.run([sys.executable, "-c", CALL_EVERY_ENTRY], cwd=tmp_path, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    rows = json.loads(done.stdout.splitlines()[-1])  # `show` prints too
    params = {name: p for name, p, _, _ in tk.built_in_entries()}
    for name, shown, outcome in rows:
        # an engine shows it as a call with its parameter names, and a call
        # with as many arguments reaches its body: a value or an error of
        # the engine, never a count error
        assert shown == f"{name}[{'; '.join(params[name])}]"
        assert outcome in ("value", "error"), name


@pytest.mark.parametrize("name,params", [
    ("wparc", ["path", "partition", "table", "df", "sort_columns", "rechunk", "overwrite", "compression"]),
    (".os.mem", []), (".os.version", []), (".os.pid", []), (".os.syntax", []),
    ("$", ["type_name", "args"]), ("^", ["value", "collection"]), ("fill", ["series"]),
    ("@", ["collection", "indices"]), ("sin", ["n"]),
])
def test_parameter_names_callers_use(name, params):
    assert corehost.HostCore(tarvik=True).get_displayed_vars()[name] == f"{name}[{'; '.join(params)}]"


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
