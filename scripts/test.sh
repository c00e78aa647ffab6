#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test. Exits non-zero on
# any failure.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${PEER_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
