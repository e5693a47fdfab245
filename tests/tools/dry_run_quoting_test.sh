#!/usr/bin/env bash
# run_folder --dry-run writes each path so that no name passes for another
# line or field: names a script could misread come out quoted, in C's style,
# and plain ones as they are.
set -euo pipefail
run_folder="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Each case: the file's name (as printf takes it), then the path as it must
# be printed, with $D for the folder.
cases=(
  'plain.txt'             '$D/plain.txt'
  '中文 名字.txt'         '$D/中文 名字.txt'
  'cr\r\n9\tforged.txt'   '"$D/cr\r\n9\tforged.txt"'
  'back\\slash.txt'       '"$D/back\\slash.txt"'
  'bell\a\033.txt'        '"$D/bell\a\033.txt"'
  'quote"in.txt'          '$D/quote"in.txt'
  'del\177.txt'           '"$D/del\177.txt"'
  '"inner quote.txt'      '$D/"inner quote.txt'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  dir="$work/case$i"
  mkdir "$dir"
  name="$(printf "${cases[i]}x")"
  name="${name%x}"
  printf 'foo\r\n' > "$dir/$name"
  expected="1	${cases[i + 1]//\$D/$dir}"
  out="$("$run_folder" --dry-run --search foo --replace bar "$dir")"
  first="$(printf '%s\n' "$out" | head -n 1)"
  [ "$first" = "$expected"$'\r' ] || fail "name ${cases[i]}: printed as: $first, not: $expected"
  # One line for the file, then the summary's four.
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 5 ] || fail "name ${cases[i]}: more lines: $out"
done

# A folder whose path itself begins with a space is quoted whole.
mkdir "$work/ lead"
printf 'foo\r\n' > "$work/ lead/a.txt"
out="$(cd "$work" && "$run_folder" --dry-run --search foo --replace bar " lead")"
[ "$(printf '%s\n' "$out" | head -n 1)" = $'1\t" lead/a.txt"\r' ] || fail "leading space: $out"
# And one that begins with a double quote, which would pass for a quoted path.
mkdir "$work/\"q"
printf 'foo\r\n' > "$work/\"q/a.txt"
out="$(cd "$work" && "$run_folder" --dry-run --search foo --replace bar '"q')"
[ "$(printf '%s\n' "$out" | head -n 1)" = $'1\t"\\"q/a.txt"\r' ] || fail "leading quote: $out"
echo "dry-run quoting: all checks passed"
