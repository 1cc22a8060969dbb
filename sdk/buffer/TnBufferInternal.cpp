/*
 * Keeps the record of which BufferHolder holds each TnBuffer and lets the SDK's receivers fill a
 * buffer block by block. One process-wide mutex guards every buffer's mHolder and mHolding pair,
 * and SetHolder, EndHolding, ForgetHolder and BufferCore::LetGo all take it. LetGo calls the
 * holder's Release with the lock dropped, and lists that release in Holders::mReleases so that
 * ForgetHolder waits until it has ended. The block functions look up the BufferCore behind the
 * TnBuffer and check lengths against its memory before anything is written.
 */
#include "TnBufferInternal.h"

#include <pthread.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "TnBufferCore.h"
#include "TnMultiPartContainer.h"

namespace tn
{
namespace buffer
{
namespace
{
// A holder told to let go of a buffer (BufferHolder::Release), until it has.
struct Releasing
{
    // The holder whose Release is running; Releases matches it by address.
    BufferHolder *mHolder;
    // Entries live on the stack of the thread in LetGo and are linked from Holders::mReleases.
    Releasing *mNext;
};

// The holders' lock, one for all buffers, and the releases under way, which
// run without it. Never destroyed: buffers may go at exit.
struct Holders
{
    std::mutex mMutex;
    // Notified by LetGo each time a release ends; ForgetHolder waits on it.
    std::condition_variable mReleased;
    Releasing *mReleases = nullptr;

    // A linear scan: true while any thread is still inside aHolder's Release.
    bool Releases(const BufferHolder *aHolder) const
    {
        for (const Releasing *lRelease = mReleases; lRelease != nullptr; lRelease = lRelease->mNext)
        {
            if (lRelease->mHolder == aHolder)
            {
                return true;
            }
        }
        return false;
    }
};

Holders &TheHolders()
{
    // Allocated once, on first use, and never deleted, so buffers destroyed during static
    // destruction still find a working lock.
    static Holders *sHolders = new Holders();
    return *sHolders;
}

// A forked child has the forking thread alone: where another thread held
// the lock as the process forked (a stream's or pipeline's thread queuing a
// buffer), it would stay held for good there, and the releases under way
// were other threads'.
void RenewHolders()
{
    // Builds a fresh object over the old one without destroying it: the child gets an unlocked
    // mutex and an empty release list, and the old lock state is simply overwritten.
    new (&TheHolders()) Holders();
}

// Registers RenewHolders as the child's after-fork handler while this file's statics are
// initialized.
const int sRenewed = pthread_atfork(nullptr, nullptr, RenewHolders);
} // namespace

BufferHolder::~BufferHolder() = default;

bool PrepareForWriting(TnBuffer &aBuffer, uint64_t aLength)
{
    return BufferCore::Of(aBuffer).PrepareForWriting(aLength);
}

bool IsPreparedForWriting(const TnBuffer &aBuffer)
{
    return BufferCore::Of(aBuffer).IsPreparedForWriting();
}

// By default a holder refuses, so SetHolder cannot take a held buffer from it.
bool BufferHolder::Yield(TnBuffer &)
{
    return false;
}

void EndHolding(TnBuffer &aBuffer, BufferHolder *aHolder, uint64_t aHolding)
{
    std::lock_guard<std::mutex> lLock(TheHolders().mMutex);
    BufferCore &lCore = BufferCore::Of(aBuffer);
    // Matching the holding number as well as the holder keeps a newer holding by the same holder:
    // a holder that captured 7 and was set again (now 8) is left in place by EndHolding(…, 7).
    if (lCore.mHolder == aHolder && lCore.mHolding == aHolding)
    {
        lCore.mHolder = nullptr;
    }
}

bool SetHolder(TnBuffer &aBuffer, BufferHolder *aHolder, BufferHolder *aExpected, uint64_t *aHolding)
{
    std::lock_guard<std::mutex> lLock(TheHolders().mMutex);
    BufferCore &lCore = BufferCore::Of(aBuffer);
    // The change goes ahead when the current holder is aExpected. Otherwise it goes ahead only
    // when the caller expected no holder, asks for a real one, and the current holder yields.
    // Yield runs here with the lock held.
    if (lCore.mHolder != aExpected &&
        (aExpected != nullptr || aHolder == nullptr || lCore.mHolder == nullptr || !lCore.mHolder->Yield(aBuffer)))
    {
        return false;
    }
    lCore.mHolder = aHolder;
    if (aHolder != nullptr)
    {
        // The number grows only when a holder is set, so each holding gets its own number;
        // clearing reports the last one.
        ++lCore.mHolding;
    }
    if (aHolding != nullptr)
    {
        *aHolding = lCore.mHolding;
    }
    return true;
}

void ForgetHolder(BufferHolder *aHolder, const std::function<void(std::vector<TnBuffer *> &)> &aList)
{
    Holders &lHolders = TheHolders();
    std::unique_lock<std::mutex> lLock(lHolders.mMutex);
    // The holder is told of no buffer after this: releases under way on
    // other threads end first.
    lHolders.mReleased.wait(lLock, [&] { return !lHolders.Releases(aHolder); });
    std::vector<TnBuffer *> lBuffers;
    // aList runs under the non-recursive lock, so it must not call SetHolder, EndHolding or LetGo.
    aList(lBuffers);
    for (TnBuffer *lBuffer : lBuffers)
    {
        BufferCore &lCore = BufferCore::Of(*lBuffer);
        // Buffers that have moved to another holder keep it.
        if (lCore.mHolder == aHolder)
        {
            lCore.mHolder = nullptr;
        }
    }
}

void BufferCore::LetGo()
{
    Holders &lHolders = TheHolders();
    std::unique_lock<std::mutex> lLock(lHolders.mMutex);
    if (mHolder == nullptr)
    {
        return;
    }
    // The holder is told without the lock: it may wait there for a thread
    // of its own (a stream's receive thread ending the buffer's block),
    // which may meanwhile queue, retrieve or let go of buffers. It stays
    // until told (ForgetHolder waits), and keeps the buffer meanwhile.
    Releasing lRelease{mHolder, lHolders.mReleases};
    // Captured so that a new holding made during Release is not cleared afterwards.
    const uint64_t lHolding = mHolding;
    lHolders.mReleases = &lRelease;
    lLock.unlock();
    lRelease.mHolder->Release(mOwner);
    lLock.lock();
    // Other releases may have been pushed or removed meanwhile, so the entry is searched for
    // rather than taken from the head.
    Releasing **lLink = &lHolders.mReleases;
    while (*lLink != &lRelease)
    {
        lLink = &(*lLink)->mNext;
    }
    *lLink = lRelease.mNext;
    lHolders.mReleased.notify_all();
    // Cleared only if nothing re-held the buffer during Release; a new holding, even by the same
    // holder, has a larger mHolding and stays.
    if (mHolder == lRelease.mHolder && mHolding == lHolding)
    {
        mHolder = nullptr;
    }
}

TnResult BeginBlock(TnBuffer &aBuffer, TnPayloadType aPayloadType)
{
    return BufferCore::Of(aBuffer).BeginBlock(static_cast<PayloadCode>(aPayloadType));
}

void SetBlockFlags(TnBuffer &aBuffer, bool aExtendedID, bool aLargeLeaderTrailer)
{
    BufferCore &lCore = BufferCore::Of(aBuffer);
    lCore.mExtendedID = aExtendedID;
    lCore.mLargeLeaderTrailer = aLargeLeaderTrailer;
}

TnResult SetImageGeometry(TnBuffer &aBuffer, const ImageGeometry &aGeometry)
{
    BufferCore &lCore = BufferCore::Of(aBuffer);
    uint32_t lSize = 0;
    // The geometry is stored only after both checks pass, so a refused geometry leaves the
    // previous one in place.
    if (!ComputeImageSize(aGeometry, lSize))
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("no image of this geometry fits a buffer"));
    }
    if (lSize > lCore.GetSize())
    {
        return TnResult(TN_BUFFER_TOO_SMALL, TnString("the image does not fit the buffer's memory"));
    }
    lCore.SetGeometry(aGeometry);
    return TnResult(TN_OK);
}

TnResult SetRawDataPayloadLength(TnBuffer &aBuffer, uint64_t aLength)
{
    BufferCore &lCore = BufferCore::Of(aBuffer);
    if (aLength > lCore.GetSize())
    {
        return TnResult(TN_BUFFER_TOO_SMALL, TnString("the payload does not fit the buffer's memory"));
    }
    lCore.SetRawPayloadLength(aLength);
    return TnResult(TN_OK);
}

// Stored without a size check.
void SetChunkDataPayloadLength(TnBuffer &aBuffer, uint64_t aLength)
{
    BufferCore::Of(aBuffer).SetChunkPayloadLength(aLength);
}

TnResult SetMultiPartLayout(TnBuffer &aBuffer, const ReceivedPart *aParts, uint32_t aCount)
{
    MultiPartContainer *lContainer = BufferCore::Of(aBuffer).GetContainer();
    // A null container is reported as a lack of memory.
    if (lContainer == nullptr)
    {
        return TnResult(TN_NOT_ENOUGH_MEMORY, TnString("no memory for the buffer's multipart container"));
    }
    return lContainer->SetReceivedLayout(aParts, aCount);
}

uint32_t GetBlockCapacity(const TnBuffer &aBuffer)
{
    return BufferCore::Of(aBuffer).GetBlockCapacity();
}

uint8_t *GetBlockPointer(TnBuffer &aBuffer, uint32_t aOffset, uint32_t aLength)
{
    BufferCore &lCore = BufferCore::Of(aBuffer);
    // Computed in 64 bits, so an offset near the 32-bit limit cannot wrap past the checks.
    const uint64_t lEnd = uint64_t(aOffset) + aLength;
    const uint32_t lMainLimit = lCore.GetMainLimit();
    // With a main limit of 1000 and 200 bytes of chunk memory: offset 10, length 90 lands in main
    // memory; offset 1000, length 50 gives chunk memory + 0; offset 990, length 20 straddles both
    // and gets null.
    if (lEnd <= lMainLimit)
    {
        return lCore.GetData() != nullptr ? lCore.GetData() + aOffset : nullptr;
    }
    if (aOffset >= lMainLimit && lCore.GetChunkMemory() != nullptr && lEnd - lMainLimit <= lCore.GetChunkMemorySize() &&
        lEnd <= lCore.GetBlockCapacity())
    {
        return lCore.GetChunkMemory() + (aOffset - lMainLimit);
    }
    return nullptr;
}

TnResult WriteBlockData(TnBuffer &aBuffer, uint32_t aOffset, const void *aData, uint32_t aLength)
{
    if (aData == nullptr && aLength != 0)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    BufferCore &lCore = BufferCore::Of(aBuffer);
    // Null data is accepted with length 0, which copies nothing.
    if (uint64_t(aOffset) + aLength > lCore.GetBlockCapacity())
    {
        return TnResult(TN_BUFFER_TOO_SMALL);
    }
    const uint8_t *lSource = static_cast<const uint8_t *>(aData);
    const uint32_t lMainLimit = lCore.GetMainLimit();
    uint32_t lOffset = aOffset;
    uint32_t lLeft = aLength;
    // The part below the main limit goes to main memory and the rest to chunk memory. With a main
    // limit of 1000, offset 990 and length 20 copy 10 bytes to main + 990 and 10 bytes to chunk +
    // 0.
    if (lOffset < lMainLimit && lLeft != 0)
    {
        const uint32_t lCount = lLeft < lMainLimit - lOffset ? lLeft : lMainLimit - lOffset;
        memcpy(lCore.GetData() + lOffset, lSource, lCount);
        lSource += lCount;
        lOffset += lCount;
        lLeft -= lCount;
    }
    if (lLeft != 0)
    {
        // Bounded by the capacity check above, which covers the main payload and the chunk memory
        // together.
        memcpy(lCore.GetChunkMemory() + (lOffset - lMainLimit), lSource, lLeft);
    }
    return TnResult(TN_OK);
}

TnResult EndBlock(TnBuffer &aBuffer, const BlockEnd &aEnd)
{
    return BufferCore::Of(aBuffer).EndBlock(aEnd);
}

bool HasWholeChunkLayout(const TnBuffer &aBuffer)
{
    return BufferCore::Of(aBuffer).GetChunks().IsReceivedLayoutWhole();
}

void SetImageStatus(TnBuffer &aBuffer, const ImageStatus &aStatus)
{
    BufferCore::Of(aBuffer).mImageStatus = aStatus;
}

ImageStatus GetImageStatus(const TnBuffer &aBuffer)
{
    return BufferCore::Of(aBuffer).mImageStatus;
}

void SetPacketStatistics(TnBuffer &aBuffer, const PacketStatistics &aStatistics)
{
    BufferCore::Of(aBuffer).mStatistics = aStatistics;
}

TnResult AddMissingPacketGroup(TnBuffer &aBuffer, uint32_t aFirstPacketID, uint32_t aLastPacketID)
{
    // Equal IDs record a group of one packet.
    if (aLastPacketID < aFirstPacketID)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    try
    {
        // Groups are appended in call order, without merging or sorting.
        BufferCore::Of(aBuffer).mMissingPacketGroups.emplace_back(aFirstPacketID, aLastPacketID);
    }
    catch (const std::bad_alloc &)
    {
        return TnResult(TN_NOT_ENOUGH_MEMORY, TnString("no memory to record another group of missing packets"));
    }
    return TnResult(TN_OK);
}

PayloadSegments GetPayloadSegments(const TnBuffer &aBuffer)
{
    return BufferCore::Of(aBuffer).GetPayloadSegments();
}
} // namespace buffer
} // namespace tn
