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
