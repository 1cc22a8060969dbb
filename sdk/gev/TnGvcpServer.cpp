/*
 * Answers GVCP commands on a UDP port from its own thread, handing register and memory accesses to
 * a TnGvcpRegisterHandler. Start opens the main socket, a shared socket on the broadcast address
 * when bound to one address, and an eventfd that Stop writes to wake the thread. Run polls these
 * and passes each datagram to Serve, which screens the source and decodes the command. Serve
 * replays the stored acknowledgement of a repeated command, sends a pending acknowledgement when
 * the handler asks for one, and calls Dispatch to build the answer. The last answer to each of up
 * to 16 peers is kept for such replays.
 */
#include "TnGvcpServer.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "TnGevAddress.h"
#include "TnGevBytes.h"

namespace tn
{
namespace gev
{
namespace
{
// Buffer size for one datagram; ReceiveWaiting reports longer ones as oversized, and Run adds them
// to mRejected.
constexpr size_t kReceiveCapacity = 2048;
// Peers whose last answer is remembered for replays; answering a 17th peer drops the slot inserted
// first.
constexpr size_t kAnsweredPeers = 16;
// A read-memory answer carries the address ahead of the data, which leaves four bytes less of the
// payload for data.
constexpr size_t kMaxReadMemory = kGvcpMaxPayload - 4;
constexpr size_t kDatagramsPerRound = 64; // then the other socket and the wake-up get their turn

// The responder whose thread this is, if any.
thread_local const TnGvcpServer *tServing = nullptr;

// Runs a handler call; anything it throws becomes a device error.
template <typename Call> uint16_t Guarded(Call aCall)
{
    try
    {
        return aCall();
    }
    catch (...)
    {
        return kGvcpStatusError;
    }
}
} // namespace

TnGvcpRegisterHandler::~TnGvcpRegisterHandler() = default;

// Reads four bytes through ReadMemory and decodes them with GetU32; the bytes start at zero, so a
// failed read leaves 0 in aValue next to its status.
uint16_t TnGvcpRegisterHandler::ReadRegister(const TnGvcpPeer &aPeer, uint32_t aAddress, uint32_t &aValue)
{
    uint8_t lBytes[4] = {0, 0, 0, 0};
    const uint16_t lStatus = ReadMemory(aPeer, aAddress, lBytes, sizeof(lBytes));
    aValue = GetU32(lBytes);
    return lStatus;
}

uint16_t TnGvcpRegisterHandler::WriteRegister(const TnGvcpPeer &aPeer, uint32_t aAddress, uint32_t aValue)
{
    uint8_t lBytes[4];
    PutU32(lBytes, aValue);
    return WriteMemory(aPeer, aAddress, lBytes, sizeof(lBytes));
}

// By default the discovery block is the memory from address 0, read with the asking peer's rights.
uint16_t TnGvcpRegisterHandler::GetDiscoveryData(const TnGvcpPeer &aPeer, uint8_t *aData, size_t aSize)
{
    return ReadMemory(aPeer, 0, aData, aSize);
}

uint16_t TnGvcpRegisterHandler::GetPendingTime(const TnGvcpPeer &, const TnGvcpCommand &)
{
    return 0;
}

void TnGvcpRegisterHandler::OnCommand(const TnGvcpPeer &, const TnGvcpCommand &, bool) {}

// By default, any source that NotAHostAddress passes is served, whatever the command.
bool TnGvcpRegisterHandler::Accepts(const TnGvcpPeer &aPeer, uint16_t)
{
    return NotAHostAddress(aPeer.mAddress) == nullptr;
}

// False means not handled; Dispatch then answers "not implemented" with no payload.
bool TnGvcpRegisterHandler::HandleCommand(const TnGvcpPeer &, const TnGvcpCommand &, uint16_t &, uint16_t &,
                                          std::vector<uint8_t> &)
{
    return false;
}

// The limits start at the most one packet can carry; SetMemoryLimits can only lower them.
TnGvcpServer::TnGvcpServer()
    : mHandler(nullptr), mWakeHandle(-1), mRunning(false), mRejected(0), mMaxRead(kMaxReadMemory),
      mMaxWrite(kGvcpMaxPayload - 4), mBuffer(kReceiveCapacity)
{
}

TnGvcpServer::~TnGvcpServer()
{
    Stop();
}

TnResult TnGvcpServer::Start(TnGvcpRegisterHandler *aHandler, uint32_t aLocalAddress, uint16_t aPort)
{
    // Starting from the serving thread would have it join itself, so this is refused before the
    // lock is taken.
    if (tServing == this)
    {
        return TnResult(TN_STATE_ERROR, TnString("GVCP responder: started from its own handler"));
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    if (aHandler == nullptr)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("GVCP responder: no register handler"));
    }
    // A Stop made inside a handler leaves the thread joinable with mRunning false; it is joined
    // here before the sockets are opened again.
    if (mThread.joinable())
    {
        if (mRunning)
        {
            return TnResult(TN_STATE_ERROR, TnString("GVCP responder: already running"));
        }
        JoinLocked(); // stopped from a handler earlier: finish that stop
    }
    TnResult lResult = mSocket.Open(aLocalAddress, aPort);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    mBroadcastResult = TnResult(TN_OK);
    // The extra socket shares the port and is not opened when the main socket is bound to any
    // address or to the broadcast address. Its failure is kept in mBroadcastResult and does not
    // fail Start.
    if (aLocalAddress != 0 && aLocalAddress != 0xFFFFFFFFu)
    {
        // Broadcasts reach only sockets bound to any address or to the
        // broadcast address itself; without this one, only unicast is heard.
        mBroadcastResult = mBroadcastSocket.OpenShared(0xFFFFFFFFu, mSocket.GetLocalPort());
        if (!mBroadcastResult.IsOK())
        {
            mBroadcastSocket.Close();
        }
    }
    // Where each command came in tells a loopback source forged on the
    // network from this host's own programs.
    mSocket.ReportArrivalInterface();
    if (mBroadcastSocket.IsOpen())
    {
        mBroadcastSocket.ReportArrivalInterface();
    }
    // Lets Wake interrupt poll at once; it is non-blocking, so a write never stalls Stop.
    mWakeHandle = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mWakeHandle < 0)
    {
        const int lError = errno;
        mSocket.Close();
        mBroadcastSocket.Close();
        return TnResult(TN_THREAD_ERROR, static_cast<uint32_t>(lError), TnString("GVCP responder: eventfd"));
    }
    // Set before the thread starts, so Run sees the new handler, and no replay from an earlier run
    // survives.
    mHandler = aHandler;
    mAnswered.clear();
    mRunning = true;
    try
    {
        // std::thread throws when no thread can be made; everything opened above is then closed
        // again.
        mThread = std::thread(&TnGvcpServer::Run, this);
    }
    catch (...)
    {
        mRunning = false;
        ::close(mWakeHandle);
        mWakeHandle = -1;
        mSocket.Close();
        mBroadcastSocket.Close();
        return TnResult(TN_THREAD_ERROR, TnString("GVCP responder: no thread"));
    }
    return TnResult(TN_OK);
}

// Adds one to the eventfd counter. A failed write is ignored, because the 500 ms poll timeout
// still brings the thread back to mRunning.
void TnGvcpServer::Wake()
{
    const uint64_t lOne = 1;
    if (write(mWakeHandle, &lOne, sizeof(lOne)) < 0)
    {
        // The thread also looks at mRunning on its next poll timeout.
    }
}

void TnGvcpServer::Stop()
{
    if (tServing == this)
    {
        // From a handler: the thread ends once the handler returns, and the
        // next Stop, Start or the destructor joins it. No lock is taken, so a
        // thread already joining in Stop is not kept waiting.
        mRunning = false;
        Wake();
        return;
    }
    // Holding mMutex while joining keeps Start from running while a stop is still in progress.
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!mThread.joinable())
    {
        return;
    }
    mRunning = false;
    Wake();
    JoinLocked();
}

// Called with mMutex held after mRunning was cleared. The handle and sockets are closed only once
// the thread has ended, because Run polls them.
void TnGvcpServer::JoinLocked()
{
    mThread.join();
    ::close(mWakeHandle);
    mWakeHandle = -1;
    mSocket.Close();
    mBroadcastSocket.Close();
    mHandler = nullptr;
}

bool TnGvcpServer::IsRunning() const
{
    return mRunning;
}

bool TnGvcpServer::IsServingThread() const
{
    return tServing == this;
}

uint32_t TnGvcpServer::GetLocalAddress() const
{
    return mSocket.GetLocalAddress();
}

uint16_t TnGvcpServer::GetPort() const
{
    return mSocket.GetLocalPort();
}

TnResult TnGvcpServer::GetBroadcastResult()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mBroadcastResult;
}

void TnGvcpServer::SetMemoryLimits(size_t aMaxRead, size_t aMaxWrite)
{
    // Each limit is clamped to what one packet can carry; Dispatch answers larger requests with
    // "invalid parameter".
    mMaxRead = std::min(aMaxRead, kMaxReadMemory);
    mMaxWrite = std::min<size_t>(aMaxWrite, kGvcpMaxPayload - 4);
}

uint64_t TnGvcpServer::GetRejectedCount() const
{
    return mRejected;
}

void TnGvcpServer::Run()
{
    // Marks this thread as the server's, so Start and Stop can tell when they are called from a
    // handler.
    tServing = this;
    pollfd lPolls[3];
    while (mRunning)
    {
        nfds_t lCount = 0;
        // Slot 0 only breaks poll and is never read; receiving starts at slot 1.
        lPolls[lCount++] = {mWakeHandle, POLLIN, 0};
        lPolls[lCount++] = {mSocket.GetHandle(), POLLIN, 0};
        if (mBroadcastSocket.IsOpen())
        {
            lPolls[lCount++] = {mBroadcastSocket.GetHandle(), POLLIN, 0};
        }
        // The 500 ms timeout bounds how long a stop can go unnoticed when the wake write failed.
        const int lReady = poll(lPolls, lCount, 500);
        if (lReady <= 0 || !mRunning)
        {
            continue;
        }
        for (nfds_t lIndex = 1; lIndex < lCount && mRunning; ++lIndex)
        {
            if ((lPolls[lIndex].revents & (POLLIN | POLLERR)) == 0)
            {
                continue;
            }
            // Slot 1 is always the main socket; slot 2 exists only while the broadcast socket is
            // open.
            TnUdpSocket &lSocket = lIndex == 1 ? mSocket : mBroadcastSocket;
            uint64_t lOversized = 0;
            lSocket.ReceiveWaiting(
                mBuffer.data(), mBuffer.size(), kDatagramsPerRound,
                [this, &lSocket](const uint8_t *aData, size_t aSize, uint32_t aAddress, uint16_t aPort) {
                    TnGvcpPeer lPeer;
                    lPeer.mAddress = aAddress;
                    lPeer.mPort = aPort;
                    Serve(aData, aSize, lPeer, lSocket.GetArrivalInterface());
                    // Returning mRunning ends the batch as soon as a handler stops the server.
                    return mRunning.load();
                },
                &lOversized);
            mRejected += lOversized;
        }
    }
}

// Interface 0, meaning none was reported, counts as loopback; the first loopback index found is
// cached in mLoopbackInterface, so later packets skip the lookup.
bool TnGvcpServer::OnLoopback(int aIndex)
{
    if (aIndex == 0 || aIndex == mLoopbackInterface)
    {
        return true;
    }
    if (!IsLoopbackInterface(aIndex))
    {
        return false;
    }
    mLoopbackInterface = aIndex;
    return true;
}

// The order matters: forged loopback sources are dropped before the handler sees them, undecodable
// datagrams get at most an invalid-header answer, repeats are replayed before they could run
// again, and a new answer is stored only after it was sent.
void TnGvcpServer::Serve(const uint8_t *aData, size_t aSize, const TnGvcpPeer &aPeer, int aInterface)
{
    // Where the source is a loopback address, the interface is looked at.
    if (IsLoopbackAddress(aPeer.mAddress) && !OnLoopback(aInterface) &&
        ForgedLoopbackSource(aPeer.mAddress, false, RoutesLoopbackSources(aInterface)))
    {
        // Sent from no host of the link it came on; an answer would go to a
        // program of this host that never asked.
        ++mRejected;
        return;
    }
    TnGvcpCommand lCommand;
    const bool lDecoded = DecodeCommand(aData, aSize, lCommand);
    // Nothing is served to the responder's own socket, which sends no
    // commands: an answer to it would come back to itself.
    const bool lItself = aPeer.mPort == mSocket.GetLocalPort() &&
                         (aPeer.mAddress == mSocket.GetLocalAddress() || mSocket.GetLocalAddress() == 0);
    bool lAccepted = false;
    try
    {
        // A source port of 0 cannot receive an answer; a command that failed to decode reaches
        // Accepts as command 0, and a throw counts as refusal.
        lAccepted = aPeer.mPort != 0 && !lItself && mHandler->Accepts(aPeer, lDecoded ? lCommand.mHeader.mCommand : 0);
    }
    catch (...)
    {
        lAccepted = false;
    }
    if (!lAccepted)
    {
        ++mRejected;
        return;
    }
    if (!lDecoded)
    {
        ++mRejected;
        // A header whose length runs past the datagram is still a command we
        // can answer, if it asks for an answer.
        if (aSize >= kGvcpHeaderSize && aData[0] == kGvcpKey && (aData[1] & kGvcpFlagAcknowledge) != 0)
        {
            const std::vector<uint8_t> lAck =
                BuildAck(kGvcpStatusInvalidHeader, AckCodeFor(GetU16(aData + 2)), GetU16(aData + 6), nullptr, 0);
            mSocket.SendTo(aPeer.mAddress, aPeer.mPort, lAck.data(), lAck.size());
        }
        return;
    }
    const bool lWantsAck = (lCommand.mHeader.mFlags & kGvcpFlagAcknowledge) != 0;

    // A command sent again (its answer got lost) is answered again, not run
    // again: a repeated write must not take effect twice.
    for (const Answered &lAnswered : mAnswered)
    {
        // The same peer, request id and command means a repeat; discovery is always run afresh, so
        // its answer reflects the memory as it is now.
        if (lAnswered.mPeer.mAddress == aPeer.mAddress && lAnswered.mPeer.mPort == aPeer.mPort &&
            lAnswered.mRequestId == lCommand.mHeader.mRequestId && lAnswered.mCommand == lCommand.mHeader.mCommand &&
            lCommand.mHeader.mCommand != kGvcpDiscoveryCmd)
        {
            // The handler hears of the repeat (true), but no access runs again; without the
            // acknowledge flag nothing is sent.
            Guarded([&] {
                mHandler->OnCommand(aPeer, lCommand, true);
                return kGvcpStatusSuccess;
            });
            if (lWantsAck)
            {
                mSocket.SendTo(aPeer.mAddress, aPeer.mPort, lAnswered.mAck.data(), lAnswered.mAck.size());
            }
            return;
        }
    }

    Guarded([&] {
        mHandler->OnCommand(aPeer, lCommand, false);
        return kGvcpStatusSuccess;
    });
    // Discovery never gets a pending acknowledgement, and a handler that throws counts as asking
    // for none.
    if (lWantsAck && lCommand.mHeader.mCommand != kGvcpDiscoveryCmd)
    {
        uint16_t lPending = 0;
        try
        {
            lPending = mHandler->GetPendingTime(aPeer, lCommand);
        }
        catch (...)
        {
            lPending = 0;
        }
        if (lPending != 0)
        {
            const std::vector<uint8_t> lAck = BuildPendingAck(lCommand.mHeader.mRequestId, lPending);
            mSocket.SendTo(aPeer.mAddress, aPeer.mPort, lAck.data(), lAck.size());
        }
    }
    std::vector<uint8_t> lAck;
    // False from Dispatch means the device stays silent. A command sent without the acknowledge
    // flag is run but neither answered nor remembered.
    if (!Dispatch(aPeer, lCommand, lAck) || !lWantsAck)
    {
        return;
    }
    mSocket.SendTo(aPeer.mAddress, aPeer.mPort, lAck.data(), lAck.size());

    // Each peer has one slot holding only its latest answer; slots updated in place keep their
    // position, so eviction takes the earliest-inserted peer.
    auto lSlot = std::find_if(mAnswered.begin(), mAnswered.end(), [&](const Answered &aAnswered) {
        return aAnswered.mPeer.mAddress == aPeer.mAddress && aAnswered.mPeer.mPort == aPeer.mPort;
    });
    if (lSlot == mAnswered.end())
    {
        if (mAnswered.size() >= kAnsweredPeers)
        {
            mAnswered.erase(mAnswered.begin());
        }
        mAnswered.push_back(Answered());
        lSlot = mAnswered.end() - 1;
    }
    lSlot->mPeer = aPeer;
    lSlot->mRequestId = lCommand.mHeader.mRequestId;
    lSlot->mCommand = lCommand.mHeader.mCommand;
    lSlot->mAck = lAck;
}

// Builds the answer into aAck and returns true, or returns false when nothing is to be sent.
// Handler calls go through Guarded or a try block, so a throw becomes an error status rather than
// ending the thread.
bool TnGvcpServer::Dispatch(const TnGvcpPeer &aPeer, const TnGvcpCommand &aCommand, std::vector<uint8_t> &aAck)
{
    TnGvcpRegisterHandler *lHandler = mHandler;
    const uint16_t lId = aCommand.mHeader.mRequestId;
    switch (aCommand.mHeader.mCommand)
    {
    case kGvcpDiscoveryCmd:
    {
        // Zero-filled first, so any bytes the handler leaves alone go out as zero.
        std::vector<uint8_t> lBlock(kDiscoveryDataSize, 0);
        const uint16_t lStatus =
            Guarded([&] { return lHandler->GetDiscoveryData(aPeer, lBlock.data(), lBlock.size()); });
        if (lStatus != kGvcpStatusSuccess)
        {
            return false; // a device that cannot describe itself stays silent
        }
        aAck = BuildAck(kGvcpStatusSuccess, kGvcpDiscoveryAck, lId, lBlock.data(), lBlock.size());
        return true;
    }
    case kGvcpReadRegCmd:
    {
        std::vector<uint32_t> lAddresses;
        std::vector<uint32_t> lValues;
        uint16_t lStatus = kGvcpStatusSuccess;
        // A list that fails to decode or is too long is refused whole. Otherwise registers are
        // read in order, and the first failure ends the loop; the answer carries the values read
        // before it. For example, addresses 0, 6 and 8 give the value at 0 and "bad alignment".
        if (!DecodeReadRegCmd(aCommand, lAddresses) || lAddresses.size() > kGvcpMaxReadRegisters)
        {
            lStatus = kGvcpStatusInvalidParameter;
            ++mRejected;
        }
        for (size_t lIndex = 0; lStatus == kGvcpStatusSuccess && lIndex < lAddresses.size(); ++lIndex)
        {
            const uint32_t lAddress = lAddresses[lIndex];
            uint32_t lValue = 0;
            lStatus = lAddress % 4 != 0 ? static_cast<uint16_t>(kGvcpStatusBadAlignment)
                                        : Guarded([&] { return lHandler->ReadRegister(aPeer, lAddress, lValue); });
            if (lStatus == kGvcpStatusSuccess)
            {
                lValues.push_back(lValue);
            }
        }
        aAck = BuildReadRegAck(lStatus, lId, lValues.data(), lValues.size());
        return true;
    }
    case kGvcpWriteRegCmd:
    {
        std::vector<std::pair<uint32_t, uint32_t>> lWrites;
        uint16_t lStatus = kGvcpStatusSuccess;
        uint16_t lWritten = 0;
        // Writes go in order and stop at the first failure; lWritten counts those that took
        // effect, so a failing third write answers its status with a count of 2.
        if (!DecodeWriteRegCmd(aCommand, lWrites) || lWrites.size() > kGvcpMaxWriteRegisters)
        {
            lStatus = kGvcpStatusInvalidParameter;
            ++mRejected;
            lWrites.clear();
        }
        for (const std::pair<uint32_t, uint32_t> &lWrite : lWrites)
        {
            lStatus = lWrite.first % 4 != 0
                          ? static_cast<uint16_t>(kGvcpStatusBadAlignment)
                          : Guarded([&] { return lHandler->WriteRegister(aPeer, lWrite.first, lWrite.second); });
            if (lStatus != kGvcpStatusSuccess)
            {
                break;
            }
            ++lWritten;
        }
        aAck = BuildWriteRegAck(lStatus, lId, lWritten);
        return true;
    }
    case kGvcpReadMemCmd:
    {
        uint32_t lAddress = 0;
        uint16_t lCount = 0;
        uint16_t lStatus = kGvcpStatusSuccess;
        // The checks run in order: size (nonzero, a multiple of four, within mMaxRead), then
        // alignment, then whether address plus size runs past the 32-bit space, as 0xFFFFFFFC with
        // 8 bytes does. Data goes out only on success.
        if (!DecodeReadMemCmd(aCommand, lAddress, lCount) || lCount == 0 || lCount % 4 != 0 || lCount > mMaxRead)
        {
            lStatus = kGvcpStatusInvalidParameter;
            ++mRejected;
        }
        else if (lAddress % 4 != 0)
        {
            lStatus = kGvcpStatusBadAlignment;
        }
        else if (static_cast<uint64_t>(lAddress) + lCount > 0x100000000ull)
        {
            lStatus = kGvcpStatusInvalidAddress;
        }
        std::vector<uint8_t> lData(lStatus == kGvcpStatusSuccess ? lCount : 0, 0);
        if (lStatus == kGvcpStatusSuccess)
        {
            lStatus = Guarded([&] { return lHandler->ReadMemory(aPeer, lAddress, lData.data(), lData.size()); });
        }
        aAck = BuildReadMemAck(lStatus, lId, lAddress, lData.data(), lStatus == kGvcpStatusSuccess ? lData.size() : 0);
        return true;
    }
    case kGvcpWriteMemCmd:
    {
        uint32_t lAddress = 0;
        const uint8_t *lData = nullptr;
        size_t lSize = 0;
        uint16_t lStatus = kGvcpStatusSuccess;
        // The same checks as for a read, against mMaxWrite; the answer's count is the size
        // written, or 0 after any failure.
        if (!DecodeWriteMemCmd(aCommand, lAddress, lData, lSize) || lSize == 0 || lSize % 4 != 0 || lSize > mMaxWrite)
        {
            lStatus = kGvcpStatusInvalidParameter;
            ++mRejected;
        }
        else if (lAddress % 4 != 0)
        {
            lStatus = kGvcpStatusBadAlignment;
        }
        else if (static_cast<uint64_t>(lAddress) + lSize > 0x100000000ull)
        {
            lStatus = kGvcpStatusInvalidAddress;
        }
        if (lStatus == kGvcpStatusSuccess)
        {
            lStatus = Guarded([&] { return lHandler->WriteMemory(aPeer, lAddress, lData, lSize); });
        }
        aAck = BuildWriteMemAck(lStatus, lId, static_cast<uint16_t>(lStatus == kGvcpStatusSuccess ? lSize : 0));
        return true;
    }
    default:
    {
        // Other commands go to HandleCommand, which may set the status, acknowledgement code and
        // payload. If it does not handle the command, whatever it set is discarded and "not
        // implemented" is answered. A throw gives a device error but keeps the acknowledgement
        // code, and kGvcpNoAnswer from a handled command means silence.
        uint16_t lStatus = kGvcpStatusNotImplemented;
        uint16_t lAcknowledge = AckCodeFor(aCommand.mHeader.mCommand);
        std::vector<uint8_t> lPayload;
        bool lHandled = false;
        try
        {
            lHandled = lHandler->HandleCommand(aPeer, aCommand, lStatus, lAcknowledge, lPayload);
        }
        catch (...)
        {
            lHandled = true;
            lStatus = kGvcpStatusError;
            lPayload.clear();
        }
        if (!lHandled)
        {
            lStatus = kGvcpStatusNotImplemented;
            lAcknowledge = AckCodeFor(aCommand.mHeader.mCommand);
            lPayload.clear();
        }
        else if (lAcknowledge == kGvcpNoAnswer)
        {
            return false;
        }
        aAck = BuildAck(lStatus, lAcknowledge, lId, lPayload.data(), lPayload.size());
        return true;
    }
    }
}
} // namespace gev
} // namespace tn
