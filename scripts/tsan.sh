#!/usr/bin/env bash
# Builds corehost with ThreadSanitizer into build/tsan and runs the
# thread-heavy tests under it, the children they start included. Prints the
# distinct reports whose stacks reach our code and exits non-zero when
# there is any; reports wholly inside CPython, Arrow or polars are counted
# but not shown (scripts/tsan.supp keeps the known ones out).
#   scripts/tsan.sh                 # the thread-heavy tests
#   scripts/tsan.sh tests/net -k x  # other tests, pytest arguments as usual
#   scripts/tsan.sh -x              # the thread-heavy tests, stopping at a failure
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
"$here/scripts/setup.sh"
build="$here/build/tsan"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$COREHOST_VENV/bin/python" -DCOREHOST_TESTKIT=ON -DCOREHOST_TSAN=ON >/dev/null
cmake --build "$build"

# Threads, locks, atomics and lifetimes: the network, the engine's own
# threads, globals read without the lock, per-thread call frames, series
# read by several threads with appends not yet read, the worker pool, and the
# processes that end while threads still run. The parallel kernels' tests
# run on tables long enough to be split, minutes each under the sanitizer:
# name them to include them, e.g.
#   scripts/tsan.sh tests/query/test_group_numbering_parallel.py tests/builtins/tables
tests=(
  tests/net
  tests/engine
  tests/eval/test_eval_globals.py
  tests/eval/test_sidefx.py
  tests/eval/test_eval_call_frames.py::test_engines_on_several_threads_each_with_deep_calls
  tests/eval/test_list_building.py::test_a_series_with_values_not_yet_read_is_read_by_several_threads_at_once
)
# Arguments that name tests replace the list; options alone (-x, -k word)
# apply to it.
for arg in "$@"; do
  if [ -e "${arg%%::*}" ]; then tests=(); break; fi
done
tests+=("$@")

reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
cd "$here"
status=0
# The interpreter is not instrumented: the runtime is loaded first. Arrow
# allocates through the system allocator, so that a buffer it frees and
# hands out again is seen as freed. Polars' allocator starts its background
# thread past the runtime's thread interceptor, which then crashes in it:
# that thread is turned off. It also holds more locks across a fork than
# the lock-order checker can count (a CHECK failure ends the process), so
# that checker is off: reports are of races and freed memory only. The
# tests wait ten times longer for children, sockets and conditions.
_RJEM_MALLOC_CONF=background_thread:false LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
  TSAN_OPTIONS="log_path=$reports/tsan suppressions=$here/scripts/tsan.supp exitcode=0 halt_on_error=0 report_signal_unsafe=0 history_size=4 detect_deadlocks=0 ${TSAN_OPTIONS:-}" \
  ARROW_DEFAULT_MEMORY_POOL=system PYTHONPATH="$build" \
  COREHOST_TEST_TIMEOUT_SCALE="${COREHOST_TEST_TIMEOUT_SCALE:-10}" \
  "$COREHOST_VENV/bin/python" -m pytest -q -p no:cacheprovider "${tests[@]}" || status=$?

"$COREHOST_VENV/bin/python" "$here/scripts/tsan_reports.py" "$reports" || status=$?
exit "$status"
