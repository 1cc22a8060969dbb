/*
 * Bounds what a stream sender resends. Requested ranges are clipped to the block. A packet is
 * resent only for a request stamped after its last sending batch. Resent bytes are paid from a
 * credit earned by first transmissions and capped at the bytes kept.
 */
#include "TnResendBounds.h"

#include <algorithm>

namespace tn
{
namespace gev
{
namespace
{
// A packet not sent yet.
constexpr uint64_t kNotSent = ~uint64_t(0);
} // namespace

bool ClipResendRange(uint32_t aFirst, uint32_t &aLast, uint32_t aBlockLast)
{
    // E.g. a request for 5..20 in a block ending at 12 becomes 5..12; one starting at 13 asks for
    // nothing.
    if (aFirst > aLast || aFirst > aBlockLast)
    {
        return false;
    }
    aLast = std::min(aLast, aBlockLast);
    return true;
}

bool ResendNamesBlock(uint64_t aRequested, uint64_t aBlockId, bool aExtendedIds)
{
    // Without extended ids only 0..0xFFFF can name a block, so a larger extended id never aliases
    // a short one.
    return aRequested == aBlockId && (aExtendedIds || aRequested <= 0xFFFFu);
}

void TnPacketSendings::Reset(uint32_t aCount)
{
    // Every slot starts at kNotSent, so Asked is false for it until Sent records a batch.
    mBatches.assign(aCount, kNotSent);
}

void TnPacketSendings::Sent(uint32_t aId, uint64_t aBatch)
{
    if (aId < mBatches.size())
    {
        mBatches[aId] = aBatch;
    }
}

bool TnPacketSendings::Asked(uint32_t aId, uint64_t aStamp) const
{
    // Batch b has gone out once the count of batches out exceeds b.
    return aId < mBatches.size() && mBatches[aId] != kNotSent && mBatches[aId] < aStamp;
}

void TnResendCredit::Earn(uint64_t aBytes, uint64_t aKept)
{
    // Each earning is also capped at aKept, so the sum cannot overflow past the cap.
    mCredit = std::min(aKept, mCredit + std::min(aBytes, aKept));
}

void TnResendCredit::Limit(uint64_t aKept)
{
    mCredit = std::min(mCredit, aKept);
}

bool TnResendCredit::Spend(uint64_t aBytes)
{
    if (aBytes > mCredit)
    {
        return false;
    }
    mCredit -= aBytes;
    return true;
}
} // namespace gev
} // namespace tn
