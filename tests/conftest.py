"""The engines every area's tests run on, each fresh for its test.

`engine` is a corehost.HostCore in brumo syntax. Marks on a test or on its
module (`pytestmark`) change what it is:
- `tarvik`: the engine reads tarvik syntax;
- `both_syntaxes`: the test runs twice, on a tarvik and on a brumo engine;
- `variables(name=value, ...)`: the variables are set in it first, the
  module's before the test's own;
- `kit_engine`: the test kit's bare engine instead (corehost_testkit's
  engine_* functions take it), which holds only stand-ins for `@`, `+` and
  `<`, for tests that build syntax trees by hand.
`brumo` and `tarvik` are engines of one syntax each, for tests that hold
one of each."""
import os

import pytest

import corehost
import corehost_testkit as tk
from engine_support import new_engine

# Children the tests start run in folders of their own: a relative entry of
# PYTHONPATH (build-dev, say) would not find the module there.
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(entry) if entry else entry for entry in os.environ["PYTHONPATH"].split(os.pathsep))

MARKS = {
    "tarvik": "the test's engine reads tarvik syntax",
    "both_syntaxes": "the test runs on a tarvik and on a brumo engine",
    "variables(**values)": "variables set in the test's engine first",
    "kit_engine": "the test's engine is the test kit's bare engine",
}


def pytest_configure(config):
    for mark, meaning in MARKS.items():
        config.addinivalue_line("markers", f"{mark}: {meaning}")


def pytest_generate_tests(metafunc):
    if "engine" in metafunc.fixturenames and metafunc.definition.get_closest_marker("both_syntaxes"):
        metafunc.parametrize("engine", [True, False], ids=["tarvik", "brumo"], indirect=True)


@pytest.fixture
def engine(request):
    tarvik = request.param if hasattr(request, "param") else request.node.get_closest_marker("tarvik") is not None
    if request.node.get_closest_marker("kit_engine"):
        return tk.engine_new(tarvik)
    variables = {}
    for mark in reversed(list(request.node.iter_markers("variables"))):
        variables.update(mark.kwargs)
    return new_engine(tarvik=tarvik, **variables)


@pytest.fixture
def brumo():
    return corehost.HostCore()


@pytest.fixture
def tarvik():
    return corehost.HostCore(tarvik=True)
