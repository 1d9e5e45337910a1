#!/usr/bin/env bash
# Renders res/icons/*.svg into the PNG pictures in res/pictures (the window's own) and the
# program icon at the icon theme's usual sizes into res/package/hicolor (needs the Qt SVG image
# plugin, Debian package libqt6svg6). Run after changing an SVG source; commit the PNGs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target zorva_render_icons
QT_QPA_PLATFORM=offscreen "$build/zorva_render_icons" \
  "$root/res/icons/manifest.txt" "$root/res/icons" "$root/res/pictures"
mkdir -p "$root/res/package/hicolor"
QT_QPA_PLATFORM=offscreen "$build/zorva_render_icons" \
  "$root/res/icons/hicolor.txt" "$root/res/icons" "$root/res/package/hicolor"
