"""The raw floor of a fetch over loopback: a child process sends the asked
number of bytes from one buffer, and the fetching side reads them into one.
Benchmarks put RAW_SERVER at the end of their child's source (after it has
bound `raw_port` and started its engine) and time `raw_fetch` beside their
own fetches.
"""
import socket
import textwrap

# Serves requests of an 8-byte little-endian length until the peer closes.
RAW_SERVER = textwrap.dedent("""
    srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", raw_port)); srv.listen(1)
    print("ready", flush=True)
    conn, _ = srv.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = bytearray(RAW_BUFFER_BYTES)
    while True:
        head = conn.recv(8)
        if len(head) < 8:
            break
        n = int.from_bytes(head, "little")
        view = memoryview(buf)
        while n > 0:
            k = min(n, len(buf))
            conn.sendall(view[:k])
            n -= k
""")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raw_fetch(sock, nbytes, buf):
    sock.sendall(nbytes.to_bytes(8, "little"))
    view = memoryview(buf)
    got = 0
    while got < nbytes:
        got += sock.recv_into(view[got:nbytes])
