/*
 * Builds short instruction sequences around literal sources, and fills in literals that were
 * unknown when their instructions were created. EmitSaturate and OffsetIndexRegister add steps to
 * a caller's list, and the caller decides where that list goes. PatchHullOutputLiterals needs the
 * complete output declarations and rewrites source 1 of instructions already built. Literals are
 * set through SetLiteral, which gives all four channels the same value.
 */
#include "sc/ilreader/il_literal_patching.h"

#include <array>
#include <limits>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_inst_building.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kRegKindR = 0;
constexpr uint32_t kIlTypeTemp = 4, kIlTypeGlobal = 38;

void SetLiteral(CFG* cfg, IRInst* inst, uint32_t i, uint32_t type, uint32_t value) {
  TypedValue v[4];
  for (TypedValue& t : v) t = {type, value};
  IrBuilder(cfg->compiler).SetSourceLiteral(inst, i, v);
}

IRInst* NewStep(CFG* cfg, uint32_t opcode, int32_t number, uint32_t mask, int32_t srcNumber, uint32_t srcKind,
                uint32_t swizzle) {
  IRInst* inst = NewIRInst(opcode, cfg->compiler);
  inst->SetOperandNumKindRaw(0, number, kRegKindR);
  inst->ops[0].swizzle = mask;
  inst->SetOperandNumKindRaw(1, srcNumber, srcKind);
  inst->SetOperandSwizzle(1, swizzle);
  return inst;
}

// The channels a swizzle reads, as a write mask.
uint32_t ReadChannels(uint32_t swizzle) {
  // Starts with no channel written and clears the mask byte of each channel read; swizzle bytes of
  // 4 and above select no channel and are skipped.
  uint32_t mask = kWriteNone;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t s = swizzle >> (8 * c) & 0xFF;
    if (s < 4) mask &= ~(0xFFu << (8 * s));
  }
  return mask;
}

// Outside and inside tessellation factor counts by domain.
constexpr std::array<int32_t, 3> kOutsideFactors = {1, 3, 4};

[[noreturn]] void FailAt(CFG* cfg) { cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition)); }

int32_t Checked(CFG* cfg, int64_t bytes) {
  if (bytes < std::numeric_limits<int32_t>::min() || bytes > std::numeric_limits<int32_t>::max()) FailAt(cfg);
  return static_cast<int32_t>(bytes);
}

void PatchInt(CFG* cfg, IRInst* inst, int32_t value) {
  if (inst) SetLiteral(cfg, inst, 1, kValueInt, static_cast<uint32_t>(value));
}

}  // namespace

// Clamps the register in place: max with 0.0 first, then min with 1.0 (0x3F800000). The returned
// min is the register's last writer in the sequence.
IRInst* EmitSaturate(CFG* cfg, int32_t number, DList& list) {
  IRInst* max = NewStep(cfg, IrMaxFloat, number, kWriteAll, number, kRegKindR, kIdentitySwizzle);
  SetLiteral(cfg, max, 2, kValueFloat, 0x00000000u);
  IRInst* min = NewStep(cfg, IrMinFloat, number, kWriteAll, number, kRegKindR, kIdentitySwizzle);
  SetLiteral(cfg, min, 2, kValueFloat, 0x3F800000u);
  list.PushBack(max);
  list.PushBack(min);
  return min;
}

// Redirects `number` and `ilType` to a new temporary holding index + offset or, for a global-type
// index, index * 4 + offset * 4. A global index with offset 3 is shifted left by 2 and then gets
// 12 added; with offset 0 only the shift remains. Other types with offset 0 are left untouched and
// emit nothing.
void OffsetIndexRegister(IlBuildState& state, int32_t& number, uint32_t& ilType, DList& list, int32_t offset,
                         uint32_t swizzle) {
  CFG* cfg = state.cfg;
  const uint32_t mask = ReadChannels(swizzle);
  auto wrapped = static_cast<uint32_t>(offset);
  if (ilType == kIlTypeGlobal) {
    const int32_t t = state.NewTemp();
    IRInst* shift = NewStep(cfg, IrLshlInt, t, mask, number, RegKindForILType(cfg->compiler, ilType), swizzle);
    SetLiteral(cfg, shift, 2, kValueInt, 2);
    list.PushBack(shift);
    number = t;
    ilType = kIlTypeTemp;
    wrapped *= 4u;
  }
  if (wrapped != 0) {
    const int32_t t = state.NewTemp();
    IRInst* add = NewStep(cfg, IrAddInt, t, mask, number, RegKindForILType(cfg->compiler, ilType), swizzle);
    SetLiteral(cfg, add, 2, kValueInt, wrapped);
    list.PushBack(add);
    number = t;
    ilType = kIlTypeTemp;
  }
}

// The domain is checked before it indexes the factor table, and all sizes are range-checked before
// the first literal is written.
void PatchHullOutputLiterals(CFG* cfg, HullOutputLayout& layout) {
  if (layout.domain >= kOutsideFactors.size()) FailAt(cfg);
  int64_t n = layout.declaredOutputs;
  // Shrinks the count to the outputs in use: 8 declared with 4 the highest written gives 5, so the
  // stride is 80 and the area for 3 control points 240 bytes. A highest of -1 keeps the declared
  // count.
  if (layout.highestWritten != -1 && layout.highestWritten < n) n = int64_t{layout.highestWritten} + 1;
  layout.declaredOutputs = static_cast<int32_t>(n);
  const int32_t stride = Checked(cfg, n * 16);
  const int32_t patch = Checked(cfg, n * layout.controlPoints * 16);
  const int32_t outside = Checked(cfg, int64_t{layout.outsideFactorsFirst} * 16);
  const int32_t inside =
      Checked(cfg, (int64_t{layout.insideFactorsFirst} - kOutsideFactors[layout.domain]) * 16);
  PatchInt(cfg, layout.strideInst, stride);
  PatchInt(cfg, layout.patchSizeInst, patch);
  // Factor instructions are patched only once they sit in a block; null entries are skipped.
  for (IRInst* inst : layout.outsideFactorInsts)
    if (inst && (inst->flags[0] & kInstInBlock)) PatchInt(cfg, inst, outside);
  for (IRInst* inst : layout.insideFactorInsts)
    if (inst && (inst->flags[0] & kInstInBlock)) PatchInt(cfg, inst, inside);
}

}  // namespace orv::sc
