#!/usr/bin/env bash
# quillane-replace end to end over a folder: UTF-8 in and out, notices on
# stderr, exit codes, --dry-run against the real run.
set -euo pipefail
run_folder="$1"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
# A run that cannot keep its undo in a folder keeps it here, never in the
# user's own state folder.
export XDG_STATE_HOME="$work/state"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/top/子目录"
# File contents are code page 936 bytes, as the arguments become.
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t CP936; }
gbk $'查找 foo\n' > "$work/top/a.txt"
printf 'foo\n' > "$work/top/子目录/b.ini"

out="$("$run_folder" --subfolders --search 查找 --replace 替换 "$work/top")"
expected=$'共找到txt文件 1 个\r\n共找到ini文件 1 个\r\n共找到bat文件 0 个\r\n共替换 1 处\r'
[ "$out" = "$expected" ] || fail "summary was: $out"
[ "$(cat "$work/top/a.txt")" = "$(gbk $'替换 foo\r')" ] || fail "a.txt not rewritten in code page 936"
[ -f "$work/top/a.txt备份" ] || fail "no backup named a.txt备份"

# An empty replacement is allowed; --no-backup makes none.
rm "$work/top/a.txt备份"
"$run_folder" --no-backup --ignore-case --search FOO --replace '' "$work/top" > /dev/null
[ "$(cat "$work/top/a.txt")" = "$(gbk $'替换 \r')" ] || fail "case-blind empty replacement"
[ ! -e "$work/top/a.txt备份" ] || fail "a backup despite --no-backup"

# A missing folder: three notices naming it on stderr, zero counts, exit 3.
set +e
err="$("$run_folder" --search a --replace b "$work/absent" 2>&1 >/dev/null)"
code=$?
set -e
[ "$code" -eq 3 ] || fail "exit code $code on a missing folder"
notice="目录不存在! \"$work/absent\""
[ "$err" = "$notice"$'\n'"$notice"$'\n'"$notice" ] || fail "notices were: $err"

# A file error: its message on stderr, exit 1, no summary.
chmod 0444 "$work/top/a.txt"
set +e
out="$("$run_folder" --search foo --replace bar "$work/top" 2>"$work/err")"
code=$?
set -e
[ "$code" -eq 1 ] || fail "exit code $code on a read-only file"
[ -z "$out" ] || fail "a summary after an error"
grep -q "^无法创建文件 \"$work/top/a.txt\". Permission denied$" "$work/err" || fail "message: $(cat "$work/err")"

# A folder named in Chinese: reached by its bytes, and named readably in the
# message.
mkdir "$work/中文"
printf 'foo\n' > "$work/中文/b.txt"
chmod 0444 "$work/中文/b.txt"
set +e
"$run_folder" --search foo --replace bar "$work/中文" >/dev/null 2>"$work/err"
code=$?
set -e
[ "$code" -eq 1 ] || fail "exit code $code on a read-only file in 中文"
grep -q "^无法创建文件 \"$work/中文/b.txt\". Permission denied$" "$work/err" || fail "message: $(cat "$work/err")"

# A UTF-8 file gets the texts in UTF-8; a text that code page 936 cannot hold
# leaves a code page 936 file alone instead of turning into "?".
mkdir "$work/enc"
printf '中foo 한\n' > "$work/enc/u.txt"
printf 'why? how?\n' > "$work/enc/g.txt"
out="$("$run_folder" --no-backup --search 한 --replace 文 "$work/enc")"
[ "$(cat "$work/enc/u.txt")" = $'中foo 文\r' ] || fail "u.txt: $(od -c "$work/enc/u.txt")"
[ "$(cat "$work/enc/g.txt")" = 'why? how?' ] || fail "g.txt rewritten: $(od -c "$work/enc/g.txt")"
[ "$(od -An -c "$work/enc/g.txt" | tr -d ' ')" = 'why?how?\n' ] || fail "g.txt not left byte for byte"
[ "${out##*共替换 }" = $'1 处\r' ] || fail "Unicode summary was: $out"

# Out of memory (here: no room for the run's threads): a message and exit 1,
# never an abort, and no file touched. Sanitizer builds need far more address
# space than the limit leaves them, so only a plain build is tried. The
# libraries are listed first and searched after: with pipefail, a grep -q that
# stops reading at the first match would kill ldd with SIGPIPE and fail the
# whole pipeline, taking a sanitizer build for a plain one.
libraries="$(ldd "$run_folder" 2>/dev/null || true)"
if ! grep -q -e libasan -e libtsan <<<"$libraries"; then
  chmod 0644 "$work/top/a.txt"
  before="$(cat "$work/top/a.txt")"
  set +e
  (ulimit -v 20000; "$run_folder" --search foo --replace bar "$work/top" >/dev/null 2>"$work/err")
  code=$?
  set -e
  [ "$code" -eq 1 ] || fail "exit code $code when memory ran out"
  grep -q "^quillane-replace: " "$work/err" || fail "message: $(cat "$work/err")"
  [ "$(cat "$work/top/a.txt")" = "$before" ] || fail "a file changed although the run failed"
fi

# Bad usage.
set +e
"$run_folder" --search only 2>/dev/null
code=$?
set -e
[ "$code" -eq 2 ] || fail "usage error gave $code"

# --help: the usage on standard output, exit 0.
out="$("$run_folder" --help)" || fail "--help failed"
[[ "$out" == usage:* && "$out" == *--dry-run* ]] || fail "--help printed: $out"

# An unknown or malformed option is named, exit 2, and nothing is run.
for bad in "--frobnicate" "--search" "-x" "--search a --search b" "--replace" "a b" "--dry-run=1"; do
  set +e
  # shellcheck disable=SC2086 # each case is several words on purpose
  err="$("$run_folder" --replace r $bad "$work/top" 2>&1 >/dev/null)"
  code=$?
  set -e
  [ "$code" -eq 2 ] || fail "'$bad' gave exit code $code"
  first="${bad%% *}"
  # "--search" takes the folder for its text, which leaves no folder.
  case "$bad" in "a b") first="more than one folder" ;; "--search") first="FOLDER is missing" ;; esac
  [[ "$err" == "quillane-replace: "*"$first"* ]] || fail "'$bad' gave: $err"
done

# A value may follow its option after "="; "--" ends the options, so that a
# folder may begin with "-".
mkdir -p "$work/-dash"
printf 'foo\r\n' > "$work/-dash/a.txt"
(cd "$work" && "$run_folder" --no-backup --search=foo --replace= -- -dash >/dev/null)
[ "$(cat "$work/-dash/a.txt")" = $'\r' ] || fail "--search=foo --replace= -- -dash: $(od -c "$work/-dash/a.txt")"

# --dry-run: the files a run would change, then the summary, and nothing
# written; a real run with the same settings then changes exactly those files
# and gives the same summary.
fingerprint() { (cd "$1" && find . -printf '%p %y %s %m %T@\n' -exec sh -c '[ -f "$1" ] && sha1sum < "$1"' _ {} \; | sort); }
dry="$work/dry"
mkdir -p "$dry/sub/deeper" "$dry/.hidden"
printf 'foo foo\r\n' > "$dry/a.txt"
printf 'nothing\r\n' > "$dry/b.txt"
printf 'line\nbreaks\n' > "$dry/c.ini"
printf 'foo\r\n' > "$dry/.hidden/d.txt"
printf 'x=foo' > "$dry/sub/e.bat"
printf '\xef\xbb\xbffoo foo foo\n' > "$dry/sub/deeper/f.txt"
printf 'foo\r\n' > "$dry/g.log"
: > "$dry/.quillane-abc123"  # what a killed run left: a dry run leaves it too
before="$(fingerprint "$dry")"
out="$("$run_folder" --dry-run --subfolders --search foo --replace bar "$dry")"
[ "$(fingerprint "$dry")" = "$before" ] || fail "--dry-run changed the folder"
listed="$(printf '%s\n' "$out" | head -n -4)"
expected_list="$(printf '2\t%s\r\n0\t%s\r\n1\t%s\r\n3\t%s\r' "$dry/a.txt" "$dry/c.ini" "$dry/sub/e.bat" "$dry/sub/deeper/f.txt")"
[ "$listed" = "$expected_list" ] || fail "--dry-run listed: $(printf '%s' "$listed" | od -c)"
dry_summary="$(printf '%s\n' "$out" | tail -n 4)"
[ "${dry_summary##*共替换 }" = $'6 处\r' ] || fail "--dry-run summary: $dry_summary"
declare -A old_sum
for f in a.txt b.txt c.ini .hidden/d.txt sub/e.bat sub/deeper/f.txt g.log; do old_sum[$f]="$(sha1sum < "$dry/$f")"; done
summary="$("$run_folder" --subfolders --search foo --replace bar "$dry")"
[ "$summary" = "$dry_summary" ] || fail "the real run's summary differs: $summary"
changed=""
for f in a.txt b.txt c.ini .hidden/d.txt sub/e.bat sub/deeper/f.txt g.log; do
  [ "$(sha1sum < "$dry/$f")" = "${old_sum[$f]}" ] || changed+="$f "
done
[ "$changed" = "a.txt c.ini sub/e.bat sub/deeper/f.txt " ] || fail "the real run changed: $changed"

# --dry-run on a read-only file: listed, marked 只读 (a real run stops there),
# exit 0 and nothing written.
printf 'foo\r\n' > "$dry/r.txt"
chmod 0444 "$dry/r.txt"
before="$(fingerprint "$dry")"
out="$("$run_folder" --dry-run --no-backup --search bar --replace foo "$dry")"
[ "$(fingerprint "$dry")" = "$before" ] || fail "--dry-run changed a folder with a read-only file"
# Whole lines searched in the kept output (no grep -q at the end of a pipe).
lines=$'\n'"$out"$'\n'
[[ "$lines" == *$'\n'"$(printf '0\t%s\t只读\r' "$dry/r.txt")"$'\n'* ]] || fail "read-only row: $out"
[[ "$lines" == *$'\n'"$(printf '2\t%s\r' "$dry/a.txt")"$'\n'* ]] || fail "rows after: $out"

# --dry-run on a folder its user may not write, as an unprivileged user (root
# would be let in) who owns the files: nothing written, and every file a run
# would have to create something for is marked 只读, as the run stops there.
ro="$work/ro"
mkdir "$ro"
printf 'foo\n' > "$ro/a.txt"
printf 'same\r\n' > "$ro/b.txt"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 "$ro/a.txt" "$ro/b.txt"
fi
chmod 0755 "$work"
chmod 0555 "$ro"
before="$(fingerprint "$ro")"
out="$("${as_user[@]}" "$run_folder" --dry-run --search foo --replace bar "$ro")" || fail "--dry-run on a read-only folder failed"
[ "$(fingerprint "$ro")" = "$before" ] || fail "--dry-run changed a read-only folder"
[ "$(printf '%s\n' "$out" | sed -n 1,2p)" = "$(printf '1\t%s\t只读\r\n共找到txt文件 2 个\r' "$ro/a.txt")" ] || fail "read-only folder: $out"
set +e
"${as_user[@]}" "$run_folder" --search foo --replace bar "$ro" >/dev/null 2>&1
code=$?
set -e
[ "$code" -eq 1 ] || fail "the real run in a read-only folder gave $code"
chmod 0700 "$work"
echo "quillane-replace over a folder: all checks passed"
