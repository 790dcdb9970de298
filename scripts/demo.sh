#!/usr/bin/env bash
# Sets up, builds and installs corehost, then runs the demo.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
"$here/scripts/install.sh" -Cbuild-dir=build/release
step "running examples/demo.py"
"$COREHOST_VENV/bin/python" "$here/examples/demo.py"
