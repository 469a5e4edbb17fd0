#pragma once
// Shared pieces of the benchmark programs: a count of heap allocations (the program replaces the
// global operator new), and a main that runs the benchmarks and then prints each result that matters
// as a ratio against the baseline measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Bench {

// Heap allocations made by the whole process so far.
uint64_t Allocations();

// Records the mean real time per item of every benchmark run, by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // One figure per benchmark: the median when repetitions are asked for, else the single run.
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            double items = 1;
            auto it = run.counters.find("items");
            if (it != run.counters.end()) items = it->second.value;
            perItemNs[run.run_name.str()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9 / items;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perItemNs;
};

// A ratio to print: the benchmark, its baseline, what a line says about it, and the target (0: none).
struct Ratio {
    std::string measured;
    std::string baseline;
    std::string label;
    double target = 0;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-44s %12s %12s %8s %s\n", "ratio", "ns/item", "baseline", "x", "target");
    for (const auto& ratio : ratios) {
        auto m = reporter.perItemNs.find(ratio.measured);
        auto b = reporter.perItemNs.find(ratio.baseline);
        if (m == reporter.perItemNs.end() || b == reporter.perItemNs.end()) continue;
        double x = m->second / b->second;
        std::string verdict = ratio.target > 0 ? (x <= ratio.target ? "<= " : "ABOVE ") +
                                                     std::to_string(ratio.target).substr(0, 4)
                                               : "";
        std::printf("%-44s %12.1f %12.1f %8.2f %s\n", ratio.label.c_str(), m->second, b->second, x,
                    verdict.c_str());
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace Bench
