/*
 * Checks calculate, which fills two sine tables from two frequencies and an angle step, against
 * printed values, its own repeated entries and sines computed here. Each test starts from tables
 * full of NaN, so an entry that calculate never reached stays recognisable afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "figure/wave_table.h"

namespace {

struct tables {
    // The 16 extra entries lie past tablesize, so a write beyond the table's end shows up as a
    // lost NaN.
    float s1[tablesize + 16], s2[tablesize + 16];
    tables() { std::fill(s1, s1 + tablesize + 16, NAN), std::fill(s2, s2 + tablesize + 16, NAN); }
};

// Stricter than ==, which takes 0 and -0 as equal.
bool samebits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The curves' tables as a reference run printed them, to seven decimals.
struct sample { int index; float a1, a2, b1, b2; };
// Index 1 is angle 0.01: a1 is sin(5 * 0.01) = 0.0499792 and a2 is sin(13 * 0.01 + 1.5708) =
// 0.9915614.
constexpr sample samples[] = {
    {0, 0, 1.0f, 0, 1.0f},
    {1, 0.0499792f, 0.9915614f, 0.0199987f, 0.9939557f},
    {8, 0.3894183f, 0.5062172f, 0.1593182f, 0.6371484f},
    {100, -0.9589252f, 0.9074488f, 0.9092979f, 0.0044222f},
    {628, -0.0156817f, 0.9991690f, -0.0062729f, 0.9994050f},
};

TEST(WaveTable, MatchesPrintedValuesOfBothCurves)
{
    tables a, b;
    calculate(5, 13, 0.01f, a.s1, a.s2);
    calculate(2, 11, 0.01f, b.s1, b.s2);
    for (const sample& s : samples) {
        SCOPED_TRACE(s.index);
        // Rounding to seven decimals alone can shift a value by 5e-8.
        EXPECT_NEAR(a.s1[s.index], s.a1, 6e-8);
        EXPECT_NEAR(a.s2[s.index], s.a2, 6e-8);
        EXPECT_NEAR(b.s1[s.index], s.b1, 6e-8);
        EXPECT_NEAR(b.s2[s.index], s.b2, 6e-8);
    }
    EXPECT_EQ(a.s2[0], 1.0f);  // sin 1.5708 rounds to exactly 1 in single precision
}

TEST(WaveTable, TailRepeatsTheFirstStepsAndSpareEntriesStayUntouched)
{
    tables t;
    calculate(5, 13, 0.01f, t.s1, t.s2);
    for (int j = 629; j <= 638; ++j) {
        EXPECT_TRUE(samebits(t.s1[j], t.s1[j - 628])) << j;
        EXPECT_TRUE(samebits(t.s2[j], t.s2[j - 628])) << j;
    }
    // Entry 628 is computed at about 6.28, just short of a full turn, not copied from entry 0.
    EXPECT_NE(t.s1[628], t.s1[0]);
    for (int j = 639; j < tablesize + 16; ++j)
        EXPECT_TRUE(std::isnan(t.s1[j]) && std::isnan(t.s2[j])) << j;
}

TEST(WaveTable, AngleAccumulatesInSinglePrecision)
{
    // Entry 100 is taken at about 0.9999993, not at 1.0.
    tables t;
    calculate(1, 1, 0.01f, t.s1, t.s2);
    float c = 0;
    for (int i = 0; i < 100; ++i)
        c += 0.01f;
    EXPECT_TRUE(samebits(t.s1[100], static_cast<float>(std::sin(static_cast<double>(c)))));
    EXPECT_NE(t.s1[100], static_cast<float>(std::sin(1.0)));
}

TEST(WaveTable, OddStepsStayInsideTheTable)
{
    // A tiny step would produce thousands of angles; a huge one only a few.
    tables small, large;
    calculate(5, 13, 0.001f, small.s1, small.s2);
    for (int j = tablesize; j < tablesize + 16; ++j)
        EXPECT_TRUE(std::isnan(small.s1[j]) && std::isnan(small.s2[j])) << j;
    calculate(5, 13, 1.0f, large.s1, large.s2);  // angles 0 ... 6: seven entries
    for (int j = 629; j < tablesize + 16; ++j) {
        // Entry 634 repeats entry 6, the last one computed; 635 would need entry 7, which is still
        // NaN.
        bool copied = j <= 634;
        EXPECT_EQ(std::isnan(large.s1[j]), !copied) << j;
        if (copied) {
            EXPECT_TRUE(samebits(large.s1[j], large.s1[j - 628])) << j;
        }
    }
}

}  // namespace
