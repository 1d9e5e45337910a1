#pragma once

// What crosses a test host's cable: a packet socket in the host's namespace captures every
// TCP segment to or from port 8888 on its eth0, in both directions, and puts the payloads of
// each connection back together. For tests that check the bytes two nodes exchange with
// each other, which neither of them writes anywhere.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/net/NetHarness.h"

namespace zorva::nettest {

class WireTap {
  public:
    explicit WireTap(const Host& host);
    ~WireTap();
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;
    bool ok() const { return fd_.valid(); }

    struct Stream {
        std::uint32_t from = 0;  // the side that opened the connection
        std::uint32_t to = 0;
        std::uint16_t fromPort = 0;
        std::string bytes;  // what `from` sent, in order
    };
    // Connections to port 8888 seen so far, in the order they began.
    std::vector<Stream> Streams();
    // The bodies of every `command` message `from` sent to `to` (the text before the NUL).
    std::vector<std::string> Bodies(std::uint32_t from, std::uint32_t to, std::string_view command);

  private:
    void Run();
    void Take(std::string_view frame);

    Fd fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Stream> streams_;
    std::thread thread_;
};

}  // namespace zorva::nettest
