#!/usr/bin/env bash
# --undo, --list-undo and --no-undo end to end: a run taken back
# to the tree it found (names, bytes, inodes, modes, times), runs undone
# newest first, a file edited since left and reported, damaged records and a
# held folder refused with nothing touched, exit status 4 with nothing to do,
# and bad usage.
set -euo pipefail
run_folder="$1"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 0755 "$work"

# Every file below $1 with its inode, mode, time and bytes; folders by name.
fingerprint() {
  (cd "$1" && find . -type f -printf '%p %i %m %T@ ' -exec md5sum {} \; | sort
   find . -type d -printf '%p %m\n' | sort)
}
backup=$'\xe5\xa4\x87\xe4\xbb\xbd'

top="$work/top"
mkdir -p "$top/sub"
printf 'foo\n' > "$top/a.txt"
printf 'foo\r\n' > "$top/b.ini"
printf 'foo in sub\n' > "$top/sub/c.bat"
printf 'an older backup\r\n' > "$top/b.ini$backup"
chmod 0640 "$top/a.txt"
touch -d '2001-02-03 04:05:06.789' "$top/a.txt" "$top/b.ini"
before="$(fingerprint "$top")"

"$run_folder" --subfolders --search foo --replace bar "$top" > /dev/null
after_first="$(fingerprint "$top" | grep -v '^\./\.quillane-undo')"
"$run_folder" --subfolders --search bar --replace baz "$top" > /dev/null

out="$("$run_folder" --list-undo "$top")" || fail "--list-undo gave $?"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "--list-undo: $out"
[[ "$(printf '%s\n' "$out" | sed -n 1p)" == $'2\t'*$'\t3 个文件\t3 个备份\tbar -> baz --subfolders\r' ]] ||
  fail "--list-undo, newest first: $out"
[[ "$(printf '%s\n' "$out" | sed -n 2p)" == $'1\t'*$'\tfoo -> bar --subfolders\r' ]] ||
  fail "--list-undo, oldest last: $out"

held="$(fingerprint "$top")"
out="$("$run_folder" --undo --dry-run "$top")" || fail "--undo --dry-run gave $?"
[ "$(fingerprint "$top")" = "$held" ] || fail "--undo --dry-run changed the folder"
lines=$'\n'"$out"$'\n'
[[ "$lines" == *$'\n预览：未改动任何文件\r\n'* ]] || fail "--undo --dry-run head: $out"
[[ "$lines" == *$'\n还原\t'"$top/sub/c.bat"$'\r\n'* ]] || fail "--undo --dry-run rows: $out"
[[ "$lines" == *$'\n旧版本共占 '* ]] || fail "--undo --dry-run space: $out"

# Another program holds the folder's undo records: refused, nothing touched.
set +e
err="$(flock -x "$top/.quillane-undo" "$run_folder" --undo "$top" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 1 ] || fail "an undo beside a held lock gave $code"
[[ "$err" == *"另一个程序正在替换或撤销此文件夹"* ]] || fail "held lock: $err"
[ "$(fingerprint "$top")" = "$held" ] || fail "a refused undo changed the folder"

out="$("$run_folder" --undo "$top")" || fail "--undo gave $?"
[[ "$out" == *$'已撤销 3 个文件\r\n0 个文件在替换后已改动，未撤销\r\n删除备份 0 个，还原备份 3 个\r'* ]] ||
  fail "the second run's undo: $out"
[ "$(fingerprint "$top" | grep -v '^\./\.quillane-undo')" = "$after_first" ] ||
  fail "the second run's undo does not give the first run's tree"
"$run_folder" --undo "$top" > /dev/null || fail "the first run's undo gave $?"
[ "$(fingerprint "$top")" = "$before" ] || fail "two undos do not give the tree before the runs"
[ ! -e "$top/.quillane-undo" ] || fail "the undo folder stays after its last run"

set +e
out="$("$run_folder" --undo "$top")"
code=$?
"$run_folder" --list-undo "$top" > /dev/null
list_code=$?
set -e
[ "$code" -eq 4 ] && [ "$out" = $'没有可撤销的替换\r' ] || fail "nothing to undo: $code $out"
[ "$list_code" -eq 4 ] || fail "nothing to list gave $list_code"

# A file edited between the run and the undo keeps its edit, and its backup.
"$run_folder" --search foo --replace bar "$top" > /dev/null
printf 'my edit\n' > "$top/a.txt"
out="$("$run_folder" --undo "$top")" || fail "--undo over an edit gave $?"
[ "$(cat "$top/a.txt")" = "my edit" ] || fail "the edit was written over"
[ "$(cat "$top/a.txt$backup")" = $'foo\r' ] || fail "the edited file's backup is gone"
[[ $'\n'"$out" == *$'\n已改动，未撤销\t'"$top/a.txt"$'\r\n'* ]] || fail "the edit is not reported: $out"
[[ "$out" == *$'1 个文件在替换后已改动，未撤销\r'* ]] || fail "the edit is not counted: $out"
[ "$(cat "$top/b.ini")" = $'foo\r' ] || fail "the other file is not back"
rm "$top/a.txt$backup"
printf 'foo\n' > "$top/a.txt"

# A damaged record is refused, and nothing is touched.
"$run_folder" --search foo --replace bar "$top" > /dev/null
record="$(ls "$top/.quillane-undo"/run-* | head -n 1)"
truncate -s 20 "$record"
held="$(fingerprint "$top")"
set +e
err="$("$run_folder" --undo "$top" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 1 ] || fail "a damaged record gave $code"
[[ "$err" == *"撤销记录已损坏"* ]] || fail "a damaged record: $err"
[ "$(fingerprint "$top")" = "$held" ] || fail "a refused undo changed the folder"
rm -rf "$top/.quillane-undo"

# --no-undo keeps nothing.
"$run_folder" --no-undo --search bar --replace foo "$top" > /dev/null
[ ! -e "$top/.quillane-undo" ] || fail "--no-undo kept something"

# The pattern options are kept with the run, listed, and undone like any.
opts="$work/opts"
mkdir -p "$opts"
printf 'Foo\n' > "$opts/a.conf"
printf 'foo\n' > "$opts/skip.conf"
"$run_folder" --regex --ignore-case --preserve-case --mask '*.conf' --mask '*.cfg' \
  --exclude 'skip*' --search 'f(o+)' --replace 'b$1' "$opts" > /dev/null
[ "$(cat "$opts/a.conf")" = $'Boo\r' ] || fail "the run with pattern options: $(cat "$opts/a.conf")"
out="$("$run_folder" --list-undo "$opts")" || fail "--list-undo of pattern options gave $?"
[[ "$out" == $'1\t'*$'\t1 个文件\t1 个备份\tf(o+) -> b$1 --ignore-case --regex --preserve-case --mask *.conf;*.cfg --exclude skip*\r' ]] ||
  fail "--list-undo, pattern options: $out"
"$run_folder" --undo "$opts" > /dev/null || fail "the undo of pattern options gave $?"
[ "$(cat "$opts/a.conf")" = "Foo" ] && [ ! -e "$opts/.quillane-undo" ] ||
  fail "the run with pattern options was not undone"

# A top folder its user may not write keeps nothing (its subfolder's files
# are rewritten all the same): there is then nothing to undo.
ro="$work/ro"
mkdir -p "$ro/sub"
printf 'foo\n' > "$ro/sub/a.txt"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown -R 65534:65534 "$ro"
fi
chmod 0555 "$ro"
"${as_user[@]}" "$run_folder" --subfolders --search foo --replace bar "$ro" > /dev/null ||
  fail "a run below a read-only top folder failed"
[ "$(cat "$ro/sub/a.txt")" = $'bar\r' ] || fail "the subfolder's file was not rewritten"
set +e
"${as_user[@]}" "$run_folder" --undo "$ro" > /dev/null
code=$?
set -e
[ "$code" -eq 4 ] || fail "an undo below a read-only top folder gave $code"
chmod 0755 "$ro"

# Bad usage.
for bad in "--undo --search a $top" "--undo" "--undo --list-undo $top" "--list-undo --dry-run $top" \
           "--undo --no-backup $top"; do
  set +e
  # shellcheck disable=SC2086
  err="$("$run_folder" $bad 2>&1 >/dev/null)"
  code=$?
  set -e
  [ "$code" -eq 2 ] || fail "'$bad' gave $code"
  [[ "$err" == "$(basename "$run_folder"): "* ]] || fail "'$bad' gave: $err"
done
set +e
err="$("$run_folder" --undo "$work/absent" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 3 ] && [[ "$err" == *"$work/absent"* ]] || fail "a missing folder gave $code: $err"
echo "--undo: all checks passed"
