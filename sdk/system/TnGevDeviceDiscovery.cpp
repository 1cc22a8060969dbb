/*
 * Runs GigE Vision discovery over the host's network adapters. Usable adapters (up, with
 * addresses, and matching mAdapterName when set) each give one GVCP target per address. A parallel
 * vector of TargetOrigin records which adapter and mask each target came from, and each answer's
 * mTargetIndex is looked up there to build a TnGevDeviceRecord. Unicast discovery keeps only
 * addresses whose subnet holds the asked address, falling back to the address the system routes it
 * through.
 */
#include <algorithm>

#include "TnGevAddress.h"
#include "TnGvcpDiscovery.h"
#include "TnSystemInternal.h"
#include "TnUdpSocket.h"

namespace tn
{
namespace system
{
namespace
{
// Entry i describes lTargets[i]; mAdapter is the position in the aAdapters vector, not the
// system's adapter index.
struct TargetOrigin
{
    size_t mAdapter;
    uint32_t mSubnetMask;
};

void AddTargets(const std::vector<TnNetworkAdapterInfo> &aAdapters, size_t aPosition, uint32_t aOnlyInSubnetOf,
                std::vector<tn::gev::TnGvcpDiscoveryTarget> &aTargets, std::vector<TargetOrigin> &aOrigins)
{
    const TnNetworkAdapterInfo &lAdapter = aAdapters[aPosition];
    for (const TnAdapterAddress &lAddress : lAdapter.mAddresses)
    {
        if (lAddress.mAddress == 0)
        {
            continue;
        }
        if (aOnlyInSubnetOf != 0 &&
            (lAddress.mSubnetMask == 0 || !tn::gev::SameSubnet(lAddress.mAddress, aOnlyInSubnetOf, lAddress.mSubnetMask)))
        {
            continue;
        }
        tn::gev::TnGvcpDiscoveryTarget lTarget;
        lTarget.mLocalAddress = lAddress.mAddress;
        lTarget.mSubnetMask = lAddress.mSubnetMask;
        lTarget.mInterface = lAdapter.mName;
        aTargets.push_back(lTarget);
        aOrigins.push_back(TargetOrigin{aPosition, lAddress.mSubnetMask});
    }
}
} // namespace

bool TnGevDeviceRecord::IsOnAdapterSubnet() const
{
    // False whenever the local address or its mask is 0.
    return mLocalAddress != 0 && mLocalSubnetMask != 0 &&
           tn::gev::SameSubnet(mLocalAddress, mDevice.mCurrentIP, mLocalSubnetMask);
}

TnResult DiscoverGevDevices(const std::vector<TnNetworkAdapterInfo> &aAdapters, const TnGevDiscoveryOptions &aOptions,
                            std::vector<TnGevDeviceRecord> &aDevices)
{
    // Cleared first, so a failed call leaves no devices from an earlier one.
    aDevices.clear();
    std::vector<size_t> lUsable;
    for (size_t lPosition = 0; lPosition < aAdapters.size(); ++lPosition)
    {
        const TnNetworkAdapterInfo &lAdapter = aAdapters[lPosition];
        if (!lAdapter.mIsUp || lAdapter.mAddresses.empty())
        {
            continue;
        }
        if (!aOptions.mAdapterName.empty() && lAdapter.mName != aOptions.mAdapterName)
        {
            continue;
        }
        lUsable.push_back(lPosition);
    }

    std::vector<tn::gev::TnGvcpDiscoveryTarget> lTargets;
    std::vector<TargetOrigin> lOrigins;
    if (aOptions.mUnicastAddress != 0)
    {
        for (size_t lPosition : lUsable)
        {
            AddTargets(aAdapters, lPosition, aOptions.mUnicastAddress, lTargets, lOrigins);
        }
        if (lTargets.empty())
        {
            // No adapter's subnet holds the address: ask from the address the
            // system routes it through, if that is one of ours.
            const uint32_t lLocal = tn::gev::LocalAddressFor(aOptions.mUnicastAddress);
            for (size_t lPosition : lUsable)
            {
                for (const TnAdapterAddress &lAddress : aAdapters[lPosition].mAddresses)
                {
                    // The lTargets.empty() test stops after the first matching address, so the
                    // fallback adds at most one target.
                    if (lLocal != 0 && lAddress.mAddress == lLocal && lTargets.empty())
                    {
                        tn::gev::TnGvcpDiscoveryTarget lTarget;
                        lTarget.mLocalAddress = lLocal;
                        lTarget.mSubnetMask = lAddress.mSubnetMask;
                        lTarget.mInterface = aAdapters[lPosition].mName;
                        lTargets.push_back(lTarget);
                        lOrigins.push_back(TargetOrigin{lPosition, lAddress.mSubnetMask});
                    }
                }
            }
        }
    }
    else
    {
        for (size_t lPosition : lUsable)
        {
            AddTargets(aAdapters, lPosition, 0, lTargets, lOrigins);
        }
    }
    if (lTargets.empty())
    {
        // Reached when no adapter is usable or, for unicast, when neither a subnet nor the routed
        // address gives a target.
        return TnResult(TN_NOT_FOUND, TnString("GigE Vision discovery: no adapter to search"));
    }

    tn::gev::TnGvcpDiscoverySettings lSettings;
    lSettings.mTimeoutMs = aOptions.mTimeoutMs;
    lSettings.mSubnetBroadcast = aOptions.mSubnetBroadcast;
    lSettings.mUnicastAddress = aOptions.mUnicastAddress;
    lSettings.mPort = aOptions.mPort;
    lSettings.mAnyDeviceAddress = aOptions.mAnyDeviceAddress;
    // Asked three times over the first half of the wait, so that one answer
    // lost (a link whose queue other traffic keeps full) does not hide the
    // device; the answers of one device are kept once.
    lSettings.mSendCount = 3;
    // Used for both the stop test and the final list, so mStopWhen sees the same record the caller
    // gets. mAdapterIndex is the system's index, while mAdapterPosition is the place in aAdapters.
    auto lMakeRecord = [&](const tn::gev::TnGvcpDiscoveryAnswer &aAnswer) {
        TnGevDeviceRecord lRecord;
        const TargetOrigin &lOrigin = lOrigins[aAnswer.mTargetIndex];
        const TnNetworkAdapterInfo &lAdapter = aAdapters[lOrigin.mAdapter];
        lRecord.mDevice = aAnswer.mInfo;
        lRecord.mAdapterName = lAdapter.mName;
        lRecord.mAdapterIndex = lAdapter.mIndex;
        lRecord.mAdapterPosition = lOrigin.mAdapter;
        lRecord.mLocalAddress = aAnswer.mLocalAddress;
        lRecord.mLocalSubnetMask = lOrigin.mSubnetMask;
        lRecord.mAnswerAddress = aAnswer.mSourceAddress;
        lRecord.mAnswerPort = aAnswer.mSourcePort;
        return lRecord;
    };
    if (aOptions.mStopWhen)
    {
        // Wraps the caller's test so that it receives a complete record rather than a raw answer.
        lSettings.mStopWhen = [&](const tn::gev::TnGvcpDiscoveryAnswer &aAnswer) {
            return aOptions.mStopWhen(lMakeRecord(aAnswer));
        };
    }
    std::vector<tn::gev::TnGvcpDiscoveryAnswer> lAnswers;
    TnResult lResult = tn::gev::DiscoverDevices(lTargets, lSettings, lAnswers);
    // Answers are turned into records even when lResult reports failure, so the caller gets
    // whatever arrived.
    for (const tn::gev::TnGvcpDiscoveryAnswer &lAnswer : lAnswers)
    {
        aDevices.push_back(lMakeRecord(lAnswer));
    }
    return lResult;
}

// Names the IP configuration bits that are set, in table order and joined with ", "; other bits
// are ignored, and 0 gives "". With the LLA and DHCP bits set, the text is "LLA(L), DHCP(D)".
std::string FormatIPConfig(uint32_t aBits)
{
    static const struct
    {
        uint32_t mBit;
        const char *mName;
    } kMethods[] = {{tn::gev::kIPConfigLla, "LLA(L)"},
                    {tn::gev::kIPConfigDhcp, "DHCP(D)"},
                    {tn::gev::kIPConfigPersistent, "Persistent_IP(P)"},
                    {tn::gev::kIPConfigPauseReception, "PAUSE_reception(PR)"},
                    {tn::gev::kIPConfigPauseGeneration, "PAUSE_generation(PG)"}};
    std::string lText;
    for (const auto &lMethod : kMethods)
    {
        if ((aBits & lMethod.mBit) != 0)
        {
            if (!lText.empty())
            {
                lText += ", ";
            }
            lText += lMethod.mName;
        }
    }
    return lText;
}
} // namespace system
} // namespace tn
