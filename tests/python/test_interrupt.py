"""Ctrl-C stops an evaluation running on the main thread, and only that one:
evaluations on other threads and requests from peers go on, and the engine
answers afterwards. Each case runs in a child process that gets a real
SIGINT."""
import json
import os
import select
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

import corehost

# Evaluations beside the interrupted one: another thread of the same engine,
# and a peer whose requests the engine's listener answers. Each keeps
# evaluating short loops until the main thread is done, and must see every
# one of them finish with its full count.
CHILD = textwrap.dedent("""
    import json, pathlib, signal, sys, threading, time
    import corehost

    call, port = sys.argv[1], int(sys.argv[2])
    e = corehost.HostCore(tarvik=True)
    e.eval("spin: {[n] i: 0; while[i < n; i: i + 1]; i}", "")
    e.start_tcp_listener(port)
    done = threading.Event()
    beside = {"thread": [], "peer": []}

    def keep_evaluating(name, evaluate):
        try:
            while not done.is_set():
                beside[name].append(evaluate("spin 20000"))
        except BaseException as error:
            beside[name].append(repr(error))

    peer = corehost.HostCore(tarvik=True)
    peer.eval(f'h: .handle.open["q://127.0.0.1:{port}"]', "")
    threads = [threading.Thread(target=keep_evaluating, args=("thread", lambda s: e.eval(s, ""))),
               threading.Thread(target=keep_evaluating, args=("peer", lambda s: peer.eval(f'h["{s}"]', "")))]
    for t in threads:
        t.start()
    while not (beside["thread"] and beside["peer"]):
        time.sleep(0.01)
    endless = pathlib.Path(sys.argv[3])
    endless.write_text("spin 4000000000000000000")
    # as a notebook kernel does before each cell: Python's own handler again
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print("ready", flush=True)
    try:
        if call == "eval":
            e.eval("spin 4000000000000000000", "")
        elif call == "fn_call":
            e.fn_call("spin", [2**62])
        else:
            e.import_source_path("", str(endless))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    done.set()
    for t in threads:
        t.join()
    print(json.dumps({"beside": beside, "after": e.eval("spin 5", "")}), flush=True)
""")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(*args):
    module_dir = os.path.dirname(os.path.abspath(corehost.__file__))
    path = os.pathsep.join(p for p in [module_dir, os.environ.get("PYTHONPATH", "")] if p)
    # unbuffered, so that waiting for a line with a time limit sees every byte
    return subprocess.Popen([sys.executable, "-c", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            bufsize=0, env={**os.environ, "PYTHONPATH": path})


def read_line(child, timeout):
    """The child's next line, or "" when none comes within `timeout`."""
    if not select.select([child.stdout], [], [], timeout)[0]:
        return ""
    return child.stdout.readline().decode().strip()


def stopped(child):
    child.kill()
    child.wait()
    return child.stderr.read().decode()


@pytest.mark.parametrize("call", ["eval", "fn_call", "import_source_path"])
def test_sigint_stops_the_main_threads_evaluation_only(call, tmp_path):
    child = start(CHILD, call, str(free_port()), str(tmp_path / "endless.trv"))
    try:
        assert read_line(child, 60) == "ready", stopped(child)
        time.sleep(0.3)  # well inside the endless loop
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        answer = read_line(child, 10)
        waited = time.monotonic() - sent
        assert answer == "interrupted", stopped(child)
        assert waited < 0.2
        report = json.loads(read_line(child, 60) or "null")
        assert report is not None, stopped(child)
        assert child.wait(timeout=30) == 0
    finally:
        stopped(child)
    for name, results in report["beside"].items():
        assert results and all(r == 20000 for r in results), (name, results[-3:])
    assert report["after"] == 5  # the engine answers, its function still defined


def test_a_program_with_its_own_sigint_handler_keeps_it():
    # Ctrl-C is the program's to handle: the evaluation runs to its end and
    # the handler runs after it.
    script = textwrap.dedent("""
        import signal, time, corehost
        seen = []
        signal.signal(signal.SIGINT, lambda *_: seen.append(time.monotonic()))
        e = corehost.HostCore(tarvik=True)
        e.eval("spin: {[n] i: 0; while[i < n; i: i + 1]; i}", "")
        n = 100000
        while True:
            start = time.monotonic()
            e.eval(f"spin {n}", "")
            if time.monotonic() - start > 0.3:
                break
            n *= 2
        print("ready", flush=True)
        value = e.eval(f"spin {2 * n}", "")
        print(value == 2 * n, len(seen), flush=True)
    """)
    child = start(script)
    try:
        assert read_line(child, 60) == "ready", stopped(child)
        time.sleep(0.1)
        child.send_signal(signal.SIGINT)
        assert read_line(child, 60).split() == ["True", "1"], stopped(child)
        assert child.wait(timeout=30) == 0
    finally:
        stopped(child)
