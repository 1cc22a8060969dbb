/*
 * Sends image blocks as GVSP or RTP datagrams on a connected UDP socket, keeps sent blocks for
 * packet resends, and serves resend requests that arrive over GVCP. Callers put blocks on a queue
 * with Queue. One worker thread (Run) takes them in order, builds packets through a layout into
 * batch slots, and sends each batch with sendmmsg in Flush, paced by a byte rate and an
 * inter-packet delay. Sent blocks stay in mRetained until a count, a timeout or a release request
 * lets them go, and the listener's OnBlockReleased then returns each one to its owner. mMutex
 * guards the queue and the resend and forget requests, mLifeMutex keeps Open and Close apart, and
 * the counters are atomics.
 */
#include "TnGvspSender.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "TnWait.h"

namespace tn
{
namespace gev
{
namespace
{
uint64_t NowNs()
{
    return MonotonicNanoseconds();
}

// The deadline is absolute, so a sleep cut short by a signal starts again with the same target
// instead of a fresh full span. For example, 2500000000 ns becomes tv_sec 2 and tv_nsec 500000000.
// clock_nanosleep returns its error number directly, so the loop ends on 0 or on any error other
// than EINTR.
void SleepUntilNs(uint64_t aDeadline)
{
    timespec lWhen = {static_cast<time_t>(aDeadline / 1000000000u), static_cast<long>(aDeadline % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &lWhen, nullptr) == EINTR)
    {
    }
}

// Resend requests beyond this many pending are refused and counted in QueuePacketResend, so a
// flood of requests cannot grow mResends without bound.
constexpr size_t kMaxPendingResends = 4096;
// The last part of a pacing pause is slept to the microsecond.
constexpr uint64_t kPreciseSleepNs = 1000000;
} // namespace

ITnGvspResendTarget::~ITnGvspResendTarget() = default;
ITnPacketTap::~ITnPacketTap() = default;
TnGvspSenderListener::~TnGvspSenderListener() = default;

// Returns false unless the datagram decodes as a GVCP packet-resend command whose stream channel
// indexes a non-null target below aCount. For example, channel 1 with aCount 1 is rejected. An
// accepted request only queues the block and packet range on that target; the target's own thread
// sends the packets.
bool RoutePacketResend(const uint8_t *aData, size_t aSize, ITnGvspResendTarget *const *aTargets, size_t aCount)
{
    TnGvcpCommand lCommand;
    TnGvcpPacketResend lResend;
    if (!DecodeCommand(aData, aSize, lCommand) || lCommand.mHeader.mCommand != kGvcpPacketResendCmd ||
        !DecodePacketResendCmd(lCommand, lResend) || lResend.mStreamChannel >= aCount ||
        aTargets[lResend.mStreamChannel] == nullptr)
    {
        return false;
    }
    aTargets[lResend.mStreamChannel]->QueuePacketResend(lResend.mBlockId, lResend.mFirstPacketId,
                                                        lResend.mLastPacketId);
    return true;
}

// mStop starts true, so the sender reports itself closed until Open. mHeld -1 means no packet is
// held back for reordering. mRandom starts nonzero because an xorshift state of zero stays zero.
TnGvspSender::TnGvspSender()
    : mResendPending(false), mReleaseWanted(false), mStop(true), mHalted(false), mHalts(0), mBatchesOut(0),
      mBusy(false), mRunning(false), mForgetAsked(0), mForgetServed(0), mNextBlockId(1), mRate(0),
      mRetainTimeoutMs(0), mListener(nullptr), mDestinationAddress(0), mDestinationPort(0), mTap(nullptr),
      mCurrent(nullptr), mHaltsSeen(0), mKeptBytes(0), mFill(0), mNextSendNs(0), mRandom(1), mHeld(-1)
{
}

TnGvspSender::~TnGvspSender()
{
    // Close joins the worker and releases every queued and kept block through the listener, so the
    // listener must still be valid while the sender is destroyed.
    Close();
}

// Any earlier session is closed first, under mLifeMutex. A zero address or port, or a packet size
// the packetisers reject, gives TN_INVALID_PARAMETER before any socket is opened.
TnResult TnGvspSender::Open(uint32_t aDestinationAddress, uint16_t aDestinationPort,
                            const TnGvspSenderConfig &aConfig, TnGvspSenderListener *aListener,
                            uint32_t aSourceAddress, uint16_t aSourcePort)
{
    std::lock_guard<std::mutex> lLife(mLifeMutex);
    CloseSender();
    if (aDestinationAddress == 0 || aDestinationPort == 0 ||
        !mPacketiser.Configure(aConfig.mPacketSize, aConfig.mExtendedIds) ||
        !mRtpPacketiser.Configure(aConfig.mPacketSize, aConfig.mRtpPayloadType, aConfig.mRtpSsrc,
                                  aConfig.mRtpFirstSequence))
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    TnResult lResult = mSocket.Open(aSourceAddress, aSourcePort);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    const int lHandle = mSocket.GetHandle();
    if ((aDestinationAddress >> 28) == 0xE && aSourceAddress != 0)
    {
        // A multicast group: leave through the interface of the source address.
        in_addr lInterface;
        lInterface.s_addr = htonl(aSourceAddress);
        setsockopt(lHandle, IPPROTO_IP, IP_MULTICAST_IF, &lInterface, sizeof(lInterface));
    }
    sockaddr_in lTarget;
    memset(&lTarget, 0, sizeof(lTarget));
    lTarget.sin_family = AF_INET;
    lTarget.sin_addr.s_addr = htonl(aDestinationAddress);
    lTarget.sin_port = htons(aDestinationPort);
    // Connecting the UDP socket fixes its peer, so send and sendmmsg need no per-message address.
    // It also lets an ICMP port-unreachable come back as ECONNREFUSED on a later send, which Flush
    // handles.
    if (connect(lHandle, reinterpret_cast<const sockaddr *>(&lTarget), sizeof(lTarget)) != 0)
    {
        // errno is saved before mSocket.Close can overwrite it.
        const int lError = errno;
        mSocket.Close();
        return TnResult(TN_NETWORK_ERROR, static_cast<uint32_t>(lError),
                        TnString((std::string("connect: ") + strerror(lError)).c_str()));
    }
    // IP_PMTUDISC_DO sets the don't-fragment bit, so a datagram larger than the path MTU fails to
    // send instead of being split. IP_PMTUDISC_DONT lets it fragment.
    const int lDiscover = aConfig.mDoNotFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    setsockopt(lHandle, IPPROTO_IP, IP_MTU_DISCOVER, &lDiscover, sizeof(lDiscover));
    if (aConfig.mSendBufferSize > 0)
    {
        mSocket.SetSendBufferSize(aConfig.mSendBufferSize);
    }
    mConfig = aConfig;
    // The batch size is clamped to 1..1024. For example, 0 becomes 1 and 5000 becomes 1024. mSlots
    // and mMessages below are sized to it and indexed in step by mFill.
    mConfig.mBatchSize = std::max<uint32_t>(1, std::min<uint32_t>(mConfig.mBatchSize, 1024));
    // A capacity of at least 1 lets Queue accept a block.
    mConfig.mQueueCapacity = std::max<uint32_t>(1, mConfig.mQueueCapacity);
    mRate = std::max(0.0, aConfig.mMaxBytesPerSecond);
    mRetainTimeoutMs = aConfig.mRetainTimeoutMs;
    mListener = aListener;
    mDestinationAddress = aDestinationAddress;
    mDestinationPort = aDestinationPort;
    mNextBlockId = 1;
    mSlots.assign(mConfig.mBatchSize, Slot());
    mMessages.assign(mConfig.mBatchSize, mmsghdr());
    mFill = 0;
    mHeld = -1;
    mNextSendNs = 0;
    mRandom = aConfig.mSeed != 0 ? aConfig.mSeed : 1;
    mResendPacketiser.Configure(mConfig.mPacketSize, mConfig.mExtendedIds);
    mCurrent = nullptr;
    // Halts made before this Open count as handled. DropHalted sets mHaltsSeen the same way after
    // it drops the kept blocks.
    mHaltsSeen = mHalts.load(); // nothing is kept yet
    mKeptBytes = 0;
    // The resend credit is limited by the bytes kept for resends, and none are kept yet. Unkept
    // and SendBlock move this limit as blocks come and go.
    mCredit.Limit(0);
    ResetStatistics();
    // mStop is cleared and mRunning set before the thread starts, so IsOpen holds and a Forget
    // from another thread waits for the thread to serve it.
    mStop = false;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mRunning = true;
    }
    try
    {
        // std::thread throws when it cannot start a thread. The catch undoes the running state and
        // the socket so the sender is left closed.
        mThread = std::thread(&TnGvspSender::Run, this);
    }
    catch (...)
    {
        mStop = true;
        {
            std::lock_guard<std::mutex> lLock(mMutex);
            mRunning = false;
        }
        mSocket.Close();
        return TnResult(TN_THREAD_ERROR);
    }
    return TnResult(TN_OK);
}

void TnGvspSender::Close()
{
    std::lock_guard<std::mutex> lLife(mLifeMutex);
    CloseSender();
}

// The caller holds mLifeMutex. The worker is stopped and joined first; at its end it releases
// every kept block as sent. Blocks still queued are then released as not sent and counted aborted,
// and pending resends are dropped. The socket closes last, after the join, so the thread never
// sends on a closed handle.
void TnGvspSender::CloseSender()
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        // A thread that is not joinable means the sender was never opened or is already closed, so
        // a second Close does nothing.
        if (!mThread.joinable())
        {
            return;
        }
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
    std::deque<Entry> lQueued;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lQueued.swap(mQueue);
        mResends.clear();
    }
    for (const Entry &lEntry : lQueued)
    {
        ++mCounters.mBlocksAborted;
        Release(lEntry, false);
    }
    mIdle.notify_all();
    mSocket.Close();
}

bool TnGvspSender::IsOpen() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return !mStop && mThread.joinable();
}

bool TnGvspSender::IsTransmitting() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // mBusy covers the block the worker has already taken off the queue and is still sending.
    return mBusy || !mQueue.empty();
}

// Returns TN_PENDING once the block is queued, and the listener later gets OnBlockReleased with
// aContext. An aBlockId of 0 takes the next automatic id. Without extended ids the id is cut to 16
// bits: 0x12345 becomes 0x2345, and 0x10000 becomes 0, which is refused.
TnResult TnGvspSender::Queue(const TnGvspBlock &aBlock, void *aContext, uint64_t aBlockId)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mStop)
    {
        return TnResult(TN_NOT_CONNECTED);
    }
    if (mHalted)
    {
        return TnResult(TN_ABORTED);
    }
    if (mQueue.size() >= mConfig.mQueueCapacity)
    {
        return TnResult(TN_BUSY);
    }
    uint64_t lId = aBlockId != 0 ? aBlockId : mNextBlockId;
    if (!mConfig.mExtendedIds)
    {
        lId &= 0xFFFFu;
    }
    bool lFits;
    // A separate packetiser checks that the block fits the packet size without touching the ones
    // the worker is using. For RTP, the SSRC and first sequence are given as 0 because only the
    // layout matters here.
    if (mConfig.mRtp)
    {
        TnRtpPacketiser lCheck;
        lFits = lCheck.Configure(mConfig.mPacketSize, mConfig.mRtpPayloadType, 0, 0) && lCheck.Begin(aBlock, lId);
    }
    else
    {
        TnGvspPacketiser lCheck;
        lFits = lCheck.Configure(mConfig.mPacketSize, mConfig.mExtendedIds) && lCheck.Begin(aBlock, lId);
    }
    if (lId == 0 || !lFits)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    Entry lEntry;
    lEntry.mBlock = aBlock;
    lEntry.mBlockId = lId;
    lEntry.mContext = aContext;
    mQueue.push_back(lEntry);
    // The next automatic id follows from the id just used, so an explicit id also moves the
    // automatic sequence on.
    mNextBlockId = NextGvspBlockId(lId, mConfig.mExtendedIds);
    mWake.notify_one();
    return TnResult(TN_PENDING);
}

uint64_t TnGvspSender::PeekNextBlockId() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mNextBlockId;
}

// The queue is swapped out under the lock and released outside it, so listener callbacks run
// without mMutex held. The block being sent at this moment is not affected.
void TnGvspSender::AbortQueued()
{
    std::deque<Entry> lQueued;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lQueued.swap(mQueue);
    }
    for (const Entry &lEntry : lQueued)
    {
        ++mCounters.mBlocksAborted;
        Release(lEntry, false);
    }
    mIdle.notify_all();
}

// mHalted makes Queue and QueuePacketResend refuse. The bump of mHalts makes the worker abandon
// the block it is sending (SendBlock checks every 64 packets, and Flush drops a waiting batch) and
// drop its kept blocks through DropHalted. Resume clears only mHalted.
void TnGvspSender::Halt()
{
    std::deque<Entry> lQueued;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mHalted = true;
        ++mHalts;
        lQueued.swap(mQueue);
        mResends.clear();
        mResendPending = false;
    }
    mWake.notify_all();
    for (const Entry &lEntry : lQueued)
    {
        ++mCounters.mBlocksAborted;
        Release(lEntry, false);
    }
    mIdle.notify_all();
}

void TnGvspSender::Resume()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mHalted = false;
}

// Queued blocks with this context are removed without any listener call. Kept blocks with it are
// dropped from mRetained, also without OnBlockReleased. When no worker is running, its exit has
// already released every kept block, so only the queue needs cleaning.
void TnGvspSender::Forget(const void *aContext)
{
    std::unique_lock<std::mutex> lLock(mMutex);
    mQueue.erase(std::remove_if(mQueue.begin(), mQueue.end(),
                                [aContext](const Entry &aEntry) { return aEntry.mContext == aContext; }),
                 mQueue.end());
    if (!mRunning)
    {
        return;
    }
    if (mThread.get_id() == std::this_thread::get_id())
    {
        // The listener's call: nothing is being sent, and the kept blocks
        // are this thread's own.
        const std::vector<const void *> lContexts{aContext};
        Unkeep(&lContexts);
        return;
    }
    mForget.push_back(aContext);
    // The worker sets mForgetServed to the latest ticket after serving every pending context at
    // once. For example, callers holding tickets 3 and 4 both wake when a single DropForgotten
    // sets mForgetServed to 4.
    const uint64_t lTicket = ++mForgetAsked;
    mWake.notify_all();
    mForgotten.wait(lLock, [&] { return mForgetServed >= lTicket || !mRunning; });
}

// A null list means all contexts. Entries only leave the kept list and its byte count, and Release
// is not called for them.
void TnGvspSender::Unkeep(const std::vector<const void *> *aContexts)
{
    for (auto lEntry = mRetained.begin(); lEntry != mRetained.end();)
    {
        if (aContexts == nullptr ||
            std::find(aContexts->begin(), aContexts->end(), lEntry->mContext) != aContexts->end())
        {
            Unkept(*lEntry);
            lEntry = mRetained.erase(lEntry);
        }
        else
        {
            ++lEntry;
        }
    }
}

void TnGvspSender::Unkept(const Entry &aEntry)
{
    // The subtraction stops at zero. For example, 3000 kept bytes less an entry of 4000 leaves 0.
    // The resend credit limit then shrinks to what is still kept.
    mKeptBytes -= std::min(mKeptBytes, aEntry.mWireBytes);
    mCredit.Limit(mKeptBytes);
}

void TnGvspSender::DropHalted()
{
    // mHalts is read before the release, so a halt that comes in meanwhile stays unseen and is
    // handled on the next loop.
    const uint64_t lHalts = mHalts.load();
    ReleaseExpired(0, true, false);
    mHaltsSeen = lHalts;
}

// Called by the thread with mMutex held, between blocks and resends.
void TnGvspSender::DropForgotten()
{
    if (mForget.empty())
    {
        return;
    }
    Unkeep(&mForget);
    mForget.clear();
    // Jumping to mForgetAsked answers every caller waiting on a ticket up to the latest ask.
    mForgetServed = mForgetAsked;
    mForgotten.notify_all();
}

TnResult TnGvspSender::WaitIdle(uint32_t aTimeoutMs)
{
    std::unique_lock<std::mutex> lLock(mMutex);
    // A stopping sender counts as idle, so WaitIdle on a closing sender returns TN_OK rather than
    // timing out.
    const bool lIdle = WaitFor(mIdle, lLock, aTimeoutMs, [this] { return mStop || (!mBusy && mQueue.empty()); });
    return TnResult(lIdle ? TN_OK : Interrupted() ? TN_ABORTED : TN_TIMEOUT);
}

uint32_t TnGvspSender::GetQueuedCount() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return static_cast<uint32_t>(mQueue.size());
}

void TnGvspSender::SetMaxBytesPerSecond(double aBytesPerSecond)
{
    // Zero or a negative value means no rate limit, and Pace then paces by the inter-packet delay
    // alone. The new rate applies from the next batch.
    mRate = aBytesPerSecond > 0 ? aBytesPerSecond : 0;
}

double TnGvspSender::GetMaxBytesPerSecond() const
{
    return mRate.load();
}

// The size may change only while no block is queued or being sent. Layout applies it when the next
// block starts.
TnResult TnGvspSender::SetPacketSize(uint32_t aPacketSize)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (aPacketSize < kGvspMinPacketSize || aPacketSize > kGvspMaxPacketSize)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    if (mBusy || !mQueue.empty())
    {
        return TnResult(TN_BUSY);
    }
    mConfig.mPacketSize = aPacketSize;
    return TnResult(TN_OK);
}

uint32_t TnGvspSender::GetPacketSize() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mConfig.mPacketSize;
}

TnResult TnGvspSender::SetExtendedIds(bool aExtendedIds)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mBusy || !mQueue.empty())
    {
        return TnResult(TN_BUSY);
    }
    if (aExtendedIds != mConfig.mExtendedIds)
    {
        mConfig.mExtendedIds = aExtendedIds;
        // Ids of the other width would not follow on, so the automatic sequence restarts at 1.
        mNextBlockId = 1;
    }
    return TnResult(TN_OK);
}

bool TnGvspSender::GetExtendedIds() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mConfig.mExtendedIds;
}

void TnGvspSender::SetRetainTimeoutMs(uint32_t aMilliseconds)
{
    mRetainTimeoutMs = aMilliseconds;
    // The wake makes the idle worker work out its wait again from the new timeout. 0 turns expiry
    // off.
    mWake.notify_one();
}

uint32_t TnGvspSender::GetRetainTimeoutMs() const
{
    return mRetainTimeoutMs.load();
}

// ReleaseExpired consumes the flag only when nothing is left to send, and it releases just the
// oldest kept block for it.
void TnGvspSender::ReleaseRetained()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mReleaseWanted = true;
    mWake.notify_all();
}

void TnGvspSender::QueuePacketResend(uint64_t aBlockId, uint32_t aFirstPacketId, uint32_t aLastPacketId)
{
    ++mCounters.mResendRequests;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        if (mStop || mHalted || aFirstPacketId > aLastPacketId || mResends.size() >= kMaxPendingResends)
        {
            ++mCounters.mResendRequestsRefused;
            return;
        }
        // The stamp records how many batches had begun leaving when the request came. ServeResends
        // passes it to the sendings to judge whether a packet was already sent again after the
        // request.
        mResends.push_back(Resend{aBlockId, aFirstPacketId, aLastPacketId, mBatchesOut.load()});
        mResendPending = true;
    }
    mWake.notify_one();
}

// The test packet goes out directly from the calling thread, outside batching and pacing. It is
// GVSP only, so RTP gives TN_NOT_SUPPORTED.
TnResult TnGvspSender::FireTestPacket()
{
    uint32_t lPacketSize;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        if (mStop)
        {
            return TnResult(TN_NOT_CONNECTED);
        }
        if (mConfig.mRtp)
        {
            return TnResult(TN_NOT_SUPPORTED);
        }
        lPacketSize = mConfig.mPacketSize;
    }
    std::vector<uint8_t> lPacket(lPacketSize);
    const size_t lSize = BuildGvspTestPacket(lPacket.data(), lPacketSize);
    if (send(mSocket.GetHandle(), lPacket.data(), lSize, MSG_NOSIGNAL) != static_cast<ssize_t>(lSize))
    {
        ++mCounters.mSendErrors;
        return TnResult(TN_NETWORK_ERROR, static_cast<uint32_t>(errno));
    }
    ++mCounters.mTestPackets;
    return TnResult(TN_OK);
}

TnGvspSenderStatistics TnGvspSender::GetStatistics() const
{
    // Each counter is read on its own, so the figures are not one consistent snapshot while the
    // worker runs.
    TnGvspSenderStatistics lStatistics;
    lStatistics.mBlocksSent = mCounters.mBlocksSent;
    lStatistics.mBlocksAborted = mCounters.mBlocksAborted;
    lStatistics.mPacketsSent = mCounters.mPacketsSent;
    lStatistics.mBytesSent = mCounters.mBytesSent;
    lStatistics.mPayloadBytesSent = mCounters.mPayloadBytesSent;
    lStatistics.mResendRequests = mCounters.mResendRequests;
    lStatistics.mResendRequestsRefused = mCounters.mResendRequestsRefused;
    lStatistics.mPacketsResent = mCounters.mPacketsResent;
    lStatistics.mPacketsAlreadyResent = mCounters.mPacketsAlreadyResent;
    lStatistics.mPacketsBeyondCredit = mCounters.mPacketsBeyondCredit;
    lStatistics.mTestPackets = mCounters.mTestPackets;
    lStatistics.mPacketsDropped = mCounters.mPacketsDropped;
    lStatistics.mSendErrors = mCounters.mSendErrors;
    lStatistics.mPacketsLost = mCounters.mPacketsLost;
    lStatistics.mElapsedNs = NowNs() - mCounters.mResetNs;
    return lStatistics;
}

RecentRates::Rates TnGvspSender::GetRecentRates() const
{
    return mRecentRates.Read(NowNs() / 1000, {mCounters.mBlocksSent.load(), mCounters.mPayloadBytesSent.load()});
}

void TnGvspSender::ResetStatistics()
{
    for (std::atomic<uint64_t> *lCounter :
         {&mCounters.mBlocksSent, &mCounters.mBlocksAborted, &mCounters.mPacketsSent, &mCounters.mBytesSent,
          &mCounters.mPayloadBytesSent, &mCounters.mResendRequests, &mCounters.mResendRequestsRefused,
          &mCounters.mPacketsResent, &mCounters.mPacketsAlreadyResent, &mCounters.mPacketsBeyondCredit,
          &mCounters.mTestPackets, &mCounters.mPacketsDropped, &mCounters.mSendErrors,
          &mCounters.mPacketsLost})
    {
        lCounter->store(0);
    }
    mCounters.mResetNs = NowNs();
    mRecentRates.Start(mCounters.mResetNs / 1000);
}

void TnGvspSender::Release(const Entry &aEntry, bool aSent)
{
    if (mListener != nullptr)
    {
        mListener->OnBlockReleased(aEntry.mContext, aEntry.mBlockId, aSent);
    }
}

// Kept blocks are released oldest first, as sent. Each one goes when aAll forces it, when it is
// older than the timeout, when an idle owner asked for one, or while more than mRetainedBlocks are
// kept. For example, with mRetainedBlocks 2 and three kept, only the oldest goes.
void TnGvspSender::ReleaseExpired(uint64_t aNowNs, bool aAll, bool aIdle)
{
    const uint64_t lTimeout = static_cast<uint64_t>(mRetainTimeoutMs.load()) * 1000000u;
    while (!mRetained.empty())
    {
        const Entry &lOldest = mRetained.front();
        const bool lExpired = lTimeout != 0 && aNowNs - lOldest.mSentNs >= lTimeout;
        // An owner short of buffers gets one block back, once nothing is
        // left to send (until then the next block sent pushes one out).
        const bool lAsked = aIdle && mReleaseWanted.exchange(false);
        if (!aAll && !lExpired && !lAsked && mRetained.size() <= mConfig.mRetainedBlocks)
        {
            break;
        }
        const Entry lEntry = std::move(mRetained.front());
        mRetained.pop_front();
        Unkept(lEntry);
        Release(lEntry, true);
    }
}

// Each loop serves, in this order, forget requests, a halt, pending resends, then the next queued
// block, and otherwise waits. The lock is dropped around sending and listener calls, so Queue and
// resend requests can arrive during a block.
void TnGvspSender::Run()
{
    prctl(PR_SET_TIMERSLACK, 1000UL); // pacing sleeps to the microsecond
    std::unique_lock<std::mutex> lLock(mMutex);
    while (!mStop)
    {
        DropForgotten();
        if (HaltAsked())
        {
            lLock.unlock();
            DropHalted();
            lLock.lock();
            continue;
        }
        if (mResendPending.load())
        {
            lLock.unlock();
            ServeResends();
            Flush();
            lLock.lock();
            continue;
        }
        if (!mQueue.empty())
        {
            Entry lEntry = std::move(mQueue.front());
            mQueue.pop_front();
            mBusy = true;
            lLock.unlock();
            // mCurrent lets ServeResends, run mid-block, find this block's sendings, because it is
            // in neither mQueue nor mRetained.
            mCurrent = &lEntry;
            const bool lSent = SendBlock(lEntry);
            mCurrent = nullptr;
            if (lSent)
            {
                lEntry.mSentNs = NowNs();
                mRecentRates.Note(lEntry.mSentNs / 1000,
                                  {mCounters.mBlocksSent.load(), mCounters.mPayloadBytesSent.load()});
                mRetained.push_back(std::move(lEntry));
            }
            else
            {
                ++mCounters.mBlocksAborted;
                // A block that failed or was abandoned gives back the bytes it added to the kept
                // total.
                Unkept(lEntry);
                Release(lEntry, false);
            }
            bool lIdle;
            {
                // The queue is checked again so that a release request takes effect only when no
                // block is waiting. ReleaseExpired then runs unlocked because it calls the
                // listener.
                std::lock_guard<std::mutex> lQueueLock(mMutex);
                lIdle = mQueue.empty();
            }
            ReleaseExpired(NowNs(), false, lIdle);
            lLock.lock();
            mBusy = false;
            if (mQueue.empty())
            {
                mIdle.notify_all();
            }
            continue;
        }
        // The wait is at most 100 ms and ends sooner when the oldest kept block expires. For
        // example, with a 500 ms timeout and an oldest block 450 ms old, the wait is 50 ms.
        uint64_t lWaitNs = 100000000u;
        const uint64_t lTimeout = static_cast<uint64_t>(mRetainTimeoutMs.load()) * 1000000u;
        if (lTimeout != 0 && !mRetained.empty())
        {
            const uint64_t lAge = NowNs() - mRetained.front().mSentNs;
            lWaitNs = std::min(lWaitNs, lAge >= lTimeout ? 0 : lTimeout - lAge);
        }
        // A pending release request skips the wait so it is served at once.
        if (lWaitNs > 0 && !mReleaseWanted.load())
        {
            mWake.wait_for(lLock, std::chrono::nanoseconds(lWaitNs));
        }
        const bool lIdle = mQueue.empty();
        lLock.unlock();
        ReleaseExpired(NowNs(), false, lIdle);
        lLock.lock();
    }
    // On stop, pending forgets are served first so they are not released. Every kept block is then
    // released as sent, and Forget callers still waiting are woken.
    DropForgotten();
    lLock.unlock();
    ReleaseExpired(0, true, true);
    lLock.lock();
    mForget.clear();
    mRunning = false;
    mForgotten.notify_all();
}

uint64_t TnGvspSender::Random()
{
    // xorshift64 with shifts 13, 7 and 17: a nonzero state never becomes zero. It drives the drop,
    // duplicate and reorder faults, and a seed repeats its sequence.
    mRandom ^= mRandom << 13;
    mRandom ^= mRandom >> 7;
    mRandom ^= mRandom << 17;
    return mRandom;
}

ITnPacketLayout &TnGvspSender::Layout()
{
    // Called with mMutex held at the start of each block, so SetPacketSize and SetExtendedIds take
    // effect here. The resend packetiser follows the same settings so kept blocks are rebuilt to
    // match.
    if (!mConfig.mRtp)
    {
        mPacketiser.Configure(mConfig.mPacketSize, mConfig.mExtendedIds);
        mResendPacketiser.Configure(mConfig.mPacketSize, mConfig.mExtendedIds);
        return mPacketiser;
    }
    // The sequence runs on from block to block.
    mRtpPacketiser.Configure(mConfig.mPacketSize, mConfig.mRtpPayloadType, mConfig.mRtpSsrc,
                             mRtpPacketiser.GetNextSequence());
    return mRtpPacketiser;
}

// Builds every packet of the block into batch slots and records each one's wire bytes, resend
// credit and sending batch. At ids 0, 64, 128 and so on it checks for stop or halt and serves
// pending resends, flushing the batch built so far first. Returns false when the block is
// abandoned or a halt hits its last batch.
bool TnGvspSender::SendBlock(Entry &aEntry)
{
    ITnPacketLayout *lLayout;
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        lLayout = &Layout();
    }
    if (!lLayout->Begin(aEntry.mBlock, aEntry.mBlockId))
    {
        return false;
    }
    const bool lFaults = mConfig.mDropPerMille != 0 || mConfig.mDuplicatePerMille != 0 || mConfig.mReorderPerMille != 0;
    const uint32_t lCount = lLayout->GetPacketCount();
    const bool lResendable = !mConfig.mRtp;
    if (lResendable)
    {
        aEntry.mSendings.Reset(lCount);
    }
    for (uint32_t lId = 0; lId < lCount; ++lId)
    {
        if ((lId & 63) == 0)
        {
            if (mStop || HaltAsked())
            {
                mFill = 0; // closing or halted: the block is abandoned
                mHeld = -1;
                return false;
            }
            if (mResendPending.load(std::memory_order_relaxed))
            {
                Flush();
                ServeResends();
            }
        }
        int lCopies = 1;
        bool lSwap = false;
        if (lFaults)
        {
            if (Random() % 1000 < mConfig.mDropPerMille)
            {
                ++mCounters.mPacketsDropped;
                lCopies = 0; // lost on its way, as far as resends go
            }
            else
            {
                lCopies += Random() % 1000 < mConfig.mDuplicatePerMille;
                lSwap = Random() % 1000 < mConfig.mReorderPerMille;
            }
        }
        size_t lSize = 0;
        // A dropped packet is still built once so its size is counted, but it is never added.
        // mFill does not move, so the next packet reuses that slot.
        for (int lCopy = 0; lCopy < std::max(lCopies, 1); ++lCopy)
        {
            Slot &lSlot = NextSlot();
            const size_t lVectors = lLayout->Build(lId, kGvcpStatusSuccess, lSlot.mHeader, lSlot.mVectors, lSize);
            if (lCopies > 0)
            {
                AddToBatch(lSlot, lVectors, lSize);
            }
        }
        // The first transmission earns the resend credit, and its batch is
        // the packet's sending.
        const uint64_t lWire = lSize + kGvspIpUdpOverhead;
        // Duplicates are not counted again: lSize comes from the last build, and every copy has
        // the same size.
        aEntry.mWireBytes += lWire;
        mKeptBytes += lWire;
        if (lResendable)
        {
            mCredit.Earn(lWire, mKeptBytes);
            aEntry.mSendings.Sent(lId, mBatchesOut.load(std::memory_order_relaxed));
        }
        if (lCopies == 0)
        {
            continue;
        }
        // mHeld marks the packet just added, and AddToBatch swaps it with the next packet added. A
        // Flush in between clears mHeld, so no swap crosses batches.
        if (lSwap && mHeld < 0)
        {
            mHeld = static_cast<int>(mFill) - 1;
        }
    }
    Flush();
    // A halt while the last batch waited means the batch was dropped, so the block is not counted
    // as sent.
    if (HaltAsked())
    {
        return false;
    }
    ++mCounters.mBlocksSent;
    mCounters.mPayloadBytesSent += aEntry.mBlock.GetPayloadSize();
    return true;
}

// Requests are taken under the lock, and the rest runs unlocked on the worker thread. The block
// comes from the one being sent (mCurrent) or the newest kept block with a matching id. RTP blocks
// cannot be resent, so every RTP request is refused.
void TnGvspSender::ServeResends()
{
    mResendWork.clear();
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mResendWork.swap(mResends);
        mResendPending = false;
    }
    if (HaltAsked())
    {
        return; // the blocks asked for are gone
    }
    for (const Resend &lResend : mResendWork)
    {
        if (mConfig.mRtp)
        {
            ++mCounters.mResendRequestsRefused;
            continue;
        }
        TnGvspPacketiser *lSource = nullptr;
        TnPacketSendings *lSendings = nullptr;
        const bool lExtended = mPacketiser.GetExtendedIds();
        if (mCurrent != nullptr && ResendNamesBlock(lResend.mBlockId, mPacketiser.GetBlockId(), lExtended))
        {
            lSource = &mPacketiser;
            lSendings = &mCurrent->mSendings;
        }
        else
        {
            for (auto lEntry = mRetained.rbegin(); lEntry != mRetained.rend(); ++lEntry)
            {
                if (ResendNamesBlock(lResend.mBlockId, lEntry->mBlockId, lExtended))
                {
                    if (mResendPacketiser.Begin(lEntry->mBlock, lEntry->mBlockId))
                    {
                        lSource = &mResendPacketiser;
                        lSendings = &lEntry->mSendings;
                    }
                    break;
                }
            }
        }
        uint32_t lLast = lResend.mLast;
        // No matching block, or a range ClipResendRange rejects against the block's last packet
        // id, refuses the whole request.
        if (lSource == nullptr || !ClipResendRange(lResend.mFirst, lLast, lSource->GetLastPacketId()))
        {
            ++mCounters.mResendRequestsRefused;
            continue;
        }
        // Sendings are marked as the packets join the batch, which goes out
        // as the next one: a copy of this request served later finds them
        // sent after it came.
        for (uint32_t lId = lResend.mFirst; lId <= lLast; ++lId)
        {
            // A packet already sent after the request's stamp is counted, not sent again. This
            // keeps duplicate requests from multiplying the traffic.
            if (!lSendings->Asked(lId, lResend.mStamp))
            {
                ++mCounters.mPacketsAlreadyResent;
            }
            else
            {
                Slot &lSlot = NextSlot();
                size_t lSize = 0;
                const size_t lVectors =
                    lSource->Build(lId, kGvcpStatusPacketResend, lSlot.mHeader, lSlot.mVectors, lSize);
                if (!mCredit.Spend(lSize + kGvspIpUdpOverhead))
                {
                    // Nothing more of this request is paid for.
                    mCounters.mPacketsBeyondCredit += static_cast<uint64_t>(lLast - lId) + 1;
                    break;
                }
                AddToBatch(lSlot, lVectors, lSize);
                lSendings->Sent(lId, mBatchesOut.load(std::memory_order_relaxed));
                ++mCounters.mPacketsResent;
            }
            // Without this, an id of UINT32_MAX would wrap to 0 and the loop would never end.
            if (lId == UINT32_MAX)
            {
                break;
            }
        }
    }
    Flush();
}

// A full batch is flushed first, so mFill is always a valid index. The slot is only taken into the
// batch when AddToBatch moves mFill on.
TnGvspSender::Slot &TnGvspSender::NextSlot()
{
    if (mFill == mSlots.size())
    {
        Flush();
    }
    return mSlots[mFill];
}

void TnGvspSender::AddToBatch(Slot &aSlot, size_t aVectors, size_t aSize)
{
    (void)aSize;
    // The message header points at the slot's own vectors. msg_len is zeroed so Flush reads only
    // what sendmmsg fills in.
    msghdr &lHeader = mMessages[mFill].msg_hdr;
    memset(&lHeader, 0, sizeof(lHeader));
    lHeader.msg_iov = aSlot.mVectors;
    lHeader.msg_iovlen = aVectors;
    mMessages[mFill].msg_len = 0;
    ++mFill;
    // mHeld + 2 == mFill means the packet after the held one has just been added. For example,
    // held at 3 and mFill now 5, so messages 3 and 4 trade places.
    if (mHeld >= 0 && static_cast<size_t>(mHeld) + 2 == mFill)
    {
        std::swap(mMessages[mFill - 2], mMessages[mFill - 1]);
        mHeld = -1;
    }
}

// Waits until mNextSendNs, then moves it on by this batch's span: packets times delay, plus bytes
// at the rate. For example, 10 packets of 1000 wire bytes at 1e8 bytes/s with a 2000 ns delay
// gives 100 µs + 20 µs = 120 µs.
void TnGvspSender::Pace(uint64_t aBytes, uint32_t aPackets)
{
    const double lRate = mRate.load(std::memory_order_relaxed);
    const uint32_t lDelay = mConfig.mInterPacketDelayNs;
    if (lRate <= 0 && lDelay == 0)
    {
        return;
    }
    uint64_t lNow = NowNs();
    if (mNextSendNs > lNow)
    {
        if (mNextSendNs - lNow > 2 * kPreciseSleepNs)
        {
            // A long pause (a slow rate): a stop does not wait it out.
            std::unique_lock<std::mutex> lLock(mMutex);
            // Pace runs without mMutex held, so it can take the lock here. It waits on mWake for
            // all but the last millisecond, which lets a stop or halt cut the wait short.
            mWake.wait_for(lLock, std::chrono::nanoseconds(mNextSendNs - lNow - kPreciseSleepNs),
                           [this] { return mStop.load() || HaltAsked(); });
        }
        if (!mStop.load() && !HaltAsked())
        {
            SleepUntilNs(mNextSendNs);
        }
        lNow = mNextSendNs;
    }
    else if (lNow - mNextSendNs > 1000000u)
    {
        mNextSendNs = lNow; // behind by more than a millisecond: no burst to catch up
    }
    uint64_t lSpan = static_cast<uint64_t>(aPackets) * lDelay;
    if (lRate > 0)
    {
        lSpan += static_cast<uint64_t>(static_cast<double>(aBytes) * 1e9 / lRate);
    }
    // The schedule may lag by at most 1 ms, which allows a short catch-up burst. For example, now
    // 10 ms and next 9.5 ms gives max(9.5, 9) + span.
    mNextSendNs = std::max(mNextSendNs, lNow - std::min<uint64_t>(lNow, 1000000u)) + lSpan;
}

// Wire bytes (vector lengths plus IP/UDP overhead) are summed for pacing. Partial sendmmsg results
// continue from the first message not yet sent, and at most 200 failing calls are allowed.
void TnGvspSender::Flush()
{
    if (mFill == 0)
    {
        return;
    }
    mHeld = -1;
    uint64_t lWireBytes = 0;
    for (size_t lIndex = 0; lIndex < mFill; ++lIndex)
    {
        const msghdr &lHeader = mMessages[lIndex].msg_hdr;
        for (size_t lVector = 0; lVector < lHeader.msg_iovlen; ++lVector)
        {
            lWireBytes += lHeader.msg_iov[lVector].iov_len;
        }
        lWireBytes += kGvspIpUdpOverhead;
    }
    Pace(lWireBytes, static_cast<uint32_t>(mFill));
    if (HaltAsked())
    {
        // Halted while the batch waited: none of it leaves.
        mFill = 0;
        return;
    }
    // The batch goes out from now on: a request that comes later may have
    // seen it, and finds its packets sent before it came.
    ++mBatchesOut;
    const int lHandle = mSocket.GetHandle();
    size_t lDone = 0;
    int lTries = 0;
    while (lDone < mFill && lTries < 200 && !mStop && !HaltAsked())
    {
        const int lSent = sendmmsg(lHandle, mMessages.data() + lDone, static_cast<unsigned>(mFill - lDone), MSG_NOSIGNAL);
        if (lSent > 0)
        {
            uint64_t lBytes = 0;
            for (int lIndex = 0; lIndex < lSent; ++lIndex)
            {
                lBytes += mMessages[lDone + lIndex].msg_len;
            }
            mCounters.mBytesSent += lBytes;
            mCounters.mPacketsSent += static_cast<uint64_t>(lSent);
            lDone += static_cast<size_t>(lSent);
            continue;
        }
        ++lTries;
        if (errno == EINTR)
        {
            continue;
        }
        if (errno == ECONNREFUSED)
        {
            // An earlier datagram met a closed port; the error is cleared now.
            ++mCounters.mSendErrors;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        {
            // A full send buffer is waited on for up to 10 ms, then the send is tried again.
            pollfd lPoll = {lHandle, POLLOUT, 0};
            poll(&lPoll, 1, 10);
            continue;
        }
        ++mCounters.mSendErrors;
        break;
    }
    // Messages left when a stop, a halt, a hard error or the try limit ends the loop are counted
    // lost. The tap sees only the messages that were sent.
    mCounters.mPacketsLost += mFill - lDone;
    ITnPacketTap *lTap = mTap.load();
    if (lTap != nullptr && lDone > 0)
    {
        lTap->OnPackets(mMessages.data(), lDone);
    }
    mFill = 0;
}

// ---------------------------------------------------------------- resend server

TnGvspResendServer::TnGvspResendServer() : mStop(true), mRequests(0) {}

TnGvspResendServer::~TnGvspResendServer()
{
    Stop();
}

// Any running server is stopped first. The target pointers are copied and used by the thread until
// Stop joins it, so the targets must stay valid until then.
TnResult TnGvspResendServer::Start(const std::vector<ITnGvspResendTarget *> &aTargets, uint32_t aLocalAddress,
                                   uint16_t aPort)
{
    Stop();
    TnResult lResult = mSocket.Open(aLocalAddress, aPort);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    mTargets = aTargets;
    mStop = false;
    try
    {
        mThread = std::thread(&TnGvspResendServer::Run, this);
    }
    catch (...)
    {
        mStop = true;
        mSocket.Close();
        return TnResult(TN_THREAD_ERROR);
    }
    return TnResult(TN_OK);
}

void TnGvspResendServer::Stop()
{
    // The thread sees mStop after its current ReceiveFrom returns. That call is given 50, so Stop
    // waits about that long for the join.
    mStop = true;
    if (mThread.joinable())
    {
        mThread.join();
    }
    mSocket.Close();
}

void TnGvspResendServer::Run()
{
    // Each request is read into a 1500-byte buffer and routed by RoutePacketResend. mRequests
    // counts only requests that reached a target.
    std::vector<uint8_t> lBuffer(1500);
    while (!mStop)
    {
        size_t lSize = 0;
        uint32_t lAddress = 0;
        uint16_t lPort = 0;
        if (mSocket.ReceiveFrom(lBuffer.data(), lBuffer.size(), lSize, lAddress, lPort, 50).IsOK() &&
            RoutePacketResend(lBuffer.data(), lSize, mTargets.data(), mTargets.size()))
        {
            ++mRequests;
        }
    }
}
} // namespace gev
} // namespace tn
