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
    void Took(uint32_t aCount, uint64_t aNowUs, bool aAfterWait);

    /// The wait before the next look: the time aTarget packets take at the
    /// pace seen, within aFloorUs and aCapUs (aFloorUs before a pace is
    /// known); 0 after a look that took nothing (the flow stopped: wait for
    /// the first packet instead).
    uint64_t Window(uint32_t aTarget, uint64_t aFloorUs, uint64_t aCapUs) const;

private:
    uint64_t mLookUs = 0;       // the last look that took packets
    bool mFlowing = false;      // the last look took packets
    uint64_t mNanosPerPacket = 0; // smoothed; 0 until known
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
