// The device controller against our own responder (sdk/gev), for what the
// independent peer lacks: events, pending answers, packet limits, packet
// size negotiation, zipped descriptions and force IP. Each test runs in a
// network namespace of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <zip.h>

#include "TnDeviceAdapter.h"
#include "TnDeviceGEV.h"
#include "TnDeviceSerialPort.h"
#include "TnDeviceTestUtil.h"
#include "TnGevBytes.h"
#include "TnGvcpDevice.h"
#include "TnGvcpServer.h"
#include "TnSinkRegistry.h"
#include "TnSystem.h"
#include "TnTestNetwork.h"

using namespace tn::test;
using tn::gev::TnGvcpDevice;

namespace
{
constexpr uint32_t kLoopback = 0x7F000001;
// The responder's MAC; AccessTypesAndForceIP refers to it as 02:50:c2:00:12:34.
constexpr uint64_t kMac = 0x0250C2001234ull;
// The device-memory address where the description is placed. PacedDevice delays reads at or above
// it.
constexpr uint32_t kXmlAddress = 0x8000;
// kXml maps this ID through EventExposureEndPort as EventID 9001, read as hex. The sink reports it
// in decimal as 36865.
constexpr uint16_t kExposureEnd = 0x9001;

// A minimal description with these parts: Width backed by the uncached register at 0x1000,
// TLParamsLocked at 0x1008, the vendor name string at 0x48, and two event features read through
// EventExposureEndPort at port addresses 16 and 24.
const char kXml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<RegisterDescription ModelName=\"Responder\" VendorName=\"TarnTest\" StandardNameSpace=\"None\""
    " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\""
    " MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\""
    " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
    "<Category Name=\"Root\"><pFeature>Width</pFeature><pFeature>EventExposureEndFrameID</pFeature></Category>\n"
    "<StringReg Name=\"DeviceVendorName\"><Address>0x48</Address><Length>32</Length><AccessMode>RO</AccessMode>"
    "<pPort>Device</pPort></StringReg>\n"
    "<Integer Name=\"Width\"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max></Integer>\n"
    "<IntReg Name=\"WidthReg\"><Address>0x1000</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>"
    "</IntReg>\n"
    "<Integer Name=\"TLParamsLocked\"><pValue>LockedReg</pValue><Min>0</Min><Max>1</Max></Integer>\n"
    "<IntReg Name=\"LockedReg\"><Address>0x1008</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
    "<IntReg Name=\"EventExposureEndTimestamp\"><Address>16</Address><Length>8</Length><AccessMode>RO</AccessMode>"
    "<pPort>EventExposureEndPort</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
    "<IntReg Name=\"EventExposureEndFrameID\"><Address>24</Address><Length>4</Length><AccessMode>RO</AccessMode>"
    "<pPort>EventExposureEndPort</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
    "<Port Name=\"EventExposureEndPort\"><EventID>9001</EventID></Port>\n"
    "<Port Name=\"Device\"/>\n"
    "</RegisterDescription>\n";

std::vector<uint8_t> Bytes(const std::string &aText)
{
    // Copies the text byte for byte, without a terminating zero.
    return std::vector<uint8_t>(aText.begin(), aText.end());
}

// A zip archive holding one file.
std::vector<uint8_t> Zip(const std::string &aName, const std::string &aContent)
{
    // The archive is built in memory. zip_source_keep lets the target source survive zip_close,
    // which writes the archive into it and drops the archive's own reference.
    zip_error_t lError;
    zip_error_init(&lError);
    zip_source_t *lTarget = zip_source_buffer_create(nullptr, 0, 0, &lError);
    zip_source_keep(lTarget);
    zip_t *lArchive = zip_open_from_source(lTarget, ZIP_TRUNCATE, &lError);
    zip_source_t *lFile = zip_source_buffer(lArchive, aContent.data(), aContent.size(), 0);
    zip_file_add(lArchive, aName.c_str(), lFile, ZIP_FL_OVERWRITE);
    zip_close(lArchive);
    std::vector<uint8_t> lBytes;
    zip_stat_t lStat;
    // Stat gives the finished archive's size. The bytes are read back only if both stat and open
    // succeed; otherwise an empty vector is returned.
    if (zip_source_stat(lTarget, &lStat) == 0 && zip_source_open(lTarget) == 0)
    {
        lBytes.resize(lStat.size);
        zip_source_read(lTarget, lBytes.data(), lBytes.size());
        zip_source_close(lTarget);
    }
    zip_source_free(lTarget);
    zip_error_fini(&lError);
    return lBytes;
}

// The responder's device, whose reads can be made slow: those of the
// description, each by a delay (a congested link's), or the next one of any
// register, once, by a silence (answers lost on the way back).
class PacedDevice : public TnGvcpDevice
{
public:
    using TnGvcpDevice::TnGvcpDevice;

    uint16_t ReadMemory(const tn::gev::TnGvcpPeer &aPeer, uint32_t aAddress, uint8_t *aData, size_t aSize) override
    {
        // exchange(0) makes a silence apply once: the first read after it is set sleeps, and later
        // reads do not.
        const uint32_t lSilence = mSilenceMs.exchange(0);
        if (lSilence != 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(lSilence));
        }
        // Only description reads, at or above kXmlAddress, get the per-read delay; register reads
        // such as Width's are not slowed.
        if (aAddress >= kXmlAddress)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(mDescriptionDelayMs.load()));
        }
        return TnGvcpDevice::ReadMemory(aPeer, aAddress, aData, aSize);
    }

    // Both values are atomic because the test thread sets them while the server thread runs
    // ReadMemory.
    std::atomic<uint32_t> mDescriptionDelayMs{0};
    std::atomic<uint32_t> mSilenceMs{0};
};

class Responder : public tn::test::FreshNetworkTest
{
protected:
    void SetUp() override
    {
        // The base class sets up the network namespace and may skip the test; in that case no
        // responder is started.
        FreshNetworkTest::SetUp();
        if (IsSkipped())
        {
            return;
        }
        tn::gev::TnGvcpDeviceInfo lInfo;
        lInfo.mVersionMajor = 2;
        lInfo.SetMacValue(kMac);
        lInfo.mCurrentIP = kLoopback;
        lInfo.mSubnetMask = 0xFF000000;
        lInfo.mManufacturerName = "TarnTest";
        lInfo.mModelName = "Responder";
        lInfo.mSerialNumber = "RESP-1";
        mDevice.reset(new PacedDevice(lInfo, 0x20000));
        // Width starts at 640, the value several tests read back.
        mDevice->SetRegister(0x1000, 640);
        // The description is served from device memory at kXmlAddress under the name
        // responder.xml.
        ASSERT_TRUE(mDevice->SetLocalXml("responder.xml", kXmlAddress, Bytes(kXml)));
        ASSERT_TRUE(mServer.Start(mDevice.get(), kLoopback).IsOK());
    }

    // The server is stopped after each test, so the next test starts its own.
    void TearDown() override { mServer.Stop(); }

    TnResult Connect(TnDeviceGEV &aDevice, TnAccessType aAccess = TnAccessControl)
    {
        // Connects by the serial number given in SetUp, with control access unless a test asks for
        // another access type.
        return aDevice.Connect(TnString("RESP-1"), aAccess);
    }

    // The communication parameters hold client settings and counters, such as timeouts and
    // heartbeats, kept apart from the device's features.
    TnGenParameterArray &Settings(TnDevice &aDevice) { return *aDevice.GetCommunicationParameters(); }

    int64_t Counter(TnDevice &aDevice, const char *aName)
    {
        // Stays -1 on failure, which the EXPECT also records.
        int64_t lValue = -1;
        EXPECT_TRUE(Settings(aDevice).GetIntegerValue(TnString(aName), lValue).IsOK()) << aName;
        return lValue;
    }

    std::unique_ptr<PacedDevice> mDevice;
    tn::gev::TnGvcpServer mServer;
};

TEST_F(Responder, EventsReachTheSinksAndTheEventFeatures)
{
    TnDeviceGEV lDevice;
    RecordingSink lSink;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    // A nonzero message channel port shows that the controller gave the device somewhere to send
    // events.
    ASSERT_NE(mDevice->GetRegister(tn::gev::kRegMessageChannelPort), 0u) << "connecting opens the message channel";

    uint8_t lData[12];
    // Twelve data bytes: an 8-byte value followed by a 4-byte frame number, both big-endian as the
    // feature definitions read them.
    tn::gev::PutU64(lData, 0x1122334455667788ull);
    tn::gev::PutU32(lData + 8, 7);
    tn::gev::TnGvcpEvent lEvent;
    lEvent.mEventId = kExposureEnd;
    lEvent.mStreamChannel = 0;
    lEvent.mBlockId = 42;
    lEvent.mTimestamp = 123456789;
    // SendEvent succeeds only once the controller has acknowledged the event.
    ASSERT_TRUE(mDevice->SendEvent(lEvent, lData, sizeof(lData)).IsOK()) << "the event is acknowledged";
    // A second event carries no data and an ID that the description does not map.
    lEvent.mEventId = 0x9002;
    lEvent.mStreamChannel = 0xFFFF;
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    // Waits until the message channel has handled the pending events, so the sink's lists are
    // complete before they are checked under its lock.
    ASSERT_TRUE(lDevice.WaitForMessagingChannelIdle(2000).IsOK());

    std::lock_guard<std::mutex> lLock(lSink.mMutex);
    ASSERT_EQ(lSink.mEvents.size(), 2u);
    EXPECT_EQ(lSink.mEvents[0].mId, kExposureEnd);
    EXPECT_EQ(lSink.mEvents[0].mBlock, 42u);
    EXPECT_EQ(lSink.mEvents[0].mTimestamp, 123456789u);
    EXPECT_EQ(lSink.mEvents[0].mData, std::vector<uint8_t>(lData, lData + sizeof(lData)));
    EXPECT_EQ(lSink.mEvents[1].mId, 0x9002);
    EXPECT_EQ(lSink.mEvents[1].mChannel, 0xFFFF);
    EXPECT_FALSE(lSink.mEvents[1].mHadData);
    // Only the event the description maps reaches OnEventGenICam, with its
    // port and the features that read its data, addressed from the header on.
    ASSERT_EQ(lSink.mGenICamEvents.size(), 1u);
    // 36865 is 0x9001. The feature at port address 16 reads the first data byte, so 16 bytes come
    // before the data in the port's space. The 8 bytes from PutU64 read as 1234605616436508552,
    // which is 0x1122334455667788 in decimal, and the frame ID at address 24 reads 7.
    EXPECT_EQ(lSink.mGenICamEvents[0],
              "36865:EventExposureEndPort,EventExposureEndTimestamp=1234605616436508552,EventExposureEndFrameID=7");
    int64_t lFrame = 0;
    EXPECT_TRUE(lDevice.GetParameters()->GetIntegerValue(TnString("EventExposureEndFrameID"), lFrame).IsOK());
    EXPECT_EQ(lFrame, 7);
    // Both events are counted, whether the description maps them or not.
    EXPECT_EQ(Counter(lDevice, "EventsReceived"), 2);
}

TEST_F(Responder, AnEventSentAgainIsAcknowledgedButDeliveredOnce)
{
    TnDeviceGEV lDevice;
    RecordingSink lSink;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    tn::gev::TnGvcpEvent lEvent;
    lEvent.mEventId = 0x9005;
    // A raw event command with request ID 77, sent from a separate socket straight to the
    // controller's message channel, without going through the responder.
    std::vector<uint8_t> lCommand = tn::gev::BuildEventCmd(77, {lEvent});
    tn::gev::TnUdpSocket lSocket;
    ASSERT_TRUE(lSocket.Open(kLoopback, 0).IsOK());
    // The destination address and port that the controller wrote into the device when it opened
    // the message channel.
    const uint32_t lAddress = mDevice->GetRegister(tn::gev::kRegMessageChannelDestination);
    const uint16_t lPort = static_cast<uint16_t>(mDevice->GetRegister(tn::gev::kRegMessageChannelPort));
    // The identical command is sent twice. Each copy must be acknowledged with ID 77, yet the sink
    // must see the event only once.
    for (int lTime = 0; lTime < 2; ++lTime)
    {
        ASSERT_TRUE(lSocket.SendTo(lAddress, lPort, lCommand.data(), lCommand.size()).IsOK());
        uint8_t lAnswer[64];
        size_t lReceived = 0;
        uint32_t lFrom = 0;
        uint16_t lFromPort = 0;
        ASSERT_TRUE(lSocket.ReceiveFrom(lAnswer, sizeof(lAnswer), lReceived, lFrom, lFromPort, 1000).IsOK());
        tn::gev::TnGvcpAck lAck;
        ASSERT_TRUE(tn::gev::DecodeAck(lAnswer, lReceived, lAck));
        EXPECT_EQ(lAck.mHeader.mAcknowledge, tn::gev::kGvcpEventAck);
        EXPECT_EQ(lAck.mHeader.mAckId, 77);
    }
    ASSERT_TRUE(lDevice.WaitForMessagingChannelIdle(2000).IsOK());
    std::lock_guard<std::mutex> lLock(lSink.mMutex);
    EXPECT_EQ(lSink.mEvents.size(), 1u);
}

// A sink that fails, and one that takes its time.
class ThrowingSink : public TnDeviceEventSink
{
public:
    // Counts each call and then throws.
    void OnEvent(TnDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
    {
        ++mCalls;
        throw std::runtime_error("sink failure");
    }
    std::atomic<int> mCalls{0};
};

// Normally sleeps 300 ms to keep a callback in progress; with mUnregisterInside set, it
// unregisters itself from inside the callback instead.
class SlowSink : public TnDeviceEventSink
{
public:
    void OnEvent(TnDevice *aDevice, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
    {
        mStarted = true;
        if (mUnregisterInside)
        {
            // From inside its own callback: returns at once.
            mInsideResult = aDevice->UnregisterEventSink(this).GetCode();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        mFinished = true;
    }
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mFinished{false};
    bool mUnregisterInside = false;
    // 0xFFFF means no result has been recorded yet.
    std::atomic<uint32_t> mInsideResult{0xFFFF};
};

TEST_F(Responder, FailingSinksAndUnregisteringDuringACallback)
{
    TnDeviceGEV lDevice;
    ThrowingSink lThrowing;
    RecordingSink lRecording;
    SlowSink lSlow;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lThrowing).IsOK());
    ASSERT_TRUE(lDevice.RegisterEventSink(&lRecording).IsOK());
    // Registering the same sink a second time returns the registry's own code rather than TN_OK.
    EXPECT_EQ(lDevice.RegisterEventSink(&lRecording).GetCode(), tn::kSinkRegisteredTwice);
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSlow).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    tn::gev::TnGvcpEvent lEvent;
    lEvent.mEventId = 1;
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    // The sinks were registered in the order throwing, recording, slow. The recording sink still
    // gets the event after the throwing one failed.
    ASSERT_TRUE(lRecording.WaitFor([&] { return !lRecording.mEvents.empty(); }, 2000))
        << "a throwing sink keeps no other sink from the event";
    EXPECT_EQ(lThrowing.mCalls, 1);

    // Unregistering waits for the call in progress.
    while (!lSlow.mStarted)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop above spins until the slow callback has begun, so this unregister overlaps it. It
    // returns only after the 300 ms callback has finished, which mFinished shows.
    ASSERT_TRUE(lDevice.UnregisterEventSink(&lSlow).IsOK());
    EXPECT_TRUE(lSlow.mFinished) << "UnregisterEventSink returned while the sink was still being called";
    EXPECT_EQ(lDevice.UnregisterEventSink(&lSlow).GetCode(), TN_NOT_FOUND);

    SlowSink lSelf;
    lSelf.mUnregisterInside = true;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSelf).IsOK());
    // The event reaches lSelf, whose callback unregisters it. That call must return TN_OK instead
    // of waiting for its own callback to end.
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    ASSERT_TRUE(lDevice.WaitForMessagingChannelIdle(2000).IsOK());
    EXPECT_EQ(lSelf.mInsideResult, TN_OK);
    EXPECT_TRUE(lDevice.IsConnected()) << "the device runs on after a sink failed";
}

// A sink released from every device before its destruction: the release
// waits for the call in progress on another thread, and no device calls the
// sink afterwards.
TEST_F(Responder, ASinkReleasedFromEveryDeviceIsCalledNoMore)
{
    TnDeviceGEV lDevice, lOther;
    SlowSink lSlow;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSlow).IsOK());
    // lOther is never connected; the release must still undo this registration.
    ASSERT_TRUE(lOther.RegisterEventSink(&lSlow).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    tn::gev::TnGvcpEvent lEvent;
    lEvent.mEventId = 1;
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    while (!lSlow.mStarted)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Called while the slow callback sleeps. It waits for that callback to end and removes the
    // sink from both devices.
    TnDeviceRelease(&lSlow);
    EXPECT_TRUE(lSlow.mFinished) << "the release returned while the sink was still being called";
    EXPECT_EQ(lDevice.UnregisterEventSink(&lSlow).GetCode(), TN_NOT_FOUND);
    EXPECT_EQ(lOther.UnregisterEventSink(&lSlow).GetCode(), TN_NOT_FOUND);
    // Reset so that any later call to the sink would show.
    lSlow.mStarted = false;
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    ASSERT_TRUE(lDevice.WaitForMessagingChannelIdle(2000).IsOK());
    // The second event reached no sink.
    EXPECT_FALSE(lSlow.mStarted);
}

TEST_F(Responder, CommunicationSettingsChangeTheClient)
{
    TnDeviceGEV lDevice;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    TnGenParameterArray &lSettings = Settings(lDevice);
    // A short answer timeout with no retries: any reply slower than 100 ms fails unless the device
    // announces it as pending.
    ASSERT_TRUE(lSettings.SetIntegerValue(TnString("AnswerTimeout"), 100).IsOK());
    ASSERT_TRUE(lSettings.SetIntegerValue(TnString("CommandRetryCount"), 0).IsOK());
    // 1000 is beyond the limit for a read packet, so the setting is refused.
    EXPECT_FALSE(lSettings.SetIntegerValue(TnString("ReadMemoryPacketSize"), 1000).IsOK()) << "beyond the limit";

    // A slow write the device announces with a pending answer succeeds...
    mDevice->SetSlowWrites(500, 300);
    // The two SetSlowWrites calls share 300 as their second argument. Only the nonzero first
    // argument above makes the device announce the write as pending, so this write outlasts the
    // 100 ms timeout and still succeeds.
    ASSERT_TRUE(lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 800).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x1000), 800u);
    EXPECT_GE(Counter(lDevice, "PendingAcknowledges"), 1);
    // ... one it does not announce outlasts the answer timeout ...
    mDevice->SetSlowWrites(0, 300);
    // With no pending answer and no retry, one timeout is counted and no retry.
    const TnResult lLate = lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 900);
    EXPECT_EQ(lLate.GetCode(), TN_TIMEOUT) << Describe(lLate);
    EXPECT_EQ(Counter(lDevice, "CommandTimeouts"), 1);
    EXPECT_EQ(Counter(lDevice, "CommandRetries"), 0);
    // ... and passes with a longer one.
    ASSERT_TRUE(lSettings.SetIntegerValue(TnString("AnswerTimeout"), 1000).IsOK());
    // Waits out the late answer to the timed-out write, so it is not taken as the reply to the
    // next command.
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the late answer of the last write
    EXPECT_TRUE(lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 1000).IsOK());
    // Retries: the device answers a repeated command once it is done.
    ASSERT_TRUE(lSettings.SetIntegerValue(TnString("AnswerTimeout"), 150).IsOK());
    // At 150 ms per attempt the first attempt still times out. With three retries allowed, a
    // repeated command gets its answer once the slow write is done.
    ASSERT_TRUE(lSettings.SetIntegerValue(TnString("CommandRetryCount"), 3).IsOK());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 1100).IsOK());
    EXPECT_GE(Counter(lDevice, "CommandRetries"), 1);
    // Writes are instant again for the rest of the test.
    mDevice->SetSlowWrites(0, 0);
    EXPECT_TRUE(lDevice.IsConnected());

    // Without the message channel the device is not told where events go.
    ASSERT_TRUE(lDevice.Disconnect().IsOK());
    // Disconnection sets the message channel port back to 0.
    EXPECT_EQ(mDevice->GetRegister(tn::gev::kRegMessageChannelPort), 0u) << "closed on disconnection";
    // The setting is changed while disconnected and takes effect at the next Connect.
    ASSERT_TRUE(lSettings.SetBooleanValue(TnString("MessageChannelEnabled"), false).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    EXPECT_EQ(mDevice->GetRegister(tn::gev::kRegMessageChannelPort), 0u);
    tn::gev::TnGvcpPeer lController;
    // Control is still held even without a message channel.
    EXPECT_TRUE(mDevice->GetController(lController));
}

TEST_F(Responder, AHeartbeatTimeoutTheProgramWritesIsFollowed)
{
    // Shorter than the heartbeat interval the device's first timeout (3 s)
    // called for, written as a register or as memory (as features write).
    TnDeviceGEV lDevice;
    RecordingSink lSink;
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    // Runs twice, once writing the register and once writing the same 4 bytes as memory. The
    // controller must notice the new timeout either way.
    for (const bool lAsMemory : {false, true})
    {
        ASSERT_TRUE(Connect(lDevice).IsOK());
        // 400 in big-endian order: 0x00 0x00 0x01 0x90.
        const uint8_t lBytes[4] = {0, 0, 400 >> 8, 400 & 0xFF};
        const TnResult lWritten = lAsMemory ? lDevice.WriteMemory(tn::gev::kRegHeartbeatTimeout, lBytes, 4)
                                            : lDevice.WriteRegister(tn::gev::kRegHeartbeatTimeout, 400);
        ASSERT_TRUE(lWritten.IsOK()) << Describe(lWritten);
        ASSERT_EQ(mDevice->GetRegister(tn::gev::kRegHeartbeatTimeout), 400u);
        // The device looks at its heartbeat as often as a real one would.
        for (int lLook = 0; lLook < 75; ++lLook)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            mDevice->CheckHeartbeat();
        }
        // The 75 checks, 20 ms apart, span 1.5 s, nearly four 400 ms timeouts. The controller must
        // have shortened its heartbeat interval to keep control through them.
        tn::gev::TnGvcpPeer lController;
        EXPECT_TRUE(mDevice->GetController(lController)) << "the device kept the session";
        EXPECT_TRUE(lDevice.IsConnected());
        EXPECT_EQ(lSink.mDisconnects, 0);
        ASSERT_TRUE(lDevice.Disconnect().IsOK());
        // Restores the 3000 ms default before the next round.
        mDevice->SetHeartbeatTimeout(3000);
    }
    EXPECT_TRUE(lDevice.UnregisterEventSink(&lSink).IsOK());
}

TEST_F(Responder, ASlowDescriptionReadKeepsTheDeviceAndTheHeartbeatAlive)
{
    // A description in 64 reads, each 25 ms late: the read takes twice the
    // device's heartbeat timeout, and the heartbeat waits for the channel
    // meanwhile. Every read answered tells that the device heard us.
    std::string lLong(kXml);
    // A 32 KiB comment makes the description long enough for 64 reads in the default 512-byte
    // packets. At 25 ms each that is 1.6 s, twice the 800 ms heartbeat timeout.
    lLong.insert(lLong.rfind("</RegisterDescription>"), "<!-- " + std::string(32 * 1024, 'x') + " -->\n");
    ASSERT_TRUE(mDevice->SetLocalXml("responder.xml", kXmlAddress, Bytes(lLong)));
    mDevice->SetHeartbeatTimeout(800);
    mDevice->mDescriptionDelayMs = 25;
    TnDeviceGEV lDevice;
    const TnResult lConnected = Connect(lDevice);
    ASSERT_TRUE(lConnected.IsOK()) << Describe(lConnected);
    // The delay is cleared before the checks, so later reads are fast.
    mDevice->mDescriptionDelayMs = 0;
    EXPECT_TRUE(lDevice.IsConnected());
    tn::gev::TnGvcpPeer lController;
    EXPECT_TRUE(mDevice->GetController(lController));
    // At least one command is sent per description packet.
    EXPECT_GE(Counter(lDevice, "CommandsSent"), 64);
}

TEST_F(Responder, AControllerThatJudgedTheLinkLostGivesControlBack)
{
    // The device falls silent for longer than its heartbeat timeout, then
    // hears again (its answers, not our commands, were lost): the
    // controller judges the link lost, and its disconnection still tells
    // the device to let go, which otherwise holds control until its own
    // heartbeat check, from every controller.
    mDevice->SetHeartbeatTimeout(500);
    TnDeviceGEV lDevice;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    // The next read the device handles sleeps 2 s, four times its 500 ms timeout, so the
    // controller hears nothing back in that time.
    mDevice->mSilenceMs = 2000;
    // Polls for up to 10 s for the controller to give up on the link.
    for (int lWait = 0; lWait < 1000 && lDevice.IsConnected(); ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(lDevice.IsConnected()) << "the heartbeat went unanswered for four times the device's timeout";
    // Disconnecting a lost link still succeeds and still tells the device to release control.
    EXPECT_TRUE(lDevice.Disconnect().IsOK());
    tn::gev::TnGvcpPeer lController;
    // Polls for up to 10 s for the device to drop its controller.
    for (int lWait = 0; lWait < 1000 && mDevice->GetController(lController); ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(mDevice->GetController(lController)) << "control was given back";
    TnDeviceGEV lNext;
    EXPECT_TRUE(Connect(lNext).IsOK());
}

TEST_F(Responder, ThreadsAndHeartbeatShareTheControlChannel)
{
    TnDeviceGEV lDevice;
    // A 20 ms heartbeat interval, set before Connect, so heartbeats compete often with the
    // threads' commands.
    ASSERT_TRUE(Settings(lDevice).SetIntegerValue(TnString("HeartbeatInterval"), 20).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    std::atomic<int> lFailures{0};
    std::atomic<bool> lStop{false};
    std::vector<std::thread> lThreads;
    for (int lThread = 0; lThread < 4; ++lThread)
    {
        // Each thread writes and reads back its own register, 0x1100 plus 4 per thread. A mismatch
        // can then only come from answers crossed between threads.
        lThreads.emplace_back([&, lThread] {
            for (uint32_t lRound = 0; !lStop; ++lRound)
            {
                uint32_t lValue = 0;
                const int64_t lAddress = 0x1100 + 4 * lThread;
                if (!lDevice.WriteRegister(lAddress, lRound).IsOK() || !lDevice.ReadRegister(lAddress, lValue).IsOK() ||
                    lValue != lRound)
                {
                    ++lFailures;
                }
            }
        });
    }
    // Busy callers keep the channel full; heartbeats still get their turns.
    const int64_t lBefore = Counter(lDevice, "HeartbeatsSent");
    // Allows up to 3 s for five more heartbeats while the threads keep the channel busy.
    for (int lWait = 0; lWait < 300 && Counter(lDevice, "HeartbeatsSent") < lBefore + 5; ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    lStop = true;
    for (std::thread &lThread : lThreads)
    {
        lThread.join();
    }
    EXPECT_EQ(lFailures, 0);
    EXPECT_GE(Counter(lDevice, "HeartbeatsSent"), lBefore + 5);
    // No command timed out, so every caller got its own answer.
    EXPECT_EQ(Counter(lDevice, "CommandTimeouts"), 0);
    EXPECT_TRUE(lDevice.IsConnected());
}

TEST_F(Responder, PacketLimitsOfTheDevice)
{
    // Limits the responder to 256 bytes per memory read and per memory write.
    mServer.SetMemoryLimits(256, 256);
    TnDeviceGEV lDevice;
    const TnResult lRefused = Connect(lDevice);
    EXPECT_FALSE(lRefused.IsOK()) << "reading the description in 512-byte pieces must fail here";
    ASSERT_TRUE(Settings(lDevice).SetIntegerValue(TnString("ReadMemoryPacketSize"), 256).IsOK());
    ASSERT_TRUE(Settings(lDevice).SetIntegerValue(TnString("WriteMemoryPacketSize"), 256).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    // Writes in whole words, reads of any alignment, both in 256-byte pieces.
    std::vector<uint8_t> lBlock(1000);
    for (size_t lIndex = 0; lIndex < lBlock.size(); ++lIndex)
    {
        lBlock[lIndex] = static_cast<uint8_t>(lIndex * 7);
    }
    // 1000 bytes is a multiple of 4, as writes require, and goes out as 256, 256, 256 and 232
    // bytes.
    ASSERT_TRUE(lDevice.WriteMemory(0x4000, lBlock.data(), static_cast<int64_t>(lBlock.size())).IsOK());
    std::vector<uint8_t> lBack(lBlock.size());
    // Peek reads the device's memory directly, showing what actually arrived.
    ASSERT_TRUE(mDevice->Peek(0x4000, lBack.data(), lBack.size()));
    EXPECT_EQ(lBack, lBlock);
    lBack.assign(lBlock.size() - 2, 0);
    // 998 bytes from the unaligned address 0x4001, spread over several 256-byte pieces.
    ASSERT_TRUE(lDevice.ReadMemory(0x4001, lBack.data(), static_cast<int64_t>(lBack.size())).IsOK());
    EXPECT_EQ(lBack, std::vector<uint8_t>(lBlock.begin() + 1, lBlock.end() - 1));
}

TEST_F(Responder, DescriptionLocations)
{
    // Zipped in device memory.
    const std::vector<uint8_t> lZip = Zip("responder.xml", kXml);
    // The archive holds responder.xml, which the controller must unzip to build the features.
    ASSERT_TRUE(mDevice->SetLocalXml("responder.zip", kXmlAddress, lZip));
    TnDeviceGEV lDevice;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    TnString lName;
    ASSERT_TRUE(lDevice.GetDefaultGenICamXMLFilename(lName).IsOK());
    // The reported file name is the archive's, as stored on the device.
    EXPECT_EQ(tn::ToString(lName), "responder.zip");
    char lPath[] = "/tmp/tn-device-zip-XXXXXX";
    const int lHandle = mkstemp(lPath);
    ASSERT_GE(lHandle, 0);
    close(lHandle);
    ASSERT_TRUE(lDevice.DumpGenICamXML(TnString(lPath)).IsOK());
    std::ifstream lDumped(lPath, std::ios::binary);
    // DumpGenICamXML writes the description in the form the device keeps it, here the zip bytes,
    // compared whole.
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(lDumped), {}), lZip) << "the archive as stored";
    int64_t lWidth = 0;
    EXPECT_TRUE(lDevice.GetParameters()->GetIntegerValue(TnString("Width"), lWidth).IsOK());
    EXPECT_EQ(lWidth, 640);
    lDevice.Disconnect();

    // A file of this host.
    {
        // Reuses the temporary path for a plain XML file.
        std::ofstream lFile(lPath, std::ios::binary | std::ios::trunc);
        lFile << kXml;
    }
    // lPath + 1 drops the path's leading slash, because the URL already ends in three slashes.
    mDevice->SetFirstUrl(std::string("File:///") + (lPath + 1));
    ASSERT_TRUE(Connect(lDevice).IsOK());
    // A Width node exists only if the description was read from that file.
    EXPECT_NE(lDevice.GetParameters()->GetInteger(TnString("Width")), nullptr);
    lDevice.Disconnect();
    unlink(lPath);

    // A web server: not supported, said so.
    mDevice->SetFirstUrl("http://example.invalid/responder.xml");
    // The http URL is not fetched: the error names it, and no connection is made.
    const TnResult lHttp = Connect(lDevice);
    EXPECT_EQ(lHttp.GetCode(), TN_NOT_SUPPORTED);
    EXPECT_NE(tn::ToString(lHttp.GetDescription()).find("http://example.invalid/responder.xml"), std::string::npos);
    EXPECT_FALSE(lDevice.IsConnected());
}

TEST_F(Responder, NoCommandGoesToAnAddressNoDeviceHas)
{
    // Device information made by hand, as a program may make it.
    for (const auto &lCase : {std::make_pair(0xE0000001u, "multicast"), std::make_pair(0xFFFFFFFFu, "reserved"),
                              std::make_pair(0x7FFFFFFFu, "broadcast"), std::make_pair(0x7F000000u, "network")})
    {
        TnDeviceInfoGEV lInfo;
        lInfo.mIPAddress = lCase.first;
        lInfo.mSubnetMask = 0xFF000000u;
        lInfo.mLocalAddress = kLoopback;
        TnDeviceGEV lDevice;
        // Refused before any command is sent.
        const TnResult lResult = lDevice.Connect(&lInfo);
        EXPECT_EQ(lResult.GetCode(), TN_INVALID_PARAMETER) << lCase.second;
        EXPECT_NE(tn::ToString(lResult.GetDescription()).find(std::string("(") + lCase.second + ")"), std::string::npos)
            << Describe(lResult);
        EXPECT_FALSE(lDevice.IsConnected());
    }
}

TEST_F(Responder, StreamChannelRegistersAndPacketSize)
{
    using namespace tn::gev;
    TnDeviceGEV lDevice;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    ASSERT_TRUE(lDevice.SetStreamDestination(TnString("127.0.0.1"), 5000).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x0D18), kLoopback);
    EXPECT_EQ(mDevice->GetRegister(0x0D00) & 0xFFFF, 5000u);
    // Stream channel 1 is refused, and so is text that is not an address.
    EXPECT_EQ(lDevice.SetStreamDestination(TnString("127.0.0.1"), 5000, 1).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lDevice.SetStreamDestination(TnString("no address"), 5000).GetCode(), TN_INVALID_PARAMETER);

    mDevice->SetPathMtu(1500);
    // With a 1500-byte path the packet size settles at 1500. The destination, changed during
    // negotiation, is expected back at its previous values.
    ASSERT_TRUE(lDevice.NegotiatePacketSize().IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x0D04) & 0xFFFF, 1500u);
    EXPECT_EQ(mDevice->GetRegister(0x0D18), kLoopback) << "the destination is put back";
    EXPECT_EQ(mDevice->GetRegister(0x0D00) & 0xFFFF, 5000u);
    mDevice->SetPathMtu(9000);
    // The second argument, 1400, is the size left in place when negotiation fails. Here a 9000
    // path MTU lets the size settle at 9000.
    ASSERT_TRUE(lDevice.NegotiatePacketSize(0, 1400).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x0D04) & 0xFFFF, 9000u);
    mDevice->SetPathMtu(0); // nothing gets through
    EXPECT_FALSE(lDevice.NegotiatePacketSize(0, 1400).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x0D04) & 0xFFFF, 1400u) << "the default packet size";
    // An explicit size goes into the same register.
    ASSERT_TRUE(lDevice.SetPacketSize(1200).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x0D04) & 0xFFFF, 1200u);

    // Resetting clears both the address and the port to 0.
    ASSERT_TRUE(lDevice.ResetStreamDestination().IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x0D18), 0u);
    EXPECT_EQ(mDevice->GetRegister(0x0D00) & 0xFFFF, 0u);

    // Enabling the stream sets TLParamsLocked, at 0x1008 in kXml, to 1; disabling sets it back to
    // 0.
    ASSERT_TRUE(lDevice.StreamEnable().IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x1008), 1u);
    ASSERT_TRUE(lDevice.StreamDisable().IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x1008), 0u);
    EXPECT_EQ(lDevice.StreamEnable(1).GetCode(), TN_INVALID_PARAMETER);

    // A write without acknowledgement returns at once and still lands.
    ASSERT_TRUE(lDevice.WriteRegister(0x1000, 1234, false).IsOK());
    // The false argument asks for no acknowledgement, so the test polls for up to 1 s for the
    // value to land.
    for (int lWait = 0; lWait < 100 && mDevice->GetRegister(0x1000) != 1234; ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mDevice->GetRegister(0x1000), 1234u);
    uint32_t lValue = 0;
    ASSERT_TRUE(lDevice.ReadRegister(0x1000, lValue).IsOK());
    EXPECT_EQ(lValue, 1234u);
}

TEST_F(Responder, AccessTypesAndForceIP)
{
    TnDeviceGEV lOwner;
    // Exclusive access keeps every other controller out, even read-only ones.
    ASSERT_TRUE(Connect(lOwner, TnAccessExclusive).IsOK());
    TnAccessType lAccess = TnAccessUnknown;
    ASSERT_TRUE(TnDeviceGEV::GetAccessType(TnString("127.0.0.1"), lAccess).IsOK());
    EXPECT_EQ(lAccess, TnAccessExclusive);
    TnDeviceGEV lOther;
    const TnResult lRefused = Connect(lOther, TnAccessControl);
    EXPECT_NE(tn::ToString(lRefused.GetDescription()).find("GEV_STATUS_ACCESS_DENIED"), std::string::npos)
        << Describe(lRefused);
    EXPECT_FALSE(Connect(lOther, TnAccessReadOnly).IsOK()) << "exclusive privilege keeps others from reading";
    // Another application's force IP leaves the owner's session and address.
    const TnResult lForced = TnDeviceGEV::SetIPConfiguration(TnString("02:50:c2:00:12:34"), TnString("127.0.0.1"),
                                                             TnString("255.255.0.0"));
    // Force IP is denied while another controller holds exclusive access, and the mask keeps its
    // 255.0.0.0.
    EXPECT_NE(tn::ToString(lForced.GetDescription()).find("GEV_STATUS_ACCESS_DENIED"), std::string::npos)
        << Describe(lForced);
    EXPECT_EQ(mDevice->GetRegister(tn::gev::kRegCurrentSubnetMask), 0xFF000000u);
    ASSERT_TRUE(lOwner.Disconnect().IsOK());
    ASSERT_TRUE(TnDeviceGEV::GetAccessType(TnString("127.0.0.1"), lAccess).IsOK());
    // After the owner disconnects nobody holds the device, so the access is open.
    EXPECT_EQ(lAccess, TnAccessOpen);

    // Without control nobody writes, though nobody holds control.
    ASSERT_TRUE(Connect(lOther, TnAccessOpen).IsOK());
    // Open access connects without control. The device refuses the write, so Width stays 640.
    EXPECT_FALSE(lOther.WriteRegister(0x1000, 320).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x1000), 640u);
    lOther.Disconnect();

    // Read-only access refuses writes in the controller itself.
    ASSERT_TRUE(Connect(lOther, TnAccessReadOnly).IsOK());
    // Read-only access refuses the write in the client itself, as TN_STATE_ERROR, before anything
    // is sent.
    EXPECT_EQ(lOther.WriteRegister(0x1000, 1).GetCode(), TN_STATE_ERROR);
    EXPECT_FALSE(lOther.GetParameters()->SetIntegerValue(TnString("Width"), 320).IsOK());
    EXPECT_EQ(mDevice->GetRegister(0x1000), 640u);
    lOther.Disconnect();

    ASSERT_TRUE(TnDeviceGEV::SetIPConfiguration(TnString("02:50:c2:00:12:34"), TnString("127.0.0.1"),
                                                TnString("255.255.0.0"), TnString("127.0.0.254"))
                    .IsOK());
    EXPECT_EQ(mDevice->GetRegister(tn::gev::kRegCurrentSubnetMask), 0xFFFF0000u);
    EXPECT_EQ(mDevice->GetRegister(tn::gev::kRegCurrentGateway), 0x7F0000FEu);
    // A MAC that no device has is not found, and text that is not a MAC is refused.
    EXPECT_EQ(TnDeviceGEV::SetIPConfiguration(TnString("02:50:c2:00:99:99"), TnString("127.0.0.1")).GetCode(),
              TN_NOT_FOUND);
    EXPECT_EQ(TnDeviceGEV::SetIPConfiguration(TnString("not a mac"), TnString("127.0.0.1")).GetCode(),
              TN_INVALID_PARAMETER);
}

TEST_F(Responder, PortAccessesAreReportedToSinks)
{
    TnDeviceGEV lDevice;
    RecordingSink lSink;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    // The sink is registered after Connect, so the description reads made during connection are
    // not recorded. The first recorded read is therefore Width's register at 0x1000, 4 bytes long.
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    int64_t lWidth = 0;
    ASSERT_TRUE(lDevice.GetParameters()->GetIntegerValue(TnString("Width"), lWidth).IsOK());
    ASSERT_TRUE(lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 320).IsOK());
    ASSERT_TRUE(lDevice.UnregisterEventSink(&lSink).IsOK());
    std::lock_guard<std::mutex> lLock(lSink.mMutex);
    ASSERT_FALSE(lSink.mReads.empty());
    EXPECT_EQ(lSink.mReads[0], (std::pair<int64_t, int64_t>(0x1000, 4)));
    // Exactly one write is recorded: setting Width.
    ASSERT_EQ(lSink.mWrites.size(), 1u);
    EXPECT_EQ(lSink.mWrites[0], (std::pair<int64_t, int64_t>(0x1000, 4)));
}
} // namespace

namespace
{
// Records the last event ID and the last parameter name reported through the adapter.
class AdapterSink : public ITnDeviceEventSink
{
public:
    void OnLinkDisconnected() override {}
    void OnEvent(uint16_t aEventID, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
    {
        mEvent = aEventID;
    }
    void OnParameterUpdate(const TnString &aParameterName) override { mUpdated = tn::ToString(aParameterName); }
    // Atomic because events arrive on the message channel's thread.
    std::atomic<int> mEvent{0};
    std::string mUpdated;
};

TEST_F(Responder, TheAdapterDrivesTheDeviceByName)
{
    TnDeviceGEV lDevice;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    // The adapter wraps the connected device and answers by feature name.
    TnDeviceAdapter lAdapter(&lDevice);
    EXPECT_TRUE(lAdapter.IsConnected());
    EXPECT_TRUE(lAdapter.IsGigEVision());
    EXPECT_FALSE(lAdapter.IsUSB3Vision());
    EXPECT_TRUE(lAdapter.IsGenIntegerInNodeMap(TnString("Width")));
    EXPECT_FALSE(lAdapter.IsGenEnumInNodeMap(TnString("Width")));
    EXPECT_TRUE(lAdapter.IsGenWritable(TnString("Width")));
    EXPECT_FALSE(lAdapter.IsGenReadable(TnString("NoSuchFeature")));
    int64_t lWidth = 0;
    ASSERT_TRUE(lAdapter.GetGenIntegerValue(TnString("Width"), lWidth).IsOK());
    EXPECT_EQ(lWidth, 640);
    // An unknown feature is not readable, and reading it gives TN_NOT_FOUND.
    EXPECT_EQ(lAdapter.GetGenIntegerValue(TnString("NoSuchFeature"), lWidth).GetCode(), TN_NOT_FOUND);
    // Register accesses pass straight through to the device.
    ASSERT_TRUE(lAdapter.WriteRegister(0x1000, 720).IsOK());
    uint32_t lValue = 0;
    ASSERT_TRUE(lAdapter.ReadRegister(0x1000, lValue).IsOK());
    EXPECT_EQ(lValue, 720u);
    EXPECT_EQ(mDevice->GetRegister(0x1000), 720u);
    TnString lText;
    ASSERT_TRUE(lAdapter.GetGenStringValue(TnString("DeviceVendorName"), lText).IsOK());
    EXPECT_EQ(tn::ToString(lText), "TarnTest");

    AdapterSink lSink;
    ASSERT_TRUE(lAdapter.RegisterEventSink(&lSink).IsOK());
    EXPECT_EQ(lAdapter.RegisterEventSink(&lSink).GetCode(), tn::kSinkRegisteredTwice);
    // With an invalidator on Width, a write to Width, even one made directly on the device's
    // parameters, reaches the sink as OnParameterUpdate.
    ASSERT_TRUE(lAdapter.RegisterGenInvalidator(TnString("Width")).IsOK());
    ASSERT_TRUE(lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 800).IsOK());
    EXPECT_EQ(lSink.mUpdated, "Width");
    tn::gev::TnGvcpEvent lEvent;
    lEvent.mEventId = 0x1234;
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    // Events reach adapter sinks with their ID.
    ASSERT_TRUE(lAdapter.WaitForMessagingChannelIdle(2000).IsOK());
    EXPECT_EQ(lSink.mEvent, 0x1234);
    ASSERT_TRUE(lAdapter.UnregisterGenInvalidator(TnString("Width")).IsOK());
    ASSERT_TRUE(lAdapter.UnregisterEventSink(&lSink).IsOK());
    EXPECT_EQ(lAdapter.UnregisterEventSink(&lSink).GetCode(), TN_NOT_FOUND);

    // No device offers a serial port here.
    TnDeviceSerialPort lPort;
    // The responder's description has no serial port features, so a serial port cannot be opened
    // through the adapter.
    EXPECT_FALSE(TnDeviceSerialPort::IsSupported(&lAdapter, TnDeviceSerial0));
    EXPECT_EQ(lPort.Open(&lAdapter, TnDeviceSerial0).GetCode(), TN_NOT_SUPPORTED);
    EXPECT_EQ(lPort.Open(nullptr, TnDeviceSerial0).GetCode(), TN_INVALID_PARAMETER);
    lDevice.Disconnect();
    // Once the device is disconnected, Open reports that instead of a lack of support.
    EXPECT_EQ(lPort.Open(&lAdapter, TnDeviceSerial0).GetCode(), TN_NOT_CONNECTED);
}

TEST_F(Responder, AdaptersAndDevicesEndInEitherOrder)
{
    // An adapter that goes first takes its invalidators with it: the
    // feature no longer knows it.
    TnDeviceGEV lDevice;
    ASSERT_TRUE(Connect(lDevice).IsOK());
    TnGenParameter *lWidth = lDevice.GetParameters()->Get(TnString("Width"));
    ASSERT_NE(lWidth, nullptr);
    TnDeviceAdapter *lFirst = new TnDeviceAdapter(&lDevice);
    ASSERT_TRUE(lFirst->RegisterGenInvalidator(TnString("Width")).IsOK());
    // The adapter is itself a TnGenEventSink. This pointer is kept only to ask the feature about
    // it after deletion.
    TnGenEventSink *lGone = lFirst;
    delete lFirst;
    // Deleting the adapter removed its invalidator, so the later write to Width calls nothing that
    // was freed.
    EXPECT_EQ(lWidth->UnregisterEventSink(lGone).GetCode(), TN_NOT_FOUND);
    EXPECT_TRUE(lDevice.GetParameters()->SetIntegerValue(TnString("Width"), 800).IsOK());

    // A device that goes first leaves its adapters disconnected.
    TnDeviceGEV *lSecond = new TnDeviceGEV;
    // lDevice gives up control so that lSecond can connect.
    ASSERT_TRUE(lDevice.Disconnect().IsOK());
    ASSERT_TRUE(Connect(*lSecond).IsOK());
    TnDeviceAdapter lAdapter(lSecond);
    ASSERT_TRUE(lAdapter.RegisterGenInvalidator(TnString("Width")).IsOK());
    // The device is deleted while the adapter still exists. The adapter then reports itself
    // disconnected and finds no features.
    delete lSecond;
    EXPECT_FALSE(lAdapter.IsConnected());
    EXPECT_FALSE(lAdapter.IsGenIntegerInNodeMap(TnString("Width")));
    uint32_t lValue = 0;
    EXPECT_EQ(lAdapter.ReadRegister(0x1000, lValue).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lAdapter.RegisterGenInvalidator(TnString("Width")).GetCode(), TN_NOT_FOUND);
}

TEST_F(Responder, ASinkDestroyedWhileRegisteredIsLetGoOf)
{
    TnDeviceGEV lDevice;
    RecordingSink *lSink = new RecordingSink;
    RecordingSink lStays;
    ASSERT_TRUE(lDevice.RegisterEventSink(lSink).IsOK());
    ASSERT_TRUE(lDevice.RegisterEventSink(&lStays).IsOK());
    ASSERT_TRUE(Connect(lDevice).IsOK());
    TnDeviceEventSink *lGone = lSink;
    // A sink deleted while registered takes itself out of the device's list: unregistering it
    // afterwards finds nothing, and the next event reaches only lStays.
    delete lSink;
    EXPECT_EQ(lDevice.UnregisterEventSink(lGone).GetCode(), TN_NOT_FOUND);
    tn::gev::TnGvcpEvent lEvent;
    lEvent.mEventId = 0x9003;
    ASSERT_TRUE(mDevice->SendEvent(lEvent).IsOK());
    ASSERT_TRUE(lDevice.WaitForMessagingChannelIdle(2000).IsOK());
    EXPECT_EQ(lStays.mEvents.size(), 1u);
    EXPECT_TRUE(lDevice.UnregisterEventSink(&lStays).IsOK());
}

TEST_F(Responder, FreeReleasesOnlyWhatTheFactoryMade)
{
    TnResult lResult;
    // The factory connects by serial number and owns the object it returns.
    TnDevice *lMade = TnDevice::CreateAndConnect(TnString("RESP-1"), &lResult);
    ASSERT_NE(lMade, nullptr) << Describe(lResult);
    TnDeviceAdapter lAdapter(lMade);
    // Free releases only pointers the factory handed out and has not freed yet. It disconnects the
    // device, which the adapter then reports, and gives control back.
    TnDevice::Free(lMade);
    EXPECT_FALSE(lAdapter.IsConnected());
    TnDevice::Free(lMade); // freed already: left alone
    // Control was given back, so that another controller may take it.
    TnDeviceGEV lOwn;
    EXPECT_TRUE(Connect(lOwn).IsOK());
    TnDevice::Free(&lOwn); // not the factory's: left alone
    EXPECT_TRUE(lOwn.IsConnected());
    // A null pointer is accepted and ignored.
    TnDevice::Free(nullptr);
}
} // namespace
