/*
 * Turns timings into the benchmark's figures: picks percentiles out of the collected samples,
 * formats numbers as text, and writes result rows to standard output and remarks to standard
 * error.
 */
#include "bench/netbench/Figures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zorva::bench {

double Samples::Percentile(double p) const {
    if (values_.empty()) {
        return 0;
    }
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // With 5 samples p = 50 gives rank 3, so index 2; p = 0 gives rank 0, which is held at index
    // 0.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

std::string FormatNumber(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string FormatMs(double ms) {
    const int decimals = ms < 1 ? 3 : ms < 10 ? 2 : ms < 100 ? 1 : 0;
    return FormatNumber(ms, decimals) + " ms";
}

void PrintRow(const std::string& figure, const std::string& value, const std::string& goal,
              const std::string& floor, const std::string& met) {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), goal.c_str(),
                floor.c_str(), met.c_str());
    // Flushed after each row, so that rows already measured are not lost if a later benchmark
    // crashes.
    std::fflush(stdout);
}

void Note(const std::string& text) {
    const std::string line = "  " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zorva::bench
