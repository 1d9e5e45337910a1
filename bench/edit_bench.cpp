// The message edit dialog on a log of 100,000 records: loading it, and rewriting it (the
// scratch file, the carried-over tail, the new log flushed to disk and renamed over the
// old one). The log lives in a temporary folder under /var/tmp, removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dialogs/MessageEditModel.h"
#include "store/TextFile.h"

namespace {

constexpr int kRecords = 100000;

std::filesystem::path g_dir;

void WriteLog() {
    std::mt19937 random(3);
    std::vector<int> order(kRecords);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);  // out of time order, as logs get
    std::string log;
    for (int i : order) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2003/05/%02d %02d:%02d:%02d[%03d]\n", 1 + i / 86400,
                      i / 3600 % 24, i / 60 % 60, i % 60, i % 1000);
        log += stamp;
        log += i % 5 == 0 ? " taro  hana \n" : "\n";
        log += "user" + std::to_string(i % 17) + "\n";
        log += std::string(40 + random() % 120, 'm') + "&amp;<BR>\n";
    }
    const std::string disk = zorva::ToDiskText(log);
    std::FILE* out = std::fopen((g_dir / "message.txt").c_str(), "wb");
    std::fwrite(disk.data(), 1, disk.size(), out);
    std::fclose(out);
    std::fprintf(stderr, "log: %d records, %zu bytes in %s\n", kRecords, disk.size(),
                 g_dir.c_str());
}

void BM_EditLoad(benchmark::State& state) {
    for (auto _ : state) {
        zorva::MessageEditModel model;
        if (!model.Load(g_dir) || model.Labels().size() != kRecords) {
            state.SkipWithError("load failed");
            break;
        }
    }
}
BENCHMARK(BM_EditLoad)->Unit(benchmark::kMillisecond);

void BM_EditRewrite(benchmark::State& state) {
    zorva::MessageEditModel model;
    model.Load(g_dir);
    for (auto _ : state) {
        if (model.Rewrite(g_dir)) {
            state.SkipWithError("rewrite failed");
            break;
        }
    }
}
BENCHMARK(BM_EditRewrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = "/var/tmp/zorva-edit-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = pattern;
    WriteLog();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    return 0;
}
