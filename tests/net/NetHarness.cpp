/*
 * Builds small networks from Linux network namespaces and runs the program in them: a hub
 * namespace holds a bridge, each host's namespace hangs on it by a veth pair, and a second bridge
 * can be added behind a router. TestNet sets this up and takes it down, Host starts, signals and
 * reaps processes in its namespace and reads the files they leave, and the functions at the end
 * speak the protocol from a host's side. Processes, namespaces and the folder are also entered in
 * the cleanup registry while they exist. NetnsUnavailable should be asked first, since TestNet
 * assumes root rights and the ip tool.
 */
#include "tests/net/NetHarness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/net/CleanupRegistry.h"

extern char** environ;

namespace zorva::nettest {

namespace {

struct ToolResult {
    // Stays -1 when the tool could not be started or was ended by a signal.
    int status = -1;
    std::string output;
};

const char* IpTool() {
    // Searched once and kept for the process. The result may be null, and RunTool turns it into a
    // std::string, so callers need NetnsUnavailable to have found the tool first.
    static const char* found = [] {
        for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            if (::access(candidate, X_OK) == 0) return candidate;
        }
        return static_cast<const char*>(nullptr);
    }();
    return found;
}

// Runs a tool with its output (both streams) collected.
ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
    ToolResult result;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of children that other threads start meanwhile; a write end
    // held there would delay the end of file below. The copies made by dup2 do not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    std::vector<std::string> all{tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which must not change from here on.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = ::fork();
    // A failed execv shows up as status 127 in the result.
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[1024];
    ssize_t n;
    // read reports the end once all write ends are closed, which is why the parent has closed its
    // own. Draining the pipe before waitpid keeps a tool with much output from blocking on a full
    // pipe.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// Tells apart the networks that one test process makes, since their names share the pid.
std::atomic<int> g_netSequence{0};

// Waits for `pid` up to `limit`; the status, or nothing when it is still running.
std::optional<int> WaitFor(pid_t pid, milliseconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
        // The status is checked before the deadline, so a process that has already ended is reaped
        // even with a limit of 0.
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // waitpid fails when, for instance, the process was already reaped; -1 then takes the
        // place of a status.
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string DescribeStatus(int status) {
    // -1 is the harness's own mark from WaitNode and no real wait status, so it is tested before
    // the macros.
    if (status == -1) return "killed by the harness";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::optional<std::string> NetnsUnavailable() {
    // Worked out once per process, from the cheap checks to a real trial: a namespace and a bridge
    // are made and removed again.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0) {
            return std::string(
                "they must run as root (they create network namespaces, veth pairs and a "
                "bridge)");
        }
        if (IpTool() == nullptr) return std::string("the ip tool (iproute2) is not installed");
        PrepareCleanup();
        std::string probe = std::string(kNamespacePrefix) + std::to_string(::getpid()) + "-probe";
        // Registered before it is made, so a signal arriving in between still finds the name.
        RegisterNamespace(probe);
        ToolResult add = RunTool(IpTool(), {"netns", "add", probe});
        ToolResult bridge =
            add.status == 0
                ? RunTool(IpTool(), {"-n", probe, "link", "add", "br0", "type", "bridge"})
                : ToolResult{};
        // Done whether or not the trial worked, and before the results are looked at, so that each
        // return below leaves no registration behind.
        RemoveNamespace(probe);
        UnregisterNamespace(probe);
        if (add.status != 0) {
            return "cannot create a network namespace: " + add.output;
        }
        if (bridge.status != 0) return "cannot create a bridge: " + bridge.output;
        return std::nullopt;
    }();
    return reason;
}

const std::filesystem::path& ProgramPath() {
    static const std::filesystem::path path = ZORVA_PROGRAM;
    return path;
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds limit, milliseconds every) {
    auto end = Clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so the condition is evaluated at least once and again after
        // the last sleep.
        if (condition()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadFileBytes(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty string, so callers can poll for output that does
    // not exist yet.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Measure(const std::string& what, const std::string& value) {
    std::cout << "[ measure  ] " << what << ": " << value << std::endl;
    std::string key;
    // The key becomes an attribute name in the XML report, so other characters turn into "_":
    // "join time (s)" becomes "join_time__s_". The cast matters because isalnum is undefined for
    // negative char values.
    for (char c : what) key.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    ::testing::Test::RecordProperty(key, value);
}

// ---------------------------------------------------------------------------------------
// Host

Host::Host(TestNet& net, std::string label, std::string ns, std::uint32_t addr,
           std::filesystem::path dir, std::string userName, std::string hubEnd)
    : net_(net),
      label_(std::move(label)),
      ns_(std::move(ns)),
      addr_(addr),
      dir_(std::move(dir)),
      userName_(std::move(userName)),
      hubEnd_(std::move(hubEnd)) {}

Host::~Host() {
    // A last resort without a request to end; the orderly stop is in ~TestNet. The waitpid leaves
    // no zombie behind.
    if (nodePid_ > 0) {
        ::kill(nodePid_, SIGKILL);
        ::waitpid(nodePid_, nullptr, 0);
        UnregisterProcess(nodePid_);
    }
}

std::uint32_t Host::mask() const {
    return net_.Mask();
}

pid_t Host::Spawn(const std::vector<std::string>& args, const Env& extra,
                  const std::filesystem::path& out, const std::filesystem::path& err,
                  bool appendOutput, const std::filesystem::path& cwd,
                  const std::filesystem::path& in) {
    // Reported here by name; otherwise the child would just end with code 127.
    if (!std::filesystem::exists(ProgramPath())) {
        throw std::runtime_error("the program is not built: " + ProgramPath().string());
    }
    // Everything the child needs is made before fork(): the child of a process with
    // threads may only make plain system calls.
    std::vector<std::string> all{ProgramPath().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The map keeps one value per name. Entries are split at the first "=", so "A=b=c" keeps the
    // value "b=c".
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied after the inherited environment, so these values win, and among duplicates the last
    // one does.
    for (const auto& [key, value] : extra) envMap[key] = value;
    std::vector<std::string> envEntries;
    for (const auto& [key, value] : envMap) envEntries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envEntries) envp.push_back(e.data());
    envp.push_back(nullptr);

    // `ip netns add` keeps a namespace alive as a file of its name here; a descriptor of that file
    // is what setns takes.
    std::string nsPath = "/run/netns/" + ns_;
    std::string dirText = cwd.empty() ? dir_.string() : cwd.string();
    // The flag closes these descriptors at exec, while the dup2 copies on 0, 1 and 2 stay open for
    // the program.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (appendOutput ? O_APPEND : O_TRUNC);
    Fd nsFd(::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC));
    Fd outFd(::open(out.c_str(), flags, 0644));
    Fd errFd(::open(err.c_str(), flags, 0644));
    // Without an input file the program reads from /dev/null and meets the end of input at once.
    Fd nullFd(::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY | O_CLOEXEC));
    if (!nsFd.valid() || !outFd.valid() || !errFd.valid() || !nullFd.valid()) {
        throw std::runtime_error("cannot prepare the start of a program in " + ns_);
    }
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        // The child dies with the test process (a test killed outright leaves no node).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies after the prctl call. If it died before, the
        // child already has another parent and leaves here.
        if (::getppid() != parent) ::_exit(126);
        // Moves the child alone; the test process stays in its own namespace. The exit codes tell
        // the failed step: 126 parent gone, 125 namespace, 124 folder, 127 execve.
        if (::setns(nsFd.get(), CLONE_NEWNET) != 0) ::_exit(125);
        if (::chdir(dirText.c_str()) != 0) ::_exit(124);
        ::dup2(nullFd.get(), 0);
        ::dup2(outFd.get(), 1);
        ::dup2(errFd.get(), 2);
        // The signal mask is inherited through fork and exec. A SIGTERM blocked in the calling
        // thread would stay blocked in the node, and StopNode would run into its limit.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (child < 0) throw std::runtime_error("fork failed");
    RegisterProcess(child);
    return child;
}

void Host::StartNode(const Env& extra) {
    // NodeRunning also reaps a node that has ended, so such a host can be started again.
    if (NodeRunning()) throw std::runtime_error(label_ + ": node already running");
    // Short check intervals keep the tests quick. Values in `extra` come later in the list and
    // replace these.
    Env env{{"ZORVA_MASTER_CHECK_SECONDS", "3"}, {"ZORVA_PEER_CHECK_SECONDS", "2"}};
    env.insert(env.end(), extra.begin(), extra.end());
    auto base = net_.folder() / label_;
    // The output files are truncated, so Events covers the latest start and nothing from earlier
    // ones.
    nodePid_ =
        Spawn({"--headless"}, env, base.string() + ".node.out", base.string() + ".node.err", false);
    ++nodeStarts_;
}

bool Host::NodeRunning() {
    if (nodePid_ <= 0) return false;
    int status = 0;
    // An end noticed here counts as the node's own doing, and ~TestNet reports it as a failure. A
    // node that a test ends on purpose should therefore be collected with WaitNode.
    if (::waitpid(nodePid_, &status, WNOHANG) == nodePid_) {
        lastStatus_ = status;
        endedByItself_ = true;
        UnregisterProcess(nodePid_);
        nodePid_ = -1;
        return false;
    }
    return true;
}

void Host::SignalNode(int sig) {
    if (nodePid_ > 0) ::kill(nodePid_, sig);
}

int Host::WaitNode(milliseconds limit) {
    if (nodePid_ <= 0) return -1;
    // Past the limit the node is killed and reaped, and the -1 below records that. Otherwise the
    // raw wait status is returned, not the exit code.
    std::optional<int> status = WaitFor(nodePid_, limit);
    if (!status) {
        ::kill(nodePid_, SIGKILL);
        ::waitpid(nodePid_, nullptr, 0);
    }
    UnregisterProcess(nodePid_);
    nodePid_ = -1;
    lastStatus_ = status.value_or(-1);
    return lastStatus_;
}

int Host::StopNode(int sig, milliseconds limit) {
    // Here -1 means that there was no node to stop, the same value that WaitNode gives for a
    // killed one.
    if (!NodeRunning()) return -1;
    SignalNode(sig);
    return WaitNode(limit);
}

std::string Host::NodeStderr() const {
    return ReadFileBytes(net_.folder() / (label_ + ".node.err"));
}

std::vector<std::string> Host::Events() const {
    std::vector<std::string> events;
    std::istringstream in(NodeStderr());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // rfind with position 0 is a prefix test; other stderr lines, such as a sanitizer's, are
        // left out.
        if (line.rfind("zorva: ", 0) == 0) events.push_back(line);
    }
    return events;
}

bool Host::HasEvent(std::string_view line) const {
    return CountEvents(line) > 0;
}

bool Host::WaitEvent(std::string_view line, milliseconds limit) const {
    // Looks at the whole output since the last start, so an event printed earlier satisfies the
    // wait at once. To await a repetition, compare CountEvents instead.
    return WaitUntil([&] { return HasEvent(line); }, limit);
}

std::size_t Host::CountEvents(std::string_view line) const {
    auto events = Events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), line));
}

std::string Host::LastRole() const {
    std::string role;
    const std::string follows = "zorva: follows master ";
    for (const auto& e : Events()) {
        if (e == "zorva: became master") role = "master";
        if (e.rfind(follows, 0) == 0) role = "follower " + e.substr(follows.size());
    }
    return role;
}

RunResult Host::Run(const std::vector<std::string>& args, const Env& extra, milliseconds limit,
                    const std::filesystem::path& cwd) {
    return RunWithStandardInput(args, extra, limit, cwd, nullptr);
}

RunResult Host::RunWithInput(const std::vector<std::string>& args, const std::string& input,
                             milliseconds limit) {
    return RunWithStandardInput(args, {}, limit, {}, &input);
}

RunResult Host::RunWithStandardInput(const std::vector<std::string>& args, const Env& extra,
                                     milliseconds limit, const std::filesystem::path& cwd,
                                     const std::string* input) {
    // The number keeps the files of each run apart, as in h5.run1.out and h5.run2.out.
    int k = ++runs_;
    auto base = net_.folder() / (label_ + ".run" + std::to_string(k));
    auto out = base.string() + ".out";
    auto err = base.string() + ".err";
    std::filesystem::path in;
    if (input != nullptr) {
        in = base.string() + ".in";
        // The temporary stream is closed at the end of this statement, so the input is complete on
        // disk before Spawn opens it.
        std::ofstream(in, std::ios::binary) << *input;
    }
    auto start = Clock::now();
    pid_t pid = Spawn(args, extra, out, err, false, cwd, in);
    RunResult result;
    std::optional<int> status = WaitFor(pid, limit);
    if (!status) {
        result.timedOut = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    } else {
        // A run ended by a signal gives -1 here, with timedOut left as it was.
        result.exitCode = ExitCodeOf(*status);
    }
    UnregisterProcess(pid);
    result.seconds = SecondsSince(start);
    result.out = ReadFileBytes(out);
    result.err = ReadFileBytes(err);
    return result;
}

RunResult Host::Send(const std::vector<const Host*>& to, const std::string& text,
                     milliseconds limit) {
    std::vector<std::string> args{"send"};
    for (const Host* h : to) {
        args.push_back("--to");
        args.push_back(h->dotted());
    }
    args.push_back(text);
    return Run(args, {}, limit);
}

// ---------------------------------------------------------------------------------------
// TestNet

TestNet::Made::~Made() {
    // Newest first, so the hub, made before the others, goes last.
    for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it) {
        RemoveNamespace(*it);
        UnregisterNamespace(*it);
    }
    if (!folder.empty()) {
        // The error_code form does not report a failed removal by an exception, which must not
        // leave a destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        UnregisterFolder(folder.string());
    }
}

void TestNet::Ip(const std::vector<std::string>& args) {
    ToolResult r = RunTool(IpTool(), args);
    // The exception may leave the TestNet constructor; made_ is already built by then, and its
    // destructor removes what was made so far.
    if (r.status != 0) {
        throw std::runtime_error("ip " + Joined(args) + " failed: " + r.output);
    }
}

TestNet::TestNet() {
    PrepareCleanup();
    int seq = ++g_netSequence;
    int pid = static_cast<int>(::getpid());
    // The pid comes first after the prefix, as RemoveLeftovers needs it to tell whose namespaces
    // and folders these are.
    std::string tag = std::to_string(pid) + "-" + std::to_string(seq);
    prefix_ = std::string(kNamespacePrefix) + tag + "-";

    // One /24 per run; it only exists inside the namespaces made here.
    std::uint32_t third = 20u + static_cast<std::uint32_t>((pid * 7 + seq) % 200);
    subnet_ = (10u << 24) | (77u << 16) | (third << 8);

    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(kFolderPrefix) + tag + "-XXXXXX"))
            .string();
    // mkdtemp writes the name it chose over the X characters, so `pattern` holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    RegisterFolder(folder_.string());
    made_.folder = folder_;

    hub_ = prefix_ + "hub";
    RegisterNamespace(hub_);
    // Noted before the ip call, so that a failure half way is cleaned up as well.
    made_.namespaces.push_back(hub_);
    Ip({"netns", "add", hub_});
    Ip({"-n", hub_, "link", "add", "br0", "type", "bridge"});
    Ip({"-n", hub_, "link", "set", "br0", "up"});
}

TestNet::~TestNet() {
    // A node that ended by itself during the test crashed or gave up: a fault whatever the
    // test checked.
    for (auto& h : hosts_) {
        // NodeRunning has to be called first, because it is the call that notices the end and sets
        // the mark.
        if (!h->NodeRunning() && h->EndedByItself()) {
            ADD_FAILURE() << h->label() << ": the node ended by itself during the test, "
                          << DescribeStatus(h->LastNodeStatus());
        }
    }
    // Every node is asked to end in order at once, then each is waited for; each must end
    // with exit code 0 (a sanitizer's report at exit shows here too).
    std::vector<Host*> running;
    for (auto& h : hosts_) {
        if (h->NodeRunning()) {
            h->SignalNode(SIGTERM);
            running.push_back(h.get());
        }
    }
    // One deadline for all nodes, since they were signalled together: the wait is about 15 s in
    // total, not per node. The floor of 100 ms below lets a late one in the row still be
    // collected.
    auto end = Clock::now() + seconds(15);
    for (Host* h : running) {
        auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        int status = h->WaitNode(std::max(left, milliseconds(100)));
        if (status == -1) {
            ADD_FAILURE() << h->label() << ": the node did not end within 15 s of SIGTERM";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << h->label() << ": the node did not end in order on SIGTERM, "
                          << DescribeStatus(status);
        }
    }
    // ZORVA_NET_DUMP=1 shows the state after passing tests too.
    if (::testing::Test::HasFailure() || std::getenv("ZORVA_NET_DUMP") != nullptr) DumpState();
    // The hosts go before made_ is destroyed, so no process is left in a namespace or folder when
    // those are removed.
    hosts_.clear();
}

Host& TestNet::AddHost(int octet, std::string userName, int segment) {
    // Leaves 1 to 253, since 0 is the network, 254 the router's address and 255 the broadcast.
    if (octet <= 0 || octet >= 254) throw std::invalid_argument("host octet out of range");
    if (segment != 0 && (segment != 1 || router_.empty())) {
        throw std::invalid_argument("no such segment (AddRoutedSegment makes segment 1)");
    }
    const std::string bridge = segment == 0 ? "br0" : "br1";
    // Different letters for the two segments let the same octet be used on both: h5 with hub end
    // p5, r5 with q5.
    std::string label = (segment == 0 ? "h" : "r") + std::to_string(octet);
    if (userName.empty()) userName = "host" + std::to_string(octet);
    std::string ns = prefix_ + label;
    RegisterNamespace(ns);
    made_.namespaces.push_back(ns);
    Ip({"netns", "add", ns});
    std::string hubEnd = (segment == 0 ? "p" : "q") + std::to_string(octet);
    // Both ends are created directly in their namespaces, so each host can call its end eth0
    // without a clash.
    Ip({"link", "add", hubEnd, "netns", hub_, "type", "veth", "peer", "name", "eth0", "netns", ns});
    Ip({"-n", hub_, "link", "set", hubEnd, "master", bridge, "up"});
    Ip({"-n", ns, "addr", "add", Dotted(Addr(octet, segment)) + "/24", "brd", "+", "dev", "eth0"});
    Ip({"-n", ns, "link", "set", "lo", "up"});
    Ip({"-n", ns, "link", "set", "eth0", "up"});
    // A host added after the router needs its route to the other segment here; AddRoutedSegment
    // sets it for the hosts that were there before.
    if (!router_.empty()) {
        const int other = 1 - segment;
        Ip({"-n", ns, "route", "add", Dotted(Subnet(other)) + "/24", "via",
            Dotted(Addr(254, segment))});
    }

    std::filesystem::path dir = folder_ / label;
    std::filesystem::create_directories(dir);
    // Written before a node can start, in the folder that Spawn makes its working directory.
    std::ofstream(dir / "Zorva.ini", std::ios::binary)
        << "[Zorva]\r\nusername=" << userName << "\r\n";
    hosts_.push_back(
        std::make_unique<Host>(*this, label, ns, Addr(octet, segment), dir, userName, hubEnd));
    return *hosts_.back();
}

void TestNet::AddRoutedSegment() {
    if (!router_.empty()) return;
    // Another /24 of the same private range; it too exists only inside the namespaces.
    const std::uint32_t third = (subnet_ >> 8) & 0xFFu;
    // Moves the third byte by 100 within 20 to 219, so it differs from the first subnet: 115
    // becomes 215, and 150 wraps round to 50.
    routedSubnet_ = (subnet_ & 0xFFFF0000u) | ((20u + (third - 20u + 100u) % 200u) << 8);
    Ip({"-n", hub_, "link", "add", "br1", "type", "bridge"});
    Ip({"-n", hub_, "link", "set", "br1", "up"});
    const std::string router = prefix_ + "router";
    RegisterNamespace(router);
    made_.namespaces.push_back(router);
    Ip({"netns", "add", router});
    for (int segment : {0, 1}) {
        const std::string leg = "leg" + std::to_string(segment);
        const std::string hubEnd = "rt" + std::to_string(segment);
        Ip({"link", "add", hubEnd, "netns", hub_, "type", "veth", "peer", "name", leg, "netns",
            router});
        Ip({"-n", hub_, "link", "set", hubEnd, "master", segment == 0 ? "br0" : "br1", "up"});
        Ip({"-n", router, "addr", "add", Dotted(Addr(254, segment)) + "/24", "brd", "+", "dev",
            leg});
        Ip({"-n", router, "link", "set", leg, "up"});
    }
    Ip({"-n", router, "link", "set", "lo", "up"});
    // Forwarding is a setting of each namespace; without it the router would not pass packets from
    // one leg to the other.
    Ip({"netns", "exec", router, "sysctl", "-qw", "net.ipv4.ip_forward=1"});
    // Set last, because AddHost takes a non-empty name as the sign that segment 1 and its routes
    // are ready.
    router_ = router;
    for (const auto& h : hosts_) {
        // These hosts are all on segment 0, since AddHost refuses segment 1 while there is no
        // router.
        Ip({"-n", h->ns(), "route", "add", Dotted(Subnet(1)) + "/24", "via", Dotted(Addr(254, 0))});
    }
}

void TestNet::CutRouter() {
    // Cuts the leg to segment 1 alone. Traffic within each segment goes on, and hosts on segment 0
    // still reach their gateway.
    Ip({"-n", hub_, "link", "set", "rt1", "down"});
}

void TestNet::MendRouter() {
    Ip({"-n", hub_, "link", "set", "rt1", "up"});
}

void TestNet::Unplug(const Host& host) {
    // Takes down the hub's end of the pair. The host's own interface keeps its address, so its
    // node meets silence, and Replug needs no new setup.
    Ip({"-n", hub_, "link", "set", host.hubEnd(), "down"});
}

void TestNet::Replug(const Host& host) {
    Ip({"-n", hub_, "link", "set", host.hubEnd(), "up"});
}

std::string TestNet::ExpectedList(std::vector<const Host*> participants) {
    std::sort(participants.begin(), participants.end(), [](const Host* a, const Host* b) {
        return static_cast<std::int32_t>(a->addr()) < static_cast<std::int32_t>(b->addr());
    });
    std::string text;
    for (const Host* h : participants) {
        text += std::to_string(h->addr()) + "\r\n" + h->userName() + "\r\n";
    }
    return text;
}

void TestNet::DumpState() const {
    std::ostringstream out;
    out << "---- state of the test segment " << Dotted(subnet_) << "/24 ----\n";
    for (const auto& h : hosts_) {
        std::string err = h->NodeStderr();
        // Keeps the last 6000 bytes, where the events closest to the failure are.
        if (err.size() > 6000) err = "[...]" + err.substr(err.size() - 6000);
        std::string list = h->PeerListBytes();
        std::string log = h->LogBytes();
        out << "== " << h->label() << " " << h->dotted() << " user '" << h->userName() << "'"
            << (h->NodeEverStarted() ? "" : " (no node)") << "\n";
        if (h->NodeEverStarted()) out << "-- node stderr:\n" << err << "\n";
        out << "-- iplist.txt (" << list.size() << " bytes):\n" << list << "\n";
        out << "-- message.txt: " << log.size() << " bytes\n";
    }
    std::cout << out.str() << std::flush;
}

// ---------------------------------------------------------------------------------------
// Observer probes

bool AnswersProbe(const Host& from, const Host& to, std::string_view circle,
                  std::string_view command, milliseconds limit) {
    // Bound before the question is sent, so that a quick answer is not lost.
    UdpEndpoint answers = from.Udp(8889);
    UdpEndpoint ask = from.Udp();
    if (!answers.ok() || !ask.ok()) {
        ADD_FAILURE() << from.label() << ": cannot open the probe sockets";
        return false;
    }
    ask.SendTo(to.addr(), 8888, HandLaidPacket(from.addr(), from.mask(), circle, command, 0));
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // Worked out anew each time, so stray datagrams from other hosts or with other commands do
        // not stretch the limit.
        auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        auto d = answers.Receive(left);
        if (!d) break;
        auto p = ParseSeenPacket(d->bytes);
        if (d->from == to.addr() && p && p->command == "yesiam") return true;
    }
    return false;
}

std::vector<std::uint32_t> MastersAnswering(const Host& from, milliseconds window) {
    UdpEndpoint answers = from.Udp(9888);
    UdpEndpoint ask = from.Udp(0, true);
    std::vector<std::uint32_t> masters;
    if (!answers.ok() || !ask.ok()) {
        ADD_FAILURE() << from.label() << ": cannot open the search sockets";
        return masters;
    }
    std::uint32_t broadcast = (from.addr() & from.mask()) | ~from.mask();
    ask.SendTo(broadcast, 8888, HandLaidPacket(from.addr(), from.mask(), "none", "master?", 0));
    for (const auto& d : answers.ReceiveAll(window)) {
        auto p = ParseSeenPacket(d.bytes);
        // Repeated answers of one master count once, so two entries mean two masters. The sorting
        // below makes the result comparable whatever the order of arrival.
        if (p && p->command == "iammaster" &&
            std::find(masters.begin(), masters.end(), d.from) == masters.end()) {
            masters.push_back(d.from);
        }
    }
    std::sort(masters.begin(), masters.end());
    return masters;
}

ReadResult Exchange(const Host& from, const Host& to, std::string_view message,
                    milliseconds limit) {
    Fd fd = from.Connect(to);
    if (!fd.valid()) {
        // The failure is recorded and an empty result returned, so the calling test runs on.
        ADD_FAILURE() << from.label() << ": cannot connect to " << to.dotted() << ":8888";
        return {};
    }
    if (!SendAll(fd.get(), message)) {
        // The node may close early on purpose (a refused message); what it sent back and
        // whether it closed still tell the story.
    }
    return ReadUntilClosed(fd.get(), limit);
}

}  // namespace zorva::nettest
