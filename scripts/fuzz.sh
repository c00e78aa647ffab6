#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one briefly on a
# copy of its seed corpus, so the committed corpus does not grow. Exits
# non-zero if any target finds a fault; a crashing input is kept in
# build-fuzz/crashes/.
#
#   scripts/fuzz.sh [seconds-per-target]      (default 10)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

seconds=${1:-10}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
    exit 2
fi

BUILD=$ROOT/build-fuzz
build_fuzz_targets "$BUILD"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$BUILD/crashes" "$BUILD/logs"

passed=0
failed=0
# Every target has a seed corpus folder of its name; one at a time, so the
# run leaves the other cores to whatever else is running.
for seeds in "$ROOT"/tests/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    log=$BUILD/logs/$target.log
    cp -r "$seeds" "$scratch/$target"
    if "$BUILD/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$BUILD/crashes/$target-" "$scratch/$target" >"$log" 2>&1; then
        passed=$((passed + 1))
        echo "fuzz: $target: $(grep -m1 '^Done' "$log")"
    else
        failed=$((failed + 1))
        echo "fuzz: $target FAILED (full log: $log)"
        grep -v -e '^#' -e '^INFO:' "$log" | tail -n 40
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
