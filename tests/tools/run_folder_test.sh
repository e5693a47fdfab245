#!/usr/bin/env bash
# run_folder end to end: UTF-8 in and out, notices on stderr, exit codes.
set -euo pipefail
run_folder="$1"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/top/子目录"
# File contents are code page 936 bytes, as the arguments become.
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t CP936; }
gbk $'查找 foo\n' > "$work/top/a.txt"
printf 'foo\n' > "$work/top/子目录/b.ini"

out="$("$run_folder" --subfolders --search 查找 --replace 替换 "$work/top")"
expected=$'共找到txt文件 1 个\r\n共找到ini文件 1 个\r\n共找到bat文件 0 个\r\n共替换 1 处'
[ "$out" = "$expected" ] || fail "summary was: $out"
[ "$(cat "$work/top/a.txt")" = "$(gbk $'替换 foo\r')" ] || fail "a.txt not rewritten in code page 936"
[ -f "$work/top/a.txt备份" ] || fail "no backup named a.txt备份"

# An empty replacement is allowed; --no-backup makes none.
rm "$work/top/a.txt备份"
"$run_folder" --no-backup --ignore-case --search FOO --replace '' "$work/top" > /dev/null
[ "$(cat "$work/top/a.txt")" = "$(gbk $'替换 \r')" ] || fail "case-blind empty replacement"
[ ! -e "$work/top/a.txt备份" ] || fail "a backup despite --no-backup"

# A missing folder: three notices on stderr, zero counts, exit 0.
err="$("$run_folder" --search a --replace b "$work/absent" 2>&1 >/dev/null)"
[ "$err" = $'目录不存在!\n目录不存在!\n目录不存在!' ] || fail "notices were: $err"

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
[ "${out##*共替换 }" = "1 处" ] || fail "Unicode summary was: $out"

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
  grep -q "^run_folder: " "$work/err" || fail "message: $(cat "$work/err")"
  [ "$(cat "$work/top/a.txt")" = "$before" ] || fail "a file changed although the run failed"
fi

# Bad usage.
set +e
"$run_folder" --search only 2>/dev/null
code=$?
set -e
[ "$code" -eq 2 ] || fail "usage error gave $code"
echo "run_folder: all checks passed"
