"""Evaluating source text in an engine from the tests: values set first by
name, the result or the error's text returned."""
import pytest

import corehost


def run(engine, source, **values):
    for name, value in values.items():
        engine.set_var(name, value)
    return engine.eval(source, "")


def fails(engine, source, kind=corehost.BrumoError, **values):
    with pytest.raises(kind) as info:
        run(engine, source, **values)
    return str(info.value)
