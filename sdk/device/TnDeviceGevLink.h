// The GigE Vision transport: the control channel with its heartbeat, the
// message channel, and the registers of the stream channels.
#ifndef TN_DEVICE_GEV_LINK_H
#define TN_DEVICE_GEV_LINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TnDeviceCore.h"
#include "TnGvcpClient.h"
#include "TnReceiveThread.h"
#include "TnUdpSocket.h"

namespace tn
{
namespace device
{
class GevLink : public Link
{
public:
    explicit GevLink(DeviceCore &aCore);
    ~GevLink() override;

    /// Opens the control channel to the device, takes the access asked for,
    /// and starts the heartbeat and the message channel.
    TnResult Open(const TnDeviceInfoGEV &aInfo, TnAccessType aAccess, const LinkSettings &aSettings);

    TnResult Read(uint64_t aAddress, void *aData, size_t aSize) override;
    TnResult Write(uint64_t aAddress, const void *aData, size_t aSize) override;
    uint64_t GetAddressLimit() const override { return 1ull << 32; }
    /// GigE Vision writes memory in whole 4-byte words.
    uint32_t GetWriteUnit() const override { return 4; }
    TnResult ReadXmlUrl(std::string &aUrl) override;
    void ApplySettings(const LinkSettings &aSettings) override;
    void AddStatistics(LinkStatistics &aStatistics) const override;
    void Close(bool aRelease) override;
    uint32_t GetStreamChannelCount() const override { return mStreamChannels; }

    gev::TnGvcpClient &GetClient() { return mClient; }
    /// Writes a register without waiting for the device's answer.
    TnResult WriteRegisterUnacknowledged(uint32_t aAddress, uint32_t aValue);
    /// The heartbeat timeout the device uses, in milliseconds.
    uint32_t GetDeviceHeartbeatTimeout() const { return mDeviceTimeoutMs; }

private:
    void RunHeartbeat();
    /// The latest time the device surely heard this controller: aAnswered
    /// (the heartbeat's last answer) or the first sending of a later
    /// command it answered.
    std::chrono::steady_clock::time_point HeardSince(std::chrono::steady_clock::time_point aAnswered) const;
    void RunMessageChannel();
    TnResult OpenMessageChannel();
    uint32_t HeartbeatPeriodLocked() const;
    /// Takes the heartbeat timeout the device uses from the device, as far
    /// as this controller believes it (gev::HeldHeartbeatTimeout).
    void ReadDeviceTimeout();
    /// This controller wrote aValue to the device's heartbeat timeout.
    void Wrote(uint32_t aValue);
    /// Wakes the heartbeat to take a changed interval or timeout.
    void HeartbeatSettingsChanged();

    DeviceCore &mCore;
    gev::TnGvcpClient mClient;
    bool mPrivileged = false;
    uint32_t mStreamChannels = 0;
    uint32_t mMessageChannels = 0;
    std::atomic<uint32_t> mDeviceTimeoutMs{gev::kDefaultHeartbeatTimeoutMs};
    std::atomic<uint32_t> mWrittenTimeoutMs{0}; // the heartbeat timeout this controller wrote last (0: none)

    std::mutex mHeartbeatMutex;
    std::condition_variable mHeartbeatWake;
    bool mStop = false;
    uint32_t mIntervalMs = 0;
    uint32_t mAnswerTimeoutMs = 200; // how long one attempt of a command waits for its answer
    uint32_t mWantedTimeoutMs = 0;
    uint64_t mSettingsChanges = 0;
    std::atomic<uint64_t> mHeartbeats{0};
    std::thread mHeartbeat;

    gev::TnUdpSocket mMessageSocket;
    // The message channel's receiver, which Close wakes at once.
    gev::TnReceiveThread mMessages;
};
} // namespace device
} // namespace tn

#endif
