#!/usr/bin/env bash
# quillane-replace --files-from end to end: a list from ripgrep against a run
# over the same files, the names a list may hold that reach no plain file,
# NUL-separated lists and output, --quiet and --version.
set -euo pipefail
replace="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The undo folders are left out: their records name the run's time.
tree_bytes() { (cd "$1" && find . -path ./.quillane-undo -prune -o -type f -print0 | sort -z | xargs -0 sha1sum); }

# A tree where only the files holding "foo" need a change (the others have
# CR LF lines already), so that a run over the folder and one over ripgrep's
# list of it must leave the same bytes.
make_tree() {
  mkdir -p "$1/sub/deeper"
  printf 'foo\r\n' > "$1/a.txt"
  printf 'nothing\r\n' > "$1/b.txt"
  printf 'x=foo\nfoo\n' > "$1/sub/c.ini"
  printf 'foo foo\r\n' > "$1/sub/deeper/d.bat"
  printf 'none\r\n' > "$1/sub/deeper/e.bat"
}
make_tree "$work/by-run"
make_tree "$work/by-list"
run_summary="$("$replace" --subfolders --search foo --replace bar "$work/by-run")"
if command -v rg >/dev/null; then
  list_summary="$(cd "$work" && rg -l foo by-list | "$replace" --files-from - --search foo --replace bar)"
else
  echo "no ripgrep: the list is made by grep -rl"
  list_summary="$(cd "$work" && grep -rl foo by-list | "$replace" --files-from - --search foo --replace bar)"
fi
[ "$(tree_bytes "$work/by-run")" = "$(tree_bytes "$work/by-list")" ] ||
  fail "the list's run left other bytes than the folder's: $(diff <(tree_bytes "$work/by-run") <(tree_bytes "$work/by-list"))"
[ "${run_summary##*共替换 }" = "${list_summary##*共替换 }" ] || fail "replacements: $run_summary vs $list_summary"
[ "${list_summary%%$'\r'*}" = "共找到txt文件 1 个" ] || fail "the list's run counted: $list_summary"
# The list's run keeps what it replaced for --undo in its folder (here the
# current one), and --undo there takes it back.
[ -n "$(ls "$work/.quillane-undo")" ] || fail "the list's run kept nothing for --undo"
"$replace" --undo "$work" >/dev/null
[ "$(cat "$work/by-list/sub/c.ini")" = $'x=foo\nfoo' ] || fail "--undo did not take the list's run back"

# Each odd name alone in a list: what happens to it, the exit status and the
# message. The outside file, the link's target and the FIFO must keep their
# bytes; a FIFO is never opened (the run would hang on it).
top="$work/top"
mkdir -p "$top/dir" "$top/linked-dir-target"
printf 'foo\r\n' > "$work/outside.txt"
ln -s "$work/outside.txt" "$top/link.txt"
ln -s "$work" "$top/linked-dir"
mkfifo "$top/fifo.txt"
while IFS='|' read -r listed status message; do
  set +e
  err="$(printf '%s\n' "$listed" | (cd "$top" && timeout 60 "$replace" --files-from - --search foo --replace bar 2>&1 >/dev/null))"
  code=$?
  set -e
  [ "$code" -eq "$status" ] || fail "'$listed' gave exit status $code: $err"
  [[ "$err" == *"$message"* ]] || fail "'$listed' gave the message: $err"
  [ "$(cat "$work/outside.txt")" = $'foo\r' ] || fail "'$listed' changed a file outside the folder"
done <<'CASES'
../outside.txt|3|not below the folder given
link.txt|0|not a plain file
linked-dir/outside.txt|3|a folder on the way is a link
fifo.txt|0|not a plain file
missing.txt|3|no such file
dir/missing.txt|3|no such file
CASES
# An empty entry between two files: named by its place, the others rewritten.
printf 'foo\r\n' > "$top/one.txt"
printf 'foo\r\n' > "$top/two.txt"
set +e
err="$(cd "$top" && printf 'one.txt\n\ntwo.txt\n' | "$replace" --files-from - --no-backup --search foo --replace bar 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 3 ] || fail "an empty line gave exit status $code"
[[ "$err" == *"entry 2 of the list is empty"* ]] || fail "an empty line gave: $err"
[ "$(cat "$top/one.txt")$(cat "$top/two.txt")" = $'bar\rbar\r' ] || fail "the files around an empty line"

# A relative list against an absolute FOLDER is read from the current folder.
printf 'foo\r\n' > "$top/one.txt"
(cd "$work" && printf 'top/one.txt\n' | "$replace" --files-from - --no-backup --search foo --replace bar "$top" >/dev/null)
[ "$(cat "$top/one.txt")" = $'bar\r' ] || fail "a relative list against an absolute folder"
# A FOLDER that does not exist: its notice, the summary of zeros, exit 3.
set +e
err="$(printf 'a.txt\n' | "$replace" --files-from - --search a --replace b "$work/absent" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 3 ] && [ "$err" = "目录不存在! \"$work/absent\"" ] || fail "a missing folder gave $code: $err"

# With --null a name may hold a line break; the list comes from a file, and
# --dry-run's lines end in NUL. The dry run writes nothing; the run then
# changes exactly the file listed.
name=$'new\nline.txt'
printf 'foo foo\r\n' > "$top/$name"
printf 'one.txt\0%s\0' "$name" > "$work/list"
# Its path is written as its bytes, not quoted as a CR LF line would quote it.
out="$(cd "$top" && "$replace" --files-from "$work/list" --null --dry-run --search foo --replace baz | od -An -c | tr -s ' \n' ' ')"
expected="$(printf '2\t./new\nline.txt\0' | od -An -c | tr -s ' \n' ' ')"
[[ "$out" == "$expected"* ]] || fail "--null --dry-run gave: $out"
[ "$(cat "$top/$name")" = $'foo foo\r' ] || fail "--dry-run wrote"
(cd "$top" && "$replace" --files-from "$work/list" --null --search foo --replace bar >/dev/null)
[ "$(cat "$top/$name")" = $'bar bar\r' ] || fail "the name with a line break: $(od -c "$top/$name")"
[ -f "$top/$name备份" ] || fail "no backup of the name with a line break"

# --quiet: the summary alone, also in a dry run.
out="$("$replace" --quiet --dry-run --search bar --replace baz "$top")"
[[ "$out" == 共找到txt文件* && "$(printf '%s\n' "$out" | wc -l)" -eq 4 ]] || fail "--quiet printed: $out"
# The masks do not go with a list, which names its files itself.
set +e
err="$(printf 'one.txt\n' | "$replace" --files-from - --mask '*.conf' --search a --replace b "$top" 2>&1)"
code=$?
set -e
[ "$code" -eq 2 ] && [[ "$err" == *"--mask and --exclude do not go with --files-from"* ]] || fail "--mask with a list gave $code: $err"
# A list that cannot be read is bad usage.
set +e
"$replace" --files-from "$work/absent-list" --search a --replace b 2>/dev/null
code=$?
set -e
[ "$code" -eq 2 ] || fail "an unreadable list gave $code"

help="$("$replace" --help)"
[[ "$help" == *"--files-from LIST"*"Exit status: 0 done"*"用法"*"退出码"* ]] || fail "--help lacks its English or Chinese half"
version="$("$replace" --version)"
[[ "$version" =~ ^quillane-replace\ \(Quillane\)\ [0-9]+(\.[0-9]+)+$ ]] || fail "--version: $version"
echo "quillane-replace --files-from: all checks passed"
