// The public parameter classes over the engine's nodes.
#include "TnGenParameter.h"

#include <string.h>

#include "TnGenApi.h"
#include "TnGenParameterState.h"
#include "TnText.h"

using tn::genicam::RunOnNode;
using TnGenApi::Access;
using TnGenApi::EnumEntryNode;
using TnGenApi::EnumerationNode;
using TnGenApi::GenApiError;
using TnGenApi::INode;
using TnGenApi::InterfaceKind;

namespace
{
// Builds the SDK string from the engine's std::string through its C-string form; the getters below
// all pass engine text through here.
TnString FromUtf8(const std::string &aText)
{
    return TnString(aText.c_str());
}

// Builds a TN_INVALID_PARAMETER result with aWhat as its message, for argument checks made before
// any node is touched.
TnResult Invalid(const char *aWhat)
{
    return TnResult(TN_INVALID_PARAMETER, TnString(aWhat));
}

// Whether a user interface at aVisibility shows the node.
bool IsShownAt(const INode &aNode, TnGenVisibility aVisibility)
{
    // Compares the two levels by their integer values: a node is shown when its level is at or
    // below the one asked for, so a node at level 1 is shown when asked at level 2 but not at
    // level 0.
    return static_cast<int>(aNode.GetVisibility()) <= static_cast<int>(aVisibility);
}

// A Boolean of a node that belongs to no parameter (an enumeration entry, a
// category), read under its node map's lock; aValue stays on failure.
TnResult GetNodeFlag(INode *aNode, bool (INode::*aFlag)(), bool &aValue)
{
    // The read goes into a local first so that a failed operation never writes a partial or
    // default value into aValue.
    bool lValue = false;
    // RunOnNode locks the node's map around the read and turns anything thrown into the returned
    // result.
    const TnResult lResult = RunOnNode(aNode, [&]() { lValue = (aNode->*aFlag)(); });
    if (lResult.IsOK())
    {
        aValue = lValue;
    }
    return lResult;
}

// Checks a register transfer's buffer and length, then runs aTransfer under
// the lock; transfers never reach past the register.
template <typename Copy>
TnResult Transfer(tn::genicam::ParameterArrayState &aState, INode &aNode, const void *aBuffer, int64_t aLength,
                  Copy aTransfer)
{
    // A negative length is refused, and a null buffer is accepted only with length zero, where
    // nothing is copied.
    if (aLength < 0 || (aBuffer == nullptr && aLength != 0))
    {
        return Invalid("a null buffer or a negative length");
    }
    // The register's length is read inside the operation, so the check compares against its length
    // at the moment of the transfer.
    return aState.Run([&]() {
        const int64_t lLength = aNode.GetLength();
        // A request longer than the register throws, and the operation ends with
        // TN_INVALID_PARAMETER; a shorter one is allowed, so asking 4 bytes of an 8-byte register
        // transfers 4.
        if (aLength > lLength)
        {
            throw GenApiError(TN_INVALID_PARAMETER, aNode.GetName() + " holds " + std::to_string(lLength) +
                                                        " bytes, fewer than " + std::to_string(aLength));
        }
        // A zero length passes every check and succeeds without calling aTransfer at all.
        if (aLength > 0)
        {
            aTransfer(static_cast<size_t>(aLength));
        }
    });
}

// The position of an entry node among an enumeration's entries.
size_t EntryIndex(INode *aEnumeration, const EnumEntryNode *aEntry)
{
    // aEnumeration must be an enumeration node; the cast is not checked.
    const auto &lEntries = static_cast<EnumerationNode *>(aEnumeration)->GetEntries();
    for (size_t lIndex = 0; lIndex < lEntries.size(); ++lIndex)
    {
        if (lEntries[lIndex] == aEntry)
        {
            return lIndex;
        }
    }
    // The entry count stands for "not found", including for a null aEntry; callers test the index
    // against the size. TnGenEnum built its wrappers from the same GetEntries list in the same
    // order, so this index also picks the matching wrapper.
    return lEntries.size();
}
} // namespace

// --- TnGenParameter -------------------------------------------------------------

TnGenParameter::TnGenParameter(TN_GENAPI_NS::INode *aNode) : mNode(aNode), mArrayState(nullptr), mUpdatesEnabled(true)
{
}

TnGenParameter::~TnGenParameter() = default;

// Runs aBody as a lambda capturing by reference inside the array state's Run, which yields the
// TnResult the callers return; TN_GET builds on it.
#define TN_RUN(aBody) mArrayState->Run([&]() { aBody; })

// Reads a value into aOut only when the operation succeeds.
#define TN_GET(aType, aOut, aExpression) \
    aType lValue{}; \
    const TnResult lResult = TN_RUN(lValue = (aExpression)); \
    if (lResult.IsOK()) \
    { \
        aOut = lValue; \
    } \
    return lResult

// Names, texts, namespace and visibility are read straight from the node without TN_RUN, and these
// getters always report success.
TnResult TnGenParameter::GetName(TnString &aName) const
{
    TN_CALL_INSIDE(mArrayState);
    aName = FromUtf8(mNode->GetName());
    return TnResult();
}

TnResult TnGenParameter::GetDisplayName(TnString &aDisplayName) const
{
    TN_CALL_INSIDE(mArrayState);
    aDisplayName = FromUtf8(mNode->GetDisplayName());
    return TnResult();
}

TnResult TnGenParameter::GetToolTip(TnString &aToolTip) const
{
    TN_CALL_INSIDE(mArrayState);
    aToolTip = FromUtf8(mNode->GetToolTip());
    return TnResult();
}

TnResult TnGenParameter::GetDescription(TnString &aDescription) const
{
    TN_CALL_INSIDE(mArrayState);
    aDescription = FromUtf8(mNode->GetDescription());
    return TnResult();
}

TnResult TnGenParameter::GetCategory(TnString &aCategory) const
{
    TN_CALL_INSIDE(mArrayState);
    INode *lCategory = mNode->GetCategory();
    // A node with no category gives an empty name and still succeeds.
    aCategory = FromUtf8(lCategory != nullptr ? lCategory->GetName() : std::string());
    return TnResult();
}

TnResult TnGenParameter::ToString(TnString &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    std::string lValue;
    // The value's text goes through TN_RUN, so aValue is only replaced when the node could produce
    // it.
    const TnResult lResult = TN_RUN(lValue = mNode->ToString());
    if (lResult.IsOK())
    {
        aValue = FromUtf8(lValue);
    }
    return lResult;
}

TnResult TnGenParameter::FromString(const TnString &aValue)
{
    TN_CALL_INSIDE(mArrayState);
    // Null text is refused before it is converted or any node is touched.
    if (aValue.GetAscii() == nullptr)
    {
        return Invalid("the text is null");
    }
    const std::string lValue = tn::ToString(aValue);
    // Parsing the text, and any refusal of it, is left to the node; whatever it throws comes back
    // through TN_RUN as the result.
    return TN_RUN(mNode->FromString(lValue));
}

TnResult TnGenParameter::GetType(TnGenType &aType) const
{
    TN_CALL_INSIDE(mArrayState);
    // Maps the node's interface onto the SDK's type; every other interface, ports included, gives
    // TnGenTypeUndefined, and the call always succeeds.
    switch (mNode->GetInterface())
    {
    case InterfaceKind::Integer:
        aType = TnGenTypeInteger;
        break;
    case InterfaceKind::Float:
        aType = TnGenTypeFloat;
        break;
    case InterfaceKind::Enumeration:
        aType = TnGenTypeEnum;
        break;
    case InterfaceKind::Boolean:
        aType = TnGenTypeBoolean;
        break;
    case InterfaceKind::String:
        aType = TnGenTypeString;
        break;
    case InterfaceKind::Command:
        aType = TnGenTypeCommand;
        break;
    case InterfaceKind::Register:
        aType = TnGenTypeRegister;
        break;
    default:
        aType = TnGenTypeUndefined;
        break;
    }
    return TnResult();
}

TnResult TnGenParameter::GetNameSpace(TnGenNameSpace &aNameSpace) const
{
    TN_CALL_INSIDE(mArrayState);
    aNameSpace = mNode->GetNameSpace();
    return TnResult();
}

TnResult TnGenParameter::GetVisibility(TnGenVisibility &aVisibility) const
{
    TN_CALL_INSIDE(mArrayState);
    aVisibility = mNode->GetVisibility();
    return TnResult();
}

TnResult TnGenParameter::IsVisible(TnGenVisibility aVisibility, bool &aVisible) const
{
    TN_CALL_INSIDE(mArrayState);
    // See IsShownAt: true when the node's level is at or below aVisibility.
    aVisible = IsShownAt(*mNode, aVisibility);
    return TnResult();
}

TnResult TnGenParameter::IsValueCached(bool &aCached) const
{
    TN_CALL_INSIDE(mArrayState);
    // Unlike the static properties, this flag and the access flags below are read through TN_RUN,
    // so a failure is reported and leaves the output unchanged.
    TN_GET(bool, aCached, mNode->IsCached());
}

TnResult TnGenParameter::IsPersistent(bool &aPersistent) const
{
    TN_CALL_INSIDE(mArrayState);
    // Answers with the node's streamable flag, the same value IsStreamable gives.
    aPersistent = mNode->IsStreamable();
    return TnResult();
}

TnResult TnGenParameter::IsImplemented(bool &aImplemented) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(bool, aImplemented, mNode->IsImplemented());
}

TnResult TnGenParameter::IsAvailable(bool &aAvailable) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(bool, aAvailable, mNode->IsAvailable());
}

TnResult TnGenParameter::IsWritable(bool &aWritable) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(bool, aWritable, mNode->IsWritable());
}

TnResult TnGenParameter::IsReadable(bool &aReadable) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(bool, aReadable, mNode->IsReadable());
}

TnResult TnGenParameter::IsStreamable(bool &aStreamable) const
{
    TN_CALL_INSIDE(mArrayState);
    aStreamable = mNode->IsStreamable();
    return TnResult();
}

TnResult TnGenParameter::IsSelector(bool &aSelector) const
{
    TN_CALL_INSIDE(mArrayState);
    // A parameter counts as a selector when it selects at least one node.
    aSelector = !mNode->GetSelected().empty();
    return TnResult();
}

TnResult TnGenParameter::GetSelectedParameters(TnGenParameterList &aList) const
{
    TN_CALL_INSIDE(mArrayState);
    // Cleared first so the list holds only this call's result; Add also resets its iteration
    // position.
    aList.Clear();
    for (INode *lNode : mNode->GetSelected())
    {
        // Selected nodes without a parameter of their own (hidden nodes, categories, enumeration
        // entries) are left out, so the list can be shorter than the node's selected set.
        if (TnGenParameter *lParameter = mArrayState->ParameterOf(lNode))
        {
            aList.Add(lParameter);
        }
    }
    return TnResult();
}

TnResult TnGenParameter::GetSelectingParameters(TnGenParameterList &aList) const
{
    TN_CALL_INSIDE(mArrayState);
    aList.Clear();
    // Same as GetSelectedParameters, over the nodes that select this one.
    for (INode *lNode : mNode->GetSelecting())
    {
        if (TnGenParameter *lParameter = mArrayState->ParameterOf(lNode))
        {
            aList.Add(lParameter);
        }
    }
    return TnResult();
}

TN_GENAPI_NS::INode *TnGenParameter::GetNode()
{
    TN_CALL_INSIDE(mArrayState);
    // Hands out the raw engine node; using it directly bypasses the locking that TN_RUN provides.
    return mNode;
}

TnResult TnGenParameter::RegisterEventSink(TnGenEventSink *aEventSink)
{
    TN_CALL_INSIDE(mArrayState);
    // A null sink is refused and registering a sink twice has no further effect, so it is called
    // once per change.
    return mArrayState->RegisterSink(*this, aEventSink);
}

TnResult TnGenParameter::UnregisterEventSink(TnGenEventSink *aEventSink)
{
    TN_CALL_INSIDE(mArrayState);
    // Returns NOT_FOUND for a sink that is not registered; otherwise waits until no other thread
    // is inside a call to it.
    return mArrayState->UnregisterSink(*this, aEventSink);
}

bool TnGenParameter::GetUpdatesEnabled()
{
    TN_CALL_INSIDE(mArrayState);
    // Read under the array state's sink mutex, the same lock Notify holds while it checks the
    // flag.
    return mArrayState->GetUpdatesEnabled(*this);
}

void TnGenParameter::SetUpdatesEnabled(bool aEnabled)
{
    TN_CALL_INSIDE(mArrayState);
    // While false, Notify skips this parameter and its sinks hear of no change; changes made
    // meanwhile are not replayed on re-enabling.
    mArrayState->SetUpdatesEnabled(*this, aEnabled);
}

// --- Typed parameters -------------------------------------------------------------

TnGenInteger::TnGenInteger(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
}

TnResult TnGenInteger::GetValue(int64_t &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(int64_t, aValue, mNode->GetInt());
}

TnResult TnGenInteger::SetValue(int64_t aValue)
{
    TN_CALL_INSIDE(mArrayState);
    // Range and access checks are left to the node; whatever it throws comes back as the result.
    return TN_RUN(mNode->SetInt(aValue));
}

TnResult TnGenInteger::GetMin(int64_t &aMin) const
{
    TN_CALL_INSIDE(mArrayState);
    // The limits and increment are read through TN_RUN and may fail like the value itself.
    TN_GET(int64_t, aMin, mNode->GetIntMin());
}

TnResult TnGenInteger::GetMax(int64_t &aMax) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(int64_t, aMax, mNode->GetIntMax());
}

TnResult TnGenInteger::GetIncrement(int64_t &aIncrement) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(int64_t, aIncrement, mNode->GetIntInc());
}

TnResult TnGenInteger::GetRepresentation(TnGenRepresentation &aRepresentation) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(TnGenRepresentation, aRepresentation, mNode->GetRepresentation());
}

TnResult TnGenInteger::GetUnit(TnString &aUnit) const
{
    TN_CALL_INSIDE(mArrayState);
    // The unit is converted inside the operation, so aUnit is only replaced on success.
    TN_GET(TnString, aUnit, FromUtf8(mNode->GetUnit()));
}

TnGenFloat::TnGenFloat(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
}

TnResult TnGenFloat::GetValue(double &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(double, aValue, mNode->GetFloat());
}

TnResult TnGenFloat::SetValue(double aValue)
{
    TN_CALL_INSIDE(mArrayState);
    // As for integers, refusals of the value come from the node through TN_RUN.
    return TN_RUN(mNode->SetFloat(aValue));
}

TnResult TnGenFloat::GetMin(double &aMin) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(double, aMin, mNode->GetFloatMin());
}

TnResult TnGenFloat::GetMax(double &aMax) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(double, aMax, mNode->GetFloatMax());
}

TnResult TnGenFloat::GetRepresentation(TnGenRepresentation &aRepresentation) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(TnGenRepresentation, aRepresentation, mNode->GetRepresentation());
}

TnResult TnGenFloat::GetUnit(TnString &aUnit) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(TnString, aUnit, FromUtf8(mNode->GetUnit()));
}

TnGenBoolean::TnGenBoolean(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
}

TnResult TnGenBoolean::GetValue(bool &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(bool, aValue, mNode->GetBool());
}

TnResult TnGenBoolean::SetValue(bool aValue)
{
    TN_CALL_INSIDE(mArrayState);
    // Writes through TN_RUN; any refusal comes from the node as the result.
    return TN_RUN(mNode->SetBool(aValue));
}

TnGenString::TnGenString(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
}

TnResult TnGenString::GetValue(TnString &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(TnString, aValue, FromUtf8(mNode->GetString()));
}

TnResult TnGenString::SetValue(const TnString &aValue)
{
    TN_CALL_INSIDE(mArrayState);
    // Null text is refused before conversion, as in FromString.
    if (aValue.GetAscii() == nullptr)
    {
        return Invalid("the text is null");
    }
    const std::string lValue = tn::ToString(aValue);
    return TN_RUN(mNode->SetString(lValue));
}

TnResult TnGenString::GetMaxLength(int64_t &aMaxLength) const
{
    TN_CALL_INSIDE(mArrayState);
    // The maximum length reported by the node, read under TN_RUN.
    TN_GET(int64_t, aMaxLength, mNode->GetMaxLength());
}

TnGenCommand::TnGenCommand(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
}

TnResult TnGenCommand::Execute()
{
    TN_CALL_INSIDE(mArrayState);
    // Only starts the command; IsDone reports whether it has finished.
    return TN_RUN(mNode->Execute());
}

TnResult TnGenCommand::IsDone(bool &aDone)
{
    TN_CALL_INSIDE(mArrayState);
    TN_GET(bool, aDone, mNode->IsDone());
}

TnGenRegister::TnGenRegister(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
}

TnResult TnGenRegister::GetLength(int64_t &aLength) const
{
    TN_CALL_INSIDE(mArrayState);
    // The register's size in bytes; Get and Set refuse lengths beyond it.
    TN_GET(int64_t, aLength, mNode->GetLength());
}

TnResult TnGenRegister::Get(uint8_t *aBuffer, int64_t aLength) const
{
    TN_CALL_INSIDE(mArrayState);
    // Transfer checks the buffer and length and locks; the lambda then reads exactly aSize bytes
    // into aBuffer.
    return Transfer(*mArrayState, *mNode, aBuffer, aLength, [&](size_t aSize) { mNode->GetBytes(aBuffer, aSize); });
}

TnResult TnGenRegister::Set(const uint8_t *aBuffer, int64_t aLength)
{
    TN_CALL_INSIDE(mArrayState);
    // Same checks as Get; the node then writes aSize bytes from aBuffer.
    return Transfer(*mArrayState, *mNode, aBuffer, aLength, [&](size_t aSize) { mNode->SetBytes(aBuffer, aSize); });
}

// --- Enumerations -----------------------------------------------------------------

TnGenEnum::TnGenEnum(TN_GENAPI_NS::INode *aNode) : TnGenParameter(aNode)
{
    // One wrapper per entry node, in the node's order, which EntryIndex relies on; their array
    // state is set afterwards by ParameterArrayState's constructor, not here.
    for (EnumEntryNode *lEntry : static_cast<EnumerationNode *>(aNode)->GetEntries())
    {
        mEntries.push_back(new TnGenEnumEntry(lEntry));
    }
}

// The enumeration owns its entry wrappers and deletes them with itself; pointers handed out by
// GetEntryBy... must not outlive it.
TnGenEnum::~TnGenEnum()
{
    for (TnGenEnumEntry *lEntry : mEntries)
    {
        delete lEntry;
    }
}

TnResult TnGenEnum::GetValue(int64_t &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    // The integer value of the current entry, read under TN_RUN.
    TN_GET(int64_t, aValue, static_cast<EnumerationNode *>(mNode)->GetRawValue());
}

TnResult TnGenEnum::GetValue(TnString &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    // The current entry's text form, read under TN_RUN.
    TN_GET(TnString, aValue, FromUtf8(mNode->GetString()));
}

TnResult TnGenEnum::SetValue(int64_t aValue)
{
    TN_CALL_INSIDE(mArrayState);
    // Selecting an entry by its integer value; a value no entry has is refused by the node.
    return TN_RUN(mNode->SetInt(aValue));
}

TnResult TnGenEnum::SetValue(const TnString &aValue)
{
    TN_CALL_INSIDE(mArrayState);
    if (aValue.GetAscii() == nullptr)
    {
        // A null entry name is refused before conversion or locking.
        return Invalid("the entry name is null");
    }
    const std::string lValue = tn::ToString(aValue);
    return TN_RUN(mNode->SetString(lValue));
}

TnResult TnGenEnum::GetEntriesCount(int64_t &aCount) const
{
    TN_CALL_INSIDE(mArrayState);
    // Counted from the wrappers built at construction, with no lock.
    aCount = static_cast<int64_t>(mEntries.size());
    return TnResult();
}

TnResult TnGenEnum::GetEntryByIndex(int64_t aIndex, const TnGenEnumEntry **aEntry) const
{
    TN_CALL_INSIDE(mArrayState);
    // Without a place to put the entry nothing is done; otherwise *aEntry is set to null first, so
    // each failure below leaves the caller with null.
    if (aEntry == nullptr)
    {
        return Invalid("no place for the entry");
    }
    *aEntry = nullptr;
    // Valid indexes run from 0 to count minus 1; with 3 entries, index 3 or -1 fails with
    // TN_INVALID_PARAMETER.
    if (aIndex < 0 || aIndex >= static_cast<int64_t>(mEntries.size()))
    {
        return tn::Failure(TN_INVALID_PARAMETER,
                           "no entry at index " + std::to_string(aIndex) + " of " + std::to_string(mEntries.size()));
    }
    *aEntry = mEntries[static_cast<size_t>(aIndex)];
    return TnResult();
}

TnResult TnGenEnum::GetEntryByValue(int64_t aValue, const TnGenEnumEntry **aEntry) const
{
    TN_CALL_INSIDE(mArrayState);
    if (aEntry == nullptr)
    {
        return Invalid("no place for the entry");
    }
    *aEntry = nullptr;
    // FindEntry's result is turned into a position; an entry not in the list gives the entry count
    // and so NOT_FOUND.
    const size_t lIndex = EntryIndex(mNode, static_cast<EnumerationNode *>(mNode)->FindEntry(aValue));
    if (lIndex < mEntries.size())
    {
        *aEntry = mEntries[lIndex];
        return TnResult();
    }
    return tn::Failure(TN_NOT_FOUND, mNode->GetName() + " has no entry with the value " + std::to_string(aValue));
}

TnResult TnGenEnum::GetEntryByName(const TnString &aName, const TnGenEnumEntry **aEntry) const
{
    TN_CALL_INSIDE(mArrayState);
    if (aEntry == nullptr)
    {
        return Invalid("no place for the entry");
    }
    *aEntry = nullptr;
    const std::string lName = tn::ToString(aName);
    // Same lookup as by value, by the entry's name.
    const size_t lIndex = EntryIndex(mNode, static_cast<EnumerationNode *>(mNode)->FindEntry(lName));
    if (lIndex < mEntries.size())
    {
        *aEntry = mEntries[lIndex];
        return TnResult();
    }
    return tn::Failure(TN_NOT_FOUND, mNode->GetName() + " has no entry '" + lName + "'");
}

TnGenEnumEntry::TnGenEnumEntry(TN_GENAPI_NS::INode *aNode) : mNode(aNode), mArrayState(nullptr)
{
}

TnGenEnumEntry::~TnGenEnumEntry() = default;

TnResult TnGenEnumEntry::GetValue(int64_t &aValue) const
{
    TN_CALL_INSIDE(mArrayState);
    aValue = static_cast<EnumEntryNode *>(mNode)->GetValue();
    return TnResult();
}

TnResult TnGenEnumEntry::GetName(TnString &aName) const
{
    TN_CALL_INSIDE(mArrayState);
    // Gives the entry's symbolic name, not the node name the other classes use.
    aName = FromUtf8(static_cast<EnumEntryNode *>(mNode)->GetSymbolic());
    return TnResult();
}

TnResult TnGenEnumEntry::GetDisplayName(TnString &aDisplayName) const
{
    TN_CALL_INSIDE(mArrayState);
    const EnumEntryNode *lEntry = static_cast<EnumEntryNode *>(mNode);
    // Without a DisplayName of its own an entry shows its symbolic name.
    aDisplayName =
        FromUtf8(lEntry->GetDisplayName() == lEntry->GetName() ? lEntry->GetSymbolic() : lEntry->GetDisplayName());
    return TnResult();
}

TnResult TnGenEnumEntry::GetDescription(TnString &aDescription) const
{
    TN_CALL_INSIDE(mArrayState);
    aDescription = FromUtf8(mNode->GetDescription());
    return TnResult();
}

TnResult TnGenEnumEntry::GetToolTip(TnString &aToolTip) const
{
    TN_CALL_INSIDE(mArrayState);
    aToolTip = FromUtf8(mNode->GetToolTip());
    return TnResult();
}

TnResult TnGenEnumEntry::GetVisibility(TnGenVisibility &aVisibility) const
{
    TN_CALL_INSIDE(mArrayState);
    aVisibility = mNode->GetVisibility();
    return TnResult();
}

TnResult TnGenEnumEntry::GetNameSpace(TnGenNameSpace &aNameSpace) const
{
    TN_CALL_INSIDE(mArrayState);
    aNameSpace = mNode->GetNameSpace();
    return TnResult();
}

TnResult TnGenEnumEntry::IsVisible(TnGenVisibility aVisibility, bool &aVisible) const
{
    TN_CALL_INSIDE(mArrayState);
    aVisible = IsShownAt(*mNode, aVisibility);
    return TnResult();
}

TnResult TnGenEnumEntry::IsAvailable(bool &aAvailable) const
{
    TN_CALL_INSIDE(mArrayState);
    // An entry has no parameter wrapper of its own, so the flag is read through GetNodeFlag under
    // the node map's lock; aAvailable stays unchanged on failure.
    return GetNodeFlag(mNode, &INode::IsAvailable, aAvailable);
}

// --- Categories -------------------------------------------------------------------

TnGenCategory::TnGenCategory(TN_GENAPI_NS::INode *aNode) : mNode(aNode), mArrayState(nullptr)
{
}

TnGenCategory::~TnGenCategory() = default;

// The category's texts are read straight from the node and always succeed.
TnResult TnGenCategory::GetName(TnString &aName) const
{
    TN_CALL_INSIDE(mArrayState);
    aName = FromUtf8(mNode->GetName());
    return TnResult();
}

TnResult TnGenCategory::GetDisplayName(TnString &aDisplayName) const
{
    TN_CALL_INSIDE(mArrayState);
    aDisplayName = FromUtf8(mNode->GetDisplayName());
    return TnResult();
}

TnResult TnGenCategory::GetToolTip(TnString &aToolTip) const
{
    TN_CALL_INSIDE(mArrayState);
    aToolTip = FromUtf8(mNode->GetToolTip());
    return TnResult();
}

TnResult TnGenCategory::GetDescription(TnString &aDescription) const
{
    TN_CALL_INSIDE(mArrayState);
    aDescription = FromUtf8(mNode->GetDescription());
    return TnResult();
}

TnResult TnGenCategory::GetNameSpace(TnGenNameSpace &aNameSpace) const
{
    TN_CALL_INSIDE(mArrayState);
    aNameSpace = mNode->GetNameSpace();
    return TnResult();
}

TnResult TnGenCategory::GetVisibility(TnGenVisibility &aVisibility) const
{
    TN_CALL_INSIDE(mArrayState);
    aVisibility = mNode->GetVisibility();
    return TnResult();
}

TnResult TnGenCategory::IsVisible(TnGenVisibility aVisibility, bool &aVisible) const
{
    TN_CALL_INSIDE(mArrayState);
    aVisible = IsShownAt(*mNode, aVisibility);
    return TnResult();
}

TnResult TnGenCategory::IsImplemented(bool &aImplemented) const
{
    TN_CALL_INSIDE(mArrayState);
    // Read through GetNodeFlag under the node map's lock, as for enumeration entries.
    return GetNodeFlag(mNode, &INode::IsImplemented, aImplemented);
}

TN_GENAPI_NS::INode *TnGenCategory::GetNode()
{
    TN_CALL_INSIDE(mArrayState);
    return mNode;
}

// --- TnGenParameterList -----------------------------------------------------------

TnGenParameterList::TnGenParameterList() : mPosition(0)
{
}

TnGenParameterList::~TnGenParameterList() = default;

// Locks only the source while copying, so copying a list is not blocked by the new object's own
// mutex.
TnGenParameterList::TnGenParameterList(const TnGenParameterList &aList) : mPosition(0)
{
    std::lock_guard<std::mutex> lLock(aList.mMutex);
    mItems = aList.mItems;
    mPosition = aList.mPosition;
}

// Copies under the source's lock, then swaps in under its own lock: the two mutexes are never held
// together, so two lists assigned to each other from two threads cannot deadlock.
TnGenParameterList &TnGenParameterList::operator=(const TnGenParameterList &aList)
{
    if (this != &aList)
    {
        std::vector<TnGenParameter *> lItems;
        size_t lPosition;
        {
            std::lock_guard<std::mutex> lLock(aList.mMutex);
            lItems = aList.mItems;
            lPosition = aList.mPosition;
        }
        std::lock_guard<std::mutex> lLock(mMutex);
        mItems.swap(lItems);
        mPosition = lPosition;
    }
    return *this;
}

void TnGenParameterList::Add(TnGenParameter *aParameter)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Adding resets iteration, so the next GetNext starts again at the first item.
    mItems.push_back(aParameter);
    mPosition = 0;
}

void TnGenParameterList::Clear()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    mItems.clear();
    mPosition = 0;
}

uint32_t TnGenParameterList::GetSize() const
{
    std::lock_guard<std::mutex> lLock(mMutex);
    return static_cast<uint32_t>(mItems.size());
}

TnGenParameter *TnGenParameterList::GetItem(uint32_t aIndex)
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // An index past the end gives null rather than failing.
    return aIndex < mItems.size() ? mItems[aIndex] : nullptr;
}

TnGenParameter *TnGenParameterList::operator[](uint32_t aIndex)
{
    // Same bounds rule as GetItem.
    return GetItem(aIndex);
}

TnGenParameter *TnGenParameterList::GetFirst()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mItems.empty())
    {
        mPosition = 0;
        return nullptr;
    }
    // Leaves the position after the first item: with items A and B, GetFirst gives A, GetNext B,
    // then null.
    mPosition = 1;
    return mItems[0];
}

TnGenParameter *TnGenParameterList::GetNext()
{
    std::lock_guard<std::mutex> lLock(mMutex);
    // Without a GetFirst, a fresh or reset list starts at position 0, so GetNext also gives the
    // first item.
    if (mPosition >= mItems.size())
    {
        return nullptr;
    }
    return mItems[mPosition++];
}
