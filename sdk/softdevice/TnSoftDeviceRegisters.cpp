// The software device's reactions to its own registers: a source asked
// before a geometry or chunk register changes, and the channels, counters
// and resets that follow a write.
#include "TnSoftDevice.h"

#include <algorithm>

#include "TnGevAddress.h"
#include "TnSoftDeviceLog.h"

namespace tn
{
namespace softdevice
{
int TnSoftDevice::SourceOf(ITnRegister *aRegister) const
{
    // Each source's register set is scanned in turn, and the index of the first match is returned.
    // The chunk selector is not in the list, so a write to it gets -1 and, like every device-wide
    // register, causes no per-source reaction here.
    for (size_t lIndex = 0; lIndex < mRegisters.mSources.size(); ++lIndex)
    {
        const TnSourceRegisters &lR = mRegisters.mSources[lIndex];
        for (const TnRegister *lRegister :
             {lR.mWidth, lR.mHeight, lR.mOffsetX, lR.mOffsetY, lR.mPixelFormat, lR.mAcquisitionStart,
              lR.mAcquisitionStop, lR.mChunkModeActive, lR.mChunkEnable, lR.mStreamPort, lR.mPacketSize,
              lR.mPacketDelay, lR.mDestination, lR.mGenDCStreamingMode, lR.mStreamProtocol})
        {
            if (lRegister == aRegister)
            {
                return static_cast<int>(lIndex);
            }
        }
    }
    return -1;
}

TnResult TnSoftDevice::PreRead(ITnRegister *aRegister)
{
    (void)aRegister;
    // The registers of a device inherited across a fork are the parent's.
    return IsInherited() ? InheritedFailure("the device's registers") : TnResult(TN_OK);
}

TnResult TnSoftDevice::PreWrite(ITnRegister *aRegister)
{
    if (IsInherited())
    {
        return InheritedFailure("the device's registers");
    }
    const int lIndex = SourceOf(aRegister);
    // A register with no source, or one whose index is past the sources kept, needs no approval.
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= mSources.size())
    {
        return TnResult(TN_OK);
    }
    TnSourceRegisters &lR = mRegisters.mSources[lIndex];
    ITnSWStreamingChannelSource *lSource = mSources[lIndex];
    // The call scope keeps the source's registration for the length of the calls below. A source
    // destroyed since it was added makes the write fail with a state error.
    const SinkRegistry<ITnSWStreamingChannelSource>::CallScope lAsking(mSourceGate, lSource);
    if (!lAsking)
    {
        return Failure(TN_STATE_ERROR, "the source of stream channel " + std::to_string(lIndex) + " was destroyed");
    }
    uint32_t lValue = 0;
    // The value the register holds at this point is what the source is asked to accept.
    aRegister->ReadInt(lValue);
    // What the source must accept: the geometry and the chunk settings.
    if (aRegister == lR.mWidth)
    {
        return GuardedResult("SetWidth", [&] { return lSource->SetWidth(lValue); });
    }
    if (aRegister == lR.mHeight)
    {
        return GuardedResult("SetHeight", [&] { return lSource->SetHeight(lValue); });
    }
    if (aRegister == lR.mOffsetX)
    {
        return GuardedResult("SetOffsetX", [&] { return lSource->SetOffsetX(lValue); });
    }
    if (aRegister == lR.mOffsetY)
    {
        return GuardedResult("SetOffsetY", [&] { return lSource->SetOffsetY(lValue); });
    }
    if (aRegister == lR.mPixelFormat)
    {
        // Only a pixel type the source offered, an entry of PixelFormat.
        const TnPixelType lType = static_cast<TnPixelType>(lValue);
        const std::vector<TnPixelType> *lOffered =
            static_cast<size_t>(lIndex) < mConfig.mSources.size() ? &mConfig.mSources[lIndex].mPixelTypes : nullptr;
        if (lOffered == nullptr || std::find(lOffered->begin(), lOffered->end(), lType) == lOffered->end())
        {
            return Failure(TN_INVALID_PARAMETER, "stream channel " + std::to_string(lIndex) + " offers no pixel type " +
                                                     tn::ToString(TnPixelTypeToString(lType)));
        }
        return GuardedResult("SetPixelType", [&] { return lSource->SetPixelType(lType); });
    }
    if (aRegister == lR.mChunkModeActive)
    {
        return GuardedResult("SetChunkModeActive", [&] { return lSource->SetChunkModeActive(lValue != 0); });
    }
    if (aRegister == lR.mChunkEnable)
    {
        // Chunk enable is an array of 4-byte entries indexed by the selector, so selector 2 reads
        // offset 8. With the selector out of range, nothing is asked and the write passes.
        const uint32_t lSelected = lR.mChunkSelector->PeekInt();
        if (lSelected < lR.mChunkIds.size())
        {
            const bool lEnabled = lR.mChunkEnable->PeekInt(4 * lSelected) != 0;
            return GuardedResult("SetChunkEnable",
                                 [&] { return lSource->SetChunkEnable(lR.mChunkIds[lSelected], lEnabled); });
        }
    }
    if (aRegister == lR.mGenDCStreamingMode)
    {
        // Only 0 or 1 is taken, and only from a source that implements the GenDC interface.
        auto *lGenDC = dynamic_cast<ITnSWStreamingChannelSourceGenDC *>(lSource);
        if (lValue > 1 || lGenDC == nullptr)
        {
            return Failure(TN_INVALID_PARAMETER, "GenDC streaming mode is 0 (Off) or 1 (On)");
        }
        return GuardedResult("SetGenDCStreamingMode", [&] { return lGenDC->SetGenDCStreamingMode(lValue != 0); });
    }
    // The remaining source registers (ports, packet size, delay, destination, acquisition,
    // protocol) need no approval from the source.
    return TnResult(TN_OK);
}

void TnSoftDevice::ResetFull()
{
    // As a power cycle: control released, streams stopped, the registers at
    // their values of the start (the default user set).
    DropControl();
    // Every channel is stopped, RTP ones included. After user set 0 is loaded, StartRtpChannels
    // restarts those whose protocol register now says RTP. The sinks are told last.
    for (auto &lChannel : mChannels)
    {
        lChannel->StopAcquisition();
    }
    if (mUserSets)
    {
        mUserSets->Load(0);
    }
    StartRtpChannels();
    TellSinks("OnDeviceResetFull", [&](ITnVirtualDeviceGEVEventSink *lSink) { lSink->OnDeviceResetFull(mOuter); });
}

void TnSoftDevice::PostWrite(ITnRegister *aRegister)
{
    if (aRegister == mRegisters.mDeviceReset)
    {
        ResetFull();
        return;
    }
    if (aRegister == mRegisters.mHeartbeatTimeout)
    {
        // The new timeout goes to the control channel's heartbeat handling.
        SetHeartbeatTimeout(mRegisters.mHeartbeatTimeout->PeekInt());
        return;
    }
    if (aRegister == mRegisters.mTimestampControl)
    {
        // Bit 0 moves the timestamp origin to now, on the device and on every channel. Bit 1
        // latches the current timestamp into the two value registers; a value of
        // 0x0000000100000002 gives high 1 and low 2. The register is then cleared, so the bits act
        // as one-shot commands. A write of 3 does both, with the origin reset first.
        const uint32_t lControl = mRegisters.mTimestampControl->PeekInt();
        if ((lControl & 1) != 0)
        {
            mTimestampOrigin = gev::MonotonicNanoseconds();
            for (auto &lChannel : mChannels)
            {
                lChannel->SetTimestampOrigin(mTimestampOrigin);
            }
        }
        if ((lControl & 2) != 0)
        {
            const uint64_t lNow = TimestampNow();
            mRegisters.mTimestampValueHigh->PokeInt(static_cast<uint32_t>(lNow >> 32));
            mRegisters.mTimestampValueLow->PokeInt(static_cast<uint32_t>(lNow));
        }
        mRegisters.mTimestampControl->PokeInt(0);
        return;
    }
    const int lIndex = SourceOf(aRegister);
    // The index is checked against the channels, which Start builds, so nothing reacts to a source
    // register that has no channel.
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= mChannels.size())
    {
        return;
    }
    TnSourceRegisters &lR = mRegisters.mSources[lIndex];
    TnStreamChannel &lChannel = *mChannels[lIndex];
    ITnSWStreamingChannelSource *lSource = mSources[lIndex];
    if (aRegister == lR.mWidth || aRegister == lR.mHeight || aRegister == lR.mOffsetX || aRegister == lR.mOffsetY ||
        aRegister == lR.mPixelFormat || aRegister == lR.mChunkModeActive || aRegister == lR.mChunkEnable)
    {
        // Geometry and chunk changes alter the payload size, so it is recomputed.
        UpdatePayloadSize(lIndex);
    }
    else if (aRegister == lR.mGenDCStreamingMode)
    {
        // The channel switches GenDC on or off first. In GenDC streaming mode the payload size
        // comes from the container, so it is recomputed afterwards.
        lChannel.SetGenDC(StreamsGenDC(lIndex));
        UpdatePayloadSize(lIndex);
    }
    else if (aRegister == lR.mAcquisitionStart)
    {
        // A stream runs within a controller's session, which stops it as it
        // ends. A start that meets the session's end starts nothing: an end
        // after the start stops it, and the check after the start sees one
        // before.
        if (HasController())
        {
            lChannel.StartAcquisition();
            if (!HasController())
            {
                lChannel.StopAcquisition();
            }
        }
    }
    else if (aRegister == lR.mAcquisitionStop)
    {
        lChannel.StopAcquisition();
    }
    else if (aRegister == lR.mPacketSize)
    {
        // The low 16 bits are the packet size, and bit 31 asks for a test packet. For example,
        // 0x800005DC sets size 1500, fires one counted test packet and leaves 0x000005DC in the
        // register, so the bit reads back clear.
        const uint32_t lValue = lR.mPacketSize->PeekInt();
        lChannel.SetPacketSize(lValue & 0xFFFF);
        if ((lValue & 0x80000000u) != 0)
        {
            lR.mPacketSize->PokeInt(lValue & ~0x80000000u);
            mStatistics.Add(TnSoftDeviceStatistics::TestPackets);
            lChannel.FireTestPacket();
        }
    }
    else if (aRegister == lR.mPacketDelay)
    {
        lChannel.SetPacketDelay(lR.mPacketDelay->PeekInt());
    }
    else if (aRegister == lR.mStreamProtocol)
    {
        // RTP streams from now on; GVSP waits for AcquisitionStart.
        const bool lRtp = lR.mStreamProtocol->PeekInt() == 1;
        lChannel.StopAcquisition();
        lChannel.SetRtp(lRtp);
        if (lRtp)
        {
            lChannel.StartAcquisition();
        }
    }
    else if (aRegister == lR.mDestination || aRegister == lR.mStreamPort)
    {
        // Both registers are read whichever one was written, so the channel always has the current
        // pair. Only a port write tells the source. A nonzero port with a nonzero destination
        // opens the stream, and port 0 stops the channel and closes it. A nonzero port with
        // destination 0, or a destination write alone, tells the source nothing.
        const uint32_t lDestination = lR.mDestination->PeekInt();
        const uint16_t lPort = static_cast<uint16_t>(lR.mStreamPort->PeekInt());
        lChannel.SetDestination(lDestination, lPort);
        if (aRegister == lR.mStreamPort)
        {
            if (lPort != 0 && lDestination != 0)
            {
                const TnString lAddress(gev::FormatIPv4(lDestination).c_str());
                Guarded(mSourceGate, lSource, "OnOpen", [&] { lSource->OnOpen(lAddress, lPort); });
            }
            else if (lPort == 0)
            {
                lChannel.StopAcquisition();
                Guarded(mSourceGate, lSource, "OnClose", [&] { lSource->OnClose(); });
            }
        }
    }
}
} // namespace softdevice
} // namespace tn
