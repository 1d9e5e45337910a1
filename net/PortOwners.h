#pragma once

// Who holds a port: the sockets bound to it as /proc/net lists them, matched to the
// processes whose open descriptors are those sockets (/proc/PID/fd), and the process that
// holds the single-instance guard. Only what the system lets this user read is found.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

enum class Transport { Udp, Tcp };

// The socket inodes in one /proc/net/{udp,udp6,tcp,tcp6} text that are bound to local
// `port` (TCP: listening ones only, the only kind that keeps another program from
// listening there).
std::vector<std::uint64_t> SocketInodesOnPort(std::string_view procNetText, std::uint16_t port,
                                              Transport transport);

// The inodes of the Unix-domain sockets bound to the abstract name `name` in a
// /proc/net/unix text.
std::vector<std::uint64_t> AbstractSocketInodes(std::string_view procNetUnixText,
                                                std::string_view name);

struct SocketOwner {
    int pid = 0;
    std::string program;  // the process's command name (/proc/PID/comm)
};

// The processes (one entry per process) that hold any of `inodes` open.
std::vector<SocketOwner> OwnersOfSockets(const std::vector<std::uint64_t>& inodes,
                                         const std::filesystem::path& proc = "/proc");

enum class PortState {
    Free,
    HeldByInstance,  // by the process that holds the single-instance guard
    HeldByOther,     // by another program, named in `owners`
    HeldUnknown,     // bound, but the system does not say by whom
};

struct PortUse {
    PortState state = PortState::Free;
    std::vector<SocketOwner> owners;  // HeldByInstance, HeldByOther
};

// The use of `port` in this network namespace. `instancePid`: the holder of the guard
// (0 when none runs).
PortUse FindPortUse(std::uint16_t port, Transport transport, int instancePid,
                    const std::filesystem::path& proc = "/proc");

// The pid of the process that holds the abstract name `guardName`, if it can be told.
std::optional<int> GuardHolder(std::string_view guardName,
                               const std::filesystem::path& proc = "/proc");

// Whether any process holds the abstract name at all (also when its pid is hidden).
bool AbstractNameHeld(std::string_view name, const std::filesystem::path& proc = "/proc");

}  // namespace zorva
