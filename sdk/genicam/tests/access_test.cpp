// Limits, access and result codes; the parameter list, the state stack and
// arrays without a description.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>

#include "GenICamTestUtil.h"

using tn::genicam::CreateParameterArray;
using tn::genicam::GetDevicePort;
using tn::genicam::MemoryPort;
using tn::genicam::test::Description;
using tn::genicam::test::Device;
using tn::genicam::test::IntReg;

namespace
{
// True when aText occurs anywhere in the result's ASCII description, so the tests match a key
// phrase and not the whole message; an empty aText always matches.
bool Mentions(const TnResult &aResult, const std::string &aText)
{
    return std::string(aResult.GetDescription().GetAscii()).find(aText) != std::string::npos;
}

// Counter is read-only and Trigger write-only. Gain reads GainReg, allows 0 to 48 in steps of 2,
// is locked while LockReg is nonzero and is available only while EnableReg is nonzero. Shown reads
// the same GainReg but is imposed read-only. Hidden is implemented only while LockReg is nonzero.
// Ratio is a constant 0.5 in 0 to 1 with step 0.25. Block is an 8-byte register at 0x40 on the
// Device port.
const std::string kAccess =
    IntReg("Counter", 0x10, 4, "<AccessMode>RO</AccessMode>") +
    IntReg("Trigger", 0x14, 4, "<AccessMode>WO</AccessMode>") + IntReg("GainReg", 0x18) + IntReg("LockReg", 0x1C) +
    IntReg("EnableReg", 0x20) +
    "<Integer Name=\"Gain\"><pValue>GainReg</pValue><Min>0</Min><Max>48</Max><Inc>2</Inc>"
    "<pIsLocked>LockReg</pIsLocked><pIsAvailable>EnableReg</pIsAvailable></Integer>"
    "<Integer Name=\"Shown\"><pValue>GainReg</pValue><ImposedAccessMode>RO</ImposedAccessMode></Integer>"
    "<Integer Name=\"Hidden\"><Value>1</Value><pIsImplemented>LockReg</pIsImplemented></Integer>"
    "<Float Name=\"Ratio\"><Value>0.5</Value><Min>0</Min><Max>1</Max><Inc>0.25</Inc></Float>"
    "<Register Name=\"Block\"><Address>0x40</Address><Length>8</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort></Register>";
} // namespace

TEST(Access, LimitsIncrementsAndAccessModes)
{
    Device lDevice(kAccess);
    ASSERT_TRUE(lDevice);
    // Gain's availability reads EnableReg; with it at zero, Gain answers not available, as the end
    // of this test shows.
    lDevice.PokeLittle(0x20, 1);

    EXPECT_TRUE(lDevice->SetIntegerValue("Gain", 48).IsOK());
    // 50 is above Max 48, so the write is refused as out of range before it reaches GainReg.
    TnResult lResult = lDevice->SetIntegerValue("Gain", 50);
    EXPECT_CODE(TN_GENERIC_ERROR, lResult);
    EXPECT_TRUE(Mentions(lResult, "range")) << lResult.GetDescription().GetAscii();
    // 3 lies inside 0..48 but is not 0 plus a multiple of the increment 2, so it fails with an
    // increment message.
    lResult = lDevice->SetIntegerValue("Gain", 3);
    EXPECT_CODE(TN_GENERIC_ERROR, lResult);
    EXPECT_TRUE(Mentions(lResult, "increment"));
    // Both refused writes left the register at the last accepted value, 48.
    EXPECT_EQ(48u, lDevice.PeekLittle(0x18));
    EXPECT_TRUE(lDevice->SetFloatValue("Ratio", 0.75).IsOK());
    // 0.3 is off the 0.25 grid, 1.5 is above Max 1, and NaN is rejected as well.
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->SetFloatValue("Ratio", 0.3));
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->SetFloatValue("Ratio", 1.5));
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->SetFloatValue("Ratio", std::nan("")));

    lResult = lDevice->SetIntegerValue("Counter", 1);
    EXPECT_CODE(TN_GENERIC_ERROR, lResult);
    EXPECT_TRUE(Mentions(lResult, "not writable"));
    int64_t lValue = 0;
    // Trigger is write-only: reading it fails with "not readable", yet the write below succeeds.
    lResult = lDevice->GetIntegerValue("Trigger", lValue);
    EXPECT_CODE(TN_GENERIC_ERROR, lResult);
    EXPECT_TRUE(Mentions(lResult, "not readable"));
    EXPECT_TRUE(lDevice->SetIntegerValue("Trigger", 1).IsOK());
    // Shown shares GainReg with Gain, but its imposed RO mode refuses writes while reads still see
    // Gain's 48.
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->SetIntegerValue("Shown", 2));
    EXPECT_EQ(48, lDevice.Int("Shown"));

    // Locks and availability come from other features.
    EXPECT_TRUE(lDevice->SetIntegerValue("LockReg", 1).IsOK());
    // LockReg now holds 1, so Gain's pIsLocked makes a write of 2 fail even though 2 is valid, and
    // the value stays 48.
    lResult = lDevice->SetIntegerValue("Gain", 2);
    EXPECT_CODE(TN_GENERIC_ERROR, lResult);
    EXPECT_TRUE(Mentions(lResult, "locked"));
    EXPECT_EQ(48, lDevice.Int("Gain"));
    bool lFlag = true;
    // Hidden's pIsImplemented reads LockReg, so it is implemented only while LockReg is 1; after
    // the reset to 0 its reads fail with "not implemented".
    EXPECT_TRUE(lDevice->Get("Hidden")->IsImplemented(lFlag).IsOK());
    EXPECT_TRUE(lFlag);
    EXPECT_TRUE(lDevice->SetIntegerValue("LockReg", 0).IsOK());
    EXPECT_TRUE(lDevice->Get("Hidden")->IsImplemented(lFlag).IsOK());
    EXPECT_FALSE(lFlag);
    EXPECT_TRUE(Mentions(lDevice->GetIntegerValue("Hidden", lValue), "not implemented"));
    // With EnableReg at 0, Gain is not available, and IsAvailable and IsReadable both report
    // false.
    EXPECT_TRUE(lDevice->SetIntegerValue("EnableReg", 0).IsOK());
    lResult = lDevice->GetIntegerValue("Gain", lValue);
    EXPECT_CODE(TN_GENERIC_ERROR, lResult);
    EXPECT_TRUE(Mentions(lResult, "not available"));
    EXPECT_TRUE(lDevice->Get("Gain")->IsAvailable(lFlag).IsOK());
    EXPECT_FALSE(lFlag);
    EXPECT_TRUE(lDevice->Get("Gain")->IsReadable(lFlag).IsOK());
    EXPECT_FALSE(lFlag);
}

TEST(Access, PortModesAndFailuresPassThrough)
{
    Device lDevice(kAccess);
    ASSERT_TRUE(lDevice);
    EXPECT_EQ(TnGenAccessModeReadWrite, lDevice->GetAccessMode());
    // GetDevicePort hands back the same port the array was created with.
    EXPECT_EQ(lDevice.mPort, GetDevicePort(lDevice.mArray.get()));

    // The array's access mode follows the port's; on a read-only port the write fails and LockReg
    // keeps 0.
    lDevice.mPort->SetAccessMode(TnGenAccessModeReadOnly);
    EXPECT_EQ(TnGenAccessModeReadOnly, lDevice->GetAccessMode());
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->SetIntegerValue("LockReg", 1));
    EXPECT_EQ(0, lDevice.Int("LockReg"));
    // On a port that is not available, even a read of the read-only Counter fails.
    lDevice.mPort->SetAccessMode(TnGenAccessModeNotAvailable);
    EXPECT_EQ(TnGenAccessModeNotAvailable, lDevice->GetAccessMode());
    int64_t lValue = 0;
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->GetIntegerValue("Counter", lValue));
    lDevice.mPort->SetAccessMode(TnGenAccessModeReadWrite);

    // What the port answers is what the caller gets.
    lDevice.mPort->SetFailure(TN_TIMEOUT);
    // A failure code from the port reaches the caller unchanged (TN_TIMEOUT, not a generic error),
    // and the description names the Device port.
    TnResult lResult = lDevice->GetIntegerValue("Counter", lValue);
    EXPECT_CODE(TN_TIMEOUT, lResult);
    EXPECT_TRUE(Mentions(lResult, "Device"));
    EXPECT_CODE(TN_TIMEOUT, lDevice->SetIntegerValue("LockReg", 1));
    // Clearing the injected failure brings reads back.
    lDevice.mPort->SetFailure(TN_OK);
    EXPECT_EQ(0, lDevice.Int("Counter"));

    // A register outside the memory fails with the port's own code.
    Device lOutside(IntReg("Far", 0x2000));
    // The address 0x2000 lies outside the memory the port serves, so the port's
    // TN_INVALID_PARAMETER is passed through.
    ASSERT_TRUE(lOutside);
    EXPECT_CODE(TN_INVALID_PARAMETER, lOutside->GetIntegerValue("Far", lValue));

    // Without a port nothing behind it is available.
    TnResult lCreated;
    // A null port still gives an array, but its access mode is NotAvailable and register-backed
    // features fail with a generic error.
    std::unique_ptr<TnGenParameterArray> lUnbound(CreateParameterArray(Description(kAccess), nullptr, lCreated));
    ASSERT_NE(nullptr, lUnbound);
    EXPECT_EQ(TnGenAccessModeNotAvailable, lUnbound->GetAccessMode());
    EXPECT_CODE(TN_GENERIC_ERROR, lUnbound->GetIntegerValue("Counter", lValue));
    EXPECT_EQ(nullptr, GetDevicePort(lUnbound.get()));
    EXPECT_EQ(nullptr, GetDevicePort(nullptr));

    TnResult lBad;
    // A description that does not parse gives no array and a TN_GENICAM_XML_ERROR that carries a
    // description.
    EXPECT_EQ(nullptr, CreateParameterArray("not xml", nullptr, lBad));
    EXPECT_CODE(TN_GENICAM_XML_ERROR, lBad);
    EXPECT_TRUE(lBad.HasDescription());
}

namespace
{
// A device's port that goes out of reach, as a controller's does when its
// device is disconnected.
class LeavingPort : public MemoryPort
{
public:
    // Backs 0x1000 bytes of memory, enough for every register in kAccess.
    LeavingPort() : MemoryPort(0x1000) {}
    // Sets the gone flag and the access mode together: gone means NotAvailable, back means
    // ReadWrite.
    void Leave(bool aGone)
    {
        mGone = aGone;
        SetAccessMode(aGone ? TnGenAccessModeNotAvailable : TnGenAccessModeReadWrite);
    }
    // While gone, reachability answers TN_NOT_CONNECTED with a reason, and the features below are
    // expected to report that code and reason.
    TnResult GetReachability() const override
    {
        return mGone ? TnResult(TN_NOT_CONNECTED, TnString("the device is gone")) : TnResult(TN_OK);
    }

private:
    std::atomic<bool> mGone{false};
};
} // namespace

TEST(Access, FeaturesOfAPortOutOfReachAnswerAsThePort)
{
    // Off is a constant 0, so Gated is never available, for a reason of its own. Start is a
    // command that writes 1 to GainReg.
    const std::string lNodes = kAccess + "<Integer Name=\"Off\"><Value>0</Value></Integer>"
                                         "<Integer Name=\"Gated\"><Value>1</Value><pIsAvailable>Off</pIsAvailable>"
                                         "</Integer><Command Name=\"Start\"><pValue>GainReg</pValue>"
                                         "<CommandValue>1</CommandValue></Command>";
    auto lPort = std::make_shared<LeavingPort>();
    TnResult lCreated;
    std::unique_ptr<TnGenParameterArray> lArray(CreateParameterArray(Description(lNodes), lPort, lCreated));
    ASSERT_NE(nullptr, lArray) << lCreated.GetDescription().GetAscii();
    const uint8_t lEnabled[4] = {1, 0, 0, 0};
    // The four bytes put 1 in EnableReg in little-endian order.
    lPort->Poke(0x20, lEnabled, sizeof(lEnabled)); // Gain's EnableReg
    int64_t lValue = 0;
    ASSERT_TRUE(lArray->GetIntegerValue("Counter", lValue).IsOK()); // its access is known before the port leaves

    // Once the port leaves, every device-backed feature answers TN_NOT_CONNECTED with the port's
    // reason: a read, a write, a command and the imposed-RO Shown.
    lPort->Leave(true);
    for (const TnResult &lResult : {lArray->GetIntegerValue("Counter", lValue), lArray->SetIntegerValue("Gain", 2),
                                    lArray->ExecuteCommand("Start"), lArray->GetIntegerValue("Shown", lValue)})
    {
        EXPECT_CODE(TN_NOT_CONNECTED, lResult);
        EXPECT_TRUE(Mentions(lResult, "is not available: the device is gone")) << lResult.GetDescription().GetAscii();
    }
    // What needs no device reads as before; what is not available for a
    // reason of its own says so as before.
    double lRatio = 0;
    // Ratio is a constant that needs no port, so it still reads.
    EXPECT_TRUE(lArray->GetFloatValue("Ratio", lRatio).IsOK());
    // Gated is unavailable through Off, not through the port, so it keeps the generic error
    // without the reachability text.
    TnResult lGated = lArray->GetIntegerValue("Gated", lValue);
    EXPECT_CODE(TN_GENERIC_ERROR, lGated);
    EXPECT_FALSE(Mentions(lGated, "gone"));

    // When the port is back, writes succeed again, and Gated is still unavailable for its own
    // reason.
    lPort->Leave(false);
    EXPECT_TRUE(lArray->SetIntegerValue("Gain", 2).IsOK());
    EXPECT_CODE(TN_GENERIC_ERROR, lArray->GetIntegerValue("Gated", lValue));
    // Not available while the port is reachable: the feature's own answer.
    lPort->SetAccessMode(TnGenAccessModeNotAvailable);
    EXPECT_CODE(TN_GENERIC_ERROR, lArray->GetIntegerValue("Counter", lValue));
}

// A missing name and a name whose feature has another type both give TN_NOT_FOUND from every typed
// shortcut.
TEST(Access, ShortcutsReportMissingAndMistypedFeatures)
{
    Device lDevice(kAccess);
    ASSERT_TRUE(lDevice);
    int64_t lInteger = 0, lMinimum = 0, lMaximum = 0;
    double lNumber = 0, lLow = 0, lHigh = 0;
    bool lFlag = false;
    TnString lText;
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetIntegerValue("Nothing", lInteger));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetIntegerValue("Ratio", lInteger));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->SetIntegerValue("Ratio", 1));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetFloatValue("Gain", lNumber));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->SetFloatValue("Gain", 1));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetBooleanValue("Gain", lFlag));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->SetBooleanValue("Gain", true));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetStringValue("Gain", lText));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->SetStringValue("Gain", "x"));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetEnumValue("Gain", lInteger));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetEnumValue("Gain", lText));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->SetEnumValue("Gain", int64_t(1)));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->SetEnumValue("Gain", "x"));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->ExecuteCommand("Gain"));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetIntegerRange("Ratio", lMinimum, lMaximum));
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetFloatRange("Gain", lLow, lHigh));
    // A null name is treated as not found, and Get returns null. FromString with a null text is
    // instead an invalid parameter.
    EXPECT_CODE(TN_NOT_FOUND, lDevice->GetIntegerValue(TnString(static_cast<const char *>(nullptr)), lInteger));
    EXPECT_EQ(nullptr, lDevice->Get(TnString(static_cast<const char *>(nullptr))));
    EXPECT_CODE(TN_INVALID_PARAMETER, lDevice->Get("Gain")->FromString(TnString(static_cast<const char *>(nullptr))));

    // Outputs stay untouched on failure.
    lInteger = 77;
    // A failed read leaves the output variable as it was (77).
    EXPECT_CODE(TN_GENERIC_ERROR, lDevice->GetIntegerValue("Trigger", lInteger));
    EXPECT_EQ(77, lInteger);
}

TEST(Access, RegisterTransfersStayWithinTheRegister)
{
    Device lDevice(kAccess);
    ASSERT_TRUE(lDevice);
    // Block is 8 bytes at 0x40, so 0x48 is the first byte after it.
    TnGenRegister *lBlock = lDevice->GetRegister("Block");
    ASSERT_NE(nullptr, lBlock);
    int64_t lLength = 0;
    EXPECT_TRUE(lBlock->GetLength(lLength).IsOK());
    EXPECT_EQ(8, lLength);
    uint8_t lData[16];
    memset(lData, 0xAA, sizeof(lData));
    // Lengths over 8, a null buffer with a nonzero length, and a negative length are all refused
    // with TN_INVALID_PARAMETER. A null buffer with length 0 succeeds and moves nothing.
    EXPECT_CODE(TN_INVALID_PARAMETER, lBlock->Set(lData, 9));
    EXPECT_CODE(TN_INVALID_PARAMETER, lBlock->Get(lData, 16));
    EXPECT_CODE(TN_INVALID_PARAMETER, lBlock->Get(nullptr, 4));
    EXPECT_CODE(TN_INVALID_PARAMETER, lBlock->Set(nullptr, 4));
    EXPECT_CODE(TN_INVALID_PARAMETER, lBlock->Get(lData, -1));
    EXPECT_TRUE(lBlock->Get(nullptr, 0).IsOK());
    // None of the refused transfers wrote past the register.
    EXPECT_EQ(0u, lDevice.PeekLittle(0x48));

    // Shorter transfers move that many bytes.
    EXPECT_TRUE(lBlock->Set(lData, 3).IsOK());
    EXPECT_EQ(0xAAAAAAu, lDevice.PeekLittle(0x40));
    memset(lData, 0, sizeof(lData));
    // A 2-byte read fills lData[0] and lData[1] only; lData[2] keeps the zero set just before.
    EXPECT_TRUE(lBlock->Get(lData, 2).IsOK());
    EXPECT_EQ(0xAA, lData[1]);
    EXPECT_EQ(0x00, lData[2]);
    // An 8-byte read brings in byte 2 (0xAA) and byte 3, which is still zero.
    EXPECT_TRUE(lBlock->Get(lData, 8).IsOK());
    EXPECT_EQ(0xAA, lData[2]);
    EXPECT_EQ(0x00, lData[3]);
}

TEST(Array, DefaultArrayIsEmptyAndBehaves)
{
    // A default array has no features: lookups give null and by-name calls give TN_NOT_FOUND.
    // Cache, poll and detach calls still succeed, attaching null chunks is refused, and the access
    // mode is NotAvailable, yet it still has a node map.
    TnGenParameterArray lArray;
    EXPECT_EQ(0u, lArray.GetCount());
    EXPECT_EQ(0u, lArray.GetCategoryCount());
    EXPECT_EQ(nullptr, lArray.Get(0u));
    EXPECT_EQ(nullptr, lArray["Width"]);
    EXPECT_EQ(nullptr, lArray.GetInteger("Width"));
    EXPECT_EQ(nullptr, lArray.GetCategory(0u));
    EXPECT_EQ(nullptr, lArray.GetCategory("Root"));
    int64_t lValue = 0;
    EXPECT_CODE(TN_NOT_FOUND, lArray.GetIntegerValue("Width", lValue));
    EXPECT_CODE(TN_NOT_FOUND, lArray.ExecuteCommand("Start"));
    EXPECT_TRUE(lArray.InvalidateCache().IsOK());
    EXPECT_TRUE(lArray.Poll().IsOK());
    EXPECT_TRUE(lArray.DetachDataChunks().IsOK());
    EXPECT_CODE(TN_INVALID_PARAMETER, lArray.AttachDataChunks(nullptr, 0));
    EXPECT_EQ(TnGenAccessModeNotAvailable, lArray.GetAccessMode());
    EXPECT_NE(nullptr, lArray.GetNodeMap());
    EXPECT_EQ(nullptr, GetDevicePort(&lArray));
}

TEST(List, WalkAndCopies)
{
    Device lDevice(kAccess);
    ASSERT_TRUE(lDevice);
    TnGenParameter *lGain = lDevice->Get("Gain");
    TnGenParameter *lRatio = lDevice->Get("Ratio");
    // The list keeps a walk position that GetFirst and GetNext move; past the end, GetNext keeps
    // returning null.
    TnGenParameterList lList;
    EXPECT_EQ(0u, lList.GetSize());
    EXPECT_EQ(nullptr, lList.GetFirst());
    EXPECT_EQ(nullptr, lList.GetNext());
    lList.Add(lGain);
    lList.Add(lRatio);
    // GetNext without GetFirst starts at the first item.
    EXPECT_EQ(lGain, lList.GetNext());
    EXPECT_EQ(lRatio, lList.GetNext());
    EXPECT_EQ(nullptr, lList.GetNext());
    EXPECT_EQ(nullptr, lList.GetNext());
    EXPECT_EQ(lGain, lList.GetFirst());
    // Adding starts the walk again.
    lList.Add(lGain);
    EXPECT_EQ(lGain, lList.GetNext());
    EXPECT_EQ(lRatio, lList[1]);
    // Index 3 is one past the last of the 3 items, so it gives null.
    EXPECT_EQ(nullptr, lList.GetItem(3));
    // Copy and assignment keep all 3 items regardless of the source list's later Clear.
    TnGenParameterList lCopy(lList);
    EXPECT_EQ(3u, lCopy.GetSize());
    lList.Clear();
    EXPECT_EQ(0u, lList.GetSize());
    EXPECT_EQ(nullptr, lList.GetNext());
    lList = lCopy;
    EXPECT_EQ(3u, lList.GetSize());
}

TEST(StateStack, RestoresEarlierValuesLastChangeFirst)
{
    // Selector's value picks the Level register: LevelReg's pIndex adds 4 times SelectorValue to
    // 0x100, so A reaches 0x100 and B reaches 0x104.
    Device lDevice(
        kAccess +
        "<Enumeration Name=\"Selector\"><Value>0</Value><pSelected>Level</pSelected>"
        "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><EnumEntry Name=\"B\"><Value>1</Value></EnumEntry>"
        "</Enumeration>"
        "<Integer Name=\"SelectorValue\"><pValue>Selector</pValue></Integer>"
        "<Integer Name=\"Level\"><pValue>LevelReg</pValue></Integer>" +
        IntReg("LevelReg", 0x100, 4, "<pIndex Offset=\"4\">SelectorValue</pIndex><AccessMode>RW</AccessMode>") +
        "<String Name=\"Label\"><Value>start</Value></String>");
    ASSERT_TRUE(lDevice);
    // Enables Gain and gives Level 5 under A and 6 under B.
    lDevice.PokeLittle(0x20, 1);
    lDevice.PokeLittle(0x100, 5);
    lDevice.PokeLittle(0x104, 6);
    {
        // Each successful set records the earlier value, and the stack's destruction restores
        // those values last change first.
        TnGenStateStack lStack(lDevice.mArray.get());
        EXPECT_TRUE(lStack.SetIntegerValue("Gain", 10).IsOK());
        EXPECT_TRUE(lStack.SetIntegerValue("Gain", 12).IsOK());
        EXPECT_TRUE(lStack.SetFloatValue("Ratio", 0.25).IsOK());
        EXPECT_TRUE(lStack.SetEnumValue("Selector", "B").IsOK());
        EXPECT_TRUE(lStack.SetIntegerValue("Level", 60).IsOK());
        EXPECT_TRUE(lStack.SetStringValue("Label", "changed").IsOK());
        // Failed sets report the same codes the array would.
        EXPECT_CODE(TN_NOT_FOUND, lStack.SetIntegerValue("Nothing", 1));
        EXPECT_CODE(TN_GENERIC_ERROR, lStack.SetIntegerValue("Counter", 1));
        EXPECT_EQ(12, lDevice.Int("Gain"));
        EXPECT_EQ(60u, lDevice.PeekLittle(0x104));
    }
    // Gain, set twice, ends at its first earlier value: 12 goes back to 10, then 10 goes back to
    // 0.
    EXPECT_EQ(0, lDevice.Int("Gain"));
    EXPECT_EQ(0.5, lDevice.Float("Ratio"));
    TnString lText;
    EXPECT_TRUE(lDevice->GetEnumValue("Selector", lText).IsOK());
    EXPECT_STREQ("A", lText.GetAscii());
    // Level was restored while the selector still chose B.
    EXPECT_EQ(6u, lDevice.PeekLittle(0x104));
    EXPECT_EQ(5u, lDevice.PeekLittle(0x100));
    EXPECT_TRUE(lDevice->GetStringValue("Label", lText).IsOK());
    EXPECT_STREQ("start", lText.GetAscii());

    // A stack over no array refuses every set with TN_INVALID_PARAMETER.
    TnGenStateStack lEmpty(nullptr);
    EXPECT_CODE(TN_INVALID_PARAMETER, lEmpty.SetIntegerValue("Gain", 1));
    EXPECT_CODE(TN_INVALID_PARAMETER, lEmpty.SetEnumValue("Selector", int64_t(0)));
}
