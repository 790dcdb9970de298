"""Fuzzers for source text, network frames and damaged files.

    python fuzz/fuzz.py [--seconds N] [--seed S] [target ...]

Each target runs for N seconds (default 20) in a worker process that is
restarted after a finding. First the saved regressions of the target
(fuzz/regressions/<target>/*) are replayed, then mutated seeds. A case
that kills the worker or keeps it busy past the time limit is written to
fuzz/crashes/<target>/ and reported; the exit status is 1 when anything
was found (a slow generated program is kept but not counted). Copy a fixed finding to fuzz/regressions/<target>/ to keep it.
"""
import argparse
import hashlib
import os
import random
import select
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from targets import TARGETS  # noqa: E402

CASE_TIMEOUT = 20.0  # seconds one case may take before it counts as a hang
START_TIMEOUT = 60.0

INTERESTING = [b"0", b"-1", b"0n", b"0N", b"1e308", b"9223372036854775807", b"-9223372036854775808",
               b"\xff", b"\x00", b"\"", b"(", b")", b"[", b"]", b"{", b"}", b";", b"`", b"::", b" ",
               b"\n", b"null", b"1 2 3", b"()", b"2024.01.01", b"'", b"\\", b"\xc3\x28", b"#", b"!"]


def mutate(rng: random.Random, seed: bytes, corpus: list) -> bytes:
    data = bytearray(seed)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(8)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:  # flip a bit
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif op == 1 and data:  # set a byte
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif op == 2:  # insert an interesting token
            data[pos:pos] = rng.choice(INTERESTING)
        elif op == 3 and len(data) > 1:  # delete a range
            end = min(len(data), pos + rng.randint(1, 8))
            del data[pos:end]
        elif op == 4 and data:  # duplicate a range
            start = rng.randrange(len(data))
            end = min(len(data), start + rng.randint(1, 16))
            data[pos:pos] = data[start:end] * rng.randint(1, 4)
        elif op == 5:  # splice in a piece of another input
            other = rng.choice(corpus)
            start = rng.randrange(len(other) + 1)
            data[pos:pos] = other[start:start + rng.randint(1, 32)]
        elif op == 6 and len(data) >= 4:  # overwrite a word with an edge value
            i = rng.randrange(len(data) - 3)
            data[i:i + 4] = struct.pack("<I", rng.choice([0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]))
        elif op == 7 and len(data) > 1:  # truncate
            del data[rng.randrange(1, len(data)):]
    # Keep the target's leading selector byte.
    if seed[:1] and data[:1] != seed[:1]:
        data[0:0] = seed[:1]
    return bytes(data)


class Worker:
    def __init__(self, target: str):
        env = dict(os.environ)
        env.setdefault("PYTHONFAULTHANDLER", "1")
        # A panic's symbolised backtrace can take longer than a case may.
        env["RUST_BACKTRACE"] = "0"
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "worker.py"), target],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        if self._answer(START_TIMEOUT) != b"r":
            raise RuntimeError(f"the {target} worker did not start: {self.stop()}")

    def _answer(self, timeout: float) -> bytes:
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.read(1) if ready else b""

    def run(self, case: bytes):
        """None when the case was handled; otherwise what went wrong."""
        try:
            self.proc.stdin.write(struct.pack("<I", len(case)) + case)
            self.proc.stdin.flush()
        except BrokenPipeError:
            return self.stop()
        answer = self._answer(CASE_TIMEOUT)
        if answer == b"k":
            return None
        if answer == b"":
            if self.proc.poll() is None:
                self.stop()
                return f"hang: no answer within {CASE_TIMEOUT:.0f} s"
        return self.stop()

    def stop(self) -> str:
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        err = self.proc.stderr.read().decode("utf-8", "replace")[-2000:]
        return f"exit status {self.proc.returncode}\n{err}"


def save(target: str, case: bytes, what: str) -> str:
    folder = os.path.join(HERE, "crashes", target)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, hashlib.sha1(case).hexdigest()[:16])
    with open(path, "wb") as f:
        f.write(case)
    with open(path + ".txt", "w") as f:
        f.write(what)
    return path


def regressions(target: str):
    folder = os.path.join(HERE, "regressions", target)
    if not os.path.isdir(folder):
        return []
    out = []
    for name in sorted(os.listdir(folder)):
        if not name.startswith("."):
            with open(os.path.join(folder, name), "rb") as f:
                out.append(f.read())
    return out


def fuzz(target: str, seconds: float, seed: int) -> int:
    make_seeds, _, accept, slow_is_finding = TARGETS[target]
    corpus = make_seeds()
    rng = random.Random(seed)
    worker = Worker(target)
    findings = cases = 0
    deadline = time.monotonic() + seconds

    def one(case: bytes):
        nonlocal worker, findings, cases
        cases += 1
        what = worker.run(case)
        if what is not None:
            counted = slow_is_finding or not what.startswith("hang")
            findings += counted
            label = "finding" if counted else "slow case (not counted)"
            print(f"[{target}] {label} saved to {save(target, case, what)}: {what.splitlines()[0]}", flush=True)
            worker = Worker(target)

    for case in regressions(target) + corpus:
        one(case)
    while time.monotonic() < deadline:
        case = mutate(rng, rng.choice(corpus), corpus)
        if accept is not None and not accept(case):
            continue
        one(case)
    worker.stop()
    print(f"[{target}] {cases} cases in {seconds:.0f} s, {findings} findings", flush=True)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("targets", nargs="*", default=sorted(TARGETS))
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    print(f"seed {args.seed}", flush=True)
    found = sum(fuzz(t, args.seconds, args.seed) for t in args.targets)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
