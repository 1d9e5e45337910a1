#pragma once

// Collected timings and the rows of the result table.
//
// Every figure is printed on standard output as one tab-separated line
//     row <TAB> figure <TAB> value <TAB> goal <TAB> floor <TAB> met
// which bench/run.sh gathers into the table; everything else goes to standard error.

#include <chrono>
#include <string>
#include <vector>

namespace zorva::bench {

class Samples {
  public:
    void Add(std::chrono::nanoseconds d) {
        values_.push_back(static_cast<double>(d.count()) / 1e6);
    }
    void AddMs(double ms) { values_.push_back(ms); }
    std::size_t size() const { return values_.size(); }
    // Nearest-rank percentile in milliseconds (p in 0..100); 0 when empty.
    double Percentile(double p) const;
    double Median() const { return Percentile(50); }
    double Max() const { return Percentile(100); }

  private:
    std::vector<double> values_;
};

// "1.23 ms" with a sensible number of digits.
std::string FormatMs(double ms);
std::string FormatNumber(double value, int decimals);

// met: "yes", "no" or "-" (no goal, or nothing measured).
void PrintRow(const std::string& figure, const std::string& value, const std::string& goal,
              const std::string& floor, const std::string& met);

inline std::string Met(bool ok) {
    return ok ? "yes" : "no";
}

// A progress or diagnostic line on standard error.
void Note(const std::string& text);

}  // namespace zorva::bench
