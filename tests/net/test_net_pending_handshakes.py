"""Connections still in their handshake: however many there are, and however
slow, a client that completes its handshake is served at once; the others
are refused at their deadline, or at once when what they sent is final."""
import os
import resource
import socket
import subprocess
import sys
import textwrap
import time

import pytest

import corehost
import corehost_testkit as tk
from net_support import QClient, BrumoClient, SYNC, closed_by_peer, free_port, recv_exact, wait_until


@pytest.fixture
def listener(monkeypatch):
    """An engine listening without a token; the handshake deadline given in
    ms (restored after)."""
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)
    engines, previous = [], []

    def run(deadline_ms=10000):
        previous.append(tk.net_handshake_timeout(deadline_ms))
        e = corehost.HostCore()
        port = free_port()
        e.start_tcp_listener(port)
        tk.sidefx_logs()
        engines.append(e)
        return e, port

    yield run
    for e in engines:
        e.shutdown()
    if previous:
        tk.net_handshake_timeout(previous[0])


def still_open(sock):
    """True while the server has neither closed the socket nor sent on it."""
    sock.setblocking(False)
    try:
        return sock.recv(1) == b"x"  # anything read means it did not wait
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.setblocking(True)


@pytest.fixture
def many_descriptors():
    """Room for a thousand connections at both ends in this one process."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
    if want < 2200:
        pytest.skip("the descriptor limit is too low for a thousand connections")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_a_thousand_idle_connections_keep_no_one_out(listener, many_descriptors):
    deadline = 6.0
    e, port = listener(deadline_ms=int(deadline * 1000))
    idle = []
    try:
        for i in range(1000):
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            # Silent ones, and ones that stop part way through.
            if i % 3 == 1:
                sock.sendall(b"alice:")
            elif i % 3 == 2:
                sock.sendall(b"\x06")
            idle.append(sock)
        q = QClient(port)
        assert q.answer == 6
        assert q.call("20+22") == (2, ("i64", 42))
        b = BrumoClient(port)
        assert b.answer == 9
        assert b.call("1+1") == (2, ("i64", 2))
        # Served while every idle one still waited for its deadline.
        assert all(still_open(s) for s in idle)
        assert e.list_handle().height == 2

        # At the deadline each idle connection is closed without an answer.
        end = time.monotonic() + deadline + 5
        for sock in idle:
            sock.settimeout(max(0.1, end - time.monotonic()))
            assert sock.recv(16) == b""
        logs = tk.sidefx_logs()
        timed_out = [t for _, _, t in logs if t == "error reading auth credentials: timed out"]
        assert len(timed_out) == 1000
        # The served clients were never in the way of the deadline.
        assert q.call("3") == (2, ("i64", 3))
        assert b.call("4") == (2, ("i64", 4))
        q.close()
        b.close()
    finally:
        for sock in idle:
            sock.close()


@pytest.mark.parametrize(
    "sent, log",
    [
        (b"\x00", ("error", "auth token too short (1 bytes)")),
        (b"\x00\x00", ("error", " with version 0 is not supported")),
        (b"alice:x\x06\x00", ("info", " failed to authenticate, disconnecting...")),
        (b"\x02\x00", ("error", " with version 2 is not supported")),
    ],
)
def test_a_final_handshake_is_refused_at_once(listener, sent, log):
    e, port = listener()  # a 10 s deadline that these must not wait for
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.sendall(sent)
    # The connection stays open at this end: only the server can end it.
    assert closed_by_peer(sock, wait=2)
    level, text = log
    assert wait_until(lambda: any(lv == level and t.endswith(text) for lv, _, t in tk.sidefx_logs()), 2)
    assert e.list_handle().height == 0
    sock.close()


def test_a_handshake_in_pieces_keeps_the_message_after_it(listener):
    e, port = listener()
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    for piece in (b"us", b"er:", b"\x06"):
        sock.sendall(piece)
        time.sleep(0.05)
    assert still_open(sock)
    # The terminator and a first request in one write: the request is the
    # connection's first message, not part of the handshake.
    sock.sendall(b"\x00" + tk.q_message(("str", "this.user"), SYNC, True))
    assert recv_exact(sock, 1) == b"\x06"
    head = recv_exact(sock, 8)
    body = recv_exact(sock, int.from_bytes(head[4:8], "little") - 8)
    assert body[0] == 0xF5 and body[1:] == b"user\x00"  # the symbol `user
    sock.close()


def test_stopping_drops_the_handshakes_in_progress(listener):
    e, port = listener()
    waiting = socket.create_connection(("127.0.0.1", port), timeout=5)
    waiting.sendall(b"alice:")
    client = QClient(port)
    e.stop_tcp_listener()
    assert closed_by_peer(waiting, wait=2)
    # A connection already past its handshake lives on.
    assert client.call("5") == (2, ("i64", 5))
    client.close()
    waiting.close()


SERVER = textwrap.dedent("""
    import resource, sys
    import corehost
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    e = corehost.HostCore()
    e.start_tcp_listener(int(sys.argv[1]))
    print("ready", flush=True)
    sys.stdin.read()
""")


def test_a_flood_of_silent_clients_leaves_descriptors_for_the_rest():
    """A server that may open few descriptors, flooded by silent clients,
    still serves clients that complete their handshake, one after another."""
    port = free_port()
    env = dict(os.environ)
    env.pop("BRUMO_IPC_TOKEN", None)
    child = subprocess.Popen([sys.executable, "-c", SERVER, str(port)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=env)
    silent = []
    try:
        assert child.stdout.readline() == b"ready\n"
        for _ in range(150):
            silent.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        for client in (QClient, BrumoClient, QClient):
            c = client(port)
            assert c.call("6*7") == (2, ("i64", 42))
            c.close()
        # The first of the flood made room for those after it.
        assert closed_by_peer(silent[0], wait=2)
        assert child.poll() is None
    finally:
        for sock in silent:
            sock.close()
        child.stdin.close()
        child.wait(10)
