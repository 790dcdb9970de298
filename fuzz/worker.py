"""The process the fuzzer feeds: reads cases from stdin (a 4-byte
little-endian length, then the bytes), runs each through the target and
answers one byte per case on stdout. If this process dies or stops
answering, the case in flight is the finding."""
import os
import resource
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from targets import TARGETS  # noqa: E402

# A case that asks for all the memory there is must fail inside the
# engine, not take the machine down with it.
MEMORY_CAP = 6 << 30


def main():
    target = sys.argv[1]
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))
    make_runner = TARGETS[target][1]
    run = make_runner()
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    stdout.write(b"r")
    stdout.flush()
    while True:
        head = stdin.read(4)
        if len(head) < 4:
            return
        (n,) = struct.unpack("<I", head)
        case = stdin.read(n)
        try:
            run(case)
        except Exception:  # an error is the expected answer to bad input
            pass
        stdout.write(b"k")
        stdout.flush()


if __name__ == "__main__":
    main()
