#include "TnFork.h"

#include <pthread.h>

#include <atomic>
#include <new>
#include <string>

#include "TnText.h"

namespace
{
std::atomic<uint64_t> sGeneration{0};

void CountFork()
{
    sGeneration.fetch_add(1);
}

// Registered as the library loads, before any object can be made.
const int sRegistered = pthread_atfork(nullptr, nullptr, CountFork);
} // namespace

namespace tn
{
// Every ForkSafeLock that lives, in a list of its own; the list's lock is
// held across a fork too.
struct ForkSafeLocks
{
    std::mutex mMutex;
    ForkSafeLock *mFirst = nullptr;

    static ForkSafeLocks &Of()
    {
        static ForkSafeLocks *sLocks = [] {
            pthread_atfork(&ForkSafeLocks::Prepare, &ForkSafeLocks::InParent, &ForkSafeLocks::InChild);
            return new ForkSafeLocks; // outlives every lock
        }();
        return *sLocks;
    }

    static void Prepare()
    {
        ForkSafeLocks &lLocks = Of();
        lLocks.mMutex.lock();
        for (ForkSafeLock *lLock = lLocks.mFirst; lLock != nullptr; lLock = lLock->mNext)
        {
            lLock->mMutex.lock();
        }
    }

    static void InParent()
    {
        ForkSafeLocks &lLocks = Of();
        for (ForkSafeLock *lLock = lLocks.mFirst; lLock != nullptr; lLock = lLock->mNext)
        {
            lLock->mMutex.unlock();
        }
        lLocks.mMutex.unlock();
    }

    // The child's only thread is the one that held the locks: they are made
    // anew, free, and so are the conditions, on which the parent's threads
    // (not the child's) may have waited.
    static void InChild()
    {
        ForkSafeLocks &lLocks = Of();
        for (ForkSafeLock *lLock = lLocks.mFirst; lLock != nullptr; lLock = lLock->mNext)
        {
            new (&lLock->mMutex) std::mutex();
            new (&lLock->mCondition) std::condition_variable();
        }
        new (&lLocks.mMutex) std::mutex();
    }
};

ForkSafeLock::ForkSafeLock(std::mutex &aMutex, std::condition_variable &aCondition)
    : mMutex(aMutex), mCondition(aCondition)
{
    ForkSafeLocks &lLocks = ForkSafeLocks::Of();
    std::lock_guard<std::mutex> lGuard(lLocks.mMutex);
    mNext = lLocks.mFirst;
    if (mNext != nullptr)
    {
        mNext->mPrevious = this;
    }
    lLocks.mFirst = this;
}

ForkSafeLock::~ForkSafeLock()
{
    ForkSafeLocks &lLocks = ForkSafeLocks::Of();
    std::lock_guard<std::mutex> lGuard(lLocks.mMutex);
    (mPrevious != nullptr ? mPrevious->mNext : lLocks.mFirst) = mNext;
    if (mNext != nullptr)
    {
        mNext->mPrevious = mPrevious;
    }
}
} // namespace tn

namespace tn
{
uint64_t ProcessGeneration()
{
    (void)sRegistered;
    return sGeneration.load(std::memory_order_relaxed);
}

TnResult InheritedFailure(const char *aWhat)
{
    return Failure(TN_STATE_ERROR, std::string(aWhat) +
                                       ": this object belongs to the parent process (it was made before the fork)");
}
} // namespace tn
