# A private LAN segment for the window's end-to-end test and the screenshot script:
# a bridge in a hub network namespace and one namespace per host, joined by veth pairs.
# Nothing is made in the caller's own network namespace. Source this file, then:
#
#   segment_up PREFIX COUNT     hosts PREFIX-1 .. PREFIX-COUNT, addresses 10.77.0.11 ...
#   segment_addr I              the address of host I
#   segment_exec I CMD...       runs CMD inside host I's namespace
#   segment_down                ends the processes started with segment_spawn, removes all
#
# segment_spawn I LOGFILE CMD... starts CMD in host I in the background (own process group).

SEGMENT_PREFIX=""
SEGMENT_COUNT=0
SEGMENT_PIDS=()

segment_addr() { echo "10.77.0.$((10 + $1))"; }

segment_up() {
  SEGMENT_PREFIX="$1"
  SEGMENT_COUNT="$2"
  local hub="${SEGMENT_PREFIX}-hub" i
  ip netns add "$hub"
  ip -n "$hub" link set lo up
  ip -n "$hub" link add br0 type bridge
  ip -n "$hub" link set br0 up
  for ((i = 1; i <= SEGMENT_COUNT; i++)); do
    local host="${SEGMENT_PREFIX}-$i"
    ip netns add "$host"
    ip -n "$hub" link add "p$i" type veth peer name eth0 netns "$host"
    ip -n "$hub" link set "p$i" master br0 up
    ip -n "$host" link set lo up
    ip -n "$host" addr add "$(segment_addr "$i")/24" dev eth0
    ip -n "$host" link set eth0 up
  done
}

segment_exec() {
  local i="$1"
  shift
  ip netns exec "${SEGMENT_PREFIX}-$i" "$@"
}

segment_spawn() {
  local i="$1" log="$2"
  shift 2
  setsid ip netns exec "${SEGMENT_PREFIX}-$i" "$@" >"$log" 2>&1 &
  SEGMENT_PIDS+=("$!")
}

# Ends one spawned process group: TERM, then KILL after a grace period.
segment_stop() {
  local pid="$1" n
  kill -TERM -- "-$pid" 2>/dev/null || return 0
  for ((n = 0; n < 100; n++)); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
}

segment_down() {
  local pid i
  for pid in "${SEGMENT_PIDS[@]}"; do
    segment_stop "$pid"
  done
  SEGMENT_PIDS=()
  [[ -n "$SEGMENT_PREFIX" ]] || return 0
  for ((i = 1; i <= SEGMENT_COUNT; i++)); do
    ip netns del "${SEGMENT_PREFIX}-$i" 2>/dev/null || true
  done
  ip netns del "${SEGMENT_PREFIX}-hub" 2>/dev/null || true
  SEGMENT_PREFIX=""
}
