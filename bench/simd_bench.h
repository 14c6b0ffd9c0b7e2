// Benchmarks of a kernel at each vector level, forced in turn, with each
// level's median as a ratio to the plain code's in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "image/simd_level.h"

namespace sw::bench {

using TNamedBenchmarks = std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>;

// Registers `run` as name_plain, name_sse2, ... forced to that level; a
// level this machine cannot reach reports why instead of a time. Returns
// the (level, plain) pairs for RunWithRatios.
inline std::vector<std::pair<std::string, std::string>> AtEverySimdLevel(
    const std::string& name, const std::function<void(benchmark::State&)>& run) {
    std::vector<std::pair<std::string, std::string>> ratios;
    const std::string plain = name + "_" + SimdLevelName(TSimdLevel::Plain);
    for (TSimdLevel level : kSimdLevels) {
        const std::string full = name + "_" + SimdLevelName(level);
        benchmark::RegisterBenchmark(full.c_str(),
                                     [run, level](benchmark::State& state) {
                                         const std::string why = SimdLevelUnavailable(level);
                                         if (!why.empty()) {
                                             state.SkipWithError(("not run: " + why).c_str());
                                             return;
                                         }
                                         TScopedSimdLevel forced(level);
                                         run(state);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (level != TSimdLevel::Plain) ratios.emplace_back(full, plain);
    }
    return ratios;
}

}  // namespace sw::bench
