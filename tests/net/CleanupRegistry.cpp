/*
 * Keeps a record of the processes, network namespaces and folders a test run creates, so that they
 * can be removed even when the run dies from a signal. Normal code registers and unregisters
 * entries under a mutex, while the signal handler reads the same fixed slots through atomic flags
 * without locking. PrepareCleanup installs that handler and first clears what earlier, ended runs
 * left behind; until it has run, registered entries are only recorded.
 */
#include "tests/net/CleanupRegistry.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace zorva::nettest {

namespace {

constexpr int kSlots = 256;
constexpr std::size_t kPathMax = 256;

// Fixed storage the signal handler can read without allocating: a slot is filled first and
// then published by its flag.
struct PidSlots {
    // Zero marks a free slot, which the static storage of g_processes gives at start.
    std::atomic<pid_t> pid[kSlots];
};
struct PathSlots {
    char path[kSlots][kPathMax];
    std::atomic<bool> used[kSlots];
};

PidSlots g_processes;
PathSlots g_namespaces;  // full paths /run/netns/<name>
PathSlots g_folders;
std::mutex g_registryMutex;  // writers only; the handler never takes it

constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                   SIGSEGV, SIGBUS,  SIGFPE, SIGILL};
// Indexed by signal number; filled when the handlers are installed and read back by the handler to
// restore them.
struct sigaction g_previous[NSIG];

std::string NamespacePath(const std::string& name) {
    return "/run/netns/" + name;
}

void AddPath(PathSlots& slots, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // The terminating zero must fit as well, so 255 characters is the longest path kept; a longer
    // one, or one that finds all slots taken, is not recorded.
    if (path.size() >= kPathMax) return;
    for (int i = 0; i < kSlots; ++i) {
        if (!slots.used[i].load()) {
            std::memcpy(slots.path[i], path.c_str(), path.size() + 1);
            slots.used[i].store(true);
            return;
        }
    }
}

void RemovePath(PathSlots& slots, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (int i = 0; i < kSlots; ++i) {
        if (slots.used[i].load() && path == slots.path[i]) {
            // Only the flag is cleared: the old text stays until AddPath reuses the slot.
            slots.used[i].store(false);
            return;
        }
    }
}

// Deleting a tree through the filesystem library would allocate, which a signal handler must not
// do, so a child process runs rm with an argument list built on the stack. Waiting for the child
// makes the folders go one after another.
void RemoveFolderFromHandler(const char* path) {
    pid_t child = ::fork();
    if (child == 0) {
        char rm[] = "/bin/rm";
        char flags[] = "-rf";
        char* argv[] = {rm, flags, const_cast<char*>(path), nullptr};
        char* envp[] = {nullptr};
        ::execve(rm, argv, envp);
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// The order matters: processes are killed and reaped before the namespaces and folders they may be
// using are taken away. All are killed before the first wait, so they end side by side.
void OnFatalSignal(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        pid_t p = g_processes.pid[i].load();
        if (p > 0) ::kill(p, SIGKILL);
    }
    for (int i = 0; i < kSlots; ++i) {
        pid_t p = g_processes.pid[i].load();
        if (p > 0) ::waitpid(p, nullptr, 0);
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_namespaces.used[i].load()) {
            ::umount2(g_namespaces.path[i], MNT_DETACH);
            ::unlink(g_namespaces.path[i]);
        }
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_folders.used[i].load()) RemoveFolderFromHandler(g_folders.path[i]);
    }
    // Hand the signal on to whoever handled it before (the default action, or a sanitizer).
    ::sigaction(sig, &g_previous[sig], nullptr);
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    // The signal is blocked while its own handler runs, so the raised one is delivered to the
    // restored handler only after this function returns.
    if (!fault) ::raise(sig);
    // A fault comes back at once when the instruction runs again, now to the old handler.
}

bool ProcessGone(std::string_view pidText) {
    char* end = nullptr;
    std::string text(pidText);
    long pid = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || pid <= 0) return false;
    // Signal 0 sends nothing and only checks the pid. A refusal for lack of permission (EPERM)
    // means the process exists, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// "<prefix><pid>-..." made by a process that has ended.
bool LeftoverOfDeadRun(const std::string& name, std::string_view prefix) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. With the prefix cut off, "4711-a" yields "4711" for the pid check.
    if (name.rfind(prefix, 0) != 0) return false;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    return ProcessGone(rest.substr(0, dash));
}

}  // namespace

// Entries of this run and of others still running stay, because the pid in their names is alive.
// Passing an error code keeps a missing /run/netns from throwing; the loop then has nothing to
// visit.
void RemoveLeftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        std::string name = entry.path().filename().string();
        if (LeftoverOfDeadRun(name, kNamespacePrefix)) RemoveNamespace(name);
    }
    auto temp = std::filesystem::temp_directory_path(ec);
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
        std::string name = entry.path().filename().string();
        if (LeftoverOfDeadRun(name, kFolderPrefix)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

void PrepareCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        RemoveLeftovers();
        for (int sig : kHandledSignals) {
            struct sigaction action {};
            action.sa_handler = OnFatalSignal;
            sigemptyset(&action.sa_mask);
            // The action falls back to the default on entry, so a second signal of the same kind
            // does not start the cleanup again.
            action.sa_flags = SA_RESETHAND;
            ::sigaction(sig, &action, &g_previous[sig]);
        }
    });
}

void RegisterProcess(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (auto& slot : g_processes.pid) {
        // A failed exchange writes the slot's current pid into this variable, so it has to be zero
        // again for each slot.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

// Call this once the process has been reaped: its pid can be given to another process, which the
// handler would then kill.
void UnregisterProcess(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (auto& slot : g_processes.pid) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void RegisterNamespace(const std::string& name) {
    AddPath(g_namespaces, NamespacePath(name));
}
void UnregisterNamespace(const std::string& name) {
    RemovePath(g_namespaces, NamespacePath(name));
}
void RegisterFolder(const std::string& path) {
    AddPath(g_folders, path);
}
void UnregisterFolder(const std::string& path) {
    RemovePath(g_folders, path);
}

bool RemoveNamespace(const std::string& name) {
    std::string path = NamespacePath(name);
    ::umount2(path.c_str(), MNT_DETACH);
    // A name that is already gone counts as removed. The result of the unmount is not checked,
    // since the unlink decides.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace zorva::nettest
