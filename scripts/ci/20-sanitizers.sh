#!/usr/bin/env bash
# The engine's tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# The crash model's widest cases replay thousands of whole runs: the ordinary
# build runs them; here their smaller siblings cover the same code.
QUILLANE_LONG_MODEL_TESTS='CrashModelTest.*OneBatch'

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLANE_SANITIZE=ON -DQUILLANE_BUILD_WINDOW=OFF
cmake --build "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure --timeout 600 -E "$QUILLANE_LONG_MODEL_TESTS"
