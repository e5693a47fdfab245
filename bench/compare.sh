#!/usr/bin/env bash
# Times run_folder against the usual tools on one generated tree, side by
# side, on fresh copies: cp -r (the floor), run_folder without and with
# backups, GNU sed -i (one process at a time and two at once) and perl -pi
# over the same files; and the regular expression f(o)o -> b$1r by
# run_folder --regex and by sd, beside a literal pattern (foo) in regex mode.
# Prints each tool's median wall time, its ratio to cp -r and its peak
# memory; then the peak memory of run_folder on a single 1 GiB file of short
# lines and on a 1 GiB file that is one line.
#
#   bench/compare.sh [--runs N] [--files N] [--large-mib N] [--no-big]
#
# Builds run_folder and make_tree in build-bench/ first. The tree lives in
# QUILLANE_BENCH_DIR (default: a new folder in /var/tmp), on disk: the point
# is the real file system, with its flushes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
files=20000
large_mib=64
big=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --large-mib) large_mib="$2"; shift 2 ;;
    --no-big) big=0; shift ;;
    *) echo "usage: $0 [--runs N] [--files N] [--large-mib N] [--no-big]" >&2; exit 2 ;;
  esac
done

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_BUILD_BENCHMARKS=ON -DQUILLANE_BUILD_TESTS=OFF -DQUILLANE_BUILD_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target quillane-replace make_tree > /dev/null
run_folder="$build/quillane-replace"

work="${QUILLANE_BENCH_DIR:-$(mktemp -d /var/tmp/quillane-compare-XXXXXX)}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
pristine="$work/pristine"
echo "generating $files files of 4 KiB and 4 of $large_mib MiB in $pristine"
"$build/bench/make_tree" "$pristine" "$files" 4096 4 $((large_mib << 20))
tree_bytes=$(du -sb "$pristine" | cut -f1)
echo "tree: $(find "$pristine" -type f | wc -l) files, $((tree_bytes >> 20)) MiB"

# Every tool gets the same list of files: those the masks match.
masked() { find "$1" -type f \( -name '*.txt' -o -name '*.ini' -o -name '*.bat' \) -print0; }

# tool_command NAME DIR: the command that tool runs on the copy in DIR.
tool_command() {
  case "$1" in
    "cp -r") echo "cp -r '$pristine' '$2.copy'" ;;
    "cp -r + sync") echo "cp -r '$pristine' '$2.copy' && sync" ;;
    "run_folder --no-backup") echo "'$run_folder' --subfolders --no-backup --search foo --replace bar '$2' > /dev/null" ;;
    "run_folder (backups)") echo "'$run_folder' --subfolders --search foo --replace bar '$2' > /dev/null" ;;
    "sed -i") echo "cd '$2' && find . -type f \( -name '*.txt' -o -name '*.ini' -o -name '*.bat' \) -print0 | xargs -0 sed -i 's/foo/bar/g'" ;;
    "sed -i, xargs -P2") echo "cd '$2' && find . -type f \( -name '*.txt' -o -name '*.ini' -o -name '*.bat' \) -print0 | xargs -0 -P2 -n 500 sed -i 's/foo/bar/g'" ;;
    "run_folder --regex f(o)o") echo "'$run_folder' --subfolders --no-backup --regex --search 'f(o)o' --replace 'b\$1r' '$2' > /dev/null" ;;
    "run_folder --regex foo") echo "'$run_folder' --subfolders --no-backup --regex --search foo --replace bar '$2' > /dev/null" ;;
    "sd f(o)o") echo "cd '$2' && find . -type f \( -name '*.txt' -o -name '*.ini' -o -name '*.bat' \) -print0 | xargs -0 sd 'f(o)o' 'b\$1r'" ;;
    "perl -pi") echo "cd '$2' && find . -type f \( -name '*.txt' -o -name '*.ini' -o -name '*.bat' \) -print0 | xargs -0 perl -pi -e 's/foo/bar/g'" ;;
  esac
}

tools=("cp -r" "cp -r + sync" "run_folder --no-backup" "run_folder (backups)" "sed -i" "sed -i, xargs -P2" "perl -pi"
  "run_folder --regex foo" "run_folder --regex f(o)o" "sd f(o)o")
declare -A times rss
for ((run = 1; run <= runs; run++)); do
  for tool in "${tools[@]}"; do
    copy="$work/copy"
    rm -rf "$copy" "$copy.copy"
    cp -r "$pristine" "$copy"
    sync
    /usr/bin/time -v -o "$work/time.txt" bash -c "$(tool_command "$tool" "$copy")"
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    times[$tool]+="$wall "
    rss[$tool]+="$peak "
  done
  echo "run $run of $runs done"
done
rm -rf "$work/copy" "$work/copy.copy"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
floor=$(echo "${times["cp -r"]}" | median)
echo
printf '%-24s %10s %9s %10s %12s  %s\n' tool "median s" "x cp -r" "MB/s" "peak RSS MB" "all runs (s)"
for tool in "${tools[@]}"; do
  m=$(echo "${times[$tool]}" | median)
  peak=$(echo "${rss[$tool]}" | tr ' ' '\n' | grep -v '^$' | sort -n | tail -1)
  awk -v tool="$tool" -v m="$m" -v floor="$floor" -v bytes="$tree_bytes" -v peak="$peak" \
    -v all="${times[$tool]}" 'BEGIN {
      printf "%-24s %10.2f %9.2f %10.0f %12.1f  %s\n", tool, m, m / floor, bytes / 1048576 / m, peak / 1024, all
    }'
done

if [ "$big" -eq 1 ]; then
  echo
  big_folder="$work/big"
  rm -rf "$pristine"
  mkdir -p "$big_folder"
  echo "generating one 1 GiB file"
  "$build/bench/make_tree" "$big_folder" 0 0 1 $((1 << 30))
  big_file="$big_folder/large_0.txt"
  size=$(stat -c %s "$big_file")
  big_runs() {
  for mode in --no-backup ""; do
    sync
    /usr/bin/time -v -o "$work/time.txt" "$run_folder" $mode --search foo --replace bar "$big_folder" > /dev/null
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
    awk -v mode="${mode:-(backup)}" -v peak="$peak" -v size="$size" -v wall="$wall" 'BEGIN {
      printf "1 GiB file, run_folder %-12s peak RSS %6.0f MiB = %.2f x file size, wall %s\n",
        mode, peak / 1024, peak * 1024 / size, wall
    }'
    # The next run starts from the same old contents.
    [ -z "$mode" ] || "$run_folder" --no-backup --search bar --replace foo "$big_folder" > /dev/null
  done
  }
  big_runs
  echo "the same 1 GiB as one line"
  rm -f "$big_folder"/*
  head -c $((1 << 30)) < <(yes 'foo and some words in between ' | tr -d '\n') > "$big_file"
  big_runs
fi
