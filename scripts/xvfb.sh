# Sourced by the screenshot scripts: a virtual X server and the window on it.

# start_xvfb DISPLAY SIZE: starts Xvfb (its pid in xvfb_pid), exports DISPLAY
# and returns once the server answers.
start_xvfb() {
    Xvfb "$1" -screen 0 "$2" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$1
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
}

# main_window: prints the id of thermo-rtu's window (its 568x468 client area)
# once it is shown and settled; fails if it does not appear within 10 s.
main_window() {
    local id=
    for _ in $(seq 200); do
        id=$(xwininfo -root -children 2>/dev/null | awk '/568x468/ {print $1; exit}')
        [ -n "$id" ] && break
        sleep 0.05
    done
    [ -n "$id" ] || { echo "the window did not appear" >&2; return 1; }
    sleep 0.5
    echo "$id"
}
