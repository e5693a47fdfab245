# What the preview benchmarks share: their options, the programs they time,
# the generated tree they time them on, the check that a preview left that
# tree as it was, and the medians and ratios they print. Sourced by
# bench/preview_vs_grep.sh and bench/preview_vs_ripgrep.sh.
#
# Options: --runs N (interleaved runs of each command), --files N (files of
# 4 KiB) and --large-mib N (the size of each of the four large files).
# QUILLANE_RUN_FOLDER and QUILLANE_MAKE_TREE name the programs; one not named
# is built in build-bench/. QUILLANE_BENCH_DIR names the working folder,
# which is then kept, its tree used again; without it a new one in /var/tmp
# goes when the benchmark ends.

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Sets runs, files and large_mib from the command line.
parse_bench_options() {
  runs=5
  files=20000
  large_mib=64
  while [ $# -gt 0 ]; do
    case "$1" in
      --runs) runs="$2"; shift 2 ;;
      --files) files="$2"; shift 2 ;;
      --large-mib) large_mib="$2"; shift 2 ;;
      *) echo "usage: $0 [--runs N] [--files N] [--large-mib N]" >&2; exit 2 ;;
    esac
  done
}

# Sets run_folder and make_tree, building in build-bench/ the ones not
# named: a named program is timed as it is.
find_bench_programs() {
  local build="$bench_root/build-bench"
  run_folder="${QUILLANE_RUN_FOLDER:-$build/quillane-replace}"
  make_tree="${QUILLANE_MAKE_TREE:-$build/bench/make_tree}"
  local targets=()
  [ -n "${QUILLANE_RUN_FOLDER:-}" ] || targets+=(quillane-replace)
  [ -n "${QUILLANE_MAKE_TREE:-}" ] || targets+=(make_tree)
  if [ ${#targets[@]} -gt 0 ]; then
    cmake -S "$bench_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLANE_BUILD_BENCHMARKS=ON -DQUILLANE_BUILD_TESTS=OFF -DQUILLANE_BUILD_WINDOW=OFF > /dev/null
    cmake --build "$build" -j2 --target "${targets[@]}" > /dev/null
  fi
}

# Sets work and tree: `files` files of 4 KiB and four of `large_mib` MiB,
# made unless a kept working folder has them already. $1 names a new
# working folder.
make_bench_tree() {
  work="${QUILLANE_BENCH_DIR:-}"
  if [ -z "$work" ]; then
    work="$(mktemp -d "/var/tmp/$1-XXXXXX")"
    trap 'rm -rf "$work"' EXIT
  fi
  mkdir -p "$work"
  tree="$work/tree"
  if [ ! -d "$tree" ]; then
    echo "generating $files files of 4 KiB and 4 of $large_mib MiB in $tree"
    "$make_tree" "$tree" "$files" 4096 4 $((large_mib << 20))
  fi
  echo "tree: $(find "$tree" -type f | wc -l) files, $(($(du -sb "$tree" | cut -f1) >> 20)) MiB"
}

# Every name, size and modification time of the tree, as one line.
tree_state() { find "$tree" -printf '%p %s %T@\n' | sort | sha1sum; }

# Runs "$@" (the commands that warm the cache) and fails unless the tree is
# as it was before them.
warm_and_check_unchanged() {
  local before
  before="$(tree_state)"
  local command
  for command in "$@"; do "$command"; done
  [ "$(tree_state)" = "$before" ] || { echo "a preview changed the tree" >&2; exit 1; }
}

# The wall time of "$@", in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Prints LABEL's median and every run: print_median LABEL TIME...
print_median() {
  local label="$1"
  shift
  printf '%-24s median %6.3f s   runs: %s\n' "$label" "$(median "$@")" "$*"
}

# A / B to two places.
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
