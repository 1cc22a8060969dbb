// The device controller against an independent GigE Vision device: the aravis
// fake camera, each test in a network namespace of its own (see TnTestDevices.h).
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "TnDeviceGEV.h"
#include "TnDeviceTestUtil.h"
#include "TnSystem.h"
#include "TnTestDevices.h"
#include "TnTestProcess.h"
#include "TnText.h"

using namespace tn::test;

namespace
{
// The command-line client of the aravis library, used as an independent reader of the camera's
// state.
constexpr const char *kTool = "arv-tool-0.8";

class FakeDevice : public FakeCameraTest
{
protected:
    // The fake camera as discovery reports it.
    const TnDeviceInfo *Find()
    {
        // Stays null if discovery fails; callers check for null before connecting.
        const TnDeviceInfo *lInfo = nullptr;
        EXPECT_TRUE(mSystem.FindDevice(TnString(mSerial.c_str()), &lInfo).IsOK());
        return lInfo;
    }

    int64_t Integer(TnDevice &aDevice, const char *aName)
    {
        // Stays -1 when the read fails, which the EXPECT also records.
        int64_t lValue = -1;
        EXPECT_TRUE(aDevice.GetParameters()->GetIntegerValue(TnString(aName), lValue).IsOK()) << aName;
        return lValue;
    }

    std::string String(TnDevice &aDevice, const char *aName)
    {
        TnString lValue;
        EXPECT_TRUE(aDevice.GetParameters()->GetStringValue(TnString(aName), lValue).IsOK()) << aName;
        return tn::ToString(lValue);
    }

    // Discovery state that Find uses within one test.
    TnSystem mSystem;
};

TEST_F(FakeDevice, ConnectReadsAndWritesFeatures)
{
    const TnDeviceInfo *lInfo = Find();
    ASSERT_NE(lInfo, nullptr);
    TnResult lResult;
    // The factory picks the class from the device info. For this camera it is TnDeviceGEV, as the
    // dynamic_cast below checks.
    TnDevice *lDevice = TnDevice::CreateAndConnect(lInfo, &lResult);
    ASSERT_NE(lDevice, nullptr) << Describe(lResult);
    ASSERT_NE(dynamic_cast<TnDeviceGEV *>(lDevice), nullptr);
    EXPECT_TRUE(lDevice->IsConnected());
    EXPECT_EQ(lDevice->GetType(), TnDeviceTypeGEV);
    TnDeviceGEV &lGev = *static_cast<TnDeviceGEV *>(lDevice);
    // The fake camera answers on loopback inside the test's own network namespace.
    EXPECT_EQ(tn::ToString(lGev.GetIPAddress()), "127.0.0.1");
    // Connecting through the factory takes control access.
    EXPECT_EQ(lGev.GetAccessType(), TnAccessControl);

    EXPECT_EQ(String(*lDevice, "DeviceVendorName"), "Aravis");
    EXPECT_EQ(String(*lDevice, "DeviceModelName"), "Fake");
    EXPECT_EQ(String(*lDevice, "DeviceID"), mSerial);
    EXPECT_FALSE(String(*lDevice, "DeviceVersion").empty());
    EXPECT_FALSE(String(*lDevice, "DeviceManufacturerInfo").empty());
    const int64_t lHeight = Integer(*lDevice, "Height");
    EXPECT_GT(Integer(*lDevice, "Width"), 0);
    EXPECT_GT(lHeight, 0);
    TnString lFormat;
    ASSERT_TRUE(lDevice->GetParameters()->GetEnumValue(TnString("PixelFormat"), lFormat).IsOK());
    EXPECT_FALSE(tn::ToString(lFormat).empty());
    // Mono8 is set so that the payload size checked below is one byte per pixel.
    ASSERT_TRUE(lDevice->GetParameters()->SetEnumValue(TnString("PixelFormat"), TnString("Mono8")).IsOK());

    ASSERT_TRUE(lDevice->GetParameters()->SetIntegerValue(TnString("Width"), 256).IsOK());
    // Dropping cached values sends the next reads to the device, so Width and PayloadSize show the
    // write.
    lDevice->GetParameters()->InvalidateCache();
    EXPECT_EQ(Integer(*lDevice, "Width"), 256);
    // With Mono8 and a width of 256, a height of 512 would give 131072. The feature and
    // GetPayloadSize must both give that product.
    EXPECT_EQ(Integer(*lDevice, "PayloadSize"), 256 * lHeight);
    EXPECT_EQ(lDevice->GetPayloadSize(), static_cast<uint32_t>(256 * lHeight));
    TnString lId;
    EXPECT_TRUE(lDevice->GetUniqueID(lId).IsOK());
    // The ID read from the connected device matches the one discovery reported.
    EXPECT_EQ(tn::ToString(lId), tn::ToString(lInfo->GetUniqueID()));

    ASSERT_TRUE(lDevice->Disconnect().IsOK());
    EXPECT_FALSE(lDevice->IsConnected());
    int64_t lValue = 0;
    // The parameter array outlives the connection, but its reads now fail the way register reads
    // do.
    EXPECT_EQ(lDevice->GetParameters()->GetIntegerValue(TnString("Width"), lValue).GetCode(), TN_NOT_CONNECTED)
        << "the features of a disconnected device answer as its registers do";
    EXPECT_EQ(lDevice->GetUniqueID(lId).GetCode(), TN_NOT_CONNECTED);
    // The camera is freed before the external client runs, so that client finds the device free of
    // this controller.
    TnDevice::Free(lDevice);

    // The peer's own client sees what we wrote, after we let go.
    const std::string lTool = FindProgram(kTool);
    // The peer check needs the external tool. Without it the test is skipped, after the checks
    // above have already run.
    if (lTool.empty())
    {
        GTEST_SKIP() << kTool << " is not installed (Debian package aravis-tools-cli)";
    }
    int lStatus = -1;
    // Asks the external client for Width at 127.0.0.1. A zero exit status and the printed line
    // show that the value written above stayed on the camera.
    const std::string lOutput = RunProgram({lTool, "-a", "127.0.0.1", "control", "Width"}, 20000, &lStatus);
    EXPECT_EQ(lStatus, 0) << lOutput;
    EXPECT_NE(lOutput.find("Width = 256"), std::string::npos) << lOutput;
}

TEST_F(FakeDevice, ConnectsByIdentifierAndReadsMemory)
{
    TnDeviceGEV lDevice;
    // Connects by the serial string rather than by discovered info, and asks for exclusive access.
    ASSERT_TRUE(lDevice.Connect(TnString(mSerial.c_str()), TnAccessExclusive).IsOK());
    EXPECT_EQ(lDevice.GetAccessType(), TnAccessExclusive);
    EXPECT_EQ(tn::ToString(lDevice.GetIPAddress()), "127.0.0.1");
    TnAccessType lAccess = TnAccessUnknown;
    // The static query asks the device at an address, without any connection object, and sees the
    // exclusive access taken above.
    ASSERT_TRUE(TnDeviceGEV::GetAccessType(TnString("127.0.0.1"), lAccess).IsOK());
    EXPECT_EQ(lAccess, TnAccessExclusive);

    // The description, as the device keeps it, dumped to a file.
    TnString lName;
    // The description file name as the device reports it must contain .xml for this camera.
    ASSERT_TRUE(lDevice.GetDefaultGenICamXMLFilename(lName).IsOK());
    EXPECT_NE(tn::ToString(lName).find(".xml"), std::string::npos) << tn::ToString(lName);
    // mkstemp creates the file and fills in the X characters; DumpGenICamXML then writes the
    // description into that file.
    char lPath[] = "/tmp/tn-device-xml-XXXXXX";
    const int lHandle = mkstemp(lPath);
    ASSERT_GE(lHandle, 0);
    close(lHandle);
    ASSERT_TRUE(lDevice.DumpGenICamXML(TnString(lPath)).IsOK());
    std::ifstream lFile(lPath);
    std::stringstream lText;
    lText << lFile.rdbuf();
    unlink(lPath);
    EXPECT_NE(lText.str().find("RegisterDescription"), std::string::npos);

    // Registers and memory straight, and what cannot be asked.
    uint32_t lVersion = 0;
    // A register read is one aligned 32-bit word; the fake camera answers 3000 here.
    ASSERT_TRUE(lDevice.ReadRegister(0x0938, lVersion).IsOK());
    EXPECT_EQ(lVersion, 3000u) << "the fake camera's heartbeat timeout";
    // Six bytes is not a multiple of 4, yet the read succeeds and returns exactly six bytes.
    uint8_t lBytes[6] = {};
    ASSERT_TRUE(lDevice.ReadMemory(0x48, lBytes, 6).IsOK()); // manufacturer name, unaligned length
    EXPECT_EQ(std::string(reinterpret_cast<char *>(lBytes), 6), "Aravis");
    // Address 2 is not a multiple of 4, so the register read is refused.
    EXPECT_EQ(lDevice.ReadRegister(2, lVersion).GetCode(), TN_INVALID_PARAMETER);
    // All four are refused before anything is sent: a negative count, a count of 2^31, a 2-byte
    // write at 0xFFFFFFFF that would run past the 32-bit address space, and a negative address.
    EXPECT_EQ(lDevice.WriteMemory(0xE8, lBytes, -1).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lDevice.WriteMemory(0, lBytes, 1ll << 31).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lDevice.WriteMemory(0xFFFFFFFFll, lBytes, 2).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lDevice.WriteMemory(-4, lBytes, 4).GetCode(), TN_INVALID_PARAMETER);
    // Memory is written in whole words: a partial word is refused before
    // anything is sent, and the device's bytes stay.
    const uint8_t lName16[4] = {'t', 'n', '-', 'x'};
    // Four bytes at an aligned address make one whole word, which is accepted.
    ASSERT_TRUE(lDevice.WriteMemory(0xE8, lName16, 4).IsOK());
    const uint8_t lOther[4] = {'a', 'b', 'c', 'd'};
    // 0xE9 is unaligned and 3 bytes is not a word. Each of the three writes from here fails on at
    // least one of these two.
    const TnResult lPartial = lDevice.WriteMemory(0xE9, lOther, 3);
    EXPECT_EQ(lPartial.GetCode(), TN_INVALID_PARAMETER);
    EXPECT_NE(tn::Describe(lPartial).find("whole words of 4 bytes"), std::string::npos) << tn::Describe(lPartial);
    EXPECT_EQ(lDevice.WriteMemory(0xE9, lOther, 4).GetCode(), TN_INVALID_PARAMETER);
    EXPECT_EQ(lDevice.WriteMemory(0xE8, lOther, 3).GetCode(), TN_INVALID_PARAMETER);
    uint8_t lBack[4] = {};
    // Reading the word back shows that none of the refused writes changed it.
    ASSERT_TRUE(lDevice.ReadMemory(0xE8, lBack, 4).IsOK());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(lBack), 4), "tn-x");
    // Reads take any address and count: the words that hold them are asked for.
    ASSERT_TRUE(lDevice.ReadMemory(0xE9, lBack, 3).IsOK());
    // The three bytes from 0xE9 come out of the word at 0xE8 with its first byte skipped, giving
    // "n-x".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(lBack), 3), "n-x");
}

TEST_F(FakeDevice, SecondControllerIsRefusedWhileTheFirstHoldsControl)
{
    const TnDeviceInfo *lInfo = Find();
    ASSERT_NE(lInfo, nullptr);
    TnDeviceGEV lFirst;
    // The first controller takes control, the default access.
    ASSERT_TRUE(lFirst.Connect(lInfo).IsOK());
    TnDeviceGEV lSecond;
    // The second also asks for control by default, which the device refuses while the first holds
    // it.
    const TnResult lRefused = lSecond.Connect(lInfo);
    EXPECT_FALSE(lRefused.IsOK());
    EXPECT_NE(tn::ToString(lRefused.GetDescription()).find("another application controls it"), std::string::npos)
        << Describe(lRefused);
    EXPECT_FALSE(lSecond.IsConnected());
    // Without privilege a second controller may still look.
    ASSERT_TRUE(lSecond.Connect(lInfo, TnAccessReadOnly).IsOK());
    // Read-only access is granted alongside the controller: the read below succeeds and the write
    // fails.
    int64_t lWidth = 0;
    EXPECT_TRUE(lSecond.GetParameters()->GetIntegerValue(TnString("Width"), lWidth).IsOK());
    EXPECT_FALSE(lSecond.GetParameters()->SetIntegerValue(TnString("Width"), 128).IsOK());
    // Disconnected so that lSecond can connect again with control below.
    lSecond.Disconnect();

    ASSERT_TRUE(lFirst.Disconnect().IsOK());
    EXPECT_TRUE(lSecond.Connect(lInfo).IsOK()) << "control is free once the first controller let go";
}

TEST_F(FakeDevice, HeartbeatKeepsControlAcrossSeveralTimeouts)
{
    const TnDeviceInfo *lInfo = Find();
    ASSERT_NE(lInfo, nullptr);
    TnDeviceGEV lFirst;
    // A short heartbeat timeout given to the device: idling through three of
    // them proves the heartbeat, in a fraction of the default's time.
    ASSERT_TRUE(lFirst.GetCommunicationParameters()->SetIntegerValue(TnString("HeartbeatTimeout"), 1000).IsOK());
    // The timeout is set before Connect, so it is written to the device during connection, as the
    // register read below confirms.
    ASSERT_TRUE(lFirst.Connect(lInfo).IsOK());
    uint32_t lTimeout = 0;
    ASSERT_TRUE(lFirst.ReadRegister(0x0938, lTimeout).IsOK());
    ASSERT_EQ(lTimeout, 1000u) << "the device took the heartbeat timeout";
    // 3.5 seconds covers three 1000 ms timeouts. Without heartbeats the device would have dropped
    // control in that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(lFirst.IsConnected());
    TnDeviceGEV lSecond;
    // A second controller is still refused, which shows the device still counts lFirst as its
    // controller.
    EXPECT_FALSE(lSecond.Connect(lInfo).IsOK()) << "control was lost while idle";
    int64_t lSent = 0;
    ASSERT_TRUE(lFirst.GetCommunicationParameters()->GetIntegerValue(TnString("HeartbeatsSent"), lSent).IsOK());
    // At one heartbeat per third of 1000 ms, 3.5 s allows about 10. Requiring 8 leaves slack for
    // scheduling.
    EXPECT_GE(lSent, 8) << "a heartbeat every third of the timeout";

    // Without heartbeats the device lets control go after its timeout.
    ASSERT_TRUE(lFirst.GetCommunicationParameters()->SetIntegerValue(TnString("HeartbeatInterval"), 600000).IsOK());
    // A 600000 ms interval means no heartbeat goes out during this 2.5 s wait, which is longer
    // than the device's 1000 ms timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(lSecond.Connect(lInfo).IsOK());
}

TEST_F(FakeDevice, KillingTheDeviceReportsTheLostLink)
{
    const TnDeviceInfo *lInfo = Find();
    ASSERT_NE(lInfo, nullptr);
    TnDeviceGEV lDevice;
    RecordingSink lSink;
    // The sink is registered before Connect, so the disconnect report cannot be missed.
    ASSERT_TRUE(lDevice.RegisterEventSink(&lSink).IsOK());
    ASSERT_TRUE(lDevice.Connect(lInfo).IsOK());
    uint32_t lTimeout = 0;
    // The heartbeat timeout read here bounds how long the loss may take to notice.
    ASSERT_TRUE(lDevice.ReadRegister(0x0938, lTimeout).IsOK());

    const auto lKilled = std::chrono::steady_clock::now();
    mCamera.Kill();
    // Waits up to twice the timeout plus 1 s. With the fake camera's 3000 ms that is 7 s, while
    // the loss itself must show within 4 s.
    ASSERT_TRUE(lSink.WaitFor([&] { return lSink.mDisconnects > 0; }, 2 * lTimeout + 1000));
    const auto lElapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lKilled).count();
    // The device's last answer came before it was killed: the loss is known
    // once its heartbeat timeout has passed since then (and a heartbeat's
    // answer wait, on a busy machine a little more).
    EXPECT_LE(lElapsed, lTimeout + 1000) << "the loss is noticed within about the heartbeat timeout";
    EXPECT_EQ(lSink.mDisconnectedDevice, &lDevice);
    EXPECT_FALSE(lDevice.IsConnected());
    // After a further 300 ms the loss has still been reported only once, not again on later
    // heartbeats.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lSink.mDisconnects, 1);
    // What needs the device answers as lost, its features too.
    TnGenParameterArray &lFeatures = *lDevice.GetParameters();
    int64_t lWidth = 0;
    EXPECT_EQ(lDevice.ReadRegister(0x0938, lTimeout).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lFeatures.GetIntegerValue(TnString("Width"), lWidth).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lFeatures.SetIntegerValue(TnString("Width"), 256).GetCode(), TN_NOT_CONNECTED);
    EXPECT_EQ(lFeatures.ExecuteCommand(TnString("AcquisitionStart")).GetCode(), TN_NOT_CONNECTED);
    // Communication parameters are the client's settings, so they stay readable after the link is
    // lost.
    EXPECT_TRUE(lDevice.GetCommunicationParameters()->GetIntegerValue(TnString("HeartbeatTimeout"), lWidth).IsOK());
    // With the camera killed, the new Connect below ends in TN_TIMEOUT rather than a state error.
    EXPECT_TRUE(lDevice.UnregisterEventSink(&lSink).IsOK());
    // Connecting again after a lost link needs no Disconnect first.
    EXPECT_EQ(lDevice.Connect(lInfo).GetCode(), TN_TIMEOUT);
}
} // namespace
