#!/usr/bin/env bash
# Sets up, builds corehost with its test kit, and runs the test suite.
# COREHOST_SANITIZE=1 builds with ASan and UBSan and preloads their runtime.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
flavour=test
[ "${COREHOST_SANITIZE:-0}" != 0 ] && flavour=sanitize
"$here/scripts/install.sh" -Ccmake.define.COREHOST_TESTKIT=ON -Cbuild-dir="build/$flavour" \
  -Ccmake.build-type=RelWithDebInfo
cd "$here"
if [ "$flavour" = sanitize ]; then
  # The interpreter is not built with the sanitizers: load their runtime first.
  export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  # The tests wait longer for children, sockets and conditions.
  export COREHOST_TEST_TIMEOUT_SCALE="${COREHOST_TEST_TIMEOUT_SCALE:-3}"
fi
step "running the tests (pytest; about seven minutes on a busy machine)"
"$COREHOST_VENV/bin/python" -m pytest -q -p no:cacheprovider tests "$@"
