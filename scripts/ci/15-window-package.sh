#!/usr/bin/env bash
# The install and the Debian package, from the build of stage 10:
# `cmake --install` must put both programs, their manual pages (English and
# Chinese), the command's completion, the desktop entry, the icons, the
# AppStream metadata, the copyright file and the changelog in place, each
# valid; `cpack` must package the same, with the programs stripped, a real
# maintainer and nothing lintian warns of; and the package, installed into a
# scratch root, must give `quillane-replace --version` and start the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr"
expected=(
  usr/bin/quillane
  usr/bin/quillane-replace
  usr/share/applications/quillane.desktop
  usr/share/icons/hicolor/scalable/apps/quillane.svg
  usr/share/doc/quillane/copyright
  usr/share/doc/quillane/changelog.gz
  usr/share/metainfo/org.example.quillane.metainfo.xml
  usr/share/bash-completion/completions/quillane-replace
  usr/share/zsh/vendor-completions/_quillane-replace
)
man_pages=()
for language in "" zh_CN/; do
  for page in quillane quillane-replace; do man_pages+=("usr/share/man/${language}man1/$page.1.gz"); done
done
expected+=("${man_pages[@]}")
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quillane.png")
done
for file in "${expected[@]}"; do
  [ -s "$stage/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
for program in quillane quillane-replace; do
  [ -x "$stage/usr/bin/$program" ] || { echo "usr/bin/$program is not executable" >&2; exit 1; }
done
grep -qx 'Exec=quillane' "$stage/usr/share/applications/quillane.desktop"
grep -qx 'Icon=quillane' "$stage/usr/share/applications/quillane.desktop"
desktop-file-validate "$stage/usr/share/applications/quillane.desktop"
metainfo="$stage/usr/share/metainfo/org.example.quillane.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo"
grep -q '<launchable type="desktop-id">quillane.desktop</launchable>' "$metainfo"

# Each manual page formats without a warning and has the NAME line whatis
# reads. Chinese text has no spaces for groff 1.22 to break or stretch lines
# at: those two warnings, and only those, are let pass in the Chinese pages.
for page in "${man_pages[@]}"; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$stage/$page" 2>&1 >/dev/null)"
  case "$page" in
    */zh_CN/*) warnings="$(grep -vE "warning \[[^]]*\]: (can't break|cannot adjust) line" <<<"$warnings" || true)" ;;
  esac
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
  whatis_line="$(lexgrog "$stage/$page")" || { echo "lexgrog: no NAME line in $page" >&2; exit 1; }
  echo "$whatis_line"
done

# Completion: an option's start completes to the option, and --files-from
# takes a file.
completion="$stage/usr/share/bash-completion/completions/quillane-replace"
completed="$(bash -c 'source "$1"; COMP_WORDS=(quillane-replace --files-f); COMP_CWORD=1
  _quillane_replace; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")"
[ "$completed" = "--files-from" ] || { echo "completion of --files-f gave: $completed" >&2; exit 1; }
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
for program in quillane quillane-replace; do
  sections="$(readelf -S "$unpacked/usr/bin/$program")"
  if grep -qE '\.(debug_info|symtab)\b' <<<"$sections"; then
    echo "usr/bin/$program in $(basename "$deb") is not stripped" >&2; exit 1
  fi
done
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
case "$maintainer" in
  *@localhost* | "") echo "no real maintainer: '$maintainer'" >&2; exit 1 ;;
esac
recommends="$(dpkg-deb -f "$deb" Recommends)"
for wanted in fonts-wqy-zenhei qt6-translations-l10n; do
  grep -qw "$wanted" <<<"$recommends" || { echo "Recommends lacks $wanted: $recommends" >&2; exit 1; }
done
# No error and no warning; lintian's informational tags are left as they are.
lintian --fail-on error,warning "$deb"

# Installed with dpkg into a scratch root, so that this machine's own packages
# are left alone: the libraries come from the host, which has them (the
# dependencies are checked against the root's empty database, hence
# --force-depends).
target="$stage/root"
mkdir -p "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/info"
: > "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-depends --force-script-chrootless -i "$deb" >/dev/null
dpkg --root="$target" -s quillane | grep -qx 'Status: install ok installed'
version="$("$target/usr/bin/quillane-replace" --version)"
[ "$version" = "quillane-replace (Quillane) $(dpkg-deb -f "$deb" Version)" ] ||
  { echo "installed quillane-replace --version: $version" >&2; exit 1; }
"$root/tests/tools/window_starts.sh" "$target/usr/bin/quillane" "$build/screenshots/quillane.png"
dpkg-deb -f "$deb" Package Version Maintainer Depends Recommends
echo "installed and packaged: $(basename "$deb")"
