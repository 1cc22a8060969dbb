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

/// A lock that a forked child may take for what it inherited (a sink
/// registry's: the child destroys a sink its parent registered), and the
/// condition its waiters wait on, for as long as this lives. The forking
/// thread holds every such lock across the fork, so that no other thread of
/// the parent holds one halfway through what it guards as the process forks
/// (in the child that thread is gone, and the lock would stay held for good);
/// then the parent lets go of them, and the child has them made anew, with
/// conditions nobody waits on. A lock registered so must guard only short
/// stretches that take no other lock and wait for nothing.
class TN_BASE_API ForkSafeLock
{
public:
    ForkSafeLock(std::mutex &aMutex, std::condition_variable &aCondition);
    ~ForkSafeLock();
    ForkSafeLock(const ForkSafeLock &) = delete;
    ForkSafeLock &operator=(const ForkSafeLock &) = delete;

private:
    friend struct ForkSafeLocks;
    std::mutex &mMutex;
    std::condition_variable &mCondition;
    ForkSafeLock *mPrevious = nullptr;
    ForkSafeLock *mNext = nullptr;
};
} // namespace tn

#endif
