"""`+`, `-`, `<`, `>` and `=` written as operators on numeric atoms give what
the same built-ins give when called by name, at the edges of both types."""
import math

import pytest

import corehost

I64_MAX, I64_MIN = 2**63 - 1, -(2**63)


pytestmark = pytest.mark.tarvik


@pytest.mark.parametrize("op", ["+", "-", "<", ">", "="])
@pytest.mark.parametrize("a, b", [
    (I64_MAX, 1), (I64_MIN, 1), (I64_MIN, I64_MAX), (3, 3), (1, 2.5), (2.5, 1), (1, 1.0),
    (math.nan, math.nan), (math.inf, 1), (-0.0, 0.0), (2**53 + 1, float(2**53)),
])
def test_operator_matches_the_built_in_called_by_name(engine, op, a, b):
    engine.set_var("a", a)
    engine.set_var("b", b)
    inline = engine.eval(f"a{op}b", "")
    called = engine.eval(f"{op}[a;b]", "")
    if isinstance(called, float) and math.isnan(called):
        assert isinstance(inline, float) and math.isnan(inline)
    else:
        assert (type(inline), inline) == (type(called), called)
