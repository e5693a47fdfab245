#!/usr/bin/env bash
# Crashes of the machine during a real run_folder on a FUSE file system, where
# syncfs does not reach the daemon and each file must be flushed by itself:
# crash_fs, a test file system that drops what no flush reached, crashes at
# many moments of a run over a few hundred files with backups; each state is
# checked and run again. Needs /dev/fuse and the right to mount it (root).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
if [ ! -c /dev/fuse ]; then
  echo "no /dev/fuse on this machine: the FUSE crash test cannot run" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_BUILD_WINDOW=ON -DQUILLANE_BUILD_TESTS=ON
cmake --build "$build" --target quillane-replace crash_fs
python3 "$root/tests/crash/fuse_crash_states.py" "$build/quillane-replace" "$build/tests/crash/crash_fs" "$@"
