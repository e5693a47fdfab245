#!/usr/bin/env bash
# Every test program of the suite once more under Valgrind's memcheck: any
# invalid access, use of uninitialised memory or leak fails the stage. The
# tests labelled "process" are left out: their work happens in quillane-replace
# processes that memcheck does not follow, and they take minutes under it.
# Forked children (death tests) are not checked: they end in the middle of a
# test by design, with its objects still allocated. The tests labelled long
# replay thousands of whole runs each, hours under memcheck; the ordinary
# build runs them, and their smaller siblings run here.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/ci/lib/long_tests.sh"
build="$root/build-memcheck"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_BUILD_WINDOW=OFF
cmake --build "$build" -j2
without_long="$(long_tests_excluded "$build")"
mapfile -t programs < <(ctest --test-dir "$build" -N -V -LE process |
  sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | sort -u)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no test programs found" >&2
  exit 1
fi
checked=0
for program in "${programs[@]}"; do
  # Test programs only; scripts that CTest also runs are checked elsewhere.
  [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  echo "--- memcheck $(basename "$program")"
  checked=$((checked + 1))
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --num-callers=30 --child-silent-after-fork=yes \
    "$program" --gtest_brief=1 --gtest_filter="$without_long"
done
if [ "$checked" -eq 0 ]; then
  echo "no test program was checked" >&2
  exit 1
fi
echo "memcheck: $checked test programs ran clean"
