#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the fuzz targets (the `fuzz` preset: clang, libFuzzer,
# AddressSanitizer, UBSan) and runs each for SECONDS (default 60) from its committed seed corpus
# tests/fuzz/corpus/<target>/. New inputs it finds go to a scratch corpus, not the committed one;
# a crash, hang or sanitizer report leaves its input in artifacts/fuzz/<target>/ and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(local_origin_fuzz rest_query_fuzz rest_body_fuzz jwt_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

status=0
for target in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/$target"
  scratch=$(mktemp -d)
  found="artifacts/fuzz/$target"
  mkdir -p "$found"
  echo "== $target: $seconds s from $(find "$seeds" -type f | wc -l) seeds"
  if ! "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$found/" -print_final_stats=1 "$scratch" "$seeds" 2>"$found/log.txt"; then
    status=1
    echo "   FAILED; input and report in $found/" >&2
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$found/log.txt" || true
  rm -rf "$scratch"
done
exit $status
