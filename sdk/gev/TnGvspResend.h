// What of a stream to ask the device for again, and when: pure logic beside
// the assembler (TnGvspAssembler.h), with no sockets, no clock and no threads
// of its own, so that every rule is tested with arrival times alone.
//
// The assembler places the packets and keeps, for each block, what came
// (TnGvspBlockProgress); this unit keeps what was asked for
// (TnGvspBlockRequests) and decides from the times the packets came:
//
// - how long a hole waits for a late packet before it is asked for
//   (mReorderToleranceUs, or longer on a stream whose packets came later
//   than that out of order), and how long an answer is waited for before the
//   packet is asked for again (mResendResponseTimeoutUs, or longer where the
//   device's answers took longer): learned waits;
// - how often a packet is asked for (mMaxResendRetries more times), how many
//   a block may ask for (mMaxResendPacketsPerBlock), and what share of the
//   packets received the requests may add to the link (mResendSharePercent,
//   less where requested packets do not come);
// - when a block is too late to ask for more (mMaxResendLatenessUs), and
//   when it is over: its answers no longer on their way, or without resend,
//   its holes past the wait for late packets once its end is known.
//
// Times are microseconds of any monotonic clock, passed in by the caller.
#ifndef TN_GVSP_RESEND_H
#define TN_GVSP_RESEND_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "TnGevExport.h"

namespace tn
{
namespace gev
{
struct TnGvspAssemblerConfig;
struct TnGvspPacketCounters;
struct TnGvspReceiveStatistics;

/// "No such time" for the times of holes and requests.
constexpr uint64_t kGvspNever = UINT64_MAX;

/// The microseconds from aSince to aNow, 0 for a time still to come.
inline uint64_t Elapsed(uint64_t aNow, uint64_t aSince)
{
    return aNow > aSince ? aNow - aSince : 0;
}

// Bitmaps of payload packets: packet p is bit p - 1.
inline bool TestGvspBit(const std::vector<uint64_t> &aBits, uint32_t aIndex)
{
    return (aBits[aIndex >> 6] >> (aIndex & 63)) & 1u;
}

inline void SetGvspBit(std::vector<uint64_t> &aBits, uint32_t aIndex)
{
    aBits[aIndex >> 6] |= uint64_t(1) << (aIndex & 63);
}

// Calls aVisit with each index below aEnd whose bit is clear, in order, until
// it returns false.
template <typename Visit>
void ForEachClearGvspBit(const std::vector<uint64_t> &aBits, uint32_t aEnd, Visit aVisit)
{
    for (uint32_t lWord = 0; lWord * 64 < aEnd; ++lWord)
    {
        uint64_t lClear = ~aBits[lWord];
        while (lClear != 0)
        {
            const uint32_t lIndex = lWord * 64 + static_cast<uint32_t>(__builtin_ctzll(lClear));
            lClear &= lClear - 1;
            if (lIndex >= aEnd || !aVisit(lIndex))
            {
                return;
            }
        }
    }
}

/// Where resend requests go: the receiver sends them to the device.
class TN_GEV_API TnGvspResendRequester
{
public:
    virtual ~TnGvspResendRequester();
    virtual void RequestResend(uint64_t aBlockId, uint32_t aFirstPacketId, uint32_t aLastPacketId,
                               bool aExtendedIds) = 0;
};

/// A wait that follows what a stream showed: a quarter more than the
/// longest time seen in this window of a few seconds or the last, within a
/// floor and a cap; it shrinks back to the floor once a window or two
/// passed without such times.
class TN_GEV_API TnLearnedWait
{
public:
    static constexpr uint64_t kWindowUs = 5000000;

    /// Forgets what was seen; windows start at aNowUs.
    void Reset(uint64_t aNowUs);
    void SetBounds(uint32_t aFloorUs, uint32_t aCapUs);
    /// A time aSeenUs seen at aNowUs.
    void Learn(uint64_t aSeenUs, uint64_t aNowUs);
    /// Starts the next window when this one is over.
    void Roll(uint64_t aNowUs);
    uint32_t Get() const
    {
        return mWaitUs;
    }

private:
    void Update();

    uint64_t mSeen[2] = {0, 0}; // the longest of this window and of the last
    uint64_t mWindowUs = 0;     // when this window started
    uint32_t mFloorUs = 0;
    uint32_t mCapUs = 0;
    uint32_t mWaitUs = 0;
};

/// What came of a block, as the assembler records it: the leader, the
/// payload packets (a bitmap of mMaxDataIds bits and more), the trailer.
struct TN_GEV_API TnGvspBlockProgress
{
    uint64_t mId = 0;
    bool mExtendedIds = false;
    std::vector<uint64_t> mBits; // payload packet p is bit p - 1
    uint32_t mMaxDataIds = 0;    // payload packets that fit the block's memory; 0 until known
    bool mLeader = false;
    bool mTrailer = false;
    bool mDataPacketsKnown = false; // the leader or trailer told mDataPackets, or a short packet showed it
    uint32_t mDataPackets = 0;
    uint32_t mHighest = 0;      // the highest payload packet id that came
    uint32_t mReceivedData = 0; // payload packets that came
    bool mNewerSeen = false;    // a newer block started
    uint64_t mFirstUs = 0;      // when its first packet came

    /// The leader came.
    void RecordLeader()
    {
        mLeader = true;
    }

    /// Payload packet aId came (first time).
    void RecordPayload(uint32_t aId)
    {
        SetGvspBit(mBits, aId - 1);
        ++mReceivedData;
        mHighest = aId > mHighest ? aId : mHighest;
    }

    /// The trailer came, packet aId: aId - 1 payload packets.
    void RecordTrailer(uint32_t aId)
    {
        mTrailer = true;
        mDataPackets = aId - 1;
        mDataPacketsKnown = true;
    }

    /// Whether a packet of the block is known to be missing: one passed
    /// over, the leader, the trailer (once the block's end is due), or the
    /// packets after the highest once a newer block started.
    bool HasHoles() const;
};

/// What was asked for of a block, and when its holes appeared.
struct TN_GEV_API TnGvspBlockRequests
{
    /// Requests per packet count in three bits: a link that loses one
    /// packet in twenty still completes its frames, each packet getting up
    /// to seven asks.
    static constexpr uint32_t kRequestBits = 3;
    /// Gaps a block remembers, with the time each appeared, to time the
    /// packets that come late into them (the newest replace the oldest).
    static constexpr uint32_t kGapsPerBlock = 8;

    // Requests per payload packet: bit b of the count in mAsks[b].
    std::vector<uint64_t> mAsks[kRequestBits];
    std::vector<uint32_t> mAskedAt; // when each payload packet was last asked for, after mFirstUs
    uint8_t mLeaderRequests = 0;
    uint8_t mTrailerRequests = 0;
    bool mBudgetSpent = false;  // more missing than the limits allow
    bool mWaitingShare = false; // its requests wait for the resend share
    // Gaps in the order the packets came: ids mFirst to mLast were passed
    // over at mSinceUs (a last id of UINT32_MAX: the block's end, when a
    // newer block started).
    struct Gap
    {
        uint32_t mFirst;
        uint32_t mLast;
        uint64_t mSinceUs;
    };
    Gap mGaps[kGapsPerBlock];
    uint32_t mGapCount = 0;
    uint64_t mHoleSinceUs = kGvspNever; // a hole not yet requested appeared then
    uint64_t mLastRequestUs = kGvspNever;
    uint64_t mLastAskUs = kGvspNever; // the newest request, whole round or not
    uint32_t mRequestedTotal = 0;

    /// A new block: nothing asked, nothing passed over.
    void Reset();

    /// Room for aMaxDataIds payload packets in aWords words of bits, none
    /// asked for.
    void Size(uint32_t aMaxDataIds, size_t aWords);

    /// How often payload packet aIndex (its id - 1) was asked for.
    uint32_t Requests(uint32_t aIndex) const
    {
        uint32_t lCount = 0;
        for (uint32_t lBit = 0; lBit < kRequestBits; ++lBit)
        {
            lCount |= static_cast<uint32_t>(TestGvspBit(mAsks[lBit], aIndex)) << lBit;
        }
        return lCount;
    }

    void SetRequests(uint32_t aIndex, uint32_t aCount)
    {
        const uint64_t lMask = uint64_t(1) << (aIndex & 63);
        for (uint32_t lBit = 0; lBit < kRequestBits; ++lBit)
        {
            uint64_t &lWord = mAsks[lBit][aIndex >> 6];
            lWord = (aCount >> lBit) & 1u ? lWord | lMask : lWord & ~lMask;
        }
    }

    /// Whether any request went out for the block.
    bool Asked() const
    {
        return mLastRequestUs != kGvspNever;
    }
};

/// The part of a packet in its block.
enum class TnGvspPart : uint8_t
{
    kLeader,
    kPayload,
    kTrailer
};

/// The resend decisions of one stream: its learned waits and its share of
/// requests, and for each block what to ask for when polled.
class TN_GEV_API TnGvspResendPlanner
{
public:
    /// Reads the resend settings of aConfig as they are at each call;
    /// counts the requests in aStatistics.
    TnGvspResendPlanner(const TnGvspAssemblerConfig &aConfig, TnGvspReceiveStatistics &aStatistics);
    TnGvspResendPlanner(const TnGvspResendPlanner &) = delete;
    TnGvspResendPlanner &operator=(const TnGvspResendPlanner &) = delete;

    void SetRequester(TnGvspResendRequester *aRequester)
    {
        mRequester = aRequester;
    }

    /// Forgets what the stream showed: learned waits from aNowUs, the share
    /// full, no block completed yet.
    void Reset(uint64_t aNowUs);
    /// The settings changed: the share and the waits follow them.
    void Reconfigured();
    /// The payload packets of the last block completed (0: none since the
    /// stream changed): what the next block is expected to have.
    void SetBlockPackets(uint32_t aCount)
    {
        mBlockPackets = aCount;
    }
    uint32_t GetBlockPackets() const { return mBlockPackets; }

    /// Resend enabled, and somewhere to send requests.
    bool IsEnabled() const;

    /// How long a hole waits for late packets now.
    uint32_t GetReorderTolerance() const
    {
        return mTolerance.Get();
    }

    /// How long requested packets are waited for now before they are asked
    /// for again.
    uint32_t GetResponseTimeout() const
    {
        return mResponse.Get();
    }

    /// How long after its first packet a block may ask for packets:
    /// mMaxResendLatenessUs, or the wait for the device's answers times two
    /// more than mMaxResendRetries (four at least) where that is longer.
    uint64_t GetLateness() const;

    /// A datagram of the stream came: it earns the share.
    void OnDatagram();

    /// A packet (aPart, id aId, status aStatus) of the block came at aNowUs
    /// for the first time, before the block's progress records it: what its
    /// place in the order tells of the stream's reordering, and what its
    /// coming tells of the device's answers.
    void OnArrival(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests, TnGvspPart aPart, uint32_t aId,
                   uint16_t aStatus, uint64_t aNowUs);

    /// The first packet of a block a newer one overtook came aLateUs after
    /// the newer one's: the stream reorders as much.
    void OnOvertaken(uint64_t aLateUs, uint64_t aNowUs);

    /// Payload packet aId came again: an answer to a request still times
    /// the device's answers.
    void OnRepeat(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests, uint32_t aId,
                  uint16_t aStatus, uint64_t aNowUs);

    /// After a packet of the block: its holes are timed from now, or it has
    /// none.
    void AfterPacket(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests, uint64_t aNowUs);

    /// A newer block starts at aNowUs: the block's end is due (call before
    /// its progress records mNewerSeen).
    void OnNewerBlock(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests, uint64_t aNowUs);
    /// Its holes, when it has some, are timed from aNowUs unless they are
    /// timed already (call once its progress records mNewerSeen).
    void MarkHoles(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests, uint64_t aNowUs);

    /// Whether a resend may still bring what the block misses: it has holes,
    /// it may still ask for packets (or its answers are on their way), and
    /// its requests are within their limits.
    bool CanStillResend(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests,
                        uint64_t aNowUs) const;

    /// Starts the learned waits' next windows when theirs are over.
    void Roll(uint64_t aNowUs);

    /// Judges the block at aNowUs: asks for what is due (counted in
    /// aCounters); aOlderWaits: an older block waits for the share. False
    /// when the block is over and fails.
    bool Poll(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests, TnGvspPacketCounters &aCounters,
              uint64_t aNowUs, bool aOlderWaits);

    /// The earliest time Poll has something to do for the block; UINT64_MAX
    /// when nothing waits.
    uint64_t NextDeadline(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests) const;

    /// The block failed: its packets asked for that never came tell how
    /// well requests are answered.
    void OnFailed(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests);

private:
    /// The settings are the learned waits' floors.
    void SetWaitBounds();
    /// The most the share holds (hundredths of a packet): what 64 packets
    /// earn.
    int64_t ShareStore() const;
    /// What a packet received earns, from how well requests were answered.
    void UpdateShareEarning();
    /// The block's payload packets asked for that have not come.
    uint32_t CountAskedMissing(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests) const;
    /// Ids aFirst to aLast of the block were passed over now.
    void AddGap(TnGvspBlockRequests &aRequests, uint32_t aFirst, uint32_t aLast, uint64_t aNowUs);
    /// The block's newest request may still be answered.
    bool AnswersOnTheirWay(const TnGvspBlockRequests &aRequests, uint64_t aNowUs) const;
    /// Asks for what is due; false when the block is over.
    bool RequestMissing(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                        TnGvspPacketCounters &aCounters, uint64_t aNowUs);

    const TnGvspAssemblerConfig &mConfig;
    TnGvspReceiveStatistics &mStatistics;
    TnGvspResendRequester *mRequester = nullptr;
    uint32_t mBlockPackets = 0;    // of the last block completed
    bool mResendsMarked = false;   // the device marks the packets it resends
    TnLearnedWait mTolerance;      // for late packets before a request
    TnLearnedWait mResponse;       // for resent packets before another
    int64_t mShare = 0;            // resend share in store, hundredths of a packet
    int64_t mShareEarning = 0;     // what a packet received adds to it
    uint32_t mAnsweredPackets = 0; // packets asked for that came, lately
    uint32_t mUnansweredPackets = 0; // and that were still missing when their block failed
};
} // namespace gev
} // namespace tn

#endif
