#!/usr/bin/env bash
# Builds the Debian package build/zorva_VERSION_ARCH.deb (or into the folder in $1): the
# window and the window-free program, stripped, with the desktop entry, icons, AppStream
# metadata, manual pages and copyright. Runtime dependencies come from dpkg-shlibdeps.
# Installs the Debian packages the build needs first, as scripts/run.sh does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$dir" -DZORVA_BUILD_GUI=ON >/dev/null
rm -f "$dir"/zorva_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/zorva_*.deb
