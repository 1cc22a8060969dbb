/*
 * Receives an RTP stream over UDP, alone or in a multicast group, or over TCP, and feeds its
 * packets to an assembler on a loop thread. For UDP a scatter batch asks the assembler where the
 * next datagrams' payloads should land and points recvmmsg straight at frame memory. It then hands
 * each datagram over either as landed in place or as a whole copy. Other threads change settings,
 * abort frames or reset statistics through flags under the thread's request lock; the loop takes
 * them in Serve before each receive. Statistics are copied under a separate lock at most once a
 * millisecond for GetStatistics.
 */
#include "TnRtpReceiver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "TnGevBytes.h"

namespace tn
{
namespace gev
{
namespace
{
// Statistics are copied for readers at most once per this many microseconds unless forced.
constexpr uint64_t kPublishIntervalUs = 1000;
// The loop's sleeps are bounded to 20 us .. 100 ms so timers and unflagged settings are looked at
// regularly.
constexpr uint64_t kIdleWaitUs = 100000;
constexpr uint64_t kMinWaitUs = 20;
// After a failed or lost TCP connection, the next attempt waits this long.
constexpr uint64_t kReconnectUs = 100000;
constexpr size_t kDatagramCapacity = 65536;
constexpr size_t kStreamCapacity = 1 << 20;
// Full receives in a row after which the timers are judged although the
// socket has not run dry (a steady flood).
constexpr uint32_t kFloodReceives = 256;
// Request flags gathered in mRequests under the request lock and cleared by Serve.
enum : uint32_t
{
    kRequestAbort = 1,
    kRequestDrain = 2,
    kRequestTimes = 4,
    kRequestAssembly = 8
};
} // namespace

// ---------------------------------------------------------------- scatter batch

void TnRtpScatterBatch::Configure(size_t aSlots, size_t aDatagramCapacity)
{
    // At least one slot, and at least 2048 bytes a slot, so every scratch can hold a full header
    // plus data.
    mSlots = std::max<size_t>(1, aSlots);
    mCapacity = std::max<size_t>(aDatagramCapacity, 2048);
    mMessages.assign(mSlots, mmsghdr());
    mVectors.assign(mSlots * kVectors, iovec());
    mScratch.assign(mSlots * mCapacity, 0);
    mPredictions.assign(mSlots, TnRtpPrediction());
    mInPlace.assign(mSlots, 0);
}

size_t TnRtpScatterBatch::Prepare(TnRtpAssembler &aAssembler)
{
    const size_t lPredicted = aAssembler.Predict(mPredictions.data(), mSlots);
    for (size_t lSlot = 0; lSlot < mSlots; ++lSlot)
    {
        uint8_t *lScratch = mScratch.data() + lSlot * mCapacity;
        iovec *lVectors = mVectors.data() + lSlot * kVectors;
        msghdr &lHeader = mMessages[lSlot].msg_hdr;
        memset(&lHeader, 0, sizeof(lHeader));
        lHeader.msg_iov = lVectors;
        mMessages[lSlot].msg_len = 0;
        TnRtpPrediction &lPrediction = mPredictions[lSlot];
        // A slot without a prediction, or one whose predicted layout would not fit its scratch,
        // receives the whole datagram into scratch.
        if (lSlot >= lPredicted || lPrediction.mHeaderSize + lPrediction.mTotal > mCapacity)
        {
            lPrediction = TnRtpPrediction();
            lVectors[0].iov_base = lScratch;
            lVectors[0].iov_len = mCapacity;
            lHeader.msg_iovlen = 1;
            continue;
        }
        // The headers, each segment's place (segments that follow each other
        // in memory as one), then scratch where the data would have ended.
        size_t lCount = 0;
        // The header always lands in scratch, where Matches can inspect it.
        lVectors[lCount].iov_base = lScratch;
        lVectors[lCount++].iov_len = lPrediction.mHeaderSize;
        for (uint32_t lIndex = 0; lIndex < lPrediction.mCount; ++lIndex)
        {
            uint8_t *lPlace = lPrediction.mData[lIndex];
            const size_t lLength = lPrediction.mSegments[lIndex].mLength;
            iovec &lLast = lVectors[lCount - 1];
            // Vector 0 is scratch, so the lCount > 1 test keeps segments from merging with the
            // header.
            if (lCount > 1 && static_cast<uint8_t *>(lLast.iov_base) + lLast.iov_len == lPlace)
            {
                lLast.iov_len += lLength;
            }
            else
            {
                lVectors[lCount].iov_base = lPlace;
                lVectors[lCount++].iov_len = lLength;
            }
        }
        const size_t lUsed = lPrediction.mHeaderSize + lPrediction.mTotal;
        // The tail vector puts any bytes past the prediction at the offset they would have in one
        // contiguous datagram.
        lVectors[lCount].iov_base = lScratch + lUsed;
        lVectors[lCount++].iov_len = mCapacity - lUsed;
        lHeader.msg_iovlen = lCount;
    }
    return mSlots;
}

void TnRtpScatterBatch::Complete(TnRtpAssembler &aAssembler, size_t aReceived, uint64_t aNowUs)
{
    // recvmmsg may fill fewer slots than prepared.
    aReceived = std::min(aReceived, mSlots);
    // Every datagram that missed its prediction is made whole in its scratch
    // before anything is copied into a frame.
    for (size_t lSlot = 0; lSlot < aReceived; ++lSlot)
    {
        const TnRtpPrediction &lPrediction = mPredictions[lSlot];
        const msghdr &lHeader = mMessages[lSlot].msg_hdr;
        const size_t lLength = mMessages[lSlot].msg_len;
        mInPlace[lSlot] = 0;
        // A truncated datagram, an unpredicted one already whole in scratch, or one no longer than
        // its header needs no repair.
        if ((lHeader.msg_flags & MSG_TRUNC) != 0 || lHeader.msg_iovlen == 1 || lLength <= lPrediction.mHeaderSize)
        {
            continue;
        }
        uint8_t *lScratch = mScratch.data() + lSlot * mCapacity;
        if (aAssembler.Matches(lPrediction, lScratch, lLength))
        {
            mInPlace[lSlot] = 1;
            continue;
        }
        // A missed prediction left payload in frame memory; copying it back after the header makes
        // the scratch hold the whole datagram for OnDatagram. The last vector is skipped, as its
        // bytes are already in place.
        size_t lLeft = std::min<size_t>(lLength - lPrediction.mHeaderSize, lPrediction.mTotal);
        uint8_t *lTo = lScratch + lPrediction.mHeaderSize;
        for (size_t lVector = 1; lVector + 1 < lHeader.msg_iovlen && lLeft > 0; ++lVector)
        {
            const size_t lPart = std::min(lLeft, lHeader.msg_iov[lVector].iov_len);
            memcpy(lTo, lHeader.msg_iov[lVector].iov_base, lPart);
            lTo += lPart;
            lLeft -= lPart;
        }
    }
    for (size_t lSlot = 0; lSlot < aReceived; ++lSlot)
    {
        if ((mMessages[lSlot].msg_hdr.msg_flags & MSG_TRUNC) != 0)
        {
            // Truncated datagrams are counted and dropped, never assembled.
            ++mTruncated;
            continue;
        }
        const uint8_t *lScratch = mScratch.data() + lSlot * mCapacity;
        const size_t lLength = mMessages[lSlot].msg_len;
        if (mInPlace[lSlot] != 0)
        {
            aAssembler.OnPredicted(mPredictions[lSlot], lScratch, lLength, aNowUs);
        }
        else
        {
            aAssembler.OnDatagram(lScratch, lLength, aNowUs);
        }
    }
}

// ---------------------------------------------------------------- receiver

TnRtpReceiver::TnRtpReceiver()
    : mProvider(nullptr), mHandle(-1), mTcp(false), mLocalAddress(0), mLocalPort(0), mRequests(0),
      mReorderToleranceUs(0), mFrameTimeoutUs(0), mResetRequested(false), mStreamFill(0), mNextConnectUs(0),
      mDropsSeen(0), mLastPublishUs(0)
{
}

TnRtpReceiver::~TnRtpReceiver()
{
    Close();
}

void TnRtpReceiver::CloseSocket()
{
    if (mSocket.IsOpen())
    {
        mSocket.Close();
    }
    else if (mHandle >= 0)
    {
        ::close(mHandle);
    }
    mHandle = -1;
    mStreamFill = 0;
}

TnResult TnRtpReceiver::Connect(uint32_t aTimeoutMs)
{
    // Connect also serves reconnects, so any earlier socket goes first.
    CloseSocket();
    mHandle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (mHandle < 0)
    {
        return SocketFailure("socket", errno);
    }
    if (mConfig.mSocketBufferSize > 0)
    {
        SetLargeReceiveBuffer(mHandle, mConfig.mSocketBufferSize);
    }
    const sockaddr_in lServer = SocketAddress(mConfig.mServerAddress, mConfig.mServerPort);
    // A non-blocking connect normally reports EINPROGRESS; completion is judged by polling for
    // POLLOUT.
    if (connect(mHandle, reinterpret_cast<const sockaddr *>(&lServer), sizeof(lServer)) != 0 && errno != EINPROGRESS)
    {
        const int lError = errno;
        CloseSocket();
        return SocketFailure("connect", lError, TN_NOT_CONNECTED);
    }
    pollfd lPoll = {mHandle, POLLOUT, 0};
    // ETIMEDOUT stays when poll times out or fails, so those are reported as a timeout.
    int lError = ETIMEDOUT;
    if (poll(&lPoll, 1, static_cast<int>(aTimeoutMs)) > 0)
    {
        socklen_t lLength = sizeof(lError);
        // SO_ERROR gives the outcome of the non-blocking connect, 0 on success.
        getsockopt(mHandle, SOL_SOCKET, SO_ERROR, &lError, &lLength);
    }
    if (lError != 0)
    {
        CloseSocket();
        return SocketFailure("connect", lError, TN_NOT_CONNECTED);
    }
    sockaddr_in lLocal;
    socklen_t lLength = sizeof(lLocal);
    getsockname(mHandle, reinterpret_cast<sockaddr *>(&lLocal), &lLength);
    mLocalAddress = ntohl(lLocal.sin_addr.s_addr);
    mLocalPort = ntohs(lLocal.sin_port);
    ++mLocal.mConnections;
    return TnResult(TN_OK);
}

TnResult TnRtpReceiver::Open(const TnRtpReceiverConfig &aConfig, TnRtpFrameProvider *aProvider)
{
    Close();
    if (aProvider == nullptr)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    mConfig = aConfig;
    // The batch is clamped to 1..1024 slots.
    mConfig.mBatchSize = std::max<uint32_t>(1, std::min<uint32_t>(mConfig.mBatchSize, 1024));
    // A nonzero server address selects TCP; otherwise the receiver binds a UDP socket.
    mTcp = mConfig.mServerAddress != 0;
    mLocal = TnRtpReceiverStatistics();
    mPublished = TnRtpReceiverStatistics();
    TnResult lResult(TN_OK);
    if (mTcp)
    {
        lResult = Connect(2000);
        // The stream buffer collects partial length-prefixed packets between reads.
        mStream.assign(kStreamCapacity, 0);
    }
    else
    {
        const bool lMulticast = mConfig.mMulticastAddress != 0;
        // Multicast binds a shared socket to the group address and port, then joins on the
        // configured interface, which is reported as the local address.
        lResult = lMulticast ? mSocket.OpenShared(mConfig.mMulticastAddress, mConfig.mLocalPort)
                             : mSocket.Open(mConfig.mLocalAddress, mConfig.mLocalPort);
        if (lResult.IsOK() && lMulticast)
        {
            lResult = JoinMulticastGroup(mSocket.GetHandle(), mConfig.mMulticastAddress, mConfig.mMulticastInterface);
        }
        if (lResult.IsOK())
        {
            mLocalAddress = lMulticast ? mConfig.mMulticastInterface : mSocket.GetLocalAddress();
            mLocalPort = mSocket.GetLocalPort();
            mHandle = mSocket.GetHandle();
            if (mConfig.mSocketBufferSize > 0)
            {
                SetLargeReceiveBuffer(mHandle, mConfig.mSocketBufferSize);
            }
        }
        mBatch.Configure(mConfig.mBatchSize, kDatagramCapacity);
    }
    if (!lResult.IsOK())
    {
        CloseSocket();
        return lResult;
    }
    lResult = mThread.Open();
    if (!lResult.IsOK())
    {
        // Close rather than CloseSocket, so the socket and the thread's state both go.
        Close();
        return lResult;
    }
    mProvider = aProvider;
    mAssembler.SetProvider(aProvider);
    mAssembler.Configure(mConfig.mAssembler, MonotonicMicroseconds());
    mReorderToleranceUs = mConfig.mAssembler.mReorderToleranceUs;
    mFrameTimeoutUs = mConfig.mAssembler.mFrameTimeoutUs;
    mRequests = 0;
    mDropsSeen = 0;
    return TnResult(TN_OK);
}

TnResult TnRtpReceiver::Start()
{
    // A TCP receiver may start without a connection: ReceiveStream reconnects from the loop.
    if (mHandle < 0 && !mTcp)
    {
        return TnResult(TN_NOT_CONNECTED);
    }
    return mThread.Start([this] { Run(); });
}

void TnRtpReceiver::Stop()
{
    mThread.Stop();
    // After the loop has ended, frames still open are finished as aborted on this thread.
    mAssembler.FinishAll(TN_ABORTED, MonotonicMicroseconds());
    Publish(MonotonicMicroseconds(), true);
}

void TnRtpReceiver::Close()
{
    Stop();
    CloseSocket();
    mThread.Close();
    mLocalAddress = 0;
    mLocalPort = 0;
}

TnResult TnRtpReceiver::AbortFrames(bool aDrain)
{
    // The loop does the work when it runs and the caller is not it; otherwise the caller drains
    // and aborts directly.
    if (!mThread.Request([&] { mRequests |= kRequestAbort | (aDrain ? kRequestDrain : 0u); }))
    {
        if (aDrain)
        {
            Drain();
        }
        mAssembler.FinishAll(TN_ABORTED, MonotonicMicroseconds());
    }
    return TnResult(TN_OK);
}

void TnRtpReceiver::SetTimes(uint32_t aReorderToleranceUs, uint32_t aFrameTimeoutUs)
{
    // The times are guarded by the request lock; a running loop applies them at its next Serve,
    // without a wake-up, so within one bounded sleep.
    std::lock_guard<std::mutex> lLock(mThread.GetRequestMutex());
    mReorderToleranceUs = aReorderToleranceUs;
    mFrameTimeoutUs = aFrameTimeoutUs;
    if (!mThread.IsRunning())
    {
        mAssembler.SetTimes(aReorderToleranceUs, aFrameTimeoutUs);
    }
    else
    {
        mRequests |= kRequestTimes;
    }
}

void TnRtpReceiver::SetAssembly(const TnRtpAssemblerConfig &aConfig)
{
    std::unique_lock<std::mutex> lLock(mThread.GetRequestMutex());
    mPendingAssembly = aConfig;
    if (!mThread.IsRunning())
    {
        // The lock is released before configuring because only the loop-less case reaches here,
        // and Configure needs no guarded fields.
        lLock.unlock();
        mAssembler.Configure(aConfig, MonotonicMicroseconds());
        return;
    }
    mRequests |= kRequestAssembly;
    mThread.Wake();
}

void TnRtpReceiver::Serve()
{
    uint32_t lRequests;
    uint64_t lTaken;
    {
        // Flags, ticket mark and guarded settings are read together so a request made after this
        // waits for the next serve.
        std::lock_guard<std::mutex> lLock(mThread.GetRequestMutex());
        lRequests = mRequests;
        mRequests = 0;
        lTaken = mThread.TakeRequests();
        if ((lRequests & kRequestTimes) != 0)
        {
            mAssembler.SetTimes(mReorderToleranceUs, mFrameTimeoutUs);
        }
        if (mResetRequested)
        {
            mResetRequested = false;
            mLocal = TnRtpReceiverStatistics();
            mAssembler.ResetStatistics();
            mBatch.ResetTruncated();
        }
    }
    if ((lRequests & kRequestAssembly) != 0)
    {
        TnRtpAssemblerConfig lConfig;
        {
            std::lock_guard<std::mutex> lLock(mThread.GetRequestMutex());
            lConfig = mPendingAssembly;
        }
        mAssembler.Configure(lConfig, MonotonicMicroseconds());
    }
    if ((lRequests & kRequestAbort) != 0)
    {
        if ((lRequests & kRequestDrain) != 0)
        {
            Drain();
        }
        mAssembler.FinishAll(TN_ABORTED, MonotonicMicroseconds());
        // Only the abort branch calls Served; AbortFrames, the only caller of Request here, always
        // sets kRequestAbort.
        mThread.Served(lTaken);
    }
}

void TnRtpReceiver::Drain()
{
    if (mHandle < 0)
    {
        return;
    }
    uint8_t lSink[2048];
    // MSG_TRUNC with a small buffer discards each datagram whole, whatever its size, until none is
    // queued.
    while (recv(mHandle, lSink, sizeof(lSink), MSG_DONTWAIT | MSG_TRUNC) > 0)
    {
    }
    mStreamFill = 0; // a stream's partial packet goes too: the connection starts anew
    if (mTcp)
    {
        CloseSocket();
        // A drained TCP receiver drops its connection and reconnects at once on the next pass.
        mNextConnectUs = 0;
    }
}

TnRtpReceiverStatistics TnRtpReceiver::GetStatistics() const
{
    std::lock_guard<std::mutex> lLock(mPublishMutex);
    return mPublished;
}

void TnRtpReceiver::ResetStatistics()
{
    {
        std::lock_guard<std::mutex> lLock(mThread.GetRequestMutex());
        if (mThread.IsRunning())
        {
            mResetRequested = true;
        }
        else
        {
            mLocal = TnRtpReceiverStatistics();
            mAssembler.ResetStatistics();
        }
    }
    std::lock_guard<std::mutex> lLock(mPublishMutex);
    mPublished = TnRtpReceiverStatistics();
}

void TnRtpReceiver::Publish(uint64_t aNowUs, bool aForce)
{
    // Unforced calls within a millisecond of the last publish do nothing, keeping the getsockopt
    // and lock off most receive passes.
    if (!aForce && aNowUs - mLastPublishUs < kPublishIntervalUs)
    {
        return;
    }
    mLastPublishUs = aNowUs;
    uint32_t lInfo[SK_MEMINFO_VARS];
    socklen_t lLength = sizeof(lInfo);
    // The kernel's drop counter is cumulative; only the growth since the last reading is added.
    if (!mTcp && mHandle >= 0 && getsockopt(mHandle, SOL_SOCKET, SO_MEMINFO, lInfo, &lLength) == 0 &&
        lLength > SK_MEMINFO_DROPS * sizeof(uint32_t))
    {
        mLocal.mSocketDrops += lInfo[SK_MEMINFO_DROPS] - mDropsSeen;
        mDropsSeen = lInfo[SK_MEMINFO_DROPS];
    }
    mLocal.mAssembly = mAssembler.GetStatistics();
    mLocal.mTruncated = mBatch.GetTruncated();
    std::lock_guard<std::mutex> lLock(mPublishMutex);
    mPublished = mLocal;
}

void TnRtpReceiver::ReceiveDatagrams(uint64_t aNowUs, bool &aDrained)
{
    const size_t lSlots = mBatch.Prepare(mAssembler);
    const int lReceived = recvmmsg(mHandle, mBatch.GetMessages(), static_cast<unsigned>(lSlots), MSG_DONTWAIT, nullptr);
    // Fewer datagrams than slots means the socket ran dry.
    aDrained = lReceived < static_cast<int>(lSlots);
    if (lReceived <= 0)
    {
        if (lReceived < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        {
            ++mLocal.mReceiveErrors;
        }
        return;
    }
    ++mLocal.mReceiveCalls;
    mBatch.Complete(mAssembler, static_cast<size_t>(lReceived), aNowUs);
}

void TnRtpReceiver::ReceiveStream(uint64_t aNowUs, bool &aDrained)
{
    aDrained = true;
    if (mHandle < 0)
    {
        // While unconnected, one short attempt is made per kReconnectUs; aDrained stays true so
        // the loop sleeps between attempts.
        if (aNowUs >= mNextConnectUs && !Connect(50).IsOK())
        {
            mNextConnectUs = aNowUs + kReconnectUs;
        }
        return;
    }
    const ssize_t lRead = recv(mHandle, mStream.data() + mStreamFill, mStream.size() - mStreamFill, MSG_DONTWAIT);
    if (lRead == 0 || (lRead < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    {
        // The server closed the connection: what was in flight is lost.
        if (lRead < 0)
        {
            ++mLocal.mReceiveErrors;
        }
        CloseSocket();
        mAssembler.FinishAll(TN_MISSING_PACKETS, aNowUs);
        mNextConnectUs = aNowUs + kReconnectUs;
        return;
    }
    if (lRead < 0)
    {
        return;
    }
    ++mLocal.mReceiveCalls;
    // A read that filled the whole remaining buffer may have left more data queued, so the loop
    // reads again without sleeping.
    aDrained = mStreamFill + static_cast<size_t>(lRead) < mStream.size();
    mStreamFill += static_cast<size_t>(lRead);
    size_t lOffset = 0;
    // Each record is a length prefix and that many bytes; e.g. 10 bytes holding a 6-byte record
    // leave 2 bytes, a length whose record has not arrived yet, kept for the next read.
    while (lOffset + kRtpTcpLengthSize <= mStreamFill)
    {
        const size_t lLength = GetU16(mStream.data() + lOffset);
        if (lOffset + kRtpTcpLengthSize + lLength > mStreamFill)
        {
            break;
        }
        // Empty records are skipped, not passed to the assembler.
        if (lLength != 0)
        {
            mAssembler.OnDatagram(mStream.data() + lOffset + kRtpTcpLengthSize, lLength, aNowUs);
        }
        lOffset += kRtpTcpLengthSize + lLength;
    }
    // The incomplete remainder moves to the front so the next read appends to it.
    memmove(mStream.data(), mStream.data() + lOffset, mStreamFill - lOffset);
    mStreamFill -= lOffset;
}

void TnRtpReceiver::Run()
{
    bool lDrained = true;
    bool lLastEmpty = true;
    uint32_t lFull = 0;
    while (!mThread.StopRequested())
    {
        // Requests are served before every receive, including right after a wake-up.
        Serve();
        uint64_t lNow = MonotonicMicroseconds();
        if (lDrained)
        {
            // Sleep until a packet comes (after a short batch with coalescing,
            // a little while, so that the next receive takes many), the
            // assembler's next timer, or a wake-up.
            Publish(lNow, true);
            const uint64_t lDeadline = mAssembler.GetNextDeadline();
            uint64_t lWait = lDeadline > lNow ? lDeadline - lNow : 0;
            lWait = std::max(kMinWaitUs, std::min(lWait, kIdleWaitUs));
            // After a pass that took packets, coalescing polls only the wake descriptor, so the
            // loop sleeps the full coalesce time while datagrams pile up for one larger recvmmsg.
            const bool lCoalesce = mConfig.mCoalesceUs > 0 && !lLastEmpty && !mTcp;
            if (lCoalesce)
            {
                lWait = std::min<uint64_t>(lWait, mConfig.mCoalesceUs);
            }
            pollfd lPoll[2] = {{mThread.GetWakeHandle(), POLLIN, 0}, {mHandle, POLLIN, 0}};
            const nfds_t lCount = lCoalesce || mHandle < 0 ? 1 : 2;
            timespec lTimeout = {static_cast<time_t>(lWait / 1000000u), static_cast<long>((lWait % 1000000u) * 1000u)};
            // A wake-up goes straight back to Serve; a timeout or socket readiness goes on to
            // receive.
            if (ppoll(lPoll, lCount, &lTimeout, nullptr) > 0 && (lPoll[0].revents & POLLIN) != 0)
            {
                mThread.TakeWakeUp();
                continue;
            }
            lNow = MonotonicMicroseconds();
        }
        // Comparing the assembler's packet count before and after tells whether this pass took
        // anything.
        const uint64_t lPackets = mAssembler.GetStatistics().mPackets;
        if (mTcp)
        {
            ReceiveStream(lNow, lDrained);
        }
        else
        {
            ReceiveDatagrams(lNow, lDrained);
        }
        lLastEmpty = mAssembler.GetStatistics().mPackets == lPackets;
        // The frames' timers are judged when the socket has just run dry:
        // packets still waiting there never count as missing.
        lFull = lDrained ? 0 : lFull + 1;
        // A flood that never drains still has its timers judged every 256 full receives.
        if (lDrained || lFull >= kFloodReceives)
        {
            mAssembler.Poll(lNow);
            lFull = 0;
        }
        Publish(lNow, false);
    }
    // The final forced publish leaves the last counts visible after the loop ends.
    Publish(MonotonicMicroseconds(), true);
}
} // namespace gev
} // namespace tn
