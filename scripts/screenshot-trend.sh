#!/usr/bin/env bash
# Takes the picture of the trend under Xvfb: the window reads the drifting
# simulated sensor in a loop, set up by its start options (port, address
# 1, count 5) and "循环", opens the trend with Ctrl+T and starts a record with
# Ctrl+R, accepting the file dialog's suggestion (in a Documents folder of a
# scratch home); after a few minutes the trend window is saved, with the
# mouse over the plot, as trend.png in shots/ (or the folder given), and the
# record beside it as record.csv.
# Usage: scripts/screenshot-trend.sh [out-dir] [seconds of loop reading, default 240]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"
source "$ROOT/scripts/xvfb.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" xvfb xauth x11-utils imagemagick xdotool

OUT=${1:-$ROOT/shots}
SECONDS_READING=${2:-240}
mkdir -p "$OUT"
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD" >/dev/null

xvfb_pid=
app_pid=
sim_pid=
home=$(mktemp -d)
mkdir -p "$home/Documents"
trap 'kill $app_pid $sim_pid 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$home"' EXIT
start_xvfb "${SHOT_DISPLAY:-:96}" 1280x1024x24

# Drifting values: no --fixed.
coproc SIM { exec "$BUILD/sim/thermo-rtu-sim" --to 30 --ta 22; }
sim_pid=$SIM_PID
IFS= read -r -t 10 -u "${SIM[0]}" port

HOME=$home "$BUILD/app/thermo-rtu" --port "$port" --address 1 --start 0 --count 5 2>/dev/null &
app_pid=$!
window=$(main_window)

find_window() {  # title
    local id=
    for _ in $(seq 100); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}
# Client-area positions of the buttons, on a window placed at 321,151.
xdotool mousemove $((321 + 424)) $((151 + 144)) click 1   # 打开串口
sleep 0.3
xdotool mousemove $((321 + 506)) $((151 + 384)) click 1   # 循环
xdotool key ctrl+t                                         # 趋势图
trend=$(find_window 趋势图)
[ -n "$trend" ] || { echo "the trend window did not appear" >&2; exit 1; }
xdotool windowmove "$trend" 200 120

xdotool windowfocus "$window"
xdotool key ctrl+r                                         # 开始记录…
dialog=$(find_window 开始记录)
[ -n "$dialog" ] || { echo "the file dialog did not appear" >&2; exit 1; }
sleep 0.5
xdotool windowfocus "$dialog"
xdotool key Return
echo "reading for $SECONDS_READING s ..."
sleep "$SECONDS_READING"
# The mouse over the plot, two thirds across, shows the reading under it.
geometry=$(xwininfo -id "$trend" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width/ {w=$2} /Height/ {h=$2} END {print x, y, w, h}')
read -r x y w h <<<"$geometry"
xdotool mousemove $((x + w * 2 / 3)) $((y + h / 2))
sleep 1
import -window "$trend" "$OUT/trend.png"
cp "$home"/Documents/thermo-rtu-*.csv "$OUT/record.csv"
echo "$OUT/trend.png $OUT/record.csv (port $port)"
