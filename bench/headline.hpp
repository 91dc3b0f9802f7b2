#pragma once
// Runs the registered benchmarks, remembers each one's time per iteration and
// lets the binary print headline figures ("name: value") computed from them,
// typically ratios of a measured case against a baseline from the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zintra::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // No colour codes: the headline lines that follow must start clean.
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / unit;
                cpuSeconds_[run.benchmark_name()] = run.GetAdjustedCPUTime() / unit;
                counters_[run.benchmark_name()] = run.counters;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time per iteration in seconds, or 0 when the benchmark did not run.
    double seconds(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }
    // CPU time per iteration of the benchmark's thread: steadier than real
    // time for single-threaded work on a shared machine.
    double cpuSeconds(const std::string& name) const {
        auto it = cpuSeconds_.find(name);
        return it == cpuSeconds_.end() ? 0.0 : it->second;
    }
    double counter(const std::string& name, const std::string& counter) const {
        auto it = counters_.find(name);
        if (it == counters_.end()) return 0.0;
        auto c = it->second.find(counter);
        return c == it->second.end() ? 0.0 : static_cast<double>(c->second);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, double> cpuSeconds_;
    std::map<std::string, benchmark::UserCounters> counters_;
};

inline void headline(const char* name, double value) {
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

// main() body shared by the bench binaries: run everything, then report.
template <typename Report>
int runAndReport(int argc, char** argv, Report report) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report(reporter);
    return 0;
}

}  // namespace zintra::bench
