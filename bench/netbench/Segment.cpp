/*
 * Builds a small Ethernet inside the kernel and runs the program on it. Each host is a network
 * namespace joined by a veth pair to a bridge in a hub namespace. The Segment constructor makes
 * the hub and a temporary folder, AddHost wires a host and writes its settings, and StartNode or
 * StartWindow then forks the program into that namespace. Namespaces, folders and started
 * processes are entered in a cleanup registry until they are removed. Teardown stops the nodes,
 * destroys the hosts, and then removes the namespaces and the folder. Setup steps that fail throw.
 */
#include "bench/netbench/Segment.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/net/CleanupRegistry.h"
#include "tests/net/WireIo.h"

extern char** environ;

namespace zorva::bench {

namespace {

// Counts the segments made by this process; with the process id it keeps their namespace and
// folder names apart.
std::atomic<int> g_sequence{0};

const char* FindTool(std::initializer_list<const char*> candidates) {
    for (const char* c : candidates) {
        if (::access(c, X_OK) == 0) {
            return c;
        }
    }
    return nullptr;
}

const char* IpTool() {
    static const char* found = FindTool({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    return found;
}

const char* NftTool() {
    static const char* found = FindTool({"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"});
    return found;
}

// An empty name gives -1, which RunTool takes as staying in its own namespace, while Spawn refuses
// to start without a descriptor.
int OpenNamespace(const std::string& ns) {
    return ns.empty() ? -1 : ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
}

// The pointers lead into `texts`, which must stay alive and unchanged until the exec call; the
// null at the end is what marks the end of the list for it.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) {
        p.push_back(t.data());
    }
    p.push_back(nullptr);
    return p;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

}  // namespace

std::filesystem::path ProgramPath() {
    const char* configured = std::getenv("ZORVA_BENCH_PROGRAM");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    return ZORVA_PROGRAM;
}

// Runs a tool to its end, feeds it `input` and collects standard output and standard error
// together. The exit code keeps its initial value when a pipe or the fork fails or a signal ends
// the tool; 125 means that the namespace could not be entered, 127 that the tool could not be
// executed.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& ns,
                   const std::string& input) {
    ToolResult result;
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    // Close-on-exec removes the original pipe ends from the child, while the copies made by dup2
    // stay open. If the child kept in[1], it would never see the end of its own input.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = Pointers(args);
    const int nsFd = OpenNamespace(ns);
    const pid_t child = ::fork();
    if (child == 0) {
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) {
            ::_exit(125);
        }
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    // The parent gives up the ends that belong to the child: as long as it held out[1], the read
    // loop below would never reach end of file.
    if (nsFd >= 0) {
        ::close(nsFd);
    }
    ::close(out[1]);
    ::close(in[0]);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0 && errno != EINTR) {
            break;
        }
        // A write may take only part of the text, and an interrupted one returns -1, which adds
        // nothing and is tried again.
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(in[1]);
    char buffer[1024];
    ssize_t n;
    // The output is drained before waitpid; a tool that writes more than the pipe holds would
    // otherwise block and never exit.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// An empty string means that a segment can be built. The nft tool is not asked for here, because
// only the connection counters need it.
std::string NamespacesUnavailable() {
    if (::geteuid() != 0) {
        return "needs root (network namespaces, veth pairs, a bridge)";
    }
    if (IpTool() == nullptr) {
        return "the ip tool (iproute2) is not installed";
    }
    return {};
}

// ---------------------------------------------------------------------------------------

Host::Host(Segment& segment, int octet, std::string ns, std::filesystem::path dir)
    : segment_(segment),
      octet_(octet),
      addr_(segment.Addr(octet)),
      ns_(std::move(ns)),
      dir_(std::move(dir)) {}

// The node goes before the X server it draws on. A node already collected by WaitNode has pid_ at
// -1 and is skipped.
Host::~Host() {
    for (const pid_t p : {pid_, displayPid_}) {
        if (p > 0) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
            nettest::UnregisterProcess(p);
        }
    }
}

std::string Host::dotted() const {
    return nettest::Dotted(addr_);
}

std::filesystem::path Host::StderrPath() const {
    return segment_.folder() / ("h" + std::to_string(octet_) + ".err");
}

pid_t Host::Spawn(const std::vector<std::string>& argv, const Env& extra,
                  const std::filesystem::path& errPath) {
    // Everything the child needs is made before fork(): after fork() in a process with
    // threads only plain system calls are safe.
    std::vector<std::string> all = argv;
    std::vector<char*> args = Pointers(all);
    // Going through a map lets a value from `extra` replace the inherited one instead of standing
    // beside it as a second entry of the same name.
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : extra) {
        envMap[key] = value;
    }
    std::vector<std::string> envEntries;
    for (const auto& [key, value] : envMap) {
        envEntries.push_back(key + "=" + value);
    }
    std::vector<char*> envp = Pointers(envEntries);
    const std::string dirText = dir_.string();
    const int nsFd = OpenNamespace(ns_);
    // Truncated at each start, so the file holds only what the latest process wrote.
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nsFd < 0 || errFd < 0 || nullFd < 0) {
        throw std::runtime_error("cannot prepare a start in " + ns_);
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives the benchmark
        // If the parent died between fork() and prctl(), the death signal would never come; a
        // changed parent id shows this, and the child leaves by itself.
        if (::getppid() != parent) {
            ::_exit(126);
        }
        if (::setns(nsFd, CLONE_NEWNET) != 0 || ::chdir(dirText.c_str()) != 0) {
            ::_exit(125);
        }
        ::dup2(nullFd, 0);
        ::dup2(nullFd, 1);
        ::dup2(errFd, 2);
        // A blocked signal stays blocked across execve, so the mask is emptied to let the SIGTERM
        // from StopAll get through.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(nsFd);
    ::close(errFd);
    ::close(nullFd);
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    nettest::RegisterProcess(child);
    return child;
}

// Returns once the process is forked, not when the node is up. A program that cannot be executed
// shows up only later, as exit code 127 in WaitNode. That method also clears pid_, so it has to
// come before a restart.
void Host::StartNode(const Env& extra, const std::vector<std::string>& args) {
    if (pid_ > 0) {
        throw std::runtime_error("node already running on " + dotted());
    }
    std::vector<std::string> argv{ProgramPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, extra, StderrPath());
}

bool Host::StartWindow(const Env& extra) {
    const char* xvfb = FindTool({"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"});
    if (xvfb == nullptr) {
        return false;
    }
    // A display number nobody uses: no lock file, no socket.
    int display = 200 + static_cast<int>(::getpid() % 300);
    // The search starts between 200 and 499: process 12345 begins at 245. Network namespaces share
    // /tmp, so a second window on another host finds the first one's files and moves on to the
    // next number.
    while (std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock") ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display))) {
        ++display;
    }
    const std::string name = ":" + std::to_string(display);
    displayPid_ = Spawn({xvfb, name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                        segment_.folder() / ("h" + std::to_string(octet_) + ".xvfb.err"));
    const auto end = Clock::now() + std::chrono::seconds(10);
    // The socket file shows that the server can take clients; a program started earlier would find
    // no display. The wait ends early when Xvfb itself has exited.
    while (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display))) {
        if (Clock::now() >= end || ::waitpid(displayPid_, nullptr, WNOHANG) == displayPid_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Env env = extra;
    // Added last, so it wins over a DISPLAY in `extra` when Spawn fills its map.
    env.emplace_back("DISPLAY", name);
    StartNode(env, {});
    return true;
}

void Host::SignalNode(int sig) {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

// True when the node ended by itself or none was running, false when it had to be killed at the
// limit. Either way it is reaped and the host is free for another start.
bool Host::WaitNode(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return true;
    }
    const auto end = Clock::now() + limit;
    bool ended = false;
    lastExit_ = -1;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // Zero means still running. An error other than an interruption means that there is no
        // child to wait for; this counts as ended, with lastExit_ left at -1, as after death by a
        // signal.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            ended = true;
            if (r == pid_ && WIFEXITED(status)) {
                lastExit_ = WEXITSTATUS(status);
            }
            break;
        }
        // Checked after waitpid, so even a limit of zero notices a node that has already ended.
        if (Clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    nettest::UnregisterProcess(pid_);
    pid_ = -1;
    return ended;
}

std::string Host::ReadFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// To be called once per host, before the traffic of interest: loading the same table again appends
// its rules, and each handshake would then count twice.
void Host::InstallConnectionCounters() {
    if (NftTool() == nullptr) {
        throw std::runtime_error("nft (nftables) is not installed");
    }
    // Output hook of this host: every connection it opens to a session server (its own
    // included, which goes over loopback) and every one its session server accepts.
    const std::string rules =
        "table inet zorvabench {\n"
        "  counter opened { }\n"
        "  counter accepted { }\n"
        "  chain out {\n"
        "    type filter hook output priority 0; policy accept;\n"
        "    tcp dport 8888 tcp flags & (syn | ack) == syn counter name opened\n"
        "    tcp sport 8888 tcp flags & (syn | ack) == (syn | ack) counter name accepted\n"
        "  }\n"
        "}\n";
    // The rules go in through standard input, so no file is needed. Since nft runs in this host's
    // namespace, the counters see no other host's packets.
    const ToolResult r = RunTool({NftTool(), "-f", "-"}, ns_, rules);
    if (r.exitCode != 0) {
        throw std::runtime_error("nft in " + ns_ + " failed: " + r.output);
    }
}

Host::Connections Host::ReadConnectionCounters() const {
    Connections c;
    const auto packets = [this](const char* name) -> std::uint64_t {
        const ToolResult r =
            RunTool({NftTool(), "list", "counter", "inet", "zorvabench", name}, ns_);
        const auto at = r.output.find("packets ");
        // The offset 8 is the length of "packets ", so "packets 5 bytes 300" gives 5. Output
        // without that word, as when the counters are not installed, gives 0.
        return at == std::string::npos ? 0 : std::strtoull(r.output.c_str() + at + 8, nullptr, 10);
    };
    c.opened = packets("opened");
    c.accepted = packets("accepted");
    return c;
}

// ---------------------------------------------------------------------------------------

void Segment::Ip(const std::vector<std::string>& args) {
    // The constructor has already made sure that IpTool() is not null; a string must not be built
    // from a null pointer.
    std::vector<std::string> argv{IpTool()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = RunTool(argv);
    if (r.exitCode != 0) {
        throw std::runtime_error("ip " + Joined(args) + " failed: " + r.output);
    }
}

Segment::Segment() {
    const std::string why = NamespacesUnavailable();
    if (!why.empty()) {
        throw std::runtime_error(why);
    }
    nettest::PrepareCleanup();
    const int seq = ++g_sequence;
    const int pid = static_cast<int>(::getpid());
    const std::string tag = std::to_string(pid) + "-b" + std::to_string(seq);
    prefix_ = std::string(nettest::kNamespacePrefix) + tag + "-";
    // Keeps the third octet between 20 and 219. Process 1234 with its first segment gives (8638 +
    // 1) % 200 = 39, so the subnet is 10.77.59.0.
    const std::uint32_t third = 20u + static_cast<std::uint32_t>((pid * 7 + seq) % 200);
    subnet_ = (10u << 24) | (77u << 16) | (third << 8);

    std::string pattern = (std::filesystem::temp_directory_path() /
                           (std::string(nettest::kFolderPrefix) + tag + "-XXXXXX"))
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp has replaced the X's in place, so `pattern` now holds the real path.
    folder_ = pattern;
    nettest::RegisterFolder(folder_.string());

    hub_ = prefix_ + "hub";
    // Registered before it is created, so a run that breaks off between the two steps leaves no
    // namespace unknown to the cleanup.
    nettest::RegisterNamespace(hub_);
    namespaces_.push_back(hub_);
    Ip({"netns", "add", hub_});
    Ip({"-n", hub_, "link", "add", "br0", "type", "bridge"});
    Ip({"-n", hub_, "link", "set", "br0", "up"});
}

Segment::~Segment() {
    StopAll(std::chrono::seconds(10));
    hosts_.clear();
    // In reverse order of creation, so the hub with its bridge goes last.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
        nettest::RemoveNamespace(*it);
        nettest::UnregisterNamespace(*it);
    }
    std::error_code ec;
    // Errors are dropped into `ec`, because an exception must not leave a destructor.
    std::filesystem::remove_all(folder_, ec);
    nettest::UnregisterFolder(folder_.string());
}

Host& Segment::AddHost(int octet) {
    // In a /24, 0 is the network itself and 255 its broadcast address. An octet used twice passes
    // this test but fails at "netns add", since the name already exists.
    if (octet <= 0 || octet >= 255) {
        throw std::invalid_argument("host octet out of range");
    }
    const std::string label = "h" + std::to_string(octet);
    const std::string ns = prefix_ + label;
    nettest::RegisterNamespace(ns);
    namespaces_.push_back(ns);
    Ip({"netns", "add", ns});
    const std::string hubEnd = "p" + std::to_string(octet);
    // Both ends are created directly in their namespaces, so every host can call its own eth0 and
    // the port names need to differ only within the hub.
    Ip({"link", "add", hubEnd, "netns", hub_, "type", "veth", "peer", "name", "eth0", "netns", ns});
    Ip({"-n", hub_, "link", "set", hubEnd, "master", "br0", "up"});
    Ip({"-n", ns, "addr", "add", nettest::Dotted(Addr(octet)) + "/24", "brd", "+", "dev", "eth0"});
    // Loopback is down in a new namespace, and the node's connections to its own address need it.
    Ip({"-n", ns, "link", "set", "lo", "up"});
    Ip({"-n", ns, "link", "set", "eth0", "up"});

    const std::filesystem::path dir = folder_ / label;
    std::filesystem::create_directories(dir);
    // Each Host has its own allocation, so references handed out earlier stay valid when more
    // hosts are added.
    hosts_.push_back(std::make_unique<Host>(*this, octet, ns, dir));
    // The temporary stream closes at the end of the statement, so the settings are written before
    // the caller can start the node.
    std::ofstream(dir / "Zorva.ini", std::ios::binary)
        << "[Zorva]\r\nusername=" << hosts_.back()->userName() << "\r\n";
    return *hosts_.back();
}

void Segment::StopAll(std::chrono::milliseconds limit) {
    // All nodes are signalled before any is waited for, so they shut down side by side and share
    // one deadline.
    for (auto& h : hosts_) {
        h->SignalNode(SIGTERM);
    }
    const auto end = Clock::now() + limit;
    for (auto& h : hosts_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Past the deadline `left` is negative; each remaining node still gets 100 ms, so three
        // late ones add about 0.3 s in all.
        h->WaitNode(std::max(left, std::chrono::milliseconds(100)));
    }
}

std::string Segment::ExpectedList(std::vector<const Host*> hosts) {
    std::sort(hosts.begin(), hosts.end(), [](const Host* a, const Host* b) {
        return static_cast<std::int32_t>(a->addr()) < static_cast<std::int32_t>(b->addr());
    });
    std::string text;
    for (const Host* h : hosts) {
        text += std::to_string(h->addr()) + "\r\n" + h->userName() + "\r\n";
    }
    return text;
}

}  // namespace zorva::bench
