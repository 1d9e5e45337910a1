#pragma once

// The single document: the local node of this instance and the file watcher thread.
// The window only shows and forwards; the node itself is window-free.

#include <atomic>
#include <filesystem>
#include <memory>

#include "net/LocalNode.h"
#include "panes/Composer.h"
#include "store/FileWatcher.h"

namespace zorva {

class CQuorlDeckDoc {
  public:
    explicit CQuorlDeckDoc(NodeOptions options);
    // Shuts the node down (writes "username", joins its threads) if it was brought up.
    ~CQuorlDeckDoc();
    CQuorlDeckDoc(const CQuorlDeckDoc&) = delete;
    CQuorlDeckDoc& operator=(const CQuorlDeckDoc&) = delete;

    // The construction steps of the node: data files, identity, responder, listener,
    // search and join. Takes about two seconds. Without it the document works offline
    // (no sockets at all), which the widget tests rely on.
    void BringUp();
    bool IsNetworkUp() const { return m_bNetworkUp; }

    void StartFileWatcher(FileWatcher::Callbacks callbacks);
    void RequestStopFileWatcher();
    void WaitFileWatcherStopped();  // returns at once when no watcher runs
    void StartWatchdogs();
    // The user name changed: state "innet" and the join again.
    void Rejoin();
    int RejoinCount() const { return m_nRejoins; }

    PeerNode& Node() { return m_node.node(); }
    LocalNode& Local() { return m_node; }
    const std::filesystem::path& Dir() const { return m_dir; }

    // Delivers one record to one participant (probe, then TCP): the node's
    // SendTextMessage. Replaceable, so tests can stand in for the network.
    MessageSender& Sender() { return *m_pSender; }
    void SetSender(std::unique_ptr<MessageSender> sender) { m_pSender = std::move(sender); }

  private:
    std::filesystem::path m_dir;
    LocalNode m_node;
    std::unique_ptr<MessageSender> m_pSender;
    std::unique_ptr<FileWatcher> m_pWatcher;
    bool m_bNetworkUp = false;
    bool m_bWatchdogsStarted = false;
    int m_nRejoins = 0;
};

}  // namespace zorva
