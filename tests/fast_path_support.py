"""Answers of a query with the engine's morsel, selection, code and
per-group-value paths and without them (the whole-table evaluation they
stand in for, which the test kit can switch back to)."""
import corehost
import corehost_testkit as tk


def both_ways(engine, source):
    """The result with the paths on, and with them off."""
    tk.set_fast_paths(False)
    try:
        old = engine.eval(source, "")
    finally:
        tk.set_fast_paths(True)
    return engine.eval(source, ""), old


def failures_both_ways(engine, source):
    """The error (its class and text) with the paths off and on; None
    where the query succeeded."""
    outcomes = []
    for on in (False, True):
        tk.set_fast_paths(on)
        try:
            engine.eval(source, "")
            outcomes.append(None)
        except corehost.BrumoError as err:
            outcomes.append((type(err), str(err)))
        finally:
            tk.set_fast_paths(True)
    return outcomes
