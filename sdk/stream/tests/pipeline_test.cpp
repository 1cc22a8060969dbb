// The pipeline over a GigE Vision stream fed by the SDK's sender: buffers
// flow, sizes follow the blocks, drops are counted, sinks are called on the
// right threads and may stop, reset or tear down from inside a call; streams
// and pipelines end in either order; stops and closes whose waits a host
// interrupts finish by themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TnGenParameterArray.h"
#include "TnGvspSender.h"
#include "TnPipeline.h"
#include "TnSinkRegistry.h"
#include "TnStreamGEV.h"
#include "TnStreamTestUtil.h"
#include "TnTestStreams.h"
#include "TnWaitInterrupt.h"

using namespace tn;
using namespace tn::test;

namespace
{
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;

// Counts every call and where it came from; optional actions run inside.
// Counts the starts and stops out of turn too: one heard while another
// runs, one that repeats the one before, one that finds the pipeline in
// the other state (after mInside, unless that destroyed the pipeline).
class RecordingSink : public TnPipelineEventSink
{
public:
    void OnBufferCreated(TnPipeline *, TnBuffer *aBuffer) override
    {
        EXPECT_EQ(aBuffer->GetSize(), 0u); // before its memory
        ++mCreated;
    }
    void OnBufferDeleted(TnPipeline *, TnBuffer *) override { ++mDeleted; }
    void OnStart(TnPipeline *aPipeline) override
    {
        mStartThread = std::this_thread::get_id();
        Heard(aPipeline, true);
        ++mStarts;
    }
    void OnStop(TnPipeline *aPipeline) override
    {
        mStopThread = std::this_thread::get_id();
        Heard(aPipeline, false);
        ++mStops;
    }
    void OnReset(TnPipeline *) override { ++mResets; }
    void OnBufferTooSmall(TnPipeline *aPipeline, bool *aReallocAll, bool *aResetStats) override
    {
        ++mTooSmall;
        TnPipelineEventSink::OnBufferTooSmall(aPipeline, aReallocAll, aResetStats);
    }
    void OnBufferReady(TnPipeline *aPipeline) override
    {
        mReadyThread = std::this_thread::get_id();
        ++mReady;
        if (mOnReady)
        {
            mOnReady(aPipeline);
        }
    }

    std::atomic<int> mCreated{0}, mDeleted{0}, mStarts{0}, mStops{0}, mResets{0}, mTooSmall{0}, mReady{0};
    std::atomic<int> mOutOfTurn{0};
    std::thread::id mStartThread, mStopThread, mReadyThread;
    std::function<void(TnPipeline *)> mOnReady;
    std::function<bool(bool aStart)> mInside; // false: it destroyed the pipeline
    std::chrono::milliseconds mHold{0}; // how long each start and stop takes

private:
    void Heard(TnPipeline *aPipeline, bool aStart)
    {
        mOutOfTurn += mHearing.exchange(true) || mStarted.exchange(aStart) == aStart ? 1 : 0;
        if (!mInside || mInside(aStart))
        {
            if (mHold.count() != 0)
            {
                std::this_thread::sleep_for(mHold);
            }
            mOutOfTurn += aPipeline->IsStarted() != aStart ? 1 : 0;
        }
        mHearing = false;
    }

    std::atomic<bool> mHearing{false}, mStarted{false};
};

// A host that wants every wait under its scope to end.
class InterruptEveryWait : public TnWaitInterrupter
{
public:
    bool IsInterrupted() override { return true; }
};

// A host whose handler runs an action inside the first wait that asks, and
// lets the wait go on.
class HandlerInWait : public TnWaitInterrupter
{
public:
    explicit HandlerInWait(std::function<void()> aAction) : mAction(std::move(aAction)) {}
    bool IsInterrupted() override
    {
        std::function<void()> lAction;
        lAction.swap(mAction);
        if (lAction)
        {
            lAction();
        }
        return false;
    }

private:
    std::function<void()> mAction;
};

// A sink that throws from everything.
class ThrowingSink : public TnPipelineEventSink
{
public:
    void OnStart(TnPipeline *) override { throw std::runtime_error("start"); }
    void OnBufferReady(TnPipeline *) override
    {
        ++mCalls;
        throw std::runtime_error("ready");
    }
    std::atomic<int> mCalls{0};
};

class PipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_STREAM_NETWORK();
        mStream.reset(new TnStreamGEV());
        ASSERT_TRUE(mStream->Open(TnString("127.0.0.1")).IsOK());
        ASSERT_TRUE(mSender.Open(kLoopback, mStream->GetLocalPort(), FaultySenderConfig(0, 0, 0), &mFrames).IsOK());
    }

    void TearDown() override { mSender.Close(); }

    // Sends aCount frames while retrieving buffers until the last of them
    // came, checking and releasing each. Frames may be dropped when this
    // side falls behind (a busy machine), but each one sent is either taken,
    // in order, or counted as dropped. Returns the block ids taken.
    std::vector<uint64_t> Deliver(TnPipeline &aPipeline, size_t aCount)
    {
        const int64_t lDroppedBefore = Dropped();
        const uint64_t lLast = mSender.PeekNextBlockId() + aCount - 1;
        std::vector<uint64_t> lSent;
        std::thread lSending([&] { lSent = mFrames.Send(mSender, aCount); });
        std::vector<uint64_t> lTaken;
        while (lTaken.empty() || lTaken.back() < lLast)
        {
            TnBuffer *lBuffer = nullptr;
            TnResult lOperation;
            const TnResult lResult = aPipeline.RetrieveNextBuffer(&lBuffer, 10000, &lOperation);
            if (!lResult.IsOK())
            {
                ADD_FAILURE() << "retrieval: " << lResult.GetCodeString().GetAscii();
                break;
            }
            EXPECT_TRUE(lOperation.IsOK()) << lOperation.GetCodeString().GetAscii();
            EXPECT_TRUE(HoldsPattern(*lBuffer, kWidth));
            if (lBuffer->GetBlockID() + aCount > lLast) // one of these frames
            {
                EXPECT_TRUE(lTaken.empty() || lBuffer->GetBlockID() > lTaken.back());
                lTaken.push_back(lBuffer->GetBlockID());
            }
            EXPECT_TRUE(aPipeline.ReleaseBuffer(lBuffer).IsOK());
        }
        lSending.join();
        EXPECT_EQ(lTaken.size() + size_t(Dropped() - lDroppedBefore), lSent.size());
        return lTaken;
    }

    // A pipeline whose sink holds its thread in the first OnBufferReady
    // until aReleased, and a Stop that a host interrupted meanwhile, which
    // finishes by itself.
    void StopWhileTheSinkHolds(TnPipeline &aPipeline, RecordingSink &aSink, std::shared_future<void> aReleased)
    {
        auto lFirst = std::make_shared<std::atomic<bool>>(true);
        auto lEntered = std::make_shared<std::promise<void>>();
        std::future<void> lInside = lEntered->get_future();
        aSink.mOnReady = [lFirst, lEntered, aReleased](TnPipeline *) {
            if (lFirst->exchange(false))
            {
                lEntered->set_value();
                aReleased.wait();
            }
        };
        ASSERT_TRUE(aPipeline.Start().IsOK());
        std::thread lSending([this] { mFrames.Send(mSender, 2); });
        ASSERT_EQ(lInside.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        lSending.join();
        InterruptEveryWait lInterrupter;
        TnWaitInterruptScope lScope(lInterrupter, 10);
        EXPECT_EQ(aPipeline.Stop().GetCode(), TN_ABORTED);
    }

    // Sends frames one at a time, each given 100 ms to come, until aDone()
    // (at most 10 s): frames that come while the pipeline has no buffer in
    // the stream (it starts, or resets) are dropped, and a busy machine may
    // leave it none for as long as a burst takes.
    template <typename Done> void SendUntil(Done aDone)
    {
        for (int lWait = 0; lWait < 1000 && !aDone(); ++lWait)
        {
            if (lWait % 10 == 0)
            {
                mFrames.Send(mSender, 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int64_t Dropped() { return Statistic("PipelineImagesDropped"); }

    int64_t Statistic(const char *aName)
    {
        int64_t lValue = -1;
        mStream->GetParameters()->GetInteger(TnString(aName))->GetValue(lValue);
        return lValue;
    }

    std::string Counters()
    {
        std::string lText;
        for (const char *lName : {"BlocksCompleted", "BlocksFailed", "BlocksMissed", "BlocksDropped", "SocketDrops",
                                  "PacketsLost", "PipelineImagesDropped"})
        {
            lText += std::string(lName) + " " + std::to_string(Statistic(lName)) + "; ";
        }
        return lText;
    }

    std::unique_ptr<TnStreamGEV> mStream;
    TestFrames mFrames{kWidth, kHeight, 16};
    gev::TnGvspSender mSender;
};
} // namespace

TEST_F(PipelineTest, BuffersFlowAndSinksHearOfIt)
{
    TnPipeline lPipeline(mStream.get());
    RecordingSink lSink;
    EXPECT_TRUE(lPipeline.RegisterEventSink(&lSink).IsOK());
    EXPECT_EQ(lPipeline.RegisterEventSink(&lSink).GetCode(), tn::kSinkRegisteredTwice);
    EXPECT_EQ(lPipeline.RegisterEventSink(nullptr).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lPipeline.GetBufferCount(), 16u);
    EXPECT_TRUE(lPipeline.GetHandleBufferTooSmall());
    EXPECT_FALSE(lPipeline.IsStarted());
    TnBuffer *lBuffer = nullptr;
    EXPECT_EQ(lPipeline.RetrieveNextBuffer(&lBuffer, 0).GetCode(), TN_NO_MORE_ITEM);
    EXPECT_EQ(lPipeline.RetrieveNextBuffer(nullptr, 0).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lPipeline.Reset().GetCode(), TN_STATE_ERROR);
    EXPECT_EQ(lPipeline.SetBufferCount(0).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_TRUE(lPipeline.SetBufferCount(8).IsOK());
    EXPECT_EQ(lSink.mCreated, 8);
    EXPECT_EQ(lPipeline.SetBufferHandlingThreadPriority(100).GetCode(), TN_INVALID_PARAMETER);

    ASSERT_TRUE(lPipeline.Start().IsOK());
    EXPECT_TRUE(lPipeline.IsStarted());
    EXPECT_EQ(lSink.mStarts, 1);
    EXPECT_EQ(lSink.mStartThread, std::this_thread::get_id());
    EXPECT_EQ(lPipeline.RetrieveNextBuffer(&lBuffer, 10).GetCode(), TN_TIMEOUT);

    const std::vector<uint64_t> lTaken = Deliver(lPipeline, 30);
    EXPECT_GE(lTaken.size(), 10u);
    // The sink hears of a buffer after it is ready, so the last one may be
    // taken before its call ends.
    for (int lWait = 0; lWait < 100 && lSink.mReady < int(lTaken.size()); ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(lSink.mReady, int(lTaken.size()));
    EXPECT_NE(lSink.mReadyThread, std::this_thread::get_id());
    // The buffers shrank from the default to what the blocks need.
    EXPECT_EQ(lPipeline.GetBufferSize(), kWidth * kHeight);
    EXPECT_EQ(lPipeline.ReleaseBuffer(lBuffer).GetCode(), TN_INVALID_PARAMETER); // not retrieved
    TnBuffer lForeign;
    EXPECT_EQ(lPipeline.ReleaseBuffer(&lForeign).GetCode(), TN_INVALID_PARAMETER);

    // A reset takes every buffer back and queues them again; frames go on.
    EXPECT_TRUE(lPipeline.Reset().IsOK());
    EXPECT_EQ(lSink.mResets, 1);
    EXPECT_FALSE(Deliver(lPipeline, 5).empty());

    // More and fewer buffers while running.
    EXPECT_TRUE(lPipeline.SetBufferCount(12).IsOK());
    EXPECT_EQ(lSink.mCreated, 12);
    EXPECT_TRUE(lPipeline.SetBufferCount(6).IsOK());
    EXPECT_EQ(lSink.mDeleted, 6);
    EXPECT_TRUE(lPipeline.IsStarted());
    EXPECT_FALSE(Deliver(lPipeline, 5).empty());

    EXPECT_TRUE(lPipeline.Stop().IsOK());
    EXPECT_FALSE(lPipeline.IsStarted());
    EXPECT_EQ(lSink.mStops, 1);
    EXPECT_EQ(lSink.mStopThread, std::this_thread::get_id());
    EXPECT_EQ(mStream->GetQueuedBufferCount(), 0u); // every buffer came home
    EXPECT_TRUE(lPipeline.Stop().IsOK());
    EXPECT_EQ(lSink.mStops, 1);
    EXPECT_TRUE(lPipeline.UnregisterEventSink(&lSink).IsOK());
    EXPECT_EQ(lPipeline.UnregisterEventSink(&lSink).GetCode(), TN_NOT_FOUND);
}

TEST_F(PipelineTest, UnreleasedBuffersAreDroppedAndCounted)
{
    TnPipeline lPipeline(mStream.get());
    ASSERT_TRUE(lPipeline.SetBufferCount(8).IsOK());
    ASSERT_TRUE(lPipeline.Start().IsOK());
    mFrames.Send(mSender, 20);
    ASSERT_TRUE(mSender.WaitIdle(5000).IsOK());
    // The pipeline's thread takes the last of them in its own time (on a
    // busy machine, long after the sender is done). A machine that does not
    // keep pace may also lose whole frames before the stream sees them
    // (counted missed), and a pipeline thread run late may leave the stream
    // without a buffer for a block (counted dropped by the stream).
    auto lLost = [this] { return Statistic("BlocksMissed") + Statistic("BlocksDropped"); };
    auto lAccounted = [&] { return Dropped() + lLost(); };
    for (int lWait = 0; lWait < 2000 && lAccounted() < 16; ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 8 buffers, at least 4 kept in the stream: 4 wait, the rest were dropped.
    EXPECT_EQ(lPipeline.GetOutputQueueSize(), 4u) << Counters();
    EXPECT_EQ(lAccounted(), 16) << Counters();
    EXPECT_GE(mStream->GetQueuedBufferCount(), 4u);
    // The newest frames wait, oldest first.
    TnBuffer *lBuffer = nullptr;
    ASSERT_TRUE(lPipeline.RetrieveNextBuffer(&lBuffer, 0).IsOK());
    const int64_t lNeverTaken = lLost();
    if (lNeverTaken == 0)
    {
        EXPECT_EQ(lBuffer->GetBlockID(), 17u);
    }
    else
    {
        EXPECT_GE(lBuffer->GetBlockID() + lNeverTaken, 17u) << Counters();
    }
    EXPECT_TRUE(lPipeline.ReleaseBuffer(lBuffer).IsOK());
    // Buffers still retrieved when the pipeline stops stay with the program.
    ASSERT_TRUE(lPipeline.RetrieveNextBuffer(&lBuffer, 0).IsOK());
    EXPECT_TRUE(lPipeline.Stop().IsOK());
    EXPECT_EQ(lPipeline.GetOutputQueueSize(), 2u);
    EXPECT_TRUE(lPipeline.ReleaseBuffer(lBuffer).IsOK());
}

TEST_F(PipelineTest, BuffersTooSmallAreReallocatedAfterTheSinkWasAsked)
{
    const uint32_t lBig = 1600;
    TestFrames lLarge(lBig, 1000, 4); // 1.6 MB: more than the default 1 MiB
    mSender.Close();
    ASSERT_TRUE(mSender.Open(kLoopback, mStream->GetLocalPort(), FaultySenderConfig(0, 0, 0), &lLarge).IsOK());
    struct Closer
    {
        gev::TnGvspSender &mSender;
        ~Closer() { mSender.Close(); }
    } lCloser{mSender};
    mSender.SetMaxBytesPerSecond(50e6);
    TnPipeline lPipeline(mStream.get());
    RecordingSink lSink;
    lPipeline.RegisterEventSink(&lSink);
    ASSERT_TRUE(lPipeline.SetBufferCount(4).IsOK());
    ASSERT_TRUE(lPipeline.Start().IsOK());
    lLarge.Send(mSender, 2);
    ASSERT_TRUE(mSender.WaitIdle(5000).IsOK());
    // Until the pipeline reallocated its buffers and queued them again.
    for (int lWait = 0; lWait < 1000 && (lSink.mTooSmall == 0 || mStream->GetQueuedBufferCount() < 4); ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(lSink.mTooSmall, 1);
    EXPECT_EQ(lPipeline.GetBufferSize(), lBig * 1000);
    const int64_t lDroppedBefore = Dropped();
    const std::vector<uint64_t> lSent = lLarge.Send(mSender, 3);
    // Nothing too small is handed out. The second of the first blocks may
    // have come whole, into a buffer already reallocated for the first. A
    // busy machine runs this thread late, and the pipeline then drops the
    // oldest frames that wait for it: each block sent is taken, in order, or
    // counted as dropped.
    std::vector<uint64_t> lTaken;
    while (lTaken.empty() || lTaken.back() < lSent.back())
    {
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        ASSERT_TRUE(lPipeline.RetrieveNextBuffer(&lBuffer, 10000, &lOperation).IsOK()) << Counters();
        EXPECT_TRUE(lOperation.IsOK());
        EXPECT_TRUE(HoldsPattern(*lBuffer, lBig));
        if (lBuffer->GetBlockID() >= lSent.front())
        {
            EXPECT_TRUE(std::find(lSent.begin(), lSent.end(), lBuffer->GetBlockID()) != lSent.end());
            EXPECT_TRUE(lTaken.empty() || lBuffer->GetBlockID() > lTaken.back());
            lTaken.push_back(lBuffer->GetBlockID());
        }
        lPipeline.ReleaseBuffer(lBuffer);
    }
    EXPECT_GE(size_t(Dropped() - lDroppedBefore), lSent.size() - lTaken.size()) << Counters();

    // Without the handling, such buffers are handed out like any other.
    lPipeline.Stop();
    lPipeline.SetBufferSize(1000);
    lPipeline.SetHandleBufferTooSmall(false);
    EXPECT_FALSE(lPipeline.GetHandleBufferTooSmall());
    TnPipeline lSmall(mStream.get());
    lSmall.SetHandleBufferTooSmall(false);
    lSmall.SetBufferSize(1000);
    ASSERT_TRUE(lSmall.Start().IsOK());
    lLarge.Send(mSender, 1);
    TnBuffer *lBuffer = nullptr;
    TnResult lOperation;
    ASSERT_TRUE(lSmall.RetrieveNextBuffer(&lBuffer, 10000, &lOperation).IsOK());
    EXPECT_EQ(lOperation.GetCode(), TN_BUFFER_TOO_SMALL);
    EXPECT_EQ(lBuffer->GetRequiredSize(), lBig * 1000);
}

TEST_F(PipelineTest, SinksMayStopResetAndTearDownFromInsideACall)
{
    // Stop from OnBufferReady, on the pipeline's own thread.
    {
        TnPipeline lPipeline(mStream.get());
        RecordingSink lSink;
        lSink.mOnReady = [](TnPipeline *aPipeline) { EXPECT_TRUE(aPipeline->Stop().IsOK()); };
        lPipeline.RegisterEventSink(&lSink);
        ASSERT_TRUE(lPipeline.Start().IsOK());
        SendUntil([&] { return !lPipeline.IsStarted(); });
        EXPECT_FALSE(lPipeline.IsStarted());
        EXPECT_EQ(lSink.mStops, 1);
        EXPECT_EQ(lSink.mStopThread, lSink.mReadyThread);
        ASSERT_TRUE(lPipeline.Start().IsOK()); // and it starts again
        lSink.mOnReady = nullptr;
        EXPECT_EQ(Deliver(lPipeline, 1).size(), 1u);
    }
    // Reset and more buffers from inside, then the pipeline destroyed from inside.
    {
        TnPipeline *lPipeline = new TnPipeline(mStream.get());
        RecordingSink lSink;
        std::atomic<int> lCalls{0};
        lSink.mOnReady = [&](TnPipeline *aPipeline) {
            const int lCall = ++lCalls;
            if (lCall == 1)
            {
                EXPECT_TRUE(aPipeline->Reset().IsOK());
                EXPECT_TRUE(aPipeline->SetBufferCount(20).IsOK());
            }
            else if (lCall == 3)
            {
                delete aPipeline;
            }
        };
        lPipeline->RegisterEventSink(&lSink);
        ASSERT_TRUE(lPipeline->Start().IsOK());
        SendUntil([&] { return lCalls >= 3; });
        EXPECT_EQ(lCalls, 3);
        EXPECT_EQ(lSink.mResets, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(lCalls, 3); // no call after the pipeline went
    }
    // A sink that throws: logged, the pipeline runs on.
    {
        TnPipeline lPipeline(mStream.get());
        ThrowingSink lSink;
        lPipeline.RegisterEventSink(&lSink);
        EXPECT_TRUE(lPipeline.Start().IsOK());
        EXPECT_EQ(lSink.mCalls, 0);
        const size_t lTaken = Deliver(lPipeline, 2).size();
        // A buffer can be taken before its OnBufferReady call has run.
        for (int lWait = 0; lWait < 100 && size_t(lSink.mCalls) < lTaken; ++lWait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(lTaken, size_t(lSink.mCalls));
    }
    // A sink destroyed while registered (and not called) is not called again.
    {
        TnPipeline lPipeline(mStream.get());
        std::unique_ptr<RecordingSink> lSink(new RecordingSink());
        lPipeline.RegisterEventSink(lSink.get());
        lSink.reset();
        EXPECT_TRUE(lPipeline.Start().IsOK());
        EXPECT_FALSE(Deliver(lPipeline, 2).empty());
        EXPECT_EQ(lPipeline.UnregisterEventSink(reinterpret_cast<TnPipelineEventSink *>(16)).GetCode(), TN_NOT_FOUND);
    }
}

TEST_F(PipelineTest, StreamsAndPipelinesEndInEitherOrder)
{
    // The stream closes under a running pipeline: the pipeline stops.
    TnPipeline lPipeline(mStream.get());
    RecordingSink lSink;
    lPipeline.RegisterEventSink(&lSink);
    ASSERT_TRUE(lPipeline.Start().IsOK());
    EXPECT_FALSE(Deliver(lPipeline, 3).empty());
    EXPECT_TRUE(mStream->Close().IsOK());
    EXPECT_FALSE(lPipeline.IsStarted());
    EXPECT_EQ(lSink.mStops, 1);
    EXPECT_EQ(lPipeline.Start().GetCode(), TN_NOT_CONNECTED);
    ASSERT_TRUE(mStream->Open(TnString("127.0.0.1")).IsOK());
    ASSERT_TRUE(lPipeline.Start().IsOK());

    // The stream goes under a running pipeline: detached, and it says so.
    mStream.reset();
    EXPECT_FALSE(lPipeline.IsStarted());
    TnBuffer *lBuffer = nullptr;
    EXPECT_EQ(lPipeline.RetrieveNextBuffer(&lBuffer, 0).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lPipeline.Start().GetCode(), TN_NOT_CONNECTED);
    EXPECT_TRUE(lPipeline.Stop().IsOK());
    EXPECT_TRUE(lPipeline.SetBufferCount(2).IsOK());

    // A stream destroyed from a sink of its own pipeline.
    std::atomic<TnStreamGEV *> lStream{new TnStreamGEV()};
    ASSERT_TRUE(lStream.load()->Open(TnString("127.0.0.1")).IsOK());
    mSender.Close();
    ASSERT_TRUE(mSender.Open(kLoopback, lStream.load()->GetLocalPort(), FaultySenderConfig(0, 0, 0), &mFrames).IsOK());
    TnPipeline lOther(lStream.load());
    RecordingSink lDeleting;
    // The pointer clears once the stream is gone, so that the test looks at the
    // pipeline only after the stream has let go of it.
    lDeleting.mOnReady = [&](TnPipeline *) {
        if (TnStreamGEV *lGoing = lStream.load())
        {
            delete lGoing;
            lStream = nullptr;
        }
    };
    lOther.RegisterEventSink(&lDeleting);
    ASSERT_TRUE(lOther.Start().IsOK());
    mFrames.Send(mSender, 2);
    for (int lWait = 0; lWait < 1000 && lStream != nullptr; ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lStream, nullptr);
    EXPECT_FALSE(lOther.IsStarted());
    EXPECT_EQ(lOther.Start().GetCode(), TN_NOT_CONNECTED);
}

TEST_F(PipelineTest, StopsAndClosesThatAHostInterruptsFinishByThemselves)
{
    // The pipeline's thread waits in a sink until released; the stream goes
    // before its close has finished (destroyed on another thread, or by that
    // sink), or not.
    for (const int lEnd : {0, 1, 2})
    {
        SCOPED_TRACE(lEnd);
        std::promise<void> lRelease, lEntered;
        std::shared_future<void> lReleased = lRelease.get_future().share();
        std::atomic<bool> lInside{false};
        TnPipeline lPipeline(mStream.get());
        RecordingSink lSink;
        lSink.mOnReady = [&](TnPipeline *) {
            if (!lInside.exchange(true))
            {
                lEntered.set_value();
                lReleased.wait();
                if (lEnd == 2)
                {
                    mStream.reset();
                }
            }
        };
        lPipeline.RegisterEventSink(&lSink);
        ASSERT_TRUE(lPipeline.Start().IsOK());
        std::thread lSending([&] { mFrames.Send(mSender, 3); });
        ASSERT_EQ(lEntered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        {
            InterruptEveryWait lInterrupter;
            TnWaitInterruptScope lScope(lInterrupter, 10);
            EXPECT_EQ(lPipeline.Stop().GetCode(), TN_ABORTED);
            EXPECT_EQ(lPipeline.Reset().GetCode(), TN_ABORTED);
            EXPECT_EQ(lPipeline.Start().GetCode(), TN_ABORTED);
            EXPECT_EQ(mStream->Close().GetCode(), TN_ABORTED);
        }
        EXPECT_EQ(lSink.mStops, 0);
        EXPECT_TRUE(mStream->IsOpen()); // until its pipeline has stopped
        EXPECT_FALSE(mStream->Open(TnString("127.0.0.1")).IsOK());
        if (lEnd == 1)
        {
            mStream.reset();
        }
        lRelease.set_value();
        lSending.join();
        if (lEnd == 0)
        {
            for (int lWait = 0; lWait < 1000 && mStream->IsOpen(); ++lWait)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(mStream->IsOpen());
        }
        // The stop finished on the thread that finished it.
        for (int lWait = 0; lWait < 1000 && lSink.mStops == 0; ++lWait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(lSink.mStops, 1);
        EXPECT_NE(lSink.mStopThread, std::this_thread::get_id());
        EXPECT_FALSE(lPipeline.IsStarted());
        EXPECT_EQ(lPipeline.Start().GetCode(), TN_NOT_CONNECTED);
        mStream.reset(new TnStreamGEV());
        ASSERT_TRUE(mStream->Open(TnString("127.0.0.1")).IsOK());
        mSender.Close();
        ASSERT_TRUE(mSender.Open(kLoopback, mStream->GetLocalPort(), FaultySenderConfig(0, 0, 0), &mFrames).IsOK());
    }
}

TEST_F(PipelineTest, StateChangesAndTheirCallbacksComeOneAtATimeInOrder)
{
    // One thread starts, another stops, 200 times each.
    {
        TnPipeline lPipeline(mStream.get());
        RecordingSink lSink;
        lSink.mHold = std::chrono::milliseconds(1);
        lPipeline.RegisterEventSink(&lSink);
        ASSERT_TRUE(lPipeline.SetBufferCount(4).IsOK());
        std::atomic<int> lReady{0};
        auto lRepeat = [&](TnResult (TnPipeline::*aCall)()) {
            for (++lReady; lReady < 2;)
            {
                std::this_thread::yield();
            }
            for (int lRound = 0; lRound < 200; ++lRound)
            {
                EXPECT_TRUE((lPipeline.*aCall)().IsOK());
            }
        };
        std::thread lStarting(lRepeat, &TnPipeline::Start);
        std::thread lStopping(lRepeat, &TnPipeline::Stop);
        lStarting.join();
        lStopping.join();
        lPipeline.Stop();
        EXPECT_GE(lSink.mStops, 1);
        EXPECT_EQ(lSink.mStarts, lSink.mStops);
        EXPECT_EQ(lSink.mOutOfTurn, 0);
    }
    // A sink on the pipeline's thread stops it while the OnStart of the
    // thread that started it still runs: its OnStop waits for that.
    {
        TnPipeline lPipeline(mStream.get());
        RecordingSink lSink;
        std::promise<void> lAsked;
        lSink.mOnReady = [&](TnPipeline *aPipeline) {
            if (lSink.mReady == 1)
            {
                lAsked.set_value();
                EXPECT_TRUE(aPipeline->Stop().IsOK());
            }
        };
        lSink.mInside = [&](bool aStart) {
            if (aStart)
            {
                mFrames.Send(mSender, 1);
                EXPECT_EQ(lAsked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return true;
        };
        lPipeline.RegisterEventSink(&lSink);
        ASSERT_TRUE(lPipeline.Start().IsOK());
        for (int lWait = 0; lWait < 1000 && lSink.mStops == 0; ++lWait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(lSink.mStops, 1);
        EXPECT_EQ(lSink.mOutOfTurn, 0);
        EXPECT_EQ(lSink.mStopThread, lSink.mReadyThread);
    }
    // A start made at once after a stop that a host interrupted waits for
    // that stop's OnStop, which finds the pipeline stopped.
    {
        TnPipeline lPipeline(mStream.get());
        RecordingSink lSink;
        lSink.mHold = std::chrono::milliseconds(100);
        std::promise<void> lRelease;
        lPipeline.RegisterEventSink(&lSink);
        StopWhileTheSinkHolds(lPipeline, lSink, lRelease.get_future().share());
        std::thread lReleasing([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lRelease.set_value();
        });
        EXPECT_TRUE(lPipeline.Start().IsOK());
        lReleasing.join();
        EXPECT_EQ(lSink.mStarts, 2);
        EXPECT_EQ(lSink.mStops, 1);
        EXPECT_EQ(lSink.mOutOfTurn, 0);
    }
}

TEST_F(PipelineTest, APipelineDestroyedInsideItsOwnCallEndsThereAndTheCallAnswersAborted)
{
    // A host's handler destroys the pipeline inside the wait of a Start for
    // a stop that the host interrupted: that stop's OnStop comes first, the
    // Start answers TN_ABORTED, and the sink hears nothing after.
    {
        TnPipeline *lPipeline = new TnPipeline(mStream.get());
        RecordingSink lSink;
        std::atomic<bool> lDestroyed{false};
        std::atomic<int> lLate{0};
        lSink.mInside = [&](bool) {
            lLate += lDestroyed ? 1 : 0;
            return true;
        };
        std::promise<void> lRelease;
        lPipeline->RegisterEventSink(&lSink);
        StopWhileTheSinkHolds(*lPipeline, lSink, lRelease.get_future().share());
        std::thread lReleasing([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lRelease.set_value();
        });
        HandlerInWait lHandler([&] {
            delete lPipeline;
            lDestroyed = true;
        });
        {
            TnWaitInterruptScope lScope(lHandler, 10);
            EXPECT_EQ(lPipeline->Start().GetCode(), TN_ABORTED);
        }
        lReleasing.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(lDestroyed);
        EXPECT_EQ(lSink.mStarts, 1);
        EXPECT_EQ(lSink.mStops, 1);
        EXPECT_EQ(lLate, 0);
    }
    // A sink that destroys the pipeline in the OnStart of the calling
    // thread: it stops there before the destruction returns, and the Start
    // answers TN_ABORTED; one destroyed in OnStop stops as asked.
    for (const bool lInStart : {true, false})
    {
        SCOPED_TRACE(lInStart);
        TnPipeline *lPipeline = new TnPipeline(mStream.get());
        RecordingSink lSink;
        std::atomic<bool> lDeleting{false}, lDestroyed{false};
        lSink.mInside = [&](bool aStart) {
            EXPECT_FALSE(lDestroyed); // nothing after the destruction returned
            if (aStart != lInStart || lDeleting.exchange(true))
            {
                return true;
            }
            delete lPipeline;
            lDestroyed = true;
            return false;
        };
        lPipeline->RegisterEventSink(&lSink);
        EXPECT_EQ(lPipeline->Start().GetCode(), lInStart ? TN_ABORTED : TN_OK);
        if (!lInStart)
        {
            EXPECT_TRUE(lPipeline->Stop().IsOK());
        }
        EXPECT_TRUE(lDestroyed);
        EXPECT_EQ(lSink.mStarts, 1);
        EXPECT_EQ(lSink.mStops, 1);
        // Its buffers leave the stream.
        for (int lWait = 0; lWait < 500 && mStream->GetQueuedBufferCount() != 0; ++lWait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(mStream->GetQueuedBufferCount(), 0u);
    }
}

// A subclass whose calls use its own parts leaves its pipelines before its
// destruction begins: TnPipelineRelease waits for the calls of other
// threads, not for one of its own, and no call reaches it afterwards.
class ReleasingSink : public TnPipelineEventSink
{
public:
    ~ReleasingSink() override
    {
        TnPipelineRelease(this);
        mGone = true;
    }
    void OnBufferCreated(TnPipeline *, TnBuffer *) override { Called(); }
    void OnBufferDeleted(TnPipeline *, TnBuffer *) override { Called(); }

    std::function<void()> mInside;
    std::atomic<int> mCalls{0};
    static std::atomic<int> sLate; // calls that reached a sink being destroyed

private:
    void Called()
    {
        sLate += mGone ? 1 : 0;
        ++mCalls;
        if (mInside)
        {
            mInside();
        }
    }

    std::atomic<bool> mGone{false};
};
std::atomic<int> ReleasingSink::sLate{0};

TEST(PipelineSinks, ASinkLeavesEveryPipelineBeforeItsDestructionBegins)
{
    TnStreamGEV lStream;
    TnPipeline lFirst(&lStream), lSecond(&lStream);
    lFirst.SetBufferSize(16);
    lSecond.SetBufferSize(16);

    // The release waits for the call in progress on another thread; no call
    // starts after it, from either pipeline.
    {
        ReleasingSink lSink;
        std::promise<void> lEntered;
        std::promise<void> lRelease;
        std::shared_future<void> lGo = lRelease.get_future().share();
        std::atomic<bool> lOnce{false};
        lSink.mInside = [&] {
            if (!lOnce.exchange(true))
            {
                lEntered.set_value();
                lGo.wait();
            }
        };
        ASSERT_TRUE(lFirst.RegisterEventSink(&lSink).IsOK());
        ASSERT_TRUE(lSecond.RegisterEventSink(&lSink).IsOK());
        std::thread lResizing([&] { lFirst.SetBufferCount(3); });
        lEntered.get_future().wait();
        std::future<void> lReleased = std::async(std::launch::async, [&] { TnPipelineRelease(&lSink); });
        EXPECT_EQ(std::future_status::timeout, lReleased.wait_for(std::chrono::milliseconds(100)));
        lRelease.set_value();
        lReleased.get();
        lResizing.join();
        const int lCalls = lSink.mCalls;
        EXPECT_TRUE(lFirst.SetBufferCount(5).IsOK());
        EXPECT_TRUE(lSecond.SetBufferCount(5).IsOK());
        EXPECT_EQ(lSink.mCalls, lCalls);
        EXPECT_EQ(lFirst.UnregisterEventSink(&lSink).GetCode(), TN_NOT_FOUND);
        EXPECT_EQ(lSecond.UnregisterEventSink(&lSink).GetCode(), TN_NOT_FOUND);
        // It may be registered again.
        ASSERT_TRUE(lFirst.RegisterEventSink(&lSink).IsOK());
        EXPECT_TRUE(lFirst.SetBufferCount(2).IsOK());
        EXPECT_GT(lSink.mCalls, lCalls);
    }

    // From inside its own call: it returns at once, and the pipeline calls
    // the sink no more, neither in the call under way nor after.
    {
        ReleasingSink lSink;
        lSink.mInside = [&] { TnPipelineRelease(&lSink); };
        ASSERT_TRUE(lFirst.RegisterEventSink(&lSink).IsOK());
        ASSERT_TRUE(lSecond.RegisterEventSink(&lSink).IsOK());
        EXPECT_TRUE(lFirst.SetBufferCount(9).IsOK());
        EXPECT_EQ(lSink.mCalls, 1);
        EXPECT_TRUE(lSecond.SetBufferCount(9).IsOK());
        EXPECT_EQ(lSink.mCalls, 1);
    }

    // Sinks destroyed while both pipelines call them from two threads: no
    // call reaches one whose destruction has begun (nor, under the thread
    // sanitizer, its changing type).
    std::atomic<bool> lStop{false};
    auto lResize = [&](TnPipeline &aPipeline) {
        uint32_t lCount = 1;
        while (!lStop)
        {
            lCount = 17 - lCount;
            aPipeline.SetBufferCount(lCount);
        }
    };
    std::thread lOne(lResize, std::ref(lFirst)), lTwo(lResize, std::ref(lSecond));
    for (int lRound = 0; lRound < 300; ++lRound)
    {
        std::unique_ptr<ReleasingSink> lSink(new ReleasingSink);
        lFirst.RegisterEventSink(lSink.get());
        lSecond.RegisterEventSink(lSink.get());
        std::this_thread::yield();
    }
    lStop = true;
    lOne.join();
    lTwo.join();
    EXPECT_EQ(ReleasingSink::sLate, 0);
}
