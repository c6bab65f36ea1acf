#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the test build, then ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset test
cmake --build --preset test
ctest --preset test "$@"
