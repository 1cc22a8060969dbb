#include "TnHeldObjects.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tn
{
class HeldObject
{
public:
    const void *mObject = nullptr;
    const void *mOwner = nullptr; // once retired, while its owner ends it
    size_t mHolds = 0;
    bool mForgotten = false;      // no longer found by its address
    std::shared_ptr<void> mKept;  // once retired, until the last hold
    CallsInside *mCalls = nullptr;
};

/// Ends what a retired object's keeper keeps: now, or, with calls inside,
/// as the last of them leaves.
class Retirement
{
public:
    static void End(std::shared_ptr<void> aKept, CallsInside *aCalls)
    {
        if (aCalls != nullptr && aKept)
        {
            aCalls->Doom(std::move(aKept));
        }
        // Otherwise aKept goes here, with nobody inside.
    }
};

namespace
{
std::mutex &Lock()
{
    static std::mutex *lLock = new std::mutex;
    return *lLock;
}

// Objects by address, while their address stands for them.
std::unordered_map<const void *, HeldObject *> &Objects()
{
    static auto *lObjects = new std::unordered_map<const void *, HeldObject *>;
    return *lObjects;
}

// Retired objects still held, by the owner that ends them.
std::unordered_multimap<const void *, HeldObject *> &Retired()
{
    static auto *lRetired = new std::unordered_multimap<const void *, HeldObject *>;
    return *lRetired;
}

void Forget(HeldObject *aHeld)
{
    if (!aHeld->mForgotten)
    {
        Objects().erase(aHeld->mObject);
        aHeld->mForgotten = true;
    }
}

void Unretire(HeldObject *aHeld)
{
    if (aHeld->mOwner == nullptr)
    {
        return;
    }
    auto lRange = Retired().equal_range(aHeld->mOwner);
    for (auto lEntry = lRange.first; lEntry != lRange.second; ++lEntry)
    {
        if (lEntry->second == aHeld)
        {
            Retired().erase(lEntry);
            break;
        }
    }
    aHeld->mOwner = nullptr;
}

// The waits of owners for the calls inside their objects.
std::mutex &AwaitLock()
{
    static std::mutex *lLock = new std::mutex;
    return *lLock;
}

std::condition_variable &AwaitSignal()
{
    static std::condition_variable *lSignal = new std::condition_variable;
    return *lSignal;
}

// --- What owners handed out to threads ------------------------------------------

// The object each thread was handed last, by owner, held (HoldObject) as a
// program's hold holds it: once retired it stays while the hold does, and
// the last hold to go ends it through its calls inside, as any other hold.
// Never destroyed, since threads end after the process's static
// destructors ran.
struct HandedOut
{
    std::mutex mMutex;
    std::unordered_map<const void *, std::vector<std::pair<std::thread::id, HeldObject *>>> mByOwner;
    // What owners that ended had handed out and may outlive them, by thread,
    // the earliest first.
    std::unordered_map<std::thread::id, std::deque<HeldObject *>> mOutlived;
    // Counts the owners that ended, so that a thread's note of what it was
    // handed last is trusted only while no owner ended since.
    std::atomic<uint64_t> mEpoch{0};
};

HandedOut *&HandedOutTable();

// A forked child has none of the parent's threads, nor what they were
// handed: it starts a table of its own (which no note of the forking
// thread's matches).
void HandedOutAfterFork()
{
    HandedOut *lParents = HandedOutTable();
    HandedOut *lOwn = new HandedOut;
    lOwn->mEpoch.store(lParents->mEpoch.load() + 1);
    HandedOutTable() = lOwn;
}

HandedOut *&HandedOutTable()
{
    static HandedOut *lHandedOut = [] {
        pthread_atfork(nullptr, nullptr, HandedOutAfterFork);
        return new HandedOut;
    }();
    return lHandedOut;
}

HandedOut &TheHandedOut()
{
    return *HandedOutTable();
}

// A thread's own view: the object it was handed last (its slots go as it
// ends).
struct ThreadSlots
{
    const void *mLastOwner = nullptr;
    const void *mLastObject = nullptr;
    uint64_t mLastEpoch = 0;
    bool mAny = false; // whether the thread was handed anything

    ~ThreadSlots()
    {
        if (!mAny)
        {
            return;
        }
        std::vector<HeldObject *> lGo; // released after the lock
        HandedOut &lHandedOut = TheHandedOut();
        const std::thread::id lSelf = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lLock(lHandedOut.mMutex);
            for (auto lOwner = lHandedOut.mByOwner.begin(); lOwner != lHandedOut.mByOwner.end();)
            {
                auto &lSlots = lOwner->second;
                for (size_t lIndex = 0; lIndex < lSlots.size(); ++lIndex)
                {
                    if (lSlots[lIndex].first == lSelf)
                    {
                        lGo.push_back(lSlots[lIndex].second);
                        lSlots[lIndex] = lSlots.back();
                        lSlots.pop_back();
                        break;
                    }
                }
                lOwner = lSlots.empty() ? lHandedOut.mByOwner.erase(lOwner) : std::next(lOwner);
            }
            const auto lOutlived = lHandedOut.mOutlived.find(lSelf);
            if (lOutlived != lHandedOut.mOutlived.end())
            {
                lGo.insert(lGo.end(), lOutlived->second.begin(), lOutlived->second.end());
                lHandedOut.mOutlived.erase(lOutlived);
            }
        }
        for (HeldObject *lHeld : lGo)
        {
            ReleaseHold(lHeld);
        }
    }
};

thread_local ThreadSlots tSlots;
} // namespace

void CallsInside::Left(uint32_t aBefore)
{
    std::shared_ptr<void> lGoes;
    if ((aBefore & ~kAwaited) == (kDoomed | kOne))
    {
        lGoes = std::move(mKept); // the last call of a retired object: it goes here
    }
    if ((aBefore & kAwaited) != 0)
    {
        std::lock_guard<std::mutex> lLock(AwaitLock());
        AwaitSignal().notify_all();
    }
}

void CallsInside::Doom(std::shared_ptr<void> aKept)
{
    mKept = std::move(aKept);
    const uint32_t lBefore = mState.fetch_or(kDoomed, std::memory_order_acq_rel);
    if ((lBefore & ~kFlags) == 0)
    {
        std::shared_ptr<void> lGoes = std::move(mKept);
    }
}

void CallsInside::AwaitNone()
{
    mState.fetch_or(kAwaited, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> lLock(AwaitLock());
    AwaitSignal().wait(lLock, [this] { return !Busy(); });
}

HeldObject *HoldObject(const void *aObject)
{
    if (aObject == nullptr)
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lLock(Lock());
    HeldObject *&lHeld = Objects()[aObject];
    if (lHeld == nullptr)
    {
        lHeld = new HeldObject;
        lHeld->mObject = aObject;
    }
    ++lHeld->mHolds;
    return lHeld;
}

void HoldAgain(HeldObject *aHeld)
{
    if (aHeld != nullptr)
    {
        std::lock_guard<std::mutex> lLock(Lock());
        ++aHeld->mHolds;
    }
}

void ReleaseHold(HeldObject *aHeld)
{
    if (aHeld == nullptr)
    {
        return;
    }
    std::shared_ptr<void> lGoes; // ends outside the lock
    CallsInside *lCalls = nullptr;
    {
        std::lock_guard<std::mutex> lLock(Lock());
        if (--aHeld->mHolds != 0)
        {
            return;
        }
        Forget(aHeld);
        if (aHeld->mKept)
        {
            Unretire(aHeld);
            lGoes = std::move(aHeld->mKept);
            lCalls = aHeld->mCalls;
        }
        delete aHeld;
    }
    Retirement::End(std::move(lGoes), lCalls);
}

void RetireObject(const void *aOwner, const void *aObject, std::shared_ptr<void> aKept, CallsInside *aCalls,
                  OwnerEnd aEnd)
{
    {
        std::lock_guard<std::mutex> lLock(Lock());
        const auto lFound = Objects().find(aObject);
        if (lFound != Objects().end())
        {
            HeldObject *lHeld = lFound->second;
            Forget(lHeld);
            lHeld->mKept = std::move(aKept);
            lHeld->mCalls = aCalls;
            if (aEnd == OwnerEnd::EndsRetired)
            {
                lHeld->mOwner = aOwner;
                Retired().emplace(aOwner, lHeld);
            }
            return;
        }
    }
    Retirement::End(std::move(aKept), aCalls); // nothing holds it
}

void EndRetired(const void *aOwner, const void *aCurrent)
{
    std::vector<std::pair<std::shared_ptr<void>, CallsInside *>> lGo;
    {
        std::lock_guard<std::mutex> lLock(Lock());
        const auto lCurrent = aCurrent != nullptr ? Objects().find(aCurrent) : Objects().end();
        if (lCurrent != Objects().end())
        {
            Forget(lCurrent->second);
        }
        auto lRange = Retired().equal_range(aOwner);
        for (auto lEntry = lRange.first; lEntry != lRange.second; ++lEntry)
        {
            HeldObject *lHeld = lEntry->second;
            lGo.emplace_back(std::move(lHeld->mKept), lHeld->mCalls);
            lHeld->mOwner = nullptr;
        }
        Retired().erase(aOwner);
    }
    // What the threads were handed goes, but for what stands alone once
    // retired (it still keeps what keeps it): their threads keep that.
    std::vector<HeldObject *> lReleased;
    {
        HandedOut &lHandedOut = TheHandedOut();
        std::lock_guard<std::mutex> lHandedLock(lHandedOut.mMutex);
        const auto lFound = lHandedOut.mByOwner.find(aOwner);
        if (lFound != lHandedOut.mByOwner.end())
        {
            std::lock_guard<std::mutex> lLock(Lock());
            for (const auto &lEntry : lFound->second)
            {
                if (!lEntry.second->mKept)
                {
                    lReleased.push_back(lEntry.second);
                    continue;
                }
                std::deque<HeldObject *> &lOutlived = lHandedOut.mOutlived[lEntry.first];
                lOutlived.push_back(lEntry.second);
                if (lOutlived.size() > kOutlivedKept)
                {
                    lReleased.push_back(lOutlived.front());
                    lOutlived.pop_front();
                }
            }
            lHandedOut.mByOwner.erase(lFound);
        }
        lHandedOut.mEpoch.fetch_add(1, std::memory_order_release);
    }
    for (HeldObject *lHeld : lReleased)
    {
        ReleaseHold(lHeld);
    }
    for (auto &lEntry : lGo)
    {
        Retirement::End(std::move(lEntry.first), lEntry.second);
    }
}

HandOut::~HandOut()
{
    ReleaseHold(mBefore);
}

void HandOut::Give(const void *aOwner, const std::shared_ptr<void> &aObject)
{
    if (aOwner == nullptr || !aObject)
    {
        return;
    }
    HandedOut &lHandedOut = TheHandedOut();
    ThreadSlots &lThread = tSlots;
    // The slot holds the object it names, which its owner retires rather
    // than destroys, so an object at that address is the one it holds, as
    // long as no owner ended since.
    if (lThread.mLastOwner == aOwner && lThread.mLastObject == aObject.get() &&
        lThread.mLastEpoch == lHandedOut.mEpoch.load(std::memory_order_acquire))
    {
        return;
    }
    HeldObject *lHeld = HoldObject(aObject.get());
    std::lock_guard<std::mutex> lLock(lHandedOut.mMutex);
    const std::thread::id lSelf = std::this_thread::get_id();
    auto &lSlots = lHandedOut.mByOwner[aOwner];
    bool lFound = false;
    for (auto &lSlot : lSlots)
    {
        if (lSlot.first == lSelf)
        {
            // Released as this ends, outside the owner's lock (the same
            // record held twice when the object is the same).
            mBefore = lSlot.second;
            lSlot.second = lHeld;
            lFound = true;
            break;
        }
    }
    if (!lFound)
    {
        lSlots.emplace_back(lSelf, lHeld);
        lThread.mAny = true;
    }
    lThread.mLastOwner = aOwner;
    lThread.mLastObject = aObject.get();
    lThread.mLastEpoch = lHandedOut.mEpoch.load(std::memory_order_relaxed);
}
} // namespace tn
