#include "sc/opt/peephole/move_peepholes.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Merge chains are short; the bound guards bad input.
constexpr int kMaxChain = 64;
constexpr uint32_t kMaxCollected = 4;

bool IsMoveOp(const IRInst* q) { return q && q->info && q->info->Has(OpProp::IsMove); }
bool IsAluOp(const IRInst* q) { return q && q->info && q->info->Has(OpProp::IsAlu); }

IRInst* ChainNext(const IRInst* q) { return HasPredicateOperand(q) ? q->GetPredicateSource() : nullptr; }

bool IsZeroBits(uint32_t v) { return (v & 0x7fffffffu) == 0; }

// Operand i reads the known float 0.0 (either sign) in every channel inst
// writes: a negate there changes nothing and is left off.
bool ReadsZero(const IRInst* inst, uint32_t i) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v) || !IsZeroBits(v)) return false;
    any = true;
  }
  return any;
}

// Operand i reads known non-negative floats in every channel inst writes.
bool ReadsNonNegative(const IRInst* inst, uint32_t i) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v) || (v & 0x80000000u) || (v & 0x7f800000u) == 0x7f800000u) return false;
    any = true;
  }
  return any;
}

void ToggleNeg(IRInst* inst, uint32_t i) {
  if (!ReadsZero(inst, i)) inst->SetOperandNeg(i, !inst->GetOperandNeg(i));
}
void SetNeg(IRInst* inst, uint32_t i, bool on) {
  if (!on || !ReadsZero(inst, i)) inst->SetOperandNeg(i, on);
}

// |op| with the move's negate n on top: absolute value on the operand, the
// negate set from n.
void AbsThenNeg(IRInst* inst, uint32_t i, bool n) {
  inst->SetOperandAbs(i, true);
  SetNeg(inst, i, n);
}

void PushInto(IRInst* d, bool a, bool n) {
  switch (d->Opcode()) {
    case IrOp::IrAddFloat:
      for (uint32_t i = 1; i <= 2; ++i) {
        if (a) {
          AbsThenNeg(d, i, n);
        } else {
          ToggleNeg(d, i);
        }
      }
      return;
    case IrOp::IrMulFloat:
      if (a) {
        d->SetOperandAbs(1, true);
        d->SetOperandAbs(2, true);
        d->SetOperandNeg(2, false);
        SetNeg(d, 1, n);
      } else {
        ToggleNeg(d, 1);
      }
      return;
    case IrOp::IrCndEFloat:
    case IrOp::IrCndGEFloat:
    case IrOp::IrCndGTFloat:
      for (uint32_t i = 2; i <= 3; ++i) {
        if (a) {
          AbsThenNeg(d, i, n);
        } else {
          ToggleNeg(d, i);
        }
      }
      return;
    default:  // one source
      if (a) {
        if (n || !ReadsNonNegative(d, 1)) d->SetOperandAbs(1, true);
        SetNeg(d, 1, n);
      } else {
        ToggleNeg(d, 1);
      }
      return;
  }
}

}  // namespace

bool AddIsChannelwiseMove(const IRInst* inst) {
  if (!inst || inst->Opcode() != IrOp::IrAddFloat) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    int nonZero = 0;
    for (uint32_t i = 1; i <= 2; ++i) {
      uint32_t v = 0;
      if (!SourceConstAt(inst, i, c, &v) || !IsZeroBits(v)) ++nonZero;
    }
    if (nonZero > 1) return false;
  }
  return true;
}

bool CanNegateThrough(const IRInst* inst) {
  if (AddIsChannelwiseMove(inst)) return true;
  switch (inst->Opcode()) {
    case IrOp::IrMulFloat:
    case IrOp::IrCndEFloat:
    case IrOp::IrCndGEFloat:
    case IrOp::IrCndGTFloat:
    case IrOp::IrMovFloat:
      return true;
    default:
      return false;
  }
}

void PushClampShiftIntoSources(IRInst* move, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  HwLimits* chip = compiler->chip;
  const int32_t s = move->outputShift;
  const bool clamp = move->clamp != 0;
  if ((!clamp && s == 0) || !chip) return;
  bool clampOk = true, shiftOk = true, noneClamps = true;
  int steps = 0;
  IRInst* r = move->GetSourceInst(1);
  for (; r && steps < kMaxChain; r = ChainNext(r), ++steps) {
    if (!IsAluOp(r) || !r->HasSingleUse(cfg) || r == move) return;
    clampOk = clampOk && chip->CanApplyClamp(r->Opcode(), 0);
    shiftOk = shiftOk && chip->CanApplyOutputShift(r->outputShift + s, r->Opcode(), compiler);
    noneClamps = noneClamps && !r->clamp;
  }
  if (r || steps == 0) return;
  if ((clamp && !clampOk) || (s != 0 && (!shiftOk || !noneClamps))) return;
  // clamp(-x) is not -clamp(x): a modified operand keeps the clamp here.
  const bool moveClamp = clamp && (move->Opcode() == IrOp::IrPhi || !move->HasOperandModifier(1));
  for (IRInst* m = move->GetSourceInst(1); m; m = ChainNext(m)) {
    m->outputShift += s;
    if (moveClamp) m->clamp = 1;
  }
  move->outputShift = 0;
  if (moveClamp) move->clamp = 0;
}

bool PushSourceModifiersIntoDef(IRInst* move, CFG* cfg) {
  const bool a = move->GetOperandAbs(1), n = move->GetOperandNeg(1);
  if (!a && !n) return true;
  IRInst* r = move->GetSourceInst(1);
  const uint32_t z = move->GetOperandSwizzle(1);
  IRInst* found[kMaxCollected] = {};
  uint32_t count = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(move, c)) continue;
    const uint32_t sel = ChannelByte(z, c);
    if (sel > 3) continue;
    IRInst* m = r;
    for (int steps = 0;; ++steps) {
      if (!m || steps >= kMaxChain || !IsAluOp(m) || !m->HasSingleUse(cfg) || m->clamp || !CanNegateThrough(m) ||
          m == move)
        return false;
      if (IsWrittenChannel(m, sel)) break;
      m = ChainNext(m);
    }
    bool seen = false;
    for (uint32_t k = 0; k < count; ++k) seen = seen || found[k] == m;
    if (!seen) found[count++] = m;
  }
  // A chain member reached for no channel would keep its modifiers: only
  // the members named are touched, and each once.
  for (uint32_t k = 0; k < count; ++k) PushInto(found[k], a, n);
  move->SetOperandNeg(1, false);
  move->SetOperandAbs(1, false);
  return true;
}

void MovePeepholes(IRInst* move, CFG* cfg) {
  if (!IsMoveOp(move) || !move->GetSourceInst(1)) return;
  PushClampShiftIntoSources(move, cfg);
  PushSourceModifiersIntoDef(move, cfg);
}

}  // namespace orv::sc
