/*
 * Binds the local node, the sender that goes through it and an optional file watcher into one
 * lifetime. StartWatchdogs and Rejoin reach the node only once BringUp has returned. Destruction
 * stops the watcher and waits for it before the node is shut down.
 */
#include "app/ui/CQuorlDeckDoc.h"

namespace zorva {

namespace {

class NodeSender : public MessageSender {
  public:
    explicit NodeSender(LocalNode& node) : node_(node) {}
    int Send(std::uint32_t addr, const std::string& record) override {
        return node_.SendTextMessage(addr, record);
    }

  private:
    LocalNode& node_;
};

}  // namespace

// Members initialise in declared order: m_dir copies options.dir before options is moved into
// m_node, and the sender then refers to a finished node.
CQuorlDeckDoc::CQuorlDeckDoc(NodeOptions options)
    : m_dir(options.dir),
      m_node(std::move(options)),
      m_pSender(std::make_unique<NodeSender>(m_node)) {}

CQuorlDeckDoc::~CQuorlDeckDoc() {
    if (m_pWatcher) {
        m_pWatcher->RequestStop();
        m_pWatcher->WaitStopped();
    }
    if (m_bNetworkUp) {
        m_node.Shutdown();
    }
}

void CQuorlDeckDoc::BringUp() {
    m_node.BringUp();
    // Set last: if the node's BringUp throws, the destructor skips Shutdown.
    m_bNetworkUp = true;
}

void CQuorlDeckDoc::StartFileWatcher(FileWatcher::Callbacks callbacks) {
    if (m_pWatcher) {
        return;  // one watcher per process
    }
    m_pWatcher = std::make_unique<FileWatcher>(m_dir, std::move(callbacks));
    m_pWatcher->Start();
}

void CQuorlDeckDoc::RequestStopFileWatcher() {
    if (m_pWatcher) {
        m_pWatcher->RequestStop();
    }
}

void CQuorlDeckDoc::WaitFileWatcherStopped() {
    if (m_pWatcher) {
        m_pWatcher->WaitStopped();
    }
}

void CQuorlDeckDoc::StartWatchdogs() {
    if (m_bNetworkUp && !m_bWatchdogsStarted) {
        m_node.StartWatchdogs();
        m_bWatchdogsStarted = true;
    }
}

void CQuorlDeckDoc::Rejoin() {
    // Counted offline too, where the node is not called.
    ++m_nRejoins;
    if (m_bNetworkUp) {
        m_node.Rejoin();
    }
}

}  // namespace zorva
