/*
 * Runs one device controller. It connects to a device named by id or by description, opens a Link
 * to it, and reads the device's GenICam description into a parameter array. That array's
 * DevicePort sends feature reads and writes back over the same link. A second, fixed array
 * presents the controller's own link settings and statistics as registers of an in-memory image,
 * so the same GenICam code edits them. mConnectMutex serializes connecting and disconnecting,
 * while mMutex guards the link, info, description, access type and settings that readers copy out.
 * Events and link loss are posted to a queue that one thread drains into the registered sinks, and
 * mEnding stops sink calls once destruction has begun.
 */
#include "TnDeviceCore.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "TnByteOrder.h"
#include "TnGenICamInternal.h"
#include "TnHeldObjects.h"
#include "TnLog.h"
#include "TnLogDispatch.h"
#include "TnSystem.h"
#include "TnText.h"
#include "TnThreads.h"
#include "TnWait.h"

namespace tn
{
namespace device
{
namespace
{
// The GenICam port of the device's features: reads and writes go over the
// link while the controller is connected.
class DevicePort : public genicam::IPort
{
public:
    // Keeps no state of its own: each access asks the core for the link, connection and access
    // type at that moment.
    explicit DevicePort(DeviceCore &aCore) : mCore(aCore) {}

    // Steps: refuse on an inherited core, enter the device, take the link and check the
    // connection, then read. Sinks hear of the read only if it succeeded.
    TnResult Read(uint64_t aAddress, void *aData, size_t aLength) override
    {
        if (mCore.IsInherited())
        {
            return InheritedFailure("the device's features");
        }
        // The access runs the sinks inside the device: one that destroys it
        // is seen, and the end waits until the access has returned.
        const WorkingFor lInside(&mCore);
        // A shared copy, so a disconnect that swaps mLink out during the read cannot free the link
        // while this call still uses it.
        std::shared_ptr<Link> lLink = mCore.GetLink();
        if (!lLink || !mCore.IsConnected())
        {
            return Failure(TN_NOT_CONNECTED, "the device is not connected");
        }
        TnResult lResult = lLink->Read(aAddress, aData, aLength);
        if (lResult.IsOK())
        {
            mCore.ReportPortAccess(false, aData, aAddress, aLength);
        }
        // Bytes may have arrived, but once the device is ending the caller still gets
        // TN_NOT_CONNECTED, so nothing acts on a device being torn down.
        return mCore.IsEnding() ? Failure(TN_NOT_CONNECTED, "the device was destroyed during the read") : lResult;
    }

    // Same steps as Read, plus CheckWritable. Under read-only access the write is refused before
    // any bytes reach the link.
    TnResult Write(uint64_t aAddress, const void *aData, size_t aLength) override
    {
        if (mCore.IsInherited())
        {
            return InheritedFailure("the device's features");
        }
        const WorkingFor lInside(&mCore);
        std::shared_ptr<Link> lLink = mCore.GetLink();
        if (!lLink || !mCore.IsConnected())
        {
            return Failure(TN_NOT_CONNECTED, "the device is not connected");
        }
        TnResult lResult = mCore.CheckWritable();
        if (lResult.IsOK())
        {
            lResult = lLink->Write(aAddress, aData, aLength);
        }
        if (lResult.IsOK())
        {
            mCore.ReportPortAccess(true, aData, aAddress, aLength);
        }
        return mCore.IsEnding() ? Failure(TN_NOT_CONNECTED, "the device was destroyed during the write") : lResult;
    }

    // Follows the connection: not available while disconnected, read-only under read-only access,
    // read-write otherwise.
    TnGenAccessMode GetAccessMode() const override { return mCore.GetPortAccessMode(); }

    // A device disconnected, or whose link was lost, cannot be reached: its
    // features answer as its registers do.
    TnResult GetReachability() const override
    {
        if (mCore.IsInherited())
        {
            return InheritedFailure("the device's features");
        }
        return mCore.IsConnected() ? TnResult(TN_OK) : Failure(TN_NOT_CONNECTED, "the device is not connected");
    }

private:
    DeviceCore &mCore;
};

// The registers behind the communication parameters: the settings, 32 bits
// each from 0, and the statistics, 64 bits each from 0x100; big-endian.
enum : uint32_t
{
    // The seven settings lie 4 bytes apart, from 0x00 to 0x18.
    kSetAnswerTimeout = 0x00,
    kSetRetryCount = 0x04,
    kSetHeartbeatInterval = 0x08,
    kSetHeartbeatTimeout = 0x0C,
    kSetReadChunk = 0x10,
    kSetWriteChunk = 0x14,
    kSetMessageChannel = 0x18,
    // Just past the last 32-bit setting (0x18 + 4).
    kSettingsEnd = 0x1C,
    kStatistics = 0x100,
    kStatisticsCount = 7,
    // The end of the last counter: 0x100 + 8 × 7 = 0x138, that is, 312 bytes of image.
    kSettingsSpace = kStatistics + 8 * kStatisticsCount
};

/// The communication parameters' port: their image, and the link's own
/// write rules (every value kept within what the link can work with).
std::shared_ptr<genicam::IPort> NewSettingsPort(DeviceCore &aCore)
{
    // The image is kSettingsSpace bytes long, and the settings run from 0 to kSettingsEnd. The two
    // texts are what the port answers for an address holding no parameter and for a write that is
    // not one 32-bit value.
    genicam::SettingsImagePort::Layout lLayout = {kSettingsSpace, 0, kSettingsEnd, {},
                                                  "no communication parameter lies there",
                                                  "communication parameters are written one 32-bit value at a time"};
    // Called to refill the image. Each call takes a fresh snapshot of the settings and the
    // statistics, so the counters read live values.
    auto lRender = [&aCore](uint8_t *aImage) {
        const LinkSettings lSettings = aCore.GetSettings();
        PutU32(aImage + kSetAnswerTimeout, lSettings.mAnswerTimeoutMs);
        PutU32(aImage + kSetRetryCount, lSettings.mRetryCount);
        PutU32(aImage + kSetHeartbeatInterval, lSettings.mHeartbeatIntervalMs);
        PutU32(aImage + kSetHeartbeatTimeout, lSettings.mHeartbeatTimeoutMs);
        PutU32(aImage + kSetReadChunk, lSettings.mReadChunk);
        PutU32(aImage + kSetWriteChunk, lSettings.mWriteChunk);
        // The boolean goes out as 1 or 0, matching the OnValue and OffValue of
        // MessageChannelEnabled in the description.
        PutU32(aImage + kSetMessageChannel, lSettings.mMessageChannel ? 1 : 0);
        const LinkStatistics lStatistics = aCore.GetStatistics();
        // This order gives each counter's index, and it must match the indices passed to
        // CounterFeature in CommunicationXml. For example, mTimeouts is index 2 and lives at
        // 0x110.
        const uint64_t lCounts[kStatisticsCount] = {
            lStatistics.mCommands, lStatistics.mRetries,    lStatistics.mTimeouts, lStatistics.mPendingAcks,
            lStatistics.mFailures, lStatistics.mHeartbeats, lStatistics.mEvents};
        for (uint32_t lIndex = 0; lIndex < kStatisticsCount; ++lIndex)
        {
            PutU64(aImage + kStatistics + 8 * lIndex, lCounts[lIndex]);
        }
    };
    // Starts from the current settings and applies each (offset, value) pair in turn, so a batch
    // touching one setting leaves the others as they were.
    auto lWrite = [&aCore](const std::vector<std::pair<uint32_t, uint32_t>> &aValues) {
        LinkSettings lSettings = aCore.GetSettings();
        for (const auto &lValue : aValues)
        {
            switch (lValue.first)
            {
            case kSetAnswerTimeout:
                // Kept within 1 to 60000 ms. A written 0 becomes 1, and 90000 becomes 60000.
                lSettings.mAnswerTimeoutMs = std::max<uint32_t>(1, std::min<uint32_t>(lValue.second, 60000));
                break;
            case kSetRetryCount:
                // Kept at 100 at most. Unsigned, so there is no lower bound to enforce.
                lSettings.mRetryCount = std::min<uint32_t>(lValue.second, 100);
                break;
            case kSetHeartbeatInterval:
                // Up to 600000 ms; 0 is kept, and the tooltip gives it a meaning of its own.
                lSettings.mHeartbeatIntervalMs = std::min<uint32_t>(lValue.second, 600000);
                break;
            case kSetHeartbeatTimeout:
                lSettings.mHeartbeatTimeoutMs = std::min<uint32_t>(lValue.second, 600000);
                break;
            case kSetReadChunk:
                // Clamped to 4 to 536, then rounded down to a multiple of 4. For example, 10
                // becomes 8, 3 becomes 4, and 600 becomes 536.
                lSettings.mReadChunk = std::max<uint32_t>(4, std::min<uint32_t>(lValue.second, 536)) & ~3u;
                break;
            case kSetWriteChunk:
                lSettings.mWriteChunk = std::max<uint32_t>(4, std::min<uint32_t>(lValue.second, 536)) & ~3u;
                break;
            case kSetMessageChannel:
                // Any nonzero value turns the channel on.
                lSettings.mMessageChannel = lValue.second != 0;
                break;
            // Statistics offsets and any other addresses change nothing here.
            default:
                break;
            }
        }
        // One SetSettings for the whole batch, so the link applies the new settings once, not once
        // per value.
        aCore.SetSettings(lSettings);
    };
    return std::make_shared<genicam::SettingsImagePort>(lLayout, lRender, lWrite);
}

// Emits an Integer node and its 32-bit read-write IntReg, named after the feature plus "Reg". For
// example, "AnswerTimeout" points at "AnswerTimeoutReg" at address 0x0. Min, Max and Inc only
// describe the range; the write lambda enforces its own clamps.
std::string IntegerFeature(const char *aName, const char *aToolTip, uint32_t aAddress, uint32_t aMin, uint32_t aMax,
                           uint32_t aInc, const char *aUnit)
{
    char lAddress[16];
    snprintf(lAddress, sizeof(lAddress), "0x%X", aAddress);
    return std::string("<Integer Name=\"") + aName + "\"><ToolTip>" + aToolTip + "</ToolTip><pValue>" + aName +
           "Reg</pValue><Min>" + std::to_string(aMin) + "</Min><Max>" + std::to_string(aMax) + "</Max><Inc>" +
           std::to_string(aInc) + "</Inc><Unit>" + aUnit + "</Unit></Integer>\n<IntReg Name=\"" + aName +
           "Reg\"><Address>" + lAddress +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
           "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

// Emits a read-only 8-byte register at 0x100 + 8 × index. For example, index 2 lies at 0x110.
std::string CounterFeature(const char *aName, const char *aToolTip, uint32_t aIndex)
{
    char lAddress[16];
    snprintf(lAddress, sizeof(lAddress), "0x%X", kStatistics + 8 * aIndex);
    return std::string("<IntReg Name=\"") + aName + "\"><ToolTip>" + aToolTip + "</ToolTip><Address>" + lAddress +
           "</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
           "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

// The controller's own settings and statistics as a GenICam description.
std::string CommunicationXml()
{
    // Root lists two categories. Every feature listed in them must be defined by the calls below,
    // or the description names features that do not exist.
    std::string lXml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"Communication\" VendorName=\"Tarn\" StandardNameSpace=\"None\""
        " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\""
        " MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\""
        " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
        "<Category Name=\"Root\"><pFeature>Link</pFeature><pFeature>Statistics</pFeature></Category>\n"
        "<Category Name=\"Link\"><pFeature>AnswerTimeout</pFeature><pFeature>CommandRetryCount</pFeature>"
        "<pFeature>HeartbeatInterval</pFeature><pFeature>HeartbeatTimeout</pFeature>"
        "<pFeature>ReadMemoryPacketSize</pFeature><pFeature>WriteMemoryPacketSize</pFeature>"
        "<pFeature>MessageChannelEnabled</pFeature></Category>\n"
        "<Category Name=\"Statistics\"><pFeature>CommandsSent</pFeature><pFeature>CommandRetries</pFeature>"
        "<pFeature>CommandTimeouts</pFeature><pFeature>PendingAcknowledges</pFeature>"
        "<pFeature>FailedCommands</pFeature><pFeature>HeartbeatsSent</pFeature>"
        "<pFeature>EventsReceived</pFeature></Category>\n";
    // The limits here mirror the clamps in NewSettingsPort's write lambda. Changing one side
    // without the other lets the node and the stored value disagree.
    lXml += IntegerFeature("AnswerTimeout",
                           "How long one sending of a command waits for the device's answer at most. A command "
                           "waits this long times one more than its retries in all; within that its sendings go as "
                           "often as the delays of the device's answers suggest, a quarter of this apart at the "
                           "soonest.",
                           kSetAnswerTimeout, 1, 60000, 1, "ms");
    lXml += IntegerFeature("CommandRetryCount",
                           "How often an unanswered command is sent again at least, while its time lasts (up to four "
                           "times as often where the device's answers come sooner than the answer timeout); 0: it "
                           "is sent once.",
                           kSetRetryCount, 0, 100, 1, "");
    lXml += IntegerFeature("HeartbeatInterval",
                           "The time between heartbeats; 0 for a sixth of the device's heartbeat timeout. "
                           "Unanswered, they are sent again until that timeout has passed since the last answer.",
                           kSetHeartbeatInterval, 0, 600000, 1, "ms");
    lXml += IntegerFeature("HeartbeatTimeout", "The heartbeat timeout given to the device; 0 to keep the device's own.",
                           kSetHeartbeatTimeout, 0, 600000, 1, "ms");
    lXml += IntegerFeature("ReadMemoryPacketSize", "The most bytes one read memory command asks for.", kSetReadChunk, 4,
                           536, 4, "B");
    lXml += IntegerFeature("WriteMemoryPacketSize", "The most bytes one write memory command carries.", kSetWriteChunk,
                           4, 536, 4, "B");
    // Written out by hand because IntegerFeature only makes Integer nodes. Its register sits at
    // kSetMessageChannel (0x18).
    lXml += "<Boolean Name=\"MessageChannelEnabled\"><ToolTip>Whether connecting opens the device's message "
            "channel for events.</ToolTip><pValue>MessageChannelEnabledReg</pValue><OnValue>1</OnValue>"
            "<OffValue>0</OffValue></Boolean>\n"
            "<IntReg Name=\"MessageChannelEnabledReg\"><Address>0x18</Address><Length>4</Length>"
            "<AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>"
            "<Endianess>BigEndian</Endianess></IntReg>\n";
    // The indices 0 to 6 here must follow the order of lCounts in NewSettingsPort's render lambda.
    lXml += CounterFeature("CommandsSent", "Commands sent to the device.", 0);
    lXml += CounterFeature("CommandRetries", "Commands sent again after an unanswered attempt.", 1);
    lXml += CounterFeature("CommandTimeouts", "Commands that got no answer at all.", 2);
    lXml += CounterFeature("PendingAcknowledges", "Answers that asked for more time.", 3);
    lXml += CounterFeature("FailedCommands", "Answers that reported a failure.", 4);
    lXml += CounterFeature("HeartbeatsSent", "Heartbeats sent to keep the device's control.", 5);
    lXml += CounterFeature("EventsReceived", "Events received on the message channel.", 6);
    // Every register above names this Device port in its pPort.
    lXml += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return lXml;
}

// Only the text is lowercased, so aPart must already be lowercase to match. For example, "ACME
// Corp" contains "acme".
bool ContainsNoCase(const std::string &aText, const char *aPart)
{
    std::string lLower(aText);
    std::transform(lLower.begin(), lLower.end(), lLower.begin(), [](unsigned char aChar) { return tolower(aChar); });
    return lLower.find(aPart) != std::string::npos;
}

const char *KindName(TnDeviceType aType)
{
    // Any controller type other than the two named ones is shown as "device".
    return aType == TnDeviceTypeGEV ? "GigE Vision" : aType == TnDeviceTypeU3V ? "USB3 Vision" : "device";
}

const char *InfoKindName(TnDeviceInfoType aType)
{
    switch (aType)
    {
    case TnDeviceInfoTypeGEV:
        return "GigE Vision";
    case TnDeviceInfoTypeU3V:
        return "USB3 Vision";
    case TnDeviceInfoTypeUSB:
        return "USB";
    case TnDeviceInfoTypeVexmoorProtocol:
        return "Vexmoor Protocol";
    default:
        return "unknown";
    }
}
} // namespace

Link::~Link() = default;

// The communication array exists for the core's whole life, connected or not. Its port renders
// from and writes to this core.
DeviceCore::DeviceCore(TnDeviceType aType) : mType(aType)
{
    TnResult lResult;
    mCommunication.reset(
        genicam::CreateParameterArray(CommunicationXml(), NewSettingsPort(*this), lResult));
}

// Order matters. Shutdown first disconnects and stops the notification thread. The arrays are then
// gathered under mMutex but waited for outside it, since an access still running in an array may
// itself need mMutex (DevicePort calls GetLink).
DeviceCore::~DeviceCore()
{
    Shutdown();
    // A thread still inside an operation on the features (one that asked
    // for this destruction from a sink, or any other) leaves it first.
    std::vector<std::shared_ptr<TnGenParameterArray>> lArrays;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lArrays.push_back(mParameters);
        for (const std::weak_ptr<TnGenParameterArray> &lRetired : mRetired)
        {
            // An expired retired array locks to an empty pointer.
            lArrays.push_back(lRetired.lock());
        }
    }
    for (const std::shared_ptr<TnGenParameterArray> &lArray : lArrays)
    {
        genicam::AwaitOperations(lArray.get());
    }
    genicam::AwaitOperations(mCommunication.get());
    // The arrays of earlier connections that proxies still hold go with it.
    EndRetired(this, mParameters.get());
}

// True on a thread already working for this device, on the notification thread, or while any of
// its arrays reports an operation in progress: the current array, the communication array, or a
// retired one still held elsewhere.
bool DeviceCore::OnOwnThread() const
{
    if (WorkingFor::Now(this) || IsQueueThread())
    {
        return true;
    }
    // mMutex guards mParameters and mRetired while they are inspected.
    std::lock_guard<std::mutex> lLock(mMutex);
    if (genicam::Operating(mParameters.get()) || genicam::Operating(mCommunication.get()))
    {
        return true;
    }
    return std::any_of(mRetired.begin(), mRetired.end(), [](const std::weak_ptr<TnGenParameterArray> &aArray) {
        const std::shared_ptr<TnGenParameterArray> lArray = aArray.lock();
        return genicam::Operating(lArray.get());
    });
}

void DeviceCore::Destroy(DeviceCore *aCore)
{
    // Passes whether the caller is one of the device's own threads, plus a step that raises
    // mEnding so sinks stop being called. If deletion cannot be arranged, only a warning is
    // logged.
    if (!DeleteWhereItCanWait(aCore, aCore->OnOwnThread(), [aCore] { aCore->mEnding.store(true); }))
    {
        aCore->Log("no thread could be made to end a device destroyed from its own sink; its state is left behind");
    }
}

void DeviceCore::Log(const std::string &aText) const
{
    LibraryLogger("TnDevice").LogWarning(__FILE__, __LINE__, "TnDevice", aText.c_str());
}

// Disconnects if connected, then stops and joins the notification thread.
void DeviceCore::Shutdown()
{
    {
        std::lock_guard<std::mutex> lLock(mConnectMutex);
        if (mConnected)
        {
            DisconnectLocked();
        }
    }
    {
        std::lock_guard<std::mutex> lLock(mQueueMutex);
        // The flag is set under mQueueMutex so RunQueue's wait predicate cannot miss it. It also
        // keeps StartQueue from starting a thread again.
        mStopQueue = true;
    }
    mQueueChanged.notify_all();
    // Joining from the notification thread itself would wait on its own end (std::thread::join
    // throws in that case), so a shutdown begun from a sink leaves the thread to finish alone.
    if (mQueueThread.joinable() && !IsQueueThread())
    {
        mQueueThread.join();
    }
}

// Only meaningful while a thread exists; before StartQueue this is false on every thread.
bool DeviceCore::IsQueueThread() const
{
    return mQueueThread.joinable() && mQueueThread.get_id() == std::this_thread::get_id();
}

TnResult DeviceCore::Connect(const TnString &aId, TnAccessType aAccess)
{
    const char *lText = aId.GetAscii();
    if (lText == nullptr || *lText == '\0')
    {
        return Failure(TN_INVALID_PARAMETER, "Connect: no device was named");
    }
    TnSystem lSystem;
    const TnDeviceInfo *lInfo = nullptr;
    // The id is resolved through a TnSystem into a device description, then connected as in the
    // other overload.
    TnResult lResult = lSystem.FindDevice(aId, &lInfo);
    if (!lResult.IsOK() || lInfo == nullptr)
    {
        const std::string lWhy = tn::ToString(lResult.GetDescription());
        // A search that reports success but finds nothing still fails, as TN_NOT_FOUND. An empty
        // description is replaced by "no such device".
        return Failure(lResult.IsOK() ? TN_NOT_FOUND : lResult.GetCode(),
                       "Connect: " + (lWhy.empty() ? std::string("no such device") : lWhy));
    }
    return Connect(lInfo, aAccess);
}

// Steps, under mConnectMutex: refuse while connected with a live link, clear a lost link, check
// the device kind, start the queue, open the link, read the description, and build the array. Only
// then is the new state published and mConnected set.
TnResult DeviceCore::Connect(const TnDeviceInfo *aInfo, TnAccessType aAccess)
{
    if (aInfo == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "Connect: no device information was given");
    }
    // Only the four named access types are accepted; anything else fails before any state is
    // touched.
    if (aAccess != TnAccessOpen && aAccess != TnAccessControl && aAccess != TnAccessExclusive &&
        aAccess != TnAccessReadOnly)
    {
        return Failure(TN_INVALID_PARAMETER, "Connect: no such access type");
    }
    std::lock_guard<std::mutex> lConnecting(mConnectMutex);
    // A connection whose link was lost does not block a new Connect; only a live one does.
    if (mConnected && mLinkAlive)
    {
        return Failure(TN_STATE_ERROR, "Connect: the controller is connected already; disconnect it first");
    }
    if (mConnected)
    {
        DisconnectLocked(); // the link was lost: what is left of it goes first
    }
    if (!Accepts(*aInfo))
    {
        return Failure(TN_INVALID_PARAMETER, std::string("Connect: a ") + KindName(mType) +
                                                 " controller cannot connect to a " + InfoKindName(aInfo->GetType()) +
                                                 " device");
    }
    // The description is copied, so the caller's object need not outlive the connection.
    std::shared_ptr<const TnDeviceInfo> lInfo(aInfo->Copy());
    // Started on the first connect and kept for later ones. After Shutdown it stays stopped, and
    // this still returns OK.
    TnResult lResult = StartQueue();
    if (!lResult.IsOK())
    {
        return lResult;
    }
    // Raised before opening, so a loss the link posts while opening or reading the description
    // clears it and is caught at the check below.
    mLinkAlive = true;
    std::shared_ptr<Link> lLink;
    lResult = OpenLink(*lInfo, aAccess, lLink);
    if (!lResult.IsOK())
    {
        mLinkAlive = false;
        return lResult;
    }
    std::string lUrl;
    XmlDocument lXml;
    lResult = lLink->ReadXmlUrl(lUrl);
    if (lResult.IsOK())
    {
        // Description bytes are read through the new link directly, since no array or port exists
        // yet.
        lResult = LoadXml(
            lUrl,
            [&lLink](uint64_t aAddress, void *aData, size_t aSize) { return lLink->Read(aAddress, aData, aSize); },
            lXml);
    }
    std::unique_ptr<TnGenParameterArray> lArray;
    if (lResult.IsOK())
    {
        lArray.reset(genicam::CreateParameterArray(lXml.mXml, std::make_shared<DevicePort>(*this), lResult));
    }
    // Also fails when everything returned OK but the link was lost meanwhile. That case gets
    // TN_NOT_CONNECTED, not OK.
    if (!lResult.IsOK() || !mLinkAlive)
    {
        // Close learns whether the link was still alive.
        lLink->Close(mLinkAlive);
        mLinkAlive = false;
        return lResult.IsOK() ? Failure(TN_NOT_CONNECTED, "Connect: the device stopped answering") : lResult;
    }
    std::shared_ptr<TnGenParameterArray> lEarlier;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // All connection state changes under one lock, so readers see either the old set or the
        // new one, never a mix.
        lEarlier = std::move(mParameters);
        // Retired entries whose arrays are gone are dropped first, so the list does not grow
        // across many reconnects.
        mRetired.erase(std::remove_if(mRetired.begin(), mRetired.end(),
                                      [](const std::weak_ptr<TnGenParameterArray> &aArray) { return aArray.expired(); }),
                       mRetired.end());
        if (lEarlier)
        {
            mRetired.push_back(lEarlier);
        }
        mParameters = std::move(lArray);
        mLink = lLink;
        mInfo = lInfo;
        mXml = std::move(lXml);
        mHasXml = true;
        mAccess = aAccess;
    }
    if (lEarlier)
    {
        // The earlier connection's array stays while the program holds it,
        // while a call of any thread is inside it, and for the threads it
        // was handed to until they ask for the new one.
        TnGenParameterArray *lAddress = lEarlier.get();
        CallsInside *lCalls = genicam::CallsOf(lAddress);
        RetireObject(this, lAddress, std::move(lEarlier), lCalls);
    }
    // Set last, after everything is published, so IsConnected reports true only once the link,
    // info and array are in place.
    mConnected = true;
    return TnResult(TN_OK);
}

TnResult DeviceCore::Disconnect()
{
    std::lock_guard<std::mutex> lLock(mConnectMutex);
    // Disconnecting an already disconnected controller fails instead of doing nothing.
    if (!mConnected)
    {
        return Failure(TN_NOT_CONNECTED, "Disconnect: the controller is not connected");
    }
    return DisconnectLocked();
}

// Expects mConnectMutex to be held by the caller. The link is swapped out under mMutex, so GetLink
// returns null from here on, and it is closed outside the lock.
TnResult DeviceCore::DisconnectLocked()
{
    std::shared_ptr<Link> lLink;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lLink.swap(mLink);
        mAccess = TnAccessUnknown;
    }
    mConnected = false;
    // The exchange also makes a later PostLinkLost for this link return without queueing a
    // notification.
    const bool lAlive = mLinkAlive.exchange(false);
    if (lLink)
    {
        lLink->Close(lAlive);
    }
    return TnResult(TN_OK);
}

// Both flags are needed: after a loss mConnected stays set until a disconnect or a new Connect,
// yet the device counts as unreachable.
bool DeviceCore::IsConnected() const
{
    if (IsInherited())
    {
        return false;
    }
    return mConnected && mLinkAlive;
}

TnAccessType DeviceCore::GetAccessType() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // mAccess is read under mMutex. IsConnected takes no lock, so nesting it here is fine.
    return IsConnected() ? mAccess : TnAccessUnknown;
}

std::shared_ptr<Link> DeviceCore::GetLink() const
{
    if (IsInherited())
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    return mLink;
}

std::shared_ptr<const TnDeviceInfo> DeviceCore::GetInfo() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mInfo;
}

// Returns a raw pointer and registers it with HandOut for this thread. Callers that need the array
// to stay alive use KeepParameters instead.
TnGenParameterArray *DeviceCore::GetParameters()
{
    HandOut lHandOut;
    std::lock_guard<std::mutex> lLock(mMutex);
    lHandOut.Give(this, mParameters);
    return mParameters.get();
}

// Shared ownership keeps the array alive even if a reconnect replaces it.
std::shared_ptr<TnGenParameterArray> DeviceCore::KeepParameters()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mParameters;
}

// Never null once constructed, and unaffected by connecting.
TnGenParameterArray *DeviceCore::GetCommunicationParameters()
{
    return mCommunication.get();
}

TnResult DeviceCore::GetXmlFileName(TnString &aFileName)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!mHasXml)
    {
        return Failure(TN_NOT_CONNECTED, "no GenICam description has been read yet: connect first");
    }
    // An unnamed description is called "device.zip" if zipped, "device.xml" otherwise.
    const std::string lName = mXml.mFileName.empty() ? (mXml.mZipped ? "device.zip" : "device.xml") : mXml.mFileName;
    aFileName = TnString(lName.c_str());
    return TnResult(TN_OK);
}

TnResult DeviceCore::DumpXml(const TnString &aFileName)
{
    const char *lName = aFileName.GetAscii();
    if (lName == nullptr || *lName == '\0')
    {
        return Failure(TN_INVALID_PARAMETER, "DumpGenICamXML: no file name was given");
    }
    std::vector<uint8_t> lRaw;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        if (!mHasXml)
        {
            return Failure(TN_NOT_CONNECTED, "no GenICam description has been read yet: connect first");
        }
        // The raw bytes are copied under mMutex and written after it is released, so file I/O
        // never holds the lock.
        lRaw = mXml.mRaw;
    }
    FILE *lFile = fopen(lName, "wbe");
    if (lFile == nullptr)
    {
        return Failure(TN_CANNOT_OPEN_FILE, std::string("DumpGenICamXML: cannot create ") + lName);
    }
    // A short write or a failing fclose both give TN_FILE_ERROR, and the file is closed either
    // way.
    const bool lWritten = fwrite(lRaw.data(), 1, lRaw.size(), lFile) == lRaw.size();
    if (fclose(lFile) != 0 || !lWritten)
    {
        return Failure(TN_FILE_ERROR, std::string("DumpGenICamXML: cannot write ") + lName);
    }
    return TnResult(TN_OK);
}

namespace
{
// A count of zero with null data passes. The end check subtracts from the limit rather than adding
// address and count, so the sum cannot overflow. For example, with a limit of 0xFFFFFFFF, address
// 0xFFFFFFF0 and count 0x20 fail, since 0x20 > 0xF.
TnResult CheckRange(const Link &aLink, int64_t aAddress, const void *aData, int64_t aCount)
{
    if (aCount < 0)
    {
        return Failure(TN_INVALID_PARAMETER, "the byte count is negative");
    }
    // Counts are capped at 2^31 − 1 bytes before the cast to size_t.
    if (aCount > std::numeric_limits<int32_t>::max())
    {
        return Failure(TN_INVALID_PARAMETER, "a single memory access moves less than 2^31 bytes");
    }
    if (aData == nullptr && aCount > 0)
    {
        return Failure(TN_INVALID_PARAMETER, "no memory was given");
    }
    if (aAddress < 0 || static_cast<uint64_t>(aAddress) > aLink.GetAddressLimit() ||
        static_cast<uint64_t>(aCount) > aLink.GetAddressLimit() - static_cast<uint64_t>(aAddress))
    {
        return Failure(TN_INVALID_PARAMETER, "the memory range lies outside the device's address space");
    }
    return TnResult(TN_OK);
}
} // namespace

// A range that passes with a count of 0 returns OK without any traffic on the link.
TnResult DeviceCore::ReadMemory(int64_t aAddress, void *aData, int64_t aCount)
{
    std::shared_ptr<Link> lLink = GetLink();
    if (!lLink || !IsConnected())
    {
        return Failure(TN_NOT_CONNECTED, "ReadMemory: the device is not connected");
    }
    TnResult lResult = CheckRange(*lLink, aAddress, aData, aCount);
    if (!lResult.IsOK() || aCount == 0)
    {
        return lResult;
    }
    return lLink->Read(static_cast<uint64_t>(aAddress), aData, static_cast<size_t>(aCount));
}

// Checks run in order: range, write-unit alignment, then read-only access. The first failure is
// returned, and a count of 0 that passes them all sends nothing.
TnResult DeviceCore::WriteMemory(int64_t aAddress, const void *aData, int64_t aCount)
{
    std::shared_ptr<Link> lLink = GetLink();
    if (!lLink || !IsConnected())
    {
        return Failure(TN_NOT_CONNECTED, "WriteMemory: the device is not connected");
    }
    TnResult lResult = CheckRange(*lLink, aAddress, aData, aCount);
    const uint32_t lUnit = lLink->GetWriteUnit();
    // With a unit of 4, address 0x102 fails (remainder 2), while address 0x100 with 8 bytes
    // passes.
    if (lResult.IsOK() && (static_cast<uint64_t>(aAddress) % lUnit != 0 || static_cast<uint64_t>(aCount) % lUnit != 0))
    {
        const std::string lBytes = std::to_string(lUnit);
        lResult = Failure(TN_INVALID_PARAMETER, "WriteMemory: the device's memory is written in whole words of " +
                                                    lBytes + " bytes; the address and the byte count are multiples of " +
                                                    lBytes);
    }
    if (lResult.IsOK())
    {
        lResult = CheckWritable();
    }
    if (!lResult.IsOK() || aCount == 0)
    {
        return lResult;
    }
    return lLink->Write(static_cast<uint64_t>(aAddress), aData, static_cast<size_t>(aCount));
}

TnResult DeviceCore::CheckWritable() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Only read-only access refuses writes. The other access types are left to the device.
    if (mAccess == TnAccessReadOnly)
    {
        return Failure(TN_STATE_ERROR, "the controller is connected with read-only access");
    }
    return TnResult(TN_OK);
}

TnGenAccessMode DeviceCore::GetPortAccessMode() const
{
    if (!IsConnected())
    {
        return TnGenAccessModeNotAvailable;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    return mAccess == TnAccessReadOnly ? TnGenAccessModeReadOnly : TnGenAccessModeReadWrite;
}

// The channel must exist on the link. The lock itself is the TLParamsLocked feature: 1 to lock, 0
// to unlock.
TnResult DeviceCore::StreamLock(uint32_t aChannel, bool aLock)
{
    std::shared_ptr<Link> lLink = GetLink();
    if (!lLink || !IsConnected())
    {
        return Failure(TN_NOT_CONNECTED, "the device is not connected");
    }
    if (aChannel >= lLink->GetStreamChannelCount())
    {
        return Failure(TN_INVALID_PARAMETER, "the device has no stream channel " + std::to_string(aChannel));
    }
    const std::shared_ptr<TnGenParameterArray> lArray = KeepParameters();
    // A device without the feature succeeds without writing anything.
    if (lArray == nullptr || lArray->GetInteger(TnString("TLParamsLocked")) == nullptr)
    {
        return TnResult(TN_OK); // nothing to lock on this device
    }
    return lArray->SetIntegerValue(TnString("TLParamsLocked"), aLock ? 1 : 0);
}

// Returns 0 when disconnected, when there is no array, or when reading PayloadSize fails.
uint32_t DeviceCore::GetPayloadSize()
{
    const std::shared_ptr<TnGenParameterArray> lArray = KeepParameters();
    int64_t lValue = 0;
    if (!IsConnected() || lArray == nullptr || !lArray->GetIntegerValue(TnString("PayloadSize"), lValue).IsOK())
    {
        return 0;
    }
    // Clamped into 32 bits. A negative value gives 0, and 5000000000 gives 4294967295.
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(lValue, 0xFFFFFFFF)));
}

TnResult DeviceCore::GetUniqueID(TnString &aId)
{
    std::shared_ptr<const TnDeviceInfo> lInfo = GetInfo();
    if (!lInfo || !IsConnected())
    {
        return Failure(TN_NOT_CONNECTED, "GetUniqueID: the device is not connected");
    }
    aId = lInfo->GetUniqueID();
    return TnResult(TN_OK);
}

bool DeviceCore::IsVexmoorPowered() const
{
    std::shared_ptr<const TnDeviceInfo> lInfo = GetInfo();
    // True only while connected, when the substring appears, case-insensitively, in either the
    // vendor name or the manufacturer info.
    return lInfo && IsConnected() &&
           (ContainsNoCase(lInfo->mVendorName, "vexmoor") || ContainsNoCase(lInfo->mManufacturerInfo, "vexmoor"));
}

LinkSettings DeviceCore::GetSettings() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSettings;
}

// The settings are stored even while disconnected, so the communication parameters read them back.
// A current link also gets them at once, outside mMutex.
void DeviceCore::SetSettings(const LinkSettings &aSettings)
{
    std::shared_ptr<Link> lLink;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mSettings = aSettings;
        lLink = mLink;
    }
    if (lLink)
    {
        lLink->ApplySettings(aSettings);
    }
}

// The event count is kept by the core. The link, if any, adds its own counters; without one only
// mEvents is filled.
LinkStatistics DeviceCore::GetStatistics() const
{
    LinkStatistics lStatistics;
    std::shared_ptr<Link> lLink;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lLink = mLink;
        lStatistics.mEvents = mEventCount;
    }
    if (lLink)
    {
        lLink->AddStatistics(lStatistics);
    }
    return lStatistics;
}

// --- Notifications ---------------------------------------------------------

TnResult DeviceCore::RegisterSink(TnDeviceEventSink *aSink)
{
    if (aSink == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "RegisterEventSink: no event sink was given");
    }
    // Adding a sink twice fails with kSinkRegisteredTwice.
    if (!mSinks.Add(aSink))
    {
        return Failure(kSinkRegisteredTwice, "RegisterEventSink: the event sink is registered already");
    }
    return TnResult(TN_OK);
}

TnResult DeviceCore::UnregisterSink(TnDeviceEventSink *aSink)
{
    if (aSink == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "UnregisterEventSink: no event sink was given");
    }
    if (!mSinks.Remove(aSink))
    {
        return Failure(TN_NOT_FOUND, "UnregisterEventSink: the event sink is not registered");
    }
    return TnResult(TN_OK);
}

void DeviceCore::ReportPortAccess(bool aWrite, const void *aData, uint64_t aAddress, size_t aLength)
{
    // No sinks means no copy and no allocation.
    if (mSinks.IsEmpty())
    {
        return;
    }
    // The bytes lie in the caller's memory, gone when the access returns: the
    // sinks see them in a block of their own, which a view a sink keeps keeps.
    ZeroedMemory lBytes = AllocateZeroed(aLength);
    if (lBytes)
    {
        memcpy(lBytes.get(), aData, aLength);
    }
    // If the copy could not be allocated, sinks get a null pointer but still the real address and
    // length.
    const void *const lShown = lBytes ? lBytes.get() : nullptr;
    // The sinks run inside the device (the port's access works for it).
    mSinks.ForEach(
        [&](TnDeviceEventSink *aSink) {
            // Checked before each sink, so once a sink destroys the device the rest are skipped.
            if (mEnding.load())
            {
                return;
            }
            if (aWrite)
            {
                aSink->OnCmdLinkWrite(lShown, static_cast<int64_t>(aAddress), static_cast<int64_t>(aLength));
            }
            else
            {
                aSink->OnCmdLinkRead(lShown, static_cast<int64_t>(aAddress), static_cast<int64_t>(aLength));
            }
        },
        [this, aWrite](TnDeviceEventSink *, const std::exception_ptr &aError) {
            Log(std::string("a device event sink failed in ") + (aWrite ? "OnCmdLinkWrite: " : "OnCmdLinkRead: ") +
                DescribeException(aError));
        });
}

TnResult DeviceCore::StartQueue()
{
    std::lock_guard<std::mutex> lLock(mQueueMutex);
    // Returns OK both when the thread already runs and after Shutdown; in the latter case no
    // thread starts.
    if (mQueueThread.joinable() || mStopQueue)
    {
        return TnResult(TN_OK);
    }
    try
    {
        // std::thread reports a failed start by throwing std::system_error, caught here as
        // std::exception.
        mQueueThread = std::thread(&DeviceCore::RunQueue, this);
    }
    catch (const std::exception &lError)
    {
        return Failure(TN_THREAD_ERROR, std::string("Connect: cannot start the notification thread: ") + lError.what());
    }
    // Kept under mQueueMutex so WaitIdle can compare thread ids without touching mQueueThread.
    mQueueThreadId = mQueueThread.get_id();
    return TnResult(TN_OK);
}

void DeviceCore::PostLinkLost(const std::string &aWhy)
{
    // Only the first loss per connection is reported and queued. Later calls, or a loss after
    // DisconnectLocked, return here.
    if (!mLinkAlive.exchange(false))
    {
        return;
    }
    Log("the link to the device is lost: " + aWhy);
    {
        std::lock_guard<std::mutex> lLock(mQueueMutex);
        Notification lLost;
        lLost.mLinkLost = true;
        mQueue.push_back(std::move(lLost));
    }
    mQueueChanged.notify_all();
}

// Every event is counted, including one whose data cannot be kept.
void DeviceCore::PostEvent(uint16_t aEventId, uint16_t aChannel, uint64_t aBlockId, uint64_t aTimestamp,
                           const uint8_t *aItem, size_t aItemSize, size_t aDataOffset)
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // Under mMutex because GetStatistics reads mEventCount there.
        ++mEventCount;
    }
    Notification lEvent;
    lEvent.mEventId = aEventId;
    lEvent.mChannel = aChannel;
    lEvent.mBlockId = aBlockId;
    lEvent.mTimestamp = aTimestamp;
    if (aItem != nullptr && aItemSize > 0)
    {
        // Without memory for it the event comes without its data.
        lEvent.mItem = AllocateZeroed(aItemSize);
        if (lEvent.mItem)
        {
            memcpy(lEvent.mItem.get(), aItem, aItemSize);
            lEvent.mItemSize = aItemSize;
            // The offset is kept within the item. For a 20-byte item, offset 8 leaves 12 bytes of
            // data, while offset 30 becomes 20 and leaves none.
            lEvent.mDataOffset = std::min(aDataOffset, aItemSize);
        }
    }
    {
        std::lock_guard<std::mutex> lLock(mQueueMutex);
        mQueue.push_back(std::move(lEvent));
    }
    mQueueChanged.notify_all();
}

// Delivers one notification at a time, in posting order, until mStopQueue is set.
void DeviceCore::RunQueue()
{
    // The thread counts as working for this device while it runs.
    const WorkingFor lOwn(this, WorkingFor::OwnThread);
    std::unique_lock<std::mutex> lLock(mQueueMutex);
    for (;;)
    {
        mQueueChanged.wait(lLock, [this] { return mStopQueue || !mQueue.empty(); });
        if (mStopQueue)
        {
            // On stop, notifications not yet delivered are dropped.
            mQueue.clear();
            break;
        }
        Notification lNotification = std::move(mQueue.front());
        mQueue.pop_front();
        // mDelivering together with an empty queue is what WaitIdle waits for, so the flag is
        // raised before the lock is released.
        mDelivering = true;
        // Sinks run without mQueueMutex, so they can post, call WaitIdle, or lead to a shutdown
        // without deadlock.
        lLock.unlock();
        Deliver(lNotification);
        lLock.lock();
        mDelivering = false;
        // Wakes WaitIdle callers after each delivery.
        mQueueChanged.notify_all();
    }
    mQueueChanged.notify_all();
}

void DeviceCore::Deliver(Notification &aNotification)
{
    // Builds, for each sink method, a handler that logs a thrown exception under that method's
    // name.
    auto lReport = [this](const char *aMethod) {
        return [this, aMethod](TnDeviceEventSink *, const std::exception_ptr &aError) {
            Log(std::string("a device event sink failed in ") + aMethod + ": " + DescribeException(aError));
        };
    };
    // A link-loss notification only calls OnLinkDisconnected; it carries no event data.
    if (aNotification.mLinkLost)
    {
        mSinks.ForEach(
            [this](TnDeviceEventSink *aSink) {
                if (!mEnding.load())
                {
                    aSink->OnLinkDisconnected(mOwner);
                }
            },
            lReport("OnLinkDisconnected"));
        return;
    }
    const uint8_t *const lItem = aNotification.mItem.get();
    const uint32_t lItemSize = static_cast<uint32_t>(aNotification.mItemSize);
    // Sinks see only the data past the offset. With a 20-byte item and offset 8, they get item + 8
    // and 12 bytes; with no data left they get null and 0.
    const uint32_t lSize = static_cast<uint32_t>(aNotification.mItemSize - aNotification.mDataOffset);
    const uint8_t *lData = lSize == 0 ? nullptr : lItem + aNotification.mDataOffset;
    mSinks.ForEach(
        [&](TnDeviceEventSink *aSink) {
            if (mEnding.load())
            {
                return;
            }
            aSink->OnEvent(mOwner, aNotification.mEventId, aNotification.mChannel, aNotification.mBlockId,
                           aNotification.mTimestamp, lData, lSize);
        },
        lReport("OnEvent"));
    const std::shared_ptr<TnGenParameterArray> lArray = KeepParameters();
    TnGenParameterList lParameters;
    // The GenICam decoding receives the whole item, not just the data past the offset.
    // OnEventGenICam runs only when decoding succeeds and the device is not ending.
    if (lArray != nullptr && !mEnding.load() &&
        genicam::DeliverEvent(lArray.get(), aNotification.mEventId, lItemSize == 0 ? nullptr : lItem, lItemSize,
                              &lParameters)
            .IsOK())
    {
        mSinks.ForEach(
            [&](TnDeviceEventSink *aSink) {
                if (mEnding.load())
                {
                    return;
                }
                aSink->OnEventGenICam(mOwner, aNotification.mEventId, aNotification.mChannel, aNotification.mBlockId,
                                      aNotification.mTimestamp, &lParameters);
            },
            lReport("OnEventGenICam"));
    }
}

// Waits until the queue is empty and nothing is being delivered, or until the thread is stopped.
TnResult DeviceCore::WaitIdle(uint32_t aTimeoutMs)
{
    std::unique_lock<std::mutex> lLock(mQueueMutex);
    // On the notification thread the call reports the state at once instead of waiting, since the
    // queue cannot move while its only consumer waits here.
    if (std::this_thread::get_id() == mQueueThreadId)
    {
        // From a sink: the queue cannot drain while this call blocks it.
        return mQueue.empty() ? TnResult(TN_OK)
                              : Failure(TN_TIMEOUT, "WaitForMessagingChannelIdle: called from an event sink");
    }
    const bool lIdle =
        WaitFor(mQueueChanged, lLock, aTimeoutMs, [this] { return mStopQueue || (mQueue.empty() && !mDelivering); });
    // A wait that timed out because the caller was interrupted reports TN_ABORTED rather than
    // TN_TIMEOUT.
    if (!lIdle && Interrupted())
    {
        return Failure(TN_ABORTED, "WaitForMessagingChannelIdle: interrupted");
    }
    return lIdle ? TnResult(TN_OK) : Failure(TN_TIMEOUT, "WaitForMessagingChannelIdle: events are still queued");
}
} // namespace device
} // namespace tn
