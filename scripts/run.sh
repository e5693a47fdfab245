#!/usr/bin/env bash
# Installs what building and running the window needs and this machine lacks
# (scripts/packages/build.txt and window.txt), builds the program, and starts
# its window. Configures the build folder only the first time; after that it
# only builds what changed. Needs a desktop session: an X display ($DISPLAY)
# or Wayland ($WAYLAND_DISPLAY).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
configure=(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DQUILLANE_BUILD_WINDOW=ON -DQUILLANE_BUILD_TESTS=OFF)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MESSAGE
run.sh: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set.
Start it from a desktop session, or with a virtual display: xvfb-run scripts/run.sh
To build without starting it: ${configure[*]} && cmake --build "$build" --target quillane
MESSAGE
  exit 1
fi
"$root/scripts/install-deps.sh" build window
# A build folder configured before (by this script or by scripts/test.sh) is
# kept as it is; the build itself reruns CMake when a CMakeLists.txt changed.
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ]; then
  "${configure[@]}"
fi
cmake --build "$build" --target quillane
exec "$build/quillane"
