/*
 * Describes a single area-scan image format with no offsets, one pixel type and one optional
 * chunk, and hands out image buffers sized for it. Width and height range from 1 to a maximum
 * fixed at construction, and the pixel type may be any with a nonzero bits-per-pixel. mMutex
 * guards both the settings and the list of allocated buffers, so register writes and buffer
 * allocation from different threads see one consistent geometry. AllocBuffer sizes each buffer
 * from the geometry at the moment of the call, so a later change does not resize buffers already
 * handed out. FreeBuffer deletes only buffers found in that list.
 */
#include "TnStreamingChannelSourceDefault.h"

#include <algorithm>

#include "TnBuffer.h"
#include "TnCheckedSize.h"
#include "TnImage.h"
#include "TnMemory.h"
#include "TnSoftDeviceLog.h"

namespace
{
// The smallest maximum offered for width and height; a larger start size becomes the maximum
// instead.
constexpr uint32_t kLimit = 16384;
constexpr uint32_t kChunkId = 0x4001;
constexpr uint32_t kChunkData = 64;
constexpr uint32_t kChunkRoom = kChunkData + 8; // the chunk and its tag
// The constructor cuts a request above this to 64 buffers.
constexpr size_t kMaxBuffers = 64;

/// The bytes of a buffer of the geometry: the image, its tag and the room for
/// the chunks (kChunkRoom); 0 when it has no image or a buffer cannot hold it.
uint64_t BufferBytes(uint32_t aWidth, uint32_t aHeight, TnPixelType aPixelType)
{
    // Bits are rounded up to whole bytes: 3 x 1 pixels at 12 bits per pixel is 36 bits, which
    // gives 5 bytes.
    const tn::CheckedSize lImage =
        (tn::CheckedSize(aWidth) * aHeight * TnPixelTypeGetBitsPerPixel(aPixelType)).DividedUp(8);
    uint64_t lBytes = 0;
    // A zero-byte image, an overflowing product or a total above tn::kMaximumBufferSize gives 0,
    // which AllocBuffer takes as refusal. For example, 640 x 480 at 8 bits gives 307200 + 8 + 72 =
    // 307280.
    return !lImage.FitsIn(0) && (lImage + 8u + kChunkRoom).Get(lBytes, tn::kMaximumBufferSize) ? lBytes : 0;
}
} // namespace

using tn::Failure;

TnStreamingChannelSourceDefault::TnStreamingChannelSourceDefault(uint32_t aWidth, uint32_t aHeight,
                                                                 TnPixelType aPixelType, size_t aBufferCount)
    : mWidth(aWidth), mHeight(aHeight), mMaxWidth(std::max(aWidth, kLimit)), mMaxHeight(std::max(aHeight, kLimit)),
      mPixelType(aPixelType), mBufferCount(std::min(aBufferCount, kMaxBuffers)), mAllocated(0),
      mChunkModeActive(false), mChunkEnabled(false)
{
}

TnStreamingChannelSourceDefault::~TnStreamingChannelSourceDefault()
{
    // The device calls the source no more before its parts go.
    TnSoftDeviceRelease(this);
    // Buffers the device never gave back (a device destroyed without Stop,
    // or one stuck) stay allocated rather than freed under its feet.
}

uint32_t TnStreamingChannelSourceDefault::GetWidth() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mWidth;
}

uint32_t TnStreamingChannelSourceDefault::GetHeight() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mHeight;
}

uint32_t TnStreamingChannelSourceDefault::GetOffsetX() const { return 0; }
uint32_t TnStreamingChannelSourceDefault::GetOffsetY() const { return 0; }

TnPixelType TnStreamingChannelSourceDefault::GetPixelType() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mPixelType;
}

void TnStreamingChannelSourceDefault::GetWidthInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    aMin = 1;
    aMax = mMaxWidth;
    aInc = 1;
}

void TnStreamingChannelSourceDefault::GetHeightInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    aMin = 1;
    aMax = mMaxHeight;
    aInc = 1;
}

// Room is reported only while chunk mode and the one chunk are both on; otherwise it is 0, even
// though every buffer always keeps kChunkRoom spare.
uint32_t TnStreamingChannelSourceDefault::GetChunksSize() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mChunkModeActive && mChunkEnabled ? kChunkRoom : 0;
}

uint32_t TnStreamingChannelSourceDefault::GetPayloadSize() const
{
    return 0; // the device computes it
}

TnScanType TnStreamingChannelSourceDefault::GetScanType() const { return TnScanTypeArea; }

bool TnStreamingChannelSourceDefault::GetChunkModeActive() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mChunkModeActive;
}

bool TnStreamingChannelSourceDefault::GetChunkEnable(uint32_t aChunkID) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Any other chunk id reads as disabled, even while the one chunk is enabled.
    return aChunkID == kChunkId && mChunkEnabled;
}

TnResult TnStreamingChannelSourceDefault::GetSupportedPixelType(int aIndex, TnPixelType &aPixelType) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Only one pixel type is listed, the current one, so every other index is refused.
    if (aIndex != 0)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    aPixelType = mPixelType;
    return TnResult(TN_OK);
}

TnResult TnStreamingChannelSourceDefault::GetSupportedChunk(int aIndex, uint32_t &aChunkID, TnString &aChunkName) const
{
    if (aIndex != 0)
    {
        return TnResult(TN_INVALID_PARAMETER);
    }
    aChunkID = kChunkId;
    aChunkName = TnString("ChunkSample");
    return TnResult(TN_OK);
}

TnResult TnStreamingChannelSourceDefault::SetWidth(uint32_t aWidth)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Zero is refused as well as values above the maximum. Buffers already allocated keep their
    // old size.
    if (aWidth == 0 || aWidth > mMaxWidth)
    {
        return Failure(TN_INVALID_PARAMETER, "the width is out of range");
    }
    mWidth = aWidth;
    return TnResult(TN_OK);
}

TnResult TnStreamingChannelSourceDefault::SetHeight(uint32_t aHeight)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (aHeight == 0 || aHeight > mMaxHeight)
    {
        return Failure(TN_INVALID_PARAMETER, "the height is out of range");
    }
    mHeight = aHeight;
    return TnResult(TN_OK);
}

TnResult TnStreamingChannelSourceDefault::SetOffsetX(uint32_t aOffsetX)
{
    return aOffsetX == 0 ? TnResult(TN_OK) : Failure(TN_NOT_SUPPORTED, "the image has no offsets");
}

TnResult TnStreamingChannelSourceDefault::SetOffsetY(uint32_t aOffsetY)
{
    return aOffsetY == 0 ? TnResult(TN_OK) : Failure(TN_NOT_SUPPORTED, "the image has no offsets");
}

TnResult TnStreamingChannelSourceDefault::SetPixelType(TnPixelType aPixelType)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // A pixel type with no size would make BufferBytes return 0 and every later AllocBuffer fail,
    // so it is refused here.
    if (TnPixelTypeGetBitsPerPixel(aPixelType) == 0)
    {
        return Failure(TN_NOT_SUPPORTED, "the pixel type has no size");
    }
    mPixelType = aPixelType;
    return TnResult(TN_OK);
}

TnResult TnStreamingChannelSourceDefault::SetChunkModeActive(bool aEnabled)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mChunkModeActive = aEnabled;
    return TnResult(TN_OK);
}

TnResult TnStreamingChannelSourceDefault::SetChunkEnable(uint32_t aChunkID, bool aEnabled)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (aChunkID != kChunkId)
    {
        return Failure(TN_INVALID_PARAMETER, "no such chunk");
    }
    mChunkEnabled = aEnabled;
    return TnResult(TN_OK);
}

void TnStreamingChannelSourceDefault::OnOpen(const TnString &, uint16_t) {}
void TnStreamingChannelSourceDefault::OnClose() {}
void TnStreamingChannelSourceDefault::OnStreamingStart() {}
void TnStreamingChannelSourceDefault::OnStreamingStop() {}
void TnStreamingChannelSourceDefault::CreateRegisters(ITnRegisterMap *, ITnRegisterFactory *) {}
void TnStreamingChannelSourceDefault::CreateGenApiFeatures(ITnRegisterMap *, ITnGenApiFactory *) {}

bool TnStreamingChannelSourceDefault::IsPayloadTypeSupported(TnPayloadType aPayloadType)
{
    return aPayloadType == TnPayloadTypeImage;
}

void TnStreamingChannelSourceDefault::SetMultiPartAllowed(bool) {}
void TnStreamingChannelSourceDefault::SetLargeLeaderTrailerEnabled(bool, uint32_t) {}

TnResult TnStreamingChannelSourceDefault::SetTestPayloadFormatMode(TnPayloadType aPayloadType)
{
    // None is accepted alongside Image, so clearing the test mode never fails.
    return aPayloadType == TnPayloadTypeNone || aPayloadType == TnPayloadTypeImage
               ? TnResult(TN_OK)
               : Failure(TN_NOT_SUPPORTED, "only image payloads");
}

TnBuffer *TnStreamingChannelSourceDefault::AllocBuffer()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // mAllocated counts outstanding buffers, not calls. FreeBuffer lowers it, so freed slots can
    // be allocated again.
    if (mAllocated >= mBufferCount)
    {
        return nullptr;
    }
    // Each buffer holds the image as it is now, with room for the chunks;
    // no more are handed out than the machine's memory holds.
    const uint64_t lBytes = BufferBytes(mWidth, mHeight, mPixelType);
    // Asks whether mAllocated + 1 buffers of lBytes each fit in memory, so the last buffer that
    // would overcommit is refused rather than allocated.
    if (lBytes == 0 || !tn::MemoryFits(mAllocated + 1, lBytes))
    {
        return nullptr;
    }
    TnBuffer *lBuffer = new TnBuffer(TnPayloadTypeImage);
    // A failed image allocation leaves the count and the list untouched.
    if (!lBuffer->GetImage()->Alloc(mWidth, mHeight, mPixelType, 0, 0, kChunkRoom).IsOK())
    {
        delete lBuffer;
        return nullptr;
    }
    ++mAllocated;
    // The list is what lets FreeBuffer recognise its own buffers.
    mBuffers.push_back(lBuffer);
    return lBuffer;
}

void TnStreamingChannelSourceDefault::FreeBuffer(TnBuffer *aBuffer)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    const auto lFound = std::find(mBuffers.begin(), mBuffers.end(), aBuffer);
    // A null, foreign or already-freed pointer is ignored, so mAllocated never drops below the
    // number of buffers actually held.
    if (lFound == mBuffers.end())
    {
        return; // not one of ours: left alone
    }
    mBuffers.erase(lFound);
    --mAllocated;
    delete aBuffer;
}

TnResult TnStreamingChannelSourceDefault::GetTxNumBuffersToUse(uint32_t &aNumBuffers)
{
    aNumBuffers = 0;
    return TnResult(TN_NOT_IMPLEMENTED);
}

void TnStreamingChannelSourceDefault::AbortQueuedBuffers() {}
