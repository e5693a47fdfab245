#!/usr/bin/env bash
# The engine's tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# all but those labelled long (the ordinary build runs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLANE_SANITIZE=ON -DQUILLANE_BUILD_WINDOW=OFF
cmake --build "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure --timeout 600 -LE long
