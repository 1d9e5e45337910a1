#!/usr/bin/env bash
# The benchmarks of the running circle, side by side in one run: delivery against its
# floor, board refresh, circle size and idle cost. Every host is a network namespace made
# by the run and removed again (root needed); nothing binds the circle's ports outside
# them. Prints one table (Markdown) of figure, value, goal, floor and whether the goal was
# met. Slow machines give large figures, never a failure.
#
#   bash bench/run.sh [--quick] [--hostile] [--build DIR] [--out FILE]
#
#   --quick   200 messages, 50 board refreshes, circles of 10 and 50, 10 s of idling
#             (about a minute instead of about five)
#   --hostile only the figures of a hostile host: probes under a one-byte spray, a join
#             past stalled participants, getusername during a slow-connection flood
#             (about two minutes)
#   --build   the build folder (default build/; configured and built when needed)
#   --out     also write the table to FILE
#
# The window's figures are measured when the build has the window and xvfb-run is there;
# otherwise their rows say why not (see docs/performance.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
out=""
quick=0
hostile=0
while (($#)); do
  case "$1" in
    --quick) quick=1 ;;
    --hostile) hostile=1 ;;
    --build) build="$(realpath -m "$2")"; shift ;;
    --out) out="$(realpath -m "$2")"; shift ;;
    *) echo "usage: bash bench/run.sh [--quick] [--hostile] [--build DIR] [--out FILE]" >&2; exit 2 ;;
  esac
  shift
done
if ((EUID != 0)); then
  echo "bench/run.sh: needs root (it makes network namespaces, veth pairs and a bridge)" >&2
  exit 1
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target zorva zorva_netbench -- -j"${ZORVA_BENCH_JOBS:-2}" >/dev/null
bench="$build/bench/zorva_netbench"
program="$build/zorva"

rows="$(mktemp)"
child=""
cleanup() {
  if [[ -n "$child" ]] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # Whatever a killed benchmark left behind carries its pid in the name.
  if [[ -n "$child" ]]; then
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^zorvanet-$child-" || true); do
      ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "${TMPDIR:-/tmp}"/zorva-net-"$child"-* 2>/dev/null || true
  fi
  rm -f "$rows" "$rows.part"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs one benchmark; its rows go to the table, its notes to the terminal.
run() {
  echo "== $*" >&2
  "$bench" "$@" >"$rows.part" &
  child=$!
  wait "$child" || echo "   (ended with exit code $?)" >&2
  grep '^row' "$rows.part" >>"$rows" || true
  rm -f "$rows.part"
  child=""
}
# A row for a figure that cannot be measured here.
slot() {
  printf 'row\t%s\t%s\t%s\t-\t-\n' "$1" "$2" "$3" >>"$rows"
}

table() {
  echo "| Figure | Value | Goal | Floor | Met |"
  echo "|---|---|---|---|---|"
  awk -F'\t' '{ printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6 }' "$rows"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`bash bench/run.sh$( ((quick)) && echo ' --quick')$( ((hostile)) && echo ' --hostile')\` (nproc $(nproc), Linux $(uname -r))."
}

if ((hostile)); then
  run spray --rate 5
  run spray --rate 50
  run stalled --count 1
  run stalled --count 10
  run flood --connections 5000 --seconds 30
  echo
  table | tee ${out:+"$out"}
  exit 0
fi

if ((quick)); then
  messages=200 refreshes=50 circles="10 50" idle=10
else
  messages=1000 refreshes=200 circles="10 50 100" idle=60
fi
window=0
if "$program" --has-window >/dev/null 2>&1 && command -v xvfb-run >/dev/null; then
  window=1
fi

run delivery --count "$messages"
run board --count "$refreshes"
if ((window)); then
  run board --count "$refreshes" --window
else
  slot "Board refresh, window under Xvfb, p90" "not measured: this build has no window" "< 20 ms"
fi
for n in $circles; do
  run circle --nodes "$n" --gap-ms 50
done
run idle --seconds "$idle"
if ((window)); then
  run idle --seconds "$idle" --window
else
  slot "Idle window under Xvfb: CPU over $idle s" "not measured: this build has no window" "< 0.5 %"
  slot "Idle window under Xvfb: memory, PSS of all its processes" "not measured: this build has no window" "-"
fi

echo
table | tee ${out:+"$out"}
