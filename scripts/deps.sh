# Sourced by the other scripts: installs the Debian packages a step needs,
# only those not installed yet, with sudo when not run as root.

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing Debian packages: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the program and its tests needs. Qt Charts draws the trend;
# its CMake package needs Qt's OpenGL one, which Debian 12's qt6-charts-dev
# does not pull in. prometheus-cpp serves the command line's metrics, and
# libmosquitto publishes its readings to an MQTT broker.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libxcb1-dev
    libgtest-dev prometheus-cpp-dev libmosquitto-dev)
# Stand-in faces for the window's Song and sans fonts.
FONT_PACKAGES=(fonts-arphic-uming fonts-wine)
# Independent Modbus master that checks the simulated sensor and the command
# line; python3's csv and json modules read the command line's logs back;
# strace fails chosen system calls on a log and shows when it is forced; a
# real Prometheus server scrapes the command line's metrics; a real
# Mosquitto broker takes its MQTT messages, mosquitto_sub and mosquitto_pub
# (mosquitto-clients) being the other clients; openssl makes the CA and the
# certificate of a broker taking TLS; tshark decodes the pcap files of frames
# read off a bus as Modbus RTU; python3-pymodbus is a second, independent
# Modbus TCP and RTU-over-TCP client for the simulator's gateway and serve,
# and the Modbus TCP server the command line reads over tcp://; ser2net puts
# the simulated sensor's pseudo-terminal on a raw TCP port for rtu+tcp://.
# pymodbus's client package imports serial_asyncio as it loads, which Debian
# only recommends (python3-serial-asyncio).
PEER_PACKAGES=(mbpoll python3 strace prometheus mosquitto mosquitto-clients openssl tshark python3-pymodbus
    python3-serial-asyncio ser2net)
# Building the Debian package and checking it: CPack's DEB generator finds the
# library dependencies with dpkg-shlibdeps (dpkg-dev); lintian and
# desktop-file-validate check the package and its menu entry; systemd's
# systemd-analyze verify checks its service, with man-db's man finding the
# manual page the service names; debootstrap makes the clean Debian 12 it is
# installed into; Xvfb and xwininfo (x11-utils) show that its menu entry
# starts the window.
PACKAGE_PACKAGES=(dpkg-dev lintian desktop-file-utils systemd man-db debootstrap xvfb x11-utils)
# Rendering the icon's PNG sizes from its SVG (scripts/render-icons.sh only).
ICON_PACKAGES=(librsvg2-bin)

configure_and_build() {
    local build_dir=$1
    shift
    cmake -S "$ROOT" -B "$build_dir" -G Ninja "$@" >/dev/null
    cmake --build "$build_dir" -j"$(nproc)"
}

# The fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer), built into the given folder.
build_fuzz_targets() {
    local build_dir=$1
    # clang++ and libFuzzer's runtime; g++ brings the C++ library clang uses.
    ensure_packages cmake make g++ clang libclang-rt-14-dev
    cmake -S "$ROOT/tests/fuzz" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$build_dir" -j"$(nproc)" >"$build_dir/build-output.log" 2>&1 ||
        { cat "$build_dir/build-output.log"; return 1; }
}
