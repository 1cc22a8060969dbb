// Rates over the last second, on a clock the tests give: blocks of 1000 bytes
// noted by a counting thread whose counts lag its notes by one block, as a
// stream's published statistics lag the block being handed over.
#include <gtest/gtest.h>

#include <stdint.h>

#include "TnRecentRates.h"

namespace
{
constexpr uint64_t kSecond = 1000000;
constexpr uint64_t kBlockBytes = 1000;

struct Counter
{
    tn::RecentRates mRates;
    uint64_t mBlocks = 0;

    tn::RecentRates::Counts Counts() const { return {mBlocks, mBlocks * kBlockBytes}; }

    /// Blocks every aPeriodUs from aFromUs until before aToUs, each noted
    /// with the counts before it.
    void Blocks(uint64_t aFromUs, uint64_t aToUs, uint64_t aPeriodUs)
    {
        for (uint64_t lUs = aFromUs; lUs < aToUs; lUs += aPeriodUs)
        {
            mRates.Note(lUs, Counts());
            ++mBlocks;
        }
    }

    tn::RecentRates::Rates Read(uint64_t aNowUs) { return mRates.Read(aNowUs, Counts()); }
};
} // namespace

TEST(RecentRates, TheFirstReadAfterAnyTimeOfCountingGivesTheLastSecondsRate)
{
    // 2.5 s at 50 blocks a second, 30 s at 25: read once, at the end.
    const uint64_t lStart = 100 * kSecond;
    for (const auto &lCase : {std::make_pair(50u, 2500000u), std::make_pair(25u, 30000000u)})
    {
        Counter lCounter;
        lCounter.mRates.Start(lStart);
        lCounter.Blocks(lStart + 1000, lStart + lCase.second, kSecond / lCase.first);
        const tn::RecentRates::Rates lRates = lCounter.Read(lStart + lCase.second);
        EXPECT_NEAR(lRates[0], lCase.first, 1.5) << lCase.first;
        EXPECT_NEAR(lRates[1], lCase.first * kBlockBytes, 1500) << lCase.first;
    }
}

TEST(RecentRates, CountsThatStoppedReadZeroASecondAfterTheirLastGrowth)
{
    Counter lCounter;
    const uint64_t lStart = 7 * kSecond;
    lCounter.mRates.Start(lStart);
    lCounter.Blocks(lStart, lStart + 10 * kSecond, kSecond / 25);
    const uint64_t lLast = lStart + 10 * kSecond - kSecond / 25;
    // Half a second after the last block: the blocks of the half second
    // before it.
    EXPECT_NEAR(lCounter.Read(lLast + kSecond / 2)[0], 12.5, 1.5);
    // A second after it: nothing, however the reads before fell.
    EXPECT_EQ(lCounter.Read(lLast + kSecond + 1)[0], 0.0);
    EXPECT_EQ(lCounter.Read(lLast + 30 * kSecond)[1], 0.0);

    Counter lUnread;
    lUnread.mRates.Start(lStart);
    lUnread.Blocks(lStart, lStart + 3 * kSecond, kSecond / 25);
    const tn::RecentRates::Rates lRates = lUnread.Read(lStart + 6 * kSecond);
    EXPECT_EQ(lRates[0], 0.0);
    EXPECT_EQ(lRates[1], 0.0);
}

TEST(RecentRates, ReadsAsOftenAsAProgramLikesMeasureAWholeSecond)
{
    Counter lCounter;
    const uint64_t lStart = 3 * kSecond;
    lCounter.mRates.Start(lStart);
    uint64_t lNextBlock = lStart;
    for (uint64_t lNow = lStart; lNow < lStart + 4 * kSecond; lNow += 700)
    {
        if (lNow >= lNextBlock)
        {
            lCounter.Blocks(lNow, lNow + 1, 1);
            lNextBlock += kSecond / 25;
        }
        const tn::RecentRates::Rates lRates = lCounter.Read(lNow);
        if (lNow >= lStart + kSecond + kSecond / 10)
        {
            ASSERT_NEAR(lRates[0], 25, 1.5) << "at " << (lNow - lStart) << " us";
        }
    }
}

TEST(RecentRates, APauseIsNotSpreadOverTheBlocksAfterIt)
{
    Counter lCounter;
    const uint64_t lStart = 50 * kSecond;
    lCounter.mRates.Start(lStart);
    lCounter.Blocks(lStart, lStart + 5 * kSecond, kSecond / 25);
    lCounter.Blocks(lStart + 8 * kSecond, lStart + 8 * kSecond + kSecond / 2, kSecond / 25);
    // Half a second of blocks after three without.
    EXPECT_NEAR(lCounter.Read(lStart + 8 * kSecond + kSecond / 2)[0], 12.5, 1.5);
    EXPECT_NEAR(lCounter.Read(lStart + 9 * kSecond)[0], 12.5, 1.5);
}

TEST(RecentRates, AStartMeasuresFromItself)
{
    Counter lCounter;
    const uint64_t lStart = 20 * kSecond;
    lCounter.mRates.Start(lStart);
    lCounter.Blocks(lStart, lStart + 3 * kSecond, kSecond / 50);
    // A reset: counts from zero, the rate over the half second since.
    lCounter.mRates.Start(lStart + 3 * kSecond);
    lCounter.mBlocks = 0;
    lCounter.Blocks(lStart + 3 * kSecond, lStart + 3 * kSecond + kSecond / 2, kSecond / 50);
    EXPECT_NEAR(lCounter.Read(lStart + 3 * kSecond + kSecond / 2)[0], 50, 2.5);
    // Right after a start, over the shortest stretch rather than a moment.
    lCounter.mRates.Start(lStart + 4 * kSecond);
    lCounter.mBlocks = 1;
    EXPECT_EQ(lCounter.Read(lStart + 4 * kSecond + 1)[0], 10.0);
}

TEST(RecentRates, CountsThatGrowUnnotedAreSpreadBetweenReads)
{
    // Counts that grow with no note of the counting thread (bytes of blocks
    // dropped without memory): evenly between the reads that saw them.
    tn::RecentRates lRates;
    const uint64_t lStart = 10 * kSecond;
    lRates.Start(lStart);
    for (uint64_t lSeconds = 2; lSeconds <= 8; lSeconds += 2)
    {
        const tn::RecentRates::Rates lRead = lRates.Read(lStart + lSeconds * kSecond, {0, lSeconds * 1000});
        EXPECT_NEAR(lRead[1], 1000, 1) << lSeconds;
        EXPECT_EQ(lRead[0], 0.0);
    }
    // Counts reset without a start grew from zero after the last read.
    const tn::RecentRates::Rates lAfterReset = lRates.Read(lStart + 10 * kSecond, {0, 500});
    EXPECT_GE(lAfterReset[1], 0.0);
    EXPECT_LE(lAfterReset[1], 500.0);
    // Never started: the first read starts them.
    tn::RecentRates lFresh;
    EXPECT_EQ(lFresh.Read(kSecond, {5, 5})[0], 0.0);
    EXPECT_NEAR(lFresh.Read(3 * kSecond, {7, 7})[0], 1.0, 1e-9);
}
