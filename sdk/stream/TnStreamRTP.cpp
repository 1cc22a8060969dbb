/*
 * Receives an RTP stream into the SDK's buffers. RtpStreamCore links the shared stream core to an
 * RTP receiver and serves as that receiver's frame provider. TnStreamRTP's public methods check
 * addresses and image geometry, then pass them to the core. The expected payload is set through
 * Expect. Open copies the settings into a receiver config, opens and starts the receiver, and only
 * then marks the stream open. On the receive thread, AcquireFrame lends a queued buffer and
 * FinishFrame fills in its block data and completes it. The settings and counters are exposed as a
 * GenICam register image, and mMutex guards the settings, the expected payload and the open
 * addresses.
 */
#include "TnStreamRTP.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TnBufferInternal.h"
#include "TnByteOrder.h"
#include "TnCheckedSize.h"
#include "TnGenICamInternal.h"
#include "TnGevAddress.h"
#include "TnRtpReceiver.h"
#include "TnStreamCore.h"
#include "TnStreamXml.h"
#include "TnText.h"
#include "TnThreads.h"

namespace tn
{
namespace stream
{
namespace
{
// Passed to SetOpen as the open stream's capacity.
constexpr uint32_t kCapacity = 64;
// The highest value SetThreadPriority accepts, matching its error text of 0 to 99.
constexpr uint32_t kMaxPriority = 99;
// 32 << 20 is 33,554,432 bytes (32 MiB), the socket buffer size put into every receiver config by
// Open.
constexpr int kSocketBufferSize = 32 << 20;
// A thread waiting for the next buffer is woken this long before its frame
// is expected to complete.
constexpr uint32_t kNearlyDoneLeadUs = 60;

// The parameters' registers (see TnStreamRTP.xml).
enum : uint32_t
{
    // These are byte offsets into the register image. The four settings are 4-byte registers below
    // kSettingsEnd, the counters are 8-byte values from kRegCounters, and kRegisterSpace ends just
    // after the 4-byte reset register.
    kRegReorderTolerance = 0x000,
    kRegFrameTimeout = 0x004,
    kRegBatchSize = 0x008,
    kRegCoalesce = 0x00C,
    kSettingsEnd = 0x010,
    kRegCounters = 0x100,
    // This is a count, not an offset: 19 counters of 8 bytes run from 0x100 to 0x198, below the
    // reset register.
    kCounterCount = 19,
    kRegResetStatistics = 0x400,
    kRegisterSpace = 0x404
};

// The user-settable values. The write lambda keeps them in range: tolerance at most 1 s, timeout 1
// ms to 60 s, batch 1 to 1024, coalescing at most 10 ms.
struct RtpSettings
{
    uint32_t mReorderToleranceUs = 2000;
    uint32_t mFrameTimeoutUs = 1000000;
    uint32_t mBatchSize = 64;
    uint32_t mCoalesceUs = 50;
};

// An IPv4 address in dotted form; empty text is 0 when aEmptyAllowed.
TnResult ParseAddress(const TnString &aText, const char *aWhat, bool aEmptyAllowed, uint32_t &aAddress)
{
    // aAddress is cleared first, so on failure it is left at 0.
    const std::string lText = tn::ToString(aText);
    aAddress = 0;
    if (lText.empty() && aEmptyAllowed)
    {
        return TnResult(TN_OK);
    }
    if (!gev::ParseIPv4(lText, aAddress))
    {
        return Failure(TN_INVALID_PARAMETER, std::string("Open: the ") + aWhat + " '" + lText + "' is no IPv4 address");
    }
    return TnResult(TN_OK);
}

// Maps 0 back to empty text, the reverse of ParseAddress's empty-as-0 rule.
TnString AddressText(uint32_t aAddress)
{
    return aAddress != 0 ? TnString(gev::FormatIPv4(aAddress).c_str()) : TnString("");
}

// The frames finished, whatever became of them: each frame the receiver
// hands over counts once among these before it does.
uint64_t FinishedFrames(const gev::TnRtpReceiveStatistics &aStatistics)
{
    return aStatistics.mFramesCompleted + aStatistics.mFramesFailed + aStatistics.mFramesAborted;
}
} // namespace

// Lends queued buffers to the receive thread and turns each frame report into a completed buffer;
// as the Engine, it aborts blocks by aborting the receiver's frames.
class RtpStreamCore : public StreamCore, public Engine, public gev::TnRtpFrameProvider
{
public:
    RtpStreamCore();
    ~RtpStreamCore() override;

    /// Opens the receiver with the addresses of aConfig and the settings.
    TnResult Open(gev::TnRtpReceiverConfig aConfig);

    /// What frames to expect, from the next one on.
    void Expect(const gev::TnRtpAssemblerConfig &aExpected);

    // Engine
    void AbortBlocks() override { mReceiver.AbortFrames(false); }

    // Frame provider (receive thread)
    bool AcquireFrame(gev::TnGvspBlockTarget &aTarget) override;
    // Called on the receive thread once a frame that AcquireFrame lent has ended, whatever the
    // outcome.
    void FinishFrame(const gev::TnGvspBlockTarget &aTarget, const gev::TnRtpFrameReport &aReport) override;
    // mContext holds the TnBuffer that AcquireFrame stored, and a frame handed back unfilled goes
    // straight back through Return.
    void ReturnFrame(const gev::TnGvspBlockTarget &aTarget) override { Return(static_cast<TnBuffer *>(aTarget.mContext)); }
    // Called kNearlyDoneLeadUs before the frame is expected to complete, so a waiting thread is
    // woken early.
    void OnFrameNearlyDone(const gev::TnGvspBlockTarget &) override { Anticipate(); }

    gev::TnRtpReceiver &GetReceiver() { return mReceiver; }

    // Returns a copy taken under the lock, so callers can change it without holding mMutex.
    RtpSettings GetSettings() const
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        return mSettings;
    }
    void SetSettings(const RtpSettings &aSettings);
    /// Fills the parameters' zero-filled register image: settings, counters.
    void ReadRegisters(uint8_t *aImage);

    // Stored by SetThreadPriority; Open applies it to the new receive thread only when it is not
    // 0.
    std::atomic<uint32_t> mPriority{0};

    // What the open stream uses.
    mutable std::mutex mMutex;
    // Set only after the receiver opens and cleared by StopReceiver; 0 means none, which
    // AddressText shows as empty text.
    uint32_t mMulticastAddress = 0;
    uint32_t mServerAddress = 0;
    uint16_t mServerPort = 0;

protected:
    void ResetReceiverStatistics() override { mReceiver.ResetStatistics(); }
    void StopReceiver() override;
    std::string DescribeSilence() override;

private:
    /// The assembler's settings: what is expected and the times (mMutex held).
    gev::TnRtpAssemblerConfig Assembly() const;

    // Guarded by mMutex, and always replaced whole.
    RtpSettings mSettings;
    // Payload and geometry from PrepareFor and the like, without the times that Assembly adds.
    gev::TnRtpAssemblerConfig mExpected;
    // Reset by Open and incremented before use in FinishFrame, so the first frame gets block id 1.
    uint64_t mFrames = 0; // frames finished since opening (the block ids)
    gev::TnRtpReceiver mReceiver;
};

namespace
{
/// The parameters' port: the register image of the stream's settings and
/// statistics, the receiver's own write rules, and the statistics' reset.
std::shared_ptr<genicam::IPort> RtpParameterPort(RtpStreamCore &aCore)
{
    // Starts from the current settings and applies each written value with clamping, ignoring
    // unknown offsets, then calls SetSettings once. For example, writing 5 to the frame timeout
    // stores 1000, and writing 0 to the batch size stores 1.
    auto lWrite = [&aCore](const std::vector<std::pair<uint32_t, uint32_t>> &aValues) {
        RtpSettings lSettings = aCore.GetSettings();
        for (const auto &lValue : aValues)
        {
            switch (lValue.first)
            {
            case kRegReorderTolerance:
                lSettings.mReorderToleranceUs = std::min<uint32_t>(lValue.second, 1000000);
                break;
            case kRegFrameTimeout:
                lSettings.mFrameTimeoutUs = std::max<uint32_t>(1000, std::min<uint32_t>(lValue.second, 60000000));
                break;
            case kRegBatchSize:
                lSettings.mBatchSize = std::max<uint32_t>(1, std::min<uint32_t>(lValue.second, 1024));
                break;
            case kRegCoalesce:
                lSettings.mCoalesceUs = std::min<uint32_t>(lValue.second, 10000);
                break;
            default:
                break;
            }
        }
        aCore.SetSettings(lSettings);
    };
    // Passes the image size, the writable settings range from kRegReorderTolerance to kSettingsEnd
    // and the reset register; reads fill a fresh image through ReadRegisters.
    return NewParameterPort(
        aCore, kRegisterSpace, kRegReorderTolerance, kSettingsEnd, kRegResetStatistics,
        [&aCore](uint8_t *aImage) { aCore.ReadRegisters(aImage); }, lWrite);
}
} // namespace

// The parameter port captures this object, so the parameters must be cleared before any member
// goes away, as the destructor does.
RtpStreamCore::RtpStreamCore()
{
    TnResult lResult;
    SetParameters(genicam::CreateParameterArray(StreamRtpXml(), RtpParameterPort(*this), lResult));
}

RtpStreamCore::~RtpStreamCore()
{
    // The parameters' port refers to this object: they go first.
    SetParameters(nullptr);
    // Closing after the parameters are gone means no register read can reach the receiver while it
    // shuts down.
    mReceiver.Close();
}

// Overlays the current times and the fixed lead on mExpected; the caller holds mMutex.
gev::TnRtpAssemblerConfig RtpStreamCore::Assembly() const
{
    gev::TnRtpAssemblerConfig lConfig = mExpected;
    lConfig.mReorderToleranceUs = mSettings.mReorderToleranceUs;
    lConfig.mFrameTimeoutUs = mSettings.mFrameTimeoutUs;
    lConfig.mNearlyDoneLeadUs = kNearlyDoneLeadUs;
    return lConfig;
}

// The receiver gets only the two times here. Batch size and coalescing take effect at the next
// Open, since only Open copies them.
void RtpStreamCore::SetSettings(const RtpSettings &aSettings)
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mSettings = aSettings;
    }
    // Called outside the lock, so the receiver is never entered while mMutex is held here.
    mReceiver.SetTimes(aSettings.mReorderToleranceUs, aSettings.mFrameTimeoutUs);
}

// The expectation is always stored. A running receiver takes it at once, and a closed stream picks
// it up through Assembly on the next Open.
void RtpStreamCore::Expect(const gev::TnRtpAssemblerConfig &aExpected)
{
    gev::TnRtpAssemblerConfig lConfig;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mExpected = aExpected;
        lConfig = Assembly();
    }
    if (IsOpen())
    {
        mReceiver.SetAssembly(lConfig);
    }
}

// Order of steps: copy the settings, open the receiver, record the addresses, start the thread,
// and only then mark the stream open.
TnResult RtpStreamCore::Open(gev::TnRtpReceiverConfig aConfig)
{
    if (IsOpen())
    {
        return Failure(TN_STATE_ERROR, "Open: the stream is open already");
    }
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // Copying all settings under one lock gives a consistent set even while parameter writes
        // are going on.
        aConfig.mSocketBufferSize = kSocketBufferSize;
        aConfig.mBatchSize = mSettings.mBatchSize;
        aConfig.mCoalesceUs = mSettings.mCoalesceUs;
        aConfig.mAssembler = Assembly();
        mFrames = 0;
    }
    // This object becomes the receiver's frame provider, so its callbacks may run from here on.
    TnResult lResult = mReceiver.Open(aConfig, this);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    {
        // Addresses are recorded only after a successful open, so a failed open leaves them at 0.
        std::lock_guard<std::mutex> lLock(mMutex);
        mMulticastAddress = aConfig.mMulticastAddress;
        mServerAddress = aConfig.mServerAddress;
        mServerPort = aConfig.mServerPort;
    }
    // The receiver runs before the stream counts as open: nothing reaches
    // it from other threads (an abort) while its thread starts.
    lResult = mReceiver.Start();
    if (!lResult.IsOK())
    {
        // Closes the opened receiver and clears the addresses just recorded.
        StopReceiver();
        return lResult;
    }
    SetOpen(kCapacity, 0, this);
    // A priority of 0 leaves the new thread's priority unchanged.
    if (mPriority.load() != 0)
    {
        tn::SetThreadPriority(mReceiver.GetThreadHandle(), mPriority.load());
    }
    return TnResult(TN_OK);
}

// The receiver is closed before the addresses are cleared, so the getters report no addresses only
// once it has closed.
void RtpStreamCore::StopReceiver()
{
    mReceiver.Close();
    std::lock_guard<std::mutex> lLock(mMutex);
    mMulticastAddress = 0;
    mServerAddress = 0;
    mServerPort = 0;
}

// Returns an empty string unless the stream is open and no packet has arrived. With a TCP server
// it names the server; otherwise it names the multicast group, or the receiver's local address,
// and the local port.
std::string RtpStreamCore::DescribeSilence()
{
    if (!IsOpen() || mReceiver.GetStatistics().mAssembly.mPackets != 0)
    {
        return std::string();
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mServerAddress != 0)
    {
        return "no packet has come from the RTP server " + gev::FormatIPv4(mServerAddress) + ":" +
               std::to_string(mServerPort);
    }
    const uint32_t lAddress = mMulticastAddress != 0 ? mMulticastAddress : mReceiver.GetLocalAddress();
    return "no packet has come to " + gev::FormatIPv4(lAddress) + ":" + std::to_string(mReceiver.GetLocalPort()) +
           ", where the stream listens: is the sender sending there?";
}

// Returns false when no buffer is queued. The target is reset before filling so nothing from an
// earlier frame remains, and mContext carries the buffer to FinishFrame or ReturnFrame.
bool RtpStreamCore::AcquireFrame(gev::TnGvspBlockTarget &aTarget)
{
    TnBuffer *lBuffer = Take();
    if (lBuffer == nullptr)
    {
        return false;
    }
    aTarget = gev::TnGvspBlockTarget();
    aTarget.mData = lBuffer->GetDataPointer();
    aTarget.mSize = lBuffer->GetSize();
    aTarget.mContext = lBuffer;
    return true;
}

// Fills the buffer in order: block start, id, timestamp, geometry or raw length, block end with
// the result, packet counts and reception time. It then notes the hand-over and completes the
// buffer.
void RtpStreamCore::FinishFrame(const gev::TnGvspBlockTarget &aTarget, const gev::TnRtpFrameReport &aReport)
{
    TnBuffer &lBuffer = *static_cast<TnBuffer *>(aTarget.mContext);
    // Payload and geometry come from the receiver's current assembly settings.
    const gev::TnRtpAssemblerConfig &lConfig = mReceiver.GetAssembly();
    uint32_t lCode = aReport.mResult;
    // Any payload other than raw video or H.264 is delivered as raw data.
    TnPayloadType lType = TnPayloadTypeRawData;
    if (lConfig.mPayload == gev::TnRtpPayload::RawVideo)
    {
        lType = TnPayloadTypeImage;
    }
    else if (lConfig.mPayload == gev::TnRtpPayload::H264)
    {
        lType = TnPayloadTypeH264;
    }
    buffer::BeginBlock(lBuffer, lType);
    lBuffer.SetBlockID(++mFrames);
    lBuffer.SetTimestamp(aReport.mTimestamp);
    if (lType == TnPayloadTypeImage)
    {
        buffer::ImageGeometry lGeometry;
        lGeometry.mPixelType = static_cast<TnPixelType>(lConfig.mPixelType);
        lGeometry.mWidth = lConfig.mWidth;
        lGeometry.mHeight = lConfig.mHeight;
        lGeometry.mPaddingX = lConfig.mPaddingX;
        const TnResult lGeometryResult = buffer::SetImageGeometry(lBuffer, lGeometry);
        // A geometry failure replaces only an OK code, so a receive failure reported by the
        // receiver is kept.
        if (!lGeometryResult.IsOK() && lCode == TN_OK)
        {
            lCode = lGeometryResult.GetCode();
        }
    }
    else if (lType == TnPayloadTypeRawData)
    {
        // The raw length is capped at the buffer's size.
        buffer::SetRawDataPayloadLength(lBuffer, std::min<uint64_t>(aReport.mSize, lBuffer.GetSize()));
    }
    buffer::BlockEnd lEnd;
    if (lCode != TN_OK)
    {
        std::string lText;
        // Three codes get an explanatory text; any other failure code is passed on without text.
        if (lCode == TN_MISSING_PACKETS)
        {
            lText = std::to_string(aReport.mLost) + " packets of the frame with RTP timestamp " +
                    std::to_string(aReport.mTimestamp) + " did not come, or not in order";
        }
        else if (lCode == TN_BUFFER_TOO_SMALL)
        {
            lText = "the frame needs " + std::to_string(aReport.mRequiredSize) + " bytes; the buffer has " +
                    std::to_string(aTarget.mSize);
        }
        else if (lCode == TN_INVALID_DATA_FORMAT)
        {
            lText = "the frame's packets do not fit the payload the stream expects";
        }
        lEnd.mOperationResult = lText.empty() ? TnResult(lCode) : tn::Failure(lCode, lText);
    }
    // For example, if the report has 5000 bytes and the target 4096, the payload is 4096, and the
    // acquired size may shrink further to the block capacity.
    const uint32_t lSize = static_cast<uint32_t>(std::min<uint64_t>(aReport.mSize, aTarget.mSize));
    lEnd.mAcquiredSize = std::min(lSize, buffer::GetBlockCapacity(lBuffer));
    // 64-bit sizes above 0xFFFFFFFF are clamped rather than truncated.
    lEnd.mRequiredSize = static_cast<uint32_t>(std::min<uint64_t>(aReport.mRequiredSize, 0xFFFFFFFFu));
    lEnd.mPayloadSize = lSize;
    // The header counts as valid once any packet came. The trailer is valid only on the receiver's
    // own OK, even if geometry setup failed.
    lEnd.mHeaderValid = aReport.mPackets != 0;
    lEnd.mTrailerValid = aReport.mResult == TN_OK;
    buffer::EndBlock(lBuffer, lEnd);
    buffer::PacketStatistics lPackets;
    lPackets.mLostPackets = aReport.mLost;
    lPackets.mRedundantPackets = aReport.mRedundant;
    lPackets.mPacketsOutOfOrder = aReport.mOutOfOrder;
    buffer::SetPacketStatistics(lBuffer, lPackets);
    lBuffer.SetReceptionTime(NowUs());
    // The finished-frame count is noted before Complete, which matches the rule that each frame
    // counts as finished before it is handed over.
    NoteHandOver(FinishedFrames(mReceiver.GetStatistics().mAssembly));
    Complete(&lBuffer);
}

void RtpStreamCore::ReadRegisters(uint8_t *aImage)
{
    // The receiver statistics go through ReadPublished, together with the finished-frame count of
    // each read.
    const gev::TnRtpReceiverStatistics lStatistics =
        ReadPublished([this] { return mReceiver.GetStatistics(); },
                      [](const gev::TnRtpReceiverStatistics &aRead) { return FinishedFrames(aRead.mAssembly); });
    const gev::TnRtpReceiveStatistics &lAssembly = lStatistics.mAssembly;
    {
        // The settings are read under mMutex, so the four registers come from one consistent set.
        std::lock_guard<std::mutex> lLock(mMutex);
        PutU32(aImage + kRegReorderTolerance, mSettings.mReorderToleranceUs);
        PutU32(aImage + kRegFrameTimeout, mSettings.mFrameTimeoutUs);
        PutU32(aImage + kRegBatchSize, mSettings.mBatchSize);
        PutU32(aImage + kRegCoalesce, mSettings.mCoalesceUs);
    }
    // The order fixes each counter's register at kRegCounters + 8 × index. For example,
    // mPacketsLost has index 10, at 0x150.
    const uint64_t lCounters[kCounterCount] = {lAssembly.mFramesCompleted,  lAssembly.mFramesFailed,
                                               lAssembly.mFramesAborted,    lAssembly.mFramesDropped,
                                               lAssembly.mFramesTooSmall,   GetPipelineDrops(),
                                               lAssembly.mPackets,          lAssembly.mBytes,
                                               lAssembly.mPacketsInPlace,   lAssembly.mPacketsCopied,
                                               lAssembly.mPacketsLost,      lAssembly.mPacketsOutOfOrder,
                                               lAssembly.mPacketsRedundant, lAssembly.mPacketsIgnored,
                                               lAssembly.mMalformedPackets, lStatistics.mTruncated,
                                               lStatistics.mSocketDrops,    lAssembly.mSourceChanges,
                                               lStatistics.mConnections};
    for (uint32_t lIndex = 0; lIndex < kCounterCount; ++lIndex)
    {
        PutU64(aImage + kRegCounters + 8 * lIndex, lCounters[lIndex]);
    }
}
} // namespace stream
} // namespace tn

using tn::stream::RtpStreamCore;

namespace
{
// The constructor always builds an RtpStreamCore, which makes this cast valid.
RtpStreamCore &Core(const TnStreamRTP &aStream)
{
    return *static_cast<RtpStreamCore *>(aStream.GetCore());
}
} // namespace

TnStreamRTP::TnStreamRTP() : TnStream(new RtpStreamCore())
{
}

// Shutdown runs here, before the base class is destroyed.
TnStreamRTP::~TnStreamRTP()
{
    // Closing tells sinks and pipelines about this stream: while it is whole.
    GetCore()->Shutdown();
}

// Checks the pixel type, size and buffer fit before storing anything, so a rejected call leaves
// the previous expectation in place.
TnResult TnStreamRTP::PrepareFor(uint32_t aWidth, uint32_t aHeight, TnPixelType aPixelType, uint16_t aPaddingX)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::PrepareFor");
    }
    tn::gev::TnRtpAssemblerConfig lConfig;
    lConfig.mPayload = tn::gev::TnRtpPayload::RawVideo;
    // Fails for pixel types without an 8-bit RFC 4175 sampling, and otherwise fills in the group's
    // pixel and byte counts.
    if (!tn::gev::RawSamplingOf(static_cast<uint32_t>(aPixelType), lConfig.mSampling))
    {
        return tn::Failure(TN_INVALID_PARAMETER, "PrepareFor: the pixel type is no RFC 4175 sampling at 8 bits");
    }
    // The width must split into whole pixel groups, so with 2-pixel groups a width of 641 is
    // rejected.
    if (aWidth == 0 || aHeight == 0 || aWidth >= tn::gev::kRtpRawMaxLines || aHeight >= tn::gev::kRtpRawMaxLines ||
        aWidth % lConfig.mSampling.mGroupPixels != 0)
    {
        return tn::Failure(TN_INVALID_PARAMETER, "PrepareFor: the width and height are 1 to 32767, the width "
                                                         "a whole number of pixel groups");
    }
    // Each line: its pixel groups, then the padding.
    const tn::CheckedSize lFrame =
        (tn::CheckedSize(aWidth / lConfig.mSampling.mGroupPixels) * lConfig.mSampling.mGroupBytes + aPaddingX) * aHeight;
    if (!lFrame.FitsIn(tn::kMaximumBufferSize))
    {
        return tn::Failure(TN_INVALID_PARAMETER, "PrepareFor: a frame of this geometry does not fit a buffer");
    }
    lConfig.mWidth = aWidth;
    lConfig.mHeight = aHeight;
    lConfig.mPaddingX = aPaddingX;
    lConfig.mPixelType = static_cast<uint32_t>(aPixelType);
    Core(*this).Expect(lConfig);
    return TnResult(TN_OK);
}

// H.264 needs no geometry, so only the payload is set.
TnResult TnStreamRTP::PrepareForH264()
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::PrepareForH264");
    }
    tn::gev::TnRtpAssemblerConfig lConfig;
    lConfig.mPayload = tn::gev::TnRtpPayload::H264;
    Core(*this).Expect(lConfig);
    return TnResult(TN_OK);
}

// Stores a default-constructed expectation in place of any earlier one.
TnResult TnStreamRTP::ResetPayloadType()
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::ResetPayloadType");
    }
    Core(*this).Expect(tn::gev::TnRtpAssemblerConfig());
    return TnResult(TN_OK);
}

// This form and the two after it exist only to fail, but they still report an inherited stream
// first.
TnResult TnStreamRTP::Open(const TnDeviceInfo *)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::Open");
    }
    return tn::Failure(TN_NOT_SUPPORTED, "Open: an RTP stream is not opened from device information");
}

TnResult TnStreamRTP::Open(const TnString &)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::Open");
    }
    return tn::Failure(TN_NOT_SUPPORTED, "Open: an RTP stream is not opened from a device's address; give "
                                                 "the local address and port, or a multicast group");
}

TnResult TnStreamRTP::Open(const TnSessionInfoSDP *, const TnString &, uint16_t)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::Open");
    }
    return tn::Failure(TN_NOT_SUPPORTED, "Open: opening from a session description is not supported; give "
                                                 "the session's address and port");
}

// Empty local text passes as address 0.
TnResult TnStreamRTP::Open(const TnString &aLocalIpAddress, uint16_t aLocalPort)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::Open");
    }
    tn::gev::TnRtpReceiverConfig lConfig;
    TnResult lResult = tn::stream::ParseAddress(aLocalIpAddress, "local address", true, lConfig.mLocalAddress);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lConfig.mLocalPort = aLocalPort;
    return Core(*this).Open(lConfig);
}

TnResult TnStreamRTP::Open(const TnString &aMulticastAddress, uint16_t aDataPort, const TnString &aLocalIpAddress)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::Open");
    }
    tn::gev::TnRtpReceiverConfig lConfig;
    TnResult lResult = tn::stream::ParseAddress(aMulticastAddress, "multicast address", false, lConfig.mMulticastAddress);
    if (lResult.IsOK() && (lConfig.mMulticastAddress >> 28) != 0xE)
    {
        lResult = tn::Failure(TN_INVALID_PARAMETER,
                                      "Open: " + tn::ToString(aMulticastAddress) + " is no multicast address");
    }
    if (lResult.IsOK())
    {
        // The multicast interface is optional; empty text gives 0.
        lResult = tn::stream::ParseAddress(aLocalIpAddress, "local address", true, lConfig.mMulticastInterface);
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lConfig.mLocalPort = aDataPort;
    return Core(*this).Open(lConfig);
}

TnResult TnStreamRTP::OpenTCP(const TnString &aServerIPAddress, uint16_t aServerPort)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::OpenTCP");
    }
    tn::gev::TnRtpReceiverConfig lConfig;
    TnResult lResult = tn::stream::ParseAddress(aServerIPAddress, "server address", false, lConfig.mServerAddress);
    if (lResult.IsOK() && (lConfig.mServerAddress == 0 || aServerPort == 0))
    {
        lResult = tn::Failure(TN_INVALID_PARAMETER, "OpenTCP: no server address or port");
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    lConfig.mServerPort = aServerPort;
    return Core(*this).Open(lConfig);
}

TnStreamType TnStreamRTP::GetType() const
{
    return TnStreamTypeRTP;
}

// Returns 0 for an inherited or closed stream.
uint16_t TnStreamRTP::GetLocalPort() const
{
    if (GetCore()->IsInherited())
    {
        return 0;
    }
    return IsOpen() ? Core(*this).GetReceiver().GetLocalPort() : 0;
}

TnString TnStreamRTP::GetLocalIPAddress() const
{
    return IsOpen() ? tn::stream::AddressText(Core(*this).GetReceiver().GetLocalAddress()) : TnString("");
}

// Read under mMutex; after a close the address is 0, which shows as empty text.
TnString TnStreamRTP::GetMulticastIPAddress() const
{
    RtpStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mMutex);
    return tn::stream::AddressText(lCore.mMulticastAddress);
}

TnString TnStreamRTP::GetTCPServerIPAddress() const
{
    RtpStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mMutex);
    return tn::stream::AddressText(lCore.mServerAddress);
}

uint16_t TnStreamRTP::GetTCPServerPort() const
{
    if (GetCore()->IsInherited())
    {
        return 0;
    }
    RtpStreamCore &lCore = Core(*this);
    std::lock_guard<std::mutex> lLock(lCore.mMutex);
    return lCore.mServerPort;
}

uint32_t TnStreamRTP::GetThreadPriority() const
{
    if (GetCore()->IsInherited())
    {
        return 0;
    }
    return Core(*this).mPriority.load();
}

// A running receive thread gets the priority now; otherwise it is stored and applied at the next
// Open. If the system refuses, the stored value stays unchanged.
TnResult TnStreamRTP::SetThreadPriority(uint32_t aPriority)
{
    if (GetCore()->IsInherited())
    {
        return tn::InheritedFailure("TnStreamRTP::SetThreadPriority");
    }
    if (aPriority > tn::stream::kMaxPriority)
    {
        return tn::Failure(TN_INVALID_PARAMETER, "SetThreadPriority: the priority is 0 to 99");
    }
    RtpStreamCore &lCore = Core(*this);
    if (IsOpen() && lCore.GetReceiver().IsRunning() &&
        !tn::SetThreadPriority(lCore.GetReceiver().GetThreadHandle(), aPriority))
    {
        return tn::Failure(TN_THREAD_ERROR, "SetThreadPriority: the system refused the priority");
    }
    lCore.mPriority = aPriority;
    return TnResult(TN_OK);
}
