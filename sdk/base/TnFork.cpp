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
// The gate of every ForkSafeMutex, and every ForkSafeCondition that lives,
// in a list of its own. A stretch under a ForkSafeMutex holds the gate for
// reading; the forking thread takes it for writing, which waits for those
// stretches to end, and lets none begin before the fork is done (writers
// first: a thread waiting for the gate holds none of these mutexes).
struct ForkSafeConditions
{
    pthread_rwlock_t mGate;
    std::mutex mMutex; // guards the list
    ForkSafeCondition *mFirst = nullptr;

    ForkSafeConditions() { MakeGate(); }

    void MakeGate()
    {
        pthread_rwlockattr_t lAttributes;
        pthread_rwlockattr_init(&lAttributes);
        pthread_rwlockattr_setkind_np(&lAttributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&mGate, &lAttributes);
        pthread_rwlockattr_destroy(&lAttributes);
    }

    static ForkSafeConditions &Of()
    {
        static ForkSafeConditions *sConditions = [] {
            pthread_atfork(&ForkSafeConditions::Prepare, &ForkSafeConditions::InParent,
                           &ForkSafeConditions::InChild);
            return new ForkSafeConditions; // outlives every mutex and condition
        }();
        return *sConditions;
    }

    static void Prepare()
    {
        ForkSafeConditions &lAll = Of();
        lAll.mMutex.lock();
        pthread_rwlock_wrlock(&lAll.mGate);
    }

    static void InParent()
    {
        ForkSafeConditions &lAll = Of();
        pthread_rwlock_unlock(&lAll.mGate);
        lAll.mMutex.unlock();
    }

    // The child's only thread is the one that held the gate: no mutex of the
    // kind is held, and the gate and the conditions, on which the parent's
    // threads (not the child's) may have waited or been notifying, are made
    // anew.
    static void InChild()
    {
        ForkSafeConditions &lAll = Of();
        lAll.MakeGate();
        for (ForkSafeCondition *lCondition = lAll.mFirst; lCondition != nullptr; lCondition = lCondition->mNext)
        {
            new (&lCondition->mMutex) std::mutex();
            new (&lCondition->mCondition) std::condition_variable();
        }
        new (&lAll.mMutex) std::mutex();
    }
};

void ForkSafeMutex::lock()
{
    pthread_rwlock_rdlock(&ForkSafeConditions::Of().mGate);
    mMutex.lock();
}

void ForkSafeMutex::unlock()
{
    mMutex.unlock();
    pthread_rwlock_unlock(&ForkSafeConditions::Of().mGate);
}

ForkSafeCondition::ForkSafeCondition()
{
    ForkSafeConditions &lAll = ForkSafeConditions::Of();
    std::lock_guard<std::mutex> lGuard(lAll.mMutex);
    mNext = lAll.mFirst;
    if (mNext != nullptr)
    {
        mNext->mPrevious = this;
    }
    lAll.mFirst = this;
}

ForkSafeCondition::~ForkSafeCondition()
{
    ForkSafeConditions &lAll = ForkSafeConditions::Of();
    std::lock_guard<std::mutex> lGuard(lAll.mMutex);
    (mPrevious != nullptr ? mPrevious->mNext : lAll.mFirst) = mNext;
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
