#!/usr/bin/env bash
# Starts the window under a virtual X server and saves a screenshot of it,
# with the window's X11 name properties, to shots/ (or the folder given).
# Usage: scripts/screenshot.sh [out-dir] [-- command to run once the window is up]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" xvfb xauth x11-utils imagemagick

OUT=${1:-$ROOT/shots}
mkdir -p "$OUT"
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD" >/dev/null

DISPLAY_NUMBER=${SHOT_DISPLAY:-:97}
Xvfb "$DISPLAY_NUMBER" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $app_pid 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=$DISPLAY_NUMBER
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

"$BUILD/app/thermo-rtu" &
app_pid=$!
window=
for _ in $(seq 200); do
    window=$(xwininfo -root -children 2>/dev/null | awk '/568x468/ {print $1; exit}')
    [ -n "$window" ] && break
    sleep 0.05
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5
xprop -id "$window" WM_NAME _NET_WM_NAME > "$OUT/window-name.txt"
xwininfo -id "$window" > "$OUT/window-info.txt"
import -window root -crop 600x520+311+141 "$OUT/window.png"
echo "$OUT/window.png"
