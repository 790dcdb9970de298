#!/usr/bin/env bash
# Runs the fuzzers against the built module for a bounded time:
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [fuzz.py options and targets...]
# Builds the module as scripts/test.sh does when it is not built yet.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
seconds=${1:-20}
shift || true
if ! "$COREHOST_VENV/bin/python" -c "import corehost, corehost_testkit" 2>/dev/null; then
  "$here/scripts/install.sh" -Ccmake.define.COREHOST_TESTKIT=ON -Cbuild-dir=build/test \
    -Ccmake.build-type=RelWithDebInfo
fi
step "fuzzing for $seconds seconds per target"
exec "$COREHOST_VENV/bin/python" "$here/fuzz/fuzz.py" --seconds "$seconds" "$@"
