// The software device's control channel: the register space and discovery
// data a controller reads and writes, the commands it counts and handles
// itself, and the event sinks told of controllers taking and leaving control.
#include "TnSoftDevice.h"

#include <algorithm>

#include "TnGevAddress.h"
#include "TnSoftDeviceLog.h"
#include "TnText.h"

namespace tn
{
namespace softdevice
{
// Start builds the map and Stop retires it, so outside a run there is no map. A controller's read
// then gets a busy status instead of data. The pointer is read once, so the test and the read use
// the same map.
uint16_t TnSoftDevice::ReadSpace(uint32_t aAddress, uint8_t *aData, size_t aSize)
{
    TnRegisterMap *lMap = mMap.get();
    return lMap == nullptr ? static_cast<uint16_t>(gev::kGvcpStatusBusy) : lMap->ReadMemory(aAddress, aData, aSize).mStatus;
}

// Like ReadSpace, this answers busy when there is no map. Otherwise the map's status is passed
// back unchanged.
uint16_t TnSoftDevice::WriteSpace(uint32_t aAddress, const uint8_t *aData, size_t aSize)
{
    TnRegisterMap *lMap = mMap.get();
    if (lMap == nullptr)
    {
        return gev::kGvcpStatusBusy;
    }
    const TnAccessStatus lStatus = lMap->WriteMemory(aAddress, aData, aSize);
    // A refused write is logged with the address in decimal, plus the result's description when it
    // has one. The controller still gets the map's own status.
    if (lStatus.mStatus != gev::kGvcpStatusSuccess)
    {
        const std::string lWhy = tn::ToString(lStatus.mResult.GetDescription());
        LogWarning("WriteMemory", "a controller's write at " + std::to_string(aAddress) + " was refused" +
                                      (lWhy.empty() ? std::string() : ": " + lWhy));
    }
    return lStatus.mStatus;
}

// The discovery answer is the start of the register space, read from address 0. The length is the
// smaller of the caller's buffer and kDiscoveryDataSize, so a larger buffer is never filled past
// the discovery data.
uint16_t TnSoftDevice::GetDiscoveryData(const gev::TnGvcpPeer &, uint8_t *aData, size_t aSize)
{
    TnRegisterMap *lMap = mMap.get();
    if (lMap == nullptr)
    {
        return gev::kGvcpStatusBusy;
    }
    return lMap->ReadMemory(0, aData, std::min<size_t>(aSize, gev::kDiscoveryDataSize)).mStatus;
}

void TnSoftDevice::OnCommand(const gev::TnGvcpPeer &, const gev::TnGvcpCommand &aCommand, bool aRepeated)
{
    // A repeated command only feeds the retry counters and is not counted again by kind. For
    // example, retries with request ids 7, 7, 7 take mRepeats to 1, 2, 3, so RetriesMax becomes at
    // least 3. A following retry with id 8 starts again at 1.
    if (aRepeated)
    {
        mStatistics.Add(TnSoftDeviceStatistics::Retries);
        // Retries of one command: counted while the same request id repeats.
        if (aCommand.mHeader.mRequestId == mLastRequestId)
        {
            ++mRepeats;
        }
        else
        {
            mLastRequestId = aCommand.mHeader.mRequestId;
            mRepeats = 1;
        }
        mStatistics.Max(TnSoftDeviceStatistics::RetriesMax, mRepeats);
        return;
    }
    // A first arrival is counted by its kind. Kinds not listed here count nothing.
    switch (aCommand.mHeader.mCommand)
    {
    case gev::kGvcpDiscoveryCmd:
        mStatistics.Add(TnSoftDeviceStatistics::Discoveries);
        break;
    case gev::kGvcpReadRegCmd:
        mStatistics.Add(TnSoftDeviceStatistics::ReadRegs);
        break;
    case gev::kGvcpWriteRegCmd:
        mStatistics.Add(TnSoftDeviceStatistics::WriteRegs);
        break;
    case gev::kGvcpReadMemCmd:
        mStatistics.Add(TnSoftDeviceStatistics::ReadMems);
        break;
    case gev::kGvcpWriteMemCmd:
        mStatistics.Add(TnSoftDeviceStatistics::WriteMems);
        break;
    case gev::kGvcpForceIpCmd:
        mStatistics.Add(TnSoftDeviceStatistics::ForceIps);
        break;
    case gev::kGvcpActionCmd:
        mStatistics.Add(TnSoftDeviceStatistics::ActionCommands);
        break;
    case gev::kGvcpPacketResendCmd:
        mStatistics.Add(TnSoftDeviceStatistics::PacketResends);
        break;
    default:
        break;
    }
}

// Force IP and decodable action commands with a handler set are answered here, with an acknowledge
// and a status, and return true. A packet resend is queued and returns false, as do an undecodable
// action, an action with no handler, and every other command.
bool TnSoftDevice::HandleCommand(const gev::TnGvcpPeer &aPeer, const gev::TnGvcpCommand &aCommand, uint16_t &aStatus,
                                 uint16_t &aAcknowledge, std::vector<uint8_t> &aPayload)
{
    // The payload is cleared so that no bytes from an earlier command are sent back.
    aPayload.clear();
    switch (aCommand.mHeader.mCommand)
    {
    case gev::kGvcpPacketResendCmd:
    {
        gev::TnGvcpPacketResend lResend;
        // The streams run within the controller's session, which ends them.
        if (gev::DecodePacketResendCmd(aCommand, lResend) && lResend.mStreamChannel < mChannels.size() &&
            MayAskResends(aPeer, mChannels[lResend.mStreamChannel]->GetDestination(), mInterface.mMask,
                          StreamSession::Held))
        {
            mChannels[lResend.mStreamChannel]->GetResendTarget()->QueuePacketResend(
                lResend.mBlockId, lResend.mFirstPacketId, lResend.mLastPacketId);
        }
        aStatus = gev::kGvcpStatusSuccess;
        return false; // never acknowledged
    }
    case gev::kGvcpForceIpCmd:
    {
        gev::TnGvcpForceIp lForce;
        // The acknowledge is set before decoding, so a malformed force IP still gets a force IP
        // acknowledge, with an invalid-parameter status.
        aAcknowledge = gev::kGvcpForceIpAck;
        if (!gev::DecodeForceIpCmd(aCommand, lForce))
        {
            aStatus = gev::kGvcpStatusInvalidParameter;
            return true;
        }
        if (lForce.mMac != mInterface.mMac)
        {
            aAcknowledge = gev::kGvcpNoAnswer; // another device's: it answers, this one changes nothing
            return true;
        }
        aStatus = ForceIp(aPeer, lForce);
        return true;
    }
    case gev::kGvcpActionCmd:
    {
        gev::TnGvcpAction lAction;
        // The handler is configuration, set on the program's threads, so it is read under mMutex.
        // It is then called with no lock held.
        TnVirtualDeviceLib::IActionHandler *lHandler;
        {
            std::lock_guard<std::mutex> lLock(mMutex);
            lHandler = mActionHandler;
        }
        if (!gev::DecodeActionCmd(aCommand, lAction) || lHandler == nullptr)
        {
            return false;
        }
        aAcknowledge = gev::kGvcpActionAck;
        TnActionAckStatusEnum lAnswer = TnActionAckStatusOK;
        Guarded("OnAction", [&] {
            // An unscheduled action passes 0 as its time.
            lAnswer = lHandler->OnAction(lAction.mGroupKey, lAction.mGroupMask, lAction.mScheduled ? lAction.mActionTime : 0);
        });
        // Any answer from the handler other than OK becomes the generic error status.
        aStatus = lAnswer == TnActionAckStatusOK ? gev::kGvcpStatusSuccess : gev::kGvcpStatusError;
        return true;
    }
    default:
        return false;
    }
}

uint16_t TnSoftDevice::ForceIp(const gev::TnGvcpPeer &aPeer, const gev::TnGvcpForceIp &aForce)
{
    // This text, the peer's address and port, is used only in the log lines.
    const std::string lFrom = gev::FormatIPv4(aPeer.mAddress) + ":" + std::to_string(aPeer.mPort);
    // A network reset ends the controller's session: nobody else asks for it.
    if (ControlledByOther(aPeer))
    {
        LogWarning("ForceIP", "refused a force IP from " + lFrom + ": another application controls the device");
        return gev::kGvcpStatusAccessDenied;
    }
    // The address is the host's, which a software device cannot change: it
    // restarts its IP configuration or takes the one it has by a reset of
    // its network side, and refuses any other.
    if (!aForce.Keeps(mInterface.mAddress, mInterface.mMask, mInterface.mGateway))
    {
        LogWarning("ForceIP", "refused a force IP to " + gev::FormatIPv4(aForce.mIP) + "/" +
                                  gev::FormatIPv4(aForce.mSubnetMask) + " from " + lFrom +
                                  ": the device has its host's address " + gev::FormatIPv4(mInterface.mAddress) +
                                  "/" + gev::FormatIPv4(mInterface.mMask));
        return gev::kGvcpStatusError;
    }
    // Only an accepted force IP reaches the reset. A refused one leaves the session and the sinks
    // untouched.
    ResetNetwork();
    return gev::kGvcpStatusSuccess;
}

void TnSoftDevice::ResetNetwork()
{
    // Control is dropped first. The sinks are told afterwards, and TellSinks stops early if the
    // device is being destroyed.
    DropControl();
    TellSinks("OnDeviceResetNetwork", [&](ITnVirtualDeviceGEVEventSink *lSink) {
        lSink->OnDeviceResetNetwork(mOuter);
    });
}

void TnSoftDevice::OnControlTaken(const gev::TnGvcpPeer &aPeer, uint32_t aPrivilege)
{
    // The peer's address is formatted once, before the loop, and the same text goes to every sink.
    // The exclusive bit picks TnAccessExclusive; any other privilege is reported as
    // TnAccessControl.
    mStatistics.Add(TnSoftDeviceStatistics::SessionsOpened);
    const TnString lAddress(gev::FormatIPv4(aPeer.mAddress).c_str());
    const TnAccessType lAccess = (aPrivilege & gev::kPrivilegeExclusive) != 0 ? TnAccessExclusive : TnAccessControl;
    // The standard registers exist only after Start builds them, so the null check skips the
    // mirror outside a run.
    if (mRegisters.mControlChannelPrivilege != nullptr)
    {
        mRegisters.mControlChannelPrivilege->PokeInt(aPrivilege);
    }
    TellSinks("OnApplicationConnect", [&](ITnVirtualDeviceGEVEventSink *lSink) {
        lSink->OnApplicationConnect(mOuter, lAddress, aPeer.mPort, lAccess);
    });
}

void TnSoftDevice::OnPrivilegeChanged(const gev::TnGvcpPeer &, uint32_t aPrivilege)
{
    // The privilege register is rewritten so that a read of it shows the privilege now in force.
    if (mRegisters.mControlChannelPrivilege != nullptr)
    {
        mRegisters.mControlChannelPrivilege->PokeInt(aPrivilege);
    }
}

void TnSoftDevice::GetOwnAddress(uint32_t &aAddress, uint32_t &aMask)
{
    // Set by Start before the control thread starts, and not again until
    // a Stop has ended it: no lock needed.
    aAddress = mInterface.mAddress;
    aMask = mInterface.mMask;
}

void TnSoftDevice::OnControlLeft(const gev::TnGvcpPeer &, bool aExpired)
{
    // Every session end is counted, and an expiry is counted again as a heartbeat failure.
    mStatistics.Add(TnSoftDeviceStatistics::SessionsClosed);
    if (aExpired)
    {
        mStatistics.Add(TnSoftDeviceStatistics::HeartbeatFailed);
    }
    if (mRegisters.mControlChannelPrivilege != nullptr)
    {
        mRegisters.mControlChannelPrivilege->PokeInt(0);
        mRegisters.mMessageChannelPort->PokeInt(0);
    }
    // A controller gone: its streams stop, as on a real device (RTP streams
    // are no controller's).
    for (auto &lChannel : mChannels)
    {
        if (!lChannel->IsRtp())
        {
            lChannel->StopAcquisition();
        }
    }
    TellSinks("OnApplicationDisconnect", [&](ITnVirtualDeviceGEVEventSink *lSink) {
        lSink->OnApplicationDisconnect(mOuter);
    });
}
} // namespace softdevice
} // namespace tn
