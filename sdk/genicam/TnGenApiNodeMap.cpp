// The node map: building, the dependency graph, invalidation and chunk data.
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "TnChunkTrailer.h"
#include "TnGenApi.h"
#include "TnGenApiText.h"

namespace TN_GENAPI_NS
{

namespace
{
// Factory used by the kind table in CreateNode: each instantiation builds one concrete node class
// from the owning map and the node's name, and hands it back as an owning INode pointer.
template <typename T> std::unique_ptr<INode> Make(INodeMap &aMap, const std::string &aName)
{
    return std::unique_ptr<INode>(new T(aMap, aName));
}

// Backs the plain "Node" kind and keeps the base INode behaviour with NodeKind::Node.
class PlainNode : public INode
{
public:
    PlainNode(INodeMap &aMap, const std::string &aName) : INode(aMap, NodeKind::Node, aName) {}
};

// Stands in for a name the description does not define: whatever reads
// through it fails, naming the name.
class MissingNode : public INode
{
public:
    MissingNode(INodeMap &aMap, const std::string &aName) : INode(aMap, NodeKind::Node, aName)
    {
        mIndex = SIZE_MAX;
        mHidden = true;
    }
    bool IsMissing() const override { return true; }
    // Every accessor throws through FailMissing; because it is [[noreturn]], the non-void
    // overrides need no return statement.
    int64_t GetInt() override { FailMissing(); }
    void SetInt(int64_t) override { FailMissing(); }
    int64_t GetIntMin() override { FailMissing(); }
    int64_t GetIntMax() override { FailMissing(); }
    int64_t GetIntInc() override { FailMissing(); }
    double GetFloat() override { FailMissing(); }
    void SetFloat(double) override { FailMissing(); }
    double GetFloatMin() override { FailMissing(); }
    double GetFloatMax() override { FailMissing(); }
    bool GetBool() override { FailMissing(); }
    void SetBool(bool) override { FailMissing(); }
    std::string GetString() override { FailMissing(); }
    void SetString(const std::string &) override { FailMissing(); }
    int64_t GetMaxLength() override { FailMissing(); }
    int64_t GetLength() override { FailMissing(); }
    void GetBytes(uint8_t *, size_t) override { FailMissing(); }
    void SetBytes(const uint8_t *, size_t) override { FailMissing(); }
    // Holds no value, so there is never a cache to report.
    bool IsCached() override { return false; }

protected:
    // Access scans also fail, so a node reading through the name reports the undefined name.
    void ScanAccess(AccessScan &) override { FailMissing(); }

private:
    // The error carries the missing name so the caller can tell which reference the description
    // lacks.
    [[noreturn]] void FailMissing() const
    {
        throw GenApiError(TN_GENICAM_XML_ERROR,
                          "'" + mName + "' is referred to but the description does not define it");
    }
};

// Drops repeated nodes, keeping the first of each in place.
void Unique(std::vector<INode *> &aNodes)
{
    // Fewer than two entries cannot hold a repeat.
    if (aNodes.size() < 2)
    {
        return;
    }
    // Short lists are compacted in place against the kept prefix, without allocating a hash set;
    // for [A, B, A, C] the second A is found among the kept [A, B] and skipped, leaving [A, B, C].
    if (aNodes.size() <= 32)
    {
        size_t lKept = 0;
        for (size_t lIndex = 0; lIndex < aNodes.size(); ++lIndex)
        {
            if (std::find(aNodes.begin(), aNodes.begin() + lKept, aNodes[lIndex]) == aNodes.begin() + lKept)
            {
                aNodes[lKept++] = aNodes[lIndex];
            }
        }
        aNodes.resize(lKept);
        return;
    }
    // Longer lists use a hash set and build a new vector in first-seen order, which then replaces
    // the input.
    std::unordered_set<INode *> lSeen;
    std::vector<INode *> lUnique;
    for (INode *lNode : aNodes)
    {
        if (lSeen.insert(lNode).second)
        {
            lUnique.push_back(lNode);
        }
    }
    aNodes.swap(lUnique);
}

} // namespace

INodeMap::INodeMap() : mFinalized(false), mDepth(0), mSteps(0), mAccessStamp(1), mOperation(1), mChunksAttached(false)
{
}

INodeMap::~INodeMap() = default;

void INodeMap::CheckNodeCount() const
{
    if (mNodes.size() + mMissing.size() >= kMaxNodes)
    {
        throw LimitError("the description defines more than " + std::to_string(kMaxNodes) + " nodes");
    }
}

// Checks the name, rejects duplicates, checks the count and resolves the kind before anything is
// stored; a failure at any step therefore leaves the map unchanged.
INode *INodeMap::CreateNode(const std::string &aKind, const std::string &aName)
{
    typedef std::unique_ptr<INode> (*Factory)(INodeMap &, const std::string &);
    // Maps each kind name in the description to the factory that builds its node class; a name not
    // listed here is rejected below.
    static const std::pair<const char *, Factory> kKinds[] = {
        {"Node", &Make<PlainNode>},
        {"Category", &Make<CategoryNode>},
        {"Integer", &Make<IntegerNode>},
        {"IntReg", &Make<IntRegNode>},
        {"MaskedIntReg", &Make<MaskedIntRegNode>},
        {"Float", &Make<FloatNode>},
        {"FloatReg", &Make<FloatRegNode>},
        {"Enumeration", &Make<EnumerationNode>},
        {"EnumEntry", &Make<EnumEntryNode>},
        {"Boolean", &Make<BooleanNode>},
        {"Command", &Make<CommandNode>},
        {"String", &Make<StringNode>},
        {"StringReg", &Make<StringRegNode>},
        {"Register", &Make<RegisterNode>},
        {"IntSwissKnife", &Make<IntSwissKnifeNode>},
        {"SwissKnife", &Make<SwissKnifeNode>},
        {"Converter", &Make<ConverterNode>},
        {"IntConverter", &Make<IntConverterNode>},
        {"Port", &Make<PortNode>},
        {"ConfRom", &Make<ConfRomNode>},
        {"TextDesc", &Make<TextDescNode>},
        {"IntKey", &Make<IntKeyNode>},
        {"AdvFeatureLock", &Make<AdvFeatureLockNode>},
        {"SmartFeature", &Make<SmartFeatureNode>},
        {"DcamLock", &Make<DcamLockNode>},
    };
    if (aName.empty())
    {
        FailDefinition("a " + aKind + " node without a Name");
    }
    // Names must be unique across the map, so the first definition of a name is the one kept.
    if (mByName.count(aName) != 0)
    {
        FailDefinition("the description defines the node '" + aName + "' twice");
    }
    CheckNodeCount();
    Factory lFactory = nullptr;
    if (!tn::genicam::LookupName(kKinds, aKind, lFactory))
    {
        FailDefinition("the node '" + aName + "' is of the unknown kind " + aKind);
    }
    std::unique_ptr<INode> lNode = lFactory(*this, aName);
    // The index is the node's position in mOrder and addresses the per-node flag vectors that
    // Finalize, Record and Propagate size by mOrder.size().
    lNode->mIndex = mOrder.size();
    INode *lPointer = lNode.get();
    mNodes.push_back(std::move(lNode));
    mOrder.push_back(lPointer);
    mByName[aName] = lPointer;
    // Adding a node means the dependency graph built by the last Finalize no longer covers every
    // node.
    mFinalized = false;
    return lPointer;
}

void INodeMap::SetAttribute(const std::string &aName, const std::string &aValue)
{
    // Attributes are appended in arrival order; a repeated name is kept as a second entry.
    mAttributes.emplace_back(aName, aValue);
}

INode *INodeMap::GetNode(const std::string &aName) const
{
    const auto lFound = mByName.find(aName);
    return lFound != mByName.end() ? lFound->second : nullptr;
}

std::vector<PortNode *> INodeMap::GetPorts() const
{
    std::vector<PortNode *> lPorts;
    for (INode *lNode : mOrder)
    {
        if (lNode->GetKind() == NodeKind::Port)
        {
            // The cast relies on the kind check above; ports come back in definition order.
            lPorts.push_back(static_cast<PortNode *>(lNode));
        }
    }
    return lPorts;
}

void INodeMap::AddWarning(const std::string &aWarning)
{
    // Once the cap notice has been added, the list holds kMaxWarnings + 1 entries and every later
    // warning is dropped here.
    if (mWarnings.size() > kMaxWarnings)
    {
        return;
    }
    // At exactly kMaxWarnings entries the next call adds the single cap notice instead of its own
    // text.
    if (mWarnings.size() == kMaxWarnings)
    {
        mWarnings.push_back("more than " + std::to_string(kMaxWarnings) + " warnings; the rest are left out");
        return;
    }
    // The set drops repeated texts, so a warning raised by many nodes appears once.
    if (mWarningSet.insert(aWarning).second)
    {
        mWarnings.push_back(aWarning);
    }
}

void INodeMap::Finalize()
{
    // Finalize may run again after more nodes were created: start afresh.
    for (INode *lNode : mOrder)
    {
        lNode->mSelectedNodes.clear();
        lNode->mSelecting.clear();
        lNode->mDependents.clear();
        lNode->mReferences.clear();
        lNode->mCategory = nullptr;
    }
    // Holds one node's references by role: values it reads, invalidators, selected features,
    // category features and optional links.
    struct References
    {
        std::vector<NodeRef *> mValues, mInvalidators, mSelected, mFeatures, mOptional;
    };
    // Indexed like mOrder, so entry i belongs to mOrder[i].
    std::vector<References> lReferences(mOrder.size());
    for (size_t lIndex = 0; lIndex < mOrder.size(); ++lIndex)
    {
        References &lRefs = lReferences[lIndex];
        mOrder[lIndex]->CollectAllReferences(lRefs.mValues, lRefs.mInvalidators, lRefs.mSelected, lRefs.mFeatures,
                                             lRefs.mOptional);
    }
    // Registers without a pPort use the Device port; a description that
    // uses one without defining it gets one (collecting may add nodes).
    bool lUsesDevice = false;
    // Only value references are scanned for the Device port.
    for (const References &lRefs : lReferences)
    {
        for (const NodeRef *lRef : lRefs.mValues)
        {
            lUsesDevice = lUsesDevice || lRef->mName == "Device";
        }
    }
    if (lUsesDevice && GetNode("Device") == nullptr)
    {
        AddWarning("the description uses the port 'Device' without defining it; the engine supplies it");
        CreateNode("Port", "Device");
        // CreateNode appended the port to mOrder; the resize gives it an empty entry, so its own
        // references are never collected.
        lReferences.resize(mOrder.size());
    }
    for (size_t lIndex = 0; lIndex < mOrder.size(); ++lIndex)
    {
        INode *lNode = mOrder[lIndex];
        References &lRefs = lReferences[lIndex];
        for (NodeRef *lRef : lRefs.mValues)
        {
            lRef->mNode = GetNode(lRef->mName);
            if (lRef->mNode == nullptr)
            {
                // What reads through the name fails; the rest of the node works.
                auto lMissing = mMissing.find(lRef->mName);
                if (lMissing == mMissing.end())
                {
                    CheckNodeCount();
                    std::unique_ptr<INode> lNode(new MissingNode(*this, lRef->mName));
                    lMissing = mMissing.emplace(lRef->mName, std::move(lNode)).first;
                }
                lRef->mNode = lMissing->second.get();
                lNode->Warn("refers to '" + lRef->mName + "', which the description does not define");
            }
        }
        // The other roles tolerate undefined names: the reference stays null and each later loop
        // skips it.
        for (auto *lList : {&lRefs.mInvalidators, &lRefs.mSelected, &lRefs.mFeatures, &lRefs.mOptional})
        {
            for (NodeRef *lRef : *lList)
            {
                lRef->mNode = GetNode(lRef->mName);
                if (lRef->mNode == nullptr)
                {
                    lNode->Warn("refers to '" + lRef->mName +
                                "', which the description does not define; it is left out");
                }
            }
        }
    }
    // Validation runs after every reference is resolved; a failure marks only that node faulty, so
    // one bad node does not stop Finalize.
    for (INode *lNode : mOrder)
    {
        try
        {
            lNode->Validate();
        }
        catch (const GenApiError &lError)
        {
            lNode->MarkFaulty(lError.what());
        }
    }
    for (size_t lIndex = 0; lIndex < mOrder.size(); ++lIndex)
    {
        INode *lNode = mOrder[lIndex];
        const References &lRefs = lReferences[lIndex];
        for (NodeRef *lRef : lRefs.mValues)
        {
            if (lRef->mNode != lNode && !lRef->mNode->IsMissing())
            {
                lRef->mNode->mDependents.push_back(lNode);
                lNode->mReferences.push_back(lRef->mNode);
            }
        }
        for (NodeRef *lRef : lRefs.mInvalidators)
        {
            // An invalidator only makes this node its dependent: the node does not read it, so no
            // reference edge is added.
            if (lRef->mNode != nullptr && lRef->mNode != lNode)
            {
                lRef->mNode->mDependents.push_back(lNode);
            }
        }
        for (NodeRef *lRef : lRefs.mSelected)
        {
            // Selection is kept in both directions: the selector lists its selected features and
            // each feature lists its selectors.
            if (lRef->mNode != nullptr)
            {
                lNode->mSelectedNodes.push_back(lRef->mNode);
                lRef->mNode->mSelecting.push_back(lNode);
            }
        }
        for (NodeRef *lRef : lRefs.mFeatures)
        {
            // A node listed by several categories keeps the first one reached in definition order;
            // a category listing itself is ignored.
            if (lRef->mNode != nullptr && lRef->mNode->mCategory == nullptr && lRef->mNode != lNode)
            {
                lRef->mNode->mCategory = lNode;
            }
        }
    }
    // Lists are deduplicated after all edges are added, and every node's polling clock restarts
    // from this moment.
    const auto lNow = std::chrono::steady_clock::now();
    for (INode *lNode : mOrder)
    {
        Unique(lNode->mSelectedNodes);
        Unique(lNode->mSelecting);
        Unique(lNode->mDependents);
        Unique(lNode->mReferences);
        lNode->mLastInvalidated = lNow;
    }
    // Change tracking restarts with one flag per node and an empty queue.
    mChangedFlags.assign(mOrder.size(), false);
    mChanged.clear();
    mDevicePorts.clear();
    // Device-sourced ports are cached for BeginOperation and GetReachability.
    for (PortNode *lPort : GetPorts())
    {
        if (lPort->GetSource() == PortNode::Source::Device)
        {
            mDevicePorts.push_back(lPort);
        }
    }
    ++mAccessStamp;
    mFinalized = true;
}

// Bumps the access stamp once for each device port whose access reports a change, so several
// changes in one call bump it several times.
void INodeMap::BeginOperation()
{
    ++mOperation;
    for (PortNode *lPort : mDevicePorts)
    {
        if (lPort->AccessChanged())
        {
            ++mAccessStamp;
        }
    }
}

// Returns the first non-OK result among bound device ports; unbound ports are skipped, an
// exception counts as OK, and a map without device ports is OK.
TnResult INodeMap::GetReachability() const
{
    for (PortNode *lPort : mDevicePorts)
    {
        const std::shared_ptr<tn::genicam::IPort> &lBound = lPort->GetBoundPort();
        if (lBound)
        {
            TnResult lResult;
            try
            {
                lResult = lBound->GetReachability();
            }
            catch (...)
            {
                lResult = TnResult(TN_OK);
            }
            if (!lResult.IsOK())
            {
                return lResult;
            }
        }
    }
    return TnResult(TN_OK);
}

void INodeMap::Record(INode &aNode)
{
    // A node created after Finalize has an index past the flag vector, so the vector grows to the
    // current node count first.
    if (aNode.mIndex >= mChangedFlags.size())
    {
        mChangedFlags.resize(mOrder.size(), false);
    }
    // The flag keeps each node at most once in mChanged until the list is taken.
    if (!mChangedFlags[aNode.mIndex])
    {
        mChangedFlags[aNode.mIndex] = true;
        mChanged.push_back(&aNode);
    }
}

// Hands over the changed nodes in the order they were recorded and clears their flags, so later
// changes record them again.
std::vector<INode *> INodeMap::TakeChangedNodes()
{
    std::vector<INode *> lChanged;
    lChanged.swap(mChanged);
    for (INode *lNode : lChanged)
    {
        mChangedFlags[lNode->mIndex] = false;
    }
    return lChanged;
}

// Iterative depth-first walk over mReferences that drops the cache of the node and of everything
// it reads. aVisited must be sized by mOrder.size(); sharing it across calls drops each node once
// per walk.
void INodeMap::DropDownward(INode &aNode, std::vector<bool> &aVisited)
{
    std::vector<INode *> lPending{&aNode};
    while (!lPending.empty())
    {
        INode *lNode = lPending.back();
        lPending.pop_back();
        if (aVisited[lNode->mIndex])
        {
            continue;
        }
        aVisited[lNode->mIndex] = true;
        lNode->DropCache();
        for (INode *lReference : lNode->mReferences)
        {
            if (!aVisited[lReference->mIndex])
            {
                lPending.push_back(lReference);
            }
        }
    }
}

void INodeMap::DropCaches(INode &aNode)
{
    ++mAccessStamp;
    // A fresh visited vector per call, so every node this one reads is reached again.
    std::vector<bool> lVisited(mOrder.size(), false);
    DropDownward(aNode, lVisited);
}

// Breadth-first walk up mDependents from the start nodes. With aDropStartCaches false, as
// NodeChanged passes, the start nodes keep their own caches; every later node drops its own cache.
// For example, when selector S changes and selects F, which reads register R, S keeps its value
// while F and R drop theirs and F joins the queue.
void INodeMap::Propagate(std::vector<INode *> aStart, bool aDropStartCaches)
{
    ++mAccessStamp;
    const auto lNow = std::chrono::steady_clock::now();
    std::vector<bool> lQueued(mOrder.size(), false);
    std::vector<bool> lDropped(mOrder.size(), false);
    std::deque<INode *> lQueue;
    for (INode *lNode : aStart)
    {
        // Duplicate start nodes are queued once, and the downward drop runs once for each distinct
        // start.
        if (!lQueued[lNode->mIndex])
        {
            lQueued[lNode->mIndex] = true;
            lQueue.push_back(lNode);
            if (aDropStartCaches)
            {
                DropDownward(*lNode, lDropped);
            }
        }
    }
    // Start nodes are queued before any other node, so the first lStartCount pops are exactly
    // them.
    const size_t lStartCount = lQueue.size();
    size_t lPosition = 0;
    while (!lQueue.empty())
    {
        INode *lNode = lQueue.front();
        lQueue.pop_front();
        // Nodes that depend on a changed one hold stale cached values.
        if (lPosition++ >= lStartCount)
        {
            lNode->DropCache();
        }
        // Every node reached, start nodes included, has its polling clock restarted and is
        // recorded as changed.
        lNode->mLastInvalidated = lNow;
        Record(*lNode);
        for (INode *lDependent : lNode->mDependents)
        {
            if (!lQueued[lDependent->mIndex])
            {
                lQueued[lDependent->mIndex] = true;
                lQueue.push_back(lDependent);
            }
        }
        // A selector switches what its selected features show.
        for (INode *lSelected : lNode->mSelectedNodes)
        {
            // Selected features drop their whole downward chain, as their reads now depend on the
            // new selection, then join the walk like dependents.
            DropDownward(*lSelected, lDropped);
            if (!lQueued[lSelected->mIndex])
            {
                lQueued[lSelected->mIndex] = true;
                lQueue.push_back(lSelected);
            }
        }
    }
}

void INodeMap::NodeChanged(INode &aNode)
{
    // The node itself has just taken its new value, so only what sits above it is dropped.
    Propagate({&aNode}, false);
}

void INodeMap::InvalidateNode(INode &aNode)
{
    // Drops the node and everything it reads before the walk up its dependents.
    Propagate({&aNode}, true);
}

// Drops every node's cache and clears each port's cache too; every node is touched, so no graph
// walk is needed.
void INodeMap::InvalidateAll()
{
    ++mAccessStamp;
    const auto lNow = std::chrono::steady_clock::now();
    for (INode *lNode : mOrder)
    {
        lNode->DropCache();
        if (lNode->GetKind() == NodeKind::Port)
        {
            static_cast<PortNode *>(lNode)->ClearCache();
        }
        lNode->mLastInvalidated = lNow;
        Record(*lNode);
    }
}

void INodeMap::Poll()
{
    const auto lNow = std::chrono::steady_clock::now();
    std::vector<INode *> lDue;
    for (INode *lNode : mOrder)
    {
        // A negative polling time disables polling, and a zero time makes the node due on every
        // Poll.
        if (lNode->mPollingTime >= 0 &&
            lNow - lNode->mLastInvalidated >= std::chrono::milliseconds(lNode->mPollingTime))
        {
            lDue.push_back(lNode);
        }
    }
    if (!lDue.empty())
    {
        // Propagate restarts the clock of each due node, so it is next due one full period from
        // now.
        Propagate(lDue, true);
    }
}

uint32_t INodeMap::AttachChunks(const uint8_t *aData, uint32_t aLength, std::string &aError)
{
    if (aData == nullptr || aLength == 0)
    {
        aError = "no chunk data given";
        return TN_INVALID_PARAMETER;
    }
    struct Chunk
    {
        uint32_t mId;
        size_t mOffset;
        size_t mLength;
    };
    std::vector<Chunk> lChunks;
    uint32_t lCode = TN_OK;
    // Records every chunk the walk reports, with its ID, offset and length within aData.
    const tn::ChunkWalkEnd lEnd =
        tn::WalkChunkTrailers(aData, aLength, 0, false, [&](uint32_t aId, uint32_t aStart, uint32_t aChunkLength) {
            lChunks.push_back(Chunk{aId, aStart, aChunkLength});
            return true;
        });
    if (lEnd.mReason == tn::ChunkWalkEnd::NoTag)
    {
        aError = "the chunk layout leaves " + std::to_string(lEnd.mPosition) + " bytes without a tag at its start";
        lCode = TN_INVALID_DATA_FORMAT;
    }
    else if (lEnd.mReason == tn::ChunkWalkEnd::Overlong)
    {
        aError = "chunk " + tn::genicam::FormatHex(lEnd.mId) + " claims " + std::to_string(lEnd.mLength) +
                 " bytes, but only " + std::to_string(lEnd.mPosition - tn::kChunkTagSize) + " precede its tag";
        lCode = TN_INVALID_DATA_FORMAT;
    }
    std::map<uint32_t, std::vector<uint8_t>> lCopies;
    if (lCode == TN_OK)
    {
        // Copy what chunk ports read, so the caller's memory is not needed
        // after this call; of several chunks with one ID the last one wins.
        for (PortNode *lPort : GetPorts())
        {
            // Non-chunk ports are skipped, and several ports sharing one chunk ID share a single
            // copy.
            if (!lPort->IsChunkPort() || lCopies.count(lPort->GetChunkId()) != 0)
            {
                continue;
            }
            for (const Chunk &lChunk : lChunks)
            {
                if (lChunk.mId == lPort->GetChunkId())
                {
                    lCopies[lChunk.mId].assign(aData + lChunk.mOffset, aData + lChunk.mOffset + lChunk.mLength);
                    break;
                }
            }
        }
    }
    // The previous copies are replaced either way; after a layout error the map is empty and
    // GetChunk returns null.
    mChunks.swap(lCopies);
    mChunksAttached = lCode == TN_OK;
    // Every chunk port is invalidated, on success or failure, so readers see the new data or the
    // loss of the old.
    std::vector<INode *> lChunkPorts;
    for (PortNode *lPort : GetPorts())
    {
        if (lPort->IsChunkPort())
        {
            lChunkPorts.push_back(lPort);
        }
    }
    Propagate(lChunkPorts, true);
    return lCode;
}

void INodeMap::DetachChunks()
{
    // Nothing is invalidated when no chunks are attached.
    if (!mChunksAttached)
    {
        return;
    }
    mChunks.clear();
    mChunksAttached = false;
    std::vector<INode *> lChunkPorts;
    for (PortNode *lPort : GetPorts())
    {
        if (lPort->IsChunkPort())
        {
            lChunkPorts.push_back(lPort);
        }
    }
    Propagate(lChunkPorts, true);
}

const std::vector<uint8_t> *INodeMap::GetChunk(uint32_t aChunkId) const
{
    // Returns null while no chunk data is attached or when the ID has no copy. The pointer points
    // into mChunks, so the next AttachChunks or DetachChunks leaves it dangling.
    if (!mChunksAttached)
    {
        return nullptr;
    }
    const auto lFound = mChunks.find(aChunkId);
    return lFound != mChunks.end() ? &lFound->second : nullptr;
}

bool INodeMap::DeliverEvent(uint64_t aEventId, const uint8_t *aData, uint32_t aLength)
{
    std::vector<INode *> lPorts;
    for (PortNode *lPort : GetPorts())
    {
        if (lPort->IsEventPort() && lPort->GetEventId() == aEventId)
        {
            lPorts.push_back(lPort);
        }
    }
    // No matching event port means the data is not stored and nothing is invalidated.
    if (lPorts.empty())
    {
        return false;
    }
    std::vector<uint8_t> &lData = mEvents[aEventId];
    // Null data is stored as an empty buffer; otherwise aLength bytes are copied, replacing the
    // last data for this event ID.
    lData.assign(aData, aData + (aData != nullptr ? aLength : 0));
    Propagate(lPorts, true);
    return true;
}

const std::vector<uint8_t> *INodeMap::GetEventData(uint64_t aEventId) const
{
    // Returns null until an event with this ID reaches a matching port; the buffer then holds the
    // latest delivery.
    const auto lFound = mEvents.find(aEventId);
    return lFound != mEvents.end() ? &lFound->second : nullptr;
}

} // namespace TN_GENAPI_NS
