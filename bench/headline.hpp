#pragma once
// Runs the registered benchmarks, remembers each one's time per iteration and
// lets the binary print headline figures ("name: value") computed from them,
// typically ratios of a measured case against a baseline from the same run.
//
// On a shared machine one run of a figure and one of its baseline can land in
// different load. runAndReport with Interleaved{n} therefore runs every
// benchmark n times, the repetitions of all benchmarks shuffled together, and
// a ratio is the median of the n per-repetition ratios, printed with its
// spread (25th to 75th percentile) on a second line "name_spread: p25-p75".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::bench {

// Median and quartiles of a set of values (linear interpolation between
// order statistics); all zero when the set is empty.
struct Spread {
    double median = 0.0;
    double p25 = 0.0;
    double p75 = 0.0;
    std::size_t count = 0;
};

inline double quantileOfSorted(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const auto above = std::min(below + 1, sorted.size() - 1);
    const double frac = at - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * frac;
}

inline Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {quantileOfSorted(values, 0.5), quantileOfSorted(values, 0.25), quantileOfSorted(values, 0.75),
            values.size()};
}

// Which clock a ratio compares. CPU time of the benchmark's thread is
// steadier for single-threaded work on a shared machine.
enum class Time { real, cpu };

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // No colour codes: the headline lines that follow must start clean.
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                auto& times = times_[run.benchmark_name()];
                const auto at = static_cast<std::size_t>(std::max<int64_t>(run.repetition_index, 0));
                if (times.size() <= at) times.resize(at + 1);
                times[at] = {run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
                counters_[run.benchmark_name()] = run.counters;
            }
            // With repetitions the console shows only the aggregates (mean,
            // median, stddev, cv): one line per repetition drowns the table.
            if (run.repetitions <= 1 || run.run_type == Run::RT_Aggregate) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Median real time per iteration in seconds over the repetitions, or 0
    // when the benchmark did not run.
    double seconds(const std::string& name) const { return spread(name, Time::real).median; }
    // Median CPU time per iteration of the benchmark's thread.
    double cpuSeconds(const std::string& name) const { return spread(name, Time::cpu).median; }

    Spread spread(const std::string& name, Time clock) const {
        auto it = times_.find(name);
        if (it == times_.end()) return {};
        std::vector<double> values;
        for (const auto& t : it->second) {
            const double v = clock == Time::real ? t.real : t.cpu;
            if (v > 0) values.push_back(v);
        }
        return spreadOf(std::move(values));
    }

    // measured / baseline per repetition, paired by repetition index; their
    // median and spread. Empty when either did not run.
    Spread ratio(const std::string& measured, const std::string& baseline, Time clock) const {
        auto m = times_.find(measured);
        auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end()) return {};
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(m->second.size(), b->second.size()); ++i) {
            const double top = clock == Time::real ? m->second[i].real : m->second[i].cpu;
            const double bottom = clock == Time::real ? b->second[i].real : b->second[i].cpu;
            if (top > 0 && bottom > 0) ratios.push_back(top / bottom);
        }
        return spreadOf(std::move(ratios));
    }

    double counter(const std::string& name, const std::string& counter) const {
        auto it = counters_.find(name);
        if (it == counters_.end()) return 0.0;
        auto c = it->second.find(counter);
        return c == it->second.end() ? 0.0 : static_cast<double>(c->second);
    }

private:
    struct Times {
        double real = 0.0;
        double cpu = 0.0;
    };
    std::map<std::string, std::vector<Times>> times_;  // by repetition index
    std::map<std::string, benchmark::UserCounters> counters_;
};

inline void headline(const char* name, double value) {
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

// The median on the usual line, then "name_spread: p25-p75".
inline void headline(const char* name, const Spread& s) {
    headline(name, s.median);
    std::printf("%s_spread: %.3f-%.3f\n", name, s.p25, s.p75);
    std::fflush(stdout);
}

// How runAndReport repeats the benchmarks; a flag given on the command line
// wins over these.
struct Interleaved {
    int repetitions = 1;
    double minSecondsPerRepetition = 0.0;  // 0: the library's default
};

namespace detail {

inline bool hasFlag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(flag)) return true;
    }
    return false;
}

}  // namespace detail

// main() body shared by the bench binaries: run everything, then report.
template <typename Report>
int runAndReport(int argc, char** argv, Report report, Interleaved plan = {}) {
    std::vector<std::string> extra;
    if (plan.repetitions > 1) {
        if (!detail::hasFlag(argc, argv, "--benchmark_repetitions"))
            extra.push_back("--benchmark_repetitions=" + std::to_string(plan.repetitions));
        if (!detail::hasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
            extra.push_back("--benchmark_enable_random_interleaving=true");
    }
    if (plan.minSecondsPerRepetition > 0 && !detail::hasFlag(argc, argv, "--benchmark_min_time"))
        extra.push_back("--benchmark_min_time=" + std::to_string(plan.minSecondsPerRepetition));
    std::vector<char*> args(argv, argv + argc);
    for (auto& e : extra) args.push_back(e.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report(reporter);
    return 0;
}

}  // namespace zintra::bench
