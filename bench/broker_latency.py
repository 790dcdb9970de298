"""Latency of small updates fanned out to many subscribers, each process on
its own: a feed sends tables of 10 or 100 rows (seq, time, sym, px, size)
at a steady rate to a publisher, which delivers each one to 1 or 10
subscribers. Ours: the feed speaks q IPC to a publisher engine whose `upd`
publishes the table through the broker (direct writes, and queued with
`set_subscriber_queue_max`), and every subscriber is an engine whose `upd`
applies the delivery. The peer: a Python ZeroMQ relay (PULL in, PUB out)
doing the same delivery of the same table as an Arrow IPC stream (the
encoding a brumo delivery carries), and Python subscribers that read the
seq and time values where they lie in it. Every subscriber checks that it
gets every row once and in order; the latency of each (message, subscriber) is the subscriber's
wall-clock reading when it has applied the message less the feed's reading
just before it sent it. Prints p50, p99 and max over the messages after a
warm-up, the p50 of the last fifth (a backlog that grows shows there), and
the ratios to the relay; each point runs several times and the run with
the best p99 is shown, with the worst run's p99 beside it, and the CPU
time per message of the publisher (or relay) and of one subscriber.

pyzmq is a bench-only peer: `$COREHOST_VENV/bin/pip install pyzmq`.

    PYTHONPATH=build-dev python bench/broker_latency.py [seconds]
"""
import json
import os
import subprocess
import sys
import textwrap
import time

import numpy as np

from raw_loopback import free_port

RATES = (1000, 5000)
ROWS = (10, 100)
SUBSCRIBERS = (1, 10)
RUNS = 2
WARM_UP = 0.1  # the first tenth of each run's messages is left out

# The table every message carries: the feed fills in seq and time.
TABLE = textwrap.dedent("""
    import numpy as np, polars as pl
    def table(rows):
        return pl.DataFrame({
            "seq": np.zeros(rows, dtype=np.int64),
            "time": pl.Series(np.zeros(rows, dtype=np.int64)).cast(pl.Datetime("ns")),
            "sym": pl.Series([f"s{k % 7}" for k in range(rows)], dtype=pl.Categorical),
            "px": np.linspace(100.0, 101.0, rows),
            "size": np.arange(rows, dtype=np.int64) * 100,
        })

    def ipc_message(rows):
        # The Arrow IPC stream of the table, with the offsets of the seq
        # and time values found by marking them.
        import io
        seq_mark, time_mark = np.full(rows, 0x5EC5EC5EC5EC5EC, dtype=np.int64), np.full(rows, 0x71AE71AE71AE71A, dtype=np.int64)
        t = table(rows).with_columns(pl.Series("seq", seq_mark), pl.Series("time", time_mark).cast(pl.Datetime("ns")))
        buf = io.BytesIO()
        t.write_ipc_stream(buf, compression="uncompressed")
        data = bytearray(buf.getvalue())
        seq_at, time_at = data.find(seq_mark.tobytes()), data.find(time_mark.tobytes())
        assert seq_at > 0 and time_at > 0
        return data, seq_at, time_at, 0
""")

FEED = TABLE + textwrap.dedent("""
    import socket, struct, sys, time
    mode, port = sys.argv[1], int(sys.argv[2])
    Q_EPOCH_NS = 946684800 * 10**9

    def q_symbol(text):
        return text.encode() + b"\\0"

    def q_message(rows):
        # (`upd; `trade; table) as a q async message, with the offsets of
        # the seq and time items.
        names = [b"seq", b"time", b"sym", b"px", b"size"]
        body = bytearray([0, 0]) + struct.pack("<I", 3)
        body += bytes([256 - 11]) + q_symbol("upd") + bytes([256 - 11]) + q_symbol("trade")
        body += bytes([98, 0, 99, 11, 0]) + struct.pack("<I", len(names)) + b"".join(n + b"\\0" for n in names)
        body += bytes([0, 0]) + struct.pack("<I", len(names))
        body += bytes([7, 0]) + struct.pack("<I", rows)
        seq_at = len(body)
        body += bytes(8 * rows)
        body += bytes([12, 0]) + struct.pack("<I", rows)
        time_at = len(body)
        body += bytes(8 * rows)
        body += bytes([11, 0]) + struct.pack("<I", rows) + b"".join(q_symbol(f"s{k % 7}") for k in range(rows))
        body += bytes([9, 0]) + struct.pack("<I", rows) + np.linspace(100.0, 101.0, rows).tobytes()
        body += bytes([7, 0]) + struct.pack("<I", rows) + (np.arange(rows, dtype=np.int64) * 100).tobytes()
        head = bytes([1, 0, 0, 0]) + struct.pack("<I", 8 + len(body))
        return bytearray(head + body), 8 + seq_at, 8 + time_at, Q_EPOCH_NS

    if mode == "q":
        sock = socket.create_connection(("127.0.0.1", port))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(b"feed:\\x03\\x00")
        assert len(sock.recv(1)) == 1
        send = sock.sendall
        make = q_message
    else:
        import zmq
        push = zmq.Context().socket(zmq.PUSH)
        push.connect(f"tcp://127.0.0.1:{port}")
        send = push.send
        make = ipc_message
    print("ready", flush=True)
    for line in sys.stdin:
        rate, rows, count, first = map(int, line.split())
        template, seq_at, time_at, epoch = make(rows)
        messages = []
        for k in range(count):
            m = bytearray(template)
            np.frombuffer(m, dtype=np.int64, count=rows, offset=seq_at)[:] = np.arange(rows) + first + k * rows
            messages.append(m)
        start = time.perf_counter() + 0.05
        for k, m in enumerate(messages):
            due = start + k / rate
            while True:
                left = due - time.perf_counter()
                if left <= 0:
                    break
                if left > 0.002:
                    time.sleep(left - 0.001)
            np.frombuffer(m, dtype=np.int64, count=rows, offset=time_at)[:] = time.time_ns() - epoch
            send(m)
        print("sent", flush=True)
""")

OUR_PUBLISHER = textwrap.dedent("""
    import sys, time
    import corehost
    port, subscribers, queue = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    e = corehost.HostCore()
    e.eval("upd: function(t, x) { .broker.publish(`upd, t, x) }", "")
    e.start_tcp_listener(port)
    print("ready", flush=True)
    assert sys.stdin.readline().strip() == "subscribe"
    while len(e.list_handle()) < subscribers:
        time.sleep(0.01)
    e.set_subscriber_queue_max(queue)
    for num in e.list_handle()["num"].to_list():
        e.eval(f".broker.subscribe({num}, `trade)", "")
    print("subscribed", flush=True)
    sys.stdin.readline()
""")

# The subscriber applies each delivery to a table, noting on its rows when
# it did.
OUR_SUBSCRIBER = textwrap.dedent("""
    import json, sys, time
    import numpy as np
    import corehost
    port = int(sys.argv[1])
    e = corehost.HostCore()
    e.eval('upd: function(t, x) { upsert(`got, update rt: now("UTC") from x); }', "")
    e.eval(f'h: .handle.open("brumo://127.0.0.1:{port}"); .handle.subscribing(h)', "")
    print("ready", flush=True)
    for line in sys.stdin:
        cmd, count, rows, first = line.split()[0], int(line.split()[1]), int(line.split()[2]), int(line.split()[3])
        if cmd == "reset":
            if e.has_var("got"):
                e.del_var("got")
            print("ok", flush=True)
            continue
        deadline = time.time() + 30
        while not (e.has_var("got") and e.eval("count(got)", "") >= count * rows) and time.time() < deadline:
            time.sleep(0.01)
        got = e.eval("got", "") if e.has_var("got") else None
        ok = got is not None and got.height == count * rows
        ok = ok and bool((got["seq"].to_numpy() == np.arange(count * rows) + first).all())
        lat = []
        if ok:
            sent = got["time"].cast(int).to_numpy()[::rows]
            lat = (got["rt"].cast(int).to_numpy()[::rows] - sent).tolist()
        print(json.dumps({"ok": ok, "lat": lat}), flush=True)
""")

RELAY = textwrap.dedent("""
    import sys
    import zmq
    ctx = zmq.Context()
    pull, pub = ctx.socket(zmq.PULL), ctx.socket(zmq.PUB)
    pull.bind(f"tcp://127.0.0.1:{sys.argv[1]}")
    pub.bind(f"tcp://127.0.0.1:{sys.argv[2]}")
    pub.setsockopt(zmq.SNDHWM, 0)
    print("ready", flush=True)
    while True:
        pub.send(pull.recv(copy=False), copy=False)
""")

# The relay's subscribers read the seq and time values where they lie in
# the stream (their offsets found once per table size, as the feed finds
# them): the least a Python subscriber can do that still checks every row.
ZMQ_SUBSCRIBER = TABLE + textwrap.dedent("""
    import io, json, sys, threading, time
    import zmq
    sub = zmq.Context().socket(zmq.SUB)
    sub.setsockopt(zmq.RCVHWM, 0)
    sub.connect(f"tcp://127.0.0.1:{sys.argv[1]}")
    sub.setsockopt(zmq.SUBSCRIBE, b"")

    def offsets(rows):
        return ipc_message(rows)[1:3]

    state = {"expect": 0, "ok": True, "sent": [], "recv": [], "rows": 1, "at": offsets(1)}
    def receive():
        while True:
            m = sub.recv()
            rows, (seq_at, time_at) = state["rows"], state["at"]
            seq = np.frombuffer(m, dtype=np.int64, count=rows, offset=seq_at)
            state["ok"] &= bool((seq == np.arange(rows) + state["expect"]).all())
            state["expect"] += rows
            state["sent"].append(int(np.frombuffer(m, dtype=np.int64, count=1, offset=time_at)[0]))
            state["recv"].append(time.time_ns())
    threading.Thread(target=receive, daemon=True).start()
    time.sleep(0.3)  # the subscription reaches the relay
    print("ready", flush=True)
    for line in sys.stdin:
        cmd, count, rows, first = line.split()[0], int(line.split()[1]), int(line.split()[2]), int(line.split()[3])
        if cmd == "reset":
            state.update(expect=first, ok=True, sent=[], recv=[], rows=rows, at=offsets(rows))
            print("ok", flush=True)
            continue
        deadline = time.time() + 30
        while len(state["recv"]) < count and time.time() < deadline:
            time.sleep(0.01)
        ok = state["ok"] and len(state["recv"]) == count and state["expect"] == first + count * rows
        lat = (np.array(state["recv"]) - np.array(state["sent"])).tolist() if ok else []
        print(json.dumps({"ok": ok, "lat": lat}), flush=True)
""")


def cpu_seconds(proc):
    """User and system time of a child so far."""
    with open(f"/proc/{proc.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def spawn(source, *args):
    proc = subprocess.Popen([sys.executable, "-c", source, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=dict(os.environ))
    return proc


def expect(proc, text):
    line = proc.stdout.readline().strip()
    assert line == text, f"expected {text!r}, got {line!r}"


def tell(proc, line):
    proc.stdin.write(line + "\n")
    proc.stdin.flush()


class System:
    """A publisher (or relay), its subscribers and a feed, kept for every
    point of one subscriber count."""

    def __init__(self, kind, subscribers):
        self.procs = []
        if kind == "zmq":
            pull, pub = free_port(), free_port()
            self.hub = self.start(RELAY, pull, pub)
            self.subs = [self.start(ZMQ_SUBSCRIBER, pub) for _ in range(subscribers)]
            self.feed = self.start(FEED, "zmq", pull)
        else:
            port = free_port()
            self.hub = self.start(OUR_PUBLISHER, port, subscribers, 1000 if kind == "queued" else 0)
            self.subs = [self.start(OUR_SUBSCRIBER, port) for _ in range(subscribers)]
            tell(self.hub, "subscribe")
            expect(self.hub, "subscribed")
            self.feed = self.start(FEED, "q", port)
        self.first = 0

    def start(self, source, *args):
        proc = spawn(source, *args)
        self.procs.append(proc)
        expect(proc, "ready")
        return proc

    def run(self, rate, rows, seconds):
        count = int(rate * seconds)
        for s in self.subs:
            tell(s, f"reset {count} {rows} {self.first}")
        for s in self.subs:
            expect(s, "ok")
        cpu_before = [cpu_seconds(self.hub)] + [cpu_seconds(s) for s in self.subs]
        tell(self.feed, f"{rate} {rows} {count} {self.first}")
        expect(self.feed, "sent")
        lats = []
        for s in self.subs:
            tell(s, f"report {count} {rows} {self.first}")
        reports = [json.loads(s.stdout.readline()) for s in self.subs]
        self.first += count * rows
        if not all(r["ok"] for r in reports):
            return None
        for report in reports:
            lats.append(np.array(report["lat"], dtype=np.float64)[int(count * WARM_UP):])
        cpu = [cpu_seconds(self.hub)] + [cpu_seconds(s) for s in self.subs]
        # CPU per message of the publisher (relay) and of a subscriber, in us
        self.cpu = ((cpu[0] - cpu_before[0]) / count * 1e6,
                    sum(a - b for a, b in zip(cpu[1:], cpu_before[1:])) / len(self.subs) / count * 1e6)
        return lats

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()


def summary(lats):
    every = np.concatenate(lats) / 1e3
    last = np.concatenate([x[len(x) * 4 // 5:] for x in lats]) / 1e3
    return {"p50": np.percentile(every, 50), "p99": np.percentile(every, 99), "max": every.max(),
            "last p50": np.percentile(last, 50)}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    with open("/proc/loadavg") as f:
        print(f"load {f.read().split()[0]}; {seconds:g} s per run, best of {RUNS} runs by p99")
    kinds = ("zmq", "direct", "queued")
    results = {}
    for subscribers in SUBSCRIBERS:
        for kind in kinds:
            system = System(kind, subscribers)
            try:
                for rate in RATES:
                    for rows in ROWS:
                        runs, cpus = [], []
                        for _ in range(RUNS):
                            runs.append(system.run(rate, rows, seconds))
                            cpus.append(system.cpu if runs[-1] is not None else None)
                        if any(r is None for r in runs):
                            results[(subscribers, rate, rows, kind)] = None
                            continue
                        stats = [summary(r) | {"cpu": c} for r, c in zip(runs, cpus)]
                        stats.sort(key=lambda s: s["p99"])
                        stats[0]["worst p99"] = stats[-1]["p99"]
                        results[(subscribers, rate, rows, kind)] = stats[0]
            finally:
                system.close()
    print(f"{'subs':>4}{'msg/s':>7}{'rows':>5}  {'system':<8}{'p50 us':>9}{'p99 us':>9}{'worst p99':>10}"
          f"{'max us':>9}{'last p50':>9}{'p50/zmq':>8}{'p99/zmq':>8}{'hub cpu':>9}{'sub cpu':>9}")
    for subscribers in SUBSCRIBERS:
        for rate in RATES:
            for rows in ROWS:
                peer = results.get((subscribers, rate, rows, "zmq"))
                for kind in kinds:
                    s = results.get((subscribers, rate, rows, kind))
                    head = f"{subscribers:>4}{rate:>7}{rows:>5}  {kind:<8}"
                    if s is None:
                        print(head + "  rows lost, reordered or late")
                        continue
                    ratios = (f"{s['p50'] / peer['p50']:8.2f}{s['p99'] / peer['p99']:8.2f}" if peer else "")
                    print(head + f"{s['p50']:9.0f}{s['p99']:9.0f}{s['worst p99']:10.0f}{s['max']:9.0f}"
                          f"{s['last p50']:9.0f}" + ratios + f"{s['cpu'][0]:9.0f}{s['cpu'][1]:9.0f}")


if __name__ == "__main__":
    main()
