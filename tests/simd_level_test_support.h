// Kernel tests run once per vector level: a fixture parameterised by the
// level forces it for the test, and a level this run cannot reach is
// skipped with the reason (the processor lacks a feature, or
// STAMPWRIGHT_SIMD holds the level lower), never passed in silence.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "image/simd_level.h"

namespace sw {

class TSimdLevelTest : public testing::TestWithParam<TSimdLevel> {
protected:
    void SetUp() override {
        const std::string why = SimdLevelUnavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << SimdLevelName(GetParam()) << " not run: " << why;
        level_.emplace(GetParam());
        ASSERT_TRUE(level_->Forced());
        ASSERT_EQ(SimdLevel(), GetParam());
    }
    void TearDown() override { level_.reset(); }

private:
    std::optional<TScopedSimdLevel> level_;
};

}  // namespace sw

// Instantiates a TSimdLevelTest suite at every level, named by the level.
#define SW_INSTANTIATE_AT_EVERY_SIMD_LEVEL(Suite)                                       \
    INSTANTIATE_TEST_SUITE_P(Simd, Suite, testing::ValuesIn(::sw::kSimdLevels),         \
                             [](const testing::TestParamInfo<::sw::TSimdLevel>& info) { \
                                 return std::string(::sw::SimdLevelName(info.param));   \
                             })
