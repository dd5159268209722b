/*
 * Answers which result channels an instruction writes and which channels its sources pick from
 * their definitions, and rewrites masks and selectors to match. Both are four packed bytes, one
 * per channel: mask byte 1 means not written, and selector 4 means nothing is read. The two
 * rewriting functions at the end keep them in step, so that a masked channel has selector 4 in the
 * same position of each source present.
 */
#include "sc/core/regs/inst_channels.h"

#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {

namespace {

constexpr uint32_t kMasked = 1;
constexpr uint32_t kNoSelector = 4;

uint32_t MaskByte(const IRInst* inst, uint32_t c) { return ChannelByte(inst->GetWriteMask(), c); }

// Whether every selected channel of operand i's definition passes `test`.
template <class Test>
bool SelectedChannelsOfDef(const IRInst* inst, uint32_t i, Test test) {
  const IRInst* def = inst->GetSourceInst(i);
  if (!def) return false;
  const uint32_t swizzle = inst->GetOperandSwizzle(i);
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t s = ChannelByte(swizzle, p);
    // Selectors of 4 are passed over, so a source that has a definition but reads nothing of it
    // passes whatever the test.
    if (s < 4 && !test(MaskByte(def, s))) return false;
  }
  return true;
}

// Whether positions c and e of source k pick the same value.
bool SameValue(const IRInst* inst, uint32_t k, uint32_t c, uint32_t e) {
  const uint32_t swizzle = inst->GetOperandSwizzle(k);
  const uint32_t sc = ChannelByte(swizzle, c);
  const uint32_t se = ChannelByte(swizzle, e);
  const IRInst* def = inst->GetSourceInst(k);
  // Known constants are compared by value, not by channel: with a definition holding (2, 5, 2, 0),
  // selectors x and z count as the same. Otherwise the selectors themselves must be equal.
  if (def && sc < 4 && se < 4 && HasConstComponent(def, sc) && HasConstComponent(def, se)) {
    return GetConstComponent(def, sc) == GetConstComponent(def, se);
  }
  return sc == se;
}

}  // namespace

bool WritesChannel(const IRInst* inst, uint32_t c) { return c < 4 && MaskByte(inst, c) != kMasked; }

uint32_t NumWrittenChannels(const IRInst* inst) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += WritesChannel(inst, c);
  return n;
}

bool WritesSingleChannel(const IRInst* inst) { return IsSingleChannelWriteMask(inst->GetWriteMask()); }
bool WritesW(const IRInst* inst) { return MaskByte(inst, 3) == 0; }

bool HasMaskedChannel(const IRInst* inst) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (MaskByte(inst, c) == kMasked) return true;
  }
  return false;
}

bool HasIdentitySwizzle(const IRInst* inst, uint32_t i) { return IsIdentitySwizzle(inst->GetOperandSwizzle(i)); }

void SetOverlaidWriteMask(IRInst* inst, const IRInst* b, const IRInst* c) {
  uint32_t m = b->GetWriteMask();
  WriteMaskOverlay(m, c->GetWriteMask());
  inst->ops[0].swizzle = m;
}

bool SourceSelectsWrittenChannels(const IRInst* inst, uint32_t i) {
  return SelectedChannelsOfDef(inst, i, [](uint32_t byte) { return byte != kMasked; });
}

bool SourceSelectsMaskedChannels(const IRInst* inst, uint32_t i) {
  return SelectedChannelsOfDef(inst, i, [](uint32_t byte) { return byte == kMasked; });
}

// Looks only at channels `inst` writes. For most b a conflict is such a channel that b leaves
// masked; when IsSrc1OliOrOri holds for b the test turns round, and a channel both write is the
// conflict.
bool WriteMaskConflicts(const IRInst* inst, const IRInst* b) {
  const bool indexedStore = IsSrc1OliOrOri(b);
  for (uint32_t c = 0; c < 4; ++c) {
    if (MaskByte(inst, c) == kMasked) continue;
    if (indexedStore ? MaskByte(b, c) != kMasked : MaskByte(b, c) == kMasked) return true;
  }
  return false;
}

void RestrictSourcesToWritten(IRInst* inst) {
  const int32_t sources = inst->NumSources();
  for (uint32_t c = 0; c < 4; ++c) {
    if (MaskByte(inst, c) != kMasked) continue;
    for (int32_t k = 1; k <= sources; ++k) {
      if (inst->GetOperand(static_cast<uint32_t>(k))) inst->SetOperandSwizzleByte(static_cast<uint32_t>(k), c, kNoSelector);
    }
  }
}

// The lowest of several equal channels survives. With one source read as xxyy and all four
// channels written, y repeats x and w repeats z, so x and z stay written and the selectors become
// x, 4, y, 4. Position c is compared with position e in each source, so this suits instructions
// that work channel by channel.
void MaskDuplicateChannels(IRInst* inst) {
  const int32_t sources = inst->NumSources();
  for (uint32_t c = 1; c < 4; ++c) {
    if (MaskByte(inst, c) != 0) continue;
    for (uint32_t e = 0; e < c; ++e) {
      if (MaskByte(inst, e) != 0) continue;
      bool same = true;
      for (int32_t k = 1; k <= sources && same; ++k) {
        if (inst->GetOperand(static_cast<uint32_t>(k))) same = SameValue(inst, static_cast<uint32_t>(k), c, e);
      }
      if (!same) continue;
      inst->SetWriteMaskByte(c, kMasked);
      for (int32_t k = 1; k <= sources; ++k) {
        if (inst->GetOperand(static_cast<uint32_t>(k))) inst->SetOperandSwizzleByte(static_cast<uint32_t>(k), c, kNoSelector);
      }
      break;
    }
  }
}

}  // namespace orv::sc
