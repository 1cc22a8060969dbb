// Objects across a fork. A forked child has the forking thread alone, and
// the sessions its parent opened stay the parent's: an object that owns
// threads or a session and was made before the fork belongs to the parent.
// In the child every call on it fails at once with InheritedFailure, nothing
// is sent to a device or peer on its behalf, and its destruction releases
// nothing that needs its threads (what it holds is left as it is: the
// child's memory is its own copy). Objects the child makes work as usual.
#ifndef TN_FORK_H
#define TN_FORK_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "TnExport.h"
#include "TnResult.h"

namespace tn
{
/// How many forks lie between this process and the one that loaded the SDK;
/// a fork's child counts one more than its parent.
TN_BASE_API uint64_t ProcessGeneration();

/// The process an object was made in, kept by every object that owns
/// threads or a session.
class ProcessOwner
{
public:
    ProcessOwner() : mGeneration(ProcessGeneration()) {}

    /// Whether the object was made before a fork of this process: its
    /// threads did not come across, its sessions are the parent's.
    bool IsInherited() const { return mGeneration != ProcessGeneration(); }

private:
    uint64_t mGeneration;
};

/// The answer of a call on an inherited object (TN_STATE_ERROR): aWhat names
/// the call.
TN_BASE_API TnResult InheritedFailure(const char *aWhat);

/// A mutex that a forked child may take for what it inherited (a sink
/// registry's: the child destroys a sink its parent registered). No thread
/// holds one as the process forks: the forking thread waits until every
/// stretch under such mutexes has ended and lets none begin until the fork is
/// done, so that no thread of the parent is halfway through what one guards
/// (in the child that thread is gone, and the mutex would stay held for
/// good). The forking thread takes one lock for that however many of them
/// live. A mutex of this kind guards only short stretches that take no other
/// of its kind and wait for nothing but its conditions (whose waits let it
/// go): a thread holding one while it takes another could keep a fork waiting
/// for good.
class TN_BASE_API ForkSafeMutex
{
public:
    void lock();
    void unlock();

private:
    std::mutex mMutex;
};

/// A condition to wait on with a ForkSafeMutex held, which the wait lets go
/// of meanwhile; made anew in a forked child (where nobody waits on it)
/// without allocating, since the child's allocator may be unusable until it
/// execs.
class TN_BASE_API ForkSafeCondition
{
public:
    ForkSafeCondition();
    ~ForkSafeCondition();
    ForkSafeCondition(const ForkSafeCondition &) = delete;
    ForkSafeCondition &operator=(const ForkSafeCondition &) = delete;

    /// Waits until aReady() is true, aLock let go of meanwhile: a notify
    /// made after aReady() was found false, under aLock, is never missed.
    template <typename Ready> void wait(std::unique_lock<ForkSafeMutex> &aLock, Ready aReady)
    {
        while (!aReady())
        {
            std::unique_lock<std::mutex> lInner(mMutex);
            aLock.unlock();
            mCondition.wait(lInner);
            lInner.unlock();
            aLock.lock();
        }
    }

    void notify_all()
    {
        std::lock_guard<std::mutex> lInner(mMutex);
        mCondition.notify_all();
    }

private:
    friend struct ForkSafeConditions;
    std::mutex mMutex;
    std::condition_variable mCondition;
    ForkSafeCondition *mPrevious = nullptr;
    ForkSafeCondition *mNext = nullptr;
};
} // namespace tn

#endif
