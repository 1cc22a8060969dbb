// The light virtual GigE Vision device: the GigE Vision device model of
// libTnGevProtocol over plain memory, serving discovery, register access and
// packet resends for the transmitters added to it.

#include <mutex>
#include <vector>

#include "TnFork.h"
#include "TnGevAddress.h"
#include "TnGevBytes.h"
#include "TnGvcpDevice.h"
#include "TnGvcpServer.h"
#include "TnLogDispatch.h"
#include "TnText.h"
#include "TnVirtualDeviceGEV.h"

namespace tn
{
namespace transmitter
{
namespace
{
// AddTransmitterGEV refuses a fifth transmitter, so the stream channel indexes the device serves
// run from 0 to 3.
constexpr size_t kMaxTransmitters = 4;

/// The device model with packet resends routed to the transmitters, at the
/// address it listens at.
class ResendingDevice final : public gev::TnGvcpDevice
{
public:
    // The device keeps its own copy of the transmitter list as it is when StartListening runs. The
    // subnet mask comes from the listening address through LocalSubnetMask.
    ResendingDevice(const gev::TnGvcpDeviceInfo &aInfo, const std::vector<ITnTransmitterGEV *> &aTransmitters)
        : gev::TnGvcpDevice(aInfo), mTransmitters(aTransmitters), mAddress(aInfo.mCurrentIP),
          mMask(gev::LocalSubnetMask(aInfo.mCurrentIP))
    {
    }

    // Only packet resend commands are handled here; every other command goes to the device model.
    // A resend is passed on only if it decodes, its channel has a transmitter, and MayAskResends
    // lets this peer ask for that channel's destination. For example, a request for channel 2 with
    // two transmitters added is dropped.
    bool HandleCommand(const gev::TnGvcpPeer &aPeer, const gev::TnGvcpCommand &aCommand, uint16_t &aStatus,
                       uint16_t &aAcknowledge, std::vector<uint8_t> &aPayload) override
    {
        if (aCommand.mHeader.mCommand != gev::kGvcpPacketResendCmd)
        {
            return gev::TnGvcpDevice::HandleCommand(aPeer, aCommand, aStatus, aAcknowledge, aPayload);
        }
        gev::TnGvcpPacketResend lResend;
        if (gev::DecodePacketResendCmd(aCommand, lResend) && lResend.mStreamChannel < mTransmitters.size() &&
            MayAskResends(aPeer, Destination(lResend.mStreamChannel), 0, StreamSession::None))
        {
            mTransmitters[lResend.mStreamChannel]->QueuePacketResend(lResend.mBlockId, lResend.mFirstPacketId,
                                                                    lResend.mLastPacketId);
        }
        // No acknowledge is sent either way, whether the request was queued or dropped.
        return false; // never acknowledged
    }

protected:
    /// The address it listens at, in its subnet (which it reports as 0).
    void GetOwnAddress(uint32_t &aAddress, uint32_t &aMask) override
    {
        aAddress = mAddress;
        aMask = mMask;
    }

    uint16_t TakeIpConfiguration(const gev::TnGvcpForceIp &aForce) override
    {
        // The address is the one the device listens at, which it cannot
        // move: it restarts its IP configuration or takes the one it has
        // (as it reports it) by ending the controller's session, and
        // refuses any other.
        if (!aForce.Keeps(GetRegister(gev::kRegCurrentIP), GetRegister(gev::kRegCurrentSubnetMask),
                          GetRegister(gev::kRegCurrentGateway)))
        {
            return gev::kGvcpStatusError;
        }
        DropControl();
        return gev::kGvcpStatusSuccess;
    }

private:
    /// Where channel aChannel streams: its transmitter's destination, or
    /// for a transmitter that does not tell, the channel's register.
    uint32_t Destination(size_t aChannel)
    {
        // If the transmitter's destination text does not parse as IPv4, the result is 0.
        uint32_t lAddress = 0;
        // Only the concrete TnTransmitterGEV can report its destination. Any other
        // ITnTransmitterGEV falls back to the channel's destination register.
        if (auto *lTransmitter = dynamic_cast<TnTransmitterGEV *>(mTransmitters[aChannel]))
        {
            gev::ParseIPv4(tn::ToString(lTransmitter->GetDestinationIPAddress()), lAddress);
            return lAddress;
        }
        // Each channel's registers lie one stride apart. For channel 1, this reads base + stride +
        // the destination offset.
        return GetRegister(gev::kRegStreamChannelBase + gev::kRegStreamChannelStride * static_cast<uint32_t>(aChannel) +
                           gev::kRegStreamChannelDestination);
    }

    // A copy of the list is held here. AddTransmitterGEV refuses while listening, so the copy and
    // the device's list stay the same.
    std::vector<ITnTransmitterGEV *> mTransmitters;
    const uint32_t mAddress;
    const uint32_t mMask;
};
} // namespace

/// Made before a fork of this process: the parent's (TnFork.h).
class TnVirtualDevice : public ProcessOwner
{
public:
    // Guards every field below. Setters take it so they can check Listening and change a field in
    // one step.
    std::mutex mMutex;
    uint16_t mMajor = 2;
    uint16_t mMinor = 0;
    // At StartListening, this sets or clears the packet resend bit in the capability register.
    bool mResend = true;
    std::string mDeviceVersion = "1.0";
    std::string mSerialNumber = "0";
    std::string mManufacturerName = "Tarn";
    std::string mModelName = "VirtualDevice";
    std::vector<ITnTransmitterGEV *> mTransmitters;
    uint32_t mPriority = 0;
    // This is non-null exactly while the device listens. Setters of anything copied into the
    // device return TN_BUSY while it is set.
    std::unique_ptr<ResendingDevice> mDevice;
    gev::TnGvcpServer mServer;

    bool Listening() const { return mDevice != nullptr; }
};
} // namespace transmitter
} // namespace tn

using tn::Failure;
using tn::transmitter::TnVirtualDevice;

TnVirtualDeviceGEV::TnVirtualDeviceGEV() : mImpl(new TnVirtualDevice()) {}

TnVirtualDeviceGEV::~TnVirtualDeviceGEV()
{
    // In a child process the object belongs to the parent. It is neither stopped nor deleted here.
    if (mImpl->IsInherited())
    {
        return; // the parent's: its thread is not in this process
    }
    // The server is stopped and the device dropped before the implementation that holds them is
    // deleted.
    StopListening();
    delete mImpl;
}

TnResult TnVirtualDeviceGEV::SetGEVSpecificationVersion(uint16_t aMajor, uint16_t aMinor)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetGEVSpecificationVersion");
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    if (mImpl->Listening())
    {
        return Failure(TN_BUSY, "the device is listening");
    }
    // Only major versions 1 and 2 are taken. Any minor version is accepted.
    if (aMajor < 1 || aMajor > 2)
    {
        return Failure(TN_INVALID_PARAMETER, "GigE Vision versions are 1.x and 2.x");
    }
    mImpl->mMajor = aMajor;
    mImpl->mMinor = aMinor;
    return TnResult(TN_OK);
}

TnResult TnVirtualDeviceGEV::GetGEVSpecificationVersion(uint16_t &aMajor, uint16_t &aMinor)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::GetGEVSpecificationVersion");
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    aMajor = mImpl->mMajor;
    aMinor = mImpl->mMinor;
    return TnResult(TN_OK);
}

TnResult TnVirtualDeviceGEV::SetGVCPCapabilityPacketResendCommandSupported(bool aSupported)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetGVCPCapabilityPacketResendCommandSupported");
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    if (mImpl->Listening())
    {
        return Failure(TN_BUSY, "the device is listening");
    }
    mImpl->mResend = aSupported;
    return TnResult(TN_OK);
}

bool TnVirtualDeviceGEV::GetGVCPCapabilityPacketResendCommandSupported()
{
    if (mImpl->IsInherited())
    {
        return false;
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    return mImpl->mResend;
}

namespace
{
// Texts are copied into the device info at StartListening, so they cannot change while listening.
// A text longer than aMax is cut to aMax when aCut is set, and refused otherwise. For example, a
// 16-character serial number against a maximum of 15 gets TN_INVALID_PARAMETER.
TnResult SetText(TnVirtualDevice &aDevice, std::string &aField, const TnString &aValue, size_t aMax, bool aCut)
{
    std::lock_guard<std::mutex> lLock(aDevice.mMutex);
    if (aDevice.Listening())
    {
        return Failure(TN_BUSY, "the device is listening");
    }
    std::string lText = tn::ToString(aValue);
    if (lText.size() > aMax)
    {
        if (!aCut)
        {
            return Failure(TN_INVALID_PARAMETER, "the text is too long");
        }
        lText.resize(aMax);
    }
    aField = lText;
    return TnResult(TN_OK);
}

// Getters have no inherited check. They only read the field under the lock and copy it out.
TnString GetText(TnVirtualDevice &aDevice, const std::string &aField)
{
    std::lock_guard<std::mutex> lLock(aDevice.mMutex);
    return TnString(aField.c_str());
}
} // namespace

TnResult TnVirtualDeviceGEV::SetDeviceVersion(const TnString &aValue)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetDeviceVersion");
    }
    // The device version is the only text cut to fit (31 characters). The other texts are refused
    // when too long.
    return SetText(*mImpl, mImpl->mDeviceVersion, aValue, 31, true);
}
TnString TnVirtualDeviceGEV::GetDeviceVersion()
{
    return GetText(*mImpl, mImpl->mDeviceVersion);
}
TnResult TnVirtualDeviceGEV::SetSerialNumber(const TnString &aValue)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetSerialNumber");
    }
    return SetText(*mImpl, mImpl->mSerialNumber, aValue, 15, false);
}
TnString TnVirtualDeviceGEV::GetSerialNumber()
{
    return GetText(*mImpl, mImpl->mSerialNumber);
}
TnResult TnVirtualDeviceGEV::SetManufacturerName(const TnString &aValue)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetManufacturerName");
    }
    return SetText(*mImpl, mImpl->mManufacturerName, aValue, 31, false);
}
TnString TnVirtualDeviceGEV::GetManufacturerName()
{
    return GetText(*mImpl, mImpl->mManufacturerName);
}
TnResult TnVirtualDeviceGEV::SetModelName(const TnString &aValue)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetModelName");
    }
    return SetText(*mImpl, mImpl->mModelName, aValue, 31, false);
}
TnString TnVirtualDeviceGEV::GetModelName()
{
    return GetText(*mImpl, mImpl->mModelName);
}

TnResult TnVirtualDeviceGEV::AddTransmitterGEV(ITnTransmitterGEV *aTransmitter)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::AddTransmitterGEV");
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    if (mImpl->Listening())
    {
        return Failure(TN_BUSY, "the device is listening");
    }
    // A transmitter that is already transmitting cannot be added. Neither can a null one, or one
    // beyond the fourth.
    if (aTransmitter == nullptr || aTransmitter->IsTransmitting() ||
        mImpl->mTransmitters.size() >= tn::transmitter::kMaxTransmitters)
    {
        return Failure(TN_INVALID_PARAMETER, "no transmitter, one transmitting, or more than 4");
    }
    mImpl->mTransmitters.push_back(aTransmitter);
    return TnResult(TN_OK);
}

TnResult TnVirtualDeviceGEV::StartListening(TnString aIPAddress)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::StartListening");
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    if (mImpl->Listening())
    {
        return Failure(TN_BUSY, "the device is listening");
    }
    uint32_t lAddress = 0;
    // The address must be dotted IPv4. It becomes both the device's current IP and the address the
    // server binds to.
    if (!tn::gev::ParseIPv4(tn::ToString(aIPAddress), lAddress))
    {
        return Failure(TN_INVALID_PARAMETER, "the address is a dotted IPv4 address");
    }
    tn::gev::TnGvcpDeviceInfo lInfo;
    lInfo.mVersionMajor = mImpl->mMajor;
    lInfo.mVersionMinor = mImpl->mMinor;
    lInfo.mCurrentIP = lAddress;
    lInfo.mManufacturerName = mImpl->mManufacturerName;
    lInfo.mModelName = mImpl->mModelName;
    lInfo.mDeviceVersion = mImpl->mDeviceVersion;
    lInfo.mSerialNumber = mImpl->mSerialNumber;
    // The device is built from the settings as they stand now. Later changes are refused until
    // StopListening resets it.
    mImpl->mDevice.reset(new tn::transmitter::ResendingDevice(lInfo, mImpl->mTransmitters));
    uint32_t lCapability = mImpl->mDevice->GetRegister(tn::gev::kRegGvcpCapability);
    // Only the packet resend bit is changed. The other bits are left as the device model set them.
    lCapability = mImpl->mResend ? (lCapability | tn::gev::kCapabilityPacketResend)
                                 : (lCapability & ~tn::gev::kCapabilityPacketResend);
    mImpl->mDevice->SetRegister(tn::gev::kRegGvcpCapability, lCapability);
    // The stream channel count reported is the number of transmitters added, from 0 to 4.
    mImpl->mDevice->SetRegister(tn::gev::kRegNumberOfStreamChannels, static_cast<uint32_t>(mImpl->mTransmitters.size()));
    const TnResult lResult = mImpl->mServer.Start(mImpl->mDevice.get(), lAddress, tn::gev::kGvcpPort);
    if (!lResult.IsOK())
    {
        // If the server fails to start, the device is dropped, so Listening is false again and the
        // settings can be changed.
        mImpl->mDevice.reset();
        return lResult;
    }
    // A broadcast failure does not fail the call. Discovery sent straight to the address still
    // works, so it is only logged, and the start result (OK) is returned.
    const TnResult lBroadcast = mImpl->mServer.GetBroadcastResult();
    if (!lBroadcast.IsOK())
    {
        const std::string lWarning = "broadcast discovery does not reach the device, only discovery sent to " +
                                     tn::ToString(aIPAddress) + ": " + tn::Describe(lBroadcast);
        tn::LibraryLogger("TnVirtualDevice").LogWarning(__FILE__, __LINE__, "StartListening", lWarning.c_str());
    }
    return lResult;
}

void TnVirtualDeviceGEV::StopListening()
{
    if (mImpl->IsInherited())
    {
        return;
    }
    // The server is stopped before the device it serves is reset. Stop runs outside the lock, and
    // the device is destroyed only after it returns.
    mImpl->mServer.Stop();
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    mImpl->mDevice.reset();
}

uint32_t TnVirtualDeviceGEV::GetDevicePortThreadPriority() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    return mImpl->mPriority;
}

TnResult TnVirtualDeviceGEV::SetDevicePortThreadPriority(uint32_t aPriority)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnVirtualDeviceGEV::SetDevicePortThreadPriority");
    }
    // The range is 0 to 99. In this file the value is only stored and reported back.
    if (aPriority > 99)
    {
        return Failure(TN_INVALID_PARAMETER, "priorities are 0 to 99");
    }
    std::lock_guard<std::mutex> lLock(mImpl->mMutex);
    mImpl->mPriority = aPriority;
    return TnResult(TN_OK);
}
