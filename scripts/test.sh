#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the suite under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, a
# short fuzzing run of every input parser, the Debian package built and checked
# in a clean Debian 12 (scripts/package.sh), then the plain suite, whose CTest
# summary closes the output. Exits non-zero on any failure.
#   THERMO_QUICK=1 scripts/test.sh   the plain suite only
# Qt itself is not built with ThreadSanitizer, so its own locking (around
# posted events, say) is invisible to it: accesses made inside Qt's libraries
# are left unchecked (ignore_noninstrumented_modules); ours are all checked.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${PEER_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

build_suite() {  # build-dir, cmake options...
    local dir=$1
    shift
    echo "== $(basename "$dir"): building"
    mkdir -p "$dir"
    configure_and_build "$dir" "$@" >"$dir/build-output.log" 2>&1 || { cat "$dir/build-output.log"; return 1; }
}

# A sanitizer run prints its summary, or everything about what failed: the
# output of each failed test, then the failed tests run once more on their
# own (a pass there says the failure needs the load of the full run).
sanitized_suite() {  # build-dir, cmake options...
    local dir=$1
    build_suite "$@"
    echo "== $(basename "$dir"): testing"
    if ctest --test-dir "$dir" -j"$jobs" --timeout 300 --output-on-failure >"$dir/test-output.log" 2>&1; then
        grep -E 'tests passed' "$dir/test-output.log"
    else
        awk '/\*\*\*(Failed|Timeout|Exception)/ { failed = 1 }
             failed && /^ +Start +[0-9]+:|^ *[0-9]+\/[0-9]+ Test +#/ && !/\*\*\*/ { failed = 0 }
             failed || /tests passed|^\t *[0-9]+ - /' "$dir/test-output.log"
        echo "== $(basename "$dir"): the failed tests once more, alone"
        ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 300 || true
        return 1
    fi
}

if [ -z "${THERMO_QUICK:-}" ]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        sanitized_suite "$ROOT/build-asan" -DTHERMO_SANITIZE=address,undefined
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
        sanitized_suite "$ROOT/build-tsan" -DTHERMO_SANITIZE=thread
    "$ROOT/scripts/fuzz.sh"
    "$ROOT/scripts/package.sh"
fi

BUILD=${BUILD_DIR:-$ROOT/build}
build_suite "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j"$jobs" --timeout 300
