/*
 * Simulates a device's side of the control protocol over a flat, zero-filled byte memory that
 * holds the bootstrap registers. Commands reach it through ReadMemory and WriteMemory. These check
 * access against the control state (holder, privilege bits, last heard time, heartbeat timeout)
 * under mMutex and collect every control change in a list. Tell then reports the list to the
 * overridable On... hooks only after the lock is released. Writes to the privilege register take,
 * change or release control, and a packet size write with the fire bit sends a test packet. Events
 * leave through a TnGvcpClient aimed at the message channel registers.
 */
#include "TnGvcpDevice.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "TnGevAddress.h"
#include "TnGevBytes.h"

namespace tn
{
namespace gev
{
namespace
{
// A controller is matched by address and port, so another program on the controller's host counts
// as a different peer.
bool SamePeer(const TnGvcpPeer &aFirst, const TnGvcpPeer &aSecond)
{
    return aFirst.mAddress == aSecond.mAddress && aFirst.mPort == aSecond.mPort;
}

// Senders from the device's own address known to be programs of this host.
constexpr size_t kLocalPeers = 16;

// Address of one register of a stream channel; channel 0 gives kRegStreamChannelBase plus aOffset,
// and each further channel adds one stride.
uint32_t ChannelRegister(uint32_t aChannel, uint32_t aOffset)
{
    return kRegStreamChannelBase + kRegStreamChannelStride * aChannel + aOffset;
}
} // namespace

TnGvcpDevice::TnGvcpDevice(const TnGvcpDeviceInfo &aInfo, size_t aMemorySize)
    : mMemory(std::max<size_t>(aMemorySize, 0x1000), 0)
{
    // The encoded device information fills the start of memory; the registers set below overwrite
    // their own words of it.
    const std::vector<uint8_t> lBlock = EncodeDeviceInfo(aInfo);
    memcpy(mMemory.data(), lBlock.data(), lBlock.size());
    PutU32(mMemory.data() + kRegNumberOfInterfaces, 1);
    PutU32(mMemory.data() + kRegNumberOfMessageChannels, 1);
    PutU32(mMemory.data() + kRegNumberOfStreamChannels, 1);
    PutU32(mMemory.data() + kRegGvcpCapability, kCapabilityWriteMemory | kCapabilityEvent | kCapabilityEventData |
                                                    kCapabilityPendingAck | kCapabilityConcatenation);
    PutU32(mMemory.data() + kRegHeartbeatTimeout, 3000);
    PutU32(mMemory.data() + kRegMessageChannelTimeout, 200);
    PutU32(mMemory.data() + kRegMessageChannelRetryCount, 2);
    PutU32(mMemory.data() + ChannelRegister(0, kRegStreamChannelPacketSize), 1500);
    // Test packets leave from this socket, bound to any local address and port.
    mStreamSocket.Open(0, 0);
}

TnGvcpDevice::~TnGvcpDevice() = default;

bool TnGvcpDevice::InRange(uint32_t aAddress, size_t aSize) const
{
    // Compares without adding, so a huge aAddress cannot wrap: with 0x1000 bytes, address 0xFFC
    // passes for size 4 and fails for size 8.
    return aAddress <= mMemory.size() && aSize <= mMemory.size() - aAddress;
}

// Direct access that skips every access check, for the program hosting the device.
bool TnGvcpDevice::Peek(uint32_t aAddress, void *aData, size_t aSize) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!InRange(aAddress, aSize))
    {
        return false;
    }
    memcpy(aData, mMemory.data() + aAddress, aSize);
    return true;
}

bool TnGvcpDevice::Poke(uint32_t aAddress, const void *aData, size_t aSize)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!InRange(aAddress, aSize))
    {
        return false;
    }
    memcpy(mMemory.data() + aAddress, aData, aSize);
    // Rereads the heartbeat register after any poke, so mHeartbeatMs follows a poke that covered
    // it.
    mHeartbeatMs = GetU32(mMemory.data() + kRegHeartbeatTimeout);
    return true;
}

uint32_t TnGvcpDevice::GetRegister(uint32_t aAddress) const
{
    // Starts zeroed, so an address out of range reads as 0.
    uint8_t lBytes[4] = {0, 0, 0, 0};
    Peek(aAddress, lBytes, sizeof(lBytes));
    return GetU32(lBytes);
}

void TnGvcpDevice::SetRegister(uint32_t aAddress, uint32_t aValue)
{
    uint8_t lBytes[4];
    PutU32(lBytes, aValue);
    Poke(aAddress, lBytes, sizeof(lBytes));
}

void TnGvcpDevice::SetFirstUrl(const std::string &aUrl)
{
    std::vector<uint8_t> lField(kUrlSize, 0);
    // At most kUrlSize - 1 bytes are copied, so the field always ends in a NUL and a longer
    // earlier URL is cleared.
    memcpy(lField.data(), aUrl.data(), std::min(aUrl.size(), kUrlSize - 1));
    Poke(kRegFirstUrl, lField.data(), lField.size());
}

bool TnGvcpDevice::SetLocalXml(const std::string &aName, uint32_t aAddress, const std::vector<uint8_t> &aFile)
{
    // An empty file or one that does not fit leaves memory and the URL unchanged.
    if (aFile.empty() || !Poke(aAddress, aFile.data(), aFile.size()))
    {
        return false;
    }
    char lUrl[64];
    // Address and size go in hex: a 0x2345-byte file at 0x10000 gives "Local:<name>;10000;2345".
    snprintf(lUrl, sizeof(lUrl), ";%x;%zx", aAddress, aFile.size());
    SetFirstUrl("Local:" + aName + lUrl);
    return true;
}

void TnGvcpDevice::SetPathMtu(uint32_t aPacketSize)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Test packets larger than this are dropped in FireTestPacketLocked.
    mPathMtu = aPacketSize;
}

void TnGvcpDevice::SetSlowWrites(uint16_t aPendingMs, uint32_t aDelayMs)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Answered as the pending time of write commands (GetPendingTime), while mDelayMs is slept at
    // the start of every WriteMemory.
    mPendingMs = aPendingMs;
    mDelayMs = aDelayMs;
}

bool TnGvcpDevice::GetController(TnGvcpPeer &aPeer) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // The last controller is returned even after control ended; the result tells whether it is
    // still held.
    aPeer = mController;
    return mHeld;
}

uint64_t TnGvcpDevice::GetCommandCount() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCommands;
}

uint64_t TnGvcpDevice::GetTestPacketCount() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mTestPackets;
}

void TnGvcpDevice::ExpireLocked(uint64_t aNow, std::vector<Change> &aChanges)
{
    // Caller holds mMutex. With a 3000 ms timeout and last heard at 10000, control expires from
    // 13001 on.
    if (mHeld && aNow - mLastHeard > mHeartbeatMs)
    {
        // The controller fell silent: its privilege and message channel end.
        mHeld = false;
        mPrivilege = 0;
        PutU32(mMemory.data() + kRegControlChannelPrivilege, 0);
        PutU32(mMemory.data() + kRegMessageChannelPort, 0);
        Change lChange;
        lChange.mExpired = true;
        lChange.mPeer = mController;
        aChanges.push_back(lChange);
    }
}

// Counts every checked command. A command from the live controller refreshes mLastHeard, which
// keeps its control from expiring. For others, expiry comes first, so a silent holder blocks
// nobody.
uint16_t TnGvcpDevice::CheckAccessLocked(const TnGvcpPeer &aPeer, Access aAccess, std::vector<Change> &aChanges)
{
    ++mCommands;
    const uint64_t lNow = MonotonicMilliseconds();
    if (mHeld && SamePeer(aPeer, mController))
    {
        mLastHeard = lNow;
        return kGvcpStatusSuccess;
    }
    ExpireLocked(lNow, aChanges);
    if (aAccess == Access::Read)
    {
        // Others may read unless a live holder has exclusive privilege.
        return mHeld && (mPrivilege & kPrivilegeExclusive) != 0 ? kGvcpStatusAccessDenied : kGvcpStatusSuccess;
    }
    if (aAccess == Access::TakeControl)
    {
        return mHeld ? kGvcpStatusAccessDenied : kGvcpStatusSuccess;
    }
    // Only the controller writes, whether or not anybody holds control.
    return kGvcpStatusAccessDenied;
}

uint16_t TnGvcpDevice::WritePrivilegeLocked(const TnGvcpPeer &aPeer, uint32_t aValue, std::vector<Change> &aChanges)
{
    // Only the control and exclusive bits are kept; any other bits written are dropped.
    const uint32_t lBits = aValue & (kPrivilegeControl | kPrivilegeExclusive);
    if (lBits == 0)
    {
        // A zero from anyone but the holder releases nothing.
        if (mHeld && SamePeer(aPeer, mController))
        {
            mHeld = false;
            PutU32(mMemory.data() + kRegMessageChannelPort, 0);
            Change lChange;
            lChange.mPeer = aPeer;
            aChanges.push_back(lChange);
        }
    }
    else
    {
        // Callers reach here only as the holder or while nobody holds control. Writing the same
        // bits again records no change but still refreshes mLastHeard.
        const bool lNew = !mHeld;
        mHeld = true;
        mController = aPeer;
        mLastHeard = MonotonicMilliseconds();
        if (lNew || lBits != mPrivilege)
        {
            Change lChange;
            lChange.mTaken = lNew;
            lChange.mChanged = !lNew;
            lChange.mPeer = aPeer;
            lChange.mPrivilege = lBits;
            aChanges.push_back(lChange);
        }
    }
    // The register always mirrors mPrivilege.
    mPrivilege = lBits;
    PutU32(mMemory.data() + kRegControlChannelPrivilege, lBits);
    return kGvcpStatusSuccess;
}

// Called with mMutex released, so a hook may call back into the device without deadlocking on the
// non-recursive mutex.
void TnGvcpDevice::Tell(const std::vector<Change> &aChanges)
{
    for (const Change &lChange : aChanges)
    {
        if (lChange.mTaken)
        {
            OnControlTaken(lChange.mPeer, lChange.mPrivilege);
        }
        else if (lChange.mChanged)
        {
            OnPrivilegeChanged(lChange.mPeer, lChange.mPrivilege);
        }
        else
        {
            // A change with neither flag is control leaving, and mExpired tells expiry from
            // release.
            OnControlLeft(lChange.mPeer, lChange.mExpired);
        }
    }
}

// Lets the hosting program end a silent controller's control without waiting for the next command.
void TnGvcpDevice::CheckHeartbeat()
{
    std::vector<Change> lChanges;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        ExpireLocked(MonotonicMilliseconds(), lChanges);
    }
    Tell(lChanges);
}

void TnGvcpDevice::SetHeartbeatTimeout(uint32_t aMilliseconds)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mHeartbeatMs = aMilliseconds;
    PutU32(mMemory.data() + kRegHeartbeatTimeout, aMilliseconds);
}

// Ends control from the device's side and reports it through Tell as control left.
void TnGvcpDevice::DropControl()
{
    std::vector<Change> lChanges;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        if (mHeld)
        {
            mHeld = false;
            mPrivilege = 0;
            PutU32(mMemory.data() + kRegControlChannelPrivilege, 0);
            PutU32(mMemory.data() + kRegMessageChannelPort, 0);
            Change lChange;
            lChange.mPeer = mController;
            lChanges.push_back(lChange);
        }
    }
    Tell(lChanges);
}

bool TnGvcpDevice::ControlledByOther(const TnGvcpPeer &aPeer)
{
    std::vector<Change> lChanges;
    bool lOther;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        ExpireLocked(MonotonicMilliseconds(), lChanges);
        // True only when a live holder differs from aPeer in address or port.
        lOther = mHeld && !SamePeer(aPeer, mController);
    }
    Tell(lChanges);
    return lOther;
}

bool TnGvcpDevice::MayAskResends(const TnGvcpPeer &aPeer, uint32_t aDestination, uint32_t aMask,
                                  StreamSession aSession)
{
    std::vector<Change> lChanges;
    bool lHeld;
    bool lController;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        ExpireLocked(MonotonicMilliseconds(), lChanges);
        lHeld = mHeld;
        // Matched by address alone, so any port of the controller's host may ask for resends.
        lController = mHeld && mController.mAddress == aPeer.mAddress;
    }
    Tell(lChanges);
    if (aSession == StreamSession::Held && !lHeld)
    {
        return false;
    }
    // Others may ask only when the channel has a destination: when they are that destination, or
    // when NotAHostAddress finds fault with it under aMask.
    return lController ||
           (aDestination != 0 && (aPeer.mAddress == aDestination || NotAHostAddress(aDestination, aMask) != nullptr));
}

void TnGvcpDevice::GetOwnAddress(uint32_t &aAddress, uint32_t &aMask)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // The current address and mask, which a force IP command replaces.
    aAddress = GetU32(mMemory.data() + kRegCurrentIP);
    aMask = GetU32(mMemory.data() + kRegCurrentSubnetMask);
}

bool TnGvcpDevice::Accepts(const TnGvcpPeer &aPeer, uint16_t aCommand)
{
    if (!TnGvcpRegisterHandler::Accepts(aPeer, aCommand))
    {
        return false;
    }
    uint32_t lOwn = 0;
    uint32_t lMask = 0;
    GetOwnAddress(lOwn, lMask);
    // Senders whose address NotAHostAddress rejects under the device's own mask are ignored.
    if (NotAHostAddress(aPeer.mAddress, lMask) != nullptr)
    {
        return false;
    }
    if (aPeer.mAddress != lOwn || aCommand == kGvcpPacketResendCmd)
    {
        return true; // a resend request opens nothing and is not answered
    }
    // From the device's own address only a program of this host sends (the
    // system takes no such datagram from the network unless told to), from
    // a port it holds on that address or on every address: one from a port
    // no such socket here holds is forged (or its program has gone, and no
    // answer would reach it). A socket bound to another address, loopback
    // say, takes no answer sent to this one.
    for (const TnGvcpPeer &lLocal : mLocalPeers)
    {
        if (SamePeer(lLocal, aPeer))
        {
            return true;
        }
    }
    if (!IsLocalUdpSocketHeld(aPeer.mAddress, aPeer.mPort))
    {
        return false;
    }
    // The cache keeps the 16 most recently admitted local peers; the oldest is dropped first. A
    // cached peer is not checked again.
    if (mLocalPeers.size() >= kLocalPeers)
    {
        mLocalPeers.erase(mLocalPeers.begin());
    }
    mLocalPeers.push_back(aPeer);
    return true;
}

// The hooks do nothing here; a subclass overrides them to follow control.
void TnGvcpDevice::OnControlTaken(const TnGvcpPeer &, uint32_t) {}

void TnGvcpDevice::OnPrivilegeChanged(const TnGvcpPeer &, uint32_t) {}

void TnGvcpDevice::OnControlLeft(const TnGvcpPeer &, bool) {}

// Caller holds mMutex. Every request is counted in mTestPackets, even one dropped below.
void TnGvcpDevice::FireTestPacketLocked(uint32_t aChannel, uint32_t aPacketSize)
{
    const uint32_t lDestination = GetU32(mMemory.data() + ChannelRegister(aChannel, kRegStreamChannelDestination));
    const uint16_t lPort =
        static_cast<uint16_t>(GetU32(mMemory.data() + ChannelRegister(aChannel, kRegStreamChannelPort)));
    const uint32_t lSize = aPacketSize & kPacketSizeMask;
    ++mTestPackets;
    // IP and UDP headers (28 bytes) are part of the packet size.
    if (lDestination == 0 || lPort == 0 || lSize > mPathMtu || lSize <= 28 + 8)
    {
        return; // lost on its way
    }
    // The datagram leaves out the 28 header bytes: a packet size of 1500 sends 1472 bytes.
    std::vector<uint8_t> lPacket(lSize - 28, 0);
    PutU16(lPacket.data() + 2, 0); // block id 0
    lPacket[4] = 0x04;             // all-in
    mStreamSocket.SendTo(lDestination, lPort, lPacket.data(), lPacket.size());
}

uint16_t TnGvcpDevice::ReadMemory(const TnGvcpPeer &aPeer, uint32_t aAddress, uint8_t *aData, size_t aSize)
{
    std::vector<Change> lChanges;
    uint16_t lStatus;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lStatus = CheckAccessLocked(aPeer, Access::Read, lChanges);
    }
    Tell(lChanges);
    // Access is checked before the range, so a denied read of a bad address reports the denial.
    return lStatus != kGvcpStatusSuccess ? lStatus : ReadSpace(aAddress, aData, aSize);
}

uint16_t TnGvcpDevice::ReadSpace(uint32_t aAddress, uint8_t *aData, size_t aSize)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!InRange(aAddress, aSize))
    {
        return kGvcpStatusInvalidAddress;
    }
    memcpy(aData, mMemory.data() + aAddress, aSize);
    return kGvcpStatusSuccess;
}

uint16_t TnGvcpDevice::WriteMemory(const TnGvcpPeer &aPeer, uint32_t aAddress, const uint8_t *aData, size_t aSize)
{
    // The delay is slept without the lock, so other commands go on meanwhile.
    uint32_t lDelay = 0;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lDelay = mDelayMs;
    }
    if (lDelay != 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(lDelay));
    }
    // The privilege register changes control however it is written: alone
    // (as a client without control may, to take control) or within a longer
    // write of the controller's, whose other words are written first, as
    // memory, so that a write that fails leaves control as it was.
    const uint32_t lRegister = kRegControlChannelPrivilege;
    // Computed in 64 bits so that aAddress + aSize cannot wrap.
    const uint64_t lEnd = static_cast<uint64_t>(aAddress) + aSize;
    const bool lPrivilege = aAddress <= lRegister && lEnd >= lRegister + 4;
    if (!lPrivilege && aAddress < lRegister + 4 && lEnd > lRegister)
    {
        // For example, a write starting two bytes into the register.
        return kGvcpStatusBadAlignment; // a part of the register
    }
    const bool lAlone = lPrivilege && aSize == 4;
    std::vector<Change> lChanges;
    uint16_t lStatus;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // Taking privilege: only when nobody (alive) holds it, or the holder.
        lStatus = CheckAccessLocked(aPeer, lAlone ? Access::TakeControl : Access::Write, lChanges);
        if (lStatus == kGvcpStatusSuccess && lAlone)
        {
            lStatus = WritePrivilegeLocked(aPeer, GetU32(aData), lChanges);
        }
    }
    Tell(lChanges);
    if (lStatus != kGvcpStatusSuccess || lAlone)
    {
        return lStatus;
    }
    if (!lPrivilege)
    {
        return WriteSpace(aAddress, aData, aSize);
    }
    // For an 8-byte-before, 16-byte write: bytes 0..7 go first, then the 4 bytes after the
    // register, then the register itself.
    const size_t lBefore = lRegister - aAddress;
    if (lBefore > 0)
    {
        lStatus = WriteSpace(aAddress, aData, lBefore);
    }
    if (lStatus == kGvcpStatusSuccess && lBefore + 4 < aSize)
    {
        lStatus = WriteSpace(lRegister + 4, aData + lBefore + 4, aSize - lBefore - 4);
    }
    if (lStatus == kGvcpStatusSuccess)
    {
        lChanges.clear();
        {
            std::lock_guard<std::mutex> lLock(mMutex);
            // Unless the writer's control ended meanwhile.
            lStatus = mHeld && SamePeer(aPeer, mController)
                          ? WritePrivilegeLocked(aPeer, GetU32(aData + lBefore), lChanges)
                          : static_cast<uint16_t>(kGvcpStatusAccessDenied);
        }
        Tell(lChanges);
    }
    return lStatus;
}

// Writes without an access check; WriteMemory calls it once access is granted.
uint16_t TnGvcpDevice::WriteSpace(uint32_t aAddress, const uint8_t *aData, size_t aSize)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!InRange(aAddress, aSize))
    {
        return kGvcpStatusInvalidAddress;
    }
    // Writes below kRegNumberOfInterfaces fail unless they lie wholly within the user-defined
    // name.
    if (aAddress < kRegNumberOfInterfaces &&
        !(aAddress >= kRegUserDefinedName && aAddress + aSize <= kRegUserDefinedName + kUserDefinedNameSize))
    {
        return kGvcpStatusWriteProtect; // the bootstrap block up to the URLs, but for the user-defined name
    }
    memcpy(mMemory.data() + aAddress, aData, aSize);
    // Updated only when the write covers the whole heartbeat register.
    if (aAddress <= kRegHeartbeatTimeout && aAddress + aSize >= kRegHeartbeatTimeout + 4)
    {
        mHeartbeatMs = GetU32(mMemory.data() + kRegHeartbeatTimeout);
    }
    // Stream channel packet size: the fire-test-packet bit sends one now.
    for (uint32_t lOffset = 0; lOffset < aSize; lOffset += 4)
    {
        const uint32_t lAddress = aAddress + lOffset;
        const uint32_t lChannel = (lAddress - kRegStreamChannelBase) / kRegStreamChannelStride;
        if (lAddress >= kRegStreamChannelBase && lChannel < GetU32(mMemory.data() + kRegNumberOfStreamChannels) &&
            (lAddress - kRegStreamChannelBase) % kRegStreamChannelStride == kRegStreamChannelPacketSize)
        {
            const uint32_t lValue = GetU32(mMemory.data() + lAddress);
            if ((lValue & kPacketSizeFireTestPacket) != 0)
            {
                // The fire bit is cleared in memory, so reading the register back never shows it
                // set.
                PutU32(mMemory.data() + lAddress, lValue & ~kPacketSizeFireTestPacket);
                FireTestPacketLocked(lChannel, lValue);
            }
        }
    }
    return kGvcpStatusSuccess;
}

uint16_t TnGvcpDevice::GetDiscoveryData(const TnGvcpPeer &, uint8_t *aData, size_t aSize)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Answers anyone: copies the start of memory, at most its whole size, and leaves the rest of
    // aData unchanged.
    memcpy(aData, mMemory.data(), std::min(aSize, mMemory.size()));
    return kGvcpStatusSuccess;
}

uint16_t TnGvcpDevice::GetPendingTime(const TnGvcpPeer &, const TnGvcpCommand &aCommand)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    const bool lWrite = aCommand.mHeader.mCommand == kGvcpWriteMemCmd || aCommand.mHeader.mCommand == kGvcpWriteRegCmd;
    // Only write memory and write register commands get the pending time; others get 0.
    return lWrite ? mPendingMs : 0;
}

bool TnGvcpDevice::HandleCommand(const TnGvcpPeer &aPeer, const TnGvcpCommand &aCommand, uint16_t &aStatus,
                                 uint16_t &aAcknowledge, std::vector<uint8_t> &aPayload)
{
    // Other commands return false and are left to the rest of the handler.
    if (aCommand.mHeader.mCommand != kGvcpForceIpCmd)
    {
        return false;
    }
    aAcknowledge = kGvcpForceIpAck;
    aPayload.clear();
    TnGvcpForceIp lForce;
    if (!DecodeForceIpCmd(aCommand, lForce))
    {
        aStatus = kGvcpStatusInvalidParameter;
        return true;
    }
    // The low 16 bits of the high register lead the 48-bit address: high 0x1234 and low 0x56789ABC
    // give 0x123456789ABC.
    const uint64_t lMac = (static_cast<uint64_t>(GetRegister(kRegMacHigh) & 0xFFFF) << 32) | GetRegister(kRegMacLow);
    if (lForce.mMac != lMac)
    {
        aAcknowledge = kGvcpNoAnswer; // another device's: it answers, this one changes nothing
        return true;
    }
    if (ControlledByOther(aPeer))
    {
        aStatus = kGvcpStatusAccessDenied; // the controller's session goes on
        return true;
    }
    // The new configuration governs Accepts and MayAskResends from the next command on.
    aStatus = TakeIpConfiguration(lForce);
    return true;
}

uint16_t TnGvcpDevice::TakeIpConfiguration(const TnGvcpForceIp &aForce)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    PutU32(mMemory.data() + kRegCurrentIP, aForce.mIP);
    PutU32(mMemory.data() + kRegCurrentSubnetMask, aForce.mSubnetMask);
    PutU32(mMemory.data() + kRegCurrentGateway, aForce.mGateway);
    return kGvcpStatusSuccess;
}

TnResult TnGvcpDevice::SendEvent(const TnGvcpEvent &aEvent, const uint8_t *aData, size_t aSize)
{
    // Both are set by the controller; the port is zeroed whenever control ends, so an event then
    // fails at once.
    const uint32_t lAddress = GetRegister(kRegMessageChannelDestination);
    const uint16_t lPort = static_cast<uint16_t>(GetRegister(kRegMessageChannelPort));
    if (lAddress == 0 || lPort == 0)
    {
        return TnResult(TN_NOT_CONNECTED, TnString("the message channel is closed"));
    }
    // Serializes events and guards mMessageChannel; the channel is reopened only when its
    // destination changes.
    std::lock_guard<std::mutex> lLock(mEventMutex);
    if (!mMessageChannel.IsOpen() || mMessageChannel.GetDeviceAddress() != lAddress ||
        mMessageChannel.GetDevicePort() != lPort)
    {
        TnResult lResult = mMessageChannel.Open(lAddress, lPort);
        if (!lResult.IsOK())
        {
            return lResult;
        }
    }
    // Read on every event, so a controller's new timeout or retry count applies from the next
    // event on.
    mMessageChannel.SetTimeout(GetRegister(kRegMessageChannelTimeout));
    mMessageChannel.SetRetryCount(GetRegister(kRegMessageChannelRetryCount));
    // With data, one event goes in an event data command; without, an event command carries it
    // alone. Request id 0 is replaced inside Transact.
    std::vector<uint8_t> lCommand = aData != nullptr ? BuildEventDataCmd(0, aEvent, aData, aSize)
                                                     : BuildEventCmd(0, std::vector<TnGvcpEvent>{aEvent});
    const uint16_t lAck = aData != nullptr ? kGvcpEventDataAck : kGvcpEventAck;
    std::vector<uint8_t> lAnswer;
    TnGvcpAck lDecoded;
    return mMessageChannel.Transact(lCommand, lAck, lAnswer, lDecoded);
}
} // namespace gev
} // namespace tn
