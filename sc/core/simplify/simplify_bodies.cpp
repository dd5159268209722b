/*
 * Picks, by opcode, the function that tries to simplify one instruction during value numbering.
 * The simple classes are driven by data: a ClassRules constant is a template argument of
 * RunClassRules, which tries whole-instruction rules and then goes channel by channel, while
 * explicit-LOD fetches, low multiplies and unsigned division have bodies written by hand. The
 * bodies hold no state: they fetch the installed ValueNumbering from the compiler and hand it the
 * caller's record. kBodyRows pairs opcodes with bodies, BuildBodies turns it into a table indexed
 * by opcode during compilation, and FindSimplifyBody looks up that table.
 */
#include "sc/core/simplify/simplify_bodies.h"

#include <array>
#include <optional>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_names.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/value_numbering.h"

namespace orv::sc {

namespace {

using WholeRule = bool (*)(ValueNumbering& n, CurrentValue& v);
using ChannelRule = bool (*)(ValueNumbering& n, CurrentValue& v, uint32_t c);

// The defaults matter: a rule list shorter than its array leaves null rules in the remaining
// slots, and RunClassRules skips those.
struct WholeStep {
  WholeRule rule = nullptr;  // null ends the list
  std::optional<Option> option = std::nullopt;  // none: always tried
};

struct ChannelStep {
  ChannelRule rule = nullptr;
  std::optional<Option> option = std::nullopt;  // none: always tried
};

// The rules of one class: whole-instruction rules first, then the
// per-channel rules on every written channel whose value is not known yet.
struct ClassRules {
  // Tried in array order; the first rule that returns true ends the whole body with answer 0.
  std::array<WholeStep, 3> whole;
  // Also tried in order, but a success ends the work on that channel only, so x and y may be
  // folded by different rules.
  std::array<ChannelStep, 3> channel;
  // Skipped when the chip handles denormals for the instruction: folding
  // x + -x or x + 0 would lose a denormal the hardware keeps.
  bool softDenormOnly;
  // The channel loop stops once the value-numbering step's budget is spent.
  bool channelBudget;
};

// The lambdas capture nothing, so they convert to plain function pointers inside a constant
// expression. The two trailing values are softDenormOnly and channelBudget, by position.
constexpr ClassRules kAddFloatRules{
    {{{[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyAddOfNegation(v); }},
      {[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyAddFloatZero(v); }},
      {[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyAddOfSame(v); }, Option::ValueSimplification}}},
    {{{[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.AddOfNegationAt(v, c); }},
      {[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.SimplifyAddOfZero(v, c, false); }},
      {[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.AddOfSameAt(v, c); }, Option::ValueSimplification}}},
    true,
    false};

// Shares SimplifyAddOfZero with the float class; the last argument is true here and false there.
constexpr ClassRules kAddIntRules{
    {{{[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyAddZero(v); }}}},
    {{{[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.SimplifyAddOfZero(v, c, true); }}}},
    false,
    false};

constexpr ClassRules kShiftRules{
    {{{[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyShiftByZero(v); }}}},
    {{{[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.ShiftByZeroAt(v, c); }}}},
    false,
    false};

// x | 0 and x ^ 0 give x just as x + 0 does, so the integer add rule serves both. With no channel
// rules the channel loop changes nothing and the answer stays 3.
constexpr ClassRules kOrXorRules{
    {{{[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyAddZero(v); }}}},
    {},
    false,
    false};

constexpr ClassRules kAndRules{
    {{{[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyAndConst(v); }}}},
    {{{[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.AndConstAt(v, c); }}}},
    false,
    false};

constexpr std::array<WholeStep, 3> kCompareWhole{{
    {[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyCompare(v); }},
    {[](ValueNumbering& n, CurrentValue& v) { return n.SimplifyCompareOperands(v); }},
}};
constexpr std::array<ChannelStep, 3> kCompareChannel{{
    {[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.FoldCompareAt(v, c); }},
    {[](ValueNumbering& n, CurrentValue& v, uint32_t c) { return n.CompareOfSameAt(v, c); }},
}};
// The compare classes share both rule lists and differ only in the denormal gate, which integer
// operands do not need.
constexpr ClassRules kIntCompareRules{kCompareWhole, kCompareChannel, false, true};
constexpr ClassRules kFloatCompareRules{kCompareWhole, kCompareChannel, true, true};

bool Allowed(std::optional<Option> option, const Compiler* compiler) { return !option || compiler->IsOption(*option); }

// Bit 0 of the channel's flag byte is set while its value is still unknown. The flags are read
// again on each call, not cached by the loops.
bool ChannelOpen(ValueNumbering& n, CurrentValue& v, const KnownValue* value, uint32_t c) {
  return IsWrittenChannel(n.Instruction(v), c) && (value->flags[c] & 1u);
}

// R is a reference to a constexpr object, so each rule set gets a function of its own with the
// plain SimplifyBody signature that the table needs.
template <const ClassRules& R>
int32_t RunClassRules(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  ValueNumbering& vn = InstalledValueNumbering(compiler);
  // Must come before the rules: once one of them has folded the instruction, the denormal result
  // is lost.
  if (R.softDenormOnly && compiler->UseHwDenormHandlingFor(vn.Instruction(*record))) return 3;
  for (const WholeStep& s : R.whole)
    if (s.rule && Allowed(s.option, compiler) && s.rule(vn, *record)) return 0;
  int32_t answer = 3;
  for (uint32_t c = 0; c < 4; ++c) {
    // Tested before each channel. Stopping here keeps the answer so far, so a fold already made on
    // x still returns 0.
    if (R.channelBudget && vn.StepLimitReached(*record)) break;
    if (!ChannelOpen(vn, *record, value, c)) continue;
    for (const ChannelStep& s : R.channel) {
      if (s.rule && Allowed(s.option, compiler) && s.rule(vn, *record, c)) {
        answer = 0;
        break;
      }
    }
  }
  return answer;
}

// The known-value argument is unused; it is there to match the SimplifyBody signature.
int32_t SimplifyExplicitLod(CurrentValue* record, KnownValue*, Compiler* compiler) {
  return InstalledValueNumbering(compiler).DropZeroLod(*record) ? 1 : 3;
}

// With operands linked to their definitions, the per-channel multiply rules
// of the signed form wait for the register form of the pass.
template <bool kStopWhenLinked>
int32_t SimplifyMulLow(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  ValueNumbering& vn = InstalledValueNumbering(compiler);
  if (vn.SimplifyMulByOneOrZero(*record)) return 0;
  if (vn.MulToShift(*record)) return 2;
  // Only the channel loop is held back; the whole-instruction rules above have already had their
  // turn. A null CFG counts as not linked.
  if (kStopWhenLinked) {
    const CFG* cfg = RuleCfg(compiler);
    if (cfg && cfg->LinkedMode()) return 3;
  }
  bool any = false;
  // No early exit: the channels can have different factors, so one success says nothing about the
  // others.
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelOpen(vn, *record, value, c) && vn.TryMulToShift(*record, c)) any = true;
  return any ? 2 : 3;
}

// Operand 3 of the division pseudo-opcodes holds the general expansion.
constexpr uint32_t kExpansionOperand = 3;

// The conversion has to come first, so that the re-evaluation sees a move of the expansion and no
// longer the division.
int32_t TakeExpansion(ValueNumbering& vn, CurrentValue* record) {
  vn.ConvertToMove(*record, kExpansionOperand);
  vn.Reevaluate(*record);
  return 0;
}

int32_t SimplifyUDiv(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  ValueNumbering& vn = InstalledValueNumbering(compiler);
  if (vn.UDivByZeroOrOne(*record)) return 0;
  if (vn.UDivByConstant(*record)) return 1;
  // A single folded channel is enough to keep the expansion from being taken in this call.
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelOpen(vn, *record, value, c) && (vn.UDivByZeroOrOneAt(*record, c) || vn.UDivByConstantAt(*record, c)))
      any = true;
  return any ? 0 : TakeExpansion(vn, record);
}

int32_t SimplifyUMod(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  ValueNumbering& vn = InstalledValueNumbering(compiler);
  if (vn.UModByZeroOrOne(*record)) return 0;
  if (vn.UModByPowerOfTwo(*record) || vn.UModByConstant(*record)) return 2;
  // -1 means that no channel rule has applied; 0 cannot mark that, as it is itself an answer.
  int32_t answer = -1;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelOpen(vn, *record, value, c)) continue;
    if (vn.UModByZeroOrOneAt(*record, c))
      answer = 0;
    else if (vn.UModByPowerOfTwoAt(*record, c) || vn.UModByConstantAt(*record, c))
      answer = 2;
  }
  return answer >= 0 ? answer : TakeExpansion(vn, record);
}

struct BodyRow {
  IrOp opcode;
  SimplifyBody body;
};

// Row order has no effect, since each row is stored under its opcode. Adds and compares without a
// type suffix, such as IrAdd and IrSetE, take the float rules and thus the denormal gate.
constexpr BodyRow kBodyRows[] = {
    {IrOp::IrAddFloat, RunClassRules<kAddFloatRules>},
    {IrOp::IrAdd, RunClassRules<kAddFloatRules>},
    {IrOp::IrAddInt, RunClassRules<kAddIntRules>},
    {IrOp::IrAshrInt, RunClassRules<kShiftRules>},
    {IrOp::IrLshrInt, RunClassRules<kShiftRules>},
    {IrOp::IrLshlInt, RunClassRules<kShiftRules>},
    {IrOp::IrOrInt, RunClassRules<kOrXorRules>},
    {IrOp::IrXorInt, RunClassRules<kOrXorRules>},
    {IrOp::IrAndInt, RunClassRules<kAndRules>},
    {IrOp::IrSetEFloat, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetGTFloat, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetGEFloat, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetNEFloat, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetE, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetGT, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetGE, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetNE, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetE_Dx10, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetGTDx10, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetGE_Dx10, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetNE_Dx10, RunClassRules<kFloatCompareRules>},
    {IrOp::IrSetEInt, RunClassRules<kIntCompareRules>},
    {IrOp::IrSetGTInt, RunClassRules<kIntCompareRules>},
    {IrOp::IrSetGEInt, RunClassRules<kIntCompareRules>},
    {IrOp::IrSetGTUint, RunClassRules<kIntCompareRules>},
    {IrOp::IrSetGEUint, RunClassRules<kIntCompareRules>},
    {IrOp::IrSetNEInt, RunClassRules<kIntCompareRules>},
    {IrOp::IrFetchTextureLOD, SimplifyExplicitLod},
    {IrOp::IrSampleL, SimplifyExplicitLod},
    {IrOp::IrSampleCL, SimplifyExplicitLod},
    {IrOp::IrSample_L_CA, SimplifyExplicitLod},
    {IrOp::IrSampleCL_CA, SimplifyExplicitLod},
    {IrOp::IrSample_L_EXT, SimplifyExplicitLod},
    {IrOp::IrSampleCL_EXT, SimplifyExplicitLod},
    {IrOp::IrMulLowInt, SimplifyMulLow<true>},
    {IrOp::IrMulLowUInt, SimplifyMulLow<false>},
    {IrOp::IrUDivPreVn, SimplifyUDiv},
    {IrOp::IrUModPreVn, SimplifyUMod},
};

// The empty braces set the entries to null, which is what an opcode without a row returns. An
// opcode beyond the table would fail to compile, because the array index is evaluated in a
// constant expression.
constexpr std::array<SimplifyBody, kOpcodeTableSize> BuildBodies() {
  std::array<SimplifyBody, kOpcodeTableSize> bodies{};
  for (const BodyRow& row : kBodyRows) bodies[row.opcode] = row.body;
  return bodies;
}

constexpr std::array<SimplifyBody, kOpcodeTableSize> kBodies = BuildBodies();

}  // namespace

SimplifyBody FindSimplifyBody(uint32_t opcode) { return opcode < kOpcodeTableSize ? kBodies[opcode] : nullptr; }

void ClearSwizzledFlags(uint8_t flags[4], uint32_t swizzle) {
  for (uint32_t k = 0; k < 4; ++k) {
    // Byte k, counted from the low end, is the selector of channel k. Swizzle 0x04040100 has
    // selectors 0, 1, 4, 4 and so clears flags[0] and flags[1] only.
    const uint32_t sel = (swizzle >> (8 * k)) & 0xffu;
    if (sel < 4) flags[sel] = 0;
  }
}

}  // namespace orv::sc
