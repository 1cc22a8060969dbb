// Streams from independent devices, each test in a network namespace of its
// own: the aravis fake camera (its pattern: pixel (x, y) of block n is
// (x + y + n) % 255), with and without its packet loss, and the C test
// camera with loss, with and without resend, large frames at a high rate,
// and behind a bridge that impairs the link (a rate below the stream's,
// reordering). The devices are controlled through libTnDevice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <thread>

#include "TnDeviceGEV.h"
#include "TnGvspTool.h"
#include "TnPipeline.h"
#include "TnStreamGEV.h"
#include "TnSystem.h"
#include "TnTestDevices.h"
#include "TnTestProcess.h"

using namespace tn::test;

namespace
{
// A device under control, streaming to a stream on this host.
class Streaming
{
public:
    // Connects to the device at aAddress and opens a stream from it.
    bool Begin(const char *aAddress = "127.0.0.1")
    {
        const TnDeviceInfo *lInfo = nullptr;
        TnResult lResult = mSystem.FindDevice(TnString(aAddress), &lInfo);
        if (!lResult.IsOK())
        {
            ADD_FAILURE() << "no device found: " << lResult.GetCodeString().GetAscii();
            return false;
        }
        mDevice.reset(TnDevice::CreateAndConnect(lInfo, &lResult));
        if (!mDevice)
        {
            ADD_FAILURE() << "no connection: " << lResult.GetCodeString().GetAscii();
            return false;
        }
        lResult = mStream.Open(lInfo, 0);
        EXPECT_TRUE(lResult.IsOK()) << lResult.GetCodeString().GetAscii();
        return lResult.IsOK();
    }

    TnGenParameterArray &Features() { return *mDevice->GetParameters(); }

    int64_t Feature(const char *aName)
    {
        int64_t lValue = -1;
        EXPECT_TRUE(Features().GetIntegerValue(TnString(aName), lValue).IsOK()) << aName;
        return lValue;
    }

    int64_t StreamFeature(const char *aName)
    {
        int64_t lValue = -1;
        EXPECT_TRUE(mStream.GetParameters()->GetIntegerValue(TnString(aName), lValue).IsOK()) << aName;
        return lValue;
    }

    // Points the device at the stream and starts acquisition.
    bool Start()
    {
        TnDeviceGEV &lGev = static_cast<TnDeviceGEV &>(*mDevice);
        return lGev.SetStreamDestination(mStream.GetLocalIPAddress(), mStream.GetLocalPort()).IsOK() &&
               Features().GetCommand(TnString("AcquisitionStart"))->Execute().IsOK();
    }

    void Stop() { Features().GetCommand(TnString("AcquisitionStop"))->Execute(); }

    TnSystem mSystem;
    std::unique_ptr<TnDevice, void (*)(TnDevice *)> mDevice{nullptr, &TnDevice::Free};
    TnStreamGEV mStream;
};

// Whether a Mono8 buffer holds the fake camera's pattern.
bool HoldsFakePattern(TnBuffer &aBuffer)
{
    TnImage *lImage = aBuffer.GetImage();
    if (lImage == nullptr || lImage->GetPixelType() != TnPixelMono8)
    {
        return false;
    }
    if (lImage->GetWidth() == 0 || lImage->GetHeight() == 0)
    {
        return false;
    }
    const uint8_t *lPixels = aBuffer.GetDataPointer();
    const uint64_t lId = aBuffer.GetBlockID();
    for (uint32_t lY = 0; lY < lImage->GetHeight(); ++lY)
    {
        for (uint32_t lX = 0; lX < lImage->GetWidth(); ++lX)
        {
            if (*lPixels++ != (lX + lY + lId) % 255)
            {
                return false;
            }
        }
    }
    return true;
}

class FakeStream : public FakeCameraTest
{
protected:
    // Receives aFrames blocks into queued buffers; counts the complete and
    // the failed ones and checks every complete one's pixels.
    void Receive(size_t aFrames, size_t &aComplete, size_t &aFailed)
    {
        aComplete = aFailed = 0;
        ASSERT_TRUE(mStreaming.Begin());
        ASSERT_TRUE(mStreaming.Features().SetEnumValue(TnString("PixelFormat"), TnString("Mono8")).IsOK());
        const int64_t lWidth = mStreaming.Feature("Width");
        const int64_t lHeight = mStreaming.Feature("Height");
        const int64_t lPayload = mStreaming.Feature("PayloadSize");
        EXPECT_EQ(lPayload, lWidth * lHeight);
        std::vector<std::unique_ptr<TnBuffer>> lBuffers;
        for (int lIndex = 0; lIndex < 8; ++lIndex)
        {
            lBuffers.emplace_back(new TnBuffer());
            ASSERT_TRUE(lBuffers.back()->Alloc(static_cast<uint32_t>(lPayload)).IsOK());
            ASSERT_EQ(mStreaming.mStream.QueueBuffer(lBuffers.back().get()).GetCode(), TN_PENDING);
        }
        ASSERT_TRUE(mStreaming.Start());
        // Complete blocks come in id order; a block that failed may come
        // after a newer one that completed while its holes were waited for.
        uint64_t lLastId = 0;
        for (size_t lFrame = 0; lFrame < aFrames; ++lFrame)
        {
            TnBuffer *lBuffer = nullptr;
            TnResult lOperation;
            ASSERT_TRUE(mStreaming.mStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK());
            const uint64_t lId = lBuffer->GetBlockID();
            if (lOperation.IsOK())
            {
                EXPECT_TRUE(lLastId == 0 || lId > lLastId || (lLastId > 65000 && lId < 100)) << lLastId << " " << lId;
                lLastId = lId;
                ++aComplete;
                EXPECT_EQ(lBuffer->GetImage()->GetWidth(), lWidth);
                EXPECT_EQ(lBuffer->GetImage()->GetHeight(), lHeight);
                EXPECT_TRUE(HoldsFakePattern(*lBuffer)) << "block " << lId << " came back OK with wrong pixels";
            }
            else
            {
                ++aFailed;
            }
            mStreaming.mStream.QueueBuffer(lBuffer);
        }
        mStreaming.Stop();
        mStreaming.mStream.Close();
    }

    Streaming mStreaming;
};

// The C test camera, in this test's namespace. Without its sources beside
// the checkout its tests are skipped, saying so.
class FastcamStream : public FreshNetworkTest
{
protected:
    void SetUp() override
    {
#ifndef TARN_FASTCAM
        GTEST_SKIP() << "the C test camera is not built (its sources lie beside the checkout, in "
                        "../shared/tools/fastcam: configure again once they are there)";
#endif
        FreshNetworkTest::SetUp();
    }

    bool StartCamera(std::vector<std::string> aArguments)
    {
#ifdef TARN_FASTCAM
        aArguments.insert(aArguments.begin(), TARN_FASTCAM);
        aArguments.push_back("-q");
        return mCamera.Start(aArguments) && Answers("127.0.0.1");
#else
        (void)aArguments;
        return false;
#endif
    }

    // Whether the device at aAddress answers a search within ten seconds.
    static bool Answers(const char *aAddress)
    {
        for (int lTry = 0; lTry < 100; ++lTry)
        {
            const TnDeviceInfo *lInfo = nullptr;
            TnSystem lSystem;
            lSystem.SetDetectionTimeout(100);
            if (lSystem.FindDevice(TnString(aAddress), &lInfo).IsOK())
            {
                return true;
            }
        }
        return false;
    }

    // What a reception counted. The frames the test took from the pipeline
    // (complete, failed) are what the machine's pace left it: a busy machine
    // runs the test's thread late, and the pipeline then drops the oldest
    // frames that wait for it (PipelineImagesDropped). What the receiver
    // itself made of the blocks are the stream's counters: complete, failed
    // (incomplete), and dropped whole (no queued buffer, or shed by a packet
    // ring whose receive thread fell behind; such a block comes back failed).
    struct Counts
    {
        // Whether the receive thread kept pace with the stream: the system
        // dropped none of its packets (its socket or packet ring full) and it
        // shed no block. One that fell behind may also fail blocks whose
        // resends its delays let pass; one that kept pace fails none that a
        // resend could complete.
        bool KeptPace() const { return mSocketDrops == 0 && mBlocksDropped == 0; }

        size_t mComplete = 0;
        size_t mFailed = 0;
        int64_t mBlocksCompleted = 0;
        int64_t mBlocksFailed = 0;
        int64_t mBlocksDropped = 0;
        int64_t mPipelineDrops = 0;
        int64_t mSocketDrops = 0;

        friend std::ostream &operator<<(std::ostream &aOut, const Counts &aCounts)
        {
            return aOut << "taken: " << aCounts.mComplete << " complete, " << aCounts.mFailed
                        << " failed; the stream: " << aCounts.mBlocksCompleted << " complete, "
                        << aCounts.mBlocksFailed << " failed, " << aCounts.mBlocksDropped
                        << " dropped, " << aCounts.mSocketDrops << " packets the system dropped"
                        << "; the pipeline dropped " << aCounts.mPipelineDrops;
        }
    };

    // Receives through a pipeline for at least aSeconds and until the stream
    // has ended aBlocks blocks (complete or failed; at most 60 s, since a
    // busy machine's camera sends fewer a second). Every byte of each complete
    // frame taken is checked, or (aSampled) 64 spread over it.
    void Receive(double aSeconds, int64_t aBlocks, uint32_t aPacketSize, Counts &aCounts, bool aSampled = false,
                 const char *aAddress = "127.0.0.1")
    {
        aCounts = Counts();
        ASSERT_TRUE(mStreaming.Begin(aAddress));
        TnDeviceGEV &lGev = static_cast<TnDeviceGEV &>(*mStreaming.mDevice);
        ASSERT_TRUE(lGev.SetPacketSize(aPacketSize).IsOK());
        const int64_t lWidth = mStreaming.Feature("Width");
        TnPipeline lPipeline(&mStreaming.mStream);
        lPipeline.SetBufferSize(static_cast<uint32_t>(mStreaming.Feature("PayloadSize")));
        ASSERT_TRUE(lPipeline.Start().IsOK());
        ASSERT_TRUE(mStreaming.Start());
        const auto lBegan = std::chrono::steady_clock::now();
        const auto lLeast = lBegan + std::chrono::duration<double>(aSeconds);
        const auto lMost = lBegan + std::chrono::seconds(60);
        for (;;)
        {
            const auto lNow = std::chrono::steady_clock::now();
            if (lNow >= lMost ||
                (lNow >= lLeast &&
                 mStreaming.StreamFeature("BlocksCompleted") + mStreaming.StreamFeature("BlocksFailed") >= aBlocks))
            {
                break;
            }
            TnBuffer *lBuffer = nullptr;
            TnResult lOperation;
            ASSERT_TRUE(lPipeline.RetrieveNextBuffer(&lBuffer, 3000, &lOperation).IsOK());
            if (lOperation.IsOK())
            {
                ++aCounts.mComplete;
                EXPECT_TRUE(tn::tool::PatternOk(lBuffer->GetDataPointer(), lBuffer->GetPayloadSize(),
                                                static_cast<size_t>(lWidth), lBuffer->GetBlockID(), !aSampled))
                    << "block " << lBuffer->GetBlockID() << " came back OK with wrong bytes";
            }
            else
            {
                ++aCounts.mFailed;
            }
            lPipeline.ReleaseBuffer(lBuffer);
        }
        mStreaming.Stop();
        lPipeline.Stop();
        aCounts.mBlocksCompleted = mStreaming.StreamFeature("BlocksCompleted");
        aCounts.mBlocksFailed = mStreaming.StreamFeature("BlocksFailed");
        aCounts.mBlocksDropped = mStreaming.StreamFeature("BlocksDropped");
        aCounts.mPipelineDrops = mStreaming.StreamFeature("PipelineImagesDropped");
        aCounts.mSocketDrops = mStreaming.StreamFeature("SocketDrops");
    }

    ChildProcess mCamera;
    Streaming mStreaming;
};

// The C test camera behind the impairing bridge: three network namespaces,
// the camera's, the bridge's and this test's own, joined by veth pairs; the
// bridge impairs what the camera sends as its arguments say.
class ImpairedLinkStream : public FastcamStream
{
protected:
    void SetUp() override
    {
#ifndef TARN_IMPAIR
        GTEST_SKIP() << "the impairing bridge is not built (its sources lie beside the checkout, in "
                        "../shared/tools/impair: configure again once they are there)";
#endif
        FastcamStream::SetUp();
    }

    bool StartLink(const std::vector<std::string> &aImpairments, const std::vector<std::string> &aCamera)
    {
#if defined(TARN_FASTCAM) && defined(TARN_IMPAIR)
        const std::string lUnshare = FindProgram("unshare"), lNsenter = FindProgram("nsenter"),
                          lIp = FindProgram("ip");
        if (lUnshare.empty() || lNsenter.empty() || lIp.empty())
        {
            ADD_FAILURE() << "unshare, nsenter and ip are needed";
            return false;
        }
        for (ChildProcess *lHolder : {&mCameraSide, &mBridgeSide})
        {
            if (!lHolder->Start({lUnshare, "-n", FindProgram("sleep"), "60"}) || !InOwnNetwork(lHolder->GetPid()))
            {
                ADD_FAILURE() << "no network namespace for the link";
                return false;
            }
        }
        const std::string lCam = std::to_string(mCameraSide.GetPid()), lMid = std::to_string(mBridgeSide.GetPid());
        auto lIn = [&](const std::string &aPid, std::vector<std::string> aCommand) {
            aCommand.insert(aCommand.begin(), {lNsenter, "-t", aPid, "-n"});
            return aCommand;
        };
        const std::vector<std::vector<std::string>> lSetup = {
            {lIp, "link", "add", "name", "cam0", "netns", lCam, "type", "veth", "peer", "name", "mcam0", "netns", lMid},
            {lIp, "link", "add", "name", "host0", "type", "veth", "peer", "name", "mhost0", "netns", lMid},
            {lIp, "addr", "add", "10.77.0.2/24", "dev", "host0"},
            {lIp, "link", "set", "host0", "up"},
            lIn(lCam, {lIp, "addr", "add", "10.77.0.1/24", "dev", "cam0"}),
            lIn(lCam, {lIp, "link", "set", "cam0", "up"}),
            lIn(lCam, {lIp, "link", "set", "lo", "up"}),
            lIn(lMid, {lIp, "link", "set", "mcam0", "up"}),
            lIn(lMid, {lIp, "link", "set", "mhost0", "up"})};
        for (const std::vector<std::string> &lCommand : lSetup)
        {
            int lStatus = -1;
            const std::string lOutput = RunProgram(lCommand, 5000, &lStatus);
            if (lStatus != 0)
            {
                ADD_FAILURE() << lCommand[1] << " " << lCommand[2] << ": " << lOutput;
                return false;
            }
        }
        std::vector<std::string> lBridge = lIn(lMid, {TARN_IMPAIR, "-s", "1"});
        lBridge.insert(lBridge.end(), aImpairments.begin(), aImpairments.end());
        lBridge.insert(lBridge.end(), {"mcam0", "mhost0"});
        std::vector<std::string> lCamera = lIn(lCam, {TARN_FASTCAM, "-a", "10.77.0.1", "-R", "-q"});
        lCamera.insert(lCamera.end(), aCamera.begin(), aCamera.end());
        if (!mBridge.Start(lBridge) || !mCamera.Start(lCamera))
        {
            return false;
        }
        if (!Answers("10.77.0.1"))
        {
            ADD_FAILURE() << "the camera does not answer across the link";
            return false;
        }
        return true;
#else
        (void)aImpairments;
        (void)aCamera;
        return false;
#endif
    }

    // Waits until process aPid runs in a network namespace other than this
    // one's (unshare made it).
    static bool InOwnNetwork(pid_t aPid)
    {
        char lOwn[64] = {}, lTheirs[64] = {};
        const std::string lPath = "/proc/" + std::to_string(aPid) + "/ns/net";
        if (readlink("/proc/self/ns/net", lOwn, sizeof(lOwn) - 1) <= 0)
        {
            return false;
        }
        for (int lTry = 0; lTry < 500; ++lTry)
        {
            memset(lTheirs, 0, sizeof(lTheirs));
            if (readlink(lPath.c_str(), lTheirs, sizeof(lTheirs) - 1) > 0 && strcmp(lOwn, lTheirs) != 0)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void TearDown() override
    {
        mStreaming.mStream.Close();
        mStreaming.mDevice.reset();
        mCamera.Stop();
        mBridge.Stop();
        mCameraSide.Kill();
        mBridgeSide.Kill();
    }

    ChildProcess mBridge;
    ChildProcess mCameraSide; // holds the camera's namespace
    ChildProcess mBridgeSide; // holds the bridge's
};
} // namespace

TEST_F(FakeStream, FramesOfTheDevicesSizeWithItsPattern)
{
    size_t lComplete, lFailed;
    Receive(12, lComplete, lFailed);
    EXPECT_EQ(lComplete, 12u);
    EXPECT_EQ(lFailed, 0u);
}

TEST_F(FakeStream, ThroughAPipeline)
{
    ASSERT_TRUE(mStreaming.Begin());
    TnPipeline lPipeline(&mStreaming.mStream);
    lPipeline.SetBufferSize(static_cast<uint32_t>(mStreaming.Feature("PayloadSize")));
    ASSERT_TRUE(lPipeline.Start().IsOK());
    ASSERT_TRUE(mStreaming.Start());
    for (int lFrame = 0; lFrame < 6; ++lFrame)
    {
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        ASSERT_TRUE(lPipeline.RetrieveNextBuffer(&lBuffer, 3000, &lOperation).IsOK());
        EXPECT_TRUE(lOperation.IsOK());
        EXPECT_TRUE(HoldsFakePattern(*lBuffer));
        lPipeline.ReleaseBuffer(lBuffer);
    }
    mStreaming.Stop();
}

TEST_F(FakeStream, ItsPacketLossGivesFailedFramesNeverWrongOnes)
{
    mCamera.Stop();
    std::string lWhy;
    ASSERT_TRUE(mCamera.Start(mSerial, lWhy, {"-r", "5"})) << lWhy;
    size_t lComplete, lFailed;
    Receive(40, lComplete, lFailed);
    EXPECT_GT(lFailed, 0u);
    EXPECT_GT(lComplete, 0u);
}

// Loss on the link at a rate any machine keeps: resends complete every block
// (without them, one in a hundred of these 210-packet frames would be whole);
// without resend the blocks fail and nothing is asked for.
TEST_F(FastcamStream, LossWithResendGivesCompleteFramesAndWithoutFailedOnes)
{
    ASSERT_TRUE(StartCamera({"-s", "640x480", "-r", "25", "-l", "20", "-R"}));
    Counts lCounts;
    Receive(1.0, 60, 1500, lCounts);
    EXPECT_GT(lCounts.mComplete, 0u) << lCounts;
    EXPECT_GT(lCounts.mBlocksCompleted, 4 * lCounts.mBlocksFailed) << lCounts;
    if (lCounts.KeptPace())
    {
        EXPECT_EQ(lCounts.mBlocksFailed, 0) << lCounts;
    }
    EXPECT_GT(mStreaming.StreamFeature("PacketsRecovered"), 0);
    mStreaming.mStream.Close();
    mStreaming.mDevice.reset();
    mCamera.Stop();

    ASSERT_TRUE(StartCamera({"-s", "320x240", "-r", "100", "-l", "20"}));
    Receive(1.0, 60, 1500, lCounts);
    EXPECT_GT(lCounts.mBlocksFailed, 10) << lCounts;
    EXPECT_EQ(mStreaming.StreamFeature("ResendRequestsSent"), 0);
}

// 12 MB frames in jumbo packets at the line rate of gigabit Ethernet (what a
// receiver takes beyond it is measured by bench/bench_stream.py).
TEST_F(FastcamStream, LargeFramesAtAHighRateArriveWhole)
{
    ASSERT_TRUE(StartCamera({"-s", "4096x3072", "-r", "10", "-R"}));
    Counts lCounts;
    Receive(1.5, 30, 9000, lCounts, true);
    EXPECT_GT(lCounts.mComplete, 0u) << lCounts;
    EXPECT_GT(lCounts.mBlocksCompleted, 4 * lCounts.mBlocksFailed) << lCounts;
    if (lCounts.KeptPace())
    {
        EXPECT_EQ(lCounts.mBlocksFailed, 0) << lCounts;
    }
}

// A link that carries two thirds of the stream: the receiver asks for no more
// packets than its share of those that come (instead of every missing one,
// again and again), completes some frames and hands every other back failed.
TEST_F(ImpairedLinkStream, ALinkShortOfTheStreamsRateGetsRequestsWithinTheShare)
{
    ASSERT_TRUE(StartLink({"-r", "200"}, {"-s", "640x480", "-r", "120"}));
    Counts lCounts;
    Receive(3.0, 120, 1500, lCounts, false, "10.77.0.1");
    const int64_t lReceived = mStreaming.StreamFeature("PacketsReceived");
    const int64_t lRequested = mStreaming.StreamFeature("ResendPacketsRequested");
    EXPECT_GT(lCounts.mBlocksCompleted, 0) << lCounts;
    EXPECT_GT(lCounts.mBlocksFailed, 0) << lCounts;
    EXPECT_LE(lRequested, lReceived * mStreaming.StreamFeature("MaximumResendShare") / 100 + 100)
        << lReceived << " packets came";
}

// A frame of the link's in a hundred has a bit flipped after the bridge
// wrote its UDP checksum: the kernel hands it to the packet ring unchecked,
// and the receiver, which sums each payload as it copies it into its place,
// takes none of them; the frames they belonged to complete once the camera
// sent them again, and none comes back complete with a wrong byte.
TEST_F(ImpairedLinkStream, CorruptedPacketsNeverCompleteAFrame)
{
    ASSERT_TRUE(StartLink({"-c", "1"}, {"-s", "640x480", "-r", "60"}));
    Counts lCounts;
    Receive(3.0, 120, 1500, lCounts, false, "10.77.0.1");
    EXPECT_GT(lCounts.mComplete, 100u) << lCounts;
    EXPECT_GT(mStreaming.StreamFeature("PacketsMalformed"), 10);
    EXPECT_GT(mStreaming.StreamFeature("PacketsRecovered"), 10);
}

// One packet in a hundred comes 20 ms ahead of the others, longer than the
// receiver waits at first: it learns to wait that long for the late ones
// and asks for next to nothing (a receiver that takes each early packet for
// a loss asks for most of the stream; a starved receive thread on a busy
// machine, for a few packets in a hundred).
TEST_F(ImpairedLinkStream, ReorderedPacketsAreWaitedForNotAskedFor)
{
    ASSERT_TRUE(StartLink({"-d", "20", "-o", "1"}, {"-s", "640x480", "-r", "60"}));
    Counts lCounts;
    Receive(3.0, 120, 1500, lCounts, false, "10.77.0.1");
    const int64_t lReceived = mStreaming.StreamFeature("PacketsReceived");
    EXPECT_GT(lCounts.mBlocksCompleted, 100) << lCounts;
    EXPECT_LE(lCounts.mBlocksFailed, lCounts.mBlocksCompleted / 20) << lCounts;
    EXPECT_LT(mStreaming.StreamFeature("ResendPacketsRequested"), lReceived / 20) << lReceived << " packets came";
}
