// What the software device and a controller hand out by pointer, used as a
// program of the public headers uses it from several threads: the register
// map's lock holds a stop back; the map, its registers, the controller's
// parameter arrays and their parameters stay while a call of any thread is
// inside them, and for the thread they were handed to until it is handed
// their successor. Each test in a network namespace of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SoftDevicePeers.h"
#include "TnDeviceGEV.h"
#include "TnSoftDeviceGEV.h"
#include "TnTestNetwork.h"
#include "TnText.h"
#include "TnWaitInterrupt.h"

using namespace std::chrono_literals;
using tn::softdevice::test::PatternSource;

namespace
{
constexpr const char *kLoopbackMac = "00:00:00:00:00:00";
constexpr uint32_t kCustomAddress = 0x0000A000;

std::string Describe(const TnResult &aResult)
{
    return std::string(aResult.GetCodeString().GetAscii()) + ": " + tn::ToString(aResult.GetDescription());
}

/// Adds a register of the program's own.
class CustomRegister : public ITnVirtualDeviceGEVEventSink
{
public:
    void OnCreateCustomRegisters(ITnVirtualDeviceGEV *, ITnRegisterFactory *aFactory) override
    {
        mAdded = aFactory->AddRegister("TarnKeptReg", kCustomAddress, 4, TnGenAccessModeReadWrite);
    }
    TnResult mAdded;
};

/// A host that wants the waits of its scope to end after a while (a
/// Ctrl-C).
class InterruptAfter : public TnWaitInterrupter
{
public:
    explicit InterruptAfter(std::chrono::milliseconds aAfter) : mAt(std::chrono::steady_clock::now() + aAfter) {}
    bool IsInterrupted() override { return std::chrono::steady_clock::now() >= mAt; }

private:
    const std::chrono::steady_clock::time_point mAt;
};

/// An update sink that keeps the call that runs it inside until told.
class HoldingSink : public TnGenEventSink
{
public:
    void OnParameterUpdate(TnGenParameter *) override
    {
        std::unique_lock<std::mutex> lLock(mMutex);
        mInside = true;
        mChanged.notify_all();
        mChanged.wait(lLock, [this] { return mGo; });
    }

    bool AwaitInside()
    {
        std::unique_lock<std::mutex> lLock(mMutex);
        return mChanged.wait_for(lLock, 20s, [this] { return mInside; });
    }

    void Go()
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mGo = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mInside = false;
    bool mGo = false;
};

// A software device streaming aSource, started on loopback, and aController
// connected to it.
void StartAndConnect(TnSoftDeviceGEV &aDevice, PatternSource &aSource, TnDeviceGEV &aController)
{
    ASSERT_TRUE(aDevice.AddStream(&aSource).IsOK());
    ASSERT_TRUE(aDevice.Start(kLoopbackMac).IsOK());
    const TnResult lConnected = aController.Connect(TnString("127.0.0.1"));
    ASSERT_TRUE(lConnected.IsOK()) << Describe(lConnected);
}

using Lifetimes = tn::test::FreshNetworkTest;
} // namespace

TEST_F(Lifetimes, AStopWaitsUntilTheRegisterMapsLockIsReleased)
{
    TnSoftDeviceGEV lDevice;
    ASSERT_TRUE(lDevice.Start(kLoopbackMac).IsOK());
    ITnRegisterMap *lMap = lDevice.GetRegisterMap();
    ASSERT_TRUE(lMap->Lock().IsOK());
    const size_t lCount = lMap->GetRegisterCount();
    std::atomic<bool> lReleased{false};
    size_t lSeen = 0;
    std::thread lHolder([&] {
        std::this_thread::sleep_for(300ms);
        lSeen = lMap->GetRegisterCount();
        lReleased = true;
        lMap->Release();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(lDevice.Stop().IsOK());
    EXPECT_TRUE(lReleased.load()) << "Stop returned while another thread held the map's lock";
    lHolder.join();
    EXPECT_EQ(lCount, lSeen);

    // A host's interrupt ends the wait: the stop fails and the device runs
    // on, its map and lock as they were.
    ASSERT_TRUE(lDevice.Start(kLoopbackMac).IsOK());
    lMap = lDevice.GetRegisterMap();
    ASSERT_TRUE(lMap->Lock().IsOK());
    TnResult lStopped;
    std::thread lStopper([&] {
        InterruptAfter lHost(100ms);
        const TnWaitInterruptScope lScope(lHost, 10);
        lStopped = lDevice.Stop();
    });
    lStopper.join();
    EXPECT_EQ(TN_ABORTED, lStopped.GetCode()) << Describe(lStopped);
    EXPECT_EQ(lMap, lDevice.GetRegisterMap());
    EXPECT_NE(nullptr, lDevice.GetStatistics());
    lMap->Release();
    ASSERT_TRUE(lMap->Lock(0).IsOK());
    lMap->Release();
    EXPECT_TRUE(lDevice.Stop().IsOK());
}

TEST_F(Lifetimes, ADestructionWaitsForTheMapsLockAndOneInterruptedLeavesTheMapToIt)
{
    CustomRegister lSink;
    for (const bool lInterrupted : {false, true})
    {
        auto *lDevice = new TnSoftDeviceGEV;
        ASSERT_TRUE(lDevice->RegisterEventSink(&lSink).IsOK());
        ASSERT_TRUE(lDevice->Start(kLoopbackMac).IsOK());
        ASSERT_TRUE(lSink.mAdded.IsOK()) << Describe(lSink.mAdded);
        ITnRegisterMap *lMap = lDevice->GetRegisterMap();
        ASSERT_TRUE(lMap->Lock().IsOK());
        const size_t lCount = lMap->GetRegisterCount();
        ITnRegister *lRegister = lMap->GetRegisterByAddress(kCustomAddress);
        ASSERT_NE(nullptr, lRegister);
        ASSERT_TRUE(lRegister->Write(7u).IsOK());
        std::atomic<bool> lDestroyed{false};
        std::thread lDestroyer([&] {
            InterruptAfter lHost(lInterrupted ? 100ms : 3600s);
            const TnWaitInterruptScope lScope(lHost, 10);
            delete lDevice;
            lDestroyed = true;
        });
        if (lInterrupted)
        {
            // The device goes all the same, and its map with its registers
            // stays until the lock is released: reads answer the last
            // content, writes and locks refuse.
            lDestroyer.join();
        }
        else
        {
            std::this_thread::sleep_for(200ms);
            EXPECT_FALSE(lDestroyed.load()) << "the device went while the map's lock was held";
        }
        EXPECT_EQ(lCount, lMap->GetRegisterCount());
        uint32_t lValue = 0;
        EXPECT_TRUE(lRegister->ReadInt(lValue).IsOK());
        EXPECT_EQ(7u, lValue);
        if (lInterrupted)
        {
            EXPECT_EQ(TN_STATE_ERROR, lRegister->Write(8u).GetCode());
            EXPECT_EQ(TN_STATE_ERROR, lMap->Lock(0).GetCode());
        }
        lMap->Release();
        if (!lInterrupted)
        {
            lDestroyer.join();
        }
    }
}

TEST_F(Lifetimes, TheMapAndItsRegistersStayForTheThreadThatWasHandedThem)
{
    CustomRegister lSink;
    TnSoftDeviceGEV lDevice;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    ASSERT_TRUE(lDevice.Start(kLoopbackMac).IsOK());
    ITnRegisterMap *lMap = lDevice.GetRegisterMap();
    ITnRegister *lRegister = lMap->GetRegisterByAddress(kCustomAddress);
    ASSERT_NE(nullptr, lRegister);
    ASSERT_TRUE(lRegister->Write(7u).IsOK());
    EXPECT_TRUE(lDevice.Stop().IsOK());
    // After the stop, and after the next start, until this thread takes the
    // new map: reads answer the last content, writes refuse.
    for (const std::string lWhen : {"stopped", "started again"})
    {
        uint32_t lValue = 0;
        EXPECT_TRUE(lRegister->ReadInt(lValue).IsOK()) << lWhen;
        EXPECT_EQ(7u, lValue) << lWhen;
        EXPECT_EQ(TN_STATE_ERROR, lRegister->Write(8u).GetCode()) << lWhen;
        EXPECT_EQ(lRegister, lMap->GetRegisterByAddress(kCustomAddress)) << lWhen;
        EXPECT_EQ(TN_STATE_ERROR, lMap->Lock(0).GetCode()) << lWhen;
        if (lWhen == "stopped")
        {
            ASSERT_TRUE(lDevice.Start(kLoopbackMac).IsOK());
        }
    }
    ITnRegisterMap *lFresh = lDevice.GetRegisterMap();
    ASSERT_NE(lMap, lFresh);
    uint32_t lValue = 1;
    EXPECT_TRUE(lFresh->GetRegisterByAddress(kCustomAddress)->ReadInt(lValue).IsOK());
    EXPECT_EQ(0u, lValue);
    EXPECT_TRUE(lDevice.Stop().IsOK());
}

// An array of an earlier connection kept for the thread it was handed to
// alone, then entered by another thread that this one gave a parameter of it
// to: the array stays while that call is inside, although this thread is
// handed the new array meanwhile (which let go of the last of it, under the
// call).
TEST_F(Lifetimes, AnArrayKeptForAThreadStaysForACallThatThreadPassedItTo)
{
    TnSoftDeviceGEV lDevice;
    PatternSource lSource(64, 48);
    TnDeviceGEV lController;
    ASSERT_NO_FATAL_FAILURE(StartAndConnect(lDevice, lSource, lController));
    TnGenInteger *lWidth = lController.GetParameters()->GetInteger(TnString("Width"));
    ASSERT_NE(nullptr, lWidth);
    EXPECT_TRUE(lController.Disconnect().IsOK());
    TnResult lConnected = lController.Connect(TnString("127.0.0.1"));
    ASSERT_TRUE(lConnected.IsOK()) << Describe(lConnected);

    HoldingSink lSink;
    ASSERT_TRUE(lWidth->RegisterEventSink(&lSink).IsOK());
    TnResult lWritten(TN_GENERIC_ERROR);
    std::thread lWriter([&] { lWritten = lWidth->SetValue(32); });
    ASSERT_TRUE(lSink.AwaitInside());
    EXPECT_NE(nullptr, lController.GetParameters());
    lSink.Go();
    lWriter.join();
    EXPECT_TRUE(lWritten.IsOK() || lWritten.GetCode() == TN_NOT_CONNECTED) << Describe(lWritten);
    lController.Disconnect();
    EXPECT_TRUE(lDevice.Stop().IsOK());
}

TEST_F(Lifetimes, AControllersArraysStayWhileCallsAreInsideAndForTheThreadsTheyWereHandedTo)
{
    TnSoftDeviceGEV lDevice;
    PatternSource lSource(64, 48);
    TnDeviceGEV lController;
    ASSERT_NO_FATAL_FAILURE(StartAndConnect(lDevice, lSource, lController));

    // Another thread's write is inside a parameter of the array (in its
    // update sink) while the controller connects again and this thread
    // takes the new array.
    TnGenParameterArray *lFirst = lController.GetParameters();
    TnGenInteger *lWidth = lFirst->GetInteger(TnString("Width"));
    ASSERT_NE(nullptr, lWidth);
    HoldingSink lSink;
    ASSERT_TRUE(lWidth->RegisterEventSink(&lSink).IsOK());
    TnResult lWritten(TN_GENERIC_ERROR);
    std::thread lWriter([&] { lWritten = lWidth->SetValue(32); });
    ASSERT_TRUE(lSink.AwaitInside());
    EXPECT_TRUE(lController.Disconnect().IsOK());
    TnResult lConnected = lController.Connect(TnString("127.0.0.1"));
    EXPECT_TRUE(lConnected.IsOK()) << Describe(lConnected);
    TnGenParameterArray *lSecond = lController.GetParameters();
    EXPECT_NE(lFirst, lSecond);
    lSink.Go();
    lWriter.join();
    EXPECT_TRUE(lWritten.IsOK()) << Describe(lWritten);

    // A thread that asks for the array each time reads features while
    // another connects again and again.
    std::atomic<bool> lStop{false};
    std::atomic<int> lReads{0};
    std::thread lReader([&] {
        while (!lStop.load())
        {
            if (TnGenParameterArray *lArray = lController.GetParameters())
            {
                TnString lModel;
                int64_t lValue = 0;
                lArray->GetStringValue(TnString("DeviceModelName"), lModel);
                lArray->GetIntegerValue(TnString("Width"), lValue);
                ++lReads;
            }
        }
    });
    for (int lRound = 0; lRound < 20; ++lRound)
    {
        EXPECT_TRUE(lController.Disconnect().IsOK());
        lConnected = lController.Connect(TnString("127.0.0.1"));
        EXPECT_TRUE(lConnected.IsOK()) << Describe(lConnected);
    }
    lStop = true;
    lReader.join();
    EXPECT_GT(lReads.load(), 0);

    // The array this thread was handed before those connections still
    // answers (from its earlier connection, which is gone).
    EXPECT_NE(nullptr, lSecond->GetInteger(TnString("Width")));
    int64_t lValue = 0;
    const TnResult lRead = lSecond->GetIntegerValue(TnString("Width"), lValue);
    EXPECT_TRUE(lRead.IsOK() || lRead.GetCode() == TN_NOT_CONNECTED) << Describe(lRead);
    EXPECT_NE(lSecond, lController.GetParameters());
    lController.Disconnect();
    EXPECT_TRUE(lDevice.Stop().IsOK());
}

// Threads that each take the array once and read a feature of it, while
// another thread connects again and again: each is handed an array held for
// it from the moment it was read, whichever connection retires it next.
// The same for the map while the device stops and starts again.
TEST_F(Lifetimes, AnObjectHandedToAFreshThreadIsHeldFromTheMomentItIsHandedOut)
{
    CustomRegister lSink;
    TnSoftDeviceGEV lDevice;
    PatternSource lSource(64, 48);
    TnDeviceGEV lController;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    ASSERT_NO_FATAL_FAILURE(StartAndConnect(lDevice, lSource, lController));

    std::atomic<bool> lStop{false};
    std::atomic<int> lReads{0};
    const auto lTakeOnce = [&](std::function<void()> aRead) {
        std::vector<std::thread> lThreads;
        for (int lIndex = 0; lIndex < 4; ++lIndex)
        {
            lThreads.emplace_back([&lStop, aRead] {
                while (!lStop.load())
                {
                    std::thread(aRead).join();
                }
            });
        }
        return lThreads;
    };
    std::vector<std::thread> lReaders = lTakeOnce([&] {
        if (TnGenParameterArray *lArray = lController.GetParameters())
        {
            TnString lModel;
            lArray->GetStringValue(TnString("DeviceModelName"), lModel);
            ++lReads;
        }
    });
    for (int lRound = 0; lRound < 30; ++lRound)
    {
        lController.Disconnect();
        const TnResult lConnected = lController.Connect(TnString("127.0.0.1"));
        EXPECT_TRUE(lConnected.IsOK()) << Describe(lConnected);
    }
    lStop = true;
    for (std::thread &lReader : lReaders)
    {
        lReader.join();
    }
    lController.Disconnect();

    lStop = false;
    lReaders = lTakeOnce([&] {
        if (ITnRegisterMap *lMap = lDevice.GetRegisterMap())
        {
            uint32_t lValue = 0;
            if (ITnRegister *lRegister = lMap->GetRegisterByAddress(kCustomAddress))
            {
                lRegister->ReadInt(lValue);
            }
            lMap->GetRegisterCount();
            ++lReads;
        }
    });
    for (int lRound = 0; lRound < 30; ++lRound)
    {
        EXPECT_TRUE(lDevice.Stop().IsOK());
        EXPECT_TRUE(lDevice.Start(kLoopbackMac).IsOK());
    }
    lStop = true;
    for (std::thread &lReader : lReaders)
    {
        lReader.join();
    }
    EXPECT_GT(lReads.load(), 0);
    EXPECT_TRUE(lDevice.Stop().IsOK());
}

// The map a thread was handed, and its registers, after the device that
// handed them out was destroyed: look-ups answer, the registers their last
// content, writes are refused.
TEST_F(Lifetimes, TheMapAThreadWasHandedOutlivesTheDevice)
{
    CustomRegister lSink;
    ITnRegisterMap *lMap = nullptr;
    ITnRegister *lRegister = nullptr;
    size_t lCount = 0;
    for (const bool lStopFirst : {true, false})
    {
        auto lDevice = std::make_unique<TnSoftDeviceGEV>();
        ASSERT_TRUE(lDevice->RegisterEventSink(&lSink).IsOK());
        ASSERT_TRUE(lDevice->Start(kLoopbackMac).IsOK());
        lMap = lDevice->GetRegisterMap();
        ASSERT_NE(nullptr, lMap);
        lCount = lMap->GetRegisterCount();
        lRegister = lMap->GetRegisterByAddress(kCustomAddress);
        ASSERT_NE(nullptr, lRegister);
        ASSERT_TRUE(lRegister->Write(lStopFirst ? 7u : 9u).IsOK());
        if (lStopFirst)
        {
            EXPECT_TRUE(lDevice->Stop().IsOK());
        }
        lDevice.reset();

        EXPECT_EQ(lCount, lMap->GetRegisterCount()) << lStopFirst;
        EXPECT_EQ(lRegister, lMap->GetRegisterByAddress(kCustomAddress)) << lStopFirst;
        uint32_t lValue = 0;
        EXPECT_TRUE(lRegister->ReadInt(lValue).IsOK()) << lStopFirst;
        EXPECT_EQ(lStopFirst ? 7u : 9u, lValue);
        EXPECT_EQ(TN_STATE_ERROR, lRegister->Write(8u).GetCode()) << lStopFirst;
        EXPECT_EQ(TN_STATE_ERROR, lMap->Lock(0).GetCode()) << lStopFirst;
    }
}
