#!/usr/bin/env bash
# Installs what the program needs, builds it and starts the window.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "thermo-rtu needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
    exit 1
fi

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}"
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD"
exec "$BUILD/app/thermo-rtu"
