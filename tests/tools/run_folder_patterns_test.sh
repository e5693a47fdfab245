#!/usr/bin/env bash
# run_folder's --regex, --mask and --exclude end to end: the summary per mask,
# the files rewritten and those left alone, the preview against the real run,
# and the patterns refused or stopped with the tree untouched.
set -euo pipefail
run_folder="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
fingerprint() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

tree="$work/tree"
mkdir -p "$tree/conf" "$tree/skip" "$tree/.git"
printf 'port = 8080\nhost = a\n' > "$tree/app.cfg"
printf 'port=81\n' > "$tree/conf/web.conf"
printf 'port=82\n' > "$tree/skip/x.cfg"
printf 'port=83\n' > "$tree/.git/config.cfg"
printf 'port=84\n' > "$tree/notes.txt"
args=(--regex --subfolders --mask '*.cfg;*.conf' --exclude skip
      --search 'port\s*=\s*(?<n>\d+)' --replace 'port = ${n}0')

# The preview lists what the real run then does, and changes nothing.
before="$(fingerprint "$tree")"
preview="$("$run_folder" --dry-run "${args[@]}" "$tree")"
[ "$(fingerprint "$tree")" = "$before" ] || fail "--dry-run changed the tree"
expected_preview=$'1\t'"$tree/app.cfg"$'\r\n1\t'"$tree/conf/web.conf"$'\r\n共找到cfg文件 1 个\r\n共找到conf文件 1 个\r\n共替换 2 处\r'
[ "$preview" = "$expected_preview" ] || fail "preview: $preview"

out="$("$run_folder" "${args[@]}" "$tree")"
[ "$out" = $'共找到cfg文件 1 个\r\n共找到conf文件 1 个\r\n共替换 2 处\r' ] || fail "summary: $out"
[ "$(cat "$tree/app.cfg")" = $'port = 80800\r\nhost = a\r' ] || fail "app.cfg: $(cat "$tree/app.cfg")"
[ "$(cat "$tree/conf/web.conf")" = $'port = 810\r' ] || fail "web.conf"
[ -f "$tree/app.cfg备份" ] || fail "no backup of app.cfg"
[ "$(cat "$tree/skip/x.cfg")" = 'port=82' ] || fail "an excluded folder was entered"
[ "$(cat "$tree/.git/config.cfg")" = 'port=83' ] || fail "a hidden folder was entered"
[ "$(cat "$tree/notes.txt")" = 'port=84' ] || fail "a file outside the masks was rewritten"

# A pattern that does not compile: exit 2 with PCRE2's message and the
# position, before anything is looked at (a missing folder gets no notice).
before="$(fingerprint "$tree")"
set +e
err="$("$run_folder" --regex --search 'a(b' --replace x "$work/absent" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 2 ] || fail "a bad pattern gave $code"
[[ "$err" == "quillane-replace: 正则表达式有误：missing closing parenthesis（位置 3）"* ]] || fail "message: $err"

# A pattern that backtracks without end: exit 1 naming the file, which stays
# as it was; so do the files after it.
hopeless="$work/hopeless"
mkdir "$hopeless"
printf '%s\n' "$(printf 'a%.0s' $(seq 60))c b" > "$hopeless/a.txt"
before="$(fingerprint "$hopeless")"
set +e
err="$("$run_folder" --regex --search '(a+)+b' --replace x "$hopeless" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 1 ] || fail "the match limit gave $code"
[[ "$err" == *"正则表达式匹配失败 \"$hopeless/a.txt\""* ]] || fail "message: $err"
[ "$(fingerprint "$hopeless")" = "$before" ] || fail "the file changed"
[ -z "$(ls -A "$hopeless" | grep -v '^a.txt$')" ] || fail "left behind: $(ls -A "$hopeless")"
echo "run_folder patterns: all checks passed"
