#!/usr/bin/env bash
# The long runs of the fault tests, through the real window offscreen against
# the simulated sensor: the close pressed while a flood arrives (default
# 1,000 times; never hangs, leaks no descriptor or thread) and loop exchanges
# with the simulator's fault modes (default 10,000, spread evenly over the
# modes; every answer assembled and judged as sent). Builds into build/ as
# scripts/test.sh does, runs each, and prints counts, time and outcome. Exits
# non-zero if either fails.
#
#   scripts/soak.sh [closes] [exchanges]
#
# The same binary runs in the test command with the short counts; the counts
# reach it as THERMO_FLOOD_CLOSES and THERMO_LOOP_EXCHANGES.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

closes=${1:-1000}
exchanges=${2:-10000}
if ! [[ $closes =~ ^[1-9][0-9]*$ && $exchanges =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/soak.sh [closes] [exchanges]" >&2
    exit 2
fi

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD" >/dev/null
tests=$BUILD/tests/reliability/reliability_tests

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The value of property $2 of every test case in report $1, one a line.
property() {
    sed -n "s/.*<property name=\"$2\" value=\"\\([^\"]*\\)\".*/\\1/p" "$1"
}

# Runs the tests matching $1 into report $2 with the environment that
# follows; prints the wall time in seconds and returns the tests' status.
soak() {
    local filter=$1 report=$2
    shift 2
    local began ended status=0
    began=$(date +%s.%N)
    env "$@" "$tests" --gtest_filter="$filter" --gtest_output="xml:$report" >"$report.log" 2>&1 || status=$?
    ended=$(date +%s.%N)
    awk -v b="$began" -v e="$ended" 'BEGIN { printf "%.1f\n", e - b }'
    return "$status"
}

echo "$(nproc) cores; $(uname -sr)"
failed=0

status=0
seconds=$(soak 'FloodClose.*' "$scratch/closes.xml" THERMO_FLOOD_CLOSES="$closes") || status=$?
if [ "$status" -eq 0 ]; then
    echo "closes during a flood: $(property "$scratch/closes.xml" closes) in $seconds s," \
        "no hang, descriptors and threads as after the first: passed"
else
    failed=1
    echo "closes during a flood: FAILED after $seconds s"
    grep -v '^\[ *\(RUN\|OK\) ' "$scratch/closes.xml.log" | tail -n 40
fi

status=0
seconds=$(soak 'FaultModes/LoopExchanges.*' "$scratch/exchanges.xml" THERMO_LOOP_EXCHANGES="$exchanges") || status=$?
if [ "$status" -eq 0 ]; then
    paste -d ' ' \
        <(sed -n 's/.*<testcase name="[^"]*\/\([^"]*\)".*/\1/p' "$scratch/exchanges.xml") \
        <(property "$scratch/exchanges.xml" exchanges) <(property "$scratch/exchanges.xml" good) \
        <(property "$scratch/exchanges.xml" corrupted) <(property "$scratch/exchanges.xml" no_frame) \
        <(property "$scratch/exchanges.xml" corrupted_sent) |
        awk -v seconds="$seconds" '
            { printf "  %-40s %5d exchanges: %5d CRC good, %4d CRC bad, %4d no frame; %4d sent corrupted\n", $1, $2, $3, $4, $5, $6
              n += $2; g += $3; c += $4; s += $5; x += $6 }
            END { printf "loop exchanges: %d in %s s: %d CRC good, %d CRC bad, %d no frame (stray byte ahead), %d sent corrupted; every one shown as sent: passed\n", n, seconds, g, c, s, x }'
else
    failed=1
    echo "loop exchanges: FAILED after $seconds s"
    grep -v '^\[ *\(RUN\|OK\) ' "$scratch/exchanges.xml.log" | tail -n 40
fi

exit "$failed"
