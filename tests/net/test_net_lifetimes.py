"""How long what serves a connection lives: descriptors, threads and the
listening port are let go when a connection, a subscription or the
listener ends, so a server whose clients come and go runs on bounded
resources, and a subscription ended by its subscriber applies nothing more."""
import json
import os
import socket
import subprocess
import sys
import textwrap
import threading

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from net_support import BrumoClient, QClient, free_port, recv_exact, server, wait_until  # noqa: F401 (fixture)
from timeout_support import scaled

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A listener in a child limited to 256 open files: short q connections, then
# subscribe-and-leave cycles, direct and queued; descriptors and threads
# are counted once warmed up and after the churn. A leak of one descriptor
# per connection runs out long before the end.
CHURN = """
import json, os, resource, sys, time
sys.path.insert(0, {here!r})
resource.setrlimit(resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
import polars as pl
import corehost
from net_support import BrumoClient, QClient, free_port, recv_exact, wait_until

def fds():
    return len(os.listdir("/proc/self/fd"))

def threads():
    return len(os.listdir("/proc/self/task"))

e = corehost.HostCore()
port = free_port()
e.start_tcp_listener(port)
e.set_var("t", pl.DataFrame({{"sym": ["a", "b"], "px": [1.0, 2.0]}}))

def short_q():
    c = QClient(port)
    assert c.call("1+1") == (2, ("i64", 2)), "no answer"
    c.close()

def subscribe_and_leave(queued):
    e.set_subscriber_queue_max(4 if queued else 0)
    # A new handle takes the largest number yet.
    last = max(e.list_handle()["num"].to_list(), default=0)
    c = BrumoClient(port)
    assert wait_until(lambda: max(e.list_handle()["num"].to_list(), default=0) > last), "never registered"
    h = max(e.list_handle()["num"].to_list())
    e.eval(f".broker.subscribe({{h}}, `trade)", "t.bru")
    e.eval(".broker.publish(`upd, `trade, t)", "t.bru")
    recv_exact(c.sock, 16)
    c.close()

def settled(fd_base, thread_base):
    return wait_until(lambda: fds() <= fd_base and threads() <= thread_base, 20)

for _ in range(20):
    short_q()
for k in range(10):
    subscribe_and_leave(k % 2 == 1)
time.sleep(0.5)
base = {{"fds": fds(), "threads": threads()}}
done = {{"q": 0, "subscriptions": 0}}
try:
    for _ in range({connections}):
        short_q()
        done["q"] += 1
    for k in range({cycles}):
        subscribe_and_leave(k % 2 == 1)
        done["subscriptions"] += 1
    failure = None
except Exception as error:
    failure = repr(error)
ok = settled(base["fds"], base["threads"])
after = {{"fds": fds(), "threads": threads()}}
answers = failure is None and QClient(port).call("2+3") == (2, ("i64", 5))
# Entries of ended connections are kept for listing, the most recent only.
kept = {{"handles": e.list_handle().height,
        "subscribers": sum(len(s) for _, s in e.eval(".broker.list()", "t.bru").rows())}}
print(json.dumps({{"base": base, "after": after, "done": done, "failure": failure, "settled": ok,
                  "answers": answers, "kept": kept}}))
e.shutdown()
"""


def test_connection_churn_keeps_descriptors_and_threads_bounded():
    script = textwrap.dedent(CHURN).format(here=TESTS, connections=2000, cycles=200)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(600))
    assert done.returncode == 0, done.stderr
    figures = json.loads(done.stdout.strip().splitlines()[-1])
    assert figures["failure"] is None, figures
    assert figures["done"] == {"q": 2000, "subscriptions": 200}
    assert figures["settled"], figures
    assert figures["answers"], figures
    assert figures["kept"]["handles"] <= 1025 and figures["kept"]["subscribers"] <= 1024, figures


def kinds(e):
    return dict(zip(e.list_handle()["num"].to_list(), e.list_handle()["conn_type"].to_list()))


def test_the_end_of_a_connection_leaves_a_handle_given_its_number_alone(server):
    # The first connection's number is freed by a close while it still
    # serves; the next connection takes the same number. The first one's
    # end must not mark or cut off the second.
    e, port = server
    first = QClient(port)
    assert wait_until(lambda: e.list_handle().height == 1)
    h = e.list_handle()["num"][0]
    e.eval(f".handle.close({h})", "t.bru")
    second = QClient(port)
    assert wait_until(lambda: e.list_handle().height == 1)
    assert e.list_handle()["num"][0] == h
    first.close()
    assert second.call("6*7") == (2, ("i64", 42))
    assert kinds(e) == {h: "Incoming"}
    second.close()


@pytest.mark.parametrize("stop", ["stop_tcp_listener", "shutdown"])
def test_the_port_is_free_as_soon_as_the_listener_stops(server, stop):
    e, port = server
    client = BrumoClient(port)
    assert wait_until(lambda: e.list_handle().height == 1)
    for _ in range(5):
        getattr(e, stop)()
        # Nobody can connect any more, and the port binds again at once.
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        e.start_tcp_listener(port)
        assert QClient(port).call("1") == (2, ("i64", 1))
    client.close()


def subscriber_of(e, port, counter="got"):
    """A second engine subscribed to `trade of e through a new handle; its
    handle number there."""
    sub = corehost.HostCore()
    sub.eval(f"{counter}: 0; upd: function(name, data) {{ set(`{counter}, {counter} + 1); }}", "t.bru")
    return sub, subscribe(sub, e, port)


def subscribe(sub, e, port):
    before = set(e.list_handle()["num"].to_list())
    h = sub.eval(f'.handle.open("brumo://127.0.0.1:{port}")', "t.bru")
    assert wait_until(lambda: len(set(e.list_handle()["num"].to_list()) - before) == 1)
    (mine,) = set(e.list_handle()["num"].to_list()) - before
    sub.eval(f'sh: {h}; sh(".broker.subscribe({mine}, `trade)")', "t.bru")
    sub.eval(f".handle.subscribing({h})", "t.bru")
    return h


def publish(e, times=1):
    for _ in range(times):
        e.eval(".broker.publish(`upd, `trade, t)", "t.bru")


@pytest.mark.parametrize("end", ["close", "shutdown"])
def test_a_subscription_ends_with_its_handle_or_its_engine(server, end):
    e, port = server
    e.set_var("t", pl.DataFrame({"sym": ["a"], "px": [1.0]}))
    sub, h = subscriber_of(e, port)
    try:
        publish(e, 3)
        assert wait_until(lambda: sub.eval("got", "t.bru") == 3)
        if end == "close":
            # The reader has stopped reading by the time the call returns;
            # its thread leaves just after, once the close hooks have run.
            sub.eval(f".handle.close({h})", "t.bru")
            assert wait_until(lambda: tk.sidefx_net_threads(sub) == 0)
        else:
            # shutdown returns only once the engine's threads have left.
            sub.shutdown()
            assert tk.sidefx_net_threads(sub) == 0
        publish(e, 3)
        # Subscribing again delivers each message once, not once per reader
        # ever started.
        subscribe(sub, e, port)
        publish(e, 4)
        assert wait_until(lambda: sub.eval("got", "t.bru") == 7)
        assert not wait_until(lambda: sub.eval("got", "t.bru") > 7, 0.3)
    finally:
        sub.shutdown()


def test_shutdown_returns_once_requests_in_flight_have_stopped(server):
    e, port = server
    clients = [QClient(port) for _ in range(3)]
    for c in clients:
        c.send(("str", "k: 0; while (k > -1) { k: k + 1; }"), 0)
    # Their connections' threads and the accept thread.
    assert wait_until(lambda: tk.sidefx_net_threads(e) == 4)
    e.shutdown()
    assert tk.sidefx_net_threads(e) == 0
    for c in clients:
        c.close()


def test_a_failing_disconnect_callback_does_not_hold_up_shutdown(server):
    e, port = server
    e.eval("cb: function(h) { raise \"not yet\"; }", "t.bru")
    c = QClient(port)
    assert wait_until(lambda: e.list_handle().height == 1)
    h = e.list_handle()["num"][0]
    e.eval(f".handle.onDisconnected({h}, `cb)", "t.bru")
    c.close()
    assert wait_until(lambda: any("retrying in 2 seconds" in t for _, _, t in tk.sidefx_logs()))
    ended = threading.Event()
    threading.Thread(target=lambda: (e.shutdown(), ended.set())).start()
    assert ended.wait(1)
    assert tk.sidefx_net_threads(e) == 0


# A day of updates kept in a table and logged, then the end of day: the
# table drained and the log rotated. Resident memory comes back down.
END_OF_DAY = """
import polars as pl, sys, corehost
def rss():
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmRSS")) / 1024
e = corehost.HostCore()
e.eval('.tick.msgHandle: .handle.open("file://{folder}/day1.log")', "t.bru")
e.set_var("b", pl.DataFrame({{"sym": ["a", "b", "c", "d"] * 250, "px": [1.5] * 1000, "qty": list(range(1000))}}))
start = rss()
for _ in range(2000):
    e.eval("upsert(`trade, b); lpt(`trade, b, 1)", "t.bru")
day = rss()
e.eval('drain(`trade); .broker.eod(`eod); .handle.rotate(.tick.msgHandle, "file://{folder}/day2.log")', "t.bru")
print(start, day, rss())
"""


# AddressSanitizer's allocator holds freed blocks back (its quarantine), so
# resident memory there says nothing of what the engine lets go.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="freed memory is held in quarantine")
def test_memory_comes_back_after_the_end_of_day(tmp_path):
    script = textwrap.dedent(END_OF_DAY).format(folder=tmp_path)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(300))
    assert done.returncode == 0, done.stderr
    start, day, after = map(float, done.stdout.split())
    assert day - start > 50, (start, day, after)
    assert after - start < (day - start) / 3, (start, day, after)
