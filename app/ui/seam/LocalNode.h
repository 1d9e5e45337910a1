/*
 * Owns one PeerNode and takes it from BringUp, which resets and names it, through Rejoin to
 * Shutdown, which saves the user name for a later BringUp.
 */
#pragma once
// SEAM: stands in for net/LocalNode.h until it exists.
#if __has_include("net/LocalNode.h")
#include "net/LocalNode.h"
#else
#define ZORVA_SEAM_NODE 1
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "net/packet/PeerNode.h"
namespace zorva {
struct NodeOptions {
    std::filesystem::path dir;
    int masterCheckSeconds = 120;
    int peerCheckSeconds = 60;
};
NodeOptions NodeOptionsFromEnvironment(const std::filesystem::path& dir);
class LocalNode {
  public:
    explicit LocalNode(NodeOptions options);
    ~LocalNode();
    void BringUp();
    void StartWatchdogs();
    void Rejoin();
    void Shutdown();
    // The reference points into this object, so it must not outlive it.
    PeerNode& node() { return node_; }
    int SendTextMessage(std::uint32_t target, const std::string& record);
    void SetEventHandler(std::function<void(const std::string& line)> handler);

  private:
    NodeOptions options_;
    PeerNode node_;
};
}  // namespace zorva
#endif
