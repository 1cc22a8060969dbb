#include "TnGvspResend.h"

#include <algorithm>

#include "TnGvcp.h"
#include "TnGvspAssembler.h"

namespace tn
{
namespace gev
{
namespace
{
static_assert(1 + TnGvspAssemblerConfig::kMostResendRetries < (1u << TnGvspBlockRequests::kRequestBits),
              "the request count's bits hold every request");
// The wait for late packets never grows beyond this, nor beyond half the
// resend lateness.
constexpr uint32_t kMaxLearnedToleranceUs = 100000;
// The resend share is counted in hundredths of a packet: a packet requested
// costs kPacketCost, a packet received earns the share in percent.
constexpr int64_t kPacketCost = 100;
// The most the share keeps, in packets: requests follow the packets as they
// come. A block's worth asked at once into a queue that is full (the link
// carries less than the stream) loses what the queue has no room for, and
// each packet lost so costs its block another wait for answers.
constexpr int64_t kShareStorePackets = 64;
// A block that waits for its share asks again once the share allows this
// many packets (or its whole store): fewer, larger requests.
constexpr int64_t kShareChunkPackets = 8;
// The packets asked for (and those of them that came) that tell how well
// requests are answered, the older ones halved as more are asked.
constexpr uint32_t kAnswerWindowPackets = 8192;

// The end of the ids a request may ask for: past the trailer once the
// block's packet count is known and its end due, else up to the highest
// payload packet that came.
uint32_t RequestEnd(const TnGvspBlockProgress &aBlock)
{
    if (aBlock.mTrailer)
    {
        return aBlock.mDataPackets + 1;
    }
    if (aBlock.mDataPacketsKnown && (aBlock.mNewerSeen || aBlock.mReceivedData >= aBlock.mDataPackets))
    {
        return aBlock.mDataPackets + 1;
    }
    return aBlock.mHighest;
}
} // namespace

TnGvspResendRequester::~TnGvspResendRequester() = default;

// ---------------------------------------------------------------- learned wait

void TnLearnedWait::Reset(uint64_t aNowUs)
{
    mSeen[0] = mSeen[1] = 0;
    mWindowUs = aNowUs;
    Update();
}

void TnLearnedWait::SetBounds(uint32_t aFloorUs, uint32_t aCapUs)
{
    mFloorUs = aFloorUs;
    mCapUs = aCapUs;
    Update();
}

void TnLearnedWait::Learn(uint64_t aSeenUs, uint64_t aNowUs)
{
    Roll(aNowUs);
    if (aSeenUs > mSeen[0])
    {
        mSeen[0] = aSeenUs;
        Update();
    }
}

void TnLearnedWait::Roll(uint64_t aNowUs)
{
    const uint64_t lElapsed = aNowUs > mWindowUs ? aNowUs - mWindowUs : 0;
    if (lElapsed < kWindowUs)
    {
        return;
    }
    mSeen[1] = lElapsed < 2 * kWindowUs ? mSeen[0] : 0;
    mSeen[0] = 0;
    mWindowUs = aNowUs;
    Update();
}

void TnLearnedWait::Update()
{
    const uint64_t lSeen = std::max(mSeen[0], mSeen[1]);
    mWaitUs = static_cast<uint32_t>(std::max<uint64_t>(mFloorUs, std::min<uint64_t>(mCapUs, lSeen + lSeen / 4)));
}

// ---------------------------------------------------------------- a block

bool TnGvspBlockProgress::HasHoles() const
{
    if (!mLeader && (mReceivedData > 0 || mTrailer))
    {
        return true;
    }
    const uint32_t lEnd = mTrailer ? mDataPackets : mHighest;
    if (mReceivedData < lEnd)
    {
        return true;
    }
    return !mTrailer && (mNewerSeen || (mDataPacketsKnown && mReceivedData >= mDataPackets));
}

void TnGvspBlockRequests::Reset()
{
    mLeaderRequests = mTrailerRequests = 0;
    mBudgetSpent = mWaitingShare = false;
    mGapCount = 0;
    mHoleSinceUs = kGvspNever;
    mLastRequestUs = mLastAskUs = kGvspNever;
    mRequestedTotal = 0;
}

void TnGvspBlockRequests::Size(uint32_t aMaxDataIds, size_t aWords)
{
    if (mAskedAt.size() < aMaxDataIds)
    {
        mAskedAt.resize(aMaxDataIds); // read only where a request bit is set
    }
    for (std::vector<uint64_t> &lAsks : mAsks)
    {
        if (lAsks.size() < aWords)
        {
            lAsks.resize(aWords);
        }
        std::fill(lAsks.begin(), lAsks.begin() + aWords, 0);
    }
}

// ---------------------------------------------------------------- planner

TnGvspResendPlanner::TnGvspResendPlanner(const TnGvspAssemblerConfig &aConfig, TnGvspReceiveStatistics &aStatistics)
    : mConfig(aConfig), mStatistics(aStatistics)
{
}

void TnGvspResendPlanner::Reset(uint64_t aNowUs)
{
    mBlockPackets = 0;
    mResendsMarked = false;
    mTolerance.Reset(aNowUs);
    mResponse.Reset(aNowUs);
    SetWaitBounds();
    mShare = ShareStore();
    mAnsweredPackets = mUnansweredPackets = 0;
    UpdateShareEarning();
}

void TnGvspResendPlanner::Reconfigured()
{
    mShare = std::min(mShare, ShareStore());
    UpdateShareEarning();
    SetWaitBounds();
}

void TnGvspResendPlanner::SetWaitBounds()
{
    // What the stream showed may lengthen the waits to half the resend
    // lateness, and 100 ms at most for late packets.
    const uint32_t lHalf = mConfig.mMaxResendLatenessUs / 2;
    mTolerance.SetBounds(mConfig.mReorderToleranceUs, std::min<uint32_t>(lHalf, kMaxLearnedToleranceUs));
    mResponse.SetBounds(mConfig.mResendResponseTimeoutUs, lHalf);
}

bool TnGvspResendPlanner::IsEnabled() const
{
    return mConfig.mResendEnabled && mRequester != nullptr;
}

int64_t TnGvspResendPlanner::ShareStore() const
{
    return int64_t(mConfig.mResendSharePercent) * kShareStorePackets;
}

uint64_t TnGvspResendPlanner::GetLateness() const
{
    // A queue that holds the device's answers long holds its blocks' first
    // packets as long: a block asks for a few rounds of answers at least, as
    // many as its packets may be asked for, each after the wait for answers,
    // and one more for its first request, which waits for the block's end,
    // the wait for late packets and the share.
    const uint64_t lRounds = std::max<uint64_t>(4, 2 + uint64_t(mConfig.mMaxResendRetries));
    return std::max<uint64_t>(mConfig.mMaxResendLatenessUs, lRounds * mResponse.Get());
}

void TnGvspResendPlanner::OnDatagram()
{
    if (mConfig.mResendSharePercent != 0)
    {
        mShare = std::min(mShare + mShareEarning, ShareStore());
    }
}

void TnGvspResendPlanner::UpdateShareEarning()
{
    // Requests the link leaves unanswered (it loses the answers, or holds
    // them past the time a block can wait) only add to its load: the share
    // shrinks with the part of the packets asked for that came, down to a
    // sixteenth, which keeps asking enough to see the answers come again.
    uint64_t lAsked = uint64_t(mAnsweredPackets) + mUnansweredPackets;
    if (lAsked >= kAnswerWindowPackets)
    {
        mAnsweredPackets /= 2;
        mUnansweredPackets /= 2;
        lAsked = uint64_t(mAnsweredPackets) + mUnansweredPackets;
    }
    const uint64_t lCame = std::max<uint64_t>(mAnsweredPackets, lAsked / 16);
    mShareEarning = lAsked == 0 ? mConfig.mResendSharePercent : mConfig.mResendSharePercent * lCame / lAsked;
}

void TnGvspResendPlanner::AddGap(TnGvspBlockRequests &aRequests, uint32_t aFirst, uint32_t aLast, uint64_t aNowUs)
{
    TnGvspBlockRequests::Gap &lGap = aRequests.mGaps[aRequests.mGapCount++ % TnGvspBlockRequests::kGapsPerBlock];
    lGap.mFirst = aFirst;
    lGap.mLast = aLast;
    lGap.mSinceUs = aNowUs;
}

void TnGvspResendPlanner::OnArrival(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                                    TnGvspPart aPart, uint32_t aId, uint16_t aStatus, uint64_t aNowUs)
{
    bool lRequested;
    switch (aPart)
    {
    case TnGvspPart::kLeader:
        lRequested = aRequests.mLeaderRequests > 0;
        break;
    case TnGvspPart::kTrailer:
        lRequested = aRequests.mTrailerRequests > 0;
        break;
    default:
        lRequested = aRequests.Requests(aId - 1) != 0;
        OnRepeat(aBlock, aRequests, aId, aStatus, aNowUs);
        break;
    }
    if (aPart == TnGvspPart::kPayload && lRequested)
    {
        ++mAnsweredPackets;
        UpdateShareEarning();
    }
    if (aStatus == kGvcpStatusPacketResend)
    {
        // An answer to a request; the device marks its resends, so that a
        // requested packet without the mark is a late original.
        mResendsMarked = true;
        return;
    }
    // Past the highest id, only the end of a block a newer one followed is
    // a gap.
    if (aRequests.mGapCount != 0 && (aId <= aBlock.mHighest || aBlock.mNewerSeen) && (!lRequested || mResendsMarked))
    {
        // A packet passed over earlier: it came as late as its gap is old.
        const uint32_t lKept = std::min(aRequests.mGapCount, TnGvspBlockRequests::kGapsPerBlock);
        for (uint32_t lIndex = 0; lIndex < lKept; ++lIndex)
        {
            const TnGvspBlockRequests::Gap &lGap =
                aRequests.mGaps[(aRequests.mGapCount - 1 - lIndex) % TnGvspBlockRequests::kGapsPerBlock];
            if (aId >= lGap.mFirst && aId <= lGap.mLast)
            {
                mTolerance.Learn(Elapsed(aNowUs, lGap.mSinceUs), aNowUs);
                return;
            }
        }
    }
    if (aId == 0)
    {
        return;
    }
    if (!aBlock.mLeader && aBlock.mReceivedData == 0 && !aBlock.mTrailer)
    {
        AddGap(aRequests, 0, aId - 1, aNowUs); // the block starts without its leader
    }
    else if (aId > aBlock.mHighest + 1)
    {
        AddGap(aRequests, aBlock.mHighest + 1, aId - 1, aNowUs);
    }
}

void TnGvspResendPlanner::OnOvertaken(uint64_t aLateUs, uint64_t aNowUs)
{
    mTolerance.Learn(aLateUs, aNowUs);
}

void TnGvspResendPlanner::OnRepeat(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests,
                                   uint32_t aId, uint16_t aStatus, uint64_t aNowUs)
{
    const uint32_t lIndex = aId - 1;
    if (aStatus == kGvcpStatusPacketResend && aRequests.Requests(lIndex) != 0)
    {
        // The time since the packet was last asked for: exact for an answer
        // to a single request and for the second copy that a request made
        // too early brings; short for the first copy of a packet asked for
        // twice.
        mResponse.Learn(Elapsed(aNowUs, aBlock.mFirstUs + aRequests.mAskedAt[lIndex]), aNowUs);
    }
}

void TnGvspResendPlanner::AfterPacket(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                                      uint64_t aNowUs)
{
    if (aBlock.HasHoles())
    {
        if (aRequests.mHoleSinceUs == kGvspNever)
        {
            aRequests.mHoleSinceUs = aNowUs;
        }
    }
    else
    {
        aRequests.mHoleSinceUs = kGvspNever;
    }
}

void TnGvspResendPlanner::OnNewerBlock(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                                       uint64_t aNowUs)
{
    if (!aBlock.mNewerSeen && !aBlock.mTrailer)
    {
        AddGap(aRequests, aBlock.mHighest + 1, UINT32_MAX, aNowUs); // its end is due now
    }
}

void TnGvspResendPlanner::MarkHoles(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                                    uint64_t aNowUs)
{
    if (aRequests.mHoleSinceUs == kGvspNever && aBlock.HasHoles())
    {
        aRequests.mHoleSinceUs = aNowUs;
    }
}

bool TnGvspResendPlanner::CanStillResend(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests,
                                         uint64_t aNowUs) const
{
    return IsEnabled() && !aRequests.mBudgetSpent &&
           (Elapsed(aNowUs, aBlock.mFirstUs) < GetLateness() || AnswersOnTheirWay(aRequests, aNowUs)) &&
           aBlock.HasHoles();
}

bool TnGvspResendPlanner::AnswersOnTheirWay(const TnGvspBlockRequests &aRequests, uint64_t aNowUs) const
{
    return aRequests.mLastAskUs != kGvspNever && Elapsed(aNowUs, aRequests.mLastAskUs) < mResponse.Get();
}

void TnGvspResendPlanner::Roll(uint64_t aNowUs)
{
    mTolerance.Roll(aNowUs);
    mResponse.Roll(aNowUs);
}

uint32_t TnGvspResendPlanner::CountAskedMissing(const TnGvspBlockProgress &aBlock,
                                                const TnGvspBlockRequests &aRequests) const
{
    const uint32_t lEnd = std::min(aBlock.mDataPacketsKnown ? aBlock.mDataPackets : aBlock.mHighest, aBlock.mMaxDataIds);
    uint32_t lCount = 0;
    for (uint32_t lWord = 0; lWord * 64 < lEnd; ++lWord)
    {
        uint64_t lAsked = 0;
        for (const std::vector<uint64_t> &lAsks : aRequests.mAsks)
        {
            lAsked |= lAsks[lWord];
        }
        lAsked &= ~aBlock.mBits[lWord];
        if (lEnd - lWord * 64 < 64)
        {
            lAsked &= (uint64_t(1) << (lEnd - lWord * 64)) - 1;
        }
        lCount += static_cast<uint32_t>(__builtin_popcountll(lAsked));
    }
    return lCount;
}

void TnGvspResendPlanner::OnFailed(const TnGvspBlockProgress &aBlock, const TnGvspBlockRequests &aRequests)
{
    if (aRequests.mLastAskUs != kGvspNever)
    {
        mUnansweredPackets += CountAskedMissing(aBlock, aRequests);
        UpdateShareEarning();
    }
}

bool TnGvspResendPlanner::Poll(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                               TnGvspPacketCounters &aCounters, uint64_t aNowUs, bool aOlderWaits)
{
    const bool lNewHolesDue =
        aRequests.mHoleSinceUs != kGvspNever && Elapsed(aNowUs, aRequests.mHoleSinceUs) >= mTolerance.Get();
    if (!IsEnabled())
    {
        // Without resend a hole is over once the wait for late packets
        // passed and the block's end is known.
        return !(lNewHolesDue && (aBlock.mTrailer || aBlock.mNewerSeen));
    }
    const bool lRetryDue = aRequests.mLastRequestUs != kGvspNever &&
                           Elapsed(aNowUs, aRequests.mLastRequestUs) >= mResponse.Get();
    if (!lNewHolesDue && !lRetryDue)
    {
        return true;
    }
    if (Elapsed(aNowUs, aBlock.mFirstUs) >= GetLateness())
    {
        // Too late to ask: the block waits for the answers to its newest
        // requests, then ends as it is once its end is known (a newer block
        // or the timeout tells it otherwise).
        aRequests.mWaitingShare = false;
        aRequests.mLastRequestUs = aRequests.mLastAskUs;
        if (!AnswersOnTheirWay(aRequests, aNowUs) &&
            (aRequests.mLastAskUs != kGvspNever || aBlock.mTrailer || aBlock.mNewerSeen))
        {
            return false;
        }
        aRequests.mHoleSinceUs = kGvspNever;
        return true;
    }
    if (mConfig.mResendSharePercent != 0)
    {
        if (aOlderWaits)
        {
            // The link carries less than the stream: an older block takes
            // the share as it comes. One that has asked for packets waits
            // behind it; one that has not is given up rather than asked for.
            if (aRequests.mLastRequestUs != kGvspNever)
            {
                aRequests.mWaitingShare = true;
                return true;
            }
            aRequests.mBudgetSpent = true;
            return false;
        }
        if (aRequests.mWaitingShare && mShare < std::min(kShareChunkPackets * kPacketCost, ShareStore()))
        {
            return true;
        }
    }
    return RequestMissing(aBlock, aRequests, aCounters, aNowUs);
}

bool TnGvspResendPlanner::RequestMissing(const TnGvspBlockProgress &aBlock, TnGvspBlockRequests &aRequests,
                                         TnGvspPacketCounters &aCounters, uint64_t aNowUs)
{
    // Walk the ids up to the request end: packets never asked for go out
    // when new holes are due, packets asked for before when their answer is
    // late. A packet asked for as often as allowed is not asked for again.
    const bool lNewDue =
        aRequests.mHoleSinceUs != kGvspNever && Elapsed(aNowUs, aRequests.mHoleSinceUs) >= mTolerance.Get();
    const bool lRetryDue = aRequests.mLastRequestUs != kGvspNever &&
                           Elapsed(aNowUs, aRequests.mLastRequestUs) >= mResponse.Get();
    const uint32_t lAllowed = 1 + mConfig.mMaxResendRetries;
    const uint32_t lEnd = RequestEnd(aBlock);
    uint32_t lGroups = 0;
    bool lAsked = false;
    bool lLeftOver = false;
    bool lShort = false; // the resend share ran out
    bool lRangeOpen = false;
    uint32_t lFirst = 0;
    uint32_t lLast = 0;

    auto lFlush = [&]() {
        if (!lRangeOpen)
        {
            return;
        }
        lRangeOpen = false;
        mRequester->RequestResend(aBlock.mId, lFirst, lLast, aBlock.mExtendedIds);
        aRequests.mLastAskUs = aNowUs;
        const uint32_t lCount = lLast - lFirst + 1;
        ++lGroups;
        ++aCounters.mResendGroupsRequested;
        aCounters.mResendPacketsRequested += lCount;
        ++mStatistics.mResendGroupsRequested;
        mStatistics.mResendPacketsRequested += lCount;
        lAsked = true;
    };
    // Whether a packet asked for aRequests times so far goes out now.
    auto lWants = [&](uint32_t aCount) -> bool {
        return aCount == 0 ? lNewDue : lRetryDue && aCount < lAllowed;
    };
    auto lTake = [&](uint32_t aId) -> bool {
        if (mConfig.mMaxResendPacketsPerBlock != 0 && aRequests.mRequestedTotal >= mConfig.mMaxResendPacketsPerBlock)
        {
            aRequests.mBudgetSpent = true;
            return false;
        }
        const bool lPays = mConfig.mResendSharePercent != 0;
        if (lPays && mShare < kPacketCost)
        {
            lShort = true;
            return false;
        }
        if (lRangeOpen && lLast + 1 == aId)
        {
            lLast = aId;
        }
        else
        {
            lFlush();
            if (lGroups >= mConfig.mMaxResendGroupsPerRequest)
            {
                lLeftOver = true;
                return false;
            }
            lFirst = lLast = aId;
            lRangeOpen = true;
        }
        ++aRequests.mRequestedTotal;
        mShare -= lPays ? kPacketCost : 0;
        return true;
    };

    if (!aBlock.mLeader)
    {
        if (lWants(aRequests.mLeaderRequests) && lTake(0))
        {
            ++aRequests.mLeaderRequests;
        }
    }
    const uint32_t lDataEnd = std::min(lEnd == aBlock.mDataPackets + 1 ? aBlock.mDataPackets : lEnd,
                                       aBlock.mMaxDataIds);
    ForEachClearGvspBit(aBlock.mBits, lDataEnd, [&](uint32_t aIndex) {
        const uint32_t lRequests = aRequests.Requests(aIndex);
        // A payload packet asked for in a round that the share cut short
        // waits for its own answer's time.
        if (!lWants(lRequests) ||
            (lRequests != 0 && Elapsed(aNowUs, aBlock.mFirstUs + aRequests.mAskedAt[aIndex]) < mResponse.Get()))
        {
            return true;
        }
        if (!lTake(aIndex + 1))
        {
            return !aRequests.mBudgetSpent && !lShort;
        }
        aRequests.mAskedAt[aIndex] =
            static_cast<uint32_t>(std::min<uint64_t>(Elapsed(aNowUs, aBlock.mFirstUs), UINT32_MAX));
        aRequests.SetRequests(aIndex, lRequests + 1);
        return true;
    });
    if (!aBlock.mTrailer && lEnd == aBlock.mDataPackets + 1 && aBlock.mDataPacketsKnown && !aRequests.mBudgetSpent &&
        !lShort)
    {
        if (lWants(aRequests.mTrailerRequests) && lTake(lEnd))
        {
            ++aRequests.mTrailerRequests;
        }
    }
    lFlush();
    if (aRequests.mBudgetSpent)
    {
        return false;
    }
    // Packets asked for as often as allowed wait for their answers until the
    // block is too late for resend: a device that the machine held up answers
    // late, and the block fails only then (Poll).
    // Packets the share did not allow stay due: they go out as the share
    // allows more, before any newer block's.
    aRequests.mWaitingShare = lShort;
    if (lNewDue && !lShort)
    {
        aRequests.mHoleSinceUs = lLeftOver ? aNowUs : kGvspNever;
    }
    // A round the share cut short leaves the time of the last whole one: the
    // packets it did not reach are due as before.
    if ((lAsked || lRetryDue) && (!lShort || aRequests.mLastRequestUs == kGvspNever))
    {
        aRequests.mLastRequestUs = aNowUs;
    }
    // Holes that cannot be asked for (the block's end is unknown) and nothing
    // on the way: once the end is past, the block is over.
    return lAsked || aRequests.mLastRequestUs != kGvspNever || !(aBlock.mTrailer || aBlock.mNewerSeen);
}

uint64_t TnGvspResendPlanner::NextDeadline(const TnGvspBlockProgress &aBlock,
                                           const TnGvspBlockRequests &aRequests) const
{
    // The times at which Poll acts, and only those.
    const bool lResend = IsEnabled();
    if (lResend && aRequests.mWaitingShare)
    {
        // Packets bring it more share: then the receiver polls anyway.
        return aBlock.mFirstUs + GetLateness();
    }
    uint64_t lDeadline = UINT64_MAX;
    const bool lEndKnown = aBlock.mTrailer || aBlock.mNewerSeen;
    if (aRequests.mHoleSinceUs != kGvspNever && (lResend || lEndKnown))
    {
        lDeadline = std::min(lDeadline, aRequests.mHoleSinceUs + mTolerance.Get());
    }
    if (lResend && aRequests.mLastRequestUs != kGvspNever)
    {
        lDeadline = std::min(lDeadline, aRequests.mLastRequestUs + mResponse.Get());
    }
    return lDeadline;
}
} // namespace gev
} // namespace tn
