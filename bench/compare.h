// Interleaved comparison of a figure with its reference, shared by the benchmark programs.
//
// A busy machine makes two sides measured one after the other disagree from run to run. Here both sides
// run in the same process, round after round, in alternating order, each for about the same time per
// round; every round gives one value of the figure (a ratio of the two times, or the time added per
// call), and the minimum and the median over the rounds are printed. The verdict uses the median.
//
// A side is a callable double(std::size_t n) that does n calls and returns the time of one call in
// nanoseconds (negative on failure); Calls() makes one from a callable bool() timed here.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kitbench {

using TSide = std::function<double(std::size_t)>;

// How a round's two times make the figure.
enum class TMeasure {
  Speed,      // reference time / subject time (1.0: as fast as the reference; higher is better)
  TimeRatio,  // subject time / reference time (lower is better)
  AddedNs,    // subject time - reference time per call, in ns (lower is better)
};

inline double NowNs() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

// A side from a callable bool() (false: the call failed), timed over n calls.
template <class F>
TSide Calls(F fn) {
  return [fn](std::size_t n) mutable -> double {
    const double start = NowNs();
    for (std::size_t i = 0; i < n; ++i)
      if (!fn()) return -1.0;
    return (NowNs() - start) / static_cast<double>(n);
  };
}

class TComparison {
 public:
  // Options: --rounds N (at least 5, default 7), --slice SECONDS (per side and round, default 0.2),
  // --filter TEXT (only figures whose name contains it).
  TComparison(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
      if (!std::strcmp(argv[i], "--rounds")) FRounds = std::max(5, std::atoi(argv[i + 1]));
      if (!std::strcmp(argv[i], "--slice")) FSlice = std::max(0.001, std::atof(argv[i + 1]));
      if (!std::strcmp(argv[i], "--filter")) FFilter = argv[i + 1];
    }
  }

  bool Wanted(const std::string& name) const {
    return FFilter.empty() || name.find(FFilter) != std::string::npos;
  }

  // Measures one figure and prints its line; target is the bound the median must meet (>= for Speed,
  // <= otherwise).
  void Compare(const std::string& name, TMeasure measure, double target, const TSide& subject,
               const TSide& reference) {
    if (!Wanted(name)) return;
    // One call of each side warms caches and tells how many calls fill a slice.
    const double s1 = subject(1), r1 = reference(1);
    if (s1 < 0 || r1 < 0) return Fail(name, s1 < 0 ? "the measured side failed" : "the reference failed");
    const std::size_t ns = Count(s1), nr = Count(r1);
    std::vector<double> values, subjectTimes, referenceTimes;
    for (int round = 0; round < FRounds; ++round) {
      double s, r;
      if (round % 2 == 0) {
        s = subject(ns);
        r = reference(nr);
      } else {
        r = reference(nr);
        s = subject(ns);
      }
      if (s < 0 || r < 0) return Fail(name, s < 0 ? "the measured side failed" : "the reference failed");
      subjectTimes.push_back(s);
      referenceTimes.push_back(r);
      values.push_back(measure == TMeasure::Speed ? r / s : measure == TMeasure::TimeRatio ? s / r : s - r);
    }
    const double min = *std::min_element(values.begin(), values.end());
    const double median = Median(values);
    const bool ok = measure == TMeasure::Speed ? median >= target : median <= target;
    const char* what = measure == TMeasure::Speed       ? "speed reference/measured"
                       : measure == TMeasure::TimeRatio ? "time measured/reference"
                                                        : "ns added per call";
    const char* bound = measure == TMeasure::Speed ? ">=" : "<=";
    std::printf("%s: measured %s, reference %s; %s min %.2f median %.2f (target %s %.2f): %s\n", name.c_str(),
                Time(Median(subjectTimes)).c_str(), Time(Median(referenceTimes)).c_str(), what, min, median,
                bound, target, ok ? "yes" : "NO");
    std::fflush(stdout);
    if (!ok) ++FMissed;
  }

  // A figure that could not be measured: reported, and the program's exit status becomes 1.
  void Fail(const std::string& name, const char* why) {
    std::printf("%s: not measured (%s)\n", name.c_str(), why);
    std::fflush(stdout);
    ++FFailed;
  }

  // Prints a figure measured some other way (memory), with its verdict.
  void Report(const std::string& name, const std::string& text, bool ok) {
    if (!Wanted(name)) return;
    std::printf("%s: %s: %s\n", name.c_str(), text.c_str(), ok ? "yes" : "NO");
    std::fflush(stdout);
    if (!ok) ++FMissed;
  }

  // 0 when every figure was measured (a missed target is a verdict, not an error), else 1.
  int Finish() const {
    std::printf("%d figure(s) below target, %d not measured\n", FMissed, FFailed);
    return FFailed ? 1 : 0;
  }

 private:
  std::size_t Count(double nsPerCall) const {
    const double n = FSlice * 1e9 / std::max(nsPerCall, 1.0);
    return static_cast<std::size_t>(std::clamp(n, 1.0, 1e9));
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }
  static std::string Time(double ns) {
    char text[32];
    if (ns >= 1e6) {
      std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e4) {
      std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    } else {
      std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
  }

  int FRounds = 7;
  double FSlice = 0.2;
  std::string FFilter;
  int FMissed = 0;
  int FFailed = 0;
};

// ---- Peak memory (Linux: /proc/self)

// A "Vm...:" field of the process status in KiB; -1 where there is none.
inline long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// Resets the peak resident size ("VmHWM:") to the present one; false where the system cannot.
inline bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace kitbench
