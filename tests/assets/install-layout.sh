#!/usr/bin/env bash
# Installs one package component of a build into a scratch folder and checks what a
# package of it would hold: the listed files, runnable executables whose libraries all
# resolve, and for a desktop entry an Exec and Icon that the same component provides.
#   install-layout.sh BUILD_DIR COMPONENT PATH...   (paths relative to the prefix /usr)
set -euo pipefail
build=$1 component=$2
shift 2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install-layout ($component): $*" >&2; exit 1; }

cmake --install "$build" --component "$component" --prefix "$stage/usr" >/dev/null

for rel in "$@"; do
  [ -f "$stage/usr/$rel" ] || fail "missing /usr/$rel"
done
extra=$(cd "$stage/usr" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "$@" | sort))
[ -z "$extra" ] || fail "unexpected files: $extra"

for exe in "$stage"/usr/bin/*; do
  [ -e "$exe" ] || continue
  [ -x "$exe" ] || fail "$exe is not executable"
  if ldd "$exe" | grep -q 'not found'; then
    fail "unresolved libraries of $(basename "$exe"): $(ldd "$exe" | grep 'not found')"
  fi
done

for entry in "$stage"/usr/share/applications/*.desktop; do
  [ -e "$entry" ] || continue
  desktop-file-validate "$entry" || fail "invalid desktop entry $(basename "$entry")"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon_name=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$stage/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not installed in /usr/bin"
  icons=$(find "$stage/usr/share/icons/hicolor" -path "*/apps/$icon_name.png" | wc -l)
  [ "$icons" -gt 0 ] || fail "Icon=$icon_name has no image under hicolor"
  for png in $(find "$stage/usr/share/icons/hicolor" -path "*/apps/$icon_name.png"); do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not a $size PNG"
  done
done
echo "install-layout ($component): ok"
