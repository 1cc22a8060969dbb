// The inside of a pipeline: its buffer pool, output queue, thread and sinks.
//
// Each pool buffer is in one place at a time: home (free), in the stream,
// ready (in the output queue), held by the program (retrieved), or being
// reallocated. The thread keeps the free ones queued in the stream, takes
// filled ones back and puts them in the output queue.
//
// The state is shared: the pipeline object owns it, and the pipeline's
// thread and the stream's closing hold it while they use it, so that a
// pipeline destroyed from its own thread (from a sink) or a stream that
// closes while its pipeline goes away never reach freed memory.
//
// Locks: mMutex guards everything here; the link lock (LinkMutex) is taken
// before it, never after. The stream pointer is used outside mMutex only
// through a StreamUse, which the stream's going waits for. No lock is held
// while a sink is called or while the thread waits for the stream. Start,
// Stop, Reset and SetBufferCount take turns (mBusy), and OnStart, OnStop and
// OnReset run before the turn goes, so that the state changes and their
// callbacks come one at a time and in order, each callback on the thread
// whose call made the change; a call of one of them from a sink inside
// another, on the same thread, goes ahead. On the pipeline's own thread they
// take the turn too (a stop or start there only asks the thread to act once
// the sink returns), except while the turn's holder waits for that thread
// (mAwaitingThread): they go ahead then, and find a stop under way. Their
// waits for the turn and for the thread end when the calling thread's waits
// are interrupted (TnWaitInterrupt.h): a start then does not happen, nor
// does a reset or change of the count before its turn; once it has its
// turn, one of them finishes on a thread of its own, with the turn and its
// callback, as a stop always does.
//
// Every operation that may call a sink or wait on the calling thread marks
// it (WorkingFor, TnThreads.h). A pipeline object destroyed inside one of
// them on that thread (by a sink, or by a host's handler that runs inside a
// wait) stops and lets go of its sinks before the destructor returns
// (mEnding); the calls under way answer TN_ABORTED (a retrieval
// TN_NO_MORE_ITEM) and the rest of the end waits until they have left.
#ifndef TN_PIPELINE_STATE_H
#define TN_PIPELINE_STATE_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TnBuffer.h"
#include "TnFork.h"
#include "TnPipeline.h"
#include "TnPipelineEventSink.h"
#include "TnSinkRegistry.h"
#include "TnStreamCore.h"

namespace tn
{
namespace stream
{
class PipelineShared : public PipelineLink,
                       public std::enable_shared_from_this<PipelineShared>,
                       public ProcessOwner // made before a fork: the parent's (TnFork.h)
{
public:
    explicit PipelineShared(TnPipeline *aOwner, TnStream *aStream);
    ~PipelineShared() override;

    /// Attaches to the stream (after construction: it needs a shared
    /// pointer to itself).
    void Attach();

    // The pipeline's operations.
    uint32_t GetBufferSize() const;
    uint32_t GetBufferCount() const;
    uint32_t GetOutputQueueSize() const;
    bool GetHandleBufferTooSmall() const;
    bool IsStarted() const;
    void SetBufferSize(uint32_t aSize);
    TnResult SetBufferCount(uint32_t aCount);
    void SetHandleBufferTooSmall(bool aValue);
    TnResult RetrieveNextBuffer(TnBuffer **aBuffer, uint32_t aTimeout, TnResult *aOperationResult);
    TnResult ReleaseBuffer(TnBuffer *aBuffer);
    TnResult Start();
    /// aHearInterrupts: an interrupt of the calling thread's waits (its
    /// interrupt scope) ends the wait for the thread, and the stop finishes
    /// by itself (TN_ABORTED). Otherwise it returns once the thread has
    /// ended.
    TnResult Stop(bool aHearInterrupts);
    TnResult Reset();
    TnResult RegisterEventSink(TnPipelineEventSink *aSink);
    TnResult UnregisterEventSink(TnPipelineEventSink *aSink);
    uint32_t GetPriority() const;
    TnResult SetPriority(uint32_t aPriority);

    /// The pipeline object goes.
    void Destroy();

    /// The pipeline object goes inside one of its calls on this thread:
    /// stops (its sinks hearing of it here), refuses what calls under way
    /// would still do, and lets go of its sinks. Destroy follows once the
    /// calls have left.
    void EndInsideCall();

    /// Whether the calling thread is the pipeline's own.
    bool OnOwnThread() const;

    // PipelineLink
    bool OnStreamClosing() override;
    void OnStreamGone() override;

    /// A sink goes: unregisters it (from its destructor).
    void ForgetSink(TnPipelineEventSink *aSink);

private:
    enum class Place : uint8_t
    {
        Home,
        Stream,
        Ready,
        Held,
        Moving
    };
    struct Slot
    {
        std::unique_ptr<TnBuffer> mBuffer;
        Place mPlace = Place::Home;
    };

    /// Waits for the turn to run a control operation (aTurn); aTurn stays
    /// false when this thread runs one already (the call comes from a sink
    /// inside it). With aHearInterrupts the wait ends on an interrupt of the
    /// calling thread's waits, with aRefuseEnding once the pipeline object
    /// ends (mEnding): false then.
    bool BeginControl(bool &aTurn, bool aHearInterrupts, bool aRefuseEnding = false);
    /// BeginControl for a control operation of the pipeline's own thread:
    /// no wait is interrupted there, and while the turn's holder waits for
    /// this thread, the operation goes ahead without the turn (aTurn false).
    void BeginOwnControl(bool &aTurn);
    void EndControl();
    /// Whether the pipeline object went inside a call (mEnding).
    bool Ending() const;
    /// Whether the calling thread has the turn (or runs inside a call that
    /// has it). With mMutex held.
    bool HoldsTurn() const;

    /// While it lives, the holder of the turn waits for the pipeline's
    /// thread (a join, a reset, a retrieval, the end of a sink's calls): the
    /// thread's own control operations go ahead meanwhile. Other threads'
    /// waits do not count.
    class AwaitingThread
    {
    public:
        /// Made with mMutex held by aLock, which may be let go meanwhile:
        /// aLock outlives it.
        AwaitingThread(PipelineShared &aShared, std::unique_lock<std::mutex> &aLock);
        ~AwaitingThread();
        AwaitingThread(const AwaitingThread &) = delete;
        AwaitingThread &operator=(const AwaitingThread &) = delete;

    private:
        PipelineShared &mShared;
        std::unique_lock<std::mutex> &mLock;
        bool mCounted;
    };

    /// Asks the thread to stop and take the buffers back; true when it ran.
    bool Halt();
    /// Waits until the thread of the last start has ended (unless a sink
    /// started it again) and joins it; with aHearInterrupts the wait ends
    /// on an interrupt of the calling thread's waits: false then.
    bool Reap(bool aHearInterrupts);
    /// The rest of a control operation whose wait was interrupted: it runs
    /// on a thread of its own and finishes by itself, with the turn (aTurn)
    /// if this thread has it.
    void ContinueElsewhere(bool aTurn, std::function<void()> aRest);
    /// Waits on mControlDone until aReady(); with aHearInterrupts the wait
    /// ends on an interrupt of the calling thread's waits: false then.
    template <typename Ready>
    bool AwaitControl(std::unique_lock<std::mutex> &aLock, bool aHearInterrupts, Ready aReady);
    static TnResult Aborted(const char *aText);
    TnResult Launch();
    /// Adds or removes buffers until the count is reached; aCall names the
    /// operation in a failure.
    TnResult ApplyCount(std::unique_lock<std::mutex> &aLock, const char *aCall);
    Slot *Find(const TnBuffer *aBuffer);
    uint32_t CountIn(Place aPlace) const;
    uint32_t TargetSize() const;
    /// OK when the pool (mCount buffers of the target size) fits the
    /// machine; else TN_NOT_ENOUGH_MEMORY for aCall, and the target size is
    /// not asked for again until it or the count changes.
    TnResult PoolFits(const char *aCall);
    /// Whether a buffer's memory is not of the target size (none, smaller,
    /// or more than four times larger).
    bool WrongSize(const TnBuffer &aBuffer) const;
    /// Whether a buffer is to be reallocated: of the wrong size, and the
    /// target size not refused.
    bool NeedsSize(const TnBuffer &aBuffer) const;
    /// Whether a home buffer can go to the stream, or be resized for it.
    bool CanSupply(const TnBuffer &aBuffer) const;
    /// Queues the home buffers of the right size in the stream; those that
    /// need new memory are handed back in aResize.
    void Refill(std::vector<TnBuffer *> &aResize);
    /// Refills, reallocating what needs it.
    void Supply();
    void Follow(uint32_t aRequiredSize);
    void Run();
    void Handle(TnBuffer *aBuffer, const TnResult &aOperationResult);
    void TakeBack(bool aAbort);
    void Resize(const std::vector<TnBuffer *> &aBuffers);
    /// A buffer the pool lets go of (the lock not held): its memory goes, the
    /// object stays in mRetired.
    void Retire(std::unique_ptr<TnBuffer> aBuffer);
    /// Leaves the stream's list of pipelines.
    void Unlink();
    /// Removes every sink, waiting for their calls on other threads.
    void LetGoOfSinks();

    /// The stream, used outside the lock: the stream's going (OnStreamGone)
    /// waits until no use of it is left, but for the uses of the thread it
    /// goes on (the pipeline's own thread, when a sink destroys the stream,
    /// reads mStream again before it uses the stream after a sink).
    class StreamUse
    {
    public:
        explicit StreamUse(PipelineShared &aShared) : mShared(aShared)
        {
        }
        StreamUse(const StreamUse &) = delete;
        StreamUse &operator=(const StreamUse &) = delete;
        ~StreamUse()
        {
            End();
        }
        /// With mMutex held, once: the stream, null when it is gone.
        TnStream *Take();
        /// Without mMutex held.
        void End();

    private:
        PipelineShared &mShared;
        TnStream *mStream = nullptr;
        bool mOwn = false;
    };

    template <typename Call> void Notify(const char *aWhat, Call aCall);

    TnPipeline *mOwner; // null once the pipeline object is gone
    mutable std::mutex mMutex;
    std::condition_variable mOutputChanged; // retrievals wait here
    std::condition_variable mWork;          // the thread, when it has nothing in the stream
    std::condition_variable mControlDone;   // control operations, for their turn and for resets
    TnStream *mStream;                      // null once the stream is gone
    std::condition_variable mStreamIdle;    // the stream's going, for its uses to end
    uint32_t mStreamUses = 0;               // StreamUse of threads but the pipeline's own
    uint32_t mOwnStreamUses = 0;            // and of the pipeline's own thread
    std::vector<Slot> mSlots;
    // Buffers the pool let go of, without memory: Python may hold proxies of
    // them, so they stay until the pipeline goes, or until the pool grows
    // again and takes them back.
    std::vector<std::unique_ptr<TnBuffer>> mRetired;
    std::deque<TnBuffer *> mOutput;
    uint32_t mCount;
    uint32_t mBufferSize;
    uint32_t mRefusedSize; // a target size the machine could not hold; 0 for none
    bool mHandleTooSmall;
    uint32_t mPriority;
    bool mRunning;
    std::atomic<bool> mStopRequested;
    bool mSelfStop; // the stop was asked for from a sink on the thread
    bool mResetRequested;
    bool mResetPending;
    bool mThreadEnded = false; // the thread of the last Start returned (by itself, when the stream went)
    bool mCountChanged;
    bool mBusy;
    std::thread::id mBusyThread;
    uint32_t mAwaitingThread = 0; // AwaitingThread of the turn's holder
    bool mEnding = false;         // the pipeline object went inside a call (EndInsideCall)
    std::thread mThread;
    std::atomic<std::thread::id> mThreadId;
    SinkRegistry<TnPipelineEventSink> mSinks;
};

/// Owned by the pipeline object.
class PipelineState
{
public:
    std::shared_ptr<PipelineShared> mShared;
};

/// Where sinks are registered, so that a sink that goes unregisters itself.
void NoteSink(TnPipelineEventSink *aSink, const std::shared_ptr<PipelineShared> &aPipeline);
void ForgetSinkNote(TnPipelineEventSink *aSink, const PipelineShared *aPipeline);
} // namespace stream
} // namespace tn

#endif
