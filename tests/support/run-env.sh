#!/usr/bin/env bash
# run-env.sh TEST_NAME COMMAND...: starts a test command with what this run's fixtures picked
# (see tests/CMakeLists.txt): the X display of the xvfb fixture and the page port of the backend
# fixture. The command's output, and the logs it leaves in $SLATEWISE_TEST_LOGS (the shell's and
# the driver's standard error), are kept in $SLATEWISE_TEST_ARTIFACTS/failed/TEST_NAME when it
# fails, with the fixtures' logs; a test that passes leaves nothing behind.
set -euo pipefail
name=${1:?usage: run-env.sh TEST_NAME COMMAND...}
shift
run=${SLATEWISE_TEST_RUN:?run this through ctest}
if [ -s "$run/display" ]; then
  DISPLAY=":$(tr -d '[:space:]' < "$run/display")"
  export DISPLAY
fi
if [ -s "$run/page-port" ]; then
  SLATEWISE_TEST_PAGE_PORT=$(cat "$run/page-port")
  export SLATEWISE_TEST_PAGE_PORT
fi

mkdir -p "$run/logs"
SLATEWISE_TEST_LOGS="$run/logs/$name"
rm -rf "$SLATEWISE_TEST_LOGS"
mkdir -p "$SLATEWISE_TEST_LOGS"
export SLATEWISE_TEST_LOGS
set +e
"$@" 2>&1 | tee "$SLATEWISE_TEST_LOGS/output.log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ] && [ -n "${SLATEWISE_TEST_ARTIFACTS:-}" ]; then
  kept="$SLATEWISE_TEST_ARTIFACTS/failed/$name"
  rm -rf "$kept"
  mkdir -p "$(dirname "$kept")"
  cp -r "$SLATEWISE_TEST_LOGS" "$kept"
  [ ! -f "$run/xvfb.log" ] || cp "$run/xvfb.log" "$kept/"
  [ ! -f "${SLATEWISE_TEST_DATA:-}.log" ] || cp "$SLATEWISE_TEST_DATA.log" "$kept/backend.log"
  echo "run-env: $name failed (status $status); its logs are kept in $kept" >&2
fi
rm -rf "$SLATEWISE_TEST_LOGS"
exit "$status"
