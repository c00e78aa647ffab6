#!/usr/bin/env bash
# Starts the window under a virtual X server and saves screenshots of it, with
# the window's X11 name properties, to shots/ (or the folder given):
#   window.png   the window as it starts
#   reading.png  the first run as scripts/run.sh starts it (the simulated
#                sensor's port, address 1, start 0 and count 5 filled in),
#                after the two clicks: "打开串口", then "读出"
# Usage: scripts/screenshot.sh [out-dir]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"
source "$ROOT/scripts/xvfb.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" xvfb xauth x11-utils imagemagick xdotool

OUT=${1:-$ROOT/shots}
mkdir -p "$OUT"
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD" >/dev/null

xvfb_pid=
app_pid=
sim_pid=
trap 'kill $app_pid $sim_pid 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true' EXIT
start_xvfb "${SHOT_DISPLAY:-:97}" 1024x768x24

coproc SIM { exec "$BUILD/sim/thermo-rtu-sim" --fixed --to 25.34 --ta 22.15; }
sim_pid=$SIM_PID
IFS= read -r -t 10 -u "${SIM[0]}" port

"$BUILD/app/thermo-rtu" --port "$port" --address 1 --start 0 --count 5 2>/dev/null &
app_pid=$!
window=$(main_window)
xprop -id "$window" WM_NAME _NET_WM_NAME > "$OUT/window-name.txt"
xwininfo -id "$window" > "$OUT/window-info.txt"
import -window root -crop 588x488+311+141 "$OUT/window.png"

# Client-area positions of the buttons, on a window placed at 321,151.
xdotool mousemove $((321 + 424)) $((151 + 144)) click 1   # 打开串口
sleep 0.3
xdotool mousemove $((321 + 445)) $((151 + 380)) click 1   # 读出
sleep 1
import -window root -crop 588x488+311+141 "$OUT/reading.png"
echo "$OUT/window.png $OUT/reading.png (port $port)"
