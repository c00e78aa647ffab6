#!/usr/bin/env bash
# Builds the Debian package thermo-rtu_<version>_<arch>.deb with CPack into
# build-package/, then checks it: lintian (no errors, and no warning that the
# README does not explain), desktop-file-validate, systemd-analyze verify on
# its service, and a clean Debian 12 made with debootstrap, where the package
# is installed with apt, its programs are run, its menu entry is started on an
# X server, its README is checked for paths it does not install, and it is
# purged again without leaving a file behind. One line per step; the logs of a failed step
# are printed. Runs itself with sudo when not run as root.
#   PACKAGE_BUILD_DIR=dir    build somewhere else than build-package/
#   DEBIAN_MIRROR=url        where debootstrap and apt fetch Debian 12 from
set -euo pipefail
# debootstrap, mount and chroot need root.
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=PACKAGE_BUILD_DIR,DEBIAN_MIRROR "$0" "$@"
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

BUILD=${PACKAGE_BUILD_DIR:-$ROOT/build-package}
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
LOGS="$BUILD/logs"
CHROOT="$BUILD/bookworm"
# Lintian warnings that are expected, each explained in the README's Install
# section (none today).
EXPLAINED_WARNINGS=()

mkdir -p "$LOGS"
script_start=$SECONDS
step_start=$SECONDS
report() {  # text: one summary line with the step's time
    echo "== package: $1 ($((SECONDS - step_start)) s)"
    step_start=$SECONDS
}

fail() {  # text, log files to show...
    echo "== package: FAILED: $1" >&2
    shift
    local log
    for log in "$@"; do
        [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
    done
    exit 1
}

# Release build with Debian's hardening flags; only what the package holds is built.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$LOGS/configure.log" 2>&1 ||
    fail "configuring" "$LOGS/configure.log"
cmake --build "$BUILD" --target package-contents -j"$(nproc)" >"$LOGS/build.log" 2>&1 ||
    fail "building" "$LOGS/build.log"
report "built the programs (Release)"

rm -f "$BUILD"/thermo-rtu_*.deb
(cd "$BUILD" && cpack -G DEB) >"$LOGS/cpack.log" 2>&1 || fail "cpack" "$LOGS/cpack.log"
debs=("$BUILD"/thermo-rtu_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made no single thermo-rtu_*.deb" "$LOGS/cpack.log"
fi
DEB=${debs[0]}
version=$(dpkg-deb --field "$DEB" Version)
arch=$(dpkg-deb --field "$DEB" Architecture)
[ "$(basename "$DEB")" = "thermo-rtu_${version}_${arch}.deb" ] || fail "unexpected file name $(basename "$DEB")"
changelog_version=$(dpkg-parsechangelog -l "$ROOT/packaging/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "packaging/changelog's latest entry is $changelog_version, the project is $version: add an entry"
report "cpack made $(basename "$DEB"), $(du -k "$DEB" | cut -f1) KiB; depends: $(dpkg-deb --field "$DEB" Depends)"

# Lintian: errors fail; so does a warning the README does not explain.
lintian --fail-on error --tag-display-limit 0 "$DEB" >"$LOGS/lintian.log" 2>&1 || fail "lintian" "$LOGS/lintian.log"
mapfile -t warnings < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$LOGS/lintian.log" | sort -u)
for tag in "${warnings[@]}"; do
    [[ " ${EXPLAINED_WARNINGS[*]} " == *" $tag "* ]] ||
        fail "lintian warning $tag is not explained in the README" "$LOGS/lintian.log"
done
report "lintian: no errors, warnings: ${warnings[*]:-none}"

# The menu entry as shipped.
contents="$BUILD/contents"
rm -rf "$contents"
dpkg-deb --extract "$DEB" "$contents"
desktop-file-validate "$contents/usr/share/applications/thermo-rtu.desktop" >"$LOGS/desktop.log" 2>&1 ||
    fail "desktop-file-validate" "$LOGS/desktop.log"
[ ! -s "$LOGS/desktop.log" ] || fail "desktop-file-validate has remarks" "$LOGS/desktop.log"
report "desktop-file-validate: thermo-rtu.desktop passes"

# The service as shipped, an instance of it loaded below a root that holds the
# package's files (the program it runs, the manual page it names) and this
# system's own units (the targets every service is ordered against).
verify_root="$BUILD/verify-root"
rm -rf "$verify_root"
cp -a "$contents" "$verify_root"
mkdir -p "$verify_root/usr/lib/systemd/system"
cp -an /usr/lib/systemd/system/. "$verify_root/usr/lib/systemd/system/"
MANPATH="$verify_root/usr/share/man" systemd-analyze verify --root="$verify_root" \
    thermo-rtu-watch@example.service >"$LOGS/systemd-analyze.log" 2>&1 ||
    fail "systemd-analyze verify" "$LOGS/systemd-analyze.log"
[ ! -s "$LOGS/systemd-analyze.log" ] || fail "systemd-analyze verify has remarks" "$LOGS/systemd-analyze.log"
rm -rf "$verify_root"
report "systemd-analyze verify: thermo-rtu-watch@.service passes"

# A clean Debian 12, made anew each run, with man-db as on a desktop system.
xvfb_pid=
unmount_chroot() {
    local target
    while read -r target; do
        umount "$target" 2>/dev/null || umount --lazy "$target"
    done < <(awk -v root="$CHROOT" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts | sort -r)
}
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
    unmount_chroot
    if awk -v root="$CHROOT" 'index($2, root "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "== package: $CHROOT still has something mounted; not removed" >&2
        return
    fi
    rm -rf "$CHROOT"
}
trap cleanup EXIT
cleanup
debootstrap --variant=minbase --include=man-db bookworm "$CHROOT" "$MIRROR" >"$LOGS/debootstrap.log" 2>&1 ||
    fail "debootstrap" "$LOGS/debootstrap.log"
report "debootstrap: minimal Debian 12 in $(basename "$CHROOT")/"

mount -t proc proc "$CHROOT/proc"
mount -t sysfs sysfs "$CHROOT/sys"
# The X server's socket folder, for the window started below.
mkdir -p /tmp/.X11-unix "$CHROOT/tmp/.X11-unix"
chmod 1777 /tmp/.X11-unix
mount --bind /tmp/.X11-unix "$CHROOT/tmp/.X11-unix"
security_mirror=${MIRROR%/debian}/debian-security
cat >"$CHROOT/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb $security_mirror bookworm-security main
EOF
# A throwaway system: dpkg need not wait for each file to reach the disk.
echo force-unsafe-io >"$CHROOT/etc/dpkg/dpkg.cfg.d/unsafe-io"
cp "$DEB" "$CHROOT/tmp/"
chroot_command=(chroot "$CHROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive)
in_chroot() { "${chroot_command[@]}" "$@"; }
in_chroot apt-get update >"$LOGS/chroot-apt.log" 2>&1 || fail "apt-get update in the chroot" "$LOGS/chroot-apt.log"
in_chroot apt-get install -y "/tmp/$(basename "$DEB")" >>"$LOGS/chroot-apt.log" 2>&1 ||
    fail "apt-get install of the package" "$LOGS/chroot-apt.log"
report "apt-get install ./$(basename "$DEB") in the clean Debian 12"

# Every check runs, so that one failure does not hide another; the failed ones
# are reported with their output after the purge check.
failed=()
checks=0
check() {  # description, text its first line must hold, command in the chroot...
    local what=$1 expected=$2
    checks=$((checks + 1))
    local log="$LOGS/check-$checks.log"
    shift 2
    if in_chroot "$@" >"$log" 2>&1 && head -n1 "$log" | grep -qF -- "$expected"; then
        echo "   ok: $what: $(head -n1 "$log")"
    else
        echo "   FAILED: $what"
        failed+=("$what" "$log")
    fi
}
check_manual() {  # program: man finds the page and renders it
    check "man $1" "/usr/share/man/man1/$1.1.gz" sh -c "man -w $1 && MANWIDTH=80 man $1 >/dev/null"
}
check "thermo-rtu --version" "$version" env QT_QPA_PLATFORM=offscreen thermo-rtu --version
check "thermo-rtu-sim --help" "Usage: thermo-rtu-sim" thermo-rtu-sim --help
check_manual thermo-rtu
check_manual thermo-rtu-sim
check "thermo-rtu-cli --version" "$version" thermo-rtu-cli --version
check_manual thermo-rtu-cli
# libmosquitto is loaded only when MQTT is used, out of dpkg-shlibdeps' sight:
# the package's dependency must bring it. Nothing listens on port 1, so the
# broker is tried through libmosquitto and not reached; the port is no port.
check "thermo-rtu-cli watch --mqtt loads libmosquitto" "127.0.0.1:1: cannot connect" \
    sh -c 'thermo-rtu-cli --port /dev/null watch --count 1 --mqtt mqtt://127.0.0.1:1 2>&1; exit 0'

# The installed README names only what an installed system has: the target of
# every link (a picture beside it, a section's heading) is there, and no path
# into a folder of the source tree (build folders included) is left, unless that
# file is installed beside the README too (the pictures in docs/).
check_installed_readme() {
    local doc="$CHROOT/usr/share/doc/thermo-rtu"
    local readme="$doc/README.md" log="$LOGS/installed-readme.log"
    : >"$log"
    if [ ! -f "$readme" ]; then
        echo "no README.md in /usr/share/doc/thermo-rtu" >"$log"
    else
        # Headings outside code blocks, as the anchors a Markdown renderer makes.
        local anchors target path
        anchors=$(awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ /, ""); print }' "$readme" |
            tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g')
        while read -r target; do
            case "$target" in
                http://* | https://* | mailto:*) ;;
                '#'*) grep -qxF -- "${target:1}" <<<"$anchors" || echo "link to a missing section: $target" >>"$log" ;;
                *) [ -e "$doc/$target" ] || echo "link to a file not installed: $target" >>"$log" ;;
            esac
        done < <(grep -o '](\([^)]*\))' "$readme" | sed 's/^](\(.*\))$/\1/')
        local folders
        folders=$(find "$ROOT" -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f|')'build[-[:alnum:]]*'
        while read -r path; do
            [ -e "$doc/$path" ] || echo "a path of the source tree: $path" >>"$log"
        done < <(grep -oE "(^|[^-[:alnum:]_./~])($folders)/[^[:space:]\`)\"'*,;]*" "$readme" |
            sed 's/^[^[:alnum:]_]//' | sort -u)
    fi
    if [ -s "$log" ]; then
        echo "   FAILED: the installed README names only what is installed"
        failed+=("the installed README names only what is installed" "$log")
    else
        echo "   ok: the installed README's links are there, and it names no path of the source tree"
    fi
}
check_installed_readme

# The menu entry's command starts the window on an X server: a bare Xvfb
# outside the chroot, reached through the bind-mounted socket folder. The
# window is known by its X11 class, which Qt takes from the program's name.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -nolisten tcp >"$LOGS/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
exec_line=$(sed -n 's/^Exec=//p' "$CHROOT/usr/share/applications/thermo-rtu.desktop")
# shellcheck disable=SC2086  # the Exec line is split into words, as a menu does
(exec "${chroot_command[@]}" DISPLAY=":$display" $exec_line) >"$LOGS/window.log" 2>&1 &
window_pid=$!
window_up=
for _ in $(seq 150); do
    if xwininfo -display ":$display" -root -tree 2>/dev/null | grep -q '("thermo-rtu" '; then
        window_up=yes
        break
    fi
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
done
xwininfo -display ":$display" -root -tree >"$LOGS/windows.log" 2>&1 || true
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
if [ -n "$window_up" ]; then
    echo "   ok: the menu entry (Exec=$exec_line) starts the window"
else
    echo "   FAILED: the menu entry (Exec=$exec_line) starts the window"
    cat "$LOGS/xvfb.log" "$LOGS/windows.log" >>"$LOGS/window.log"
    failed+=("the menu entry starts the window" "$LOGS/window.log")
fi
report "ran the programs, their manual pages and the menu entry: $(( ${#failed[@]} / 2 )) failed"

# Purging leaves nothing of the package: every file it listed is gone, and every
# directory it listed is gone or belongs to another package. An instance an
# admin enabled (its link, as systemctl enable makes it) goes with it, while
# the admin's config stays.
in_chroot dpkg-query -L thermo-rtu >"$BUILD/installed-files.txt"
enable_link=/etc/systemd/system/multi-user.target.wants/thermo-rtu-watch@example.service
in_chroot mkdir -p /etc/systemd/system/multi-user.target.wants /etc/thermo-rtu
in_chroot ln -sf /lib/systemd/system/thermo-rtu-watch@.service "$enable_link"
in_chroot cp /usr/share/doc/thermo-rtu/examples/thermo-rtu-watch.conf /etc/thermo-rtu/example.conf
in_chroot apt-get remove -y thermo-rtu >>"$LOGS/chroot-apt.log" 2>&1 || fail "apt-get remove" "$LOGS/chroot-apt.log"
in_chroot apt-get purge -y thermo-rtu >>"$LOGS/chroot-apt.log" 2>&1 || fail "apt-get purge" "$LOGS/chroot-apt.log"
leftovers=()
if [ -e "$CHROOT$enable_link" ] || [ -L "$CHROOT$enable_link" ]; then
    leftovers+=("$enable_link (an instance's enable link)")
fi
[ -f "$CHROOT/etc/thermo-rtu/example.conf" ] || leftovers+=("(missing) /etc/thermo-rtu/example.conf, the admin's config, should stay")
rm -rf "$CHROOT/etc/thermo-rtu"
while read -r path; do
    [ "$path" = "/." ] && continue
    if [ -d "$CHROOT$path" ] && [ ! -L "$CHROOT$path" ]; then
        in_chroot dpkg-query -S "$path" >/dev/null 2>&1 || leftovers+=("$path/")
    elif [ -e "$CHROOT$path" ] || [ -L "$CHROOT$path" ]; then
        leftovers+=("$path")
    fi
done <"$BUILD/installed-files.txt"
in_chroot dpkg-query -W thermo-rtu >/dev/null 2>&1 && leftovers+=("the package's entry in dpkg's database")
if [ ${#leftovers[@]} -eq 0 ]; then
    report "apt-get purge thermo-rtu: none of its $(wc -l <"$BUILD/installed-files.txt") paths is left"
else
    printf '%s\n' "${leftovers[@]}" >"$LOGS/leftovers.log"
    failed+=("apt-get purge thermo-rtu leaves nothing behind" "$LOGS/leftovers.log")
    report "apt-get purge thermo-rtu: FAILED: ${#leftovers[@]} left behind"
fi

cleanup
trap - EXIT
if [ ${#failed[@]} -gt 0 ]; then
    for ((i = 0; i < ${#failed[@]}; i += 2)); do
        echo "--- ${failed[i]}" >&2
        cat "${failed[i + 1]}" >&2
    done
    fail "$(( ${#failed[@]} / 2 )) check(s) in the clean Debian 12"
fi
echo "== package: $(basename "$DEB") built and checked in $((SECONDS - script_start)) s"
