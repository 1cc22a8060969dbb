// The control client, the responder and discovery talking to each other over
// loopback addresses.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TnGevAddress.h"
#include "TnGevBytes.h"
#include "TnGvcp.h"
#include "TnGvcpClient.h"
#include "TnGvcpDiscovery.h"
#include "TnGvcpServer.h"
#include "TnTestDevices.h"
#include "TnTestNetwork.h"
#include "TnText.h"
#include "TnUdpSocket.h"

using namespace tn::gev;

namespace
{
constexpr uint32_t kLoopback = 0x7F000001;
// Where MemoryDevice writes the patterned description bytes. The URL it stores spells this address
// and kXmlLength in hex ("10000" and "3e67"), so changing either constant means changing that
// string too.
constexpr uint32_t kXmlAddress = 0x10000;
constexpr uint32_t kXmlLength = 0x3E67; // not a whole number of words or chunks
// MemoryDevice::ReadMemory throws for a read that starts exactly at this address. A read that
// starts earlier and only covers it passes through.
constexpr uint32_t kThrowingAddress = 0xBAD0;

// Registering at static initialisation makes gtest run the environment's setup before any test.
// gtest owns and deletes the environment. The pointer is kept only so that the call happens.
const ::testing::Environment *gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tn::test::PrivateNetworkEnvironment);

TnGvcpDeviceInfo Description(uint64_t aMac, const char *aSerial)
{
    TnGvcpDeviceInfo lInfo;
    lInfo.mVersionMajor = 2;
    lInfo.mVersionMinor = 0;
    lInfo.SetMacValue(aMac);
    // Both LLA and DHCP are offered, and LLA is the current configuration.
    lInfo.mSupportedIPConfig = kIPConfigLla | kIPConfigDhcp;
    lInfo.mCurrentIPConfig = kIPConfigLla;
    lInfo.mCurrentIP = kLoopback;
    lInfo.mSubnetMask = 0xFF000000;
    lInfo.mManufacturerName = "Tarn Test";
    lInfo.mModelName = "Memory";
    lInfo.mDeviceVersion = "1.0";
    lInfo.mSerialNumber = aSerial;
    return lInfo;
}

// A device whose registers are plain memory: the description's region holds
// patterned bytes, one register fails by throwing, and the first two
// bootstrap registers are write-protected.
class MemoryDevice : public tn::test::MemoryDevice
{
public:
    // 0x20000 bytes of memory hold the description region: 0x10000 + 0x3E67 = 0x13E67. A read at
    // 0x30000 lies past the end, which the refusal test relies on.
    explicit MemoryDevice(uint64_t aMac = 0x0250C2000001ull, const char *aSerial = "SN-1")
        : tn::test::MemoryDevice(Description(aMac, aSerial), 0x20000)
    {
        // Protects the eight bytes below address 8, the two 4-byte bootstrap registers at 0 and 4.
        // Because of this, the concatenated write to 0x0004 in the refusal test fails with
        // write-protect.
        ProtectBelow(8);
        const std::string lUrl = "Local:memory.xml;10000;3e67";
        Write(kRegFirstUrl, lUrl.data(), lUrl.size());
        std::vector<uint8_t> lPattern(kXmlLength);
        for (uint32_t lIndex = 0; lIndex < kXmlLength; ++lIndex)
        {
            // Bytes differ across 256-byte blocks, so a chunk read at a shifted offset fails the
            // comparison. Index 0 gives 0, while index 256 gives 256*7+1 = 1793, stored as 1.
            // Without the shift term, index 256 would also give 0.
            lPattern[lIndex] = static_cast<uint8_t>(lIndex * 7 + (lIndex >> 8));
        }
        Write(kXmlAddress, lPattern.data(), lPattern.size());
    }

    // Only this read path is overridden. The exception leaves the device unhandled, and the
    // refusal test expects the responder to answer kGvcpStatusError and keep serving.
    uint16_t ReadMemory(const TnGvcpPeer &aPeer, uint32_t aAddress, uint8_t *aData, size_t aSize) override
    {
        if (aAddress == kThrowingAddress)
        {
            throw std::runtime_error("register map failure");
        }
        return tn::test::MemoryDevice::ReadMemory(aPeer, aAddress, aData, aSize);
    }
};

// A device played by the test: a socket and a script run on its own thread.
class ScriptedDevice
{
public:
    // Port 0 lets the system pick a free port, and tests read it through GetPort. A failed open is
    // recorded as a test failure, but the object is still built.
    explicit ScriptedDevice(uint32_t aAddress = kLoopback)
    {
        EXPECT_TRUE(mSocket.Open(aAddress, 0).IsOK());
    }

    // The join must happen here, in the body. Members are destroyed after it, so the script thread
    // never outlives the socket and peer fields it uses. Each Receive gives up after its timeout,
    // which bounds how long the join can wait.
    ~ScriptedDevice()
    {
        if (mThread.joinable())
        {
            mThread.join();
        }
    }

    // Captures this and a copy of the script. Call it once per object: assigning a new thread over
    // a joinable one makes std::thread call std::terminate.
    void Run(std::function<void(ScriptedDevice &)> aScript)
    {
        mThread = std::thread([this, aScript] { aScript(*this); });
    }

    // The next command, or false after aTimeoutMs.
    bool Receive(TnGvcpCommandHeader &aHeader, std::vector<uint8_t> &aPacket, uint32_t aTimeoutMs = 2000)
    {
        // Leaves room for 2048 bytes. A longer datagram makes ReceiveFrom report
        // TN_BUFFER_TOO_SMALL instead of OK, so Receive returns false.
        aPacket.resize(2048);
        size_t lSize = 0;
        // Also records the sender's address and port in mPeer and mPeerPort. Send and SendFrom
        // then answer whoever sent the latest command; before the first Receive both are 0.
        if (!mSocket.ReceiveFrom(aPacket.data(), aPacket.size(), lSize, mPeer, mPeerPort, aTimeoutMs).IsOK())
        {
            return false;
        }
        // Shrinks the packet to the datagram's real size, so DecodeCommand sees no trailing zeros.
        aPacket.resize(lSize);
        TnGvcpCommand lCommand;
        // A datagram that is not a command is treated like a timeout, so scripts simply return.
        if (!DecodeCommand(aPacket.data(), aPacket.size(), lCommand))
        {
            return false;
        }
        // Only the header goes back to the caller; the packet vector still holds the whole
        // command.
        aHeader = lCommand.mHeader;
        return true;
    }

    // The send result is dropped. A script cannot report a failed send, so such a failure shows up
    // as a client timeout instead.
    void Send(const std::vector<uint8_t> &aPacket)
    {
        mSocket.SendTo(mPeer, mPeerPort, aPacket.data(), aPacket.size());
    }

    // Same destination as Send but from another socket, so the answer comes from a different
    // source address. The client must ignore it.
    void SendFrom(TnUdpSocket &aOther, const std::vector<uint8_t> &aPacket)
    {
        aOther.SendTo(mPeer, mPeerPort, aPacket.data(), aPacket.size());
    }

    uint16_t GetPort() const
    {
        return mSocket.GetLocalPort();
    }

private:
    TnUdpSocket mSocket;
    // Written and read only on the script thread (Receive, Send); the test thread touches only
    // GetPort.
    uint32_t mPeer = 0;
    uint16_t mPeerPort = 0;
    std::thread mThread;
};

// A raw control channel to a responder, for commands the client never sends.
std::vector<uint8_t> Exchange(TnUdpSocket &aSocket, uint16_t aPort, const std::vector<uint8_t> &aCommand,
                              uint32_t aTimeoutMs = 300)
{
    // Always sends to kLoopback, where the ClientServer fixture's responder listens.
    EXPECT_TRUE(aSocket.SendTo(kLoopback, aPort, aCommand.data(), aCommand.size()).IsOK());
    std::vector<uint8_t> lAnswer(2048);
    size_t lSize = 0;
    uint32_t lFrom = 0;
    uint16_t lFromPort = 0;
    // Any datagram that arrives counts as the answer; its request id is not checked here. No
    // answer within aTimeoutMs gives an empty vector, which the tests use to mean "not answered",
    // with 150 ms to stay quick.
    if (!aSocket.ReceiveFrom(lAnswer.data(), lAnswer.size(), lSize, lFrom, lFromPort, aTimeoutMs).IsOK())
    {
        return std::vector<uint8_t>();
    }
    lAnswer.resize(lSize);
    return lAnswer;
}

// Reads the status from the answer's first two bytes. Answers shorter than 2 bytes, including the
// empty no-answer vector, give 0xFFFF, so they never equal a real status and nothing is read past
// the end.
uint16_t StatusOf(const std::vector<uint8_t> &aAnswer)
{
    return aAnswer.size() >= 2 ? GetU16(aAnswer.data()) : 0xFFFF;
}

class ClientServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 makes the system choose, and the client then opens to whatever GetPort reports.
        ASSERT_TRUE(mServer.Start(&mDevice, kLoopback, 0).IsOK());
        ASSERT_TRUE(mClient.Open(kLoopback, mServer.GetPort()).IsOK());
        // A short timeout with one retry keeps the tests that expect failures quick.
        mClient.SetTimeout(150);
        mClient.SetRetryCount(1);
    }

    // Members are destroyed in reverse order, so the client and then the server go before the
    // device the server was given.
    MemoryDevice mDevice;
    TnGvcpServer mServer;
    TnGvcpClient mClient;
};
} // namespace

TEST_F(ClientServer, RegistersAndMemoryTravelBothWays)
{
    std::string lUrl;
    // Reads back the URL the MemoryDevice constructor wrote at kRegFirstUrl.
    ASSERT_TRUE(mClient.ReadString(kRegFirstUrl, kUrlSize, lUrl).IsOK());
    EXPECT_EQ(lUrl, "Local:memory.xml;10000;3e67");
    std::vector<uint8_t> lXml(kXmlLength);
    // Reads the whole odd-length region, 0x3E67 bytes, in one call. Comparing it with the snapshot
    // catches any chunk placed at the wrong offset or tail bytes cut short.
    ASSERT_TRUE(mClient.ReadMemory(kXmlAddress, lXml.data(), lXml.size()).IsOK());
    EXPECT_EQ(lXml, mDevice.Snapshot(kXmlAddress, kXmlLength));

    // An unaligned read inside one word and across words.
    uint8_t lPiece[6] = {};
    // Offset 3 with 6 bytes covers bytes 3 to 8, touching three words without starting or ending
    // on a word boundary.
    ASSERT_TRUE(mClient.ReadMemory(kXmlAddress + 3, lPiece, sizeof(lPiece)).IsOK());
    EXPECT_EQ(std::vector<uint8_t>(lPiece, lPiece + 6), mDevice.Snapshot(kXmlAddress + 3, 6));

    // Three neighbouring registers and one apart, with values from 1 up to all ones.
    const uint32_t lAddresses[] = {0x1000, 0x1004, 0x1008, 0x2000};
    const uint32_t lValues[] = {1, 0xFFFFFFFF, 0x12345678, 42};
    // The same writes and reads run once without concatenation and once with it, and both must
    // give identical results.
    for (bool lConcatenation : {false, true})
    {
        mClient.SetConcatenation(lConcatenation);
        size_t lWritten = 0;
        ASSERT_TRUE(mClient.WriteRegisters(lAddresses, lValues, 4, &lWritten).IsOK());
        EXPECT_EQ(lWritten, 4u);
        uint32_t lBack[4] = {};
        ASSERT_TRUE(mClient.ReadRegisters(lAddresses, lBack, 4).IsOK());
        EXPECT_EQ(std::vector<uint32_t>(lBack, lBack + 4), std::vector<uint32_t>(lValues, lValues + 4));
    }
    uint32_t lVersion = 0;
    ASSERT_TRUE(mClient.ReadRegister(kRegVersion, lVersion).IsOK());
    // Description sets major 2 and minor 0, which read back as 0x00020000.
    EXPECT_EQ(lVersion, 0x00020000u);

    // Writes of any length and alignment leave the neighbouring bytes alone.
    const std::vector<uint8_t> lBefore = mDevice.Snapshot(0x3000, 16);
    // Neither the address nor the length is a multiple of 4, and the responder refuses a 3-byte
    // write (see the malformed-command test). Comparing all 16 bytes proves 0x3000 and 0x3006 to
    // 0x300F kept their values.
    ASSERT_TRUE(mClient.WriteMemory(0x3001, "ABCDE", 5).IsOK());
    std::vector<uint8_t> lExpected = lBefore;
    memcpy(lExpected.data() + 1, "ABCDE", 5);
    EXPECT_EQ(mDevice.Snapshot(0x3000, 16), lExpected);
    std::vector<uint8_t> lLarge(1500);
    for (size_t lIndex = 0; lIndex < lLarge.size(); ++lIndex)
    {
        // XOR with the index makes neighbouring bytes differ, so misplaced bytes show up in the
        // comparison.
        lLarge[lIndex] = static_cast<uint8_t>(lIndex ^ 0x5A);
    }
    ASSERT_TRUE(mClient.WriteMemory(0x4000, lLarge.data(), lLarge.size()).IsOK());
    EXPECT_EQ(mDevice.Snapshot(0x4000, lLarge.size()), lLarge);
}

TEST_F(ClientServer, DeviceRefusalsAndBadArgumentsComeBackAsFailedResults)
{
    uint32_t lValue = 0;
    // 0x30000 lies past the 0x20000 bytes of device memory. The device's invalid-address status
    // reaches the caller as TN_INVALID_PARAMETER, and GetLastStatus keeps the raw status.
    TnResult lResult = mClient.ReadRegister(0x30000, lValue);
    EXPECT_EQ(lResult.GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(mClient.GetLastStatus(), kGvcpStatusInvalidAddress);

    mClient.SetConcatenation(true);
    const uint32_t lAddresses[] = {0x1000, 0x0004, 0x1008};
    const uint32_t lValues[] = {1, 2, 3};
    // Starting at 99 proves WriteRegisters really stores the count. Only the first of the three
    // writes, the one at 0x1000, lands before the protected 0x0004 stops the batch.
    size_t lWritten = 99;
    lResult = mClient.WriteRegisters(lAddresses, lValues, 3, &lWritten);
    EXPECT_TRUE(lResult.IsFailure());
    EXPECT_EQ(mClient.GetLastStatus(), kGvcpStatusWriteProtect);
    EXPECT_EQ(lWritten, 1u);

    // A register map that throws answers an error, and the responder lives on.
    lResult = mClient.ReadRegister(kThrowingAddress, lValue);
    // The exception from the device becomes a generic-error status. The next line checks the
    // responder still answers afterwards.
    EXPECT_EQ(lResult.GetCode(), TN_GENERIC_ERROR);
    EXPECT_EQ(mClient.GetLastStatus(), kGvcpStatusError);
    EXPECT_TRUE(mClient.ReadRegister(kRegVersion, lValue).IsOK());

    // Refused before anything is sent.
    EXPECT_EQ(mClient.ReadRegister(0x1002, lValue).GetCode(), TN_INVALID_PARAMETER);
    uint8_t lByte = 0;
    // 0xFFFFFFFF plus 2 bytes runs past the 32-bit address space. The same holds for 0xFFFFFFFC
    // plus 8 two lines below.
    EXPECT_EQ(mClient.ReadMemory(0xFFFFFFFF, &lByte, 2).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(mClient.ReadMemory(0, nullptr, 4).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(mClient.WriteMemory(0xFFFFFFFC, "12345678", 8).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(mClient.ReadRegisters(nullptr, &lValue, 1).GetCode(), TN_INVALID_PARAMETER);
    // A null buffer is accepted when there is nothing to read.
    EXPECT_TRUE(mClient.ReadMemory(0, nullptr, 0).IsOK());
    mClient.Close();
    // After Close every command fails as TN_NOT_CONNECTED, without a timeout.
    EXPECT_EQ(mClient.ReadRegister(kRegVersion, lValue).GetCode(), TN_NOT_CONNECTED);
    TnGvcpClient lUnopened;
    // Address 0 is refused as a device address.
    EXPECT_EQ(lUnopened.Open(0, kGvcpPort).GetCode(), TN_INVALID_PARAMETER);
}

TEST_F(ClientServer, RepeatedAndMalformedCommandsDoNoHarm)
{
    TnUdpSocket lRaw;
    ASSERT_TRUE(lRaw.Open(kLoopback, 0).IsOK());
    const uint16_t lPort = mServer.GetPort();

    // A write sent twice with one request id (its answer lost) runs once.
    const uint32_t lAddress = 0x5000;
    const uint32_t lValue = 7;
    // Request id 0x0101 is sent twice. The second copy stands for a retry after a lost answer, so
    // the device's write count must stay at 1.
    const std::vector<uint8_t> lWrite = BuildWriteRegCmd(0x0101, &lAddress, &lValue, 1);
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, lWrite)), kGvcpStatusSuccess);
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, lWrite)), kGvcpStatusSuccess);
    EXPECT_EQ(mDevice.GetWriteCount(), 1);
    // A new request id does run the write again.
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, BuildWriteRegCmd(0x0102, &lAddress, &lValue, 1))), kGvcpStatusSuccess);
    EXPECT_EQ(mDevice.GetWriteCount(), 2);

    // Garbage gets no answer; a header promising more than it brings is refused.
    EXPECT_TRUE(Exchange(lRaw, lPort, {0x42, 0x01, 0x00}, 150).empty());
    EXPECT_TRUE(Exchange(lRaw, lPort, {0x41, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01}, 150).empty());
    std::vector<uint8_t> lLying = BuildReadMemCmd(0x0103, 0, 4);
    // Bytes 4 to 5 hold the payload length (compare the discovery test). Raising it to 0x40 claims
    // more than the command carries. The refusal must still carry request id 0x0103 in bytes 6 to
    // 7.
    lLying[5] = 0x40;
    const std::vector<uint8_t> lRefused = Exchange(lRaw, lPort, lLying);
    EXPECT_EQ(StatusOf(lRefused), kGvcpStatusInvalidHeader);
    ASSERT_GE(lRefused.size(), 8u);
    EXPECT_EQ(GetU16(lRefused.data() + 6), 0x0103);

    // Memory reads the responder cannot serve as asked.
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, BuildReadMemCmd(0x0104, 0, 0))), kGvcpStatusInvalidParameter);
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, BuildReadMemCmd(0x0105, 0, 1000))), kGvcpStatusInvalidParameter);
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, BuildReadMemCmd(0x0106, 2, 4))), kGvcpStatusBadAlignment);
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, BuildReadMemCmd(0x0107, 0xFFFFFFFC, 8))), kGvcpStatusInvalidAddress);
    const uint8_t lThree[] = {1, 2, 3};
    EXPECT_EQ(StatusOf(Exchange(lRaw, lPort, BuildWriteMemCmd(0x0108, 0x3000, lThree, 3))),
              kGvcpStatusInvalidParameter);

    // Commands it does not serve, and commands that want no answer.
    TnGvcpAction lAction;
    // The responder does not serve action commands. Its answer still names the action acknowledge
    // kind in bytes 2 to 3, with a not-implemented status.
    const std::vector<uint8_t> lUnknown = Exchange(lRaw, lPort, BuildActionCmd(0x0109, lAction));
    EXPECT_EQ(StatusOf(lUnknown), kGvcpStatusNotImplemented);
    ASSERT_GE(lUnknown.size(), 4u);
    EXPECT_EQ(GetU16(lUnknown.data() + 2), kGvcpActionAck);
    // An action command that asks for no answer gets none, but is counted among the rejected ones.
    EXPECT_TRUE(Exchange(lRaw, lPort, BuildActionCmd(0x010A, lAction, false), 150).empty());
    EXPECT_GT(mServer.GetRejectedCount(), 0u);

    uint32_t lVersion = 0;
    // None of these datagrams left the responder unable to serve the real client.
    EXPECT_TRUE(mClient.ReadRegister(kRegVersion, lVersion).IsOK());
}

TEST(Responder, StopsFromItsOwnHandlerAndStartsAgain)
{
    class Stopping : public MemoryDevice
    {
    public:
        // Runs on the responder's own thread, so Stop here is called from inside the handler that
        // serves a command.
        uint16_t WriteMemory(const TnGvcpPeer &aPeer, uint32_t aAddress, const uint8_t *aData, size_t aSize) override
        {
            if (aAddress == 0x6000)
            {
                // The write still goes to memory after Stop, so the restarted responder can read
                // back 1.
                mServer->Stop();
            }
            return MemoryDevice::WriteMemory(aPeer, aAddress, aData, aSize);
        }
        // Must be set before any write to 0x6000; it is dereferenced without a check.
        TnGvcpServer *mServer = nullptr;
    };
    Stopping lDevice;
    TnGvcpServer lServer;
    lDevice.mServer = &lServer;
    ASSERT_TRUE(lServer.Start(&lDevice, kLoopback, 0).IsOK());
    TnGvcpClient lClient;
    ASSERT_TRUE(lClient.Open(kLoopback, lServer.GetPort()).IsOK());
    EXPECT_TRUE(lClient.WriteRegister(0x6000, 1).IsOK()); // answered, then the thread ends
    // Polls for at most 100 times 10 ms, that is 1 s, for the responder thread to end.
    for (int lWait = 0; lWait < 100 && lServer.IsRunning(); ++lWait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(lServer.IsRunning());
    // The same server object and device start again. Port 0 may give a new port, so the client is
    // reopened to GetPort.
    ASSERT_TRUE(lServer.Start(&lDevice, kLoopback, 0).IsOK());
    ASSERT_TRUE(lClient.Open(kLoopback, lServer.GetPort()).IsOK());
    uint32_t lValue = 0;
    EXPECT_TRUE(lClient.ReadRegister(0x6000, lValue).IsOK());
    EXPECT_EQ(lValue, 1u);
}

TEST(Client, NoAnswerTimesOutAfterEveryRetry)
{
    TnUdpSocket lSilent;
    ASSERT_TRUE(lSilent.Open(kLoopback, 0).IsOK());
    TnGvcpClient lClient;
    ASSERT_TRUE(lClient.Open(kLoopback, lSilent.GetLocalPort()).IsOK());
    lClient.SetTimeout(60);
    // Two retries mean three sendings. At 60 ms each they take about 180 ms, hence the lower bound
    // of 170 ms with some slack.
    lClient.SetRetryCount(2);
    uint32_t lValue = 0;
    const uint64_t lStart = MonotonicMilliseconds();
    EXPECT_EQ(lClient.ReadRegister(0, lValue).GetCode(), TN_TIMEOUT);
    const uint64_t lElapsed = MonotonicMilliseconds() - lStart;
    EXPECT_GE(lElapsed, 170u);
    EXPECT_LT(lElapsed, 1500u);
    // Three attempts, all with the same request id.
    std::vector<uint16_t> lIds;
    // Tries four non-blocking receives, so a fourth sending would also be seen. Datagrams shorter
    // than 8 bytes are skipped because the request id sits in bytes 6 to 7.
    for (int lIndex = 0; lIndex < 4; ++lIndex)
    {
        uint8_t lBuffer[64];
        size_t lSize = 0;
        uint32_t lFrom = 0;
        uint16_t lPort = 0;
        if (lSilent.ReceiveFrom(lBuffer, sizeof(lBuffer), lSize, lFrom, lPort, 0).IsOK() && lSize >= 8)
        {
            lIds.push_back(GetU16(lBuffer + 6));
        }
    }
    ASSERT_EQ(lIds.size(), 3u);
    EXPECT_NE(lIds[0], 0);
    EXPECT_EQ(lIds[0], lIds[1]);
    EXPECT_EQ(lIds[1], lIds[2]);
}

TEST(Client, OnlyTheMatchingAnswerCounts)
{
    ScriptedDevice lDevice;
    TnUdpSocket lStranger;
    const bool lStrangerOpen = lStranger.Open(0x7F000002, 0).IsOK();
    lDevice.Run([&](ScriptedDevice &aDevice) {
        TnGvcpCommandHeader lHeader;
        std::vector<uint8_t> lPacket;
        if (!aDevice.Receive(lHeader, lPacket))
        {
            return;
        }
        const uint32_t lWrong = 666;
        const uint32_t lRight = 0x00020001;
        // The cast wraps, so an id of 0xFFFF becomes 0 and still differs.
        aDevice.Send(BuildReadRegAck(0, static_cast<uint16_t>(lHeader.mRequestId + 1), &lWrong, 1)); // stale id
        if (lStrangerOpen)
        {
            aDevice.SendFrom(lStranger, BuildReadRegAck(0, lHeader.mRequestId, &lWrong, 1)); // other address
        }
        // Cut to 10 bytes, shorter than a read-register answer, while keeping the right request
        // id.
        std::vector<uint8_t> lTruncated = BuildReadRegAck(0, lHeader.mRequestId, &lWrong, 1);
        lTruncated.resize(10);
        aDevice.Send(lTruncated);
        aDevice.Send(BuildWriteRegAck(0, lHeader.mRequestId, 1)); // success, but another answer kind
        aDevice.Send(BuildReadRegAck(0, lHeader.mRequestId, &lRight, 1));
    });
    TnGvcpClient lClient;
    ASSERT_TRUE(lClient.Open(kLoopback, lDevice.GetPort()).IsOK());
    lClient.SetTimeout(1000);
    // With no retry, all five answers arrive within one attempt. The value 0x00020001 proves the
    // client skipped the four bad ones instead of ending on the first.
    lClient.SetRetryCount(0);
    uint32_t lValue = 0;
    ASSERT_TRUE(lClient.ReadRegister(0, lValue).IsOK());
    EXPECT_EQ(lValue, 0x00020001u);
}

TEST(Client, RetriesAndPendingAnswersExtendTheWait)
{
    ScriptedDevice lDevice;
    lDevice.Run([](ScriptedDevice &aDevice) {
        TnGvcpCommandHeader lFirst;
        TnGvcpCommandHeader lSecond;
        std::vector<uint8_t> lPacket;
        // The first attempt gets lost; the retry is answered.
        if (!aDevice.Receive(lFirst, lPacket) || !aDevice.Receive(lSecond, lPacket))
        {
            return;
        }
        // Answers 1 only when the retry kept the first attempt's request id; the client's
        // assertion reads it.
        const uint32_t lValue = lFirst.mRequestId == lSecond.mRequestId ? 1 : 0;
        aDevice.Send(BuildReadRegAck(0, lSecond.mRequestId, &lValue, 1));
        // The next command takes longer than the client's timeout, announced.
        TnGvcpCommandHeader lSlow;
        if (!aDevice.Receive(lSlow, lPacket))
        {
            return;
        }
        // Announces 400 ms. The real answer then comes 250 ms later, well past the client's 100 ms
        // timeout, and the write succeeds only if the pending answer extended the wait.
        aDevice.Send(BuildPendingAck(lSlow.mRequestId, 400));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        aDevice.Send(BuildWriteRegAck(0, lSlow.mRequestId, 1));
    });
    TnGvcpClient lClient;
    ASSERT_TRUE(lClient.Open(kLoopback, lDevice.GetPort()).IsOK());
    lClient.SetTimeout(100);
    lClient.SetRetryCount(1);
    uint32_t lValue = 0;
    ASSERT_TRUE(lClient.ReadRegister(0, lValue).IsOK());
    EXPECT_EQ(lValue, 1u) << "the retry changed the request id";
    // With no retry left, only the pending answer can keep this command alive.
    lClient.SetRetryCount(0);
    EXPECT_TRUE(lClient.WriteRegister(0x100, 1).IsOK());
}

TEST(AnswerDelay, AttemptsFollowTheAnswersBetweenAQuarterOfTheTimeoutAndTheTimeout)
{
    TnAnswerDelay lDelay;
    // With no answer seen yet, each attempt waits the whole timeout.
    EXPECT_EQ(lDelay.AttemptWait(200), 200u) << "nothing seen: the whole timeout";
    // A congested queue: answers 25 to 35 ms late. The wait settles near
    // the delay and four times its spread, above a quarter of the timeout.
    lDelay.Answered(30);
    EXPECT_EQ(lDelay.AttemptWait(200), 90u);
    for (int lAnswer = 0; lAnswer < 40; ++lAnswer)
    {
        lDelay.Answered(lAnswer % 2 == 0 ? 25 : 35);
    }
    // A quarter of 200 ms is 50, the floor, so the settled wait cannot go below it.
    const uint32_t lSettled = lDelay.AttemptWait(200);
    EXPECT_GE(lSettled, 50u);
    EXPECT_LE(lSettled, 60u);
    // With a 1000 ms timeout the same history gives 250, the quarter, because the learned delay
    // lies under it.
    EXPECT_EQ(lDelay.AttemptWait(1000), 250u) << "a quarter of a longer timeout";
    // Answers that needed a repetition double the wait until a plain answer
    // comes again; never past the timeout.
    lDelay.Missed();
    EXPECT_GE(lDelay.AttemptWait(400), 90u);
    for (int lMiss = 0; lMiss < 10; ++lMiss)
    {
        lDelay.Missed();
    }
    // Eleven misses would double the wait far beyond 200, but it stays capped at the timeout.
    EXPECT_EQ(lDelay.AttemptWait(200), 200u);
    lDelay.Answered(30);
    // One plain answer ends the doubling at once.
    EXPECT_LE(lDelay.AttemptWait(200), 60u);
    // A queue that filled: the wait follows the longer delays.
    for (int lAnswer = 0; lAnswer < 20; ++lAnswer)
    {
        lDelay.Answered(150);
    }
    EXPECT_GE(lDelay.AttemptWait(1000), 150u);
    // What a device can make of it stays within the bounds: instant
    // answers, answers a day late, a timeout of 1 ms.
    for (const uint64_t lHostile : {uint64_t{0}, uint64_t{86400000}, UINT64_MAX})
    {
        for (int lAnswer = 0; lAnswer < 50; ++lAnswer)
        {
            lDelay.Answered(lHostile);
        }
        EXPECT_GE(lDelay.AttemptWait(200), 50u) << lHostile;
        EXPECT_LE(lDelay.AttemptWait(200), 200u) << lHostile;
        EXPECT_EQ(lDelay.AttemptWait(1), 1u) << lHostile;
        // A timeout of 0 still gives a wait of 1 ms, never 0.
        EXPECT_EQ(lDelay.AttemptWait(0), 1u) << lHostile;
    }
    // Reset forgets everything, so the wait is the whole timeout again.
    lDelay.Reset();
    EXPECT_EQ(lDelay.AttemptWait(200), 200u);
}

TEST(Client, AnswersLostOnALinkThatDelaysThemLessThanTheTimeoutGetMoreAttempts)
{
    // A device whose answers come at once, until a queue loses the answers
    // of four attempts of one command in a row; the next comes through. A
    // command that is never answered still ends within its time, after at
    // most four times the attempts allowed.
    constexpr int kLearned = 8;
    // The script thread writes these while the test thread reads them, hence the atomics.
    std::atomic<int> lCopies{0};
    std::atomic<int> lUnanswered{0};
    std::atomic<bool> lSameId{true};
    ScriptedDevice lDevice;
    lDevice.Run([&](ScriptedDevice &aDevice) {
        TnGvcpCommandHeader lHeader;
        std::vector<uint8_t> lPacket;
        const uint32_t lValue = 7;
        for (int lCommand = 0; lCommand < kLearned; ++lCommand)
        {
            if (!aDevice.Receive(lHeader, lPacket))
            {
                return;
            }
            aDevice.Send(BuildReadRegAck(0, lHeader.mRequestId, &lValue, 1));
        }
        uint16_t lId = 0;
        // Takes five sendings of one command and answers only the fifth. That is one more sending
        // than SetRetryCount(3) would give by count.
        for (int lCopy = 0; lCopy < 5; ++lCopy)
        {
            if (!aDevice.Receive(lHeader, lPacket))
            {
                return;
            }
            lSameId = lSameId && (lCopy == 0 || lHeader.mRequestId == lId);
            lId = lHeader.mRequestId;
            ++lCopies;
        }
        aDevice.Send(BuildReadRegAck(0, lHeader.mRequestId, &lValue, 1));
        // Counts the sendings of the command that is never answered, until one second passes with
        // none.
        while (aDevice.Receive(lHeader, lPacket, 1000))
        {
            ++lUnanswered;
        }
    });
    TnGvcpClient lClient;
    ASSERT_TRUE(lClient.Open(kLoopback, lDevice.GetPort()).IsOK());
    lClient.SetTimeout(600);
    lClient.SetRetryCount(3);
    uint32_t lValue = 0;
    for (int lCommand = 0; lCommand < kLearned; ++lCommand)
    {
        ASSERT_TRUE(lClient.ReadRegister(0, lValue).IsOK());
    }
    const TnResult lLossy = lClient.ReadRegister(0, lValue);
    EXPECT_TRUE(lLossy.IsOK()) << tn::Describe(lLossy) << " after " << lCopies << " sendings";
    EXPECT_EQ(lCopies, 5);
    EXPECT_TRUE(lSameId);
    EXPECT_EQ(lClient.ReadRegister(0, lValue).GetCode(), TN_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the device takes the last sending
    // Four attempts, each repeated up to four times, make at most 16 sendings.
    EXPECT_GE(lUnanswered, 4);
    EXPECT_LE(lUnanswered, 16);
    // The lossy command's 5 sendings give 4 retries. The never-answered one gives at most 16
    // sendings, that is 15 retries.
    EXPECT_LE(lClient.GetStatistics().mRetries, 4u + 15u);
}

TEST(Client, MemoryAnswersForAnotherAddressAreRefused)
{
    ScriptedDevice lDevice;
    lDevice.Run([](ScriptedDevice &aDevice) {
        TnGvcpCommandHeader lHeader;
        std::vector<uint8_t> lPacket;
        if (aDevice.Receive(lHeader, lPacket))
        {
            const uint8_t lData[8] = {};
            // The answer names address 0x104 for a read of 0x100, and the client refuses it.
            aDevice.Send(BuildReadMemAck(0, lHeader.mRequestId, 0x104, lData, 8));
        }
        if (aDevice.Receive(lHeader, lPacket))
        {
            const uint8_t lData[4] = {};
            // Only 4 of the 8 bytes asked for, so it is refused the same way.
            aDevice.Send(BuildReadMemAck(0, lHeader.mRequestId, 0x100, lData, 4)); // short
        }
    });
    TnGvcpClient lClient;
    ASSERT_TRUE(lClient.Open(kLoopback, lDevice.GetPort()).IsOK());
    lClient.SetRetryCount(0);
    uint8_t lBuffer[8];
    EXPECT_EQ(lClient.ReadMemory(0x100, lBuffer, 8).GetCode(), TN_INVALID_DATA_FORMAT);
    EXPECT_EQ(lClient.ReadMemory(0x100, lBuffer, 8).GetCode(), TN_INVALID_DATA_FORMAT);
}

TEST(Discovery, UnicastFindsTheResponder)
{
    MemoryDevice lDevice;
    TnGvcpServer lServer;
    ASSERT_TRUE(lServer.Start(&lDevice, kLoopback, 0).IsOK());
    TnGvcpDiscoveryTarget lTarget;
    lTarget.mLocalAddress = kLoopback;
    lTarget.mSubnetMask = 0xFF000000;
    TnGvcpDiscoverySettings lSettings;
    lSettings.mUnicastAddress = kLoopback;
    lSettings.mPort = lServer.GetPort();
    lSettings.mTimeoutMs = 300;
    std::vector<TnGvcpDiscoveryAnswer> lAnswers;
    // Each answer carries the device's description and the address and port it came from, along
    // with the local address it arrived on.
    ASSERT_TRUE(DiscoverDevices({lTarget}, lSettings, lAnswers).IsOK());
    ASSERT_EQ(lAnswers.size(), 1u);
    EXPECT_EQ(lAnswers[0].mInfo.mSerialNumber, "SN-1");
    EXPECT_EQ(lAnswers[0].mInfo.mModelName, "Memory");
    EXPECT_EQ(lAnswers[0].mInfo.GetMacValue(), 0x0250C2000001ull);
    EXPECT_EQ(lAnswers[0].mSourceAddress, kLoopback);
    EXPECT_EQ(lAnswers[0].mSourcePort, lServer.GetPort());
    EXPECT_EQ(lAnswers[0].mLocalAddress, kLoopback);

    lSettings.mUnicastAddress = 0x7F000009; // nobody there
    // Succeeds with no answers. The empty check also shows the call replaced the previous answer.
    ASSERT_TRUE(DiscoverDevices({lTarget}, lSettings, lAnswers).IsOK());
    EXPECT_TRUE(lAnswers.empty());
    // An empty target list is refused.
    EXPECT_EQ(DiscoverDevices({}, lSettings, lAnswers).GetCode(), TN_INVALID_PARAMETER);
}

TEST(Discovery, BroadcastCollectsEachDeviceOnce)
{
    if (!tn::test::UsePrivateNetwork())
    {
        GTEST_SKIP() << "broadcasts are only sent inside a private network namespace";
    }
    MemoryDevice lFirst(0x0250C2000001ull, "SN-1");
    MemoryDevice lSecond(0x0250C2000002ull, "SN-2");
    // Same MAC, serial and reported address as lFirst, at another address. It must not add a
    // fourth answer.
    MemoryDevice lTwin(0x0250C2000001ull, "SN-1");
    // Another device with the first one's MAC address, at an address of its own.
    TnGvcpDeviceInfo lSharingInfo = Description(0x0250C2000001ull, "SN-3");
    // Same MAC as lFirst but another reported address and serial, so it is counted as a device of
    // its own.
    lSharingInfo.mCurrentIP = 0x7F000004;
    tn::test::MemoryDevice lSharing(lSharingInfo);
    // Four responders share one port, each bound to its own loopback address, so a single
    // broadcast reaches all of them.
    TnGvcpServer lServers[4];
    ASSERT_TRUE(lServers[0].Start(&lFirst, kLoopback, 0).IsOK());
    const uint16_t lPort = lServers[0].GetPort();
    ASSERT_TRUE(lServers[1].Start(&lSecond, 0x7F000002, lPort).IsOK());
    ASSERT_TRUE(lServers[2].Start(&lTwin, 0x7F000003, lPort).IsOK());
    ASSERT_TRUE(lServers[3].Start(&lSharing, 0x7F000004, lPort).IsOK());

    TnGvcpDiscoveryTarget lTarget;
    lTarget.mLocalAddress = kLoopback;
    lTarget.mSubnetMask = 0xFF000000;
    TnGvcpDiscoverySettings lSettings;
    lSettings.mPort = lPort;
    lSettings.mTimeoutMs = 400;
    lSettings.mSubnetBroadcast = true;
    // Sending twice makes devices answer twice, yet each device still appears once.
    lSettings.mSendCount = 2;
    std::vector<TnGvcpDiscoveryAnswer> lAnswers;
    ASSERT_TRUE(DiscoverDevices({lTarget}, lSettings, lAnswers).IsOK());
    std::set<std::string> lSerials;
    for (const TnGvcpDiscoveryAnswer &lAnswer : lAnswers)
    {
        lSerials.insert(lAnswer.mInfo.mSerialNumber);
    }
    EXPECT_EQ(lAnswers.size(), 3u);
    EXPECT_EQ(lSerials, (std::set<std::string>{"SN-1", "SN-2", "SN-3"}));

    // Stopping at the device of interest ends the search at once.
    lSettings.mTimeoutMs = 5000;
    // Ends as soon as SN-2 answers, far under the 5000 ms timeout. The matching answer is the last
    // one kept.
    lSettings.mStopWhen = [](const TnGvcpDiscoveryAnswer &aAnswer) { return aAnswer.mInfo.mSerialNumber == "SN-2"; };
    const uint64_t lStart = MonotonicMilliseconds();
    ASSERT_TRUE(DiscoverDevices({lTarget}, lSettings, lAnswers).IsOK());
    EXPECT_LT(MonotonicMilliseconds() - lStart, 2000u);
    ASSERT_FALSE(lAnswers.empty());
    EXPECT_EQ(lAnswers.back().mInfo.mSerialNumber, "SN-2");
}

TEST(Discovery, MalformedAnswersAreIgnored)
{
    ScriptedDevice lDevice;
    lDevice.Run([](ScriptedDevice &aDevice) {
        TnGvcpCommandHeader lHeader;
        std::vector<uint8_t> lPacket;
        if (!aDevice.Receive(lHeader, lPacket) || lHeader.mCommand != kGvcpDiscoveryCmd)
        {
            return;
        }
        TnGvcpDeviceInfo lInfo;
        lInfo.SetMacValue(0x0250C2000042ull);
        lInfo.mCurrentIP = kLoopback;
        lInfo.mSerialNumber = "GOOD";
        std::vector<uint8_t> lShort = BuildDiscoveryAck(lHeader.mRequestId, lInfo);
        lShort.resize(8 + 0xF0);
        // The length field says 0xF0, and the datagram is cut to match it: consistent, but shorter
        // than a full discovery answer.
        lShort[4] = 0x00, lShort[5] = 0xF0;
        aDevice.Send(lShort);
        // Flipping the top bit of the request id makes the answer belong to no command.
        aDevice.Send(BuildDiscoveryAck(static_cast<uint16_t>(lHeader.mRequestId ^ 0x8000), lInfo));
        std::vector<uint8_t> lRefusal = BuildDiscoveryAck(lHeader.mRequestId, lInfo);
        // A non-zero status in bytes 0 to 1 marks this copy as a refusal.
        lRefusal[0] = 0x80, lRefusal[1] = 0x01;
        aDevice.Send(lRefusal);
        aDevice.Send({0x00, 0x00, 0x00});
        aDevice.Send(BuildDiscoveryAck(lHeader.mRequestId, lInfo));
        // Only this answer and the one before it are well formed, and together they make one
        // device.
        aDevice.Send(BuildDiscoveryAck(lHeader.mRequestId, lInfo)); // twice: still one device
    });
    TnGvcpDiscoveryTarget lTarget;
    lTarget.mLocalAddress = kLoopback;
    TnGvcpDiscoverySettings lSettings;
    lSettings.mUnicastAddress = kLoopback;
    lSettings.mPort = lDevice.GetPort();
    lSettings.mTimeoutMs = 400;
    std::vector<TnGvcpDiscoveryAnswer> lAnswers;
    ASSERT_TRUE(DiscoverDevices({lTarget}, lSettings, lAnswers).IsOK());
    ASSERT_EQ(lAnswers.size(), 1u);
    EXPECT_EQ(lAnswers[0].mInfo.mSerialNumber, "GOOD");
}
