#!/usr/bin/env bash
# check-packages.sh [BUILD_DIR]: makes both Debian packages from a build (default build/release)
# with cpack and runs lintian on them. Fails on any error or warning lintian reports, except the
# tags listed in packaging/lintian-overrides.txt, each with the reason it is left.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/CPackConfig.cmake" ] || { echo "check-packages: $build is not a configured build" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake --build "$build" >/dev/null
(cd "$build" && cpack -B "$out" >/dev/null 2>&1) || { echo "check-packages: cpack failed in $build" >&2; exit 1; }
mapfile -t debs < <(find "$out" -maxdepth 1 -name '*.deb' | sort)
[ "${#debs[@]}" -eq 2 ] || { echo "check-packages: expected two packages, cpack made: ${debs[*]}" >&2; exit 1; }

suppress=$(awk '!/^#/ && NF { printf "%s%s", sep, $1; sep="," }' packaging/lintian-overrides.txt)
status=0
for deb in "${debs[@]}"; do
  echo "lintian $(basename "$deb")"
  lintian --fail-on error,warning --suppress-tags "$suppress" "$deb" || status=1
done
exit $status
