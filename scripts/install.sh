#!/usr/bin/env bash
# Builds and installs corehost into the virtual environment (pip, through
# scikit-build-core). Extra arguments go to pip, e.g. -Ccmake.define.X=ON.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
"$here/scripts/setup.sh"
"$COREHOST_VENV/bin/pip" install -q --no-build-isolation "$@" "$here"
