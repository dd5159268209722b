#include "driver/gsl/svp_output_slots.h"

namespace orv::gsl {

namespace {

// slot = base + index; an index from `farFrom` on adds `farStep` more.
struct SlotRule {
  uint32_t base;
  bool indexed;
  uint32_t farFrom;
  uint32_t farStep;
};
constexpr uint32_t kNever = ~0u;
constexpr SlotRule kSlotRules[] = {
    /* position   */ {0, true, kNever, 0},
    /* point size */ {15, false, kNever, 0},
    /* color      */ {2, true, kNever, 0},
    /* back color */ {4, true, kNever, 0},
    /* fog        */ {14, false, kNever, 0},
    /* coverage   */ {6, true, kNever, 0},
    /* generic    */ {6, true, 8, 2},
    /* generic    */ {6, true, 8, 2},
};
static_assert(sizeof kSlotRules / sizeof kSlotRules[0] == kSvpUsageGenericAlias + 1);

}  // namespace

uint32_t SvpOutputSlot(uint32_t usage, uint32_t index) {
  if (usage > kSvpUsageGenericAlias) return kSvpNoOutputSlot;
  const SlotRule& rule = kSlotRules[usage];
  if (!rule.indexed) return rule.base;
  if (index >= kSvpOutputSlots) return kSvpNoOutputSlot;
  const uint32_t slot = rule.base + index + (index >= rule.farFrom ? rule.farStep : 0);
  return slot < kSvpOutputSlots ? slot : kSvpNoOutputSlot;
}

SvpOutputKind SvpOutputKindOf(uint32_t type) {
  return type == kSvpUsageColor || type == kSvpUsageBackColor ? kSvpOutputBytes : kSvpOutputFloats;
}

}  // namespace orv::gsl
