"""The broker: topics and subscribers, publishing to raw-socket and engine
subscribers, filters, queues and the shedding of slow or dead peers."""
import struct

import polars as pl
import pytest

import corehost
import corehost_testkit as tk
from net_support import ASYNC, BrumoClient, recv_exact, server, wait_until  # noqa: F401 (fixture)


def run(e, source):
    return e.eval(source, "t.bru")


def failure(e, source):
    with pytest.raises(Exception) as info:
        run(e, source)
    return str(info.value).rsplit("\n^\n", 1)[-1]


def kinds(e):
    return dict(zip(e.list_handle()["num"].to_list(), e.list_handle()["conn_type"].to_list()))


def topics(e):
    return {t: s for t, s in run(e, ".broker.list()").rows()}


def client(e, port):
    n = len(e.list_handle())
    c = BrumoClient(port)
    assert wait_until(lambda: len(e.list_handle()) == n + 1)
    return c, e.list_handle()["num"].to_list()[-1]


def read_delivery(c):
    head = recv_exact(c.sock, 16)
    assert head[:8] == bytes([1, 0, 0, 0, 0, 0, 0, 0])
    (length,) = struct.unpack("<Q", head[8:16])
    kind, desc = tk.brumo_read_message(head + recv_exact(c.sock, length))
    assert kind == ASYNC
    return desc


def frame_of(desc):
    assert desc[0] == "df"
    return pl.DataFrame(desc[1])


def trades(e):
    e.set_var("t", pl.DataFrame({"sym": ["a", "b", "c", None], "px": [1, 2, 3, 4]}))


def publish(e, data="t"):
    run(e, f".broker.publish(`upd, `trade, {data})")


def test_the_topic_registry(server):
    e, port = server
    c, h = client(e, port)
    assert run(e, ".broker.list()").columns == ["topic", "subscribers"]
    assert topics(e) == {}
    run(e, f".broker.subscribe({h}, `trade)")
    run(e, f'.broker.subscribe({h}, ["trade", "quote"])')
    assert topics(e) == {"trade": [h], "quote": [h]}
    assert kinds(e)[h] == "Publishing"
    run(e, f".broker.unsubscribe({h}, `quote)")
    run(e, ".broker.unsubscribe(99, `nobody)")
    assert topics(e) == {"trade": [h], "quote": [], "nobody": []}
    assert kinds(e)[h] == "Publishing"  # unsubscribing never turns a handle back
    assert e.stats()["topic_count"] == 3


def test_subscribe_errors(server):
    e, port = server
    assert failure(e, ".broker.subscribe(99, `trade)") == "Invalid Handle err 99"
    out = run(e, f'.handle.open("brumo://127.0.0.1:{port}")')
    assert wait_until(lambda: len(e.list_handle()) == 2)
    assert failure(e, f".broker.subscribe({out}, `trade)") == "requires an incoming connection for publishing, got Outgoing"
    assert out in topics(e)["trade"]  # the entry made before the refusal stays
    assert "expect symbol/string list for 4th argument" in failure(e, f".broker.subscribeFiltered({out}, `t, `sym, 1)")
    inbound = [n for n, k in kinds(e).items() if k == "Incoming"][0]
    assert failure(e, f".handle.subscribing({inbound})") == "requires an outgoing connection for subscribing, got Incoming"
    assert failure(e, ".handle.subscribing(99)") == "Invalid Handle err 99"


def test_an_unfiltered_delivery_is_the_update_list(server):
    e, port = server
    c, h = client(e, port)
    trades(e)
    publish(e)  # nobody yet: nothing written anywhere
    run(e, f".broker.subscribe({h}, `trade)")
    publish(e)
    kind, items = read_delivery(c)
    assert kind == "list" and items[0] == ("sym", "upd") and items[1] == ("sym", "trade")
    assert frame_of(items[2])["px"].to_list() == [1, 2, 3, 4]


def test_filters_select_rows_once_per_key(server):
    e, port = server
    trades(e)
    ab1, h1 = client(e, port)
    ab2, h2 = client(e, port)
    whole, h3 = client(e, port)
    none, h4 = client(e, port)
    nocol, h5 = client(e, port)
    run(e, f".broker.subscribeFiltered({h1}, `trade, `sym, [`b, `a, `b])")
    run(e, f'.broker.subscribeFiltered({h2}, "trade", "sym", ["a", "b"])')
    run(e, f".broker.subscribeFiltered({h3}, `trade, `sym, [])")  # no values: no filter
    run(e, f".broker.subscribeFiltered({h4}, `trade, `sym, `zz)")
    run(e, f".broker.subscribeFiltered({h5}, `trade, `venue, `x)")
    tk.sidefx_logs()
    publish(e)
    for c in (ab1, ab2):
        assert frame_of(read_delivery(c)[1][2]).rows() == [("a", 1), ("b", 2)]
    assert frame_of(read_delivery(whole)[1][2])["px"].to_list() == [1, 2, 3, 4]
    assert frame_of(read_delivery(none)[1][2]).height == 0
    assert frame_of(read_delivery(nocol)[1][2]).height == 4
    warnings = [t for level, _, t in tk.sidefx_logs() if level == "warn"]
    assert warnings == ["filtered subscribe: column 'venue' not in published frame; sending unfiltered"]
    # data that is not a frame goes out unchanged
    run(e, ".broker.publish(`upd, `trade, [1, 2])")
    for c in (ab1, whole):
        data = read_delivery(c)[1][2]
        assert data[0] == "series" and pl.Series(data[2]).to_list() == [1, 2]


def test_a_filtered_entry_is_replaced_in_place(server):
    e, port = server
    trades(e)
    c, h = client(e, port)
    other, h2 = client(e, port)
    run(e, f".broker.subscribe({h}, `trade)")
    run(e, f".broker.subscribe({h2}, `trade)")
    run(e, f".broker.subscribeFiltered({h}, `trade, `sym, `c)")
    assert topics(e) == {"trade": [h, h2]}
    publish(e)
    assert frame_of(read_delivery(c)[1][2])["px"].to_list() == [3]
    run(e, f".broker.subscribe({h}, `trade)")
    publish(e)
    assert frame_of(read_delivery(c)[1][2])["px"].to_list() == [1, 2, 3, 4]


def test_closed_subscribers_leave_the_topic(server):
    e, port = server
    trades(e)
    c, h = client(e, port)
    run(e, f".broker.subscribe({h}, `trade)")
    run(e, f".handle.close({h})")
    publish(e)
    assert [r for r in tk.sidefx_logs() if r[0] == "warn"] == [
        ("warn", "brumo_core::corehost", f"subscriber {h} is not found, removing from topic map")]
    publish(e)
    assert [r for r in tk.sidefx_logs() if r[0] == "warn"] == []
    assert topics(e) == {"trade": []}


@pytest.mark.parametrize("queue_max", [0, 1000])
def test_end_of_day_reaches_publishing_handles_only(server, queue_max):
    e, port = server
    e.set_subscriber_queue_max(queue_max)
    pub, h = client(e, port)
    idle, _ = client(e, port)
    run(e, f".broker.subscribe({h}, `trade)")
    run(e, f".broker.unsubscribe({h}, `trade)")
    run(e, ".broker.eod(`eod)")
    assert read_delivery(pub) == ("sym", "eod")
    idle.sock.settimeout(0.3)
    with pytest.raises(TimeoutError):
        idle.sock.recv(1)
    # the connection still answers requests beside its deliveries
    assert pub.call("1+2") == (2, ("i64", 3))


def test_a_queued_subscriber_is_served_by_its_writer(server):
    e, port = server
    e.set_subscriber_queue_max(1000)
    trades(e)
    c, h = client(e, port)
    run(e, f".broker.subscribe({h}, `trade)")
    for _ in range(3):
        publish(e)
    for _ in range(3):
        assert frame_of(read_delivery(c)[1][2]).height == 4
    assert wait_until(lambda: e.stats()["queue_depth_total"] == 0)
    assert kinds(e)[h] == "Publishing"


def test_a_gone_queued_subscriber_is_left_out(server):
    e, port = server
    e.set_subscriber_queue_max(10)
    trades(e)
    c, h = client(e, port)
    run(e, f".broker.subscribe({h}, `trade)")
    c.close()
    assert wait_until(lambda: kinds(e).get(h) == "Disconnected")
    tk.sidefx_logs()
    publish(e)
    run(e, ".broker.eod(`eod)")
    assert [r for r in tk.sidefx_logs() if r[0] == "warn"] == []


def test_a_slow_queued_subscriber_is_shed(server):
    e, port = server
    e.set_subscriber_queue_max(1)
    e.set_var("big", pl.DataFrame({"sym": ["a"] * 200000, "px": range(200000)}))
    c, h = client(e, port)
    run(e, f".broker.subscribe({h}, `big)")
    shed = f"subscriber {h} outbound queue full (slow consumer), shedding"
    for _ in range(200):
        run(e, ".broker.publish(`upd, `big, big)")
        if shed in [t for _, _, t in tk.sidefx_logs()]:
            break
    else:
        pytest.fail("the slow subscriber was never shed")
    assert kinds(e)[h] == "Disconnected"
    tk.sidefx_logs()
    run(e, ".broker.publish(`upd, `big, big)")
    assert not [t for _, _, t in tk.sidefx_logs() if "queue full" in t or "is disconnected" in t]


def test_an_engine_subscribes_to_a_publisher(server):
    e, port = server
    trades(e)
    sub = corehost.HostCore()
    try:
        run(sub, "got: []; upd: function(name, data) {set(`got, [name, data]);}")
        h = run(sub, f'h: .handle.open("brumo://127.0.0.1:{port}"); h')
        assert wait_until(lambda: len(e.list_handle()) == 1)
        mine = e.list_handle()["num"].to_list()[0]
        run(sub, f'h(".broker.subscribeFiltered({mine}, `trade, `sym, `b)")')
        run(sub, f".handle.subscribing({h})")
        assert kinds(sub)[h] == "Subscribing"
        publish(e)
        assert wait_until(lambda: len(run(sub, "got")) == 2)
        name, data = run(sub, "got")
        assert name == "trade" and data.rows() == [("b", 2)]
        e.shutdown()  # the publisher goes away: the subscription ends
        assert wait_until(lambda: kinds(sub)[h] == "Disconnected")
    finally:
        sub.shutdown()


def seq_frame(first, rows):
    return pl.DataFrame({"seq": range(first, first + rows), "px": [0.5] * rows})


def published_bytes(e, data):
    """The exact bytes of one delivery: the async header, the payload length
    and the record of (upd; trade; data)."""
    record = tk.brumo_encode(("list", [("sym", "upd"), ("sym", "trade"), ("df", data)]), False)
    return bytes([1, 0, 0, 0, 0, 0, 0, 0]) + struct.pack("<Q", len(record)) + record


@pytest.mark.parametrize("queue_max", [0, 1000])
def test_many_subscribers_get_every_delivery_in_order_while_some_die(server, queue_max):
    e, port = server
    e.set_subscriber_queue_max(queue_max)
    clients = [client(e, port) for _ in range(8)]
    for _, h in clients:
        run(e, f".broker.subscribe({h}, `trade)")
    dead = clients[2:4]
    for c, _ in dead:
        c.close()
    live = [c for c, _ in clients[:2] + clients[4:]]
    # small frames and some whose columns are sent from where they lie
    sizes = [3 if k % 10 else 6000 for k in range(120)]
    first = 0
    for rows in sizes:
        e.set_var("d", seq_frame(first, rows))
        publish(e, "d")
        first += rows
    for c in live:
        c.sock.settimeout(10)
        seen = []
        for rows in sizes:
            seen.extend(frame_of(read_delivery(c)[1][2])["seq"].to_list())
        assert seen == list(range(first))
    assert wait_until(lambda: all(kinds(e).get(h) != "Publishing" for _, h in dead))
    assert all(kinds(e)[h] == "Publishing" for _, h in clients[:2] + clients[4:])


@pytest.mark.parametrize("queue_max", [0, 1000])
@pytest.mark.parametrize("rows", [2, 30_000])
def test_a_delivery_is_the_header_and_the_record_byte_for_byte(server, queue_max, rows):
    e, port = server
    e.set_subscriber_queue_max(queue_max)
    subs = [client(e, port) for _ in range(3)]
    for _, h in subs:
        run(e, f".broker.subscribe({h}, `trade)")
    data = seq_frame(7, rows)
    e.set_var("d", data)
    publish(e, "d")
    want = published_bytes(e, e.get_var("d"))
    for c, _ in subs:
        c.sock.settimeout(10)
        assert recv_exact(c.sock, len(want)) == want


def test_a_slow_queued_subscriber_is_shed_and_the_others_keep_up(server):
    e, port = server
    e.set_subscriber_queue_max(3)
    slow, hs = client(e, port)
    fast = [client(e, port) for _ in range(3)]
    for _, h in [(slow, hs)] + fast:
        run(e, f".broker.subscribe({h}, `trade)")
    shed = f"subscriber {hs} outbound queue full (slow consumer), shedding"
    first, sent = 0, []
    for _ in range(300):
        e.set_var("d", seq_frame(first, 20_000))
        publish(e, "d")
        sent.append(first)
        first += 20_000
        # the fast ones read as the publisher goes; the slow one never does
        for c, _ in fast:
            c.sock.settimeout(10)
            assert frame_of(read_delivery(c)[1][2])["seq"][0] == sent[-1]
        if shed in [t for _, _, t in tk.sidefx_logs()]:
            break
    else:
        pytest.fail("the slow subscriber was never shed")
    assert kinds(e)[hs] == "Disconnected"
    assert all(kinds(e)[h] == "Publishing" for _, h in fast)


@pytest.mark.parametrize("queue_max", [0, 1000])
def test_an_engine_subscriber_applies_a_burst_of_deliveries_in_order(server, queue_max):
    # Deliveries that arrive back to back, small ones and ones longer than
    # a read, are each applied once and in order.
    e, port = server
    e.set_subscriber_queue_max(queue_max)
    sub = corehost.HostCore()
    try:
        run(sub, "upd: function(t, x) { upsert(`got, x); }")
        h = run(sub, f'h: .handle.open("brumo://127.0.0.1:{port}"); h')
        assert wait_until(lambda: len(e.list_handle()) == 1)
        mine = e.list_handle()["num"].to_list()[0]
        run(sub, f".handle.subscribing({h})")
        run(e, f".broker.subscribe({mine}, `trade)")
        first = 0
        for k in range(400):
            rows = 9000 if k % 50 == 7 else 1 + k % 5
            e.set_var("d", seq_frame(first, rows))
            publish(e, "d")
            first += rows
        assert wait_until(lambda: sub.has_var("got") and run(sub, "count(got)") == first, timeout=20)
        assert run(sub, "got")["seq"].to_list() == list(range(first))
    finally:
        sub.shutdown()


# ---- a subscriber's table grown by many small deliveries ---------------------

def delivery(k, rows):
    # Some deliveries bring new symbols or nulls; now and then a longer one.
    return pl.DataFrame({
        "seq": pl.Series(range(k * 10_000, k * 10_000 + rows), dtype=pl.Int64),
        "n": pl.Series([k % 5] * rows, dtype=pl.Int32),
        "px": [None if (k % 9 == 4 and i % 2) else k + i / 8 for i in range(rows)],
        "time": pl.Series([k * 1_000 + i for i in range(rows)]).cast(pl.Datetime("ns")),
        "sym": pl.Series([f"s{(k + i) % (3 + k // 40)}" for i in range(rows)], dtype=pl.Categorical),
        "text": [f"t{k}" * (i % 3) for i in range(rows)],
    })


def same_frame(got, want):
    as_text = [pl.col("sym").cast(pl.String)]
    assert got.with_columns(as_text).equals(want.with_columns(as_text))


def test_a_table_grown_by_small_deliveries_holds_every_row_in_order(engine):
    pieces = [delivery(k, 5000 if k % 97 == 50 else 1 + k % 13) for k in range(400)]
    for piece in pieces:
        engine.set_var("x", piece)
        run(engine, "upsert(`got, x)")
    same_frame(engine.get_var("got"), pl.concat(pieces))


def test_tables_grown_from_one_table_keep_their_own_rows(engine):
    # A copy taken while deliveries arrive (a query's, another variable's)
    # shares the rows it has and never sees the ones appended after it.
    def upsert(name, k):
        engine.set_var("x", delivery(k, 3))
        run(engine, f"upsert(`{name}, x)")
        return delivery(k, 3)

    base = [upsert("a", k) for k in range(20)]
    run(engine, "b: a")
    frozen = engine.get_var("a")
    mine = [upsert("b", 100), upsert("a", 200), upsert("b", 300), upsert("a", 400)]
    same_frame(engine.get_var("a"), pl.concat(base + [mine[1], mine[3]]))
    same_frame(engine.get_var("b"), pl.concat(base + [mine[0], mine[2]]))
    same_frame(frozen, pl.concat(base))
