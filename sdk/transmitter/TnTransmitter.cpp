/*
 * Sends image buffers as GVSP blocks through a sender object and tracks which of the program's
 * buffers that sender still uses. TnTransmitter keeps three structures under one mutex: a free
 * list, a per-buffer count of the sender's uses (mHeld), and the holding token buffer::SetHolder
 * gave for each tracked buffer. A buffer enters through LoadBufferPool or QueueBuffer. It comes
 * back through OnBlockReleased when the sender is done with it, and leaves the transmitter in
 * RetrieveFreeBuffer once no use is left. TnTransmitterGEV forwards each call to TnTransmitter,
 * first refusing or answering zero when the object was inherited from a parent process.
 */
#include "TnTransmitter.h"

#include <math.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "TnBuffer.h"
#include "TnGevAddress.h"
#include "TnGvspBufferBlock.h"
#include "TnText.h"
#include "TnThreads.h"
#include "TnTransmitterGEV.h"
#include "TnUdpSocket.h"
#include "TnWait.h"

namespace tn
{
namespace transmitter
{
namespace
{
// Bounds enforced by SetPacketSize and quoted in its error text.
constexpr uint32_t kMinPacketSize = 576;
constexpr uint32_t kMaxPacketSize = 16384;
// Upper limit for both the queue capacity and the retained count accepted by Open.
constexpr uint32_t kMaxBuffers = 1024;

// Empty text is accepted as address 0. Open rejects an empty destination before calling this, so
// only the source may be left empty.
bool ParseAddress(const std::string &aText, uint32_t &aAddress)
{
    aAddress = 0;
    return aText.empty() || gev::ParseIPv4(aText, aAddress);
}
} // namespace

TnTransmitter::TnTransmitter() = default;

// Close answers TN_STATE_ERROR when the transmitter is not open; that result is ignored here. The
// callback then hands every buffer still in mHeld to ForgetHolder, including pool buffers whose
// use count is 0.
TnTransmitter::~TnTransmitter()
{
    Close();
    buffer::ForgetHolder(this, [this](std::vector<TnBuffer *> &aHeld) {
        std::lock_guard<std::mutex> lLock(mMutex);
        for (const auto &lEntry : mHeld)
        {
            aHeld.push_back(lEntry.first);
        }
    });
}

// Tries SetHolder with this as the second owner argument, then with nullptr, and fails only if
// neither form is accepted. On success the use count goes up by one and the latest token replaces
// any earlier one, so a buffer queued twice counts 2 but keeps one token.
bool TnTransmitter::Hold(TnBuffer *aBuffer)
{
    uint64_t lHolding = 0;
    if (!buffer::SetHolder(*aBuffer, this, this, &lHolding) && !buffer::SetHolder(*aBuffer, this, nullptr, &lHolding))
    {
        return false;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    ++mHeld[aBuffer];
    mHoldings[aBuffer] = lHolding;
    return true;
}

// The decrement happens under the lock; the token is ended afterwards by LetGoIfUnused outside it.
void TnTransmitter::Unhold(TnBuffer *aBuffer)
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        --mHeld[aBuffer];
    }
    LetGoIfUnused(aBuffer);
}

// A buffer is let go only when it is tracked, has a use count of 0 and is not waiting in the free
// list. A pooled buffer therefore stays held until RetrieveFreeBuffer takes it off that list.
void TnTransmitter::LetGoIfUnused(TnBuffer *aBuffer)
{
    uint64_t lHolding = 0;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        const auto lFound = mHeld.find(aBuffer);
        if (lFound == mHeld.end() || lFound->second != 0 ||
            std::find(mFree.begin(), mFree.end(), aBuffer) != mFree.end())
        {
            return;
        }
        mHeld.erase(lFound);
        lHolding = mHoldings[aBuffer];
        mHoldings.erase(aBuffer);
    }
    // Held again meanwhile (queued by another thread), it stays held.
    buffer::EndHolding(*aBuffer, this, lHolding);
}

// Forget is called outside the mutex, because the sender's own release path takes this mutex. The
// entry is then erased a second time, because OnBlockReleased may have put the buffer back on the
// free list in between.
void TnTransmitter::Release(TnBuffer &aBuffer)
{
    if (IsInherited())
    {
        return; // no thread of this process sends it
    }
    // The sender drops the buffer's blocks before this returns: its thread
    // runs none of the program's code and takes none of the buffers' locks.
    uint32_t lUses = 0;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mFree.erase(std::remove(mFree.begin(), mFree.end(), &aBuffer), mFree.end());
        const auto lFound = mHeld.find(&aBuffer);
        lUses = lFound != mHeld.end() ? lFound->second : 0;
    }
    if (lUses != 0)
    {
        mSender.Forget(&aBuffer);
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    mFree.erase(std::remove(mFree.begin(), mFree.end(), &aBuffer), mFree.end());
    mHeld.erase(&aBuffer);
    mHoldings.erase(&aBuffer);
}

// Refuses while the sender still counts a use. Otherwise it drops the buffer from the free list
// and the maps without calling EndHolding.
bool TnTransmitter::Yield(TnBuffer &aBuffer)
{
    if (IsInherited())
    {
        return true; // no thread of this process sends it
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    const auto lFound = mHeld.find(&aBuffer);
    if (lFound != mHeld.end() && lFound->second != 0)
    {
        return false;
    }
    mFree.erase(std::remove(mFree.begin(), mFree.end(), &aBuffer), mFree.end());
    if (lFound != mHeld.end())
    {
        mHeld.erase(lFound);
        mHoldings.erase(&aBuffer);
    }
    return true;
}

// Parameters are checked before any state is touched. For example, mMaxQueued 0 or 1025 fails,
// while mRetained 0 is allowed.
TnResult TnTransmitter::Open(const TnTransmitterSettings &aSettings)
{
    uint32_t lDestination = 0;
    uint32_t lSource = 0;
    if (aSettings.mDestination.empty() || !ParseAddress(aSettings.mDestination, lDestination) ||
        !ParseAddress(aSettings.mSource, lSource) || aSettings.mDestinationPort == 0)
    {
        return Failure(TN_INVALID_PARAMETER, "the destination is a dotted IPv4 address and a port");
    }
    if (aSettings.mMaxQueued == 0 || aSettings.mMaxQueued > kMaxBuffers || aSettings.mRetained > kMaxBuffers)
    {
        return Failure(TN_INVALID_PARAMETER, "buffer counts are 1 to 1024 (retained: 0 to 1024)");
    }
    gev::TnGvspSenderConfig lConfig;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // mOpening makes a second Open fail while the first runs with the lock released. Close
        // also refuses, because mOpen is still false.
        if (mOpen || mOpening)
        {
            return Failure(TN_STATE_ERROR, "the transmitter is open");
        }
        mOpening = true;
        // Packet size and retain timeout come from the members, not from the settings, so values
        // set before Open carry into the sender.
        lConfig.mPacketSize = mPacketSize;
        lConfig.mExtendedIds = aSettings.mExtendedIds;
        lConfig.mInterPacketDelayNs = aSettings.mPacketDelayNs;
        lConfig.mRetainedBlocks = aSettings.mRetained;
        lConfig.mRetainTimeoutMs = mSentTimeoutMs;
        lConfig.mQueueCapacity = aSettings.mMaxQueued;
        lConfig.mDoNotFragment = aSettings.mDoNotFragment;
        lConfig.mSendBufferSize = 4 * 1024 * 1024;
    }
    // Without the lock: the sender reports released blocks into it
    // (OnBlockReleased) under its own open-and-close lock, so this lock
    // comes after that one, never before.
    const TnResult lResult =
        mSender.Open(lDestination, aSettings.mDestinationPort, lConfig, this, lSource, aSettings.mSourcePort);
    std::lock_guard<std::mutex> lLock(mMutex);
    mOpening = false;
    if (!lResult.IsOK())
    {
        return lResult;
    }
    // What was set meanwhile reaches the sender, which has nothing queued yet.
    if (mPacketSize != lConfig.mPacketSize)
    {
        mSender.SetPacketSize(mPacketSize);
    }
    mSender.SetRetainTimeoutMs(mSentTimeoutMs);
    mSettings = aSettings;
    mExtendedIds = aSettings.mExtendedIds;
    mOpen = true;
    mClosing = false;
    // Both are applied under the lock. A failure of ApplyPriority does not fail Open.
    ApplyRate();
    ApplyPriority();
    return TnResult(TN_OK);
}

// mClosing lets exactly one thread run the sender's Close. Concurrent callers wait on mFreeSignal,
// which is also used for free buffers, and all report TN_OK.
TnResult TnTransmitter::Close()
{
    {
        std::unique_lock<std::mutex> lLock(mMutex);
        if (mClosing)
        {
            // Another thread closes it: this close ends with that one.
            mFreeSignal.wait(lLock, [this] { return !mClosing; });
            return TnResult(TN_OK);
        }
        if (!mOpen)
        {
            return Failure(TN_STATE_ERROR, "the transmitter is not open");
        }
        mClosing = true;
    }
    // Called without the mutex, since the released blocks arrive in OnBlockReleased, which takes
    // it.
    mSender.Close(); // releases every block: they come back as free buffers
    std::lock_guard<std::mutex> lLock(mMutex);
    mOpen = false;
    mClosing = false;
    mFreeSignal.notify_all();
    return TnResult(TN_OK);
}

bool TnTransmitter::IsOpen() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mOpen;
}

bool TnTransmitter::IsTransmitting() const
{
    return mSender.IsTransmitting();
}

// Every pointer is checked before any is held, so a null entry leaves nothing changed.
TnResult TnTransmitter::LoadBufferPool(TnBuffer **aBuffers, uint32_t aCount)
{
    if (aBuffers == nullptr && aCount != 0)
    {
        return Failure(TN_INVALID_PARAMETER, "no buffers");
    }
    for (uint32_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        if (aBuffers[lIndex] == nullptr)
        {
            return Failure(TN_INVALID_PARAMETER, "a null buffer in the pool");
        }
    }
    for (uint32_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        if (!Hold(aBuffers[lIndex]))
        {
            // Rolls back the buffers held so far. Each drops to count 0 and is not on the free
            // list, so Unhold ends its holding.
            for (uint32_t lHeld = 0; lHeld < lIndex; ++lHeld)
            {
                Unhold(aBuffers[lHeld]);
            }
            return Failure(TN_INVALID_PARAMETER, "a buffer of the pool is queued to a stream");
        }
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    for (uint32_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        // Hold raised the count to 1; lowering it to 0 keeps the buffer tracked and held while
        // marking it idle in the pool.
        --mHeld[aBuffers[lIndex]]; // in the pool, not in the sender
        mFree.push_back(aBuffers[lIndex]);
    }
    mFreeSignal.notify_all();
    return TnResult(TN_OK);
}

// Fails with TN_NOT_CONNECTED while closed or closing. The timestamp is set before the block is
// built, so a stamped buffer carries the queue time.
TnResult TnTransmitter::QueueBuffer(TnBuffer *aBuffer)
{
    if (aBuffer == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "no buffer");
    }
    bool lStamp;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        if (!mOpen || mClosing)
        {
            return Failure(TN_NOT_CONNECTED, "the transmitter is not open");
        }
        lStamp = mSettings.mStampBuffers;
    }
    if (lStamp)
    {
        aBuffer->SetTimestamp(gev::MonotonicNanoseconds());
    }
    gev::TnGvspBlock lBlock;
    if (!gev::BlockFromBuffer(*aBuffer, gev::TnBlockGeometry(), lBlock))
    {
        return Failure(TN_INVALID_PARAMETER, "the buffer holds no data");
    }
    // The buffer is held before it leaves the free list. A sender release arriving between these
    // steps cannot see it untracked.
    if (!Hold(aBuffer))
    {
        return Failure(TN_INVALID_PARAMETER, "the buffer is queued to a stream");
    }
    // A free buffer queued again without being taken first is free no more:
    // it is not handed out while the sender uses it, and comes back free
    // once, when the sender is done with it.
    bool lWasFree = false;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        const auto lFree = std::remove(mFree.begin(), mFree.end(), aBuffer);
        lWasFree = lFree != mFree.end();
        mFree.erase(lFree, mFree.end());
    }
    const TnResult lResult = mSender.Queue(lBlock, aBuffer, aBuffer->GetBlockID());
    // Only TN_PENDING means the sender kept the block; it is reported to the program as TN_OK.
    if (lResult.GetCode() == TN_PENDING)
    {
        return TnResult(TN_OK);
    }
    // Any other result undoes the queueing: a buffer taken from the free list goes back, and the
    // extra use is dropped.
    if (lWasFree)
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mFree.push_back(aBuffer);
        mFreeSignal.notify_all();
    }
    Unhold(aBuffer);
    return lResult;
}

// A timeout of 0xFFFFFFFF waits without limit. Any other value waits at most that many
// milliseconds, and 0 checks once.
TnResult TnTransmitter::RetrieveFreeBuffer(TnBuffer **aBuffer, uint32_t aTimeoutMs)
{
    if (aBuffer == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "no place for the buffer");
    }
    std::unique_lock<std::mutex> lLock(mMutex);
    const auto lReady = [&] { return !mFree.empty(); };
    // The lock is dropped around ReleaseRetained because retained blocks it releases come back
    // through OnBlockReleased, which locks this mutex.
    if (mFree.empty() && mOpen)
    {
        // The resend ring gives way once nothing is left to send.
        lLock.unlock();
        mSender.ReleaseRetained();
        lLock.lock();
    }
    if (aTimeoutMs == 0xFFFFFFFFu)
    {
        // Until a buffer is free; a closed transmitter with none answers at once.
        Wait(mFreeSignal, lLock, [&] { return lReady() || !mOpen; });
    }
    else
    {
        WaitFor(mFreeSignal, lLock, aTimeoutMs, lReady);
    }
    // Both interruption and timeout set the output to nullptr. A buffer freed meanwhile stays at
    // the front of the list.
    if (Interrupted())
    {
        // A buffer freed meanwhile stays for the next call.
        *aBuffer = nullptr;
        return Failure(TN_ABORTED, "interrupted");
    }
    if (mFree.empty())
    {
        *aBuffer = nullptr;
        return Failure(TN_TIMEOUT, "no free buffer");
    }
    *aBuffer = mFree.front();
    mFree.pop_front();
    lLock.unlock();
    LetGoIfUnused(*aBuffer); // the program's again
    return TnResult(TN_OK);
}

// aAbortedAll is true only when the sender became idle within aTimeoutMs; the sender's result is
// returned as is.
TnResult TnTransmitter::AbortQueuedBuffers(uint32_t aTimeoutMs, bool *aAbortedAll)
{
    mSender.AbortQueued();
    const TnResult lResult = mSender.WaitIdle(aTimeoutMs);
    if (aAbortedAll != nullptr)
    {
        *aAbortedAll = lResult.IsOK();
    }
    return lResult;
}

TnResult TnTransmitter::FireTestPacket()
{
    return mSender.FireTestPacket();
}

uint32_t TnTransmitter::GetQueuedCount() const
{
    return mSender.GetQueuedCount();
}

// const_cast only forms the map key; nothing is written. A pooled buffer with count 0 is reported
// as unused.
bool TnTransmitter::Uses(const TnBuffer *aBuffer) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    const auto lFound = mHeld.find(const_cast<TnBuffer *>(aBuffer));
    return lFound != mHeld.end() && lFound->second != 0;
}

uint32_t TnTransmitter::GetPacketSize() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mPacketSize;
}

// When open, the sender must accept the new size first; a refusal leaves the stored size
// unchanged. When closed, the size is only stored for the next Open.
TnResult TnTransmitter::SetPacketSize(uint32_t aPacketSize)
{
    if (aPacketSize < kMinPacketSize || aPacketSize > kMaxPacketSize)
    {
        return Failure(TN_INVALID_PARAMETER, "the packet size is 576 to 16384 bytes");
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mOpen)
    {
        const TnResult lResult = mSender.SetPacketSize(aPacketSize);
        if (!lResult.IsOK())
        {
            return lResult;
        }
    }
    mPacketSize = aPacketSize;
    ApplyRate();
    return TnResult(TN_OK);
}

float TnTransmitter::GetMaxPayloadThroughput() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mMaxPayloadRate;
}

// NaN and negative rates are refused. Infinity is stored as 0, which ApplyRate treats as
// unlimited.
TnResult TnTransmitter::SetMaxPayloadThroughput(float aBitsPerSecond)
{
    if (std::isnan(aBitsPerSecond) || aBitsPerSecond < 0)
    {
        return Failure(TN_INVALID_PARAMETER, "the rate is 0 (unlimited) or more");
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    mMaxPayloadRate = std::isinf(aBitsPerSecond) ? 0.0f : aBitsPerSecond;
    ApplyRate();
    return TnResult(TN_OK);
}

// Callers hold mMutex here, because mPacketSize, mExtendedIds and mMaxPayloadRate are read without
// locking.
void TnTransmitter::ApplyRate()
{
    // The sender paces datagram bytes: the payload rate with each packet's
    // headers on top.
    const uint32_t lPayload = gev::GvspPacketPayloadSize(mPacketSize, mExtendedIds);
    // Bytes per second equal bits/8 × packet size / payload size. For a 1500-byte packet carrying
    // 1464 payload bytes, 1e9 bit/s becomes 125e6 × 1500 / 1464 ≈ 128.07e6 bytes/s. A zero rate or
    // zero payload gives 0, meaning no pacing.
    const double lRate = mMaxPayloadRate <= 0 || lPayload == 0
                             ? 0.0
                             : static_cast<double>(mMaxPayloadRate) / 8.0 * mPacketSize / lPayload;
    mSender.SetMaxBytesPerSecond(lRate);
}

bool TnTransmitter::GetExtendedIds() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mExtendedIds;
}

// As with the packet size, an open sender must accept the change first. The rate is recomputed
// because the header size, and so the payload per packet, depends on it.
TnResult TnTransmitter::SetExtendedIds(bool aExtendedIds)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mOpen)
    {
        const TnResult lResult = mSender.SetExtendedIds(aExtendedIds);
        if (!lResult.IsOK())
        {
            return lResult;
        }
    }
    mExtendedIds = aExtendedIds;
    ApplyRate();
    return TnResult(TN_OK);
}

// Passed to the sender even while closed; Open passes the stored value again after the sender is
// opened.
TnResult TnTransmitter::SetSentBuffersTimeout(uint32_t aMilliseconds)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mSentTimeoutMs = aMilliseconds;
    mSender.SetRetainTimeoutMs(aMilliseconds);
    return TnResult(TN_OK);
}

uint32_t TnTransmitter::GetSentBuffersTimeout() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSentTimeoutMs;
}

void TnTransmitter::QueuePacketResend(uint64_t aBlockId, uint32_t aFirst, uint32_t aLast)
{
    mSender.QueuePacketResend(aBlockId, aFirst, aLast);
}

uint16_t TnTransmitter::GetSourcePort() const
{
    return mSender.GetSourcePort();
}

uint16_t TnTransmitter::GetDestinationPort() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSettings.mDestinationPort;
}

std::string TnTransmitter::GetDestinationAddress() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSettings.mDestination;
}

// The sender's address is read before taking the mutex. When the sender reports 0, the configured
// source text is returned, which may be empty.
std::string TnTransmitter::GetSourceAddress() const
{
    const uint32_t lAddress = mSender.GetSourceAddress();
    std::lock_guard<std::mutex> lLock(mMutex);
    return lAddress != 0 ? gev::FormatIPv4(lAddress) : mSettings.mSource;
}

void TnTransmitter::ResetStats()
{
    mSender.ResetStatistics();
}

uint64_t TnTransmitter::GetBlocks() const
{
    return mSender.GetStatistics().mBlocksSent;
}

uint64_t TnTransmitter::GetSamplingTimeNs() const
{
    return mSender.GetStatistics().mElapsedNs;
}

uint64_t TnTransmitter::GetPayloadBytes() const
{
    return mSender.GetStatistics().mPayloadBytesSent;
}

uint64_t TnTransmitter::GetResendRequests() const
{
    return mSender.GetStatistics().mResendRequests;
}

// Recent rates come from the sender's window: index 0 is blocks per second and index 1 is bytes,
// converted to bits. The average divides the totals by elapsed time; for example, 300 blocks over
// 2e9 ns gives 150 blocks/s. No elapsed time gives 0.
double TnTransmitter::Rate(bool aRecent, bool aBlocks) const
{
    if (aRecent)
    {
        const RecentRates::Rates lRates = mSender.GetRecentRates();
        return aBlocks ? lRates[0] : lRates[1] * 8;
    }
    const gev::TnGvspSenderStatistics lStatistics = mSender.GetStatistics();
    const double lCount = aBlocks ? static_cast<double>(lStatistics.mBlocksSent)
                                  : static_cast<double>(lStatistics.mPayloadBytesSent) * 8;
    return lStatistics.mElapsedNs == 0 ? 0.0 : lCount * 1e9 / static_cast<double>(lStatistics.mElapsedNs);
}

uint32_t TnTransmitter::GetSenderPriority() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSenderPriority;
}

// The value is always stored. It reaches the sender's thread now only when open; otherwise Open
// applies it.
TnResult TnTransmitter::SetSenderPriority(uint32_t aPriority)
{
    if (aPriority > 99)
    {
        return Failure(TN_INVALID_PARAMETER, "priorities are 0 to 99");
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    mSenderPriority = aPriority;
    return mOpen ? ApplyPriority() : TnResult(TN_OK);
}

TnResult TnTransmitter::ApplyPriority()
{
    if (!tn::SetThreadPriority(mSender.GetThreadHandle(), mSenderPriority))
    {
        return Failure(TN_THREAD_ERROR, "the system refused the thread priority");
    }
    return TnResult(TN_OK);
}

uint32_t TnTransmitter::GetPoolPriority() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mPoolPriority;
}

// Stored and reported by GetPoolPriority; no thread priority is set here.
TnResult TnTransmitter::SetPoolPriority(uint32_t aPriority)
{
    if (aPriority > 99)
    {
        return Failure(TN_INVALID_PARAMETER, "priorities are 0 to 99");
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    mPoolPriority = aPriority;
    return TnResult(TN_OK);
}

// Called by the sender with the buffer as aContext. An untracked buffer, one released or yielded
// meanwhile, is ignored.
void TnTransmitter::OnBlockReleased(void *aContext, uint64_t, bool)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    const auto lFound = mHeld.find(static_cast<TnBuffer *>(aContext));
    if (lFound == mHeld.end())
    {
        return; // changed or destroyed meanwhile: forgotten
    }
    // The guard keeps a count already at 0 from wrapping around.
    if (lFound->second != 0)
    {
        --lFound->second;
    }
    // Free once the sender has no other block of it (queued again meanwhile).
    if (lFound->second == 0 && std::find(mFree.begin(), mFree.end(), lFound->first) == mFree.end())
    {
        mFree.push_back(lFound->first);
        mFreeSignal.notify_all();
    }
}
} // namespace transmitter
} // namespace tn

// The public class.

using tn::transmitter::TnTransmitter;

TnTransmitterGEV::TnTransmitterGEV() : mImpl(new TnTransmitter()) {}
// An inherited object is not deleted, so the parent's threads and state are left alone.
TnTransmitterGEV::~TnTransmitterGEV()
{
    if (mImpl->IsInherited())
    {
        return; // the parent's: its threads are not in this process
    }
    delete mImpl;
}

// Maps the public parameters onto settings unchanged; every check and the open itself happen in
// TnTransmitter::Open.
TnResult TnTransmitterGEV::Open(TnString aDestinationAddress, uint16_t aDestinationPort, TnString aSourceAddress,
                                uint16_t aSourcePort, bool aDoNotFragment, bool aExtendedIDs, uint32_t aMaxQueuedBuffers,
                                bool aStampBuffers, uint32_t aRetainedBuffers, uint32_t aPacketDelayNs)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::Open");
    }
    tn::transmitter::TnTransmitterSettings lSettings;
    lSettings.mDestination = tn::ToString(aDestinationAddress);
    lSettings.mDestinationPort = aDestinationPort;
    lSettings.mSource = tn::ToString(aSourceAddress);
    lSettings.mSourcePort = aSourcePort;
    lSettings.mDoNotFragment = aDoNotFragment;
    lSettings.mExtendedIds = aExtendedIDs;
    lSettings.mMaxQueued = aMaxQueuedBuffers;
    lSettings.mStampBuffers = aStampBuffers;
    lSettings.mRetained = aRetainedBuffers;
    lSettings.mPacketDelayNs = aPacketDelayNs;
    return mImpl->Open(lSettings);
}

TnResult TnTransmitterGEV::Close()
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::Close");
    }
    return mImpl->Close();
}
TnResult TnTransmitterGEV::LoadBufferPool(TnBuffer **aBuffers, uint32_t aCount)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::LoadBufferPool");
    }
    return mImpl->LoadBufferPool(aBuffers, aCount);
}
TnResult TnTransmitterGEV::QueueBuffer(TnBuffer *aBuffer)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::QueueBuffer");
    }
    return mImpl->QueueBuffer(aBuffer);
}
TnResult TnTransmitterGEV::RetrieveFreeBuffer(TnBuffer **aBuffer, uint32_t aTimeout)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::RetrieveFreeBuffer");
    }
    return mImpl->RetrieveFreeBuffer(aBuffer, aTimeout);
}
TnResult TnTransmitterGEV::AbortQueuedBuffers(uint32_t aTimeout, bool *aAbortedAll)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::AbortQueuedBuffers");
    }
    return mImpl->AbortQueuedBuffers(aTimeout, aAbortedAll);
}
TnResult TnTransmitterGEV::FireTestPacket()
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::FireTestPacket");
    }
    return mImpl->FireTestPacket();
}
// An inherited object reports no buffer as used.
bool TnTransmitterGEV::UsesBuffer(const TnBuffer *aBuffer) const
{
    return !mImpl->IsInherited() && mImpl->Uses(aBuffer);
}
uint32_t TnTransmitterGEV::GetQueuedBufferCount()
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetQueuedCount();
}
uint32_t TnTransmitterGEV::GetPacketSize()
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetPacketSize();
}
TnResult TnTransmitterGEV::SetPacketSize(uint32_t aPacketSize)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::SetPacketSize");
    }
    return mImpl->SetPacketSize(aPacketSize);
}
float TnTransmitterGEV::GetMaxPayloadThroughput()
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetMaxPayloadThroughput();
}
TnResult TnTransmitterGEV::SetMaxPayloadThroughput(float aMax)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::SetMaxPayloadThroughput");
    }
    return mImpl->SetMaxPayloadThroughput(aMax);
}
uint16_t TnTransmitterGEV::GetSourcePort()
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetSourcePort();
}
uint16_t TnTransmitterGEV::GetDestinationPort()
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetDestinationPort();
}
// These two getters go straight to TnTransmitter, which returns the stored or bound address as
// text.
TnString TnTransmitterGEV::GetDestinationIPAddress()
{
    return TnString(mImpl->GetDestinationAddress().c_str());
}
TnString TnTransmitterGEV::GetSourceIPAddress()
{
    return TnString(mImpl->GetSourceAddress().c_str());
}
void TnTransmitterGEV::ResetStats()
{
    if (mImpl->IsInherited())
    {
        return;
    }
    mImpl->ResetStats();
}
uint64_t TnTransmitterGEV::GetBlocksTransmitted() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetBlocks();
}
uint64_t TnTransmitterGEV::GetSamplingTime() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetSamplingTimeNs();
}
uint64_t TnTransmitterGEV::GetPayloadBytesTransmitted() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetPayloadBytes();
}
float TnTransmitterGEV::GetInstantaneousPayloadThroughput() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    // The two flags pick the recent or average figure and blocks or payload bits; see Rate.
    return static_cast<float>(mImpl->Rate(true, false));
}
float TnTransmitterGEV::GetAveragePayloadThroughput() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return static_cast<float>(mImpl->Rate(false, false));
}
float TnTransmitterGEV::GetInstantaneousTransmissionRate() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return static_cast<float>(mImpl->Rate(true, true));
}
float TnTransmitterGEV::GetAverageTransmissionRate() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return static_cast<float>(mImpl->Rate(false, true));
}
uint64_t TnTransmitterGEV::GetNumberOfResendRequests() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetResendRequests();
}
TnResult TnTransmitterGEV::SetSentBuffersTimeout(uint32_t aTimeout)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::SetSentBuffersTimeout");
    }
    return mImpl->SetSentBuffersTimeout(aTimeout);
}
uint32_t TnTransmitterGEV::GetSentBuffersTimeout() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetSentBuffersTimeout();
}
bool TnTransmitterGEV::IsOpen() const
{
    if (mImpl->IsInherited())
    {
        return false;
    }
    return mImpl->IsOpen();
}
bool TnTransmitterGEV::IsTransmitting() const
{
    if (mImpl->IsInherited())
    {
        return false;
    }
    return mImpl->IsTransmitting();
}
bool TnTransmitterGEV::GetExtendedIDs() const
{
    if (mImpl->IsInherited())
    {
        return false;
    }
    return mImpl->GetExtendedIds();
}
TnResult TnTransmitterGEV::SetExtendedIDs(bool aExtendedID)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::SetExtendedIDs");
    }
    return mImpl->SetExtendedIds(aExtendedID);
}
// A resend request on an inherited object is dropped silently.
void TnTransmitterGEV::QueuePacketResend(uint64_t aBlockID, uint32_t aFirstPacketID, uint32_t aLastPacketID)
{
    if (mImpl->IsInherited())
    {
        return;
    }
    mImpl->QueuePacketResend(aBlockID, aFirstPacketID, aLastPacketID);
}
uint32_t TnTransmitterGEV::GetUserModeTransmitterThreadPriority() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetSenderPriority();
}
TnResult TnTransmitterGEV::SetUserModeTransmitterThreadPriority(uint32_t aPriority)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::SetUserModeTransmitterThreadPriority");
    }
    return mImpl->SetSenderPriority(aPriority);
}
uint32_t TnTransmitterGEV::GetBufferPoolThreadPriority() const
{
    if (mImpl->IsInherited())
    {
        return 0;
    }
    return mImpl->GetPoolPriority();
}
TnResult TnTransmitterGEV::SetBufferPoolThreadPriority(uint32_t aPriority)
{
    if (mImpl->IsInherited())
    {
        return tn::InheritedFailure("TnTransmitterGEV::SetBufferPoolThreadPriority");
    }
    return mImpl->SetPoolPriority(aPriority);
}
