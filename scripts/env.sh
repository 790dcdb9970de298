# Shared settings of the scripts: where the virtual environment and the
# compiler cache live (outside the clone, so fresh clones reuse them).
: "${COREHOST_CACHE:=$HOME/.cache/corehost}"
: "${COREHOST_VENV:=$COREHOST_CACHE/venv}"
export COREHOST_CACHE COREHOST_VENV
export CCACHE_DIR="${CCACHE_DIR:-$COREHOST_CACHE/ccache}"
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Precompiled headers are cacheable only with these allowances.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export PIP_CACHE_DIR="${PIP_CACHE_DIR:-$COREHOST_CACHE/pip}"
export PIP_DISABLE_PIP_VERSION_CHECK=1

# One line as each step of a script starts.
step() { printf '==> %s\n' "$*"; }
