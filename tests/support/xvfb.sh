#!/usr/bin/env bash
# start|stop RUN_DIR: a private X server for the window tests, on a display it finds free.
# Xvfb reports the display it took through -displayfd once it accepts clients; the number is
# kept in RUN_DIR/display for support/run-env.sh, the server's log in RUN_DIR/xvfb.log.
# -noreset: by default the server resets whenever its last client leaves, and drops a client
# that is still connecting at that moment ("unable to open display"). The tests' short-lived
# xwininfo and xprop calls leave it without clients again and again while a shell connects.
set -euo pipefail
action=$1 run=$2
pidfile="$run/xvfb.pid"
stop() {
  if [ -f "$pidfile" ]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
  fi
  rm -f "$run/display"
}
case "$action" in
  start)
    mkdir -p "$run"
    stop   # a server left over from an interrupted run
    : > "$run/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$run/display" >"$run/xvfb.log" 2>&1 &
    echo $! > "$pidfile"
    for _ in $(seq 100); do
      if [ -s "$run/display" ]; then
        display=":$(tr -d '[:space:]' < "$run/display")"
        DISPLAY=$display xdpyinfo >/dev/null 2>&1 && { echo "Xvfb on $display"; exit 0; }
      fi
      kill -0 "$(cat "$pidfile")" 2>/dev/null || break
      sleep 0.1
    done
    echo "Xvfb did not come up; see $run/xvfb.log:" >&2
    cat "$run/xvfb.log" >&2
    stop
    exit 1 ;;
  stop)
    stop ;;
  *)
    echo "usage: xvfb.sh start|stop RUN_DIR" >&2; exit 2 ;;
esac
