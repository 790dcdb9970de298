"""A process that ends while engine threads are still at work ends cleanly.

The engine's threads (connection threads, the worker pool) are detached and
keep running while the process tears its statics down; anything they touch
must outlive that. Under the sanitizer build the child inherits the
sanitizer's runtime, so a touch of freed memory shows as a report here."""
import os
import subprocess
import sys
import textwrap

import pytest

from timeout_support import scaled

# The folder of the shared test helpers (net_support) for the child.
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = """
import sys, time
sys.path.insert(0, {here!r})
import corehost
from net_support import ASYNC, QClient, free_port

e = corehost.HostCore()
port = free_port()
e.start_tcp_listener(port)
e.eval("parallel(function(x) {{ x }}, 1 2)", "t.bru")
clients = [QClient(port) for _ in range({count})]
for c in clients:
    c.send(("str", {source!r}), ASYNC)
time.sleep(0.3)
{ending}
"""

BUSY = {
    "function calls": "f: function(x) { x + 1 }; k: 0; while (k > -1) { k: f(k); }",
    "worker pool": "h: function(x) { while (x > -1) { x: x + 1; } }; parallel(h, 1 2 3 4);",
    "expressions and symbols": "while (1 > 0) { t: ([] a: `x`y`z; b: 1 2 3); u: select a, b from t where b > 1; }",
    # Column storage from Arrow's pool on every pass.
    "appending to a series": "x: []; i: 0; while (1 > 0) { x: x ++ i; i: i + 1; if (i > 100000) { x: []; i: 0; } }",
}


@pytest.mark.parametrize("ending", ["pass", "e.shutdown()"], ids=["left running", "after shutdown"])
@pytest.mark.parametrize("source", list(BUSY.values()), ids=list(BUSY))
def test_process_ends_cleanly_while_engine_threads_work(source, ending):
    script = textwrap.dedent(CHILD).format(here=TESTS, count=3, source=source, ending=ending)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(60))
    assert done.returncode == 0, done.stderr
    assert "Sanitizer" not in done.stderr, done.stderr
