// How long a receive loop lets packets gather, from what its looks took.
#include <gtest/gtest.h>

#include "TnReceiveThread.h"

using namespace tn::gev;

// A loop woken by the first packet knows no pace yet and waits the floor;
// then each look after a wait tells the pace, and the wait is what brings
// the target count at it, within the floor and the cap; a look that took
// nothing ends the flow: the loop waits for the next first packet again.
TEST(ReceivePace, TheWaitBringsTheTargetAtThePaceSeen)
{
    TnReceivePace lPace;
    EXPECT_EQ(lPace.Window(64, 50, 4000), 0u);
    lPace.Took(3, 1000, false);
    EXPECT_EQ(lPace.Window(64, 50, 4000), 50u);
    lPace.Took(10, 1050, true); // 5 us a packet
    EXPECT_EQ(lPace.Window(64, 50, 4000), 320u);
    EXPECT_EQ(lPace.Window(4, 50, 4000), 50u);
    // A slow stream (100 us a packet) moves the pace a quarter of the way
    // each look, then waits the cap.
    lPace.Took(2, 1250, true);
    EXPECT_EQ(lPace.Window(64, 50, 4000), (3 * 5000 + 100000) / 4 * 64 / 1000);
    for (uint64_t lNow = 1450; lNow < 3000; lNow += 200)
    {
        lPace.Took(2, lNow, true);
    }
    EXPECT_EQ(lPace.Window(64, 50, 4000), 4000u);
    // Packets that came at once after a wake-up by the first tell no pace.
    lPace.Took(64, 3001, false);
    EXPECT_EQ(lPace.Window(64, 50, 4000), 4000u);
    lPace.Took(0, 7000, true);
    EXPECT_EQ(lPace.Window(64, 50, 4000), 0u);
    lPace.Reset();
    lPace.Took(5, 9000, true); // the first look of a flow tells no pace either
    EXPECT_EQ(lPace.Window(64, 50, 4000), 50u);
}

// A packet ring hands packets over a ring block at a time: looks 50 us
// apart that each find a block of 14 packets, which took 360 us a packet to
// arrive, tell that pace by the arrivals, not the 3.5 us of the looks; an
// arrival time that does not move on (the clock went back) tells none.
TEST(ReceivePace, PacketsHandedOverInBurstsTellTheirPaceByTheirArrival)
{
    TnReceivePace lPace;
    lPace.Took(14, 1000, false, 500000);
    lPace.Took(14, 1050, true, 500000 + 14 * 360);
    EXPECT_EQ(lPace.Window(8, 50, 4000), 8u * 360);
    EXPECT_EQ(lPace.Window(16, 50, 4000), 4000u);
    lPace.Took(14, 1100, true, 400000);
    EXPECT_EQ(lPace.Window(8, 50, 4000), 8u * 360);
    TnReceivePace lLooks;
    lLooks.Took(14, 1000, false);
    lLooks.Took(14, 1050, true);
    EXPECT_EQ(lLooks.Window(8, 50, 4000), 50u);
}

namespace
{
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kRing = 32u << 20;

// Leaders every 16 ms from aFirst on, each block of aBytes.
void Leaders(TnBlockCadence &aCadence, uint64_t aFirst, int aCount, uint64_t aBytes = 1500000)
{
    for (int lIndex = 0; lIndex < aCount; ++lIndex)
    {
        aCadence.Leader(aFirst + uint64_t(lIndex) * 16 * kMs, aBytes);
    }
}
} // namespace

// A steady stream's next look comes a period after the last leader plus
// what a block took until it was found whole; each look that finds it
// whole brings the look a 32nd earlier, one that finds its tail still to
// come a quarter later; too late a look (half the period) is learned anew.
TEST(BlockCadence, TheLookComesWhenTheNextBlockShouldBeWhole)
{
    TnBlockCadence lCadence;
    Leaders(lCadence, 100 * kMs, 3);
    lCadence.EndedUnpaced(132 * kMs + 4 * kMs);
    EXPECT_EQ(lCadence.NextLookNs(kRing), 0u) << "three leaders are not yet steady";
    Leaders(lCadence, 148 * kMs, 2);
    lCadence.EndedUnpaced(164 * kMs + 1 * kMs); // what was learned first stays
    EXPECT_EQ(lCadence.NextLookNs(kRing), 164 * kMs + 16 * kMs + 4 * kMs);

    lCadence.PacedLookBegins();
    lCadence.Leader(180 * kMs, 1500000);
    lCadence.PacedLookEnded(true, false);
    const uint64_t lShorter = 4 * kMs - 4 * kMs / 32;
    EXPECT_EQ(lCadence.NextLookNs(kRing), 196 * kMs + lShorter);
    lCadence.PacedLookBegins();
    lCadence.Leader(196 * kMs, 1500000);
    lCadence.PacedLookEnded(false, true);
    EXPECT_EQ(lCadence.NextLookNs(kRing), 212 * kMs + lShorter + lShorter / 4);
    lCadence.PacedLookBegins();
    lCadence.Leader(212 * kMs, 1500000);
    for (int lLate = 0; lLate < 8 && lCadence.NextLookNs(kRing) != 0; ++lLate)
    {
        lCadence.PacedLookEnded(false, true);
    }
    EXPECT_EQ(lCadence.NextLookNs(kRing), 0u) << "half the period is too late";
    lCadence.EndedUnpaced(212 * kMs + 3 * kMs);
    EXPECT_EQ(lCadence.NextLookNs(kRing), 212 * kMs + 16 * kMs + 3 * kMs);
}

// The loop waits for the first ring block again after a look that found no
// new block or a block with holes, until the period held for four leaders
// again; an uneven stream, and a block that takes more than a quarter of
// the ring, are never paced.
TEST(BlockCadence, PausesHolesUnevenStreamsAndLargeBlocksAreNotPaced)
{
    TnBlockCadence lCadence;
    Leaders(lCadence, 100 * kMs, 5);
    lCadence.EndedUnpaced(164 * kMs + 2 * kMs);
    ASSERT_NE(lCadence.NextLookNs(kRing), 0u);
    EXPECT_EQ(lCadence.NextLookNs(4 * 1500000 - 1), 0u);

    lCadence.PacedLookBegins();
    lCadence.PacedLookEnded(true, false); // nothing came: paused
    EXPECT_EQ(lCadence.NextLookNs(kRing), 0u);
    Leaders(lCadence, 500 * kMs, 4);
    EXPECT_EQ(lCadence.NextLookNs(kRing), 0u);
    lCadence.Leader(564 * kMs, 1500000);
    EXPECT_EQ(lCadence.NextLookNs(kRing), 580 * kMs + 2 * kMs);

    lCadence.PacedLookBegins();
    lCadence.Leader(580 * kMs, 1500000);
    lCadence.PacedLookEnded(false, false); // the trailer came, packets did not
    EXPECT_EQ(lCadence.NextLookNs(kRing), 0u);

    TnBlockCadence lUneven;
    for (uint64_t lAt = 100 * kMs, lStep = 10 * kMs; lAt < 400 * kMs; lAt += lStep, lStep = 30 * kMs - lStep)
    {
        lUneven.Leader(lAt, 1500000);
    }
    lUneven.EndedUnpaced(401 * kMs);
    EXPECT_EQ(lUneven.NextLookNs(kRing), 0u);
}
