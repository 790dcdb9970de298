"""Requests of inbound q and brumo peers: answers, errors, asynchronous
messages, the evaluation timeout, hooks, and peers that misbehave."""
import socket
import struct
import time

import pytest

import corehost
import corehost_testkit as tk
from net_support import (ASYNC, SYNC, BrumoClient, QClient, closed_by_peer, free_port, server,  # noqa: F401 (fixture)
                         wait_until)


def var(e, name):
    return e.eval(f"get(`{name})", "t.bru") if e.has_var(name) else None


def conn_types(e):
    return e.list_handle()["conn_type"].to_list()


CLIENTS = [QClient, BrumoClient]


def test_a_q_answer_has_the_exact_bytes(server):
    e, port = server
    c = QClient(port)
    c.send(("str", "1+1"))
    assert c.read_raw() == bytes.fromhex("0102000011000000f90200000000000000")
    c.close()


@pytest.mark.parametrize("client", CLIENTS)
def test_sync_answers_and_errors(server, client):
    e, port = server
    c = client(port)
    assert c.call("x: 20; x + 1") == (2, ("i64", 21))
    kind, *error = c.call("nope")
    assert kind == "err!" and "Name 'nope' is not defined" in error[1]
    assert c.call("2 * 3") == (2, ("i64", 6))  # the connection goes on
    c.close()


@pytest.mark.parametrize("client", CLIENTS)
def test_async_requests_run_and_answer_nothing(server, client):
    e, port = server
    e.eval("bad: []; onbad: function(id, text, raw) {set(`bad, [id, text]);}", "t.bru")
    e.set_on_bad_msg_hook("onbad")
    c = client(port)
    c.send(("str", "set(`seen, 7)"), ASYNC)
    c.send(("str", "raise `boom"), ASYNC)
    assert c.call("1") == (2, ("i64", 1))  # the first answer is this one's
    assert var(e, "seen") == 7
    assert list(var(e, "bad")) == [4, "Err: `boom"]
    assert ("error", "brumo_core::utils", "Err: `boom") in tk.sidefx_logs()
    c.close()


def test_sync_errors_lose_colour_codes_for_the_peer_and_the_hook(server):
    e, port = server
    e.eval("bad: []; onbad: function(id, text, raw) {set(`bad, text);}", "t.bru")
    e.set_on_bad_msg_hook("onbad")
    c = BrumoClient(port)
    assert c.call('raise "\x1b[1;31mred\x1b[0m"') == ("err!", "Err", 'Err: "red"')
    assert var(e, "bad") == 'Err: "red"'
    c.close()


def test_requests_run_with_the_connections_user_and_handle(server):
    e, port = server
    e.eval("opened: []; onopen: function(u, h) {set(`opened, [u, h]);}; "
           "closed: []; onclose: function(u, h) {set(`closed, [u, h]);}; "
           "pre: function(u, h, m) {set(`who, [u, h]); m}", "t.bru")
    e.set_on_conn_open_hook("onopen")
    e.set_on_conn_close_hook("onclose")
    e.set_pre_eval_hook("pre")
    c = QClient(port, b"alice:")
    assert c.call("5") == (2, ("i64", 5))
    assert list(var(e, "opened")) == ["alice", 4]
    assert list(var(e, "who")) == ["alice", 4]
    c.close()
    assert wait_until(lambda: list(var(e, "closed")) == ["alice", 4])
    # The close hook runs before the server thread marks the handle closed.
    assert wait_until(lambda: conn_types(e) == ["Disconnected"])


def test_the_on_disconnect_callback_gets_the_handle(server):
    e, port = server
    e.eval("gone: 0; ongone: function(h) {set(`gone, h);}", "t.bru")
    c = BrumoClient(port)
    assert c.call(".handle.onDisconnected(4, `ongone)") == (2, ("null",))
    c.close()
    assert wait_until(lambda: var(e, "gone") == 4)
    assert "calling 'ongone' function for handle 4" in [t for _, _, t in tk.sidefx_logs()]


def test_a_failing_on_disconnect_callback_is_retried_with_growing_pauses(server):
    e, port = server
    e.eval("tries: 0; flaky: function(h) {set(`tries, tries + 1); if (tries < 3) {raise `down;} h}", "t.bru")
    c = QClient(port)
    c.call(".handle.onDisconnected(4, `flaky)")
    c.close()
    assert wait_until(lambda: var(e, "tries") == 3, 10)
    retries = [t for level, _, t in tk.sidefx_logs() if t.startswith("failed to call 'flaky'")]
    assert [r.split("\n")[0] for r in retries] == [
        "failed to call 'flaky' function for handle 4, retrying in 2 seconds",
        "failed to call 'flaky' function for handle 4, retrying in 4 seconds",
    ]
    assert [tk.net_retry_pause(i) for i in range(1, 9)] == [2, 4, 8, 16, 32, 64, 64, 64]


@pytest.mark.parametrize("client", CLIENTS)
def test_a_sync_request_over_the_timeout_ends_the_connection(server, client):
    e, port = server
    e.set_eval_timeout_ms(100)
    c = client(port)
    assert c.call("2 + 2") == (2, ("i64", 4))
    kind, *error = c.call("nope")  # a quick failure is its own error
    assert kind == "err!" and "eval timed out" not in error[1]
    kind, *error = c.call(".os.sleep(400); set(`late, 1)")
    assert kind == "err!" and "Failed to eval: eval timed out after 100ms" in error[1]
    assert closed_by_peer(c.sock)
    assert wait_until(lambda: conn_types(e) == ["Disconnected"])
    time.sleep(0.5)
    assert var(e, "late") is None  # the worker was stopped, not left to finish


def test_an_async_request_over_the_timeout_is_logged_and_ends_the_connection(server):
    e, port = server
    e.set_eval_timeout_ms(50)
    c = QClient(port)
    c.send(("str", ".os.sleep(300)"), ASYNC)
    assert closed_by_peer(c.sock)
    assert wait_until(lambda: ("error", "brumo_core::utils", "Failed to eval: eval timed out after 50ms")
                      in tk.sidefx_logs())


RUNAWAYS = {
    "compiled loop over globals": "i: 0; while (i > -1) { i: i + 1; }",
    "loop calling a function": "f: function(x) { x + 1 }; k: 0; while (k > -1) { k: f(k); }",
    "loop inside a function": "g: function() { j: 0; while (j > -1) { j: j + 1; } }; g(); set(`after, 1);",
    "long sleep": ".os.sleep(100000000); set(`after, 1);",
    "many heavy statements": "x: sum(range(20000000)); " * 1000 + "set(`after, 1);",
    "loop on the worker pool": "h: function(x) { while (x > -1) { x: x + 1; } }; parallel(h, 1 2 3 4); set(`after, 1);",
    "loop in a call of a call": "g: function(x) { while (x > -1) { x: x + 1; } x }; f: function(y) { 1 + g(y) }; "
                                "f(0); set(`after, 1);",
    "loop of a function with effects": "h: function() { set(`before, 1); j: 0; while (j > -1) { j: j + 1; } }; "
                                       "h(); set(`after, 1);",
}


def process_idle():
    """True when this process (engine threads included) spends under a
    quarter of a core over 0.4 s."""
    before = time.process_time()
    time.sleep(0.4)
    return time.process_time() - before < 0.1


def thread_count():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


@pytest.mark.parametrize("loop", list(RUNAWAYS.values()), ids=list(RUNAWAYS))
def test_a_runaway_request_stops_at_its_timeout(server, loop):
    e, port = server
    e.eval("parallel(function(x) { x }, 1 2)", "t.bru")  # the pool's threads are there from now on
    e.set_eval_timeout_ms(100)
    threads = thread_count()
    clients = [QClient(port) for _ in range(3)]
    for c in clients:
        c.send(("str", loop))
    for c in clients:
        kind, *error = c.read()
        assert kind == "err!" and "eval timed out after 100ms" in error[1]
    # no worker keeps a core busy or lingers, and the engine answers a new
    # peer at once
    assert wait_until(process_idle)
    assert wait_until(lambda: thread_count() <= threads)
    assert QClient(port).call("2 + 2") == (2, ("i64", 4))
    assert var(e, "after") is None  # the cancelled evaluation went no further


# ---- peers that misbehave ------------------------------------------------

def q_header(kind, total, compression=0):
    return bytes([1, kind, compression, 0]) + struct.pack("<I", total)


def brumo_header(kind, length):
    return bytes([1, kind, 0, 0, 0, 0, 0, 0]) + struct.pack("<Q", length)


@pytest.mark.parametrize(
    "client, garbage",
    [
        (QClient, q_header(SYNC, 8 + 3) + b"\x7f\x00\x00"),  # unknown q type
        (QClient, q_header(SYNC, 8 + 5, 1) + b"\x01\x02\x03\x04\x05"),  # bad compression
        (BrumoClient, brumo_header(SYNC, 8) + b"\xff" * 8),
    ],
)
def test_undecodable_sync_messages_are_answered_and_the_connection_stays(server, client, garbage):
    e, port = server
    e.eval("bad: 0; onbad: function(id, text, raw) {set(`bad, id);}", "t.bru")
    e.set_on_bad_msg_hook("onbad")
    c = client(port)
    c.sock.sendall(garbage)
    assert c.read()[0] == "err!"
    assert var(e, "bad") == 4
    assert c.call("6") == (2, ("i64", 6))
    c.close()


@pytest.mark.parametrize(
    "client, garbage",
    [
        (QClient, q_header(3, 20)),  # no such message type
        (QClient, q_header(SYNC, 4)),  # shorter than its own header
        (QClient, q_header(SYNC, 0xFFFFFFFF)),  # far too long
        (BrumoClient, brumo_header(3, 0)),
        (BrumoClient, brumo_header(SYNC, 1 << 62)),
        (BrumoClient, brumo_header(SYNC, 1000) + b"\x00" * 10),  # peer leaves mid-body
        (QClient, b"\x01\x01\x00"),  # peer leaves mid-header
    ],
)
def test_broken_streams_end_the_connection_and_run_the_closing_steps(server, client, garbage):
    e, port = server
    e.eval("closed: 0; onclose: function(u, h) {set(`closed, h);}", "t.bru")
    e.set_on_conn_close_hook("onclose")
    c = client(port)
    c.sock.sendall(garbage)
    c.sock.shutdown(socket.SHUT_WR)
    assert closed_by_peer(c.sock)
    assert wait_until(lambda: var(e, "closed") == 4)
    assert conn_types(e) == ["Disconnected"]
    c.close()
    fresh = client(port)  # the server is unharmed
    assert fresh.call("8") == (2, ("i64", 8))
    fresh.close()


def test_random_bytes_never_harm_the_server(server):
    e, port = server
    import random
    rng = random.Random(7)
    for client in CLIENTS * 10:
        c = client(port)
        c.sock.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))))
        c.sock.close()
    c = QClient(port)
    assert c.call("9") == (2, ("i64", 9))
    c.close()


@pytest.mark.parametrize("tarvik, source", [(False, "ipc4.bru"), (True, "ipc4.trv")])
def test_text_requests_are_parsed_under_the_connections_source_name(monkeypatch, tarvik, source):
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)
    e = corehost.HostCore(tarvik=tarvik)
    port = free_port()
    e.start_tcp_listener(port)
    c = BrumoClient(port)
    kind, _, text = c.call("1 +")
    assert kind == "err!" and f"--> {source}:1:" in text
    c.close()
    e.shutdown()


@pytest.mark.parametrize(
    "text, clean",
    [
        ("\x1b[31mred\x1b[0m", "red"),
        ("a\x1b[1;4;38;5;9mb", "ab"),
        ("\x1b[m", ""),
        ("keep \x1b[31 and \x1b]0m and \x1b", "keep \x1b[31 and \x1b]0m and \x1b"),
    ],
)
def test_colour_sequences(text, clean):
    assert tk.net_strip_colours(text) == clean


def q_client_from(source, port):
    """A q client whose connection comes from the source address given."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    sock.sendall(b"\x06\x00")
    assert sock.recv(1) == b"\x06"
    c = QClient.__new__(QClient)
    c.sock = sock
    return c


@pytest.mark.parametrize(
    "source, query, compressed",
    [
        ("127.0.0.1", "300000 # 0", 0),  # a local peer never gets compressed answers
        ("127.0.0.2", "300000 # 0", 1),  # another address does, from 1 MiB on
        ("127.0.0.2", "3 # 0", 0),
    ],
)
def test_q_answers_are_compressed_only_when_large_and_not_local(server, source, query, compressed):
    e, port = server
    c = q_client_from(source, port)
    c.send(("str", query))
    raw = c.read_raw()
    assert raw[2] == compressed
    kind, desc = tk.q_read_message(raw)
    assert kind == 2 and desc[0] == "series"
    c.close()


def test_replies_from_other_threads_never_split_an_answer(server):
    e, port = server
    c = BrumoClient(port)
    assert c.call("0") == (2, ("i64", 0))
    import threading
    stop = threading.Event()

    def reply():
        # Bounded, so the pings never fill the socket's buffer: a reply to a
        # peer that does not read blocks its sender, here while it holds
        # the interpreter lock the reading test needs.
        for _ in range(300):
            if stop.is_set():
                break
            e.eval('.handle.reply(4, "ping")', "t.bru")

    replier = threading.Thread(target=reply)
    replier.start()
    answers = pings = 0
    try:
        for i in range(200):
            c.send(("str", f"{i} + 0"))
            while True:
                kind, value = c.read()
                if kind == ASYNC:
                    assert value == ("str", "ping")
                    pings += 1
                    continue
                assert (kind, value) == (2, ("i64", i))
                answers += 1
                break
    finally:
        stop.set()
        replier.join()
    assert answers == 200 and pings > 0
    c.close()


def test_many_clients_at_once(server):
    e, port = server
    import threading
    errors = []

    def work(client, n):
        try:
            c = client(port)
            for i in range(25):
                assert c.call(f"{n} * 100 + {i}") == (2, ("i64", n * 100 + i))
            c.close()
        except Exception as exc:  # reported below, in the test's thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(CLIENTS[n % 2], n)) for n in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert wait_until(lambda: conn_types(e) == ["Disconnected"] * 12)
