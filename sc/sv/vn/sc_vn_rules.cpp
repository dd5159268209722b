// The simplification rules of value numbering, tried in a fixed order on
// every numbering of an instruction: constant selects, relative reads and
// writes at a known index, plain moves and partial constants, phis whose
// live sources agree, 24-bit multiplies, constant folding and value ranges.
// Loads of the shader's immediate constant data are not folded: the stage
// information does not record that data.
#include <algorithm>
#include <bit>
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
  if (FoldRelativeMove(inst) && !IsLive(inst)) return;
  if (ForwardMovesAndConstants(inst) && !IsLive(inst)) return;
  if (SimplifyPhi(inst)) return;
  if (DistributeOverAdd(inst)) return;
  if (NarrowMultiply(inst)) return;
  FoldConstant(inst);
  if (IsLive(inst)) ComputeRange(inst);
}

// A select whose selector is all ones or all zeros.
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

// A relative read at a known index of a register array a merge built:
// the element itself. Only inside the merge's sources, and only while each
// of them is one dword, so that source k is dword k.
bool SC_SCCVN::FoldRelativeMove(SCInst* inst) {
  if (inst->opcode == SCOpcode::v_movreld_b32) return FoldRelativeWrite(inst);
  if (!IsValidPhase() || inst->opcode != SCOpcode::v_movrels_b32 || inst->SrcCount() < 2) return false;
  const SCOperand* base = inst->GetSrcOperand(0);
  const SCOperand* index = inst->GetSrcOperand(1);
  SCOperand* d = inst->GetDstOperand(0);
  if (!IsRegister(base) || !SCVNIsConstantOperand(index) || !d) return false;
  const SCInst* array = base->definer;
  if (!array || array->opcode != SCOpcode::merge || inst->GetSrcOffset(0) % 4 != 0) return false;
  const int64_t k = static_cast<int64_t>(static_cast<int32_t>(SCVNConstantBits(index))) + inst->GetSrcOffset(0) / 4;
  if (k < 0 || k >= static_cast<int64_t>(array->SrcCount())) return false;
  const auto kk = static_cast<uint32_t>(k);
  for (uint32_t j = 0; j <= kk; ++j)
    if (!array->GetSrcOperand(j) || array->GetSrcSize(j) != 4) return false;
  SCOperand* element = array->GetSrcOperand(kk);
  if (element == d) return false;
  if (IsRegister(element)) OperandProp(element);
  ForwardResult(d, element, array->GetSrcOffset(kk), 4);
  return true;
}

// A relative write at a known index: each register it writes back is the
// value when it is the one addressed, else its old value (source i + 1).
// All or nothing, since forwarding any result deletes the write; a result
// whose source lies outside the list keeps it.
bool SC_SCCVN::FoldRelativeWrite(SCInst* inst) {
  if (!IsValidPhase() || inst->SrcCount() < 2 || inst->DstCount() < 2 || !PlainOutput(inst)) return false;
  const SCOperand* base = inst->GetDstOperand(0);
  const SCOperand* index = inst->GetSrcOperand(1);
  if (!base || !SCVNIsConstantOperand(index)) return false;
  const int64_t addressed =
      int64_t{base->number} + static_cast<int64_t>(static_cast<int32_t>(SCVNConstantBits(index)));
  auto pick = [&](uint32_t i) { return inst->GetDstOperand(i)->number == addressed ? 0u : i + 1; };
  for (uint32_t i = 1; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (!IsRegister(d) || d->kind != base->kind) return false;
    const uint32_t j = pick(i);
    const SCOperand* s = j < inst->SrcCount() ? inst->GetSrcOperand(j) : nullptr;
    if (!s || s == d || s->kind == SCOperandKind::Label || HasModifiers(inst, j) || inst->GetSrcSize(j) != d->size)
      return false;
  }
  for (uint32_t i = 1; i < inst->DstCount(); ++i) {
    const uint32_t j = pick(i);
    ForwardResult(inst->GetDstOperand(i), inst->GetSrcOperand(j), inst->GetSrcOffset(j), inst->GetSrcSize(j));
  }
  return true;
}

// Plain moves go; registers known to be constant become immediates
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

// A phi whose sources from executable predecessors agree.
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
  // The rounds found every live source the same constant: so is r, which
  // lets a loop phi that passes its value round agree below. Not after
  // unsettled rounds, whose numbers prove nothing.
  if (const SC_VNInstProp* p = SCVNInstProp(inst);
      !pessimistic_ && p && p->value && p->value->number < 0 && i < p->value->expr.count &&
      p->value->expr.sources[i].number == p->value->number && SCVNIsConstantOperand(q) && qOffset == 0 &&
      r->size <= 8) {
    if (SC_VNKnownValue* k = KnownValueOf(r)) {
      const uint64_t bits = SCVNConstantBits(q);
      *k = SC_VNKnownValue{};
      k->constant.words[0] = static_cast<uint32_t>(bits);
      k->constant.words[1] = r->size == 8 ? static_cast<uint32_t>(bits >> 32) : 0;
      k->constant.isConstant = true;
      k->size = r->size;
    }
  }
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

// (x + d) << b and (x + d) * b become (x << b) + (d << b) and
// (x * b) + d * b. Only the full 32-bit forms: a 24-bit multiply reads the
// low 24 bits of the sum, which the split products do not.
bool SC_SCCVN::DistributeOverAdd(SCInst* inst) {
  if (!IsValidPhase()) return false;
  const SCOpcode op = inst->opcode;
  const bool shift = op == SCOpcode::v_lshl_b32;
  if (!shift && op != SCOpcode::v_mul_lo_u32 && op != SCOpcode::v_mul_lo_i32 && op != SCOpcode::s_mul_i32) return false;
  if (inst->SrcCount() != 2 || inst->DstCount() != 1) return false;
  SCOperand* s0 = inst->GetSrcOperand(0);
  const SCOperand* b = inst->GetSrcOperand(1);
  if (!IsRegister(s0) || SCVNIsConstantOperand(s0) || !SCVNIsConstantOperand(b)) return false;
  if (inst->GetSrcOffset(0) != 0 || inst->GetSrcSize(0) != 4 || !PlainOutput(inst) || HasModifiers(inst, 0) ||
      HasModifiers(inst, 1))
    return false;
  SCInst* a = s0->definer;
  if (!a || a->opcode != SCOpcode::v_add_i32 || !IsLive(a) || a->SrcCount() != 2 || !PlainOutput(a) ||
      HasModifiers(a, 0) || HasModifiers(a, 1))
    return false;
  const bool c0 = SCVNIsConstantOperand(a->GetSrcOperand(0));
  const bool c1 = SCVNIsConstantOperand(a->GetSrcOperand(1));
  if (c0 == c1) return false;
  const uint32_t di = c0 ? 0 : 1;
  const auto bv = static_cast<uint32_t>(SCVNConstantBits(b));
  const auto dv = static_cast<uint32_t>(SCVNConstantBits(a->GetSrcOperand(di)));
  if (static_cast<int32_t>(bv) < 0 || static_cast<int32_t>(dv) < 0) return false;
  SCInst* product = NewInstAfter(inst, op);
  if (!product) return false;
  product->SetDstReg(compiler_, 0, SCOperandKind::VirtualVector,
                     NextVirtualRegister(compiler_, SCOperandKind::VirtualVector), 4);
  product->CopySrcFrom(0, a, 1 - di, compiler_);
  product->SetSrcImmed(1, bv, compiler_);
  SCInst* sum = NewInstAfter(product, SCOpcode::v_add_i32);
  if (!sum) return false;
  sum->SetDstOperand(0, inst->GetDstOperand(0));
  sum->SetSrcOperand(0, product->GetDstOperand(0), compiler_);
  sum->SetSrcImmed(1, shift ? dv << (bv % 32) : dv * bv, compiler_);
  SCBlockUnlink(inst);
  return true;
}

// 32-bit multiplies of values the 24-bit field holds.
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

// Constant folding through the evaluator.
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

namespace {

enum class RangeShape : uint8_t { Increasing, IncDec, And, Or };
enum class RangeArith : uint8_t { Add, Mul, Shl, Float, MulHi, Or, Sub, ShiftRight, And };

struct RangeRow {
  SCOpcode opcode;
  RangeShape shape;
  RangeArith arith;
  uint32_t fieldLimit;  // largest source bound the operation reads as it is
};

constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kSigned = 0x7FFFFFFFu;
constexpr uint32_t kU24 = 0xFFFFFFu;
constexpr uint32_t kI24 = 0x7FFFFFu;
constexpr uint32_t kFloatFinite = 0x7F7FFFFFu;  // non-negative and finite

constexpr RangeRow kRangeRows[] = {
    {SCOpcode::s_add_i32, RangeShape::Increasing, RangeArith::Add, kAll},
    {SCOpcode::v_add_i32, RangeShape::Increasing, RangeArith::Add, kAll},
    {SCOpcode::v_add_f32, RangeShape::Increasing, RangeArith::Float, kFloatFinite},
    {SCOpcode::v_lshl_b32, RangeShape::Increasing, RangeArith::Shl, kAll},
    {SCOpcode::s_or_b32, RangeShape::Or, RangeArith::Or, kAll},
    {SCOpcode::v_or_b32, RangeShape::Or, RangeArith::Or, kAll},
    {SCOpcode::s_mul_i32, RangeShape::Increasing, RangeArith::Mul, kAll},
    {SCOpcode::v_mul_f32, RangeShape::Increasing, RangeArith::Float, kFloatFinite},
    {SCOpcode::v_mul_legacy_f32, RangeShape::Increasing, RangeArith::Float, kFloatFinite},
    {SCOpcode::v_mul_hi_i32, RangeShape::Increasing, RangeArith::MulHi, kSigned},
    {SCOpcode::v_mul_hi_u32, RangeShape::Increasing, RangeArith::MulHi, kAll},
    {SCOpcode::v_mul_hi_i32_i24, RangeShape::Increasing, RangeArith::MulHi, kI24},
    {SCOpcode::v_mul_hi_u32_u24, RangeShape::Increasing, RangeArith::MulHi, kU24},
    {SCOpcode::v_mul_i32_i24, RangeShape::Increasing, RangeArith::Mul, kI24},
    {SCOpcode::v_mul_u32_u24, RangeShape::Increasing, RangeArith::Mul, kU24},
    {SCOpcode::v_mul_lo_i32, RangeShape::Increasing, RangeArith::Mul, kAll},
    {SCOpcode::v_mul_lo_u32, RangeShape::Increasing, RangeArith::Mul, kAll},
    {SCOpcode::s_sub_i32, RangeShape::IncDec, RangeArith::Sub, kAll},
    {SCOpcode::v_sub_f32, RangeShape::IncDec, RangeArith::Float, kFloatFinite},
    {SCOpcode::v_sub_i32, RangeShape::IncDec, RangeArith::Sub, kAll},
    {SCOpcode::v_ashr_i32, RangeShape::IncDec, RangeArith::ShiftRight, kSigned},
    {SCOpcode::v_lshr_b32, RangeShape::IncDec, RangeArith::ShiftRight, kAll},
    {SCOpcode::s_and_b32, RangeShape::And, RangeArith::And, kAll},
    {SCOpcode::v_and_b32, RangeShape::And, RangeArith::And, kAll},
};

// Whether an evaluation at these source values stays inside 32 bits and
// inside what the operation reads (shift counts, 24-bit fields, float
// order); only then is the operation monotone between the bounds.
bool NoWrap(RangeArith arith, uint32_t limit, const uint32_t* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Shift counts are checked below; every other source against the field.
    const bool count = (arith == RangeArith::Shl || arith == RangeArith::ShiftRight) && i == 1;
    if (!count && v[i] > limit) return false;
  }
  switch (arith) {
    case RangeArith::Add:
      return n == 2 && static_cast<uint64_t>(v[0]) + v[1] <= kAll;
    case RangeArith::Mul:
      return n == 2 && static_cast<uint64_t>(v[0]) * v[1] <= kAll;
    case RangeArith::Shl:
      return n == 2 && v[1] <= 31 && (static_cast<uint64_t>(v[0]) << v[1]) <= kAll;
    case RangeArith::ShiftRight:
      return n == 2 && v[1] <= 31;
    case RangeArith::Sub:
      return n == 2;
    default:
      return true;
  }
}

}  // namespace

const SCConstValue* SC_SCCVN::GetOperandValueOverride(const SCOperand* operand) const {
  for (uint32_t i = 0; i < overrideCount_; ++i)
    if (overrides_[i].operand == operand) return &overrides_[i].value;
  return nullptr;
}

// An unsigned range of the result from the sources' bounds.
void SC_SCCVN::ComputeRange(SCInst* inst) {
  if (IsOptimisticPhase() || inst->DstCount() != 1) return;
  SCOperand* d = inst->GetDstOperand(0);
  if (!d) return;
  auto record = [&](uint32_t low, uint32_t high) {
    if (SC_VNKnownValue* k = KnownValueOf(d)) {
      k->rangeLow = low;
      k->rangeHigh = high;
      k->hasRange = true;
    }
  };
  if (inst->flags & kSCInstIrFlag7) {
    record(0, 256);
    return;
  }
  const SCType type = inst->Row().srcType;
  // The bound of source i, or false when it has none.
  auto bound = [&](uint32_t i, bool upper, uint32_t* out) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s) return false;
    if (IsImmediate(s)) {
      const uint32_t v = s->valueLow;
      if (type == SCType::Signed && static_cast<int32_t>(v) < 0) return false;
      if (type == SCType::Float && (v & 0x80000000u) && !std::isnan(std::bit_cast<float>(v))) return false;
      *out = v;
      return true;
    }
    const SC_VNKnownValue* k = SCVNGetKnownValue(s);
    if (!k || !k->hasRange) return false;
    *out = upper ? k->rangeHigh : k->rangeLow;
    return true;
  };
  if (inst->opcode == SCOpcode::v_cndmask_b32) {
    uint32_t a, b, c, e;
    if (!bound(1, false, &a) || !bound(2, false, &b) || !bound(1, true, &c) || !bound(2, true, &e)) return;
    record(std::min(a, b), std::max(c, e));
    return;
  }
  // Applicable: an ALU instruction of at most three whole, unmodified sources.
  const uint32_t n = inst->SrcCount();
  if (!inst->IsAlu() || n == 0 || n > 3) return;
  for (uint32_t i = 0; i < n; ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s || inst->GetSrcOffset(i) != 0 || inst->GetSrcSize(i) != s->size || HasModifiers(inst, i)) return;
  }
  if (inst->opcode == SCOpcode::v_bfe_u32) {
    uint32_t w;
    if (n != 3 || !bound(2, true, &w)) return;
    // A width the field cannot hold bounds nothing.
    record(0, w > 31 ? kAll : static_cast<uint32_t>((uint64_t{1} << w) - 1));
    return;
  }
  const RangeRow* row = nullptr;
  for (const RangeRow& r : kRangeRows)
    if (r.opcode == inst->opcode) row = &r;
  if (!row) return;
  uint32_t lo[3] = {}, hi[3] = {};
  for (uint32_t i = 0; i < n; ++i)
    if (!bound(i, false, &lo[i]) || !bound(i, true, &hi[i])) return;
  if (row->shape == RangeShape::And) {
    record(0, *std::max_element(hi, hi + n));
    return;
  }
  if (row->shape == RangeShape::Or) {
    // Not monotone: at least the larger low bound, at most every bit below
    // the larger high bound.
    const uint32_t top = *std::max_element(hi, hi + n);
    record(*std::max_element(lo, lo + n), top == 0 ? 0 : kAll >> std::countl_zero(top));
    return;
  }
  const bool incDec = row->shape == RangeShape::IncDec;
  uint32_t first[3], second[3];
  for (uint32_t i = 0; i < n; ++i) {
    const bool decreasing = incDec && i == 1;
    first[i] = decreasing ? hi[i] : lo[i];
    second[i] = decreasing ? lo[i] : hi[i];
  }
  if (!NoWrap(row->arith, row->fieldLimit, first, n) || !NoWrap(row->arith, row->fieldLimit, second, n)) return;
  // The same record in two sources cannot take two bounds at once.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j)
      if (inst->GetSrcOperand(i) == inst->GetSrcOperand(j) && !IsImmediate(inst->GetSrcOperand(i)) &&
          first[i] != first[j])
        return;
  auto evaluate = [&](const uint32_t* at, uint32_t* out) {
    overrideCount_ = 0;
    for (uint32_t i = 0; i < n; ++i) {
      SCOperand* s = inst->GetSrcOperand(i);
      if (IsImmediate(s)) continue;
      Override& o = overrides_[overrideCount_++];
      o.operand = s;
      o.value = SCConstValue{};
      o.value.words[0] = at[i];
      o.value.isConstant = true;
    }
    const bool ok = evaluator_->Evaluate(inst);
    overrideCount_ = 0;
    if (ok) *out = evaluator_->Result().low;
    return ok;
  };
  uint32_t low, high;
  if (!evaluate(first, &low) || !evaluate(second, &high)) return;
  if (incDec && row->arith == RangeArith::Sub && first[0] < first[1]) return;
  if (incDec && row->arith == RangeArith::Float && (low & 0x80000000u)) return;
  if (row->arith == RangeArith::Float && (low > 0x7F800000u || high > 0x7F800000u)) return;
  if (low > high) return;
  record(low, high);
}

}  // namespace orv::sc
