#pragma once

// The local node: bring-up, the threads that serve the network, and the orderly end.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/NodeContext.h"
#include "net/packet/PeerNode.h"

namespace zorva {

class HandlerPool;

struct NodeOptions {
    std::filesystem::path dir;  // data folder; empty = current directory
    int masterCheckSeconds = 120;
    int peerCheckSeconds = 60;
    // Test hook: follow the last "newmaster" heard and check the master with "ismaster?",
    // as older instances do.
    bool legacyElection = false;
};

// ZORVA_MASTER_CHECK_SECONDS, ZORVA_PEER_CHECK_SECONDS (positive whole seconds; anything
// else keeps the default) and ZORVA_LEGACY_ELECTION=1.
NodeOptions NodeOptionsFromEnvironment(const std::filesystem::path& dir = {});

class LocalNode {
  public:
    explicit LocalNode(NodeOptions options);
    ~LocalNode();  // Shutdown()
    LocalNode(const LocalNode&) = delete;
    LocalNode& operator=(const LocalNode&) = delete;

    // Resets the node and reads its address, netmask and user name (computer name, or the
    // setting "username" unless it is empty or begins with "#"). Enough for sending.
    void LoadIdentity();

    // Reset, data files, identity, user name setting, responder, listener, 500 ms, master
    // search, 500 ms, join. Returns early when a stop was requested. The first pause ends
    // 500 ms after `start`, so nodes told to start at one instant search at one instant.
    void BringUp(StopSignal::Clock::time_point start = StopSignal::Clock::now());
    void StartWatchdogs();
    // State "innet" and JoinMaster, on a thread of the node: the caller (the window, after
    // a change of the user name) never waits for a master that has gone. A rejoin asked
    // for while one runs is folded into one more, which sends the newest name.
    void Rejoin();
    void WaitRejoined();  // until no rejoin runs

    // From any thread, also a signal thread: makes every wait of the node end at once.
    void RequestStop();

    // Writes "username" (after BringUp), stops the watchdogs and then the responder, the listener
    // and every handler, and waits for all of them. Idempotent.
    void Shutdown();

    PeerNode& node() { return node_; }
    NodeContext& context() { return ctx_; }

    // Probe and send to one recipient: 0 delivered, 1 not (its box shown).
    int SendTextMessage(std::uint32_t target, const std::string& record);

    // Operator events ("became master", "follows master A.B.C.D", "participants changed: N",
    // "message received from NAME", "send failed to A.B.C.D"); called on network threads.
    void SetEventHandler(std::function<void(const std::string& line)> handler);

  private:
    void ReadIdentity();

    NodeOptions options_;
    PeerNode node_;
    NodeContext ctx_;
    std::unique_ptr<HandlerPool> pool_;
    std::thread responder_;
    std::thread listener_;
    std::thread masterWatchdog_;
    std::thread peerWatchdog_;
    std::mutex rejoinMutex_;
    std::condition_variable rejoinDone_;
    bool rejoinRunning_ = false;
    bool rejoinAgain_ = false;
    std::thread rejoin_;
    bool broughtUp_ = false;
    bool shutDown_ = false;
};

}  // namespace zorva
