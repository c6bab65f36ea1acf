#!/usr/bin/env bash
# Installs every Debian package and npm package the build, the app and the tests need.
# Safe to run again, and quick then: apt runs only for what is missing, npm ci only when
# node_modules was not restored from the current lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libwebkitgtk-6.0-dev libgtk-4-dev webkit2gtk-driver
  fonttools fonts-symbola
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libbrotli-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpq-dev libssl-dev libcrypt-dev libboost-dev libcurl4-openssl-dev
  postgresql-15 postgresql-contrib
  xvfb xauth x11-utils x11-apps xdotool dbus-x11
  chromium poppler-utils fonts-noto-color-emoji
  sox libsox-fmt-mp3 espeak-ng lame gstreamer1.0-tools desktop-file-utils
  nodejs npm hyperfine file curl openssl nginx
  lintian help2man appstream clang clang-format libclang-rt-14-dev
)

# One dpkg query for all of them: a second run has nothing to do and should say so quickly.
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# node and npm may come from outside Debian on some machines; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<< "${missing[*]}"

if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's postgresql package starts a system cluster; the local backend runs its own.
# node_modules is restored only when it was not made from this very lockfile (a stamp records it).
# Offline first: the lockfile pins every package by hash, so cached ones need no network.
stamp=node_modules/.slatewise-lockfile.sha256
wanted=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  npm ci --prefer-offline --no-audit --no-fund --loglevel=error
  echo "$wanted" > "$stamp"
fi
