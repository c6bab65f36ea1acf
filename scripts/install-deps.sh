#!/usr/bin/env bash
# Installs every Debian package and npm package the build, the app and the tests need.
# Safe to run again: apt skips what is there, npm ci restores the pinned tree.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libwebkitgtk-6.0-dev libgtk-4-dev webkit2gtk-driver
  fonttools fonts-symbola
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libbrotli-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpq-dev libssl-dev libcrypt-dev libmicrohttpd-dev
  postgresql-15 postgresql-contrib
  xvfb xauth x11-utils x11-apps xdotool dbus-x11
  chromium poppler-utils fonts-noto-color-emoji
  sox libsox-fmt-mp3 espeak-ng lame gstreamer1.0-tools desktop-file-utils
  nodejs npm hyperfine file curl openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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
# Offline first: the lockfile pins every package by hash, so cached ones need no network.
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
