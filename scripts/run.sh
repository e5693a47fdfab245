#!/usr/bin/env bash
# Installs what is missing, builds the program, and starts its window.
# Needs a desktop session: an X display ($DISPLAY) or Wayland ($WAYLAND_DISPLAY).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MESSAGE
run.sh: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set.
Start it from a desktop session, or with a virtual display: xvfb-run scripts/run.sh
To build without starting it: cmake -S "$root" -B "$root/build" -G Ninja && cmake --build "$root/build" --target quillane
MESSAGE
  exit 1
fi
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" --target quillane
exec "$root/build/quillane"
