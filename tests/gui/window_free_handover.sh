#!/usr/bin/env bash
# `zorva --headless` of the program with the window runs as the window-free program beside
# it, in the same process with the same arguments, and in itself when that one is missing.
# Each node runs in a network namespace of its own (loopback only), so no port of the
# machine is touched. Exit 77 (skipped) without root.
set -euo pipefail
zorva="$(realpath "$1")"
node="$(realpath "$2")"
if ((EUID != 0)) || ! command -v unshare >/dev/null; then
  echo "needs root for a network namespace of its own" >&2
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Starts `$1 --headless` in a folder of its own, waits for its first board page, and
# prints the program the process runs by then; the node is ended with SIGTERM.
run_node() {
  local program="$1" dir="$2"
  mkdir -p "$dir"
  (cd "$dir" && unshare -n bash -c '
    ip link set lo up
    "$1" --headless 2>"$2/err.txt" &
    pid=$!
    for _ in $(seq 100); do [[ -s "$2/ViewFile.html" ]] && break; sleep 0.05; done
    readlink "/proc/$pid/exe"
    kill -TERM "$pid"
    wait "$pid"
  ' _ "$program" "$dir")
}

fail=0
# Beside its window-free twin: the process becomes the twin.
exe="$(run_node "$zorva" "$work/with" || true)"
if [[ "$exe" != "$(readlink -f "$node")" ]]; then
  echo "FAIL: with zorva-node beside it the node runs as '$exe'" >&2
  fail=1
fi
[[ -s "$work/with/ViewFile.html" ]] || { echo "FAIL: no board page (with)" >&2; fail=1; }
grep -q "^username=" "$work/with/Zorva.ini" 2>/dev/null ||
  { echo "FAIL: the handed-over node did not end in order (no settings written)" >&2; fail=1; }

# Alone: the program runs the node itself.
mkdir -p "$work/alone-bin"
cp "$zorva" "$work/alone-bin/zorva"
exe="$(run_node "$work/alone-bin/zorva" "$work/alone" || true)"
if [[ "$exe" != "$work/alone-bin/zorva" ]]; then
  echo "FAIL: without zorva-node the node runs as '$exe'" >&2
  fail=1
fi
[[ -s "$work/alone/ViewFile.html" ]] || { echo "FAIL: no board page (alone)" >&2; fail=1; }

# Arguments come through unchanged: a wrong one is refused with a pointer to --help, exit 2.
set +e
"$zorva" --headless extra >/dev/null 2>"$work/usage.txt"
code=$?
set -e
if [[ $code -ne 2 ]] || ! grep -q "'extra'" "$work/usage.txt" ||
  ! grep -q -- "zorva --help" "$work/usage.txt"; then
  echo "FAIL: '--headless extra' gave exit $code: $(cat "$work/usage.txt")" >&2
  fail=1
fi
((fail == 0)) && echo "window-free handover: ok"
exit "$fail"
