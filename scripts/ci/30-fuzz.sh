#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in their own
# build folder and runs each for a bounded time, from its committed starting
# inputs where it has them: every fuzz/*_fuzzer.cc, and a source that was not
# built fails the stage.
# Any crash, sanitizer report or difference from the reference fails the stage;
# the input that caused it is left in build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-fuzz"
seconds_each="${QUILLANE_FUZZ_SECONDS:-15}"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j2
mkdir -p "$build/findings"
failed=0
for source in "$root"/fuzz/*_fuzzer.cc; do
  name="$(basename "$source" _fuzzer.cc)"
  target="$build/fuzz_$name"
  if [ ! -x "$target" ]; then
    echo "fuzz/$(basename "$source") has no target fuzz_$name in fuzz/CMakeLists.txt" >&2
    exit 1
  fi
  work="$build/corpus/$name"
  mkdir -p "$work"
  # The first folder collects new inputs; the committed starting inputs are only read.
  folders=("$work")
  [ -d "$root/fuzz/corpus/$name" ] && folders+=("$root/fuzz/corpus/$name")
  echo "--- fuzz_$name for ${seconds_each}s"
  if ! "$target" -max_total_time="$seconds_each" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
      "${folders[@]}" > "$build/fuzz_$name.log" 2>&1; then
    failed=1
    echo "fuzz_$name found a fault:"
    grep -v '^#' "$build/fuzz_$name.log" | tail -40
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/fuzz_$name.log" || true
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "findings kept in $build/findings/"
  exit 1
fi
echo "fuzz: every target ran clean"
