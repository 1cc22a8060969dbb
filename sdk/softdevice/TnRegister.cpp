// The software device's register.
#include "TnRegister.h"

#include <string.h>

#include <algorithm>

#include "TnGevBytes.h"
#include "TnSoftDeviceLog.h"

// Drops aSink from the registry of every ITnRegisterEventSink, so registers no longer call it.
void TnSoftDeviceRelease(ITnRegisterEventSink *aSink)
{
    tn::SinkRegistry<ITnRegisterEventSink>::Forget(aSink);
}

// The base destructor runs the release, so a sink destroyed while still added leaves the registry
// and no register calls it afterwards.
ITnRegisterEventSink::~ITnRegisterEventSink()
{
    TnSoftDeviceRelease(this);
}

ITnRegisterInfo::~ITnRegisterInfo() = default;
ITnRegister::~ITnRegister() = default;
ITnRegisterStore::~ITnRegisterStore() = default;

namespace tn
{
namespace softdevice
{
namespace
{
// The registers whose sinks this thread runs now, innermost last.
thread_local std::vector<const TnRegister *> tNotifying;

// Builds the TN_INVALID_PARAMETER answer for an access past the end. For example, 4 bytes at
// offset 2 of a 4-byte register give "4 bytes at offset 2 reach past its 4 bytes".
TnResult OutOfRange(const TnRegister &aRegister, uint32_t aOffset, uint32_t aLength)
{
    return Failure(TN_INVALID_PARAMETER, "register '" + aRegister.GetNameText() + "': " + std::to_string(aLength) +
                                             " bytes at offset " + std::to_string(aOffset) + " reach past its " +
                                             std::to_string(aRegister.GetLength()) + " bytes");
}
} // namespace

// The sinks of one access, each called only while it is still registered.
// Accesses from inside a sink of the same register on the same thread take
// no sinks.
class TnRegister::Notification
{
public:
    // When this thread is already inside a sink of this register, the access takes no sinks, so a
    // sink that reads or writes its own register does not call itself again. The register is
    // pushed only when sinks were taken, and the destructor pops under the same condition, keeping
    // tNotifying balanced.
    explicit Notification(TnRegister &aRegister)
    {
        if (aRegister.NotifyingHere())
        {
            return;
        }
        mSinks = aRegister.mSinks.Snapshot();
        if (!mSinks.empty())
        {
            tNotifying.push_back(&aRegister);
        }
    }

    ~Notification()
    {
        if (!mSinks.empty())
        {
            tNotifying.pop_back();
        }
    }

    const std::vector<ITnRegisterEventSink *> &Sinks() const { return mSinks; }

private:
    std::vector<ITnRegisterEventSink *> mSinks;
};

// Waits until every entry left belongs to this thread. An owner ended from inside a sink on its
// own thread thus does not wait for its own access, while accesses of other threads must end
// first; each Scope end notifies mIdle.
void TnRegisterUse::AwaitIdle()
{
    const std::thread::id lSelf = std::this_thread::get_id();
    std::unique_lock<std::mutex> lLock(mMutex);
    mIdle.wait(lLock, [&] {
        return std::all_of(mAccessing.begin(), mAccessing.end(),
                           [&](std::thread::id aThread) { return aThread == lSelf; });
    });
}

// Reads aUse under aGuard, the register's sink mutex, which Retire also takes to clear it. An
// access therefore either joins the count before retirement or sees none. The lock order is
// aGuard, then the use's mutex.
TnRegisterUse *TnRegisterUse::Scope::Join(TnRegisterUse *const &aUse, std::mutex &aGuard)
{
    std::lock_guard<std::mutex> lGuard(aGuard);
    TnRegisterUse *lUse = aUse;
    if (lUse != nullptr)
    {
        std::lock_guard<std::mutex> lLock(lUse->mMutex);
        lUse->mAccessing.push_back(std::this_thread::get_id());
    }
    return lUse;
}

// Delegates so that Join runs once and its result sets both mUse and mMark; the bool only tells
// the two constructors apart.
TnRegisterUse::Scope::Scope(TnRegisterUse *const &aUse, std::mutex &aGuard) : Scope(Join(aUse, aGuard), true)
{
}

// mMark marks this thread as working for the owner while the access lasts; there is no owner when
// the register has no use or was retired.
TnRegisterUse::Scope::Scope(TnRegisterUse *aJoined, bool)
    : mUse(aJoined), mMark(aJoined != nullptr ? aJoined->mOwner : nullptr)
{
}

// Erases one entry of this thread. Nested accesses on one thread add one entry each, so any
// matching entry will do. Waiters in AwaitIdle are then woken to check again.
TnRegisterUse::Scope::~Scope()
{
    if (mUse != nullptr)
    {
        std::lock_guard<std::mutex> lLock(mUse->mMutex);
        std::vector<std::thread::id> &lAccessing = mUse->mAccessing;
        lAccessing.erase(std::find(lAccessing.begin(), lAccessing.end(), std::this_thread::get_id()));
        mUse->mIdle.notify_all();
    }
}

// mData starts as aLength zero bytes, and the name is kept both as TnString and as std::string for
// messages.
TnRegister::TnRegister(const std::string &aName, uint32_t aAddress, uint32_t aLength, bool aReadable, bool aWritable,
                       bool aByteArray, void *aContext)
    : mName(aName.c_str()), mNameText(aName), mAddress(aAddress), mLength(aLength), mReadable(aReadable),
      mWritable(aWritable), mByteArray(aByteArray), mContext(aContext), mData(aLength, 0), mRetired(false),
      mSelfClearing(false), mPersistent(false), mPersistOrder(0)
{
}

TnRegister::~TnRegister() = default;

const TnString &TnRegister::GetName()
{
    // Each public accessor counts itself among the calls inside the owning map (mCalls) while it
    // runs.
    const InsideCall lInside(mCalls);
    return mName;
}

uint32_t TnRegister::GetAddress() const
{
    const InsideCall lInside(mCalls);
    return mAddress;
}

size_t TnRegister::GetLength() const
{
    const InsideCall lInside(mCalls);
    return mLength;
}

const void *TnRegister::GetContext() const
{
    const InsideCall lInside(mCalls);
    return mContext;
}

void *TnRegister::GetContext()
{
    const InsideCall lInside(mCalls);
    return mContext;
}

bool TnRegister::IsWritable() const
{
    const InsideCall lInside(mCalls);
    return mWritable;
}

bool TnRegister::IsReadable() const
{
    const InsideCall lInside(mCalls);
    return mReadable;
}

bool TnRegister::IsArrayOfBytes() const
{
    const InsideCall lInside(mCalls);
    return mByteArray;
}

// The sum is taken in 64 bits so it cannot wrap. For example, offset 0xFFFFFFFC plus length 8
// would wrap to 4 in 32 bits and pass, but in 64 bits it exceeds mLength.
bool TnRegister::InRange(uint32_t aOffset, uint32_t aLength) const
{
    return static_cast<uint64_t>(aOffset) + aLength <= mLength;
}

bool TnRegister::NotifyingHere() const
{
    return std::find(tNotifying.begin(), tNotifying.end(), this) != tNotifying.end();
}

TnResult TnRegister::RetiredFailure(const char *aWhat) const
{
    return Failure(TN_STATE_ERROR, "register '" + mNameText + "': the device stopped, " + aWhat);
}

// Taken under the sink mutex because Retire sets the flag under it.
bool TnRegister::IsRetired() const
{
    std::lock_guard<std::mutex> lLock(mSinkMutex);
    return mRetired;
}

// The flag and the use change together under the sink mutex, so no new access joins the owner's
// count after retirement. The sinks are cleared after the lock is released, keeping to the rule
// that no register lock is held while sinks may run.
void TnRegister::Retire()
{
    {
        std::lock_guard<std::mutex> lLock(mSinkMutex);
        mRetired = true;
        mUse = nullptr;
    }
    mSinks.Clear();
}

TnResult TnRegister::EndedFailure(bool aWrite) const
{
    return Failure(TN_ABORTED, "register '" + mNameText + "': the device was destroyed during the " +
                                   (aWrite ? "write" : "read"));
}

// Asks each sink in turn. The first refusal ends the loop and later sinks are not asked. A refusal
// without a description gets one naming the register and the access. If the owner ends between
// sinks, the result is TN_ABORTED.
TnResult TnRegister::NotifyPre(bool aWrite, const std::vector<ITnRegisterEventSink *> &aSinks,
                               const TnRegisterUse::Scope &aAccess)
{
    for (ITnRegisterEventSink *lSink : aSinks)
    {
        if (aAccess.OwnerEnds())
        {
            return EndedFailure(aWrite);
        }
        // A sink removed meanwhile is not asked.
        const TnResult lOK(TN_OK);
        TnResult lResult =
            aWrite ? GuardedResult(
                         mSinks, lSink, "ITnRegisterEventSink::PreWrite", [&] { return lSink->PreWrite(this); }, lOK)
                   : GuardedResult(
                         mSinks, lSink, "ITnRegisterEventSink::PreRead", [&] { return lSink->PreRead(this); }, lOK);
        if (!lResult.IsOK())
        {
            if (!lResult.HasDescription())
            {
                lResult.SetDescription(
                    TnString(("register '" + mNameText + "': the " +
                              (aWrite ? std::string("write") : std::string("read")) + " was refused by an event sink")
                                 .c_str()));
            }
            return lResult;
        }
    }
    return TnResult(TN_OK);
}

// Results of post sinks are not collected. The loop stops once the owner's end was asked for, so
// no sink runs against an owner being destroyed.
void TnRegister::NotifyPost(bool aWrite, const std::vector<ITnRegisterEventSink *> &aSinks,
                            const TnRegisterUse::Scope &aAccess)
{
    for (ITnRegisterEventSink *lSink : aSinks)
    {
        if (aAccess.OwnerEnds())
        {
            return;
        }
        if (aWrite)
        {
            Guarded(mSinks, lSink, "ITnRegisterEventSink::PostWrite", [&] { lSink->PostWrite(this); });
        }
        else
        {
            Guarded(mSinks, lSink, "ITnRegisterEventSink::PostRead", [&] { lSink->PostRead(this); });
        }
    }
}

// Reads do not check retirement: a retired register answers its last content. A zero length with
// null data is accepted and copies nothing.
TnResult TnRegister::Read(uint32_t aOffset, uint8_t *aData, uint32_t aLength)
{
    const InsideCall lInside(mCalls);
    const TnRegisterUse::Scope lAccess(mUse, mSinkMutex);
    if (!InRange(aOffset, aLength))
    {
        return OutOfRange(*this, aOffset, aLength);
    }
    if (aLength > 0 && aData == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "register '" + mNameText + "': no memory to read into");
    }
    Notification lNotification(*this);
    const std::vector<ITnRegisterEventSink *> &lSinks = lNotification.Sinks();
    if (lSinks.empty())
    {
        Peek(aOffset, aData, aLength);
        return TnResult(TN_OK);
    }
    // A refusing PreRead leaves aData untouched.
    TnResult lResult = NotifyPre(false, lSinks, lAccess);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    Peek(aOffset, aData, aLength);
    NotifyPost(false, lSinks, lAccess);
    // The data was copied, but an owner ended during a sink still makes the read answer
    // TN_ABORTED.
    return lAccess.OwnerEnds() ? EndedFailure(false) : TnResult(TN_OK);
}

// The checks come in this order: range, data, retirement. Only then are any sinks taken.
TnResult TnRegister::WriteAt(uint32_t aOffset, const uint8_t *aData, uint32_t aLength)
{
    const InsideCall lInside(mCalls);
    const TnRegisterUse::Scope lAccess(mUse, mSinkMutex);
    if (!InRange(aOffset, aLength))
    {
        return OutOfRange(*this, aOffset, aLength);
    }
    if (aLength > 0 && aData == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "register '" + mNameText + "': no data to write");
    }
    if (IsRetired())
    {
        return RetiredFailure("it is no longer written");
    }
    Notification lNotification(*this);
    const std::vector<ITnRegisterEventSink *> &lSinks = lNotification.Sinks();
    // The new bytes are stored before PreWrite, so pre sinks see the value being written. The
    // former bytes are kept for a refusal.
    std::vector<uint8_t> lFormer(aLength);
    {
        std::lock_guard<std::mutex> lLock(mDataMutex);
        if (aLength > 0)
        {
            memcpy(lFormer.data(), &mData[aOffset], aLength);
            memcpy(&mData[aOffset], aData, aLength);
        }
    }
    // Without sinks, a self-clearing register returns to zero at once.
    if (lSinks.empty())
    {
        if (mSelfClearing)
        {
            std::lock_guard<std::mutex> lLock(mDataMutex);
            std::fill(mData.begin(), mData.end(), 0);
        }
        return TnResult(TN_OK);
    }
    TnResult lResult = NotifyPre(true, lSinks, lAccess);
    // Retire may happen inside a sink or on another thread during PreWrite, so the check is
    // repeated.
    if (lResult.IsOK() && IsRetired())
    {
        // The device stopped meanwhile: the write answers as one after the stop.
        lResult = RetiredFailure("it is no longer written");
    }
    if (!lResult.IsOK())
    {
        // The former value comes back unless another write changed it since.
        std::lock_guard<std::mutex> lLock(mDataMutex);
        // For example, writing 5 over 3 that a sink refuses restores 3 only if the bytes still
        // read 5; a later write's value is kept.
        if (aLength > 0 && memcmp(&mData[aOffset], aData, aLength) == 0)
        {
            memcpy(&mData[aOffset], lFormer.data(), aLength);
        }
        return lResult;
    }
    NotifyPost(true, lSinks, lAccess);
    // The clear comes after the PostWrite sinks, so they still see the written value.
    if (mSelfClearing)
    {
        std::lock_guard<std::mutex> lLock(mDataMutex);
        std::fill(mData.begin(), mData.end(), 0);
    }
    return lAccess.OwnerEnds() ? EndedFailure(true) : TnResult(TN_OK);
}

// Peek, Poke, Content and the Int and String helpers call no sinks and ignore retirement; only
// mDataMutex is taken, for the copy.
bool TnRegister::Peek(uint32_t aOffset, uint8_t *aData, uint32_t aLength) const
{
    if (!InRange(aOffset, aLength))
    {
        return false;
    }
    std::lock_guard<std::mutex> lLock(mDataMutex);
    if (aLength > 0)
    {
        memcpy(aData, &mData[aOffset], aLength);
    }
    return true;
}

bool TnRegister::Poke(uint32_t aOffset, const uint8_t *aData, uint32_t aLength)
{
    if (!InRange(aOffset, aLength))
    {
        return false;
    }
    std::lock_guard<std::mutex> lLock(mDataMutex);
    if (aLength > 0)
    {
        memcpy(&mData[aOffset], aData, aLength);
    }
    return true;
}

std::vector<uint8_t> TnRegister::Content() const
{
    std::lock_guard<std::mutex> lLock(mDataMutex);
    return mData;
}

// Out of range, Peek copies nothing and the zero bytes give 0.
uint32_t TnRegister::PeekInt(uint32_t aOffset) const
{
    uint8_t lBytes[4] = {0, 0, 0, 0};
    Peek(aOffset, lBytes, 4);
    return gev::GetU32(lBytes);
}

void TnRegister::PokeInt(uint32_t aValue, uint32_t aOffset)
{
    uint8_t lBytes[4];
    gev::PutU32(lBytes, aValue);
    Poke(aOffset, lBytes, 4);
}

// The string is truncated to mLength and padded with zeros. An exact fit has no terminating zero.
// For example, "abc" in 8 bytes gives 61 62 63 and five zeros.
void TnRegister::PokeString(const std::string &aValue)
{
    std::vector<uint8_t> lBytes(mLength, 0);
    memcpy(lBytes.data(), aValue.data(), std::min<size_t>(aValue.size(), mLength));
    Poke(0, lBytes.data(), mLength);
}

// Only the first call takes effect; later feature names and orders are ignored.
void TnRegister::SetPersistence(const std::string &aFeatureName, uint64_t aOrder)
{
    if (!mPersistent)
    {
        mPersistent = true;
        mFeatureName = aFeatureName;
        mPersistOrder = aOrder;
    }
}

// The public form takes (data, length, offset), while Read takes (offset, data, length).
TnResult TnRegister::ReadBytes(uint8_t *aData, uint32_t aDataLength, uint32_t aOffset)
{
    const InsideCall lInside(mCalls);
    return Read(aOffset, aData, aDataLength);
}

TnResult TnRegister::Write(const uint8_t *aData, uint32_t aDataLength, uint32_t aOffset)
{
    const InsideCall lInside(mCalls);
    return WriteAt(aOffset, aData, aDataLength);
}

TnResult TnRegister::ReadInt(uint32_t &aValue, uint32_t aOffset)
{
    const InsideCall lInside(mCalls);
    uint8_t lBytes[4];
    TnResult lResult = Read(aOffset, lBytes, 4);
    if (lResult.IsOK())
    {
        aValue = gev::GetU32(lBytes);
    }
    return lResult;
}

TnResult TnRegister::Write(uint32_t aValue, uint32_t aOffset)
{
    const InsideCall lInside(mCalls);
    uint8_t lBytes[4];
    gev::PutU32(lBytes, aValue);
    return WriteAt(aOffset, lBytes, 4);
}

// Reads the whole register and stops at the first zero byte. With no zero byte, all mLength bytes
// form the text.
TnResult TnRegister::ReadString(TnString &aValue)
{
    const InsideCall lInside(mCalls);
    std::vector<uint8_t> lBytes(mLength);
    TnResult lResult = Read(0, lBytes.data(), mLength);
    if (lResult.IsOK())
    {
        const auto lEnd = std::find(lBytes.begin(), lBytes.end(), 0);
        const std::string lText(lBytes.begin(), lEnd);
        aValue = TnString(lText.c_str(), static_cast<unsigned int>(lText.size()));
    }
    return lResult;
}

// A null ASCII text counts as empty. Longer text is refused rather than truncated, and an exact
// fit is written without a terminator. The whole register is written, so "abc" into 4 bytes gives
// 61 62 63 00.
TnResult TnRegister::Write(const TnString &aValue)
{
    const InsideCall lInside(mCalls);
    const char *lText = aValue.GetAscii();
    const size_t lSize = lText != nullptr ? strlen(lText) : 0;
    if (lSize > mLength)
    {
        return Failure(TN_INVALID_PARAMETER, "register '" + mNameText + "': a string of " + std::to_string(lSize) +
                                                 " bytes does not fit its " + std::to_string(mLength) + " bytes");
    }
    std::vector<uint8_t> lBytes(mLength, 0);
    if (lSize > 0)
    {
        memcpy(lBytes.data(), lText, lSize);
    }
    return WriteAt(0, lBytes.data(), mLength);
}

// An 8-byte register that is not a byte array is read as a double and narrowed. Otherwise the
// first 4 bytes, taken as a 32-bit value, give the float's bits.
TnResult TnRegister::ReadFloat(float &aValue)
{
    const InsideCall lInside(mCalls);
    if (mLength == 8 && !mByteArray)
    {
        double lValue = 0;
        TnResult lResult = ReadDouble(lValue);
        if (lResult.IsOK())
        {
            aValue = static_cast<float>(lValue);
        }
        return lResult;
    }
    uint8_t lBytes[4];
    TnResult lResult = Read(0, lBytes, 4);
    if (lResult.IsOK())
    {
        const uint32_t lRaw = gev::GetU32(lBytes);
        memcpy(&aValue, &lRaw, sizeof(aValue));
    }
    return lResult;
}

// Mirrors ReadFloat: an 8-byte non-byte-array register stores the value widened to double.
TnResult TnRegister::WriteFloat(float aValue)
{
    const InsideCall lInside(mCalls);
    if (mLength == 8 && !mByteArray)
    {
        return WriteDouble(aValue);
    }
    uint32_t lRaw;
    memcpy(&lRaw, &aValue, sizeof(lRaw));
    return Write(lRaw, 0);
}

// Any 4-byte register is read as a float and widened, byte array or not. Every other length reads
// 8 bytes, so a register shorter than 8 answers out of range.
TnResult TnRegister::ReadDouble(double &aValue)
{
    const InsideCall lInside(mCalls);
    if (mLength == 4)
    {
        float lValue = 0;
        uint8_t lBytes[4];
        TnResult lResult = Read(0, lBytes, 4);
        if (lResult.IsOK())
        {
            const uint32_t lRaw = gev::GetU32(lBytes);
            memcpy(&lValue, &lRaw, sizeof(lValue));
            aValue = lValue;
        }
        return lResult;
    }
    uint8_t lBytes[8];
    TnResult lResult = Read(0, lBytes, 8);
    if (lResult.IsOK())
    {
        const uint64_t lRaw = gev::GetU64(lBytes);
        memcpy(&aValue, &lRaw, sizeof(aValue));
    }
    return lResult;
}

// The value is narrowed to float for a 4-byte register. Otherwise its 64 bits are stored through
// gev::PutU64 at offset 0.
TnResult TnRegister::WriteDouble(double aValue)
{
    const InsideCall lInside(mCalls);
    if (mLength == 4)
    {
        const float lValue = static_cast<float>(aValue);
        uint32_t lRaw;
        memcpy(&lRaw, &lValue, sizeof(lRaw));
        return Write(lRaw, 0);
    }
    uint64_t lRaw;
    memcpy(&lRaw, &aValue, sizeof(lRaw));
    uint8_t lBytes[8];
    gev::PutU64(lBytes, lRaw);
    return WriteAt(0, lBytes, 8);
}

// The check and the add happen under the sink mutex, so a sink is either added before Retire sets
// its flag, and then cleared by it, or refused. Adding the same sink twice answers
// kSinkRegisteredTwice.
TnResult TnRegister::AddEventSink(ITnRegisterEventSink *aEventSink)
{
    const InsideCall lInside(mCalls);
    if (aEventSink == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "register '" + mNameText + "': no event sink");
    }
    std::lock_guard<std::mutex> lLock(mSinkMutex);
    if (mRetired)
    {
        return RetiredFailure("its event sinks were dropped");
    }
    if (!mSinks.Add(aEventSink))
    {
        return Failure(kSinkRegisteredTwice, "register '" + mNameText + "': the event sink is already registered");
    }
    return TnResult(TN_OK);
}

// After retirement all sinks were dropped, so removal answers TN_STATE_ERROR rather than "not
// registered".
TnResult TnRegister::RemoveEventSink(ITnRegisterEventSink *aEventSink)
{
    const InsideCall lInside(mCalls);
    if (IsRetired())
    {
        return RetiredFailure("its event sinks were dropped");
    }
    // Calls of the sink on other threads end before it returns; one this
    // thread runs itself (it is inside it) is not waited for.
    if (!mSinks.Remove(aEventSink))
    {
        return Failure(TN_INVALID_PARAMETER, "register '" + mNameText + "': the event sink is not registered");
    }
    return TnResult(TN_OK);
}
} // namespace softdevice
} // namespace tn
