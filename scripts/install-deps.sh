#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the lists in scripts/packages/
# name and this machine lacks. Usage: install-deps.sh [LIST...] (default: all).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  lists=()
  for file in "$here"/packages/*.txt; do lists+=("$(basename "$file" .txt)"); done
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ -f "$here/packages/architectures" ]; then
  while read -r arch; do
    [ -z "$arch" ] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
  done < "$here/packages/architectures"
fi
wanted=()
for list in "${lists[@]}"; do
  while read -r package; do
    package="${package%%#*}"
    package="$(echo "$package" | xargs)"
    [ -z "$package" ] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || wanted+=("$package")
  done < "$here/packages/$list.txt"
done
[ ${#wanted[@]} -eq 0 ] && exit 0
echo "installing: ${wanted[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${wanted[@]}"
