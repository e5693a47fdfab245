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
# The programs, the tree and its folder: see bench/lib/preview_bench.sh.
set -euo pipefail
source "$(dirname "$0")/lib/preview_bench.sh"
parse_bench_options "$@"
find_bench_programs
make_bench_tree quillane-preview

masks=(--include='*.txt' --include='*.ini' --include='*.bat')
preview() { "$run_folder" --dry-run --subfolders --search foo --replace bar "$tree" > "$work/preview.out"; }
grep_l() { grep -rlF "${masks[@]}" foo "$tree" > "$work/grep_l.out" || true; }
grep_c() { grep -rcF "${masks[@]}" foo "$tree" > "$work/grep_c.out" || true; }
# Hidden files and those a .gitignore names too, as the preview and grep -r.
have_rg=0
command -v rg > /dev/null && have_rg=1
rg_l() { rg -lF --hidden --no-ignore -g '*.txt' -g '*.ini' -g '*.bat' foo "$tree" > "$work/rg_l.out" || true; }
commands=(preview grep_l grep_c)
[ "$have_rg" -eq 0 ] || commands+=(rg_l)

# Warm the cache, and check that they agree on which files hold the text: the
# preview lists each file it would change, which here is each file holding it
# (the tree's lines already end in CR LF).
warm_and_check_unchanged "${commands[@]}"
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
print_median "run_folder --dry-run" "${t_preview[@]}"
print_median "grep -rlF" "${t_grep_l[@]}"
print_median "grep -rcF" "${t_grep_c[@]}"
echo "preview / grep -rlF = $(ratio "$p" "$l"), preview / grep -rcF = $(ratio "$p" "$c")"
if [ "$have_rg" -eq 1 ]; then
  r=$(median "${t_rg_l[@]}")
  print_median "rg -lF" "${t_rg_l[@]}"
  echo "preview / rg -lF = $(ratio "$p" "$r")"
fi
