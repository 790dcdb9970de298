"""Raw-socket q and brumo clients for the listener tests: the handshake
bytes, then messages built and read by the test kit's wire functions."""
import socket
import struct
import time

import pytest

import corehost
import corehost_testkit as tk
from timeout_support import scaled

ASYNC, SYNC, RESPONSE = 0, 1, 2


@pytest.fixture
def server(monkeypatch):
    """An engine listening on a free local port without a token, and the port;
    the side-effect log starts empty."""
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)
    e = corehost.HostCore()
    port = free_port()
    e.start_tcp_listener(port)
    tk.sidefx_logs()
    yield e, port
    e.shutdown()


@pytest.fixture(scope="module")
def engine_pair():
    """A listening engine and its port, and a second engine to call it,
    shared by the tests of a module."""
    server = corehost.HostCore()
    port = free_port()
    server.start_tcp_listener(port)
    client = corehost.HostCore()
    yield server, port, client
    client.shutdown()
    server.shutdown()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, credentials=b"", version=6, timeout=5.0):
    """A socket after the handshake, and the answer byte (None: refused)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=scaled(timeout))
    sock.sendall(credentials + bytes([version, 0]))
    answer = sock.recv(1)
    return sock, (answer[0] if answer else None)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError(f"closed after {len(data)} of {n} bytes")
        data += chunk
    return data


def closed_by_peer(sock, wait=5.0):
    """True once the server has closed the connection (answers it sent
    before are skipped)."""
    sock.settimeout(scaled(wait))
    try:
        while sock.recv(4096):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class QClient:
    def __init__(self, port, credentials=b"", version=6):
        self.sock, self.answer = connect(port, credentials, version)

    def send(self, desc, kind=SYNC):
        self.sock.sendall(tk.q_message(desc, kind, True))

    def read_raw(self):
        head = recv_exact(self.sock, 8)
        (total,) = struct.unpack("<I", head[4:8])
        return head + recv_exact(self.sock, total - 8)

    def read(self):
        return tk.q_read_message(self.read_raw())

    def call(self, text):
        self.send(("str", text))
        return self.read()

    def close(self):
        self.sock.close()


class BrumoClient:
    def __init__(self, port, credentials=b"", version=9):
        self.sock, self.answer = connect(port, credentials, version)

    def send(self, desc, kind=SYNC):
        self.sock.sendall(tk.brumo_message(desc, kind))

    def read(self):
        head = recv_exact(self.sock, 16)
        (length,) = struct.unpack("<Q", head[8:16])
        return tk.brumo_read_message(head + recv_exact(self.sock, length))

    def call(self, text):
        self.send(("str", text))
        return self.read()

    def close(self):
        self.sock.close()


def wait_until(check, timeout=5.0):
    end = time.monotonic() + scaled(timeout)
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.01)
    return check()
