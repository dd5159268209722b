#include "sc/opt/idv/osr.h"

#include <array>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {
namespace {

constexpr std::array<uint32_t, 2> kMultiplies = {IrOp::IrMulLowInt, IrOp::IrMulLowUInt};
// A new value is written in channel x alone.
constexpr uint32_t kWriteX = 0x01010100u;
constexpr uint32_t kMaskWritten = 0;

bool IsMultiply(const IRInst* inst) {
  for (uint32_t op : kMultiplies)
    if (inst->Opcode() == op) return true;
  return false;
}

// Reads channel c into x, nothing into the others.
constexpr uint32_t ReadIntoX(uint32_t c) { return 0x04040400u | c; }

// The one channel source i reads over every channel inst writes; 4 when
// the reads differ.
uint32_t UniformRead(const IRInst* inst, uint32_t i) {
  uint32_t read = kSelectorUnused;
  for (uint32_t c = 0; c < 4; ++c) {
    if (inst->GetWriteMaskByte(c) != kMaskWritten) continue;
    const uint32_t s = inst->GetOperandSwizzleByte(i, c);
    if (s > 3 || (read != kSelectorUnused && s != read)) return kSelectorUnused;
    read = s;
  }
  return read;
}

// A copy of `model` with its own result in channel x, its sources given.
IRInst* NewValue(const IRInst* model, IRInst* a, uint32_t ac, IRInst* b, uint32_t bc, CFG* cfg) {
  IRInst* n = CloneDetached(*model, cfg->compiler, false);
  n->flags[0] &= ~kInstTracked;
  n->ops[0].number = n->id;
  n->ops[0].swizzle = kWriteX;
  n->useCounter = cfg->useCountBase;
  n->useList = nullptr;
  // A new value has no predecessor: its other channels are never read.
  if (n->flags[0] & kInstPredicateLast) {
    n->GetOperand(static_cast<uint32_t>(n->sourceCount))->source = nullptr;
    --n->sourceCount;
    n->flags[0] &= ~kInstPredicateLast;
  }
  IRInst* sources[2] = {a, b};
  const uint32_t channels[2] = {ac, bc};
  for (uint32_t k = 1; k <= 2; ++k) {
    n->GetOperand(k)->source = nullptr;
    n->SetOperandNeg(k, false);
    n->SetOperandAbs(k, false);
    if (sources[k - 1]) n->LinkOperandTo(k, sources[k - 1], cfg);
    n->SetOperandSwizzle(k, ReadIntoX(channels[k - 1]));
  }
  return n;
}

void Place(IRInst* n, Block* b, IRInst* after) {
  if (after)
    b->InsertAfter(after, n);
  else
    b->Append(n);
  n->flags[0] |= kInstInBlock;
}

}  // namespace

void OSR::ProcessSCC() {
  IRInst* phi = nullptr;
  IRInst* increment = nullptr;
  if (IsInductionVariable(&phi, &increment)) {
    // Only an integer variable of its phi and add alone scales exactly.
    if (CurrentSCC().size() == 2 && increment->Opcode() == IrOp::IrAddInt) {
      family_[phi] = {phi, increment};
      family_[increment] = {phi, increment};
    }
    return;
  }
  for (IRInst* x : CurrentSCC())
    if (IsMultiply(x) && Reduce(x)) ++replacements_;
}

bool OSR::Reduce(IRInst* x) {
  if (HasSideLinks(x) || HasPartialWrite(x)) return false;
  if (x->HasOperandModifier(1) || x->HasOperandModifier(2)) return false;
  for (uint32_t v = 1; v <= 2; ++v) {
    auto it = family_.find(x->GetSourceInst(v));
    if (it == family_.end()) continue;
    const Family f = it->second;
    IRInst* value = x->GetSourceInst(v);
    const uint32_t m = 3 - v;
    IRInst* r = x->GetSourceInst(m);
    auto* header = static_cast<LoopHeader*>(f.phi->block);
    if (!r || !IsRegionConstant(r, f.phi) || !x->block || !header->Dominates(x->block) ||
        (header->postFooter && header->postFooter->Dominates(x->block)))
      continue;
    // Channels: the variable's in the phi, in the add, and the others read.
    if (f.phi->GetSourceInst(2) != f.increment || f.phi->HasOperandModifier(1) || f.phi->HasOperandModifier(2) ||
        f.increment->HasOperandModifier(1) || f.increment->HasOperandModifier(2) || HasSideLinks(f.increment))
      continue;
    const uint32_t iv = f.increment->GetSourceInst(1) == f.phi ? 1 : 2;
    const uint32_t is = 3 - iv;
    const uint32_t read = UniformRead(x, v);
    const uint32_t rc = UniformRead(x, m);
    if (read > 3 || rc > 3) continue;
    const uint32_t pc = value == f.phi ? read : f.increment->GetOperandSwizzleByte(iv, read);
    if (pc > 3 || f.phi->GetWriteMaskByte(pc) != kMaskWritten) continue;
    const uint32_t ic = f.phi->GetOperandSwizzleByte(2, pc);
    const uint32_t sc = f.phi->GetOperandSwizzleByte(1, pc);
    if (ic > 3 || sc > 3 || (value == f.increment && ic != read) ||
        f.increment->GetWriteMaskByte(ic) != kMaskWritten || f.increment->GetOperandSwizzleByte(iv, ic) != pc)
      continue;
    const uint32_t stepChannel = f.increment->GetOperandSwizzleByte(is, ic);
    if (stepChannel > 3) continue;
    // The products go just above the loop, where the start, the step and
    // the multiplier are all known.
    Block* above = header->idom;
    IRInst* start = f.phi->GetSourceInst(1);
    IRInst* step = f.increment->GetSourceInst(is);
    if (!above || !above->IsSimple() || !start || !step) continue;
    bool reach = true;
    for (const IRInst* k : {start, step, r})
      if (!k->block || !k->block->Dominates(above)) reach = false;
    if (!reach) continue;

    const auto key =
        std::make_tuple(x->Opcode(), static_cast<const IRInst*>(f.phi), pc, static_cast<const IRInst*>(r), rc);
    auto found = reductions_.find(key);
    if (found == reductions_.end()) {
      IRInst* startProduct = NewValue(x, start, sc, r, rc, cfg_);
      Place(startProduct, above, nullptr);
      IRInst* stepProduct = NewValue(x, step, stepChannel, r, rc, cfg_);
      Place(stepProduct, above, nullptr);
      // The new phi reads its add once that exists.
      IRInst* newPhi = NewValue(f.phi, startProduct, 0, nullptr, 0, cfg_);
      Place(newPhi, header, f.phi);
      IRInst* newAdd = NewValue(f.increment, newPhi, 0, stepProduct, 0, cfg_);
      Place(newAdd, f.increment->block, f.increment);
      newPhi->LinkOperandTo(2, newAdd, cfg_);
      newPhi->SetOperandSwizzle(2, ReadIntoX(0));
      found = reductions_.emplace(key, Reduced{newPhi, newAdd}).first;
      family_[newPhi] = {newPhi, newAdd};
      family_[newAdd] = {newPhi, newAdd};
    }
    IRInst* replacement = value == f.phi ? found->second.phi : found->second.increment;
    // The multiply becomes a copy of the new variable's channel x; the
    // value of its other channels stays its predecessor's.
    IRInst* previous = x->GetPredicateSource();
    if (previous) x->ReleaseOperandUse(static_cast<uint32_t>(x->sourceCount), cfg_);
    x->ReleaseOperandUse(m, cfg_);
    x->ReleaseOperandUse(v, cfg_);
    x->GetOperand(v)->source = nullptr;
    x->GetOperand(m)->source = nullptr;
    x->ChangeOpcodeTruncate(IrOp::IrMovFloat, cfg_->compiler);
    x->LinkOperandTo(1, replacement, cfg_);
    uint32_t swizzle = 0;
    for (uint32_t c = 0; c < 4; ++c)
      swizzle = WithChannelByte(swizzle, c, x->GetWriteMaskByte(c) == kMaskWritten ? 0 : kSelectorUnused);
    x->SetOperandSwizzle(1, swizzle);
    if (previous) {
      x->SetPredicate(previous, cfg_->KeepsUseLists(), cfg_->compiler);
      if (!cfg_->KeepsUseLists()) previous->IncUseCount(cfg_->useCountBase);
    }
    return true;
  }
  return false;
}

int32_t ReduceStrength(CFG* cfg) {
  if (!cfg || !cfg->LinkedMode()) return 0;
  OSR osr(cfg);
  osr.Run();
  return osr.Replacements();
}

}  // namespace orv::sc
