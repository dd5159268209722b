// Small operations the per-opcode rewrite rules share: reading constant
// operands through swizzles, redirecting an operand to a source's own source,
// turning an instruction into a move, and the condition codes of compares.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/ir_inst.h"

namespace orv::sc {

class CFG;

// Instruction flag bits the rules read.
inline constexpr uint32_t kFlagNoRewrite = 13;

CFG* RuleCfg(const Compiler* compiler);

// Source i's constant at the component that position c selects; false when
// the source is not a constant definition or that component is unknown.
// Modifiers are not applied.
bool SourceConstAt(const IRInst* inst, uint32_t i, uint32_t c, uint32_t* value);
// Every written channel of inst reads the constant v from source i.
bool SourceIsConstant(const IRInst* inst, uint32_t i, uint32_t v);
// Every written channel reads a known constant of source i, all equal.
bool SourceScalarConstant(const IRInst* inst, uint32_t i, uint32_t* value);
// Every channel that inst reads from source i is written by def.
bool ReadsOnlyWrittenChannels(const IRInst* inst, uint32_t i, const IRInst* def);
bool HasPredicateOperand(const IRInst* inst);
bool IsWrittenChannel(const IRInst* inst, uint32_t c);
// No source carries negate or absolute value, no clamp, output shift, side
// links or partial write, and the result kind has no special class.
bool HasNoSourceModifiers(const IRInst* inst);
// A move that copies its source unchanged: no modifiers of any kind, flag
// bits 1 and 8 clear, and neither its result nor its source a special
// register (SR, SBI).
bool IsPlainCopy(const IRInst* inst);
// Address of byte i of an arena byte array, growing it when i is beyond the
// capacity; bytes newly inside the size read 0.
uint8_t* ByteArrayAt(ArenaByteArray* bytes, uint32_t i);

// Operand i of inst takes operand j of def: its source (with use tracking),
// register, modifiers and the swizzle composed through operand i's swizzle.
void TakeOperandOf(IRInst* inst, uint32_t i, const IRInst* def, uint32_t j, Compiler* compiler);
// The same with the swizzle composed through `through` instead.
void TakeOperandThrough(IRInst* inst, uint32_t i, const IRInst* def, uint32_t j, uint32_t through,
                        Compiler* compiler);
// Operand i reads `source` as operand `from` of another instruction reads it,
// keeping modifiers and swizzle unchanged (a plain copy with use tracking).
void CopyOperandRecord(IRInst* inst, uint32_t i, const IROperand& from, Compiler* compiler);
void SwapOperandRecords(IRInst* inst, uint32_t i, uint32_t j);
// Removes def from its block when nothing uses it any more (constant
// definitions excepted: literal tables share them).
void RemoveIfDead(IRInst* def, Compiler* compiler);
// inst becomes a move of source i keeping its modifiers and swizzle (and its
// clamp, output shift and predicate); the other sources lose their use, and
// their definitions go when nothing else reads them unless `keepOthers`
// (the caller reuses them).
void ConvertToMoveOfSource(IRInst* inst, uint32_t i, Compiler* compiler, bool keepOthers = false);
// Whether inst may become a move of value's result without changing its
// denormal behaviour: an instruction that flushes denormals through the
// hardware only forwards a value made the same way.
bool CanReplaceByMoveOf(const IRInst* value, const IRInst* inst, const Compiler* compiler);
// ConvertToMoveOfSource when CanReplaceByMoveOf allows it; answers whether it
// did.
bool TryConvertToMoveOfSource(IRInst* inst, uint32_t i, Compiler* compiler, bool keepOthers = false);
// A chain may continue from user's operand i into source: the source has one
// use, no clamp, shift or predicate, sits in the same block, and the operand
// carries no modifier.
bool ChainLinkAllowed(const IRInst* user, uint32_t i, const IRInst* source, const Compiler* compiler);
// Whether replacing inst by a move of source keeps its denormal behaviour.
bool CanForwardAsMove(const IRInst* source, const IRInst* inst, const Compiler* compiler);

// Condition code of a set, kill, select or compare; 18 when none.
uint32_t CompareConditionCode(const IRInst* inst);
// The condition word of IrCmp1D, IrCmp1S and IrCmp2.
uint32_t& ConditionWord(IRInst* inst);
// Evaluates a condition code on two 32-bit values: 0-5 as floats (a NaN
// fails every test but not-equal), 8-13 signed, 14-17 unsigned; false for
// codes without a test (6, 7, 18 and above).
bool EvaluateCondition(uint32_t code, uint32_t value, uint32_t reference);
// inst's own condition on two constants.
bool EvaluateConstantCompare(const IRInst* inst, uint32_t a, uint32_t b);

}  // namespace orv::sc
