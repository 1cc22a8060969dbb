// The software device and the stream transmitter as benchmark peers
// (bench/bench_transmit.py runs them in a network namespace):
//
//   tn_bench_softdevice serve [--sink]            a device with the feature BenchValue, its
//                                                 register observed by a sink with --sink
//   tn_bench_softdevice stream -W W -H H [-r FPS] [-m MAC]
//                                                 a device streaming the C test camera's
//                                                 pattern (precomputed; the block id per frame),
//                                                 on the interface of MAC (loopback's)
//   tn_bench_softdevice transmit PORT -W W -H H -p SCPS -d SECONDS [-r FPS]
//                                                 the transmitter alone towards 127.0.0.1:PORT
//
// Each runs until SIGTERM (transmit: for its duration) and then prints
//   SENDER frames=<blocks sent> cpu_s=<process CPU seconds while sending> seconds=<time sending>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TnBuffer.h"
#include "SoftDevicePeers.h"
#include "TnImage.h"
#include "TnSoftDeviceGEV.h"
#include "TnStreamingChannelSourceDefault.h"
#include "TnTransmitterGEV.h"

namespace
{
// Set only by OnSignal and polled by the serve loop and the transmit loop; atomic, so the loops
// see the store made from the signal handler.
std::atomic<bool> gStop(false);

void OnSignal(int)
{
    gStop = true;
}

double CpuSeconds()
{
    rusage lUsage;
    getrusage(RUSAGE_SELF, &lUsage);
    // Adds user and system time, with both microsecond fields summed before the division: 1 s
    // 500000 µs of user time plus 0 s 250000 µs of system time gives 1.75.
    return lUsage.ru_utime.tv_sec + lUsage.ru_stime.tv_sec + (lUsage.ru_utime.tv_usec + lUsage.ru_stime.tv_usec) / 1e6;
}

double Now()
{
    // Seconds on the steady clock as a double; only differences between two readings are used, so
    // the epoch does not matter.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Frames at most aRate per second (0: as fast as they are asked for).
class Pace
{
public:
    // At 25 fps the period is 0.04 s; a rate of 0 or less gives period 0, which makes Wait return
    // at once, and the schedule starts at construction.
    explicit Pace(double aRate) : mPeriod(aRate > 0 ? 1.0 / aRate : 0), mNext(Now()) {}
    void Wait()
    {
        if (mPeriod <= 0)
        {
            return;
        }
        // Advances the deadline from the previous deadline rather than from now, so short delays
        // are caught up by sleeping less on the following frames instead of drifting.
        mNext += mPeriod;
        const double lLeft = mNext - Now();
        if (lLeft > 0)
        {
            std::this_thread::sleep_for(std::chrono::duration<double>(lLeft));
        }
        else if (lLeft < -0.1)
        {
            // A caller more than 0.1 s late restarts the schedule from now, so no burst of unpaced
            // frames follows: at period 0.04, a lag of 0.5 s gives lLeft -0.46 and the next call
            // waits a full period again.
            mNext = Now();
        }
    }

private:
    double mPeriod;
    double mNext;
};

/// A register sink that does what a small program sink does: looks at the
/// value before a read.
class BenchSink : public ITnRegisterEventSink
{
public:
    // Reads the register's current value and counts the read; the ReadInt result is not checked,
    // and TN_OK is returned either way.
    TnResult PreRead(ITnRegister *aRegister) override
    {
        uint32_t lValue = 0;
        aRegister->ReadInt(lValue);
        ++mReads;
        return TnResult(TN_OK);
    }
    std::atomic<uint64_t> mReads{0};
};

class FeatureSink : public ITnVirtualDeviceGEVEventSink
{
public:
    explicit FeatureSink(ITnRegisterEventSink *aSink) : mSink(aSink) {}
    void OnCreateCustomRegisters(ITnVirtualDeviceGEV *, ITnRegisterFactory *aFactory) override
    {
        // A 4-byte read/write register at 0xA000, observed by mSink, which is null when serve runs
        // without --sink.
        aFactory->AddRegister("BenchValueReg", 0xA000, 4, TnGenAccessModeReadWrite, mSink);
    }
    void OnCreateCustomGenApiFeatures(ITnVirtualDeviceGEV *aDevice, ITnGenApiFactory *aFactory) override
    {
        aFactory->SetName("BenchValue");
        aFactory->SetCategory("Bench");
        // Finds the register by the same address 0xA000 added in OnCreateCustomRegisters, so both
        // hooks must agree on it; the integer feature's range is 0 to 100000.
        aFactory->CreateInteger(aDevice->GetRegisterMap()->GetRegisterByAddress(0xA000), 0, 100000);
    }

private:
    ITnRegisterEventSink *mSink;
};

/// Starts aDevice on the interface of aMac and serves until SIGTERM; false
/// when it could not start.
bool ServeUntilStopped(TnSoftDeviceGEV &aDevice, const char *aMac = "00:00:00:00:00:00")
{
    const TnResult lResult = aDevice.Start(aMac);
    if (!lResult.IsOK())
    {
        fprintf(stderr, "start: %s\n", lResult.GetDescription().GetAscii());
        return false;
    }
    // Polls the stop flag every 20 ms, so a SIGTERM or SIGINT ends serving within about that
    // delay.
    while (!gStop)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int Serve(bool aSink)
{
    TnSoftDeviceGEV lDevice;
    BenchSink lSink;
    FeatureSink lFeatures(aSink ? &lSink : nullptr);
    // Registered before ServeUntilStopped calls Start, so the custom register and feature hooks
    // are in place when the device starts.
    lDevice.RegisterEventSink(&lFeatures);
    if (!ServeUntilStopped(lDevice))
    {
        return 1;
    }
    lDevice.Stop();
    return 0;
}

/// CPU time and time from the first frame the source gave.
class TimedSource : public tn::softdevice::test::PatternSource
{
public:
    TimedSource(uint32_t aWidth, uint32_t aHeight, double aRate) : PatternSource(aWidth, aHeight, 16, aRate, true) {}
    TnResult RetrieveBuffer(TnBuffer **aBuffer) override
    {
        const TnResult lResult = PatternSource::RetrieveBuffer(aBuffer);
        // Timing begins with the first buffer the source returns successfully, so device start-up
        // is not counted; mFirstCpu below 0 means no frame yet.
        if (lResult.IsOK() && mFirstCpu < 0)
        {
            mFirstCpu = CpuSeconds();
            mFirstTime = Now();
        }
        return lResult;
    }
    double mFirstCpu = -1;
    double mFirstTime = 0;
};

int Stream(uint32_t aWidth, uint32_t aHeight, double aRate, const std::string &aMac)
{
    TnSoftDeviceGEV lDevice;
    TimedSource lSource(aWidth, aHeight, aRate);
    lDevice.AddStream(&lSource);
    if (!ServeUntilStopped(lDevice, aMac.c_str()))
    {
        return 1;
    }
    // CPU time, end time and resend count are read before Stop, so teardown is not part of the
    // measurement.
    const double lCpu = CpuSeconds();
    const double lEnd = Now();
    const uint64_t lResends = lDevice.GetStatistics()->GetPacketResendRequestsReceived();
    lDevice.Stop();
    // If no frame was ever given, mFirstCpu is still -1 and both times print as 0.
    printf("SENDER frames=%llu cpu_s=%.6f seconds=%.6f resend_requests=%llu\n",
           static_cast<unsigned long long>(lSource.mBlockId.load()),
           lSource.mFirstCpu < 0 ? 0.0 : lCpu - lSource.mFirstCpu,
           lSource.mFirstCpu < 0 ? 0.0 : lEnd - lSource.mFirstTime,
           static_cast<unsigned long long>(lResends));
    return 0;
}

int Transmit(uint16_t aPort, uint32_t aWidth, uint32_t aHeight, uint32_t aPacketSize, double aSeconds, double aRate)
{
    TnTransmitterGEV lTransmitter;
    // The packet size is set before Open.
    lTransmitter.SetPacketSize(aPacketSize);
    if (!lTransmitter.Open(TnString("127.0.0.1"), aPort).IsOK())
    {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    std::vector<std::unique_ptr<TnBuffer>> lBuffers;
    std::vector<TnBuffer *> lPool;
    // Sixteen buffers get the full pattern once, with block id 0; inside the loop only the first 8
    // bytes are rewritten with each id, so filling stays cheap per frame.
    for (int lIndex = 0; lIndex < 16; ++lIndex)
    {
        lBuffers.emplace_back(new TnBuffer(TnPayloadTypeImage));
        TnImage *lImage = lBuffers.back()->GetImage();
        lImage->Alloc(aWidth, aHeight, TnPixelMono8);
        tn::softdevice::test::FillPattern(lImage->GetDataPointer(), lImage->GetImageSize(), aWidth, 0);
        lPool.push_back(lBuffers.back().get());
    }
    lTransmitter.LoadBufferPool(lPool.data(), static_cast<uint32_t>(lPool.size()));
    Pace lPace(aRate);
    const double lStart = Now();
    const double lCpuStart = CpuSeconds();
    uint64_t lId = 0;
    while (!gStop && Now() - lStart < aSeconds)
    {
        TnBuffer *lBuffer = nullptr;
        // A failed retrieve within the 1000 timeout goes back to the loop condition, so stop and
        // duration are still checked while no buffer is free.
        if (!lTransmitter.RetrieveFreeBuffer(&lBuffer, 1000).IsOK())
        {
            continue;
        }
        lPace.Wait();
        // Pre-increment makes block ids start at 1, and the same id is written into the pattern
        // and set as the block id.
        tn::softdevice::test::FillPattern(lBuffer->GetImage()->GetDataPointer(), 8, aWidth, ++lId);
        lBuffer->SetBlockID(lId);
        lTransmitter.QueueBuffer(lBuffer);
    }
    bool lAll = false;
    // Whatever is still queued is aborted, with a limit of 5000, before the count is read.
    lTransmitter.AbortQueuedBuffers(5000, &lAll);
    const double lEnd = Now();
    // Frames come from the transmitter's own count of transmitted blocks rather than from lId.
    printf("SENDER frames=%llu cpu_s=%.6f seconds=%.6f\n", static_cast<unsigned long long>(lTransmitter.GetBlocksTransmitted()),
           CpuSeconds() - lCpuStart, lEnd - lStart);
    lTransmitter.Close();
    return 0;
}
} // namespace

int main(int aCount, char **aArguments)
{
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    if (aCount < 2)
    {
        fprintf(stderr, "usage: tn_bench_softdevice serve [--sink] | stream -W W -H H [-r FPS] [-m MAC] | "
                        "transmit PORT -W W -H H -p SCPS -d SECONDS [-r FPS]\n");
        return 2;
    }
    const std::string lMode = aArguments[1];
    // Defaults: 4096 x 3072 frames, packet size 9000, 10 seconds, and rate 0 (unpaced).
    uint32_t lWidth = 4096;
    uint32_t lHeight = 3072;
    uint32_t lPacket = 9000;
    double lRate = 0;
    double lSeconds = 10;
    bool lSink = false;
    std::string lMac = "00:00:00:00:00:00";
    int lFirst = 2;
    uint16_t lPort = 0;
    if (lMode == "transmit" && aCount > 2)
    {
        // In transmit mode PORT is the first argument after the mode, and options start after it;
        // a non-numeric port becomes 0 through atoi.
        lPort = static_cast<uint16_t>(atoi(aArguments[2]));
        lFirst = 3;
    }
    for (int lIndex = lFirst; lIndex < aCount; ++lIndex)
    {
        const std::string lOption = aArguments[lIndex];
        // An option given as the last argument reads its value as "0", so a trailing -r leaves the
        // rate at 0.
        const char *lValue = lIndex + 1 < aCount ? aArguments[lIndex + 1] : "0";
        if (lOption == "--sink")
        {
            lSink = true;
            continue;
        }
        if (lOption == "-W")
            lWidth = static_cast<uint32_t>(atoi(lValue));
        else if (lOption == "-H")
            lHeight = static_cast<uint32_t>(atoi(lValue));
        else if (lOption == "-p")
            lPacket = static_cast<uint32_t>(atoi(lValue));
        else if (lOption == "-r")
            lRate = atof(lValue);
        else if (lOption == "-d")
            lSeconds = atof(lValue);
        else if (lOption == "-m")
            lMac = lValue;
        // Every option except --sink consumes the following argument, unknown options included:
        // "-x 5" skips the 5.
        ++lIndex;
    }
    if (lMode == "serve")
    {
        return Serve(lSink);
    }
    if (lMode == "stream")
    {
        return Stream(lWidth, lHeight, lRate, lMac);
    }
    if (lMode == "transmit")
    {
        return Transmit(lPort, lWidth, lHeight, lPacket, lSeconds, lRate);
    }
    // An unknown mode exits with 2, the same status as the usage error.
    return 2;
}
