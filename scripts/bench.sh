#!/usr/bin/env bash
# Installs what the benchmarks need, builds them (Release) into build-bench/,
# runs every one and prints its figures; the lines starting with FIGURE are
# collected at the end. Figures and their meaning: bench/README.md.
#
# Options go to every benchmark that knows them, e.g. scripts/bench.sh --reads 200.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

# libmodbus is the peer master of the round trips; cutecom the other Qt
# Widgets serial tool the start-up is compared with; Xvfb the X server the
# start-up is measured on.
BENCH_PACKAGES=(libmodbus-dev cutecom xvfb xauth time)
ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTHERMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target \
    round_trip_bench line_limit_bench flood_bench idle_bench trend_bench startup_bench cli_bench bus_bench sniff_bench \
    echo_bench serve_bench \
    thermo-rtu \
    thermo-rtu-cli

export QT_QPA_PLATFORM=offscreen
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

run() {
    echo
    echo "== $*"
    "$@" 2>&1 | grep -v '^QStandardPaths: ' | tee -a "$LOG"
}

echo "Machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run "$BUILD/bench/round_trip_bench" "$@"
run "$BUILD/bench/line_limit_bench" "$@"
run "$BUILD/bench/flood_bench" "$@"
run "$BUILD/bench/idle_bench" "$@"
run "$BUILD/bench/cli_bench" "$@"
run "$BUILD/bench/bus_bench" "$@"
run "$BUILD/bench/sniff_bench" "$@"
run "$BUILD/bench/echo_bench" "$@"
run "$BUILD/bench/serve_bench" "$@"
run "$BUILD/bench/trend_bench" "$@"
# Real X windows here, not offscreen ones.
run env -u QT_QPA_PLATFORM "$BUILD/bench/startup_bench" "$@" "$BUILD/app/thermo-rtu" /usr/bin/cutecom

echo
echo "== Figures (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
grep '^FIGURE ' "$LOG" | sed 's/^FIGURE /  /'
