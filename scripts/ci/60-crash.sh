#!/usr/bin/env bash
# Crashes of the machine during a real run_folder: its system calls recorded
# with strace over a few hundred files with backups, and replayed into the
# states a power cut may leave at many moments of the run, on a journaled
# file system and on one without a journal; each state is checked, and run
# again, against one uninterrupted run. The in-memory model of the same
# (tests/engine/crash_model_test.cc) runs with the other tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_BUILD_WINDOW=ON -DQUILLANE_BUILD_TESTS=ON
cmake --build "$build" --target quillane-replace
# A small open file limit makes the run's batches small: more barriers, more
# moments between them.
(ulimit -n 256 && python3 "$root/tests/crash/trace_crash_states.py" "$build/quillane-replace" "$@")
