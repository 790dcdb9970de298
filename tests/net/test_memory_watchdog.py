"""The memory watchdog: its checks, its log records and the exit it forces."""
import subprocess
import sys
import textwrap

import pytest

import corehost
import corehost_testkit as tk
from timeout_support import scaled

APPROACH = "memory usage {:6.2f} MB approaching 90%% of limit {:6.2f} MB"
OVER = "memory usage {:6.2f} MB exceeded limit {:6.2f} MB, will exit if next check still exceeds"
EXIT = "memory usage {:6.2f} MB exceeded limit {:6.2f} MB, exiting\n"


@pytest.mark.parametrize(
    "limit, usages, expected",
    [
        # Equal to the limit is not over it; equal to 90% gives nothing.
        (1000.0, [1000.0, 900.0, 10.0], [("approaching", APPROACH.format(1000, 1000)), ("quiet", ""), ("quiet", "")]),
        (1024.0, [950.5], [("approaching", "memory usage 950.50 MB approaching 90%% of limit 1024.00 MB")]),
        # One excess warns; a check below it starts the count again.
        (100.0, [101.0, 50.0, 102.0, 95.0],
         [("over", OVER.format(101, 100)), ("quiet", ""), ("over", OVER.format(102, 100)),
          ("approaching", APPROACH.format(95, 100))]),
        (100.0, [101.0, 150.25], [("over", OVER.format(101, 100)), ("exit", EXIT.format(150.25, 100))]),
    ],
)
def test_consecutive_checks(limit, usages, expected):
    assert tk.watchdog_checks(limit, usages) == expected


def test_a_process_that_is_gone_ends_the_watchdog_with_a_warning():
    tk.sidefx_logs()
    tk.watchdog_run(4_000_000_000, 1024.0)  # above any process id the system hands out
    # Engine threads left by earlier tests (a job runner) may log at debug meanwhile.
    assert [r for r in tk.sidefx_logs() if r[0] != "debug"] == [
        ("warn", "brumo_core::corehost", "Process 4000000000 not found, stopping memory limit check")
    ]


def test_two_checks_over_the_limit_end_the_process_with_code_1():
    script = textwrap.dedent(
        """
        import time
        import corehost_testkit as tk
        tk.watchdog_start(1.0)
        time.sleep(30)
        print("still alive")
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(60))
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr.startswith("memory usage ") and done.stderr.endswith(" MB exceeded limit   1.00 MB, exiting\n")


def test_engines_are_made_with_and_without_a_limit():
    # A watchdog runs until its process ends, so the engines with a limit
    # live in a process of their own (a sanitized run of the whole suite
    # can use more than the 1024 MiB minimum).
    script = textwrap.dedent(
        """
        import corehost
        corehost.HostCore(memory_limit=0)
        corehost.HostCore(memory_limit=-5)
        corehost.HostCore(memory_limit=1)  # raised to 1024 MiB
        print("made")
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(60))
    assert done.returncode == 0 and done.stdout == "made\n"
