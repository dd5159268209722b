/*
 * Joins a partial write with the earlier write whose channels it keeps, so that one instruction
 * computes both. MergePredicatedPair collects the combined swizzles in a local array while it
 * checks, and changes inst only after the last check passes. It takes away inst's use of p but
 * leaves p itself in place; MergeWithPredicateSource then offers p for removal. Where a use
 * changes, there is one path for use lists and one for bare counters.
 */
#include "sc/opt/peephole/merge_chains.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

constexpr uint32_t kMaxSources = 3;

bool Writes(uint32_t mask, uint32_t c) { return ChannelByte(mask, c) == kMaskWrite; }

bool Disjoint(uint32_t a, uint32_t b) {
  for (uint32_t c = 0; c < 4; ++c)
    if (Writes(a, c) && Writes(b, c)) return false;
  return true;
}

// Commutative opcodes may meet their sources crossed; the scratch accesses
// never (their operands have distinct roles whatever the capability says).
bool Commutes(const Compiler* compiler, uint32_t opcode) {
  return opcode != IrOp::IrScratchLoad && opcode != IrOp::IrScratchStore && OpcodeCapBit0(compiler, opcode);
}

// Drops the predicate operand of inst with its use.
void RemovePredicate(IRInst* inst, CFG* cfg) {
  const auto last = static_cast<uint32_t>(inst->sourceCount);
  IROperand* op = inst->GetOperand(last);
  if (op && op->source) {
    if (cfg->KeepsUseLists()) {
      inst->SetSource(last, nullptr, true, cfg->compiler);
    } else {
      --op->source->useCounter;
      op->source = nullptr;
    }
  }
  // The count drops only after the release, since last indexes the operand being released. The
  // flag goes with it so that no ordinary source is taken for a predicate.
  --inst->sourceCount;
  inst->flags[0] &= ~kInstPredicateLast;
}

}  // namespace

bool SameWOnlyMask(const IRInst* a, const IRInst* b, const CFG* cfg) {
  if (!cfg->compiler->IsOption(Option::ScalarizeW)) return true;
  // Under the option, w with xyz is refused, while xw with y passes because neither is w alone.
  return (a->GetWriteMask() == kWriteW) == (b->GetWriteMask() == kWriteW);
}

bool MergePredicatedPair(IRInst* inst, bool skipWCheck, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  HwLimits* chip = compiler->chip;
  IRInst* p = inst->GetPredicateSource();
  if (!p || p == inst || !chip || !InstCapBit1Not7(compiler, inst) || p->Opcode() != inst->Opcode()) return false;
  if (!Disjoint(inst->GetWriteMask(), p->GetWriteMask()) || inst->clamp != p->clamp ||
      inst->outputShift != p->outputShift || HasSideLinks(inst) != HasSideLinks(p))
    return false;
  if (!skipWCheck && !SameWOnlyMask(inst, p, cfg)) return false;
  const int32_t n = FixedSources(inst);
  if (n < 1 || n > static_cast<int32_t>(kMaxSources) || FixedSources(p) != n || n != inst->NumSources()) return false;
  uint32_t map[kMaxSources + 1] = {0, 1, 2, 3};
  // map[i] is the operand of p that must match operand i of inst. For inst = a + b and p = b + a,
  // operands 1 and 2 map to 2 and 1.
  if (n >= 2 && Commutes(compiler, inst->Opcode()) && inst->GetSourceInst(1) != inst->GetSourceInst(2) &&
      inst->GetSourceInst(1) == p->GetSourceInst(2) && inst->GetSourceInst(2) == p->GetSourceInst(1)) {
    map[1] = 2;
    map[2] = 1;
  }
  uint32_t merged[kMaxSources + 1] = {};
  for (int32_t k = 1; k <= n; ++k) {
    const auto i = static_cast<uint32_t>(k);
    const uint32_t j = map[i];
    IRInst* s = inst->GetSourceInst(i);
    if (!s || s != p->GetSourceInst(j) || inst->GetOperandNeg(i) != p->GetOperandNeg(j) ||
        inst->GetOperandAbs(i) != p->GetOperandAbs(j))
      return false;
    uint32_t z = inst->GetOperandSwizzle(i);
    const uint32_t pz = p->GetOperandSwizzle(j);
    // If inst writes x from s.x and p writes y from s.z, the joined swizzle selects x in position
    // x and z in position y.
    for (uint32_t c = 0; c < 4; ++c)
      if (Writes(p->GetWriteMask(), c)) z = WithChannelByte(z, c, ChannelByte(pz, c));
    if (!chip->QueryTrueE(z)) return false;
    merged[i] = z;
  }
  // Checked: now merge.
  for (int32_t k = 1; k <= n; ++k) inst->SetOperandSwizzle(static_cast<uint32_t>(k), merged[k]);
  // The AND has to act as a union: a byte that marks a written channel must survive being combined
  // with an unwritten one.
  inst->ops[0].swizzle &= p->GetWriteMask();
  IRInst* kept = p->GetPredicateSource();
  if (kept) {
    uint32_t z = p->GetOperandSwizzle(static_cast<uint32_t>(p->sourceCount));
    // The mask of inst already covers both writes here, so only channels that neither writes still
    // read kept. Run before the mask update, this would leave p's channels selected.
    for (uint32_t c = 0; c < 4; ++c)
      if (Writes(inst->GetWriteMask(), c)) z = WithChannelByte(z, c, kSelectorUnused);
    const auto last = static_cast<uint32_t>(inst->sourceCount);
    if (cfg->KeepsUseLists()) {
      inst->SetSource(last, kept, true, compiler);
    } else {
      --p->useCounter;
      inst->GetOperand(last)->source = kept;
      kept->IncUseCount(cfg->useCountBase);
    }
    inst->SetOperandSwizzle(last, z);
  } else {
    RemovePredicate(inst, cfg);
  }
  return true;
}

bool MergeWithPredicateSource(IRInst* inst, CFG* cfg) {
  // Fetched first, because a merge replaces or drops the predicate operand of inst.
  IRInst* p = inst->GetPredicateSource();
  if (!MergePredicatedPair(inst, false, cfg)) return false;
  if (!(p->flags[0] & kInstTracked) && !WritesMemory(p) && !HasMemoryDependency(p)) RemoveIfDead(p, cfg->compiler);
  return true;
}

}  // namespace orv::sc
