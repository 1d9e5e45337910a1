// Rendering the board (N = 10) from logs of 1 MiB, 100 MiB and 1 GiB, next to
// `tail -n 41` (the same 4N + 1 lines) on the same files.
//
// The logs are generated once into $ZORVA_BENCH_DIR (default /var/tmp/zorva-bench) and
// reused by later runs. ZORVA_BENCH_SKIP_1GIB=1 leaves the 1 GiB log out.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "panes/BoardRenderer.h"
#include "store/TextFile.h"

// Times two ways of getting at the newest records of a log: RenderBoard called in this process,
// and a spawned `tail` whose output is thrown away. For each size, main first has EnsureLog find
// or build the log and then registers one benchmark of each kind on the folder it returns. Nothing
// is timed until RunSpecifiedBenchmarks, so generating a log stays out of the figures. The tail
// figures include starting the process and waiting for its end.
extern char** environ;

namespace {

constexpr int kView = 10;

struct LogSize {
    const char* name;
    std::uint64_t bytes;
};

std::filesystem::path BenchFolder() {
    const char* configured = std::getenv("ZORVA_BENCH_DIR");
    // A variable that is set but empty counts as unset.
    return configured && *configured ? std::filesystem::path(configured)
                                     : std::filesystem::path("/var/tmp/zorva-bench");
}

// A log of about `bytes` bytes of plausible records (CR LF on disk), made once.
std::filesystem::path EnsureLog(const LogSize& size) {
    const std::filesystem::path dir = BenchFolder() / size.name;
    const std::filesystem::path log = dir / "message.txt";
    std::error_code error;
    // On a missing file file_size returns the largest value, which passes the size test, so
    // `error` must be checked too, and after the call that sets it.
    if (std::filesystem::file_size(log, error) >= size.bytes && !error) {
        return dir;
    }
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "generating %s log in %s ...\n", size.name, dir.c_str());
    // Written under a temporary name, so an interrupted run leaves no message.txt that a later run
    // would take as finished.
    std::FILE* out = std::fopen((dir / "message.txt.part").c_str(), "wb");
    if (out == nullptr) {
        std::perror("bench log");
        std::exit(1);
    }
    // The fixed seed makes each newly generated log repeat the same random sequence.
    std::mt19937 random(42);
    std::uint64_t written = 0;
    std::string chunk;
    // `i` serves as a clock in seconds: 90061 gives 2003/01/02 01:01:01. `written` moves only when
    // a chunk is flushed, so the log ends somewhat above the requested size.
    for (std::uint64_t i = 0; written < size.bytes; ++i) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2003/%02u/%02u %02u:%02u:%02u[%03u]\n",
                      static_cast<unsigned>(i / 2678400 % 12 + 1),
                      static_cast<unsigned>(i / 86400 % 28 + 1),
                      static_cast<unsigned>(i / 3600 % 24), static_cast<unsigned>(i / 60 % 60),
                      static_cast<unsigned>(i % 60), static_cast<unsigned>(random() % 1000));
        std::string record = stamp;
        record += i % 7 == 0 ? " taro  hana \n" : "\n";
        record += "user" + std::to_string(random() % 20) + "\n";
        const std::size_t bodyLength = 20 + random() % 300;
        std::string body(bodyLength, 'x');
        // Breaks go in at 30, 70, 110 and so on. Four characters replace four, except near the
        // end: a body of 31 has one character left at 30 and grows to 34.
        for (std::size_t k = 30; k < bodyLength; k += 40) {
            body.replace(k, 4, "<BR>");
        }
        // This closes the record's fourth line, the 4 in 4N + 1.
        record += body + "<BR>\n";
        chunk += zorva::ToDiskText(record);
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
    return dir;
}

void RenderBoardBench(benchmark::State& state, std::filesystem::path dir) {
    for (auto _ : state) {
        const zorva::BoardResult result = zorva::RenderBoard(kView, dir);
        // With kView at 10, lastAnchor must be 9; any other board stops the benchmark with an
        // error.
        if (result.error || result.lastAnchor != kView - 1) {
            state.SkipWithError("rendering failed");
            break;
        }
    }
}

void TailBench(benchmark::State& state, std::filesystem::path dir) {
    const std::string file = (dir / "message.txt").string();
    const std::string lines = std::to_string(4 * kView + 1);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"tail", "-n", lines.c_str(), file.c_str(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, "tail", &actions, nullptr,
                                         const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // posix_spawnp returns its error code directly. Testing it first keeps waitpid from
        // running with `child` still 0, which would wait for any child of the process group.
        if (spawned != 0 || ::waitpid(child, &status, 0) != child || status != 0) {
            state.SkipWithError("tail failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* skip = std::getenv("ZORVA_BENCH_SKIP_1GIB");
    // Unset, empty and "0" all keep the 1 GiB log.
    const bool withGiB = !(skip && *skip && std::string(skip) != "0");
    const LogSize sizes[] = {{"1MiB", 1ull << 20}, {"100MiB", 100ull << 20}, {"1GiB", 1ull << 30}};
    for (const LogSize& size : sizes) {
        if (!withGiB && size.bytes == (1ull << 30)) {
            continue;
        }
        const std::filesystem::path dir = EnsureLog(size);
        benchmark::RegisterBenchmark((std::string("RenderBoard_N10/") + size.name).c_str(),
                                     RenderBoardBench, dir)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("TailN41/") + size.name).c_str(), TailBench, dir)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
