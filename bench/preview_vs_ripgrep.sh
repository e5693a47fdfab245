#!/usr/bin/env bash
# Times the preview side by side with ripgrep over the same files of one
# generated tree, in one session, interleaved, the tree in the page cache:
# the preview that shows every change (--dry-run --diff, and --dry-run
# --json) against rg -nF printing every matching line with its number, and
# the plain preview (--dry-run) against rg -lF listing the files. Prints each
# median and the ratios.
#
#   bench/preview_vs_ripgrep.sh [--runs N] [--files N] [--large-mib N]
#
# The programs, the tree and its folder: see bench/lib/preview_bench.sh.
set -euo pipefail
source "$(dirname "$0")/lib/preview_bench.sh"
parse_bench_options "$@"
find_bench_programs
make_bench_tree quillane-preview-rg

globs=(-g '*.txt' -g '*.ini' -g '*.bat')
opts=(--subfolders --search foo --replace bar "$tree")
diff_preview() { "$run_folder" --dry-run --diff "${opts[@]}" > /dev/null 2>&1; }
json_preview() { "$run_folder" --dry-run --json "${opts[@]}" > /dev/null; }
plain_preview() { "$run_folder" --dry-run "${opts[@]}" > /dev/null; }
rg_n() { rg -nF "${globs[@]}" foo "$tree" > /dev/null || true; }
rg_l() { rg -lF "${globs[@]}" foo "$tree" > /dev/null || true; }

# Warm the cache; the diff and rg -n show the same number of changed lines.
warm_and_check_unchanged diff_preview rg_n plain_preview rg_l
hunks=$("$run_folder" --dry-run --diff "${opts[@]}" 2>/dev/null | grep -c '^@@' || true)
lines=$(rg -nF "${globs[@]}" foo "$tree" | wc -l)
echo "the diff has $hunks hunks; rg -n prints $lines lines"

declare -a t_diff t_json t_plain t_rg_n t_rg_l
for ((i = 0; i < runs; i++)); do
  t_diff+=("$(seconds diff_preview)")
  t_rg_n+=("$(seconds rg_n)")
  t_json+=("$(seconds json_preview)")
  t_plain+=("$(seconds plain_preview)")
  t_rg_l+=("$(seconds rg_l)")
done
d=$(median "${t_diff[@]}"); j=$(median "${t_json[@]}"); p=$(median "${t_plain[@]}")
n=$(median "${t_rg_n[@]}"); l=$(median "${t_rg_l[@]}")
print_median "--dry-run --diff" "${t_diff[@]}"
print_median "--dry-run --json" "${t_json[@]}"
print_median "rg -nF" "${t_rg_n[@]}"
print_median "--dry-run" "${t_plain[@]}"
print_median "rg -lF" "${t_rg_l[@]}"
echo "diff / rg -nF = $(ratio "$d" "$n"), json / rg -nF = $(ratio "$j" "$n"), dry-run / rg -lF = $(ratio "$p" "$l")"
