/*
 * Tools for network fault tests: they put nodes into the namespaces of a test network, cut traffic
 * between them with nftables, send raw messages and measure what a process uses. Filters are
 * objects that put their rules in place when built and take them out when destroyed or when asked
 * earlier. ManualNode starts the program inside a host's namespace and owns the child until it is
 * reaped. Child processes and the probe namespace are also entered in the cleanup registry while
 * they exist.
 */
#include "tests/faults-net/FaultHarness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/net/CleanupRegistry.h"

extern char** environ;

namespace zorva::faulttest {

namespace {

// Never negative, because poll takes a negative timeout as "wait for ever".
int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Runs a command line through /bin/sh; its exit code and output.
int Shell(const std::string& command, std::string* output) {
    // Error messages are joined to the output, so a caller's error text holds what the tool
    // complained about. The result is -1 if the pipe cannot be opened or the shell does not exit
    // normally.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    std::size_t n;
    // Reads to the end even when nobody wants the output; a command that fills the pipe would
    // otherwise block.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr) output->append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port name comes from the last byte of the address: a host ending in .5 is "p5", with the
// quotes nft expects. Hosts on one hub must therefore differ in that byte.
std::string HubPort(const Host& host) {
    return "\"p" + std::to_string(host.addr() & 0xFFu) + "\"";
}

std::string PortSet(const std::vector<const Host*>& hosts) {
    std::string set = "{ ";
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        set += (i == 0 ? "" : ", ") + HubPort(*hosts[i]);
    }
    return set + " }";
}

// The constructor and Heal must name the same table, or the split would stay in place.
constexpr const char* kSplitTable = "zorva_split";

}  // namespace

bool EnterHostNamespace(const Host& host) {
    const std::string path = "/run/netns/" + host.ns();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // setns moves only the calling thread. Sockets it opens from now on belong to the host's
    // namespace; those already open stay where they were.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

int ConnectFromHere(std::uint32_t addr, milliseconds limit, std::uint16_t port) {
    // Non-blocking, so that limit bounds the connect instead of the kernel's own timeout. The
    // descriptor is returned still non-blocking, and the caller has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded; a
        // refused connection also wakes the poll.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

Verdict SendAndAwaitVerdict(int fd, const std::string& message, milliseconds limit) {
    // One deadline covers both sending and waiting, so a slow send leaves less time for the
    // answer.
    const auto end = Clock::now() + limit;
    std::size_t done = 0;
    // send may take only part of the message, so done moves on until the rest is gone. A peer that
    // does not read fills the buffer, and the poll below then runs into the deadline as NotSent.
    while (done < message.size()) {
        const ssize_t n =
            ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, MsLeft(end)) <= 0) return Verdict::NotSent;
            continue;
        }
        return Verdict::NotSent;
    }
    ::shutdown(fd, SHUT_WR);
    // The write side is shut by now, so the peer sees the end of the message. Whatever it sends
    // back is discarded; only the way the connection ends decides the verdict.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(end)) <= 0) return Verdict::Timeout;
        char scratch[256];
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0) return Verdict::Closed;
        // errno is looked at only when recv failed. Any error other than these two counts as
        // Reset.
        if (n > 0 || errno == EAGAIN || errno == EINTR) continue;
        return Verdict::Reset;
    }
}

const char* VerdictName(Verdict v) {
    switch (v) {
        case Verdict::Closed:
            return "closed";
        case Verdict::Reset:
            return "reset";
        case Verdict::Timeout:
            return "timeout";
        case Verdict::NotSent:
            return "not sent";
    }
    return "?";
}

std::optional<ProcessFigures> ReadProcessFigures(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The status file cannot be opened once the process is gone, and the caller gets nullopt
    // instead of zeros.
    if (!in) return std::nullopt;
    ProcessFigures f;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // Only the number after the key is read; the unit behind the memory figures is left in the
        // line.
        if (key == "Threads:") fields >> f.threads;
        if (key == "VmRSS:") fields >> f.rssKiB;
        if (key == "VmHWM:") fields >> f.peakRssKiB;
    }
    // Each entry of the fd folder is one open descriptor; the test on the first letter leaves out
    // "." and "..".
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = ::readdir(d)) f.descriptors += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return f;
}

std::optional<std::string> PartitionUnavailable() {
    // The probe runs once per process and its answer is kept. An empty result means that
    // partitions can be made.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::access("/usr/sbin/nft", X_OK) != 0 && ::access("/sbin/nft", X_OK) != 0) {
            return std::string("nft (nftables) is not installed");
        }
        const std::string ns =
            std::string(nettest::kNamespacePrefix) + std::to_string(::getpid()) + "-nftprobe";
        // Registered before it is created, so the namespace never exists without an entry.
        nettest::RegisterNamespace(ns);
        std::string out;
        const int rc = Shell(
            "ip netns add " + ns + " && ip netns exec " + ns + " nft add table bridge zorva_probe",
            &out);
        // Removed whatever rc says, as the namespace may have been made and only the nft step have
        // failed.
        nettest::RemoveNamespace(ns);
        nettest::UnregisterNamespace(ns);
        if (rc != 0) return "cannot make a bridge filter in a namespace: " + out;
        return std::nullopt;
    }();
    return reason;
}

// Drops frames between the two sides in both directions, on the hub's bridge. Traffic within a
// side, and to hosts in neither list, passes as before.
Partition::Partition(const TestNet& net, const std::vector<const Host*>& sideA,
                     const std::vector<const Host*>& sideB)
    : hub_(net.hub()) {
    const std::filesystem::path rules = net.folder() / "split.nft";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before nft reads it.
    std::ofstream(rules) << "table bridge " << kSplitTable << " {\n"
                         << "  chain forward {\n"
                         << "    type filter hook forward priority 0; policy accept;\n"
                         << "    iifname " << PortSet(sideA) << " oifname " << PortSet(sideB)
                         << " drop\n"
                         << "    iifname " << PortSet(sideB) << " oifname " << PortSet(sideA)
                         << " drop\n"
                         << "  }\n}\n";
    ok_ = Shell("ip netns exec " + hub_ + " nft -f " + rules.string(), &error_) == 0;
    active_ = ok_;
}

Partition::~Partition() {
    Heal();
}

bool Partition::Heal() {
    if (!active_) return true;
    // Cleared first, so the destructor does nothing after an explicit Heal. A failed delete
    // returns false, with the tool's output in error_.
    active_ = false;
    return Shell("ip netns exec " + hub_ + " nft delete table bridge " + kSplitTable, &error_) == 0;
}

// The datagrams are dropped inside the host, so the sender gets no refusal. TCP on the same port
// is not affected.
UdpPortBlock::UdpPortBlock(const Host& host, std::uint16_t port) : ns_(host.ns()) {
    const std::string rule =
        "add table inet zorva_udp_block; "
        "add chain inet zorva_udp_block input "
        "{ type filter hook input priority 0; policy accept; }; "
        "add rule inet zorva_udp_block input udp dport " +
        std::to_string(port) + " drop";
    // The single quotes keep the shell from treating the semicolons in the rule as ends of
    // commands.
    ok_ = Shell("ip netns exec " + ns_ + " nft '" + rule + "'", &error_) == 0;
    active_ = ok_;
}

UdpPortBlock::~UdpPortBlock() {
    Lift();
}

bool UdpPortBlock::Lift() {
    if (!active_) return true;
    active_ = false;
    return Shell("ip netns exec " + ns_ + " nft delete table inet zorva_udp_block", &error_) == 0;
}

// Splits the text into records of four lines. Each line must end in CRLF: an unfinished last line,
// a stray CR or LF, or a line count that is no multiple of four gives nullopt. Eight lines give
// two records, and empty text gives an empty list.
std::optional<std::vector<DiskRecord>> DiskRecords(const std::string& disk) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < disk.size()) {
        const std::size_t end = disk.find("\r\n", at);
        if (end == std::string::npos) return std::nullopt;
        std::string line = disk.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        lines.push_back(std::move(line));
        at = end + 2;
    }
    if (lines.size() % 4 != 0) return std::nullopt;
    std::vector<DiskRecord> records;
    for (std::size_t i = 0; i < lines.size(); i += 4) {
        records.push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3]});
    }
    return records;
}

ManualNode::ManualNode(const Host& host, const std::vector<std::string>& prefix,
                       const std::vector<std::string>& args, const nettest::Env& env,
                       const std::filesystem::path& outputBase)
    : err_(outputBase.string() + ".err") {
    std::vector<std::string> all = prefix;
    all.push_back(nettest::ProgramPath().string());
    all.insert(all.end(), args.begin(), args.end());
    // The pointers are taken only after the last string has been added, since a growing vector
    // moves its strings and would leave them dangling. The same holds for envp.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    entries.push_back("ZORVA_MASTER_CHECK_SECONDS=3");
    entries.push_back("ZORVA_PEER_CHECK_SECONDS=2");
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string nsPath = "/run/netns/" + host.ns();
    const std::string dir = host.dir().string();
    const std::string out = outputBase.string() + ".out";
    // Close-on-exec keeps these four out of the new program; the copies that dup2 makes at 0, 1
    // and 2 lose that flag and stay open.
    const int nsFd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The last word of a PATH search for the first program (valgrind, say).
    std::string program = argv[0];
    // execve does not search PATH, so a bare name is looked up here. argv[0] keeps the name as
    // given.
    if (program.find('/') == std::string::npos) {
        for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
            if (::access((folder + program).c_str(), X_OK) == 0) {
                program = folder + program;
                break;
            }
        }
    }
    // Strings, pointers and descriptors are ready before the fork: in the child of a process with
    // several threads, allocating memory could deadlock.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, its death signal would never come; a
        // changed parent pid shows that. The exit codes 124 to 127 tell which step of the start
        // failed.
        if (::getppid() != parent) ::_exit(126);
        if (::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(125);
        if (::chdir(dir.c_str()) != 0) ::_exit(124);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // The signal mask survives execve. Without this reset, a signal blocked in the test would
        // stay blocked in the node, and Stop could not reach it with that signal.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The child has its own copies, so the parent can close these at once; a failed open left -1
    // and is skipped.
    for (int fd : {nsFd, outFd, errFd, nullFd}) {
        if (fd >= 0) ::close(fd);
    }
    if (pid_ > 0) nettest::RegisterProcess(pid_);
}

ManualNode::~ManualNode() {
    // The guard matters: kill with -1 would signal every process the caller may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        nettest::UnregisterProcess(pid_);
    }
}

// Returns the raw wait status, to be read with WIFEXITED and the like. It is -1 if there is no
// child, or if the child outlived limit and had to be killed.
int ManualNode::Stop(int sig, milliseconds limit) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    const auto end = Clock::now() + limit;
    int status = -1;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (Clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    nettest::UnregisterProcess(pid_);
    // Once the child is reaped, its pid may go to another process, so it is forgotten here and the
    // destructor sends nothing.
    pid_ = -1;
    return status;
}

std::string ManualNode::Stderr() const {
    return nettest::ReadFileBytes(err_);
}

}  // namespace zorva::faulttest
