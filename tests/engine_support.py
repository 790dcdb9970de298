"""Evaluating source text in an engine from the tests: values set first by
name, the result or the error's text returned; function bodies on the tree
walker alone, for comparing the compiled form with it."""
import contextlib

import polars as pl
import pytest

import corehost


def new_engine(tarvik=False, lazy=False, **variables):
    """An engine of the syntax (and query mode) asked for, with the variables set."""
    engine = corehost.HostCore(tarvik=tarvik, lazy=lazy)
    for name, value in variables.items():
        engine.set_var(name, value)
    return engine


def run(engine, source, **values):
    for name, value in values.items():
        engine.set_var(name, value)
    return engine.eval(source, "")


def fails(engine, source, kind=corehost.BrumoError, **values):
    with pytest.raises(kind) as info:
        run(engine, source, **values)
    return str(info.value)


def plain(value):
    """An engine result in a form that compares with ==: a series as
    (name, dtype text, items), a frame as (columns, rows)."""
    if isinstance(value, pl.Series):
        return (value.name, str(value.dtype), value.to_list())
    if isinstance(value, pl.DataFrame):
        return (value.columns, value.rows())
    return value


def plain_run(engine, source, path=""):
    """The plain form of a program's value, the source path choosing the syntax."""
    return plain(engine.eval(source, path))


def raised(engine, source, path=""):
    """(exception class, message) of a program that must fail."""
    with pytest.raises(Exception) as info:
        engine.eval(source, path)
    return type(info.value), str(info.value)


@contextlib.contextmanager
def tree_walker():
    """Function bodies run on the tree walker alone within the scope (they
    run in their compiled form otherwise)."""
    import corehost_testkit as tk

    before = tk.compiled_bodies(False)
    try:
        yield
    finally:
        tk.compiled_bodies(before)
