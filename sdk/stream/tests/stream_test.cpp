// Streams: the buffer queue, retrieval, aborting and closing, the factory,
// the GigE Vision stream's opening forms and settings, and blocks from the
// SDK's sender over loopback, received through the packet ring and through
// the socket: loss, reordering, duplicates, resend, id wrap, undersized
// buffers, GenDC containers and multicast.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "TnGenDCContainer.h"
#include "TnGenDCHeaders.h"
#include "TnGenDCTypes.h"
#include "TnGenParameterArray.h"
#include "TnGvspSender.h"
#include "TnStreamGEV.h"
#include "TnStreamTestUtil.h"
#include "TnTestNetwork.h"
#include "TnTestStreams.h"
#include "TnUdpSocket.h"

using namespace tn;
using namespace tn::test;

namespace
{
// Tests the GigE Vision stream with gtest: its buffer queue and aborting without any device,
// buffers changed while blocks are in flight, the factory with TakeOver and Free, the opening
// forms and settings, the choice of data receiver, the parameters, and a destruction that waits
// for a parameter write. The StreamFromSender fixture then runs block reception once for each
// receiver named in its parameter. Blocks come from a loopback sender, and StreamDevice plays the
// device's control port. Feature, FeatureFlag and CounterReaching read the stream's parameters.
// Collect drains the retrieved buffers into a map keyed by block id and queues each buffer again,
// so the stream never runs dry between blocks.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;
// One byte per pixel, as for the Mono8 frames the tests check: 320 × 200 = 64000 bytes, the size
// of each buffer MakeBuffers gets by default.
constexpr uint32_t kFrameSize = kWidth * kHeight;

// Reads an integer parameter by name. A missing parameter or a failed read records a nonfatal
// failure naming it and returns -1, which no counter compared here reaches.
int64_t Feature(TnStream &aStream, const char *aName)
{
    TnGenInteger *lInteger = aStream.GetParameters()->GetInteger(aName);
    int64_t lValue = -1;
    EXPECT_TRUE(lInteger != nullptr && lInteger->GetValue(lValue).IsOK()) << aName;
    return lValue;
}

// A counter once it reached aValue (the receiver publishes its counters a
// moment after the blocks they count), or as it is after a second.
int64_t CounterReaching(TnStream &aStream, const char *aName, int64_t aValue)
{
    int64_t lValue = Feature(aStream, aName);
    // Polls up to 100 times, 10 ms apart (about one second), stopping at the first read that
    // reaches aValue. The last value read is returned, so a caller's equality check shows the real
    // count when it falls short.
    for (int lWait = 0; lWait < 100 && lValue < aValue; ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lValue = Feature(aStream, aName);
    }
    return lValue;
}

// aSize bytes that hold a container without components: its header, which
// tells aDataSize bytes of data after it, then a pattern.
std::vector<uint8_t> BareContainer(size_t aSize, uint64_t aDataSize)
{
    std::vector<uint8_t> lBytes(aSize);
    for (size_t lIndex = 0; lIndex < lBytes.size(); ++lIndex)
    {
        // Each byte is its index times 7, cut to eight bits (index 40 gives 280, stored as 24). A
        // byte out of place therefore differs from what was sent.
        lBytes[lIndex] = static_cast<uint8_t>(lIndex * 7);
    }
    GenDCContainerHeaderBase lHeader;
    // Zeroes every field not set below, so counts such as the component count read as zero and the
    // header describes a container without components.
    memset(&lHeader, 0, sizeof(lHeader));
    lHeader.Signature = GenDCSignature(GDC_SIGNATURE);
    lHeader.VersionMajor = GDC_VERSION_MAJOR;
    lHeader.HeaderType = GenDCHeaderType(GDC_CONTAINER_HEADER);
    // With no components, the header and descriptor are the header alone, and the data starts
    // right after it.
    lHeader.HeaderSize = lHeader.DescriptorSize = sizeof(lHeader);
    lHeader.DataOffset = sizeof(lHeader);
    // Taken as given, so it can disagree with aSize: a caller passes 100000 for a 5000-byte vector
    // to describe more data than is sent.
    lHeader.DataSize = aDataSize;
    memcpy(lBytes.data(), &lHeader, sizeof(lHeader));
    return lBytes;
}

// The boolean counterpart of Feature. It returns false, with a recorded failure, when the
// parameter is missing or unreadable.
bool FeatureFlag(TnStream &aStream, const char *aName)
{
    bool lValue = false;
    TnGenBoolean *lBoolean = aStream.GetParameters()->GetBoolean(aName);
    EXPECT_TRUE(lBoolean != nullptr && lBoolean->GetValue(lValue).IsOK()) << aName;
    return lValue;
}

// What came back of one block.
struct Received
{
    // The code of the operation result that RetrieveBuffer handed back with the buffer.
    uint32_t mResult = 0;
    // True only when the operation succeeded and the bytes hold the test pattern for the given
    // width.
    bool mExact = false;
    uint32_t mLost = 0;
    // Filled by GetMissingPacketIdsCount. The loss test expects it above zero for each failed
    // block.
    uint32_t mMissingGroups = 0;
};

// Retrieves buffers until every id of aIds came back (or a retrieval times
// out), queueing each buffer again.
std::map<uint64_t, Received> Collect(TnStream &aStream, const std::vector<uint64_t> &aIds, uint32_t aWidth)
{
    std::map<uint64_t, Received> lReceived;
    size_t lFound = 0;
    // Ends once each wanted id has arrived, or at the first retrieval that fails. The 3000 ms
    // timeout bounds how long a block that never completes holds the loop.
    while (lFound < aIds.size())
    {
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        if (!aStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK())
        {
            break;
        }
        Received lOne;
        lOne.mResult = lOperation.GetCode();
        // An OK result alone does not prove the payload is right. HoldsPattern compares the bytes
        // with the frames the sender built for aWidth.
        lOne.mExact = lOperation.IsOK() && HoldsPattern(*lBuffer, aWidth);
        lOne.mLost = lBuffer->GetLostPacketCount();
        lBuffer->GetMissingPacketIdsCount(lOne.mMissingGroups);
        // Only the first arrival of a wanted id counts toward lFound. Ids outside aIds and repeats
        // of an id do not count, so a duplicate cannot end the loop early.
        if (std::find(aIds.begin(), aIds.end(), lBuffer->GetBlockID()) != aIds.end() &&
            lReceived.count(lBuffer->GetBlockID()) == 0)
        {
            ++lFound;
        }
        // Every id is stored, wanted or not. A repeated id overwrites its entry, so the map holds
        // the last result seen for each id.
        lReceived[lBuffer->GetBlockID()] = lOne;
        // Queued again at once so the stream keeps buffers for the blocks that follow; a test with
        // fewer buffers than blocks depends on it.
        aStream.QueueBuffer(lBuffer);
    }
    return lReceived;
}

// A sink that takes back every buffer the stream hands it and queues it
// again, on whichever thread tells it (the receive thread, or one that ends
// blocks or closes the stream); one handed while its memory changes
// (mChanging) is counted and left alone.
struct Requeuing : public TnStreamEventSink
{
    // The buffer a test is changing. While it is set, the sink takes that buffer from the stream
    // but does not queue it again.
    std::atomic<TnBuffer *> mChanging{nullptr};
    std::atomic<int> mHanded{0};
    std::atomic<int> mHandedChanging{0};

    // Drains with a zero timeout every buffer that is ready, not only the one passed in, and
    // requeues each on the calling thread.
    void OnBufferReady(TnStream *aStream, TnBuffer *) override
    {
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        while (aStream->RetrieveBuffer(&lBuffer, &lOperation, 0).IsOK())
        {
            ++mHanded;
            if (lBuffer == mChanging.load())
            {
                ++mHandedChanging;
                // Skips the queueing but keeps draining, so the other buffers handed in the same
                // call still go back to the stream.
                continue;
            }
            aStream->QueueBuffer(lBuffer);
        }
    }
};

// The stream's DataReceiver setting for the next opening.
void UseReceiver(TnStream &aStream, const char *aReceiver)
{
    // Only records the choice. The receiver in use changes at the next Open, as the receiver test
    // shows.
    EXPECT_TRUE(aStream.GetParameters()->SetEnumValue(TnString("DataReceiver"), TnString(aReceiver)).IsOK());
}

// A stream from a device on loopback, the device's control port played by
// StreamDevice, its packets sent by TnGvspSender, taken from the packet ring
// or from the socket.
class StreamFromSender : public ::testing::TestWithParam<const char *>
{
protected:
    // Runs before Begin, so the receiver chosen here is the one Begin's Open uses. The packet ring
    // is required only for the PacketRing instance.
    void SetUp() override
    {
        REQUIRE_STREAM_NETWORK();
        if (Ring())
        {
            REQUIRE_PACKET_RING();
        }
        UseReceiver(mStream, GetParam());
    }

    bool Ring() const { return strcmp(GetParam(), "PacketRing") == 0; }

    // The order matters. The stream's local port exists only after Open, and the sender targets
    // that port, so the device starts first, the stream opens and gets its buffers, the sender
    // opens, and only then is the sender given to the device. aResend makes a device that resends.
    void Begin(bool aResend, const gev::TnGvspSenderConfig &aSend, size_t aBuffers = 64,
               uint32_t aBufferSize = kFrameSize)
    {
        mDevice.reset(new StreamDevice(aResend));
        ASSERT_TRUE(mDevice->Start());
        mInfo = LoopbackDevice(mDevice->GetPort());
        ASSERT_TRUE(mStream.Open(mInfo.get(), 0).IsOK());
        // Confirms the DataReceiver choice took effect: PacketRing reports the driver receiver
        // type and UserMode the user-mode type.
        ASSERT_EQ(mStream.GetDataReceiverType(), Ring() ? TnDataReceiverTypeTarnDriver : TnDataReceiverTypeUserMode);
        mBuffers = MakeBuffers(aBuffers, aBufferSize);
        ASSERT_TRUE(QueueAll(mStream, mBuffers));
        ASSERT_TRUE(mSender.Open(kLoopback, mStream.GetLocalPort(), aSend, &mFrames).IsOK());
        mDevice->SetSender(&mSender);
    }

    // Detaches the sender from the device before closing it, then closes the stream, which ends
    // the blocks still queued.
    void TearDown() override
    {
        if (mDevice)
        {
            mDevice->SetSender(nullptr);
        }
        mSender.Close();
        mStream.Close();
    }

    // Declared before mStream, so these members are destroyed after it. Members go in reverse
    // order of declaration, which is what lets the buffers outlive the stream.
    std::unique_ptr<StreamDevice> mDevice;
    std::unique_ptr<TnDeviceInfoGEV> mInfo;
    std::vector<std::unique_ptr<TnBuffer>> mBuffers; // outlive the stream
    TnStreamGEV mStream;
    TestFrames mFrames{kWidth, kHeight, 64}; // room for a sender that keeps many for resends
    gev::TnGvspSender mSender;
};
} // namespace

TEST(Stream, QueueRetrieveAbortAndCloseKeepEveryBuffer)
{
    REQUIRE_STREAM_NETWORK();
    TnStreamGEV lStream;
    std::vector<std::unique_ptr<TnBuffer>> lBuffers = MakeBuffers(4, kFrameSize);
    TnBuffer *lBuffer = nullptr;
    TnResult lOperation;
    EXPECT_FALSE(lStream.IsOpen());
    // A closed stream refuses queueing, retrieval, aborting and even closing with
    // TN_NOT_CONNECTED.
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[0].get()).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lStream.RetrieveBuffer(&lBuffer, &lOperation, 0).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lStream.AbortQueuedBuffers().GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lStream.Close().GetCode(), TN_NOT_CONNECTED);

    // The last argument caps the queue at three buffers, as GetQueuedBufferMaximum confirms.
    ASSERT_TRUE(lStream.Open(TnString("127.0.0.1"), 0, 0, TnString(""), 3).IsOK());
    EXPECT_EQ(lStream.Open(TnString("127.0.0.1")).GetCode(), TN_STATE_ERROR);
    EXPECT_EQ(lStream.GetQueuedBufferMaximum(), 3u);
    // With nothing queued, a zero-timeout retrieval returns TN_NO_MORE_ITEM at once rather than
    // timing out.
    EXPECT_EQ(lStream.RetrieveBuffer(&lBuffer, &lOperation, 0).GetCode(), TN_NO_MORE_ITEM);
    EXPECT_EQ(lStream.RetrieveBuffer(nullptr, &lOperation, 0).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lStream.QueueBuffer(nullptr).GetCode(), TN_INVALID_PARAMETER);
    TnBuffer lEmpty;
    // A buffer without memory is refused, like a null pointer.
    EXPECT_EQ(lStream.QueueBuffer(&lEmpty).GetCode(), TN_INVALID_PARAMETER);
    for (int lIndex = 0; lIndex < 3; ++lIndex)
    {
        // A queued buffer reports TN_PENDING, not OK: it waits for a block.
        EXPECT_EQ(lStream.QueueBuffer(lBuffers[lIndex].get()).GetCode(), TN_PENDING);
    }
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[0].get()).GetCode(), TN_INVALID_PARAMETER); // queued already
    // A fourth buffer exceeds the maximum of three and gets TN_NO_MORE_ENTRY.
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[3].get()).GetCode(), TN_NO_MORE_ENTRY);
    EXPECT_EQ(lStream.GetQueuedBufferCount(), 3u);
    // Nothing sends, so a 20 ms wait times out and leaves the output pointer null.
    EXPECT_EQ(lStream.RetrieveBuffer(&lBuffer, &lOperation, 20).GetCode(), TN_TIMEOUT);
    EXPECT_EQ(lBuffer, nullptr);

    // A retrieval waiting on another thread ends with the abort.
    std::thread lWaiter([&] {
        TnBuffer *lMine = nullptr;
        TnResult lMineOperation;
        // Called without a timeout, so it waits until the abort. The retrieval itself succeeds
        // while the operation result carries TN_ABORTED.
        EXPECT_TRUE(lStream.RetrieveBuffer(&lMine, &lMineOperation).IsOK());
        EXPECT_EQ(lMineOperation.GetCode(), TN_ABORTED);
    });
    // Gives the waiter time to be waiting before the abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(lStream.AbortQueuedBuffers().IsOK());
    lWaiter.join();
    // The waiter took one of the three aborted buffers, so two remain to retrieve.
    for (int lIndex = 0; lIndex < 2; ++lIndex)
    {
        ASSERT_TRUE(lStream.RetrieveBuffer(&lBuffer, &lOperation, 0).IsOK());
        EXPECT_EQ(lOperation.GetCode(), TN_ABORTED);
        EXPECT_EQ(lBuffer->GetOperationResult().GetCode(), TN_ABORTED);
    }
    EXPECT_EQ(lStream.GetQueuedBufferCount(), 0u);

    // Closing ends the queued buffers too; they come back after it.
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[0].get()).GetCode(), TN_PENDING);
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[1].get()).GetCode(), TN_PENDING);
    EXPECT_TRUE(lStream.Close().IsOK());
    EXPECT_FALSE(lStream.IsOpen());
    // Closing leaves both ended buffers in the queue until they are retrieved.
    EXPECT_EQ(lStream.GetQueuedBufferCount(), 2u);
    for (int lIndex = 0; lIndex < 2; ++lIndex)
    {
        ASSERT_TRUE(lStream.RetrieveBuffer(&lBuffer, &lOperation, 0).IsOK());
        // They come back in the order they were queued.
        EXPECT_EQ(lBuffer, lBuffers[lIndex].get());
        EXPECT_EQ(lOperation.GetCode(), TN_ABORTED);
    }
    // Once drained, the closed stream answers TN_NOT_CONNECTED again.
    EXPECT_EQ(lStream.RetrieveBuffer(&lBuffer, &lOperation, 0).GetCode(), TN_NOT_CONNECTED);

    // Destroyed with buffers queued: it forgets them; their owners keep them.
    std::unique_ptr<TnStreamGEV> lShortLived(new TnStreamGEV());
    ASSERT_TRUE(lShortLived->Open(TnString("127.0.0.1")).IsOK());
    // All four buffers go to the other stream, including two never queued to lStream.
    ASSERT_TRUE(QueueAll(*lShortLived, lBuffers));
    EXPECT_EQ(lStream.Open(TnString("127.0.0.1")).GetCode(), TN_OK);
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[0].get()).GetCode(), TN_INVALID_PARAMETER); // queued to the other
    lShortLived.reset();
    // Destroying the other stream released lBuffers[3], so its memory can change without error.
    EXPECT_TRUE(lBuffers[3]->Alloc(16).IsOK());
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[0].get()).GetCode(), TN_PENDING);

    // A buffer that changes its memory or goes while queued leaves the stream.
    EXPECT_EQ(lStream.QueueBuffer(lBuffers[1].get()).GetCode(), TN_PENDING);
    EXPECT_EQ(lStream.GetQueuedBufferCount(), 2u);
    // Reallocating a queued buffer takes it out of the stream, and so does destroying one. Neither
    // comes back as aborted: the queue is simply empty.
    EXPECT_TRUE(lBuffers[0]->Alloc(kFrameSize).IsOK());
    lBuffers[1].reset();
    EXPECT_EQ(lStream.GetQueuedBufferCount(), 0u);
    EXPECT_EQ(lStream.RetrieveBuffer(&lBuffer, &lOperation, 0).GetCode(), TN_NO_MORE_ITEM);
}

TEST(Stream, BuffersChangedUnderABlockLeaveWhileSinksQueueBuffers)
{
    REQUIRE_STREAM_NETWORK();
    Deadline lDeadline("Stream.BuffersChangedUnderABlockLeaveWhileSinksQueueBuffers", 60);
    // The memory lives outside the buffers, so a buffer that was freed, detached or destroyed can
    // have the same memory attached again by lRenew.
    std::vector<std::vector<uint8_t>> lMemory(2, std::vector<uint8_t>(kFrameSize));
    std::vector<std::unique_ptr<TnBuffer>> lBuffers(2);
    // Recreates a destroyed buffer as an image buffer, then attaches its memory again.
    auto lRenew = [&](size_t aIndex) {
        if (!lBuffers[aIndex])
        {
            lBuffers[aIndex].reset(new TnBuffer(TnPayloadTypeImage));
        }
        EXPECT_TRUE(lBuffers[aIndex]->Attach(lMemory[aIndex].data(), kFrameSize).IsOK());
    };
    lRenew(0);
    lRenew(1);
    // A device that resends: a block that misses packets stays in flight
    // while the next one begins.
    StreamDevice lDevice(true);
    ASSERT_TRUE(lDevice.Start());
    const std::unique_ptr<TnDeviceInfoGEV> lInfo = LoopbackDevice(lDevice.GetPort());
    gev::TnUdpSocket lSender;
    ASSERT_TRUE(lSender.Open(kLoopback, 0).IsOK());
    const std::vector<uint8_t> lImage(kFrameSize, 0x5A);
    gev::TnGvspBlock lBlock;
    lBlock.mLeader.mPixelFormat = TnPixelMono8;
    lBlock.mLeader.mSizeX = kWidth;
    lBlock.mLeader.mSizeY = kHeight;
    lBlock.mSegments[0] = {lImage.data(), lImage.size()};
    // Block ids 1 and 2, each split into datagrams of up to 1500 bytes. Only the first two
    // datagrams of each are sent, so both blocks stay incomplete.
    const std::vector<std::vector<uint8_t>> lDatagrams[2] = {BlockDatagrams(lBlock, 1, 1500),
                                                             BlockDatagrams(lBlock, 2, 1500)};
    for (int lRound = 0; lRound < 16; ++lRound)
    {
        // The sink is declared before the stream, so the stream is destroyed first at the end of
        // each round and never outlives its sink.
        Requeuing lSink;
        TnStreamGEV lStream;
        TnGenParameterArray *lParameters = lStream.GetParameters();
        for (const char *lSetting : {"BlockTimeout", "MaximumResendLateness"})
        {
            // Large values keep the two unfinished blocks from ending by timeout or lateness
            // during the round, so only the buffer change ends them.
            ASSERT_TRUE(lParameters->SetIntegerValue(TnString(lSetting), 30000000).IsOK());
        }
        ASSERT_TRUE(lParameters->SetIntegerValue(TnString("ResendRequestDelay"), 1000000).IsOK());
        // Registered before Open, so every buffer the stream hands back during the round reaches
        // the sink.
        ASSERT_TRUE(lStream.RegisterEventSink(&lSink).IsOK());
        ASSERT_TRUE(lStream.Open(lInfo.get()).IsOK());
        ASSERT_TRUE(QueueAll(lStream, lBuffers));
        // Two blocks begin, one in each buffer, and stay unfinished.
        for (const std::vector<std::vector<uint8_t>> &lBlockDatagrams : lDatagrams)
        {
            for (size_t lPacket = 0; lPacket < 2; ++lPacket)
            {
                const std::vector<uint8_t> &lDatagram = lBlockDatagrams[lPacket];
                const uint16_t lPort = lStream.GetLocalPort();
                ASSERT_TRUE(lSender.SendTo(kLoopback, lPort, lDatagram.data(), lDatagram.size()).IsOK());
            }
        }
        // Two blocks of two packets make four. Waiting for the count ensures both blocks sit in
        // their buffers before the change.
        ASSERT_EQ(CounterReaching(lStream, "PacketsReceived", 4), 4);
        // The first buffer's memory changes, which ends the blocks: what
        // else the receiver held goes to the sink, which takes it and queues
        // it again while the change waits; every other round another thread
        // closes the stream at the same time.
        lSink.mChanging = lBuffers[0].get();
        std::atomic<bool> lGo{false};
        std::thread lCloser;
        // Odd rounds close the stream on another thread at the same time as the change.
        const bool lClosing = lRound % 2 == 1;
        if (lClosing)
        {
            lCloser = std::thread([&] {
                // Spins until lGo, so the close starts as close as possible to the buffer change.
                while (!lGo.load())
                {
                    std::this_thread::yield();
                }
                lStream.Close();
            });
        }
        lGo = true;
        // (lRound / 2) % 4 picks the change: rounds 0–1 free, 2–3 reallocate to half size, 4–5
        // detach, 6–7 destroy, then the cycle repeats. Over 16 rounds each kind runs four times,
        // twice with a concurrent close.
        switch ((lRound / 2) % 4)
        {
        case 0:
            lBuffers[0]->Free();
            break;
        case 1:
            EXPECT_TRUE(lBuffers[0]->Alloc(kFrameSize / 2).IsOK());
            break;
        case 2:
            // Detach returns the memory that was attached, which is lMemory[0].
            EXPECT_EQ(lBuffers[0]->Detach(), lMemory[0].data());
            break;
        default:
            lBuffers[0].reset();
            break;
        }
        if (lCloser.joinable())
        {
            lCloser.join();
        }
        // The other buffer came back (again after a close); a close that
        // came first handed back the changing one too, before it changed.
        EXPECT_GE(lSink.mHanded.load() - lSink.mHandedChanging.load(), 1) << "round " << lRound;
        // Without a close, the changing buffer must never reach the sink; only a close that wins
        // the race may hand it back first.
        EXPECT_TRUE(lClosing || lSink.mHandedChanging.load() == 0) << "round " << lRound;
        lSink.mChanging = nullptr;
        // Gives buffer 0 its memory again for the next round's fresh stream.
        lRenew(0);
    }
}

TEST(Stream, FactoryPicksTheStreamFromTheDevice)
{
    REQUIRE_STREAM_NETWORK();
    TnResult lResult;
    // Opens by address string. The stream type is chosen from the device, here a GigE Vision one.
    TnStream *lStream = TnStream::CreateAndOpen(TnString("127.0.0.1"), &lResult);
    ASSERT_NE(lStream, nullptr);
    EXPECT_TRUE(lResult.IsOK());
    EXPECT_EQ(lStream->GetType(), TnStreamTypeGEV);
    EXPECT_NE(dynamic_cast<TnStreamGEV *>(lStream), nullptr);
    EXPECT_TRUE(lStream->IsOpen());
    // Streams from CreateAndOpen are released with Free rather than delete.
    TnStream::Free(lStream);

    // A loopback device whose control port is 1. Nobody answers there, yet the stream still opens.
    std::unique_ptr<TnDeviceInfoGEV> lInfo = LoopbackDevice(1);
    lStream = TnStream::CreateAndOpen(lInfo.get(), nullptr);
    ASSERT_NE(lStream, nullptr);
    EXPECT_EQ(static_cast<TnStreamGEV *>(lStream)->GetDeviceIPAddress(), TnString("127.0.0.1"));
    TnStream::Free(lStream);

    // A null device info is refused with TN_INVALID_PARAMETER; an unknown identifier gets
    // TN_NOT_FOUND instead.
    EXPECT_EQ(TnStream::CreateAndOpen(static_cast<const TnDeviceInfo *>(nullptr), &lResult), nullptr);
    EXPECT_EQ(lResult.GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(TnStream::CreateAndOpen(TnString("EXAMPLE-GUID-0001"), &lResult), nullptr);
    EXPECT_EQ(lResult.GetCode(), TN_NOT_FOUND);
    // An empty identifier is invalid rather than not found.
    EXPECT_EQ(TnStream::CreateAndOpen(TnString(""), &lResult), nullptr);
    EXPECT_EQ(lResult.GetCode(), TN_INVALID_PARAMETER);
    TnDeviceInfoU3V lUsb; // no device has it
    EXPECT_EQ(TnStream::CreateAndOpen(&lUsb, &lResult), nullptr);
    EXPECT_EQ(lResult.GetCode(), TN_NOT_FOUND);
    // Free accepts a null pointer.
    TnStream::Free(nullptr);
}

TEST(Stream, FreeLeavesStreamsTakenOverOrDestroyedAnotherWay)
{
    REQUIRE_STREAM_NETWORK();
    TnStream *lStream = TnStream::CreateAndOpen(TnString("127.0.0.1"), nullptr);
    ASSERT_NE(lStream, nullptr);
    // Only the first TakeOver succeeds. After it, Free leaves the stream alone and the caller
    // deletes it.
    EXPECT_TRUE(TnStream::TakeOver(lStream));
    EXPECT_FALSE(TnStream::TakeOver(lStream));
    TnStream::Free(lStream); // its taker's now
    EXPECT_TRUE(lStream->IsOpen());
    delete lStream;

    // Destroyed without Free: freed already.
    lStream = TnStream::CreateAndOpen(TnString("127.0.0.1"), nullptr);
    ASSERT_NE(lStream, nullptr);
    delete lStream;
    TnStream::Free(lStream);
}

TEST(Stream, OpeningFormsAddressesAndSettings)
{
    REQUIRE_STREAM_NETWORK();
    TnStreamGEV lStream;
    EXPECT_EQ(lStream.GetType(), TnStreamTypeGEV);
    EXPECT_EQ(lStream.GetDataReceiverType(), TnDataReceiverTypeUserMode);
    // A closed stream reports port 0, and the getters and setters that need an open socket report
    // TN_NOT_CONNECTED.
    EXPECT_EQ(lStream.GetLocalPort(), 0);
    EXPECT_EQ(lStream.FlushPacketQueue().GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lStream.SetWaitForFirstPacketOfBlockToStart(true).GetCode(), TN_NOT_CONNECTED);
    uint32_t lSize = 1;
    EXPECT_EQ(lStream.GetUserModeSocketRxBufferSize(lSize).GetCode(), TN_NOT_CONNECTED);
    // The failed getter also zeroes its output.
    EXPECT_EQ(lSize, 0u);

    // Bad input is refused before anything opens.
    EXPECT_EQ(lStream.Open(TnString("not an address")).GetCode(), TN_INVALID_PARAMETER);
    // A local address that does not parse is refused, and so is a queue maximum of zero.
    EXPECT_EQ(lStream.Open(TnString("127.0.0.1"), 0, 0, TnString("bad"), 64).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lStream.Open(TnString("127.0.0.1"), 0, 0, TnString(""), 0).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lStream.Open(TnString("127.0.0.1"), TnString("10.0.0.1"), 5000).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lStream.Open(static_cast<const TnDeviceInfo *>(nullptr)).GetCode(), TN_INVALID_PARAMETER);
    TnDeviceInfoU3V lUsb;
    // A GigE Vision stream refuses a USB3 Vision device's info.
    EXPECT_EQ(lStream.Open(&lUsb, 0).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_FALSE(lStream.IsOpen());

    // Settings made while closed hold at opening; some are refused while open.
    UseReceiver(lStream, "UserMode");
    EXPECT_TRUE(lStream.SetUserModeSocketRxBufferSize(1u << 20).IsOK());
    EXPECT_TRUE(lStream.SetUserModeRxPacketBufferSize(100000).IsOK()); // taken as 65500
    // Priority 100 is out of range; 0 is accepted.
    EXPECT_EQ(lStream.SetUserModeDataReceiverThreadPriority(100).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_TRUE(lStream.SetUserModeDataReceiverThreadPriority(0).IsOK());

    // A specific port, on channel 2, by address.
    gev::TnUdpSocket lProbe;
    ASSERT_TRUE(lProbe.Open(kLoopback, 0).IsOK());
    const uint16_t lPort = lProbe.GetLocalPort();
    lProbe.Close();
    // The arguments are the device address, the local port and the channel.
    ASSERT_TRUE(lStream.Open(TnString("127.0.0.1"), lPort, 2).IsOK());
    EXPECT_EQ(lStream.GetLocalPort(), lPort);
    EXPECT_EQ(lStream.GetSpecificLocalPort(), lPort);
    EXPECT_EQ(lStream.GetChannel(), 2);
    EXPECT_EQ(lStream.GetLocalIPAddress(), TnString("127.0.0.1"));
    EXPECT_EQ(lStream.GetDeviceIPAddress(), TnString("127.0.0.1"));
    EXPECT_EQ(lStream.GetMulticastIPAddress(), TnString(""));
    EXPECT_TRUE(lStream.GetUserModeSocketRxBufferSize(lSize).IsOK());
    // At least the size requested, since the system may grant more.
    EXPECT_GE(lSize, 1u << 20);
    // While open, the socket buffer size and packet buffer size are refused with
    // TN_NETWORK_CONFIG_ERROR.
    EXPECT_EQ(lStream.SetUserModeSocketRxBufferSize(1).GetCode(), TN_NETWORK_CONFIG_ERROR);
    EXPECT_EQ(lStream.SetUserModeRxPacketBufferSize(1).GetCode(), TN_NETWORK_CONFIG_ERROR);
    EXPECT_TRUE(lStream.SetWaitForFirstPacketOfBlockToStart(true).IsOK());
    EXPECT_TRUE(lStream.GetWaitForFirstPacketOfBlockToStart());
    EXPECT_TRUE(lStream.FlushPacketQueue().IsOK());
    EXPECT_TRUE(lStream.Close().IsOK());
    // Closing clears the specific port and the local address.
    EXPECT_EQ(lStream.GetSpecificLocalPort(), 0);
    EXPECT_EQ(lStream.GetLocalIPAddress(), TnString(""));

    // Port 0: one the system chooses.
    std::unique_ptr<TnDeviceInfoGEV> lInfo = LoopbackDevice(1);
    ASSERT_TRUE(lStream.Open(lInfo.get(), 0).IsOK());
    EXPECT_NE(lStream.GetLocalPort(), 0);
    // A system-chosen port shows in GetLocalPort, while GetSpecificLocalPort stays 0.
    EXPECT_EQ(lStream.GetSpecificLocalPort(), 0);
    EXPECT_TRUE(lStream.Close().IsOK());

    TnString lAddress("127.0.0.1");
    // Starts at the opposite of the expected answer, so the check proves the call wrote it.
    bool lInstalled = !HavePacketRing();
    EXPECT_TRUE(TnStreamGEV::IsDriverInstalled(lAddress, lInstalled).IsOK());
    EXPECT_EQ(lInstalled, HavePacketRing());
    TnString lNowhere("192.0.2.1"); // no route in the private network
    EXPECT_TRUE(TnStreamGEV::IsDriverInstalled(lNowhere, lInstalled).IsOK());
    EXPECT_FALSE(lInstalled);
    TnString lBad("x");
    // A string that is not an address is refused.
    EXPECT_EQ(TnStreamGEV::IsDriverInstalled(lBad, lInstalled).GetCode(), TN_INVALID_PARAMETER);
}

TEST(Stream, TheDataReceiverIsTheRingWhereOneOpensElseTheSocket)
{
    REQUIRE_STREAM_NETWORK();
    REQUIRE_PACKET_RING();
    TnStreamGEV lStream;
    TnGenParameterArray *lParameters = lStream.GetParameters();
    TnString lChoice;
    EXPECT_TRUE(lParameters->GetEnumValue(TnString("DataReceiver"), lChoice).IsOK());
    EXPECT_EQ(lChoice, TnString("Automatic"));
    // The ring size defaults to 32 MiB.
    EXPECT_EQ(Feature(lStream, "PacketRingSize"), 32 << 20);
    EXPECT_FALSE(lParameters->SetIntegerValue(TnString("PacketRingSize"), 1000).IsOK()); // whole MiB, at least one
    EXPECT_TRUE(lParameters->SetIntegerValue(TnString("PacketRingSize"), 4 << 20).IsOK());
    // Automatic takes the packet ring when it opens, as PacketRing does; UserMode takes the
    // socket.
    const std::pair<const char *, TnDataReceiverType> kChoices[] = {{"Automatic", TnDataReceiverTypeTarnDriver},
                                                                    {"UserMode", TnDataReceiverTypeUserMode},
                                                                    {"PacketRing", TnDataReceiverTypeTarnDriver}};
    for (const auto &lChoice : kChoices)
    {
        UseReceiver(lStream, lChoice.first);
        ASSERT_TRUE(lStream.Open(TnString("127.0.0.1")).IsOK()) << lChoice.first;
        EXPECT_EQ(lStream.GetDataReceiverType(), lChoice.second) << lChoice.first;
        uint32_t lSize = 0;
        // The socket receive buffer size exists only with the user-mode receiver; with the ring it
        // is TN_NOT_SUPPORTED.
        EXPECT_EQ(lStream.GetUserModeSocketRxBufferSize(lSize).GetCode(),
                  lChoice.second == TnDataReceiverTypeUserMode ? TN_OK : TN_NOT_SUPPORTED);
        // The setting holds from the next opening.
        UseReceiver(lStream, lChoice.second == TnDataReceiverTypeUserMode ? "PacketRing" : "UserMode");
        EXPECT_EQ(lStream.GetDataReceiverType(), lChoice.second);
        EXPECT_TRUE(lStream.Close().IsOK());
        // Once closed, the type reads UserMode again, whatever receiver was in use.
        EXPECT_EQ(lStream.GetDataReceiverType(), TnDataReceiverTypeUserMode);
    }
}

TEST(Stream, ParametersShowTheReceiversSettingsAndStatistics)
{
    REQUIRE_STREAM_NETWORK();
    TnStreamGEV lStream;
    TnGenParameterArray *lParameters = lStream.GetParameters();
    ASSERT_NE(lParameters, nullptr);
    for (const char *lName :
         {"RequestMissingPackets", "ResendRequestDelay", "BlockTimeout", "BlocksCompleted", "PacketsLost",
          "PipelineImagesDropped", "SocketDrops", "AcquisitionRate", "Bandwidth", "ResetStatistics"})
    {
        // Each setting and statistic named here exists before the stream is opened.
        EXPECT_NE(lParameters->Get(TnString(lName)), nullptr) << lName;
    }
    EXPECT_TRUE(lParameters->GetInteger(TnString("ResendRequestDelay"))->SetValue(5000).IsOK());
    EXPECT_EQ(Feature(lStream, "ResendRequestDelay"), 5000);
    EXPECT_FALSE(lParameters->GetInteger(TnString("MaximumResendRetries"))->SetValue(7).IsOK()); // 0 to 6
    EXPECT_FALSE(lParameters->GetInteger(TnString("BlocksCompleted"))->SetValue(1).IsOK());      // read-only
    double lRate = -1;
    EXPECT_TRUE(lParameters->GetFloat(TnString("AcquisitionRate"))->GetValue(lRate).IsOK());
    // With no blocks received, the rate reads zero.
    EXPECT_EQ(lRate, 0.0);

    // A device that offers no packet resend (nobody answers here): none asked.
    std::unique_ptr<TnDeviceInfoGEV> lInfo = LoopbackDevice(1);
    ASSERT_TRUE(lStream.Open(lInfo.get()).IsOK());
    EXPECT_FALSE(FeatureFlag(lStream, "DeviceSupportsPacketResend"));
    EXPECT_FALSE(FeatureFlag(lStream, "RequestMissingPackets"));
    EXPECT_EQ(Feature(lStream, "ResendRequestDelay"), 5000); // settings stay over an opening
    EXPECT_TRUE(lParameters->GetCommand(TnString("ResetStatistics"))->Execute().IsOK());
    // Resetting the statistics leaves the completed-block count at zero.
    EXPECT_EQ(Feature(lStream, "BlocksCompleted"), 0);
}

TEST(Stream, ADestructionWaitsForACallInsideTheParameters)
{
    // Another thread's write is inside the stream's parameters (in an
    // update sink of the parameter) while the stream is destroyed: the
    // parameters, whose port refers to the stream, go once it has left.
    struct HoldingSink : TnGenEventSink
    {
        void OnParameterUpdate(TnGenParameter *) override
        {
            std::unique_lock<std::mutex> lLock(mMutex);
            mInside = true;
            mChanged.notify_all();
            // Holds the writer inside SetValue until the test sets mGo, so the write stays inside
            // the parameters during the deletion.
            mChanged.wait(lLock, [this] { return mGo; });
        }
        std::mutex mMutex;
        std::condition_variable mChanged;
        bool mInside = false;
        bool mGo = false;
    } lSink;
    auto *lStream = new TnStreamGEV;
    TnGenInteger *lDelay = lStream->GetParameters()->GetInteger(TnString("ResendRequestDelay"));
    ASSERT_NE(lDelay, nullptr);
    ASSERT_TRUE(lDelay->RegisterEventSink(&lSink).IsOK());
    TnResult lWritten(TN_GENERIC_ERROR);
    std::thread lWriter([&] { lWritten = lDelay->SetValue(4000); });
    {
        std::unique_lock<std::mutex> lLock(lSink.mMutex);
        // Waits up to 10 seconds for the writer to be inside the sink before starting the
        // deletion.
        ASSERT_TRUE(lSink.mChanged.wait_for(lLock, std::chrono::seconds(10), [&] { return lSink.mInside; }));
    }
    std::atomic<bool> lDestroyed{false};
    std::thread lDestroyer([&] {
        delete lStream;
        lDestroyed = true;
    });
    // Gives a deletion that did not wait 200 ms to finish and set lDestroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(lDestroyed.load()) << "the stream went while a write was inside its parameters";
    {
        std::lock_guard<std::mutex> lLock(lSink.mMutex);
        // Set under the sink's mutex, so the writer's wait predicate cannot miss the change
        // between its check and its sleep.
        lSink.mGo = true;
    }
    lSink.mChanged.notify_all();
    lWriter.join();
    lDestroyer.join();
    // The write completes OK even though the stream was being destroyed around it.
    EXPECT_TRUE(lWritten.IsOK());
}

TEST_P(StreamFromSender, FramesArriveWholeWithTheirGeometry)
{
    // With all three arguments at zero, this test expects every block to arrive whole.
    Begin(false, FaultySenderConfig(0, 0, 0));
    const std::vector<uint64_t> lIds = mFrames.Send(mSender, 20);
    uint64_t lLastId = 0;
    for (uint64_t lId : lIds)
    {
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        ASSERT_TRUE(mStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK());
        EXPECT_TRUE(lOperation.IsOK()) << lOperation.GetCodeString().GetAscii();
        EXPECT_EQ(lBuffer->GetBlockID(), lId);
        // Ids increase from block to block, each one matching the id the sender used.
        EXPECT_GT(lBuffer->GetBlockID(), lLastId);
        lLastId = lBuffer->GetBlockID();
        EXPECT_EQ(lBuffer->GetPayloadType(), TnPayloadTypeImage);
        EXPECT_EQ(lBuffer->GetImage()->GetHeight(), kHeight);
        EXPECT_EQ(lBuffer->GetImage()->GetPixelType(), TnPixelMono8);
        EXPECT_TRUE(HoldsPattern(*lBuffer, kWidth));
        EXPECT_TRUE(lBuffer->IsHeaderValid() && lBuffer->IsTrailerValid());
        EXPECT_EQ(lBuffer->GetLostPacketCount(), 0u);
        EXPECT_NE(lBuffer->GetReceptionTime(), 0u);
        mStream.QueueBuffer(lBuffer);
    }
    EXPECT_EQ(CounterReaching(mStream, "BlocksCompleted", 20), 20);
    if (Ring())
    {
        // The ring copies every packet and places none directly into the buffer, while the socket
        // receiver places more packets directly than it copies.
        EXPECT_EQ(Feature(mStream, "PacketsInPlace"), 0);
        EXPECT_GT(Feature(mStream, "PacketsCopied"), 0);
        uint32_t lSize = 1;
        EXPECT_EQ(mStream.GetUserModeSocketRxBufferSize(lSize).GetCode(), TN_NOT_SUPPORTED);
    }
    else
    {
        EXPECT_GT(Feature(mStream, "PacketsInPlace"), Feature(mStream, "PacketsCopied"));
    }
}

TEST_P(StreamFromSender, CountersHoldEveryBlockRetrievedTheMomentItIsRetrieved)
{
    // Blocks retrieved while others come, some of them failed: what the
    // counters say right after a retrieval holds every block retrieved so far.
    Begin(false, FaultySenderConfig(10, 0, 0));
    // Sends while the loop retrieves, so the counters are read with blocks still arriving.
    std::thread lSending([this] { mFrames.Send(mSender, 60); });
    int64_t lComplete = 0, lFailed = 0, lLost = 0, lBytes = 0;
    int lBehind = 0;
    for (int lTaken = 0; lTaken < 60; ++lTaken)
    {
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        if (!mStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK())
        {
            break; // the last block's end lost with nothing after it
        }
        // Increments the tally chosen by the operation result.
        ++(lOperation.IsOK() ? lComplete : lFailed);
        lLost += lBuffer->GetLostPacketCount();
        // Bytes are counted only for complete blocks, matching what BytesReceived is compared
        // against.
        lBytes += lOperation.IsOK() ? lBuffer->GetAcquiredSize() : 0;
        // Counts a retrieval after which any counter is still below the running tallies; the four
        // comparisons are summed as booleans.
        lBehind += Feature(mStream, "BlocksCompleted") < lComplete || Feature(mStream, "BlocksFailed") < lFailed ||
                   Feature(mStream, "PacketsLost") < lLost || Feature(mStream, "BytesReceived") < lBytes;
        mStream.QueueBuffer(lBuffer);
    }
    lSending.join();
    EXPECT_GT(lComplete, 20);
    EXPECT_GT(lFailed, 0);
    EXPECT_EQ(lBehind, 0) << "retrievals after which a counter did not yet hold what was retrieved";
}

TEST_P(StreamFromSender, RatesAreTheLastSecondsWhenFirstReadAndZeroASecondAfterTheLastBlock)
{
    // No read before: the first one, made within a second of the last block
    // (the blocks are sent again when the machine held the read back
    // longer), counts them; a read a second after the last block, none.
    Begin(false, FaultySenderConfig(0, 0, 0));
    auto lNowUs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    auto lRead = [this](const char *aName) {
        double lValue = -1;
        EXPECT_TRUE(mStream.GetParameters()->GetFloatValue(TnString(aName), lValue).IsOK()) << aName;
        return lValue;
    };
    double lRate = 0, lBandwidth = 0;
    uint64_t lLastBlockUs = 0;
    bool lInTime = false;
    // Up to 20 tries. Each sends five frames, retrieves them, reads both rates, then checks that
    // the read came within 0.9 s of the latest reception time. Reception times are compared with
    // steady_clock microseconds.
    for (int lTry = 0; lTry < 20 && !lInTime; ++lTry)
    {
        const std::vector<uint64_t> lIds = mFrames.Send(mSender, 5);
        for (size_t lTaken = 0; lTaken < lIds.size(); ++lTaken)
        {
            TnBuffer *lBuffer = nullptr;
            TnResult lOperation;
            ASSERT_TRUE(mStream.RetrieveBuffer(&lBuffer, &lOperation, 10000).IsOK());
            lLastBlockUs = std::max<uint64_t>(lLastBlockUs, lBuffer->GetReceptionTime());
            mStream.QueueBuffer(lBuffer);
        }
        lRate = lRead("AcquisitionRate");
        lBandwidth = lRead("Bandwidth");
        lInTime = lNowUs() < lLastBlockUs + 900000;
    }
    ASSERT_TRUE(lInTime) << "no read came within 0.9 s of the blocks";
    EXPECT_GT(lRate, 0.0);
    // Bandwidth must be at least half of rate × 64000 bytes × 8 bits. A rate of 10 needs at least
    // 2,560,000.
    EXPECT_GE(lBandwidth, lRate * kFrameSize * 8 * 0.5) << lRate;

    // One second and 20 ms past the last block. The loop sleeps again if it wakes early.
    const uint64_t lQuietUs = lLastBlockUs + 1000000 + 20000;
    while (lNowUs() < lQuietUs)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(lQuietUs - lNowUs()));
    }
    EXPECT_EQ(lRead("AcquisitionRate"), 0.0);
    EXPECT_EQ(lRead("Bandwidth"), 0.0);
}

TEST_P(StreamFromSender, LossReorderingAndDuplicatesNeverGiveAnOKBufferWithWrongBytes)
{
    Begin(false, FaultySenderConfig(10, 30, 20));
    std::vector<uint64_t> lIds = mFrames.Send(mSender, 60);
    // Waits until the sender has put out everything, including the faults, before collecting.
    ASSERT_TRUE(mSender.WaitIdle(5000).IsOK());
    lIds.pop_back(); // the last block's end shows only by its trailer or a timeout
    const std::map<uint64_t, Received> lReceived = Collect(mStream, lIds, kWidth);
    size_t lComplete = 0, lFailed = 0;
    for (uint64_t lId : lIds)
    {
        // Every id except the dropped last one must come back, complete or failed.
        ASSERT_EQ(lReceived.count(lId), 1u) << "block " << lId;
        const Received &lOne = lReceived.at(lId);
        if (lOne.mResult == TN_OK)
        {
            EXPECT_TRUE(lOne.mExact) << "block " << lId << " came back OK with wrong bytes";
            ++lComplete;
        }
        else
        {
            // A block that failed did so only for missing packets, and it reports both the lost
            // count and the missing groups.
            EXPECT_EQ(lOne.mResult, TN_MISSING_PACKETS) << "block " << lId;
            EXPECT_GT(lOne.mLost, 0u);
            EXPECT_GT(lOne.mMissingGroups, 0u);
            ++lFailed;
        }
    }
    EXPECT_GT(lComplete, 10u);
    EXPECT_GT(lFailed, 3u);
    EXPECT_GT(Feature(mStream, "PacketsLost"), 0);
    EXPECT_GT(Feature(mStream, "PacketsRedundant"), 0);
    EXPECT_GT(Feature(mStream, "PacketsOutOfOrder"), 0);
    // Begin(false) makes a device without resend, so the stream sends no requests.
    EXPECT_EQ(Feature(mStream, "ResendRequestsSent"), 0);
}

TEST_P(StreamFromSender, MissingPacketsAreAskedForWhereTheDeviceResends)
{
    gev::TnGvspSenderConfig lConfig = FaultySenderConfig(30, 10, 0);
    // The device keeps every block it sends: a request that a loaded machine
    // holds up still finds its block (one it no longer has fails the block).
    lConfig.mRetainedBlocks = 48;
    Begin(true, lConfig);
    // A device made with resend reports support for it, and the stream then requests the missing
    // packets.
    EXPECT_TRUE(FeatureFlag(mStream, "DeviceSupportsPacketResend"));
    EXPECT_TRUE(FeatureFlag(mStream, "RequestMissingPackets"));
    std::vector<uint64_t> lIds = mFrames.Send(mSender, 41);
    // Drops the last id, as in the loss test.
    lIds.pop_back();
    const std::map<uint64_t, Received> lReceived = Collect(mStream, lIds, kWidth);
    for (uint64_t lId : lIds)
    {
        ASSERT_EQ(lReceived.count(lId), 1u) << "block " << lId;
        // Resends fill every gap, so each block is OK. The message adds how many requests the
        // sender refused.
        EXPECT_EQ(lReceived.at(lId).mResult, TN_OK)
            << "block " << lId << "; requests the sender refused: " << mSender.GetStatistics().mResendRequestsRefused;
        EXPECT_TRUE(lReceived.at(lId).mExact) << "block " << lId;
    }
    EXPECT_GT(Feature(mStream, "PacketsRecovered"), 0);
    EXPECT_GT(Feature(mStream, "ResendRequestsSent"), 0);
    EXPECT_GT(mDevice->GetResendCount(), 0u);
    EXPECT_GT(mSender.GetStatistics().mPacketsResent, 0u);
}

TEST_P(StreamFromSender, StandardBlockIdsWrapAndExtendedIdsWork)
{
    Begin(false, FaultySenderConfig(0, 0, 0));
    // Standard ids: 65533 to 65535, then 1 (0 is skipped).
    std::vector<uint64_t> lIds = mFrames.Send(mSender, 6, 65533);
    // The fourth id is 1: after 65535 the counter skips 0.
    EXPECT_EQ(lIds[3], 1u);
    std::map<uint64_t, Received> lReceived = Collect(mStream, lIds, kWidth);
    for (uint64_t lId : lIds)
    {
        EXPECT_EQ(lReceived[lId].mResult, TN_OK) << "block " << lId;
        EXPECT_TRUE(lReceived[lId].mExact) << "block " << lId;
    }
    // The device switches to extended ids.
    mSender.Close();
    gev::TnGvspSenderConfig lExtended = FaultySenderConfig(0, 0, 0);
    lExtended.mExtendedIds = true;
    ASSERT_TRUE(mSender.Open(kLoopback, mStream.GetLocalPort(), lExtended, &mFrames).IsOK());
    // Ids start at 0x100000000 (4294967296), one past the largest 32-bit value.
    lIds = mFrames.Send(mSender, 4, 0x100000000ull);
    lReceived = Collect(mStream, lIds, kWidth);
    for (uint64_t lId : lIds)
    {
        EXPECT_EQ(lReceived[lId].mResult, TN_OK) << "block " << lId;
        EXPECT_TRUE(lReceived[lId].mExact) << "block " << lId;
    }
}

TEST_P(StreamFromSender, BlocksLargerThanTheirBuffersFailTooSmall)
{
    // Four buffers of 32000 bytes, half the 64000 each frame needs.
    Begin(false, FaultySenderConfig(0, 0, 0), 4, kFrameSize / 2);
    const std::vector<uint64_t> lIds = mFrames.Send(mSender, 3);
    const std::map<uint64_t, Received> lReceived = Collect(mStream, lIds, kWidth);
    for (uint64_t lId : lIds)
    {
        ASSERT_EQ(lReceived.count(lId), 1u);
        EXPECT_EQ(lReceived.at(lId).mResult, TN_BUFFER_TOO_SMALL) << "block " << lId;
    }
    EXPECT_EQ(CounterReaching(mStream, "BlocksTooSmall", 3), 3);
}

TEST_P(StreamFromSender, GenDCContainersArriveWholeInTheBuffersOwnMemory)
{
    // Begin queues no buffers, so the two made below are the only ones and take the blocks in the
    // order they are queued.
    Begin(false, FaultySenderConfig(0, 0, 0), 0);
    // A buffer that holds the container, and one whose own memory (an image)
    // is too small for it though chunk memory kept apart would take the rest.
    std::vector<std::unique_ptr<TnBuffer>> lBuffers;
    lBuffers.emplace_back(new TnBuffer());
    ASSERT_TRUE(lBuffers[0]->Alloc(8000).IsOK());
    std::vector<uint8_t> lImageMemory(1000);
    lBuffers.emplace_back(new TnBuffer(TnPayloadTypeImage));
    // The image is 40 × 25 Mono8, so its memory is 1000 bytes, below the 5000-byte container.
    ASSERT_TRUE(lBuffers[1]->GetImage()->Attach(lImageMemory.data(), 40, 25, TnPixelMono8, 0, 0, 65536).IsOK());
    ASSERT_TRUE(QueueAll(mStream, lBuffers));
    // 5000 bytes whose header gives exactly the rest as data.
    const std::vector<uint8_t> lContainer = BareContainer(5000, 5000 - sizeof(GenDCContainerHeaderBase));
    gev::TnGvspBlock lBlock;
    lBlock.mLeader.mPayloadType = gev::kGvspPayloadGenDC;
    lBlock.mSegments[0] = {lContainer.data(), lContainer.size()};
    gev::TnGvspSender lSender;
    // A second sender without frames: Queue sends the given block under the given id.
    ASSERT_TRUE(lSender.Open(kLoopback, mStream.GetLocalPort(), FaultySenderConfig(0, 0, 0), nullptr).IsOK());
    // Block 1 fills the 8000-byte buffer. Block 2 goes to the image buffer, whose 1000 bytes
    // cannot take 5000.
    for (uint64_t lId : {1, 2})
    {
        const TnResult lQueued = lSender.Queue(lBlock, nullptr, lId);
        // Queueing may finish at once or stay pending.
        ASSERT_TRUE(lQueued.IsOK() || lQueued.GetCode() == TN_PENDING);
    }
    TnBuffer *lBuffer = nullptr;
    TnResult lOperation;
    ASSERT_TRUE(mStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK());
    ASSERT_EQ(lBuffer, lBuffers[0].get());
    EXPECT_TRUE(lOperation.IsOK());
    EXPECT_EQ(lBuffer->GetPayloadType(), TnPayloadTypeGenDC);
    ASSERT_EQ(lBuffer->GetPayloadSize(), lContainer.size());
    EXPECT_EQ(memcmp(lBuffer->GetDataPointer(), lContainer.data(), lContainer.size()), 0);
    EXPECT_NE(lBuffer->GetGenDC(), nullptr);
    ASSERT_TRUE(mStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK());
    EXPECT_EQ(lOperation.GetCode(), TN_BUFFER_TOO_SMALL);
    lSender.Close();
}

TEST_P(StreamFromSender, PayloadsThatDescribeMoreThanCameFail)
{
    Begin(false, FaultySenderConfig(0, 0, 0), 0);
    // A single 8000-byte buffer, requeued after each send so that every block lands in it.
    std::vector<std::unique_ptr<TnBuffer>> lBuffers = MakeBuffers(1, 8000);
    ASSERT_TRUE(QueueAll(mStream, lBuffers));
    gev::TnGvspSender lSender;
    ASSERT_TRUE(lSender.Open(kLoopback, mStream.GetLocalPort(), FaultySenderConfig(0, 0, 0), nullptr).IsOK());
    uint64_t lId = 0;
    // Block aType of the bytes aMain then aChunks: the operation's code, or
    // TN_GENERIC_ERROR for chunks that came back other than sent.
    auto lSend = [&](uint16_t aType, const std::vector<uint8_t> &aMain, const std::vector<uint8_t> &aChunks) {
        gev::TnGvspBlock lBlock;
        lBlock.mLeader.mPayloadType = aType;
        lBlock.mLeader.mPixelFormat = TnPixelMono8;
        lBlock.mLeader.mSizeX = 40;
        lBlock.mLeader.mSizeY = 25;
        lBlock.mSegments[0] = {aMain.data(), aMain.size()};
        lBlock.mSegments[1] = {aChunks.data(), aChunks.size()};
        // The pre-increment gives ids 1, 2, 3 and so on, so no id repeats.
        EXPECT_EQ(lSender.Queue(lBlock, nullptr, ++lId).GetCode(), TN_PENDING);
        TnBuffer *lBuffer = nullptr;
        TnResult lOperation;
        EXPECT_TRUE(mStream.RetrieveBuffer(&lBuffer, &lOperation, 3000).IsOK());
        // The sender keeps the block for resends: it lets go of the bytes
        // before they go.
        lSender.Forget(nullptr);
        const bool lChunkBack = aChunks.empty() || lBuffer->GetChunkSizeByID(0x4000) == 16;
        mStream.QueueBuffer(lBuffer);
        return lOperation.IsOK() && !lChunkBack ? uint32_t(TN_GENERIC_ERROR) : lOperation.GetCode();
    };
    // A 40 x 25 Mono8 image, its tag, 16 bytes of chunk 0x4000 and its tag:
    // whole, with a last tag naming 16 MiB more, and cut before that tag.
    const std::vector<uint8_t> lImage(1000, 0x5A);
    // The image's tag is id 1 with length 0x03E8, which is 1000 bytes (40 × 25).
    std::vector<uint8_t> lChunks = {0, 0, 0, 1, 0, 0, 0x03, 0xE8};
    lChunks.insert(lChunks.end(), 16, 0x77);
    // The last tag: id 0x4000 with a length of 16.
    lChunks.insert(lChunks.end(), {0, 0, 0x40, 0, 0, 0, 0, 16});
    std::vector<uint8_t> lOverlong = lChunks;
    // Sets the high byte of the last tag's length, so 16 becomes 0x01000010 (16777232), which is
    // 16 MiB beyond the 16 bytes sent.
    lOverlong[lOverlong.size() - 4] = 0x01;
    const uint16_t lWithChunks = gev::kGvspPayloadImage | gev::kGvspPayloadChunkFlag;
    EXPECT_EQ(lSend(lWithChunks, lImage, lChunks), uint32_t(TN_OK));
    EXPECT_EQ(lSend(lWithChunks, lImage, lOverlong), uint32_t(TN_INVALID_DATA_FORMAT));
    // Removes the last 10 bytes, the final 8-byte tag and 2 chunk bytes, leaving 22 of the 32
    // bytes.
    EXPECT_EQ(lSend(lWithChunks, lImage, std::vector<uint8_t>(lChunks.begin(), lChunks.end() - 10)),
              uint32_t(TN_INVALID_DATA_FORMAT));
    // GenDC containers of 5000 bytes whose header tells their data's size:
    // the rest of the 5000, then far more.
    for (uint64_t lDataSize : {uint64_t(5000 - sizeof(GenDCContainerHeaderBase)), uint64_t(100000)})
    {
        EXPECT_EQ(lSend(gev::kGvspPayloadGenDC, BareContainer(5000, lDataSize), {}),
                  uint32_t(lDataSize < 5000 ? TN_OK : TN_MISSING_PACKETS));
    }
    // A container with a 16 x 8 Mono8 image that came whole, then with a
    // geometry its 128 bytes of data cannot hold, and bytes that hold no
    // container: not valid.
    buffer::GenDCManager lManager;
    ITnGenericDataContainer *lBuilt = lManager.GetGenDC();
    // A container with one intensity component holding one 2D part.
    ITnGenericDataComponent *lComponent = lBuilt->GetComponent(lBuilt->AddComponent(TnComponentIntensity));
    ASSERT_EQ(lComponent->AddPart(TnGenDCPart2D, 0), 0u);
    auto *lPart = static_cast<GenDCPartHeader2D *>(lComponent->GetPart(0)->GetMutableHeader());
    lPart->Format = GenDCFormat(TnPixelMono8);
    lPart->SizeX = 16;
    lPart->SizeY = 8;
    // Sized from the manager's own total, so WriteContainer has exactly the room it needs.
    std::vector<uint8_t> lLaid(lManager.GetTotalPayloadSize());
    uint64_t lWritten = 0;
    ASSERT_TRUE(lManager.WriteContainer(lLaid.data(), lLaid.size(), lWritten).IsOK());
    EXPECT_EQ(lSend(gev::kGvspPayloadGenDC, lLaid, {}), uint32_t(TN_OK));
    // A view over the bytes just written, used to change the part's header in place before it is
    // sent again.
    buffer::GenDCArea lArea(lLaid.data(), lLaid.size());
    auto *lLaidImage = static_cast<GenDCPartHeader2D *>(lArea.GetContainer().GetComponent(0)->GetPart(0)->GetMutableHeader());
    // 65535 × 65535 bytes cannot fit the part's 128 bytes of data.
    lLaidImage->SizeX = lLaidImage->SizeY = 65535;
    EXPECT_EQ(lSend(gev::kGvspPayloadGenDC, lLaid, {}), uint32_t(TN_INVALID_DATA_FORMAT));
    // Its geometry again, with its data placed past its flow's end.
    lLaidImage->SizeX = 16;
    lLaidImage->SizeY = 8;
    EXPECT_EQ(lSend(gev::kGvspPayloadGenDC, lLaid, {}), uint32_t(TN_OK));
    // Three offsets, each past or outside the flow: the largest value, -1, and the flow's own
    // size, which starts the data at the flow's end.
    for (int64_t lFlowOffset : {INT64_MAX, int64_t(-1), int64_t(lArea.GetContainer().GetFlowTable()->FlowSize[0])})
    {
        lLaidImage->FlowOffset = lFlowOffset;
        EXPECT_EQ(lSend(gev::kGvspPayloadGenDC, lLaid, {}), uint32_t(TN_INVALID_DATA_FORMAT)) << lFlowOffset;
    }
    // Bytes that are all 0x3C form no container header, so the block is refused.
    EXPECT_EQ(lSend(gev::kGvspPayloadGenDC, std::vector<uint8_t>(lLaid.size(), 0x3C), {}),
              uint32_t(TN_INVALID_DATA_FORMAT));
    lSender.Close();
}

TEST_P(StreamFromSender, BuffersThatGoWhileBlocksComeLeaveTheStreamFirst)
{
    Begin(false, FaultySenderConfig(0, 0, 0), 64, kFrameSize);
    std::thread lSending([&] { mFrames.Send(mSender, 60); });
    // Half the buffers go, one by one, while blocks are written into them.
    for (size_t lIndex = 0; lIndex < mBuffers.size(); lIndex += 2)
    {
        mBuffers[lIndex].reset();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    lSending.join();
    // What is left comes back whole or aborted, never a buffer that went.
    TnBuffer *lBuffer = nullptr;
    TnResult lOperation;
    // The 200 ms timeout ends the loop once the queue is drained.
    while (mStream.RetrieveBuffer(&lBuffer, &lOperation, 200).IsOK())
    {
        // A destroyed buffer's pointer is null in mBuffers, so a match proves the retrieved buffer
        // is one that still exists.
        EXPECT_TRUE(std::any_of(mBuffers.begin(), mBuffers.end(),
                                [lBuffer](const std::unique_ptr<TnBuffer> &aOne) { return aOne.get() == lBuffer; }));
        EXPECT_TRUE(!lOperation.IsOK() || HoldsPattern(*lBuffer, kWidth));
    }
    // Nothing stays queued: every surviving buffer was retrieved and not queued again.
    EXPECT_EQ(mStream.GetQueuedBufferCount(), 0u);
}

TEST_P(StreamFromSender, MulticastGroupByAddress)
{
    std::vector<std::unique_ptr<TnBuffer>> lBuffers = MakeBuffers(4, kFrameSize);
    TnStreamGEV lStream;
    UseReceiver(lStream, GetParam());
    // The arguments are the device address, the multicast group, the port and channel (both 0),
    // and the local address.
    ASSERT_TRUE(lStream.Open(TnString("127.0.0.1"), TnString("239.255.0.2"), 0, 0, TnString("127.0.0.1")).IsOK());
    EXPECT_EQ(lStream.GetMulticastIPAddress(), TnString("239.255.0.2"));
    EXPECT_EQ(lStream.GetDataReceiverType(), Ring() ? TnDataReceiverTypeTarnDriver : TnDataReceiverTypeUserMode);
    EXPECT_EQ(lStream.GetLocalIPAddress(), TnString("127.0.0.1"));
    ASSERT_TRUE(QueueAll(lStream, lBuffers));
    TestFrames lFrames(kWidth, kHeight, 4);
    gev::TnGvspSender lSender;
    ASSERT_TRUE(
        lSender.Open(0xEFFF0002, lStream.GetLocalPort(), FaultySenderConfig(0, 0, 0), &lFrames, kLoopback).IsOK());
    const std::vector<uint64_t> lIds = lFrames.Send(lSender, 3);
    const std::map<uint64_t, Received> lReceived = Collect(lStream, lIds, kWidth);
    for (uint64_t lId : lIds)
    {
        ASSERT_EQ(lReceived.count(lId), 1u);
        EXPECT_TRUE(lReceived.at(lId).mExact) << "block " << lId;
    }
    lSender.Close();
}

// Runs every StreamFromSender test once per receiver. The parameter string becomes the test name's
// suffix, /PacketRing or /UserMode.
INSTANTIATE_TEST_SUITE_P(Receivers, StreamFromSender, ::testing::Values("PacketRing", "UserMode"),
                         [](const ::testing::TestParamInfo<const char *> &aInfo) { return std::string(aInfo.param); });
