"""The TCP listener: binding, the handshake and its refusals, stopping."""
import socket
import time

import pytest

import corehost
import corehost_testkit as tk
from net_support import (BrumoClient, QClient, SYNC, closed_by_peer, connect, free_port, recv_exact,
                         wait_until)


@pytest.fixture
def start(monkeypatch):
    """Starts a listener with a token and a users list; shuts it down after."""
    engines = []

    def run(token="", users=None, remote=False):
        monkeypatch.setenv("BRUMO_IPC_TOKEN", token)
        e = corehost.HostCore()
        port = free_port()
        if users is None:
            e.start_tcp_listener(port, remote)
        else:
            e.start_tcp_listener(port, remote, users)
        engines.append(e)
        tk.sidefx_logs()
        return e, port

    yield run
    for e in engines:
        e.shutdown()


@pytest.mark.parametrize(
    "users, token, credentials, version, answer",
    [
        (["alice"], "s3cret", b"alice:s3cret", 6, 6),
        (["bob"], "s3cret", b"alice:s3cret", 6, None),
        ([], "s3cret", b"alice:wrong", 6, None),
        ([], "s3cret", b"alice", 6, None),  # no password at all
        ([], "", b"", 6, 6),
        (["alice"], "tok", b"  alice:tok\n", 6, 6),  # white space trimmed
        (["al\ufffdce"], "", b"al\xffce:", 6, 6),  # invalid UTF-8 replaced
        ([], "", b"", 3, 6),
        ([], "", b"", 9, 9),
        ([], "", b"", 2, None),
        ([], "", b"", 0, None),
    ],
)
def test_handshakes(start, users, token, credentials, version, answer):
    e, port = start(token, users)
    sock, got = connect(port, credentials, version)
    assert got == answer
    if answer is None:
        assert closed_by_peer(sock)
        assert wait_until(lambda: e.list_handle().height == 0, 0.2)
    else:
        assert wait_until(lambda: e.list_handle().height == 1)
    sock.close()


@pytest.mark.parametrize("version, answer", [(4, 6), (7, 9), (10, 9)])
def test_unsupported_versions_get_their_answer_and_are_dropped(start, version, answer):
    e, port = start()
    sock, got = connect(port, b"", version)
    assert got == answer
    assert closed_by_peer(sock)
    assert e.list_handle().height == 0
    assert any(f"unsupported ipc version {version}, dropping connection from 127.0.0.1:" in t
               for _, _, t in tk.sidefx_logs())


def test_refusals_are_logged_without_the_user_or_the_password(start):
    e, port = start("topsecret", ["bob"])
    sock, got = connect(port, b"mallory:topsecret", 6)
    assert got is None and closed_by_peer(sock)
    texts = [t for _, _, t in tk.sidefx_logs()]
    assert any(t.startswith("anonymous@127.0.0.1:") and t.endswith(" failed to authenticate, disconnecting...")
               for t in texts)
    assert not any("topsecret" in t for t in texts)


def test_a_short_handshake_is_refused(start):
    e, port = start()
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.sendall(b"\x06")
    sock.shutdown(socket.SHUT_WR)
    assert closed_by_peer(sock)
    assert wait_until(lambda: ("error", "brumo_core::corehost", "auth token too short (1 bytes)")
                      in tk.sidefx_logs())


def test_a_silent_client_holds_up_no_one_else(start):
    e, port = start()
    silent = socket.create_connection(("127.0.0.1", port), timeout=5)
    started = time.monotonic()
    client = QClient(port)
    assert client.call("1+1") == (2, ("i64", 2))
    assert time.monotonic() - started < 2
    silent.close()
    client.close()


def test_a_first_message_sent_with_the_handshake_is_served(start):
    e, port = start()
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.sendall(b"u:\x06\x00" + tk.q_message(("str", "20+1"), SYNC, True))
    assert recv_exact(sock, 1) == b"\x06"
    assert recv_exact(sock, 17)[8:] == b"\xf9" + (21).to_bytes(8, "little")
    sock.close()


def test_start_errors():
    e = corehost.HostCore()
    with pytest.raises(corehost.BrumoError, match=r"invalid listen addr 127\.0\.0\.1:70000 - "):
        e.start_tcp_listener(70000)
    with pytest.raises(corehost.BrumoError, match=r"invalid listen addr 0\.0\.0\.0:-1 - "):
        e.start_tcp_listener(-1, True)
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        with pytest.raises(corehost.BrumoError, match=f"bind failed on port {port} - "):
            e.start_tcp_listener(port)
    with pytest.raises(TypeError):
        e.start_tcp_listener(free_port(), False, "alice")
    assert e.list_handle().height == 0


def test_every_interface_needs_a_token(start, monkeypatch):
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)
    e = corehost.HostCore()
    with pytest.raises(corehost.BrumoError, match="BRUMO_IPC_TOKEN is not set"):
        e.start_tcp_listener(free_port(), True)
    e, port = start("tok", remote=True)
    sock, got = connect(port, b"x:tok", 6)
    assert got == 6
    sock.close()


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except ConnectionRefusedError:
        return True


def test_stop_closes_the_port_and_keeps_connections(start):
    e, port = start()
    client = BrumoClient(port)
    e.stop_tcp_listener()
    assert wait_until(lambda: refused(port), 2)
    assert ("info", "brumo_core::corehost", "tcp listener stopped") in tk.sidefx_logs()
    assert client.call("3*3") == (2, ("i64", 9))
    e.stop_tcp_listener()  # a second stop changes nothing
    e.start_tcp_listener(port)
    again = QClient(port)
    assert again.call("2") == (2, ("i64", 2))
    client.close()
    again.close()


def test_shutdown_ends_connections_and_empties_the_table(start):
    e, port = start()
    q = QClient(port)
    b = BrumoClient(port)
    assert wait_until(lambda: e.list_handle().height == 2)
    e.shutdown()
    assert closed_by_peer(q.sock) and closed_by_peer(b.sock)
    assert e.list_handle().height == 0
    assert wait_until(lambda: refused(port), 2)
