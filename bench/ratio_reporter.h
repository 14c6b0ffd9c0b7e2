// A console reporter that also prints, at the end, each benchmark's median
// time as a ratio to a baseline benchmark measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/register_formats.h"

namespace sw::bench {

// The baseline the goals are stated against: one memcpy of `size` bytes
// into memory that is already touched.
inline void MemcpyBaseline(benchmark::State& state, size_t size) {
    std::vector<uint8_t> a(size, 1), b(size, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), size);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // ratios: (numerator benchmark name, baseline benchmark name)
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& r : reports) {
            std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") medians_[name] = r.GetAdjustedRealTime();
            } else if (!medians_.count(name)) {
                single_[name] = r.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [num, den] : ratios_) {
            double a = Time(num), b = Time(den);
            if (a > 0 && b > 0)
                std::printf("ratio %s / %s (median real time): %.3f\n", num.c_str(), den.c_str(), a / b);
        }
    }

private:
    double Time(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        if (auto it = single_.find(name); it != single_.end()) return it->second;
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> ratios_;
    std::map<std::string, double> medians_, single_;
};

// Registers the standard file formats, runs the registered benchmarks with
// at least `repetitions` repetitions (unless given on the command line) and
// prints the ratios.
inline int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> ratios,
                         int repetitions = 7) {
    // Benchmarks that go through files find their formats as the programs do.
    RegisterStandardFormats();
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
    // Repetitions of all benchmarks are run in a shuffled order, so that a
    // slow spell of a shared machine falls on numerator and baseline alike
    // and the ratios of medians stay comparable.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool givenReps = false, givenInterleave = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_repetitions", 0) == 0) givenReps = true;
        if (arg.rfind("--benchmark_enable_random_interleaving", 0) == 0) givenInterleave = true;
    }
    if (!givenReps) args.push_back(reps.data());
    if (!givenInterleave) args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace sw::bench
