#!/usr/bin/env bash
# Runs a test program on a display of its own with a window manager, as a user's desktop
# has one: Xvfb (xvfb-run) and openbox, which frames the windows and shows their titles.
# Exits 77 (skipped) when one of them is missing. Everything it starts ends with it.
#   with_window_manager.sh PROGRAM [ARGS...]
set -uo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  for tool in xvfb-run openbox; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is missing (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" --inside "$@"
fi
shift
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null' EXIT
# The manager announces itself on the root window once it runs.
for ((n = 0; n < 100; n++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
