/*
 * The public device controller, which forwards each call to its DeviceCore and also holds the base
 * event sink with its empty default handlers. A core inherited from a parent process is never
 * driven from here: each call first checks IsInherited and returns a failure or a neutral value. A
 * process-wide set records the controllers CreateAndConnect made, guarded by its own mutex; Free
 * deletes only pointers it finds there, and the destructor removes the controller from the set
 * before detaching adapters and destroying the core.
 */
#include "TnDevice.h"

#include <mutex>
#include <set>

#include "TnDeviceAdapter.h"
#include "TnDeviceCore.h"
#include "TnDeviceGEV.h"
#include "TnDeviceU3V.h"
#include "TnLog.h"
#include "TnSystem.h"

TnDeviceEventSink::TnDeviceEventSink() = default;

// Unregistering here covers sinks whose owners never called TnDeviceRelease; by this point the
// derived parts of the sink are already destroyed.
TnDeviceEventSink::~TnDeviceEventSink()
{
    // A sink that goes while registered is let go of first (the safety net:
    // a subclass another thread may call has left already).
    TnDeviceRelease(this);
}

void TnDeviceRelease(TnDeviceEventSink *aSink)
{
    tn::SinkRegistry<TnDeviceEventSink>::Forget(aSink);
}

// Default handlers do nothing, so a sink overrides only the events it cares about.
void TnDeviceEventSink::OnLinkDisconnected(TnDevice *)
{
}

void TnDeviceEventSink::OnLinkReconnected(TnDevice *)
{
}

void TnDeviceEventSink::OnEvent(TnDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t)
{
}

void TnDeviceEventSink::OnEventGenICam(TnDevice *, uint16_t, uint16_t, uint64_t, uint64_t, TnGenParameterList *)
{
}

void TnDeviceEventSink::OnCmdLinkRead(const void *, int64_t, int64_t)
{
}

void TnDeviceEventSink::OnCmdLinkWrite(const void *, int64_t, int64_t)
{
}

namespace
{
// The controllers CreateAndConnect made and Free has not released yet.
std::mutex &MadeMutex()
{
    // Allocated and never deleted, so the mutex and the set stay usable while static objects are
    // destroyed at program exit.
    static std::mutex *sMutex = new std::mutex;
    return *sMutex;
}

std::set<const TnDevice *> &Made()
{
    static std::set<const TnDevice *> *sMade = new std::set<const TnDevice *>;
    return *sMade;
}

void ForgetMade(const TnDevice *aDevice)
{
    std::lock_guard<std::mutex> lLock(MadeMutex());
    Made().erase(aDevice);
}

// The result pointer is optional in every creation call; null means the caller does not want it.
void SetResult(TnResult *aResult, const TnResult &aValue)
{
    if (aResult != nullptr)
    {
        *aResult = aValue;
    }
}
} // namespace

TnDevice::TnDevice(tn::device::DeviceCore *aCore) : mCore(aCore)
{
    // The core is told its owner so that it can hand this controller to event sinks.
    mCore->SetOwner(this);
}

TnDevice::~TnDevice()
{
    // Removed from the set first, so a controller deleted directly is no longer taken by Free.
    ForgetMade(this);
    if (mCore->IsInherited())
    {
        // The parent's: its threads are not in this process, and its session
        // stays the parent's. Left as it is.
        return;
    }
    // Adapters over this controller outlive it as disconnected ones.
    for (TnDeviceEventSink *lSink : mCore->GetSinks())
    {
        // Only sinks that are adapters are told; other sinks are left as registered.
        if (TnDeviceAdapter *lAdapter = dynamic_cast<TnDeviceAdapter *>(lSink))
        {
            lAdapter->ForgetDevice();
        }
    }
    // From one of its own event sinks the controller ends once the sink
    // has returned (DeviceCore::Destroy).
    tn::device::DeviceCore::Destroy(mCore);
}

TnDevice *TnDevice::CreateAndConnect(const TnDeviceInfo *aDeviceInfo, TnResult *aResult)
{
    if (aDeviceInfo == nullptr)
    {
        SetResult(aResult,
                  TnResult(TN_INVALID_PARAMETER, TnString("CreateAndConnect: no device information was given")));
        return nullptr;
    }
    TnDevice *lDevice = nullptr;
    // Only GigE Vision and USB3 Vision information gets a controller; every other kind is answered
    // with TN_NOT_SUPPORTED.
    switch (aDeviceInfo->GetType())
    {
    case TnDeviceInfoTypeGEV:
        lDevice = new TnDeviceGEV;
        break;
    case TnDeviceInfoTypeU3V:
        lDevice = new TnDeviceU3V;
        break;
    default:
        // No controller of this host speaks the Vexmoor Protocol or plain USB.
        SetResult(aResult,
                  TnResult(TN_NOT_SUPPORTED, TnString("CreateAndConnect: no controller for this kind of device")));
        return nullptr;
    }
    // The connect result reaches the caller in both cases; on failure the new controller is
    // deleted and was never put in the set.
    const TnResult lResult = lDevice->Connect(aDeviceInfo);
    SetResult(aResult, lResult);
    if (!lResult.IsOK())
    {
        delete lDevice;
        return nullptr;
    }
    std::lock_guard<std::mutex> lLock(MadeMutex());
    // Listed only after a successful connect, so Free accepts exactly the controllers this
    // function handed out.
    Made().insert(lDevice);
    return lDevice;
}

TnDevice *TnDevice::CreateAndConnect(const TnString &aInfo, TnResult *aResult)
{
    const char *lText = aInfo.GetAscii();
    // A null or empty name fails before any lookup.
    if (lText == nullptr || *lText == '\0')
    {
        SetResult(aResult, TnResult(TN_INVALID_PARAMETER, TnString("CreateAndConnect: no device was named")));
        return nullptr;
    }
    TnSystem lSystem;
    const TnDeviceInfo *lInfo = nullptr;
    const TnResult lFound = lSystem.FindDevice(aInfo, &lInfo);
    if (!lFound.IsOK() || lInfo == nullptr)
    {
        // A lookup that reports success but gives no information is answered as TN_NOT_FOUND.
        SetResult(aResult, lFound.IsOK() ? TnResult(TN_NOT_FOUND) : lFound);
        return nullptr;
    }
    return CreateAndConnect(lInfo, aResult);
}

void TnDevice::Free(TnDevice *aDevice)
{
    // Deletes only after TakeOver removed the pointer from the set, so freeing the same controller
    // twice deletes it once.
    if (TakeOver(aDevice))
    {
        delete aDevice;
    }
}

bool TnDevice::TakeOver(TnDevice *aDevice)
{
    if (aDevice == nullptr)
    {
        return false;
    }
    {
        // Looked up before it is touched: a controller freed already, or one
        // that belongs to someone else, stays as it is.
        std::lock_guard<std::mutex> lLock(MadeMutex());
        // The lookup and the removal happen under one lock, so of two threads freeing the same
        // pointer only one gets true.
        if (Made().erase(aDevice) != 0)
        {
            return true;
        }
    }
    // The warning is logged after the lock is released.
    TnLogger(TnString("TnDevice"))
        .LogWarning(__FILE__, __LINE__, "TnDevice::Free",
                    "Free releases only controllers that CreateAndConnect made; this one is left alone");
    return false;
}

TnResult TnDevice::Connect(const TnDeviceInfo *aDeviceInfo)
{
    // An inherited core is refused before anything reaches it; every method below follows this
    // pattern.
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::Connect");
    }
    return mCore->Connect(aDeviceInfo, TnAccessControl);
}

TnResult TnDevice::Connect(const TnString &aInfo)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::Connect");
    }
    return mCore->Connect(aInfo, TnAccessControl);
}

TnResult TnDevice::Disconnect()
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::Disconnect");
    }
    return mCore->Disconnect();
}

bool TnDevice::IsConnected() const
{
    if (mCore->IsInherited())
    {
        return false;
    }
    return mCore->IsConnected();
}

bool TnDevice::IsVexmoorPowered() const
{
    if (mCore->IsInherited())
    {
        return false;
    }
    return mCore->IsVexmoorPowered();
}

TnDeviceType TnDevice::GetType() const
{
    // The type is answered even for an inherited core, since the call does not drive it.
    return mCore->GetType();
}

TnResult TnDevice::StreamEnable(uint32_t aChannel)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::StreamEnable");
    }
    return mCore->StreamLock(aChannel, true);
}

TnResult TnDevice::StreamDisable(uint32_t aChannel)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::StreamDisable");
    }
    return mCore->StreamLock(aChannel, false);
}

TnResult TnDevice::DumpGenICamXML(const TnString &aFilename)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::DumpGenICamXML");
    }
    return mCore->DumpXml(aFilename);
}

TnResult TnDevice::GetDefaultGenICamXMLFilename(TnString &aFilename)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::GetDefaultGenICamXMLFilename");
    }
    return mCore->GetXmlFileName(aFilename);
}

TnGenParameterArray *TnDevice::GetParameters()
{
    if (mCore->IsInherited())
    {
        return nullptr;
    }
    return mCore->GetParameters();
}

TnGenParameterArray *TnDevice::GetCommunicationParameters()
{
    if (mCore->IsInherited())
    {
        return nullptr;
    }
    return mCore->GetCommunicationParameters();
}

TnResult TnDevice::ReadMemory(int64_t aAddress, uint8_t *aDestination, int64_t aByteCount)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::ReadMemory");
    }
    return mCore->ReadMemory(aAddress, aDestination, aByteCount);
}

TnResult TnDevice::WriteMemory(int64_t aAddress, const uint8_t *aSource, int64_t aByteCount)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::WriteMemory");
    }
    return mCore->WriteMemory(aAddress, aSource, aByteCount);
}

TnResult TnDevice::WaitForMessagingChannelIdle(uint32_t aTimeout)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::WaitForMessagingChannelIdle");
    }
    return mCore->WaitIdle(aTimeout);
}

TnResult TnDevice::RegisterEventSink(TnDeviceEventSink *aEventSink)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::RegisterEventSink");
    }
    return mCore->RegisterSink(aEventSink);
}

TnResult TnDevice::UnregisterEventSink(TnDeviceEventSink *aEventSink)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::UnregisterEventSink");
    }
    return mCore->UnregisterSink(aEventSink);
}

uint32_t TnDevice::GetHeartbeatThreadPriority() const
{
    if (mCore->IsInherited())
    {
        return 0;
    }
    // The priorities are plain fields of the core, read and written without the core being asked.
    return mCore->mHeartbeatPriority;
}

TnResult TnDevice::SetHeartbeatThreadPriority(uint32_t aPriority)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::SetHeartbeatThreadPriority");
    }
    // Only stored here; the call does not change any thread that is already running.
    mCore->mHeartbeatPriority = aPriority;
    return TnResult(TN_OK);
}

uint32_t TnDevice::GetInterruptLinkThreadPriority() const
{
    if (mCore->IsInherited())
    {
        return 0;
    }
    return mCore->mInterruptLinkPriority;
}

TnResult TnDevice::SetInterruptLinkThreadPriority(uint32_t aPriority)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::SetInterruptLinkThreadPriority");
    }
    mCore->mInterruptLinkPriority = aPriority;
    return TnResult(TN_OK);
}

uint32_t TnDevice::GetInterruptQueueThreadPriority() const
{
    if (mCore->IsInherited())
    {
        return 0;
    }
    return mCore->mInterruptQueuePriority;
}

TnResult TnDevice::SetInterruptQueueThreadPriority(uint32_t aPriority)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::SetInterruptQueueThreadPriority");
    }
    mCore->mInterruptQueuePriority = aPriority;
    return TnResult(TN_OK);
}

uint32_t TnDevice::GetPayloadSize()
{
    if (mCore->IsInherited())
    {
        // 0 stands for an inherited core, the same as the other getters answer.
        return 0;
    }
    return mCore->GetPayloadSize();
}

TnResult TnDevice::GetUniqueID(TnString &aUniqueID)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnDevice::GetUniqueID");
    }
    return mCore->GetUniqueID(aUniqueID);
}
