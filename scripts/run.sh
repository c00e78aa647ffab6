#!/usr/bin/env bash
# Installs what the program needs, builds it and starts the window, with the
# simulated sensor on a pseudo-terminal behind it and the window's entries
# set to reach it: a reading is two clicks away.
#
#   scripts/run.sh                     window and simulated sensor
#   scripts/run.sh --bad-crc 5 ...     the same; the options go to thermo-rtu-sim
#   scripts/run.sh --no-sim            the window alone, for a real sensor
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "thermo-rtu needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
    exit 1
fi

with_sim=1
sim_args=()
for arg in "$@"; do
    if [ "$arg" = "--no-sim" ]; then
        with_sim=0
    else
        sim_args+=("$arg")
    fi
done
if [ "$with_sim" -eq 0 ] && [ ${#sim_args[@]} -gt 0 ]; then
    echo "run.sh: simulator options (${sim_args[*]}) make no sense with --no-sim" >&2
    exit 2
fi

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}"
BUILD=${BUILD_DIR:-$ROOT/build}
configure_and_build "$BUILD"

if [ "$with_sim" -eq 0 ]; then
    exec "$BUILD/app/thermo-rtu"
fi

# The settings to type into the window: the simulator's own, or those given.
speed=9600
address=1
expect=
for arg in "${sim_args[@]}"; do
    case "$expect:$arg" in
        baud:*) speed=$arg ;;
        address:*) address=$arg ;;
        *:--baud=*) speed=${arg#--baud=} ;;
        *:--address=*) address=${arg#--address=} ;;
    esac
    case "$arg" in
        --baud) expect=baud ;;
        --address) expect=address ;;
        *) expect= ;;
    esac
done
# Of several sensors (--address 1,2,7 or 1-4), the window starts with the first.
address=${address%%[,-]*}

# The simulator runs beside the window and is stopped by its pid when the
# window closes (or this script ends for any other reason).
coproc SIM { exec "$BUILD/sim/thermo-rtu-sim" "${sim_args[@]}"; }
sim_pid=$SIM_PID
sim_output=${SIM[0]}
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT

# Its first line is the port path; nothing comes if it failed to start.
port=
if ! IFS= read -r -t 10 -u "$sim_output" port || [ -z "$port" ]; then
    echo "run.sh: the simulated sensor did not start" >&2
    exit 1
fi

# The window comes with the simulator's settings filled in: press "打开串口",
# then "读出".
echo "Simulated sensor on $port (speed $speed, address $address)."
"$BUILD/app/thermo-rtu" --port "$port" --speed "$speed" --address "$address" --start 0 --count 5
