/*
 * Searches for devices by sending a discovery command from one socket per target and collecting
 * the acknowledgements until a deadline. DiscoverDevices first opens a socket for each usable
 * target and gives it a list of destinations. It sends the command once, then loops: it resends on
 * a schedule over the first half of the timeout and polls every socket, decoding each datagram
 * that arrives. Answers are matched to this search's request id, filtered by the address they
 * claim, and folded into one entry per DeviceKey. A map from key to index into the caller's vector
 * does the folding, and the caller's stop test may end the search early.
 */
#include "TnGvcpDiscovery.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "TnGevAddress.h"
#include "TnUdpSocket.h"
#include "TnWait.h"

namespace tn
{
namespace gev
{
namespace
{
// Buffer size handed to ReceiveWaiting for each received datagram.
constexpr size_t kReceiveCapacity = 2048;
// At most this many datagrams are taken from one socket per poll round, so the other targets and
// the resend schedule still get their turn.
constexpr size_t kDatagramsPerRound = 256;

// Gives each search a nonzero request id from a process-wide atomic counter seeded with the
// monotonic clock, so successive or concurrent searches tell their answers apart. The 32-bit
// counter is cut to 16 bits, and a value whose low half is zero, such as 65536, is skipped.
uint16_t TakeDiscoveryId()
{
    // Seeded once, on the first call; later calls only increment it.
    static std::atomic<uint32_t> sCounter(static_cast<uint32_t>(MonotonicMilliseconds()));
    uint16_t lId = 0;
    while (lId == 0)
    {
        lId = static_cast<uint16_t>(sCounter.fetch_add(1));
    }
    return lId;
}

// A target whose socket opened: mIndex points back into the caller's targets, and mDestinations
// lists the addresses the command goes to from this socket.
struct OpenTarget
{
    size_t mIndex;
    TnUdpSocket mSocket;
    std::vector<uint32_t> mDestinations;
};

// One key per device. A MAC address alone names none: test rigs, simulated
// cameras and devices behind some converters share one, and an all-zero MAC
// is no identity at all. A device is its MAC with the address it claims (or
// answered from, when it claims none) and the port it answered from, which
// tells devices on one address apart; without a MAC, its serial number too.
// One device heard on several targets answers with the same key each time.
using DeviceKey = std::tuple<uint64_t, uint32_t, uint16_t, std::string>;

// Builds the DeviceKey described above; the serial number is part of the key only when the MAC is
// zero, and is otherwise left empty so it plays no part.
DeviceKey KeyOf(const TnGvcpDiscoveryAnswer &aAnswer)
{
    const uint64_t lMac = aAnswer.mInfo.GetMacValue();
    const uint32_t lAddress = aAnswer.mInfo.mCurrentIP != 0 ? aAnswer.mInfo.mCurrentIP : aAnswer.mSourceAddress;
    return DeviceKey(lMac, lAddress, aAnswer.mSourcePort, lMac != 0 ? std::string() : aAnswer.mInfo.mSerialNumber);
}

// Whether the address an answer claims can be sent commands: a unicast host
// address, on its own subnet and on the target's when it lies there.
bool ClaimsHostAddress(const TnGvcpDiscoveryTarget &aTarget, const TnGvcpDeviceInfo &aInfo)
{
    // The claimed address is first judged by the device's own mask, then by the target's mask, but
    // only when the address lies on the target's subnet; a target without a mask, or a device on
    // another subnet, passes the second test.
    const uint32_t lAddress = aInfo.mCurrentIP;
    if (NotAHostAddress(lAddress, aInfo.mSubnetMask) != nullptr)
    {
        return false;
    }
    return aTarget.mSubnetMask == 0 || !SameSubnet(aTarget.mLocalAddress, lAddress, aTarget.mSubnetMask) ||
           NotAHostAddress(lAddress, aTarget.mSubnetMask) == nullptr;
}

// True only when the target has both an address and a mask and the device address falls in that
// subnet; used to prefer the target that actually shares the device's subnet.
bool OnTargetSubnet(const TnGvcpDiscoveryTarget &aTarget, uint32_t aDeviceAddress)
{
    return aTarget.mLocalAddress != 0 && aTarget.mSubnetMask != 0 &&
           SameSubnet(aTarget.mLocalAddress, aDeviceAddress, aTarget.mSubnetMask);
}

// Whether the caller's test says the search may end with this answer; a test
// that fails does not end it.
bool StopsSearch(const TnGvcpDiscoverySettings &aSettings, const TnGvcpDiscoveryAnswer &aAnswer)
{
    // Without a test, the search runs until the deadline.
    if (!aSettings.mStopWhen)
    {
        return false;
    }
    // A throwing test counts as "go on", so a caller's exception never escapes DiscoverDevices or
    // cuts the search short.
    try
    {
        return aSettings.mStopWhen(aAnswer);
    }
    catch (...)
    {
        return false;
    }
}

// Sends to every destination of every open target; true if at least one send succeeded, which is
// all the first send needs for the search to go ahead. Later failed sends are ignored.
bool SendAll(std::vector<OpenTarget> &aOpen, const std::vector<uint8_t> &aCommand, uint16_t aPort)
{
    bool lAnySent = false;
    for (OpenTarget &lTarget : aOpen)
    {
        for (uint32_t lDestination : lTarget.mDestinations)
        {
            if (lTarget.mSocket.SendTo(lDestination, aPort, aCommand.data(), aCommand.size()).IsOK())
            {
                lAnySent = true;
            }
        }
    }
    return lAnySent;
}
} // namespace

TnResult DiscoverDevices(const std::vector<TnGvcpDiscoveryTarget> &aTargets,
                         const TnGvcpDiscoverySettings &aSettings, std::vector<TnGvcpDiscoveryAnswer> &aAnswers)
{
    // Cleared first, so the vector holds only this search's answers, even on an early error.
    aAnswers.clear();
    if (aTargets.empty())
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("discovery: no local address to search from"));
    }
    if (aSettings.mPort == 0)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("discovery: no port"));
    }

    std::vector<OpenTarget> lOpen;
    // Returned only if no target opens; it ends up holding the error of the last target that
    // failed.
    TnResult lLastError(TN_NETWORK_ERROR, TnString("discovery: no local address could be used"));
    for (size_t lIndex = 0; lIndex < aTargets.size(); ++lIndex)
    {
        const TnGvcpDiscoveryTarget &lTarget = aTargets[lIndex];
        OpenTarget lEntry;
        lEntry.mIndex = lIndex;
        TnResult lResult = lEntry.mSocket.Open(lTarget.mLocalAddress, 0, lTarget.mInterface);
        // Retried without the interface only when one was named and the first open failed.
        if (!lResult.IsOK() && !lTarget.mInterface.empty())
        {
            // Binding to an interface needs privilege; the address alone
            // still picks the interface for broadcasts.
            lResult = lEntry.mSocket.Open(lTarget.mLocalAddress, 0);
        }
        if (!lResult.IsOK())
        {
            lLastError = lResult;
            continue;
        }
        // Unicast mode asks only the given address; broadcast is switched on only when that
        // address is the limited broadcast address.
        if (aSettings.mUnicastAddress != 0)
        {
            lEntry.mDestinations.push_back(aSettings.mUnicastAddress);
            if (aSettings.mUnicastAddress == 0xFFFFFFFFu)
            {
                lEntry.mSocket.SetBroadcast(true);
            }
        }
        else
        {
            lEntry.mSocket.SetBroadcast(true);
            if (aSettings.mLimitedBroadcast)
            {
                lEntry.mDestinations.push_back(0xFFFFFFFFu);
            }
            // The directed broadcast is skipped for a target without an address or a mask, and for
            // an all-ones mask; if it works out to the limited broadcast address already listed,
            // it is not added a second time.
            if (aSettings.mSubnetBroadcast && lTarget.mLocalAddress != 0 && lTarget.mSubnetMask != 0 &&
                lTarget.mSubnetMask != 0xFFFFFFFFu)
            {
                const uint32_t lDirected = SubnetBroadcast(lTarget.mLocalAddress, lTarget.mSubnetMask);
                if (lDirected != 0xFFFFFFFFu || !aSettings.mLimitedBroadcast)
                {
                    lEntry.mDestinations.push_back(lDirected);
                }
            }
        }
        // A target left with no destination (for example, both broadcast kinds turned off) is
        // dropped here, and its socket goes with it.
        if (!lEntry.mDestinations.empty())
        {
            lOpen.push_back(std::move(lEntry));
        }
    }
    if (lOpen.empty())
    {
        return lLastError;
    }

    const uint16_t lRequestId = TakeDiscoveryId();
    const std::vector<uint8_t> lCommand = BuildDiscoveryCmd(lRequestId, aSettings.mAllowBroadcastAck);
    // The timeout is capped at 60000 ms, and the send count is held between 1 and 10.
    const uint32_t lTimeout = std::min<uint32_t>(aSettings.mTimeoutMs, 60000);
    const uint32_t lSendCount = std::max<uint32_t>(1, std::min<uint32_t>(aSettings.mSendCount, 10));
    const uint64_t lStart = MonotonicMilliseconds();
    const uint64_t lDeadline = lStart + lTimeout;
    // If not a single datagram went out, no answer can come, so the search fails at once.
    if (!SendAll(lOpen, lCommand, aSettings.mPort))
    {
        return TnResult(TN_NETWORK_ERROR, TnString("discovery: the command could not be sent"));
    }
    uint32_t lSent = 1;

    std::map<DeviceKey, size_t> lKnown;
    std::vector<pollfd> lPolls(lOpen.size());
    std::vector<uint8_t> lBuffer(kReceiveCapacity);
    for (;;)
    {
        const uint64_t lNow = MonotonicMilliseconds();
        if (lNow >= lDeadline)
        {
            break;
        }
        uint64_t lWakeUp = lDeadline;
        if (lSent < lSendCount)
        {
            // Send k (counting the first as 0) is due at lStart + (timeout/2)*k/(count-1), so the
            // last one falls at half the timeout; for example, 1500 ms and 4 sends gives 0, 250,
            // 500 and 750 ms.
            const uint64_t lNextSend = lStart + (lTimeout / 2) * lSent / (lSendCount - 1 > 0 ? lSendCount - 1 : 1);
            if (lNow >= lNextSend)
            {
                SendAll(lOpen, lCommand, aSettings.mPort);
                ++lSent;
                // Back to the top, to check the deadline again and whether a further send is
                // already due.
                continue;
            }
            lWakeUp = std::min(lWakeUp, lNextSend);
        }
        for (size_t lIndex = 0; lIndex < lOpen.size(); ++lIndex)
        {
            lPolls[lIndex].fd = lOpen[lIndex].mSocket.GetHandle();
            lPolls[lIndex].events = POLLIN;
            lPolls[lIndex].revents = 0;
        }
        // Waits until the next send or the deadline, but never more than one second, so
        // Interrupted is looked at at least once a second.
        const int lWait = static_cast<int>(std::min<uint64_t>(lWakeUp - lNow, 1000));
        const int lReady = Poll(lPolls.data(), lPolls.size(), lWait);
        if (Interrupted())
        {
            return TnResult(TN_ABORTED, TnString("discovery: interrupted"));
        }
        if (lReady <= 0)
        {
            // On a timeout or poll failure, the loop recomputes the time and the schedule.
            continue;
        }
        for (size_t lIndex = 0; lIndex < lOpen.size(); ++lIndex)
        {
            if ((lPolls[lIndex].revents & (POLLIN | POLLERR)) == 0)
            {
                continue;
            }
            const bool lGoOn = lOpen[lIndex].mSocket.ReceiveWaiting(
                lBuffer.data(), lBuffer.size(), kDatagramsPerRound,
                [&](const uint8_t *aData, size_t aSize, uint32_t aFrom, uint16_t aFromPort) {
                    TnGvcpAck lAck;
                    TnGvcpDiscoveryAnswer lAnswer;
                    // Anything other than a successful discovery acknowledgement carrying this
                    // search's id is skipped; returning true keeps reading.
                    if (!DecodeAck(aData, aSize, lAck) || lAck.mHeader.mAckId != lRequestId ||
                        lAck.mHeader.mStatus != kGvcpStatusSuccess || !DecodeDiscoveryAck(lAck, lAnswer.mInfo))
                    {
                        return true;
                    }
                    const size_t lTargetIndex = lOpen[lIndex].mIndex;
                    // Unless mAnyDeviceAddress is set, a device claiming a multicast, broadcast or
                    // other non-host address is ignored.
                    if (!aSettings.mAnyDeviceAddress && !ClaimsHostAddress(aTargets[lTargetIndex], lAnswer.mInfo))
                    {
                        return true;
                    }
                    lAnswer.mTargetIndex = lTargetIndex;
                    lAnswer.mLocalAddress = lOpen[lIndex].mSocket.GetLocalAddress();
                    lAnswer.mSourceAddress = aFrom;
                    lAnswer.mSourcePort = aFromPort;
                    const DeviceKey lKey = KeyOf(lAnswer);
                    auto lFound = lKnown.find(lKey);
                    if (lFound != lKnown.end())
                    {
                        // A known device: the earlier entry is replaced only when it came through
                        // a different target whose subnet does not hold the device, while this
                        // target's subnet does. Otherwise the first answer stands, and its index
                        // stays the same either way.
                        TnGvcpDiscoveryAnswer &lEarlier = aAnswers[lFound->second];
                        if (lEarlier.mTargetIndex != lTargetIndex &&
                            !OnTargetSubnet(aTargets[lEarlier.mTargetIndex], lEarlier.mInfo.mCurrentIP) &&
                            OnTargetSubnet(aTargets[lTargetIndex], lAnswer.mInfo.mCurrentIP))
                        {
                            lEarlier = lAnswer;
                        }
                        return true;
                    }
                    // The map records the index that the answer is about to take in aAnswers.
                    lKnown.emplace(lKey, aAnswers.size());
                    aAnswers.push_back(lAnswer);
                    // Only a new device is shown to the stop test; false ends ReceiveWaiting, and
                    // the caller then returns.
                    return !StopsSearch(aSettings, aAnswers.back());
                });
            if (!lGoOn)
            {
                // The stop test ended the search; the answers gathered so far are the result.
                return TnResult(TN_OK);
            }
        }
    }
    // Deadline reached: TN_OK even when no device answered.
    return TnResult(TN_OK);
}
} // namespace gev
} // namespace tn
