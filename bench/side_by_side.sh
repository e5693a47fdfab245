#!/usr/bin/env bash
# Times two run_folder programs (two builds: before and after a change) and
# cp -r side by side on fresh copies of one generated tree, interleaved run by
# run, so that a noisy machine slows both alike. Prints each one's median wall
# time, its ratio to cp -r and every run's time (the spread).
#
#   bench/side_by_side.sh OLD_RUN_FOLDER NEW_RUN_FOLDER [--runs N] [--files N] [--backups]
#
# make_tree comes from build-bench/ (bench/compare.sh builds it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
old="$1"
new="$2"
shift 2
runs=5
files=20000
backups=--no-backup
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --backups) backups=""; shift ;;
    *) echo "usage: $0 OLD NEW [--runs N] [--files N] [--backups]" >&2; exit 2 ;;
  esac
done
work="${QUILLANE_BENCH_DIR:-$(mktemp -d /var/tmp/quillane-side-XXXXXX)}"
trap 'rm -rf "$work"' EXIT
"$root/build-bench/bench/make_tree" "$work/pristine" "$files" 4096 0 0
declare -A times
for run in $(seq "$runs"); do
  for tool in cp old new; do
    rm -rf "$work/copy" "$work/copy.copy"
    [ "$tool" != cp ] && cp -r "$work/pristine" "$work/copy" && sync
    start=$(date +%s.%N)
    case "$tool" in
      cp) cp -r "$work/pristine" "$work/copy.copy" ;;
      old) "$old" --subfolders $backups --search foo --replace bar "$work/copy" > /dev/null ;;
      new) "$new" --subfolders $backups --search foo --replace bar "$work/copy" > /dev/null ;;
    esac
    times[$tool]+="$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN {print a - b}') "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cp_median=$(echo "${times[cp]}" | median)
for tool in cp old new; do
  m=$(echo "${times[$tool]}" | median)
  awk -v t="$tool" -v m="$m" -v c="$cp_median" \
    -v all="${times[$tool]}" 'BEGIN {printf "%-4s median %6.3f s  ratio to cp -r %5.2f  runs: %s\n", t, m, m / c, all}'
done
