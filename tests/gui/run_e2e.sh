#!/usr/bin/env bash
# The window's end-to-end test: a private segment of two network namespaces; the window-free
# node in one, the window (gui_e2e_window, under Xvfb) in the other. Needs root; exits 77
# (skipped) without it. Everything it makes is removed, also when the test fails.
#   run_e2e.sh ZORVA_BINARY E2E_TEST_BINARY
set -uo pipefail
bin="$1"
test_bin="$2"
if [[ $EUID -ne 0 ]]; then
  echo "skipped: the end-to-end test needs root for its network namespaces"
  exit 77
fi
for tool in ip xvfb-run setsid; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing"
    exit 77
  fi
done
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=segment.sh
source "$here/segment.sh"
work="$(mktemp -d /tmp/zorva-e2e.XXXXXX)"
cleanup() {
  segment_down
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
segment_up "zve2e$$" 2 || exit 1

# The window's folder is named with a blank, "%" and Japanese letters, as a user's may be.
window_dir="$work/my data 100% メッセージ"
mkdir -p "$window_dir" "$work/peer"
printf '[Zorva]\r\nusername=hanako\r\n' >"$work/peer/Zorva.ini"
segment_spawn 2 "$work/peer.log" sh -c "cd '$work/peer' && exec '$bin' --headless"
sleep 2.5  # the peer is master before the window comes

status=0
segment_exec 1 env -C "$window_dir" \
  ZORVA_E2E_DIR="$window_dir" ZORVA_E2E_PEER_NS="${SEGMENT_PREFIX}-2" \
  ZORVA_E2E_PEER_DIR="$work/peer" ZORVA_E2E_PEER_ADDR="$(segment_addr 2)" \
  ZORVA_E2E_OWN_ADDR="$(segment_addr 1)" ZORVA_BIN="$bin" ZORVA_FAVORITES="$work/none" \
  xvfb-run -a -s "-screen 0 1280x900x24" "$test_bin" || status=$?
if ((status != 0)); then
  echo "--- window-free peer's log:"
  cat "$work/peer.log"
fi
exit "$status"
