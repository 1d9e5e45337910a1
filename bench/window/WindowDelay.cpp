// The window's event-loop delay while the board of a large log is refreshed: the main
// window on a data folder of its own, its board set to show every record, and a log of
// about 100 MiB. Each refresh appends one record from another thread, as a session
// handler does; the file watcher then has the board rendered and shown. Meanwhile a
// timer on the window's thread ticks every millisecond and notes how long the event loop
// kept it waiting. Prints, per refresh, the time until the board was shown and the
// longest pause, then one summary line (goal: no pause over 50 ms).
//
//   zorva_window_delay [--mib N] [--refreshes N] [--view N|all] [--keep DIR]
//
// Runs under xvfb-run (or QT_QPA_PLATFORM=offscreen). Needs no network: the node stays
// offline.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Settings.h"
#include "app/ui/CQuorlDeckApp.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/WindowFonts.h"
#include "frame/ui/CMainFrame.h"
#include "panes/ui/CQuorlDeckView.h"
#include "store/MessageLog.h"

namespace {

using namespace zorva;

struct Options {
    int mib = 100;
    int refreshes = 5;
    int view = -1;
    std::string keep;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--mib") {
            options.mib = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--refreshes") {
            options.refreshes = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--view") {
            options.view = value == "all" ? -1 : std::atoi(value.c_str());
        } else if (name == "--keep") {
            options.keep = value;
        }
    }
    return options;
}

std::string Stamp(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "2024/%02d/%02d %02d:%02d:%02d[%03d]", 1 + n / 2678400 % 12,
                  1 + n / 86400 % 28, n / 3600 % 24, n / 60 % 60, n % 60, n % 1000);
    return text;
}

// A log of `mib` MiB on disk: records of about 1 KiB, Japanese and ASCII.
void WriteLog(const std::filesystem::path& dir, int mib) {
    std::ofstream log(dir / "message.txt", std::ios::binary | std::ios::trunc);
    std::string body;
    while (body.size() < 900) {
        body += "会議の資料を共有フォルダに置きました &amp; 確認をお願いします。 ";
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(mib) << 20;
    std::uint64_t written = 0;
    for (int n = 0; written < limit; ++n) {
        const std::string record =
            Stamp(n) + "\r\n\r\nhanako\r\n" + body + std::to_string(n) + "<BR>\r\n";
        log.write(record.data(), static_cast<std::streamsize>(record.size()));
        written += record.size();
    }
}

// Notes the longest wait of a 1 ms timer on the window's thread, and when each wait over
// 30 ms ended (milliseconds since Reset).
class LoopProbe {
  public:
    LoopProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 gap = now - last_;
            longest_ = std::max(longest_, gap);
            if (gap > 30000000) {
                long_.push_back({(now - start_) / 1000000, gap / 1000000});
            }
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void Reset() {
        last_ = clock_.nsecsElapsed();
        start_ = last_;
        longest_ = 0;
        long_.clear();
    }
    // The longest pause since Reset, less the timer's own period.
    double LongestMs() const {
        const qint64 now = clock_.nsecsElapsed();
        return static_cast<double>(std::max(longest_, now - last_) - 1000000) / 1e6;
    }
    qint64 SinceResetMs() const { return (clock_.nsecsElapsed() - start_) / 1000000; }
    // "+AT ms: LENGTH ms" for every pause over 30 ms since Reset.
    std::string LongPauses() const {
        std::string text;
        for (const auto& [at, length] : long_) {
            text += " +" + std::to_string(at) + ":" + std::to_string(length);
        }
        return text.empty() ? " none" : text;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 start_ = 0;
    qint64 longest_ = 0;
    std::vector<std::pair<qint64, qint64>> long_;
};

// Serves the window's events, sleeping in the event loop between looks at `condition`.
bool WaitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrepareWebEngineEnvironment();
    QApplication app(argc, argv);
    InstallFontSubstitutes();

    std::filesystem::path dir = options.keep;
    const bool temporary = dir.empty();
    if (temporary) {
        dir = std::filesystem::temp_directory_path() /
              ("zorva-window-delay-" + std::to_string(QCoreApplication::applicationPid()));
    }
    std::filesystem::create_directories(dir);
    {
        std::ofstream ini(dir / "Zorva.ini", std::ios::binary | std::ios::trunc);
        ini << "[Zorva]\r\nusername=taro\r\nview=" << options.view << "\r\nautoview=1\r\n";
    }
    InitSettingsPath(dir);
    QElapsedTimer clock;
    clock.start();
    WriteLog(dir, options.mib);
    std::printf("log: %d MiB written in %lld ms; board view %s\n", options.mib,
                static_cast<long long>(clock.elapsed()),
                options.view == -1 ? "all" : std::to_string(options.view).c_str());

    int exitCode = 0;
    {
        auto doc = std::make_unique<CQuorlDeckDoc>(NodeOptions{dir});
        doc->Node().SetUserName("taro");
        auto frame = std::make_unique<CMainFrame>(doc.get(), QSize(1000, 700));
        frame->show();
        CQuorlDeckView* view = frame->m_pBoardView;
        int shown = 0;
        LoopProbe probe;
        qint64 loadStartedAt = -1;
        QObject::connect(view->page(), &QWebEnginePage::loadStarted,
                         [&] { loadStartedAt = probe.SinceResetMs(); });
        // Loaded anew, or (a board that was only extended) changed in place.
        QObject::connect(view, &CQuorlDeckView::boardShown, [&] { ++shown; });
        frame->InitialUpdateFrame();
        clock.restart();
        if (!WaitUntil([&] { return shown > 0; }, 900000)) {
            std::printf("the first board never showed\n");
            return 1;
        }
        std::printf(
            "first board shown after %lld ms, longest pause %.1f ms; pauses over 30 ms "
            "(+at:ms):%s\n",
            static_cast<long long>(clock.elapsed()), probe.LongestMs(), probe.LongPauses().c_str());
        WaitUntil([] { return false; }, 1000);  // settle

        std::vector<double> pauses;
        for (int i = 0; i < options.refreshes; ++i) {
            const int before = shown;
            probe.Reset();
            loadStartedAt = -1;
            clock.restart();
            std::thread append([&dir, i] {
                AppendMessageLog(
                    Stamp(9000000 + i) + "\n\njiro\nrefresh " + std::to_string(i) + "<BR>\n", dir);
            });
            const bool ok = WaitUntil([&] { return shown > before; }, 900000);
            append.join();
            const double pause = probe.LongestMs();
            pauses.push_back(pause);
            const std::string how =
                loadStartedAt < 0 ? std::string("changed in place, no load")
                                  : "load started at +" + std::to_string(loadStartedAt) + " ms";
            std::printf(
                "refresh %d: board shown after %lld ms (%s), "
                "longest pause %.1f ms%s; pauses over 30 ms (+at:ms):%s\n",
                i + 1, static_cast<long long>(clock.elapsed()), how.c_str(), pause,
                ok ? "" : " (not shown within 900 s)", probe.LongPauses().c_str());
            if (!ok) {
                exitCode = 1;
            }
            WaitUntil([] { return false; }, 500);
        }
        const double worst = *std::max_element(pauses.begin(), pauses.end());
        std::printf(
            "window event-loop delay: worst pause %.1f ms over %d refreshes of a %d MiB "
            "log (goal: none over 50 ms) %s\n",
            worst, options.refreshes, options.mib, worst <= 50.0 ? "met" : "NOT met");
        frame->close();
        WaitUntil([&] { return frame->IsClosed(); }, 30000);
        frame.reset();
        doc.reset();
    }
    if (temporary) {
        std::filesystem::remove_all(dir);
    }
    return exitCode;
}
