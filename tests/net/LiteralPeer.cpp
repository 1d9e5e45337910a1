/*
 * Plays one peer inside the test process, on threads that serve UDP 8888 for the election, take
 * one message per connection on TCP 8888, and re-check the master and the peers on timers. They
 * share the role pair master_ and masterAddr_, the peer map, and two files in the host's folder. A
 * join reaches the master's SessionHandler, which records the name and pushes the whole list to
 * the recorded peers; their handlers then write iplist.txt. The thread loops poll run_, so Stop
 * clears it first and joins them afterwards.
 */
#include "tests/net/LiteralPeer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace zorva::nettest {

namespace {

constexpr std::string_view kCircle = "none";
// One less than the 64-byte name field, so a name padded with NULs to 64 still ends in at least
// one NUL.
constexpr std::size_t kNameMax = 63;

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Every LF becomes CR LF, as a text-mode write does it.
std::string TextMode(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The CR is added without a look at the byte before, so "a\r\nb" becomes "a\r\r\nb".
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// The text before the first NUL.
std::string CString(std::string_view bytes) {
    // Without a NUL, find returns npos, the largest value, and min falls back to the full size.
    // "ab\0cd" gives "ab".
    return std::string(bytes.substr(0, std::min(bytes.find('\0'), bytes.size())));
}

std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0. The text ends in LF, which gives Send's record
    // an empty second line.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d[%03d]\n", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// The composer's escaping, on bytes: "&", the double quote, "<", ">", CR LF, TAB.
std::string Escape(std::string_view typed) {
    std::string out;
    // One pass over the input, so the "&" of an inserted entity is not escaped again: "<a&b>"
    // becomes "&lt;a&amp;b&gt;". A lone CR or a lone LF goes through unchanged.
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') {
            out += "<BR>";
            ++i;
        } else if (c == '\t') {
            out += "    ";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// The host is kept by reference and used by the threads, so it must outlive this object.
LiteralPeer::LiteralPeer(const Host& host, Options options)
    : host_(host), options_(std::move(options)), localAddr_(host.addr()), localMask_(host.mask()) {
    options_.userName = options_.userName.substr(0, kNameMax);
}

LiteralPeer::~LiteralPeer() {
    Stop();
}

void LiteralPeer::Spawn(std::function<void()> work) {
    // The session listener adds threads while Stop may be taking the vector away, hence the lock.
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back(std::move(work));
}

void LiteralPeer::Start() {
    // Reset, then the data files: the list emptied, the log kept or created.
    master_ = 0;
    masterAddr_ = 0;
    SetState("");
    {
        std::lock_guard lock(peersMutex_);
        peers_.clear();
    }
    std::ofstream(host_.dir() / "iplist.txt", std::ios::binary | std::ios::trunc);
    std::ofstream(host_.dir() / "message.txt", std::ios::binary | std::ios::app);
    // Must be set before the threads start, since their loops test it on entry and would return at
    // once.
    run_ = true;
    Spawn([this] { UdpResponder(); });
    Spawn([this] { SessionListener(); });
    std::this_thread::sleep_for(milliseconds(500));
    // The responder has to be listening by now: when no master answers, it is the responder that
    // receives this peer's own "newmaster" broadcast and makes it master. The next pause leaves
    // time for that.
    FindMaster();
    std::this_thread::sleep_for(milliseconds(500));
    // JoinMaster gives up unless the state is "innet", so this comes first.
    SetState("innet");
    JoinMaster();
    Spawn([this] { MasterWatchdog(); });
    Spawn([this] { PeerWatchdog(); });
}

void LiteralPeer::Stop() {
    run_ = false;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        // The threads are joined outside the lock, because a listener just entering Spawn needs
        // the same mutex and could not finish. A second Stop finds the vector empty.
        threads.swap(threads_);
    }
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}

std::map<std::int32_t, std::string> LiteralPeer::Peers() const {
    // Returns a copy, so the watchdog and the list push can do slow network work without holding
    // the lock.
    std::lock_guard lock(peersMutex_);
    return peers_;
}

std::string LiteralPeer::Packet(std::string_view command, std::int32_t payloadLength) const {
    return HandLaidPacket(localAddr_, localMask_, kCircle, command, payloadLength);
}

std::uint32_t LiteralPeer::Broadcast() const {
    return (localAddr_ & localMask_) | ~localMask_;
}

std::string LiteralPeer::UserName() const {
    return options_.userName;
}

std::string LiteralPeer::State() const {
    std::lock_guard lock(textMutex_);
    return state_;
}

void LiteralPeer::SetState(std::string_view state) {
    std::lock_guard lock(textMutex_);
    state_ = state;
}

void LiteralPeer::AppendMessageLog(std::string_view text) const {
    std::lock_guard lock(fileMutex_);
    std::ofstream(host_.dir() / "message.txt", std::ios::binary | std::ios::app) << TextMode(text);
}

void LiteralPeer::WritePeerListFile(std::string_view text) const {
    std::lock_guard lock(fileMutex_);
    std::ofstream(host_.dir() / "iplist.txt", std::ios::binary | std::ios::trunc) << TextMode(text);
}

void LiteralPeer::UdpResponder() {
    UdpEndpoint socket(host_.ns(), 8888);
    std::string gathered;
    while (run_) {
        const auto d = socket.Receive(milliseconds(50));
        if (!d) continue;
        // A short datagram is completed by the following one(s).
        gathered += d->bytes;
        // Datagrams of 40 and 24 bytes make one packet. The address used is that of the last
        // datagram, and bytes past 64 are dropped.
        if (gathered.size() < 64) continue;
        const auto p = ParseSeenPacket(gathered.substr(0, 64));
        gathered.clear();
        const std::uint32_t from = d->from;
        // strncmp stops at the NUL, so the whole name must match: "none2" is refused here.
        if (std::strncmp(p->circle.c_str(), kCircle.data(), 25) != 0) continue;
        UdpEndpoint answer(host_.ns(), 0);
        if (p->command == "master?") {
            // A follower stays silent, so silence on port 9888 tells a searcher that there is no
            // master.
            if (master_ != 0) answer.SendTo(from, 9888, Packet("iammaster", 0));
        } else if (p->command == "newmaster") {
            // The announcer receives its own broadcast too. It becomes master by finding its own
            // address here, while an earlier master steps down by the same test. The join runs on
            // this thread, so no datagram is handled until it ends.
            masterAddr_ = from;
            master_ = from == localAddr_ ? 1 : 0;
            SetState("innet");
            JoinMaster();
        } else if (p->command == "ispeer?" || p->command == "ismaster?") {
            answer.SendTo(from, 8889, Packet("yesiam", 0));
        } else if (p->command == "quit") {
            return;
        }
    }
}

void LiteralPeer::FindMaster() {
    std::lock_guard lock(searchMutex_);
    UdpEndpoint sender(host_.ns(), 0, /*allowBroadcast=*/true);
    // Opened before the question goes out, so that a quick answer finds its port bound.
    UdpEndpoint receiver(host_.ns(), 9888);
    sender.SendTo(Broadcast(), 8888, Packet("master?", 0));
    const auto reply = receiver.Receive(milliseconds(1000));
    if (!reply) {
        {
            // The role is not set here. The list is emptied for the new term, and UdpResponder
            // changes the role when the announcement arrives.
            std::lock_guard peersLock(peersMutex_);
            peers_.clear();
        }
        sender.SendTo(Broadcast(), 8888, Packet("newmaster", 0));
        return;
    }
    const auto p = ParseSeenPacket(reply->bytes);
    if (p && p->command == "iammaster") {
        master_ = 0;
        masterAddr_ = reply->from;
    }
}

int LiteralPeer::ProbeNode(std::string_view command, std::uint32_t target, int timeoutSeconds) {
    std::lock_guard lock(probeMutex_);
    // For "ismaster?" the target is ignored and the current masterAddr_ is asked. The result is 1
    // for "yesiam" and 99 for silence or any other reply.
    const bool peer = command == "ispeer?";
    UdpEndpoint sender(host_.ns(), 0);
    UdpEndpoint receiver(host_.ns(), 8889);
    sender.SendTo(peer ? target : masterAddr_.load(), 8888,
                  Packet(peer ? "ispeer?" : "ismaster?", 0));
    const auto reply = receiver.Receive(seconds(timeoutSeconds));
    if (!reply) return 99;
    const auto p = ParseSeenPacket(reply->bytes);
    return p && p->command == "yesiam" ? 1 : 99;
}

void LiteralPeer::MasterWatchdog() {
    auto noted = Clock::now();
    while (run_) {
        // Short naps instead of one long sleep let Stop end the thread soon, even with a check
        // interval of 120 s.
        std::this_thread::sleep_for(milliseconds(10));
        if (Clock::now() - noted < seconds(options_.masterCheckSeconds)) continue;
        noted = Clock::now();
        // The probe can take 3 s, so run_ is tested once more to keep a stopping peer from
        // starting a search.
        if (master_ == 0 && ProbeNode("ismaster?", 0, 3) != 1 && run_) FindMaster();
    }
}

void LiteralPeer::PeerWatchdog() {
    auto noted = Clock::now();
    while (run_) {
        std::this_thread::sleep_for(milliseconds(10));
        if (Clock::now() - noted < seconds(options_.peerCheckSeconds)) continue;
        noted = Clock::now();
        if (master_ == 0) continue;
        bool removed = false;
        // The loop walks a copy, so the erase does not disturb it and no lock is held during a
        // probe of up to 2 s.
        for (const auto& [key, name] : Peers()) {
            if (!run_) return;
            const auto addr = static_cast<std::uint32_t>(key);
            if (ProbeNode("ispeer?", addr, 2) != 1) {
                std::lock_guard lock(peersMutex_);
                peers_.erase(key);
                removed = true;
            }
        }
        // One push after the whole round, however many peers were dropped.
        if (removed) PushPeerList();
    }
}

void LiteralPeer::SessionListener() {
    // Backlog 1, and a pause of 100 ms after each accepted connection.
    Fd listener = SocketInNamespace(host_.ns(), SOCK_STREAM);
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8888);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener.get(), 1) != 0) {
        ADD_FAILURE() << "literal peer: no TCP 8888 in " << host_.label();
        return;
    }
    while (run_) {
        std::uint32_t client = 0;
        Fd connection = AcceptTcp(listener.get(), milliseconds(50), &client);
        if (!connection.valid()) continue;
        // std::function needs a copyable callable, so the connection travels in a shared_ptr until
        // the handler takes it over.
        auto shared = std::make_shared<Fd>(std::move(connection));
        Spawn([this, shared, client] { SessionHandler(std::move(*shared), client); });
        std::this_thread::sleep_for(milliseconds(100));
    }
}

void LiteralPeer::SessionHandler(Fd connection, std::uint32_t client) {
    if (!Readable(connection.get(), 1000)) return;
    const std::string head = ReadUpTo(connection.get(), 64, seconds(5));
    const auto p = ParseSeenPacket(head);
    // Compares the first four bytes, so unlike the UDP side this also lets "none2" through.
    if (!p || p->circle.compare(0, kCircle.size(), kCircle) != 0) return;
    const auto is = [&](std::string_view word) {
        return p->command.compare(0, word.size(), word) == 0;
    };
    // The body of nPayloadLength bytes; `whole` tells whether all of it came.
    bool whole = false;
    const auto body = [&] {
        // A negative length counts as 0. A length above 1 MiB is read up to that cap, so `whole`
        // stays false and the body is not used.
        const auto length = static_cast<std::size_t>(std::max(p->payloadLength, 0));
        std::string bytes =
            ReadUpTo(connection.get(), std::min<std::size_t>(length, 1 << 20), seconds(5));
        whole = bytes.size() == length;
        return bytes;
    };
    if (is("innet")) {
        const std::string name = body();
        {
            std::lock_guard lock(peersMutex_);
            peers_[static_cast<std::int32_t>(client)] = whole ? CString(name) : "user";
        }
        // Sent before the push, so the joining peer is not kept waiting while the list goes to
        // each peer in turn.
        SendAll(connection.get(), Packet("okmas", 0));
        if (master_ != 0) PushPeerList();
    } else if (is("newlist")) {
        if (client != masterAddr_) return;
        const std::string text = body();
        if (whole) WritePeerListFile(CString(text));
    } else if (is("textmes")) {
        const std::string text = body();
        if (whole) AppendMessageLog(CString(text));
    } else if (is("getusername")) {
        std::string reply = Packet("retusername", 64);
        std::string name = UserName();
        name.resize(64, '\0');
        SendAll(connection.get(), reply + name);
    } else if (is("retusername")) {
        const std::string name = body();
        bool known = false;
        {
            std::lock_guard lock(peersMutex_);
            auto it = peers_.find(static_cast<std::int32_t>(client));
            // A name from an address that is not in the list changes nothing and causes no push.
            if (whole && it != peers_.end()) {
                it->second = CString(name);
                known = true;
            }
        }
        if (known) PushPeerList();
    }
}

void LiteralPeer::JoinMaster() {
    Fd s = ConnectTcp(host_.ns(), masterAddr_, 8888, seconds(3));
    if (!s.valid() || State() != "innet") return;
    std::string name = UserName();
    name.resize(64, '\0');
    SendAll(s.get(), Packet("innet", 64) + name);
    ReadUpTo(s.get(), 64, seconds(3));  // "okmas", not examined
}

void LiteralPeer::PushPeerList() {
    std::string text;
    const auto peers = Peers();
    for (const auto& [key, name] : peers) {
        text += std::to_string(static_cast<std::uint32_t>(key)) + "\n" + name + "\n";
    }
    // The length counts the closing NUL: "167772161\nanna\n" has 15 bytes and is announced as 16.
    std::string message = Packet("newlist", static_cast<std::int32_t>(text.size() + 1)) + text;
    message.push_back('\0');
    for (const auto& entry : peers) {
        // A master that joined itself is in the list too, and gets its own iplist.txt through this
        // same connection path.
        Fd s = ConnectTcp(host_.ns(), static_cast<std::uint32_t>(entry.first), 8888, seconds(3));
        if (s.valid()) SendAll(s.get(), message);
    }
}

int LiteralPeer::SendTextMessage(std::uint32_t target, const std::string& record) {
    if (ProbeNode("ispeer?", target, 3) != 1) {
        ++timeOuts_;  // the box "time out" / "err"
        return 1;
    }
    std::string message = Packet("textmes", static_cast<std::int32_t>(record.size() + 1)) + record;
    message.push_back('\0');
    Fd s = ConnectTcp(host_.ns(), target, 8888, seconds(3));
    // From here on the result is 0 whatever the connection does; the probe alone decides it.
    if (s.valid()) SendAll(s.get(), message);
    return 0;
}

int LiteralPeer::Send(const std::vector<std::uint32_t>& targets, std::string_view typed) {
    std::string record = TimeStamp() + "\n" + UserName() + "\n" + Escape(typed) + "<BR>\n";
    // The list pane's entries: the names as iplist.txt holds them.
    std::map<std::uint32_t, std::string> names;
    const std::string list = ReadFileBytes(host_.dir() / "iplist.txt");
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < list.size();) {
        std::size_t end = list.find("\r\n", pos);
        if (end == std::string::npos) end = list.size();
        lines.push_back(list.substr(pos, end - pos));
        pos = end + 2;
    }
    // Lines come in pairs of address and name; an odd last line is ignored. The address lines must
    // be decimal numbers.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        names[static_cast<std::uint32_t>(std::stoul(lines[i]))] = lines[i + 1];
    }
    std::string recipients;
    int last = 0;
    bool own = false;
    for (const std::uint32_t target : targets) {
        recipients += (target == localAddr_ ? "*" : " ") + names[target] + " ";
        last = SendTextMessage(target, record);
        own = own || target == localAddr_;
    }
    // A message to the own address reaches the log through SessionHandler, so a copy here would
    // enter it twice.
    if (!own && !targets.empty() && last == 0) {
        // The recipients go into the empty second line of the record, between the time stamp and
        // the sender's name.
        record.insert(record.find('\n') + 1, recipients);
        AppendMessageLog(record);
    }
    return last;
}

}  // namespace zorva::nettest
