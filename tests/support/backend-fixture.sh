#!/usr/bin/env bash
# start|stop: the local backend for the tests, on a fresh data folder, with the administrator account.
# Environment: SLATEWISE_TEST_BACKEND (the slatewise-backend binary), SLATEWISE_TEST_DATA (data folder,
# wiped on start), SLATEWISE_TEST_BACKEND_PORT, SLATEWISE_TEST_ADMIN_EMAIL, SLATEWISE_TEST_ADMIN_PASSWORD,
# SLATEWISE_TEST_RUN (the run folder, where the page port it picks is kept as page-port; without it,
# SLATEWISE_TEST_PAGE_PORT names the page port, by default 54330).
# The service log is kept beside the data folder: $SLATEWISE_TEST_DATA.log.
set -euo pipefail
action=${1:?usage: backend-fixture.sh start|stop}
: "${SLATEWISE_TEST_DATA:?}" "${SLATEWISE_TEST_BACKEND_PORT:?}"
data=$SLATEWISE_TEST_DATA
log="$data.log"
pidfile="$data.pid"

fail() {
  echo "backend fixture: $*" >&2
  if [ -f "$log" ]; then
    echo "--- last lines of $log ---" >&2
    tail -n 40 "$log" >&2
  fi
  exit 1
}

# Stops a service left over from an earlier run, then any database server it left behind.
stop_previous() {
  if [ -f "$pidfile" ]; then
    local pid; pid=$(cat "$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then
        echo "backend fixture: service $pid ignored SIGTERM for 30 s; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
      fi
    fi
    rm -f "$pidfile"
  fi
  local pg_pidfile="$data/postgres/postmaster.pid"
  if [ -f "$pg_pidfile" ]; then
    local pg_pid; pg_pid=$(head -n 1 "$pg_pidfile")
    if [ -n "$pg_pid" ] && kill -0 "$pg_pid" 2>/dev/null; then
      kill -INT "$pg_pid" 2>/dev/null || true   # fast shutdown of the orphaned server
      for _ in $(seq 300); do kill -0 "$pg_pid" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
}

# GET /health through bash's own TCP support: true on a 200 answer.
healthy() {
  local status
  status=$( { exec 3<>"/dev/tcp/127.0.0.1/$1" && printf 'GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 && head -n 1 <&3; } 2>/dev/null ) || return 1
  [[ $status == *" 200 "* ]]
}

case "$action" in
  start)
    : "${SLATEWISE_TEST_BACKEND:?the slatewise-backend target is not built}"
    [ -x "$SLATEWISE_TEST_BACKEND" ] || fail "no executable at $SLATEWISE_TEST_BACKEND (build the slatewise-backend target)"
    : "${SLATEWISE_TEST_ADMIN_EMAIL:?}" "${SLATEWISE_TEST_ADMIN_PASSWORD:?}"
    stop_previous
    rm -rf "$data" "$log"
    mkdir -p "$data"
    chmod 0755 "$data"   # the database server runs as another user when we are root
    port=$SLATEWISE_TEST_BACKEND_PORT
    # The Chromium page tests serve the pages on a port free now; the service must allow that
    # origin, so the port is chosen here and handed on through the run folder. Callers without
    # a run folder (the benchmarks) name their page port themselves.
    if [ -n "${SLATEWISE_TEST_RUN:-}" ]; then
      page_port=$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });") \
        || fail "could not find a free port for the page server"
      mkdir -p "$SLATEWISE_TEST_RUN"
      echo "$page_port" > "$SLATEWISE_TEST_RUN/page-port"
    else
      page_port=${SLATEWISE_TEST_PAGE_PORT:-54330}
    fi
    # Something already answering there would pass for our service below.
    if ( exec 3<>"/dev/tcp/127.0.0.1/$port" ) 2>/dev/null; then
      fail "port $port is already in use (another backend or test run?)"
    fi
    # The suites sign up and sign in far more often than a classroom does, all from 127.0.0.1: the
    # throttles are raised out of their way (auth-limits.test.mjs checks the real defaults).
    "$SLATEWISE_TEST_BACKEND" serve --data-dir "$data" --port "$port" \
      --password-attempts 1000000 --client-password-attempts 1000000 --signups-per-hour 1000000 \
      --allow-origin slatewise://localhost --allow-origin "http://127.0.0.1:$page_port" >"$log" 2>&1 &
    echo $! > "$pidfile"
    up=""
    for _ in $(seq 600); do
      kill -0 "$(cat "$pidfile")" 2>/dev/null || fail "the service exited during start-up"
      if healthy "$port"; then up=1; break; fi
      sleep 0.1
    done
    [ -n "$up" ] || fail "no answer on http://127.0.0.1:$port/health after 60 s"
    SLATEWISE_ADMIN_PASSWORD=$SLATEWISE_TEST_ADMIN_PASSWORD \
      "$SLATEWISE_TEST_BACKEND" create-admin --data-dir "$data" --email "$SLATEWISE_TEST_ADMIN_EMAIL" >>"$log" 2>&1 \
      || fail "create-admin failed"
    echo "backend up on http://127.0.0.1:$port (data $data, log $log; pages on port $page_port)" ;;
  stop)
    stop_previous
    [ -z "${SLATEWISE_TEST_RUN:-}" ] || rm -f "$SLATEWISE_TEST_RUN/page-port" ;;
  *)
    echo "usage: backend-fixture.sh start|stop" >&2; exit 2 ;;
esac
