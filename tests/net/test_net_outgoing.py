"""Outgoing handles: opening them, synchronous and asynchronous requests
over them, replies to inbound clients."""
import os
import pwd
import socket
import struct
import threading
import time

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from net_support import ASYNC, RESPONSE, BrumoClient, free_port, recv_exact, wait_until


@pytest.fixture
def servers(monkeypatch):
    """A listening engine and its port, and a second engine to call it."""
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)
    server = corehost.HostCore()
    port = free_port()
    server.start_tcp_listener(port)
    client = corehost.HostCore()
    yield server, port, client
    client.shutdown()
    server.shutdown()


def run(e, source):
    return e.eval(source, "t.bru")


def failure(e, source):
    with pytest.raises(Exception) as info:
        run(e, source)
    return str(info.value).rsplit("\n^\n", 1)[-1]


@pytest.mark.parametrize("scheme, ipc", [("brumo", "Brumo"), ("q", "Q")])
def test_requests_over_an_outgoing_handle(servers, scheme, ipc):
    server, port, client = servers
    assert run(client, f'h: .handle.open("{scheme}://127.0.0.1:{port}"); h') == 4
    assert run(client, 'h("1+1")') == 2
    assert run(client, 'h(["set", `x, 5])') == "x"
    assert run(server, "get(`x)") == 5
    assert run(client, 'neg: 0 - h; neg("set(`y, 9)")') is None  # async: nothing read
    assert wait_until(lambda: server.has_var("y"))
    assert failure(client, "h(42)") == "Failed to refer sym|str|mixedList from i64"
    assert run(client, 'h("2*4")') == 8  # nothing was written for 42
    assert client.list_handle().rows() == [(4, f"{scheme}://127.0.0.1:{port}", "Outgoing", ipc, True, "")]
    assert run(client, ".handle.fsync(4)") is None


@pytest.mark.parametrize(
    "address, message",
    [
        ("q://host", "Failed to eval: Required at least a host and a port"),
        ("q://host:", "Failed to eval: Required a port, got empty port"),
        ("tcp://h:1", "got 'tcp://h:1'"),
        ("h:1", "got 'h:1'"),
        ("q://127.0.0.1:70000", "invalid port value"),
    ],
)
def test_bad_addresses(address, message):
    e = corehost.HostCore()
    assert failure(e, f'.handle.open("{address}")').endswith(message)
    assert e.list_handle().height == 0


def test_connect_without_an_address_and_unknown_numbers():
    e = corehost.HostCore()
    assert failure(e, ".handle.connect(0)").endswith("got ''")
    assert failure(e, ".handle.connect(9)") == "Invalid Handle err 9"
    assert failure(e, ".handle.fsync(9)") == "Invalid Handle err 9"
    assert failure(e, 'h: 9; h("1")') == "Invalid Handle err 9"
    assert failure(e, '.handle.reply(9, "1")') == "Invalid Handle err 9"


def test_refused_connections_report_the_system_error(servers):
    server, port, client = servers
    server.stop_tcp_listener()
    closed = free_port()
    assert "Connection refused" in failure(client, f'.handle.open("q://127.0.0.1:{closed}")')


def start_listener(token, users=None):
    e = corehost.HostCore()
    port = free_port()
    os.environ["BRUMO_IPC_TOKEN"] = token
    try:
        e.start_tcp_listener(port, False, users or [])
    finally:
        del os.environ["BRUMO_IPC_TOKEN"]
    e.eval("who: `nobody; onopen: function(u, h) {set(`who, u);}", "t.bru")
    e.set_on_conn_open_hook("onopen")
    return e, port


def test_credentials_and_their_defaults(monkeypatch):
    server, port = start_listener("p:q:r")
    client = corehost.HostCore()
    # The password is everything after the third colon.
    assert run(client, f'.handle.open("brumo://127.0.0.1:{port}:alice:p:q:r")') == 4
    assert wait_until(lambda: run(server, "who") == "alice")
    # A missing password is the token; a missing user the login name.
    monkeypatch.setenv("BRUMO_IPC_TOKEN", "p:q:r")
    assert run(client, f'.handle.open("q://:{port}")') == 5
    assert wait_until(lambda: run(server, "who") == pwd.getpwuid(os.geteuid()).pw_name)
    assert client.list_handle()["socket"].to_list()[1] == f"q://localhost:{port}"
    monkeypatch.setenv("BRUMO_IPC_TOKEN", "wrong")
    assert failure(client, f'.handle.open("q://:{port}")') == "authentication failed, wrong credentials"
    assert client.list_handle().height == 2
    client.shutdown()
    server.shutdown()


def fake_peer(answer, reply=None):
    """A one-connection server that answers the handshake with `answer` and
    the first message (read whole) with the raw bytes `reply`."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        conn, _ = listener.accept()
        with conn:
            while recv_exact(conn, 1) != b"\x00":
                pass
            conn.sendall(bytes([answer]))
            if reply is not None:
                head = recv_exact(conn, 16)
                recv_exact(conn, struct.unpack("<Q", head[8:])[0])
                conn.sendall(reply)
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def brumo_reply(kind, desc):
    return bytes([1, kind]) + tk.brumo_message(desc, kind)[2:]


@pytest.mark.parametrize(
    "answer, reply, message",
    [
        (6, None, "mismatched version, remote: 6, local: 9, use `q:// for q process"),
        (9, tk.brumo_message(("i64", 1), ASYNC), "Failed to eval: expected response, got Async"),
        (9, bytes([1, 5]) + bytes(14), "Failed to eval: expected response, got 5"),
        (9, tk.brumo_message(("i64", 7), RESPONSE)[:20], "failed to fill whole buffer"),
    ],
)
def test_peers_that_answer_wrongly(answer, reply, message):
    e = corehost.HostCore()
    port = fake_peer(answer, reply)
    source = f'h: .handle.open("brumo://127.0.0.1:{port}"); h("1")'
    assert failure(e, source).endswith(message)
    e.shutdown()


def test_reconnect_keeps_number_row_and_callback(servers):
    server, port, client = servers
    run(client, f'.handle.open("brumo://127.0.0.1:{port}"); .handle.open("q://127.0.0.1:{port}")')
    run(client, ".handle.onDisconnected(4, `cb)")
    assert run(client, ".handle.connect(4)") == 4
    rows = client.list_handle().rows()
    assert [r[0] for r in rows] == [4, 5] and rows[0][5] == "cb"
    assert run(client, 'h: 4; h("3+3")') == 6
    # The server saw the first connection end and a new one arrive.
    assert wait_until(lambda: server.list_handle()["conn_type"].to_list() == ["Disconnected", "Incoming", "Incoming"])


def test_a_handle_whose_peer_went_away_becomes_disconnected(servers):
    server, port, client = servers
    run(client, f'.handle.open("brumo://127.0.0.1:{port}")')
    server.shutdown()
    for _ in range(5):
        with pytest.raises(Exception):
            run(client, 'h: 4; h("1")')
        if client.list_handle()["conn_type"].to_list() == ["Disconnected"]:
            break
    assert client.list_handle()["conn_type"].to_list() == ["Disconnected"]
    assert failure(client, 'h: 4; h("1")') == "Failed to eval: cannot sync for Disconnected handle"


def test_replies_to_inbound_clients(servers):
    server, port, client = servers
    raw = BrumoClient(port)
    raw.call("0")
    assert run(server, '.handle.reply(4, "hello")') is None
    assert raw.read() == (ASYNC, ("str", "hello"))
    assert failure(server, 'h: 4; h("1")') == "Failed to eval: cannot sync for Incoming handle"
    assert failure(server, 'neg: 0 - 4; neg("1")') == "Failed to eval: cannot async for Incoming handle"
    raw.close()
    assert wait_until(lambda: server.list_handle()["conn_type"].to_list() == ["Disconnected"])
    assert failure(server, '.handle.reply(4, "late")') == "handle 4 is disconnected"


def paced_peer(scheme, reply, pauses):
    """A one-connection server that answers the first request with `reply`
    cut into len(pauses) + 1 pieces (the first is the header alone), sleeping
    the given seconds before each later piece."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    header = 16 if scheme == "brumo" else 8

    def serve():
        conn, _ = listener.accept()
        with conn:
            while recv_exact(conn, 1) != b"\x00":
                pass
            conn.sendall(bytes([9 if scheme == "brumo" else 6]))
            head = recv_exact(conn, header)
            size = struct.unpack("<Q", head[8:])[0] if scheme == "brumo" else struct.unpack("<I", head[4:])[0] - 8
            recv_exact(conn, size)
            body = reply[header:]
            cuts = [header] + [header + len(body) * (k + 1) // (len(pauses) + 1) for k in range(len(pauses))] + [len(reply)]
            conn.sendall(reply[:header])
            for pause, start, stop in zip([0.0] + pauses, cuts, cuts[1:]):
                time.sleep(pause)
                conn.sendall(reply[start:stop])
            conn.recv(1)
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


@pytest.mark.parametrize("scheme", ["brumo", "q"])
@pytest.mark.parametrize("rows", [3, 300_000])  # a small answer, and one the q reader takes in steps
def test_answers_that_arrive_slowly_in_pieces(scheme, rows):
    # The reader of an answer polls briefly for bytes, then sleeps: pieces
    # that come long after that window, header first, still make the answer.
    frame = pl.DataFrame({"s": pl.Series([f"k{i % 7}" for i in range(rows)], dtype=pl.Categorical),
                          "x": pl.Series(range(rows), dtype=pl.Int64)})
    if scheme == "brumo":
        reply = brumo_reply(RESPONSE, ("df", frame))
    else:
        reply = tk.q_message(("df", frame), RESPONSE, True)
    e = corehost.HostCore()
    port = paced_peer(scheme, reply, [0.02, 0.03])
    got = run(e, f'h: .handle.open("{scheme}://127.0.0.1:{port}"); h("t")')
    assert got.equals(frame)
    e.shutdown()
