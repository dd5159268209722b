#include "sc/core/simplify/simplify_bodies.h"

#include <array>
#include <optional>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_names.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/simplify/value_rules.h"

namespace orv::sc {

namespace {

using WholeRule = bool (*)(CurrentValue& v);
using ChannelRule = bool (*)(CurrentValue& v, uint32_t c);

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
  std::array<WholeStep, 3> whole;
  std::array<ChannelStep, 3> channel;
  // Skipped when the chip handles denormals for the instruction: folding
  // x + -x or x + 0 would lose a denormal the hardware keeps.
  bool softDenormOnly;
  // The channel loop stops once the value-numbering step's budget is spent.
  bool channelBudget;
};

constexpr ClassRules kAddFloatRules{
    {{{[](CurrentValue& v) { return v.SimplifyAddOfNegation(); }},
      {[](CurrentValue& v) { return v.SimplifyAddFloatZero(); }},
      {[](CurrentValue& v) { return v.SimplifyAddOfSame(); }, Option::ValueSimplification}}},
    {{{[](CurrentValue& v, uint32_t c) { return v.AddOfNegationAt(c); }},
      {[](CurrentValue& v, uint32_t c) { return v.SimplifyAddOfZero(c, false); }},
      {[](CurrentValue& v, uint32_t c) { return v.AddOfSameAt(c); }, Option::ValueSimplification}}},
    true,
    false};

constexpr ClassRules kAddIntRules{
    {{{[](CurrentValue& v) { return v.SimplifyAddZero(); }}}},
    {{{[](CurrentValue& v, uint32_t c) { return v.SimplifyAddOfZero(c, true); }}}},
    false,
    false};

constexpr ClassRules kShiftRules{
    {{{[](CurrentValue& v) { return v.SimplifyShiftByZero(); }}}},
    {{{[](CurrentValue& v, uint32_t c) { return v.ShiftByZeroAt(c); }}}},
    false,
    false};

constexpr ClassRules kOrXorRules{{{{[](CurrentValue& v) { return v.SimplifyAddZero(); }}}}, {}, false, false};

constexpr ClassRules kAndRules{
    {{{[](CurrentValue& v) { return v.SimplifyAndConst(); }}}},
    {{{[](CurrentValue& v, uint32_t c) { return v.AndConstAt(c); }}}},
    false,
    false};

constexpr std::array<WholeStep, 3> kCompareWhole{{
    {[](CurrentValue& v) { return v.SimplifyCompare(); }},
    {[](CurrentValue& v) { return v.SimplifyCompareOperands(); }},
}};
constexpr std::array<ChannelStep, 3> kCompareChannel{{
    {[](CurrentValue& v, uint32_t c) { return v.FoldCompareAt(c); }},
    {[](CurrentValue& v, uint32_t c) { return v.CompareOfSameAt(c); }},
}};
constexpr ClassRules kIntCompareRules{kCompareWhole, kCompareChannel, false, true};
constexpr ClassRules kFloatCompareRules{kCompareWhole, kCompareChannel, true, true};

bool Allowed(std::optional<Option> option, const Compiler* compiler) { return !option || compiler->IsOption(*option); }

bool ChannelOpen(CurrentValue& v, const KnownValue* value, uint32_t c) {
  return IsWrittenChannel(v.Instruction(), c) && (value->flags[c] & 1u);
}

template <const ClassRules& R>
int32_t RunClassRules(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  if (R.softDenormOnly && compiler->UseHwDenormHandlingFor(record->Instruction())) return 3;
  for (const WholeStep& s : R.whole)
    if (s.rule && Allowed(s.option, compiler) && s.rule(*record)) return 0;
  int32_t answer = 3;
  for (uint32_t c = 0; c < 4; ++c) {
    if (R.channelBudget && record->StepLimitReached()) break;
    if (!ChannelOpen(*record, value, c)) continue;
    for (const ChannelStep& s : R.channel) {
      if (s.rule && Allowed(s.option, compiler) && s.rule(*record, c)) {
        answer = 0;
        break;
      }
    }
  }
  return answer;
}

int32_t SimplifyExplicitLod(CurrentValue* record, KnownValue*, Compiler*) { return record->DropZeroLod() ? 1 : 3; }

// With operands linked to their definitions, the per-channel multiply rules
// of the signed form wait for the register form of the pass.
template <bool kStopWhenLinked>
int32_t SimplifyMulLow(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  if (record->SimplifyMulByOneOrZero()) return 0;
  if (record->MulToShift()) return 2;
  if (kStopWhenLinked) {
    const CFG* cfg = RuleCfg(compiler);
    if (cfg && cfg->LinkedMode()) return 3;
  }
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelOpen(*record, value, c) && record->TryMulToShift(c)) any = true;
  return any ? 2 : 3;
}

// Operand 3 of the division pseudo-opcodes holds the general expansion.
constexpr uint32_t kExpansionOperand = 3;

int32_t TakeExpansion(CurrentValue* record) {
  record->ConvertToMove(kExpansionOperand);
  record->Reevaluate();
  return 0;
}

int32_t SimplifyUDiv(CurrentValue* record, KnownValue* value, Compiler*) {
  if (record->UDivByZeroOrOne()) return 0;
  if (record->UDivByConstant()) return 1;
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelOpen(*record, value, c) && (record->UDivByZeroOrOneAt(c) || record->UDivByConstantAt(c))) any = true;
  return any ? 0 : TakeExpansion(record);
}

int32_t SimplifyUMod(CurrentValue* record, KnownValue* value, Compiler*) {
  if (record->UModByZeroOrOne()) return 0;
  if (record->UModByPowerOfTwo() || record->UModByConstant()) return 2;
  int32_t answer = -1;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelOpen(*record, value, c)) continue;
    if (record->UModByZeroOrOneAt(c))
      answer = 0;
    else if (record->UModByPowerOfTwoAt(c) || record->UModByConstantAt(c))
      answer = 2;
  }
  return answer >= 0 ? answer : TakeExpansion(record);
}

struct BodyRow {
  IrOp opcode;
  SimplifyBody body;
};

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
    const uint32_t sel = (swizzle >> (8 * k)) & 0xffu;
    if (sel < 4) flags[sel] = 0;
  }
}

}  // namespace orv::sc
