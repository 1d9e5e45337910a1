// Session server: arbitrary bytes on a connection run through the real handler (packet
// reader, circle and command checks, body reading, the command's work and its reply) over
// a socket pair. Afterwards the node's files, peer table and reply must be exactly what a
// plain reading of the exchange rules gives: the log grows only by the records a "textmes"
// body frames into, iplist.txt changes only on a whole "newlist" from the master's address, the
// table only on a join or a rename of a known participant.
//
// Input: one byte of flags, then the bytes the client sends.
//   bit 0  the connection comes from the master's address (else from another host)
//   bit 1  this node is master (a join then pushes the list)
//   bit 2  the other host is already in the table
//   bit 3  the client keeps its side open after the bytes (the handler must time out)
//   bit 4  the bytes go through the server's gate over loopback TCP, as in the running
//          node (the gate gathers, a pool thread carries out), not to a handler directly
//
// Run as root, the fuzzer moves into a network namespace of its own first, so the gate's
// listener and its clients live on a loopback nobody else uses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzFolder.h"
#include "app/Utf8.h"
#include "net/ConnectionGate.h"
#include "net/HandlerPool.h"
#include "net/NodeContext.h"
#include "net/SessionHandler.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace {

using namespace zorva;

constexpr std::uint32_t kLocal = 0xC0A8010Au;   // 192.168.1.10
constexpr std::uint32_t kMask = 0xFFFFFF00u;    // 255.255.255.0
constexpr std::uint32_t kMaster = 0xC0A80114u;  // 192.168.1.20
constexpr std::uint32_t kOther = 0xC0A8011Eu;   // 192.168.1.30
// Through the gate the peers are two loopback addresses.
constexpr std::uint32_t kLoopMaster = 0x7F000001u;  // 127.0.0.1
constexpr std::uint32_t kLoopOther = 0x7F000002u;   // 127.0.0.2
constexpr std::int64_t kBodyMax = 16 * 1024 * 1024;

const std::string kOldLog = "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nold<BR>\r\n";
const std::string kOldList = "3232235796\r\nmaster\r\n";

// The node's data folder.
const std::filesystem::path& Folder() {
    return zorva::fuzzing::FuzzFolder("zorva-fuzz-session");
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAllTo(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "session fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// A text field as the wire gives it: at most 25 bytes, up to the first NUL.
std::string WireField(const std::uint8_t* p) {
    std::string text;
    for (int i = 0; i < 25 && p[i] != 0; ++i) {
        text.push_back(static_cast<char>(p[i]));
    }
    return text;
}

// The 64 bytes of a reply as the peers lay them out.
std::string ReplyBytes(const char* command, std::uint32_t length) {
    std::string out(64, '\0');
    const auto put = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put(0, kLocal);
    put(4, kMask);
    std::memcpy(&out[8], "none", 4);
    std::memcpy(&out[34], command, std::strlen(command));
    put(60, length);
    return out;
}

bool StartsWith(const std::string& text, const char* word) {
    return text.rfind(word, 0) == 0;
}

bool IsStamp(const std::string& line) {
    static const char kForm[] = "dddd/dd/dd dd:dd:dd[ddd]";
    if (line.size() != sizeof kForm - 1) {
        return false;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                            : line[i] != kForm[i]) {
            return false;
        }
    }
    return true;
}

std::string Replaced(std::string line, const std::string& cr) {
    std::string out;
    for (char c : line) {
        out += c == '\r' ? cr : std::string(1, c);
    }
    return out;
}

// The records a "textmes" body is logged as (LF line ends) and their number; nothing when
// it is refused. Lines end in LF or CR LF. A body that begins with a time stamp is framed
// by time stamps: a record begins at a time stamp that stands four lines or more into the
// record before, right after a line ending in "<BR>", with three lines after it; the lines
// between are one body joined by "<BR>". Any other body is framed every four lines. The
// recipients line is logged empty, a CR inside a head line as a blank, in a body as "<BR>".
struct Framed {
    std::string text;
    std::size_t records = 0;
};
std::optional<Framed> FrameBody(const std::string& text) {
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            std::string line = text.substr(from, i - from);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
            from = i + 1;
        }
    }
    if (lines.size() < 4) {
        return std::nullopt;
    }
    std::vector<std::size_t> starts{0};
    if (IsStamp(lines[0])) {
        for (std::size_t j = 4; j + 3 < lines.size(); ++j) {
            const std::string& before = lines[j - 1];
            const bool afterBreak =
                before.size() >= 4 && before.substr(before.size() - 4) == "<BR>";
            if (j >= starts.back() + 4 && afterBreak && IsStamp(lines[j])) {
                starts.push_back(j);
            }
        }
    } else {
        if (lines.size() % 4 != 0) {
            return std::nullopt;
        }
        for (std::size_t j = 4; j < lines.size(); j += 4) {
            starts.push_back(j);
        }
    }
    Framed framed;
    framed.records = starts.size();
    for (std::size_t r = 0; r < starts.size(); ++r) {
        const std::size_t s = starts[r];
        const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : lines.size();
        framed.text += Replaced(lines[s], " ") + "\n\n" + Replaced(lines[s + 2], " ") + "\n";
        for (std::size_t k = s + 3; k < end; ++k) {
            framed.text += (k > s + 3 ? "<BR>" : "") + Replaced(lines[k], "<BR>");
        }
        framed.text += "\n";
    }
    return framed;
}

std::string TableName(const std::string& bodyText) {
    std::string name = CutUtf8(bodyText, 63);
    for (char& c : name) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return name;
}

struct Expected {
    std::string log = kOldLog;
    std::string list = kOldList;
    PeerTable table;
    std::string reply;
    int pushes = 0;
    std::size_t records = 0;   // records logged
    std::size_t received = 0;  // "message received" events
};

// What the exchange must do, read from the bytes alone.
Expected Predict(const std::uint8_t* bytes, std::size_t size, std::uint32_t client, bool master,
                 const PeerTable& tableBefore, std::uint32_t masterAddr) {
    Expected e;
    e.table = tableBefore;
    if (size < 64) {
        return e;
    }
    const std::string circle = WireField(bytes + 8);
    const std::string command = WireField(bytes + 34);
    const auto length = static_cast<std::int32_t>(Le32(bytes + 60));
    if (!StartsWith(circle, "none")) {
        return e;
    }
    const bool lengthOk = length >= 0 && length <= kBodyMax;
    const bool whole = lengthOk && size - 64 >= static_cast<std::size_t>(length);
    std::string text;
    if (whole) {
        const char* body = reinterpret_cast<const char*>(bytes + 64);
        text.assign(body, strnlen(body, static_cast<std::size_t>(length)));
    }
    if (StartsWith(command, "innet")) {
        if (!lengthOk) {
            return e;
        }
        e.table[PeerKey(client)] = whole ? TableName(text) : std::string("user");
        e.reply = ReplyBytes("okmas", 0);
        e.pushes = master ? 1 : 0;
    } else if (StartsWith(command, "newlist")) {
        if (client == masterAddr && whole) {
            e.list = ToDiskText(text);
        }
    } else if (StartsWith(command, "textmes")) {
        if (const std::optional<Framed> framed = whole ? FrameBody(text) : std::nullopt) {
            e.log += ToDiskText(framed->text);
            e.records = framed->records;
            e.received = 1;  // one event line per message, whatever its records
        }
    } else if (StartsWith(command, "getusername")) {
        e.reply = ReplyBytes("retusername", 64);
        e.reply += std::string("hana") + std::string(60, '\0');
    } else if (StartsWith(command, "retusername")) {
        auto it = e.table.find(PeerKey(client));
        if (whole && it != e.table.end()) {
            it->second = TableName(text);
            e.pushes = 1;
        }
    }
    return e;
}

void SendEverything(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;  // the fuzzer's own timer signal
        }
        if (n <= 0) {
            return;  // the handler closed early; what it left unread does not matter
        }
        done += static_cast<std::size_t>(n);
    }
}

// The gate of a running node, on a loopback listener of its own, with two handlers.
sockaddr_in StartGate(NodeContext& ctx) {
    static sockaddr_in address = [&ctx] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopMaster);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        socklen_t length = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
            ::listen(fd, 64) != 0) {
            std::abort();
        }
        auto* listener = new Socket(fd);
        auto* pool = new HandlerPool(ctx, 2, 8);
        std::thread([&ctx, pool, listener] {
            RunConnectionGate(ctx, *pool, *listener, GateLimits{});
        }).detach();
        return a;
    }();
    return address;
}

// A connection from `client` to the gate. The connect does not block, so the fuzzer's
// timer signal cannot cut it short; a try that fails (a port of an earlier connection may
// still be waiting out its close on the node's side) is made again with a fresh socket,
// for at most 5 s, within the fuzzer's unit timeout of 10 s.
int ConnectFrom(std::uint32_t client, const sockaddr_in& server) {
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + std::chrono::seconds(5);
    int lastError = 0;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            Fail("socket", std::strerror(errno));
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(client);
        const int buffer = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        if (rc == 0) {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
            if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                do {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - steady_clock::now());
                    rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
                } while (rc < 0 && errno == EINTR);
                int error = rc == 0 ? ETIMEDOUT : 0;
                socklen_t length = sizeof error;
                if (rc == 1) {
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                }
                errno = error;
                rc = rc == 1 && error == 0 ? 0 : -1;
            }
        }
        if (rc == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        lastError = errno;
        ::close(fd);
        if (steady_clock::now() >= end) {
            Fail("cannot connect to the gate:", std::strerror(lastError));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sends the bytes from `client` through the gate and reads until the node ends the
// connection; `reset` tells whether it ended with a reset (which may drop a reply).
std::string ThroughGate(NodeContext& ctx, std::uint32_t client, const std::uint8_t* bytes,
                        std::size_t length, bool keepOpen, bool* reset) {
    const sockaddr_in server = StartGate(ctx);
    const int fd = ConnectFrom(client, server);
    SendEverything(fd, bytes, length);
    if (!keepOpen) {
        ::shutdown(fd, SHUT_WR);
    }
    std::string reply;
    *reset = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR) {
            continue;  // the fuzzer's own timer signal
        }
        if (ready <= 0) {
            if (std::chrono::steady_clock::now() > end) {
                Fail("the node kept the connection open");
            }
            continue;
        }
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            reply.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        *reset = n < 0;
        break;
    }
    ::close(fd);
    return reply;
}

// A network namespace of the fuzzer's own with its loopback up. Needs root; without it the
// gate stays on the host's loopback, on ports the system picks.
void EnterOwnNetworkNamespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "session fuzz: no network namespace of its own; host loopback\n");
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
    if (up) {
        loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!up) {
        Fail("cannot bring up the loopback of its own network namespace");
    }
}

}  // namespace

// Before libFuzzer starts any thread: the namespace is the calling thread's, and every
// thread made later (the gate's, the handlers') inherits it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterOwnNetworkNamespace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;
    const bool viaGate = (flags & 16) != 0;
    const std::uint32_t masterAddr = viaGate ? kLoopMaster : kMaster;
    const std::uint32_t otherAddr = viaGate ? kLoopOther : kOther;
    const std::uint32_t client = (flags & 1) != 0 ? masterAddr : otherAddr;
    const bool master = (flags & 2) != 0;
    const bool keepOpen = (flags & 8) != 0;

    static PeerNode node;
    static NodeContext* ctx = [] {
        auto* c = new NodeContext(node, Folder());
        c->timings.idleLimit = std::chrono::milliseconds(20);
        c->timings.bodyLimit = std::chrono::milliseconds(20);
        c->timings.sendLimit = std::chrono::milliseconds(200);
        return c;
    }();
    static int pushes = 0;
    static std::size_t received = 0;
    static bool wired = [] {
        ctx->pushPeerList = [](NodeContext&) { ++pushes; };
        // The plain reading below is of the bytes as they come: no conversion of code page
        // 932 (fuzz_wire_text feeds the conversion at the wire).
        ctx->encodings.SetMode(EncodingMode::Utf8);
        ctx->SetEventHandler([](const std::string& line) {
            if (StartsWith(line, "message received from ")) {
                ++received;
            }
        });
        return true;
    }();
    (void)wired;

    // Every input starts from the same node and files, so a finding replays alone.
    ResetNode(node);
    node.dwLocalAddr = kLocal;
    node.dwLocalMask = kMask;
    node.dwMasterAddr = masterAddr;
    node.bMaster = master ? 1 : 0;
    node.SetUserName("hana");
    node.ClearPeers();
    if ((flags & 4) != 0) {
        node.SetPeer(otherAddr, "jiro");
    }
    WriteAllTo(Folder() / "message.txt", kOldLog);
    WriteAllTo(Folder() / "iplist.txt", kOldList);
    pushes = 0;
    received = 0;

    const Expected want = Predict(bytes, length, client, master, node.PeersCopy(), masterAddr);

    std::string reply;
    bool reset = false;
    if (viaGate) {
        reply = ThroughGate(*ctx, client, bytes, length, keepOpen, &reset);
    } else {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            std::abort();
        }
        // A buffer large enough for any input, so the bytes are all there before the handler
        // runs, and the handler's reply never blocks.
        const int buffer = 1 << 20;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        std::thread writer([&] {
            SendEverything(fds[0], bytes, length);
            if (!keepOpen) {
                ::shutdown(fds[0], SHUT_WR);
            }
        });
        SessionHandler(*ctx, Socket(fds[1]), client);
        writer.join();
        char chunk[512];
        ssize_t n;
        while ((n = ::recv(fds[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
            reply.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
    }

    const std::string log = ReadAll(Folder() / "message.txt");
    if (log != want.log) {
        Fail("log differs", "\nwant:\n" + want.log + "\nhave:\n" + log);
    }
    // The log read back holds exactly the records put in, framing intact.
    if (ReadMessageLog(Folder()).size() != 1 + want.records) {
        Fail("record count");
    }
    if (received != want.received) {
        Fail("message events");
    }
    if (ReadAll(Folder() / "iplist.txt") != want.list) {
        Fail("list differs");
    }
    if (node.PeersCopy() != want.table) {
        Fail("peer table differs");
    }
    for (const auto& [key, name] : node.PeersCopy()) {
        if (name.find_first_of("\r\n") != std::string::npos || name.size() > 63) {
            Fail("table name breaks the list framing", name);
        }
    }
    // A reset may drop a reply on its way (bytes beyond the exchange were left unread).
    if (reply != want.reply && !(reset && reply.empty())) {
        Fail("reply differs", std::to_string(reply.size()) + " bytes");
    }
    if (pushes != want.pushes) {
        Fail("list pushes", std::to_string(pushes));
    }
    return 0;
}
