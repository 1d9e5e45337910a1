#pragma once

// Asking one instance over UDP whether it is there.

#include <cstdint>
#include <string_view>

namespace zorva {

class NodeContext;

// Probe results: only kProbeAnswered counts as success.
inline constexpr int kProbeAnswered = 1;
inline constexpr int kProbeNotReadable = 97;
inline constexpr int kProbeSocketError = 98;
inline constexpr int kProbeNoAnswer = 99;

// Sends "ispeer?" (for that command) or "ismaster?" (for any other) to `dest`, port 8888,
// and waits up to `timeoutSeconds` for "yesiam" on port 8889. Probes are serialised, within
// this process and with other processes on this host, because they share port 8889.
int ProbeNode(NodeContext& ctx, std::string_view command, std::uint32_t dest, int timeoutSeconds);

// Asks `dest` with a unicast "master?" whether it is still master: only a master answers,
// with "iammaster" on port 9888. An answer that points to another master (RoutedCircle.h)
// counts as none, and the master it names is noted for the search. Shares port 9888 with
// the master search.
int ProbeMaster(NodeContext& ctx, std::uint32_t dest, int timeoutSeconds);

}  // namespace zorva
