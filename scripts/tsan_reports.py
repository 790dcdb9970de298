"""Reads the ThreadSanitizer logs of a run (one file per process), keeps
the reports whose stacks reach our code, and prints each distinct one once
with how often it came. Exit status 1 when there is any.

    python scripts/tsan_reports.py build/tsan/reports
"""
import collections
import pathlib
import re
import sys

# Frames of our own libraries and sources.
OURS = re.compile(r"libcorehost_core\.so|corehost(_testkit)?\.cpython|/src/(base|frame|value|syntax|wire|engine|"
                  r"eval|query|net|builtins|python|testkit)/")
FRAME = re.compile(r"^\s+#(\d+) (.*?)(?: \(\S+\+0x[0-9a-f]+\))?$")
START = re.compile(r"^WARNING: ThreadSanitizer: (.*?)( \(pid=\d+\))?$")


def reports_of(text):
    """The reports of one log, each as its list of lines."""
    current = None
    for line in text.splitlines():
        if START.match(line):
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith("SUMMARY: ThreadSanitizer"):
                yield current
                current = None


def key_of(report):
    """What tells two reports apart: the kind, and the first of our frames
    in each stack."""
    kind = START.match(report[0]).group(1)
    tops, in_stack = [], False
    for line in report[1:]:
        m = FRAME.match(line)
        if not m:
            in_stack = False
            continue
        if m.group(1) == "0":
            in_stack = True
            tops.append(None)
        if in_stack and tops[-1] is None and OURS.search(line):
            tops[-1] = m.group(2)
    return kind, tuple(t for t in tops if t)


def main(folder):
    found = collections.OrderedDict()
    others = 0
    for log in sorted(pathlib.Path(folder).glob("tsan*")):
        for report in reports_of(log.read_text(errors="replace")):
            kind, tops = key_of(report)
            if not tops:
                others += 1
                continue
            entry = found.setdefault((kind, tops), [0, report, log.name])
            entry[0] += 1
    for (kind, tops), (count, report, log) in found.items():
        print(f"==== {kind}, {count} time(s), first in {log}")
        print("\n".join(report))
        print()
    print(f"ThreadSanitizer: {len(found)} distinct report(s) reach our code; "
          f"{others} other report(s) lie wholly inside other libraries")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
