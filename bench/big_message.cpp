// What large messages cost a receiver, measured on the node's own receiving path (the
// session server's gate and handlers on a loopback port of their own, in a child process
// so that its memory and CPU are its own):
//
//   receive  one "textmes" of 16 MiB made of minimal four-line records: the receiver's
//            peak memory above its resting size, its CPU time, the event lines it wrote
//            and whether the sender saw the message delivered;
//   board    ten 16 MiB messages in a log: the size of ViewFile.html and the time of one
//            board render (N = 10) after one more small message;
//   lock     a log of 256 MiB rotated, and rewritten by the message edit dialog: the
//            longest time a receiver waits meanwhile for the data files' lock.
//
//   zorva_big_message [receive|board|lock|all]   (default all; one line per figure)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/MessageBox.h"
#include "dialogs/MessageEditModel.h"
#include "net/ConnectionGate.h"
#include "net/HandlerPool.h"
#include "net/NodeContext.h"
#include "net/Socket.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"
#include "panes/BoardRenderer.h"
#include "store/DataFiles.h"
#include "store/LogRotation.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace {

using namespace zorva;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = 16u * 1024 * 1024;

std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorva-big-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

std::string Header(std::int32_t length) {
    const WireBytes head =
        PacketToWire(FillPacket(0x7F000001u, 0xFF000000u, "none", "textmes", length));
    return std::string(reinterpret_cast<const char*>(head.data()), head.size());
}

// A body of up to 16 MiB (NUL included) of the shortest records that frame: "a", an empty
// recipients line, "b", "c".
std::string MinimalRecordsMessage() {
    const std::string record = "a\n\nb\nc\n";
    std::string text;
    text.reserve(kBodyBytes);
    while (text.size() + record.size() + 1 <= kBodyBytes) {
        text += record;
    }
    return Header(static_cast<std::int32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

long RssKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The receiver: a node's gate and handler pool on `listener`; writes its resting size, the
// number of event lines and their bytes to `report` once the exchange is done.
[[noreturn]] void RunReceiver(int listenerFd, int report, const std::filesystem::path& dir) {
    PeerNode node;
    ResetNode(node);
    node.dwLocalAddr = 0x7F000001u;
    NodeContext ctx(node, dir);
    std::atomic<long> lines{0};
    std::atomic<long> bytes{0};
    // Each line written as the window-free node writes it on standard error (here to
    // /dev/null), one write a line.
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ctx.SetEventHandler([&](const std::string& text) {
        const std::string line = "zorva: " + text + "\n";
        [[maybe_unused]] const ssize_t n = ::write(sink, line.data(), line.size());
        ++lines;
        bytes += static_cast<long>(line.size());
    });
    Socket listener(listenerFd);
    HandlerPool pool(ctx, 16, 128);
    std::thread gate([&] { RunConnectionGate(ctx, pool, listener, GateLimits{}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long resting = RssKib();
    char go = 0;
    // The sender says when the exchange is over (its verdict arrived).
    if (::read(report, &go, 1) != 1) {
        std::_Exit(1);
    }
    ctx.stop.Raise();
    gate.join();
    pool.RequestStop();
    pool.Join();
    const long out[3] = {resting, lines.load(), bytes.load()};
    if (::write(report, out, sizeof out) != static_cast<ssize_t>(sizeof out)) {
        std::_Exit(1);
    }
    std::_Exit(0);
}

void MeasureReceive() {
    const std::filesystem::path dir = MakeFolder();
    std::ofstream(dir / "message.txt").close();
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener.fd(), 64) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    int pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        RunReceiver(::dup(listener.fd()), pipe[1], dir);
    }
    ::close(pipe[1]);
    listener = Socket();

    const std::string message = MinimalRecordsMessage();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const auto start = Clock::now();
    const Deadline deadline = DeadlineIn(std::chrono::seconds(120));
    const bool sent = SendAll(s, message, deadline, nullptr);
    const PeerEnd end = sent ? FinishAndAwaitClose(s, deadline, nullptr) : PeerEnd::Reset;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const char go = 1;
    long figures[3] = {};
    if (::write(pipe[0], &go, 1) != 1 ||
        ::read(pipe[0], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) {
        std::fprintf(stderr, "receiver did not report\n");
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);

    const std::size_t records = (message.size() - kWirePacketSize - 1) / 7;
    std::printf("receive: one textmes of %zu bytes, %zu minimal records\n",
                message.size() - kWirePacketSize, records);
    std::printf("  sender's verdict        %s after %.2f s\n",
                end == PeerEnd::Closed ? "delivered" : "not delivered", took);
    std::printf("  receiver resting RSS    %.1f MB\n", static_cast<double>(figures[0]) / 1024);
    std::printf("  receiver peak RSS       %.1f MB (%.1f MB above resting, body %.1f MB)\n",
                static_cast<double>(usage.ru_maxrss) / 1024,
                static_cast<double>(usage.ru_maxrss - figures[0]) / 1024,
                static_cast<double>(kBodyBytes) / (1024 * 1024));
    std::printf("  receiver CPU            %.2f s (user %.2f, system %.2f)\n",
                Seconds(usage.ru_utime) + Seconds(usage.ru_stime), Seconds(usage.ru_utime),
                Seconds(usage.ru_stime));
    std::printf("  event lines             %ld (%.1f MB)\n", figures[1],
                static_cast<double>(figures[2]) / (1024 * 1024));
    std::printf("  message.txt             %ju bytes\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(dir / "message.txt")));
    std::filesystem::remove_all(dir);
}

void MeasureBoard() {
    const std::filesystem::path dir = MakeFolder();
    std::ofstream(dir / "message.txt").close();
    // Ten messages of 16 MiB of typed text (with characters that the page escapes).
    std::string body;
    body.reserve(kBodyBytes);
    while (body.size() + 64 < kBodyBytes) {
        body += "long text &amp; more text &lt;x&gt; ";
        body += "\xE3\x81\x82\xE3\x81\x84<BR>";
    }
    for (int i = 0; i < 10; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2003/05/07 11:49:%02d[000]", i);
        if (AppendMessageLog(std::string(stamp) + "\n\ntaro\n" + body + "<BR>\n", dir)) {
            std::perror("append");
            std::exit(1);
        }
    }
    if (AppendMessageLog("2003/05/07 11:50:00[000]\n\nhana\nshort<BR>\n", dir)) {
        std::perror("append");
        std::exit(1);
    }
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const BoardResult result = RenderBoard(10, dir);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (result.error) {
            std::fprintf(stderr, "render: %s\n", result.error.message().c_str());
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("board: ten messages of 16 MiB, then a short one; N = 10\n");
    std::printf("  message.txt             %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(dir / "message.txt")) / 1e6);
    std::printf("  ViewFile.html           %.2f MB\n",
                static_cast<double>(std::filesystem::file_size(dir / "ViewFile.html")) / 1e6);
    std::printf("  one render, median of 5 %.1f ms (fastest %.1f ms)\n", times[2] * 1000,
                times[0] * 1000);
    std::filesystem::remove_all(dir);
}

// The longest wait for the data files' lock, asked for every millisecond while `work` runs.
double LongestLockWait(const std::filesystem::path& dir, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread prober([&] {
        while (!done) {
            const auto start = Clock::now();
            { DataFileLock lock(dir); }
            longest =
                std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = Clock::now();
    work();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    prober.join();
    std::printf("    (the operation took %.2f s)\n", took);
    return longest;
}

void MeasureLock() {
    const std::filesystem::path dir = MakeFolder();
    {
        // Records with stamps of their own, so that the rewrite keeps every one.
        std::ofstream log(dir / "message.txt", std::ios::binary);
        std::string chunk;
        std::size_t written = 0;
        for (int i = 0; written < (256u << 20); ++i) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2003/05/%02d %02d:%02d:%02d[%03d]",
                          1 + i / 3600000 % 28, i / 3600000 % 24, i / 60000 % 60, i / 1000 % 60,
                          i % 1000);
            chunk +=
                ToDiskText(std::string(stamp) + "\n\ntaro\n" + std::string(200, 'x') + "<BR>\n");
            if (chunk.size() >= (1u << 20)) {
                log << chunk;
                written += chunk.size();
                chunk.clear();
            }
        }
    }
    SetMessageBoxHandler([](std::string_view, std::string_view) {});
    std::printf("lock: a log of %.0f MB\n",
                static_cast<double>(std::filesystem::file_size(dir / "message.txt")) / 1e6);
    MessageEditModel model;
    model.Load(dir);
    std::printf("  message edit rewrite\n");
    const double rewrite = LongestLockWait(dir, [&] { model.Rewrite(dir); });
    std::printf("  longest wait for the lock  %.1f ms\n", rewrite * 1000);
    std::printf("  rotation\n");
    const double rotation = LongestLockWait(dir, [&] { RotateMessageLog(dir); });
    std::printf("  longest wait for the lock  %.1f ms\n", rotation * 1000);
    SetMessageBoxHandler({});
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    if (what != "receive" && what != "board" && what != "lock" && what != "all") {
        std::fprintf(stderr, "usage: zorva_big_message [receive|board|lock|all]\n");
        return 2;
    }
    if (what == "receive" || what == "all") {
        MeasureReceive();
    }
    if (what == "board" || what == "all") {
        MeasureBoard();
    }
    if (what == "lock" || what == "all") {
        MeasureLock();
    }
    return 0;
}
