#!/usr/bin/env bash
# start|stop DISPLAY: a private X server for the window tests.
set -euo pipefail
action=$1 display=$2
pidfile="/tmp/slatewise-xvfb${display#:}.pid"
case "$action" in
  start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then exit 0; fi
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/tmp/slatewise-xvfb${display#:}.log 2>&1 &
    echo $! > "$pidfile"
    for _ in $(seq 50); do
      DISPLAY=$display xdpyinfo >/dev/null 2>&1 && exit 0
      sleep 0.1
    done
    echo "Xvfb did not come up on $display; see /tmp/slatewise-xvfb${display#:}.log" >&2; exit 1 ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile" ;;
esac
