/*
 * Shared helpers for the rewrite rules, in three groups that build on each other. Queries look
 * through an operand's swizzle at its defining instruction, to find constants or to decide whether
 * a rewrite is allowed. Edits then copy operand records, turn an instruction into a move and drop
 * definitions that lost their last use; use tracking must stay in step with the source pointers
 * throughout. The last group maps compare, kill and select opcodes to a condition code and
 * evaluates that code on two constant bit patterns.
 */
#include "sc/core/simplify/rule_support.h"

#include <array>
#include <bit>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc {

CFG* RuleCfg(const Compiler* compiler) { return compiler ? compiler->cfg : nullptr; }

bool IsWrittenChannel(const IRInst* inst, uint32_t c) { return inst->GetWriteMaskByte(c) == kMaskWrite; }

// Looks up the component that channel c of operand i selects. Selectors above 3 name no component
// of the definition and fail; on failure *value is not touched.
bool SourceConstAt(const IRInst* inst, uint32_t i, uint32_t c, uint32_t* value) {
  const IRInst* def = inst->GetSourceInst(i);
  const uint32_t sel = inst->GetOperandSwizzleByte(i, c);
  if (!def || sel > 3 || !HasConstComponent(def, sel)) return false;
  *value = GetConstComponent(def, sel);
  return true;
}

// Compares bit patterns, so for floats 0x80000000 (-0.0) does not match a v of 0.
bool SourceIsConstant(const IRInst* inst, uint32_t i, uint32_t v) {
  uint32_t value = 0;
  return SourceScalarConstant(inst, i, &value) && value == v;
}

// Succeeds when every written channel reads the same constant. With x and y written, constants 5
// and 5 give 5; 5 and 7 fail but leave 5 in *value, so use it only after a true answer. An
// instruction that writes no channel also fails.
bool SourceScalarConstant(const IRInst* inst, uint32_t i, uint32_t* value) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v) || (any && v != *value)) return false;
    *value = v;
    any = true;
  }
  return any;
}

bool ReadsOnlyWrittenChannels(const IRInst* inst, uint32_t i, const IRInst* def) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t sel = inst->GetOperandSwizzleByte(i, c);
    // Selectors above 3 read nothing from def, so they cannot violate the rule.
    if (sel <= 3 && def->GetWriteMaskByte(sel) != kMaskWrite) return false;
  }
  return true;
}

bool HasPredicateOperand(const IRInst* inst) { return (inst->flags[0] & kInstPredicateLast) != 0; }

void TakeOperandOf(IRInst* inst, uint32_t i, const IRInst* def, uint32_t j, Compiler* compiler) {
  // The swizzle is passed by value, before the copy overwrites operand i.
  TakeOperandThrough(inst, i, def, j, inst->GetOperandSwizzle(i), compiler);
}

void TakeOperandThrough(IRInst* inst, uint32_t i, const IRInst* def, uint32_t j, uint32_t through,
                        Compiler* compiler) {
  // Taken as a copy, so the later writes to inst cannot change it even if def is inst itself.
  const IROperand from = *def->GetOperand(j);
  CopyOperandRecord(inst, i, from, compiler);
  // Has to follow the copy, which stores the plain swizzle of from in the operand.
  inst->SetOperandSwizzle(i, SwizzleCompose(from.swizzle, through));
}

bool HasNoSourceModifiers(const IRInst* inst) {
  // A phi skips only the per-operand test; the checks below still apply to it.
  if (inst->Opcode() != IrOp::IrPhi)
    for (int32_t k = 1; k <= inst->NumSources(); ++k)
      if (inst->HasOperandModifier(static_cast<uint32_t>(k))) return false;
  return !HasSideLinks(inst) && !HasPartialWrite(inst) && GetSourceKindClass(inst, 0) == 0;
}

bool IsPlainCopy(const IRInst* inst) {
  return inst && inst->info && (inst->info->FlagByte(19) & 0x20) && HasNoSourceModifiers(inst) &&
         !inst->TestFlag(1) && !inst->TestFlag(8) && ResultKind(inst) != 82 && ResultKind(inst) != 95 &&
         !IsOperandKindSROrSBI(inst, 1);
}

// The returned pointer may be written. Growing past the size zeroes the gap first: with size 2,
// capacity 8 and i = 5, bytes 2 to 5 become 0 and the size becomes 6.
uint8_t* ByteArrayAt(ArenaByteArray* bytes, uint32_t i) {
  if (i >= bytes->capacity) return ByteArrayGrow(bytes, i);
  // A read below the size keeps the size: the bytes above stay valid.
  if (i >= bytes->size) {
    for (uint32_t k = bytes->size; k <= i; ++k) bytes->data[k] = 0;
    bytes->size = i + 1;
  }
  return &bytes->data[i];
}

// SetSource moves the use from the old definition to the new one; the other fields are then copied
// by hand. Of the modifiers only negate and abs carry over, and any other bit operand i had is
// cleared.
void CopyOperandRecord(IRInst* inst, uint32_t i, const IROperand& from, Compiler* compiler) {
  inst->SetSource(i, from.source, true, compiler);
  IROperand* op = inst->GetOperand(i);
  op->reg = from.reg;
  op->number = from.number;
  op->kind = from.kind;
  op->swizzle = from.swizzle;
  op->modifiers = from.modifiers & (kModNegate | kModAbs);
}

// Swaps whole records without SetSource: both sources keep the same user, so no use is gained or
// lost.
void SwapOperandRecords(IRInst* inst, uint32_t i, uint32_t j) {
  IROperand* a = inst->GetOperand(i);
  IROperand* b = inst->GetOperand(j);
  const IROperand t = *a;
  *a = *b;
  *b = t;
}

void RemoveIfDead(IRInst* def, Compiler* compiler) {
  // Constant definitions stay: literal tables share them, and a removed one
  // could be handed out again; dead ones go with the unused-code pass.
  if (!def || !def->HasNoUses(RuleCfg(compiler)) || (def->info->FlagByte(18) & 0x8)) return;
  // The uses are released while the source pointers still exist; only then can the pointers be
  // cleared.
  def->DetachSources(compiler);
  for (int32_t k = 1; k <= def->sourceCount; ++k) def->GetOperand(static_cast<uint32_t>(k))->source = nullptr;
  if (def->flags[0] & kInstInBlock) def->Unlink();
}

// The surviving operand keeps its swizzle and modifiers in slot 1. With keepOthers the other
// sources are still detached, but their definitions are not removed even if dead.
void ConvertToMoveOfSource(IRInst* inst, uint32_t i, Compiler* compiler, bool keepOthers) {
  const int32_t fixed = inst->NumSources();
  // Remembers up to 8 detached definitions; later ones are still detached but not considered for
  // removal.
  IRInst* others[8] = {};
  uint32_t count = 0;
  for (int32_t k = 1; k <= fixed; ++k) {
    if (static_cast<uint32_t>(k) == i) continue;
    IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(k));
    if (def && count < 8) others[count++] = def;
    inst->SetSource(static_cast<uint32_t>(k), nullptr, true, compiler);
  }
  // The kept source stays a user of the same instruction: move its record as is.
  if (i != 1) {
    *inst->GetOperand(1) = *inst->GetOperand(i);
    // Cleared directly, not through SetSource, because the use now belongs to slot 1 and must not
    // be released.
    inst->GetOperand(i)->source = nullptr;
  }
  inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
  if (keepOthers) return;
  // Only plain values go: a tracked instruction or one with a memory effect
  // stays even when nothing reads its result.
  for (uint32_t k = 0; k < count; ++k) {
    IRInst* def = others[k];
    // The kept source can be in the list as well, when the instruction read the same definition
    // twice.
    if (def == inst->GetSourceInst(1) || (def->flags[0] & kInstTracked) || WritesMemory(def) ||
        HasMemoryDependency(def))
      continue;
    RemoveIfDead(def, compiler);
  }
}

// A float-class instruction under hardware denormal handling may change its input's bits, which a
// move would not. It can go only if the value comes from an instruction with the same handling and
// the same answer from class16.
bool CanReplaceByMoveOf(const IRInst* value, const IRInst* inst, const Compiler* compiler) {
  const auto normalises = [](const IRInst* x) { return x->info && x->info->Has(OpWordProp::FloatClass); };
  const auto class16 = [compiler](const IRInst* x) {
    const uint32_t op = x->Opcode();
    using enum IrOp;
    return GetClassCode(compiler, x) == 16 && op != IrFREXP64 && op != IrFlt64To32 && op != IrFREXPExp64 &&
           op != IrFlt64ToInt && op != IrFlt64ToUInt;
  };
  if (!compiler->UseHwDenormHandlingFor(inst) || !normalises(inst)) return true;
  return value && compiler->UseHwDenormHandlingFor(value) && normalises(value) && class16(value) == class16(inst);
}

bool TryConvertToMoveOfSource(IRInst* inst, uint32_t i, Compiler* compiler, bool keepOthers) {
  // Tested before any change, so a false answer leaves the instruction as it was.
  if (!CanReplaceByMoveOf(inst->GetSourceInst(i), inst, compiler)) return false;
  ConvertToMoveOfSource(inst, i, compiler, keepOthers);
  return true;
}

// A clamp or output shift between two operations would make regrouping change the result, and a
// second user would still need the intermediate value.
bool ChainLinkAllowed(const IRInst* user, uint32_t i, const IRInst* source, const Compiler* compiler) {
  return source && source->HasSingleUse(RuleCfg(compiler)) && !source->clamp && !source->outputShift &&
         !HasPredicateOperand(source) && !user->HasOperandModifier(i) && source->block == user->block;
}

bool CanForwardAsMove(const IRInst* source, const IRInst* inst, const Compiler* compiler) {
  if (!compiler->UseHwDenormHandlingFor(inst) || !inst->info->Has(OpWordProp::FloatClass)) return true;
  // The xor leaves the exempt bit set only when the two instructions differ in it.
  return source && compiler->UseHwDenormHandlingFor(source) && source->info->Has(OpWordProp::FloatClass) &&
         ((source->flags[0] ^ inst->flags[0]) & kInstDenormExempt) == 0;
}

namespace {

struct CodeRow {
  IrOp opcode;
  uint8_t code;
};

// Codes 0 to 3 are float equal, not equal, greater and greater-or-equal. Integers use 8 to 11,
// except that unsigned greater and greater-or-equal are 14 and 15; equality needs no unsigned
// code.
constexpr std::array<CodeRow, 38> kConditionCodes{{
    {IrOp::IrSetEFloat, 0},   {IrOp::IrSetGTFloat, 2},  {IrOp::IrSetGEFloat, 3},  {IrOp::IrSetNEFloat, 1},
    {IrOp::IrSetE, 0},        {IrOp::IrSetGT, 2},       {IrOp::IrSetGE, 3},       {IrOp::IrSetNE, 1},
    {IrOp::IrSetE_Dx10, 0},   {IrOp::IrSetGTDx10, 2},   {IrOp::IrSetGE_Dx10, 3},  {IrOp::IrSetNE_Dx10, 1},
    {IrOp::IrKillEFloat, 0},  {IrOp::IrKillGTFloat, 2}, {IrOp::IrKillGEFloat, 3}, {IrOp::IrKillNEFloat, 1},
    {IrOp::IrKillE, 0},       {IrOp::IrKillGT, 2},      {IrOp::IrKillGE, 3},      {IrOp::IrKillNE, 1},
    {IrOp::IrCndEFloat, 0},   {IrOp::IrCndGEFloat, 3},  {IrOp::IrCndGTFloat, 2},  {IrOp::IrSetEInt, 8},
    {IrOp::IrSetGTInt, 10},   {IrOp::IrSetGEInt, 11},   {IrOp::IrSetGTUint, 14},  {IrOp::IrSetGEUint, 15},
    {IrOp::IrSetNEInt, 9},    {IrOp::IrKillEInt, 8},    {IrOp::IrKillGTInt, 10},  {IrOp::IrKillGEInt, 11},
    {IrOp::IrKillGTUint, 14}, {IrOp::IrKillGEUint, 15}, {IrOp::IrKillNEInt, 9},   {IrOp::IrCndEInt, 8},
    {IrOp::IrCndGTInt, 10},   {IrOp::IrCndGEInt, 11},
}};

}  // namespace

// The three IrCmp opcodes carry their code in the instruction; the rest come from the table. An
// unlisted opcode yields 18, one past the last test, which EvaluateCondition answers with false.
uint32_t CompareConditionCode(const IRInst* inst) {
  const uint32_t opcode = inst->Opcode();
  if (opcode == IrOp::IrCmp1D || opcode == IrOp::IrCmp1S || opcode == IrOp::IrCmp2)
    return ConditionWord(const_cast<IRInst*>(inst));
  for (const CodeRow& row : kConditionCodes)
    if (row.opcode == opcode) return row.code;
  return 18;
}

// The first opcode-specific word after the four component words.
uint32_t& ConditionWord(IRInst* inst) { return inst->OpWord(13); }

namespace {

using ConditionTest = bool (*)(uint32_t value, uint32_t reference);

float AsFloat(uint32_t v) { return std::bit_cast<float>(v); }
int32_t AsInt(uint32_t v) { return static_cast<int32_t>(v); }

// Indexed by condition code: 0-5 float, 8-13 signed, 14-17 unsigned; the
// codes without a test (6, 7) answer false.
constexpr std::array<ConditionTest, 18> kConditionTests{{
    [](uint32_t a, uint32_t b) { return AsFloat(a) == AsFloat(b); },
    [](uint32_t a, uint32_t b) { return !(AsFloat(a) == AsFloat(b)); },
    [](uint32_t a, uint32_t b) { return AsFloat(a) > AsFloat(b); },
    [](uint32_t a, uint32_t b) { return AsFloat(a) >= AsFloat(b); },
    [](uint32_t a, uint32_t b) { return AsFloat(a) < AsFloat(b); },
    [](uint32_t a, uint32_t b) { return AsFloat(a) <= AsFloat(b); },
    [](uint32_t, uint32_t) { return false; },
    [](uint32_t, uint32_t) { return false; },
    [](uint32_t a, uint32_t b) { return a == b; },
    [](uint32_t a, uint32_t b) { return a != b; },
    [](uint32_t a, uint32_t b) { return AsInt(a) > AsInt(b); },
    [](uint32_t a, uint32_t b) { return AsInt(a) >= AsInt(b); },
    [](uint32_t a, uint32_t b) { return AsInt(a) < AsInt(b); },
    [](uint32_t a, uint32_t b) { return AsInt(a) <= AsInt(b); },
    [](uint32_t a, uint32_t b) { return a > b; },
    [](uint32_t a, uint32_t b) { return a >= b; },
    [](uint32_t a, uint32_t b) { return a < b; },
    [](uint32_t a, uint32_t b) { return a <= b; },
}};

}  // namespace

// The code decides how the bits are read: 0xFFFFFFFF against 1 is false under code 10 (signed, -1
// > 1) but true under code 14 (unsigned). Code 1 is true when either float is a NaN.
bool EvaluateCondition(uint32_t code, uint32_t value, uint32_t reference) {
  return code < kConditionTests.size() && kConditionTests[code](value, reference);
}

// Order matters: a is the left side, so a greater-than opcode tests a > b. False can also mean
// that the opcode has no condition code.
bool EvaluateConstantCompare(const IRInst* inst, uint32_t a, uint32_t b) {
  return EvaluateCondition(CompareConditionCode(inst), a, b);
}

}  // namespace orv::sc
