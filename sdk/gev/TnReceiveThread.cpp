/*
 * Runs a receive loop on its own thread and lets other threads reach it. An eventfd wakes the loop
 * from its poll. A stop flag ends the loop. Numbered requests make their callers wait until the
 * loop reports them served. Two pure helpers sit beside it. TnReceivePace turns the packets each
 * look took into a smoothed nanoseconds-per-packet pace and a wait. TnBlockCadence learns a block
 * period from leader arrival times, plus the delay until a block is whole, and from these gives
 * the time of the next look.
 */
#include "TnReceiveThread.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "TnUdpSocket.h"

namespace tn
{
namespace gev
{
void TnReceivePace::Took(uint32_t aCount, uint64_t aNowUs, bool aAfterWait, uint64_t aNewestArrivalUs)
{
    // An empty look ends the flow, so Window returns 0 and the next look that takes packets only
    // restarts timing without measuring a pace.
    if (aCount == 0)
    {
        mFlowing = false;
        return;
    }
    // The newest arrival is preferred when known because ring bursts make the look time a poor
    // measure.
    const uint64_t lAt = aNewestArrivalUs != 0 ? aNewestArrivalUs : aNowUs;
    // A pace is measured only across a wait Window gave; a look woken by the first packet says
    // nothing about the spacing of packets.
    if (mFlowing && aAfterWait && lAt > mLookUs)
    {
        // What came over the wait: a new pace, weighed a quarter against the
        // older ones.
        const uint64_t lNanos = (lAt - mLookUs) * 1000u / aCount;
        mNanosPerPacket = mNanosPerPacket == 0 ? lNanos : (3 * mNanosPerPacket + lNanos) / 4;
    }
    mFlowing = true;
    mLookUs = lAt;
}

uint64_t TnReceivePace::Window(uint32_t aTarget, uint64_t aFloorUs, uint64_t aCapUs) const
{
    if (!mFlowing)
    {
        return 0;
    }
    // E.g. 50000 ns a packet and a target of 16: 800 us, then clamped into [aFloorUs, aCapUs]; the
    // floor stands in until a pace is known.
    const uint64_t lWindow = mNanosPerPacket == 0 ? aFloorUs : mNanosPerPacket * aTarget / 1000u;
    return std::max(aFloorUs, std::min(aCapUs, lWindow));
}

void TnBlockCadence::Leader(uint64_t aArrivedNs, uint64_t aBytesSince)
{
    ++mLeaders;
    mBlockBytes = aBytesSince;
    if (mLastLeaderNs != 0 && aArrivedNs > mLastLeaderNs)
    {
        const uint64_t lInterval = aArrivedNs - mLastLeaderNs;
        // Near means within an eighth of the period either way: with a 10 ms period, intervals
        // from 8.75 to 11.25 ms count.
        const bool lNear = mPeriodNs != 0 && lInterval + mPeriodNs / 8 >= mPeriodNs &&
                           lInterval <= mPeriodNs + mPeriodNs / 8;
        mSteady = lNear ? std::min(mSteady + 1, kSteadyLeaders) : 1; // this interval starts a run
        // A near interval of 9 ms moves 10 ms to (70+9)/8 = 9.875 ms; an interval out of range
        // replaces the period outright, so one jump restarts the steady count at 1.
        mPeriodNs = mPeriodNs == 0 || !lNear ? lInterval : (7 * mPeriodNs + lInterval) / 8;
    }
    else
    {
        mSteady = 0; // the first, or the clock went back
    }
    mLastLeaderNs = aArrivedNs;
}

void TnBlockCadence::EndedUnpaced(uint64_t aNowNs)
{
    // Only the first estimate is taken here, and only once the leaders are steady; later changes
    // come from PacedLookEnded.
    if (mWholeAfterNs == 0 && mLastLeaderNs != 0 && aNowNs > mLastLeaderNs && mSteady != 0)
    {
        mWholeAfterNs = aNowNs - mLastLeaderNs;
    }
}

void TnBlockCadence::PacedLookEnded(bool aWhole, bool aTailToCome)
{
    // No leader since PacedLookBegins means the stream paused; neither whole nor tail pending
    // means holes.
    if (mLeaders == mLeadersAtLook || (!aWhole && !aTailToCome))
    {
        mSteady = 0; // paused, or holes: the first ring block wakes the loop
        return;
    }
    if (aWhole)
    {
        // A whole block shortens the learned delay by a 32nd, creeping earlier until a look finds
        // the tail still to come.
        mWholeAfterNs -= mWholeAfterNs / 32;
        return;
    }
    // E.g. 2 ms grows by max(0.5 ms, 0.25 ms) to 2.5 ms; the kStepNs floor keeps small delays from
    // growing too slowly.
    mWholeAfterNs += std::max(mWholeAfterNs / 4, kStepNs);
    if (mWholeAfterNs >= mPeriodNs / 2)
    {
        mWholeAfterNs = 0; // learned anew from the next block found whole
    }
}

uint64_t TnBlockCadence::NextLookNs(uint64_t aRingBytes) const
{
    // Any unmet condition returns 0, the signal to wait for the first ring block instead of a
    // timed look.
    if (mSteady < kSteadyLeaders || mWholeAfterNs == 0 || mPeriodNs < kShortestPeriodNs ||
        mPeriodNs > kLongestPeriodNs || mWholeAfterNs >= mPeriodNs / 2 || mBlockBytes > aRingBytes / 4)
    {
        return 0;
    }
    // E.g. last leader at T, period 10 ms, whole after 2 ms: the look comes at T + 12 ms.
    return mLastLeaderNs + mPeriodNs + mWholeAfterNs;
}

TnReceiveThread::~TnReceiveThread()
{
    Close();
}

TnResult TnReceiveThread::Open()
{
    // Close first so reopening never leaks an earlier descriptor or leaves a thread on it.
    Close();
    mWakeHandle = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return mWakeHandle >= 0 ? TnResult(TN_OK) : SocketFailure("eventfd", errno);
}

void TnReceiveThread::Close()
{
    Stop();
    if (mWakeHandle >= 0)
    {
        ::close(mWakeHandle);
        mWakeHandle = -1;
    }
}

TnResult TnReceiveThread::Start(std::function<void()> aLoop)
{
    if (mWakeHandle < 0)
    {
        // Without a wake descriptor the loop could never be woken to stop.
        return TnResult(TN_NOT_CONNECTED);
    }
    if (mRunning.load())
    {
        return TnResult(TN_OK);
    }
    mStopRequested = false;
    // With the request lock held: a request sees the thread running once
    // its id is known (the loop's own requests too).
    std::lock_guard<std::mutex> lLock(mRequestMutex);
    mRunning = true;
    try
    {
        mThread = std::thread(std::move(aLoop));
    }
    catch (...)
    {
        // std::thread throws when no thread can be made; the flag must not claim a running loop.
        mRunning = false;
        return TnResult(TN_THREAD_ERROR);
    }
    mLoopId = mThread.get_id();
    return TnResult(TN_OK);
}

void TnReceiveThread::Stop()
{
    if (mThread.joinable())
    {
        // Set before Wake so the woken loop sees the flag when it checks StopRequested.
        mStopRequested = true;
        Wake();
        mThread.join();
    }
    // Clearing mRunning under the lock and notifying releases every caller still waiting in
    // Request, whose wait predicate also accepts !mRunning.
    std::lock_guard<std::mutex> lLock(mRequestMutex);
    mRunning = false;
    mLoopId = std::thread::id();
    mRequestDone.notify_all();
}

void TnReceiveThread::Wake()
{
    const uint64_t lOne = 1;
    // A failed write (e.g. the counter full) is ignored: a pending count already wakes the poll.
    if (mWakeHandle >= 0 && write(mWakeHandle, &lOne, sizeof(lOne)) < 0)
    {
        // The loop still sees its flags at its next wake-up.
    }
}

void TnReceiveThread::TakeWakeUp()
{
    uint64_t lValue;
    // The read resets the eventfd counter so the next poll blocks again.
    if (read(mWakeHandle, &lValue, sizeof(lValue)) < 0)
    {
        // Nothing to do: the flags tell why it woke.
    }
}

bool TnReceiveThread::Request(const std::function<void()> &aRecord)
{
    std::unique_lock<std::mutex> lLock(mRequestMutex);
    // Refusing on the loop's own thread avoids waiting for a serve that only that thread could
    // perform.
    if (!mRunning.load() || mLoopId == std::this_thread::get_id())
    {
        return false;
    }
    // Tickets count up under the lock; the loop's later Served mark at or above this ticket covers
    // the request.
    const uint64_t lTicket = ++mRequested;
    aRecord();
    Wake();
    mRequestDone.wait(lLock, [&] { return mServed >= lTicket || !mRunning.load(); });
    return true;
}

// Raising the mark only with max keeps an older Served call from lowering it.
void TnReceiveThread::Served(uint64_t aTaken)
{
    {
        std::lock_guard<std::mutex> lLock(mRequestMutex);
        mServed = std::max(mServed, aTaken);
    }
    mRequestDone.notify_all();
}
} // namespace gev
} // namespace tn
