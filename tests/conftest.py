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
- `module_engine`: one engine for all the tests of the module, made under
  the module's own marks, for long tables of cases over the same large data.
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
    "module_engine": "the module's tests share one engine",
}


def pytest_configure(config):
    for mark, meaning in MARKS.items():
        config.addinivalue_line("markers", f"{mark}: {meaning}")


def pytest_generate_tests(metafunc):
    if "engine" in metafunc.fixturenames and metafunc.definition.get_closest_marker("both_syntaxes"):
        metafunc.parametrize("engine", [True, False], ids=["tarvik", "brumo"], indirect=True)


def engine_for(node, tarvik):
    """The engine the marks on a test or a module ask for."""
    if node.get_closest_marker("kit_engine"):
        return tk.engine_new(tarvik)
    variables = {}
    for mark in reversed(list(node.iter_markers("variables"))):
        variables.update(mark.kwargs)
    return new_engine(tarvik=tarvik, **variables)


@pytest.fixture
def engine(request):
    if request.node.get_closest_marker("module_engine"):
        return request.getfixturevalue("shared_module_engine")
    tarvik = request.param if hasattr(request, "param") else request.node.get_closest_marker("tarvik") is not None
    return engine_for(request.node, tarvik)


@pytest.fixture(scope="module")
def shared_module_engine(request):
    return engine_for(request.node, request.node.get_closest_marker("tarvik") is not None)


@pytest.fixture
def brumo():
    return corehost.HostCore()


@pytest.fixture
def tarvik():
    return corehost.HostCore(tarvik=True)
