#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in the current folder's data.
# With a display the window starts; without one, the window-free node.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
data="${ZORVA_DATA_DIR:-$HOME/zorva}"
mkdir -p "$data"
cd "$data"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] && "$root/build/zorva" --has-window 2>/dev/null; then
  exec "$root/build/zorva" "$@"
fi
exec "$root/build/zorva" --headless "$@"
