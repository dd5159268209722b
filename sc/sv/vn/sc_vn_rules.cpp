// The simplification rules of value numbering, tried in a fixed order on
// every numbering of an instruction: constant selects, plain moves and
// partial constants, phis whose live sources agree, 24-bit multiplies,
// constant folding and value ranges.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

namespace {

bool IsImmediate(const SCOperand* r) { return r && r->kind == SCOperandKind::Immediate; }
bool IsRegister(const SCOperand* r) { return r && !SCKindIsPrivate(r->kind); }

bool HasModifiers(const SCInst* inst, uint32_t i) { return inst->GetSrcNeg(i) || inst->GetSrcAbs(i); }

// No output shift, no clamp (scalar instructions have neither).
bool PlainOutput(const SCInst* inst) {
  const SCInstVectorAlu* v = inst->IsVectorAlu() ? inst->AsVectorAlu() : nullptr;
  return !v || (v->outputShift == 0 && v->clamp == 0);
}

bool IsPlainMove(const SCInst* inst) {
  if (inst->opcode == SCOpcode::s_mov_b32 || inst->opcode == SCOpcode::s_mov_b64) return true;
  return inst->opcode == SCOpcode::v_mov_b32 && PlainOutput(inst) && !HasModifiers(inst, 0);
}

int32_t KindNumber(const SCOperand* r) { return static_cast<int32_t>(r->kind); }

// The 24-bit forms of the 32-bit multiplies.
struct NarrowRow {
  SCOpcode from;
  SCOpcode to;
};
constexpr NarrowRow kNarrowMultiplies[] = {
    {SCOpcode::v_mul_hi_i32, SCOpcode::v_mul_hi_i32_i24},
    {SCOpcode::v_mul_hi_u32, SCOpcode::v_mul_hi_u32_u24},
    {SCOpcode::v_mul_lo_i32, SCOpcode::v_mul_i32_i24},
    {SCOpcode::v_mul_lo_u32, SCOpcode::v_mul_u32_u24},
};

// Never folded: the hardware's approximations and lane counts.
constexpr SCOpcode kNeverFolded[] = {SCOpcode::v_cos_f32, SCOpcode::v_sin_f32, SCOpcode::v_mbcnt_hi_u32_b32,
                                     SCOpcode::v_mbcnt_lo_u32_b32};

}  // namespace

void SC_SCCVN::Simplify(SCInst* inst) {
  if (FoldConstantSelect(inst) && !IsLive(inst)) return;
  if (ForwardMovesAndConstants(inst) && !IsLive(inst)) return;
  if (SimplifyPhi(inst)) return;
  if (NarrowMultiply(inst)) return;
  FoldConstant(inst);
  if (IsLive(inst)) ComputeRange(inst);
}

// Rule 1: a select whose selector is all ones or all zeros.
bool SC_SCCVN::FoldConstantSelect(SCInst* inst) {
  if (!IsValidPhase() || inst->opcode != SCOpcode::v_cndmask_b32) return false;
  const SCOperand* selector = inst->GetSrcOperand(0);
  if (!IsImmediate(selector)) return false;
  uint32_t pick;
  if (selector->valueLow == 0xFFFFFFFFu && selector->valueHigh == 0xFFFFFFFFu) {
    pick = 2;
  } else if (selector->valueLow == 0 && selector->valueHigh == 0) {
    pick = 1;
  } else {
    return false;
  }
  SCOperand* chosen = inst->GetSrcOperand(pick);
  SCOperand* d = inst->GetDstOperand(0);
  if (!chosen || !d) return false;
  if (!HasModifiers(inst, pick)) {
    ForwardResult(d, chosen, inst->GetSrcOffset(pick), inst->GetSrcSize(pick));
    return true;
  }
  // The selected source keeps its modifiers in a move.
  SCInst* mov = NewInstAfter(inst, SCOpcode::v_mov_b32);
  if (!mov) return false;
  mov->SetDstOperand(0, d);
  mov->CopySrcFrom(0, inst, pick, compiler_);
  mov->SetSrcNeg(0, inst->GetSrcNeg(pick));
  mov->SetSrcAbs(0, inst->GetSrcAbs(pick));
  if (SCInstVectorAlu* to = mov->AsVectorAlu(); to && inst->AsVectorAlu()) {
    const SCInstVectorAlu* from = inst->AsVectorAlu();
    to->outputShift = from->outputShift;
    to->clamp = from->clamp;
    to->denormMode = from->denormMode;
    to->roundMode = from->roundMode;
  }
  SCBlockUnlink(inst);
  return true;
}

// Rule 4: plain moves go; registers known to be constant become immediates
// where only a part of them is read.
bool SC_SCCVN::ForwardMovesAndConstants(SCInst* inst) {
  SCOperand* d = inst->GetDstOperand(0);
  SCOperand* s = inst->GetSrcOperand(0);
  if (IsPlainMove(inst) && d && s && SCVNIsPlainOperand(d) && inst->SrcCount() >= 1) {
    if (IsRegister(s)) OperandProp(s);
    if (IsImmediate(s) && inst->GetSrcSize(0) < s->size) {
      SCOperand whole = *s;
      inst->SetSrcOperandPart(0, &whole, inst->GetSrcOffset(0), inst->GetSrcSize(0), compiler_);
      s = inst->GetSrcOperand(0);
    }
    if (s == d) return false;
    ForwardResult(d, s, inst->GetSrcOffset(0), inst->GetSrcSize(0));
    return true;
  }
  if (!IsValidPhase()) return false;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    SCOperand* r = inst->GetSrcOperand(i);
    if (IsRegister(r) && SCVNIsConstantOperand(r) && inst->GetSrcSize(i) < r->size) {
      const SC_VNKnownValue* k = SCVNGetKnownValue(r);
      const uint16_t size = inst->GetSrcSize(i);
      const uint16_t offset = inst->GetSrcOffset(i);
      // Whole words only, inside the four the record holds.
      if (offset % 4 == 0 && size == 8 && offset / 4 + 1 < 4) {
        inst->SetSrcImmed64(i, k->constant.words[offset / 4], k->constant.words[offset / 4 + 1], compiler_);
      } else if (offset % 4 == 0 && size != 8 && offset / 4 < 4) {
        inst->SetSrcImmed(i, k->constant.words[offset / 4], compiler_);
      }
    }
    inst->FoldSrcModifiersIntoImmed(i, compiler_);
  }
  return false;
}

// Rule 5: a phi whose sources from executable predecessors agree.
bool SC_SCCVN::SimplifyPhi(SCInst* inst) {
  if (!IsValidPhase() || inst->opcode != SCOpcode::phi || !inst->block || SCBlockIsFunctionEntry(inst->block))
    return false;
  SCOperand* r = inst->GetDstOperand(0);
  if (!r) return false;
  const int32_t rk = KindNumber(r);
  if (!(rk == 1 || rk == 7 || rk == 8 || rk == 9 || (rk >= 18 && rk <= 25) || rk == 26)) return false;
  SCBlock* block = inst->block;
  auto live = [block](uint32_t j) {
    const SCBlock* p = SCBlockPredecessor(block, static_cast<int32_t>(j));
    return p && SCVNBlockExecutable(p);
  };
  uint32_t i = 0;
  while (i < inst->SrcCount() && !live(i)) ++i;
  if (i >= inst->SrcCount()) return false;
  SCOperand* q = inst->GetSrcOperand(i);
  if (!q) return false;
  const uint16_t qOffset = inst->GetSrcOffset(i);
  const uint16_t qSize = inst->GetSrcSize(i);
  // A first live source that is the phi itself forwards nowhere.
  if (q == r) return false;
  const bool constant = SCVNIsConstantOperand(q) && SCVNIsPlainOperand(q);
  const uint64_t bits = constant ? SCVNConstantBits(q) : 0;
  for (uint32_t j = i; j < inst->SrcCount(); ++j) {
    if (!live(j)) continue;
    const SCOperand* s = inst->GetSrcOperand(j);
    if (!s) return false;
    if (constant) {
      if (!SCVNIsConstantOperand(s) || !SCVNIsPlainOperand(s) || SCVNConstantBits(s) != bits ||
          inst->GetSrcOffset(j) != qOffset || inst->GetSrcSize(j) != qSize)
        return false;
    } else {
      if (s != q && s != r) return false;
      if (s != r && inst->GetSrcOffset(j) != qOffset) return false;
      if (inst->GetSrcSize(j) != qSize) return false;
    }
  }
  const int32_t qk = KindNumber(q);
  const bool forward = rk == 7 || rk == 8 || rk == 9 || (qk == 1 && rk == 1 && q->number == r->number) ||
                       (qk == 26 && rk == 26) || (rk == 1 && SCVNIsPlainOperand(q)) || (rk >= 18 && rk <= 25);
  if (forward) {
    if (IsRegister(q)) OperandProp(q);
    ForwardResult(r, q, qOffset, qSize);
    return true;
  }
  if (rk == 1 && !SCBlockIsLoopHeader(block)) {
    SCInst* mov = NewInstAfter(inst, SCOpcode::v_mov_b32);
    if (!mov) return false;
    mov->SetDstOperand(0, r);
    mov->CopySrcFrom(0, inst, i, compiler_);
    SCBlockUnlink(inst);
    return true;
  }
  return false;
}

// Rule 7: 32-bit multiplies of values the 24-bit field holds.
bool SC_SCCVN::NarrowMultiply(SCInst* inst) {
  if (!IsValidPhase()) return false;
  const NarrowRow* row = nullptr;
  for (const NarrowRow& n : kNarrowMultiplies)
    if (n.from == inst->opcode) row = &n;
  if (!row || inst->SrcCount() == 0 || !inst->GetDstOperand(0)) return false;
  const SCType type = inst->Row().srcType;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s) return false;
    uint32_t bound;
    bool isRange = false;
    if (IsImmediate(s)) {
      bound = s->valueLow;
    } else if (const SC_VNKnownValue* k = SCVNGetKnownValue(s); k && k->constant.isConstant) {
      bound = k->constant.words[0];
    } else if (k && k->hasRange) {
      bound = k->rangeHigh;
      isRange = true;
    } else {
      return false;
    }
    // The field is 24 bits wide: signed forms read bit 23 as the sign.
    if (type == SCType::Signed) {
      const auto v = static_cast<int32_t>(bound);
      if (isRange ? bound > 0x7FFFFFu : (v < -0x800000 || v > 0x7FFFFF)) return false;
    } else if (type == SCType::Unsigned) {
      if (bound > 0xFFFFFFu) return false;
    }
  }
  SCInst* narrow = NewInstAfter(inst, row->to);
  if (!narrow) return false;
  narrow->SetDstOperand(0, inst->GetDstOperand(0));
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) narrow->CopySrcFrom(i, inst, i, compiler_);
  SCBlockUnlink(inst);
  return true;
}

// Rule 8: constant folding through the evaluator.
void SC_SCCVN::FoldConstant(SCInst* inst) {
  if (inst->DstCount() > 1) return;
  SCOperand* d = inst->GetDstOperand(0);
  if (!d) return;
  ClearKnownValue(d);
  if (std::find(std::begin(kNeverFolded), std::end(kNeverFolded), inst->opcode) != std::end(kNeverFolded)) return;
  if (!inst->IsAlu()) return;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s) return;
    if (IsImmediate(s)) continue;
    if (!SCVNIsConstantOperand(s)) return;
    if (s->kind == SCOperandKind::VirtualLaneMask && !(i == 0 && inst->opcode == SCOpcode::v_cndmask_b32)) return;
  }
  if (!evaluator_->Evaluate(inst)) return;
  const SCAluEvalResult& res = evaluator_->Result();
  uint32_t low = res.low, high = 0;
  const bool wide = d->size == 8;
  if (wide) {
    if (inst->GetCondition() != 0) {
      low = high = res.cond ? 0xFFFFFFFFu : 0;
    } else {
      high = res.high;
    }
  }
  if (!IsOptimisticPhase() && SCVNIsPlainOperand(d)) {
    if (wide) {
      inst->SetSrcImmed64(0, low, high, compiler_);
    } else {
      inst->SetSrcImmed(0, low, compiler_);
    }
    ForwardResult(d, inst->GetSrcOperand(0), 0, d->size);
    return;
  }
  SC_VNKnownValue* k = KnownValueOf(d);
  if (!k) return;
  *k = SC_VNKnownValue{};
  k->constant.words[0] = low;
  k->constant.words[1] = high;
  k->constant.isConstant = true;
  k->size = d->size;
}

void SC_SCCVN::ComputeRange(SCInst*) {}

}  // namespace orv::sc
