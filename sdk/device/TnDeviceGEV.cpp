/*
 * Implements the GigE Vision device class on top of a GevCore, whose link is a GevLink that owns
 * the GVCP client used for every register access. The connect and register methods reject an
 * inherited core first. They then get the connected link through GevCore::Connected or
 * GevCore::Channel, and chain TnResult values so the first failure skips the steps after it.
 * Stream channel registers are addressed through ChannelRegister. Packet size negotiation briefly
 * points a channel at a local socket and asks for test packets, largest size first. GetAccessType
 * and SetIPConfiguration need no connection: they use their own GVCP client, and
 * SetIPConfiguration also runs adapter discovery.
 */
#include "TnDeviceGEV.h"

#include <sys/socket.h>

#include <algorithm>

#include "TnDeviceCore.h"
#include "TnDeviceGevLink.h"
#include "TnGevAddress.h"
#include "TnGevBytes.h"
#include "TnGvcp.h"
#include "TnGvcpClient.h"
#include "TnSystemInternal.h"
#include "TnText.h"
#include "TnUdpSocket.h"

namespace tn
{
namespace device
{
namespace
{
// "a.b.c.d" or "a.b.c.d:port".
bool ParseEndpoint(const std::string &aText, uint32_t &aAddress, uint16_t &aPort)
{
    // Without a colon, npos makes the later substr(0, lColon) take the whole text, and the port
    // stays the GVCP default.
    const size_t lColon = aText.find(':');
    aPort = gev::kGvcpPort;
    if (lColon != std::string::npos)
    {
        const std::string lPort = aText.substr(lColon + 1);
        // The port must be 1 to 5 digits and lie from 1 to 65535. The digit test runs first, so
        // stoul never sees a non-digit, and the length cap keeps it from overflowing. Example:
        // ":0" and ":70000" fail, while ":4000" gives port 4000.
        if (lPort.empty() || lPort.size() > 5 || lPort.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(lPort) == 0 || std::stoul(lPort) > 0xFFFF)
        {
            return false;
        }
        aPort = static_cast<uint16_t>(std::stoul(lPort));
    }
    // Address 0 is refused even when it parses.
    return gev::ParseIPv4(aText.substr(0, lColon), aAddress) && aAddress != 0;
}

uint32_t ChannelRegister(uint32_t aChannel, uint32_t aOffset)
{
    // Stream channel blocks follow each other at a fixed stride, so channel 2's register lies at
    // kRegStreamChannelBase + 2 * kRegStreamChannelStride + aOffset. aChannel is not range-checked
    // here; the callers go through GevCore::Channel first.
    return gev::kRegStreamChannelBase + gev::kRegStreamChannelStride * aChannel + aOffset;
}
} // namespace

// Core for GigE Vision devices. It accepts only GEV device infos and opens a GevLink. It also adds
// the connection and channel checks that TnDeviceGEV's methods run before they touch registers.
class GevCore : public DeviceCore
{
public:
    GevCore() : DeviceCore(TnDeviceTypeGEV) {}

    // The GigE Vision link of a connected controller, or a failure.
    TnResult Connected(std::shared_ptr<GevLink> &aLink, const char *aWhat)
    {
        // The cast is unchecked; it relies on OpenLink below being what hands this core its link.
        aLink = std::static_pointer_cast<GevLink>(GetLink());
        if (!aLink || !IsConnected())
        {
            return Failure(TN_NOT_CONNECTED, std::string(aWhat) + ": the device is not connected");
        }
        return TnResult(TN_OK);
    }

    // Connected plus two checks. aChannel must be below the link's stream channel count, and,
    // unless aWrite is false, the core must allow writing. Each check runs only if the previous
    // one passed, so the first failure is the one returned.
    TnResult Channel(std::shared_ptr<GevLink> &aLink, uint32_t aChannel, const char *aWhat, bool aWrite = true)
    {
        TnResult lResult = Connected(aLink, aWhat);
        if (lResult.IsOK() && aChannel >= aLink->GetStreamChannelCount())
        {
            lResult = Failure(TN_INVALID_PARAMETER,
                              std::string(aWhat) + ": the device has no stream channel " + std::to_string(aChannel));
        }
        if (lResult.IsOK() && aWrite)
        {
            lResult = CheckWritable();
        }
        return lResult;
    }

protected:
    bool Accepts(const TnDeviceInfo &aInfo) const override
    {
        // OpenLink's static_cast to TnDeviceInfoGEV relies on this test having passed.
        return dynamic_cast<const TnDeviceInfoGEV *>(&aInfo) != nullptr;
    }

    TnResult OpenLink(const TnDeviceInfo &aInfo, TnAccessType aAccess, std::shared_ptr<Link> &aLink) override
    {
        std::shared_ptr<GevLink> lLink = std::make_shared<GevLink>(*this);
        // If Open fails, lLink is dropped here and the GevLink destructor closes whatever Open had
        // set up; aLink is set only on success.
        TnResult lResult = lLink->Open(static_cast<const TnDeviceInfoGEV &>(aInfo), aAccess, GetSettings());
        if (lResult.IsOK())
        {
            aLink = lLink;
        }
        return lResult;
    }
};

namespace
{
GevCore &Core(const TnDeviceGEV &aDevice)
{
    // Valid because the constructor gives each TnDeviceGEV a GevCore.
    return *static_cast<GevCore *>(aDevice.GetCore());
}

// Sizes a packet size negotiation tries, largest first.
const uint32_t kTestSizes[] = {9000, 8192, 7000, 6000, 5000, 4000, 3000, 2000, 1500, 1400, 1200, 1000, 800, 576};
// The IPv4 (20) and UDP (8) header bytes, added to the received payload size before comparing it
// with a requested packet size.
constexpr uint32_t kIpUdpHeaders = 28;
// Each candidate gets this long for its packet, so with 14 sizes a device that sends nothing costs
// up to 14 x 250 ms = 3.5 s of waiting alone.
constexpr uint32_t kTestPacketWaitMs = 250;

// Asks for one test packet of aSize bytes and waits for it.
bool TestPacketArrives(GevLink &aLink, gev::TnUdpSocket &aSocket, uint32_t aChannel, uint32_t aFlags, uint32_t aSize)
{
    // 64 KiB holds any UDP datagram, so a large test packet is never cut short.
    std::vector<uint8_t> lBuffer(65536);
    size_t lReceived = 0;
    uint32_t lFrom = 0;
    uint16_t lPort = 0;
    // Without this, a late packet from a larger earlier candidate could pass the size check and be
    // counted for this one.
    while (aSocket.ReceiveFrom(lBuffer.data(), lBuffer.size(), lReceived, lFrom, lPort, 0).IsOK())
    {
        // drop what an earlier size left behind
    }
    // Setting the fire-test bit together with the size asks the device for one packet of that size
    // at the channel's destination, which NegotiatePacketSize has pointed at aSocket.
    if (!aLink.GetClient()
             .WriteRegister(ChannelRegister(aChannel, gev::kRegStreamChannelPacketSize),
                            aFlags | gev::kPacketSizeFireTestPacket | aSize)
             .IsOK())
    {
        return false;
    }
    const uint64_t lDeadline = gev::MonotonicMilliseconds() + kTestPacketWaitMs;
    for (;;)
    {
        const uint64_t lNow = gev::MonotonicMilliseconds();
        if (lNow >= lDeadline)
        {
            return false;
        }
        const TnResult lResult = aSocket.ReceiveFrom(lBuffer.data(), lBuffer.size(), lReceived, lFrom, lPort,
                                                     static_cast<uint32_t>(lDeadline - lNow));
        if (lResult.GetCode() == TN_TIMEOUT)
        {
            return false;
        }
        // Only a datagram from the controlled device's address that is large enough counts.
        // Anything else, and any receive error other than a timeout, loops on with what is left of
        // the deadline. Example: for aSize 1500, a payload of 1472 bytes or more passes.
        if (lResult.IsOK() && lFrom == aLink.GetClient().GetDeviceAddress() && lReceived + kIpUdpHeaders >= aSize)
        {
            return true;
        }
    }
}
} // namespace
} // namespace device
} // namespace tn

using tn::device::GevCore;
using tn::device::GevLink;

TnDeviceGEV::TnDeviceGEV() : TnDevice(new GevCore)
{
}

TnDeviceGEV::~TnDeviceGEV() = default;

TnResult TnDeviceGEV::Connect(const TnDeviceInfo *aDeviceInfo)
{
    // The connect and register methods below all start with this same check.
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::Connect");
    }
    // Without an access type, the connection asks for control access.
    return GetCore()->Connect(aDeviceInfo, TnAccessControl);
}

TnResult TnDeviceGEV::Connect(const TnDeviceInfo *aDeviceInfo, TnAccessType aAccessType)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::Connect");
    }
    return GetCore()->Connect(aDeviceInfo, aAccessType);
}

TnResult TnDeviceGEV::Connect(const TnString &aInfo)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::Connect");
    }
    return GetCore()->Connect(aInfo, TnAccessControl);
}

TnResult TnDeviceGEV::Connect(const TnString &aInfo, TnAccessType aAccessType)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::Connect");
    }
    return GetCore()->Connect(aInfo, aAccessType);
}

// Only the port bits (kPacketSizeMask) of the port register change, so it is read first and its
// other bits are written back unchanged. The destination goes in before the port, and a failure
// skips the writes after it.
TnResult TnDeviceGEV::SetStreamDestination(const TnString &aIPAddress, uint16_t aDataPort, uint32_t aChannel)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::SetStreamDestination");
    }
    using namespace tn::gev;
    std::shared_ptr<GevLink> lLink;
    TnResult lResult = tn::device::Core(*this).Channel(lLink, aChannel, "SetStreamDestination");
    uint32_t lAddress = 0;
    // Address 0 is refused; it is what ResetStreamDestination writes.
    if (lResult.IsOK() && (!ParseIPv4(tn::ToString(aIPAddress), lAddress) || lAddress == 0))
    {
        lResult = tn::Failure(TN_INVALID_PARAMETER,
                              "SetStreamDestination: '" + tn::ToString(aIPAddress) + "' is no IPv4 address");
    }
    uint32_t lPort = 0;
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().ReadRegister(tn::device::ChannelRegister(aChannel, kRegStreamChannelPort), lPort);
    }
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().WriteRegister(tn::device::ChannelRegister(aChannel, kRegStreamChannelDestination),
                                                   lAddress);
    }
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().WriteRegister(tn::device::ChannelRegister(aChannel, kRegStreamChannelPort),
                                                   (lPort & ~kPacketSizeMask) | aDataPort);
    }
    return lResult;
}

// Undoes SetStreamDestination in the opposite order: the port bits are cleared first, then the
// destination is set to 0. The port register's other bits are kept.
TnResult TnDeviceGEV::ResetStreamDestination(uint32_t aChannel)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::ResetStreamDestination");
    }
    using namespace tn::gev;
    std::shared_ptr<GevLink> lLink;
    TnResult lResult = tn::device::Core(*this).Channel(lLink, aChannel, "ResetStreamDestination");
    uint32_t lPort = 0;
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().ReadRegister(tn::device::ChannelRegister(aChannel, kRegStreamChannelPort), lPort);
    }
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().WriteRegister(tn::device::ChannelRegister(aChannel, kRegStreamChannelPort),
                                                   lPort & ~kPacketSizeMask);
    }
    if (lResult.IsOK())
    {
        lResult =
            lLink->GetClient().WriteRegister(tn::device::ChannelRegister(aChannel, kRegStreamChannelDestination), 0);
    }
    return lResult;
}

// The register's other bits, such as do-not-fragment, are kept. The fire-test bit is cleared so
// that setting a size does not also request a test packet.
TnResult TnDeviceGEV::SetPacketSize(uint32_t aPacketSize, uint32_t aChannel)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::SetPacketSize");
    }
    using namespace tn::gev;
    std::shared_ptr<GevLink> lLink;
    TnResult lResult = tn::device::Core(*this).Channel(lLink, aChannel, "SetPacketSize");
    // The range check follows Channel, so an unconnected device or a bad channel is reported
    // first.
    if (lResult.IsOK() && (aPacketSize < 64 || aPacketSize > kPacketSizeMask))
    {
        lResult = tn::Failure(TN_INVALID_PARAMETER, "SetPacketSize: packet sizes run from 64 to 65535 bytes");
    }
    const uint32_t lRegister = tn::device::ChannelRegister(aChannel, kRegStreamChannelPacketSize);
    uint32_t lValue = 0;
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().ReadRegister(lRegister, lValue);
    }
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().WriteRegister(
            lRegister, (lValue & ~(kPacketSizeMask | kPacketSizeFireTestPacket)) | aPacketSize);
    }
    return lResult;
}

// Finds the largest size in kTestSizes whose unfragmented test packet reaches this host, using a
// temporary local socket. Afterwards the channel's destination and port get their old values back,
// and the size register gets the size found. If nothing arrived, it gets aDefaultPacketSize, or
// keeps its old size when that is 0, and TN_TIMEOUT is returned.
TnResult TnDeviceGEV::NegotiatePacketSize(uint32_t aChannel, uint32_t aDefaultPacketSize)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::NegotiatePacketSize");
    }
    using namespace tn::gev;
    std::shared_ptr<GevLink> lLink;
    TnResult lResult = tn::device::Core(*this).Channel(lLink, aChannel, "NegotiatePacketSize");
    if (!lResult.IsOK())
    {
        return lResult;
    }
    TnGvcpClient &lClient = lLink->GetClient();
    const uint32_t lPortRegister = tn::device::ChannelRegister(aChannel, kRegStreamChannelPort);
    const uint32_t lDestinationRegister = tn::device::ChannelRegister(aChannel, kRegStreamChannelDestination);
    const uint32_t lSizeRegister = tn::device::ChannelRegister(aChannel, kRegStreamChannelPacketSize);
    uint32_t lPort = 0;
    uint32_t lDestination = 0;
    uint32_t lSize = 0;
    // All three registers are read before anything changes, so they can be restored below.
    lResult = lClient.ReadRegister(lPortRegister, lPort);
    if (lResult.IsOK())
    {
        lResult = lClient.ReadRegister(lDestinationRegister, lDestination);
    }
    if (lResult.IsOK())
    {
        lResult = lClient.ReadRegister(lSizeRegister, lSize);
    }
    TnUdpSocket lSocket;
    if (lResult.IsOK())
    {
        // Port 0 lets the system pick a free port; the socket sits on the address the device is
        // controlled from, which then goes into the destination register.
        lResult = lSocket.Open(lClient.GetLocalAddress(), 0);
    }
    if (lResult.IsOK())
    {
        // 1 << 20 = 1 MiB of receive buffer for the test packets.
        lSocket.SetReceiveBufferSize(1 << 20);
        lResult = lClient.WriteRegister(lDestinationRegister, lSocket.GetLocalAddress());
    }
    if (lResult.IsOK())
    {
        lResult = lClient.WriteRegister(lPortRegister, (lPort & ~kPacketSizeMask) | lSocket.GetLocalPort());
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    // Test packets must not be fragmented on their way.
    const uint32_t lFlags = (lSize & ~(kPacketSizeMask | kPacketSizeFireTestPacket)) | kPacketSizeDoNotFragment;
    // Stays 0 when no candidate arrives; 0 is not in kTestSizes, so it marks that case.
    uint32_t lFound = 0;
    // lFlags keeps the register's other bits, drops the old size and fire bit, and adds
    // do-not-fragment. Because kTestSizes runs downward, the first size that arrives is the
    // largest. Example: on a path carrying 1500 but not 2000 byte packets, 9000 down to 2000 time
    // out and 1500 is taken.
    for (uint32_t lCandidate : tn::device::kTestSizes)
    {
        if (tn::device::TestPacketArrives(*lLink, lSocket, aChannel, lFlags, lCandidate))
        {
            lFound = lCandidate;
            break;
        }
    }
    // The stream destination as it was.
    lClient.WriteRegister(lDestinationRegister, lDestination);
    // The port is restored after the destination, the reverse of how they were changed.
    lClient.WriteRegister(lPortRegister, lPort);
    // lKeep is the old register without its size and fire bit, so the original flags come back and
    // do-not-fragment stays only if it was set before.
    const uint32_t lKeep = lSize & ~(kPacketSizeMask | kPacketSizeFireTestPacket);
    if (lFound != 0)
    {
        return lClient.WriteRegister(lSizeRegister, lKeep | lFound);
    }
    // Example: aDefaultPacketSize 1500 writes 1500, while 0 writes back the size the register
    // held. The default is only masked to the size bits.
    lClient.WriteRegister(lSizeRegister, lKeep | (aDefaultPacketSize != 0 ? aDefaultPacketSize & kPacketSizeMask
                                                                          : lSize & kPacketSizeMask));
    return tn::Failure(TN_TIMEOUT, "NegotiatePacketSize: no test packet arrived; the packet size is " +
                                       std::string(aDefaultPacketSize != 0 ? "the default one" : "left as it was"));
}

namespace
{
// Accepts 0 to 0xFFFFFFFC in steps of 4, so the later cast to uint32_t loses nothing. Example:
// 0x1002 and -4 fail, 0xFFFFFFFC passes.
TnResult CheckRegisterAddress(int64_t aAddress, const char *aWhat)
{
    if (aAddress < 0 || aAddress > 0xFFFFFFFCll || aAddress % 4 != 0)
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                           std::string(aWhat) + ": register addresses are multiples of 4 below 2^32");
    }
    return TnResult(TN_OK);
}
} // namespace

TnResult TnDeviceGEV::ReadRegister(int64_t aAddress, uint32_t &aValue)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::ReadRegister");
    }
    std::shared_ptr<GevLink> lLink;
    // Reads need no writable core, unlike WriteRegister.
    TnResult lResult = tn::device::Core(*this).Connected(lLink, "ReadRegister");
    if (lResult.IsOK())
    {
        lResult = CheckRegisterAddress(aAddress, "ReadRegister");
    }
    uint32_t lValue = 0;
    if (lResult.IsOK())
    {
        lResult = lLink->GetClient().ReadRegister(static_cast<uint32_t>(aAddress), lValue);
    }
    // aValue is left untouched unless the read succeeded.
    if (lResult.IsOK())
    {
        aValue = lValue;
    }
    return lResult;
}

TnResult TnDeviceGEV::WriteRegister(int64_t aAddress, uint32_t aValue, bool aAcknowledge)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnDeviceGEV::WriteRegister");
    }
    std::shared_ptr<GevLink> lLink;
    TnResult lResult = tn::device::Core(*this).Connected(lLink, "WriteRegister");
    if (lResult.IsOK())
    {
        lResult = CheckRegisterAddress(aAddress, "WriteRegister");
    }
    if (lResult.IsOK())
    {
        lResult = GetCore()->CheckWritable();
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    // This path sends one write command from GevLink and waits for no acknowledgement, so a
    // refusal by the device is not reported.
    if (!aAcknowledge)
    {
        return lLink->WriteRegisterUnacknowledged(static_cast<uint32_t>(aAddress), aValue);
    }
    // The acknowledged path goes through GevLink::Write. That sends an aligned 4-byte range as a
    // register write and, when the range covers the heartbeat timeout register, makes the
    // heartbeat follow the new timeout; the unacknowledged path skips that.
    uint8_t lBytes[4];
    tn::gev::PutU32(lBytes, aValue);
    return lLink->Write(static_cast<uint64_t>(aAddress), lBytes, sizeof(lBytes));
}

TnDeviceClass TnDeviceGEV::GetClass() const
{
    std::shared_ptr<const TnDeviceInfo> lInfo = GetCore()->GetInfo();
    // The stored info can be there without a connection; while not connected, the class is
    // reported as unknown.
    return lInfo && IsConnected() ? lInfo->GetClass() : TnDeviceClassUnknown;
}

TnString TnDeviceGEV::GetIPAddress() const
{
    std::shared_ptr<const TnDeviceInfo> lInfo = GetCore()->GetInfo();
    // A missing or non-GEV info, or no connection, gives an empty TnString.
    const TnDeviceInfoGEV *lGev = dynamic_cast<const TnDeviceInfoGEV *>(lInfo.get());
    return lGev != nullptr && IsConnected() ? lGev->GetIPAddress() : TnString("");
}

TnString TnDeviceGEV::GetMACAddress() const
{
    std::shared_ptr<const TnDeviceInfo> lInfo = GetCore()->GetInfo();
    const TnDeviceInfoGEV *lGev = dynamic_cast<const TnDeviceInfoGEV *>(lInfo.get());
    return lGev != nullptr && IsConnected() ? lGev->GetMACAddress() : TnString("");
}

TnAccessType TnDeviceGEV::GetAccessType() const
{
    return GetCore()->GetAccessType();
}

// Asks the device at aDeviceIPAddress (optionally ":port") which access is currently held, without
// connecting. A separate GVCP client reads the control channel privilege register.
TnResult TnDeviceGEV::GetAccessType(const TnString &aDeviceIPAddress, TnAccessType &aAccessType)
{
    using namespace tn::gev;
    uint32_t lAddress = 0;
    uint16_t lPort = 0;
    if (!tn::device::ParseEndpoint(tn::ToString(aDeviceIPAddress), lAddress, lPort))
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                           "GetAccessType: '" + tn::ToString(aDeviceIPAddress) + "' is no IPv4 address");
    }
    TnGvcpClient lClient;
    TnResult lResult = lClient.Open(lAddress, lPort);
    uint32_t lPrivilege = 0;
    if (lResult.IsOK())
    {
        lResult = lClient.ReadRegister(kRegControlChannelPrivilege, lPrivilege);
    }
    if (!lResult.IsOK())
    {
        // A device that refuses even this read counts as held exclusively by another application.
        if (lClient.GetLastStatus() == kGvcpStatusAccessDenied)
        {
            aAccessType = TnAccessExclusive; // nobody else may even read
            return TnResult(TN_OK);
        }
        return lResult;
    }
    // Exclusive is tested before control, so a value with both bits reports exclusive; neither bit
    // means open access.
    aAccessType = (lPrivilege & kPrivilegeExclusive) != 0 ? TnAccessExclusive
                  : (lPrivilege & kPrivilegeControl) != 0 ? TnAccessControl
                                                          : TnAccessOpen;
    return TnResult(TN_OK);
}

// Sends a ForceIP command to the device with the given MAC address, which is found by discovery
// over all network adapters.
TnResult TnDeviceGEV::SetIPConfiguration(const TnString &aMACAddress, const TnString &aIP, const TnString &aSubnetMask,
                                         const TnString &aGateway)
{
    using namespace tn::gev;
    using namespace tn::system;
    TnGvcpForceIp lForce;
    // MAC 0 is refused; the subnet mask and gateway are only checked to be IPv4 addresses.
    if (!ParseMac(tn::ToString(aMACAddress), lForce.mMac) || lForce.mMac == 0)
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                           "SetIPConfiguration: '" + tn::ToString(aMACAddress) + "' is no MAC address");
    }
    if (!ParseIPv4(tn::ToString(aIP), lForce.mIP) || !ParseIPv4(tn::ToString(aSubnetMask), lForce.mSubnetMask) ||
        !ParseIPv4(tn::ToString(aGateway), lForce.mGateway))
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                           "SetIPConfiguration: the address, subnet mask and gateway must be IPv4 addresses");
    }
    std::vector<TnNetworkAdapterInfo> lAdapters;
    TnResult lResult = ListNetworkAdapters(lAdapters);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    TnGevDiscoveryOptions lOptions;
    lOptions.mTimeoutMs = 1000;
    // A device that claims an address no host can have is the one that needs
    // a new one; it is told where it answered from.
    lOptions.mAnyDeviceAddress = true;
    // The stop condition ends discovery as soon as this MAC answers, instead of waiting out the
    // 1000 ms.
    const uint64_t lMac = lForce.mMac;
    lOptions.mStopWhen = [lMac](const TnGevDeviceRecord &aRecord) { return aRecord.mDevice.GetMacValue() == lMac; };
    std::vector<TnGevDeviceRecord> lDevices;
    DiscoverGevDevices(lAdapters, lOptions, lDevices);
    // The matching record is picked from the list; no match means no device with this MAC answered
    // within the timeout.
    auto lFound = std::find_if(lDevices.begin(), lDevices.end(), [lMac](const TnGevDeviceRecord &aRecord) {
        return aRecord.mDevice.GetMacValue() == lMac;
    });
    if (lFound == lDevices.end())
    {
        return tn::Failure(TN_NOT_FOUND,
                           "SetIPConfiguration: no GigE Vision device has the MAC address " + FormatMac(lMac));
    }
    TnGvcpClient lClient;
    // The command goes to the address and port the discovery answer came from, sent out of the
    // local address that received it, since the device's own address may not be reachable from any
    // adapter.
    lResult = lClient.Open(lFound->mAnswerAddress, lFound->mAnswerPort, lFound->mLocalAddress);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    std::vector<uint8_t> lCommand = BuildForceIpCmd(0, lForce);
    std::vector<uint8_t> lAnswer;
    TnGvcpAck lAck;
    // Transact expects a ForceIP acknowledgement. A failure keeps its code but gets a description
    // naming this call.
    lResult = lClient.Transact(lCommand, kGvcpForceIpAck, lAnswer, lAck);
    if (!lResult.IsOK())
    {
        return tn::Failure(lResult.GetCode(), "SetIPConfiguration: the device did not take the configuration: " +
                                                  tn::ToString(lResult.GetDescription()));
    }
    return lResult;
}
