#!/usr/bin/env bash
# The 32-bit Windows build: Quillane.exe, quillane-replace.exe and the Windows tests, cross-built
# with mingw-w64, and the tests run under Wine with the ANSI code page 936
# (a zh_CN.UTF-8 locale) and a virtual X server for the window.
#
# The shipped program is build-win32/Quillane.exe (PE32, i386): it is always
# built and checked (its imports, its manifest). Where this machine's kernel
# cannot run 32-bit code at all, 32-bit Wine cannot start; the same sources
# are then also built for 64-bit Windows and the tests run as those 64-bit
# programs under 64-bit Wine instead. The stage says which build it ran.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/ci/lib/long_tests.sh"
source "$root/scripts/ci/lib/skips.sh"

configure_and_build() {  # build-dir toolchain-file
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2"
  cmake --build "$1" -j2
}

configure_and_build "$root/build-win32" mingw-i686.cmake
objdump=i686-w64-mingw32-objdump

# Both programs are PE32 for i386, need nothing beyond Windows' own DLLs, and
# carry the manifest that declares them aware of long paths and says what
# they are of the screen's dots (DPI awareness).
allowed='^(KERNEL32|USER32|GDI32|SHELL32|OLE32|COMCTL32|ADVAPI32|msvcrt|SHLWAPI)\.dll$'
for program in Quillane.exe quillane-replace.exe; do
  binary="$root/build-win32/$program"
  kind="$(file -b "$binary")"
  case "$program:$kind" in
    "Quillane.exe:PE32 executable (GUI) Intel 80386"*) ;;
    "quillane-replace.exe:PE32 executable (console) Intel 80386"*) ;;
    *) echo "$program is: $kind" >&2; exit 1 ;;
  esac
  dlls="$($objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')"
  echo "$program imports: $(echo $dlls)"
  if echo "$dlls" | grep -viE "$allowed"; then echo "$program: unexpected DLL import" >&2; exit 1; fi
  # A resource of type 24 (RT_MANIFEST) at the top of the resource tree, whose
  # entries objdump indents by three spaces.
  if ! $objdump -p "$binary" | sed -n '/Resource Directory section/,$p' |
    grep -qE '^[0-9a-f]+   Entry: ID: 0x000018'; then
    echo "$program: no manifest resource" >&2
    exit 1
  fi
  for declared in '<longPathAware[^>]*>true</longPathAware>' '<dpiAware[^>]*>[a-z/]*</dpiAware>'; do
    if ! grep -aqE "$declared" "$binary"; then
      echo "$program: its manifest lacks $declared" >&2
      exit 1
    fi
  done
done
echo "i686 programs: system DLLs only, manifest with long paths and DPI awareness"

# Wine's ANSI code page follows the locale: zh_CN.UTF-8 gives 936.
# (The list is kept whole first: under pipefail a grep -q that stops at the
# first match would kill locale with SIGPIPE and fail the test.)
locales="$(locale -a 2>/dev/null || true)"
if ! grep -qix 'zh_CN.utf8' <<<"$locales"; then
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  tests_build="$root/build-win32"
  ran="the 32-bit (i686) programs of build-win32, the ones shipped"
  wine=/usr/lib/wine/wine
  export WINEPREFIX="$root/build-win32/wineprefix" WINEARCH=win32
else
  echo "NOTE: this kernel cannot run 32-bit programs, so 32-bit Wine cannot start."
  echo "NOTE: running the Windows tests as 64-bit programs from the same sources."
  configure_and_build "$root/build-win64" mingw-x86_64.cmake
  tests_build="$root/build-win64"
  ran="the 64-bit (x86_64) programs of build-win64; the shipped 32-bit ones were built and checked, not run"
  wine=/usr/lib/wine/wine64
  export WINEPREFIX="$root/build-win64/wineprefix" WINEARCH=win64
fi
# A private virtual X server for the window and its boxes.
display=""
for n in $(seq 120 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
wineserver="$(dirname "$wine")/wineserver"
cleanup() { "$wineserver" -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

"$wine" wineboot --init >/dev/null 2>&1 || true
# The tests labelled long run thousands of runs, each starting its threads,
# which Wine makes slow (minutes); they run in the Linux suite, and their
# smaller siblings here.
"$wine" "$tests_build/tests/windows/engine_tests_windows.exe" \
  --gtest_filter="$(long_tests_excluded "$tests_build")" | tee "$tests_build/engine_tests_windows.log"
fail_on_unlisted_skips "$tests_build/engine_tests_windows.log"

# quillane-replace.exe takes its arguments as wide text: a Chinese search text finds
# its match in a code page 936 file. Its summary's lines end in CR LF, not the
# CR CR LF of a text-mode standard output.
scratch="$(mktemp -d)"
printf '\xd6\xd0\xce\xc4\r\n' >"$scratch/a.txt"  # "中文" in code page 936
"$wine" "$tests_build/quillane-replace.exe" --no-backup --search 中文 --replace 英文 \
  "$("$wine" winepath -w "$scratch" 2>/dev/null)" >"$scratch/summary"
printf '共找到txt文件 1 个\r\n共找到ini文件 0 个\r\n共找到bat文件 0 个\r\n共替换 1 处\r\n' >"$scratch/expected"
printf '\xd3\xa2\xce\xc4\r\n' >"$scratch/expected.txt"  # "英文"
if ! cmp -s "$scratch/summary" "$scratch/expected" || ! cmp -s "$scratch/a.txt" "$scratch/expected.txt"; then
  echo "quillane-replace.exe: wrong summary or file" >&2
  od -c "$scratch/summary" >&2
  exit 1
fi
# A preview's line names the file as it is: a backslash, the separator here,
# is no reason to quote a path.
windows_scratch="$("$wine" winepath -w "$scratch" 2>/dev/null)"
"$wine" "$tests_build/quillane-replace.exe" --dry-run --search 英文 --replace 中文 \
  "$windows_scratch" >"$scratch/preview"
printf '1\t%s\\a.txt\r\n' "$windows_scratch" >"$scratch/expected"
if ! cmp -s <(head -c "$(wc -c <"$scratch/expected")" "$scratch/preview") "$scratch/expected"; then
  echo "quillane-replace.exe --dry-run: the file's line is not its plain path" >&2
  od -c "$scratch/preview" >&2
  exit 1
fi
rm -rf "$scratch"
echo "quillane-replace.exe: a Chinese argument matched, summary in CR LF; a preview's path plain"

# A regular expression through quillane-replace.exe, with the PCRE2 built in:
# "." is one character of a code page 936 file, never half of one, and a
# group is put back as the file's own bytes.
scratch="$(mktemp -d)"
printf '\xd6\xd0\xce\xc4foo\r\n' >"$scratch/a.txt"  # "中文foo"
"$wine" "$tests_build/quillane-replace.exe" --no-backup --regex --search '^(.)(.)f(o)o' --replace '$2$1b$3r' \
  "$("$wine" winepath -w "$scratch" 2>/dev/null)" >"$scratch/summary"
printf '\xce\xc4\xd6\xd0bor\r\n' >"$scratch/expected.txt"  # "文中bor"
if ! cmp -s "$scratch/a.txt" "$scratch/expected.txt" || ! grep -q '共替换 1 处' "$scratch/summary"; then
  echo "quillane-replace.exe --regex: wrong file or summary" >&2
  od -c "$scratch/a.txt" >&2
  exit 1
fi
rm -rf "$scratch"
echo "quillane-replace.exe --regex: whole characters of code page 936 matched, groups put back"

# Names no ANSI code page holds and a path past 260 characters, end to end
# through quillane-replace.exe, with backups; a subfolder that is a link to a folder
# outside (a Linux symbolic link, which Wine shows as a reparse point) is not
# entered.
scratch="$(mktemp -d)"
korean="$scratch/한국어"
deep="$korean/$(printf 'd%.0s' $(seq 150))/$(printf 'e%.0s' $(seq 120))😀"
mkdir -p "$deep" "$scratch/outside"
for file in "$korean/한국어.txt" "$korean/😀.ini" "$deep/한😀.bat" "$scratch/outside/a.txt"; do
  printf 'foo\r\n' >"$file"
done
ln -s "$scratch/outside" "$korean/link"
"$wine" "$tests_build/quillane-replace.exe" --subfolders --search foo --replace bar \
  "$("$wine" winepath -w "$korean" 2>/dev/null)" >"$scratch/summary"
printf '共找到txt文件 1 个\r\n共找到ini文件 1 个\r\n共找到bat文件 1 个\r\n共替换 3 处\r\n' >"$scratch/expected"
for file in "$korean/한국어.txt" "$korean/😀.ini" "$deep/한😀.bat"; do
  if [ "$(cat "$file")" != $'bar\r' ] || [ "$(cat "$file备份")" != $'foo\r' ]; then
    echo "quillane-replace.exe: $file not rewritten with its backup" >&2
    exit 1
  fi
done
if ! cmp -s "$scratch/summary" "$scratch/expected" || [ "$(cat "$scratch/outside/a.txt")" != $'foo\r' ] ||
  [ -e "$scratch/outside/a.txt备份" ]; then
  echo "quillane-replace.exe: wrong summary, or the linked folder was entered" >&2
  od -c "$scratch/summary" >&2
  exit 1
fi
rm -rf "$scratch"
echo "quillane-replace.exe: Korean, emoji and long paths rewritten with backups; a linked folder left alone"
# --files-from on Windows: a UTF-8 list of wide paths, one of them through
# the linked folder, which is not entered; CR LF line ends are the list's.
scratch="$(mktemp -d)"
mkdir -p "$scratch/top/한국어" "$scratch/outside"
printf 'foo\r\n' >"$scratch/top/한국어/😀.conf"
printf 'foo\r\n' >"$scratch/outside/a.txt"
ln -s "$scratch/outside" "$scratch/top/link"
top_w="$("$wine" winepath -w "$scratch/top" 2>/dev/null)"
printf '%s\\한국어\\😀.conf\r\n%s\\link\\a.txt\r\n' "$top_w" "$top_w" >"$scratch/list"
set +e
"$wine" "$tests_build/quillane-replace.exe" --files-from "$("$wine" winepath -w "$scratch/list" 2>/dev/null)" \
  --search foo --replace bar "$top_w" >"$scratch/summary" 2>"$scratch/errors"
code=$?
set -e
if [ "$code" -ne 3 ] || [ "$(cat "$scratch/top/한국어/😀.conf")" != $'bar\r' ] ||
  [ "$(cat "$scratch/outside/a.txt")" != $'foo\r' ] || ! grep -q 'link' "$scratch/errors"; then
  echo "quillane-replace.exe --files-from: exit $code, $(cat "$scratch/errors")" >&2
  exit 1
fi
rm -rf "$scratch"
echo "quillane-replace.exe --files-from: a listed wide name rewritten, a linked folder not entered"

# Undo through quillane-replace.exe: the run keeps the old file in a hidden
# .quillane-undo, --list-undo names the run, --undo puts the old file itself
# back (its inode, time and bytes) and removes its backup and the folder;
# then there is nothing to undo (exit status 4).
scratch="$(mktemp -d)"
printf 'foo\r\n' >"$scratch/a.txt"
touch -d '2001-06-15 12:00:00' "$scratch/a.txt"
before="$(stat -c '%i %Y %s' "$scratch/a.txt")"
scratch_w="$("$wine" winepath -w "$scratch" 2>/dev/null)"
"$wine" "$tests_build/quillane-replace.exe" --search foo --replace bar "$scratch_w" >/dev/null
if [ ! -d "$scratch/.quillane-undo" ] || [ "$(cat "$scratch/a.txt")" != $'bar\r' ]; then
  echo "quillane-replace.exe: a run kept no old version" >&2
  exit 1
fi
"$wine" "$tests_build/quillane-replace.exe" --list-undo "$scratch_w" >"$scratch/list"
"$wine" "$tests_build/quillane-replace.exe" --undo "$scratch_w" >"$scratch/undone"
if ! grep -q $'^1\t.*\t1 个文件\t1 个备份\tfoo -> bar' "$scratch/list" ||
  ! grep -q '已撤销 1 个文件' "$scratch/undone" || [ "$(stat -c '%i %Y %s' "$scratch/a.txt")" != "$before" ] ||
  [ "$(cat "$scratch/a.txt")" != $'foo\r' ] || [ -e "$scratch/a.txt备份" ] || [ -e "$scratch/.quillane-undo" ]; then
  echo "quillane-replace.exe --list-undo / --undo: wrong list, summary or file" >&2
  cat "$scratch/list" "$scratch/undone" >&2
  exit 1
fi
set +e
"$wine" "$tests_build/quillane-replace.exe" --undo "$scratch_w" >/dev/null 2>&1
code=$?
set -e
[ "$code" -eq 4 ] || { echo "quillane-replace.exe --undo with nothing kept: exit $code" >&2; exit 1; }
rm -rf "$scratch"
echo "quillane-replace.exe --undo: the old file itself back, its backup and undo folder gone"

# The zip for Windows users: one folder holding both programs, stripped, and
# the README in English and Chinese with CR LF lines; its programs run.
zip="$(ls "$root"/build-win32/Quillane-*-windows-i686.zip)"
scratch="$(mktemp -d)"
python3 -m zipfile -e "$zip" "$scratch"
folder="$(basename "$zip" .zip)"
listing="$(cd "$scratch" && find . -type f | LC_ALL=C sort)"
expected_listing="$(printf "./$folder/%s\n" Quillane.exe README.txt LICENCE-PCRE2.txt quillane-replace.exe |
  LC_ALL=C sort)"
[ "$listing" = "$expected_listing" ] || { echo "the zip holds: $listing" >&2; exit 1; }
readme="$scratch/$folder/README.txt"
grep -q 'Installing:' "$readme" && grep -q '安装' "$readme" ||
  { echo "the zip's README lacks English or Chinese" >&2; exit 1; }
for text in "$readme" "$scratch/$folder/LICENCE-PCRE2.txt"; do
  [ "$(grep -c $'\r$' "$text")" -eq "$(wc -l <"$text")" ] || { echo "$text: lines are not CR LF" >&2; exit 1; }
done
grep -q 'PCRE2' "$scratch/$folder/LICENCE-PCRE2.txt" || { echo "LICENCE-PCRE2.txt is not PCRE2's" >&2; exit 1; }
for program in Quillane.exe quillane-replace.exe; do
  sections="$($objdump -h "$scratch/$folder/$program")"
  if grep -q '\.debug_info' <<<"$sections"; then echo "$program in the zip is not stripped" >&2; exit 1; fi
done
if [ "$tests_build" = "$root/build-win32" ]; then
  version="$("$wine" "$scratch/$folder/quillane-replace.exe" --version)"
  [[ "$version" == "quillane-replace (Quillane) "* ]] || { echo "the zip's quillane-replace.exe --version: $version" >&2; exit 1; }
fi
rm -rf "$scratch"
echo "Windows zip: $(basename "$zip")"
"$wine" "$tests_build/tests/windows/window_test_client.exe" "$("$wine" winepath -w "$tests_build/Quillane.exe" 2>/dev/null)"
echo "Windows stage ran $ran"
