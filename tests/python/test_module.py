import multiprocessing
import os
import pickle
import subprocess
import sys
import threading
from concurrent.futures import ProcessPoolExecutor

import pytest

import corehost

EXCEPTIONS = [
    "BrumoError",
    "BrumoParseError",
    "BrumoEvalError",
    "PartitionError",
    "TypeMismatchError",
    "NameError",
    "SerializationError",
]


def test_module_has_exactly_the_eight_attributes():
    public = {name for name in dir(corehost) if not name.startswith("__")}
    assert public == set(EXCEPTIONS) | {"HostCore"}


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_classes(name):
    cls = getattr(corehost, name)
    assert cls.__module__ == "brumo"
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert issubclass(cls, corehost.BrumoError)
    assert issubclass(cls, RuntimeError)
    assert cls.__doc__ is None


def test_brumo_error_derives_directly_from_runtime_error():
    assert corehost.BrumoError.__bases__ == (RuntimeError,)
    for name in EXCEPTIONS[1:]:
        assert getattr(corehost, name).__bases__ == (corehost.BrumoError,)


def test_module_name_error_is_not_the_builtin():
    assert corehost.NameError is not NameError
    with pytest.raises(corehost.BrumoError):
        try:
            raise corehost.NameError("x")
        except NameError:  # the built-in class must not catch it
            pytest.fail("caught by the built-in NameError")
    with pytest.raises(RuntimeError):
        raise corehost.NameError("x")


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_classes_pickle_as_themselves(name):
    # pickle finds a class by the module name it carries
    cls = getattr(corehost, name)
    assert getattr(sys.modules["brumo"], name) is cls
    again = pickle.loads(pickle.dumps(cls("the message")))
    assert type(again) is cls and again.args == ("the message",)


def evaluate_in_worker(source):
    import corehost

    return corehost.HostCore(tarvik=True).eval(source, "")


@pytest.mark.parametrize("source, cls, text", [
    ("1 +", "BrumoEvalError", "Failed to eval: "),
    ("undefined_name", "NameError", "Name 'undefined_name' is not defined"),
])
def test_an_engine_error_in_a_spawned_worker_reaches_the_parent(source, cls, text):
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        with pytest.raises(getattr(corehost, cls)) as caught:
            pool.submit(evaluate_in_worker, source).result(timeout=120)
    assert str(caught.value).startswith(text)


def test_reimport_gives_the_same_classes():
    first = {name: getattr(corehost, name) for name in EXCEPTIONS + ["HostCore"]}
    del sys.modules["corehost"]
    import corehost as again

    assert again is not corehost
    for name, cls in first.items():
        assert getattr(again, name) is cls


def test_module_docstring_and_desc():
    assert "HostCore" in corehost.__doc__
    assert corehost.HostCore.__name__ == "HostCore"
    assert corehost.HostCore.__text_signature__ == "(debug=False, lazy=False, tarvik=False, job_interval=0, memory_limit=0.0)"


def test_import_starts_no_thread_and_leaves_the_environment_alone():
    # pyarrow loads the Arrow library first: its allocator starts a thread of
    # its own when the library loads, which is none of ours.
    code = (
        "import os, time, pyarrow\n"
        "time.sleep(0.1)\n"
        "env = dict(os.environ); before = len(os.listdir('/proc/self/task'))\n"
        "import corehost\n"
        "assert dict(os.environ) == env\n"
        "print(len(os.listdir('/proc/self/task')) - before)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "0"


def test_concurrent_first_use_in_fresh_interpreter():
    code = (
        "import sys, threading\n"
        "mods = []\n"
        "def load():\n"
        "    import corehost\n"
        "    mods.append((corehost.BrumoError, corehost.HostCore))\n"
        "ts = [threading.Thread(target=load) for _ in range(8)]\n"
        "[t.start() for t in ts]; [t.join() for t in ts]\n"
        "assert len(set(mods)) == 1, mods\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_host_core_constructs():
    engine = corehost.HostCore()
    assert isinstance(engine, corehost.HostCore)
