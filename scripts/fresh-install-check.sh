#!/usr/bin/env bash
# Installs the package on a fresh, minimal Debian 12 (a debootstrap chroot, downloaded from
# the Debian mirror: about 200 MB, then about 200 MB of packages) and starts the installed
# window there under an Xvfb of its own, on a one-host network segment of its own. Shows
# that `apt-get install ./zorva_*.deb` brings everything the programs need. Not run by
# CI (it downloads); needs root and debootstrap (apt-get install debootstrap).
#   scripts/fresh-install-check.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
deb="$(ls "$build"/zorva_*.deb | head -1)"
command -v debootstrap >/dev/null || { echo "needs debootstrap" >&2; exit 1; }
# shellcheck source=../tests/gui/segment.sh
source "$root/tests/gui/segment.sh"
chroot_dir="$(mktemp -d /var/tmp/zorva-fresh.XXXXXX)"
display=":$((200 + $$ % 500))"
xvfb_pid=""
window_pid=""
cleanup() {
  [[ -n "$window_pid" ]] && kill -TERM "$window_pid" 2>/dev/null && sleep 2
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  segment_down
  for m in dev/shm sys dev tmp/.X11-unix proc; do
    mountpoint -q "$chroot_dir/$m" && umount "$chroot_dir/$m"
  done
  rm -rf "$chroot_dir"
}
trap cleanup EXIT

echo "-- a minimal Debian 12 in $chroot_dir"
debootstrap --variant=minbase bookworm "$chroot_dir" http://deb.debian.org/debian >/dev/null
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
# Package scripts inside must never start a service.
printf '#!/bin/sh\nexit 101\n' >"$chroot_dir/usr/sbin/policy-rc.d"
chmod +x "$chroot_dir/usr/sbin/policy-rc.d"
cp "$deb" "$chroot_dir/tmp/"
mount -t proc proc "$chroot_dir/proc"
echo "-- apt-get install ./${deb##*/}"
chroot "$chroot_dir" bash -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq /tmp/${deb##*/} >/dev/null 2>&1"
chroot "$chroot_dir" zorva --version
missing="$(chroot "$chroot_dir" ldd /usr/bin/zorva /usr/bin/zorva-node | grep -c 'not found' || true)"
[[ "$missing" == 0 ]] || { echo "FAIL: libraries not found" >&2; exit 1; }
dev="$(chroot "$chroot_dir" dpkg-query -W -f '${Package}\n' | grep -c -- '-dev$' || true)"
echo "installed -dev packages: $dev"

echo "-- the window, started in the home folder"
mkdir -p "$chroot_dir/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$chroot_dir/tmp/.X11-unix"
mount --bind /dev "$chroot_dir/dev"
mount -t sysfs sys "$chroot_dir/sys"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
segment_up "zvfresh$$" 1
ip netns exec "${SEGMENT_PREFIX}-1" chroot "$chroot_dir" \
  env DISPLAY="$display" HOME=/root bash -c 'cd /root && exec zorva' >/dev/null 2>&1 &
window_pid=$!
for _ in $(seq 300); do
  DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"ZORVA": ("zorva"' && break
  sleep 0.1
done
DISPLAY="$display" xwininfo -root -tree | grep '"ZORVA": ("zorva"' ||
  { echo "FAIL: no window" >&2; exit 1; }
for _ in $(seq 100); do
  [[ -s "$chroot_dir/root/.local/share/zorva/ViewFile.html" ]] && break
  sleep 0.1
done
ls "$chroot_dir/root/.local/share/zorva/"
echo "fresh install: ok"
