// Every kind of SDK object at once, as a program builds them from the public
// headers: a software device with a source and a register of the program's
// own, a controller connected to it that streams to a stream of the SDK, a
// transmitter sending to a second stream, and a pipeline over each stream.
// Each object can be driven by a thread of its own (a unit: one random step
// after another) and ended while the others run.
#ifndef TN_EVERY_KIND_H
#define TN_EVERY_KIND_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SoftDevicePeers.h"
#include "TnBuffer.h"
#include "TnDevice.h"
#include "TnDeviceGEV.h"
#include "TnGenParameterArray.h"
#include "TnImage.h"
#include "TnPipeline.h"
#include "TnSoftDeviceGEV.h"
#include "TnStreamGEV.h"
#include "TnTransmitterGEV.h"

namespace together
{
constexpr const char *kLoopbackMac = "00:00:00:00:00:00";
constexpr uint32_t kLoadAddress = 0x0000A000;

inline std::string Describe(const TnResult &aResult)
{
    const TnString lText = aResult.GetDescription();
    return std::string(aResult.GetCodeString().GetAscii()) +
           (lText.GetAscii() != nullptr ? std::string(": ") + lText.GetAscii() : "");
}

/// Adds the register "TarnLoad" (feature and register of the program's own)
/// whose sink reads what is written, and runs an action of the test in its
/// PreWrite when one is set.
class LoadSink : public ITnVirtualDeviceGEVEventSink, public ITnRegisterEventSink
{
public:
    void OnCreateCustomRegisters(ITnVirtualDeviceGEV *, ITnRegisterFactory *aFactory) override
    {
        mAdded = aFactory->AddRegister("TarnLoadReg", kLoadAddress, 4, TnGenAccessModeReadWrite, this);
    }

    void OnCreateCustomGenApiFeatures(ITnVirtualDeviceGEV *aDevice, ITnGenApiFactory *aFactory) override
    {
        aFactory->SetName("TarnLoad");
        aFactory->SetCategory("TarnControl");
        mCreated = aFactory->CreateInteger(aDevice->GetRegisterMap()->GetRegisterByAddress(kLoadAddress), 0, 1000);
    }

    TnResult PreWrite(ITnRegister *aRegister) override
    {
        uint32_t lValue = 0;
        aRegister->ReadInt(lValue);
        std::function<void(uint32_t)> lAction;
        {
            std::lock_guard<std::mutex> lLock(mMutex);
            lAction = mAction;
        }
        if (lAction)
        {
            lAction(lValue);
        }
        return TnResult(lValue > 900 ? TN_INVALID_PARAMETER : TN_OK);
    }

    void SetAction(std::function<void(uint32_t)> aAction)
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mAction = std::move(aAction);
    }

    TnResult mAdded;
    TnResult mCreated;

private:
    std::mutex mMutex;
    std::function<void(uint32_t)> mAction;
};

/// Takes every ready buffer on the pipeline's thread and gives it back;
/// counts them, and runs an action of the test after each when one is set.
/// Counts the starts and stops it hears out of turn: one while another
/// runs, or one that repeats the one before.
class TakingSink : public TnPipelineEventSink
{
public:
    void OnStart(TnPipeline *) override { Heard(true); }
    void OnStop(TnPipeline *) override { Heard(false); }

    void OnBufferReady(TnPipeline *aPipeline) override
    {
        TnBuffer *lBuffer = nullptr;
        if (aPipeline->RetrieveNextBuffer(&lBuffer, 0).IsOK())
        {
            aPipeline->ReleaseBuffer(lBuffer);
            ++mTaken;
        }
        std::function<void(TnPipeline *)> lAction;
        {
            std::lock_guard<std::mutex> lLock(mMutex);
            lAction = mAction;
        }
        if (lAction)
        {
            lAction(aPipeline);
        }
    }

    void SetAction(std::function<void(TnPipeline *)> aAction)
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mAction = std::move(aAction);
    }

    std::atomic<int> mTaken{0};
    std::atomic<int> mOutOfTurn{0};

private:
    void Heard(bool aStart)
    {
        if (mHearing.exchange(true) || mStarted.exchange(aStart) == aStart)
        {
            ++mOutOfTurn;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mHearing = false;
    }

    std::mutex mMutex;
    std::function<void(TnPipeline *)> mAction;
    std::atomic<bool> mHearing{false};
    std::atomic<bool> mStarted{false};
};

/// One object driven by a thread of its own until it ends.
struct Unit
{
    std::string mName;
    std::function<void(std::mt19937 &)> mStep; // one random step
    std::function<void()> mEnd;                // destroys the object
    std::atomic<bool> mStop{false};
    std::thread mThread;

    void Run(unsigned aSeed)
    {
        mThread = std::thread([this, aSeed] {
            std::mt19937 lRandom(aSeed);
            while (!mStop.load())
            {
                mStep(lRandom);
            }
        });
    }

    /// The thread ends; the object stays.
    void Stop()
    {
        mStop = true;
        if (mThread.joinable())
        {
            mThread.join();
        }
    }

    /// The thread ends, then the object.
    void End()
    {
        Stop();
        if (mEnd)
        {
            mEnd();
            mEnd = nullptr;
        }
    }
};

/// The objects, set up and streaming. Members end in reverse order unless
/// the test ends them first.
struct Rig
{
    static constexpr size_t kPool = 4;

    tn::softdevice::test::PatternSource mSource{64, 48, 8, 250};
    LoadSink mLoad;
    TakingSink mSinkA;
    TakingSink mSinkB;
    std::vector<std::unique_ptr<TnBuffer>> mPool; // the transmitter's buffers
    std::unique_ptr<TnSoftDeviceGEV> mDevice{new TnSoftDeviceGEV()};
    TnDevice *mController = nullptr;
    std::unique_ptr<TnStreamGEV> mStreamA{new TnStreamGEV()};
    std::unique_ptr<TnPipeline> mPipelineA;
    std::unique_ptr<TnTransmitterGEV> mTransmitter{new TnTransmitterGEV()};
    std::unique_ptr<TnStreamGEV> mStreamB{new TnStreamGEV()};
    std::unique_ptr<TnPipeline> mPipelineB;
    uint16_t mPortA = 0;
    uint16_t mPortB = 0;
    bool mResets = true; // whether the controller's steps reset the device

    ~Rig()
    {
        mPipelineB.reset();
        mStreamB.reset();
        mTransmitter.reset();
        mPipelineA.reset();
        mStreamA.reset();
        if (mController != nullptr)
        {
            TnDevice::Free(mController);
        }
        mDevice.reset();
    }

    TnDeviceGEV *Controller() { return static_cast<TnDeviceGEV *>(mController); }

    /// Everything started, and a frame through each pipeline.
    void SetUp()
    {
        ASSERT_TRUE(mDevice->AddStream(&mSource).IsOK());
        ASSERT_TRUE(mDevice->RegisterEventSink(&mLoad).IsOK());
        TnResult lResult = mDevice->Start(kLoopbackMac);
        ASSERT_TRUE(lResult.IsOK()) << Describe(lResult);
        ASSERT_TRUE(mLoad.mAdded.IsOK() && mLoad.mCreated.IsOK());

        mController = TnDevice::CreateAndConnect(TnString("127.0.0.1"), &lResult);
        ASSERT_NE(nullptr, mController) << Describe(lResult);
        // A device ended under the controller answers nothing: its calls give up soon.
        TnGenParameterArray *lLink = mController->GetCommunicationParameters();
        ASSERT_TRUE(lLink->SetIntegerValue("AnswerTimeout", 200).IsOK());
        ASSERT_TRUE(lLink->SetIntegerValue("CommandRetryCount", 1).IsOK());

        ASSERT_TRUE(mStreamA->Open(TnString("127.0.0.1"), 0).IsOK());
        mPortA = mStreamA->GetLocalPort();
        lResult = Controller()->SetStreamDestination(mStreamA->GetLocalIPAddress(), mPortA);
        ASSERT_TRUE(lResult.IsOK()) << Describe(lResult);
        mPipelineA.reset(new TnPipeline(mStreamA.get()));
        ASSERT_TRUE(mPipelineA->RegisterEventSink(&mSinkA).IsOK());
        ASSERT_TRUE(mPipelineA->SetBufferCount(8).IsOK());
        ASSERT_TRUE(mPipelineA->Start().IsOK());
        ASSERT_TRUE(mController->GetParameters()->ExecuteCommand("AcquisitionStart").IsOK());

        ASSERT_TRUE(mStreamB->Open(TnString("127.0.0.1"), 0).IsOK());
        mPortB = mStreamB->GetLocalPort();
        // Nothing answers the second stream's resend requests.
        ASSERT_TRUE(mStreamB->GetParameters()->SetBooleanValue("RequestMissingPackets", false).IsOK());
        mPipelineB.reset(new TnPipeline(mStreamB.get()));
        ASSERT_TRUE(mPipelineB->RegisterEventSink(&mSinkB).IsOK());
        ASSERT_TRUE(mPipelineB->Start().IsOK());
        ASSERT_TRUE(mTransmitter->Open(TnString("127.0.0.1"), mPortB).IsOK());
        std::vector<TnBuffer *> lPool;
        for (size_t lIndex = 0; lIndex < kPool; ++lIndex)
        {
            mPool.emplace_back(new TnBuffer(TnPayloadTypeImage));
            ASSERT_TRUE(mPool.back()->GetImage()->Alloc(64, 48, TnPixelMono8).IsOK());
            lPool.push_back(mPool.back().get());
        }
        ASSERT_TRUE(mTransmitter->LoadBufferPool(lPool.data(), kPool).IsOK());

        for (int lWait = 0; lWait < 1000 && (mSinkA.mTaken == 0 || mSinkB.mTaken == 0); ++lWait)
        {
            SendOne(*mTransmitter, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(mSinkA.mTaken.load(), 0) << "no frame of the device";
        ASSERT_GT(mSinkB.mTaken.load(), 0) << "no frame of the transmitter";
    }

    /// A free buffer of the transmitter sent again; one it refuses goes back
    /// to its pool.
    static void SendOne(TnTransmitterGEV &aTransmitter, uint32_t aTimeoutMs)
    {
        TnBuffer *lBuffer = nullptr;
        if (!aTransmitter.RetrieveFreeBuffer(&lBuffer, aTimeoutMs).IsOK() || lBuffer == nullptr)
        {
            return;
        }
        ++lBuffer->GetDataPointer()[0];
        if (!aTransmitter.QueueBuffer(lBuffer).IsOK())
        {
            aTransmitter.LoadBufferPool(&lBuffer, 1);
        }
    }

    /// Random steps of a stream: closed and opened again on its port,
    /// features written and read.
    static void StreamStep(TnStreamGEV &aStream, uint16_t aPort, std::mt19937 &aRandom)
    {
        TnGenParameterArray *lFeatures = aStream.GetParameters();
        switch (aRandom() % 16)
        {
        case 0:
            aStream.Close();
            aStream.Open(TnString("127.0.0.1"), aPort);
            break;
        case 1:
            lFeatures->ExecuteCommand("ResetStatistics");
            break;
        case 2:
            lFeatures->SetIntegerValue("MaximumResendRetries", aRandom() % 4);
            break;
        default:
        {
            int64_t lValue = 0;
            lFeatures->GetIntegerValue("BlocksCompleted", lValue);
        }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    /// Random steps of a pipeline: stops, starts, resets, pool sizes, and
    /// buffers taken beside its sink.
    static void PipelineStep(TnPipeline &aPipeline, std::mt19937 &aRandom)
    {
        switch (aRandom() % 12)
        {
        case 0:
            aPipeline.Stop();
            break;
        case 1:
            aPipeline.Start();
            break;
        case 2:
            aPipeline.Reset();
            break;
        case 3:
            aPipeline.SetBufferCount(2 + aRandom() % 8);
            break;
        default:
        {
            TnBuffer *lBuffer = nullptr;
            if (aPipeline.RetrieveNextBuffer(&lBuffer, 5).IsOK())
            {
                aPipeline.ReleaseBuffer(lBuffer);
            }
        }
        }
    }

    /// The units of every object: their steps and their ends.
    std::vector<std::unique_ptr<Unit>> Units()
    {
        std::vector<std::unique_ptr<Unit>> lUnits;
        auto lAdd = [&](const std::string &aName, std::function<void(std::mt19937 &)> aStep,
                        std::function<void()> aEnd) {
            lUnits.emplace_back(new Unit());
            lUnits.back()->mName = aName;
            lUnits.back()->mStep = std::move(aStep);
            lUnits.back()->mEnd = std::move(aEnd);
        };
        lAdd(
            "device",
            [this](std::mt19937 &aRandom) {
                const uint32_t lRoll = aRandom() % 64;
                if (lRoll == 0)
                {
                    mDevice->Stop();
                    mDevice->Start(kLoopbackMac);
                }
                else if (lRoll < 8)
                {
                    // The program's register, written on the device's side.
                    if (ITnRegisterMap *lMap = mDevice->GetRegisterMap())
                    {
                        if (ITnRegister *lRegister = lMap->GetRegisterByAddress(kLoadAddress))
                        {
                            lRegister->Write(static_cast<uint32_t>(aRandom() % 1000));
                        }
                    }
                }
                else if (ITnVirtualDeviceGEVStatistics *lStatistics = mDevice->GetStatistics())
                {
                    lStatistics->GetWriteRegsReceived();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            [this] { mDevice.reset(); });
        lAdd(
            "controller",
            [this](std::mt19937 &aRandom) {
                TnGenParameterArray *lFeatures = mController->GetParameters();
                switch (aRandom() % 128)
                {
                case 0:
                    if (mResets)
                    {
                        lFeatures->ExecuteCommand("DeviceReset");
                    }
                    break;
                case 1:
                case 2:
                    Controller()->SetStreamDestination(TnString("127.0.0.1"), mPortA);
                    break;
                case 3:
                case 4:
                case 5:
                    lFeatures->ExecuteCommand("AcquisitionStop");
                    break;
                default:
                    if (aRandom() % 4 == 0)
                    {
                        lFeatures->ExecuteCommand("AcquisitionStart");
                    }
                    else if (aRandom() % 2 == 0)
                    {
                        lFeatures->SetIntegerValue("TarnLoad", aRandom() % 1000);
                    }
                    else
                    {
                        lFeatures->SetIntegerValue(aRandom() % 2 ? "Width" : "Height", 16 + 8 * (aRandom() % 5));
                    }
                }
            },
            [this] {
                TnDevice::Free(mController);
                mController = nullptr;
            });
        // A stream and its pipeline, of one side or the other.
        auto lAddReceiving = [&](const std::string &aSide, std::unique_ptr<TnStreamGEV> &aStream,
                                 std::unique_ptr<TnPipeline> &aPipeline, uint16_t aPort) {
            lAdd(
                "stream " + aSide, [&aStream, aPort](std::mt19937 &aRandom) { StreamStep(*aStream, aPort, aRandom); },
                [&aStream] { aStream.reset(); });
            lAdd(
                "pipeline " + aSide, [&aPipeline](std::mt19937 &aRandom) { PipelineStep(*aPipeline, aRandom); },
                [&aPipeline] { aPipeline.reset(); });
        };
        lAddReceiving("A", mStreamA, mPipelineA, mPortA);
        lAdd(
            "transmitter",
            [this](std::mt19937 &aRandom) {
                switch (aRandom() % 32)
                {
                case 0:
                    mTransmitter->Close();
                    mTransmitter->Open(TnString("127.0.0.1"), mPortB);
                    break;
                case 1:
                    mTransmitter->SetPacketSize(576 + aRandom() % 3000);
                    break;
                case 2:
                    mTransmitter->SetMaxPayloadThroughput(aRandom() % 2 ? 0.0f : 20e6f);
                    break;
                case 3:
                    mTransmitter->AbortQueuedBuffers(20);
                    break;
                case 4:
                    mTransmitter->ResetStats();
                    break;
                default:
                    SendOne(*mTransmitter, 10);
                    mTransmitter->GetAveragePayloadThroughput();
                }
            },
            [this] { mTransmitter.reset(); });
        lAddReceiving("B", mStreamB, mPipelineB, mPortB);
        return lUnits;
    }
};
} // namespace together

#endif
