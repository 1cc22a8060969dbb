/*
 * Builds and parses GVCP command and acknowledge datagrams as byte vectors, with no state shared
 * between calls. Each Build*Cmd function writes its payload with a TnByteWriter and passes it to
 * BuildCommand, which puts the 8-byte header in front; each Build*Ack does the same through
 * BuildAck. On receipt, DecodeCommand or DecodeAck splits a datagram into a header and a payload
 * pointer into the caller's buffer. A Decode*Cmd or Decode*Ack call then checks the code and reads
 * that payload, so the buffer must outlive the decoded structs. The discovery device-info block,
 * the heartbeat timeout rule and the mapping of device status codes to TnResult values also live
 * here.
 */
#include "TnGvcp.h"

#include <stdio.h>

#include <algorithm>

#include "TnGevAddress.h"
#include "TnGevBytes.h"

namespace tn
{
namespace gev
{
namespace
{
// Bytes one event record takes on the wire: 2 reserved, then event id, stream channel and block id
// at 2 bytes each, then an 8-byte timestamp, as AppendEvent writes and ReadEvent reads them; the
// event decoders require whole multiples of it.
constexpr size_t kEventSize = 16;

// Wraps a payload in a command header and returns the whole datagram. The length field is the
// payload size cast to 16 bits, and the payload follows the header unchanged; an empty payload, as
// discovery sends, gives a header-only datagram with length 0.
std::vector<uint8_t> BuildCommand(uint8_t aFlags, uint16_t aCommand, uint16_t aRequestId,
                                  const std::vector<uint8_t> &aPayload)
{
    std::vector<uint8_t> lPacket;
    lPacket.reserve(kGvcpHeaderSize + aPayload.size());
    TnGvcpCommandHeader lHeader;
    lHeader.mFlags = aFlags;
    lHeader.mCommand = aCommand;
    lHeader.mLength = static_cast<uint16_t>(aPayload.size());
    lHeader.mRequestId = aRequestId;
    AppendCommandHeader(lPacket, lHeader);
    lPacket.insert(lPacket.end(), aPayload.begin(), aPayload.end());
    return lPacket;
}

// The two leading bytes are always written as zero, and the block id goes out as 16 bits, which is
// why the event decoders refuse the extended-ids flag.
void AppendEvent(TnByteWriter &aWriter, const TnGvcpEvent &aEvent)
{
    aWriter.U16(0);
    aWriter.U16(aEvent.mEventId);
    aWriter.U16(aEvent.mStreamChannel);
    aWriter.U16(aEvent.mBlockId);
    aWriter.U64(aEvent.mTimestamp);
}

// Mirror of AppendEvent: the two reserved bytes are skipped unread, so a nonzero value there from
// a sender is ignored.
void ReadEvent(TnByteReader &aReader, TnGvcpEvent &aEvent)
{
    aReader.Skip(2);
    aEvent.mEventId = aReader.U16();
    aEvent.mStreamChannel = aReader.U16();
    aEvent.mBlockId = aReader.U16();
    aEvent.mTimestamp = aReader.U64();
}

// Common gate for the command decoders: the code must match, and a null payload is accepted only
// with size 0, so a hand-filled command with a null pointer and a nonzero size is refused before
// any reader is built on it.
bool IsCommand(const TnGvcpCommand &aCommand, uint16_t aCode)
{
    return aCommand.mHeader.mCommand == aCode && (aCommand.mPayload != nullptr || aCommand.mPayloadSize == 0);
}

// Same gate as IsCommand, keyed on the acknowledge code instead of the command code.
bool IsAck(const TnGvcpAck &aAck, uint16_t aCode)
{
    return aAck.mHeader.mAcknowledge == aCode && (aAck.mPayload != nullptr || aAck.mPayloadSize == 0);
}

} // namespace

uint64_t TnGvcpDeviceInfo::GetMacValue() const
{
    return MacFromBytes(mMac);
}

// Stores the low 48 bits with the last byte filled first, so mMac[0] ends up most significant and
// bits above 48 are dropped; 0x001122334455 becomes {00,11,22,33,44,55}, which GetMacValue reads
// back unchanged.
void TnGvcpDeviceInfo::SetMacValue(uint64_t aMac)
{
    for (int lIndex = 5; lIndex >= 0; --lIndex)
    {
        mMac[lIndex] = static_cast<uint8_t>(aMac);
        aMac >>= 8;
    }
}

// Appends 8 bytes: the fixed key byte, flags, command code, payload length and request id, in that
// order.
void AppendCommandHeader(std::vector<uint8_t> &aPacket, const TnGvcpCommandHeader &aHeader)
{
    TnByteWriter lWriter(aPacket);
    lWriter.U8(kGvcpKey);
    lWriter.U8(aHeader.mFlags);
    lWriter.U16(aHeader.mCommand);
    lWriter.U16(aHeader.mLength);
    lWriter.U16(aHeader.mRequestId);
}

// The acknowledge header is also 8 bytes but has no key byte: status comes first, then acknowledge
// code, length and ack id.
void AppendAckHeader(std::vector<uint8_t> &aPacket, const TnGvcpAckHeader &aHeader)
{
    TnByteWriter lWriter(aPacket);
    lWriter.U16(aHeader.mStatus);
    lWriter.U16(aHeader.mAcknowledge);
    lWriter.U16(aHeader.mLength);
    lWriter.U16(aHeader.mAckId);
}

// Splits a datagram without copying: mPayload points into aData, so aData must stay alive while
// aCommand is used. The key byte must lead and the declared length must fit after the header;
// bytes past that length are ignored, so a 20-byte datagram declaring length 8 yields an 8-byte
// payload.
bool DecodeCommand(const uint8_t *aData, size_t aSize, TnGvcpCommand &aCommand)
{
    if (aData == nullptr || aSize < kGvcpHeaderSize || aData[0] != kGvcpKey)
    {
        return false;
    }
    TnByteReader lReader(aData, aSize);
    lReader.Skip(1);
    aCommand.mHeader.mFlags = lReader.U8();
    aCommand.mHeader.mCommand = lReader.U16();
    aCommand.mHeader.mLength = lReader.U16();
    aCommand.mHeader.mRequestId = lReader.U16();
    // aSize is at least the header size here, so this subtraction cannot wrap.
    if (aCommand.mHeader.mLength > aSize - kGvcpHeaderSize)
    {
        return false;
    }
    aCommand.mPayload = aData + kGvcpHeaderSize;
    aCommand.mPayloadSize = aCommand.mHeader.mLength;
    return true;
}

// Same rules as DecodeCommand for acknowledges, except that there is no key byte to check.
bool DecodeAck(const uint8_t *aData, size_t aSize, TnGvcpAck &aAck)
{
    if (aData == nullptr || aSize < kGvcpHeaderSize)
    {
        return false;
    }
    TnByteReader lReader(aData, aSize);
    aAck.mHeader.mStatus = lReader.U16();
    aAck.mHeader.mAcknowledge = lReader.U16();
    aAck.mHeader.mLength = lReader.U16();
    aAck.mHeader.mAckId = lReader.U16();
    if (aAck.mHeader.mLength > aSize - kGvcpHeaderSize)
    {
        return false;
    }
    aAck.mPayload = aData + kGvcpHeaderSize;
    aAck.mPayloadSize = aAck.mHeader.mLength;
    return true;
}

// Discovery carries no payload; the broadcast-ack flag is added only when asked for, on top of the
// acknowledge flag.
std::vector<uint8_t> BuildDiscoveryCmd(uint16_t aRequestId, bool aAllowBroadcastAck)
{
    const uint8_t lFlags = kGvcpFlagAcknowledge | (aAllowBroadcastAck ? kGvcpFlagDiscoveryBroadcastAck : 0);
    return BuildCommand(lFlags, kGvcpDiscoveryCmd, aRequestId, {});
}

// Lays out a 56-byte payload: 2 zero bytes, the top 16 of the 48 MAC bits, the low 32, then IP,
// mask and gateway, each after 12 zero bytes. MAC 0x001122334455 goes out as 0x0011 followed by
// 0x22334455.
std::vector<uint8_t> BuildForceIpCmd(uint16_t aRequestId, const TnGvcpForceIp &aForceIp)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    lWriter.U16(0);
    lWriter.U16(static_cast<uint16_t>(aForceIp.mMac >> 32));
    lWriter.U32(static_cast<uint32_t>(aForceIp.mMac));
    lWriter.Zeros(12);
    lWriter.U32(aForceIp.mIP);
    lWriter.Zeros(12);
    lWriter.U32(aForceIp.mSubnetMask);
    lWriter.Zeros(12);
    lWriter.U32(aForceIp.mGateway);
    return BuildCommand(kGvcpFlagAcknowledge, kGvcpForceIpCmd, aRequestId, lPayload);
}

// Four bytes per address in the given order; aCount 0 gives an empty payload, which
// DecodeReadRegCmd refuses.
std::vector<uint8_t> BuildReadRegCmd(uint16_t aRequestId, const uint32_t *aAddresses, size_t aCount)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        lWriter.U32(aAddresses[lIndex]);
    }
    return BuildCommand(kGvcpFlagAcknowledge, kGvcpReadRegCmd, aRequestId, lPayload);
}

// Each write is an address-then-value pair taken from both arrays at the same index, so both must
// hold aCount entries.
std::vector<uint8_t> BuildWriteRegCmd(uint16_t aRequestId, const uint32_t *aAddresses, const uint32_t *aValues,
                                      size_t aCount)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        lWriter.U32(aAddresses[lIndex]);
        lWriter.U32(aValues[lIndex]);
    }
    return BuildCommand(kGvcpFlagAcknowledge, kGvcpWriteRegCmd, aRequestId, lPayload);
}

// Fixed 8-byte payload: address, two zero bytes, byte count; DecodeReadMemCmd accepts exactly this
// size.
std::vector<uint8_t> BuildReadMemCmd(uint16_t aRequestId, uint32_t aAddress, uint16_t aCount)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    lWriter.U32(aAddress);
    lWriter.U16(0);
    lWriter.U16(aCount);
    return BuildCommand(kGvcpFlagAcknowledge, kGvcpReadMemCmd, aRequestId, lPayload);
}

// Address followed by the raw bytes; the length field counts both, so 16 data bytes make a 20-byte
// payload.
std::vector<uint8_t> BuildWriteMemCmd(uint16_t aRequestId, uint32_t aAddress, const uint8_t *aData, size_t aSize)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    lWriter.U32(aAddress);
    lWriter.Bytes(aData, aSize);
    return BuildCommand(kGvcpFlagAcknowledge, kGvcpWriteMemCmd, aRequestId, lPayload);
}

// mExtendedIds picks the layout: the extended form is 20 bytes (channel, 2 zero bytes, 32-bit
// first and last packet ids, 64-bit block id), the standard one 12 bytes with the block id cut to
// 16 bits.
std::vector<uint8_t> BuildPacketResendCmd(uint16_t aRequestId, const TnGvcpPacketResend &aResend)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    lWriter.U16(aResend.mStreamChannel);
    if (aResend.mExtendedIds)
    {
        lWriter.U16(0);
        lWriter.U32(aResend.mFirstPacketId);
        lWriter.U32(aResend.mLastPacketId);
        lWriter.U64(aResend.mBlockId);
    }
    else
    {
        lWriter.U16(static_cast<uint16_t>(aResend.mBlockId));
        // Only 24 bits of packet id fit the standard form: 0x01000005 is sent as 0x000005.
        lWriter.U32(aResend.mFirstPacketId & 0x00FFFFFFu);
        lWriter.U32(aResend.mLastPacketId & 0x00FFFFFFu);
    }
    // A resend request is never acknowledged: the packets are the answer.
    return BuildCommand(aResend.mExtendedIds ? kGvcpFlagExtendedIds : 0, kGvcpPacketResendCmd, aRequestId, lPayload);
}

// Records are packed back to back with no count field; the receiver derives the count from the
// length, 16 bytes each.
std::vector<uint8_t> BuildEventCmd(uint16_t aRequestId, const std::vector<TnGvcpEvent> &aEvents, bool aAcknowledge)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    for (const TnGvcpEvent &lEvent : aEvents)
    {
        AppendEvent(lWriter, lEvent);
    }
    return BuildCommand(aAcknowledge ? kGvcpFlagAcknowledge : 0, kGvcpEventCmd, aRequestId, lPayload);
}

// One event record followed by its data bytes; the receiver takes the data size as whatever the
// length leaves after the 16 record bytes.
std::vector<uint8_t> BuildEventDataCmd(uint16_t aRequestId, const TnGvcpEvent &aEvent, const uint8_t *aData,
                                       size_t aSize, bool aAcknowledge)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    AppendEvent(lWriter, aEvent);
    lWriter.Bytes(aData, aSize);
    return BuildCommand(aAcknowledge ? kGvcpFlagAcknowledge : 0, kGvcpEventDataCmd, aRequestId, lPayload);
}

// 12 bytes of keys and mask, plus an 8-byte action time only when scheduled; the scheduled flag in
// the header is what tells the decoder that the time is present.
std::vector<uint8_t> BuildActionCmd(uint16_t aRequestId, const TnGvcpAction &aAction, bool aAcknowledge)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    lWriter.U32(aAction.mDeviceKey);
    lWriter.U32(aAction.mGroupKey);
    lWriter.U32(aAction.mGroupMask);
    if (aAction.mScheduled)
    {
        lWriter.U64(aAction.mActionTime);
    }
    const uint8_t lFlags = (aAcknowledge ? kGvcpFlagAcknowledge : 0) | (aAction.mScheduled ? kGvcpFlagActionScheduled : 0);
    return BuildCommand(lFlags, kGvcpActionCmd, aRequestId, lPayload);
}

// Refuses payloads shorter than the 56 bytes BuildForceIpCmd writes; longer ones are accepted and
// their tail ignored.
bool DecodeForceIpCmd(const TnGvcpCommand &aCommand, TnGvcpForceIp &aForceIp)
{
    if (!IsCommand(aCommand, kGvcpForceIpCmd) || aCommand.mPayloadSize < 56)
    {
        return false;
    }
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    lReader.Skip(2);
    // The 16 MAC bits are widened to 64 before shifting, so the shift by 32 keeps them.
    const uint64_t lHigh = lReader.U16();
    aForceIp.mMac = (lHigh << 32) | lReader.U32();
    lReader.Skip(12);
    aForceIp.mIP = lReader.U32();
    lReader.Skip(12);
    aForceIp.mSubnetMask = lReader.U32();
    lReader.Skip(12);
    aForceIp.mGateway = lReader.U32();
    return lReader.IsOk();
}

// An empty payload, or one that is not a whole number of 4-byte addresses, is refused; aAddresses
// is cleared only after the checks pass, so on refusal it keeps its old contents.
bool DecodeReadRegCmd(const TnGvcpCommand &aCommand, std::vector<uint32_t> &aAddresses)
{
    if (!IsCommand(aCommand, kGvcpReadRegCmd) || aCommand.mPayloadSize == 0 || aCommand.mPayloadSize % 4 != 0)
    {
        return false;
    }
    aAddresses.clear();
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    while (lReader.GetRemaining() >= 4)
    {
        aAddresses.push_back(lReader.U32());
    }
    return lReader.IsOk();
}

// Same rules as DecodeReadRegCmd with 8-byte pairs. The address is read into a local first because
// the order in which function arguments are evaluated is unspecified, and the two reads must
// happen in order.
bool DecodeWriteRegCmd(const TnGvcpCommand &aCommand, std::vector<std::pair<uint32_t, uint32_t>> &aWrites)
{
    if (!IsCommand(aCommand, kGvcpWriteRegCmd) || aCommand.mPayloadSize == 0 || aCommand.mPayloadSize % 8 != 0)
    {
        return false;
    }
    aWrites.clear();
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    while (lReader.GetRemaining() >= 8)
    {
        const uint32_t lAddress = lReader.U32();
        aWrites.emplace_back(lAddress, lReader.U32());
    }
    return lReader.IsOk();
}

// Accepts only the exact 8-byte layout that BuildReadMemCmd writes; the two reserved bytes are
// skipped.
bool DecodeReadMemCmd(const TnGvcpCommand &aCommand, uint32_t &aAddress, uint16_t &aCount)
{
    if (!IsCommand(aCommand, kGvcpReadMemCmd) || aCommand.mPayloadSize != 8)
    {
        return false;
    }
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    aAddress = lReader.U32();
    lReader.Skip(2);
    aCount = lReader.U16();
    return lReader.IsOk();
}

// The first 4 bytes are the address and the rest is returned as a pointer into the command's
// payload, not a copy; a 4-byte payload gives aSize 0.
bool DecodeWriteMemCmd(const TnGvcpCommand &aCommand, uint32_t &aAddress, const uint8_t *&aData, size_t &aSize)
{
    if (!IsCommand(aCommand, kGvcpWriteMemCmd) || aCommand.mPayloadSize < 4)
    {
        return false;
    }
    aAddress = GetU32(aCommand.mPayload);
    aData = aCommand.mPayload + 4;
    aSize = aCommand.mPayloadSize - 4;
    return true;
}

// The header's extended-ids flag picks the layout, matching BuildPacketResendCmd, and standard ids
// are masked to 24 bits. A range whose first id is above its last is refused even when every read
// succeeds.
bool DecodePacketResendCmd(const TnGvcpCommand &aCommand, TnGvcpPacketResend &aResend)
{
    if (!IsCommand(aCommand, kGvcpPacketResendCmd))
    {
        return false;
    }
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    aResend.mExtendedIds = (aCommand.mHeader.mFlags & kGvcpFlagExtendedIds) != 0;
    aResend.mStreamChannel = lReader.U16();
    if (aResend.mExtendedIds)
    {
        lReader.Skip(2);
        aResend.mFirstPacketId = lReader.U32();
        aResend.mLastPacketId = lReader.U32();
        aResend.mBlockId = lReader.U64();
    }
    else
    {
        aResend.mBlockId = lReader.U16();
        aResend.mFirstPacketId = lReader.U32() & 0x00FFFFFFu;
        aResend.mLastPacketId = lReader.U32() & 0x00FFFFFFu;
    }
    return lReader.IsOk() && aResend.mFirstPacketId <= aResend.mLastPacketId;
}

// Needs a nonempty whole number of 16-byte records and no extended-ids flag, since the record has
// only a 16-bit block id; a 48-byte payload yields three events.
bool DecodeEventCmd(const TnGvcpCommand &aCommand, std::vector<TnGvcpEvent> &aEvents)
{
    if (!IsCommand(aCommand, kGvcpEventCmd) || (aCommand.mHeader.mFlags & kGvcpFlagExtendedIds) != 0 ||
        aCommand.mPayloadSize == 0 || aCommand.mPayloadSize % kEventSize != 0)
    {
        return false;
    }
    aEvents.clear();
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    while (lReader.GetRemaining() >= kEventSize)
    {
        TnGvcpEvent lEvent;
        ReadEvent(lReader, lEvent);
        aEvents.push_back(lEvent);
    }
    return lReader.IsOk();
}

// Reads the leading event record and returns the remaining bytes as a pointer into the payload; a
// payload of exactly 16 bytes gives aSize 0.
bool DecodeEventDataCmd(const TnGvcpCommand &aCommand, TnGvcpEvent &aEvent, const uint8_t *&aData, size_t &aSize)
{
    if (!IsCommand(aCommand, kGvcpEventDataCmd) || (aCommand.mHeader.mFlags & kGvcpFlagExtendedIds) != 0 ||
        aCommand.mPayloadSize < kEventSize)
    {
        return false;
    }
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    ReadEvent(lReader, aEvent);
    aData = lReader.Current();
    aSize = lReader.GetRemaining();
    return lReader.IsOk();
}

// The scheduled flag decides whether an 8-byte action time follows the 12 key bytes; without that
// flag mActionTime is set to 0. The reader's IsOk after these reads is the result.
bool DecodeActionCmd(const TnGvcpCommand &aCommand, TnGvcpAction &aAction)
{
    if (!IsCommand(aCommand, kGvcpActionCmd))
    {
        return false;
    }
    TnByteReader lReader(aCommand.mPayload, aCommand.mPayloadSize);
    aAction.mDeviceKey = lReader.U32();
    aAction.mGroupKey = lReader.U32();
    aAction.mGroupMask = lReader.U32();
    aAction.mScheduled = (aCommand.mHeader.mFlags & kGvcpFlagActionScheduled) != 0;
    aAction.mActionTime = aAction.mScheduled ? lReader.U64() : 0;
    return lReader.IsOk();
}

// A payload over 0xFFFF bytes does not fit the 16-bit length and is dropped: the ack then goes out
// header-only, with length 0 and the given status.
std::vector<uint8_t> BuildAck(uint16_t aStatus, uint16_t aAcknowledge, uint16_t aAckId, const uint8_t *aPayload,
                              size_t aSize)
{
    if (aSize > 0xFFFF)
    {
        aSize = 0;
    }
    std::vector<uint8_t> lPacket;
    lPacket.reserve(kGvcpHeaderSize + aSize);
    TnGvcpAckHeader lHeader;
    lHeader.mStatus = aStatus;
    lHeader.mAcknowledge = aAcknowledge;
    lHeader.mLength = static_cast<uint16_t>(aSize);
    lHeader.mAckId = aAckId;
    AppendAckHeader(lPacket, lHeader);
    if (aSize > 0)
    {
        lPacket.insert(lPacket.end(), aPayload, aPayload + aSize);
    }
    return lPacket;
}

// Always a success ack; its payload is the block that EncodeDeviceInfo builds.
std::vector<uint8_t> BuildDiscoveryAck(uint16_t aAckId, const TnGvcpDeviceInfo &aInfo)
{
    const std::vector<uint8_t> lBlock = EncodeDeviceInfo(aInfo);
    return BuildAck(kGvcpStatusSuccess, kGvcpDiscoveryAck, aAckId, lBlock.data(), lBlock.size());
}

// Values are packed 4 bytes each in request order; the status is passed through unchanged.
std::vector<uint8_t> BuildReadRegAck(uint16_t aStatus, uint16_t aAckId, const uint32_t *aValues, size_t aCount)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        lWriter.U32(aValues[lIndex]);
    }
    return BuildAck(aStatus, kGvcpReadRegAck, aAckId, lPayload.data(), lPayload.size());
}

std::vector<uint8_t> BuildWriteRegAck(uint16_t aStatus, uint16_t aAckId, uint16_t aIndex)
{
    // Two zero bytes, then aIndex with its most significant byte first; DecodeWriteRegAck reads it
    // back from bytes 2 and 3.
    const uint8_t lPayload[4] = {0, 0, static_cast<uint8_t>(aIndex >> 8), static_cast<uint8_t>(aIndex)};
    return BuildAck(aStatus, kGvcpWriteRegAck, aAckId, lPayload, sizeof(lPayload));
}

std::vector<uint8_t> BuildReadMemAck(uint16_t aStatus, uint16_t aAckId, uint32_t aAddress, const uint8_t *aData,
                                     size_t aSize)
{
    std::vector<uint8_t> lPayload;
    TnByteWriter lWriter(lPayload);
    lWriter.U32(aAddress);
    lWriter.Bytes(aData, aSize);
    return BuildAck(aStatus, kGvcpReadMemAck, aAckId, lPayload.data(), lPayload.size());
}

std::vector<uint8_t> BuildWriteMemAck(uint16_t aStatus, uint16_t aAckId, uint16_t aIndex)
{
    // Same layout as the write-register ack, under the write-memory code.
    const uint8_t lPayload[4] = {0, 0, static_cast<uint8_t>(aIndex >> 8), static_cast<uint8_t>(aIndex)};
    return BuildAck(aStatus, kGvcpWriteMemAck, aAckId, lPayload, sizeof(lPayload));
}

std::vector<uint8_t> BuildPendingAck(uint16_t aAckId, uint16_t aMilliseconds)
{
    // The waiting time sits in bytes 2 and 3, most significant first, and the status is always
    // success.
    const uint8_t lPayload[4] = {0, 0, static_cast<uint8_t>(aMilliseconds >> 8), static_cast<uint8_t>(aMilliseconds)};
    return BuildAck(kGvcpStatusSuccess, kGvcpPendingAck, aAckId, lPayload, sizeof(lPayload));
}

bool DecodeDiscoveryAck(const TnGvcpAck &aAck, TnGvcpDeviceInfo &aInfo)
{
    // Needs the discovery-ack code and a payload that DecodeDeviceInfo accepts.
    return IsAck(aAck, kGvcpDiscoveryAck) && DecodeDeviceInfo(aAck.mPayload, aAck.mPayloadSize, aInfo);
}

bool DecodeReadRegAck(const TnGvcpAck &aAck, std::vector<uint32_t> &aValues)
{
    // Unlike the read-register command, an empty payload passes here and yields an empty aValues.
    if (!IsAck(aAck, kGvcpReadRegAck) || aAck.mPayloadSize % 4 != 0)
    {
        return false;
    }
    aValues.clear();
    TnByteReader lReader(aAck.mPayload, aAck.mPayloadSize);
    while (lReader.GetRemaining() >= 4)
    {
        aValues.push_back(lReader.U32());
    }
    return lReader.IsOk();
}

bool DecodeWriteRegAck(const TnGvcpAck &aAck, uint16_t &aIndex)
{
    if (!IsAck(aAck, kGvcpWriteRegAck) || aAck.mPayloadSize < 4)
    {
        return false;
    }
    // Only bytes 2 and 3 are read; the first two, and anything past 4 bytes, are ignored.
    aIndex = GetU16(aAck.mPayload + 2);
    return true;
}

bool DecodeReadMemAck(const TnGvcpAck &aAck, uint32_t &aAddress, const uint8_t *&aData, size_t &aSize)
{
    if (!IsAck(aAck, kGvcpReadMemAck) || aAck.mPayloadSize < 4)
    {
        return false;
    }
    // The address comes from the first 4 bytes, and the data is a pointer into the ack payload
    // after it, not a copy.
    aAddress = GetU32(aAck.mPayload);
    aData = aAck.mPayload + 4;
    aSize = aAck.mPayloadSize - 4;
    return true;
}

bool DecodeWriteMemAck(const TnGvcpAck &aAck, uint16_t &aIndex)
{
    if (!IsAck(aAck, kGvcpWriteMemAck) || aAck.mPayloadSize < 4)
    {
        return false;
    }
    aIndex = GetU16(aAck.mPayload + 2);
    return true;
}

bool DecodePendingAck(const TnGvcpAck &aAck, uint16_t &aMilliseconds)
{
    if (!IsAck(aAck, kGvcpPendingAck) || aAck.mPayloadSize < 4)
    {
        return false;
    }
    // Same layout as the write acks: the value is in bytes 2 and 3.
    aMilliseconds = GetU16(aAck.mPayload + 2);
    return true;
}

// Writes the fixed discovery block: 72 bytes of numbers, MAC and zero padding, then six text
// fields, each at its own fixed width. DecodeDeviceInfo reads them back in the same order.
std::vector<uint8_t> EncodeDeviceInfo(const TnGvcpDeviceInfo &aInfo)
{
    std::vector<uint8_t> lBlock;
    lBlock.reserve(kDiscoveryDataSize);
    TnByteWriter lWriter(lBlock);
    lWriter.U16(aInfo.mVersionMajor);
    lWriter.U16(aInfo.mVersionMinor);
    lWriter.U32(aInfo.mDeviceMode);
    lWriter.U16(0);
    lWriter.Bytes(aInfo.mMac, 6);
    lWriter.U32(aInfo.mSupportedIPConfig);
    lWriter.U32(aInfo.mCurrentIPConfig);
    lWriter.Zeros(12);
    lWriter.U32(aInfo.mCurrentIP);
    lWriter.Zeros(12);
    lWriter.U32(aInfo.mSubnetMask);
    lWriter.Zeros(12);
    lWriter.U32(aInfo.mDefaultGateway);
    lWriter.Text(aInfo.mManufacturerName, kManufacturerNameSize);
    lWriter.Text(aInfo.mModelName, kModelNameSize);
    lWriter.Text(aInfo.mDeviceVersion, kDeviceVersionSize);
    lWriter.Text(aInfo.mManufacturerInfo, kManufacturerInfoSize);
    lWriter.Text(aInfo.mSerialNumber, kSerialNumberSize);
    lWriter.Text(aInfo.mUserDefinedName, kUserDefinedNameSize);
    return lBlock;
}

// Reads exactly kDiscoveryDataSize bytes and ignores any that follow. The final position check
// means the field widths must add up to the block size, so changing one text size constant without
// kDiscoveryDataSize makes decoding fail.
bool DecodeDeviceInfo(const uint8_t *aData, size_t aSize, TnGvcpDeviceInfo &aInfo)
{
    if (aData == nullptr || aSize < kDiscoveryDataSize)
    {
        return false;
    }
    TnByteReader lReader(aData, kDiscoveryDataSize);
    aInfo.mVersionMajor = lReader.U16();
    aInfo.mVersionMinor = lReader.U16();
    aInfo.mDeviceMode = lReader.U32();
    lReader.Skip(2);
    lReader.Bytes(aInfo.mMac, 6);
    aInfo.mSupportedIPConfig = lReader.U32();
    aInfo.mCurrentIPConfig = lReader.U32();
    lReader.Skip(12);
    aInfo.mCurrentIP = lReader.U32();
    lReader.Skip(12);
    aInfo.mSubnetMask = lReader.U32();
    lReader.Skip(12);
    aInfo.mDefaultGateway = lReader.U32();
    aInfo.mManufacturerName = lReader.Text(kManufacturerNameSize);
    aInfo.mModelName = lReader.Text(kModelNameSize);
    aInfo.mDeviceVersion = lReader.Text(kDeviceVersionSize);
    aInfo.mManufacturerInfo = lReader.Text(kManufacturerInfoSize);
    aInfo.mSerialNumber = lReader.Text(kSerialNumberSize);
    aInfo.mUserDefinedName = lReader.Text(kUserDefinedNameSize);
    return lReader.IsOk() && lReader.GetPosition() == kDiscoveryDataSize;
}

uint32_t HeldHeartbeatTimeout(uint32_t aReported, uint32_t aWritten)
{
    // A written value of 0 stands for the default. The result is the smallest of the reported
    // value, the written value and the cap: 3000 reported with 2000 written gives at most 2000,
    // and a reported 0 gives 0.
    const uint32_t lWritten = aWritten != 0 ? aWritten : kDefaultHeartbeatTimeoutMs;
    return std::min({aReported, lWritten, kMaxHeartbeatTimeoutMs});
}

// Returns string literals, so the pointer never needs freeing; codes not listed give "unknown
// status".
const char *GetStatusName(uint16_t aStatus)
{
    switch (aStatus)
    {
    case kGvcpStatusSuccess:
        return "GEV_STATUS_SUCCESS";
    case kGvcpStatusPacketResend:
        return "GEV_STATUS_PACKET_RESEND";
    case kGvcpStatusNotImplemented:
        return "GEV_STATUS_NOT_IMPLEMENTED";
    case kGvcpStatusInvalidParameter:
        return "GEV_STATUS_INVALID_PARAMETER";
    case kGvcpStatusInvalidAddress:
        return "GEV_STATUS_INVALID_ADDRESS";
    case kGvcpStatusWriteProtect:
        return "GEV_STATUS_WRITE_PROTECT";
    case kGvcpStatusBadAlignment:
        return "GEV_STATUS_BAD_ALIGNMENT";
    case kGvcpStatusAccessDenied:
        return "GEV_STATUS_ACCESS_DENIED";
    case kGvcpStatusBusy:
        return "GEV_STATUS_BUSY";
    case kGvcpStatusLocalProblem:
        return "GEV_STATUS_LOCAL_PROBLEM";
    case kGvcpStatusMessageMismatch:
        return "GEV_STATUS_MSG_MISMATCH";
    case kGvcpStatusInvalidProtocol:
        return "GEV_STATUS_INVALID_PROTOCOL";
    case kGvcpStatusNoMessage:
        return "GEV_STATUS_NO_MSG";
    case kGvcpStatusPacketUnavailable:
        return "GEV_STATUS_PACKET_UNAVAILABLE";
    case kGvcpStatusDataOverrun:
        return "GEV_STATUS_DATA_OVERRUN";
    case kGvcpStatusInvalidHeader:
        return "GEV_STATUS_INVALID_HEADER";
    case kGvcpStatusWrongConfig:
        return "GEV_STATUS_WRONG_CONFIG";
    case kGvcpStatusPacketNotYetAvailable:
        return "GEV_STATUS_PACKET_NOT_YET_AVAILABLE";
    case kGvcpStatusPacketAndPreviousRemoved:
        return "GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY";
    case kGvcpStatusPacketRemoved:
        return "GEV_STATUS_PACKET_REMOVED_FROM_MEMORY";
    case kGvcpStatusError:
        return "GEV_STATUS_ERROR";
    default:
        return "unknown status";
    }
}

// Success maps to TN_OK with no text. Not-implemented, the three parameter-type errors and busy
// get their own codes, and every other status gets the generic error. A null aWhat reads as
// "command", e.g. "ReadReg: the device answered GEV_STATUS_BUSY (0x and four hex digits)".
TnResult StatusToResult(uint16_t aStatus, const char *aWhat)
{
    if (aStatus == kGvcpStatusSuccess)
    {
        return TnResult(TN_OK);
    }
    uint32_t lCode = TN_GENERIC_ERROR;
    switch (aStatus)
    {
    case kGvcpStatusNotImplemented:
        lCode = TN_NOT_IMPLEMENTED;
        break;
    case kGvcpStatusInvalidParameter:
    case kGvcpStatusInvalidAddress:
    case kGvcpStatusBadAlignment:
        lCode = TN_INVALID_PARAMETER;
        break;
    case kGvcpStatusBusy:
        lCode = TN_BUSY;
        break;
    default:
        break;
    }
    // snprintf cuts the message to fit these 160 bytes rather than writing past them.
    char lText[160];
    snprintf(lText, sizeof(lText), "%s: the device answered %s (0x%04X)", aWhat != nullptr ? aWhat : "command",
             GetStatusName(aStatus), static_cast<unsigned>(aStatus));
    return TnResult(lCode, TnString(lText));
}

} // namespace gev
} // namespace tn
