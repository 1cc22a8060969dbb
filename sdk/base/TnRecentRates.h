// Rates over the last second of counts that only grow between resets (a
// stream's blocks received and bytes), whenever they are read. The thread
// whose work makes the counts grow notes them as it works (Note: a sample is
// kept every kSpacingUs at most) or says that it worked (Busy); a read adds
// the counts of its own moment. Between two samples the growth is spread
// evenly over the stretch in which the counting thread worked (up to its last
// work before the later sample), or over the whole stretch when it said
// nothing meanwhile: counts that stopped growing read 0 a second after they
// last grew, however long ago the last read was, and reads as often as a
// program likes leave the second measured whole.
//
// Times are the caller's, in microseconds of one monotonic clock, so that a
// test may give its own.
#ifndef TN_RECENT_RATES_H
#define TN_RECENT_RATES_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <atomic>
#include <mutex>

#include "TnExport.h"

namespace tn
{
class TN_BASE_API RecentRates
{
public:
    static constexpr size_t kCounts = 2;
    using Counts = std::array<uint64_t, kCounts>;
    using Rates = std::array<double, kCounts>;

    /// The stretch a rate is measured over.
    static constexpr uint64_t kWindowUs = 1000000;
    /// Samples are kept at least this far apart (a read between them
    /// measures up to its own counts all the same).
    static constexpr uint64_t kSpacingUs = 50000;
    /// Less than a second after a start, the rate is the growth since the
    /// start over the time since then, or over this much when shorter.
    static constexpr uint64_t kShortestUs = 100000;

    RecentRates();

    /// The counts start from zero at aNowUs (an opening, a reset): nothing
    /// before counts.
    void Start(uint64_t aNowUs);

    /// On the counting thread: it worked at aNowUs, and the counts were
    /// aCounts then (or a little before).
    void Note(uint64_t aNowUs, const Counts &aCounts);

    /// On the counting thread: it worked at aNowUs, its counts not at hand.
    void Busy(uint64_t aNowUs) { mBusyUs.store(aNowUs, std::memory_order_relaxed); }

    /// Growth per second over the second up to aNowUs, the counts being
    /// aCounts then.
    Rates Read(uint64_t aNowUs, const Counts &aCounts);

private:
    struct Sample
    {
        uint64_t mUs = 0;
        Counts mCounts{};
        /// The growth up to the next sample came by then.
        uint64_t mGrewUntilUs = 0;
    };
    // 32 samples kSpacingUs apart at least reach further back than a second
    // before the newest.
    static constexpr size_t kSamples = 32;

    /// With the lock held: a sample at aNowUs unless the newest is nearer
    /// than kSpacingUs; aBusyUs, when the counting thread last worked before.
    void Add(uint64_t aNowUs, const Counts &aCounts, uint64_t aBusyUs);
    /// With the lock held: counts lower than the newest sample's were reset
    /// after it: they start from zero there.
    void RestartIfReset(const Counts &aCounts);
    /// With the lock held: the only sample, of zero counts, is at aUs.
    void Restart(uint64_t aUs);
    void Push(const Sample &aSample);
    Sample &At(size_t aIndex) { return mSamples[(mFirst + aIndex) % kSamples]; }

    std::mutex mMutex;
    Sample mSamples[kSamples];
    size_t mFirst = 0;
    size_t mCount = 0;
    std::atomic<uint64_t> mNewestUs{0}; // the newest sample's time, for Note's look without the lock
    std::atomic<uint64_t> mBusyUs{0};
};
} // namespace tn

#endif
