#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the lists in scripts/packages/
# name and this machine lacks. Usage: install-deps.sh [LIST...] (default: all).
# A package named NAME:ARCH (wine32:i386) first gets ARCH added to dpkg's
# architectures, and only when that package is wanted.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  for file in "$here"/packages/*.txt; do lists+=("$(basename "$file" .txt)"); done
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
wanted=()
for list in "${lists[@]}"; do
  [ -f "$here/packages/$list.txt" ] || { echo "install-deps.sh: no list $list" >&2; exit 1; }
  while read -r package; do
    package="${package%%#*}"
    package="$(echo "$package" | xargs)"
    [ -z "$package" ] && continue
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    grep -q "install ok installed" <<<"$status" || wanted+=("$package")
  done < "$here/packages/$list.txt"
done
[ ${#wanted[@]} -eq 0 ] && exit 0
native="$(dpkg --print-architecture)"
for package in "${wanted[@]}"; do
  [[ "$package" == *:* ]] || continue
  arch="${package##*:}"
  [ "$arch" = "$native" ] && continue
  foreign="$(dpkg --print-foreign-architectures)"
  grep -qx "$arch" <<<"$foreign" || $SUDO dpkg --add-architecture "$arch"
done
echo "installing: ${wanted[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${wanted[@]}"
