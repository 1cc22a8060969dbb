// Every kind at once, ended from inside its own callbacks and under calls
// that wait in it, while the others run: a pipeline destroyed by its sink, a
// stream closed under a wait for its pipeline's next buffer, a transmitter
// closed under a wait for a free buffer, a software device stopped and then
// destroyed by its register's sink, and stopped under a register write in
// progress on the program's thread.
#include <gtest/gtest.h>

#include <stdexcept>

#include "EveryKind.h"
#include "TnTestNetwork.h"

using namespace together;

namespace
{
using EndsInsideCalls = tn::test::FreshNetworkTest;

/// Waits, in steps of 10 ms, until aDone or about 10 s are over.
template <typename Done> bool WaitUntil(Done aDone)
{
    for (int lWait = 0; lWait < 1000 && !aDone(); ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return aDone();
}

/// Writes the program's register on the device's side, on a thread of its
/// own.
class DeviceSideWrite
{
public:
    DeviceSideWrite(TnSoftDeviceGEV &aDevice, uint32_t aValue)
        : mRegister(aDevice.GetRegisterMap()->GetRegisterByAddress(kLoadAddress)),
          mThread([this, aValue] { mResult = mRegister->Write(aValue); })
    {
    }
    ~DeviceSideWrite() { Result(); }

    /// Once the write returned.
    TnResult Result()
    {
        if (mThread.joinable())
        {
            mThread.join();
        }
        return mResult;
    }

private:
    ITnRegister *mRegister;
    TnResult mResult;
    std::thread mThread;
};
} // namespace

TEST_F(EndsInsideCalls, ObjectsEndFromTheirCallbacksAndUnderWaitingCalls)
{
    Rig lRig;
    lRig.mResets = false; // the controller keeps control: its writes reach the sink
    lRig.SetUp();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::unique_ptr<Unit>> lUnits = lRig.Units();
    auto lUnit = [&](const std::string &aName) -> Unit & {
        for (auto &lEach : lUnits)
        {
            if (lEach->mName == aName)
            {
                return *lEach;
            }
        }
        throw std::logic_error(aName);
    };
    lUnit("controller").Run(1);
    lUnit("stream B").Run(2);
    lUnit("pipeline B").Run(3);

    // The first pipeline destroyed by its own sink, on its thread; its
    // stream runs on without it.
    std::atomic<bool> lDeleteArmed{false};
    std::atomic<bool> lDeleted{false};
    std::atomic<int> lCallsAfter{0};
    TnPipeline *lPipelineA = lRig.mPipelineA.release();
    lRig.mSinkA.SetAction([&](TnPipeline *aPipeline) {
        if (lDeleted.load())
        {
            ++lCallsAfter;
        }
        else if (lDeleteArmed.exchange(false))
        {
            EXPECT_EQ(lPipelineA, aPipeline);
            delete aPipeline;
            lDeleted = true;
        }
    });
    lDeleteArmed = true;
    EXPECT_TRUE(WaitUntil([&] { return lDeleted.load(); })) << "the sink was not called";
    lUnit("stream A").Run(4);

    // The second stream closed under a wait for its pipeline's next buffer.
    lUnit("stream B").Stop();
    lUnit("pipeline B").Stop();
    lRig.mPipelineB->Start();
    std::atomic<bool> lWaiting{false};
    TnResult lWaited(TN_OK);
    std::thread lWaiter([&] {
        TnBuffer *lBuffer = nullptr;
        lWaiting = true;
        while ((lWaited = lRig.mPipelineB->RetrieveNextBuffer(&lBuffer)).IsOK())
        {
            lRig.mPipelineB->ReleaseBuffer(lBuffer);
        }
    });
    WaitUntil([&] { return lWaiting.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(lRig.mStreamB->Close().IsOK());
    lWaiter.join();
    EXPECT_FALSE(lWaited.IsOK());
    lRig.mStreamB.reset();

    // The transmitter closed under a wait for a free buffer: none is free
    // while the program holds them all.
    std::vector<TnBuffer *> lHeld;
    std::atomic<bool> lHolding{false};
    TnResult lFree(TN_OK);
    std::thread lTaker([&] {
        TnBuffer *lBuffer = nullptr;
        while (lHeld.size() < Rig::kPool && lRig.mTransmitter->RetrieveFreeBuffer(&lBuffer, 5000).IsOK())
        {
            lHeld.push_back(lBuffer);
        }
        lHolding = true;
        lFree = lRig.mTransmitter->RetrieveFreeBuffer(&lBuffer);
    });
    WaitUntil([&] { return lHolding.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(lRig.mTransmitter->Close().IsOK());
    lTaker.join();
    EXPECT_EQ(Rig::kPool, lHeld.size());
    EXPECT_EQ(TN_TIMEOUT, lFree.GetCode()) << Describe(lFree);
    lRig.mTransmitter.reset();

    // The device stopped by its register's sink on its control channel's
    // thread, under a feature write of the controller; started again here.
    TnSoftDeviceGEV *lDevice = lRig.mDevice.get();
    std::atomic<bool> lStopArmed{false};
    lRig.mLoad.SetAction([&](uint32_t) {
        if (lStopArmed.exchange(false))
        {
            EXPECT_TRUE(lDevice->Stop().IsOK());
        }
    });
    lStopArmed = true;
    EXPECT_TRUE(WaitUntil([&] { return !lStopArmed.load() && lDevice->GetRegisterMap() == nullptr; }));
    TnResult lStarted = lDevice->Start(kLoopbackMac);
    EXPECT_TRUE(lStarted.IsOK()) << Describe(lStarted);
    lUnit("controller").End();

    // Stopped under a register write of the program's thread whose sink is
    // slow: the registers stay until the write is over, which answers as a
    // write after the stop.
    std::atomic<bool> lInside{false};
    lRig.mLoad.SetAction([&](uint32_t) {
        lInside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    {
        DeviceSideWrite lWrite(*lDevice, 5);
        WaitUntil([&] { return lInside.load(); });
        EXPECT_TRUE(lDevice->Stop().IsOK());
        const TnResult lResult = lWrite.Result();
        EXPECT_EQ(TN_STATE_ERROR, lResult.GetCode()) << Describe(lResult);
    }
    lStarted = lDevice->Start(kLoopbackMac);
    EXPECT_TRUE(lStarted.IsOK()) << Describe(lStarted);

    // Destroyed by its register's sink: the write that ran the sink answers
    // that the device went.
    TnSoftDeviceGEV *lGoing = lRig.mDevice.release();
    lRig.mLoad.SetAction([&](uint32_t) { delete lGoing; });
    {
        DeviceSideWrite lWrite(*lGoing, 6);
        const TnResult lResult = lWrite.Result();
        EXPECT_EQ(TN_ABORTED, lResult.GetCode()) << Describe(lResult);
    }
    // The end completes on a thread of its own: the source stays until the
    // device has given back the last of its buffers.
    EXPECT_TRUE(WaitUntil([&] { return lRig.mSource.mFreed.load() == lRig.mSource.mAllocated.load(); }));
    lUnit("stream A").End();
    EXPECT_EQ(0, lCallsAfter.load()) << "a sink called after its pipeline went";
}
