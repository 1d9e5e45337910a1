// The board of one web page and an archive page, on logs of 1 MiB and 100 MiB, beside the
// plain board (N = 10 each):
//   PageBoard_recent: a page linked by every 50th record, so the last ten are near the end;
//   PageBoard_rare:   a page linked only by ten records at the start of the log;
//   PageBoard_none:   a page no record links to (the whole log is searched);
//   ArchivePage:      the log's copy as archive message1.txt.
//
// The logs are generated once into $ZORVA_BENCH_DIR (default /var/tmp/zorva-bench) and
// reused by later runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "panes/ArchivePage.h"
#include "panes/BoardRenderer.h"
#include "panes/Composer.h"
#include "panes/PageBoard.h"
#include "store/TextFile.h"

namespace {

// Times board rendering against a log whose links sit at known places, so how far a search must go
// is decided by the page asked for. The main function first makes or finds the log folder for a
// size, then registers the benchmarks with that folder as an argument; nothing is timed until the
// registered set is run at the end. The benchmark bodies check the last anchor of the result, so a
// rendering that finds the wrong number of records is reported as an error and not as a fast time.
constexpr int kView = 10;
constexpr const char* kRecent = "http://often.example/page";
constexpr const char* kRare = "http://rare.example/page";
constexpr const char* kNone = "http://none.example/page";

// An empty variable counts as unset; taken as a path it would put the logs under the current
// directory.
std::filesystem::path BenchFolder() {
    const char* configured = std::getenv("ZORVA_BENCH_DIR");
    return configured && *configured ? std::filesystem::path(configured)
                                     : std::filesystem::path("/var/tmp/zorva-bench");
}

// A log of about `bytes` bytes, made once, with its copy as message1.txt.
std::filesystem::path EnsureLog(const char* name, std::uint64_t bytes) {
    const std::filesystem::path dir = BenchFolder() / (std::string("pageboard-") + name);
    const std::filesystem::path log = dir / "message.txt";
    std::error_code error;
    // The error test matters: on failure file_size returns the largest unsigned value, which would
    // pass the size comparison for a missing log.
    if (std::filesystem::file_size(log, error) >= bytes && !error &&
        std::filesystem::exists(dir / "message1.txt")) {
        return dir;
    }
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "generating %s log in %s ...\n", name, dir.c_str());
    // Written under a temporary name and renamed when complete, so an interrupted run leaves no
    // short message.txt. Opening with "wb" drops what such a run left behind.
    std::FILE* out = std::fopen((dir / "message.txt.part").c_str(), "wb");
    if (out == nullptr) {
        std::perror("bench log");
        std::exit(1);
    }
    // The fixed seed gives the same records whenever a log is generated, which keeps timings
    // comparable between machines.
    std::mt19937 random(42);
    std::uint64_t written = 0;
    std::string chunk;
    // The count grows only when a chunk is flushed, so the loop ends just after a flush with at
    // least `bytes` written, as the reuse check above requires.
    for (std::uint64_t i = 0; written < bytes; ++i) {
        char stamp[40];
        // Record i is stamped i seconds into the year, with random milliseconds: i = 3661 gives
        // 2003/01/01 01:01:01.
        std::snprintf(stamp, sizeof stamp, "2003/%02u/%02u %02u:%02u:%02u[%03u]",
                      static_cast<unsigned>(i / 2678400 % 12 + 1),
                      static_cast<unsigned>(i / 86400 % 28 + 1),
                      static_cast<unsigned>(i / 3600 % 24), static_cast<unsigned>(i / 60 % 60),
                      static_cast<unsigned>(i % 60), static_cast<unsigned>(random() % 1000));
        const std::string text(20 + random() % 300, 'x');
        // The first test wins, so record 0 links to the rare page although it is a multiple of 50.
        // The recent page starts at record 50, and its last ten links lie within the final 500
        // records.
        const char* page = i < 10 ? kRare : i % 50 == 0 ? kRecent : nullptr;
        const std::string body =
            zorva::EmbedUrl(zorva::EscapeBody(text), page != nullptr, page ? page : "", "t");
        chunk += zorva::ToDiskText(
            zorva::BuildRecord(stamp, "user" + std::to_string(random() % 20), body));
        if (chunk.size() > (1 << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            written += chunk.size();
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    if (std::fclose(out) != 0) {
        std::perror("bench log");
        std::exit(1);
    }
    std::filesystem::rename(dir / "message.txt.part", log);
    std::filesystem::copy_file(log, dir / "message1.txt",
                               std::filesystem::copy_options::overwrite_existing);
    return dir;
}

void PlainBoard(benchmark::State& state, std::filesystem::path dir) {
    for (auto _ : state) {
        // Anchors count from 0, so a full board of ten ends at anchor 9.
        if (zorva::RenderBoard(kView, dir).lastAnchor != kView - 1) {
            state.SkipWithError("rendering failed");
            break;
        }
    }
}

void PageBoard(benchmark::State& state, std::filesystem::path dir, std::string page, int expected) {
    const zorva::PageTexts texts{"page", page, "none"};
    for (auto _ : state) {
        const zorva::BoardResult result = zorva::RenderPageBoard(kView, page, texts, dir);
        // With `expected` 0, for the page without links, the last anchor must be -1.
        if (result.error || result.lastAnchor != expected - 1) {
            state.SkipWithError("rendering failed");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
}

void ArchivePage(benchmark::State& state, std::filesystem::path dir) {
    const zorva::PageTexts texts{"archive", "tail", "none"};
    for (auto _ : state) {
        if (zorva::RenderArchivePage(dir, "message1.txt", kView, texts).lastAnchor != kView - 1) {
            state.SkipWithError("rendering failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments before anything is registered.
    benchmark::Initialize(&argc, argv);
    const struct {
        const char* name;
        std::uint64_t bytes;
    } sizes[] = {{"1MiB", 1ull << 20}, {"100MiB", 100ull << 20}};
    for (const auto& size : sizes) {
        // Runs during registration, so generating a log is never part of a measured time; it also
        // happens for sizes that a benchmark filter leaves out.
        const std::filesystem::path dir = EnsureLog(size.name, size.bytes);
        const std::string suffix = std::string("/") + size.name;
        benchmark::RegisterBenchmark(("Board_N10" + suffix).c_str(), PlainBoard, dir)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PageBoard_recent_N10" + suffix).c_str(), PageBoard, dir,
                                     kRecent, kView)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PageBoard_rare_N10" + suffix).c_str(), PageBoard, dir, kRare,
                                     kView)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PageBoard_none_N10" + suffix).c_str(), PageBoard, dir, kNone,
                                     0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ArchivePage_N10" + suffix).c_str(), ArchivePage, dir)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
