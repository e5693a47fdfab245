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
# Never the user's own state folder.
export XDG_STATE_HOME="$work/state"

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

# A top folder its user may not write keeps its runs in the user's state
# folder, made for the user alone; here on another file system where one is
# at hand, so that the versions kept there are copies and go back as copies,
# with their own times. Listed, undone byte for byte, and gone from there
# with the last run.
ro="$work/ro"
mkdir -p "$ro/sub"
printf 'foo\n' > "$ro/sub/a.txt"
printf 'foo\r\nfoo\r\n' > "$ro/sub/b.ini"
chmod 0640 "$ro/sub/a.txt"
touch -d '2001-02-03 04:05:06.789' "$ro/sub/a.txt"
state_home="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d -p "$work")"
trap 'chmod -R u+w "$work"; rm -rf "$work" "$state_home"' EXIT
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown -R 65534:65534 "$ro" "$state_home"
fi
chmod 0555 "$ro"
ro_before="$(cd "$ro" && find . -type f -printf '%p %m %U %T@ ' -exec md5sum {} \; | sort)"
state="$state_home/xdg/quillane"
XDG_STATE_HOME="$state_home/xdg" "${as_user[@]}" "$run_folder" --subfolders --search foo \
  --replace bar "$ro" > /dev/null || fail "a run below a read-only top folder failed"
[ "$(cat "$ro/sub/a.txt")" = $'bar\r' ] || fail "the subfolder's file was not rewritten"
[ ! -e "$ro/.quillane-undo" ] || fail "a read-only top folder got an undo folder"
[ "$(stat -c %a "$state_home/xdg")" = 700 ] && [ "$(stat -c %a "$state")" = 700 ] ||
  fail "the state folder is not the user's alone: $(stat -c %a "$state_home/xdg" "$state")"
[ "$(find "$state" -mindepth 1 -maxdepth 1 -name 'undo-*' | wc -l)" -eq 1 ] ||
  fail "the state folder does not hold one undo folder: $(ls -A "$state")"
out="$(XDG_STATE_HOME="$state_home/xdg" "${as_user[@]}" "$run_folder" --list-undo "$ro")" ||
  fail "--list-undo of a read-only top folder gave $?"
[[ "$out" == $'1\t'*$'\t2 个文件\t2 个备份\tfoo -> bar --subfolders\r' ]] ||
  fail "--list-undo of a read-only top folder: $out"
out="$(XDG_STATE_HOME="$state_home/xdg" "${as_user[@]}" "$run_folder" --undo "$ro")" ||
  fail "an undo below a read-only top folder gave $?"
[[ "$out" == *$'已撤销 2 个文件\r\n0 个文件在替换后已改动，未撤销\r\n删除备份 2 个，'* ]] ||
  fail "the undo below a read-only top folder: $out"
[ "$(cd "$ro" && find . -type f -printf '%p %m %U %T@ ' -exec md5sum {} \; | sort)" = "$ro_before" ] ||
  fail "the undo below a read-only top folder does not give the files back"
[ -d "$state" ] && [ -z "$(ls -A "$state")" ] || fail "the state folder keeps the undone run"

# Where no state folder can be had either, such a run keeps nothing (its
# subfolder's files are rewritten all the same): nothing to undo then.
mkdir "$work/closed"
chmod 0555 "$work/closed"
HOME="$work/closed/home" XDG_STATE_HOME= "${as_user[@]}" "$run_folder" --subfolders \
  --search foo --replace bar "$ro" > /dev/null || fail "a run that cannot keep failed"
[ "$(cat "$ro/sub/a.txt")" = $'bar\r' ] || fail "the file of a run that cannot keep was not rewritten"
set +e
HOME="$work/closed/home" XDG_STATE_HOME= "${as_user[@]}" "$run_folder" --undo "$ro" > /dev/null
code=$?
set -e
[ "$code" -eq 4 ] || fail "an undo below a read-only top folder gave $code"
[ ! -e "$work/closed/home" ] || fail "a home folder was made"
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
