#!/usr/bin/env bash
# Builds and installs corehost into the virtual environment (pip, through
# scikit-build-core). Extra arguments go to pip, e.g. -Ccmake.define.X=ON.
# The build's full output goes to build/install.log; the terminal gets a
# running count of the files compiled.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
"$here/scripts/setup.sh"
mkdir -p "$here/build"
log="$here/build/install.log"
step "building and installing the module (full output in build/install.log)"
set +e
"$COREHOST_VENV/bin/pip" install -v --no-build-isolation "$@" "$here" 2>&1 | tee "$log" | "$COREHOST_VENV/bin/python" -u "$here/scripts/build_progress.py"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "the build failed; the end of build/install.log:" >&2
  tail -n 40 "$log" >&2
  exit "$status"
fi
