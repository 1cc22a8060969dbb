// What a stream sender sends again for packet-resend requests, bounded by
// what a receiver could have lost: a request's range is clipped to its
// block; a packet goes again only for a request that came after its last
// sending went out (copies of one request, or requests of many hosts for the
// same loss, get it once); and resent bytes are paid from a credit that the
// stream's first transmissions earn byte for byte and that never exceeds the
// bytes of the blocks kept for resends. Over any stretch of time a sender
// then sends again at most what it kept plus what its stream sent meanwhile,
// however many requests come.
//
// The sender numbers its batches from 0 in the order they go out; a request
// is stamped with the count of batches that had begun to go out when it
// came (one that comes while a batch is sent counts it as gone).
#ifndef TN_RESEND_BOUNDS_H
#define TN_RESEND_BOUNDS_H

#include <stdint.h>

#include <vector>

#include "TnGevExport.h"

namespace tn
{
namespace gev
{
/// The part of a request for packets aFirst to aLast (both included) that
/// lies in a block whose last packet id is aBlockLast: aLast clipped to it;
/// false when no packet of the block is asked for.
TN_GEV_API bool ClipResendRange(uint32_t aFirst, uint32_t &aLast, uint32_t aBlockLast);

/// Whether a request for block aRequested names the block the stream sent
/// as aBlockId: the same id, and with standard ids (aExtendedIds false) one
/// that 16 bits hold. A request in the extended form for 2^16 + n or
/// 2^40 + n names no block of a stream whose ids stop at 0xFFFF, not block n.
TN_GEV_API bool ResendNamesBlock(uint64_t aRequested, uint64_t aBlockId, bool aExtendedIds);

/// The sendings of one block's packets: the batch each went out in last.
class TN_GEV_API TnPacketSendings
{
public:
    /// aCount packets, none sent yet.
    void Reset(uint32_t aCount);
    uint32_t GetCount() const { return static_cast<uint32_t>(mBatches.size()); }
    /// Packet aId goes out in batch aBatch (the number of batches that had
    /// begun to go out before it).
    void Sent(uint32_t aId, uint64_t aBatch);
    /// Whether a request stamped aStamp asks for packet aId again: the
    /// packet has been sent, and its last sending went out before the
    /// request came. A packet not sent yet goes out anyway.
    bool Asked(uint32_t aId, uint64_t aStamp) const;

private:
    std::vector<uint64_t> mBatches;
};

/// The credit resends are paid from.
class TN_GEV_API TnResendCredit
{
public:
    /// First transmissions of aBytes earn as much, the credit staying within
    /// aKept (the bytes of the blocks kept for resends).
    void Earn(uint64_t aBytes, uint64_t aKept);
    /// The blocks kept now hold aKept bytes: the credit is no more.
    void Limit(uint64_t aKept);
    /// Pays aBytes for a resend; false, paying nothing, when the credit is
    /// short.
    bool Spend(uint64_t aBytes);
    uint64_t Get() const { return mCredit; }

private:
    uint64_t mCredit = 0;
};
} // namespace gev
} // namespace tn

#endif
