"""Fetching a table from another engine over loopback: tables of 1e4, 3e4,
1e5 and 1e6 rows (sym, timestamp, f64, i64), their sym a categorical (q
symbols) or a text column (polars strings: a q list of char vectors),
served by an engine in a child process,
fetched through a q:// and a brumo:// handle (kept in the fetching engine;
once also handed on to Python as a polars DataFrame), against a raw loopback transfer
of the same number of bytes between the same two processes. The encoding
and decoding of each protocol are also timed apart, in the engine on its
pool (an answer for a local peer, and its reading from received bytes).
Each fetch is timed in turn with its raw floor, round after round (41
rounds at 1e5 rows, fewer for larger tables). Prints milliseconds, best
and worst of those runs after a warm-up, and the ratios of the bests to the
raw transfer (goal 1.5).

    PYTHONPATH=build-dev python bench/wire_fetch.py [sym|text] [rows ...]
"""
import os
import socket
import subprocess
import sys
import textwrap
import time

import numpy as np
import polars as pl

import corehost
from raw_loopback import RAW_SERVER, free_port, raw_fetch
from timing import timed_in_rounds
import corehost_testkit as tk


SERVER = textwrap.dedent("""
    import socket, sys, time
    import numpy as np, polars as pl
    import corehost
    rows, q_port, raw_port, kind = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rng = np.random.default_rng(0)
    t = pl.DataFrame({
        "sym": pl.Series([f"s{k % 100:03d}" for k in range(rows)],
                         dtype=pl.Categorical if kind == "sym" else pl.String),
        "time": pl.Series(np.arange(rows, dtype=np.int64) * 1_000_000 + 1_700_000_000_000_000_000).cast(pl.Datetime("ns")),
        "px": rng.random(rows),
        "size": rng.integers(0, 10_000, rows),
    })
    e = corehost.HostCore()
    e.set_var("t", t)
    e.start_tcp_listener(q_port)
    # The raw floor: send the asked number of bytes from one buffer.
    RAW_BUFFER_BYTES = 64 << 20
""") + RAW_SERVER


def run(rows, kind):
    q_port, raw_port = free_port(), free_port()
    server = subprocess.Popen([sys.executable, "-c", SERVER, str(rows), str(q_port), str(raw_port), kind],
                              stdout=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert server.stdout.readline().strip() == "ready"
        client = corehost.HostCore()
        client.eval(f'hq: .handle.open("q://127.0.0.1:{q_port}")', "")
        client.eval(f'hb: .handle.open("brumo://127.0.0.1:{q_port}")', "")
        fetched = client.eval('hq("t")', "")
        assert fetched.height == rows and fetched.columns == ["sym", "time", "px", "size"]
        assert client.eval('hb("t")', "").equals(fetched)
        q_bytes = len(tk.q_message(("df", fetched), 1, False))
        b_bytes = len(tk.brumo_encode(("df", fetched), False))
        raw = socket.create_connection(("127.0.0.1", raw_port))
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = bytearray(max(q_bytes, b_bytes))
        q_codec = tk.q_codec_times(("df", fetched))
        b_codec = tk.brumo_codec_times(("df", fetched))
        # Each fetch and its raw floor in turn, round after round; more
        # rounds for small tables, whose millisecond shows every stir of
        # a shared machine.
        rounds = max(7, min(41, 4_000_000 // rows))
        raw_q, fetch_q, fetch_q_py = timed_in_rounds([
            lambda: raw_fetch(raw, q_bytes, buf),
            lambda: client.eval('r: hq("t"); 0', ""),
            lambda: client.eval('hq("t")', ""),
        ], rounds)
        raw_b, fetch_b = timed_in_rounds([
            lambda: raw_fetch(raw, b_bytes, buf),
            lambda: client.eval('r: hb("t"); 0', ""),
        ], rounds)
        cases = [
            ("raw q-sized", q_bytes, raw_q),
            ("fetch q://", q_bytes, fetch_q),
            ("fetch q:// to py", q_bytes, fetch_q_py),
            ("q encode", q_bytes, q_codec[0]),
            ("q decode", q_bytes, q_codec[1]),
            ("raw brumo-sized", b_bytes, raw_b),
            ("fetch brumo://", b_bytes, fetch_b),
            ("brumo encode", b_bytes, b_codec[0]),
            ("brumo decode", b_bytes, b_codec[1]),
        ]
        raw.close()
        print(f"rows {rows:,}, sym as {kind}")
        print(f"{'case':<20}{'bytes':>12}{'best ms':>10}{'worst ms':>10}{'vs raw':>8}")
        floor = {("brumo" if "brumo" in label else "q"): timing[0] for label, _, timing in cases if label.startswith("raw")}
        for label, size, (lo, hi) in cases:
            kind = "brumo" if "brumo" in label else "q"
            ratio = "" if label.startswith("raw") else f"{lo / floor[kind]:8.2f}"
            print(f"{label:<20}{size:>12,}{lo * 1e3:>10.2f}{hi * 1e3:>10.2f}{ratio}")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    kinds = [a for a in sys.argv[1:] if a in ("sym", "text")] or ["sym", "text"]
    sizes = [int(float(a)) for a in sys.argv[1:] if a not in ("sym", "text")] or [10_000, 30_000, 100_000, 1_000_000]
    with open("/proc/loadavg") as f:
        print(f"load {f.read().split()[0]}")
    for kind in kinds:
        for rows in sizes:
            run(rows, kind)
