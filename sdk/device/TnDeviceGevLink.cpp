#include "TnDeviceGevLink.h"

#include <poll.h>
#include <string.h>

#include <chrono>

#include "TnGevAddress.h"
#include "TnGevBytes.h"
#include "TnGvcp.h"
#include "TnText.h"
#include "TnWait.h"

namespace tn
{
namespace device
{
namespace
{
constexpr uint32_t kMinimumHeartbeatMs = 20;

// Whether a failure means that nothing answered, as opposed to an answer
// that reports a failure.
bool IsSilence(const TnResult &aResult)
{
    const uint32_t lCode = aResult.GetCode();
    return lCode == TN_TIMEOUT || lCode == TN_NETWORK_ERROR || lCode == TN_NOT_CONNECTED || lCode == TN_NOT_INITIALIZED;
}
} // namespace

GevLink::GevLink(DeviceCore &aCore) : mCore(aCore)
{
}

GevLink::~GevLink()
{
    Close(false);
}

TnResult GevLink::Open(const TnDeviceInfoGEV &aInfo, TnAccessType aAccess, const LinkSettings &aSettings)
{
    const uint32_t lAddress = aInfo.mIPAddress;
    if (const char *lNot = gev::NotAHostAddress(lAddress, aInfo.mSubnetMask))
    {
        return Failure(TN_INVALID_PARAMETER, "Connect: the device's address " + gev::FormatIPv4(lAddress) +
                                                 " is no device's address (" + lNot + ")");
    }
    TnResult lResult =
        mClient.Open(lAddress, aInfo.mControlPort != 0 ? aInfo.mControlPort : gev::kGvcpPort, aInfo.mLocalAddress);
    if (!lResult.IsOK())
    {
        return Failure(lResult.GetCode(), "Connect: cannot open the control channel: " + Describe(lResult));
    }
    mClient.SetTimeout(aSettings.mAnswerTimeoutMs);
    mClient.SetRetryCount(aSettings.mRetryCount);
    mClient.SetMemoryChunkSizes(aSettings.mReadChunk, aSettings.mWriteChunk);

    if (aAccess == TnAccessControl || aAccess == TnAccessExclusive)
    {
        const uint32_t lPrivilege = aAccess == TnAccessExclusive ? gev::kPrivilegeExclusive : gev::kPrivilegeControl;
        lResult = mClient.WriteRegister(gev::kRegControlChannelPrivilege, lPrivilege);
        // Some devices stay silent to a second controller instead: one that
        // answers a read but not the privilege request, asked twice (a
        // link that loses answers may have lost every one of the first
        // request's attempts), is taken to refuse.
        bool lAnswers = false;
        uint32_t lHeld = 0;
        if (IsSilence(lResult) && mClient.ReadRegister(gev::kRegControlChannelPrivilege, lHeld).IsOK())
        {
            lResult = mClient.WriteRegister(gev::kRegControlChannelPrivilege, lPrivilege);
            lAnswers = IsSilence(lResult);
        }
        if (!lResult.IsOK())
        {
            if (mClient.GetLastStatus() == gev::kGvcpStatusAccessDenied)
            {
                mClient.Close();
                return Failure(lResult.GetCode(), "Connect: the device refused control: another application controls "
                                                  "it (GEV_STATUS_ACCESS_DENIED)");
            }
            if (IsSilence(lResult) && !lAnswers)
            {
                // Where only the answers were lost the device granted
                // control: it is given back rather than kept from every
                // controller, this one's next try too, until its heartbeat
                // timeout. A device that refused hears a write it refuses.
                WriteRegisterUnacknowledged(gev::kRegControlChannelPrivilege, 0);
            }
            mClient.Close();
            if (lAnswers)
            {
                return Failure(TN_BUSY, "Connect: the device refused control: another application controls it "
                                        "(the device ignored the privilege request)");
            }
            return Failure(lResult.GetCode(), "Connect: the device did not grant control: " + Describe(lResult));
        }
        mPrivileged = true;
    }
    else
    {
        // Without privilege the device must at least answer.
        uint32_t lVersion = 0;
        lResult = mClient.ReadRegister(gev::kRegVersion, lVersion);
        if (!lResult.IsOK())
        {
            mClient.Close();
            return Failure(lResult.GetCode(), "Connect: the device does not answer: " + Describe(lResult));
        }
    }

    uint32_t lValue = 0;
    if (mClient.ReadRegister(gev::kRegNumberOfStreamChannels, lValue).IsOK())
    {
        mStreamChannels = lValue;
    }
    if (mClient.ReadRegister(gev::kRegNumberOfMessageChannels, lValue).IsOK())
    {
        mMessageChannels = lValue;
    }
    mWrittenTimeoutMs = 0;
    mDeviceTimeoutMs = gev::kDefaultHeartbeatTimeoutMs;
    if (mPrivileged && aSettings.mHeartbeatTimeoutMs != 0 &&
        mClient.WriteRegister(gev::kRegHeartbeatTimeout, aSettings.mHeartbeatTimeoutMs).IsOK())
    {
        Wrote(aSettings.mHeartbeatTimeoutMs);
    }
    ReadDeviceTimeout();
    {
        std::lock_guard<std::mutex> lLock(mHeartbeatMutex);
        mIntervalMs = aSettings.mHeartbeatIntervalMs;
        mAnswerTimeoutMs = aSettings.mAnswerTimeoutMs;
        mWantedTimeoutMs = aSettings.mHeartbeatTimeoutMs;
        mStop = false;
    }
    try
    {
        mHeartbeat = std::thread(&GevLink::RunHeartbeat, this);
    }
    catch (const std::exception &lError)
    {
        Close(true);
        return Failure(TN_THREAD_ERROR, std::string("Connect: cannot start the heartbeat: ") + lError.what());
    }

    if (mPrivileged && aSettings.mMessageChannel && mMessageChannels > 0)
    {
        lResult = OpenMessageChannel();
        if (!lResult.IsOK())
        {
            // The device works without events; say why they will not come.
            mMessageSocket.Close();
        }
    }
    return TnResult(TN_OK);
}

TnResult GevLink::OpenMessageChannel()
{
    TnResult lResult = mMessageSocket.Open(mClient.GetLocalAddress(), 0);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lResult = mClient.WriteRegister(gev::kRegMessageChannelDestination, mMessageSocket.GetLocalAddress());
    if (lResult.IsOK())
    {
        lResult = mClient.WriteRegister(gev::kRegMessageChannelPort, mMessageSocket.GetLocalPort());
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lResult = mMessages.Open();
    if (lResult.IsOK())
    {
        lResult = mMessages.Start([this] { RunMessageChannel(); });
    }
    if (!lResult.IsOK())
    {
        mClient.WriteRegister(gev::kRegMessageChannelPort, 0);
        return Failure(TN_THREAD_ERROR, "cannot start the message channel's receiver");
    }
    return TnResult(TN_OK);
}

void GevLink::Close(bool aRelease)
{
    {
        std::lock_guard<std::mutex> lLock(mHeartbeatMutex);
        mStop = true;
    }
    mHeartbeatWake.notify_all();
    if (mHeartbeat.joinable())
    {
        mHeartbeat.join();
    }
    mMessages.Close();
    if (mPrivileged && mClient.IsOpen())
    {
        // Closing the message channel and giving control back; a device
        // that does not answer any more keeps neither for long. A link
        // judged lost, or a connection that failed on one, and a call that
        // was interrupted (a Ctrl-C during a connect) wait for no answer:
        // the device gets the two writes once, unacknowledged, rather than
        // staying ours until the heartbeat it no longer hears runs out (it
        // may still hear what it no longer gets answered, the answers lost
        // in a congested queue on their way back).
        mClient.SetRetryCount(0);
        const bool lUnacknowledged = !aRelease || Interrupted();
        const auto lWrite = [&](uint32_t aAddress, uint32_t aValue) {
            if (lUnacknowledged)
            {
                WriteRegisterUnacknowledged(aAddress, aValue);
            }
            else
            {
                mClient.WriteRegister(aAddress, aValue);
            }
        };
        if (mMessageSocket.IsOpen())
        {
            lWrite(gev::kRegMessageChannelPort, 0);
        }
        lWrite(gev::kRegControlChannelPrivilege, 0);
    }
    mPrivileged = false;
    mMessageSocket.Close();
    mClient.Close();
}

TnResult GevLink::Read(uint64_t aAddress, void *aData, size_t aSize)
{
    if (aAddress + aSize > GetAddressLimit() || aSize > GetAddressLimit())
    {
        return Failure(TN_INVALID_PARAMETER, "the range lies outside the device's address space");
    }
    if (aSize == 4 && aAddress % 4 == 0)
    {
        // Single registers travel as register reads, which every device serves.
        uint32_t lValue = 0;
        TnResult lResult = mClient.ReadRegister(static_cast<uint32_t>(aAddress), lValue);
        if (lResult.IsOK())
        {
            gev::PutU32(static_cast<uint8_t *>(aData), lValue);
        }
        return lResult;
    }
    return mClient.ReadMemory(static_cast<uint32_t>(aAddress), aData, aSize);
}

TnResult GevLink::Write(uint64_t aAddress, const void *aData, size_t aSize)
{
    if (aAddress + aSize > GetAddressLimit() || aSize > GetAddressLimit())
    {
        return Failure(TN_INVALID_PARAMETER, "the range lies outside the device's address space");
    }
    const TnResult lResult =
        aSize == 4 && aAddress % 4 == 0
            ? mClient.WriteRegister(static_cast<uint32_t>(aAddress), gev::GetU32(static_cast<const uint8_t *>(aData)))
            : mClient.WriteMemory(static_cast<uint32_t>(aAddress), aData, aSize);
    if (lResult.IsOK() && aAddress <= gev::kRegHeartbeatTimeout && aAddress + aSize >= gev::kRegHeartbeatTimeout + 4)
    {
        // The program changed the device's timeout: the heartbeat follows.
        Wrote(gev::GetU32(static_cast<const uint8_t *>(aData) + (gev::kRegHeartbeatTimeout - aAddress)));
        ReadDeviceTimeout();
    }
    return lResult;
}

TnResult GevLink::WriteRegisterUnacknowledged(uint32_t aAddress, uint32_t aValue)
{
    std::vector<uint8_t> lCommand = gev::BuildWriteRegCmd(0, &aAddress, &aValue, 1);
    return mClient.Send(lCommand);
}

TnResult GevLink::ReadXmlUrl(std::string &aUrl)
{
    TnResult lResult = mClient.ReadString(gev::kRegFirstUrl, gev::kUrlSize, aUrl);
    if (!lResult.IsOK())
    {
        return Failure(lResult.GetCode(), "cannot read where the GenICam description is: " + Describe(lResult));
    }
    return lResult;
}

void GevLink::ApplySettings(const LinkSettings &aSettings)
{
    mClient.SetTimeout(aSettings.mAnswerTimeoutMs);
    mClient.SetRetryCount(aSettings.mRetryCount);
    mClient.SetMemoryChunkSizes(aSettings.mReadChunk, aSettings.mWriteChunk);
    bool lWrite = false;
    {
        std::lock_guard<std::mutex> lLock(mHeartbeatMutex);
        mIntervalMs = aSettings.mHeartbeatIntervalMs;
        mAnswerTimeoutMs = aSettings.mAnswerTimeoutMs;
        lWrite = aSettings.mHeartbeatTimeoutMs != 0 && aSettings.mHeartbeatTimeoutMs != mWantedTimeoutMs;
        mWantedTimeoutMs = aSettings.mHeartbeatTimeoutMs;
    }
    if (lWrite && mPrivileged && mClient.IsOpen() &&
        mClient.WriteRegister(gev::kRegHeartbeatTimeout, aSettings.mHeartbeatTimeoutMs).IsOK())
    {
        Wrote(aSettings.mHeartbeatTimeoutMs);
        ReadDeviceTimeout();
    }
    HeartbeatSettingsChanged();
}

void GevLink::Wrote(uint32_t aValue)
{
    mWrittenTimeoutMs = aValue;
    // Until the device tells what it took, what it had is believed no
    // longer than what it was given.
    mDeviceTimeoutMs = gev::HeldHeartbeatTimeout(mDeviceTimeoutMs, aValue);
    HeartbeatSettingsChanged();
}

void GevLink::ReadDeviceTimeout()
{
    uint32_t lValue = 0;
    if (mClient.ReadRegister(gev::kRegHeartbeatTimeout, lValue).IsOK() && lValue != 0)
    {
        mDeviceTimeoutMs = gev::HeldHeartbeatTimeout(lValue, mWrittenTimeoutMs);
        HeartbeatSettingsChanged();
    }
}

void GevLink::HeartbeatSettingsChanged()
{
    {
        std::lock_guard<std::mutex> lLock(mHeartbeatMutex);
        ++mSettingsChanges;
    }
    mHeartbeatWake.notify_all();
}

void GevLink::AddStatistics(LinkStatistics &aStatistics) const
{
    const gev::TnGvcpClientStatistics lClient = mClient.GetStatistics();
    aStatistics.mCommands += lClient.mCommands;
    aStatistics.mRetries += lClient.mRetries;
    aStatistics.mTimeouts += lClient.mTimeouts;
    aStatistics.mPendingAcks += lClient.mPendingAcks;
    aStatistics.mFailures += lClient.mFailures;
    aStatistics.mHeartbeats += mHeartbeats;
}

uint32_t GevLink::HeartbeatPeriodLocked() const
{
    if (mIntervalMs != 0)
    {
        return std::max(mIntervalMs, kMinimumHeartbeatMs);
    }
    // A sixth of the device's timeout: the device has heard from us at most
    // that long before an outage begins, so it still holds the session when
    // a link down for two thirds of its timeout comes back.
    return std::max(mDeviceTimeoutMs / 6, kMinimumHeartbeatMs);
}

std::chrono::steady_clock::time_point GevLink::HeardSince(std::chrono::steady_clock::time_point aAnswered) const
{
    const uint64_t lHeard = mClient.GetLastHeardMs();
    if (lHeard == 0)
    {
        return aAnswered;
    }
    const uint64_t lNow = gev::MonotonicMilliseconds();
    const auto lThen = std::chrono::steady_clock::now() - std::chrono::milliseconds(lNow > lHeard ? lNow - lHeard : 0);
    return std::max(aAnswered, lThen);
}

void GevLink::RunHeartbeat()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lLock(mHeartbeatMutex);
    // The device holds the session for its heartbeat timeout after the last
    // command it took: the connection's own were answered just now.
    auto lAnswered = Clock::now();
    auto lNext = lAnswered + std::chrono::milliseconds(HeartbeatPeriodLocked());
    uint64_t lSeen = mSettingsChanges;
    bool lSilent = false; // the last heartbeat went unanswered
    for (;;)
    {
        mHeartbeatWake.wait_until(lLock, lNext,
                                  [&] { return mStop || mSettingsChanges != lSeen || Clock::now() >= lNext; });
        if (mStop)
        {
            return;
        }
        if (mSettingsChanges != lSeen)
        {
            // A changed interval or device timeout takes effect at once.
            lSeen = mSettingsChanges;
            if (!lSilent)
            {
                lNext = lAnswered + std::chrono::milliseconds(HeartbeatPeriodLocked());
            }
            continue;
        }
        const auto lNow = Clock::now();
        const auto lAnswerWait = std::chrono::milliseconds(mAnswerTimeoutMs);
        const auto lHeld = HeardSince(lAnswered) + std::chrono::milliseconds(mDeviceTimeoutMs.load());
        lLock.unlock();
        // Unanswered attempts go on until the device has surely let go; one
        // that comes later (a long interval) has an answer's wait.
        const auto lLeft = std::chrono::ceil<std::chrono::milliseconds>(
            lHeld > lNow ? lHeld - lNow : Clock::duration(lAnswerWait));
        uint32_t lPrivilege = 0;
        const TnResult lResult = mClient.ReadRegister(gev::kRegControlChannelPrivilege, lPrivilege,
                                                      gev::MonotonicMilliseconds() + lLeft.count());
        ++mHeartbeats;
        lSilent = !lResult.IsOK() && IsSilence(lResult);
        if (lResult.IsOK() && mPrivileged && (lPrivilege & (gev::kPrivilegeControl | gev::kPrivilegeExclusive)) == 0)
        {
            mCore.PostLinkLost("the device no longer grants this application control");
            return;
        }
        if (lSilent && lResult.GetCode() == TN_NETWORK_ERROR && !gev::IsLocalAddress(mClient.GetLocalAddress()))
        {
            mCore.PostLinkLost("this host no longer has the address " + gev::FormatIPv4(mClient.GetLocalAddress()) +
                               " the device is controlled from: " + Describe(lResult));
            return;
        }
        // The device holds the session for its timeout after the last
        // command of ours it took, whichever answered: a long read that
        // kept the channel meanwhile (a description in many parts on a
        // congested link) tells as much as the heartbeat's own answer.
        if (lSilent && Clock::now() >= HeardSince(lAnswered) + std::chrono::milliseconds(mDeviceTimeoutMs.load()))
        {
            mCore.PostLinkLost("no answer to the heartbeat within the device's heartbeat timeout of " +
                               std::to_string(mDeviceTimeoutMs.load()) + " ms: " + Describe(lResult));
            return;
        }
        lLock.lock();
        if (lSilent)
        {
            // The next attempt at once, but no sooner than an answer's wait
            // after the last: a link that is down fails a send at once.
            lNext = std::max(Clock::now(), lNow + lAnswerWait);
            continue;
        }
        lAnswered = Clock::now();
        lNext = lAnswered + std::chrono::milliseconds(HeartbeatPeriodLocked());
    }
}

void GevLink::RunMessageChannel()
{
    std::vector<uint8_t> lBuffer(2048);
    std::vector<gev::TnGvcpEvent> lEvents;
    bool lHaveLast = false;
    uint16_t lLastId = 0;
    uint32_t lLastFrom = 0;
    uint16_t lLastPort = 0;
    while (!mMessages.StopRequested())
    {
        pollfd lWait[2] = {{mMessageSocket.GetHandle(), POLLIN, 0}, {mMessages.GetWakeHandle(), POLLIN, 0}};
        if (tn::Poll(lWait, 2, -1) <= 0 || (lWait[1].revents & POLLIN) != 0)
        {
            mMessages.TakeWakeUp();
            continue;
        }
        size_t lReceived = 0;
        uint32_t lFrom = 0;
        uint16_t lPort = 0;
        if (!mMessageSocket.ReceiveFrom(lBuffer.data(), lBuffer.size(), lReceived, lFrom, lPort, 0).IsOK())
        {
            continue;
        }
        gev::TnGvcpCommand lCommand;
        if (!gev::DecodeCommand(lBuffer.data(), lReceived, lCommand) ||
            (lCommand.mHeader.mCommand != gev::kGvcpEventCmd && lCommand.mHeader.mCommand != gev::kGvcpEventDataCmd))
        {
            continue;
        }
        const gev::TnGvcpEvent *lData = nullptr;
        gev::TnGvcpEvent lOne;
        const uint8_t *lPayload = nullptr;
        size_t lPayloadSize = 0;
        uint16_t lStatus = gev::kGvcpStatusSuccess;
        if (lCommand.mHeader.mCommand == gev::kGvcpEventCmd)
        {
            if (!gev::DecodeEventCmd(lCommand, lEvents))
            {
                lStatus = gev::kGvcpStatusInvalidParameter;
            }
        }
        else if (gev::DecodeEventDataCmd(lCommand, lOne, lPayload, lPayloadSize))
        {
            lData = &lOne;
        }
        else
        {
            lStatus = gev::kGvcpStatusInvalidParameter;
        }
        // A command the device sent again because our answer got lost is
        // answered again, not delivered again.
        const bool lRepeated =
            lHaveLast && lLastId == lCommand.mHeader.mRequestId && lLastFrom == lFrom && lLastPort == lPort;
        lHaveLast = true;
        lLastId = lCommand.mHeader.mRequestId;
        lLastFrom = lFrom;
        lLastPort = lPort;
        if (!lRepeated && lStatus == gev::kGvcpStatusSuccess && lData != nullptr)
        {
            // The item is the command's payload: the event header, then its data.
            mCore.PostEvent(lData->mEventId, lData->mStreamChannel, lData->mBlockId, lData->mTimestamp,
                            lCommand.mPayload, lCommand.mPayloadSize, lCommand.mPayloadSize - lPayloadSize);
        }
        else if (!lRepeated && lStatus == gev::kGvcpStatusSuccess)
        {
            // Items of equal size, each a header without data.
            const size_t lItemSize = lEvents.empty() ? 0 : lCommand.mPayloadSize / lEvents.size();
            for (size_t lIndex = 0; lIndex < lEvents.size(); ++lIndex)
            {
                const gev::TnGvcpEvent &lEvent = lEvents[lIndex];
                mCore.PostEvent(lEvent.mEventId, lEvent.mStreamChannel, lEvent.mBlockId, lEvent.mTimestamp,
                                lCommand.mPayload + lIndex * lItemSize, lItemSize, lItemSize);
            }
        }
        // Acknowledged once queued: a device that has its answer knows that
        // WaitForMessagingChannelIdle waits for the event.
        if ((lCommand.mHeader.mFlags & gev::kGvcpFlagAcknowledge) != 0)
        {
            const std::vector<uint8_t> lAck = gev::BuildAck(lStatus, gev::AckCodeFor(lCommand.mHeader.mCommand),
                                                            lCommand.mHeader.mRequestId, nullptr, 0);
            mMessageSocket.SendTo(lFrom, lPort, lAck.data(), lAck.size());
        }
    }
}
} // namespace device
} // namespace tn
