// Reading and writing the fields of GenDC headers in a container's bytes, at
// the offsets of the records (TnGenDCHeaders.h), whatever the alignment.
#ifndef TN_GENDC_FIELDS_H
#define TN_GENDC_FIELDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "TnCheckedSize.h"
#include "TnGenDCHeaders.h"

// The records' layouts are asserted where they are declared; offsetof of a
// field of a derived record is the compiler's plain layout.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace tn
{
namespace buffer
{
template <typename Value>
Value LoadField(const uint8_t *aAt)
{
    Value lValue;
    memcpy(&lValue, aAt, sizeof(lValue));
    return lValue;
}

template <typename Value>
void StoreField(uint8_t *aAt, Value aValue)
{
    memcpy(aAt, &aValue, sizeof(aValue));
}

constexpr uint64_t kContainerFixed = sizeof(GenDCContainerHeaderBase);
constexpr uint64_t kComponentFixed = sizeof(GenDCComponentHeaderBase);
constexpr uint64_t kPartFixed = sizeof(GenDCPartHeaderBase);
constexpr uint64_t kFlowTableFixed = sizeof(GenDCFlowTableHeader);

/// Bytes the geometry in a part's header needs, paddings included: a 2-D
/// image part's lines as an image's (ComputeImageSize), a 1-D part's elements
/// and padding, elements of aUnnamedBits when its pixel format has no bit
/// count. 0 when the geometry names no size (another part type, a format
/// without a bit count); an overflow beyond 64 bits.
CheckedSize GeometryBytes(const uint8_t *aHeader, uint32_t aHeaderSize, uint32_t aUnnamedBits);
} // namespace buffer
} // namespace tn

#endif
