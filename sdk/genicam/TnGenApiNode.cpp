// The node base.
#include <algorithm>
#include <unordered_set>

#include "TnGenApiEnum.h"
#include "TnGenApiNode.h"
#include "TnGenApiNodeMap.h"
#include "TnGenApiText.h"

namespace TN_GENAPI_NS
{

bool ParseAccess(const std::string &aText, Access &aAccess)
{
    static const std::pair<const char *, Access> kModes[] = {
        {"RO", Access::RO}, {"WO", Access::WO}, {"RW", Access::RW}};
    return tn::genicam::LookupName(kModes, aText, aAccess);
}

void Fail(const std::string &aMessage)
{
    throw GenApiError(TN_GENERIC_ERROR, aMessage);
}

void FailDefinition(const std::string &aMessage)
{
    throw GenApiError(TN_GENICAM_XML_ERROR, aMessage);
}

const std::string *Element::GetAttribute(const std::string &aName) const
{
    for (const auto &lAttribute : mAttributes)
    {
        if (lAttribute.first == aName)
        {
            return &lAttribute.second;
        }
    }
    return nullptr;
}

// NI outweighs NA, and NA outweighs the rest. Otherwise a mode keeps reading only if both allow
// it, and writing the same way: Combine(RW, RO) gives RO, and Combine(WO, RO) shares neither and
// gives NA.
Access Combine(Access aFirst, Access aSecond)
{
    if (aFirst == Access::NI || aSecond == Access::NI)
    {
        return Access::NI;
    }
    if (aFirst == Access::NA || aSecond == Access::NA)
    {
        return Access::NA;
    }
    const bool lReadable =
        (aFirst == Access::RO || aFirst == Access::RW) && (aSecond == Access::RO || aSecond == Access::RW);
    const bool lWritable =
        (aFirst == Access::WO || aFirst == Access::RW) && (aSecond == Access::WO || aSecond == Access::RW);
    if (lReadable && lWritable)
    {
        return Access::RW;
    }
    if (lReadable)
    {
        return Access::RO;
    }
    return lWritable ? Access::WO : Access::NA;
}

// RO, NA and NI pass through unchanged, so locking an already read-only node changes nothing.
Access Lock(Access aAccess)
{
    switch (aAccess)
    {
    case Access::RW:
        return Access::RO;
    case Access::WO:
        return Access::NA;
    default:
        return aAccess;
    }
}

TnGenAccessMode ToAccessMode(Access aAccess)
{
    switch (aAccess)
    {
    case Access::NI:
        return TnGenAccessModeNotImplemented;
    case Access::NA:
        return TnGenAccessModeNotAvailable;
    case Access::WO:
        return TnGenAccessModeWriteOnly;
    case Access::RO:
        return TnGenAccessModeReadOnly;
    case Access::RW:
        return TnGenAccessModeReadWrite;
    }
    // Reached only for a value outside the five Access enumerators.
    return TnGenAccessModeUndefined;
}

DepthGuard::DepthGuard(INodeMap &aMap) : mMap(aMap)
{
    // Each outermost evaluation gets a budget of steps, so that definitions
    // that reuse each other many times over cannot stall a call.
    if (mMap.mDepth == 0)
    {
        // A step count that is not reset here would carry over from earlier, unrelated evaluations
        // and refuse them after enough calls.
        mMap.mSteps = 0;
    }
    // The step count is checked before mDepth is raised, so a failure here leaves mDepth as it
    // was.
    if (++mMap.mSteps > 1000000)
    {
        Fail("evaluating the feature takes too many steps (the definitions reuse each other too often)");
    }
    if (++mMap.mDepth > 256)
    {
        // A constructor that throws does not run its destructor, so this increment must be undone
        // here. Otherwise mDepth stays one too high, and the next outermost evaluation no longer
        // starts with a fresh step count.
        --mMap.mDepth;
        Fail("the feature definitions nest too deeply (a circular reference?)");
    }
}

DepthGuard::~DepthGuard()
{
    // Runs only for guards that were fully constructed, matching the single increment each of them
    // made.
    --mMap.mDepth;
}

// --- INode ------------------------------------------------------------------

INode::INode(INodeMap &aMap, NodeKind aKind, const std::string &aName)
    : mMap(aMap), mKind(aKind), mName(aName), mIndex(0), mNameSpace(TnGenNameSpaceCustom),
      mVisibility(TnGenVisibilityBeginner), mStreamable(false), mHasImposedAccess(false), mImposedAccess(Access::RW),
      mPollingTime(-1), mHidden(false), mCategory(nullptr), mAccess(Access::NI), mAccessStamp(0),
      mAccessOperation(0), mAccessVolatile(false), mAccessUnreachable(false)
{
}

INode::~INode() = default;

const char *INode::GetKindName() const
{
    switch (mKind)
    {
    case NodeKind::Node:
        return "Node";
    case NodeKind::Category:
        return "Category";
    case NodeKind::Integer:
        return "Integer";
    case NodeKind::IntReg:
        return "IntReg";
    case NodeKind::MaskedIntReg:
        return "MaskedIntReg";
    case NodeKind::Float:
        return "Float";
    case NodeKind::FloatReg:
        return "FloatReg";
    case NodeKind::Enumeration:
        return "Enumeration";
    case NodeKind::EnumEntry:
        return "EnumEntry";
    case NodeKind::Boolean:
        return "Boolean";
    case NodeKind::Command:
        return "Command";
    case NodeKind::String:
        return "String";
    case NodeKind::StringReg:
        return "StringReg";
    case NodeKind::Register:
        return "Register";
    case NodeKind::IntSwissKnife:
        return "IntSwissKnife";
    case NodeKind::SwissKnife:
        return "SwissKnife";
    case NodeKind::Converter:
        return "Converter";
    case NodeKind::IntConverter:
        return "IntConverter";
    case NodeKind::Port:
        return "Port";
    case NodeKind::ConfRom:
        return "ConfRom";
    case NodeKind::TextDesc:
        return "TextDesc";
    case NodeKind::IntKey:
        return "IntKey";
    case NodeKind::AdvFeatureLock:
        return "AdvFeatureLock";
    case NodeKind::SmartFeature:
        return "SmartFeature";
    case NodeKind::DcamLock:
        return "DcamLock";
    }
    // Reached only for a value outside NodeKind; it gives the plain kind name.
    return "Node";
}

namespace
{
// Elements a node can do without: a malformed one leaves the default.
bool IsOptionalElement(const std::string &aName)
{
    // Looked up by exact, case-sensitive name. A kind-specific element missing from this set makes
    // the node faulty when it is malformed.
    static const std::unordered_set<std::string> kOptional = {"ToolTip",
                                                              "Description",
                                                              "DisplayName",
                                                              "Visibility",
                                                              "pIsImplemented",
                                                              "pIsAvailable",
                                                              "pIsLocked",
                                                              "ImposedAccessMode",
                                                              "pInvalidator",
                                                              "pSelected",
                                                              "Streamable",
                                                              "PollingTime",
                                                              "Representation",
                                                              "Unit",
                                                              "Sign",
                                                              "Endianess",
                                                              "AccessMode",
                                                              "Cachable",
                                                              "Slope",
                                                              "DisplayNotation",
                                                              "DisplayPrecision",
                                                              "IsLinear",
                                                              "IsSelfClearing",
                                                              "Min",
                                                              "Max",
                                                              "Inc",
                                                              "pMin",
                                                              "pMax",
                                                              "pInc",
                                                              "OnValue",
                                                              "OffValue",
                                                              "pFeature",
                                                              "pAlias",
                                                              "pCastAlias",
                                                              "pError",
                                                              "pValueCopy",
                                                              "EnumEntry",
                                                              "Timeout",
                                                              "MergePriority",
                                                              "EventID"};
    return kOptional.count(aName) != 0;
}
} // namespace

void INode::Define(Element aElement)
{
    // Apply runs before the move because it reads aElement. The element is recorded even when
    // Apply only warned or marked the node faulty.
    Apply(aElement, nullptr);
    mDefinition.push_back(std::move(aElement));
}

void INode::DefineShared(const std::shared_ptr<const Element> &aElement)
{
    // Apply gets the shared pointer itself, so the texts it keeps can share ownership of the whole
    // element instead of copying them.
    Apply(*aElement, &aElement);
    mSharedDefinition.push_back(aElement);
}

void INode::Apply(const Element &aElement, const std::shared_ptr<const Element> *aShared)
{
    // The texts a user interface shows are kept as they are, or shared.
    std::shared_ptr<const std::string> *lText = aElement.Is("ToolTip")       ? &mToolTip
                                                : aElement.Is("Description") ? &mDescription
                                                : aElement.Is("DisplayName") ? &mDisplayName
                                                                             : nullptr;
    if (lText != nullptr)
    {
        *lText = aShared != nullptr ? std::shared_ptr<const std::string>(*aShared, &aElement.mText)
                                    : std::make_shared<const std::string>(aElement.mText);
        // Texts go straight to the node and never reach ApplyElement, so they cannot fail.
        return;
    }
    // Elements the engine does not know are kept in the definition only.
    try
    {
        // The result is ignored: false only means no kind knows the element, which is not an
        // error.
        ApplyElement(aElement);
    }
    catch (const LimitError &)
    {
        // LimitError derives from GenApiError, so this clause must come first. Swapped, a limit
        // failure would be turned into a warning or a faulty node instead of refusing the whole
        // description.
        throw;
    }
    catch (const GenApiError &lError)
    {
        if (IsOptionalElement(aElement.mName))
        {
            Warn(std::string(lError.what()) + "; the default applies");
        }
        else
        {
            MarkFaulty(lError.what());
        }
    }
}

void INode::DefineAttribute(const std::string &aName, const std::string &aValue)
{
    // Every attribute is recorded in order, duplicates included. Only NameSpace is interpreted,
    // and a later valid NameSpace replaces an earlier one.
    mAttributes.emplace_back(aName, aValue);
    if (aName == "NameSpace")
    {
        if (aValue == "Standard")
        {
            mNameSpace = TnGenNameSpaceStandard;
        }
        else if (aValue == "Custom")
        {
            mNameSpace = TnGenNameSpaceCustom;
        }
        else
        {
            Warn("NameSpace '" + aValue + "' is neither Standard nor Custom; the default applies");
        }
    }
}

void INode::Warn(const std::string &aMessage) const
{
    const std::string lPrefix = Describe();
    // Messages already built with Describe() at their start, as FailDefinition messages are, are
    // not prefixed a second time.
    mMap.AddWarning(aMessage.compare(0, lPrefix.size(), lPrefix) == 0 ? aMessage : lPrefix + ": " + aMessage);
}

void INode::MarkFaulty(const std::string &aFault)
{
    // Only the first fault is kept and warned about; later calls change nothing, so one broken
    // node gives a single warning.
    if (mFault.empty())
    {
        const std::string lPrefix = Describe();
        mFault = aFault.compare(0, lPrefix.size(), lPrefix) == 0 ? aFault : lPrefix + ": " + aFault;
        mMap.AddWarning(mFault + "; the node fails wherever it is used");
    }
}

std::string INode::Describe() const
{
    return std::string(GetKindName()) + " '" + mName + "'";
}

int64_t INode::ParseInteger(const Element &aElement) const
{
    int64_t lValue = 0;
    // lValue is returned only when the text parsed; otherwise FailDefinition throws with the
    // element's name and text.
    if (!tn::genicam::ParseIntegerText(aElement.mText, lValue))
    {
        FailDefinition(Describe() + ": " + aElement.mName + " '" + aElement.mText + "' is not an integer");
    }
    return lValue;
}

double INode::ParseFloat(const Element &aElement) const
{
    double lValue = 0;
    if (!tn::genicam::ParseFloatText(aElement.mText, lValue))
    {
        FailDefinition(Describe() + ": " + aElement.mName + " '" + aElement.mText + "' is not a number");
    }
    return lValue;
}

bool INode::ParseYesNo(const Element &aElement) const
{
    // Exact, case-sensitive match: "yes" fails. FailDefinition never returns, so no return follows
    // it.
    if (aElement.mText == "Yes")
    {
        return true;
    }
    if (aElement.mText == "No")
    {
        return false;
    }
    FailDefinition(Describe() + ": " + aElement.mName + " '" + aElement.mText + "' is neither Yes nor No");
}

void INode::SetRef(NodeRef &aRef, const Element &aElement) const
{
    // An empty reference is refused at definition time rather than left for Finalize to resolve.
    if (aElement.mText.empty())
    {
        FailDefinition(Describe() + ": " + aElement.mName + " names no node");
    }
    aRef.mName = aElement.mText;
    // Clearing mNode means a name set again must be resolved anew. A second element of the same
    // name replaces the first name.
    aRef.mNode = nullptr;
}

void INode::CheckInterface(const NodeRef &aRef, const char *aWhat, std::initializer_list<InterfaceKind> aKinds) const
{
    // A missing node fails by itself where it is read.
    if (aRef.mNode == nullptr || aRef.mNode->IsMissing())
    {
        return;
    }
    const InterfaceKind lKind = aRef.mNode->GetInterface();
    if (std::find(aKinds.begin(), aKinds.end(), lKind) == aKinds.end())
    {
        FailDefinition(Describe() + ": " + aWhat + " names " + aRef.mNode->Describe() + ", which cannot serve there");
    }
}

bool INode::ApplyElement(const Element &aElement)
{
    // Single references and constants are overwritten by a repeated element; pInvalidator,
    // pSelected and pValueCopy accumulate one entry per element. Derived kinds try their own
    // elements first and then fall back to this method.
    if (aElement.Is("Visibility"))
    {
        static const std::pair<const char *, TnGenVisibility> kLevels[] = {{"Beginner", TnGenVisibilityBeginner},
                                                                           {"Expert", TnGenVisibilityExpert},
                                                                           {"Guru", TnGenVisibilityGuru},
                                                                           {"Invisible", TnGenVisibilityInvisible}};
        if (!tn::genicam::LookupName(kLevels, aElement.mText, mVisibility))
        {
            FailDefinition(Describe() + ": unknown Visibility '" + aElement.mText + "'");
        }
    }
    else if (aElement.Is("pIsImplemented"))
    {
        SetRef(mIsImplemented, aElement);
    }
    else if (aElement.Is("pIsAvailable"))
    {
        SetRef(mIsAvailable, aElement);
    }
    else if (aElement.Is("pIsLocked"))
    {
        SetRef(mIsLocked, aElement);
    }
    else if (aElement.Is("ImposedAccessMode"))
    {
        if (!ParseAccess(aElement.mText, mImposedAccess))
        {
            FailDefinition(Describe() + ": ImposedAccessMode '" + aElement.mText + "' is none of RO, WO, RW");
        }
        // Set only after the text parsed, so a malformed ImposedAccessMode leaves the node without
        // an imposed mode.
        mHasImposedAccess = true;
    }
    else if (aElement.Is("pInvalidator"))
    {
        mInvalidators.emplace_back();
        SetRef(mInvalidators.back(), aElement);
    }
    else if (aElement.Is("pSelected"))
    {
        mSelected.emplace_back();
        SetRef(mSelected.back(), aElement);
    }
    else if (aElement.Is("Streamable"))
    {
        mStreamable = ParseYesNo(aElement);
    }
    else if (aElement.Is("PollingTime"))
    {
        mPollingTime = ParseInteger(aElement);
    }
    else if (aElement.Is("pAlias"))
    {
        SetRef(mAlias, aElement);
    }
    else if (aElement.Is("pCastAlias"))
    {
        SetRef(mCastAlias, aElement);
    }
    else if (aElement.Is("pError"))
    {
        SetRef(mError, aElement);
    }
    else if (aElement.Is("pValueCopy"))
    {
        // Built locally and appended only after SetRef succeeded, so an empty pValueCopy adds no
        // entry.
        NodeRef lCopy;
        SetRef(lCopy, aElement);
        mValueCopies.push_back(lCopy);
    }
    else
    {
        return false;
    }
    return true;
}

void INode::CollectReferences(std::vector<NodeRef *> &aReferences)
{
    // Only the predicates that name a node are added; derived kinds add their own references and
    // then call this.
    for (NodeRef *lRef : {&mIsImplemented, &mIsAvailable, &mIsLocked})
    {
        if (lRef->IsSet())
        {
            aReferences.push_back(lRef);
        }
    }
}

void INode::CollectAllReferences(std::vector<NodeRef *> &aValues, std::vector<NodeRef *> &aInvalidators,
                                 std::vector<NodeRef *> &aSelected, std::vector<NodeRef *> &aFeatures,
                                 std::vector<NodeRef *> &aOptional)
{
    // The virtual CollectReferences supplies the kind's value references as well as the
    // predicates. The pointers point into this node's members and vectors, so they stay valid only
    // while those vectors are not resized.
    CollectReferences(aValues);
    for (NodeRef &lRef : mInvalidators)
    {
        aInvalidators.push_back(&lRef);
    }
    for (NodeRef &lRef : mSelected)
    {
        aSelected.push_back(&lRef);
    }
    CollectFeatures(aFeatures);
    for (NodeRef *lRef : {&mAlias, &mCastAlias, &mError})
    {
        if (lRef->IsSet())
        {
            aOptional.push_back(lRef);
        }
    }
    for (NodeRef &lRef : mValueCopies)
    {
        aOptional.push_back(&lRef);
    }
}

// --- Access ---------------------------------------------------------------------

bool AccessScan::Scan(const NodeRef &aRef, bool aLeaveOutFaults, Access &aAccess)
{
    INode *lNode = aRef.mNode;
    // Once a not-implemented node was found, later nodes cannot change the outcome and are
    // skipped. With aLeaveOutFaults false, a faulty node reaches GetAccess, which throws its
    // fault.
    if (lNode == nullptr || mNotImplemented || (aLeaveOutFaults && (lNode->IsMissing() || lNode->IsFaulty())))
    {
        return false;
    }
    aAccess = lNode->GetAccess();
    // Volatility is inherited even from a node whose access is usable, since that access may
    // change with the next operation.
    mVolatile = mVolatile || lNode->IsAccessVolatile();
    if (aAccess == Access::NI)
    {
        mNotImplemented = true;
    }
    else if (aAccess == Access::NA)
    {
        mNotAvailable = true;
        // Unreachability is taken only from nodes that are not available.
        mUnreachable = mUnreachable || lNode->IsUnreachable();
    }
    return true;
}

void AccessScan::DependOn(INode &aNode)
{
    // Records only volatility; the node's access itself does not enter the outcome.
    mVolatile = mVolatile || aNode.IsAccessVolatile();
}

void AccessScan::ValueRead(INode &aNode)
{
    if (mVolatile)
    {
        // Already volatile: reading the cache state again cannot change the result.
        return;
    }
    try
    {
        mVolatile = !aNode.IsCached();
    }
    catch (const GenApiError &)
    {
        // A node whose cache state cannot be determined counts as read afresh.
        mVolatile = true;
    }
}

void AccessScan::Input(const NodeRef &aRef)
{
    Access lAccess;
    // The result is ignored: Scan already flagged NI or NA, and an input's WO or RO does not
    // restrict the value's access.
    Scan(aRef, true, lAccess);
}

void AccessScan::Read(const NodeRef &aRef)
{
    Access lAccess;
    // A write-only decider cannot be read, so the node is not available; for example, a WO
    // pIsLocked makes the node NA.
    if (Scan(aRef, false, lAccess) && lAccess == Access::WO)
    {
        mNotAvailable = true;
    }
}

void AccessScan::Value(const NodeRef &aRef)
{
    Access lAccess;
    if (Scan(aRef, false, lAccess))
    {
        Value(lAccess);
    }
}

void AccessScan::Value(Access aAccess)
{
    // mBase starts at RW and narrows with each call: Value(RO) and then Value(WO) give Combine(RO,
    // WO), which is NA.
    if (aAccess == Access::NI)
    {
        mNotImplemented = true;
    }
    else if (aAccess == Access::NA)
    {
        mNotAvailable = true;
    }
    else
    {
        mBase = Combine(mBase, aAccess);
    }
}

namespace
{
bool IsReadableAccess(Access aAccess)
{
    return aAccess == Access::RO || aAccess == Access::RW;
}
} // namespace

Access INode::GetAccess()
{
    if (!mFault.empty())
    {
        // A faulty node fails every access query with its fault, and with the XML error code.
        throw GenApiError(TN_GENICAM_XML_ERROR, mFault);
    }
    // The cached access holds while the map's access stamp is unchanged. When it rests on an
    // uncached value, it also needs the same operation.
    if (mAccessStamp == mMap.GetAccessStamp() && (!mAccessVolatile || mAccessOperation == mMap.GetOperation()))
    {
        return mAccess;
    }
    // Counts this evaluation, since the scans below call GetAccess on the referenced nodes
    // recursively.
    DepthGuard lGuard(mMap);
    AccessScan lScan;
    // The predicates' own access is scanned before any of their values is read, so an unreadable
    // predicate yields NI or NA without being read.
    lScan.Read(mIsImplemented);
    lScan.Read(mIsAvailable);
    lScan.Read(mIsLocked);
    ScanAccess(lScan);
    // Reads a predicate, then notes whether it was served from cache; a predicate read afresh
    // makes the result volatile.
    const auto lHolds = [&](const NodeRef &aPredicate) {
        const bool lValue = RefBool(aPredicate);
        lScan.ValueRead(*aPredicate.mNode);
        return lValue;
    };
    Access lAccess = Access::NI;
    // A false pIsImplemented outweighs what is not available.
    if (lScan.IsNotImplemented() || (mIsImplemented.mNode != nullptr &&
                                     IsReadableAccess(mIsImplemented.mNode->GetAccess()) && !lHolds(mIsImplemented)))
    {
        lAccess = Access::NI;
    }
    else if (lScan.IsNotAvailable() || (mIsAvailable.mNode != nullptr && !lHolds(mIsAvailable)))
    {
        lAccess = Access::NA;
    }
    else
    {
        lAccess = lScan.GetBase();
        // The lock applies before ImposedAccessMode. For example, base RW locked gives RO, and an
        // imposed WO then gives Combine(RO, WO), which is NA.
        if (mIsLocked.mNode != nullptr && lHolds(mIsLocked))
        {
            lAccess = Lock(lAccess);
        }
        if (mHasImposedAccess)
        {
            lAccess = Combine(lAccess, mImposedAccess);
        }
    }
    // When an evaluation throws, nothing below runs and the previous cached access stays as it
    // was.
    mAccess = lAccess;
    mAccessStamp = mMap.GetAccessStamp();
    mAccessOperation = mMap.GetOperation();
    mAccessVolatile = lScan.IsVolatile();
    // Kept only for NA, so IsUnreachable never reports true for a node that is otherwise
    // accessible.
    mAccessUnreachable = lAccess == Access::NA && lScan.IsUnreachable();
    return lAccess;
}

bool INode::IsImplemented()
{
    return GetAccess() != Access::NI;
}

bool INode::IsAvailable()
{
    const Access lAccess = GetAccess();
    // Both NI and NA count as not available.
    return lAccess != Access::NI && lAccess != Access::NA;
}

bool INode::IsReadable()
{
    const Access lAccess = GetAccess();
    return lAccess == Access::RO || lAccess == Access::RW;
}

bool INode::IsWritable()
{
    const Access lAccess = GetAccess();
    return lAccess == Access::WO || lAccess == Access::RW;
}

namespace
{
// Fails for a node that is not implemented or not available.
void CheckPresent(const INode &aNode, Access aAccess)
{
    // Throws for NI and NA only and returns for WO, RO and RW.
    if (aAccess == Access::NI)
    {
        Fail(aNode.Describe() + " is not implemented");
    }
    if (aAccess == Access::NA)
    {
        // Not available because the device cannot be reached: the port's
        // answer (a controller's TN_NOT_CONNECTED), which a program that
        // connects again looks for.
        const TnResult lReach = aNode.IsUnreachable() ? aNode.GetNodeMap().GetReachability() : TnResult(TN_OK);
        if (!lReach.IsOK())
        {
            const TnString lWhy = lReach.GetDescription();
            const char *lText = lWhy.GetAscii();
            // The port's own code is thrown rather than TN_GENERIC_ERROR, so callers can tell a
            // lost connection apart. The port's description is appended only when it is non-empty.
            throw GenApiError(lReach.GetCode(), aNode.Describe() + " is not available" +
                                                    (lText != nullptr && *lText != '\0' ? std::string(": ") + lText
                                                                                         : std::string()));
        }
        Fail(aNode.Describe() + " is not available");
    }
}
} // namespace

void INode::CheckReadable()
{
    const Access lAccess = GetAccess();
    if (lAccess == Access::RO || lAccess == Access::RW)
    {
        return;
    }
    CheckPresent(*this, lAccess);
    // Reached only for WO, since CheckPresent already threw for NI and NA.
    Fail(Describe() + " is not readable");
}

void INode::CheckWritable()
{
    const Access lAccess = GetAccess();
    if (lAccess == Access::WO || lAccess == Access::RW)
    {
        return;
    }
    CheckPresent(*this, lAccess);
    // Say why it is read-only when a lock is the reason.
    DepthGuard lGuard(mMap);
    int lSteps = 0;
    // Follows the pValue chain for at most 64 nodes, so a cycle of targets still ends. For
    // example, a Boolean whose Integer target is locked fails with "is locked (through Integer
    // '…')".
    for (INode *lNode = this; lNode != nullptr && lSteps < 64; lNode = lNode->GetValueTarget(), ++lSteps)
    {
        // The lock's value is read only when the lock is readable, so an unreadable lock is not
        // read.
        if (lNode->mIsLocked.mNode != nullptr && lNode->mIsLocked.mNode->IsReadable() &&
            lNode->RefBool(lNode->mIsLocked))
        {
            Fail(Describe() + " is locked" + (lNode == this ? std::string() : " (through " + lNode->Describe() + ")"));
        }
    }
    // Reached for a read-only node with no true lock along its chain, for example one whose
    // ImposedAccessMode is RO.
    Fail(Describe() + " is not writable");
}

int64_t INode::RefInt(const NodeRef &aRef)
{
    DepthGuard lGuard(mMap);
    // aRef must be resolved: mNode is dereferenced without a null check.
    return aRef.mNode->GetInt();
}

bool INode::RefBool(const NodeRef &aRef)
{
    DepthGuard lGuard(mMap);
    return aRef.mNode->GetBool();
}

void INode::CheckDeviceError()
{
    INode *lError = mError.mNode;
    if (lError == nullptr)
    {
        return;
    }
    // The device sets the error while it handles the write: read it afresh.
    mMap.DropCaches(*lError);
    DepthGuard lGuard(mMap);
    if (!lError->IsReadable())
    {
        // An error node that cannot be read is not treated as an error report.
        return;
    }
    const bool lEnumeration = lError->GetInterface() == InterfaceKind::Enumeration;
    // An enumeration's raw value is used as the code rather than GetInt.
    const int64_t lCode = lEnumeration ? static_cast<EnumerationNode *>(lError)->GetRawValue() : lError->GetInt();
    // Zero means the device reported no error.
    if (lCode == 0)
    {
        return;
    }
    std::string lWhat = "error " + std::to_string(lCode);
    if (lEnumeration)
    {
        // Without a matching entry the message stays numeric, for example "error 3". With an entry
        // it shows the symbolic name and its Description, or its ToolTip when there is no
        // Description.
        if (const EnumEntryNode *lEntry = static_cast<EnumerationNode *>(lError)->FindEntry(lCode))
        {
            lWhat = lEntry->GetSymbolic();
            const std::string &lText =
                !lEntry->GetDescription().empty() ? lEntry->GetDescription() : lEntry->GetToolTip();
            if (!lText.empty())
            {
                lWhat += " (" + lText + ")";
            }
        }
    }
    Fail(Describe() + ": the device reports " + lWhat);
}

void INode::CheckIntRange(int64_t aValue)
{
    const int64_t lMinimum = GetIntMin();
    const int64_t lMaximum = GetIntMax();
    if (aValue < lMinimum || aValue > lMaximum)
    {
        Fail(Describe() + ": " + std::to_string(aValue) + " is outside the range " + std::to_string(lMinimum) + " to " +
             std::to_string(lMaximum));
    }
    const int64_t lIncrement = GetIntInc();
    // Increments of 1 or less skip the check.
    if (lIncrement > 1)
    {
        // 128-bit math because aValue - lMinimum can overflow int64, for example INT64_MAX - (-1).
        // With minimum 2 and increment 4, the value 10 passes (offset 8) and 11 fails.
        const __int128 lOffset = static_cast<__int128>(aValue) - lMinimum;
        if (lOffset % lIncrement != 0)
        {
            Fail(Describe() + ": " + std::to_string(aValue) + " does not fit the increment " +
                 std::to_string(lIncrement) + " from " + std::to_string(lMinimum));
        }
    }
}

void INode::CheckFloatRange(double aValue)
{
    // True only for NaN; both range comparisons below are false for NaN, so NaN would pass them.
    if (aValue != aValue)
    {
        Fail(Describe() + ": the value is not a number");
    }
    const double lMinimum = GetFloatMin();
    const double lMaximum = GetFloatMax();
    // Floats are checked against the range only, with no increment.
    if (aValue < lMinimum || aValue > lMaximum)
    {
        Fail(Describe() + ": " + tn::genicam::FormatFloat(aValue) + " is outside the range " +
             tn::genicam::FormatFloat(lMinimum) + " to " + tn::genicam::FormatFloat(lMaximum));
    }
}

bool INode::IsCached()
{
    // The guard stops the recursion on circular references.
    DepthGuard lGuard(mMap);
    for (INode *lReference : mReferences)
    {
        // Port references are skipped, and a node with no references counts as cached.
        if (lReference->GetInterface() != InterfaceKind::Port && !lReference->IsCached())
        {
            return false;
        }
    }
    return true;
}

// --- IntValueNode: Enumeration, Boolean, Command --------------------------------

bool IntValueNode::ApplyElement(const Element &aElement)
{
    // Value and pValue are tried first; every other element falls through to the base elements.
    return ApplyValue(aElement, "Value", "pValue", mValue) || INode::ApplyElement(aElement);
}

void IntValueNode::CollectReferences(std::vector<NodeRef *> &aReferences)
{
    // The pValue reference comes before the predicates.
    CollectValue(mValue, aReferences);
    INode::CollectReferences(aReferences);
}

void IntValueNode::Validate()
{
    if (!mValue.IsSet())
    {
        // A node with neither a constant Value nor a pValue cannot produce a value.
        FailDefinition(Describe() + " has neither Value nor pValue");
    }
    // A constant Value leaves mRef.mNode null, so this check passes for it.
    CheckInterface(mValue.mRef, "pValue", {InterfaceKind::Integer});
}

} // namespace TN_GENAPI_NS
