#!/usr/bin/env bash
# Times the preview side by side with ripgrep over the same files of one
# generated tree, in one session, interleaved, the tree in the page cache:
# the preview that shows every change (--dry-run --diff, and --dry-run
# --json) against rg -nF printing every matching line with its number, and
# the plain preview (--dry-run) against rg -lF listing the files. Prints each
# median and the ratios. ripgrep runs on every core by default; it is also
# timed on two threads (-j2), as many as the preview's workers, and counting
# every match (-cF), which reads every byte as the preview does where -l
# stops at a file's first match.
#
#   bench/preview_vs_ripgrep.sh [--runs N] [--files N] [--large-mib N]
#
# Builds quillane-replace and make_tree in build-bench/ first, unless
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

work="${QUILLANE_BENCH_DIR:-$(mktemp -d /var/tmp/quillane-preview-rg-XXXXXX)}"
mkdir -p "$work"
[ -n "${QUILLANE_BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
tree="$work/tree"
if [ ! -d "$tree" ]; then
  echo "generating $files files of 4 KiB and 4 of $large_mib MiB in $tree"
  "$make_tree" "$tree" "$files" 4096 4 $((large_mib << 20))
fi

globs=(-g '*.txt' -g '*.ini' -g '*.bat')
opts=(--subfolders --search foo --replace bar "$tree")
diff_preview() { "$run_folder" --dry-run --diff "${opts[@]}" > /dev/null 2>&1; }
json_preview() { "$run_folder" --dry-run --json "${opts[@]}" > /dev/null; }
plain_preview() { "$run_folder" --dry-run "${opts[@]}" > /dev/null; }
rg_n() { rg -nF "${globs[@]}" foo "$tree" > /dev/null || true; }
rg_l() { rg -lF "${globs[@]}" foo "$tree" > /dev/null || true; }
rg_n2() { rg -j2 -nF "${globs[@]}" foo "$tree" > /dev/null || true; }
rg_l2() { rg -j2 -lF "${globs[@]}" foo "$tree" > /dev/null || true; }
rg_c2() { rg -j2 -cF "${globs[@]}" foo "$tree" > /dev/null || true; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Warm the cache; the diff and rg -n show the same number of changed lines.
diff_preview; rg_n; plain_preview; rg_l
hunks=$("$run_folder" --dry-run --diff "${opts[@]}" 2>/dev/null | grep -c '^@@' || true)
lines=$(rg -nF "${globs[@]}" foo "$tree" | wc -l)
echo "the diff has $hunks hunks; rg -n prints $lines lines"

declare -a t_diff t_json t_plain t_rg_n t_rg_l t_rg_n2 t_rg_l2 t_rg_c2
for ((i = 0; i < runs; i++)); do
  t_diff+=("$(seconds diff_preview)")
  t_rg_n+=("$(seconds rg_n)")
  t_json+=("$(seconds json_preview)")
  t_plain+=("$(seconds plain_preview)")
  t_rg_l+=("$(seconds rg_l)")
  t_rg_n2+=("$(seconds rg_n2)")
  t_rg_l2+=("$(seconds rg_l2)")
  t_rg_c2+=("$(seconds rg_c2)")
done
d=$(median "${t_diff[@]}"); j=$(median "${t_json[@]}"); p=$(median "${t_plain[@]}")
n=$(median "${t_rg_n[@]}"); l=$(median "${t_rg_l[@]}")
n2=$(median "${t_rg_n2[@]}"); l2=$(median "${t_rg_l2[@]}"); c2=$(median "${t_rg_c2[@]}")
printf '%-24s median %6.3f s   runs: %s\n' "--dry-run --diff" "$d" "${t_diff[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "--dry-run --json" "$j" "${t_json[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "rg -nF" "$n" "${t_rg_n[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "--dry-run" "$p" "${t_plain[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "rg -lF" "$l" "${t_rg_l[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "rg -j2 -nF" "$n2" "${t_rg_n2[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "rg -j2 -lF" "$l2" "${t_rg_l2[*]}"
printf '%-24s median %6.3f s   runs: %s\n' "rg -j2 -cF" "$c2" "${t_rg_c2[*]}"
printf 'diff / rg -nF = %.2f, json / rg -nF = %.2f, dry-run / rg -lF = %.2f\n' \
  "$(echo "$d / $n" | bc -l)" "$(echo "$j / $n" | bc -l)" "$(echo "$p / $l" | bc -l)"
printf 'on two threads: diff / rg -j2 -nF = %.2f, json / rg -j2 -nF = %.2f, dry-run / rg -j2 -lF = %.2f, dry-run / rg -j2 -cF = %.2f\n' \
  "$(echo "$d / $n2" | bc -l)" "$(echo "$j / $n2" | bc -l)" "$(echo "$p / $l2" | bc -l)" \
  "$(echo "$p / $c2" | bc -l)"
