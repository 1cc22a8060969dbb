// The thread of a receive engine and how other threads reach it: a wake-up
// descriptor that the engine's loop polls beside its socket, a stop flag, and
// requests that the loop serves before its next receive while their callers
// wait.
#ifndef TN_RECEIVE_THREAD_H
#define TN_RECEIVE_THREAD_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "TnGevExport.h"
#include "TnResult.h"

namespace tn
{
namespace gev
{
/// How long a receive loop lets packets gather before it looks again while
/// a stream flows: each look costs a wake-up, whatever it takes, so that a
/// loop that looks as soon as a packet is there wakes for every packet of a
/// slow or uneven stream. The pace is what the last looks took over the time
/// between them; the wait is what brings about a target count of packets at
/// that pace, within a floor and a cap. Pure: times come from the caller.
class TN_GEV_API TnReceivePace
{
public:
    /// Forgets the pace: the next look starts a flow.
    void Reset()
    {
        mLookUs = 0;
        mFlowing = false;
        mNanosPerPacket = 0;
    }

    /// A look at aNowUs took aCount packets; aAfterWait: it came after a
    /// wait that Window gave (the packets gathered over the time since the
    /// last look), not after a wake-up by the first packet.
    /// aNewestArrivalUs: when the newest of them arrived, where the loop
    /// knows it (a packet ring hands its packets over in bursts, so that
    /// the time of a look tells their pace poorly), on a clock of its own;
    /// 0: the time of the look stands for it.
    void Took(uint32_t aCount, uint64_t aNowUs, bool aAfterWait, uint64_t aNewestArrivalUs = 0);

    /// The wait before the next look: the time aTarget packets take at the
    /// pace seen, within aFloorUs and aCapUs (aFloorUs before a pace is
    /// known); 0 after a look that took nothing (the flow stopped: wait for
    /// the first packet instead).
    uint64_t Window(uint32_t aTarget, uint64_t aFloorUs, uint64_t aCapUs) const;

private:
    uint64_t mLookUs = 0;       // the last look that took packets (or its newest arrival)
    bool mFlowing = false;      // the last look took packets
    uint64_t mNanosPerPacket = 0; // smoothed; 0 until known
};

/// When a steady stream's next block lies whole in a packet ring, so that a
/// loop that waits between blocks looks once a block instead of at the
/// first ring block of each and again at the rest. The times of the blocks'
/// leaders (the kernel's arrival times, which no wait of the loop moves)
/// give the period; a look comes that period after the last leader, plus
/// the time a block took from its leader until the loop found it whole. That
/// time is learned from the looks: shortened by a 32nd after a look that
/// found the block whole, lengthened a quarter (at least kStepNs) after one
/// that found its last packets still to come, learned anew once it would
/// reach half the period. Until the period holds for kSteadyLeaders leaders
/// again after a look that found no new block (the stream paused) or a block
/// with holes (packets lost or late: the loop looks as they come, and asks
/// for them again as it did), and while a block takes more than a quarter of
/// the ring, the loop waits for the first ring block as before. Pure: times,
/// in nanoseconds of one clock, and sizes come from the caller.
class TN_GEV_API TnBlockCadence
{
public:
    static constexpr uint32_t kSteadyLeaders = 4;
    static constexpr uint64_t kStepNs = 250000;
    static constexpr uint64_t kShortestPeriodNs = 1000000;   // 1000 blocks a second
    static constexpr uint64_t kLongestPeriodNs = 100000000;  // 10 blocks a second

    /// Forgets the period and the time learned.
    void Reset()
    {
        *this = TnBlockCadence();
    }

    /// A block's leader arrived at aArrivedNs; aBytesSince: what the ring
    /// took since the last leader (the last block's share of the ring).
    void Leader(uint64_t aArrivedNs, uint64_t aBytesSince);

    /// A look that was no paced one found the blocks begun so far ended at
    /// aNowNs: the first estimate of the time a block takes.
    void EndedUnpaced(uint64_t aNowNs);

    /// A paced look begins (its wait ended).
    void PacedLookBegins()
    {
        mLeadersAtLook = mLeaders;
    }

    /// The paced look ended: aWhole, no block is under way any more;
    /// aTailToCome, the newest block's last packets are still to come (its
    /// trailer did not).
    void PacedLookEnded(bool aWhole, bool aTailToCome);

    /// When the next look should come, 0 while the stream is not steady or
    /// a block takes more than a quarter of aRingBytes.
    uint64_t NextLookNs(uint64_t aRingBytes) const;

private:
    uint64_t mLastLeaderNs = 0;
    uint64_t mPeriodNs = 0; // smoothed
    uint32_t mSteady = 0;   // leader intervals in a row within an eighth of the period; 0 after a break
    uint64_t mLeaders = 0;
    uint64_t mLeadersAtLook = 0; // mLeaders as the paced look began
    uint64_t mBlockBytes = 0; // what the ring took between the last two leaders
    uint64_t mWholeAfterNs = 0; // from a leader until its block was found whole; 0 until known
};

class TN_GEV_API TnReceiveThread
{
public:
    TnReceiveThread() = default;
    ~TnReceiveThread();
    TnReceiveThread(const TnReceiveThread &) = delete;
    TnReceiveThread &operator=(const TnReceiveThread &) = delete;

    /// Makes the wake-up descriptor (again after Close).
    TnResult Open();
    /// Stops the thread and closes the descriptor.
    void Close();

    /// Runs aLoop on a new thread; the loop returns once StopRequested.
    TnResult Start(std::function<void()> aLoop);
    /// Asks the loop to end, wakes it and waits for it; callers waiting in
    /// Request return.
    void Stop();

    bool IsRunning() const { return mRunning.load(); }
    bool StopRequested() const { return mStopRequested.load(std::memory_order_relaxed); }
    std::thread::native_handle_type GetNativeHandle() { return mThread.native_handle(); }

    /// The descriptor the loop polls for POLLIN, and what it does when that
    /// comes: takes the wake-up.
    int GetWakeHandle() const { return mWakeHandle; }
    void TakeWakeUp();
    /// Wakes the loop from its poll.
    void Wake();

    /// Guards what callers hand the loop; held by Request's aRecord.
    std::mutex &GetRequestMutex() { return mRequestMutex; }

    /// Runs a request on the loop: with the request lock held, aRecord notes
    /// it for the loop, which serves it before its next receive and calls
    /// Served; returns once served (or the thread ended). False, with nothing
    /// recorded, when the thread does not run or is the caller's: the caller
    /// does the work itself.
    bool Request(const std::function<void()> &aRecord);
    /// The requests the loop takes (with the request lock held, as it takes
    /// what they noted): the mark to hand Served once it has served them. A
    /// request noted after this waits for the next serve, even when it comes
    /// before the loop has called Served for these.
    uint64_t TakeRequests() const { return mRequested; }
    /// The loop served the requests taken up to aTaken (the request lock not
    /// held).
    void Served(uint64_t aTaken);

private:
    int mWakeHandle = -1;
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopRequested{false};
    std::mutex mRequestMutex;
    std::condition_variable mRequestDone;
    uint64_t mRequested = 0; // requests made; guarded by mRequestMutex
    uint64_t mServed = 0;    // requests served; guarded by mRequestMutex
    std::thread::id mLoopId; // the running thread's; guarded by mRequestMutex
};
} // namespace gev
} // namespace tn

#endif
