// A condition variable that sleeps on a futex word of its own, for the waits
// that come once a frame: the C library's condition variable takes its mutex
// back marked as wanted by others after every wake-up, so that the unlock
// that follows enters the kernel each time, with nobody to wake. Here the
// waiter takes the mutex back as any locker does.
//
// Used as std::condition_variable is, with a std::mutex held by the waiter:
// notify_all may come with or without it; a wait may end without a
// notification (the caller looks again, as with any condition variable).
#ifndef TN_FUTEX_SIGNAL_H
#define TN_FUTEX_SIGNAL_H

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tn
{
class FutexSignal
{
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the futex's own clock

    void notify_all() noexcept
    {
        mSequence.fetch_add(1);
        if (mSleepers.load() != 0)
        {
            (void)syscall(SYS_futex, &mSequence, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        }
    }

    /// Sleeps, the lock let go meanwhile, until a notification, aUntil or a
    /// signal; timeout only when aUntil passed.
    std::cv_status wait_until(std::unique_lock<std::mutex> &aLock, Clock::time_point aUntil)
    {
        const auto lSinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(aUntil.time_since_epoch());
        if (lSinceEpoch.count() <= 0)
        {
            return std::cv_status::timeout;
        }
        const timespec lAt{static_cast<time_t>(lSinceEpoch.count() / 1000000000),
                           static_cast<long>(lSinceEpoch.count() % 1000000000)};
        return Sleep(aLock, &lAt);
    }

    template <class Predicate>
    void wait(std::unique_lock<std::mutex> &aLock, Predicate aReady)
    {
        while (!aReady())
        {
            (void)Sleep(aLock, nullptr);
        }
    }

private:
    std::cv_status Sleep(std::unique_lock<std::mutex> &aLock, const timespec *aAt)
    {
        // Read under the lock: a notification after what the caller saw
        // changes the word, and the kernel then does not let it sleep.
        const uint32_t lSeen = mSequence.load(std::memory_order_relaxed);
        mSleepers.fetch_add(1);
        aLock.unlock();
        const long lSlept = syscall(SYS_futex, &mSequence, FUTEX_WAIT_BITSET_PRIVATE, lSeen, aAt, nullptr,
                                    FUTEX_BITSET_MATCH_ANY);
        const bool lTimedOut = lSlept != 0 && errno == ETIMEDOUT;
        mSleepers.fetch_sub(1);
        aLock.lock();
        return lTimedOut ? std::cv_status::timeout : std::cv_status::no_timeout;
    }

    std::atomic<uint32_t> mSequence{0};
    std::atomic<uint32_t> mSleepers{0};
};
} // namespace tn

#endif
