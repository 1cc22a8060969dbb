// Objects an SDK owner replaces while the program may still hold them: the
// parameter array of an earlier connection, the register map of an earlier
// run. The owner retires such an object instead of keeping it for good; it
// stays while something outside the SDK holds it (the modules' proxies of it
// and of what it handed out), while a call of any thread is inside it or
// inside what it handed out, and, for a thread it was handed to, until its
// owner hands that thread another (HandOut); it goes with the last of them,
// or with its owner.
//
// A hold is a record of its own, so that an object destroyed and another
// made at its address never share holds.
#ifndef TN_HELD_OBJECTS_H
#define TN_HELD_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "TnExport.h"

namespace tn
{
/// The holds on one object; opaque outside TnHeldObjects.cpp.
class HeldObject;

/// The calls inside one object that an owner may retire, and inside what it
/// hands out (its parameters, its registers): every public entry counts as
/// one while it runs (InsideCall). A retired object that nothing holds goes
/// as the last of them leaves. Two atomic operations a call.
class TN_BASE_API CallsInside
{
public:
    CallsInside() = default;
    CallsInside(const CallsInside &) = delete;
    CallsInside &operator=(const CallsInside &) = delete;

    void Enter() { mState.fetch_add(kOne, std::memory_order_acquire); }

    /// The object may be gone once this returns, if its call was the last
    /// inside a retired object.
    void Leave()
    {
        const uint32_t lBefore = mState.fetch_sub(kOne, std::memory_order_acq_rel);
        if ((lBefore & kFlags) != 0)
        {
            Left(lBefore);
        }
    }

    /// Whether a call is inside now.
    bool Busy() const { return (mState.load(std::memory_order_acquire) & ~kFlags) != 0; }

    /// Waits until no call is inside: the end of the owner, which keeps the
    /// object meanwhile. Never from a call inside it.
    void AwaitNone();

private:
    friend class Retirement;

    static constexpr uint32_t kDoomed = 1;  // retired and held by nothing: the last call ends it
    static constexpr uint32_t kAwaited = 2; // an owner waits for the calls to leave
    static constexpr uint32_t kFlags = 3;
    static constexpr uint32_t kOne = 4;

    void Left(uint32_t aBefore);
    /// The object goes now, or with the last call inside.
    void Doom(std::shared_ptr<void> aKept);

    std::atomic<uint32_t> mState{0};
    std::shared_ptr<void> mKept; // once doomed, until the last call leaves
};

/// One call inside an object, from its start to its end: the first local of
/// a public entry, so that it ends after everything else the call does.
class InsideCall
{
public:
    explicit InsideCall(CallsInside *aCalls) : mCalls(aCalls)
    {
        if (mCalls != nullptr)
        {
            mCalls->Enter();
        }
    }
    ~InsideCall()
    {
        if (mCalls != nullptr)
        {
            mCalls->Leave();
        }
    }
    InsideCall(const InsideCall &) = delete;
    InsideCall &operator=(const InsideCall &) = delete;

private:
    CallsInside *const mCalls;
};

/// One more hold on aObject (an object an owner may retire); never null for
/// an object that is not null.
TN_BASE_API HeldObject *HoldObject(const void *aObject);

/// One more hold on what aHeld holds.
TN_BASE_API void HoldAgain(HeldObject *aHeld);

/// A hold ends; the last one of a retired object ends it, on this thread
/// (or on the thread of the last call inside it). Null does nothing.
TN_BASE_API void ReleaseHold(HeldObject *aHeld);

/// Whether a retired object goes with its owner (its parts refer to the
/// owner) or may outlive it (it stands alone once retired).
enum class OwnerEnd
{
    EndsRetired,
    LeavesRetired
};

/// aOwner no longer uses aObject, which aKept keeps: it goes now when
/// nothing holds it and no call counted by aCalls (may be null) is inside,
/// else with the last hold or call, or with EndRetired(aOwner) when aEnd
/// says so.
TN_BASE_API void RetireObject(const void *aOwner, const void *aObject, std::shared_ptr<void> aKept,
                              CallsInside *aCalls, OwnerEnd aEnd = OwnerEnd::EndsRetired);

/// aOwner goes: what it retired goes now (the holds that remain hold
/// nothing), unless it may outlive its owner; aCurrent, the object it uses
/// (may be null), is forgotten. What aOwner handed out to threads is no
/// longer kept for them, but for what may outlive it: each thread keeps
/// that until it ends, or until kOutlivedKept objects of owners that ended
/// after were kept for it. The owner has waited for the calls inside.
TN_BASE_API void EndRetired(const void *aOwner, const void *aCurrent);

/// How many objects of owners that ended a thread keeps at most: the
/// earliest goes as another comes.
constexpr size_t kOutlivedKept = 16;

/// An owner hands an object out to the calling thread: it stays, retired or
/// not, until that owner hands this thread another object (a null one
/// changes nothing), the thread ends, or EndRetired(owner); so that a
/// program's thread that asked for it may use it even as another thread
/// makes its owner replace it. Give is called under the owner's lock, in
/// the same stretch as the owner reads which object it uses, so that no
/// retirement comes between: the object is held from before any other
/// thread can retire it. What the thread was handed before goes as the
/// HandOut ends, after that lock. Cheap when the object is the one handed
/// out last.
class TN_BASE_API HandOut
{
public:
    HandOut() = default;
    ~HandOut();
    HandOut(const HandOut &) = delete;
    HandOut &operator=(const HandOut &) = delete;

    /// Once a HandOut.
    void Give(const void *aOwner, const std::shared_ptr<void> &aObject);

private:
    HeldObject *mBefore = nullptr;
};
} // namespace tn

#endif
