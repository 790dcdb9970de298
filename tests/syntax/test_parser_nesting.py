"""The deepest nesting each construct accepts, pinned: the parser keeps
per-position results only where re-running could not reach the nesting limit,
so a change in these depths means that reasoning needs another look."""
import pytest

import corehost
import corehost_testkit as tk

CASES = [
    ("parentheses", "x.trv", lambda n: "(" * n + "1" + ")" * n, 510),
    ("calls", "x.trv", lambda n: "f[" * n + "1" + "]" * n, 510),
    ("functions", "x.trv", lambda n: "{[x] " * n + "1" + "}" * n, 255),
    ("conditionals", "x.trv", lambda n: "$[1;" * n + "1" + ";2]" * n, 510),
    ("brumo calls", "x.bru", lambda n: "f(" * n + "1" + ")" * n + ";", None),
]


def parses(name, text):
    return tk.parse(name, text)[1] is None


@pytest.mark.parametrize("label, name, make, deepest", CASES, ids=[c[0] for c in CASES])
def test_deepest_accepted_nesting(label, name, make, deepest):
    if deepest is None:  # only the limit's existence is pinned
        assert parses(name, make(50))
        assert not parses(name, make(5000))
        return
    assert parses(name, make(deepest))
    _, report = tk.parse(name, make(deepest + 1))
    assert report is not None and "nesting too deep" in report


def test_deep_sources_fail_cleanly_through_the_engine():
    engine = corehost.HostCore(tarvik=True)
    with pytest.raises(corehost.BrumoEvalError, match="nesting too deep"):
        engine.eval("(" * 100_000 + "1" + ")" * 100_000, "")
    assert engine.eval("(" * 500 + "1" + ")" * 500, "") == 1
