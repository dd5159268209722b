// Output shifts pushed from adds, products and multiply-adds into the
// instructions that compute their operands.
#include "sc/core/simplify/output_shift_push.h"

#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Merge chains and move runs are short; the bound only guards bad input.
constexpr int kMaxSteps = 64;

bool IsMoveOp(const IRInst* q) { return q->info && q->info->Has(OpProp::IsMove); }
bool IsAluOp(const IRInst* q) { return q->info && q->info->Has(OpProp::IsAlu); }

bool Overlap(uint32_t a, uint32_t b) { return (a & b) != 0; }

// The channels of the move's source that the reader's channels `read` see.
uint32_t ReadThroughMove(const IRInst* move, uint32_t read) {
  uint32_t out = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!((read >> (8 * c)) & 0xff) || !IsWrittenChannel(move, c)) continue;
    const uint32_t sel = move->GetOperandSwizzleByte(1, c);
    if (sel <= 3) out |= 1u << (8 * sel);
  }
  return out;
}

// A single-use copy the shift may pass: nothing of its own to scale.
bool IsPassableMove(const IRInst* q, const CFG* cfg) {
  return IsSimpleMove(q) && !HasPredicateOperand(q) && q->HasSingleUse(cfg) && q->GetSourceInst(1);
}

// The takers of a shift behind one operand; false when one of them cannot
// take it. The read flags follow the moves' swizzles: a move of q.y reads
// channel y of q's chain, whatever channel the reader reads of the move.
bool Takers(IRInst* q, int32_t shift, uint32_t read, Compiler* compiler, std::vector<IRInst*>* out) {
  const CFG* cfg = RuleCfg(compiler);
  for (int steps = 0; q && steps < kMaxSteps; ++steps) {
    while (q && IsPassableMove(q, cfg) && steps++ < kMaxSteps) {
      read = ReadThroughMove(q, read);
      q = q->GetSourceInst(1);
    }
    if (!q || !IsAluOp(q) || !q->HasSingleUse(cfg) || q->clamp ||
        !compiler->chip->CanApplyOutputShift(q->outputShift + shift, q->Opcode(), compiler))
      return false;
    out->push_back(q);
    if (!HasPredicateOperand(q)) return true;
    IRInst* m = q->GetPredicateSource();
    while (m && !Overlap(WrittenOrConstChannelFlags(m->GetWriteMask()), read) && steps++ < kMaxSteps)
      m = HasPredicateOperand(m) ? m->GetPredicateSource() : nullptr;
    if (!m) return true;
    q = m;
  }
  return false;
}

uint32_t OperandRead(const IRInst* inst, uint32_t i) { return SwizzleChannelsRead(inst->GetOperandSwizzle(i)); }

bool CanTake(IRInst* inst, uint32_t i, int32_t shift, Compiler* compiler) {
  return CanTakeOutputShift(inst->GetSourceInst(i), shift, OperandRead(inst, i), compiler);
}
void Add(IRInst* inst, uint32_t i, int32_t shift, Compiler* compiler) {
  AddOutputShift(inst->GetSourceInst(i), shift, OperandRead(inst, i), compiler);
}

// A multiplicand that only copies its source is read through.
void BypassPlainMove(IRInst* inst, uint32_t i, Compiler* compiler) {
  IRInst* move = inst->GetSourceInst(i);
  if (!move || !IsMoveOp(move) || !IsPlainCopy(move) || HasPredicateOperand(move) || !move->GetSourceInst(1))
    return;
  const bool neg = inst->GetOperandNeg(i), abs = inst->GetOperandAbs(i);
  TakeOperandOf(inst, i, move, 1, compiler);
  inst->SetOperandNeg(i, neg);
  inst->SetOperandAbs(i, abs);
  RemoveIfDead(move, compiler);
  CountRule(compiler, RuleCounter::ShiftMoveBypassed);
}

}  // namespace

bool CanTakeOutputShift(IRInst* q, int32_t shift, uint32_t read, Compiler* compiler) {
  std::vector<IRInst*> takers;
  return Takers(q, shift, read, compiler, &takers);
}

void AddOutputShift(IRInst* q, int32_t shift, uint32_t read, Compiler* compiler) {
  std::vector<IRInst*> takers;
  if (!Takers(q, shift, read, compiler, &takers)) return;
  for (IRInst* t : takers) t->outputShift += shift;
}

void MoveShiftBetweenFactors(IRInst* inst, uint32_t a, uint32_t b, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(a);
  if (!p || !IsMoveOp(p) || p->clamp || HasPredicateOperand(p) || p->outputShift == 0) return;
  const int32_t c = p->outputShift;
  if (!CanTake(inst, b, c, compiler)) return;
  Add(inst, b, c, compiler);
  p->outputShift = 0;
  CountRule(compiler, RuleCounter::OutputShiftPushed);
}

bool PushOutputShiftIntoSources(IRInst* start, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  bool moved = false;
  std::vector<IRInst*> work{start};
  // Each push lowers a shift to 0 or stops; the bound guards bad input.
  for (size_t visits = 0; !work.empty() && visits < 4096; ++visits) {
    IRInst* s = work.back();
    work.pop_back();
    if (!s || !s->info) continue;
    const int32_t k = s->outputShift;
    bool took = false;
    switch (static_cast<IrOp>(s->Opcode())) {
      case IrOp::IrAddFloat: {
        IRInst* a = s->GetSourceInst(1);
        IRInst* b = s->GetSourceInst(2);
        if (k == 0 || !a || !b || !CanTake(s, 1, k, compiler) || !CanTake(s, 2, k, compiler)) break;
        s->outputShift = 0;
        Add(s, 1, k, compiler);
        if (b != a) Add(s, 2, k, compiler);
        work.push_back(a);
        if (b != a) work.push_back(b);
        took = true;
        break;
      }
      case IrOp::IrMulFloat:
      case IrOp::IrMulAddFloat: {
        const bool mad = s->Opcode() == IrOp::IrMulAddFloat;
        IRInst* a = s->GetSourceInst(1);
        IRInst* b = s->GetSourceInst(2);
        if (a && b && a->HasSingleUseChecked(cfg) && b->HasSingleUseChecked(cfg)) {
          MoveShiftBetweenFactors(s, 1, 2, compiler);
          MoveShiftBetweenFactors(s, 2, 1, compiler);
          if (mad) {
            BypassPlainMove(s, 1, compiler);
            BypassPlainMove(s, 2, compiler);
          }
        }
        if (k == 0 || (mad && !CanTake(s, 3, k, compiler))) break;
        uint32_t taker = 0;
        for (uint32_t i = 1; i <= 2 && !taker; ++i)
          if (s->GetSourceInst(i) && CanTake(s, i, k, compiler)) taker = i;
        if (!taker) break;
        // The addend and a factor may be one value: it takes the shift once.
        if (mad && s->GetSourceInst(3) == s->GetSourceInst(taker)) break;
        s->outputShift = 0;
        Add(s, taker, k, compiler);
        work.push_back(s->GetSourceInst(taker));
        if (mad) {
          Add(s, 3, k, compiler);
          work.push_back(s->GetSourceInst(3));
        }
        took = true;
        break;
      }
      default:
        break;
    }
    if (took) CountRule(compiler, RuleCounter::OutputShiftPushed);
    if (s == start) moved = took;
  }
  return moved;
}

}  // namespace orv::sc
