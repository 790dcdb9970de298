"""The handle table as inbound connections fill it: numbering, listing, the
handle built-ins, closing."""
import pytest

import corehost
from net_support import BrumoClient, QClient, closed_by_peer, server, wait_until  # noqa: F401 (fixture)


def run(e, source):
    return e.eval(source, "t.bru")


def nums(e):
    return e.list_handle()["num"].to_list()


def opened(port, e, client=QClient):
    c = client(port)
    c.call("0")  # registered once the first answer comes
    return c


def test_listing_an_inbound_connection(server):
    e, port = server
    empty = e.list_handle()
    assert empty.columns == ["num", "socket", "conn_type", "ipc_type", "is_local", "on_disconnected"]
    assert empty.height == 0
    assert str(empty.dtypes) == "[Int64, String, String, String, Boolean, String]"
    q = opened(port, e)
    b = opened(port, e, BrumoClient)
    host, client_port = q.sock.getsockname()
    rows = e.list_handle().rows()
    assert rows == [
        (4, f"{host}:{client_port}", "Incoming", "Q", False, ""),
        (5, f"{host}:{b.sock.getsockname()[1]}", "Incoming", "Brumo", False, ""),
    ]
    assert run(e, ".handle.list()").rows() == rows
    q.close()
    b.close()


def test_numbers_are_reused_from_the_top(server):
    e, port = server
    clients = [opened(port, e) for _ in range(3)]
    assert nums(e) == [4, 5, 6]
    assert run(e, ".handle.close(5)") is None
    assert nums(e) == [4, 6]  # the others keep their order
    extra = opened(port, e)
    assert nums(e) == [4, 6, 7]
    run(e, ".handle.close(7)")
    clients.append(opened(port, e))
    assert nums(e) == [4, 6, 7]
    for n in (4, 6, 7):
        run(e, f".handle.close({n})")
    clients.append(opened(port, e))
    assert nums(e) == [4]
    for c in clients + [extra]:
        c.close()


def test_closing_a_handle_leaves_its_connection_serving(server):
    e, port = server
    c = opened(port, e)
    run(e, ".handle.close(4)")
    assert not run(e, ".handle.exists(4)")
    assert c.call("4 + 4") == (2, ("i64", 8))
    c.close()


def test_handle_built_ins_on_numbers_not_held(server):
    e, port = server
    c = opened(port, e)
    assert run(e, ".handle.exists(4)") is True
    assert run(e, ".handle.exists(99)") is False
    assert run(e, ".handle.close(99)") is None
    with pytest.raises(corehost.BrumoError, match="Invalid Handle err 99"):
        run(e, ".handle.onDisconnected(99, `f)")
    assert run(e, '.handle.onDisconnected(4, "cb")') is None
    assert e.list_handle()["on_disconnected"].to_list() == ["cb"]
    c.close()


def test_shutdown_from_the_language_side_of_a_peer(server):
    e, port = server
    a = opened(port, e)
    b = opened(port, e, BrumoClient)
    e.shutdown()
    assert closed_by_peer(a.sock) and closed_by_peer(b.sock)
    assert e.list_handle().height == 0
    assert run(e, ".handle.exists(4)") is False
