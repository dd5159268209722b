// Questions the passes ask about IR instructions again and again: opcode
// families, per-opcode chip capabilities, result and source register kinds,
// component words and known values.
#pragma once

#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

class Compiler;
class HwLimits;
class OpcodeInfo;
struct OpcodeCapRow;

// Opcodes dead-code removal never removes (flag byte 17 bits 0x18: kills,
// stores and other side effects); their sources must stay as well.
bool IsNeverRemoved(const IRInst* inst);

// Opcode families.
bool IsResourceLoadExt(const IRInst* inst);
bool IsCnd(const IRInst* inst);
bool IsIntCompare(const IRInst* inst);
bool IsFloatCompare(const IRInst* inst);
bool IsAdd(const IRInst* inst);
bool IsGdsAllocOrConsume(const IRInst* inst);
bool IsSampleCL(const IRInst* inst);
// Instructions whose coordinates must be valid in every pixel of the quad:
// samples with implicit derivatives, the CF index setter, and on chips with the
// explicit-LOD gradient rule the explicit-LOD samples too.
bool UsesQuadGradients(const IRInst* inst, const HwLimits* chip);
bool IsMemInitCK(const IRInst* inst);
uint32_t SampleLzOpcode(uint32_t opcode);

// Per-opcode capability rows of the chip model; opcodes at or beyond its
// opcode count have none.
// Inline: value numbering and the channel passes ask these per instruction.
inline const OpcodeCapRow* OpcodeCapRowOf(const Compiler* compiler, uint32_t opcode) {
  if (!compiler || !compiler->chip) return nullptr;
  HwLimits* chip = compiler->chip;
  const int32_t count = chip->GetOpcodeCount();
  if (count < 0 || opcode >= static_cast<uint32_t>(count)) return nullptr;
  const OpcodeCapRow* table = chip->GetOpcodeCapTable();
  return table ? &table[opcode] : nullptr;
}
inline bool OpcodeCapFlag(const Compiler* compiler, uint32_t opcode, uint32_t mask) {
  const OpcodeCapRow* row = OpcodeCapRowOf(compiler, opcode);
  return row && (row->words[0] & mask) != 0;
}
inline bool OpcodeCapBit(const Compiler* compiler, uint32_t opcode, uint32_t bit) {
  return bit < 32 && OpcodeCapFlag(compiler, opcode, 1u << bit);
}
inline bool OpcodeCapBit0(const Compiler* c, uint32_t opcode) { return OpcodeCapBit(c, opcode, 0); }
inline bool OpcodeCapBit2(const Compiler* c, uint32_t opcode) { return OpcodeCapBit(c, opcode, 2); }
inline bool OpcodeCapBit6(const Compiler* c, uint32_t opcode) { return OpcodeCapBit(c, opcode, 6); }
inline bool OpcodeCapBit7(const Compiler* c, uint32_t opcode) { return OpcodeCapBit(c, opcode, 7); }
inline bool OpcodeCapBit8(const Compiler* c, uint32_t opcode) { return OpcodeCapBit(c, opcode, 8); }
inline bool OpcodeCapBit9(const Compiler* c, uint32_t opcode) { return OpcodeCapBit(c, opcode, 9); }
int32_t OpcodeCapWord3(const Compiler* compiler, uint32_t opcode);
int32_t OpcodeCapWord4(const Compiler* compiler, uint32_t opcode);
inline bool InstCapBit2(const Compiler* compiler, const IRInst* inst) {
  return OpcodeCapBit(compiler, inst ? inst->Opcode() : 0, 2);
}
bool InstCapBit2Gated(const Compiler* compiler, const IRInst* inst);
bool InstCapBit1Not7(const Compiler* compiler, const IRInst* inst);
int32_t GetClassCode(const Compiler* compiler, const IRInst* inst);

// Register kinds of results and sources.
inline uint32_t ResultKind(const IRInst* inst) { return inst ? inst->ops[0].kind : kRegKindUnset; }
uint32_t OperandKind(const IRInst* inst, uint32_t i);
bool HasPlainRegisterResult(const IRInst* inst);
bool WritesSR(const IRInst* inst);
bool WritesSBI(const IRInst* inst);
bool HasPartialWrite(const IRInst* inst);
bool IsOperandKindSROrSBI(const IRInst* inst, uint32_t i);
bool WritesMemory(const IRInst* inst);
bool IsMemoryKindResult(const IRInst* inst);
bool IsConstDef(const IRInst* inst);
bool HasConstComponent(const IRInst* inst, uint32_t c);
bool HasSideLinks(const IRInst* inst);
bool HasExtraSource(const IRInst* inst);
uint32_t GetSourceKindClass(const IRInst* inst, uint32_t i);
uint32_t RegKindCanonicalInput(uint32_t kind);
bool RegClassIs1(uint32_t code);
bool RegClassIs2(uint32_t code);
bool RegClassIs2Or1536(uint32_t code);

bool IsSrc1OliOrOri(const IRInst* inst);
bool IsSrc1Lds(const IRInst* inst);
bool IsSrc1Gds(const IRInst* inst);
bool WritesIndexReg(const IRInst* inst);
bool WritesConstCacheReg(const IRInst* inst);
bool WritesRbuf(const IRInst* inst);
bool HasMemoryDependency(const IRInst* inst);
// Index of the first fixed source defined by an LDS_Q writer, 0 when none.
uint32_t FindLdsQueueSource(const IRInst* inst);
bool SourceHasClass(const IRInst* inst, uint32_t i);
bool IsPureCopyable(const IRInst* inst);
bool IsSimpleMove(const IRInst* inst);
// For an SR/SBI result that is not a simple move: the first source (or its
// definition) writing SR/SBI with the same register number.
IRInst* FindEqualSRWriter(IRInst* inst);
bool AddFloatsAlikeInMulSource(const IRInst* a, const IRInst* b);
// Operand i reads the constant register (kind, number): the literal of the
// values its definition knows for every position the operand reads, else the
// definition itself (linked) or its register.
void SetupCbLoadOperand(IRInst* inst, uint32_t i, uint32_t kind, int32_t number, Compiler* compiler);
// Asks the chip model, then sets link, number, kind and swizzle of operand i.
bool SetOperandByTarget(IRInst* inst, uint32_t i, IRInst* source, int32_t number, uint32_t kind,
                        uint32_t swizzle, Compiler* compiler);

// Whether component c of the result is known to fit in n bits (linked sources).
bool ValueFitsSigned(const IRInst* inst, uint32_t c, const Compiler* compiler, uint32_t n);
bool ValueFitsUnsigned(const IRInst* inst, uint32_t c, const Compiler* compiler, uint32_t n);

// Follows IrMovFloat copies without modifiers, side links or predicate back
// to the instruction that makes the value, composing the swizzle on the way.
IRInst* SkipPlainMoves(IRInst* inst, uint32_t* swizzle);
// As SkipPlainMoves, first stepping to the previous value when the swizzle
// reads only channels the instruction leaves unwritten.
IRInst* SkipSwizzleMoves(IRInst* inst, uint32_t* swizzle);
void NoChannelPair(uint32_t ignored, IRInst** a, IRInst** b, uint32_t* c);
// Walks logarithms (IrLogClamp, and IrLogIEEE unless it uses the hardware's
// denormal handling) through their previous values to the one that writes
// exactly channel `selector`; stores it in *inst and answers true. Any other
// instruction on the way answers false and leaves *inst alone.
bool FindLogClampSource(IRInst** inst, uint32_t selector, const Compiler* compiler);

// Source selection.
IRInst* GetChainSourceInst(const IRInst* inst);
IRInst* GetAddrSourceInst(const IRInst* inst);
IRInst* GetSwappableSourceA(const IRInst* inst);
IRInst* GetSwappableSourceB(const IRInst* inst);

// Component words: tag in bits 24-31, kind in 16-23, value in 0-15.
void SetComponentInfo(IRInst* inst, uint32_t c, uint32_t a, uint32_t b);
void SetComponentInfo4(IRInst* inst, uint32_t c, uint32_t a, uint32_t b, uint32_t v);
uint32_t GetComponentValue16(const IRInst* inst, uint32_t c);
uint32_t GetComponentKind(const IRInst* inst, uint32_t c);
uint32_t GetComponentTag(const IRInst* inst, uint32_t c);
uint32_t ComponentTagSwizzle(const IRInst* inst);
// The known constant of component c of a constant load.
uint32_t GetConstComponent(const IRInst* inst, uint32_t c);
void SetConstComponent(IRInst* inst, uint32_t c, uint32_t type, uint32_t value);

// Resource words. The presence byte is the texture valid byte for texture
// opcodes, the fetch valid byte otherwise.
bool HasResourceId(const IRInst* inst);
// -1 when the instruction names no resource.
int32_t GetResourceId(const IRInst* inst);
// The type of the resource the instruction reads; 0 when it names none.
int32_t GetResourceType(const IRInst* inst, const Compiler* compiler);
// The first component word becomes v and no longer names a resource.
void SetTypeWord(IRInst* inst, uint32_t v);
// Operand 0: the instruction's own register information word; a linked
// source: its definition's; another source: its register's; 0 without one.
uint32_t GetOperandRegInfoWord(const IRInst* inst, uint32_t i);
// The information word a register gives its operands: the number of its
// index base, 0 for registers without one.
uint32_t RegisterInfoWord(const VRegInfo* reg);

// The auxiliary value: the format word for texture opcodes and opcodes
// outside the UAV-load family, else the descriptor word.
void SetAuxValue(IRInst* inst, uint32_t v);
uint32_t GetAuxValue(const IRInst* inst);
// An input declaration that must be interpolated in the shader.
bool HasSpecialFormat(const IRInst* inst, const Compiler* compiler);

// Sampler state of fetches: a fresh descriptor with its defaults (arena 1),
// and the two fixed-point fields (3.4 bits).
SamplerDescriptor* NewSamplerDescriptor(Compiler* compiler);
void SetSamplerFixedA(IRInst* inst, float x);
void SetSamplerFixedB(IRInst* inst, float x);

// Four-channel known values; 0x7ffffffe marks an unknown channel.
struct KnownValueRecord {
  uint32_t values[4];
  uint8_t flags[4];  // bit 0 cleared when known
};
inline constexpr uint32_t kUnknownValue = 0x7ffffffe;
void KnownValueUnknown(uint32_t* word);
void KnownValueSetAllF(KnownValueRecord* v, float x);
void KnownValueSetAllI(KnownValueRecord* v, uint32_t a);
void KnownValueSetAllZero(KnownValueRecord* v);

// x clamped to the signed fixed-point range, times 2^fractionBits, truncated.
int32_t FloatToFixed(float x, int intBits, int fractionBits);

}  // namespace orv::sc
