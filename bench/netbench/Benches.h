#pragma once

// The benchmarks of the running circle. Each makes its own segment, prints its rows
// (Figures.h) and returns 0, or 1 when it could not measure at all (the reason on
// standard error). A slow machine gives large figures, never a failure.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "bench/netbench/Segment.h"

namespace zorva::bench {

// Delivery: SendTextMessage called in this process, in host A's namespace, to the node of
// host B, until the record is in B's message.txt; interleaved with the floor (a plain UDP
// request and answer, then a plain TCP connect, send of the same bytes and close).
int RunDelivery(int count, std::chrono::milliseconds gap);

// Board refresh: a record appended to B's message.txt until B's ViewFile.html holds it.
// With `window`, B runs the window under Xvfb instead (see docs/performance.md).
int RunBoardRefresh(int count, bool window);

// Circle size: `nodes` nodes started `gap` apart, until every iplist.txt lists them all,
// and the TCP connections that took.
int RunCircle(int nodes, std::chrono::milliseconds gap, std::chrono::seconds limit);

// Idle cost of one node (or, with `window`, of the window under Xvfb) over `period`.
int RunIdle(std::chrono::seconds period, bool window);

// Processor time and memory of the process tree of `pid` over `period`.
int RunTree(pid_t pid, std::chrono::seconds period, const std::string& label);

// A node under a one-byte spray at its port 8888 from one host: how many of `probes`
// "ispeer?" probes from another host it answers.
int RunSpray(int perSecond, int probes);

// `stalled` participants that join the master and never close a list connection: how long
// another host's join takes to reach a real participant's iplist.txt (up to `limit`).
int RunStalled(int stalled, std::chrono::seconds limit);

// `connections` slow connections from one host for `period`: "getusername" times from
// another host, and a message sent meanwhile.
int RunFlood(int connections, std::chrono::seconds period);

// Waits until `host`'s file `name` holds exactly `bytes`.
bool WaitForFile(const Host& host, const std::string& name, const std::string& bytes,
                 std::chrono::milliseconds limit);

}  // namespace zorva::bench
