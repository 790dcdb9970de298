"""Evaluation through the engine for the collection built-in tests: values
come in through set_var, results and error texts go out as plain data."""
import re

import corehost
from engine_support import new_engine


def engine(**variables):
    return new_engine(tarvik=True, **variables)


def ev(source, **variables):
    return engine(**variables).eval(source, "")


def typed(source, **variables):
    """The type name and the value of one expression."""
    e = engine(**variables)
    return e.eval(f"type ({source})", ""), e.eval(source, "")


def error(source, **variables):
    """The error class and the message below the source report."""
    try:
        engine(**variables).eval(source, "")
    except corehost.BrumoError as exc:
        parts = re.split(r"\n *\^\n", str(exc), maxsplit=1)
        return type(exc).__name__, parts[-1]
    raise AssertionError(f"{source} did not fail")
