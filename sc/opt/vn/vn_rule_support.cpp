/*
 * Gives the value-numbering rules their view of a record and the rewrites they share. The queries
 * take value numbers from the record's key, turn them into constants, twins or sign and range
 * classes, and answer false or unknown when nothing is proved. The rewrites follow one order: take
 * out the selectors the old opcode reads, charge the session's budget, change the instruction,
 * place the selectors for the new opcode, re-evaluate the record. A failed precondition returns
 * before the budget is charged.
 */
#include "sc/opt/vn/vn_rule_support.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vnfold/rewrite_primitives.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc::vnrule {

namespace {

constexpr uint32_t kCapScalarOperands = 1u << 2;

bool ScalarOperands(const CurrentValue& v) { return ScalarOperandOpcode(v.compiler, v.inst->Opcode()); }

// The position a scalar-operand opcode reads source i at.
constexpr uint32_t ScalarPosition(uint32_t i) { return i == 1 ? 3 : i == 2 ? 0 : 2; }

// The channels a uniform test reads of source i.
template <typename F>
bool EveryReadChannel(const CurrentValue& v, uint32_t i, F&& f) {
  // Here one fixed position decides for the whole instruction, so the callback runs once and the
  // write mask is not consulted.
  if (ScalarOperands(v) && (i == 1 || i == 2)) return f(ScalarPosition(i));
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(v, c)) continue;
    if (!f(c)) return false;
    any = true;
  }
  // With no channel written the answer is false, so a uniform test never holds merely because
  // there was nothing to check.
  return any;
}

// Counts the rewrite at once, so callers ask it after their other conditions and must then go
// through with the change.
bool Rewrite(CurrentValue& v) {
  VnSession& s = VnSession::Of(v.compiler);
  if (!s.RewriteAllowed()) return false;
  ++s.counters.rewrites;
  return true;
}

}  // namespace

bool ScalarOperandOpcode(Compiler* compiler, uint32_t opcode) {
  return (VnSession::Of(compiler).CapWord0(opcode) & kCapScalarOperands) != 0;
}

// Unwritten channels keep kSelectorUnused, which the two functions below skip. For a
// scalar-operand opcode each written channel gets the same byte: source 1 with swizzle bytes 0, 1,
// 2, 3 is read at position 3, so each gets 3.
Selectors SelectorsRead(const IRInst* inst, uint32_t i, Compiler* compiler) {
  Selectors sel;
  const bool scalar = ScalarOperandOpcode(compiler, inst->Opcode());
  for (uint32_t c = 0; c < 4; ++c)
    if (IsWrittenChannel(inst, c)) sel.at[c] = inst->GetOperandSwizzleByte(i, scalar ? ScalarPosition(i) : c);
  return sel;
}

// With x and y written, selectors 0 and 1 do not fit a scalar-operand opcode, while 2 and 2 do.
bool SelectorsFit(const IRInst* inst, uint32_t opcode, const Selectors& sel, Compiler* compiler) {
  if (!ScalarOperandOpcode(compiler, opcode)) return true;
  uint32_t one = kSelectorUnused;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    if (one != kSelectorUnused && sel.at[c] != one) return false;
    one = sel.at[c];
  }
  return true;
}

// Goes by the opcode the instruction has now, so it must run after the opcode was changed. In the
// scalar case the first used selector is spread over all positions, which is right only if
// SelectorsFit holds for the rest.
void PlaceSelectors(IRInst* inst, uint32_t i, const Selectors& sel, Compiler* compiler) {
  if (ScalarOperandOpcode(compiler, inst->Opcode())) {
    for (uint32_t c = 0; c < 4; ++c)
      if (sel.at[c] != kSelectorUnused) {
        inst->SetOperandSwizzle(i, PackChannels(sel.at[c], sel.at[c], sel.at[c], sel.at[c]));
        return;
      }
    return;
  }
  for (uint32_t c = 0; c < 4; ++c)
    if (sel.at[c] != kSelectorUnused) inst->SetOperandSwizzleByte(i, c, sel.at[c]);
}

bool Written(const CurrentValue& v, uint32_t c) { return IsWrittenChannel(v.inst, c); }

bool AnyWritten(const CurrentValue& v) {
  for (uint32_t c = 0; c < 4; ++c)
    if (Written(v, c)) return true;
  return false;
}

// Sources count from 1. Slot 0 is refused along with slots past the key and channels past w.
int32_t SourceVn(const CurrentValue& v, uint32_t i, uint32_t c) {
  if (!v.key || i == 0 || i >= v.slotCount || c >= 4) return kVnNone;
  return v.key->Value(i, c);
}

bool SourceBits(const CurrentValue& v, uint32_t i, uint32_t c, uint32_t* bits) {
  return VnSession::Of(v.compiler).ConstantBits(SourceVn(v, i, c), bits);
}

// Compares bits, not floats: a source of -0.0 does not equal 0x00000000.
bool SourceEquals(const CurrentValue& v, uint32_t i, uint32_t bits) {
  return EveryReadChannel(v, i, [&](uint32_t c) {
    uint32_t b = 0;
    return SourceBits(v, i, c, &b) && b == bits;
  });
}

bool SourceUniformConstant(const CurrentValue& v, uint32_t i, uint32_t* bits) {
  // `seen` starts at 0, which is also a valid constant, so `first` is needed to tell "nothing seen
  // yet" from "saw 0". `*bits` is written on success only.
  bool first = true;
  uint32_t seen = 0;
  const bool ok = EveryReadChannel(v, i, [&](uint32_t c) {
    uint32_t b = 0;
    if (!SourceBits(v, i, c, &b) || (!first && b != seen)) return false;
    seen = b;
    first = false;
    return true;
  });
  if (ok) *bits = seen;
  return ok;
}

bool TwinsAt(const CurrentValue& v, uint32_t a, uint32_t b, uint32_t c, bool negated) {
  const int32_t x = SourceVn(v, a, c);
  // Constants carry their modifiers in the number: only values that are
  // not constants are compared with their bits.
  if (x <= kVnCounterStart || x != SourceVn(v, b, c)) return false;
  // A phi's operands are taken to have no modifiers, so equal numbers are plain twins and never
  // negated ones.
  if (v.inst->Opcode() == IrOp::IrPhi) return !negated;
  // For x and -x the absolute bits agree and the negate bits differ, so this holds with `negated`
  // on and fails with it off.
  return v.key->Absolute(a, c) == v.key->Absolute(b, c) && (v.key->Negate(a, c) != v.key->Negate(b, c)) == negated;
}

bool Twins(const CurrentValue& v, uint32_t a, uint32_t b, bool negated) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(v, c)) continue;
    if (!TwinsAt(v, a, b, c, negated)) return false;
    any = true;
  }
  return any;
}

// Constants and values take separate paths. A constant returns early with `modified` left false,
// since applying the operand's modifiers again would count them twice. For a value, the classes
// are collected first and then passed through the modifiers.
SourceClasses ClassesOfSource(const CurrentValue& v, uint32_t i, uint32_t c, uint32_t typeOperand) {
  SourceClasses k;
  const VnSession& s = VnSession::Of(v.compiler);
  const int32_t x = SourceVn(v, i, c);
  if (uint32_t bits = 0; s.ConstantBits(x, &bits)) {
    // The constant's number already holds the operand's modifiers.
    k.sign = SignClassOfConstant(bits, v.inst, typeOperand, c, v.compiler);
    k.range = RangeClassOfConstant(bits, v.inst, typeOperand, c, v.compiler);
    return k;
  }
  if (x <= kVnCounterStart) return k;
  k.fromValue = true;
  int32_t sign = 0, range = 0;
  // The maker's published classes first: a record merged with a found one
  // may know more than the channel record.
  const IRInst* leader = i < v.sourcePositions ? v.SourceLeader(i) : nullptr;
  const uint32_t sel = v.inst->GetOperandSwizzleByte(i, c);
  // The maker's record counts only while it still holds the number the key has for this channel;
  // otherwise its classes would describe another value.
  if (leader && sel < 4)
    if (const CurrentValue* r = leader->GetCurrentValue(0, v.compiler); r && r->result.vn[sel] == x) {
      sign = r->result.Facts().signClass[sel];
      range = r->result.Facts().rangeClass[sel];
    }
  // The channel record only fills a class the maker left unset; it does not override one.
  if (const ChannelVN* r = s.FindChannelVN(x)) {
    if (sign <= 0) sign = r->Facts().signClass;
    if (range <= 0) range = r->Facts().rangeClass;
  }
  // Unset or out-of-range class numbers become 0, unknown, before they go into the modifier
  // functions below.
  auto cls = [](int32_t n, uint32_t count) { return n > 0 && static_cast<uint32_t>(n) < count ? static_cast<uint32_t>(n) : 0u; };
  k.sign = cls(sign, sign::kCount);
  k.range = cls(range, range::kCount);
  if (v.inst->Opcode() == IrOp::IrPhi) return k;
  const bool abs = v.key->Absolute(i, c) != 0, neg = v.key->Negate(i, c) != 0;
  k.modified = abs || neg;
  // Absolute value comes before negate, since the operand reads as -|x|. The reverse order would
  // give the classes of |-x|, losing the sign.
  if (abs) {
    k.sign = SignAbs(k.sign);
    k.range = RangeAbs(k.range);
  }
  if (neg) {
    k.sign = SignNegate(k.sign);
    k.range = RangeNegate(k.range);
  }
  return k;
}

// Constants pass in any case, because ClassesOfSource leaves `modified` off for them.
bool ClassUsable(const CurrentValue& v, const SourceClasses& k) {
  return !k.modified || !v.compiler->UseHwDenormHandlingFor(v.inst);
}

bool IntegerTest(uint32_t code) {
  constexpr uint32_t kFirstIntegerZeroTest = 6;
  return code >= kFirstIntegerZeroTest;
}

// `*fromValue` is set but never cleared, so the caller must initialise it and may collect the
// answer over several sources or channels.
uint32_t CompareSourceClass(const CurrentValue& v, uint32_t i, uint32_t c, uint32_t typeOperand, uint32_t code,
                            bool* fromValue) {
  const SourceClasses k = ClassesOfSource(v, i, c, typeOperand);
  if (!ClassUsable(v, k)) return sign::kUnknown;
  // A value's zero class may be -0.0, whose bits an integer test reads as
  // not zero (and negative).
  if (k.fromValue && k.sign == sign::kZero && IntegerTest(code)) return sign::kUnknown;
  if (k.fromValue && k.sign != sign::kUnknown) *fromValue = true;
  return k.sign;
}

// The second kind counts for moves alone; another opcode with that kind may still be rewritten.
bool SpecialResult(const CurrentValue& v) {
  const uint32_t kind = ResultKind(v.inst);
  return kind == kKindSpecialResult || (IsMoveOpcode(v.inst) && kind == kKindSpecialMoveResult);
}

bool MoveAllowed(const CurrentValue& v, uint32_t i) {
  const IRInst* leader = i < v.sourcePositions ? v.SourceLeader(i) : nullptr;
  if (!leader) leader = v.inst->GetSourceInst(i);
  return CanReplaceByMoveOf(leader, v.inst, v.compiler);
}

// Does not ask MoveAllowed or SpecialResult itself; a rule that depends on them has to check
// first.
bool MoveOfSource(CurrentValue& v, uint32_t i) {
  if (!Rewrite(v)) return false;
  // Earlier definitions stay even when unread: later readers inside the
  // walk are not linked yet.
  const Selectors read = SelectorsRead(v.inst, i, v.compiler);
  ConvertToMoveOfSource(v.inst, i, v.compiler, true);
  PlaceSelectors(v.inst, 1, read, v.compiler);
  v.Reevaluate();
  return true;
}

// The shift is set after the conversion and before the re-evaluation, so the record describes the
// shifted value. A shift of 1 doubles: x * 2.0 can become a move of x with shift 1.
bool ShiftedMoveOfSource(CurrentValue& v, uint32_t i, int32_t shift) {
  if (!Rewrite(v)) return false;
  const Selectors read = SelectorsRead(v.inst, i, v.compiler);
  ConvertToMoveOfSource(v.inst, i, v.compiler, true);
  PlaceSelectors(v.inst, 1, read, v.compiler);
  v.inst->outputShift = shift;
  v.Reevaluate();
  return true;
}

bool LiteralEverywhere(CurrentValue& v, uint32_t bits) {
  // The cfg is tested first so that an impossible rewrite costs no budget.
  if (!v.compiler->cfg || !Rewrite(v)) return false;
  const uint32_t values[4] = {bits, bits, bits, bits};
  ReplaceByLiteral(v.inst, values, v.compiler);
  v.Reevaluate();
  return true;
}

bool BinaryWithLiteral(CurrentValue& v, uint32_t opcode, uint32_t keep, uint32_t bits) {
  CFG* cfg = v.compiler->cfg;
  IRInst* inst = v.inst;
  // Read under the old opcode and tested against the new one: the two may take their operands from
  // different positions, and after ReplaceByBinary the old reading could no longer be recovered.
  const Selectors read = SelectorsRead(inst, keep, v.compiler);
  if (!cfg || !SelectorsFit(inst, opcode, read, v.compiler) || !Rewrite(v)) return false;
  ReplaceByBinary(inst, opcode, keep, keep, v.compiler);
  PlaceSelectors(inst, 1, read, v.compiler);
  // Source 2 took a copy of the kept operand, whose register source 1 still
  // reads (its use stays); the link goes before the literal takes its place.
  inst->SetSource(2, nullptr, true, v.compiler);
  inst->ResetOperand(2, v.compiler);
  const TypedValue values[4] = {{kValueFloat, bits}, {kValueFloat, bits}, {kValueFloat, bits}, {kValueFloat, bits}};
  SetSourceLiteral(inst, cfg, 2, values);
  v.Reevaluate();
  return true;
}

}  // namespace orv::sc::vnrule
