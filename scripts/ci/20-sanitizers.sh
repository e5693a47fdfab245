#!/usr/bin/env bash
# The engine's tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# all but those labelled long (the ordinary build runs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/ci/lib/skips.sh"
cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLANE_SANITIZE=ON -DQUILLANE_BUILD_WINDOW=OFF
cmake --build "$root/build-sanitize"
log="$root/build-sanitize/ctest-output.log"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure --timeout 600 -LE long \
  --no-tests=error | tee "$log"
fail_on_unlisted_skips "$log"
