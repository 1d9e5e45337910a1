#include "app/HeadlessNode.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "app/TerminalText.h"
#include "net/LocalNode.h"
#include "panes/BoardRenderer.h"
#include "store/FileWatcher.h"

namespace zorva {

namespace {

void WriteEventLine(const std::string& text) {
    const std::string line = EventLine(text);
    // One write per line, so that lines of different threads never mix.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);  // ends the signal thread itself
    return set;
}

}  // namespace

bool StartInstantFromEnvironment(long long* epochMilliseconds) {
    const char* text = std::getenv("ZORVA_START_AT");
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0) {
        return false;
    }
    *epochMilliseconds = value;
    return true;
}

int RunHeadless() {
    InitSettingsPath();
    SingleInstanceGuard guard;
    if (!guard.Acquire()) {
        return 0;  // another node runs on this host
    }

    // Every thread started from here on inherits the blocked stop signals; only the signal
    // thread takes them.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    LocalNode node(NodeOptionsFromEnvironment());
    node.SetEventHandler(WriteEventLine);
    std::thread signalThread([&node, signals] {
        for (;;) {
            int number = 0;
            if (sigwait(&signals, &number) != 0) {
                continue;
            }
            if (number == SIGUSR1) {
                return;
            }
            node.RequestStop();
        }
    });
    const auto endSignalThread = [&] {
        pthread_kill(signalThread.native_handle(), SIGUSR1);
        signalThread.join();
    };

    StopSignal& stop = node.context().stop;
    auto start = StopSignal::Clock::now();
    long long startAt = 0;
    if (StartInstantFromEnvironment(&startAt)) {
        const auto target =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(startAt));
        const auto wait = std::chrono::duration_cast<StopSignal::Clock::duration>(
            target - std::chrono::system_clock::now());
        if (wait > StopSignal::Clock::duration::zero()) {
            start += wait;
            stop.SleepUntil(start);
        }
    }
    if (stop.IsRaised()) {
        endSignalThread();
        return 0;
    }

    const int nView = ReadSettingInt("view", 10);
    const bool autoView = ReadSettingBool("autoview", true);
    const bool viewIp = ReadSettingBool("viewip", false);

    // Counted from the agreed instant, so that nodes started together search together.
    node.BringUp(start);
    node.StartWatchdogs();
    FileWatcher watcher({},
                        FileWatcher::Callbacks{
                            [] {}, [autoView] { return autoView; }, [nView] { RenderBoard(nView); },
                            nullptr,  // no unread count without a window
                        });
    if (!stop.IsRaised()) {
        watcher.Start();
    }
    while (!stop.IsRaised()) {
        stop.SleepFor(std::chrono::hours(1));
    }
    watcher.RequestStop();
    watcher.WaitStopped();

    // What the panes of the window write when they close, then the node's own end.
    WriteSettingInt("view", nView);
    WriteSettingInt("autoview", autoView ? 1 : 0);
    WriteSettingInt("viewip", viewIp ? 1 : 0);
    node.Shutdown();
    endSignalThread();
    return 0;
}

}  // namespace zorva
