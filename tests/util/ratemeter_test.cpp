/*
 * Drives TRateMeter with a ManualClock so every check happens at an exact moment after start_. An
 * idle meter banks at most one second of each limit as credit, and bytes counted beyond that
 * credit block MaySend or MayReceive until time pays for them. The factor scales only the incoming
 * limit. Speed and SlotSum come from a ring of half-second slots covering the last ten seconds,
 * and Load is a percentage of the limit taken from entries of counted bytes. SetLimits takes the
 * total, incoming and outgoing limits in that order, and zero means no limit.
 */
#include "util/RateMeter.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "util/Clock.h"

namespace qfx {
namespace {

using Kind = TRateMeter::Kind;

class RateMeterTest : public ::testing::Test {
  protected:
    // Moves to `seconds` after the start without accumulating rounding.
    void At(double seconds) { clock_.Set(start_ + Seconds(seconds)); }

    // A sender that tries every `stepSeconds` and sends `block` bytes when the
    // meter allows, from `from` to `to` seconds; returns the bytes sent.
    std::uint64_t SendPaced(double from, double to, double stepSeconds, std::uint32_t block) {
        std::uint64_t sent = 0;
        for (int i = 0; from + i * stepSeconds < to; ++i) {
            At(from + i * stepSeconds);
            if (meter_.MaySend()) {
                meter_.Count(0, block);
                sent += block;
            }
        }
        return sent;
    }

    // Counts `block` outgoing bytes every `stepSeconds` from `from` to `to`.
    void CountSteady(double from, double to, double stepSeconds, std::uint32_t in,
                     std::uint32_t out) {
        for (int i = 0; from + i * stepSeconds < to; ++i) {
            At(from + i * stepSeconds);
            meter_.Count(in, out);
        }
    }

    // clock_ is declared first, so it exists before start_ reads it and meter_ binds to it;
    // declaring it below them would use it before construction.
    ManualClock clock_;
    const DateTime start_ = clock_.Now();
    TRateMeter meter_{clock_};
};

// ---------------------------------------------------------------- allowance

struct AllowanceCase {
    const char* name;
    double idleSeconds;  // since the reset, before the send
    std::uint32_t bytes;
    double blockedSeconds;  // how long MaySend is false after the send
};

class RateMeterAllowanceTest : public RateMeterTest,
                               public ::testing::WithParamInterface<AllowanceCase> {};

TEST_P(RateMeterAllowanceTest, MaySendFalseUntilTheBytesArePaidFor) {
    const AllowanceCase& c = GetParam();
    meter_.SetLimits(0, 0, 1024);
    At(c.idleSeconds);
    EXPECT_TRUE(meter_.MaySend());
    meter_.Count(0, c.bytes);
    if (c.blockedSeconds > 0) {
        EXPECT_FALSE(meter_.MaySend());
        // Checked 0.05 s either side of the expected release time.
        At(c.idleSeconds + c.blockedSeconds - 0.05);
        EXPECT_FALSE(meter_.MaySend());
    }
    At(c.idleSeconds + c.blockedSeconds + 0.05);
    EXPECT_TRUE(meter_.MaySend());
    EXPECT_TRUE(meter_.MayReceive()) << "only the outgoing sense is limited";
}

// After 5 s idle the credit is capped at 1024, so 2048 bytes leave 1024 owed, one second. Right
// after the reset there is no credit, so 2048 bytes take two seconds. After 0.5 s the credit is
// 512, leaving 1536 bytes, 1.5 s. The generator turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(Table, RateMeterAllowanceTest,
                         ::testing::Values(
                             // The second's credit after idle time covers the first 1024 bytes.
                             AllowanceCase{"AfterIdleTwoSecondsWorth", 5.0, 2048, 1.0},
                             AllowanceCase{"AfterIdleOneSecondsWorthPassesAtOnce", 5.0, 1024, 0.0},
                             AllowanceCase{"RightAfterResetNoCredit", 0.0, 2048, 2.0},
                             AllowanceCase{"HalfCreditAfterHalfSecond", 0.5, 2048, 1.5}),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST_F(RateMeterTest, PacedSenderKeepsToTheLimit) {
    meter_.SetLimits(0, 0, 1024);
    At(5.0);
    const std::uint64_t sent = SendPaced(5.0, 25.0, 0.01, 256);
    // 20 s at 1024 B/s plus the one second of credit, within a block.
    EXPECT_NEAR(static_cast<double>(sent), 1024.0 * 21, 256.0);
}

TEST_F(RateMeterTest, TotalLimitCoversBothDirections) {
    meter_.SetLimits(1000, 0, 0);
    At(5.0);
    meter_.Count(600, 600);  // 1.2 s worth, 1 s of it credit
    EXPECT_FALSE(meter_.MaySend());
    EXPECT_FALSE(meter_.MayReceive());
    // The 0.2 s still owed ends at 5.2 s, between these two checks, and it blocks both directions
    // because the total limit counts both.
    At(5.15);
    EXPECT_FALSE(meter_.MaySend());
    At(5.25);
    EXPECT_TRUE(meter_.MaySend());
    EXPECT_TRUE(meter_.MayReceive());
}

TEST_F(RateMeterTest, NoLimitsAlwaysAllowAndShowNoLoad) {
    for (int i = 0; i < 50; ++i) {
        At(i * 0.1);
        meter_.Count(1'000'000, 1'000'000);
        EXPECT_TRUE(meter_.MaySend());
        EXPECT_TRUE(meter_.MayReceive());
    }
    for (Kind kind : {Kind::Total, Kind::In, Kind::Out}) {
        // With no limit set there is nothing to measure against, so Load stays 0 even at 10 MB/s
        // each way.
        EXPECT_EQ(meter_.Load(kind), 0);
    }
}

// ---------------------------------------------------------------- factor

struct FactorCase {
    double factor;
    double inBlockedSeconds;  // after 1500 incoming bytes at InLimit 1000, idle before
    std::uint32_t effective;
};

class RateMeterFactorTest : public RateMeterTest,
                            public ::testing::WithParamInterface<FactorCase> {};

TEST_P(RateMeterFactorTest, ScalesTheIncomingLimitOnly) {
    const FactorCase& c = GetParam();
    meter_.SetLimits(10000, 1000, 1000);
    meter_.SetFactor(c.factor);
    EXPECT_EQ(meter_.EffectiveInLimit(), c.effective);
    EXPECT_EQ(meter_.InLimit(), 1000u);
    At(5.0);
    meter_.Count(1500, 1500);

    // Outgoing: 1.5 s worth minus the credit, whatever the factor.
    At(5.45);
    EXPECT_FALSE(meter_.MaySend());
    At(5.55);
    EXPECT_TRUE(meter_.MaySend());

    if (c.inBlockedSeconds > 0) {
        At(5.0 + c.inBlockedSeconds - 0.05);
        EXPECT_FALSE(meter_.MayReceive());
    }
    At(5.0 + c.inBlockedSeconds + 0.05);
    EXPECT_TRUE(meter_.MayReceive());
}

INSTANTIATE_TEST_SUITE_P(Table, RateMeterFactorTest,
                         ::testing::Values(FactorCase{1.0, 0.5, 1000}, FactorCase{0.5, 2.0, 500},
                                           FactorCase{0.25, 5.0, 250}, FactorCase{2.0, 0.0, 2000}));

TEST_F(RateMeterTest, EffectiveIncomingLimitIsRounded) {
    const struct {
        std::uint32_t in;
        double factor;
        std::uint32_t effective;
    } cases[] = {{3, 0.5, 2}, {1000, 0.3333, 333}, {4, 0.1, 0}, {1000, 0.0, 0}, {1000, -1.0, 0}};
    // Products are rounded to nearest, so 3 × 0.5 = 1.5 becomes 2 and 1000 × 0.3333 becomes 333; a
    // zero or negative factor gives 0.
    for (const auto& c : cases) {
        meter_.SetLimits(0, c.in, 0);
        meter_.SetFactor(c.factor);
        EXPECT_EQ(meter_.EffectiveInLimit(), c.effective) << c.in << " x " << c.factor;
    }
}

TEST_F(RateMeterTest, FactorThatRoundsToZeroLeavesIncomingUnlimited) {
    meter_.SetLimits(0, 4, 0);
    meter_.SetFactor(0.1);
    At(5.0);
    // At 4 B/s these 100000 bytes would owe about 25000 s, so passing shows the rounded-to-zero
    // limit does not apply.
    meter_.Count(100000, 0);
    EXPECT_TRUE(meter_.MayReceive());
    EXPECT_EQ(meter_.Load(Kind::In), 0);
}

// ---------------------------------------------------------------- speed ring

TEST_F(RateMeterTest, SpeedAtASteadyRate) {
    CountSteady(0.0, 12.0, 0.1, 50, 100);  // 500 B/s in, 1000 B/s out
    At(12.0);
    // The ring holds the last 9.5 to 10 s.
    EXPECT_GE(meter_.Speed(Kind::Out), 950u);
    EXPECT_LE(meter_.Speed(Kind::Out), 1000u);
    EXPECT_GE(meter_.Speed(Kind::In), 475u);
    EXPECT_LE(meter_.Speed(Kind::In), 500u);
    // Speed rounds the ten-second slot sum to the nearest byte per second by adding 5 before
    // dividing by 10.
    EXPECT_EQ(meter_.Speed(Kind::Total), (meter_.SlotSum(Kind::Total) + 5) / 10);
    EXPECT_EQ(meter_.SlotSum(Kind::Total), meter_.SlotSum(Kind::In) + meter_.SlotSum(Kind::Out));
}

TEST_F(RateMeterTest, SlotSumDropsSlotsOlderThanTenSeconds) {
    meter_.Count(0, 100);
    At(5.2);
    meter_.Count(0, 200);
    At(9.8);
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 300u);
    At(10.2);
    // The slot of the 0 s count is now more than 10 s old. The 5.2 s count stays until its own
    // slot ages out, which has happened by 15.7 s.
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 200u);
    At(15.7);
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 0u);
}

TEST_F(RateMeterTest, TenSecondsWithoutTrafficStartsTheRingAfresh) {
    CountSteady(0.0, 3.0, 0.1, 0, 100);  // the last slot starts at 2.5 s
    // The last count came at 2.9 s, so at 13.2 s even its slot is over ten seconds old and nothing
    // remains.
    At(13.2);
    EXPECT_EQ(meter_.Speed(Kind::Out), 0u);
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 0u);
    meter_.Count(0, 500);
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 500u);
    // The fresh ring starts at 13.2 s, not on the old half-second grid: 9.9 s
    // later the bytes are still inside it.
    At(13.2 + 9.9);
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 500u);
    At(13.2 + 10.1);
    EXPECT_EQ(meter_.SlotSum(Kind::Out), 0u);
}

TEST_F(RateMeterTest, SpeedIsRoundedToTheNearestByte) {
    meter_.Count(0, 14);
    // Integer rounding gives (14 + 5) / 10 = 1, and after one more byte (15 + 5) / 10 = 2.
    EXPECT_EQ(meter_.Speed(Kind::Out), 1u);
    meter_.Count(0, 1);
    EXPECT_EQ(meter_.Speed(Kind::Out), 2u);  // 15 / 10 = 1.5
}

// ---------------------------------------------------------------- load

struct SteadyLoadCase {
    const char* name;
    Kind kind;
    std::uint32_t total, in, out;
    double factor;
    std::uint32_t inBytes, outBytes;  // every 0.1 s
    int expected;
};

class RateMeterSteadyLoadTest : public RateMeterTest,
                                public ::testing::WithParamInterface<SteadyLoadCase> {};

TEST_P(RateMeterSteadyLoadTest, LoadFollowsTheRate) {
    const SteadyLoadCase& c = GetParam();
    meter_.SetLimits(c.total, c.in, c.out);
    meter_.SetFactor(c.factor);
    CountSteady(0.0, 5.0, 0.1, c.inBytes, c.outBytes);
    // Sampled up to 0.19 s after the last count at 4.9 s; the load must hold within 5 points of
    // the steady value.
    for (double t : {5.0, 5.05, 5.09}) {
        At(t);
        EXPECT_NEAR(meter_.Load(c.kind), c.expected, 5) << "at " << t;
    }
}

// 100 bytes per 0.1 s is 1000 B/s, which gives 100 at an outgoing limit of 1000. Incoming 500 B/s
// against 2000 × 0.5 = 1000 gives 50. 1000 B/s each way against a 2000 total gives 100. 10000 B/s
// against a limit of 10 would be 100000, so that row expects the capped value.
INSTANTIATE_TEST_SUITE_P(
    Table, RateMeterSteadyLoadTest,
    ::testing::Values(SteadyLoadCase{"OutAtLimit", Kind::Out, 0, 0, 1000, 1.0, 0, 100, 100},
                      SteadyLoadCase{"OutAtHalf", Kind::Out, 0, 0, 1000, 1.0, 0, 50, 50},
                      SteadyLoadCase{"InAtHalfOfScaledLimit", Kind::In, 0, 2000, 0, 0.5, 50, 0, 50},
                      SteadyLoadCase{"TotalBothDirections", Kind::Total, 2000, 0, 0, 1.0, 100, 100,
                                     100},
                      SteadyLoadCase{"OverLimitCapped", Kind::Out, 0, 0, 10, 1.0, 0, 1000, 254}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(RateMeterTest, LoadFromCompletedEntries) {
    // Entries of 500 bytes at 0, 0.5 and 1.0 s: two completed (mean 0.5 s),
    // the third current.
    meter_.SetLimits(0, 0, 1000);
    for (double t : {0.0, 0.5, 1.0}) {
        At(t);
        meter_.Count(0, 500);
    }
    // At 1.9 s the current entry is 0.9 s old, still under 1.0 s. By 2.5 s it is 1.5 s old, and at
    // 5.0 s the quiet rule gives 1500 / 5 = 300 B/s, 30.
    const struct {
        double at;
        std::uint32_t limit;
        int expected;
    } cases[] = {
        {1.0, 1000, 100},                    // 1000 bytes over the 1 s of completed entries
        {1.0, 2000, 50},  {1.9, 1000, 100},  // current entry not yet older than twice the mean
        {2.5, 1000, 60},                     // quiet: 1500 bytes over the 2.5 s since the first
        {5.0, 1000, 30},
    };
    for (const auto& c : cases) {
        // The limit changes between rows without a reset, so Load divides the same counted bytes
        // by whatever limit is set when it is read.
        meter_.SetLimits(0, 0, c.limit);
        At(c.at);
        EXPECT_EQ(meter_.Load(Kind::Out), c.expected) << "at " << c.at << " limit " << c.limit;
    }
}

TEST_F(RateMeterTest, LoadOfAFirstEntryAlone) {
    // Counts less than 0.25 s apart share one entry: 1000 bytes from 1.0 s.
    meter_.SetLimits(0, 0, 1000);
    At(1.0);
    meter_.Count(0, 500);
    At(1.2);
    meter_.Count(0, 500);
    const struct {
        double at;
        int expected;
    } cases[] = {{1.2, 100}, {1.3, 100}, {2.0, 100}, {3.0, 50}, {5.0, 25}};
    // The 1000 bytes are divided by at least one second. That gives 100 up to 2.0 s, then 1000 / 2
    // = 500 B/s, 50, at 3.0 s, and 1000 / 4 = 250 B/s, 25, at 5.0 s.
    for (const auto& c : cases) {
        At(c.at);
        EXPECT_EQ(meter_.Load(Kind::Out), c.expected) << "at " << c.at;
    }
}

TEST_F(RateMeterTest, LoadFallsWhenTrafficStops) {
    meter_.SetLimits(0, 0, 1000);
    CountSteady(0.0, 5.0, 0.1, 0, 100);
    At(5.0);
    const int busy = meter_.Load(Kind::Out);
    At(10.0);
    EXPECT_LT(meter_.Load(Kind::Out), busy / 2);
}

// ---------------------------------------------------------------- counters

TEST_F(RateMeterTest, TotalsDoNotWrapAtFourGiB) {
    for (int i = 0; i < 3; ++i) {
        // Three counts of 2^31 bytes sum to 6442450944, past the 32-bit range, so the totals must
        // hold more than 32 bits.
        meter_.Count(0x80000000u, 0x80000000u);
    }
    EXPECT_EQ(meter_.TotalIn(), 3ull * 0x80000000u);
    EXPECT_EQ(meter_.TotalOut(), 3ull * 0x80000000u);
}

TEST_F(RateMeterTest, ResetClearsCountsAndKeepsLimits) {
    meter_.SetLimits(3000, 2000, 1000);
    meter_.SetFactor(0.5);
    At(5.0);
    meter_.Count(4000, 4000);
    // 8000 bytes against a 3000 total with 3000 of credit leave the meter blocked before the
    // reset.
    ASSERT_FALSE(meter_.MaySend());
    At(6.0);
    meter_.Reset();
    EXPECT_EQ(meter_.TotalIn(), 0u);
    EXPECT_EQ(meter_.TotalOut(), 0u);
    EXPECT_EQ(meter_.SlotSum(Kind::Total), 0u);
    EXPECT_EQ(meter_.Load(Kind::Out), 0);
    EXPECT_TRUE(meter_.MaySend());
    EXPECT_TRUE(meter_.MayReceive());
    // After Reset the next send is allowed at the reset moment, 6 s, with no debt carried over.
    EXPECT_EQ(meter_.NextOut(), clock_.Now());
    EXPECT_EQ(meter_.TotalLimit(), 3000u);
    EXPECT_EQ(meter_.InLimit(), 2000u);
    EXPECT_EQ(meter_.OutLimit(), 1000u);
    EXPECT_EQ(meter_.Factor(), 0.5);
}

TEST_F(RateMeterTest, NewMeterIsUnlimited) {
    const TRateMeter fresh(clock_);
    EXPECT_EQ(fresh.TotalLimit(), 0u);
    EXPECT_EQ(fresh.InLimit(), 0u);
    EXPECT_EQ(fresh.OutLimit(), 0u);
    EXPECT_EQ(fresh.Factor(), 1.0);
    EXPECT_TRUE(fresh.MaySend());
    EXPECT_TRUE(fresh.MayReceive());
}

}  // namespace
}  // namespace qfx
