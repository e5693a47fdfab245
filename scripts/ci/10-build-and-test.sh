#!/usr/bin/env bash
# The ordinary build, window included, and every test CTest knows; a skip
# not in scripts/ci/lib/allowed-skips.txt fails the stage.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/ci/lib/skips.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_BUILD_WINDOW=ON -DQUILLANE_BUILD_TESTS=ON
cmake --build "$root/build"
log="$root/build/ctest-output.log"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$root/build" --output-on-failure --timeout 300 \
  --no-tests=error | tee "$log"
fail_on_unlisted_skips "$log"
