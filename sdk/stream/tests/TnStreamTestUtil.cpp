/*
 * Shared helpers for the stream tests. A global gtest environment decides once whether the private
 * test network is usable and, if it is, enables loopback multicast. The helpers build a loopback
 * device, allocate and queue buffers, and check received patterns. Deadline runs a watchdog that
 * ends the process if its scope lasts too long.
 */
#include "TnStreamTestUtil.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "TnGvspTool.h"
#include "TnTestNetwork.h"

namespace tn
{
namespace test
{
namespace
{
// Set by the environment's SetUp before any test runs, and read through HaveStreamNetwork.
bool gHave = false;
std::string gWhy;

class StreamNetwork : public ::testing::Environment
{
public:
    void SetUp() override
    {
        gHave = UsePrivateNetwork(&gWhy);
        if (!gHave)
        {
            return;
        }
        // Multicast on the loopback interface, for the multicast cases.
        test::EnableLoopbackMulticast();
    }
};

// Registered during static initialization, so gtest owns the environment and runs it before the
// tests.
const ::testing::Environment *gEnvironment = ::testing::AddGlobalTestEnvironment(new StreamNetwork);
} // namespace

bool HaveStreamNetwork(std::string *aWhy)
{
    if (aWhy != nullptr)
    {
        *aWhy = gWhy;
    }
    return gHave;
}

std::unique_ptr<TnDeviceInfoGEV> LoopbackDevice(uint16_t aControlPort)
{
    std::unique_ptr<TnDeviceInfoGEV> lInfo(new TnDeviceInfoGEV());
    lInfo->mIPAddress = kLoopback;
    lInfo->mSubnetMask = 0xFF000000u;
    lInfo->mLocalAddress = kLoopback;
    lInfo->mControlPort = aControlPort;
    lInfo->mModelName = "Stream";
    return lInfo;
}

// A failed Alloc only fails the expectation; the buffer is still returned.
std::vector<std::unique_ptr<TnBuffer>> MakeBuffers(size_t aCount, uint32_t aSize)
{
    std::vector<std::unique_ptr<TnBuffer>> lBuffers;
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        lBuffers.emplace_back(new TnBuffer(TnPayloadTypeImage));
        EXPECT_TRUE(lBuffers.back()->Alloc(aSize).IsOK());
    }
    return lBuffers;
}

// Stops at the first buffer whose queueing does not return TN_PENDING.
bool QueueAll(TnStream &aStream, std::vector<std::unique_ptr<TnBuffer>> &aBuffers)
{
    for (std::unique_ptr<TnBuffer> &lBuffer : aBuffers)
    {
        if (aStream.QueueBuffer(lBuffer.get()).GetCode() != TN_PENDING)
        {
            return false;
        }
    }
    return true;
}

bool HoldsPattern(TnBuffer &aBuffer, uint32_t aWidth)
{
    TnImage *lImage = aBuffer.GetImage();
    if (lImage == nullptr || lImage->GetWidth() != aWidth)
    {
        return false;
    }
    // The payload is expected to be one byte per pixel, checked against a pattern keyed by the
    // block id.
    const size_t lSize = size_t(lImage->GetWidth()) * lImage->GetHeight();
    return lSize != 0 && aBuffer.GetPayloadSize() == lSize &&
           tool::PatternOk(aBuffer.GetDataPointer(), lSize, aWidth, aBuffer.GetBlockID(), true);
}

// On timeout the watchdog prints and calls _Exit, so no destructors or other cleanup run.
Deadline::Deadline(const char *aWhat, int aSeconds)
{
    mThread = std::thread([this, aWhat, aSeconds] {
        std::unique_lock<std::mutex> lLock(mMutex);
        // The predicate covers a destructor that finished before the wait began, and any spurious
        // wake-up.
        if (!mEnded.wait_for(lLock, std::chrono::seconds(aSeconds), [this] { return mDone; }))
        {
            fprintf(stderr, "%s: not done after %d s (deadlocked)\n", aWhat, aSeconds);
            fflush(stderr);
            _Exit(EXIT_FAILURE);
        }
    });
}

// Setting mDone under the lock and then notifying ensures the watchdog sees it; join waits for the
// thread to end.
Deadline::~Deadline()
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        mDone = true;
    }
    mEnded.notify_all();
    mThread.join();
}
} // namespace test
} // namespace tn
