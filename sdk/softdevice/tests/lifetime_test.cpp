// What a controller of the software device hands out by pointer, used as a
// program of the public headers uses it from several threads: the
// parameter arrays and their parameters stay while a call of any thread is
// inside them, and for the thread they were handed to until it is handed
// their successor. Each test in a network namespace of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "SoftDevicePeers.h"
#include "TnDeviceGEV.h"
#include "TnSoftDeviceGEV.h"
#include "TnTestNetwork.h"
#include "TnText.h"

using namespace std::chrono_literals;
using tn::softdevice::test::PatternSource;

namespace
{
constexpr const char *kLoopbackMac = "00:00:00:00:00:00";

std::string Describe(const TnResult &aResult)
{
    return std::string(aResult.GetCodeString().GetAscii()) + ": " + tn::ToString(aResult.GetDescription());
}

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

using Lifetimes = tn::test::FreshNetworkTest;
} // namespace

TEST_F(Lifetimes, AControllersArraysStayWhileCallsAreInsideAndForTheThreadsTheyWereHandedTo)
{
    TnSoftDeviceGEV lDevice;
    PatternSource lSource(64, 48);
    ASSERT_TRUE(lDevice.AddStream(&lSource).IsOK());
    ASSERT_TRUE(lDevice.Start(kLoopbackMac).IsOK());
    TnDeviceGEV lController;
    TnResult lConnected = lController.Connect(TnString("127.0.0.1"));
    ASSERT_TRUE(lConnected.IsOK()) << Describe(lConnected);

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
    lConnected = lController.Connect(TnString("127.0.0.1"));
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
