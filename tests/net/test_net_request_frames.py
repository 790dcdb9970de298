"""Every request of an inbound peer, text or list, runs as that peer:
"this.user" and "this.h" name the requesting connection, at top level and
in the functions it calls; the eval built-in still runs text in a fresh root
frame."""
import struct

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from net_support import ASYNC, BrumoClient, QClient, free_port, recv_exact, server, wait_until  # noqa: F401 (fixture)

CLIENTS = [QClient, BrumoClient]


def connect(e, port, client, credentials=b""):
    n = e.list_handle().height
    c = client(port, credentials)
    assert wait_until(lambda: e.list_handle().height == n + 1)
    return c, e.list_handle()["num"].to_list()[-1]


def sym(s):
    return ("sym", s)


def i64(n):
    return ("i64", n)


@pytest.mark.parametrize("timeout_ms", [0, 5000], ids=["in-thread", "timed-worker"])
@pytest.mark.parametrize("client", CLIENTS)
def test_text_and_list_requests_see_the_connection(server, client, timeout_ms):
    e, port = server
    e.set_eval_timeout_ms(timeout_ms)
    e.eval("who: function() {[this.user, this.h]}; seen: 0", "t.bru")
    alice, ha = connect(e, port, client, b"alice:")
    bob, hb = connect(e, port, client, b"bob:")
    for c, user, h in [(alice, "alice", ha), (bob, "bob", hb)]:
        expected = ("list", [sym(user), i64(h)])
        assert c.call("[this.user, this.h, who()]") == (2, ("list", [sym(user), i64(h), expected]))
        c.send(("list", [("str", "who")]))
        assert c.read() == (2, expected)
        c.send(("str", "set(`seen, who())"), ASYNC)
        assert c.call("this.h + 0") == (2, i64(h))  # after the asynchronous one has run
        assert list(e.eval("seen", "t.bru")) == [user, h]
    alice.close()
    bob.close()


@pytest.mark.parametrize("client", CLIENTS)
def test_an_anonymous_peer_has_a_handle_but_no_user(server, client):
    e, port = server
    c, h = connect(e, port, client)
    assert c.call("this.h") == (2, i64(h))
    kind, *error = c.call("this.user")
    assert kind == "err!" and "Name 'this.user' is not defined" in error[-1]
    c.close()


@pytest.mark.parametrize("client", CLIENTS)
def test_the_eval_builtin_still_runs_text_in_a_fresh_frame(server, client):
    e, port = server
    e.eval("ask: function() {eval(\"this.h\")}", "t.bru")
    c, h = connect(e, port, client, b"alice:")
    for text in ['eval("this.h")', "ask()"]:
        kind, *error = c.call(text)
        assert kind == "err!" and "Name 'this.h' is not defined" in error[-1]
    assert c.call("eval(`this.h)") == (2, i64(h))  # a symbol reads the caller's frame
    c.close()


def test_a_frame_holds_nothing_of_the_request_before(server):
    e, port = server
    e.eval("keep: function() {kept: this.h; kept}", "t.bru")
    c, h = connect(e, port, BrumoClient, b"alice:")
    assert c.call("keep()") == (2, i64(h))
    kind, *error = c.call("kept")
    assert kind == "err!" and "Name 'kept' is not defined" in error[-1]
    # The frame's names win over globals of the same name at top level.
    e.set_var("this.h", -1)
    assert c.call("this.h") == (2, i64(h))
    assert c.call("i: 0; n: 0; while (i < 3) {n: n + this.h; i: i + 1;} n") == (2, i64(3 * h))
    c.close()


def read_delivery(c):
    """A broker delivery: a brumo message, whatever the peer's protocol."""
    head = recv_exact(c.sock, 16)
    (length,) = struct.unpack("<Q", head[8:16])
    kind, desc = tk.brumo_read_message(head + recv_exact(c.sock, length))
    assert kind == ASYNC
    return desc


@pytest.mark.parametrize("client", CLIENTS)
def test_a_peer_subscribes_itself_by_a_text_request(server, client):
    e, port = server
    c, h = connect(e, port, client, b"alice:")
    assert c.call(".broker.subscribe(this.h, `trade)")[0] == 2
    assert e.eval(".broker.list()", "t.bru").rows() == [("trade", [h])]
    e.set_var("t", pl.DataFrame({"sym": ["a", "b"], "px": [1, 2]}))
    e.eval(".broker.publish(`upd, `trade, t)", "t.bru")
    kind, items = read_delivery(c)
    assert kind == "list" and items[0] == sym("upd") and items[1] == sym("trade")
    c.close()


# Functions a text request calls, however it calls them, run as the peer.
CALLS = {
    True: ["meh[0]", "meh 0", "outer 0", "{[x] meh x} 0", "p: two[1]; p 2", "two[; 1] 0", "get[`meh] 0",
           "first meh each 0 1", "first meh parallel 0 1", "eval (`meh; 0)"],
    False: ["meh(0)", "outer(0)", "f: function(x) { meh(x) }; f(0)", "two(1, 2)", "eval([`meh, 0])"],
}


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("tarvik", [True, False], ids=["tarvik", "brumo"])
def test_functions_called_from_text_requests_see_the_connection(client, tarvik, monkeypatch):
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)
    e = corehost.HostCore(tarvik=tarvik)
    port = free_port()
    e.start_tcp_listener(port)
    if tarvik:
        e.eval("meh: {[x] (this.user; this.h)}; outer: {[x] y: x + 1; meh[y]}; two: {[x; y] meh[x]}", "t.trv")
    else:
        e.eval("meh: function(x) { [this.user, this.h] } outer: function(x) { y: x + 1; meh(y) } "
               "two: function(x, y) { meh(x) }", "t.bru")
    c, h = connect(e, port, client, b"alice:")
    expected = (2, ("list", [sym("alice"), i64(h)]))
    for text in CALLS[tarvik]:
        assert c.call(text) == expected, text
    c.close()
    e.shutdown()
