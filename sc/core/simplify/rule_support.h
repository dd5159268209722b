// Small operations the per-opcode rewrite rules share: reading constant
// operands through swizzles, redirecting an operand to a source's own source,
// turning an instruction into a move, and the condition codes of compares.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/ir_inst.h"

namespace orv::sc {

class CFG;

// Opcode numbers the rules name.
namespace op {
inline constexpr uint32_t kAddFloat = 17, kMulFloat = 18, kMaxFloat = 22, kMinFloat = 24;
inline constexpr uint32_t kKillEFloat = 31, kKillGTFloat = 32, kKillGEFloat = 33, kKillNEFloat = 34;
inline constexpr uint32_t kCndEFloat = 35, kCndGEFloat = 36, kCndGTFloat = 37;
inline constexpr uint32_t kSetEFloat = 38, kSetGTFloat = 39, kSetGEFloat = 40, kSetNEFloat = 41;
inline constexpr uint32_t kMovFloat = 48, kMov = 100, kLoadConst = 118;
inline constexpr uint32_t kCmp2 = 134, kCmp1D = 135, kCmp1S = 136, kPhi = 137;
inline constexpr uint32_t kSetEDx10 = 176, kSetGTDx10 = 177, kSetGEDx10 = 178, kSetNEDx10 = 179;
inline constexpr uint32_t kAndInt = 185, kOrInt = 186, kXorInt = 187, kNotInt = 188, kAddInt = 189;
inline constexpr uint32_t kSubInt = 194;
inline constexpr uint32_t kSetEInt = 195, kSetGTInt = 196, kSetGEInt = 197, kSetGTUint = 198, kSetGEUint = 199,
                          kSetNEInt = 200;
inline constexpr uint32_t kKillGTInt = 201, kKillGEInt = 202, kKillGTUint = 203, kKillGEUint = 204,
                          kKillEInt = 211, kKillNEInt = 212;
inline constexpr uint32_t kBitExtractInt = 225, kBitExtractUint = 226;
inline constexpr uint32_t kF2Int = 232, kF2IntRpi = 233, kF2IntFloor = 234, kInt2F = 235, kUInt2F = 236;
inline constexpr uint32_t kAshrInt = 237, kLshrInt = 238, kLshlInt = 239;
inline constexpr uint32_t kCndEInt = 246, kCndGTInt = 247, kCndGEInt = 248, kCndGT = 258, kF2UInt = 287;
}  // namespace op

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
// inst becomes a move of source i keeping its modifiers and swizzle; the
// other sources lose their use.
void ConvertToMoveOfSource(IRInst* inst, uint32_t i, Compiler* compiler);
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
// Evaluates a condition code on two 32-bit values; false for codes without one.
bool EvaluateCondition(uint32_t code, uint32_t value, uint32_t reference);

}  // namespace orv::sc
