/*
 * The public stream forwards each call to its StreamCore, and while that core is inherited from a
 * parent process (IsInherited) it answers with a failure, zero, false or null instead.
 * CreateAndOpen chooses the GEV or U3V kind, opens it and records it in a process-wide set. Free
 * deletes a stream only after removing it from that set, so a second Free, or a stream the factory
 * did not make, is logged and left as it is. The destructor removes its own entry before it shuts
 * the core down.
 */
#include "TnStream.h"

#include <mutex>
#include <new>
#include <set>
#include <string>

#include "TnGevAddress.h"
#include "TnStreamCore.h"
#include "TnStreamGEV.h"
#include "TnStreamLog.h"
#include "TnStreamU3V.h"

TnStream::TnStream(tn::stream::StreamCore *aCore) : mCore(aCore)
{
    mCore->Bind(*this);
}

namespace
{
// The streams CreateAndOpen made and Free has not freed yet (never
// destroyed: streams may be freed at exit).
std::mutex &MadeMutex()
{
    static std::mutex *sMutex = new std::mutex();
    return *sMutex;
}

std::set<const TnStream *> &Made()
{
    static std::set<const TnStream *> *sMade = new std::set<const TnStream *>();
    return *sMade;
}

void SetResult(TnResult *aResult, const TnResult &aValue)
{
    if (aResult != nullptr)
    {
        *aResult = aValue;
    }
}

// Opens a new stream of a kind; null (and the failure in aResult) when it
// does not open.
template <typename Stream, typename Info> TnStream *OpenNew(const Info &aInfo, TnResult *aResult)
{
    // A failed allocation becomes a TN_NOT_ENOUGH_MEMORY result instead of an exception.
    Stream *lStream = new (std::nothrow) Stream();
    if (lStream == nullptr)
    {
        SetResult(aResult, TnResult(TN_NOT_ENOUGH_MEMORY, TnString("CreateAndOpen: no memory for the stream")));
        return nullptr;
    }
    // aResult receives Open's result whether or not it succeeded.
    const TnResult lResult = lStream->Open(aInfo);
    SetResult(aResult, lResult);
    if (!lResult.IsOK())
    {
        delete lStream;
        return nullptr;
    }
    // Only a stream that opened joins the set; one that failed is deleted above, so Free never
    // sees it.
    std::lock_guard<std::mutex> lLock(MadeMutex());
    Made().insert(lStream);
    return lStream;
}
} // namespace

TnStream::~TnStream()
{
    {
        // One the factory made and that goes another way than Free is not
        // Free's to release any more: another stream may come at its address.
        std::lock_guard<std::mutex> lLock(MadeMutex());
        Made().erase(this);
    }
    // The core is then neither shut down nor deleted.
    if (mCore->IsInherited())
    {
        return; // the parent's: its threads are not in this process (TnFork.h)
    }
    // Shutdown closes the stream, waits for or finishes a close left running, detaches the
    // pipelines and forgets the buffers still held. The core is deleted only after all of that.
    mCore->Shutdown();
    delete mCore;
}

TnStream *TnStream::CreateAndOpen(const TnDeviceInfo *aDeviceInfo, TnResult *aResult)
{
    if (aDeviceInfo == nullptr)
    {
        SetResult(aResult, TnResult(TN_INVALID_PARAMETER, TnString("CreateAndOpen: no device information")));
        return nullptr;
    }
    // Any other device type is refused without allocating a stream.
    switch (aDeviceInfo->GetType())
    {
    case TnDeviceInfoTypeGEV:
        return OpenNew<TnStreamGEV>(aDeviceInfo, aResult);
    case TnDeviceInfoTypeU3V:
        return OpenNew<TnStreamU3V>(aDeviceInfo, aResult);
    default:
        SetResult(aResult, TnResult(TN_NOT_SUPPORTED, TnString("CreateAndOpen: the device has no stream this SDK "
                                                               "receives")));
        return nullptr;
    }
}

TnStream *TnStream::CreateAndOpen(const TnString &aInfo, TnResult *aResult)
{
    const char *lText = aInfo.GetAscii();
    uint32_t lAddress = 0;
    // The parsed address is not used; the text itself goes to Open. Only text that ParseIPv4
    // accepts selects GEV.
    if (lText != nullptr && tn::gev::ParseIPv4(lText, lAddress))
    {
        return OpenNew<TnStreamGEV>(aInfo, aResult);
    }
    // Checked after the IPv4 test, so a null or empty text is refused rather than opened as a U3V
    // GUID.
    if (lText == nullptr || *lText == '\0')
    {
        SetResult(aResult, TnResult(TN_INVALID_PARAMETER, TnString("CreateAndOpen: no device address or GUID")));
        return nullptr;
    }
    // Anything else names a USB3 Vision device by its GUID.
    return OpenNew<TnStreamU3V>(aInfo, aResult);
}

void TnStream::Free(TnStream *aStream)
{
    // Only a successful removal from the set leads to delete, so freeing one pointer twice deletes
    // it once.
    if (TakeOver(aStream))
    {
        delete aStream;
    }
}

bool TnStream::TakeOver(TnStream *aStream)
{
    if (aStream == nullptr)
    {
        return false;
    }
    {
        // Looked up before it is touched: a stream freed already, or one
        // that belongs to someone else, stays as it is.
        std::lock_guard<std::mutex> lLock(MadeMutex());
        // A nonzero count from erase means this call found and removed the stream.
        if (Made().erase(aStream) != 0)
        {
            return true;
        }
    }
    tn::stream::LogWarning("TnStream::Free: the stream was not made by CreateAndOpen, or is freed already");
    return false;
}

TnResult TnStream::Close()
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnStream::Close");
    }
    return mCore->CloseStream();
}

bool TnStream::IsOpen() const
{
    if (mCore->IsInherited())
    {
        return false;
    }
    return mCore->IsOpen();
}

uint16_t TnStream::GetChannel()
{
    if (mCore->IsInherited())
    {
        return 0;
    }
    return mCore->GetChannel();
}

TnResult TnStream::QueueBuffer(TnBuffer *aBuffer)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnStream::QueueBuffer");
    }
    // A null owner marks the buffer as queued by no pipeline.
    return mCore->Queue(aBuffer, nullptr);
}

TnResult TnStream::RetrieveBuffer(TnBuffer **aBuffer, TnResult *aOperationResult, uint32_t aTimeout)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnStream::RetrieveBuffer");
    }
    // aAnyOwner true lets this retrieval take any done buffer, including those a pipeline queued.
    return mCore->Retrieve(aBuffer, aOperationResult, aTimeout, nullptr, true);
}

TnResult TnStream::AbortQueuedBuffers()
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnStream::AbortQueuedBuffers");
    }
    // Waiting buffers end as TN_ABORTED and become done; the receiver is asked to end its blocks.
    return mCore->Abort();
}

uint32_t TnStream::GetQueuedBufferCount() const
{
    if (mCore->IsInherited())
    {
        return 0;
    }
    // Counts the waiting, in-flight and done buffers of every owner; the capacity bounds this sum
    // for Queue.
    return mCore->GetQueuedCount();
}

uint32_t TnStream::GetQueuedBufferMaximum() const
{
    if (mCore->IsInherited())
    {
        return 0;
    }
    return mCore->GetCapacity();
}

TnResult TnStream::RegisterEventSink(TnStreamEventSink *aEventSink)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnStream::RegisterEventSink");
    }
    return mCore->RegisterEventSink(aEventSink);
}

TnResult TnStream::UnregisterEventSink(TnStreamEventSink *aEventSink)
{
    if (mCore->IsInherited())
    {
        return tn::InheritedFailure("TnStream::UnregisterEventSink");
    }
    return mCore->UnregisterEventSink(aEventSink);
}

TnGenParameterArray *TnStream::GetParameters()
{
    if (mCore->IsInherited())
    {
        return nullptr;
    }
    return mCore->GetParameters();
}

// The callbacks do nothing by default, so a sink overrides only those it needs.
TnStreamEventSink::TnStreamEventSink() = default;
TnStreamEventSink::~TnStreamEventSink() = default;

void TnStreamEventSink::OnBufferReady(TnStream *, TnBuffer *)
{
}

void TnStreamEventSink::OnClose(TnStream *)
{
}
