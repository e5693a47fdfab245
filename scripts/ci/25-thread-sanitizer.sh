#!/usr/bin/env bash
# The engine's tests again under ThreadSanitizer: the rewrite pipeline runs on
# several threads, and every run in the tests goes through it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/ci/lib/skips.sh"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_SANITIZE_THREAD=ON -DQUILLANE_BUILD_WINDOW=OFF
cmake --build "$root/build-tsan"
# The process tests kill and limit whole quillane-replace processes: their timing,
# not their threads, is what they prove; they and the long tests run in the
# ordinary build.
log="$root/build-tsan/ctest-output.log"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 600 -LE '^(process|long)$' \
  --no-tests=error | tee "$log"
fail_on_unlisted_skips "$log"
