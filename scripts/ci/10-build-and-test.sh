#!/usr/bin/env bash
# The ordinary build, window included, and every test CTest knows.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_BUILD_WINDOW=ON -DQUILLANE_BUILD_TESTS=ON
cmake --build "$root/build"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$root/build" --output-on-failure --timeout 300
