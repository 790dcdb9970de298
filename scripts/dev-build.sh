#!/usr/bin/env bash
# Fast local build without pip: configures and builds into a build folder of
# its own (default build-dev) with the test kit on. Run the tests against it
# with:  PYTHONPATH=build-dev .venv-path/bin/python -m pytest tests
#   scripts/dev-build.sh [BUILD_DIR] [extra cmake -D options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
build=${1:-build-dev}
shift || true
cmake -S "$here" -B "$here/$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE="$COREHOST_VENV/bin/python" -DCOREHOST_TESTKIT=ON "$@" >/dev/null
cmake --build "$here/$build"
