// The parameter array, its state, the state stack, and the internal API.
#include "TnGenParameterArray.h"

#include <string.h>

#include <algorithm>

#include "TnByteOrder.h"
#include "TnGenApi.h"
#include "TnGenApiText.h"
#include "TnGenICamInternal.h"
#include "TnGenParameterState.h"
#include "TnLog.h"
#include "TnLogDispatch.h"
#include "TnText.h"

using TnGenApi::GenApiError;
using TnGenApi::INode;
using TnGenApi::INodeMap;
using TnGenApi::InterfaceKind;
using TnGenApi::NodeKind;

namespace tn
{
namespace genicam
{

// Turns a caught exception into a result: a GenApiError keeps its code and text, running out of
// memory becomes TN_NOT_ENOUGH_MEMORY, and anything else TN_GENERIC_ERROR. std::bad_alloc derives
// from std::exception, so its catch must come before the general one.
TnResult ResultOf(const std::exception_ptr &aError)
{
    try
    {
        std::rethrow_exception(aError);
    }
    catch (const GenApiError &lError)
    {
        return TnResult(lError.GetCode(), TnString(lError.what()));
    }
    catch (const std::bad_alloc &)
    {
        return TnResult(TN_NOT_ENOUGH_MEMORY, TnString("no memory for the feature's operation"));
    }
    catch (const std::exception &lError)
    {
        return TnResult(TN_GENERIC_ERROR, TnString(lError.what()));
    }
    catch (...)
    {
        return TnResult(TN_GENERIC_ERROR, TnString("unknown failure"));
    }
}

namespace
{
// The node maps whose operations this thread is inside of, innermost last.
thread_local std::vector<const INodeMap *> tOperating;

// This thread is inside an operation on a node map while it lives.
class Operation
{
public:
    // Pushes the map on this thread's list while the operation lives and pops it at the end;
    // Operating looks the map up in this list.
    explicit Operation(const INodeMap &aMap) { tOperating.push_back(&aMap); }
    ~Operation() { tOperating.pop_back(); }
    // Not copyable, so one push is never popped twice.
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
};
} // namespace

// Marks this thread as both operating on the map and using the state; a thread inside nested uses
// appears in mUsers once per use.
ParameterArrayState::Use::Use(ParameterArrayState &aState) : mState(aState)
{
    // tOperating is per thread, so a Use must end on the thread that began it, or the wrong list
    // is popped.
    tOperating.push_back(mState.mNodeMap.get());
    std::lock_guard<std::mutex> lLock(mState.mUseMutex);
    mState.mUsers.push_back(std::this_thread::get_id());
}

ParameterArrayState::Use::~Use()
{
    tOperating.pop_back();
    std::lock_guard<std::mutex> lLock(mState.mUseMutex);
    // Removes one matching id only, so nested uses on one thread unwind one by one.
    mState.mUsers.erase(std::find(mState.mUsers.begin(), mState.mUsers.end(), std::this_thread::get_id()));
    // Wakes AwaitOperations, which waits until only its own thread is left among the users.
    mState.mUseIdle.notify_all();
}

TnResult RunOnNode(INode *aNode, const std::function<void()> &aOperation)
{
    // A null node is refused before any lock is taken.
    if (aNode == nullptr)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("no node"));
    }
    // No sink is told afterwards: the lock covers all of the operation.
    const Operation lOperating(aNode->GetNodeMap());
    // The recursive mutex lets an operation that reaches back into the same map on this thread
    // take the lock again instead of deadlocking.
    std::lock_guard<std::recursive_mutex> lLock(aNode->GetNodeMap().GetMutex());
    aNode->GetNodeMap().BeginOperation();
    try
    {
        aOperation();
    }
    catch (...)
    {
        // Every exception is converted here, so nothing thrown by aOperation leaves RunOnNode.
        return ResultOf(std::current_exception());
    }
    return TnResult();
}

ParameterArrayState::ParameterArrayState(std::unique_ptr<INodeMap> aNodeMap, std::shared_ptr<IPort> aDevicePort)
    : mNodeMap(std::move(aNodeMap)), mDevicePort(std::move(aDevicePort))
{
    // mByNode is indexed by each node's GetIndex, which must be below the node count; slots of
    // nodes without a parameter stay null.
    const std::vector<INode *> &lNodes = mNodeMap->GetNodes();
    mByNode.assign(lNodes.size(), nullptr);
    for (INode *lNode : lNodes)
    {
        // Hidden nodes and enumeration entries get no wrapper; entries are reached through their
        // enumeration's TnGenEnum.
        if (lNode->IsHidden() || lNode->GetKind() == NodeKind::EnumEntry)
        {
            continue;
        }
        if (lNode->GetKind() == NodeKind::Category)
        {
            // Categories are kept apart from the parameters and never enter mByNode, so
            // ParameterOf gives null for them.
            mCategories.emplace_back(new TnGenCategory(lNode));
            mCategories.back()->mArrayState = this;
            // With two categories of one name the later replaces the earlier in the name map,
            // though both stay in the list; the same holds for parameters below.
            mCategoriesByName[lNode->GetName()] = mCategories.back().get();
            continue;
        }
        std::unique_ptr<TnGenParameter> lParameter;
        switch (lNode->GetInterface())
        {
        case InterfaceKind::Integer:
            lParameter.reset(new TnGenInteger(lNode));
            break;
        case InterfaceKind::Float:
            lParameter.reset(new TnGenFloat(lNode));
            break;
        case InterfaceKind::Enumeration:
        {
            TnGenEnum *lEnum = new TnGenEnum(lNode);
            lParameter.reset(lEnum);
            // TnGenEnum's constructor leaves its entries without a state; they get it here so
            // their TN_CALL_INSIDE checks have one.
            for (TnGenEnumEntry *lEntry : lEnum->mEntries)
            {
                lEntry->mArrayState = this;
            }
            break;
        }
        case InterfaceKind::Boolean:
            lParameter.reset(new TnGenBoolean(lNode));
            break;
        case InterfaceKind::Command:
            lParameter.reset(new TnGenCommand(lNode));
            break;
        case InterfaceKind::String:
            lParameter.reset(new TnGenString(lNode));
            break;
        case InterfaceKind::Register:
            lParameter.reset(new TnGenRegister(lNode));
            break;
        default:
            // Ports and plain nodes: a parameter of no particular type.
            struct PlainParameter : TnGenParameter
            {
                explicit PlainParameter(INode *aNode) : TnGenParameter(aNode) {}
            };
            lParameter.reset(new PlainParameter(lNode));
            break;
        }
        lParameter->mArrayState = this;
        mByNode[lNode->GetIndex()] = lParameter.get();
        mParametersByName[lNode->GetName()] = lParameter.get();
        // Ownership moves into mParameters in node order, the order Get(index) uses.
        mParameters.push_back(std::move(lParameter));
    }
}

ParameterArrayState::~ParameterArrayState()
{
    // Clearing both here drops the wrappers, which hold raw node pointers, before the node map is
    // destroyed, whatever order the members are declared in.
    mCategories.clear();
    mParameters.clear();
}

// aLock must own the map's lock on entry; it is released before any sink runs, so a sink can call
// back into the array from another thread without deadlocking.
void ParameterArrayState::Publish(std::unique_lock<std::recursive_mutex> &aLock, std::vector<INode *> *aChanged)
{
    std::vector<INode *> lChanged;
    try
    {
        lChanged = mNodeMap->TakeChangedNodes();
    }
    catch (...)
    {
        // If the changed nodes cannot be taken, nobody is notified and the caller gets an empty
        // list.
        lChanged.clear();
    }
    aLock.unlock();
    Notify(lChanged);
    if (aChanged != nullptr)
    {
        // Swapping hands the caller the changed nodes without copying them.
        aChanged->swap(lChanged);
    }
}

void ParameterArrayState::Notify(const std::vector<INode *> &aNodes)
{
    for (INode *lNode : aNodes)
    {
        // Nodes without a parameter wrapper have no sinks and are skipped.
        TnGenParameter *lParameter = ParameterOf(lNode);
        if (lParameter == nullptr)
        {
            continue;
        }
        std::vector<TnGenEventSink *> lSinks;
        {
            std::lock_guard<std::mutex> lLock(mSinkMutex);
            if (!lParameter->mUpdatesEnabled)
            {
                // Leaving the block releases mSinkMutex; a parameter with updates off is skipped
                // along with its sinks.
                continue;
            }
            // The sinks are copied and called outside mSinkMutex, so a sink may register or
            // unregister sinks without deadlocking.
            lSinks = lParameter->mSinks;
        }
        const std::thread::id lSelf = std::this_thread::get_id();
        for (TnGenEventSink *lSink : lSinks)
        {
            {
                // Skip a sink unregistered since the list was copied, and
                // let UnregisterSink wait for this call.
                std::lock_guard<std::mutex> lLock(mSinkMutex);
                if (std::find(lParameter->mSinks.begin(), lParameter->mSinks.end(), lSink) == lParameter->mSinks.end())
                {
                    continue;
                }
                // Recording the call as active while it runs is what UnregisterSink waits on.
                mActiveCalls.emplace_back(lSink, lSelf);
            }
            try
            {
                lSink->OnParameterUpdate(lParameter);
            }
            catch (...)
            {
                // A sink's failure is its own.
            }
            {
                std::lock_guard<std::mutex> lLock(mSinkMutex);
                // Removes one matching entry, so a sink called again inside its own call on this
                // thread removes only its own record.
                const auto lCall = std::find(mActiveCalls.begin(), mActiveCalls.end(), std::make_pair(lSink, lSelf));
                if (lCall != mActiveCalls.end())
                {
                    mActiveCalls.erase(lCall);
                }
            }
            // Wakes UnregisterSink callers waiting for this sink's calls to end.
            mSinkIdle.notify_all();
        }
    }
}

TnResult ParameterArrayState::RegisterSink(TnGenParameter &aParameter, TnGenEventSink *aSink)
{
    if (aSink == nullptr)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("no sink"));
    }
    std::lock_guard<std::mutex> lLock(mSinkMutex);
    // A sink already registered is not added again, and the call still succeeds.
    if (std::find(aParameter.mSinks.begin(), aParameter.mSinks.end(), aSink) == aParameter.mSinks.end())
    {
        aParameter.mSinks.push_back(aSink);
    }
    return TnResult();
}

TnResult ParameterArrayState::UnregisterSink(TnGenParameter &aParameter, TnGenEventSink *aSink)
{
    if (aSink == nullptr)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("no sink"));
    }
    std::unique_lock<std::mutex> lLock(mSinkMutex);
    const auto lFound = std::find(aParameter.mSinks.begin(), aParameter.mSinks.end(), aSink);
    if (lFound == aParameter.mSinks.end())
    {
        // Unregistering a sink that is not registered, or was already removed, reports
        // TN_NOT_FOUND.
        return TnResult(TN_NOT_FOUND, TnString("the sink is not registered with this parameter"));
    }
    aParameter.mSinks.erase(lFound);
    // Once this returns the sink is not called any more, except by a call on
    // this very thread that is running it now.
    const std::thread::id lSelf = std::this_thread::get_id();
    // Calls on this thread are not waited for, so a sink unregistering itself from inside its own
    // update does not wait on itself forever.
    mSinkIdle.wait(lLock, [&]() {
        for (const auto &lCall : mActiveCalls)
        {
            if (lCall.first == aSink && lCall.second != lSelf)
            {
                return false;
            }
        }
        return true;
    });
    return TnResult();
}

bool ParameterArrayState::GetUpdatesEnabled(const TnGenParameter &aParameter)
{
    std::lock_guard<std::mutex> lLock(mSinkMutex);
    return aParameter.mUpdatesEnabled;
}

void ParameterArrayState::SetUpdatesEnabled(TnGenParameter &aParameter, bool aEnabled)
{
    std::lock_guard<std::mutex> lLock(mSinkMutex);
    aParameter.mUpdatesEnabled = aEnabled;
}

TnGenParameter *ParameterArrayState::FindParameter(const TnString &aName) const
{
    // A null name finds nothing; otherwise the exact node name is looked up.
    if (aName.GetAscii() == nullptr)
    {
        return nullptr;
    }
    const auto lFound = mParametersByName.find(aName.GetAscii());
    return lFound != mParametersByName.end() ? lFound->second : nullptr;
}

TnGenParameter *ParameterArrayState::ParameterOf(const INode *aNode) const
{
    // A null node, an index beyond the table, or a node of another node map gives null; a node of
    // this map with index 5 gives mByNode[5], which may itself be null.
    if (aNode == nullptr || aNode->GetIndex() >= mByNode.size() || &aNode->GetNodeMap() != mNodeMap.get())
    {
        return nullptr;
    }
    return mByNode[aNode->GetIndex()];
}

// --- Ports ------------------------------------------------------------------------

IPort::~IPort() = default;

TnGenAccessMode IPort::GetAccessMode() const
{
    // By default a port claims read and write access.
    return TnGenAccessModeReadWrite;
}

TnResult IPort::GetReachability() const
{
    // By default a port reports itself reachable.
    return TnResult(TN_OK);
}

// The memory starts zero-filled, with no reads or writes counted and no failure injected.
MemoryPort::MemoryPort(size_t aSize)
    : mBytes(aSize, 0), mReads(0), mWrites(0), mAccessMode(TnGenAccessModeReadWrite), mFailure(TN_OK)
{
}

MemoryPort::~MemoryPort() = default;

bool MemoryPort::InRange(uint64_t aAddress, size_t aLength) const
{
    // Compares the length with the room left after the address instead of adding them, so a huge
    // address cannot wrap around: with 16 bytes, address 12 allows up to 4 bytes and 5 fails.
    return aAddress <= mBytes.size() && aLength <= mBytes.size() - aAddress;
}

// Takes no lock; Read and Peek hold mMutex around it, as Write and Poke do for CopyIn.
TnResult MemoryPort::CopyOut(uint64_t aAddress, void *aData, size_t aLength) const
{
    if ((aData == nullptr && aLength != 0) || !InRange(aAddress, aLength))
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("outside the memory"));
    }
    // memcpy is skipped for zero bytes, since a null pointer may come with length zero.
    if (aLength > 0)
    {
        memcpy(aData, mBytes.data() + aAddress, aLength);
    }
    return TnResult();
}

TnResult MemoryPort::CopyIn(uint64_t aAddress, const void *aData, size_t aLength)
{
    if ((aData == nullptr && aLength != 0) || !InRange(aAddress, aLength))
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("outside the memory"));
    }
    if (aLength > 0)
    {
        memcpy(mBytes.data() + aAddress, aData, aLength);
    }
    return TnResult();
}

TnResult MemoryPort::Read(uint64_t aAddress, void *aData, size_t aLength)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Every attempt is counted, including refused and failing ones, before the injected failure is
    // checked.
    ++mReads;
    if (mFailure != TN_OK)
    {
        // While a failure is set, every Read and Write fails with its code before the range is
        // checked, and memory stays unchanged.
        return TnResult(mFailure, TnString("injected failure"));
    }
    return CopyOut(aAddress, aData, aLength);
}

TnResult MemoryPort::Write(uint64_t aAddress, const void *aData, size_t aLength)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    ++mWrites;
    if (mFailure != TN_OK)
    {
        return TnResult(mFailure, TnString("injected failure"));
    }
    return CopyIn(aAddress, aData, aLength);
}

TnGenAccessMode MemoryPort::GetAccessMode() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mAccessMode;
}

size_t MemoryPort::GetSize() const
{
    // Read without the lock: the shown code never resizes the memory after construction.
    return mBytes.size();
}

TnResult MemoryPort::Peek(uint64_t aAddress, void *aData, size_t aLength) const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Peek and Poke touch the memory directly, without counting and without any injected failure.
    return CopyOut(aAddress, aData, aLength);
}

TnResult MemoryPort::Poke(uint64_t aAddress, const void *aData, size_t aLength)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return CopyIn(aAddress, aData, aLength);
}

uint64_t MemoryPort::GetReadCount() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mReads;
}

uint64_t MemoryPort::GetWriteCount() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return mWrites;
}

void MemoryPort::SetAccessMode(TnGenAccessMode aAccessMode)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mAccessMode = aAccessMode;
}

void MemoryPort::SetFailure(uint32_t aCode)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Setting TN_OK again turns injected failures off.
    mFailure = aCode;
}

SettingsImagePort::SettingsImagePort(Layout aLayout, Render aRender, WriteRule aWrite, CommandRule aCommand)
    : mLayout(std::move(aLayout)), mRender(std::move(aRender)), mWrite(std::move(aWrite)),
      mCommand(std::move(aCommand))
{
}

SettingsImagePort::~SettingsImagePort() = default;

TnResult SettingsImagePort::Read(uint64_t aAddress, void *aData, size_t aLength)
{
    // Same overflow-free range check as MemoryPort::InRange, against the image size.
    if ((aData == nullptr && aLength != 0) || aAddress > mLayout.mImageSize || aLength > mLayout.mImageSize - aAddress)
    {
        return tn::Failure(TN_INVALID_PARAMETER, mLayout.mReadRefusal);
    }
    // The whole image is rendered afresh into a zeroed buffer on every read and the requested
    // slice copied: with a 256-byte image, reading 4 bytes at address 8 renders all 256 and copies
    // bytes 8 to 11.
    std::vector<uint8_t> lImage(mLayout.mImageSize, 0);
    mRender(lImage.data());
    if (aLength > 0)
    {
        memcpy(aData, lImage.data() + aAddress, aLength);
    }
    return TnResult(TN_OK);
}

TnResult SettingsImagePort::Write(uint64_t aAddress, const void *aData, size_t aLength)
{
    const uint8_t *lBytes = static_cast<const uint8_t *>(aData);
    // A write of exactly 4 bytes to one of the layout's command addresses goes to the command
    // callback as one 32-bit value and never reaches the settings, provided a command callback is
    // set.
    if (lBytes != nullptr && aLength == 4 && mCommand &&
        std::find(mLayout.mCommands.begin(), mLayout.mCommands.end(), aAddress) != mLayout.mCommands.end())
    {
        mCommand(static_cast<uint32_t>(aAddress), GetU32(lBytes));
        return TnResult(TN_OK);
    }
    // Settings writes need a 4-aligned address and length inside the settings window: with the
    // window from 16 to 32, address 28 allows 4 bytes and 8 are refused; a zero length at an
    // aligned address inside passes with no words.
    if (lBytes == nullptr || aAddress % 4 != 0 || aLength % 4 != 0 || aAddress < mLayout.mSettingsBegin ||
        aAddress >= mLayout.mSettingsEnd || aLength > mLayout.mSettingsEnd - aAddress)
    {
        return tn::Failure(TN_INVALID_PARAMETER, mLayout.mWriteRefusal);
    }
    std::vector<std::pair<uint32_t, uint32_t>> lValues;
    // Splits the bytes into 32-bit words keyed by address: 8 bytes at address 16 give the words at
    // 16 and 20.
    for (size_t lOffset = 0; lOffset < aLength; lOffset += 4)
    {
        lValues.emplace_back(static_cast<uint32_t>(aAddress + lOffset), GetU32(lBytes + lOffset));
    }
    // The write rule gets all words of one write in a single call.
    mWrite(lValues);
    return TnResult(TN_OK);
}

// --- Creation -------------------------------------------------------------------

TnGenParameterArray *CreateParameterArray(const std::string &aXml, std::shared_ptr<IPort> aDevicePort,
                                          TnResult &aResult)
{
    try
    {
        std::unique_ptr<INodeMap> lMap = TnGenApi::LoadXml(aXml);
        for (const std::string &lWarning : lMap->GetWarnings())
        {
            LibraryLogger("TnGenICam").LogWarning(__FILE__, __LINE__, "CreateParameterArray", lWarning.c_str());
        }
        // Only ports whose source is the device are bound to aDevicePort; other ports are left as
        // they are.
        for (TnGenApi::PortNode *lPort : lMap->GetPorts())
        {
            if (lPort->GetSource() == TnGenApi::PortNode::Source::Device)
            {
                lPort->Bind(aDevicePort);
            }
        }
        // The unique_ptr frees the state if creating the array throws; it is released only once
        // the array owns it.
        std::unique_ptr<ParameterArrayState> lState(new ParameterArrayState(std::move(lMap), aDevicePort));
        TnGenParameterArray *lArray = new TnGenParameterArray(lState.get());
        lState.release();
        aResult = TnResult();
        return lArray;
    }
    catch (const GenApiError &lError)
    {
        const uint32_t lCode = lError.GetCode();
        // Out of memory and aborts keep their codes; every other engine error while loading is
        // reported as an XML error.
        aResult = TnResult(lCode == TN_NOT_ENOUGH_MEMORY || lCode == TN_ABORTED ? lCode : TN_GENICAM_XML_ERROR,
                           TnString(lError.what()));
    }
    catch (...)
    {
        aResult = ResultOf(std::current_exception());
    }
    // Every failure path returns null, with aResult saying why.
    return nullptr;
}

std::shared_ptr<IPort> GetDevicePort(TnGenParameterArray *aArray)
{
    if (aArray == nullptr || aArray->GetState() == nullptr)
    {
        return nullptr;
    }
    // The port is shared with the caller, so it can outlive the array.
    return aArray->GetState()->mDevicePort;
}

std::vector<std::string> GetWarnings(TnGenParameterArray *aArray)
{
    if (aArray == nullptr || aArray->GetState() == nullptr)
    {
        return std::vector<std::string>();
    }
    // Warnings are read under the node map's lock, since parsing and CheckDefinitions can add to
    // them.
    std::lock_guard<std::recursive_mutex> lLock(aArray->GetState()->mNodeMap->GetMutex());
    return aArray->GetState()->mNodeMap->GetWarnings();
}

std::vector<std::string> CheckDefinitions(TnGenParameterArray *aArray)
{
    if (aArray == nullptr || aArray->GetState() == nullptr)
    {
        return std::vector<std::string>();
    }
    TN_GENAPI_NS::INodeMap &lMap = *aArray->GetState()->mNodeMap;
    std::lock_guard<std::recursive_mutex> lLock(lMap.GetMutex());
    // Parses every node's formulas under the map's lock, so the warnings returned afterwards
    // include problems found now.
    for (TN_GENAPI_NS::INode *lNode : lMap.GetNodes())
    {
        try
        {
            lNode->ParseFormulas();
        }
        catch (const std::exception &)
        {
            // The node is marked faulty, which adds its warning.
        }
    }
    return lMap.GetWarnings();
}

CallsInside *CallsOf(TnGenParameterArray *aArray)
{
    return aArray != nullptr ? CallsOf(aArray->GetState()) : nullptr;
}

// True when this thread is inside a Use or operation on the array's node map, at any depth of
// nesting.
bool Operating(TnGenParameterArray *aArray)
{
    if (aArray == nullptr || aArray->GetState() == nullptr)
    {
        return false;
    }
    const INodeMap *lMap = aArray->GetState()->mNodeMap.get();
    // The thread-local list holds only this thread's operations, so other threads' operations do
    // not count here.
    return std::find(tOperating.begin(), tOperating.end(), lMap) != tOperating.end();
}

void AwaitOperations(TnGenParameterArray *aArray)
{
    if (aArray == nullptr || aArray->GetState() == nullptr)
    {
        return;
    }
    ParameterArrayState &lState = *aArray->GetState();
    {
        const std::thread::id lSelf = std::this_thread::get_id();
        std::unique_lock<std::mutex> lLock(lState.mUseMutex);
        // Waits until every remaining user is this thread itself; counting its own uses would make
        // it wait on itself forever.
        lState.mUseIdle.wait(lLock, [&] {
            return std::all_of(lState.mUsers.begin(), lState.mUsers.end(),
                               [&](std::thread::id aThread) { return aThread == lSelf; });
        });
    }
    // Operations on nodes of no parameter hold the lock throughout.
    {
        // Taking and at once releasing the lock waits for an operation that holds it to finish.
        std::lock_guard<std::recursive_mutex> lLock(lState.mNodeMap->GetMutex());
    }
    // Then every call inside the array or what it handed out: this thread is
    // inside none unless it runs an operation (only operations run the
    // program's code, an update sink that asks).
    if (!Operating(aArray))
    {
        lState.mCalls.AwaitNone();
    }
}

TnResult DeliverEvent(TnGenParameterArray *aArray, uint64_t aEventId, const uint8_t *aData, uint32_t aLength,
                      TnGenParameterList *aChanged)
{
    // A null array, an array without state, or a length without data is refused before the map is
    // touched.
    if (aArray == nullptr || aArray->GetState() == nullptr || (aData == nullptr && aLength != 0))
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("no parameter array, or no data for a length"));
    }
    ParameterArrayState &lState = *aArray->GetState();
    bool lFound = false;
    std::vector<INode *> lChanged;
    const TnResult lResult =
        lState.Run([&]() { lFound = lState.mNodeMap->DeliverEvent(aEventId, aData, aLength); }, &lChanged);
    if (!lResult.IsOK())
    {
        return lResult;
    }
    if (!lFound)
    {
        // Reported after the operation, when no event port claimed the event ID.
        return tn::Failure(TN_NOT_FOUND, "no event port has the event ID " + FormatHex(aEventId));
    }
    if (aChanged != nullptr)
    {
        // Only changed nodes that have a parameter are added; aChanged is not cleared first, so
        // they are appended to what it already holds.
        for (INode *lNode : lChanged)
        {
            if (TnGenParameter *lParameter = lState.ParameterOf(lNode))
            {
                aChanged->Add(lParameter);
            }
        }
    }
    return TnResult();
}

} // namespace genicam
} // namespace tn

using tn::genicam::ParameterArrayState;

namespace
{
// An empty, finalized node map without a device port, so an array always has a state;
// GetAccessMode then reports TnGenAccessModeNotAvailable.
ParameterArrayState *EmptyState()
{
    std::unique_ptr<INodeMap> lMap(new INodeMap);
    lMap->Finalize();
    return new ParameterArrayState(std::move(lMap), nullptr);
}

TnResult NotFound(const TnString &aName, const char *aType)
{
    return tn::Failure(TN_NOT_FOUND, "no " + std::string(aType) + " feature named '" + tn::ToString(aName) + "'");
}

// Both limits of a numeric parameter; aMin and aMax stay unless both are read.
template <typename P, typename T> TnResult GetRange(const P &aParameter, T &aMin, T &aMax)
{
    T lMinimum = 0;
    T lMaximum = 0;
    // The maximum is read only when the minimum was; if either fails, neither output is written.
    TnResult lResult = aParameter.GetMin(lMinimum);
    if (lResult.IsOK())
    {
        lResult = aParameter.GetMax(lMaximum);
    }
    if (lResult.IsOK())
    {
        aMin = lMinimum;
        aMax = lMaximum;
    }
    return lResult;
}
} // namespace

// --- TnGenParameterArray ------------------------------------------------------------

TnGenParameterArray::TnGenParameterArray() : mState(EmptyState())
{
}

// A null state is replaced by an empty one, so mState is never null; the array takes ownership and
// deletes the state with itself.
TnGenParameterArray::TnGenParameterArray(tn::genicam::ParameterArrayState *aState)
    : mState(aState != nullptr ? aState : EmptyState())
{
}

TnGenParameterArray::~TnGenParameterArray()
{
    delete mState;
}

uint32_t TnGenParameterArray::GetCount() const
{
    TN_CALL_INSIDE(mState);
    return static_cast<uint32_t>(mState->mParameters.size());
}

TnGenParameter *TnGenParameterArray::Get(uint32_t aIndex)
{
    TN_CALL_INSIDE(mState);
    // An index past the end gives null rather than failing.
    return aIndex < mState->mParameters.size() ? mState->mParameters[aIndex].get() : nullptr;
}

TnGenParameter *TnGenParameterArray::Get(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return mState->FindParameter(aName);
}

TnGenParameter *TnGenParameterArray::operator[](uint32_t aIndex)
{
    return Get(aIndex);
}

TnGenParameter *TnGenParameterArray::operator[](const TnString &aName)
{
    return Get(aName);
}

TnGenInteger *TnGenParameterArray::GetInteger(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    // A parameter of another type gives null, just as an unknown name does.
    return dynamic_cast<TnGenInteger *>(mState->FindParameter(aName));
}

TnGenFloat *TnGenParameterArray::GetFloat(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return dynamic_cast<TnGenFloat *>(mState->FindParameter(aName));
}

TnGenEnum *TnGenParameterArray::GetEnum(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return dynamic_cast<TnGenEnum *>(mState->FindParameter(aName));
}

TnGenBoolean *TnGenParameterArray::GetBoolean(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return dynamic_cast<TnGenBoolean *>(mState->FindParameter(aName));
}

TnGenCommand *TnGenParameterArray::GetCommand(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return dynamic_cast<TnGenCommand *>(mState->FindParameter(aName));
}

TnGenString *TnGenParameterArray::GetString(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return dynamic_cast<TnGenString *>(mState->FindParameter(aName));
}

TnGenRegister *TnGenParameterArray::GetRegister(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    return dynamic_cast<TnGenRegister *>(mState->FindParameter(aName));
}

uint32_t TnGenParameterArray::GetCategoryCount() const
{
    TN_CALL_INSIDE(mState);
    return static_cast<uint32_t>(mState->mCategories.size());
}

TnGenCategory *TnGenParameterArray::GetCategory(uint32_t aIndex)
{
    TN_CALL_INSIDE(mState);
    return aIndex < mState->mCategories.size() ? mState->mCategories[aIndex].get() : nullptr;
}

TnGenCategory *TnGenParameterArray::GetCategory(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    // A null name finds nothing; a category is found by its exact node name.
    if (aName.GetAscii() == nullptr)
    {
        return nullptr;
    }
    const auto lFound = mState->mCategoriesByName.find(aName.GetAscii());
    return lFound != mState->mCategoriesByName.end() ? lFound->second : nullptr;
}

TnResult TnGenParameterArray::GetIntegerValue(const TnString &aName, int64_t &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenInteger *lParameter = dynamic_cast<TnGenInteger *>(mState->FindParameter(aName));
    // A missing parameter and one of another type both give TN_NOT_FOUND, whose message names the
    // type looked for.
    return lParameter != nullptr ? lParameter->GetValue(aValue) : NotFound(aName, "integer");
}

TnResult TnGenParameterArray::SetIntegerValue(const TnString &aName, int64_t aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenInteger *lParameter = dynamic_cast<TnGenInteger *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->SetValue(aValue) : NotFound(aName, "integer");
}

TnResult TnGenParameterArray::GetFloatValue(const TnString &aName, double &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenFloat *lParameter = dynamic_cast<TnGenFloat *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->GetValue(aValue) : NotFound(aName, "float");
}

TnResult TnGenParameterArray::SetFloatValue(const TnString &aName, double aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenFloat *lParameter = dynamic_cast<TnGenFloat *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->SetValue(aValue) : NotFound(aName, "float");
}

TnResult TnGenParameterArray::GetBooleanValue(const TnString &aName, bool &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenBoolean *lParameter = dynamic_cast<TnGenBoolean *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->GetValue(aValue) : NotFound(aName, "Boolean");
}

TnResult TnGenParameterArray::SetBooleanValue(const TnString &aName, bool aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenBoolean *lParameter = dynamic_cast<TnGenBoolean *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->SetValue(aValue) : NotFound(aName, "Boolean");
}

TnResult TnGenParameterArray::GetStringValue(const TnString &aName, TnString &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenString *lParameter = dynamic_cast<TnGenString *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->GetValue(aValue) : NotFound(aName, "string");
}

TnResult TnGenParameterArray::SetStringValue(const TnString &aName, const TnString &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenString *lParameter = dynamic_cast<TnGenString *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->SetValue(aValue) : NotFound(aName, "string");
}

TnResult TnGenParameterArray::GetEnumValue(const TnString &aName, int64_t &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenEnum *lParameter = dynamic_cast<TnGenEnum *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->GetValue(aValue) : NotFound(aName, "enumeration");
}

TnResult TnGenParameterArray::GetEnumValue(const TnString &aName, TnString &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenEnum *lParameter = dynamic_cast<TnGenEnum *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->GetValue(aValue) : NotFound(aName, "enumeration");
}

TnResult TnGenParameterArray::SetEnumValue(const TnString &aName, const TnString &aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenEnum *lParameter = dynamic_cast<TnGenEnum *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->SetValue(aValue) : NotFound(aName, "enumeration");
}

TnResult TnGenParameterArray::SetEnumValue(const TnString &aName, int64_t aValue)
{
    TN_CALL_INSIDE(mState);
    TnGenEnum *lParameter = dynamic_cast<TnGenEnum *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->SetValue(aValue) : NotFound(aName, "enumeration");
}

TnResult TnGenParameterArray::ExecuteCommand(const TnString &aName)
{
    TN_CALL_INSIDE(mState);
    TnGenCommand *lParameter = dynamic_cast<TnGenCommand *>(mState->FindParameter(aName));
    return lParameter != nullptr ? lParameter->Execute() : NotFound(aName, "command");
}

TnResult TnGenParameterArray::GetIntegerRange(const TnString &aName, int64_t &aMin, int64_t &aMax)
{
    TN_CALL_INSIDE(mState);
    TnGenInteger *lParameter = dynamic_cast<TnGenInteger *>(mState->FindParameter(aName));
    // GetRange reads both limits and writes them only when both succeed.
    return lParameter != nullptr ? GetRange(*lParameter, aMin, aMax) : NotFound(aName, "integer");
}

TnResult TnGenParameterArray::GetFloatRange(const TnString &aName, double &aMin, double &aMax)
{
    TN_CALL_INSIDE(mState);
    TnGenFloat *lParameter = dynamic_cast<TnGenFloat *>(mState->FindParameter(aName));
    return lParameter != nullptr ? GetRange(*lParameter, aMin, aMax) : NotFound(aName, "float");
}

TnResult TnGenParameterArray::InvalidateCache()
{
    TN_CALL_INSIDE(mState);
    // Runs under the array state like any other operation, so its errors come back as the result.
    return mState->Run([this]() { mState->mNodeMap->InvalidateAll(); });
}

TnResult TnGenParameterArray::Poll()
{
    TN_CALL_INSIDE(mState);
    return mState->Run([this]() { mState->mNodeMap->Poll(); });
}

TnResult TnGenParameterArray::AttachDataChunks(uint8_t *aBuffer, uint32_t aBufferLength)
{
    TN_CALL_INSIDE(mState);
    return mState->Run([&]() {
        std::string lError;
        const uint32_t lCode = mState->mNodeMap->AttachChunks(aBuffer, aBufferLength, lError);
        if (lCode != TN_OK)
        {
            // The engine's error code is thrown so that Run reports it with its message as the
            // result.
            throw GenApiError(lCode, lError);
        }
    });
}

TnResult TnGenParameterArray::DetachDataChunks()
{
    TN_CALL_INSIDE(mState);
    return mState->Run([this]() { mState->mNodeMap->DetachChunks(); });
}

TnGenAccessMode TnGenParameterArray::GetAccessMode() const
{
    TN_CALL_INSIDE(mState);
    // An array without a device port, such as one built empty, has no access.
    if (!mState->mDevicePort)
    {
        return TnGenAccessModeNotAvailable;
    }
    TnGenAccessMode lMode = TnGenAccessModeNotAvailable;
    try
    {
        lMode = mState->mDevicePort->GetAccessMode();
    }
    catch (...)
    {
        lMode = TnGenAccessModeNotAvailable;
    }
    // Only read-write and read-only are passed on; a throwing port or any other mode is reported
    // as not available.
    return lMode == TnGenAccessModeReadWrite || lMode == TnGenAccessModeReadOnly ? lMode : TnGenAccessModeNotAvailable;
}

TN_GENAPI_NS::INodeMap *TnGenParameterArray::GetNodeMap()
{
    TN_CALL_INSIDE(mState);
    return mState->mNodeMap.get();
}

// --- TnGenStateStack ------------------------------------------------------------------

TnGenStateStack::TnGenStateStack(TnGenParameterArray *aArray) : mArray(aArray)
{
}

TnGenStateStack::~TnGenStateStack()
{
    TN_CALL_INSIDE(mArray);
    if (mArray == nullptr)
    {
        return;
    }
    // The last change first, so selectors come back after what they select.
    for (auto lSaved = mSaved.rbegin(); lSaved != mSaved.rend(); ++lSaved)
    {
        // Names no longer found are skipped, and a failed restore is ignored; the destructor has
        // no way to report it.
        if (TnGenParameter *lParameter = mArray->Get(lSaved->first))
        {
            lParameter->FromString(lSaved->second);
        }
    }
}

bool TnGenStateStack::Capture(const TnString &aName, TnString &aValue)
{
    // Only the first change to a name is saved, so the destructor restores the value from before
    // the stack's first change to it.
    for (const auto &lSaved : mSaved)
    {
        if (lSaved.first == aName)
        {
            return false;
        }
    }
    // An unknown name, an earlier capture, or a failed read each return false, and Record then
    // saves nothing.
    TnGenParameter *lParameter = mArray->Get(aName);
    if (lParameter == nullptr)
    {
        return false;
    }
    INode *lNode = lParameter->GetNode();
    if (lNode->GetInterface() != InterfaceKind::Float)
    {
        return lParameter->ToString(aValue).IsOK();
    }
    // A float's display text may round: keep the exact value.
    std::string lText;
    // A node with the Float interface is assumed to be a FloatBase; the cast is not checked.
    if (!mArray->GetState()->Run([&]() { lText = static_cast<TnGenApi::FloatBase *>(lNode)->ToExactString(); }).IsOK())
    {
        return false;
    }
    aValue = TnString(lText.c_str());
    return true;
}

void TnGenStateStack::Record(const TnResult &aResult, bool aCaptured, const TnString &aName, const TnString &aValue)
{
    // Nothing is saved when the set fails, so the destructor never "restores" a parameter the
    // stack did not change.
    if (aResult.IsOK() && aCaptured)
    {
        mSaved.emplace_back(aName, aValue);
    }
}

#define TN_STACK_SET(aCall) \
    if (mArray == nullptr) \
    { \
        return TnResult(TN_INVALID_PARAMETER, TnString("the state stack has no parameter array")); \
    } \
    std::lock_guard<std::mutex> lLock(mMutex); \
    TnString lEarlier; \
    const bool lCaptured = Capture(aName, lEarlier); \
    const TnResult lResult = mArray->aCall; \
    Record(lResult, lCaptured, aName, lEarlier); \
    return lResult

TnResult TnGenStateStack::SetIntegerValue(const TnString &aName, int64_t aValue)
{
    TN_CALL_INSIDE(mArray);
    // The stack's mutex is held across capture, set and record, so two threads setting through one
    // stack cannot both capture the same name.
    TN_STACK_SET(SetIntegerValue(aName, aValue));
}

TnResult TnGenStateStack::SetFloatValue(const TnString &aName, double aValue)
{
    TN_CALL_INSIDE(mArray);
    // Floats are captured in their exact text form by Capture before the set.
    TN_STACK_SET(SetFloatValue(aName, aValue));
}

TnResult TnGenStateStack::SetBooleanValue(const TnString &aName, bool aValue)
{
    TN_CALL_INSIDE(mArray);
    // Same capture, set and record sequence through TN_STACK_SET as the other setters.
    TN_STACK_SET(SetBooleanValue(aName, aValue));
}

TnResult TnGenStateStack::SetStringValue(const TnString &aName, const TnString &aValue)
{
    TN_CALL_INSIDE(mArray);
    // Same sequence; the array's SetStringValue refuses null text.
    TN_STACK_SET(SetStringValue(aName, aValue));
}

TnResult TnGenStateStack::SetEnumValue(const TnString &aName, const TnString &aValue)
{
    TN_CALL_INSIDE(mArray);
    // The entry's earlier value is captured in its text form, which the destructor restores
    // through FromString.
    TN_STACK_SET(SetEnumValue(aName, aValue));
}

TnResult TnGenStateStack::SetEnumValue(const TnString &aName, int64_t aValue)
{
    TN_CALL_INSIDE(mArray);
    // Setting by integer value still captures and restores through the entry's text form.
    TN_STACK_SET(SetEnumValue(aName, aValue));
}
