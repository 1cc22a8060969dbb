/*
 * Tests the base library one part at a time: a signal waited on under a std::mutex like a
 * condition variable, UTF-8 conversion that keeps invalid bytes, TnString's narrow and wide forms,
 * TnResult combination, loggers and log sinks, overflow-checked sizes, work run on another thread
 * under an interruptible wait, and a sink registry across fork. The logger tests share the
 * process-wide sink list, so each removes the sinks it added before it checks what they recorded.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TnCheckedSize.h"
#include "TnFutexSignal.h"
#include "TnLog.h"
#include "TnLogDispatch.h"
#include "TnResult.h"
#include "TnSinkRegistry.h"
#include "TnString.h"
#include "TnUtf8.h"
#include "TnWaitInterrupt.h"

TEST(FutexSignal, NoNotificationIsLostAndOnlyADeadlinePassedIsATimeout)
{
    // Two threads hand a turn to each other many times, notifying with and
    // without the lock: a notification lost between a waiter's look and its
    // sleep would leave both waiting until the deadline.
    tn::FutexSignal lSignal;
    std::mutex lMutex;
    uint64_t lTurn = 0;
    constexpr uint64_t kTurns = 20000;
    // The 60-second deadline only ends a hung run. A lost notification would show as a timeout and
    // a short count.
    const auto lDeadline = tn::FutexSignal::Clock::now() + std::chrono::seconds(60);
    // The calling thread takes the even turns and lOther the odd ones. Each waits for its turn,
    // takes it and notifies.
    auto lPlay = [&](uint64_t aParity) {
        for (uint64_t lMine = aParity; lMine < kTurns; lMine += 2)
        {
            std::unique_lock<std::mutex> lLock(lMutex);
            while (lTurn != lMine)
            {
                if (lSignal.wait_until(lLock, lDeadline) == std::cv_status::timeout)
                {
                    // Leaving on a timeout stops this player early, so lTurn stays below kTurns
                    // and the final check fails.
                    return;
                }
            }
            ++lTurn;
            // Turns 0 and 1 of every four notify after unlocking, and turns 2 and 3 notify while
            // holding the lock.
            if (lMine % 4 < 2)
            {
                lLock.unlock();
            }
            lSignal.notify_all();
        }
    };
    std::thread lOther(lPlay, 1);
    lPlay(0);
    lOther.join();
    EXPECT_EQ(lTurn, kTurns);
    // wait() returns once its condition holds.
    std::thread lSetter([&] {
        std::lock_guard<std::mutex> lLock(lMutex);
        // lTurn is kTurns at this point, so the waiting predicate holds only after this thread
        // runs.
        lTurn = 0;
        lSignal.notify_all();
    });
    {
        std::unique_lock<std::mutex> lLock(lMutex);
        lSignal.wait(lLock, [&] { return lTurn == 0; });
        EXPECT_TRUE(lLock.owns_lock());
    }
    lSetter.join();
    std::unique_lock<std::mutex> lLock(lMutex);
    // A deadline already passed gives a timeout at once.
    EXPECT_EQ(lSignal.wait_until(lLock, tn::FutexSignal::Clock::now() - std::chrono::milliseconds(1)),
              std::cv_status::timeout);
    const auto lFrom = tn::FutexSignal::Clock::now();
    // Loops because wait_until may return without a timeout and without a notification. Only a
    // timeout proves that the 20 have passed.
    while (lSignal.wait_until(lLock, lFrom + std::chrono::milliseconds(20)) != std::cv_status::timeout)
    {
    }
    EXPECT_GE(tn::FutexSignal::Clock::now() - lFrom, std::chrono::milliseconds(20));
    EXPECT_TRUE(lLock.owns_lock());
}

TEST(Utf8, InvalidBytesSurviveARoundTrip)
{
    const std::string lBytes("a\xff\xc3\xa9\xe2\x82", 6); // 'a', a stray byte, 'é', a cut-off sequence
    const std::wstring lWide = tn::DecodeUtf8(lBytes.data(), lBytes.size());
    // Five values: 'a', the stray byte, 'é', and one value for each byte of the cut-off sequence.
    // Each invalid byte becomes 0xDC00 plus the byte, which lets EncodeUtf8 restore it.
    ASSERT_EQ(lWide.size(), 5u);
    EXPECT_EQ(lWide[1], 0xDCFF);
    EXPECT_EQ(lWide[2], 0xE9);
    EXPECT_EQ(lWide[3], 0xDCE2);
    EXPECT_EQ(tn::EncodeUtf8(lWide.data(), lWide.size()), lBytes);
}

TEST(Utf8, RejectsOverlongAndSurrogateForms)
{
    const std::string lOverlong("\xc0\xaf", 2);
    // The overlong form and the encoded surrogate are each taken byte by byte, giving 2 and 3
    // values.
    EXPECT_EQ(tn::DecodeUtf8(lOverlong.data(), lOverlong.size()).size(), 2u);
    const std::string lSurrogate("\xed\xa0\x80", 3);
    EXPECT_EQ(tn::DecodeUtf8(lSurrogate.data(), lSurrogate.size()).size(), 3u);
    const std::wstring lAstral = tn::DecodeUtf8("\xf0\x9f\x98\x80", 4);
    // A four-byte sequence becomes one wide character holding 0x1F600, which needs a 32-bit
    // wchar_t.
    ASSERT_EQ(lAstral.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(lAstral[0]), 0x1F600u);
}

TEST(String, NarrowAndWideFormsAgree)
{
    TnString lFromWide(L"gr\u00fc\u00df");
    EXPECT_STREQ(lFromWide.GetAscii(), "gr\xc3\xbc\xc3\x9f");
    // The narrow form is UTF-8 (6 bytes), while the length counts characters (4).
    EXPECT_EQ(lFromWide.GetLength(), 4u);
    TnString lFromNarrow("gr\xc3\xbc\xc3\x9f");
    EXPECT_TRUE(lFromNarrow == lFromWide);
    EXPECT_TRUE(lFromNarrow == L"gr\u00fc\u00df");
    EXPECT_FALSE(lFromNarrow != "gr\xc3\xbc\xc3\x9f");
    // Comparison is case-sensitive.
    EXPECT_TRUE(lFromNarrow != L"GR\u00dc\u00df");
}

TEST(String, CountedConstructorStopsAtCountOrNull)
{
    EXPECT_STREQ(TnString("abcdef", 3).GetAscii(), "abc");
    // A count larger than the text stops at its null.
    EXPECT_STREQ(TnString("ab", 10).GetAscii(), "ab");
    EXPECT_EQ(TnString("abc", 0).GetLength(), 0u);
}

TEST(String, NullTextStaysNullUntilAppended)
{
    TnString lNull(static_cast<const char *>(nullptr));
    // A null text stays null and differs from the empty one. Appending gives it the appended text.
    EXPECT_EQ(lNull.GetAscii(), nullptr);
    EXPECT_EQ(lNull.GetUnicode(), nullptr);
    EXPECT_TRUE(lNull == static_cast<const wchar_t *>(nullptr));
    EXPECT_FALSE(lNull == TnString(""));
    lNull += TnString("x");
    EXPECT_STREQ(lNull.GetAscii(), "x");
}

TEST(Result, CombiningKeepsTheFirstFailure)
{
    TnResult lResult;
    // Pending replaces OK. The first failure then stays, along with its OS code 110, and later
    // results do not change it.
    lResult |= TnResult(TN_PENDING);
    EXPECT_TRUE(lResult.IsPending());
    lResult |= TnResult(TN_TIMEOUT, 110u);
    lResult |= TnResult(TN_BUSY);
    lResult |= TnResult(TN_OK);
    EXPECT_EQ(lResult.GetCode(), static_cast<uint32_t>(TN_TIMEOUT));
    EXPECT_EQ(lResult.GetOSCode(), 110u);
}

TEST(Result, CodeStringsAndDescriptions)
{
    EXPECT_STREQ(TnResult().GetCodeString().GetAscii(), "OK");
    EXPECT_STREQ(TnResult(TN_AUTO_ABORTED).GetCodeString().GetAscii(), "AUTO_ABORTED");
    // A code without a name gives "UNKNOWN".
    EXPECT_STREQ(TnResult(0x12345).GetCodeString().GetAscii(), "UNKNOWN");
    TnResult lDescribed(TN_FILE_ERROR, TnString("disk full"));
    EXPECT_TRUE(lDescribed.HasDescription());
    EXPECT_STREQ(lDescribed.GetDescription().GetAscii(), "disk full");
    EXPECT_FALSE(TnResult(TN_FILE_ERROR).HasDescription());
    // Pending counts as success, and aborted counts as failure.
    EXPECT_TRUE(TnResult(TN_PENDING).IsSuccess());
    EXPECT_TRUE(TnResult(TN_ABORTED).IsFailure());
}

namespace
{
class RecordingSink : public TnLogSink
{
public:
    void Log(TnLogLevelEnum aLevel, const char *, uint32_t aLine, const char *, const char *aLogger,
             const char *aMessage) override
    {
        mLevels.push_back(aLevel);
        mLines.push_back(aLine);
        // A null message is recorded as "(null)".
        mMessages.push_back(std::string(aLogger) + ":" + (aMessage != nullptr ? aMessage : "(null)"));
    }
    std::vector<int> mLevels;
    std::vector<uint32_t> mLines;
    std::vector<std::string> mMessages;
};

class ThrowingSink : public TnLogSink
{
public:
    void Log(TnLogLevelEnum, const char *, uint32_t, const char *, const char *, const char *) override
    {
        ++mCalls;
        throw std::runtime_error("sink failed");
    }
    std::atomic<int> mCalls{0};
};
} // namespace

TEST(Logger, PriorityFiltersBySeverity)
{
    RecordingSink lSink;
    tn::AddLogSink(&lSink);
    TnLogger lLogger(TnString("cam"));
    EXPECT_EQ(lLogger.GetLogPriority(), TnLogLevelInfo);
    // The default Info priority hides debug. Error then hides warnings, and Unknown silences even
    // critical messages.
    lLogger.LogDebug("f.cpp", 1, "fn", "hidden");
    lLogger.LogInfo("f.cpp", 2, "fn", "info");
    lLogger.SetLogPriority(TnLogLevelError);
    lLogger.LogWarning("f.cpp", 3, "fn", "hidden");
    lLogger.LogError("f.cpp", 4, "fn", "error");
    lLogger.LogCritical("f.cpp", 5, "fn", nullptr);
    lLogger.SetLogPriority(TnLogLevelUnknown);
    lLogger.LogCritical("f.cpp", 6, "fn", "silenced");
    lLogger.SetLogPriority(TnLogLevelDebug);
    // The line -1 arrives as 0xFFFFFFFF, as the last recorded line shows.
    lLogger.LogDebug("f.cpp", -1, "fn", "debug");
    tn::RemoveLogSink(&lSink);
    // Nothing reaches a sink after its removal.
    lLogger.LogCritical("f.cpp", 8, "fn", "after removal");

    EXPECT_EQ(lSink.mMessages, (std::vector<std::string>{"cam:info", "cam:error", "cam:(null)", "cam:debug"}));
    EXPECT_EQ(lSink.mLevels, (std::vector<int>{TnLogLevelInfo, TnLogLevelError, TnLogLevelCritical, TnLogLevelDebug}));
    EXPECT_EQ(lSink.mLines.back(), 0xFFFFFFFFu);
}

TEST(Logger, LibraryLoggersAreOnePerNameFromAnyThread)
{
    RecordingSink lSink;
    tn::AddLogSink(&lSink);
    std::vector<TnLogger *> lSeen(8);
    std::vector<std::thread> lThreads;
    for (size_t lIndex = 0; lIndex < lSeen.size(); ++lIndex)
    {
        // Eight threads ask for two names at once, and each name must give a single logger.
        lThreads.emplace_back([&lSeen, lIndex] { lSeen[lIndex] = &tn::LibraryLogger(lIndex % 2 ? "odd" : "even"); });
    }
    for (std::thread &lThread : lThreads)
    {
        lThread.join();
    }
    EXPECT_NE(lSeen[0], lSeen[1]);
    for (size_t lIndex = 2; lIndex < lSeen.size(); ++lIndex)
    {
        EXPECT_EQ(lSeen[lIndex], lSeen[lIndex % 2]);
    }
    // What is set on one caller's logger holds for every caller of the name.
    tn::LibraryLogger("odd").SetLogPriority(TnLogLevelError);
    lSeen[1]->LogWarning("f", 1, "fn", "hidden");
    lSeen[0]->LogWarning("f", 2, "fn", "shown");
    tn::RemoveLogSink(&lSink);
    EXPECT_EQ(lSink.mMessages, (std::vector<std::string>{"even:shown"}));
}

TEST(Logger, ThrowingSinkDoesNotStopOthersOrCaller)
{
    ThrowingSink lThrower;
    RecordingSink lRecorder;
    tn::AddLogSink(&lThrower);
    tn::AddLogSink(&lRecorder);
    TnLogger lLogger(TnString("t"));
    // Logged from another thread. The thrower's exception must neither reach LogError's caller nor
    // stop delivery to the recorder.
    std::thread lWorker([&lLogger] { lLogger.LogError("f", 1, "fn", "from a thread"); });
    lWorker.join();
    tn::RemoveLogSink(&lThrower);
    tn::RemoveLogSink(&lRecorder);
    EXPECT_EQ(lThrower.mCalls, 1);
    EXPECT_EQ(lRecorder.mMessages, (std::vector<std::string>{"t:from a thread"}));
}

TEST(Logger, RemovalWaitsForDeliveriesOnOtherThreads)
{
    class SlowSink : public TnLogSink
    {
    public:
        void Log(TnLogLevelEnum, const char *, uint32_t, const char *, const char *, const char *) override
        {
            mEntered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            mLeft = true;
        }
        std::atomic<bool> mEntered{false};
        std::atomic<bool> mLeft{false};
    } lSink;
    tn::AddLogSink(&lSink);
    std::thread lWorker([] { tn::DispatchLog(TnLogLevelInfo, "f", 1, "fn", "w", "slow"); });
    // Removal starts only once a delivery is inside Log on the worker thread.
    while (!lSink.mEntered)
    {
        std::this_thread::yield();
    }
    tn::RemoveLogSink(&lSink);
    // RemoveLogSink returned only after Log finished, so the sink is never destroyed while it is
    // in use.
    EXPECT_TRUE(lSink.mLeft);
    lWorker.join();
}

TEST(CheckedSize, OverflowIsRememberedThroughEveryStep)
{
    using tn::CheckedSize;
    uint32_t lSize = 1;
    // The unchecked 32-bit sum of an image and its chunks wraps round to 256.
    EXPECT_FALSE((CheckedSize(256u) + 8u + 0xFFFFFFF8u).Get(lSize));
    EXPECT_EQ(lSize, 0u);
    // The sum 0x1000000FF is valid as a 64-bit size, but FitsIn rejects it.
    EXPECT_FALSE((CheckedSize(256u) + 8u + 0xFFFFFFF7u).FitsIn(tn::kMaximumBufferSize));
    // 64-bit overflow in every operation, and what follows from it.
    const CheckedSize lWrapped = CheckedSize(UINT64_MAX) + 1u;
    // Once wrapped, a size stays invalid even when multiplied by 0. 3 - 4 is invalid as well.
    EXPECT_FALSE(lWrapped.IsValid() || (lWrapped * 0u).IsValid() || (CheckedSize(3u) - 4u).IsValid());
    EXPECT_FALSE((CheckedSize(0xFFFFFFFFu) * 0xFFFFFFFFu * 255u).IsValid() || CheckedSize(-1).IsValid());
    EXPECT_FALSE(CheckedSize(UINT64_MAX).RoundedUp(8).IsValid() || CheckedSize(5u).DividedUp(0).IsValid());
    // Saturated gives the limit for an invalid size.
    EXPECT_EQ(lWrapped.Saturated(0xFFFFFFFFu), 0xFFFFFFFFu);
    // Bits to bytes and alignment round up; a limit narrower than the type holds.
    EXPECT_TRUE((CheckedSize(17u) * 12u).DividedUp(8).Get(lSize) && lSize == 26u);
    EXPECT_TRUE(CheckedSize(9u).RoundedUp(8).Get(lSize) && lSize == 16u);
    uint16_t lShort = 0;
    // 0x10000 does not fit a uint16_t, and 0xFFFF is over the explicit limit 0xFFFE.
    EXPECT_FALSE(CheckedSize(0x10000u).Get(lShort) || CheckedSize(0xFFFFu).Get(lShort, 0xFFFE));
}

namespace
{
class InterruptAtOnce : public TnWaitInterrupter
{
public:
    bool IsInterrupted() override { return true; }
};
} // namespace

TEST(RunElsewhere, AnInterruptedWaitLeavesTheWorkToEndWhereItRuns)
{
    std::promise<void> lRelease;
    std::shared_future<void> lReleased = lRelease.get_future().share();
    std::promise<std::thread::id> lEnded;
    const auto lStart = std::chrono::steady_clock::now();
    {
        InterruptAtOnce lInterrupter;
        TnWaitInterruptScope lScope(lInterrupter, 10);
        // Returns false because the wait is interrupted. The work is left running, blocked on
        // lReleased, and the check below shows the call returned well before 5 seconds.
        EXPECT_FALSE(TnRunElsewhere([&] {
            lReleased.wait();
            lEnded.set_value(std::this_thread::get_id());
        }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(5));
    // A second work meanwhile gets a thread of its own, and is waited for
    // to its end without a scope.
    std::thread::id lSecond;
    // Runs while the first work is still blocked. It gets another thread, and returns true once it
    // has finished.
    EXPECT_TRUE(TnRunElsewhere([&] { lSecond = std::this_thread::get_id(); }));
    EXPECT_NE(lSecond, std::this_thread::get_id());
    lRelease.set_value();
    std::future<std::thread::id> lFirst = lEnded.get_future();
    // Releasing the first work lets it end on its own thread, which differs from the second's.
    ASSERT_EQ(lFirst.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(lFirst.get(), lSecond);
}

// A forked child takes a sink out of a registry its parent made (as its
// destruction of a sink the parent registered does) while a thread of the
// parent calls that registry's sinks: the calling thread held the
// registry's lock as the process forked in half of the forks, and the
// child then waited for it for good. The forking thread waits for the
// stretches under every registry's lock with one lock of its own: it took
// each registry's, more than a program under ThreadSanitizer may hold.
TEST(SinkRegistry, AForkedChildTakesOutASinkWhileAParentThreadCallsIt)
{
    struct Sink
    {
        virtual ~Sink() = default;
    };
    // Many registries, as a software device has one for each register: the
    // fork waits for the stretches under all of their locks at once.
    std::vector<std::unique_ptr<tn::SinkRegistry<Sink>>> lRegistries;
    Sink lSink;
    for (int lIndex = 0; lIndex < 200; ++lIndex)
    {
        // Each registry is built from TrackSinks() and gets the same sink.
        lRegistries.emplace_back(new tn::SinkRegistry<Sink>(tn::TrackSinks()));
        ASSERT_TRUE(lRegistries.back()->Add(&lSink));
    }
    struct Caller
    {
        std::atomic<bool> mStop{false};
        std::thread mThread;
        ~Caller()
        {
            // lCaller is declared after lRegistries, so its destructor stops and joins the thread
            // before the registries are freed, even when an ASSERT leaves early.
            mStop = true;
            mThread.join();
        }
    } lCaller;
    lCaller.mThread = std::thread([&] {
        for (size_t lCall = 0; !lCaller.mStop; ++lCall)
        {
            // Calls through only the first four registries, the same ones the children change.
            lRegistries[lCall % 4]->CallIfRegistered(&lSink, [](Sink *) {});
        }
    });
    for (int lFork = 0; lFork < 200; ++lFork)
    {
        const pid_t lPid = fork();
        ASSERT_NE(lPid, -1);
        if (lPid == 0)
        {
            tn::SinkRegistry<Sink> &lRegistry = *lRegistries[lFork % 4];
            // Even forks remove the sink through the registry, and odd forks use the static
            // Forget. Either way the child must find it gone, or it exits with 1.
            if (lFork % 2 == 0)
            {
                lRegistry.Remove(&lSink);
            }
            else
            {
                tn::SinkRegistry<Sink>::Forget(&lSink);
            }
            _exit(lRegistry.Contains(&lSink) ? 1 : 0);
        }
        // Some milliseconds; ten seconds for a busy machine.
        int lStatus = -1;
        pid_t lEnded = 0;
        // Polls every 1 for up to 10000 tries, so a hung child fails the test instead of blocking
        // it.
        for (int lWait = 0; lWait < 10000 && lEnded == 0; ++lWait)
        {
            lEnded = waitpid(lPid, &lStatus, WNOHANG);
            if (lEnded == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (lEnded == 0)
        {
            // A hung child is killed and reaped before the assert reports it.
            kill(lPid, SIGKILL);
            waitpid(lPid, nullptr, 0);
        }
        ASSERT_EQ(lEnded, lPid) << "fork " << lFork << ": the child hung";
        ASSERT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0) << "fork " << lFork;
    }
}
