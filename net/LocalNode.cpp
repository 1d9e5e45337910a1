/*
 * Brings the local node up, owns its network threads and ends them in order. BringUp prepares data
 * and identity, starts the responder and the listener with its handler pool, and then searches for
 * a master and joins it; the watchdogs are started separately. Rejoins run on a thread of their
 * own, with their flags guarded by rejoinMutex_. All these threads work on ctx_ and its stop
 * signal, so Shutdown raises that signal before it waits for them.
 */
#include "net/LocalNode.h"

#include <cstdlib>
#include <string_view>

#include "app/Settings.h"
#include "net/AddressText.h"
#include "net/ClientOps.h"
#include "net/HandlerPool.h"
#include "net/LocalIdentity.h"
#include "net/MasterSearch.h"
#include "net/RoutedCircle.h"
#include "net/SessionListener.h"
#include "net/UdpResponder.h"
#include "net/Watchdogs.h"
#include "store/DataFiles.h"

namespace zorva {

namespace {

// Enough threads for bursts of real traffic; each idle connection holds one for 1 s.
constexpr std::size_t kHandlerThreads = 16;
constexpr std::size_t kHandlerQueue = 128;

// Accepts whole numbers from 1 to 86400: "90" gives 90, while "90s" stops at the letter and "0" is
// too small, so both give the fallback. A number too large for long is clamped by strtol and then
// fails the upper bound.
int PositiveSeconds(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 86400) {
        return fallback;
    }
    return static_cast<int>(value);
}

// Joining a thread that was never started would throw, and Shutdown also runs for nodes that were
// not fully brought up.
void JoinThread(std::thread& t) {
    if (t.joinable()) {
        t.join();
    }
}

}  // namespace

NodeOptions NodeOptionsFromEnvironment(const std::filesystem::path& dir) {
    NodeOptions options;
    options.dir = dir;
    options.masterCheckSeconds =
        PositiveSeconds("ZORVA_MASTER_CHECK_SECONDS", options.masterCheckSeconds);
    options.peerCheckSeconds =
        PositiveSeconds("ZORVA_PEER_CHECK_SECONDS", options.peerCheckSeconds);
    const char* legacy = std::getenv("ZORVA_LEGACY_ELECTION");
    options.legacyElection = legacy != nullptr && std::string_view(legacy) == "1";
    return options;
}

// The context is given options_.dir and not the parameter's, which has been moved from by then.
// This relies on options_ and node_ being declared before ctx_.
LocalNode::LocalNode(NodeOptions options)
    : options_(std::move(options)), ctx_(node_, options_.dir) {
    ctx_.timings.masterCheckSeconds = options_.masterCheckSeconds;
    ctx_.timings.peerCheckSeconds = options_.peerCheckSeconds;
    ctx_.legacyElection = options_.legacyElection;
    // A change of what the master reads rejoins on the node's rejoin thread.
    ctx_.rejoinMaster = [this](NodeContext&) { Rejoin(); };
}

LocalNode::~LocalNode() {
    Shutdown();
}

void LocalNode::LoadIdentity() {
    ResetNode(node_);
    ReadIdentity();
    // What the node running in this folder has learned of its peers' encodings.
    ctx_.encodings.Load(options_.dir);
}

// The computer name is set first and the setting may replace it. Callers reset the node
// beforehand.
void LocalNode::ReadIdentity() {
    ReadLocalIdentity(node_);
    const EncodingMode mode =
        ParseEncodingMode(ReadSettingString(kEncodingKey, "", 16)).value_or(EncodingMode::Auto);
    ctx_.encodings.SetMode(mode);
    // A name that fits the wire in code page 932 is kept whole unless nothing is ever sent
    // in it: the master it goes to is not known yet.
    const WireEncoding fitsIn =
        mode == EncodingMode::Utf8 ? WireEncoding::Utf8 : WireEncoding::Cp932;
    // The default "#" makes a missing setting act like one that begins with "#": the computer name
    // stays.
    const std::string name = ReadSettingString("username", "#", kUserNameKeptMax + 1);
    if (!name.empty() && name.front() != '#') {
        node_.SetUserName(name, fitsIn);
    }
}

void LocalNode::BringUp(StopSignal::Clock::time_point start) {
    broughtUp_ = true;
    ResetNode(node_);
    PrepareDataFiles(options_.dir);
    ctx_.encodings.Clear();  // like the participant list, nothing is known at the start
    ForgetRememberedPeers(options_.dir);
    ReadIdentity();
    std::vector<std::string> rejected;
    ctx_.routed.SetListed(ParsePeerAddresses(PeersSetting(), &rejected));
    for (const std::string& word : rejected) {
        ctx_.Emit("peers: not an IPv4 address of a host, left out: " + word);
    }
    // The pool must exist before the listener that is handed a reference to it. Both threads start
    // before the search, because the responder has to hear what the search sets off, this node's
    // own announcement included.
    pool_ = std::make_unique<HandlerPool>(ctx_, kHandlerThreads, kHandlerQueue);
    responder_ = std::thread([this] { UdpResponder(ctx_); });
    listener_ = std::thread([this] { SessionListener(ctx_, *pool_); });
    // Counted from `start`: if the preparation took 200 ms, only 300 ms are left to wait.
    if (!ctx_.stop.SleepUntil(start + std::chrono::milliseconds(500))) {
        return;
    }
    FindMaster(ctx_);
    if (!ctx_.stop.SleepFor(std::chrono::milliseconds(500))) {
        return;
    }
    // The join follows whatever the search returned, since false also covers a node that has just
    // announced itself.
    node_.SetState(kStateInNet);
    JoinMaster(ctx_);
}

void LocalNode::StartWatchdogs() {
    // A second call must end here: assigning to a std::thread that is still joinable terminates
    // the program.
    if (ctx_.stop.IsRaised() || masterWatchdog_.joinable()) {
        return;
    }
    masterWatchdog_ = std::thread([this] { MasterWatchdog(ctx_); });
    peerWatchdog_ = std::thread([this] { PeerWatchdog(ctx_); });
}

void LocalNode::Rejoin() {
    std::unique_lock lock(rejoinMutex_);
    if (shutDown_) {
        return;
    }
    if (rejoinRunning_) {
        rejoinAgain_ = true;
        return;
    }
    rejoinRunning_ = true;
    if (rejoin_.joinable()) {
        // Waiting with the mutex held cannot deadlock, as the old thread clears the flag in its
        // last locked stretch and does not need the mutex again.
        rejoin_.join();  // the last one has ended: it cleared rejoinRunning_
    }
    rejoin_ = std::thread([this] {
        std::unique_lock joinLock(rejoinMutex_);
        do {
            // Cleared under the lock before the join begins, so a request that arrives during the
            // join is seen by the loop's test. Three such requests set the same flag and cost one
            // more join.
            rejoinAgain_ = false;
            // The lock is let go during the join, so that Rejoin can note a request and return at
            // once.
            joinLock.unlock();
            node_.SetState(kStateInNet);
            JoinMaster(ctx_);
            joinLock.lock();
        } while (rejoinAgain_ && !ctx_.stop.IsRaised());
        rejoinRunning_ = false;
        rejoinDone_.notify_all();
    });
}

void LocalNode::WaitRejoined() {
    std::unique_lock lock(rejoinMutex_);
    rejoinDone_.wait(lock, [this] { return !rejoinRunning_; });
}

void LocalNode::RequestStop() {
    ctx_.stop.Raise();
}

void LocalNode::Shutdown() {
    {
        std::lock_guard lock(rejoinMutex_);
        if (shutDown_) {
            return;
        }
        // Set under the mutex, so a concurrent Rejoin has either stored its thread already, to be
        // joined below, or sees the flag and starts none.
        shutDown_ = true;  // no rejoin starts from now on
    }
    if (broughtUp_) {
        WriteSettingString("username", node_.UserName());
        WriteSettingString(kEncodingKey, EncodingModeName(ctx_.encodings.Mode()));
    }
    g_bPeerWatchRun = false;
    g_bMasterWatchRun = false;
    ctx_.stop.Raise();
    // Joined without rejoinMutex_, which that thread takes again before it ends.
    JoinThread(rejoin_);
    JoinThread(masterWatchdog_);
    JoinThread(peerWatchdog_);
    JoinThread(responder_);
    if (pool_) {
        pool_->RequestStop();
    }
    // The listener uses the pool by reference, so the pool is told to stop first but destroyed
    // only after the listener has ended.
    JoinThread(listener_);
    if (pool_) {
        pool_->Join();
        pool_.reset();
    }
    ctx_.pusher.Stop();
}

int LocalNode::SendTextMessage(std::uint32_t target, const std::string& record) {
    // The qualification picks the free function; the bare name would find this member.
    const int result = zorva::SendTextMessage(ctx_, target, record);
    if (result != 0) {
        ctx_.Emit("send failed to " + AddrToDotted(target));
    }
    return result;
}

void LocalNode::SetEventHandler(std::function<void(const std::string& line)> handler) {
    ctx_.SetEventHandler(std::move(handler));
}

}  // namespace zorva
