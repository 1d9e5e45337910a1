// Board refresh: from the append of a record to B's message.txt (made here, with the
// program's own AppendMessageLog, as a session handler makes it) until the board shows it.
//
// Window-free node: until B's ViewFile.html holds the record (inotify on B's folder: the
// page is replaced by a rename).
//
// Window (--window): B runs the window under Xvfb with ZORVA_BOARD_EVENTS=1; a window that
// supports it writes the line "zorva: board shown" on standard error each time the board
// pane has finished loading the page, and the figure runs until the first such line that
// comes after the append and after the page holds the record. A window without the line
// leaves the figure "not measured". Its floor: the same window writes "zorva: engine round
// trip N ms" 20 ms after each board shown, the time of an empty call into the page and back
// (the engine's own carrying of a call, which every refresh in place pays).
//
// Appends come at random gaps of 30 to 130 ms, so that they fall at every point of a
// polling period.

#include <sys/inotify.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "bench/netbench/Benches.h"
#include "bench/netbench/Figures.h"
#include "bench/netbench/FolderEvents.h"
#include "panes/Composer.h"
#include "store/MessageLog.h"

namespace zorva::bench {

namespace {

constexpr const char* kShownLine = "zorva: board shown";
constexpr const char* kRoundTripLine = "zorva: engine round trip ";

std::size_t CountLines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++n;
    }
    return n;
}

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The times of the window's lines "zorva: engine round trip N ms".
Samples RoundTrips(const std::string& text) {
    Samples samples;
    const std::string mark = kRoundTripLine;
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        samples.AddMs(std::strtod(text.c_str() + at + mark.size(), nullptr));
    }
    return samples;
}

// The last `bytes` of a file: the newest records of a board, without reading a large one.
std::string ReadTail(const std::filesystem::path& file, std::size_t bytes) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return {};
    }
    const std::streamoff from =
        size > static_cast<std::streamoff>(bytes) ? size - static_cast<std::streamoff>(bytes) : 0;
    in.seekg(from);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A log of about `mib` MiB of ordinary records, written before the node starts.
void WriteLargeLog(const Host& h, int mib) {
    std::ofstream out(h.dir() / "message.txt", std::ios::binary);
    const std::string stamp = "2024/05/07 11:49:26[042]";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) {
        chunk += stamp + "\r\n\r\nbench" + std::to_string(i % 7) + "\r\nrecord " +
                 std::to_string(i) + " of an old conversation, long enough to be a line of " +
                 "ordinary talk<BR>with a second line<BR>\r\n";
    }
    const std::uint64_t want = static_cast<std::uint64_t>(mib) << 20;
    for (std::uint64_t written = 0; written < want; written += chunk.size()) {
        out << chunk;
    }
}

}  // namespace

int RunBoardRefresh(int count, bool window, int logMib) {
    const bool viewAll = logMib > 0;
    const std::string figure =
        std::string(window ? "Board refresh, window under Xvfb"
                           : "Board refresh, window-free node") +
        (viewAll ? ", \"すべて表示\" on a " + std::to_string(logMib) + " MiB log" : "");
    // The window must show a new record within 5 ms; the node alone keeps its 20 ms. With
    // every record shown, a refresh should cost what the new record costs: no goal in ms.
    const double goalMs = viewAll ? 0 : window ? 5 : 20;
    const std::string goal =
        viewAll ? "in proportion to the new records" : "< " + FormatNumber(goalMs, 0) + " ms";
    Segment segment;
    Host& b = segment.AddHost(2);
    if (viewAll) {
        WriteLargeLog(b, logMib);
        std::ofstream(b.dir() / "Zorva.ini", std::ios::binary | std::ios::app) << "view=-1\r\n";
    }
    if (window) {
        if (!b.StartWindow({{"ZORVA_BOARD_EVENTS", "1"}})) {
            Note("board: Xvfb did not come up");
            PrintRow(figure + ", p90", "not measured: no Xvfb", goal, "-", "-");
            return 1;
        }
    } else {
        b.StartNode();
    }
    if (!WaitForFile(b, "iplist.txt", Segment::ExpectedList({&b}), std::chrono::seconds(30))) {
        Note("board: the node on B did not come up");
        PrintRow(figure + ", p90", "not measured", goal, "-", "-");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(window ? 3 : 1));  // first render done
    if (viewAll) {
        // The first board of the whole log: until the page has it all and the window says so.
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until &&
               (ReadTail(b.dir() / "ViewFile.html", 1024).find("</HTML>") == std::string::npos ||
                (window && CountLines(ReadWhole(b.StderrPath()), kShownLine) == 0))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const auto limit = std::chrono::seconds(viewAll ? 60 : window ? 5 : 2);

    FolderEvents events;
    events.Watch(b.dir(), IN_MOVED_TO | IN_CLOSE_WRITE);
    const int errWatch = window ? events.Watch(segment.folder(), IN_MODIFY) : -1;
    const std::string errName = b.StderrPath().filename().string();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gapMs(30, 130);
    Samples samples;
    int missed = 0;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
        events.Wait(std::chrono::milliseconds(0));  // drop what came before
        const std::string marker =
            "boardprobe-" + std::to_string(i) + "-" + std::to_string(random());
        const std::string record = BuildRecord(CurrentTimeStamp(), "bench", EscapeBody(marker));
        const std::size_t shownBefore =
            window ? CountLines(ReadWhole(b.StderrPath()), kShownLine) : 0;
        const Clock::time_point start = Clock::now();
        if (AppendMessageLog(record, b.dir())) {
            Note("board: append failed");
            return 1;
        }
        const Clock::time_point end = start + limit;
        bool pageHolds = false;
        bool seen = false;
        while (!seen && Clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            for (const auto& e : events.Wait(left)) {
                if (!pageHolds && e.name == "ViewFile.html" &&
                    ReadTail(b.dir() / "ViewFile.html", 256 * 1024).find(marker) !=
                        std::string::npos) {
                    pageHolds = true;
                    if (!window) {
                        samples.Add(e.at - start);
                        seen = true;
                        break;
                    }
                }
                if (window && pageHolds && e.watch == errWatch && e.name == errName &&
                    CountLines(ReadWhole(b.StderrPath()), kShownLine) > shownBefore) {
                    samples.Add(e.at - start);
                    seen = true;
                    break;
                }
            }
        }
        if (!seen) {
            ++missed;
            if (window && i == 0) {
                break;  // the window does not report its board loads
            }
        }
    }
    Note("board: " + std::to_string(samples.size()) + " shown, " + std::to_string(missed) +
         " not within the limit; median " + FormatMs(samples.Median()) + ", p90 " +
         FormatMs(samples.Percentile(90)) + ", max " + FormatMs(samples.Max()));
    if (samples.size() == 0) {
        PrintRow(figure + ", p90", "not measured", goal, "-", "-");
        return window ? 0 : 1;
    }
    const std::string n = " (n=" + std::to_string(samples.size()) + ")";
    // Beside the window's figures, the engine's floor from the same run (none in the node).
    const Samples floor = window ? RoundTrips(ReadWhole(b.StderrPath())) : Samples();
    const bool hasFloor = floor.size() > 0;
    PrintRow(figure + ", median" + n, FormatMs(samples.Median()), "-",
             hasFloor ? FormatMs(floor.Median()) + " (an empty call into the page and back)" : "-",
             "-");
    PrintRow(figure + ", p90" + n, FormatMs(samples.Percentile(90)), goal,
             hasFloor ? FormatMs(floor.Percentile(90)) : "-",
             viewAll ? "-" : Met(samples.Percentile(90) < goalMs && missed == 0));
    return 0;
}

}  // namespace zorva::bench
