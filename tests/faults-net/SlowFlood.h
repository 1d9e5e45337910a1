#pragma once

// Slow connections from one host to a node's session port, as a flooding host keeps them:
// each sends a "textmes" packet that announces a body, then one byte of the body a second.
// A connection that the node drops or refuses is made again after `retry`. Everything runs
// on one thread inside the flooding host's network namespace, until stopped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace zorva::faulttest {

class SlowFlood {
  public:
    struct Options {
        int connections = 5000;
        std::int32_t bodyLength = 8 * 1024;
        std::chrono::milliseconds retry{1000};
    };
    // `ns` is the flooding host's namespace, `from` and `mask` its address and netmask
    // (they go into the packets), `to` the node's address.
    SlowFlood(std::string ns, std::uint32_t from, std::uint32_t mask, std::uint32_t to,
              Options options);
    ~SlowFlood();  // Stop()
    SlowFlood(const SlowFlood&) = delete;
    SlowFlood& operator=(const SlowFlood&) = delete;

    void Stop();
    // Until every connection has been tried once.
    bool WaitStarted(std::chrono::milliseconds limit) const;

    int made() const { return made_; }        // connections that completed, in all
    int refused() const { return refused_; }  // connects refused or reset before they completed
    int dropped() const { return dropped_; }  // made, then ended by the node
    int open() const { return open_; }        // open at the moment, talking slowly

  private:
    void Run(const std::string& ns, std::uint32_t from, std::uint32_t mask, std::uint32_t to);

    Options options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> made_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> dropped_{0};
    std::atomic<int> open_{0};
    std::thread thread_;
};

}  // namespace zorva::faulttest
