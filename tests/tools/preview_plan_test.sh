#!/usr/bin/env bash
# quillane-replace --dry-run --json, --dry-run --diff and --apply end to end:
# a plan thinned with jq applies exactly what is left of it, a file edited
# since the preview is left and reported, a file added since is untouched;
# the diff of a UTF-8 tree is one that git apply and patch take, and patch
# then leaves the lines a run leaves; --color as grep has it.
set -euo pipefail
replace="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
tree_bytes() { (cd "$1" && find . -path ./.quillane-undo -prune -o -type f -print0 | sort -z | xargs -0 sha1sum); }
# The same options for the preview and its apply.
opts=(--subfolders --search foo --replace bar)

make_tree() {
  mkdir -p "$1/sub"
  printf 'foo one\nkeep\nfoo two foo\n' > "$1/a.txt"
  printf '\xd6\xd0\xce\xc4 foo\r\n' > "$1/b.txt"  # code page 936
  printf '\xff\xfef\0o\0o\0\r\0\n\0' > "$1/sub/c.ini"  # UTF-16
  printf 'x=foo\r\n' > "$1/sub/d.bat"
}

# Preview, drop d.bat and the second match of a.txt's third line, apply.
make_tree "$work/t"
"$replace" --dry-run --json "${opts[@]}" "$work/t" > "$work/plan.json"
[ "$(jq -s length "$work/plan.json")" = 5 ] || fail "the plan: $(cat "$work/plan.json")"
jq -e -s '.[-1].replacements == 6 and .[-1].settings.search == "foo"' "$work/plan.json" >/dev/null ||
  fail "the last object: $(tail -n 1 "$work/plan.json")"
jq -e -s 'map(select((.path // "") | endswith("/b.txt")))[0].changes[0] |
            .old == "中文 foo" and .new == "中文 bar" and .matches[0].old == [7, 10]' \
  "$work/plan.json" >/dev/null || fail "b.txt's change: $(cat "$work/plan.json")"
jq 'select((.path // "") | endswith("/d.bat") | not)
    | if .changes then .changes |= map(.matches |= map(select(.ordinal != 2))) else . end' \
  "$work/plan.json" > "$work/thinned.json"
before="$(tree_bytes "$work/t")"
"$replace" --dry-run --json "${opts[@]}" "$work/t" > /dev/null
[ "$(tree_bytes "$work/t")" = "$before" ] || fail "--dry-run --json wrote something"
"$replace" --apply "$work/thinned.json" "${opts[@]}" "$work/t" > "$work/applied.out"
[ "$(cat "$work/t/a.txt")" = $'bar one\r\nkeep\r\nbar two foo\r' ] || fail "a.txt: $(od -c "$work/t/a.txt")"
[ "$(od -An -c "$work/t/b.txt")" = "$(printf '\xd6\xd0\xce\xc4 bar\r\n' | od -An -c)" ] || fail "b.txt"
[ "$(od -An -c "$work/t/sub/c.ini")" = "$(printf '\xff\xfeb\0a\0r\0\r\0\n\0' | od -An -c)" ] || fail "c.ini"
[ "$(cat "$work/t/sub/d.bat")" = $'x=foo\r' ] || fail "d.bat was not to be touched"
[ ! -e "$work/t/sub/d.bat备份" ] || fail "d.bat got a backup"
[ "$(tail -n 1 "$work/applied.out")" = $'共替换 4 处\r' ] || fail "the summary: $(cat "$work/applied.out")"

# An untouched plan does what a plain run does; a file edited meanwhile is
# left with its edit and reported, one added meanwhile is untouched.
make_tree "$work/planned"
make_tree "$work/plain"
"$replace" --dry-run --json "${opts[@]}" "$work/planned" > "$work/plan.json"
"$replace" --no-undo "${opts[@]}" "$work/plain" > /dev/null
"$replace" --no-undo --apply "$work/plan.json" "${opts[@]}" "$work/planned" > /dev/null
[ "$(tree_bytes "$work/planned")" = "$(tree_bytes "$work/plain")" ] || fail "an untouched plan differs from a run"
make_tree "$work/edited"
"$replace" --dry-run --json "${opts[@]}" "$work/edited" > "$work/plan.json"
printf 'foo edited\n' > "$work/edited/a.txt"
printf 'foo\n' > "$work/edited/sub/new.txt"
"$replace" --apply "$work/plan.json" "${opts[@]}" "$work/edited" > "$work/applied.out"
grep -q "^预览后已改动，未替换	$work/edited/a.txt" "$work/applied.out" || fail "not reported: $(cat "$work/applied.out")"
[ "$(cat "$work/edited/a.txt")" = "foo edited" ] || fail "the edited file was replaced"
[ "$(cat "$work/edited/sub/new.txt")" = "foo" ] || fail "the new file was touched"
[ "$(cat "$work/edited/sub/d.bat")" = $'x=bar\r' ] || fail "the other files were not applied"

# A plan is applied only with the settings it was made with, and must be one.
set +e
err="$("$replace" --apply "$work/plan.json" --search foo --replace baz "$work/edited" 2>&1)"
code=$?
echo '{"path":"x"}' > "$work/broken.json"
err_broken="$("$replace" --apply "$work/broken.json" "${opts[@]}" "$work/edited" 2>&1)"
code_broken=$?
set -e
[ "$code" = 2 ] && [[ "$err" == *"other settings"* ]] || fail "other settings: $code $err"
[ "$code_broken" = 2 ] || fail "a broken plan: $code_broken $err_broken"

# A name that is not UTF-8 goes in Base64 and comes back whole.
mkdir "$work/latin1"
printf 'foo\r\n' > "$work/latin1/caf$(printf '\xe9').txt"
"$replace" --dry-run --json --search foo --replace bar "$work/latin1" > "$work/plan.json"
jq -e -s '.[0].path_base64 != null and .[0].path == null' "$work/plan.json" > /dev/null ||
  fail "a Latin-1 name: $(cat "$work/plan.json")"
"$replace" --apply "$work/plan.json" --search foo --replace bar "$work/latin1" > /dev/null
[ "$(cat "$work/latin1/caf$(printf '\xe9').txt")" = $'bar\r' ] || fail "the Latin-1 name was not applied"
# Names whose quote, backslash, tab or stray byte lies past the first 16
# bytes come back whole too, escaped or in Base64.
mkdir "$work/names"
escaped_name=$'sixteen_bytes___"q\\b\tt\x7f.txt'
stray_name="$(printf 'sixteen_bytes___long\xe9.txt')"
printf 'foo\r\n' > "$work/names/$escaped_name"
printf 'foo\r\n' > "$work/names/$stray_name"
"$replace" --dry-run --json --search foo --replace bar "$work/names" > "$work/plan.json"
jq -e -s --arg name "$work/names/$escaped_name" 'map(select(.path == $name)) | length == 1' \
  "$work/plan.json" > /dev/null || fail "an escaped name: $(cat "$work/plan.json")"
jq -e -s 'map(select(.path_base64 != null)) | length == 1' "$work/plan.json" > /dev/null ||
  fail "a stray byte past a block: $(cat "$work/plan.json")"
"$replace" --apply "$work/plan.json" --search foo --replace bar "$work/names" > /dev/null
for name in "$escaped_name" "$stray_name"; do
  [ "$(cat "$work/names/$name")" = $'bar\r' ] || fail "$(printf %q "$name") was not applied"
done

# The diff of a UTF-8 tree: git apply and patch take it, and patch leaves the
# lines a run leaves (the run also ends every line in CR LF).
mkdir -p "$work/u/sub" "$work/u-run"
printf 'h\xc3\xa9llo foo\nkeep\nfoo two foo\n' > "$work/u/a.txt"
printf '\xe4\xb8\xad foo\n' > "$work/u/sub/c.ini"
cp -r "$work/u/." "$work/u-run"
"$replace" --dry-run --diff "${opts[@]}" "$work/u" > "$work/u.diff" 2> "$work/u.summary"
grep -q '^+++ b/sub/c.ini$' "$work/u.diff" || fail "the diff's paths: $(cat "$work/u.diff")"
grep -q '^-héllo foo$' "$work/u.diff" || fail "the diff's lines: $(cat "$work/u.diff")"
[ "$(tail -n 1 "$work/u.summary")" = $'共替换 4 处\r' ] || fail "the summary goes to standard error"
(cd "$work/u" && git apply --check --unidiff-zero "$work/u.diff") || fail "git apply refuses the diff"
(cd "$work/u" && patch --dry-run -s -p1 < "$work/u.diff" > /dev/null) || fail "patch refuses the diff"
(cd "$work/u" && patch -s -p1 < "$work/u.diff")
"$replace" --no-backup --no-undo "${opts[@]}" "$work/u-run" > /dev/null
for name in a.txt sub/c.ini; do
  [ "$(tr -d '\r' < "$work/u/$name")" = "$(tr -d '\r' < "$work/u-run/$name")" ] || fail "patched $name differs from the run's"
done

# --color: escapes with always, none with never or (to a pipe) auto.
"$replace" --dry-run --diff --color=always "${opts[@]}" "$work/u-run" 2>/dev/null > /dev/null
printf 'foo\n' > "$work/u-run/a.txt"
grep -q $'\x1b\\[1;31mfoo\x1b\\[0m' <("$replace" --dry-run --diff --color=always "${opts[@]}" "$work/u-run" 2>/dev/null) ||
  fail "--color=always marks no match"
for when in never auto; do
  ! grep -q $'\x1b' <("$replace" --dry-run --diff "--color=$when" "${opts[@]}" "$work/u-run" 2>/dev/null) ||
    fail "--color=$when to a pipe coloured"
done
echo "preview plan end to end: ok"
