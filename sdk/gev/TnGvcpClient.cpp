/*
 * Sends GVCP commands to one device over a UDP socket and waits for the acknowledgement whose id
 * matches, with retries, waits stretched by pending acknowledgements, and per-attempt waits
 * learned from earlier answers. TnAnswerDelay keeps the learned delay, and TnFairMutex admits
 * callers in arrival order. Every public method takes that mutex; the *Locked helpers expect it
 * held, so a multi-command operation (register batches, memory chunks, read-modify-write) runs
 * without another command of this client in between. Open must succeed first, or transactions fail
 * with TN_NOT_CONNECTED. Each command gets its id from mNextRequestId, which advances once per
 * command.
 */
#include "TnGvcpClient.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "TnGevAddress.h"
#include "TnGevBytes.h"
#include "TnText.h"
#include "TnWait.h"

namespace tn
{
namespace gev
{
namespace
{
// Well above the 548 bytes of the largest valid acknowledgement (8-byte header plus
// kGvcpMaxPayload), so any well-formed answer fits whole.
constexpr size_t kReceiveCapacity = 2048;

// A first request id that differs between processes, so that a restarted
// client does not repeat the ids a device saw just before.
uint16_t FirstRequestId()
{
    // The multiplication scatters the clock's low bits, so starts a few milliseconds apart still
    // give distant ids; the cast keeps 16 bits of the product shifted right by 7.
    const uint16_t lSeed = static_cast<uint16_t>(MonotonicMilliseconds() * 2654435761u >> 7);
    // NextRequestId never yields 0, so a seed of 0 is moved to 1 to stay in the id range.
    return lSeed == 0 ? 1 : lSeed;
}
} // namespace

// Until an answer has been measured, each attempt waits the full timeout. After that it waits
// smoothed delay plus four variations, times the backoff, kept between a quarter of the timeout
// and the timeout. Example with timeout 200: smoothed 10, variation 2, backoff 1 gives 18, raised
// to 50; smoothed 100, variation 20, backoff 2 gives 360, cut to 200.
uint32_t TnAnswerDelay::AttemptWait(uint32_t aTimeoutMs) const
{
    // A timeout of 0 is taken as 1 ms, so no attempt waits zero.
    const uint32_t lTimeout = std::max<uint32_t>(1, aTimeoutMs);
    if (!mSeen)
    {
        return lTimeout;
    }
    const double lWait = (mSmoothed + 4 * mVariation) * mBackoff;
    const uint32_t lSoonest = std::max<uint32_t>(1, lTimeout / 4);
    return lWait >= lTimeout ? lTimeout : std::max(lSoonest, static_cast<uint32_t>(std::ceil(lWait)));
}

// The first delay sets the mean and half of it as the variation; later ones blend in with gains
// 1/8 and 1/4. The variation uses the old mean, so it must be updated first. Example: smoothed 20,
// variation 5, new delay 28 gives variation 3.75 + 2 = 5.75, then smoothed 17.5 + 3.5 = 21.
void TnAnswerDelay::Answered(uint64_t aDelayMs)
{
    // Beyond a minute a delay tells nothing the timeout's bound would not.
    const double lDelay = static_cast<double>(std::min<uint64_t>(aDelayMs, 60000));
    if (!mSeen)
    {
        mSmoothed = lDelay;
        mVariation = lDelay / 2;
        mSeen = true;
    }
    else
    {
        mVariation = 0.75 * mVariation + 0.25 * std::fabs(mSmoothed - lDelay);
        mSmoothed = 0.875 * mSmoothed + 0.125 * lDelay;
    }
    // Any measured answer ends the backoff.
    mBackoff = 1;
}

void TnAnswerDelay::Missed()
{
    // Doubles on each miss, 1, 2, 4, 8, then stays at 8.
    mBackoff = std::min<uint32_t>(mBackoff * 2, 8);
}

// Back to no answer seen, so the next AttemptWait returns the full timeout.
void TnAnswerDelay::Reset()
{
    *this = TnAnswerDelay();
}

// A ticket lock: each caller draws the next ticket and waits until mServing reaches it, so waiters
// enter in the order they came. It is not recursive: a thread that locks again waits for its own
// ticket forever, which is why the *Locked helpers exist.
void TnFairMutex::lock()
{
    std::unique_lock<std::mutex> lLock(mMutex);
    const uint64_t lTicket = mNext++;
    mTurn.wait(lLock, [&] { return mServing == lTicket; });
}

void TnFairMutex::unlock()
{
    {
        std::lock_guard<std::mutex> lLock(mMutex);
        ++mServing;
    }
    // All waiters are woken because each checks for its own ticket; waking only one could wake the
    // wrong one. The notify comes after the mutex is released.
    mTurn.notify_all();
}

// Definitions of the static constexpr members, needed when they are bound by reference (as
// std::min does) before C++17.
constexpr uint32_t TnGvcpClient::kDefaultTimeoutMs;
constexpr uint32_t TnGvcpClient::kDefaultRetryCount;
constexpr uint32_t TnGvcpClient::kMaxPendingWaitMs;
constexpr uint64_t TnGvcpClient::kNoEnd;

TnGvcpClient::TnGvcpClient()
    : mDeviceAddress(0), mDevicePort(kGvcpPort), mTimeoutMs(kDefaultTimeoutMs), mRetryCount(kDefaultRetryCount),
      mConcatenation(false), mReadChunk(kGvcpMaxMemoryChunk), mWriteChunk(kGvcpMaxMemoryChunk),
      mNextRequestId(FirstRequestId()), mLastStatus(0), mReceiveBuffer(kReceiveCapacity)
{
}

TnGvcpClient::~TnGvcpClient()
{
    Close();
}

// Reopening closes the earlier socket first; if the new one fails to open, the client stays closed
// and keeps its old device address.
TnResult TnGvcpClient::Open(uint32_t aDeviceAddress, uint16_t aDevicePort, uint32_t aLocalAddress)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    if (aDeviceAddress == 0 || aDevicePort == 0)
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: no device address");
    }
    // Commands go to one device: never to a group, a broadcast or an address
    // no host has.
    if (const char *lNot = NotAHostAddress(aDeviceAddress))
    {
        return Failure(TN_INVALID_PARAMETER,
                       "GVCP: " + FormatIPv4(aDeviceAddress) + " is no device's address (" + lNot + ")");
    }
    mSocket.Close();
    // Without a local address, take the one the route to the device leaves
    // from, so that GetLocalAddress names a real address.
    const uint32_t lLocal = aLocalAddress != 0 ? aLocalAddress : LocalAddressFor(aDeviceAddress);
    // Local port 0 lets the system choose a free port.
    TnResult lResult = mSocket.Open(lLocal, 0);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    mDeviceAddress = aDeviceAddress;
    mDevicePort = aDevicePort;
    // State learned from the previous device must not carry over: status, last heard time and
    // answer delays start fresh.
    mLastStatus = 0;
    mLastHeardMs.store(0);
    mDelays.Reset();
    return TnResult(TN_OK);
}

// Later transactions fail with TN_NOT_CONNECTED until Open succeeds again.
void TnGvcpClient::Close()
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    mSocket.Close();
}

bool TnGvcpClient::IsOpen() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mSocket.IsOpen();
}

void TnGvcpClient::SetTimeout(uint32_t aMilliseconds)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    // Clamped to 1 ms to 60 s: 0 becomes 1, 90000 becomes 60000.
    mTimeoutMs = std::max<uint32_t>(1, std::min<uint32_t>(aMilliseconds, 60000));
}

uint32_t TnGvcpClient::GetTimeout() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mTimeoutMs;
}

void TnGvcpClient::SetRetryCount(uint32_t aRetries)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    // At most 100 retries; with 0 the single attempt waits the whole timeout instead of the
    // learned delay.
    mRetryCount = std::min<uint32_t>(aRetries, 100);
}

uint32_t TnGvcpClient::GetRetryCount() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mRetryCount;
}

void TnGvcpClient::SetConcatenation(bool aEnabled)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    mConcatenation = aEnabled;
}

bool TnGvcpClient::GetConcatenation() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mConcatenation;
}

namespace
{
// Clamps to 4..536 bytes, then rounds down to a multiple of 4, so chunks keep word alignment and
// the 4-byte address plus data fits kGvcpMaxPayload. Example: 0 gives 4, 513 gives 512, 1000 gives
// 536.
size_t ChunkSize(size_t aSize)
{
    return std::max<size_t>(4, std::min<size_t>(aSize, kGvcpMaxPayload - 4)) & ~static_cast<size_t>(3);
}
} // namespace

void TnGvcpClient::SetMemoryChunkSizes(size_t aRead, size_t aWrite)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    mReadChunk = ChunkSize(aRead);
    mWriteChunk = ChunkSize(aWrite);
}

size_t TnGvcpClient::GetReadChunkSize() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mReadChunk;
}

size_t TnGvcpClient::GetWriteChunkSize() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mWriteChunk;
}

TnGvcpClientStatistics TnGvcpClient::GetStatistics() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mStatistics;
}

// Sends without waiting: the acknowledge flag (byte 1) is cleared so the device sends no answer,
// and a fresh request id goes into bytes 6 and 7 of the caller's vector.
TnResult TnGvcpClient::Send(std::vector<uint8_t> &aCommand)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    if (!mSocket.IsOpen())
    {
        return Failure(TN_NOT_CONNECTED, "GVCP: the channel is not open");
    }
    TnGvcpCommand lCommand;
    if (!DecodeCommand(aCommand.data(), aCommand.size(), lCommand))
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: not a command packet");
    }
    aCommand[1] = static_cast<uint8_t>(aCommand[1] & ~kGvcpFlagAcknowledge);
    PutU16(aCommand.data() + 6, mNextRequestId);
    mNextRequestId = NextRequestId(mNextRequestId);
    ++mStatistics.mCommands;
    return mSocket.SendTo(mDeviceAddress, mDevicePort, aCommand.data(), aCommand.size());
}

uint32_t TnGvcpClient::GetDeviceAddress() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mDeviceAddress;
}

uint16_t TnGvcpClient::GetDevicePort() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mDevicePort;
}

uint32_t TnGvcpClient::GetLocalAddress() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mSocket.GetLocalAddress();
}

uint16_t TnGvcpClient::GetLocalPort() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mSocket.GetLocalPort();
}

uint16_t TnGvcpClient::GetLastStatus() const
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return mLastStatus;
}

// No mutex here: the value is atomic, so a watcher can read it while a transaction holds the lock
// for a long wait.
uint64_t TnGvcpClient::GetLastHeardMs() const
{
    return mLastHeardMs.load();
}

TnResult TnGvcpClient::Transact(std::vector<uint8_t> &aCommand, uint16_t aExpectedAck, std::vector<uint8_t> &aAnswer,
                                TnGvcpAck &aAck)
{
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return TransactLocked(aCommand, aExpectedAck, aAnswer, aAck);
}

// The caller holds mMutex. The id is stamped once, so every retry carries the same id and an
// answer to any earlier sending of this command is accepted. The first attempt is always sent,
// even if aGiveUpAtMs has already passed.
TnResult TnGvcpClient::TransactLocked(std::vector<uint8_t> &aCommand, uint16_t aExpectedAck,
                                      std::vector<uint8_t> &aAnswer, TnGvcpAck &aAck, uint64_t aGiveUpAtMs)
{
    if (!mSocket.IsOpen())
    {
        return Failure(TN_NOT_CONNECTED, "GVCP: the channel is not open");
    }
    TnGvcpCommand lCommand;
    // Longer commands cannot fit in one UDP datagram.
    if (!DecodeCommand(aCommand.data(), aCommand.size(), lCommand) || aCommand.size() > 0xFFFF)
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: not a command packet");
    }
    const uint16_t lRequestId = mNextRequestId;
    mNextRequestId = NextRequestId(mNextRequestId);
    PutU16(aCommand.data() + 6, lRequestId);

    ++mStatistics.mCommands;
    const uint64_t lStart = MonotonicMilliseconds();
    // The attempts allowed always go, each with a wait that follows the
    // device's answers; more go while they fit in the time all of them
    // would have waited the whole timeout, up to four times as many.
    const uint32_t lWait = mRetryCount > 0 ? mDelays.AttemptWait(mTimeoutMs) : mTimeoutMs;
    const uint64_t lAllWaits = static_cast<uint64_t>(mTimeoutMs) * (mRetryCount + 1);
    const uint32_t lMostAttempts = 4 * (mRetryCount + 1);
    bool lPending = false;
    uint64_t lFirstSent = lStart;
    uint32_t lAttempt = 0;
    for (;; ++lAttempt)
    {
        const uint64_t lBefore = MonotonicMilliseconds();
        // Pending answers stretch the waits, so kMaxPendingWaitMs bounds the whole transaction
        // from its start.
        if (lAttempt > 0 && (lBefore - lStart >= kMaxPendingWaitMs || lBefore >= aGiveUpAtMs))
        {
            break;
        }
        if (lAttempt > mRetryCount && (lAttempt >= lMostAttempts || lBefore - lStart + lWait > lAllWaits))
        {
            break;
        }
        // Checked before each sending, so an interrupt ends the transaction between attempts with
        // TN_ABORTED.
        if (Interrupted())
        {
            return Failure(TN_ABORTED, "GVCP: the wait for an answer was interrupted");
        }
        if (lAttempt > 0)
        {
            ++mStatistics.mRetries;
        }
        TnResult lSent = mSocket.SendTo(mDeviceAddress, mDevicePort, aCommand.data(), aCommand.size());
        if (!lSent.IsOK())
        {
            return lSent;
        }
        const uint64_t lSentAt = MonotonicMilliseconds();
        if (lAttempt == 0)
        {
            lFirstSent = lSentAt;
        }
        // One attempt's deadline, never past the caller's give-up time.
        uint64_t lDeadline = std::min(lSentAt + lWait, aGiveUpAtMs);
        for (;;)
        {
            const uint64_t lNow = MonotonicMilliseconds();
            if (lNow >= lDeadline)
            {
                break;
            }
            // Wait first: the answer is never there yet right after sending,
            // and a receive that finds nothing costs a system call.
            if (!mSocket.WaitReadable(static_cast<uint32_t>(lDeadline - lNow)))
            {
                break;
            }
            size_t lReceived = 0;
            uint32_t lFrom = 0;
            uint16_t lFromPort = 0;
            TnResult lResult =
                mSocket.ReceiveFrom(mReceiveBuffer.data(), mReceiveBuffer.size(), lReceived, lFrom, lFromPort, 0);
            // A receive after a ready signal may still find nothing; the attempt keeps waiting
            // until its deadline.
            if (lResult.GetCode() == TN_TIMEOUT)
            {
                continue;
            }
            if (!lResult.IsOK() || lFrom != mDeviceAddress)
            {
                continue; // oversized, queued errors, or someone else's datagram
            }
            TnGvcpAck lAck;
            // Only answers with this command's request id count; a mismatch is dropped and the
            // wait goes on.
            if (!DecodeAck(mReceiveBuffer.data(), lReceived, lAck) || lAck.mHeader.mAckId != lRequestId)
            {
                continue; // malformed, or the late answer to an earlier command
            }
            // Any answer to this command, a pending one or a failure too,
            // tells that the device took it, since its first sending (the
            // commands go one at a time: no earlier one started later).
            mLastHeardMs.store(lStart);
            // A pending answer ends nothing: it only moves this attempt's deadline, and marks the
            // transaction so its delay is not learned.
            if (lAck.mHeader.mAcknowledge == kGvcpPendingAck)
            {
                uint16_t lMore = 0;
                ++mStatistics.mPendingAcks;
                lPending = true;
                if (DecodePendingAck(lAck, lMore))
                {
                    // The device needs more time: wait that long again from
                    // now, within an overall bound.
                    const uint64_t lLimit = std::min<uint64_t>(lStart + kMaxPendingWaitMs, aGiveUpAtMs);
                    // Example: timeout 200 and a device asking for 1000 ms give a deadline 1200 ms
                    // from now, cut to kMaxPendingWaitMs after the start or the give-up time.
                    lDeadline = std::min<uint64_t>(MonotonicMilliseconds() + lMore + mTimeoutMs, lLimit);
                }
                continue;
            }
            // An error status is accepted under any acknowledgement code, so the device's failure
            // reaches the caller instead of a timeout.
            if (lAck.mHeader.mAcknowledge != aExpectedAck && lAck.mHeader.mStatus == kGvcpStatusSuccess)
            {
                continue; // a success that answers another command is no answer
            }
            // The delay of an answer to the only sending, which took no
            // longer than a plain answer, is the link's and the device's.
            if (lAttempt == 0 && !lPending)
            {
                mDelays.Answered(MonotonicMilliseconds() - lFirstSent);
            }
            else if (lAttempt > 0)
            {
                mDelays.Missed();
            }
            // Copied and decoded again so aAck's payload points into aAnswer, not into
            // mReceiveBuffer, which the next transaction overwrites.
            aAnswer.assign(mReceiveBuffer.begin(), mReceiveBuffer.begin() + static_cast<ptrdiff_t>(lReceived));
            DecodeAck(aAnswer.data(), aAnswer.size(), aAck);
            mLastStatus = aAck.mHeader.mStatus;
            if (aAck.mHeader.mStatus != kGvcpStatusSuccess)
            {
                ++mStatistics.mFailures;
                return StatusToResult(aAck.mHeader.mStatus, "GVCP command");
            }
            return TnResult(TN_OK);
        }
    }
    // A command whose time ran out before one attempt's wait (a heartbeat
    // that waited for the channel past its end) tells nothing of the delays.
    if (MonotonicMilliseconds() - lFirstSent >= lWait)
    {
        mDelays.Missed();
    }
    ++mStatistics.mTimeouts;
    char lText[96];
    // lAttempt counts the sendings made, since the loop breaks before sending.
    snprintf(lText, sizeof(lText), "GVCP: no answer to command 0x%04X after %u attempts",
             static_cast<unsigned>(lCommand.mHeader.mCommand), static_cast<unsigned>(lAttempt));
    return Failure(TN_TIMEOUT, lText);
}

TnResult TnGvcpClient::ReadRegister(uint32_t aAddress, uint32_t &aValue, uint64_t aGiveUpAtMs)
{
    return ReadRegistersUntil(&aAddress, &aValue, 1, aGiveUpAtMs);
}

TnResult TnGvcpClient::ReadRegisters(const uint32_t *aAddresses, uint32_t *aValues, size_t aCount)
{
    return ReadRegistersUntil(aAddresses, aValues, aCount, kNoEnd);
}

// Addresses are checked before locking; the whole list then runs under one lock. With
// concatenation each command carries up to 135 addresses, else one. The same give-up time bounds
// every batch, so it limits the whole read. On failure, values of earlier batches are already in
// aValues.
TnResult TnGvcpClient::ReadRegistersUntil(const uint32_t *aAddresses, uint32_t *aValues, size_t aCount,
                                          uint64_t aGiveUpAtMs)
{
    if (aCount == 0)
    {
        return TnResult(TN_OK);
    }
    if (aAddresses == nullptr || aValues == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: no register list");
    }
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        if (aAddresses[lIndex] % 4 != 0)
        {
            return Failure(TN_INVALID_PARAMETER, "GVCP: register addresses are multiples of 4");
        }
    }
    std::lock_guard<TnFairMutex> lLock(mMutex);
    const size_t lBatch = mConcatenation ? kGvcpMaxReadRegisters : 1;
    std::vector<uint8_t> lAnswer;
    std::vector<uint32_t> lValues;
    for (size_t lFirst = 0; lFirst < aCount; lFirst += lBatch)
    {
        const size_t lCount = std::min(lBatch, aCount - lFirst);
        std::vector<uint8_t> lCommand = BuildReadRegCmd(0, aAddresses + lFirst, lCount);
        TnGvcpAck lAck;
        TnResult lResult = TransactLocked(lCommand, kGvcpReadRegAck, lAnswer, lAck, aGiveUpAtMs);
        if (!lResult.IsOK())
        {
            return lResult;
        }
        // A device that answers with fewer or more values than asked is refused rather than
        // shifting values to the wrong addresses.
        if (!DecodeReadRegAck(lAck, lValues) || lValues.size() != lCount)
        {
            return Failure(TN_INVALID_DATA_FORMAT, "GVCP: read register answer of the wrong size");
        }
        std::copy(lValues.begin(), lValues.end(), aValues + lFirst);
    }
    return TnResult(TN_OK);
}

TnResult TnGvcpClient::WriteRegister(uint32_t aAddress, uint32_t aValue)
{
    return WriteRegisters(&aAddress, &aValue, 1);
}

// aWritten reports how many writes are known done: whole batches of up to 67 (or one), plus the
// device's index inside a failed batch.
TnResult TnGvcpClient::WriteRegisters(const uint32_t *aAddresses, const uint32_t *aValues, size_t aCount,
                                      size_t *aWritten)
{
    if (aWritten != nullptr)
    {
        *aWritten = 0;
    }
    if (aCount == 0)
    {
        return TnResult(TN_OK);
    }
    if (aAddresses == nullptr || aValues == nullptr)
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: no register list");
    }
    for (size_t lIndex = 0; lIndex < aCount; ++lIndex)
    {
        if (aAddresses[lIndex] % 4 != 0)
        {
            return Failure(TN_INVALID_PARAMETER, "GVCP: register addresses are multiples of 4");
        }
    }
    std::lock_guard<TnFairMutex> lLock(mMutex);
    const size_t lBatch = mConcatenation ? kGvcpMaxWriteRegisters : 1;
    std::vector<uint8_t> lAnswer;
    for (size_t lFirst = 0; lFirst < aCount; lFirst += lBatch)
    {
        const size_t lCount = std::min(lBatch, aCount - lFirst);
        std::vector<uint8_t> lCommand = BuildWriteRegCmd(0, aAddresses + lFirst, aValues + lFirst, lCount);
        TnGvcpAck lAck;
        TnResult lResult = TransactLocked(lCommand, kGvcpWriteRegAck, lAnswer, lAck);
        uint16_t lIndex = 0;
        // Decoded before the result is checked because a failure answer still carries the index.
        // After a timeout lAck keeps its zero acknowledgement code, so the decode fails and
        // aWritten keeps the previous batches' count.
        const bool lHasIndex = DecodeWriteRegAck(lAck, lIndex);
        if (!lResult.IsOK())
        {
            if (aWritten != nullptr && lHasIndex)
            {
                *aWritten = lFirst + std::min<size_t>(lIndex, lCount);
            }
            return lResult;
        }
        if (aWritten != nullptr)
        {
            *aWritten = lFirst + lCount;
        }
    }
    return TnResult(TN_OK);
}

TnResult TnGvcpClient::ReadMemory(uint32_t aAddress, void *aData, size_t aSize)
{
    if (aSize == 0)
    {
        return TnResult(TN_OK);
    }
    // The range must end at or below 2^32: address 0xFFFFFFFC with size 4 passes, size 8 fails.
    if (aData == nullptr || static_cast<uint64_t>(aAddress) + aSize > 0x100000000ull)
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: memory range outside the device's address space");
    }
    std::lock_guard<TnFairMutex> lLock(mMutex);
    return ReadMemoryLocked(aAddress, static_cast<uint8_t *>(aData), aSize);
}

// Widens the range to whole words, reads it in chunks of mReadChunk (a multiple of 4, so every
// chunk address stays aligned), and copies only the overlap with the asked range. Example: address
// 0x102, size 5 gives start 0x100, end 0x108, one 8-byte read, bytes 2 to 6 copied.
TnResult TnGvcpClient::ReadMemoryLocked(uint32_t aAddress, uint8_t *aData, size_t aSize)
{
    const uint64_t lStart = aAddress & ~3ull;
    const uint64_t lEnd = (static_cast<uint64_t>(aAddress) + aSize + 3) & ~3ull;
    const uint64_t lWanted = static_cast<uint64_t>(aAddress) + aSize;
    std::vector<uint8_t> lAnswer;
    for (uint64_t lChunk = lStart; lChunk < lEnd; lChunk += mReadChunk)
    {
        // mReadChunk is at most 536, so the count fits 16 bits.
        const uint16_t lCount = static_cast<uint16_t>(std::min<uint64_t>(mReadChunk, lEnd - lChunk));
        std::vector<uint8_t> lCommand = BuildReadMemCmd(0, static_cast<uint32_t>(lChunk), lCount);
        TnGvcpAck lAck;
        TnResult lResult = TransactLocked(lCommand, kGvcpReadMemAck, lAnswer, lAck);
        if (!lResult.IsOK())
        {
            return lResult;
        }
        uint32_t lAckAddress = 0;
        const uint8_t *lData = nullptr;
        size_t lSize = 0;
        // A longer answer is accepted and its excess ignored; a shorter one or another address is
        // not.
        if (!DecodeReadMemAck(lAck, lAckAddress, lData, lSize) || lAckAddress != lChunk || lSize < lCount)
        {
            return Failure(TN_INVALID_DATA_FORMAT, "GVCP: read memory answer of the wrong address or size");
        }
        // Copy the part of this chunk that lies inside the asked range.
        const uint64_t lFrom = std::max<uint64_t>(lChunk, aAddress);
        const uint64_t lTo = std::min<uint64_t>(lChunk + lCount, lWanted);
        if (lTo > lFrom)
        {
            memcpy(aData + (lFrom - aAddress), lData + (lFrom - lChunk), static_cast<size_t>(lTo - lFrom));
        }
    }
    return TnResult(TN_OK);
}

TnResult TnGvcpClient::WriteMemory(uint32_t aAddress, const void *aData, size_t aSize)
{
    if (aSize == 0)
    {
        return TnResult(TN_OK);
    }
    if (aData == nullptr || static_cast<uint64_t>(aAddress) + aSize > 0x100000000ull)
    {
        return Failure(TN_INVALID_PARAMETER, "GVCP: memory range outside the device's address space");
    }
    const uint8_t *lData = static_cast<const uint8_t *>(aData);
    std::lock_guard<TnFairMutex> lLock(mMutex);
    // Whole words are written directly; otherwise a read-modify-write keeps the device's bytes
    // outside the range.
    if (aAddress % 4 == 0 && aSize % 4 == 0)
    {
        return WriteAlignedLocked(aAddress, lData, aSize);
    }
    // Partial words at the ends: keep the device's other bytes of those words.
    const uint64_t lStart = aAddress & ~3ull;
    const uint64_t lEnd = (static_cast<uint64_t>(aAddress) + aSize + 3) & ~3ull;
    std::vector<uint8_t> lWords(static_cast<size_t>(lEnd - lStart));
    // Only the first and last words are read, since every word between them is fully overwritten.
    // Example: address 0x102, size 5 reads 0x100 and 0x104, puts the 5 bytes at offset 2 of the 8,
    // and writes 8 bytes at 0x100. The reads run through ReadMemoryLocked because the mutex is
    // already held.
    TnResult lResult = ReadMemoryLocked(static_cast<uint32_t>(lStart), lWords.data(), 4);
    if (lResult.IsOK() && lWords.size() > 4)
    {
        lResult = ReadMemoryLocked(static_cast<uint32_t>(lEnd - 4), lWords.data() + lWords.size() - 4, 4);
    }
    if (!lResult.IsOK())
    {
        return lResult;
    }
    memcpy(lWords.data() + (aAddress - lStart), lData, aSize);
    return WriteAlignedLocked(static_cast<uint32_t>(lStart), lWords.data(), lWords.size());
}

// The caller gives an aligned address; mWriteChunk is a multiple of 4, so each chunk starts
// aligned. The first failure stops the loop, and chunks already written stay written.
TnResult TnGvcpClient::WriteAlignedLocked(uint32_t aAddress, const uint8_t *aData, size_t aSize)
{
    std::vector<uint8_t> lAnswer;
    for (size_t lOffset = 0; lOffset < aSize; lOffset += mWriteChunk)
    {
        const size_t lCount = std::min<size_t>(mWriteChunk, aSize - lOffset);
        std::vector<uint8_t> lCommand =
            BuildWriteMemCmd(0, aAddress + static_cast<uint32_t>(lOffset), aData + lOffset, lCount);
        TnGvcpAck lAck;
        TnResult lResult = TransactLocked(lCommand, kGvcpWriteMemAck, lAnswer, lAck);
        if (!lResult.IsOK())
        {
            return lResult;
        }
    }
    return TnResult(TN_OK);
}

TnResult TnGvcpClient::ReadString(uint32_t aAddress, size_t aFieldSize, std::string &aText)
{
    // One byte longer than the field and zeroed, so a field with no NUL still ends: a full 16-byte
    // field gives 16 characters.
    std::vector<char> lField(aFieldSize + 1, 0);
    TnResult lResult = ReadMemory(aAddress, lField.data(), aFieldSize);
    if (lResult.IsOK())
    {
        // assign stops at the first NUL; on failure aText is left as it was.
        aText.assign(lField.data());
    }
    return lResult;
}
} // namespace gev
} // namespace tn
