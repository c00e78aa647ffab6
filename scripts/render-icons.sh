#!/usr/bin/env bash
# Renders the program's icon, packaging/icons/hicolor/scalable/apps/thermo-rtu.svg,
# into the PNG sizes of the hicolor theme beside it. The PNGs are committed,
# so building and packaging need no SVG renderer; run this after changing the SVG.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/scripts/deps.sh"

ensure_packages "${ICON_PACKAGES[@]}"

theme="$ROOT/packaging/icons/hicolor"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$theme/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$theme/scalable/apps/thermo-rtu.svg" \
        --output "$theme/${size}x${size}/apps/thermo-rtu.png"
done
echo "Rendered $(find "$theme" -name thermo-rtu.png | wc -l) PNG icons under packaging/icons/hicolor"
