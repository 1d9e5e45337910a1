/*
 * Finds a system program and runs it as a child whose standard output comes back through a pipe.
 * The parent first reads until the tool closes its output, then collects the exit status; one
 * deadline covers both phases, and passing it means SIGKILL. On every path after a successful fork
 * the child is waited for, so that no zombie stays behind.
 */
#include "app/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zorva {

std::optional<std::filesystem::path> FindSystemTool(std::string_view name) {
    // The order is the order of preference: the first folder with an executable entry wins.
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<ToolOutput> RunTool(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit, std::size_t maxOutput) {
    // Everything the child needs is made before fork(): a process with threads may only
    // make plain system calls in the child.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not grow or change from here until
    // execve.
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // This is the child's whole environment: nothing is inherited, and the C locale keeps the
    // output untranslated.
    char* const noEnvironment[] = {const_cast<char*>("LC_ALL=C"), nullptr};

    int pipeFds[2];
    // The copies dup2 makes lose the close-on-exec flag, so the tool keeps only its three standard
    // streams. The parent must close its own write end after the fork, or read would never report
    // the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(nullFd, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(nullFd, 2);
        ::execve(argv[0], argv.data(), noEnvironment);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (nullFd >= 0) {
        ::close(nullFd);
    }
    if (child < 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }

    ToolOutput result;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one left counts as expired.
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            continue;  // the time check above ends it
        }
        char buffer[8192];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // the tool closed its output
        }
        // With maxOutput 100 and 90 bytes held, a read of 50 adds 10. Reading goes on after the
        // limit is reached, because a tool facing a full pipe would block.
        const std::size_t room = maxOutput - std::min(maxOutput, result.out.size());
        result.out.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    ::close(pipeFds[0]);
    int status = 0;
    for (;;) {
        // After a kill the wait may block, as the end is certain; otherwise the child is polled
        // every 5 ms so that the deadline still applies.
        const pid_t done = ::waitpid(child, &status, killed ? 0 : WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        if (done == 0 && std::chrono::steady_clock::now() >= end) {
            ::kill(child, SIGKILL);  // it closed its output but goes on running
            killed = true;
        } else if (done == 0) {
            ::usleep(5000);
        }
    }
    // A child whose execve fails ends with 127, which arrives here as an ordinary exit code.
    result.exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace zorva
