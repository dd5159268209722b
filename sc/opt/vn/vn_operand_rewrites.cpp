/*
 * Drops two operand or result modifiers that value numbering shows to have no effect: a move's
 * clamp and an operand's absolute value. Both functions look up the classes of the source's maker
 * through one per-channel test, ask the session's budget last, edit the instruction in place and
 * then re-evaluate the record. Sources numbered as constants are not handled here.
 */
#include "sc/opt/vn/vn_operand_rewrites.h"

#include <algorithm>

#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_rule_support.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc {

namespace {

using namespace vnrule;

// Charges one rewrite as it answers, so it has to be the last condition before the instruction is
// changed.
bool Budget(CurrentValue& v) {
  VnSession& s = VnSession::Of(v.compiler);
  if (!s.RewriteAllowed()) return false;
  ++s.counters.rewrites;
  return true;
}

// The classes source i's maker publishes for every channel the instruction
// reads of it: `test` must hold for each; false when none is read or the
// maker has no record.
template <typename F>
bool EveryReadClass(const CurrentValue& v, uint32_t i, F&& test) {
  const IRInst* inst = v.inst;
  const IRInst* leader = i < v.sourcePositions ? v.SourceLeader(i) : nullptr;
  if (!leader) leader = inst->GetSourceInst(i);
  const CurrentValue* r = leader ? leader->GetCurrentValue(0, v.compiler) : nullptr;
  if (!r) return false;
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(v, c)) continue;
    const uint32_t sel = inst->GetOperandSwizzleByte(i, c);
    if (sel >= 4) continue;
    // Numbers up to kVnCounterStart are constants or name no value, so the maker's classes are not
    // used for them.
    if (r->result.vn[sel] <= kVnCounterStart) return false;
    if (!test(r->result.Facts().signClass[sel], r->result.Facts().rangeClass[sel])) return false;
    any = true;
  }
  return any;
}

}  // namespace

bool DropRedundantMoveClamp(CurrentValue& v) {
  IRInst* inst = v.inst;
  // A shift or negate can carry a [0, 1] source out of range: 0.75 shifted by 1 is 1.5 and still
  // needs the clamp. An absolute value cannot, so it is not tested.
  if (!IsMoveOpcode(inst) || !inst->clamp || inst->outputShift || inst->GetOperandNeg(1)) return false;
  if (!EveryReadClass(v, 1, [](int32_t, int32_t range) { return range == static_cast<int32_t>(range::kUnit); }))
    return false;
  if (!Budget(v)) return false;
  inst->clamp = 0;
  v.Reevaluate();
  return true;
}

bool DropRedundantAbsolute(CurrentValue& v) {
  IRInst* inst = v.inst;
  if (inst->Opcode() == IrOp::IrPhi) return false;
  bool changed = false;
  const uint32_t n = std::min(static_cast<uint32_t>(inst->sourceCount), v.slotCount - 1);
  for (uint32_t i = 1; i <= n; ++i) {
    if (!inst->GetOperandAbs(i)) continue;
    const bool notNegative =
        EveryReadClass(v, i, [](int32_t s, int32_t) { return s > 0 && IsNonNegativeClass(static_cast<uint32_t>(s)); });
    // -|x| of a negative x is x itself.
    const bool negative = !notNegative && inst->GetOperandNeg(i) &&
                          EveryReadClass(v, i, [](int32_t s, int32_t) { return s == static_cast<int32_t>(sign::kNegative); });
    // Each operand is charged separately. When the budget runs out midway, the earlier edits stay
    // and are re-evaluated below.
    if ((!notNegative && !negative) || !Budget(v)) continue;
    inst->SetOperandAbs(i, false);
    if (negative) inst->SetOperandNeg(i, false);
    changed = true;
  }
  if (changed) v.Reevaluate();
  return changed;
}

}  // namespace orv::sc
