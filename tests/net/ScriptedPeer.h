#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/net/NetHarness.h"

namespace zorva::nettest {

// A host of the segment that plays a participant or the master, without the program: it
// answers the probes (and, as master, the search) on UDP, takes every TCP connection,
// answers a join with "okmas", closes each connection once the peer has finished (or, to
// play a stalled participant, never), and records everything it received.
class ScriptedPeer {
  public:
    struct Options {
        bool udp = true;            // serve UDP 8888 at all
        bool answerSearch = false;  // answer "master?" with "iammaster"
        bool neverClose = false;    // keep every connection open once its message is in
    };
    ScriptedPeer(const Host& self, Options options)
        : self_(self),
          options_(options),
          answers_(self.ns(), 0),
          listener_(ListenTcp(self.ns(), 8888)) {
        if (options_.udp) {
            requests_ = std::make_unique<UdpEndpoint>(self.ns(), 8888);
            udpThread_ = std::thread([this] { ServeUdp(); });
        }
        tcpThread_ = std::thread([this] { ServeTcp(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        if (udpThread_.joinable()) udpThread_.join();
        tcpThread_.join();
    }
    bool ok() const {
        return (!options_.udp || requests_->ok()) && answers_.ok() && listener_.valid();
    }

    struct Connection {
        std::uint32_t from;
        std::string bytes;
    };
    std::vector<Datagram> Datagrams() {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }
    std::vector<Connection> Connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }
    std::optional<Connection> WaitConnection(std::string_view command, milliseconds limit) {
        std::optional<Connection> found;
        WaitUntil(
            [&] {
                for (const auto& c : Connections()) {
                    auto p = ParseSeenPacket(c.bytes);
                    if (p && p->command == command) found = c;
                }
                return found.has_value();
            },
            limit);
        return found;
    }

  private:
    void ServeUdp() {
        while (!stop_) {
            auto d = requests_->Receive(milliseconds(50));
            if (!d) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                datagrams_.push_back(*d);
            }
            auto p = ParseSeenPacket(d->bytes);
            if (!p || d->from == self_.addr()) continue;
            if (p->command == "master?" && options_.answerSearch) {
                answers_.SendTo(d->from, 9888, Answer("iammaster"));
            } else if (p->command == "ispeer?" || p->command == "ismaster?") {
                answers_.SendTo(d->from, 8889, Answer("yesiam"));
            }
        }
    }
    void ServeTcp() {
        while (!stop_) {
            std::uint32_t from = 0;
            Fd c = AcceptTcp(listener_.get(), milliseconds(50), &from);
            if (!c.valid()) continue;
            std::string bytes = ReadUpTo(c.get(), 64, seconds(2));
            auto p = ParseSeenPacket(bytes);
            if (p && p->payloadLength > 0 && p->payloadLength < (1 << 20)) {
                bytes += ReadUpTo(c.get(), static_cast<std::size_t>(p->payloadLength), seconds(2));
            }
            if (p && p->command == "innet") SendAll(c.get(), Answer("okmas"));
            if (!options_.neverClose) {
                // Whatever else the peer sends before it closes belongs to the record too.
                bytes += ReadUntilClosed(c.get(), milliseconds(500)).bytes;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back({from, bytes});
            if (options_.neverClose) held_.push_back(std::move(c));
        }
    }
    std::string Answer(const char* command) const {
        return HandLaidPacket(self_.addr(), self_.mask(), "none", command, 0);
    }

    const Host& self_;
    Options options_;
    std::unique_ptr<UdpEndpoint> requests_;
    UdpEndpoint answers_;
    Fd listener_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Datagram> datagrams_;
    std::vector<Connection> connections_;
    std::vector<Fd> held_;
    std::thread udpThread_;
    std::thread tcpThread_;
};

}  // namespace zorva::nettest
