#!/usr/bin/env bash
# Does the trend or the record slow the exchange? Builds the benchmarks like
# scripts/bench.sh, then
#  1. runs the window's round-trip and paced (line limit) benchmarks three
#     times in one go: plain, with the trend window open and a record running
#     (--trend-and-record), and plain again; the two plain runs give the noise
#     the run with the trend is held against;
#  2. runs trend_bench three times: three windows in one process (plain,
#     trend and record, plain) taking turns a block of reads each, so that
#     the machine's load, which moves the figures of separate runs, meets all
#     three alike.
# Figures and their meaning: bench/README.md, "Trend and record".
#
# Options go to every benchmark, e.g. scripts/bench-trend.sh --reads 500.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

BENCH_PACKAGES=(libmodbus-dev)
ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTHERMO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target round_trip_bench line_limit_bench trend_bench

export QT_QPA_PLATFORM=offscreen
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

run() {  # label, benchmark arguments...
    local label=$1
    shift
    echo
    echo "== $label: $*"
    "$@" 2>&1 | grep -v '^QStandardPaths: ' | sed "s/^FIGURE /FIGURE [$label] /" | tee -a "$LOG"
}

echo "Machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for bench in round_trip_bench line_limit_bench; do
    extra=()
    # The round trip's step breakdown is a separate window without the trend.
    [ "$bench" = round_trip_bench ] && extra=(--breakdown 0)
    run "plain 1" "$BUILD/bench/$bench" "${extra[@]}" "$@"
    run "trend and record" "$BUILD/bench/$bench" "${extra[@]}" --trend-and-record "$@"
    run "plain 2" "$BUILD/bench/$bench" "${extra[@]}" "$@"
done
for turn in 1 2 3; do
    run "taking turns $turn" "$BUILD/bench/trend_bench" "$@"
done

echo
echo "== Figures (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
grep '^FIGURE ' "$LOG" | grep -E 'thermo-rtu window|over the limit|taking turns' | grep -v libmodbus | sed 's/^FIGURE /  /'
