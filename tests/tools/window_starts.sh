#!/usr/bin/env bash
# The window starts: PROGRAM is started on a virtual X server of its own, and
# must map its main window (WM_CLASS "quillane") and still be running then;
# a picture of the screen is saved to SCREENSHOT.
#   usage: window_starts.sh PROGRAM SCREENSHOT
set -euo pipefail
program="$1"
screenshot="$2"
mkdir -p "$(dirname "$screenshot")"
work="$(mktemp -d)"
xvfb_pid="" program_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The server picks a free display itself and names it on the pipe once it
# takes connections: no fixed number to collide on, no wait to guess.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 60 number <"$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
QT_QPA_PLATFORM=xcb "$program" >"$work/output" 2>&1 &
program_pid=$!
# Waits for the window itself; the time limit only guards against a hang.
for _ in $(seq 600); do
  kill -0 "$program_pid" 2>/dev/null || { echo "$program ended: $(cat "$work/output")" >&2; exit 1; }
  tree="$(xwininfo -root -tree 2>/dev/null || true)"
  grep -q '("quillane" ' <<<"$tree" && break
  sleep 0.1
done
grep -q '("quillane" ' <<<"$tree" || { echo "no window of $program within a minute" >&2; exit 1; }
xwd -root -silent | convert xwd:- "$screenshot"
echo "window started: $(grep '("quillane" ' <<<"$tree" | sed 's/^ *//'); screen saved to $screenshot"
