// Port nodes.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "TnGenApiNodeMap.h"
#include "TnGenApiPort.h"
#include "TnGenApiText.h"

namespace TN_GENAPI_NS
{

// --- PortNode -----------------------------------------------------------------

namespace
{
// A hexadecimal ID of at most aBits bits, with or without 0x.
bool ParseHexId(const std::string &aText, int aBits, uint64_t &aId)
{
    // Works on a copy so that a leading 0x can be stripped; a bare "0x" is kept whole and then
    // fails on the 'x'.
    std::string lText = aText;
    if (lText.size() > 2 && lText[0] == '0' && (lText[1] == 'x' || lText[1] == 'X'))
    {
        lText = lText.substr(2);
    }
    // The limit is aBits / 4 digits: 8 for a chunk ID and 16 for an event ID. The 64-bit shifts
    // below therefore never lose bits, and an empty text fails.
    if (lText.empty() || lText.size() > static_cast<size_t>(aBits / 4))
    {
        return false;
    }
    uint64_t lId = 0;
    for (char lDigit : lText)
    {
        if (!isxdigit(static_cast<unsigned char>(lDigit)))
        {
            return false;
        }
        // Each digit shifts in four bits. For "1A": 1, then (1 << 4) | 10 = 0x1A, with the letter
        // taken as tolower('A') - 'a' + 10.
        lId = (lId << 4) |
              static_cast<uint64_t>(isdigit(static_cast<unsigned char>(lDigit)) ? lDigit - '0'
                                                                                : (tolower(lDigit) - 'a' + 10));
    }
    // aId is written only on success, so a failed parse leaves the caller's value alone.
    aId = lId;
    return true;
}
} // namespace

bool PortNode::ApplyElement(const Element &aElement)
{
    // Chunk IDs take 32 bits, event IDs up to 64; both are hexadecimal.
    const bool lChunk = aElement.Is("ChunkID");
    if (lChunk || aElement.Is("EventID"))
    {
        uint64_t lId = 0;
        // The allowed width follows the element: 32 bits for ChunkID and 64 bits for EventID.
        if (!ParseHexId(aElement.mText, lChunk ? 32 : 64, lId))
        {
            FailDefinition(Describe() + ": " + aElement.mName + " '" + aElement.mText + "' is no " +
                           (lChunk ? "32" : "64") + "-bit hexadecimal number");
        }
        // Each such element overwrites both the source and the ID, so a later ChunkID or EventID
        // replaces an earlier one.
        mSource = lChunk ? Source::Chunk : Source::Event;
        mId = lId;
        return true;
    }
    // Every other element goes to the base node's handling.
    return INode::ApplyElement(aElement);
}

const std::vector<uint8_t> *PortNode::GetData() const
{
    // A chunk port looks up only the low 32 bits of its ID; an event port uses the whole 64 bits.
    return mSource == Source::Chunk ? mMap.GetChunk(GetChunkId()) : mMap.GetEventData(mId);
}

void PortNode::ScanAccess(AccessScan &aScan)
{
    const Access lAccess = GetPortAccess();
    // Only a bound device port that reports NA and whose port answers something other than TN_OK
    // from GetReachability is marked unreachable. Every other NA is reported as a plain access
    // value.
    if (lAccess == Access::NA && mSource == Source::Device && mPort && !IsReachable())
    {
        aScan.SetUnreachable();
        return;
    }
    aScan.Value(lAccess);
}

bool PortNode::IsReachable() const
{
    try
    {
        return mPort->GetReachability().IsOK();
    }
    catch (...)
    {
        // A port that throws from GetReachability counts as reachable, so the feature shows as
        // plain NA rather than unreachable.
        return true;
    }
}

bool PortNode::AccessChanged()
{
    // The earlier value is saved first because GetPortAccess overwrites mSeenAccess. The next call
    // then compares against this answer.
    const Access lSeen = mSeenAccess;
    return GetPortAccess() != lSeen;
}

Access PortNode::GetPortAccess()
{
    mSeenAccess = ReadPortAccess();
    return mSeenAccess;
}

Access PortNode::ReadPortAccess()
{
    // Chunk data that is not attached is not available; an event port
    // serves nothing at all before its first event.
    if (mSource != Source::Device)
    {
        // With data present the port is read-only. Without it, a chunk port is NA (data may be
        // attached later), while an event port is NI until its first event.
        return GetData() != nullptr ? Access::RO : mSource == Source::Chunk ? Access::NA : Access::NI;
    }
    if (!mPort)
    {
        return Access::NA;
    }
    TnGenAccessMode lMode = TnGenAccessModeNotAvailable;
    try
    {
        lMode = mPort->GetAccessMode();
    }
    catch (...)
    {
        // A port that throws is treated as not available.
        lMode = TnGenAccessModeNotAvailable;
    }
    switch (lMode)
    {
    case TnGenAccessModeReadWrite:
        return Access::RW;
    case TnGenAccessModeReadOnly:
        return Access::RO;
    case TnGenAccessModeWriteOnly:
        return Access::WO;
    case TnGenAccessModeNotImplemented:
        return Access::NI;
    // Any mode outside the four listed maps to NA.
    default:
        return Access::NA;
    }
}

namespace
{
[[noreturn]] void FailPort(const std::string &aWhat, const TnResult &aResult)
{
    std::string lMessage = aWhat + " failed (" + aResult.GetCodeString().GetAscii() + ")";
    // The description is appended only when it is present, non-null and non-empty.
    if (aResult.HasDescription() && aResult.GetDescription().GetAscii() != nullptr &&
        aResult.GetDescription().GetLength() > 0)
    {
        lMessage += ": " + std::string(aResult.GetDescription().GetAscii());
    }
    // The thrown code is never TN_OK, even if a failed result carries that code.
    throw GenApiError(aResult.GetCode() == TN_OK ? TN_GENERIC_ERROR : aResult.GetCode(), lMessage);
}

// Runs aCall, a read or write of aPort, and fails with its result unless it
// succeeds; a port that throws fails with TN_GENERIC_ERROR.
template <typename What, typename Call>
void CallPort(const What &aWhat, const std::shared_ptr<tn::genicam::IPort> &aPort, Call aCall)
{
    if (!aPort)
    {
        Fail(aWhat() + " failed: the port is not connected");
    }
    TnResult lResult;
    try
    {
        lResult = aCall(*aPort);
    }
    catch (...)
    {
        // An exception becomes a TN_GENERIC_ERROR result, so it fails through FailPort like any
        // other result.
        lResult = TnResult(TN_GENERIC_ERROR, TnString("the port threw an exception"));
    }
    if (!lResult.IsOK())
    {
        FailPort(aWhat(), lResult);
    }
}
} // namespace

void PortNode::Read(uint64_t aAddress, uint8_t *aData, size_t aLength)
{
    // The message is built lazily, only when a failure is reported.
    const auto lWhat = [&]() {
        return Describe() + ": reading " + std::to_string(aLength) + " bytes at " + tn::genicam::FormatHex(aAddress);
    };
    if (mSource == Source::Device)
    {
        CallPort(lWhat, mPort, [&](tn::genicam::IPort &aPort) { return aPort.Read(aAddress, aData, aLength); });
        return;
    }
    const std::string lSource = (mSource == Source::Chunk ? "chunk " : "event ") + tn::genicam::FormatHex(mId);
    const std::vector<uint8_t> *lData = GetData();
    if (lData == nullptr)
    {
        if (mSource == Source::Chunk && !mMap.AreChunksAttached())
        {
            Fail(lWhat() + " failed: no chunk data is attached");
        }
        Fail(lWhat() + " failed: " +
             (mSource == Source::Chunk ? "the attached data has no " + lSource : "no " + lSource + " has arrived"));
    }
    // The range is tested without overflow. With 16 bytes of data, address 12 and length 8: 12 ≤
    // 16, but 8 > 16 - 12 = 4, so the read fails.
    if (aAddress > lData->size() || aLength > lData->size() - aAddress)
    {
        Fail(lWhat() + " failed: " + lSource + " holds only " + std::to_string(lData->size()) + " bytes");
    }
    // A zero-length read copies nothing, so aData is never used then.
    if (aLength > 0)
    {
        memcpy(aData, lData->data() + aAddress, aLength);
    }
}

void PortNode::Write(uint64_t aAddress, const uint8_t *aData, size_t aLength)
{
    const auto lWhat = [&]() {
        return Describe() + ": writing " + std::to_string(aLength) + " bytes at " + tn::genicam::FormatHex(aAddress);
    };
    if (mSource != Source::Device)
    {
        Fail(lWhat() + " failed: " + (mSource == Source::Chunk ? "chunk" : "event") + " data is read-only");
    }
    CallPort(lWhat, mPort, [&](tn::genicam::IPort &aPort) { return aPort.Write(aAddress, aData, aLength); });
}

bool PortNode::FindCached(uint64_t aAddress, uint8_t *aData, size_t aLength) const
{
    // Entries are keyed by the exact address and length, so a read of another length at the same
    // address misses.
    const auto lFound = mCache.find(std::make_pair(aAddress, aLength));
    if (lFound == mCache.end())
    {
        return false;
    }
    memcpy(aData, lFound->second.data(), aLength);
    return true;
}

bool PortNode::HasCached(uint64_t aAddress, size_t aLength) const
{
    return mCache.count(std::make_pair(aAddress, aLength)) != 0;
}

void PortNode::StoreCached(uint64_t aAddress, const uint8_t *aData, size_t aLength)
{
    mCache[std::make_pair(aAddress, aLength)].assign(aData, aData + aLength);
    // mLongestCached only grows; it widens the search window of EraseCached.
    mLongestCached = std::max(mLongestCached, aLength);
}

void PortNode::EraseCached(uint64_t aAddress, size_t aLength)
{
    if (mCache.empty() || aLength == 0)
    {
        return;
    }
    // Entries that start up to the longest cached length before the range
    // may reach into it.
    const uint64_t lFirst = aAddress >= mLongestCached ? aAddress - mLongestCached + 1 : 0;
    // The end is clamped to UINT64_MAX when address plus length wraps around.
    const uint64_t lEnd = aAddress + aLength < aAddress ? UINT64_MAX : aAddress + aLength;
    // The map orders by address and then length, so a length of 0 finds the first entry at lFirst
    // or after it.
    for (auto lEntry = mCache.lower_bound(std::make_pair(lFirst, size_t(0)));
         lEntry != mCache.end() && lEntry->first.first < lEnd;)
    {
        const uint64_t lEntryEnd = lEntry->first.first + lEntry->first.second;
        // An entry that starts before lEnd overlaps if it ends past aAddress. An entry whose own
        // end wraps around is erased as well.
        if (lEntryEnd > aAddress || lEntryEnd < lEntry->first.first)
        {
            // erase returns the next entry, so the loop goes on without advancing the iterator.
            lEntry = mCache.erase(lEntry);
        }
        else
        {
            ++lEntry;
        }
    }
}

} // namespace TN_GENAPI_NS
