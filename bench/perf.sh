#!/usr/bin/env bash
# Every performance figure from one run: the shell's cold start, memory and size against a bare
# WebKitGTK window and Chromium, the page store's lookups, the backend's read rate against pgbench,
# the dashboard's load time, and the dashboard at rest against a blank page. Prints each report in turn, then keeps them in build/bench/perf.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_page_store slatewise slatewise-gtk4 slatewise-probe-gtk4 slatewise-probe-gtk3 bare_window bare_window_gtk4 slatewise-backend

out=build/bench/perf.txt
: > "$out"
section() { printf '\n=== %s ===\n' "$1" | tee -a "$out"; }

section "Page store: one asset's lookup and decode against a bare libbrotli decode"
build/bench/bench/bench_page_store --benchmark_min_time=0.2 2>&1 | tee -a "$out"

section "Group maker: one grouping against a display frame"
node bench/grouping.mjs 2>&1 | tee -a "$out"

section "Shell: cold start, memory (summed PSS) and size against a bare WebKitGTK window and Chromium"
cmake --build --preset bench --target bench-startup 2>&1 | grep -v '^\[' | tee -a "$out"

section "Shell: cold start phase by phase, each backend's shell and bare window"
cmake --build --preset bench --target bench-startup-phases 2>&1 | grep -v '^\[' | tee -a "$out"

section "Backend: single-row reads over HTTP against pgbench on the same database"
cmake --build --preset bench --target bench-backend 2>&1 | grep -v '^\[' | tee -a "$out"

section "Dashboard: start-up against the sum of its requests' latencies, backend on loopback"
cmake --build --preset bench --target bench-dashboard-load 2>&1 | grep -v '^\[' | tee -a "$out"

section "Noise meter: the web process's CPU with the meter listening, against the dashboard idle"
cmake --build --preset bench --target bench-noise-meter 2>&1 | grep -v '^\[' | tee -a "$out"

section "Dashboard at rest (on show, covered, minimised): CPU of all the app's processes against a blank page in the same shell, each backend"
cmake --build --preset bench --target bench-at-rest 2>&1 | grep -v '^\[' | tee -a "$out"

section "Dashboard: the same, backend a 50 ms round trip away"
SLATEWISE_BENCH_RTT=50 cmake --build --preset bench --target bench-dashboard-load 2>&1 | grep -v '^\[' | tee -a "$out"

section "From the icon to a working dashboard, a teacher signed in before: each backend against Chromium app mode, backend on loopback and 50 ms away"
cmake --build --preset bench --target bench-icon-to-dashboard 2>&1 | grep -v '^\[' | tee -a "$out"

echo; echo "All figures: $out"
