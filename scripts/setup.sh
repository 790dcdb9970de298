#!/usr/bin/env bash
# Installs what a fresh machine lacks: the compiler, the ICU and zlib
# headers, the zone database and the compiler cache (apt-get, as root), and
# the Python virtual environment with the build and test requirements.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
need_apt=()
command -v ccache >/dev/null || need_apt+=(ccache)
command -v g++ >/dev/null || need_apt+=(g++)
dpkg -s libicu-dev >/dev/null 2>&1 || need_apt+=(libicu-dev)
dpkg -s zlib1g-dev >/dev/null 2>&1 || need_apt+=(zlib1g-dev)
# The zone database the engine reads its time zones from.
dpkg -s tzdata >/dev/null 2>&1 || need_apt+=(tzdata)
if [ ${#need_apt[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    step "installing system packages: ${need_apt[*]} (apt-get)"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null
  else
    echo "please install: ${need_apt[*]}" >&2
  fi
fi
mkdir -p "$COREHOST_CACHE"
if [ ! -x "$COREHOST_VENV/bin/python" ]; then
  step "creating the Python environment in $COREHOST_VENV"
  python3 -m venv "$COREHOST_VENV"
fi
step "installing Python packages into $COREHOST_VENV (pyarrow, polars, build and test tools)"
"$COREHOST_VENV/bin/pip" install -q --upgrade pip >/dev/null
"$COREHOST_VENV/bin/pip" install -q 'pyarrow==26.*' 'polars>=1.0' tzdata pytest mypy numpy duckdb \
  'scikit-build-core>=0.10' ninja 'cmake>=3.24'
