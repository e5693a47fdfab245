#!/usr/bin/env bash
# Where a real run must stop before writing, --dry-run says so first: for
# each case, a folder of three files whose middle one the run may not
# replace. The preview marks that file 只读, and the real run then stops at
# it with "无法创建文件", leaving it as it was, with no second name of it and
# no temporary behind.
set -euo pipefail
run_folder="$1"
work="$(mktemp -d)"
cleanup() {
  chattr -R -i -a "$work" 2>/dev/null || true
  chmod -R u+w "$work"
  rm -rf "$work"
}
trap cleanup EXIT
# A run that cannot keep its undo in a folder keeps it here, never in the
# user's own state folder.
export XDG_STATE_HOME="$work/state"
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 0755 "$work"

root=false
[ "$(id -u)" -eq 0 ] && root=true
long_name="$(printf 'x%.0s' $(seq 250)).txt"  # 254 bytes; its backup's name 260

# One case: a folder named $1 whose file $2 gets the set-up of $3, run as
# the user of the remaining arguments (none: as this one).
check_case() {
  local case="$1" stopping="$2" setup="$3"
  shift 3
  local as_user=("$@")
  local dir="$work/$case"
  mkdir "$dir"
  printf 'foo\r\n' > "$dir/a.txt"
  printf 'foo\r\n' > "$dir/$stopping"
  printf 'foo\r\n' > "$dir/c.txt"
  "$setup" "$dir" "$stopping"
  local listing
  listing="$("${as_user[@]}" "$run_folder" --dry-run --search foo --replace bar "$dir")" ||
    fail "$case: --dry-run failed"
  [[ "$listing" == *"$(printf '1\t%s\t只读\r' "$dir/$stopping")"* ]] ||
    fail "$case: the preview does not mark $stopping: $listing"
  local err code
  set +e
  err="$("${as_user[@]}" "$run_folder" --search foo --replace bar "$dir" 2>&1 >/dev/null)"
  code=$?
  set -e
  [ "$code" -eq 1 ] || fail "$case: the real run gave $code: $err"
  [[ "$err" == *"无法创建文件"*"$dir/$stopping"* ]] || fail "$case: the run stopped with: $err"
  [ "$(cat "$dir/$stopping")" = $'foo\r' ] || fail "$case: $stopping was changed"
  [ "$(stat -c %h "$dir/$stopping")" -eq 1 ] || fail "$case: $stopping was left a second name"
  local left
  # The undo folder keeps the old version of the file put in place before
  # the stop; a temporary, in it or anywhere, is one left behind.
  left="$(find "$dir" -name '.quillane-*' ! -name .quillane-undo | head -n 1)"
  [ -z "$left" ] || fail "$case: left behind: $left"
}

# The file system refuses any name this long.
no_setup() { :; }
check_case long-backup-name "$long_name" no_setup

if $root; then
  immutable() { chattr +i "$1/$2"; }
  append_only() { chattr +a "$1/$2"; }
  if chattr +i "$work" 2>/dev/null && chattr -i "$work"; then
    check_case immutable b.txt immutable
    check_case append-only b.txt append_only
  else
    echo "skipped immutable and append-only files: $work keeps no such attributes"
  fi
  # Another user's file, writable by all, in a folder like /tmp (sticky,
  # writable by all, owned by root): its owner's to remove or rename over.
  sticky() {
    chmod 1777 "$1"
    chown 65534:65534 "$1/a.txt" "$1/c.txt"
    chown 4321:4321 "$1/$2"
    chmod 0666 "$1/$2"
  }
  check_case sticky-folder b.txt sticky setpriv --reuid=65534 --regid=65534 --clear-groups
else
  echo "skipped immutable, append-only and sticky-folder cases: they need root to set up"
fi
echo "foreseen stops: all checks passed"
