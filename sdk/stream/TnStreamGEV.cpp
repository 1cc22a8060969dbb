/*
 * Joins the shared stream core to a GigE Vision stream receiver. GevStreamCore is three things at
 * once: the core with the queue of buffers, the Engine the core aborts through, and the block
 * provider the receiver's thread calls. AcquireBlock takes a waiting buffer and hands over its
 * memory. FinishBlock turns the assembler's report into the buffer's payload type, geometry,
 * lengths and result, then completes the buffer. ReturnBlock gives back a buffer that received
 * nothing. Settings are one struct under mSettingsMutex, written through the parameter port's
 * registers and read back by ReadRegisters together with counters and rates. TnStreamGEV's Open
 * overloads turn addresses into an OpenRequest for GevStreamCore::Open, which marks the core open
 * only once the receiver runs.
 */
#include "TnStreamGEV.h"

#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "TnBufferCore.h"
#include "TnBufferInternal.h"
#include "TnByteOrder.h"
#include "TnGenICamInternal.h"
#include "TnGevAddress.h"
#include "TnGvcp.h"
#include "TnGvcpClient.h"
#include "TnGvspReceiver.h"
#include "TnRecentRates.h"
#include "TnStreamCore.h"
#include "TnStreamXml.h"

namespace tn
{
namespace stream
{
namespace
{
// Used by Open when mSocketBufferSize is still 0. Open caps whatever size it uses at 0x7FFFFFFF,
// because the receiver's config holds it as an int.
constexpr uint32_t kDefaultSocketBufferSize = 32u << 20;
// SetUserModeRxPacketBufferSize clamps to these bounds, and mPacketBufferSize starts at the lower
// one. For example, a request of 9000 becomes 17000 and one of 70000 becomes 65500.
constexpr uint32_t kMinPacketBufferSize = 17000;
constexpr uint32_t kMaxPacketBufferSize = 65500;
// SetUserModeDataReceiverThreadPriority refuses anything above this with TN_INVALID_PARAMETER
// before the receiver is asked.
constexpr uint32_t kMaxPriority = 99;
// How long opening waits for the device's capabilities (each of two tries).
constexpr uint32_t kCapabilityTimeoutMs = 200;
// A thread waiting for the next buffer is woken when its block completes,
// not shortly before: the watch that would keep it awake until then costs the
// receiving process more than the wake-up it spares (a frame in one burst
// from the packet ring leaves the thread watching through most of the burst).
// After a receive that emptied the socket, the receiver lets datagrams
// gather this long: about one batch at 10 Gb/s with jumbo packets, a few
// packets at 1 Gb/s.
constexpr uint32_t kDefaultCoalesceUs = 50;
// The packet ring's size: a few frames of a fast camera, kernel memory
// taken when the stream opens.
constexpr uint32_t kDefaultRingSize = 32u << 20;
// A parameter write of the packet ring size is clamped between these. For example, 4096 becomes 1u
// << 20, and anything above 1u << 30 becomes 1u << 30.
constexpr uint32_t kMinRingSize = 1u << 20;
constexpr uint32_t kMaxRingSize = 1u << 30;

// The values of the parameter DataReceiver.
enum : uint32_t
{
    // Open maps these to receiver kinds. A write above kReceiverUserMode is clamped to it, so any
    // written value of 2 or more selects the socket receiver.
    kReceiverAutomatic = 0,
    kReceiverPacketRing = 1,
    kReceiverUserMode = 2
};

// The parameters' registers (see TnStreamGEV.xml).
enum : uint32_t
{
    // The parameter port writes only the range from kRegResendEnabled up to kSettingsEnd, so
    // kRegResendSupported at 0 is read-only. The kCounterCount 64-bit counters run from 0x100 to
    // 0x1B0 (0x100 + 22 * 8). Two doubles sit at kRegRates and kRegRates + 8, and the 32-bit reset
    // command at 0x400 ends the 0x404-byte space.
    kRegResendSupported = 0x000,
    kRegResendEnabled = 0x004,
    kRegResendDelay = 0x008,
    kRegResendTimeout = 0x00C,
    kRegResendRetries = 0x010,
    kRegResendPacketsPerBlock = 0x014,
    kRegResendGroups = 0x018,
    kRegResendLateness = 0x01C,
    kRegBlockTimeout = 0x020,
    kRegBlocksInFlight = 0x024,
    kRegBatchSize = 0x028,
    kRegCoalesce = 0x02C,
    kRegDataReceiver = 0x030,
    kRegPacketRingSize = 0x034,
    kRegResendShare = 0x038,
    kSettingsEnd = 0x03C,
    kRegCounters = 0x100,
    kCounterCount = 22,
    kRegRates = 0x300,
    kRegResetStatistics = 0x400,
    kRegisterSpace = 0x404
};

/// What the receiver's settings are, as the parameters show them.
struct GevSettings
{
    // Always copied and stored whole under mSettingsMutex. mResendSupported is set only by Open's
    // capability read, because the write rules have no case for it. mRequireLeader is set only by
    // SetWaitForFirstPacketOfBlockToStart.
    bool mResendSupported = false;
    bool mResendEnabled = false;
    uint32_t mResendDelayUs = 10000; // longer than common reordering
    uint32_t mResendTimeoutUs = 10000;
    uint32_t mResendRetries = gev::TnGvspAssemblerConfig().mMaxResendRetries;
    uint32_t mResendPacketsPerBlock = 0;
    uint32_t mResendSharePercent = gev::TnGvspAssemblerConfig().mResendSharePercent;
    uint32_t mResendGroups = 64;
    uint32_t mResendLatenessUs = 200000;
    uint32_t mBlockTimeoutUs = 1000000;
    // Open turns 0 into max(2, min(16, capacity / 2)). For example, a capacity of 64 gives 16, a
    // capacity of 10 gives 5, and a capacity of 3 gives 2.
    uint32_t mBlocksInFlight = 0; // 0: from the capacity
    uint32_t mBatchSize = 64;
    uint32_t mCoalesceUs = kDefaultCoalesceUs;
    uint32_t mDataReceiver = kReceiverAutomatic;
    uint32_t mRingSize = kDefaultRingSize;
    bool mRequireLeader = false;
};

// What the public Open overloads gather before GevStreamCore::Open. A local address of 0 without
// multicast makes Open use the address of the route to the device. For a multicast stream,
// mMulticastInterface is both the interface joined and the local address reported.
struct OpenRequest
{
    uint32_t mDeviceAddress = 0;
    uint16_t mDeviceControlPort = gev::kGvcpPort;
    uint32_t mLocalAddress = 0; // 0: from the route to the device
    uint16_t mLocalPort = 0;
    uint32_t mMulticastAddress = 0;
    uint32_t mMulticastInterface = 0;
    uint16_t mChannel = 0;
    uint32_t mCapacity = 64;
};

// Only these fields reach the assembler here; mMaxBlocksInFlight keeps its default and Open sets
// it. So SetSettings, which only passes this policy and the coalesce time, leaves blocks in
// flight, batch size, receiver kind and ring size for the next Open.
gev::TnGvspAssemblerConfig PolicyOf(const GevSettings &aSettings)
{
    gev::TnGvspAssemblerConfig lConfig;
    lConfig.mRequireLeader = aSettings.mRequireLeader;
    lConfig.mResendEnabled = aSettings.mResendEnabled;
    lConfig.mReorderToleranceUs = aSettings.mResendDelayUs;
    lConfig.mResendResponseTimeoutUs = aSettings.mResendTimeoutUs;
    lConfig.mMaxResendRetries = aSettings.mResendRetries;
    lConfig.mMaxResendPacketsPerBlock = aSettings.mResendPacketsPerBlock;
    lConfig.mResendSharePercent = aSettings.mResendSharePercent;
    lConfig.mMaxResendGroupsPerRequest = aSettings.mResendGroups;
    lConfig.mMaxResendLatenessUs = aSettings.mResendLatenessUs;
    lConfig.mBlockTimeoutUs = aSettings.mBlockTimeoutUs;
    return lConfig;
}

// The blocks finished, whatever became of them: each block the receiver
// hands over counts once among these before it does (as does each block it
// drops before it has memory).
uint64_t FinishedBlocks(const gev::TnGvspReceiveStatistics &aStatistics)
{
    // FinishBlock notes this sum before each Complete, and ReadPublished reads again while the sum
    // equals the note. For example, with a note of 10, a read that still shows 10 is retried until
    // one shows 11 or more.
    return aStatistics.mBlocksCompleted + aStatistics.mBlocksFailed + aStatistics.mBlocksAborted +
           aStatistics.mBlocksDropped;
}
} // namespace

// The buffer payload type for a stream payload type.
TnPayloadType PayloadTypeOf(uint16_t aGvspPayloadType)
{
    // Values from the image type up to GenDC pass through with the same number. Anything at or
    // above the device-specific start becomes the one device-specific type, and the rest become
    // undefined.
    const uint16_t lBase = gev::BasePayloadType(aGvspPayloadType);
    if (lBase >= gev::kGvspPayloadImage && lBase <= gev::kGvspPayloadGenDC)
    {
        return static_cast<TnPayloadType>(lBase);
    }
    return lBase >= gev::kGvspPayloadDeviceSpecific ? TnPayloadTypeDeviceSpecificBase : TnPayloadTypeUndefined;
}

// Open hands this object to the receiver as its block provider and to SetOpen as the Engine. So
// the receiver's thread reaches the core's queue through AcquireBlock, FinishBlock and
// ReturnBlock, and the core's aborts reach the receiver through AbortBlocks.
class GevStreamCore : public StreamCore, public Engine, public gev::TnGvspBlockProvider
{
public:
    GevStreamCore();
    ~GevStreamCore() override;

    // Fails with TN_STATE_ERROR when already open and TN_INVALID_PARAMETER for a capacity of 0.
    // Otherwise opens and starts the receiver before the core counts as open.
    TnResult Open(const OpenRequest &aRequest);
    /// The receiver's packets dropped and its blocks aborted, while open.
    TnResult Flush();

    // Engine
    void AbortBlocks() override { mReceiver.AbortBlocks(); }

    // Block provider (receive thread)
    bool AcquireBlock(gev::TnGvspBlockTarget &aTarget) override;
    // Receive thread: fills the buffer in aTarget.mContext from aReport and completes it. The
    // buffer must not be touched after Complete.
    void FinishBlock(const gev::TnGvspBlockTarget &aTarget, const gev::TnGvspBlockReport &aReport) override;
    // Receive thread: the buffer in aTarget.mContext goes back to the core through Return.
    void ReturnBlock(const gev::TnGvspBlockTarget &aTarget) override;

    gev::TnGvspReceiver &GetReceiver() { return mReceiver; }
    const gev::TnGvspReceiver &GetReceiver() const { return mReceiver; }

    // Returns a copy taken under the lock, so a caller never sees half of a concurrent
    // SetSettings.
    GevSettings GetSettings() const
    {
        std::lock_guard<std::mutex> lLock(mSettingsMutex);
        return mSettings;
    }

    /// New settings: the receiver takes what it can while it runs.
    void SetSettings(const GevSettings &aSettings);

    // Settings of the socket and the thread.
    uint32_t mSocketBufferSize = 0;
    // Read only by Open; the setters refuse to change it while the stream is open.
    uint32_t mPacketBufferSize = kMinPacketBufferSize;

    // What the open stream uses.
    mutable std::mutex mAddressMutex;
    // Guarded by mAddressMutex. Open writes them after the receiver opens, StopReceiver clears
    // mSpecificPort, and the getters show them only while the stream is open.
    uint32_t mDeviceAddress = 0;
    uint32_t mLocalAddress = 0;
    uint32_t mMulticastAddress = 0;
    uint16_t mSpecificPort = 0;

    /// Fills the parameters' zero-filled register image: settings, counters,
    /// rates.
    void ReadRegisters(uint8_t *aImage);

protected:
    void ResetReceiverStatistics() override;
    void StopReceiver() override;
    std::string DescribeSilence() override;

private:
    // Guards mSettings only. ReadRegisters takes it after ReadPublished has finished, so its wait
    // of up to a second never holds this lock.
    mutable std::mutex mSettingsMutex;
    GevSettings mSettings;
    gev::TnGvspReceiver mReceiver;

    // Blocks completed and bytes received over the last second: noted by
    // the receive thread as it hands blocks over or finds no buffer for one.
    RecentRates mRates;
};

/// The parameters' port: the register image of the stream's settings and
/// statistics, the receiver's own write rules, and the statistics' reset.
std::shared_ptr<genicam::IPort> GevParameterPort(GevStreamCore &aCore)
{
    // Starts from the current settings and applies each written register, clamped to its range;
    // registers without a case are ignored. The whole batch then goes to SetSettings in one call.
    auto lWrite = [&aCore](const std::vector<std::pair<uint32_t, uint32_t>> &aValues) {
        GevSettings lSettings = aCore.GetSettings();
        for (const auto &lValue : aValues)
        {
            switch (lValue.first)
            {
            case kRegResendEnabled:
                lSettings.mResendEnabled = lValue.second != 0;
                break;
            case kRegResendDelay:
                // Capped at 1000000 microseconds; 0 is allowed.
                lSettings.mResendDelayUs = std::min<uint32_t>(lValue.second, 1000000);
                break;
            case kRegResendTimeout:
                // Kept between 100 and 10000000 microseconds. For example, 50 becomes 100.
                lSettings.mResendTimeoutUs = std::max<uint32_t>(100, std::min<uint32_t>(lValue.second, 10000000));
                break;
            case kRegResendRetries:
                lSettings.mResendRetries = std::min<uint32_t>(lValue.second, gev::TnGvspAssemblerConfig::kMostResendRetries);
                break;
            case kRegResendPacketsPerBlock:
                lSettings.mResendPacketsPerBlock = std::min<uint32_t>(lValue.second, 0xFFFFFF);
                break;
            case kRegResendShare:
                lSettings.mResendSharePercent = std::min<uint32_t>(lValue.second, 100);
                break;
            case kRegResendGroups:
                // Kept between 1 and 1024, so a write of 0 becomes 1.
                lSettings.mResendGroups = std::max<uint32_t>(1, std::min<uint32_t>(lValue.second, 1024));
                break;
            case kRegResendLateness:
                lSettings.mResendLatenessUs = std::max<uint32_t>(1000, std::min<uint32_t>(lValue.second, 60000000));
                break;
            case kRegBlockTimeout:
                lSettings.mBlockTimeoutUs = std::max<uint32_t>(1000, std::min<uint32_t>(lValue.second, 60000000));
                break;
            case kRegBlocksInFlight:
                // 0 keeps its meaning of "from the capacity", and anything above 64 becomes 64.
                lSettings.mBlocksInFlight = std::min<uint32_t>(lValue.second, 64);
                break;
            case kRegBatchSize:
                lSettings.mBatchSize = std::max<uint32_t>(1, std::min<uint32_t>(lValue.second, 1024));
                break;
            case kRegCoalesce:
                lSettings.mCoalesceUs = std::min<uint32_t>(lValue.second, 10000);
                break;
            case kRegDataReceiver:
                // Any value above kReceiverUserMode selects the socket receiver, as a write of 7
                // shows.
                lSettings.mDataReceiver = std::min<uint32_t>(lValue.second, kReceiverUserMode);
                break;
            case kRegPacketRingSize:
                lSettings.mRingSize = std::max(kMinRingSize, std::min(lValue.second, kMaxRingSize));
                break;
            default:
                break;
            }
        }
        // The resend policy and the coalesce time reach the running receiver now; the other
        // settings are stored and used by the next Open.
        aCore.SetSettings(lSettings);
    };
    // Writable settings go from kRegResendEnabled up to kSettingsEnd. A non-zero write to
    // kRegResetStatistics resets the statistics, and reads render the whole kRegisterSpace image
    // through ReadRegisters.
    return NewParameterPort(
        aCore, kRegisterSpace, kRegResendEnabled, kSettingsEnd, kRegResetStatistics,
        [&aCore](uint8_t *aImage) { aCore.ReadRegisters(aImage); }, lWrite);
}

// The parameters are made once, and their port holds a reference to this object. That is why the
// destructor drops them before anything else.
GevStreamCore::GevStreamCore()
{
    TnResult lResult;
    SetParameters(genicam::CreateParameterArray(StreamGevXml(), GevParameterPort(*this), lResult));
}

GevStreamCore::~GevStreamCore()
{
    // The parameters' port refers to this object: they go first.
    SetParameters(nullptr);
    // Once the parameters are gone, nothing reaches the receiver through the port while it closes.
    mReceiver.Close();
}

// The settings are stored first, so ReadRegisters shows them at once. They are pushed to the
// receiver outside mSettingsMutex, so the receiver's calls never run under that lock.
void GevStreamCore::SetSettings(const GevSettings &aSettings)
{
    {
        std::lock_guard<std::mutex> lLock(mSettingsMutex);
        mSettings = aSettings;
    }
    mReceiver.SetPolicy(PolicyOf(aSettings));
    mReceiver.SetCoalesceUs(aSettings.mCoalesceUs);
}

// The statistics come first through ReadPublished, which may sleep, and only then is
// mSettingsMutex taken.
void GevStreamCore::ReadRegisters(uint8_t *aImage)
{
    // The second lambda gives ReadPublished the finished-block sum to compare with the note that
    // FinishBlock made.
    const gev::TnGvspReceiverStatistics lStatistics =
        ReadPublished([this] { return mReceiver.GetStatistics(); },
                      [](const gev::TnGvspReceiverStatistics &aRead) { return FinishedBlocks(aRead.mAssembly); });
    const gev::TnGvspReceiveStatistics &lAssembly = lStatistics.mAssembly;
    // Taken after the statistics read, so the rate window ends where the counts were read.
    const uint64_t lNow = NowUs();
    std::lock_guard<std::mutex> lLock(mSettingsMutex);
    auto lPut32 = [aImage](uint32_t aAddress, uint32_t aValue) { PutU32(aImage + aAddress, aValue); };
    lPut32(kRegResendSupported, mSettings.mResendSupported ? 1 : 0);
    lPut32(kRegResendEnabled, mSettings.mResendEnabled ? 1 : 0);
    lPut32(kRegResendDelay, mSettings.mResendDelayUs);
    lPut32(kRegResendTimeout, mSettings.mResendTimeoutUs);
    lPut32(kRegResendRetries, mSettings.mResendRetries);
    lPut32(kRegResendPacketsPerBlock, mSettings.mResendPacketsPerBlock);
    lPut32(kRegResendGroups, mSettings.mResendGroups);
    lPut32(kRegResendShare, mSettings.mResendSharePercent);
    lPut32(kRegResendLateness, mSettings.mResendLatenessUs);
    lPut32(kRegBlockTimeout, mSettings.mBlockTimeoutUs);
    lPut32(kRegBlocksInFlight, mSettings.mBlocksInFlight);
    lPut32(kRegBatchSize, mSettings.mBatchSize);
    lPut32(kRegCoalesce, mSettings.mCoalesceUs);
    lPut32(kRegDataReceiver, mSettings.mDataReceiver);
    lPut32(kRegPacketRingSize, mSettings.mRingSize);
    // The array's order is the register order: entry i lands at 0x100 + 8 * i. For example,
    // pipeline drops at index 6 land at 0x130. Adding or moving one entry shifts every later
    // register and must match kCounterCount.
    const uint64_t lCounters[kCounterCount] = {lAssembly.mBlocksCompleted,
                                               lAssembly.mBlocksFailed,
                                               lAssembly.mBlocksAborted,
                                               lAssembly.mBlocksDropped,
                                               lAssembly.mBlocksMissed,
                                               lAssembly.mBlocksTooSmall,
                                               GetPipelineDrops(),
                                               lAssembly.mPackets,
                                               lAssembly.mBytes,
                                               lAssembly.mPacketsInPlace,
                                               lAssembly.mPacketsCopied,
                                               lAssembly.mPacketsLost,
                                               lAssembly.mPacketsRecovered,
                                               lAssembly.mPacketsOutOfOrder,
                                               lAssembly.mPacketsRedundant,
                                               lAssembly.mPacketsIgnored,
                                               lAssembly.mMalformedPackets,
                                               lStatistics.mTruncated,
                                               lStatistics.mSocketDrops,
                                               lAssembly.mResendGroupsRequested,
                                               lAssembly.mResendPacketsRequested,
                                               lStatistics.mResendRequestsSent};
    for (uint32_t lIndex = 0; lIndex < kCounterCount; ++lIndex)
    {
        PutU64(aImage + kRegCounters + 8 * lIndex, lCounters[lIndex]);
    }
    // Rates over the recent window from the completed-block and byte counts. Bytes times 8 gives
    // bits per second; for example, 125000000 bytes per second becomes 1e9 bits per second.
    const RecentRates::Rates lRates = mRates.Read(lNow, {lAssembly.mBlocksCompleted, lAssembly.mBytes});
    const double lBlockRate = lRates[0];
    const double lBitRate = lRates[1] * 8;
    uint64_t lBits;
    // Each double is stored as its 64-bit pattern, so the register reads back as a 64-bit float.
    memcpy(&lBits, &lBlockRate, sizeof(lBits));
    PutU64(aImage + kRegRates, lBits);
    memcpy(&lBits, &lBitRate, sizeof(lBits));
    PutU64(aImage + kRegRates + 8, lBits);
}

// The rate window restarts together with the counts, so new counts are never measured against old
// ones.
void GevStreamCore::ResetReceiverStatistics()
{
    mReceiver.ResetStatistics();
    mRates.Start(NowUs());
}

TnResult GevStreamCore::Open(const OpenRequest &aRequest)
{
    // Tested without a lock; the core's SetOpen at the end is what makes the stream open.
    if (IsOpen())
    {
        return Failure(TN_STATE_ERROR, "Open: the stream is open already");
    }
    if (aRequest.mCapacity == 0)
    {
        return Failure(TN_INVALID_PARAMETER, "Open: the buffer capacity must be at least 1");
    }
    // The device's capabilities: whether it resends packets. A device that
    // does not answer (a multicast sender controlled elsewhere) streams
    // without resends.
    bool lResendSupported = false;
    {
        // A control client scoped to this block, with a 200 ms timeout and one retry. It closes
        // before the receiver opens. A device that fails to answer leaves lResendSupported false
        // without failing Open.
        gev::TnGvcpClient lClient;
        lClient.SetTimeout(kCapabilityTimeoutMs);
        lClient.SetRetryCount(1);
        uint32_t lCapability = 0;
        if (lClient.Open(aRequest.mDeviceAddress, aRequest.mDeviceControlPort).IsOK() &&
            lClient.ReadRegister(gev::kRegGvcpCapability, lCapability).IsOK())
        {
            lResendSupported = (lCapability & gev::kCapabilityPacketResend) != 0;
        }
    }
    // Both resend support and resend enabled follow the device's capability. This replaces any
    // earlier write of the enable made while closed.
    GevSettings lSettings = GetSettings();
    lSettings.mResendSupported = lResendSupported;
    lSettings.mResendEnabled = lResendSupported;
    {
        std::lock_guard<std::mutex> lLock(mSettingsMutex);
        mSettings = lSettings;
    }

    // Only unicast without a given address looks up the route; for multicast it stays 0.
    uint32_t lLocalAddress = aRequest.mLocalAddress;
    if (lLocalAddress == 0 && aRequest.mMulticastAddress == 0)
    {
        lLocalAddress = gev::LocalAddressFor(aRequest.mDeviceAddress);
    }
    gev::TnGvspReceiverConfig lConfig;
    // Unicast streams listen on every local address, so that the device's
    // packets arrive whichever address it was given; the address reported is
    // the one the route to the device leaves from.
    lConfig.mLocalAddress = 0;
    lConfig.mLocalPort = aRequest.mLocalPort;
    lConfig.mMulticastAddress = aRequest.mMulticastAddress;
    lConfig.mMulticastInterface = aRequest.mMulticastInterface;
    // For example, a mSocketBufferSize of 0 gives 32u << 20, and 0xFFFFFFFF gives 0x7FFFFFFF.
    lConfig.mSocketBufferSize = static_cast<int>(
        std::min<uint32_t>(mSocketBufferSize != 0 ? mSocketBufferSize : kDefaultSocketBufferSize, 0x7FFFFFFF));
    lConfig.mPacketBufferSize = mPacketBufferSize;
    lConfig.mBatchSize = lSettings.mBatchSize;
    lConfig.mCoalesceUs = lSettings.mCoalesceUs;
    // kReceiverPacketRing gives the packet ring, kReceiverUserMode the socket, and
    // kReceiverAutomatic leaves the choice to the receiver.
    lConfig.mKind = lSettings.mDataReceiver == kReceiverPacketRing ? gev::TnGvspReceiverKind::kPacketRing
                    : lSettings.mDataReceiver == kReceiverUserMode ? gev::TnGvspReceiverKind::kSocket
                                                                   : gev::TnGvspReceiverKind::kAutomatic;
    lConfig.mRingSize = lSettings.mRingSize;
    lConfig.mDeviceAddress = aRequest.mDeviceAddress;
    lConfig.mDevicePort = aRequest.mDeviceControlPort;
    lConfig.mStreamChannel = aRequest.mChannel;
    lConfig.mAssembler = PolicyOf(lSettings);
    // Blocks the assembler may fill at once. For example, a capacity of 20 with the setting at 0
    // gives min(16, 10) = 10.
    lConfig.mAssembler.mMaxBlocksInFlight = lSettings.mBlocksInFlight != 0
                                                ? lSettings.mBlocksInFlight
                                                : std::max<uint32_t>(2, std::min<uint32_t>(16, aRequest.mCapacity / 2));
    // The receiver opens with this object as its block provider. On failure, only the stored
    // settings have changed and the stream stays closed.
    TnResult lResult = mReceiver.Open(lConfig, this);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    // The receiver's counts start from zero at this point, so the rate window starts with them.
    mRates.Start(NowUs()); // the receiver's counts start from zero
    {
        std::lock_guard<std::mutex> lLock(mAddressMutex);
        mDeviceAddress = aRequest.mDeviceAddress;
        // For multicast, the interface if one was given, else the route to the device; for
        // unicast, the given address or the one found above.
        mLocalAddress = aRequest.mMulticastAddress != 0
                            ? (aRequest.mMulticastInterface != 0 ? aRequest.mMulticastInterface
                                                                 : gev::LocalAddressFor(aRequest.mDeviceAddress))
                            : lLocalAddress;
        mMulticastAddress = aRequest.mMulticastAddress;
        mSpecificPort = aRequest.mLocalPort;
    }
    // The receiver runs before the stream counts as open: nothing reaches
    // it from other threads (an abort) while its thread starts.
    lResult = mReceiver.Start();
    if (!lResult.IsOK())
    {
        // Closes the receiver and clears mSpecificPort. The core never became open, so no buffers
        // or sinks are involved.
        StopReceiver();
        return lResult;
    }
    // Last of all: from now on buffers may be queued and the core may reach the receiver as its
    // Engine.
    SetOpen(aRequest.mCapacity, aRequest.mChannel, this);
    return TnResult(TN_OK);
}

TnResult GevStreamCore::Flush()
{
    // Stays TN_NOT_CONNECTED when WithReceiver runs nothing, which happens when the stream is not
    // open or its receiver stops.
    TnResult lResult = Failure(TN_NOT_CONNECTED, "FlushPacketQueue: the stream is not open");
    WithReceiver([&] { lResult = mReceiver.Flush(); });
    return lResult;
}

void GevStreamCore::StopReceiver()
{
    // The core calls this at closing without its lock. Blocks in flight end through ReturnBlock or
    // FinishBlock before Close returns.
    mReceiver.Close();
    std::lock_guard<std::mutex> lLock(mAddressMutex);
    mSpecificPort = 0;
}

std::string GevStreamCore::DescribeSilence()
{
    // Describes only an open stream that has received no packet at all; otherwise it returns ""
    // and the timeout message adds nothing.
    if (!IsOpen() || mReceiver.GetStatistics().mAssembly.mPackets != 0)
    {
        return std::string();
    }
    std::lock_guard<std::mutex> lLock(mAddressMutex);
    // A multicast stream listens on its group address, a unicast one on its local address. The
    // port is the one the receiver actually bound.
    const uint32_t lAddress = mMulticastAddress != 0 ? mMulticastAddress : mLocalAddress;
    return "no packet has come to " + gev::FormatIPv4(lAddress) + ":" + std::to_string(mReceiver.GetLocalPort()) +
           ", where the stream listens: is the device streaming there?";
}

bool GevStreamCore::AcquireBlock(gev::TnGvspBlockTarget &aTarget)
{
    // Null when no buffer waits or an abort runs; the receiver then has nowhere to put this block.
    TnBuffer *lBuffer = Take();
    if (lBuffer == nullptr)
    {
        mRates.Busy(NowUs()); // the block's packets count all the same
        return false;
    }
    buffer::BufferCore &lCore = buffer::BufferCore::Of(*lBuffer);
    // The main memory is the buffer's data. The chunk memory, when there is any, is the extra
    // area. mContext carries the buffer for FinishBlock and ReturnBlock.
    aTarget.mData = lBuffer->GetDataPointer();
    aTarget.mSize = lBuffer->GetSize();
    aTarget.mExtra = lCore.GetChunkMemory();
    // Without chunk memory the extra size is 0, so nothing is written past the main memory.
    aTarget.mExtraSize = aTarget.mExtra != nullptr ? lCore.GetChunkMemorySize() : 0;
    aTarget.mContext = lBuffer;
    return true;
}

void GevStreamCore::ReturnBlock(const gev::TnGvspBlockTarget &aTarget)
{
    // The buffer goes back to the front of the core's waiting list, so the next AcquireBlock takes
    // it first.
    Return(static_cast<TnBuffer *>(aTarget.mContext));
}

namespace
{
// A block with chunk data that went on into a buffer's own chunk memory: the
// main payload ends at aMainLength, before the end of the main memory, so the
// chunk data's start lies in the main memory. It moves to the chunk memory's
// front. False when the chunk memory cannot take it all.
bool GatherChunks(const gev::TnGvspBlockTarget &aTarget, uint64_t aMainLength, uint64_t aReceived)
{
    // There is nothing to move when there is no chunk memory, when the main payload fills the main
    // memory, or when nothing came after the main payload.
    if (aTarget.mExtra == nullptr || aMainLength >= aTarget.mSize || aReceived <= aMainLength)
    {
        return true;
    }
    // For example, mSize 1000, aMainLength 900 and aReceived 1150 give 100 bytes in main and 150
    // in extra. That is 250 bytes, which fits a chunk memory of 300.
    const uint64_t lInMain = std::min<uint64_t>(aReceived, aTarget.mSize) - aMainLength;
    const uint64_t lInExtra = aReceived > aTarget.mSize ? aReceived - aTarget.mSize : 0;
    if (lInMain + lInExtra > aTarget.mExtraSize)
    {
        return false;
    }
    // The bytes already in the chunk memory move up first, so the copy from the main memory into
    // the front does not overwrite them.
    memmove(aTarget.mExtra + lInMain, aTarget.mExtra, lInExtra);
    memcpy(aTarget.mExtra, aTarget.mData + aMainLength, lInMain);
    return true;
}
} // namespace

void GevStreamCore::FinishBlock(const gev::TnGvspBlockTarget &aTarget, const gev::TnGvspBlockReport &aReport)
{
    TnBuffer &lBuffer = *static_cast<TnBuffer *>(aTarget.mContext);
    // The assembler's own result is kept unless one of the checks below finds a reason to change
    // it while it is still TN_OK.
    uint32_t lCode = aReport.mResult;
    // Whatever the assembler reports, a block with a gap is no complete block.
    if (lCode == TN_OK &&
        (aReport.mMissingCount != 0 || aReport.mCounters.mLost != 0 || !aReport.mLeaderValid || !aReport.mTrailerValid))
    {
        // A gap, a lost packet, or a missing leader or trailer all turn an OK block into
        // TN_MISSING_PACKETS.
        lCode = TN_MISSING_PACKETS;
    }
    const uint16_t lGvspType = aReport.mLeaderInfo.mPayloadType;
    // Without a valid leader or trailer nothing names the type, so the buffer's previous type
    // stays. An undefined type is delivered as raw data.
    TnPayloadType lType =
        aReport.mLeaderValid || aReport.mTrailerValid ? PayloadTypeOf(lGvspType) : lBuffer.GetPayloadType();
    if (lType == TnPayloadTypeUndefined)
    {
        lType = TnPayloadTypeRawData;
    }
    // Bytes beyond the target's capacity were never written, so the block's length is capped at
    // it.
    const uint64_t lReceived = std::min<uint64_t>(aReport.mReceivedSize, aTarget.GetCapacity());
    // The geometry comes only from the leader, so an image without a valid leader is delivered as
    // raw data.
    bool lImage = lType == TnPayloadTypeImage && aReport.mLeaderValid;
    buffer::ImageGeometry lGeometry;
    if (lImage)
    {
        const gev::TnGvspImageLeader &lLeader = aReport.mLeaderInfo;
        lGeometry.mPixelType = static_cast<TnPixelType>(lLeader.mPixelFormat);
        lGeometry.mWidth = lLeader.mSizeX;
        lGeometry.mHeight = lLeader.mSizeY;
        // The trailer's height is used only when it is non-zero and below the leader's. For
        // example, a leader of 1080 lines with a trailer of 700 gives 700.
        if (aReport.mTrailerValid && aReport.mTrailerHasSizeY && aReport.mTrailerSizeY != 0 &&
            aReport.mTrailerSizeY < lLeader.mSizeY)
        {
            lGeometry.mHeight = aReport.mTrailerSizeY; // the lines actually sent (0: not told)
        }
        lGeometry.mOffsetX = lLeader.mOffsetX;
        lGeometry.mOffsetY = lLeader.mOffsetY;
        lGeometry.mPaddingX = lLeader.mPaddingX;
        lGeometry.mPaddingY = lLeader.mPaddingY;
        uint32_t lSize = 0;
        // When the size cannot be computed, the bytes are delivered as they came.
        if (!buffer::ComputeImageSize(lGeometry, lSize))
        {
            lImage = false; // a pixel format without a size: the bytes as they came
            lType = TnPayloadTypeRawData;
        }
    }
    // An image type whose geometry is unusable begins the block as raw data.
    buffer::BeginBlock(lBuffer, lType == TnPayloadTypeImage && !lImage ? TnPayloadTypeRawData : lType);
    lBuffer.SetBlockID(aReport.mBlockId);
    lBuffer.SetTimestamp(aReport.mLeaderInfo.mTimestamp);
    buffer::SetBlockFlags(lBuffer, aReport.mExtendedIds, false);
    // Where the main payload ends, for GatherChunks: the computed image size for images, the
    // payload length for raw data, and 0 for chunk data.
    uint64_t lMainLength = lReceived;
    if (lImage)
    {
        const TnResult lGeometryResult = buffer::SetImageGeometry(lBuffer, lGeometry);
        if (!lGeometryResult.IsOK() && lCode == TN_OK)
        {
            lCode = lGeometryResult.GetCode();
        }
        uint32_t lSize = 0;
        buffer::ComputeImageSize(lGeometry, lSize);
        lMainLength = lSize;
    }
    else if (lType == TnPayloadTypeRawData || (lType == TnPayloadTypeImage && !lImage))
    {
        // For example, a leader payload size of 5000 with 6000 bytes received and no chunks gives
        // 5000. With chunks, or without a leader payload size, all 6000 count.
        const uint64_t lLength = aReport.mLeaderPayloadSize != 0 && !aReport.mHasChunks
                                     ? std::min<uint64_t>(aReport.mLeaderPayloadSize, lReceived)
                                     : lReceived;
        // Capped at the buffer's own size, because received bytes may have run on into the chunk
        // memory.
        buffer::SetRawDataPayloadLength(lBuffer, std::min<uint64_t>(lLength, lBuffer.GetSize()));
        lMainLength = lLength;
    }
    else if (lType == TnPayloadTypeChunkData || lType == TnPayloadTypeExtendedChunkData)
    {
        // With a main length of 0, every received byte counts as chunk data when GatherChunks
        // runs.
        buffer::SetChunkDataPayloadLength(lBuffer, lReceived);
        lMainLength = 0;
    }
    else if (lType == TnPayloadTypeGenDC && lReceived > lBuffer.GetSize() && lCode == TN_OK)
    {
        // A container is walked in the buffer's own memory: one that ran on
        // into chunk memory kept apart did not fit.
        lCode = TN_BUFFER_TOO_SMALL;
    }
    // Nor is a block that ends before the image or payload it reports.
    const uint64_t lDescribed = std::max<uint64_t>(aReport.mDescribedSize, lImage ? lMainLength : 0);
    // For example, 9000 bytes received against 10000 described makes an OK block
    // TN_MISSING_PACKETS. For images, the computed image size counts as described too.
    if (lCode == TN_OK && lReceived < lDescribed)
    {
        lCode = TN_MISSING_PACKETS;
    }
    // The chunk data is gathered before EndBlock, so the buffer's chunk memory holds it from its
    // front when the layout check below runs.
    if (aReport.mHasChunks && !GatherChunks(aTarget, lMainLength, lReceived) && lCode == TN_OK)
    {
        lCode = TN_BUFFER_TOO_SMALL;
    }
    buffer::BlockEnd lEnd;
    // An OK block leaves lEnd's result at its default; a failed one gets a message from the first
    // case below that matches.
    if (lCode != TN_OK)
    {
        std::string lText;
        const std::string lBlock = "block " + std::to_string(aReport.mBlockId);
        // A block too large for its buffer loses the packets that do not
        // fit: its size is the cause to tell.
        if (lCode == TN_BUFFER_TOO_SMALL && aReport.mRequiredSize > aTarget.GetCapacity())
        {
            // A block larger than the whole target names both sizes. For example, "block 7 needs
            // at least 5000000 bytes; the buffer has 4194304".
            lText = lBlock + " needs at least " + std::to_string(aReport.mRequiredSize) + " bytes; the buffer has " +
                    std::to_string(aTarget.GetCapacity());
        }
        else if (lCode == TN_BUFFER_TOO_SMALL && lType == TnPayloadTypeGenDC)
        {
            lText = "the container of " + lBlock + " needs " + std::to_string(lReceived) +
                    " bytes of the buffer's own memory; it has " + std::to_string(lBuffer.GetSize());
        }
        else if (lCode == TN_BUFFER_TOO_SMALL && aReport.mHasChunks)
        {
            lText = "the chunk data of " + lBlock + " does not fit the buffer's " +
                    std::to_string(aTarget.mExtraSize) + " bytes of chunk memory";
        }
        else if (lCode == TN_BUFFER_TOO_SMALL)
        {
            lText = lBlock + " does not fit the buffer's " + std::to_string(aTarget.GetCapacity()) + " bytes";
        }
        else if (aReport.mMissingCount != 0 || aReport.mCounters.mLost != 0)
        {
            // Reports the lost-packet count even when the failure came from a gap alone, in which
            // case the count may be 0.
            lText = std::to_string(aReport.mCounters.mLost) + " packets of " + lBlock + " did not come";
        }
        else if (lCode == TN_MISSING_PACKETS && lReceived < lDescribed)
        {
            lText = lBlock + " ended after " + std::to_string(lReceived) + " of the " + std::to_string(lDescribed) +
                    " bytes its leader and trailer describe";
        }
        // A code without a matching case gets no text.
        lEnd.mOperationResult = lText.empty() ? TnResult(lCode) : tn::Failure(lCode, lText);
    }
    // The sizes are clamped to 32 bits. The acquired size also cannot exceed the buffer's block
    // capacity.
    lEnd.mAcquiredSize = static_cast<uint32_t>(std::min<uint64_t>(lReceived, buffer::GetBlockCapacity(lBuffer)));
    lEnd.mRequiredSize = static_cast<uint32_t>(std::min<uint64_t>(aReport.mRequiredSize, 0xFFFFFFFFu));
    lEnd.mPayloadSize = static_cast<uint32_t>(std::min<uint64_t>(lReceived, 0xFFFFFFFFu));
    lEnd.mHeaderValid = aReport.mLeaderValid;
    lEnd.mTrailerValid = aReport.mTrailerValid;
    lEnd.mChunksPresent = aReport.mHasChunks;
    // Ends the block once, so the checks below can read the payload as received (GenDC, chunk
    // layout). Each of them ends the block again, with the same sizes but a new result.
    buffer::EndBlock(lBuffer, lEnd);
    // What the payload itself says it holds, once the buffer reads it as received.
    const ITnGenericDataContainer *lContainer = lCode == TN_OK && lType == TnPayloadTypeGenDC ? lBuffer.GetGenDC() : nullptr;
    const uint64_t lDescriptor = lContainer != nullptr ? lContainer->GetDescriptorSize() : 0;
    // Saturates instead of wrapping. For example, a descriptor of 100 with a data size of
    // UINT64_MAX gives UINT64_MAX, which exceeds lReceived, rather than 99.
    const uint64_t lContained =
        lContainer != nullptr ? lDescriptor + std::min(lContainer->GetDataSize(), UINT64_MAX - lDescriptor) : 0;
    // At most one of the three checks replaces the result, the first that applies. The chunk
    // layout check runs only on OK blocks with chunks.
    if (lCode == TN_OK && aReport.mHasChunks && !buffer::HasWholeChunkLayout(lBuffer))
    {
        // Chunks that do not walk back to the payload's start: a tag that
        // names bytes the block does not have, or bytes that belong to none.
        lEnd.mOperationResult = tn::Failure(TN_INVALID_DATA_FORMAT, "the chunk data of block " +
                                                                       std::to_string(aReport.mBlockId) +
                                                                       " does not walk back to the payload's start");
        buffer::EndBlock(lBuffer, lEnd);
    }
    else if (lContained > lReceived)
    {
        // A container whose descriptor and data reach past the bytes that came.
        lEnd.mOperationResult =
            tn::Failure(TN_MISSING_PACKETS, "the container of block " + std::to_string(aReport.mBlockId) +
                                                " describes " + std::to_string(lContained) + " bytes; " +
                                                std::to_string(lReceived) + " came");
        // The container claims more bytes than arrived, so the block counts as having missing
        // packets.
        buffer::EndBlock(lBuffer, lEnd);
    }
    else if (lContainer != nullptr && !lContainer->IsValid())
    {
        // One that came whole but does not hold together: headers, offsets
        // or sizes outside its bytes, parts that share data, or a part whose
        // image needs more bytes than its data holds.
        lEnd.mOperationResult = tn::Failure(TN_INVALID_DATA_FORMAT, "the container of block " +
                                                                       std::to_string(aReport.mBlockId) +
                                                                       " is not valid");
        // The container arrived whole, but its contents do not hold together, so the data format
        // is invalid.
        buffer::EndBlock(lBuffer, lEnd);
    }
    // The per-block packet counters go to the buffer whatever its result.
    buffer::PacketStatistics lPackets;
    lPackets.mPacketsRecovered = aReport.mCounters.mRecovered;
    lPackets.mPacketsRecoveredSingleResend = aReport.mCounters.mRecoveredSingleResend;
    lPackets.mResendGroupsRequested = aReport.mCounters.mResendGroupsRequested;
    lPackets.mResendPacketsRequested = aReport.mCounters.mResendPacketsRequested;
    lPackets.mLostPackets = aReport.mCounters.mLost;
    lPackets.mIgnoredPackets = aReport.mCounters.mIgnored;
    lPackets.mRedundantPackets = aReport.mCounters.mRedundant;
    lPackets.mPacketsOutOfOrder = aReport.mCounters.mOutOfOrder;
    buffer::SetPacketStatistics(lBuffer, lPackets);
    // Each missing range goes to the buffer as the first and last packet it covers.
    for (size_t lIndex = 0; lIndex < aReport.mMissingCount; ++lIndex)
    {
        buffer::AddMissingPacketGroup(lBuffer, aReport.mMissing[lIndex].mFirst, aReport.mMissing[lIndex].mLast);
    }
    const uint64_t lNow = NowUs();
    lBuffer.SetReceptionTime(lNow);
    // The statistics are read before Complete and noted for ReadPublished. A reader that sees this
    // buffer retrieved then waits for statistics published after this note.
    const gev::TnGvspReceiveStatistics lPublished = mReceiver.GetStatistics().mAssembly;
    NoteHandOver(FinishedBlocks(lPublished));
    mRates.Note(lNow, {lPublished.mBlocksCompleted, lPublished.mBytes});
    // From here on the buffer belongs to retrieval and the sinks; nothing above may move below
    // this call.
    Complete(&lBuffer);
}
} // namespace stream
} // namespace tn

using tn::stream::GevStreamCore;
using tn::stream::OpenRequest;

namespace
{
GevStreamCore &Core(const TnStreamGEV &aStream)
{
    // The core of every TnStreamGEV is the GevStreamCore that its constructor creates.
    return *static_cast<GevStreamCore *>(aStream.GetCore());
}

// The device's address and control port from its information.
TnResult FromInfo(const TnDeviceInfo *aDeviceInfo, OpenRequest &aRequest)
{
    // Null information fails the cast as well; the message tells a missing device apart from one
    // of another kind.
    const TnDeviceInfoGEV *lInfo = dynamic_cast<const TnDeviceInfoGEV *>(aDeviceInfo);
    if (lInfo == nullptr)
    {
        return tn::Failure(TN_INVALID_PARAMETER, aDeviceInfo == nullptr
                                                             ? "Open: no device information"
                                                             : "Open: the device is no GigE Vision device");
    }
    if (lInfo->mIPAddress == 0)
    {
        return tn::Failure(TN_INVALID_PARAMETER, "Open: the device has no IP address");
    }
    // A non-null result is the reason the address cannot be a host's, and it is quoted in the
    // message.
    if (const char *lNot = tn::gev::NotAHostAddress(lInfo->mIPAddress, lInfo->mSubnetMask))
    {
        return tn::Failure(TN_INVALID_PARAMETER, "Open: the device's address " +
                                                     tn::gev::FormatIPv4(lInfo->mIPAddress) +
                                                     " is no device's address (" + lNot + ")");
    }
    aRequest.mDeviceAddress = lInfo->mIPAddress;
    // A control port of 0 in the information means the standard GVCP port.
    aRequest.mDeviceControlPort = lInfo->mControlPort != 0 ? lInfo->mControlPort : tn::gev::kGvcpPort;
    // The multicast overload moves this address to the multicast interface afterwards.
    aRequest.mLocalAddress = lInfo->mLocalAddress;
    return TnResult(TN_OK);
}

TnResult ParseAddress(const TnString &aText, const char *aWhat, bool aEmptyAllowed, uint32_t &aAddress)
{
    const std::string lText = tn::ToString(aText);
    // Zeroed first, so every failure, and an allowed empty text, leaves 0, which means "not given"
    // elsewhere.
    aAddress = 0;
    if (lText.empty() && aEmptyAllowed)
    {
        return TnResult(TN_OK);
    }
    if (!tn::gev::ParseIPv4(lText, aAddress) || aAddress == 0)
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                                   std::string("Open: the ") + aWhat + " '" + lText + "' is no IPv4 address");
    }
    return TnResult(TN_OK);
}

TnResult Multicast(const TnString &aText, OpenRequest &aRequest)
{
    TnResult lResult = ParseAddress(aText, "multicast address", false, aRequest.mMulticastAddress);
    if (lResult.IsOK() && (aRequest.mMulticastAddress >> 28) != 0xE)
    {
        lResult =
            tn::Failure(TN_INVALID_PARAMETER, "Open: " + tn::ToString(aText) + " is no multicast address");
    }
    return lResult;
}
} // namespace

TnStreamGEV::TnStreamGEV() : TnStream(new GevStreamCore())
{
}

TnStreamGEV::~TnStreamGEV()
{
    // Closing tells sinks and pipelines about this stream: while it is whole.
    GetCore()->Shutdown();
}

TnResult TnStreamGEV::Open(const TnDeviceInfo *aDeviceInfo)
{
    // An inherited stream belongs to the parent process and never opens here.
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::Open");
    }
    // Calls the overload with local port 0 and that overload's defaults for the channel, the
    // unused text and the capacity.
    return Open(aDeviceInfo, 0);
}

TnResult TnStreamGEV::Open(const TnDeviceInfo *aDeviceInfo, uint16_t aLocalPort, uint16_t aChannel, const TnString &,
                           uint32_t aBuffersCapacity)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::Open");
    }
    OpenRequest lRequest;
    TnResult lResult = FromInfo(aDeviceInfo, lRequest);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lRequest.mLocalPort = aLocalPort;
    lRequest.mChannel = aChannel;
    // A capacity of 0 passes through here; the core's Open refuses it.
    lRequest.mCapacity = aBuffersCapacity;
    return Core(*this).Open(lRequest);
}

TnResult TnStreamGEV::Open(const TnDeviceInfo *aDeviceInfo, const TnString &aMulticastAddr, uint16_t aDataPort,
                           uint16_t aChannel, const TnString &, uint32_t aBuffersCapacity)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::Open");
    }
    OpenRequest lRequest;
    TnResult lResult = FromInfo(aDeviceInfo, lRequest);
    if (lResult.IsOK())
    {
        lResult = Multicast(aMulticastAddr, lRequest);
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    // The local address from the device information becomes the interface. mLocalAddress is
    // cleared because a multicast stream has no unicast local address.
    lRequest.mMulticastInterface = lRequest.mLocalAddress;
    lRequest.mLocalAddress = 0;
    lRequest.mLocalPort = aDataPort;
    lRequest.mChannel = aChannel;
    lRequest.mCapacity = aBuffersCapacity;
    return Core(*this).Open(lRequest);
}

TnResult TnStreamGEV::Open(const TnString &aIPAddress)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::Open");
    }
    return Open(aIPAddress, 0);
}

TnResult TnStreamGEV::Open(const TnString &aIPAddress, uint16_t aLocalPort, uint16_t aChannel,
                           const TnString &aLocalIPAddress, uint32_t aBuffersCapacity)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::Open");
    }
    OpenRequest lRequest;
    // The device address is required, while an empty local address is allowed and leaves 0, so
    // Open uses the route.
    TnResult lResult = ParseAddress(aIPAddress, "device address", false, lRequest.mDeviceAddress);
    if (lResult.IsOK())
    {
        lResult = ParseAddress(aLocalIPAddress, "local address", true, lRequest.mLocalAddress);
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lRequest.mLocalPort = aLocalPort;
    lRequest.mChannel = aChannel;
    lRequest.mCapacity = aBuffersCapacity;
    return Core(*this).Open(lRequest);
}

TnResult TnStreamGEV::Open(const TnString &aIPAddress, const TnString &aMulticastAddr, uint16_t aDataPort,
                           uint16_t aChannel, const TnString &aLocalIPAddress, uint32_t aBuffersCapacity)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::Open");
    }
    OpenRequest lRequest;
    TnResult lResult = ParseAddress(aIPAddress, "device address", false, lRequest.mDeviceAddress);
    if (lResult.IsOK())
    {
        lResult = Multicast(aMulticastAddr, lRequest);
    }
    if (lResult.IsOK())
    {
        // For multicast, the local address text names the interface instead.
        lResult = ParseAddress(aLocalIPAddress, "local address", true, lRequest.mMulticastInterface);
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lRequest.mLocalPort = aDataPort;
    lRequest.mChannel = aChannel;
    lRequest.mCapacity = aBuffersCapacity;
    return Core(*this).Open(lRequest);
}

TnStreamType TnStreamGEV::GetType() const
{
    return TnStreamTypeGEV;
}

TnDataReceiverType TnStreamGEV::GetDataReceiverType() const
{
    // The receiver says what takes the datagrams now (a closed one: the
    // socket).
    return Core(*this).GetReceiver().GetKind() == tn::gev::TnGvspReceiverKind::kPacketRing
               ? TnDataReceiverTypeTarnDriver
               : TnDataReceiverTypeUserMode;
}

TnResult TnStreamGEV::FlushPacketQueue()
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::FlushPacketQueue");
    }
    return Core(*this).Flush();
}

bool TnStreamGEV::GetWaitForFirstPacketOfBlockToStart() const
{
    if (GetCore()->IsInherited())
    {
        return false;
    }
    // Read even while closed: the value set last, or false at first.
    return Core(*this).GetSettings().mRequireLeader;
}

TnResult TnStreamGEV::SetWaitForFirstPacketOfBlockToStart(bool aWaitForFirstPacketOfBlockToStart)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::SetWaitForFirstPacketOfBlockToStart");
    }
    // Refused while closed; when open, SetSettings passes the new policy to the running receiver.
    if (!IsOpen())
    {
        return tn::Failure(TN_NOT_CONNECTED, "SetWaitForFirstPacketOfBlockToStart: the stream is not open");
    }
    GevStreamCore &lCore = Core(*this);
    tn::stream::GevSettings lSettings = lCore.GetSettings();
    lSettings.mRequireLeader = aWaitForFirstPacketOfBlockToStart;
    lCore.SetSettings(lSettings);
    return TnResult(TN_OK);
}

uint16_t TnStreamGEV::GetLocalPort() const
{
    if (GetCore()->IsInherited())
    {
        return 0;
    }
    // The port the receiver actually bound, which may differ from a requested 0.
    return IsOpen() ? Core(*this).GetReceiver().GetLocalPort() : 0;
}

uint16_t TnStreamGEV::GetSpecificLocalPort() const
{
    if (GetCore()->IsInherited())
    {
        return 0;
    }
    GevStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mAddressMutex);
    // The port requested at Open, which StopReceiver clears. A closed stream shows 0.
    return IsOpen() ? lCore.mSpecificPort : 0;
}

TnString TnStreamGEV::GetLocalIPAddress() const
{
    GevStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mAddressMutex);
    // The address is shown only while the stream is open, as dotted text; a closed stream or an
    // unknown address gives "".
    return IsOpen() && lCore.mLocalAddress != 0 ? TnString(tn::gev::FormatIPv4(lCore.mLocalAddress).c_str())
                                                : TnString("");
}

TnString TnStreamGEV::GetMulticastIPAddress() const
{
    GevStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mAddressMutex);
    return IsOpen() && lCore.mMulticastAddress != 0 ? TnString(tn::gev::FormatIPv4(lCore.mMulticastAddress).c_str())
                                                    : TnString("");
}

TnString TnStreamGEV::GetDeviceIPAddress() const
{
    GevStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mAddressMutex);
    return IsOpen() && lCore.mDeviceAddress != 0 ? TnString(tn::gev::FormatIPv4(lCore.mDeviceAddress).c_str())
                                                 : TnString("");
}

uint32_t TnStreamGEV::GetUserModeDataReceiverThreadPriority() const
{
    if (GetCore()->IsInherited())
    {
        return 0;
    }
    // Read from the receiver whether or not the stream is open.
    return Core(*this).GetReceiver().GetSocketPriority();
}

TnResult TnStreamGEV::SetUserModeDataReceiverThreadPriority(uint32_t aPriority)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::SetUserModeDataReceiverThreadPriority");
    }
    if (aPriority > tn::stream::kMaxPriority)
    {
        return tn::Failure(TN_INVALID_PARAMETER, "SetUserModeDataReceiverThreadPriority: the priority is "
                                                         "0 to 99");
    }
    GevStreamCore &lCore = Core(*this);
    // The receiver gives the priority to its thread while the socket takes
    // the data, not while the packet ring does.
    if (!lCore.GetReceiver().SetSocketPriority(aPriority))
    {
        // The receiver refused the priority; TN_THREAD_ERROR reports that.
        return tn::Failure(TN_THREAD_ERROR, "SetUserModeDataReceiverThreadPriority: the system refused "
                                                    "the priority");
    }
    return TnResult(TN_OK);
}

TnResult TnStreamGEV::GetUserModeSocketRxBufferSize(uint32_t &aSize)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::GetUserModeSocketRxBufferSize");
    }
    aSize = 0;
    if (!IsOpen())
    {
        return tn::Failure(TN_NOT_CONNECTED, "GetUserModeSocketRxBufferSize: the stream is not open");
    }
    // Only the socket receiver has a socket buffer whose size means anything here.
    if (GetDataReceiverType() != TnDataReceiverTypeUserMode)
    {
        return tn::Failure(TN_NOT_SUPPORTED, "GetUserModeSocketRxBufferSize: the packet ring receives the "
                                                     "stream's data, not the socket");
    }
    return Core(*this).GetReceiver().GetSocketBufferSize(aSize);
}

TnResult TnStreamGEV::SetUserModeSocketRxBufferSize(uint32_t aSize)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::SetUserModeSocketRxBufferSize");
    }
    if (IsOpen())
    {
        // Open reads this size only when it opens, so a change while open could never take effect.
        return tn::Failure(TN_NETWORK_CONFIG_ERROR, "SetUserModeSocketRxBufferSize: set it before opening");
    }
    // Sizes beyond the machine's memory and swap are refused; the socket may still grant less when
    // the stream opens.
    if (!tn::MemoryFits(1, aSize))
    {
        return tn::Failure(TN_NOT_ENOUGH_MEMORY,
                                   "SetUserModeSocketRxBufferSize: more than the machine's memory and swap");
    }
    Core(*this).mSocketBufferSize = aSize;
    return TnResult(TN_OK);
}

TnResult TnStreamGEV::SetUserModeRxPacketBufferSize(uint32_t aSize)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamGEV::SetUserModeRxPacketBufferSize");
    }
    if (IsOpen())
    {
        return tn::Failure(TN_NETWORK_CONFIG_ERROR, "SetUserModeRxPacketBufferSize: set it before opening");
    }
    // For example, 1500 becomes 17000 and 65535 becomes 65500.
    Core(*this).mPacketBufferSize =
        std::max(tn::stream::kMinPacketBufferSize, std::min(aSize, tn::stream::kMaxPacketBufferSize));
    return TnResult(TN_OK);
}

TnResult TnStreamGEV::IsDriverInstalled(TnString &aIPAddress, bool &aInstalled, const TnString &)
{
    aInstalled = false;
    uint32_t lAddress = 0;
    // aInstalled stays false on a parse failure. The third parameter is not used.
    if (!tn::gev::ParseIPv4(tn::ToString(aIPAddress), lAddress))
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                                   "IsDriverInstalled: '" + tn::ToString(aIPAddress) + "' is no IPv4 address");
    }
    // True when a packet ring can open on the local address that the route to aIPAddress leaves
    // from.
    aInstalled = tn::gev::CanOpenPacketRing(tn::gev::LocalAddressFor(lAddress));
    return TnResult(TN_OK);
}
