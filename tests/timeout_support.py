"""How long the tests wait for a child process, a socket or a condition.

A sanitizer build runs the engine many times slower, and slower again on a
machine busy with other work: COREHOST_TEST_TIMEOUT_SCALE (scripts/tsan.sh
and the sanitizer run of scripts/test.sh set it) stretches every such wait,
so that a slow run is not taken for a hang. What the tests check is the
same at any scale: only how long they wait before giving up grows."""
import os

SCALE = max(1.0, float(os.environ.get("COREHOST_TEST_TIMEOUT_SCALE") or 1))


def scaled(seconds):
    """A wait of `seconds` on a plain build, stretched for a slow one."""
    return seconds * SCALE
