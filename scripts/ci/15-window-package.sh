#!/usr/bin/env bash
# The window's install and its Debian package, from the build of stage 10:
# `cmake --install` must put the program, its desktop entry, its icons and its
# copyright file in place, and `cpack` must package the same, with the program
# stripped and a real maintainer.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr"
expected=(
  usr/bin/quillane
  usr/share/applications/quillane.desktop
  usr/share/icons/hicolor/scalable/apps/quillane.svg
  usr/share/doc/quillane/copyright
)
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quillane.png")
done
for file in "${expected[@]}"; do
  [ -s "$stage/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
[ -x "$stage/usr/bin/quillane" ] || { echo "usr/bin/quillane is not executable" >&2; exit 1; }
grep -qx 'Exec=quillane' "$stage/usr/share/applications/quillane.desktop"
grep -qx 'Icon=quillane' "$stage/usr/share/applications/quillane.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$stage/usr/share/applications/quillane.desktop"
fi
(cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null)
deb="$(ls "$stage"/package/quillane_*.deb)"
listing="$(dpkg-deb -c "$deb")"
for file in "${expected[@]}"; do
  grep -q "\./$file\$" <<<"$listing" || { echo "not in $(basename "$deb"): $file" >&2; exit 1; }
done
unpacked="$stage/unpacked"
dpkg-deb -x "$deb" "$unpacked"
# The section list is kept whole before it is searched: a grep -q that stops
# at the first match would otherwise kill readelf with SIGPIPE, and pipefail
# would turn the match into a miss.
sections="$(readelf -S "$unpacked/usr/bin/quillane")"
if grep -qE '\.(debug_info|symtab)\b' <<<"$sections"; then
  echo "usr/bin/quillane in $(basename "$deb") is not stripped" >&2; exit 1
fi
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
case "$maintainer" in
  *@localhost* | "") echo "no real maintainer: '$maintainer'" >&2; exit 1 ;;
esac
recommends="$(dpkg-deb -f "$deb" Recommends)"
for wanted in fonts-wqy-zenhei qt6-translations-l10n; do
  grep -qw "$wanted" <<<"$recommends" || { echo "Recommends lacks $wanted: $recommends" >&2; exit 1; }
done
dpkg-deb -f "$deb" Package Version Maintainer Depends Recommends
echo "installed and packaged: $(basename "$deb")"
