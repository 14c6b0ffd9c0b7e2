/*
 * Checks the choice of vector level in two parts: the rule by which a setting string caps what the
 * processor offers, and the scoped override that forces a level for one block. The second test
 * compares the current level with the ceiling before, during and after each override, so it must
 * start with none active.
 */
#include "image/simd_level.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

TEST(SimdLevel, TheEnvironmentLowersTheLevelButNeverRaisesIt) {
    using L = TSimdLevel;
    struct Case {
        L processor;
        const char* setting;
        L expected;
    } cases[] = {
        {L::Avx512, nullptr, L::Avx512},
        {L::Avx512, "plain", L::Plain},
        {L::Avx512, "sse2", L::Sse2},
        {L::Avx512, "avx2", L::Avx2},
        {L::Sse2, "avx512", L::Sse2},
        {L::Plain, "avx2", L::Plain},
        {L::Avx2, "avx2", L::Avx2},
        // Anything else is taken as the plain code, not ignored.
        {L::Avx512, "", L::Plain},
        {L::Avx512, "PLAIN ", L::Plain},
        {L::Avx512, "avx", L::Plain},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CapSimdLevel(c.processor, c.setting), c.expected)
            << SimdLevelName(c.processor) << " with " << (c.setting ? c.setting : "nothing");
}

TEST(SimdLevel, ALevelIsForcedOnlyUpToTheCeilingAndRestoredAfter) {
    const TSimdLevel ceiling = SimdLevelCeiling();
    ASSERT_LE(ceiling, ProcessorSimdLevel());
    ASSERT_EQ(SimdLevel(), ceiling);
    for (TSimdLevel level : kSimdLevels) {
        SCOPED_TRACE(SimdLevelName(level));
        {
            // A level above the ceiling is refused, and the current level then stays at the
            // ceiling.
            TScopedSimdLevel forced(level);
            EXPECT_EQ(forced.Forced(), level <= ceiling);
            EXPECT_EQ(SimdLevel(), forced.Forced() ? level : ceiling);
            EXPECT_EQ(SimdLevelUnavailable(level).empty(), forced.Forced());
            {
                // Leaving this inner scope must bring back the outer override's level, not jump
                // straight to the ceiling.
                TScopedSimdLevel plain(TSimdLevel::Plain);
                EXPECT_EQ(SimdLevel(), TSimdLevel::Plain);
            }
            EXPECT_EQ(SimdLevel(), forced.Forced() ? level : ceiling);
        }
        EXPECT_EQ(SimdLevel(), ceiling);
    }
    EXPECT_TRUE(SimdLevelUnavailable(TSimdLevel::Plain).empty());
}

}  // namespace
}  // namespace sw
