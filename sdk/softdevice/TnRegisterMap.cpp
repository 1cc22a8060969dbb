// The software device's address space and its register factory.
#include "TnRegisterMap.h"

#include <algorithm>
#include <chrono>

#include "TnGevBytes.h"
#include "TnGvcp.h"
#include "TnSoftDeviceLog.h"
#include "TnText.h"
#include "TnWait.h"

ITnRegisterMap::~ITnRegisterMap() = default;
ITnRegisterFactory::~ITnRegisterFactory() = default;

namespace tn
{
namespace softdevice
{
namespace
{
// Formats a value as upper-case hex with a "0x" prefix, e.g. 0xA000 gives "0xA000"; 24 bytes hold
// the longest case, 16 digits plus the prefix and the terminator.
std::string Hex(uint64_t aValue)
{
    char lText[24];
    snprintf(lText, sizeof(lText), "0x%llX", static_cast<unsigned long long>(aValue));
    return lText;
}

// Builds a refused access whose GigE Vision status is chosen by the caller; mResult carries
// TN_GENERIC_ERROR with the description, and mDone is 0 unless given.
TnAccessStatus Status(uint16_t aStatus, const std::string &aDescription, size_t aDone = 0)
{
    TnAccessStatus lStatus;
    lStatus.mStatus = aStatus;
    lStatus.mDone = aDone;
    lStatus.mResult = Failure(TN_GENERIC_ERROR, aDescription);
    return lStatus;
}

// Builds a refused access from a register's own failure: the status is derived by ToGevStatus, and
// the register's result is kept unchanged as mResult.
TnAccessStatus Refused(const TnResult &aResult, size_t aDone)
{
    TnAccessStatus lStatus;
    lStatus.mStatus = ToGevStatus(aResult);
    lStatus.mDone = aDone;
    lStatus.mResult = aResult;
    return lStatus;
}
} // namespace

// Maps a result to a GVCP status: TN_OK gives success, a code from 0x8001 to 0x8FFF is returned as
// it is (0x8005 gives 0x8005), a few known codes map to their nearest status, and every other code
// gives the generic error status.
uint16_t ToGevStatus(const TnResult &aResult)
{
    const uint32_t lCode = aResult.GetCode();
    if (lCode == TN_OK)
    {
        return gev::kGvcpStatusSuccess;
    }
    if (lCode >= 0x8001 && lCode <= 0x8FFF)
    {
        return static_cast<uint16_t>(lCode);
    }
    switch (lCode)
    {
    case TN_INVALID_PARAMETER:
        return gev::kGvcpStatusInvalidParameter;
    case TN_NOT_IMPLEMENTED:
    case TN_NOT_SUPPORTED:
        return gev::kGvcpStatusNotImplemented;
    case TN_STATE_ERROR:
        return gev::kGvcpStatusAccessDenied;
    case TN_BUSY:
        return gev::kGvcpStatusBusy;
    default:
        return gev::kGvcpStatusError;
    }
}

TnRegisterMap::TnRegisterMap() : mLocked(false), mRunning(false) {}

TnRegisterMap::~TnRegisterMap() = default;

size_t TnRegisterMap::GetRegisterCount()
{
    // Marks the call as inside the map (mCalls) until it returns.
    const InsideCall lInside(&mCalls);
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    return mRegisters.size();
}

ITnRegister *TnRegisterMap::GetRegisterByIndex(size_t aIndex)
{
    const InsideCall lInside(&mCalls);
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    // Indexes follow address order, because the list is kept sorted; an index past the end gives
    // null.
    return aIndex < mRegisters.size() ? mRegisters[aIndex].get() : nullptr;
}

ITnRegister *TnRegisterMap::GetRegisterByAddress(uint32_t aAddress)
{
    const InsideCall lInside(&mCalls);
    // Find takes its own shared lock. The returned pointer stays valid after the temporary
    // shared_ptr goes, because mRegisters still holds the register.
    return Find(aAddress).get();
}

// The caller holds mLockMutex through aLock. Waits until the flag is free and no stop is waiting,
// or until the device stops. On success it sets the flag and takes a hold on the map, which
// Release gives back.
TnResult TnRegisterMap::WaitForLock(std::unique_lock<std::mutex> &aLock, bool aTimed, uint32_t aTimeout)
{
    if (!mRunning)
    {
        return Failure(TN_STATE_ERROR, "the register map can be locked only while the device runs");
    }
    // True also once the device stops, so that a stop wakes every waiting Lock; the check after
    // the wait tells that case apart.
    const auto lFree = [this] { return (!mLocked && !mClosing) || !mRunning; };
    // A false return means the predicate was not met; Interrupted() separates a host's interrupt
    // (TN_ABORTED) from a timeout.
    if (!(aTimed ? WaitFor(mLockFree, aLock, aTimeout, lFree) : Wait(mLockFree, aLock, lFree)))
    {
        if (Interrupted())
        {
            return Failure(TN_ABORTED, "the wait for the register map's lock was interrupted");
        }
        return Failure(TN_TIMEOUT, "the register map's lock was not free within " + std::to_string(aTimeout) + " ms");
    }
    // Reached when lFree became true only because mRunning went false.
    if (!mRunning)
    {
        return Failure(TN_STATE_ERROR, "the device stopped while the register map's lock was awaited");
    }
    mLocked = true;
    // While the lock is held, this hold keeps the map alive even if the device is destroyed
    // meanwhile.
    mLockHold = HoldObject(this);
    return TnResult(TN_OK);
}

TnResult TnRegisterMap::Lock()
{
    const InsideCall lInside(&mCalls);
    std::unique_lock<std::mutex> lLock(mLockMutex);
    // Waits without a timeout; the 0 is ignored when aTimed is false.
    return WaitForLock(lLock, false, 0);
}

// Waits at most aTimeout milliseconds.
TnResult TnRegisterMap::Lock(uint32_t aTimeout)
{
    const InsideCall lInside(&mCalls);
    std::unique_lock<std::mutex> lLock(mLockMutex);
    return WaitForLock(lLock, true, aTimeout);
}

// Clears the flag whatever thread calls it and whether or not a Lock preceded it.
void TnRegisterMap::Release()
{
    const InsideCall lInside(&mCalls);
    HeldObject *lHold = nullptr;
    {
        std::lock_guard<std::mutex> lLock(mLockMutex);
        mLocked = false;
        // The swap empties mLockHold under the mutex, so a given hold is handed to ReleaseHold
        // only once.
        std::swap(lHold, mLockHold);
        mLockFree.notify_all();
    }
    // The map of a stopped device may go with this hold, once this call
    // has left it.
    ReleaseHold(lHold);
}

// Setting mClosing stops new Locks from taking the flag while the device still runs. It stays set
// on success, so those Locks keep waiting until SetRunning(false) wakes them with TN_STATE_ERROR.
// On an interrupt it is reset and the waiters are woken so that they can compete again.
TnResult TnRegisterMap::AwaitRelease()
{
    std::unique_lock<std::mutex> lLock(mLockMutex);
    mClosing = true;
    if (!Wait(mLockFree, lLock, [this] { return !mLocked; }))
    {
        mClosing = false;
        mLockFree.notify_all();
        return Failure(TN_ABORTED, "the wait for the release of the register map's lock was interrupted");
    }
    return TnResult(TN_OK);
}

// The notify makes waiting Locks re-check; after false they answer TN_STATE_ERROR.
void TnRegisterMap::SetRunning(bool aRunning)
{
    std::lock_guard<std::mutex> lLock(mLockMutex);
    mRunning = aRunning;
    mLockFree.notify_all();
}

bool TnRegisterMap::IsRunning() const
{
    std::lock_guard<std::mutex> lLock(mLockMutex);
    return mRunning;
}

// Registers do not overlap and are sorted, so their ends ascend too. Example: for [0x100,0x104)
// and [0x108,0x110), address 0x100 gives 0 and 0x104 gives 1. Ends are 64-bit, so a register that
// ends at 2^32 compares correctly.
size_t TnRegisterMap::LowerBound(uint32_t aAddress) const
{
    // The first register that ends after aAddress.
    const auto lFound = std::upper_bound(
        mRegisters.begin(), mRegisters.end(), static_cast<uint64_t>(aAddress),
        [](uint64_t aValue, const std::shared_ptr<TnRegister> &aRegister) { return aValue < aRegister->GetEnd64(); });
    return static_cast<size_t>(lFound - mRegisters.begin());
}

std::shared_ptr<TnRegister> TnRegisterMap::Find(uint32_t aAddress) const
{
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    const size_t lIndex = LowerBound(aAddress);
    // The register found ends after aAddress but holds it only if it starts at or before it; 0x104
    // in the example above lies in a gap and gives null.
    if (lIndex < mRegisters.size() && mRegisters[lIndex]->GetAddress() <= aAddress)
    {
        return mRegisters[lIndex];
    }
    return nullptr;
}

// A linear scan; Add keeps names unique, so at most one register can match.
TnRegister *TnRegisterMap::FindByName(const std::string &aName) const
{
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    for (const auto &lReg : mRegisters)
    {
        if (lReg->GetNameText() == aName)
        {
            return lReg.get();
        }
    }
    return nullptr;
}

// Returns a copy, so callers can iterate and call into registers without the structure lock.
std::vector<std::shared_ptr<TnRegister>> TnRegisterMap::GetRegisters() const
{
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    return mRegisters;
}

// The candidate starts at aBegin rounded up to 4, and each register that it collides with pushes
// it past that register's end, rounded up to 4. Example: with [0x10000000,0x10000004) and
// [0x10000004,0x1000000C), a search for 4 bytes from 0x10000000 gives 0x1000000C. aEnd is
// exclusive.
bool TnRegisterMap::FindFree(uint32_t aBegin, uint32_t aEnd, uint32_t aLength, uint32_t &aAddress) const
{
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    uint64_t lCandidate = (static_cast<uint64_t>(aBegin) + 3) & ~3ull;
    // Registers that end at or before the candidate cannot collide with it, so the walk starts at
    // LowerBound.
    for (size_t lIndex = LowerBound(static_cast<uint32_t>(lCandidate)); lIndex < mRegisters.size(); ++lIndex)
    {
        const TnRegister &lReg = *mRegisters[lIndex];
        // The gap before this register fits aLength bytes, and the registers after it start later
        // still.
        if (lCandidate + aLength <= lReg.GetAddress())
        {
            break;
        }
        lCandidate = std::max<uint64_t>(lCandidate, (lReg.GetEnd64() + 3) & ~3ull);
    }
    if (lCandidate + aLength > aEnd)
    {
        return false;
    }
    aAddress = static_cast<uint32_t>(lCandidate);
    return true;
}

// Every rule that needs no lock is checked first. The register is then built, and only the name
// and overlap checks run under the locks.
TnResult TnRegisterMap::Add(const TnRegisterSpec &aSpec, TnRegister **aRegister)
{
    const std::string lWhat = "register '" + aSpec.mName + "'";
    if (aSpec.mName.empty())
    {
        return Failure(TN_GENERIC_ERROR, "a register needs a name");
    }
    if (aSpec.mAddress % 4 != 0 || aSpec.mLength % 4 != 0)
    {
        return Failure(TN_GENERIC_ERROR, lWhat + ": address " + Hex(aSpec.mAddress) + " and length " +
                                             std::to_string(aSpec.mLength) + " must be multiples of 4");
    }
    // A byte array may have any nonzero multiple of 4 bytes; a plain register must have exactly 4
    // or 8.
    if (aSpec.mByteArray ? aSpec.mLength == 0 : aSpec.mLength != 4 && aSpec.mLength != 8)
    {
        return Failure(TN_GENERIC_ERROR, lWhat + ": a " + (aSpec.mByteArray ? "byte array" : "plain register") +
                                             " cannot have " + std::to_string(aSpec.mLength) + " bytes");
    }
    // The sum is 64-bit, so 0xFFFFFFFC with 4 bytes ends exactly at 2^32 and is accepted, while 8
    // bytes are refused.
    if (static_cast<uint64_t>(aSpec.mAddress) + aSpec.mLength > 0x100000000ull)
    {
        return Failure(TN_GENERIC_ERROR, lWhat + " reaches past the end of the address space");
    }
    bool lReadable = false;
    bool lWritable = false;
    switch (aSpec.mAccessMode)
    {
    case TnGenAccessModeReadOnly:
        lReadable = true;
        break;
    case TnGenAccessModeReadWrite:
        lReadable = lWritable = true;
        break;
    case TnGenAccessModeWriteOnly:
        lWritable = true;
        break;
    default:
        return Failure(TN_GENERIC_ERROR, lWhat + ": the access mode " + std::to_string(aSpec.mAccessMode) +
                                             " is none of read-only, read-write and write-only");
    }
    auto lReg = std::make_shared<TnRegister>(aSpec.mName, aSpec.mAddress, aSpec.mLength, lReadable, lWritable,
                                             aSpec.mByteArray, aSpec.mContext);
    lReg->SetUse(mUse);
    lReg->SetCalls(&mCalls);
    if (aSpec.mSink != nullptr)
    {
        lReg->AddEventSink(aSpec.mSink);
    }

    // Waits until no program holds the map's lock, then holds mLockMutex through the insertion, so
    // no Lock is granted meanwhile. The locks are taken in the header's order, program lock before
    // structure lock. This plain wait neither times out nor wakes on a stop.
    std::unique_lock<std::mutex> lProgramLock(mLockMutex);
    mLockFree.wait(lProgramLock, [this] { return !mLocked; });
    std::unique_lock<std::shared_mutex> lLock(mStructure);
    for (const auto &lOther : mRegisters)
    {
        if (lOther->GetNameText() == aSpec.mName)
        {
            return Failure(TN_GENERIC_ERROR,
                           lWhat + ": the name is taken by the register at " + Hex(lOther->GetAddress()));
        }
    }
    // Only the first register that ends after the new start can overlap, since the ones after it
    // start later still. Example: beside [0x2000,0x2008), 0x2004 overlaps, while 0x2008 skips it
    // because its end is not after 0x2008.
    const size_t lIndex = LowerBound(aSpec.mAddress);
    if (lIndex < mRegisters.size() && mRegisters[lIndex]->GetAddress() < lReg->GetEnd64())
    {
        const TnRegister &lOther = *mRegisters[lIndex];
        return Failure(TN_GENERIC_ERROR, lWhat + " at " + Hex(aSpec.mAddress) + " (" + std::to_string(aSpec.mLength) +
                                             " bytes) overlaps register '" + lOther.GetNameText() + "' at " +
                                             Hex(lOther.GetAddress()) + " (" + std::to_string(lOther.GetLength()) +
                                             " bytes)");
    }
    // Inserting at lIndex keeps mRegisters sorted by address.
    mRegisters.insert(mRegisters.begin() + static_cast<std::ptrdiff_t>(lIndex), lReg);
    if (aRegister != nullptr)
    {
        *aRegister = lReg.get();
    }
    return TnResult(TN_OK);
}

// Lock is made to fail first. The registers are then retired over a copy, so that no structure
// lock is held while a register runs its own Retire.
void TnRegisterMap::Retire()
{
    SetRunning(false);
    for (const std::shared_ptr<TnRegister> &lReg : GetRegisters())
    {
        lReg->Retire();
    }
}

// Walks consecutive registers until the range is covered; any gap or a run past the last register
// gives invalid address. Example: with [0x100,0x104) and [0x104,0x10C), 6 bytes at 0x102 collect
// both. A size of 0 collects nothing and succeeds.
uint16_t TnRegisterMap::Collect(uint32_t aAddress, size_t aSize, std::vector<std::shared_ptr<TnRegister>> &aRegisters) const
{
    std::shared_lock<std::shared_mutex> lLock(mStructure);
    uint64_t lNext = aAddress;
    const uint64_t lEnd = static_cast<uint64_t>(aAddress) + aSize;
    for (size_t lIndex = LowerBound(aAddress); lNext < lEnd; ++lIndex)
    {
        if (lIndex >= mRegisters.size() || mRegisters[lIndex]->GetAddress() > lNext)
        {
            return gev::kGvcpStatusInvalidAddress;
        }
        aRegisters.push_back(mRegisters[lIndex]);
        lNext = mRegisters[lIndex]->GetEnd64();
    }
    return gev::kGvcpStatusSuccess;
}

TnAccessStatus TnRegisterMap::Access(uint32_t aAddress, uint8_t *aRead, const uint8_t *aWrite, size_t aSize)
{
    std::vector<std::shared_ptr<TnRegister>> lRegisters;
    // Checked first, because Collect would otherwise walk a range past 2^32.
    if (static_cast<uint64_t>(aAddress) + aSize > 0x100000000ull ||
        Collect(aAddress, aSize, lRegisters) != gev::kGvcpStatusSuccess)
    {
        return Status(gev::kGvcpStatusInvalidAddress,
                      std::to_string(aSize) + " bytes at " + Hex(aAddress) + " do not all lie in registers");
    }
    // Every register's permission is checked before any is touched, so a refused access changes
    // nothing and runs no sink.
    for (const auto &lReg : lRegisters)
    {
        if (aWrite != nullptr ? !lReg->IsWritable() : !lReg->IsReadable())
        {
            return Status(aWrite != nullptr ? gev::kGvcpStatusWriteProtect : gev::kGvcpStatusAccessDenied,
                          "register '" + lReg->GetNameText() + "' is not " +
                              (aWrite != nullptr ? "writable" : "readable"));
        }
    }
    // No map lock is held from here on; lRegisters keeps each register alive even if it is removed
    // meanwhile.
    const uint64_t lEnd = static_cast<uint64_t>(aAddress) + aSize;
    for (const auto &lReg : lRegisters)
    {
        // Each register gets its slice of the request. Example: 6 bytes at 0x102 give
        // [0x100,0x104) offset 2 and 2 bytes from buffer byte 0, then [0x104,0x10C) offset 0 and 4
        // bytes from buffer byte 2.
        const uint64_t lFrom = std::max<uint64_t>(aAddress, lReg->GetAddress());
        const uint32_t lOffset = static_cast<uint32_t>(lFrom - lReg->GetAddress());
        const uint32_t lLength = static_cast<uint32_t>(std::min<uint64_t>(lEnd, lReg->GetEnd64()) - lFrom);
        const TnResult lResult = aWrite != nullptr ? lReg->WriteAt(lOffset, aWrite + (lFrom - aAddress), lLength)
                                                   : lReg->Read(lOffset, aRead + (lFrom - aAddress), lLength);
        if (!lResult.IsOK())
        {
            // For a write, mDone counts the bytes of the registers written before this one; a
            // failed read reports 0.
            return Refused(lResult, aWrite != nullptr ? static_cast<size_t>(lFrom - aAddress) : 0);
        }
    }
    // On success only mDone is set; mStatus and mResult keep their defaults.
    TnAccessStatus lStatus;
    lStatus.mDone = aSize;
    return lStatus;
}

TnAccessStatus TnRegisterMap::ReadMemory(uint32_t aAddress, uint8_t *aData, size_t aSize)
{
    return Access(aAddress, aData, nullptr, aSize);
}

TnAccessStatus TnRegisterMap::WriteMemory(uint32_t aAddress, const uint8_t *aData, size_t aSize)
{
    return Access(aAddress, nullptr, aData, aSize);
}

// Alignment is checked only here, not in ReadMemory. aValue is written only on success and is
// decoded from the bytes by gev::GetU32.
TnAccessStatus TnRegisterMap::ReadRegister(uint32_t aAddress, uint32_t &aValue)
{
    if (aAddress % 4 != 0)
    {
        return Status(gev::kGvcpStatusBadAlignment, "register address " + Hex(aAddress) + " is not a multiple of 4");
    }
    uint8_t lBytes[4];
    TnAccessStatus lStatus = ReadMemory(aAddress, lBytes, 4);
    if (lStatus.mStatus == gev::kGvcpStatusSuccess)
    {
        aValue = gev::GetU32(lBytes);
    }
    return lStatus;
}

TnAccessStatus TnRegisterMap::WriteRegister(uint32_t aAddress, uint32_t aValue)
{
    if (aAddress % 4 != 0)
    {
        return Status(gev::kGvcpStatusBadAlignment, "register address " + Hex(aAddress) + " is not a multiple of 4");
    }
    uint8_t lBytes[4];
    // The value is encoded into the 4 bytes by gev::PutU32.
    gev::PutU32(lBytes, aValue);
    return WriteMemory(aAddress, lBytes, 4);
}

// --- TnRegisterFactory --------------------------------------------------------

TnRegisterFactory::TnRegisterFactory(TnRegisterMap &aMap) : mMap(aMap), mOpen(true) {}

TnRegisterFactory::~TnRegisterFactory() = default;

// Open and Close take mMutex, so they wait for any addition under way.
void TnRegisterFactory::Open()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mOpen = true;
}

void TnRegisterFactory::Close()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mOpen = false;
}

// The caller holds mMutex. The end is computed in 64 bits: 0xEFFFFFFC with 4 bytes ends at
// kDeviceRangeBegin and passes, with 8 bytes it is refused. Every other rule is left to
// TnRegisterMap::Add.
TnResult TnRegisterFactory::AddChecked(const TnRegisterSpec &aSpec)
{
    if (!mOpen)
    {
        return Failure(TN_STATE_ERROR, "registers are added only while the device starts");
    }
    const uint64_t lEnd = static_cast<uint64_t>(aSpec.mAddress) + aSpec.mLength;
    if (aSpec.mAddress < kBootstrapEnd || lEnd > kDeviceRangeBegin)
    {
        return Failure(TN_GENERIC_ERROR, "register '" + aSpec.mName + "' at " + Hex(aSpec.mAddress) +
                                             " lies in the device's own range (below " + Hex(kBootstrapEnd) +
                                             " or from " + Hex(kDeviceRangeBegin) + ")");
    }
    return mMap.Add(aSpec);
}

namespace
{
// Converts the program's TnString name into the std::string kept in the spec.
TnRegisterSpec ProgramSpec(const TnString &aName, uint32_t aAddress, uint32_t aLength, TnGenAccessMode aAccessMode,
                           bool aByteArray, ITnRegisterEventSink *aSink, void *aContext)
{
    TnRegisterSpec lSpec;
    lSpec.mName = tn::ToString(aName);
    lSpec.mAddress = aAddress;
    lSpec.mLength = aLength;
    lSpec.mAccessMode = aAccessMode;
    lSpec.mByteArray = aByteArray;
    lSpec.mSink = aSink;
    lSpec.mContext = aContext;
    return lSpec;
}
} // namespace

TnResult TnRegisterFactory::AddRegister(const TnString &aName, uint32_t aAddress, uint32_t aLength,
                                        TnGenAccessMode aAccessMode, ITnRegisterEventSink *aRegisterEventSink,
                                        void *aContext)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return AddChecked(ProgramSpec(aName, aAddress, aLength, aAccessMode, false, aRegisterEventSink, aContext));
}

TnResult TnRegisterFactory::AddByteArray(const TnString &aName, uint32_t aAddress, uint32_t aLength,
                                         TnGenAccessMode aAccessMode, ITnRegisterEventSink *aRegisterEventSink,
                                         void *aContext)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return AddChecked(ProgramSpec(aName, aAddress, aLength, aAccessMode, true, aRegisterEventSink, aContext));
}

// The length is checked before the search, and mMutex is held across FindFree and AddChecked, so
// that two automatic additions cannot both be given the same free address.
TnResult TnRegisterFactory::AddRegisterAuto(const TnString &aName, uint32_t &aAssignedAddress, uint32_t aLength,
                                            TnGenAccessMode aAccessMode, ITnRegisterEventSink *aRegisterEventSink,
                                            void *aContext)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    TnRegisterSpec lSpec = ProgramSpec(aName, 0, aLength, aAccessMode, false, aRegisterEventSink, aContext);
    if (aLength != 4 && aLength != 8)
    {
        return Failure(TN_GENERIC_ERROR, "register '" + lSpec.mName + "': a plain register cannot have " +
                                             std::to_string(aLength) + " bytes");
    }
    if (!mMap.FindFree(kAutoRangeBegin, kAutoRangeEnd, aLength, lSpec.mAddress))
    {
        return Failure(TN_GENERIC_ERROR, "register '" + lSpec.mName + "': no room is left for it");
    }
    TnResult lResult = AddChecked(lSpec);
    if (lResult.IsOK())
    {
        // aAssignedAddress is written only when the register was added.
        aAssignedAddress = lSpec.mAddress;
    }
    return lResult;
}
} // namespace softdevice
} // namespace tn
