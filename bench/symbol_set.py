"""Short symbol columns while the process holds a large symbol set: every
engine-made symbol column has the whole set as its dictionary, and what it
costs to hand one on should follow the column, not the set.

With N symbols interned in both processes (default 1e5 and 1e6):
- handing a 3-row and a 1000-row table (one symbol column of 100 distinct
  values, one i64) and a 1000-row symbol series to polars, against polars
  building the same frame from Arrow data with a dictionary of just those
  symbols (the floor);
- fetching the 1000-row table through q:// and brumo:// from an engine in a
  child process, against a raw loopback transfer of the same bytes.
Prints milliseconds (best of several runs after a warm-up), the spread and
the ratio to the peer. Run it on two builds to compare before and after.

    PYTHONPATH=build-dev python bench/symbol_set.py [symbols ...]
"""
import os
import socket
import subprocess
import sys
import textwrap

import polars as pl
import pyarrow as pa

import corehost
from raw_loopback import RAW_SERVER, free_port, raw_fetch
from timing import timed
import corehost_testkit as tk

ROWS = 1000

SETUP = textwrap.dedent("""
    e.set_var("strs", pl.Series([f"n{i}" for i in range(SYMBOLS)]))
    e.eval("s: `sym $ strs; 0", "")
    e.set_var("p", pl.DataFrame({"sym": pl.Series([f"k{i % 100:02d}" for i in range(ROWS)], dtype=pl.Categorical),
                                 "v": pl.Series(range(ROWS))}))
    e.eval("t: select from p where v>=0; t3: 3#t; c: t`sym; 0", "")
""")

SERVER = textwrap.dedent("""
    import socket, sys
    import polars as pl
    import corehost
    SYMBOLS, ROWS, q_port, raw_port = (int(a) for a in sys.argv[1:5])
    e = corehost.HostCore(tarvik=True)
""") + SETUP + textwrap.dedent("""
    e.start_tcp_listener(q_port)
    RAW_BUFFER_BYTES = 1 << 20
""") + RAW_SERVER


def small_arrow(df):
    """The frame as Arrow data whose dictionaries hold only the symbols used."""
    table = df.to_arrow()
    columns = [col.cast(pa.string()).dictionary_encode() if pa.types.is_dictionary(col.type) else col
               for col in table.columns]
    return pa.table(columns, names=table.column_names)


def run(symbols):
    q_port, raw_port = free_port(), free_port()
    server = subprocess.Popen([sys.executable, "-c", SERVER, str(symbols), str(ROWS), str(q_port), str(raw_port)],
                              stdout=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert server.stdout.readline().strip() == "ready"
        e = corehost.HostCore(tarvik=True)
        exec(SETUP, {"e": e, "pl": pl, "SYMBOLS": symbols, "ROWS": ROWS})
        e.eval(f'hq: .handle.open("q://127.0.0.1:{q_port}")', "")
        e.eval(f'hb: .handle.open("brumo://127.0.0.1:{q_port}")', "")
        t, t3, c = e.eval("t", ""), e.eval("t3", ""), e.eval("c", "")
        assert e.eval('hq("t")', "").equals(t) and e.eval('hb("t")', "").equals(t)
        small_t, small_t3 = small_arrow(t), small_arrow(t3)
        small_c = pa.chunked_array([c.to_arrow().cast(pa.string()).dictionary_encode()])
        assert pl.DataFrame(small_t).equals(t) and pl.Series(small_c).to_list() == c.to_list()
        q_bytes = len(tk.q_message(("df", t), 2, False))
        b_bytes = len(tk.brumo_encode(("df", t), False))
        raw = socket.create_connection(("127.0.0.1", raw_port))
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = bytearray(max(q_bytes, b_bytes))
        cases = [
            ("3-row table to py", timed(lambda: e.eval("t3", "")), timed(lambda: pl.DataFrame(small_t3))),
            ("1000-row table to py", timed(lambda: e.eval("t", "")), timed(lambda: pl.DataFrame(small_t))),
            ("1000 symbols to py", timed(lambda: e.eval("c", "")), timed(lambda: pl.Series(small_c))),
            ("fetch q:// vs raw", timed(lambda: e.eval('r: hq("t"); 0', "")),
             timed(lambda: raw_fetch(raw, q_bytes, buf))),
            ("fetch brumo:// vs raw", timed(lambda: e.eval('r: hb("t"); 0', "")),
             timed(lambda: raw_fetch(raw, b_bytes, buf))),
        ]
        raw.close()
        e.shutdown()
        print(f"symbols interned {symbols:,}; table rows {ROWS:,}; q bytes {q_bytes:,}, brumo bytes {b_bytes:,}")
        print(f"{'case':<24}{'ours ms':>10}{'worst':>8}{'peer ms':>10}{'worst':>8}{'ratio':>8}")
        for label, (lo, hi), (peer_lo, peer_hi) in cases:
            print(f"{label:<24}{lo * 1e3:>10.3f}{hi * 1e3:>8.3f}{peer_lo * 1e3:>10.3f}{peer_hi * 1e3:>8.3f}"
                  f"{lo / peer_lo:>8.2f}")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    for n in [int(float(a)) for a in sys.argv[1:]] or [100_000, 1_000_000]:
        run(n)
