#pragma once

// A peer of the circle as the program was first written, on the platform it was written
// for: it follows the circle's rules to the letter and nothing more. Written for the tests
// from those rules alone, not from any program: the election (search, announcement,
// responder, the two watchdogs with "ismaster?" and "ispeer?"), the join, the list push,
// the session server, the text send and the composer's own copy.
//
// It converts no character set: its name and everything it sends are bytes in its own code
// page (code page 932 or plain ASCII), and it writes iplist.txt and message.txt with the
// bytes it received, each LF turned into CR LF, into its host's folder.
//
// It runs as threads of the test process; every socket it opens lives in its host's
// network namespace. Time limits on connects and replies (left open by the rules) are
// a few seconds, so that a test always ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/net/NetHarness.h"

namespace zorva::nettest {

class LiteralPeer {
  public:
    struct Options {
        std::string userName;  // bytes in the peer's own code page, at most 63
        int masterCheckSeconds = 120;
        int peerCheckSeconds = 60;
    };

    LiteralPeer(const Host& host, Options options);
    ~LiteralPeer();  // Stop()
    LiteralPeer(const LiteralPeer&) = delete;
    LiteralPeer& operator=(const LiteralPeer&) = delete;

    // Bring-up: the list file emptied, the log created, responder and listener, 500 ms,
    // the master search, 500 ms, the join; then the two watchdogs.
    void Start();
    void Stop();

    // The composer's SEND: `typed` (bytes, line breaks as CR LF) to each target in turn,
    // then the own copy naming the recipients as its list names them, unless its own
    // entry was among the targets or the last send failed. Returns the last send's result
    // (0 delivered, 1 the probe was not answered).
    int Send(const std::vector<std::uint32_t>& targets, std::string_view typed);

    bool IsMaster() const { return master_ != 0; }
    std::uint32_t Master() const { return masterAddr_; }
    std::map<std::int32_t, std::string> Peers() const;
    // "time out" boxes the sends would have shown.
    int TimeOuts() const { return timeOuts_; }

  private:
    // The rules' operations, named as the rules name them.
    void UdpResponder();
    void FindMaster();
    int ProbeNode(std::string_view command, std::uint32_t target, int timeoutSeconds);
    void MasterWatchdog();
    void PeerWatchdog();
    void SessionListener();
    void SessionHandler(Fd connection, std::uint32_t client);
    void JoinMaster();
    void PushPeerList();
    int SendTextMessage(std::uint32_t target, const std::string& record);

    std::string Packet(std::string_view command, std::int32_t payloadLength) const;
    std::uint32_t Broadcast() const;
    std::string UserName() const;
    std::string State() const;
    void SetState(std::string_view state);
    void AppendMessageLog(std::string_view text) const;
    void WritePeerListFile(std::string_view text) const;
    void Spawn(std::function<void()> work);

    const Host& host_;
    Options options_;
    const std::uint32_t localAddr_;
    const std::uint32_t localMask_;
    std::atomic<std::uint8_t> master_{0};
    std::atomic<std::uint32_t> masterAddr_{0};
    std::atomic<bool> run_{false};
    std::atomic<int> timeOuts_{0};

    mutable std::mutex textMutex_;
    std::string state_;
    mutable std::mutex peersMutex_;
    std::map<std::int32_t, std::string> peers_;
    std::mutex probeMutex_;   // one probe at a time: they share UDP 8889
    std::mutex searchMutex_;  // one search at a time: UDP 9888
    mutable std::mutex fileMutex_;

    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace zorva::nettest
