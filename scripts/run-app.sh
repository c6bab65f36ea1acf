#!/usr/bin/env bash
# Sets up everything, starts the local backend (with the administrator account) and opens the app.
# Settings (environment):
#   SLATEWISE_ADMIN_PASSWORD  the administrator's password; without it one is generated on the
#                             first run, printed once and kept (mode 0600) in the data folder
#   SLATEWISE_ADMIN_EMAIL     the administrator's e-mail (default admin@slatewise.test)
#   SLATEWISE_DATA_DIR        the local backend's data folder
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target slatewise slatewise-backend

build=build/release
if [ "$(id -u)" -eq 0 ]; then default_data=/var/lib/slatewise-backend
else default_data="${XDG_DATA_HOME:-$HOME/.local/share}/slatewise-backend"; fi
data="${SLATEWISE_DATA_DIR:-$default_data}"
mkdir -p "$data"

password_file="$data/admin-password"
if [ -n "${SLATEWISE_ADMIN_PASSWORD:-}" ]; then
  password=$SLATEWISE_ADMIN_PASSWORD
elif [ -f "$password_file" ]; then
  password=$(cat "$password_file")
else
  password=$(openssl rand -base64 18 | tr -d '/+=' | cut -c1-20)
  (umask 077; printf '%s\n' "$password" > "$password_file")
  echo "Administrator ${SLATEWISE_ADMIN_EMAIL:-admin@slatewise.test}: password $password (kept in $password_file)"
fi

# Anything already on the backend's port would be used without a word: say so instead.
if (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null; then
  echo "Port 54321 is already in use (is Slatewise already running?): close that program first." >&2
  exit 1
fi
"$build/backend/slatewise-backend" serve --data-dir "$data" &
backend=$!
trap 'kill -TERM $backend 2>/dev/null; wait $backend 2>/dev/null' EXIT
up=
for _ in $(seq 100); do
  curl -fs http://127.0.0.1:54321/health >/dev/null 2>&1 && { up=1; break; }
  kill -0 $backend 2>/dev/null || { echo "The local backend did not start; see the messages above." >&2; exit 1; }
  sleep 0.2
done
[ -n "$up" ] || { echo "The local backend gave no answer on http://127.0.0.1:54321 within 20 s." >&2; exit 1; }
printf '%s' "$password" | "$build/backend/slatewise-backend" create-admin --data-dir "$data" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the backend runs on http://127.0.0.1:54321; start the app from a desktop session." >&2
  wait $backend
else
  "$build/shell/slatewise"
fi
