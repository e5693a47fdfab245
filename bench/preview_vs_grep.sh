#!/usr/bin/env bash
# Times a preview (run_folder --dry-run) side by side with grep over the same
# files of one generated tree, in one session, interleaved, with the tree in
# the page cache for both: grep -rlF (the files that hold the text: it stops
# reading a file at its first match) and grep -rcF (every match counted: it
# reads every byte, as the preview does), and ripgrep's rg -lF where it is
# installed (the same files, on threads of its own, as the preview's workers).
# Prints each median and the ratios.
#
#   bench/preview_vs_grep.sh [--runs N] [--files N] [--large-mib N]
#
# Builds run_folder and make_tree in build-bench/ first, unless
# QUILLANE_RUN_FOLDER and QUILLANE_MAKE_TREE name them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
files=20000
large_mib=64
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --large-mib) large_mib="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--files N] [--large-mib N]" >&2; exit 2 ;;
  esac
done

run_folder="${QUILLANE_RUN_FOLDER:-}"
make_tree="${QUILLANE_MAKE_TREE:-}"
if [ -z "$run_folder" ] || [ -z "$make_tree" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLANE_BUILD_BENCHMARKS=ON -DQUILLANE_BUILD_TESTS=OFF -DQUILLANE_BUILD_WINDOW=OFF > /dev/null
  cmake --build "$build" -j2 --target quillane-replace make_tree > /dev/null
  run_folder="$build/quillane-replace"
  make_tree="$build/bench/make_tree"
fi

work="${QUILLANE_BENCH_DIR:-$(mktemp -d /var/tmp/quillane-preview-XXXXXX)}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
echo "generating $files files of 4 KiB and 4 of $large_mib MiB in $tree"
"$make_tree" "$tree" "$files" 4096 4 $((large_mib << 20))
echo "tree: $(find "$tree" -type f | wc -l) files, $(($(du -sb "$tree" | cut -f1) >> 20)) MiB"

masks=(--include='*.txt' --include='*.ini' --include='*.bat')
preview() { "$run_folder" --dry-run --subfolders --search foo --replace bar "$tree" > "$work/preview.out"; }
grep_l() { grep -rlF "${masks[@]}" foo "$tree" > "$work/grep_l.out" || true; }
grep_c() { grep -rcF "${masks[@]}" foo "$tree" > "$work/grep_c.out" || true; }
# Hidden files and those a .gitignore names too, as the preview and grep -r.
have_rg=0
command -v rg > /dev/null && have_rg=1
rg_l() { rg -lF --hidden --no-ignore -g '*.txt' -g '*.ini' -g '*.bat' foo "$tree" > "$work/rg_l.out" || true; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Warm the cache, and check that they agree on which files hold the text: the
# preview lists each file it would change, which here is each file holding it
# (the tree's lines already end in CR LF).
before="$(find "$tree" -printf '%p %s %T@\n' | sort | sha1sum)"
preview; grep_l; grep_c
[ "$have_rg" -eq 0 ] || rg_l
[ "$(find "$tree" -printf '%p %s %T@\n' | sort | sha1sum)" = "$before" ] || { echo "the preview changed the tree" >&2; exit 1; }
listed=$(($(wc -l < "$work/preview.out") - 4))
echo "preview lists $listed files; grep -l $(wc -l < "$work/grep_l.out")"
[ "$have_rg" -eq 0 ] || echo "rg -l $(wc -l < "$work/rg_l.out")"

declare -a t_preview t_grep_l t_grep_c t_rg_l
for ((i = 0; i < runs; i++)); do
  t_preview+=("$(seconds preview)")
  t_grep_l+=("$(seconds grep_l)")
  t_grep_c+=("$(seconds grep_c)")
  [ "$have_rg" -eq 0 ] || t_rg_l+=("$(seconds rg_l)")
done
p=$(median "${t_preview[@]}"); l=$(median "${t_grep_l[@]}"); c=$(median "${t_grep_c[@]}")
printf '%-22s median %6.3f s   runs: %s\n' "run_folder --dry-run" "$p" "${t_preview[*]}"
printf '%-22s median %6.3f s   runs: %s\n' "grep -rlF" "$l" "${t_grep_l[*]}"
printf '%-22s median %6.3f s   runs: %s\n' "grep -rcF" "$c" "${t_grep_c[*]}"
printf 'preview / grep -rlF = %.2f, preview / grep -rcF = %.2f\n' "$(echo "$p / $l" | bc -l)" "$(echo "$p / $c" | bc -l)"
if [ "$have_rg" -eq 1 ]; then
  r=$(median "${t_rg_l[@]}")
  printf '%-22s median %6.3f s   runs: %s\n' "rg -lF" "$r" "${t_rg_l[*]}"
  printf 'preview / rg -lF = %.2f\n' "$(echo "$p / $r" | bc -l)"
fi
