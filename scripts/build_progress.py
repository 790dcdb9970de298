"""Reads a build's output and shows only how far it is ("compiled 120/396",
ninja's count of build steps) on one line that updates in place on a terminal,
and every tenth of the way otherwise, so that a log stays short."""
import re
import sys

STEP = re.compile(r"^\s*\[(\d+)/(\d+)\] ")


def main():
    tty = sys.stdout.isatty()
    shown = -1
    done = total = 0
    for line in sys.stdin:
        found = STEP.match(line)
        # ninja's own first pass, re-checking the source globs, counts apart
        if not found or "Re-checking globbed directories" in line:
            continue
        if int(found.group(2)) != total:
            shown = -1
        done, total = int(found.group(1)), int(found.group(2))
        if tty:
            sys.stdout.write(f"\r    compiled {done}/{total}")
            sys.stdout.flush()
        elif total and done * 10 // total > shown:
            shown = done * 10 // total
            print(f"    compiled {done}/{total}", flush=True)
    if tty and total:
        sys.stdout.write("\n")
    if total == 0:
        print("    nothing to compile: the build is up to date", flush=True)


if __name__ == "__main__":
    main()
