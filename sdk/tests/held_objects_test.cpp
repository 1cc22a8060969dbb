// The holds on objects an owner replaces, played step by step as an owner
// and the threads it hands its objects to take them: an owner reads the
// object it uses and holds it for the calling thread under its own lock, so
// that another thread's retirement comes before (the thread is handed the
// successor) or after (the hold keeps the object), never between.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TnHeldObjects.h"

namespace
{
/// An object an owner may replace; tells when it goes.
struct Replaceable
{
    explicit Replaceable(int aGeneration) : mGeneration(aGeneration) {}
    int mGeneration;
};

/// An owner as the SDK's owners are built: the object it uses under a
/// lock, handed out under that lock, retired when replaced.
class Owner
{
public:
    explicit Owner(tn::OwnerEnd aEnd) : mEnd(aEnd), mCurrent(std::make_shared<Replaceable>(0)) {}
    ~Owner() { tn::EndRetired(this, mCurrent.get()); }

    Replaceable *Get()
    {
        tn::HandOut lHandOut;
        std::lock_guard<std::mutex> lLock(mMutex);
        lHandOut.Give(this, mCurrent);
        return mCurrent.get();
    }

    /// What the owner used so far is retired; the new one is returned.
    std::weak_ptr<Replaceable> Replace()
    {
        std::shared_ptr<Replaceable> lEarlier;
        {
            std::lock_guard<std::mutex> lLock(mMutex);
            lEarlier = std::move(mCurrent);
            mCurrent = std::make_shared<Replaceable>(lEarlier->mGeneration + 1);
        }
        Replaceable *lAddress = lEarlier.get();
        tn::RetireObject(this, lAddress, std::move(lEarlier), nullptr, mEnd);
        return Current();
    }

    std::weak_ptr<Replaceable> Current()
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        return mCurrent;
    }

private:
    const tn::OwnerEnd mEnd;
    std::mutex mMutex;
    std::shared_ptr<Replaceable> mCurrent;
};
} // namespace

TEST(HeldObjects, AnObjectHandedOutStaysForItsThreadWhateverComesBetweenTheHandOutAndItsUse)
{
    Owner lOwner(tn::OwnerEnd::EndsRetired);
    const std::weak_ptr<Replaceable> lFirst = lOwner.Current();

    // Handed out, then retired before the thread used it, with nothing else
    // holding it: the thread's hold keeps it.
    Replaceable *lHanded = lOwner.Get();
    lOwner.Replace();
    ASSERT_FALSE(lFirst.expired());
    EXPECT_EQ(0, lHanded->mGeneration);

    // Held by the program as well (a proxy's hold), handed out, retired,
    // then the program's hold ends: the thread's hold is the one record of
    // it, and keeps it.
    const std::weak_ptr<Replaceable> lSecond = lOwner.Current();
    tn::HeldObject *lProgram = tn::HoldObject(lSecond.lock().get());
    lHanded = lOwner.Get();
    EXPECT_TRUE(lFirst.expired()) << "the thread was handed the successor: the first goes";
    lOwner.Replace();
    tn::ReleaseHold(lProgram);
    ASSERT_FALSE(lSecond.expired());
    EXPECT_EQ(1, lHanded->mGeneration);

    // Retired before the hand-out: the thread is handed the successor, and
    // the retired one, held by nothing, goes at once.
    const std::weak_ptr<Replaceable> lThird = lOwner.Current();
    lOwner.Replace();
    EXPECT_TRUE(lThird.expired());
    EXPECT_EQ(3, lOwner.Get()->mGeneration);
    EXPECT_TRUE(lSecond.expired());

    // Another thread handed the current one keeps it past its retirement
    // until it ends.
    std::weak_ptr<Replaceable> lFourth = lOwner.Current();
    std::mutex lStep;
    std::condition_variable lStepped;
    bool lTaken = false;
    bool lEnd = false;
    std::thread lOther([&] {
        lOwner.Get();
        std::unique_lock<std::mutex> lLock(lStep);
        lTaken = true;
        lStepped.notify_all();
        lStepped.wait(lLock, [&] { return lEnd; });
    });
    {
        std::unique_lock<std::mutex> lLock(lStep);
        lStepped.wait(lLock, [&] { return lTaken; });
    }
    lOwner.Replace();
    lOwner.Get(); // this thread moves on to the successor
    EXPECT_FALSE(lFourth.expired());
    {
        std::lock_guard<std::mutex> lLock(lStep);
        lEnd = true;
        lStepped.notify_all();
    }
    lOther.join();
    EXPECT_TRUE(lFourth.expired());
}

TEST(HeldObjects, WhatMayOutliveItsOwnerStaysForTheThreadsItWasHandedTo)
{
    std::weak_ptr<Replaceable> lKept;
    std::weak_ptr<Replaceable> lWithOwner;
    {
        Owner lOwner(tn::OwnerEnd::LeavesRetired);
        lKept = lOwner.Current();
        lOwner.Get();
        lOwner.Replace();
    }
    ASSERT_FALSE(lKept.expired()) << "a retired object that stands alone stays for its thread";
    {
        Owner lOwner(tn::OwnerEnd::EndsRetired);
        lWithOwner = lOwner.Current();
        lOwner.Get();
        lOwner.Replace();
    }
    EXPECT_TRUE(lWithOwner.expired()) << "one whose parts refer to its owner goes with it";

    // A thread keeps so many of those, the earliest going first; all go as
    // it ends.
    std::vector<std::weak_ptr<Replaceable>> lOutlived;
    std::thread lThread([&] {
        for (size_t lOwners = 0; lOwners <= tn::kOutlivedKept; ++lOwners)
        {
            Owner lOwner(tn::OwnerEnd::LeavesRetired);
            lOutlived.push_back(lOwner.Current());
            lOwner.Get();
            lOwner.Replace();
        }
        EXPECT_TRUE(lOutlived.front().expired());
        for (size_t lIndex = 1; lIndex < lOutlived.size(); ++lIndex)
        {
            EXPECT_FALSE(lOutlived[lIndex].expired()) << lIndex;
        }
    });
    lThread.join();
    for (const std::weak_ptr<Replaceable> &lObject : lOutlived)
    {
        EXPECT_TRUE(lObject.expired());
    }
    EXPECT_FALSE(lKept.expired()) << "the thread that kept it still runs";
}
