// Every kind at once: a software device streaming through a controller to a
// stream and its pipeline, and a transmitter streaming to another, each
// driven by a thread of its own (starts and stops, closes and opens, resets,
// feature and register writes) while the others run; then ended one by one
// in an order of each round while the rest go on. Over the rounds every
// object ends both before and after every other.
#include <gtest/gtest.h>

#include <algorithm>

#include "EveryKind.h"
#include "TnTestNetwork.h"

using namespace together;

namespace
{
constexpr int kBusyMs = 300;   // all of them at once
constexpr int kBetweenMs = 30; // from one end to the next, the others running

using AllAtOnce = tn::test::FreshNetworkTest;
} // namespace

TEST_F(AllAtOnce, EveryKindRunsAndEndsInEveryOrder)
{
    // The first order and its reverse put every object before and after
    // every other; the shuffled ones end them among different survivors.
    std::vector<std::vector<size_t>> lOrders = {{0, 1, 2, 3, 4, 5, 6}};
    lOrders.push_back(std::vector<size_t>(lOrders[0].rbegin(), lOrders[0].rend()));
    std::mt19937 lShuffle(47);
    for (int lRound = 0; lRound < 2; ++lRound)
    {
        lOrders.push_back(lOrders[0]);
        std::shuffle(lOrders.back().begin(), lOrders.back().end(), lShuffle);
    }
    unsigned lSeed = 1;
    for (const std::vector<size_t> &lOrder : lOrders)
    {
        Rig lRig;
        lRig.SetUp();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::unique_ptr<Unit>> lUnits = lRig.Units();
        ASSERT_EQ(lOrder.size(), lUnits.size());
        for (auto &lUnit : lUnits)
        {
            lUnit->Run(lSeed++);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyMs));
        std::string lEnded;
        for (size_t lIndex : lOrder)
        {
            lUnits[lIndex]->End();
            lEnded += lUnits[lIndex]->mName + "; ";
            std::this_thread::sleep_for(std::chrono::milliseconds(kBetweenMs));
        }
        SCOPED_TRACE("ended " + lEnded);
        // The pipelines' sinks hear nothing once their pipelines are gone.
        const int lTakenA = lRig.mSinkA.mTaken;
        const int lTakenB = lRig.mSinkB.mTaken;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBetweenMs));
        EXPECT_EQ(lTakenA, lRig.mSinkA.mTaken.load());
        EXPECT_EQ(lTakenB, lRig.mSinkB.mTaken.load());
        // Their starts and stops, on whatever threads, came one at a time.
        EXPECT_EQ(0, lRig.mSinkA.mOutOfTurn.load());
        EXPECT_EQ(0, lRig.mSinkB.mOutOfTurn.load());
    }
}
