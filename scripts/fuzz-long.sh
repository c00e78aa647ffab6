#!/usr/bin/env bash
# The long fuzz run: builds the fuzz targets as scripts/fuzz.sh does and runs
# each for a fixed number of executions (default 10 million) on a copy of its
# seed corpus, one target at a time, printing executions, seconds and
# executions per second for each. Exits non-zero if any target finds a fault;
# a crashing input is kept in build-fuzz/crashes/.
#
#   scripts/fuzz-long.sh [executions-per-target]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

runs=${1:-10000000}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz-long.sh [executions-per-target]" >&2
    exit 2
fi

BUILD=$ROOT/build-fuzz
build_fuzz_targets "$BUILD"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$BUILD/crashes" "$BUILD/logs"

echo "clang: $(clang++ --version | head -n 1); $(nproc) cores; $runs executions per target"
passed=0
failed=0
for seeds in "$ROOT"/tests/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    log=$BUILD/logs/$target-long.log
    cp -r "$seeds" "$scratch/$target"
    began=$(date +%s.%N)
    status=0
    "$BUILD/${target}_fuzzer" -runs="$runs" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$BUILD/crashes/$target-" "$scratch/$target" >"$log" 2>&1 || status=$?
    ended=$(date +%s.%N)
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(find "$scratch/$target" -type f | wc -l)
    read -r seconds rate < <(awk -v b="$began" -v e="$ended" -v n="${executed:-0}" \
        'BEGIN { printf "%.1f %.0f\n", e - b, n / (e - b) }')
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "$target: $executed executions in $seconds s ($rate exec/s), corpus $corpus inputs, no crash"
    else
        failed=$((failed + 1))
        echo "$target: FAILED after ${executed:-?} executions in $seconds s (full log: $log)"
        grep -v -e '^#' -e '^INFO:' "$log" | tail -n 40
    fi
done

echo "fuzz-long: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
