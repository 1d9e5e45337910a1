#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need (as root).
set -euo pipefail
packages=(
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-tools-dev qt6-l10n-tools libqt6svg6 libgl-dev
  libxkbcommon-dev libx11-dev qt6-translations-l10n
  xvfb xauth fonts-noto-cjk dbus dbus-x11 x11-utils imagemagick dunst trayer openbox
  desktop-file-utils appstream man-db
  iproute2 nftables procps psmisc python3
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ -z "${ZORVA_APT_UPDATED:-}" ]]; then
    apt-get update
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
