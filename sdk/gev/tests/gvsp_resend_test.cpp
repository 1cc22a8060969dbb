// The resend decisions alone: blocks described by the packet ids that came
// and when, the requests they make, and when they are over.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "TnGvcp.h"
#include "TnGvspAssembler.h"
#include "TnGvspResend.h"

using namespace tn::gev;

namespace
{
struct Request
{
    uint64_t mBlockId;
    uint32_t mFirst;
    uint32_t mLast;
};

class Requester : public TnGvspResendRequester
{
public:
    void RequestResend(uint64_t aBlockId, uint32_t aFirst, uint32_t aLast, bool) override
    {
        mRequests.push_back({aBlockId, aFirst, aLast});
    }

    // The packets asked for since the last call, one id each.
    std::vector<uint32_t> Take()
    {
        std::vector<uint32_t> lIds;
        for (const Request &lRequest : mRequests)
        {
            for (uint32_t lId = lRequest.mFirst; lId <= lRequest.mLast; ++lId)
            {
                lIds.push_back(lId);
            }
        }
        mRequests.clear();
        return lIds;
    }

    std::vector<Request> mRequests;
};

// A stream of blocks of aPayload payload packets each (leader 0, payload 1
// to aPayload, trailer aPayload + 1), fed packet ids and arrival times as an
// assembler would, with a planner that decides.
class Stream
{
public:
    Stream(const TnGvspAssemblerConfig &aConfig, uint32_t aPayload, bool aRequester = true)
        : mConfig(aConfig), mPayload(aPayload)
    {
        mPlanner.SetRequester(aRequester ? &mRequester : nullptr);
        mPlanner.Reset(0);
    }

    // Packet aId of block aBlock came at aNowUs (the block starts with its
    // first packet; a block that starts makes the older ones see a newer).
    void Arrive(uint64_t aBlock, uint32_t aId, uint64_t aNowUs, uint16_t aStatus = 0)
    {
        mPlanner.OnDatagram();
        Entry &lEntry = Find(aBlock, aNowUs);
        TnGvspBlockProgress &lProgress = lEntry.mProgress;
        const TnGvspPart lPart = aId == 0 ? TnGvspPart::kLeader
                                 : aId == mPayload + 1 ? TnGvspPart::kTrailer
                                                       : TnGvspPart::kPayload;
        if (lPart == TnGvspPart::kPayload && TestGvspBit(lProgress.mBits, aId - 1))
        {
            mPlanner.OnRepeat(lProgress, lEntry.mRequests, aId, aStatus, aNowUs);
            return;
        }
        mPlanner.OnArrival(lProgress, lEntry.mRequests, lPart, aId, aStatus, aNowUs);
        if (lPart == TnGvspPart::kLeader)
        {
            lProgress.RecordLeader();
            lProgress.mDataPackets = mPayload; // an image leader tells the size
            lProgress.mDataPacketsKnown = true;
        }
        else if (lPart == TnGvspPart::kTrailer)
        {
            lProgress.RecordTrailer(aId);
        }
        else
        {
            lProgress.RecordPayload(aId);
        }
        if (lProgress.mLeader && lProgress.mTrailer && lProgress.mReceivedData == mPayload)
        {
            mDone[aBlock] = true;
            mBlocks.erase(aBlock);
            return;
        }
        mPlanner.AfterPacket(lProgress, lEntry.mRequests, aNowUs);
    }

    // Every packet of a block but those of aLost, at aNowUs.
    void Send(uint64_t aBlock, uint64_t aNowUs, std::vector<uint32_t> aLost = {})
    {
        for (uint32_t lId = 0; lId <= mPayload + 1; ++lId)
        {
            if (std::find(aLost.begin(), aLost.end(), lId) == aLost.end())
            {
                Arrive(aBlock, lId, aNowUs);
            }
        }
    }

    // Polls every block, oldest first, as the assembler does; a block the
    // planner ends is recorded failed.
    void Poll(uint64_t aNowUs)
    {
        mPlanner.Roll(aNowUs);
        bool lOlderWaits = false;
        for (auto lIt = mBlocks.begin(); lIt != mBlocks.end();)
        {
            Entry &lEntry = lIt->second;
            if (!mPlanner.Poll(lEntry.mProgress, lEntry.mRequests, lEntry.mCounters, aNowUs, lOlderWaits))
            {
                mPlanner.OnFailed(lEntry.mProgress, lEntry.mRequests);
                mFailed[lIt->first] = lEntry.mRequests.mBudgetSpent;
                lIt = mBlocks.erase(lIt);
                continue;
            }
            lOlderWaits = lOlderWaits || lEntry.mRequests.mWaitingShare;
            ++lIt;
        }
    }

    uint64_t NextDeadline() const
    {
        uint64_t lDeadline = UINT64_MAX;
        for (const auto &lBlock : mBlocks)
        {
            lDeadline = std::min(lDeadline, mPlanner.NextDeadline(lBlock.second.mProgress, lBlock.second.mRequests));
        }
        return lDeadline;
    }

    bool Open(uint64_t aBlock) const
    {
        return mBlocks.count(aBlock) != 0;
    }

    TnGvspAssemblerConfig mConfig;
    TnGvspReceiveStatistics mStatistics;
    TnGvspResendPlanner mPlanner{mConfig, mStatistics};
    Requester mRequester;
    std::map<uint64_t, bool> mDone;   // blocks that came whole
    std::map<uint64_t, bool> mFailed; // blocks the planner ended: whether their limits were spent

private:
    struct Entry
    {
        TnGvspBlockProgress mProgress;
        TnGvspBlockRequests mRequests;
        TnGvspPacketCounters mCounters;
    };

    Entry &Find(uint64_t aBlock, uint64_t aNowUs)
    {
        auto lFound = mBlocks.find(aBlock);
        if (lFound != mBlocks.end())
        {
            return lFound->second;
        }
        for (auto &lOlder : mBlocks)
        {
            mPlanner.OnNewerBlock(lOlder.second.mProgress, lOlder.second.mRequests, aNowUs);
            lOlder.second.mProgress.mNewerSeen = true;
            mPlanner.MarkHoles(lOlder.second.mProgress, lOlder.second.mRequests, aNowUs);
        }
        Entry &lEntry = mBlocks[aBlock];
        lEntry.mProgress.mId = aBlock;
        lEntry.mProgress.mFirstUs = aNowUs;
        lEntry.mProgress.mMaxDataIds = mPayload;
        const size_t lWords = (mPayload + 63) / 64 + 1;
        lEntry.mProgress.mBits.assign(lWords, 0);
        lEntry.mRequests.Reset();
        lEntry.mRequests.Size(mPayload, lWords);
        return lEntry;
    }

    uint32_t mPayload;
    std::map<uint64_t, Entry> mBlocks;
};

TnGvspAssemblerConfig ResendConfig()
{
    TnGvspAssemblerConfig lConfig;
    lConfig.mResendEnabled = true;
    lConfig.mReorderToleranceUs = 1000;
    lConfig.mResendResponseTimeoutUs = 5000;
    lConfig.mMaxResendRetries = 2;
    lConfig.mMaxResendLatenessUs = 100000;
    lConfig.mResendSharePercent = 0;
    return lConfig;
}
} // namespace

// A packet passed over waits the reorder tolerance, is asked for, and asked
// again each response timeout as often as the retries allow; then the block
// waits for the last answer until it is too late for resend, and fails.
// A late packet that comes within the tolerance asks for nothing.
TEST(GvspResend, AHoleWaitsForLatePacketsThenIsAskedForAsOftenAsAllowed)
{
    Stream lStream(ResendConfig(), 10);
    lStream.Send(1, 0, {4, 7});
    EXPECT_EQ(lStream.NextDeadline(), 1000u);
    lStream.Arrive(1, 7, 600); // late, not lost
    lStream.Poll(999);
    EXPECT_TRUE(lStream.mRequester.Take().empty());
    lStream.Poll(1000);
    EXPECT_EQ(lStream.mRequester.Take(), std::vector<uint32_t>{4});
    EXPECT_EQ(lStream.NextDeadline(), 6000u);
    for (uint64_t lNow = 1000; lNow < 100000; lNow += 250)
    {
        lStream.Poll(lNow);
    }
    EXPECT_EQ(lStream.mRequester.Take(), (std::vector<uint32_t>{4, 4})); // the two retries
    EXPECT_TRUE(lStream.Open(1));
    EXPECT_EQ(lStream.mStatistics.mResendPacketsRequested, 3u);
    lStream.Poll(101000); // too late to ask, no answer on its way
    EXPECT_FALSE(lStream.Open(1));
    EXPECT_FALSE(lStream.mFailed[1]);
    EXPECT_TRUE(lStream.mRequester.Take().empty());

    // An answer to the last request, late, still completes the block.
    Stream lAnswered(ResendConfig(), 10);
    lAnswered.Send(2, 0, {4});
    for (uint64_t lNow = 0; lNow <= 90000; lNow += 250)
    {
        lAnswered.Poll(lNow);
    }
    EXPECT_EQ(lAnswered.mRequester.Take().size(), 3u);
    lAnswered.Arrive(2, 4, 90000, kGvcpStatusPacketResend);
    EXPECT_TRUE(lAnswered.mDone[2]);

    // A lost leader is asked for as any packet; a lost trailer once the
    // leader's size shows that every payload packet came.
    Stream lEnds(ResendConfig(), 10);
    lEnds.Send(3, 0, {0});
    lEnds.Poll(1000);
    EXPECT_EQ(lEnds.mRequester.Take(), std::vector<uint32_t>{0});
    lEnds.Send(4, 2000, {11});
    lEnds.Poll(3000);
    EXPECT_EQ(lEnds.mRequester.Take(), std::vector<uint32_t>{11});
}

// The waits follow the stream: a hole filled 8 ms late makes holes wait
// 10 ms before they are asked for, answers that take 20 ms make requests
// wait 25 ms before they go again (and a block may ask for four such
// rounds); two quiet windows later both are back at their settings.
TEST(GvspResend, TheWaitsFollowHowLatePacketsAndAnswersCame)
{
    Stream lStream(ResendConfig(), 10);
    lStream.Send(1, 0, {5});
    lStream.Arrive(1, 5, 8000);
    EXPECT_EQ(lStream.mPlanner.GetReorderTolerance(), 10000u);
    EXPECT_TRUE(lStream.mRequester.Take().empty());

    lStream.Send(2, 10000, {3});
    lStream.Poll(19999);
    EXPECT_TRUE(lStream.mRequester.Take().empty());
    lStream.Poll(20000);
    EXPECT_EQ(lStream.mRequester.Take(), std::vector<uint32_t>{3});
    lStream.Arrive(2, 3, 40000, kGvcpStatusPacketResend);
    EXPECT_TRUE(lStream.mDone[2]);
    EXPECT_EQ(lStream.mPlanner.GetResponseTimeout(), 25000u);
    EXPECT_EQ(lStream.mPlanner.GetLateness(), 100000u);
    // A block may ask as often as its retries allow, each time after the
    // wait for answers, and wait once more for its first request.
    lStream.mConfig.mMaxResendRetries = 6;
    EXPECT_EQ(lStream.mPlanner.GetLateness(), 200000u);
    lStream.mConfig.mMaxResendRetries = 0;
    EXPECT_EQ(lStream.mPlanner.GetLateness(), 100000u);
    lStream.mConfig.mMaxResendRetries = 2;

    // A late copy of a packet asked for, without the device's resend mark,
    // is a late original once the device is known to mark its resends: it
    // times the reordering, not the answers.
    lStream.Send(3, 50000, {6});
    lStream.Poll(60000);
    EXPECT_EQ(lStream.mRequester.Take(), std::vector<uint32_t>{6});
    lStream.Arrive(3, 6, 74000);
    EXPECT_EQ(lStream.mPlanner.GetReorderTolerance(), 30000u);
    EXPECT_EQ(lStream.mPlanner.GetResponseTimeout(), 25000u);

    lStream.Poll(TnLearnedWait::kWindowUs + 100);
    EXPECT_EQ(lStream.mPlanner.GetReorderTolerance(), 30000u); // the last window still counts
    lStream.Poll(2 * TnLearnedWait::kWindowUs + 200);
    EXPECT_EQ(lStream.mPlanner.GetReorderTolerance(), 1000u);
    EXPECT_EQ(lStream.mPlanner.GetResponseTimeout(), 5000u);
}

// Without resend, a block with holes is over once they waited the reorder
// tolerance and its end is known (its trailer, or a newer block); before its
// end is known it waits.
TEST(GvspResend, WithoutResendHolesEndTheBlockOnceItsEndIsKnown)
{
    Stream lStream(ResendConfig(), 10, false);
    lStream.Send(1, 0, {3});
    lStream.Poll(999);
    EXPECT_TRUE(lStream.Open(1));
    lStream.Poll(1000);
    EXPECT_FALSE(lStream.Open(1));

    lStream.Send(2, 2000, {3, 11});
    lStream.Poll(50000);
    EXPECT_TRUE(lStream.Open(2));
    EXPECT_EQ(lStream.NextDeadline(), UINT64_MAX); // nothing to do before its end shows
    lStream.Arrive(3, 0, 60000);
    EXPECT_EQ(lStream.NextDeadline(), 3000u); // its hole waited long enough
    lStream.Poll(60000);
    EXPECT_FALSE(lStream.Open(2));
    EXPECT_TRUE(lStream.mRequester.Take().empty());
}

// Requests spend a share of the packets that come: 70% of 100 packets
// received allow 70 requested. A block whose holes the share cannot pay for
// waits for it, asking in chunks as packets earn more; a newer block that
// has not asked is given up meanwhile (its limits spent), one that has
// asked waits behind it. A block's limit of packets ends it at once.
TEST(GvspResend, RequestsSpendTheShareThatReceivedPacketsEarn)
{
    TnGvspAssemblerConfig lConfig = ResendConfig();
    lConfig.mResendSharePercent = 70;
    lConfig.mMaxResendRetries = 0;
    Stream lStream(lConfig, 200);
    std::vector<uint32_t> lLost;
    for (uint32_t lId = 101; lId <= 200; ++lId)
    {
        lLost.push_back(lId);
    }
    lStream.Send(1, 0, lLost); // 102 packets: a store of 64 packets' share, full
    lStream.Poll(1000);
    EXPECT_EQ(lStream.mRequester.Take().size(), 44u); // 64 * 0.7, whole packets
    for (uint32_t lId : {0u, 1u, 2u, 3u, 5u})
    {
        lStream.Arrive(2, lId, 2000); // 3.5 packets' worth
    }
    lStream.Poll(3000);
    EXPECT_FALSE(lStream.Open(2)); // never asked: given up for the older one
    EXPECT_TRUE(lStream.mFailed[2]);
    EXPECT_TRUE(lStream.mRequester.Take().empty()); // the older one waits for 8 packets' worth
    EXPECT_TRUE(lStream.Open(1));
    for (uint32_t lId = 0; lId < 12; ++lId)
    {
        lStream.Arrive(3, lId, 4000);
    }
    lStream.Poll(4000);
    const std::vector<uint32_t> lChunk = lStream.mRequester.Take();
    ASSERT_EQ(lChunk.size(), 12u);
    EXPECT_EQ(lChunk.front(), 145u); // on where the first round stopped
    EXPECT_EQ(lStream.mStatistics.mResendPacketsRequested, 56u);

    TnGvspAssemblerConfig lLimited = ResendConfig();
    lLimited.mMaxResendPacketsPerBlock = 2;
    Stream lBudget(lLimited, 10);
    lBudget.Send(1, 0, {2, 4, 6});
    lBudget.Poll(1000);
    EXPECT_EQ(lBudget.mRequester.Take(), (std::vector<uint32_t>{2, 4}));
    EXPECT_FALSE(lBudget.Open(1));
    EXPECT_TRUE(lBudget.mFailed[1]);
}

// The share keeps 64 packets' worth at most, however large the blocks: a
// block that lost 200 packets asks for 64 at once and the rest as packets
// come, so that its requests follow the link rather than meet a full queue.
TEST(GvspResend, RequestsFollowThePacketsRatherThanGoABlockAtOnce)
{
    TnGvspAssemblerConfig lConfig = ResendConfig();
    lConfig.mResendSharePercent = 100;
    Stream lStream(lConfig, 300);
    lStream.Send(1, 0);
    lStream.mPlanner.SetBlockPackets(300); // as the assembler does for a block completed
    std::vector<uint32_t> lLost;
    for (uint32_t lId = 101; lId <= 300; ++lId)
    {
        lLost.push_back(lId);
    }
    lStream.Send(2, 1000, lLost);
    lStream.Poll(2000);
    EXPECT_EQ(lStream.mRequester.Take().size(), 64u);
    for (uint32_t lId = 0; lId < 16; ++lId)
    {
        lStream.Arrive(3, lId, 2500); // the next block, no hole yet
    }
    lStream.Poll(2600);
    const std::vector<uint32_t> lMore = lStream.mRequester.Take();
    ASSERT_EQ(lMore.size(), 16u);
    EXPECT_EQ(lMore.front(), 165u);
}

// A link that carries a third of the stream, as a rate limit with a queue of
// 1,000 packets and tail drop does (a 630 Mbit/s stream of 1280x1024 frames
// at 60 frames/s at packet size 1500 into 200 Mbit/s): each frame comes as
// its leader and first packets, and the device's answers queue behind the
// stream, some 60 ms, where some of them find no room. Frames complete one
// after another, half the link's capacity at least, and every other block
// fails; the requests never ask for more than the packets that came.
TEST(GvspResend, ALinkShorterThanTheStreamCompletesFramesOneAfterAnother)
{
    TnGvspAssemblerConfig lConfig; // the defaults of a stream
    lConfig.mResendEnabled = true;
    lConfig.mReorderToleranceUs = 10000;
    const uint32_t kPayload = 896;
    const uint64_t kPeriodUs = 16667, kServiceNs = 60560, kEndUs = 3000000, kLookUs = 2000;
    const size_t kQueue = 1000;
    Stream lStream(lConfig, kPayload);
    lStream.mPlanner.SetBlockPackets(kPayload); // as the assembler does once a block completed
    struct Packet
    {
        uint64_t mBlock;
        uint32_t mId;
        bool mResent;
    };
    std::deque<std::pair<uint64_t, Packet>> lQueue;    // leaving the queue at ns
    std::deque<std::pair<uint64_t, Packet>> lInFlight; // what the queue let through, in order
    uint64_t lFreeNs = 0;
    uint64_t lCarried = 0, lReceived = 0;
    auto lDepart = [&](uint64_t aNowUs) {
        while (!lQueue.empty() && lQueue.front().first <= aNowUs * 1000)
        {
            lInFlight.push_back(lQueue.front());
            lQueue.pop_front();
        }
    };
    auto lOffer = [&](uint64_t aNowUs, const Packet &aPacket) {
        lDepart(aNowUs);
        if (lQueue.size() < kQueue)
        {
            lFreeNs = std::max(lFreeNs, aNowUs * 1000) + kServiceNs;
            lQueue.emplace_back(lFreeNs, aPacket);
            ++lCarried;
        }
    };
    uint64_t lBlock = 0;
    std::set<uint64_t> lSeen; // blocks of which a packet came
    for (uint64_t lNow = 0; lNow < kEndUs; lNow += kLookUs)
    {
        // The camera's frames, each at once at its start.
        while (lBlock * kPeriodUs <= lNow)
        {
            ++lBlock;
            for (uint32_t lId = 0; lId <= kPayload + 1; ++lId)
            {
                lOffer((lBlock - 1) * kPeriodUs, Packet{lBlock, lId, false});
            }
        }
        // What left the queue by now comes in, the receiver looks (every
        // 2 ms, as a packet ring hands its blocks over).
        lDepart(lNow);
        for (const auto &lEntry : lInFlight)
        {
            const Packet &lPacket = lEntry.second;
            ++lReceived;
            lSeen.insert(lPacket.mBlock);
            if (lStream.mDone.count(lPacket.mBlock) != 0 || lStream.mFailed.count(lPacket.mBlock) != 0)
            {
                lStream.mPlanner.OnDatagram(); // late: the assembler ignores it
                continue;
            }
            lStream.Arrive(lPacket.mBlock, lPacket.mId, lEntry.first / 1000,
                           lPacket.mResent ? kGvcpStatusPacketResend : 0);
        }
        lInFlight.clear();
        lStream.Poll(lNow);
        // The device answers at once, into the queue.
        for (const Request &lRequest : lStream.mRequester.mRequests)
        {
            for (uint32_t lId = lRequest.mFirst; lId <= lRequest.mLast; ++lId)
            {
                lOffer(lNow, Packet{lRequest.mBlockId, lId, true});
            }
        }
        lStream.mRequester.mRequests.clear();
    }
    const uint64_t lCapacity = lCarried / (kPayload + 2);
    size_t lComplete = 0;
    for (const auto &lDone : lStream.mDone)
    {
        lComplete += lDone.second;
    }
    EXPECT_GE(lComplete * 2, lCapacity) << lComplete << " frames of the link's " << lCapacity;
    EXPECT_LE(lStream.mStatistics.mResendPacketsRequested, lReceived);
    // Every block seen but those of the last second came back, whole or
    // failed (of the others the queue let nothing through: they are missed).
    for (uint64_t lId = 1; lId + 60 <= lBlock; ++lId)
    {
        EXPECT_TRUE(lSeen.count(lId) == 0 || lStream.mDone.count(lId) != 0 || lStream.mFailed.count(lId) != 0)
            << "block " << lId;
    }
}
