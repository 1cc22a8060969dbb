#include "TnRecentRates.h"

#include <algorithm>

namespace tn
{
namespace
{
// The growth after a sample at aSampleUs came by aNowUs, or by aBusyUs when
// the counting thread last worked after the sample.
uint64_t GrewUntil(uint64_t aSampleUs, uint64_t aBusyUs, uint64_t aNowUs)
{
    return aBusyUs >= aSampleUs ? std::min(aBusyUs, aNowUs) : aNowUs;
}
} // namespace

RecentRates::RecentRates() = default;

void RecentRates::Push(const Sample &aSample)
{
    if (mCount == kSamples)
    {
        mFirst = (mFirst + 1) % kSamples;
        --mCount;
    }
    mSamples[(mFirst + mCount) % kSamples] = aSample;
    ++mCount;
    mNewestUs.store(aSample.mUs, std::memory_order_relaxed);
}

void RecentRates::Restart(uint64_t aUs)
{
    mFirst = mCount = 0;
    Sample lStart;
    lStart.mUs = aUs;
    Push(lStart);
}

void RecentRates::Start(uint64_t aNowUs)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    Restart(aNowUs);
    mBusyUs.store(0, std::memory_order_relaxed);
}

void RecentRates::RestartIfReset(const Counts &aCounts)
{
    const Sample lNewest = At(mCount - 1);
    for (size_t lIndex = 0; lIndex < kCounts; ++lIndex)
    {
        if (aCounts[lIndex] < lNewest.mCounts[lIndex])
        {
            Restart(lNewest.mUs);
            return;
        }
    }
}

void RecentRates::Add(uint64_t aNowUs, const Counts &aCounts, uint64_t aBusyUs)
{
    if (mCount != 0)
    {
        RestartIfReset(aCounts);
        Sample &lNewest = At(mCount - 1);
        if (aNowUs < lNewest.mUs + kSpacingUs)
        {
            return;
        }
        lNewest.mGrewUntilUs = GrewUntil(lNewest.mUs, aBusyUs, aNowUs);
    }
    Sample lSample;
    lSample.mUs = aNowUs;
    lSample.mCounts = aCounts;
    Push(lSample);
}

void RecentRates::Note(uint64_t aNowUs, const Counts &aCounts)
{
    const uint64_t lBusyBefore = mBusyUs.exchange(aNowUs, std::memory_order_relaxed);
    if (aNowUs < mNewestUs.load(std::memory_order_relaxed) + kSpacingUs)
    {
        return; // the common case: no lock
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    Add(aNowUs, aCounts, lBusyBefore);
}

RecentRates::Rates RecentRates::Read(uint64_t aNowUs, const Counts &aCounts)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    Rates lRates{};
    if (mCount == 0)
    {
        Sample lStart; // never started: the counts start here
        lStart.mUs = aNowUs;
        lStart.mCounts = aCounts;
        Push(lStart);
        return lRates;
    }
    const uint64_t lBusy = mBusyUs.load(std::memory_order_relaxed);
    // A sample noted on another thread after this read took its time.
    const uint64_t lNow = std::max(aNowUs, At(mCount - 1).mUs);
    Add(lNow, aCounts, lBusy);
    // The points: the samples, then this read's counts, after a stretch
    // whose growth came by the counting thread's last work since the newest
    // sample (or over the whole stretch without any).
    Sample lFinal;
    lFinal.mUs = lNow;
    lFinal.mCounts = aCounts;
    const uint64_t lFinalGrowthUntil = GrewUntil(At(mCount - 1).mUs, lBusy, lNow);

    // The counts a second ago, or at the oldest sample (the start) when
    // that is later.
    const uint64_t lFrom = std::max(lNow >= kWindowUs ? lNow - kWindowUs : 0, At(0).mUs);
    std::array<double, kCounts> lBefore{};
    for (size_t lIndex = 0; lIndex < mCount; ++lIndex)
    {
        const Sample &lA = At(lIndex);
        const bool lLast = lIndex + 1 == mCount;
        const Sample &lB = lLast ? lFinal : At(lIndex + 1);
        const uint64_t lUntil = lLast ? lFinalGrowthUntil : lA.mGrewUntilUs;
        if (lFrom >= lB.mUs && !lLast)
        {
            continue;
        }
        for (size_t lCount = 0; lCount < kCounts; ++lCount)
        {
            const double lGrowth = static_cast<double>(lB.mCounts[lCount] - lA.mCounts[lCount]);
            const double lShare =
                lFrom <= lA.mUs    ? 0.0
                : lFrom >= lUntil ? 1.0
                                  : static_cast<double>(lFrom - lA.mUs) / static_cast<double>(lUntil - lA.mUs);
            lBefore[lCount] = static_cast<double>(lA.mCounts[lCount]) + lGrowth * lShare;
        }
        break;
    }
    const double lSeconds = static_cast<double>(std::max(lNow - lFrom, kShortestUs)) / 1e6;
    for (size_t lCount = 0; lCount < kCounts; ++lCount)
    {
        lRates[lCount] = std::max(0.0, (static_cast<double>(aCounts[lCount]) - lBefore[lCount]) / lSeconds);
    }
    return lRates;
}
} // namespace tn
