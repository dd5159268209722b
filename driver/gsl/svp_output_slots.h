// Where a software-vertex program's outputs go in the post-transform vertex:
// the slot of an output by its usage and index, and whether its values are
// bytes or floats. Slots index the binding's 32-entry tables.
#pragma once

#include <cstdint>

namespace orv::gsl {

// Output usages as the IL numbers them.
enum SvpOutputUsage : uint32_t {
  kSvpUsagePosition = 0,
  kSvpUsagePointSize = 1,
  kSvpUsageColor = 2,
  kSvpUsageBackColor = 3,
  kSvpUsageFog = 4,
  kSvpUsageCoverage = 5,
  kSvpUsageGeneric = 6,
  kSvpUsageGenericAlias = 7,  // laid out as generic
};

inline constexpr uint32_t kSvpOutputSlots = 32;
inline constexpr uint32_t kSvpNoOutputSlot = ~0u;

// Kinds of a laid-out output.
enum SvpOutputKind : uint32_t {
  kSvpOutputBytes = 1,
  kSvpOutputFloats = 6,
};

// The slot of output `index` of a usage, or kSvpNoOutputSlot for an unknown
// usage or a slot past the tables (such an output is left out).
uint32_t SvpOutputSlot(uint32_t usage, uint32_t index);

// Colours are stored as bytes, everything else as floats.
SvpOutputKind SvpOutputKindOf(uint32_t type);

}  // namespace orv::gsl
