/*
 * Builds and lays out the send side's container descriptor in a fixed block of its own memory. The
 * manager keeps a Structure (each component's part header sizes) and a flow count; Place turns
 * these into header offsets, Rebuild rewrites the headers at those offsets while keeping the
 * fields a program filled in, and LayOut assigns each part's data size and offsets flow by flow.
 * Public calls take mLock and then call Rebuild and LayOut, which expect it held. mDescriptorSize
 * is atomic because GetBytes reads it without the lock. WriteContainer copies the laid descriptor
 * into a caller's area, leaving the data room untouched.
 */
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "TnGenDCContainer.h"
#include "TnGenDCFields.h"

namespace tn
{
namespace buffer
{
namespace
{
// FlowId is a 16-bit field, so flows 0 to 65535 can be named: 0x10000 flows at most.
constexpr uint32_t kMostFlows = 0x10000;
constexpr uint64_t kDataAlignment = 8;

uint64_t Align(uint64_t aOffset)
{
    // Rounds up to the next multiple of 8, for example 13 to 16; 16 and 0 stay as they are.
    return (aOffset + kDataAlignment - 1) & ~(kDataAlignment - 1);
}

/// The header's type value of a component type; false for a type the SDK
/// does not name.
bool ComponentTypeId(TnComponentType aType, uint64_t &aTypeId)
{
    // Listed types keep their enum value as the header's type; custom and reserved map to the
    // GenDC constants.
    switch (aType)
    {
    case TnComponentUndefined:
    case TnComponentIntensity:
    case TnComponentInfrared:
    case TnComponentUltraviolet:
    case TnComponentRange:
    case TnComponentReflectance:
    case TnComponentConfidence:
    case TnComponentScatter:
    case TnComponentDisparity:
    case TnComponentMultispectral:
    case TnComponentMetadata:
        aTypeId = uint64_t(aType);
        return true;
    case TnComponentCustom:
        aTypeId = GDC_CUSTOM_COMPONENT;
        return true;
    case TnComponentReserved:
        aTypeId = GDC_RESERVED_COMPONENT;
        return true;
    default:
        return false;
    }
}

/// The header type and header size of a part type; false for a type the SDK
/// does not name.
bool PartHeaderOf(TnGenDCPartType aType, uint16_t &aHeaderType, uint32_t &aHeaderSize)
{
    // The header size picks the record layout: 1-D for chunk, XML and 1-D custom or metadata
    // parts, 2-D for image and JPEG kinds, a larger record for H.264, and the bare part header for
    // a custom part.
    switch (aType)
    {
    case TnGenDCPartMetadataGenICamChunk:
    case TnGenDCPartMetadataGenICamXML:
    case TnGenDCPart1D:
        aHeaderType = uint16_t(aType);
        aHeaderSize = sizeof(GenDCPartHeader1DBase);
        return true;
    case TnGenDCPart2D:
    case TnGenDCPart2DJpeg:
    case TnGenDCPart2DJpeg2000:
        aHeaderType = uint16_t(aType);
        aHeaderSize = sizeof(GenDCPartHeader2DBase);
        return true;
    case TnGenDCPart2DH264:
        aHeaderType = uint16_t(aType);
        aHeaderSize = sizeof(GenDCPartHeaderH264);
        return true;
    case TnGenDCPartMetadataCustom:
        aHeaderType = TypeMetadataCustom;
        aHeaderSize = sizeof(GenDCPartHeader1DBase);
        return true;
    case TnGenDCPart1DCustom:
        aHeaderType = Type1DCustom;
        aHeaderSize = sizeof(GenDCPartHeader1DBase);
        return true;
    case TnGenDCPart2DCustom:
        aHeaderType = Type2DCustom;
        aHeaderSize = sizeof(GenDCPartHeader2DBase);
        return true;
    case TnGenDCPartCustom:
        aHeaderType = TypeCustomPart;
        aHeaderSize = sizeof(GenDCPartHeaderBase);
        return true;
    default:
        return false;
    }
}

} // namespace

// Offsets follow the layout order: container header with one 8-byte component offset each, flow
// table with one 8-byte size per flow, component headers with one 8-byte part offset per part,
// then all part headers. With no components and one flow, the flow table lies at kContainerFixed
// and mEnd is kContainerFixed + kFlowTableFixed + 8.
GenDCManager::Places GenDCManager::Place(const Structure &aStructure, uint32_t aFlows)
{
    Places lPlaces;
    uint64_t lAt = kContainerFixed + 8ull * aStructure.size();
    lPlaces.mFlowTable = lAt;
    lAt += kFlowTableFixed + 8ull * aFlows;
    for (const std::vector<uint32_t> &lParts : aStructure)
    {
        lPlaces.mComponents.push_back(lAt);
        lAt += kComponentFixed + 8ull * lParts.size();
    }
    for (const std::vector<uint32_t> &lParts : aStructure)
    {
        lPlaces.mParts.emplace_back();
        for (uint32_t lSize : lParts)
        {
            lPlaces.mParts.back().push_back(lAt);
            lAt += lSize;
        }
    }
    lPlaces.mEnd = lAt;
    return lPlaces;
}

// The block is zero-filled so that headers first laid out start as zeros; Rebuild then writes an
// empty container with one flow.
GenDCManager::GenDCManager() : mDescriptor(new uint8_t[kDescriptorCapacity]())
{
    Rebuild(Structure(), 1);
    mContainer.reset(new GenDCContainer(*this));
}

GenDCManager::~GenDCManager() = default;

// The length is the descriptor alone and the addressable room is the whole block, so records
// beyond the present descriptor still lie in memory the manager keeps.
GenDCBytes GenDCManager::GetBytes() const
{
    GenDCBytes lBytes;
    lBytes.mData = mDescriptor.get();
    lBytes.mLength = mDescriptorSize.load();
    lBytes.mAddressable = kDescriptorCapacity;
    lBytes.mHoldsData = false;
    return lBytes;
}

// Headers of the new structure may overlap where the old ones lay, so the old bytes are saved
// before anything is written and copied from that copy.
bool GenDCManager::Rebuild(const Structure &aStructure, uint32_t aLeastFlows)
{
    uint8_t *lDescriptor = mDescriptor.get();
    const uint64_t lOldSize = mDescriptorSize.load();
    const bool lHadHeader = lOldSize >= kContainerFixed;
    const Places lOld = Place(mStructure, mFlows);

    // Enough flows for every flow a part names.
    uint32_t lFlows = std::max<uint32_t>(aLeastFlows, 1);
    // Flow ids are read from the old headers before they are wiped, so a rebuild never drops a
    // flow that a part already names.
    for (size_t lComponent = 0; lComponent < mStructure.size(); ++lComponent)
    {
        for (uint64_t lPart : lOld.mParts[lComponent])
        {
            const uint32_t lFlow = LoadField<uint16_t>(lDescriptor + lPart + offsetof(GenDCPartHeaderBase, FlowId));
            lFlows = std::max(lFlows, lFlow + 1);
        }
    }
    const Places lNew = Place(aStructure, std::min(lFlows, kMostFlows));
    // A structure too big for the block changes nothing: the check comes before the wipe.
    if (lNew.mEnd > kDescriptorCapacity)
    {
        return false;
    }
    // Copy of the old descriptor; the new places can lie above the old ones, as adding a component
    // or flow moves every later header up.
    const std::vector<uint8_t> lSaved(lDescriptor, lDescriptor + lOldSize);
    // Zeroes the larger of the old and new extents, so no bytes of a longer old descriptor remain
    // past the new end.
    memset(lDescriptor, 0, std::max(lOldSize, lNew.mEnd));

    // The container header: its own fields as they were, its identity, sizes
    // and component offsets anew.
    if (lHadHeader)
    {
        // After ResetContainer the old size is 0, so no fields are kept and the header starts
        // fresh.
        memcpy(lDescriptor, lSaved.data(), kContainerFixed);
    }
    StoreField<int32_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, Signature), GDC_SIGNATURE);
    lDescriptor[offsetof(GenDCContainerHeaderBase, VersionMajor)] = GDC_VERSION_MAJOR;
    lDescriptor[offsetof(GenDCContainerHeaderBase, VersionMinor)] = GDC_VERSION_MINOR;
    lDescriptor[offsetof(GenDCContainerHeaderBase, VersionSubMinor)] = GDC_VERSION_SUBMINOR;
    StoreField<uint16_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, HeaderType), GDC_CONTAINER_HEADER);
    StoreField<uint32_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, HeaderSize),
                    uint32_t(kContainerFixed + 8 * aStructure.size()));
    StoreField<uint32_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, DescriptorSize), uint32_t(lNew.mEnd));
    StoreField<uint32_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, ComponentCount), uint32_t(aStructure.size()));
    for (size_t lComponent = 0; lComponent < aStructure.size(); ++lComponent)
    {
        // Component offsets are stored as signed 64-bit values right after the fixed container
        // header.
        StoreField<int64_t>(lDescriptor + kContainerFixed + 8 * lComponent, int64_t(lNew.mComponents[lComponent]));
    }

    // The flow table; its sizes come with the data's layout.
    uint8_t *lTable = lDescriptor + lNew.mFlowTable;
    const uint32_t lTableFlows = std::min(lFlows, kMostFlows);
    if (lHadHeader)
    {
        // Only the flow table's flags survive; its flow sizes are set again by LayOut.
        memcpy(lTable + offsetof(GenDCFlowTableHeader, Flags),
               lSaved.data() + lOld.mFlowTable + offsetof(GenDCFlowTableHeader, Flags), sizeof(GenDCHeaderFlags));
    }
    StoreField<uint16_t>(lTable + offsetof(GenDCFlowTableHeader, HeaderType), GDC_FLOW_TABLE_HEADER);
    StoreField<uint32_t>(lTable + offsetof(GenDCFlowTableHeader, HeaderSize),
                    uint32_t(kFlowTableFixed + 8ull * lTableFlows));
    lTable[offsetof(GenDCFlowTableHeader, VersionMajor)] = GDC_VERSION_MAJOR;
    lTable[offsetof(GenDCFlowTableHeader, VersionMinor)] = GDC_VERSION_MINOR;
    StoreField<uint32_t>(lTable + offsetof(GenDCFlowTableHeader, FlowCount), lTableFlows);

    for (size_t lComponent = 0; lComponent < aStructure.size(); ++lComponent)
    {
        const bool lKept = lComponent < mStructure.size();
        uint8_t *lHeader = lDescriptor + lNew.mComponents[lComponent];
        if (lKept)
        {
            // A kept component keeps its fixed fields, such as its type id; the counts, sizes and
            // offsets are rewritten below.
            memcpy(lHeader, lSaved.data() + lOld.mComponents[lComponent], kComponentFixed);
        }
        const std::vector<uint32_t> &lParts = aStructure[lComponent];
        StoreField<uint16_t>(lHeader + offsetof(GenDCComponentHeaderBase, HeaderType), GDC_COMPONENT_HEADER);
        StoreField<uint32_t>(lHeader + offsetof(GenDCComponentHeaderBase, HeaderSize),
                        uint32_t(kComponentFixed + 8 * lParts.size()));
        // PartCount is 16 bits; AddPart keeps each component below 0xFFFF parts, so the cast does
        // not wrap.
        StoreField<uint16_t>(lHeader + offsetof(GenDCComponentHeaderBase, PartCount), uint16_t(lParts.size()));
        for (size_t lPart = 0; lPart < lParts.size(); ++lPart)
        {
            StoreField<int64_t>(lHeader + kComponentFixed + 8 * lPart, int64_t(lNew.mParts[lComponent][lPart]));
            uint8_t *lPartHeader = lDescriptor + lNew.mParts[lComponent][lPart];
            if (lKept && lPart < mStructure[lComponent].size())
            {
                // The shorter of the two header sizes is copied, so a part keeps its fields even
                // if its header size changed.
                memcpy(lPartHeader, lSaved.data() + lOld.mParts[lComponent][lPart],
                       std::min(lParts[lPart], mStructure[lComponent][lPart]));
            }
            StoreField<uint32_t>(lPartHeader + offsetof(GenDCPartHeaderBase, HeaderSize), lParts[lPart]);
        }
    }
    // The new structure is recorded only after every header is written, and the size is published
    // last, so GetBytes never sees a size reaching past what was written.
    mStructure = aStructure;
    mFlows = lTableFlows;
    mDescriptorSize.store(lNew.mEnd);
    return true;
}

// Works on headers already in place: data sizes are read back from the part headers, raised to
// what the geometry needs and written again, so calling it twice gives the same layout.
uint64_t GenDCManager::LayOut()
{
    uint8_t *lDescriptor = mDescriptor.get();
    Places lPlaces = Place(mStructure, mFlows);
    // A flow named since the last layout grows the flow table first.
    uint32_t lNeeded = 1;
    for (const std::vector<uint64_t> &lParts : lPlaces.mParts)
    {
        for (uint64_t lPart : lParts)
        {
            lNeeded = std::max<uint32_t>(
                lNeeded, LoadField<uint16_t>(lDescriptor + lPart + offsetof(GenDCPartHeaderBase, FlowId)) + 1u);
        }
    }
    // If the block has no room for the grown table, the flow count stays and those parts fall into
    // the last flow below.
    if (lNeeded > mFlows && Rebuild(mStructure, lNeeded))
    {
        lPlaces = Place(mStructure, mFlows);
    }

    // Each flow's parts in the descriptor's order; a flow beyond the table
    // counts as its last.
    std::vector<std::vector<uint8_t *>> lByFlow(mFlows);
    for (size_t lComponent = 0; lComponent < mStructure.size(); ++lComponent)
    {
        for (size_t lPart = 0; lPart < mStructure[lComponent].size(); ++lPart)
        {
            uint8_t *lHeader = lDescriptor + lPlaces.mParts[lComponent][lPart];
            const uint32_t lFlow = LoadField<uint16_t>(lHeader + offsetof(GenDCPartHeaderBase, FlowId));
            lByFlow[std::min(lFlow, mFlows - 1)].push_back(lHeader);
        }
    }
    const uint64_t lDescriptorSize = lPlaces.mEnd;
    // Sizes stay far below 2^64: a part's data size counts at most 2^62.
    const uint64_t kMostData = uint64_t(1) << 62;
    uint64_t lAt = lDescriptorSize;
    uint8_t *lTable = lDescriptor + lPlaces.mFlowTable;
    for (uint32_t lFlow = 0; lFlow < mFlows; ++lFlow)
    {
        // Flow 0 starts with the descriptor, so its flow offsets count from the container's start;
        // later flows count from their own start. Example: descriptor ends at 300, flow 0 has a
        // 10-byte part: data at Align(300) = 304, flow offset 304, flow size Align(314) = 320. A
        // 5-byte part in flow 1 gets data offset 320, flow offset 0, flow size 8.
        const uint64_t lBase = lFlow == 0 ? 0 : lAt;
        for (size_t lIndex = 0; lIndex < lByFlow[lFlow].size(); ++lIndex)
        {
            uint8_t *lHeader = lByFlow[lFlow][lIndex];
            const uint32_t lHeaderSize = LoadField<uint32_t>(lHeader + offsetof(GenDCPartHeaderBase, HeaderSize));
            // 1-D elements of a format without a size are bytes. A geometry
            // beyond 2^63 bytes gets no room of its own: the part keeps the
            // size its header says, and the container is not valid.
            uint64_t lGeometry = 0;
            GeometryBytes(lHeader, lHeaderSize, 8).Get(lGeometry, UINT64_MAX / 2);
            uint64_t lSize = std::max(LoadField<uint64_t>(lHeader + offsetof(GenDCPartHeaderBase, DataSize)), lGeometry);
            lSize = std::min(lSize, kMostData);
            lAt = std::min(Align(lAt), kMostData);
            // The raised size is written back, so the header always states at least the geometry's
            // bytes.
            StoreField<uint64_t>(lHeader + offsetof(GenDCPartHeaderBase, DataSize), lSize);
            StoreField<int64_t>(lHeader + offsetof(GenDCPartHeaderBase, FlowOffset), int64_t(lAt - lBase));
            StoreField<int64_t>(lHeader + offsetof(GenDCPartHeaderBase, DataOffset), int64_t(lAt));
            lAt += lSize;
        }
        lAt = Align(lAt);
        StoreField<uint64_t>(lTable + offsetof(GenDCFlowTable, FlowSize) + 8ull * lFlow, lAt - lBase);
    }
    // The container's data size is everything after the descriptor, alignment gaps included: 328 -
    // 300 = 28 in the example above.
    StoreField<uint64_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, DataSize), lAt - lDescriptorSize);
    StoreField<int64_t>(lDescriptor + offsetof(GenDCContainerHeaderBase, DataOffset), int64_t(lDescriptorSize));
    return lAt;
}

// Returns the whole container's size, descriptor plus data, as LayOut computes it under the lock.
uint64_t GenDCManager::GetTotalPayloadSize() const
{
    std::lock_guard<std::mutex> lGuard(mLock);
    // Laying the data out writes only what the layout decides.
    return const_cast<GenDCManager *>(this)->LayOut();
}

ITnGenericDataContainer *GenDCManager::GetGenDC() const
{
    // Read without the lock: the container is made once in the constructor and kept while the
    // manager lives.
    return mContainer.get();
}

// The container object and its component objects stay; the components then answer as gone, since
// the structure is empty.
void GenDCManager::ResetContainer()
{
    std::lock_guard<std::mutex> lGuard(mLock);
    // Setting the size to 0 before Rebuild makes it keep no fields from the old container header
    // or flow table.
    memset(mDescriptor.get(), 0, mDescriptorSize.load());
    mDescriptorSize.store(0);
    mStructure.clear();
    mFlows = 0;
    Rebuild(Structure(), 1);
}

TnResult GenDCManager::WriteContainer(uint8_t *aArea, uint64_t aSize, uint64_t &aWritten) const
{
    std::lock_guard<std::mutex> lGuard(mLock);
    GenDCManager &lSelf = const_cast<GenDCManager &>(*this);
    // Laid out before the argument checks, so aWritten tells the size needed even when no area was
    // given or it is too small.
    aWritten = lSelf.LayOut();
    if (aArea == nullptr)
    {
        return TnResult(TN_INVALID_PARAMETER, TnString("no area to lay the container into"));
    }
    if (aSize < aWritten)
    {
        return TnResult(TN_BUFFER_TOO_SMALL);
    }
    const uint64_t lDescriptorSize = mDescriptorSize.load();
    memcpy(aArea, mDescriptor.get(), lDescriptorSize);
    // A chunk part holds no chunks yet: its data size grows with them.
    const Places lPlaces = Place(mStructure, mFlows);
    for (const std::vector<uint64_t> &lParts : lPlaces.mParts)
    {
        for (uint64_t lPart : lParts)
        {
            // Only the copy in the area is changed; the manager's own header keeps its size, so
            // the room reserved up to the next part's data remains.
            if (LoadField<uint16_t>(aArea + lPart + offsetof(GenDCPartHeaderBase, HeaderType)) == GDC_METADATA_GENICAM_CHUNK)
            {
                StoreField<uint64_t>(aArea + lPart + offsetof(GenDCPartHeaderBase, DataSize), 0);
            }
        }
    }
    return TnResult(TN_OK);
}

uint32_t GenDCManager::AddComponent(TnComponentType aType)
{
    uint64_t lTypeId = 0;
    // The type is checked before the lock; an unnamed type adds nothing.
    if (!ComponentTypeId(aType, lTypeId))
    {
        return kGenDCInvalidComponent;
    }
    std::lock_guard<std::mutex> lGuard(mLock);
    Structure lStructure = mStructure;
    lStructure.emplace_back();
    // The count must stay below kGenDCInvalidComponent, which is the answer for failure; Rebuild
    // keeps the present flow count.
    if (lStructure.size() >= kGenDCInvalidComponent || !Rebuild(lStructure, mFlows))
    {
        return kGenDCInvalidComponent;
    }
    const uint32_t lIndex = uint32_t(mStructure.size() - 1);
    const Places lPlaces = Place(mStructure, mFlows);
    // The new component's header starts zeroed, so its type id is set only after Rebuild has
    // placed it.
    StoreField<uint64_t>(mDescriptor.get() + lPlaces.mComponents[lIndex] + offsetof(GenDCComponentHeaderBase, TypeId),
                    lTypeId);
    // A new header makes the descriptor longer, which moves every part's data, so the layout is
    // redone before returning.
    LayOut();
    return lIndex;
}

uint32_t GenDCManager::AddPart(uint32_t aComponent, TnGenDCPartType aType, uint32_t aFlow)
{
    uint16_t lHeaderType = 0;
    uint32_t lHeaderSize = 0;
    // Type and flow are checked without the lock; a flow of 0x10000 or more cannot be stored in
    // the 16-bit FlowId.
    if (!PartHeaderOf(aType, lHeaderType, lHeaderSize) || aFlow >= kMostFlows)
    {
        return kGenDCInvalidPart;
    }
    std::lock_guard<std::mutex> lGuard(mLock);
    // Part counts stay below 0xFFFF, which is the failure answer and fits the 16-bit PartCount.
    if (aComponent >= mStructure.size() || mStructure[aComponent].size() >= kGenDCInvalidPart)
    {
        return kGenDCInvalidPart;
    }
    Structure lStructure = mStructure;
    lStructure[aComponent].push_back(lHeaderSize);
    // The flow table grows to aFlow + 1 flows in the same rebuild, so the new part's flow exists
    // before LayOut runs.
    if (!Rebuild(lStructure, std::max(mFlows, aFlow + 1)))
    {
        return kGenDCInvalidPart;
    }
    const uint32_t lIndex = uint32_t(mStructure[aComponent].size() - 1);
    uint8_t *lHeader = mDescriptor.get() + Place(mStructure, mFlows).mParts[aComponent][lIndex];
    // The fresh header is zeroed apart from its size; type and flow are set here, and LayOut then
    // gives it its data offsets.
    StoreField<uint16_t>(lHeader + offsetof(GenDCPartHeaderBase, HeaderType), lHeaderType);
    StoreField<uint16_t>(lHeader + offsetof(GenDCPartHeaderBase, FlowId), uint16_t(aFlow));
    LayOut();
    return lIndex;
}
} // namespace buffer
} // namespace tn
