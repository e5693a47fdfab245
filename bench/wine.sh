#!/usr/bin/env bash
# Times quillane-replace.exe under Wine against Wine's own xcopy /E of the same
# tree and against the Linux build of run_folder, side by side in one run, on
# fresh copies of one generated tree; prints each median wall time and its
# ratio to xcopy /E. With --profile, also counts the system calls that
# quillane-replace.exe makes on that tree, from Wine's relay log (+relay), by
# function, and the wineserver requests of quillane-replace.exe and of xcopy /E
# (+server), by request: where the Env's time goes.
#
#   bench/wine.sh [--runs N] [--files N] [--bytes N] [--profile]
#
# Builds run_folder and make_tree in build-bench/ and quillane-replace.exe in
# build-win64/ first. The tree lives in QUILLANE_BENCH_DIR (default: a new
# folder in /var/tmp), on disk, reached from Wine through its Z: drive. One
# wineserver is kept running for the whole run, so that every Wine program
# starts as it would in a desktop session; each time still includes the
# program's own start under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
files=3000
bytes=2048
profile=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --bytes) bytes="$2"; shift 2 ;;
    --profile) profile=1; shift ;;
    *) echo "usage: $0 [--runs N] [--files N] [--bytes N] [--profile]" >&2; exit 2 ;;
  esac
done

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLANE_BUILD_BENCHMARKS=ON -DQUILLANE_BUILD_TESTS=OFF -DQUILLANE_BUILD_WINDOW=OFF > /dev/null
cmake --build "$build" -j2 --target quillane-replace make_tree > /dev/null
win="$root/build-win64"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" > /dev/null
cmake --build "$win" -j2 --target quillane-replace > /dev/null

export WINEPREFIX="${WINEPREFIX:-$win/wineprefix}" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
"$wineserver" -k 2> /dev/null || true
mkdir -p "$WINEPREFIX"
"$wineserver" -p  # persistent: one server for every program of the run
"$wine" wineboot --init > /dev/null 2>&1 || true
trap '"$wineserver" -k 2> /dev/null || true; rm -rf "$work"' EXIT

work="${QUILLANE_BENCH_DIR:-$(mktemp -d /var/tmp/quillane-wine-XXXXXX)}"
mkdir -p "$work"
pristine="$work/pristine"
echo "generating $files files of $bytes bytes in $pristine"
"$build/bench/make_tree" "$pristine" "$files" "$bytes" 0 0
echo "tree: $(find "$pristine" -type f | wc -l) files, $(du -sh "$pristine" | cut -f1)"
dos() { echo "Z:${1//\//\\}"; }

tool_command() {  # NAME DIR
  case "$1" in
    "wine cmd /c rem") echo "'$wine' cmd /c rem" ;;
    "xcopy /E") echo "'$wine' xcopy /E /I /Q '$(dos "$2")' '$(dos "$2.copy")' > /dev/null" ;;
    "quillane-replace.exe --no-backup") echo "'$wine' '$win/quillane-replace.exe' --subfolders --no-backup --search foo --replace bar '$(dos "$2")' > /dev/null" ;;
    "quillane-replace.exe (backups)") echo "'$wine' '$win/quillane-replace.exe' --subfolders --search foo --replace bar '$(dos "$2")' > /dev/null" ;;
    "Linux run_folder --no-backup") echo "'$build/quillane-replace' --subfolders --no-backup --search foo --replace bar '$2' > /dev/null" ;;
  esac
}
tools=("wine cmd /c rem" "xcopy /E" "quillane-replace.exe --no-backup" "quillane-replace.exe (backups)" "Linux run_folder --no-backup")

declare -A times
for ((run = 1; run <= runs; run++)); do
  for tool in "${tools[@]}"; do
    copy="$work/copy"
    rm -rf "$copy" "$copy.copy"
    cp -r "$pristine" "$copy"
    sync
    start=$(date +%s.%N)
    bash -c "$(tool_command "$tool" "$copy")"
    end=$(date +%s.%N)
    times[$tool]+="$(echo "$end - $start" | bc) "
  done
  echo "run $run of $runs: $(for tool in "${tools[@]}"; do printf '%s %s; ' "$tool" "$(echo ${times[$tool]} | awk '{ print $NF }')"; done)"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
xcopy=$(echo "${times["xcopy /E"]}" | median)
printf '\n| %-30s | %9s | %11s | %s\n' tool "median s" "/ xcopy /E" "all runs (s)"
printf '| %-30s | %9s | %11s | %s\n' --- --- --- ---
for tool in "${tools[@]}"; do
  m=$(echo "${times[$tool]}" | median)
  printf '| %-30s | %9.2f | %11.2f | %s\n' "$tool" "$m" "$(echo "$m / $xcopy" | bc -l)" \
    "$(for t in ${times[$tool]}; do printf '%.2f ' "$t"; done)"
done

if [ "$profile" = 1 ]; then
  copy="$work/copy"
  rm -rf "$copy" "$copy.copy"
  cp -r "$pristine" "$copy"
  echo
  echo "system calls of quillane-replace.exe --no-backup on the tree (+relay), most frequent first:"
  WINEDEBUG=+relay WINEDEBUGRELAY= "$wine" "$win/quillane-replace.exe" --subfolders --no-backup \
    --search foo --replace bar "$(dos "$copy")" 2> "$work/relay.log" > /dev/null || true
  grep -a -o 'Call \(KERNEL32\|KERNELBASE\|ADVAPI32\|ntdll\)\.[A-Za-z0-9_]*' "$work/relay.log" |
    sed 's/^Call //' | sort | uniq -c | sort -rn | head -25
  echo "files in the tree: $(find "$copy" -type f | wc -l)"

  # Each program under a server of its own, which logs every request
  # (+server) to the standard error of the program that started it.
  server_requests() {  # LABEL COMMAND...
    local label="$1"
    shift
    rm -rf "$copy" "$copy.copy"
    cp -r "$pristine" "$copy"
    "$wineserver" -k 2> /dev/null || true
    "$wineserver" -w 2> /dev/null || true
    WINEDEBUG=+server "$@" 2> "$work/server.log" > /dev/null || true
    echo
    echo "wineserver requests of $label:"
    python3 "$root/bench/wine_server_requests.py" "$work/server.log" "$copy"
  }
  server_requests "quillane-replace.exe --no-backup" "$wine" "$win/quillane-replace.exe" --subfolders \
    --no-backup --search foo --replace bar "$(dos "$copy")"
  server_requests "xcopy /E" "$wine" xcopy /E /I /Q "$(dos "$copy")" "$(dos "$copy.copy")"
  "$wineserver" -k 2> /dev/null || true
fi
