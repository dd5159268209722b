#include "sc/core/ir_queries.h"

#include <bit>
#include <cmath>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/target/hw_limits.h"

namespace orv::sc {

namespace {

uint32_t Op(const IRInst* inst) { return inst ? inst->Opcode() : 0; }
bool InRange(uint32_t op, uint32_t a, uint32_t b) { return op >= a && op <= b; }

const OpcodeCapRow* CapRow(const Compiler* compiler, uint32_t opcode) {
  if (!compiler || !compiler->chip) return nullptr;
  HwLimits* chip = compiler->chip;
  const int32_t count = chip->GetOpcodeCount();
  if (count < 0 || opcode >= static_cast<uint32_t>(count)) return nullptr;
  const OpcodeCapRow* table = chip->GetOpcodeCapTable();
  return table ? &table[opcode] : nullptr;
}

bool IsMemoryKind(uint32_t kind) {
  return kind == 49 || kind == 63 || kind == 90 || kind == 91 || kind == 96 || kind == 121;
}

bool IsMove(const IRInst* inst) { return inst && inst->info && (inst->info->FlagByte(19) & 0x20); }

}  // namespace

bool IsResourceLoadExt(const IRInst* inst) { return inst && IsResourceLoadExt(inst->info); }

bool IsCnd(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return InRange(op, 35, 37) || op == 148 || InRange(op, 157, 159) || InRange(op, 246, 248) ||
         InRange(op, 257, 259);
}
bool IsIntCompare(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return InRange(op, 176, 179) || InRange(op, 195, 200);
}
bool IsFloatCompare(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return InRange(op, 38, 41) || InRange(op, 89, 92);
}
bool IsAdd(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return op == 17 || op == 50 || op == 189;
}
bool IsGdsAllocOrConsume(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return op == 364 || op == 365;
}
bool IsSampleCL(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return op == 275 || op == 300 || op == 315;
}
bool IsMemInitCK(const IRInst* inst) { return Op(inst) == 171 && ResultKind(inst) == 75; }

uint32_t SampleLzOpcode(uint32_t opcode) {
  switch (opcode) {
    case 275: return 273;
    case 296: return 297;
    case 300: return 299;
    case 311: return 312;
    case 315: return 314;
    default: return 272;
  }
}

bool OpcodeCapFlag(const Compiler* compiler, uint32_t opcode, uint32_t mask) {
  const OpcodeCapRow* row = CapRow(compiler, opcode);
  return row && (row->words[0] & mask) != 0;
}
bool OpcodeCapBit(const Compiler* compiler, uint32_t opcode, uint32_t bit) {
  return bit < 32 && OpcodeCapFlag(compiler, opcode, 1u << bit);
}
int32_t OpcodeCapWord3(const Compiler* compiler, uint32_t opcode) {
  const OpcodeCapRow* row = CapRow(compiler, opcode);
  return row ? static_cast<int32_t>(row->words[3]) : -1;
}
int32_t OpcodeCapWord4(const Compiler* compiler, uint32_t opcode) {
  const OpcodeCapRow* row = CapRow(compiler, opcode);
  return row ? static_cast<int32_t>(row->words[4]) : 0;
}
bool InstCapBit2(const Compiler* compiler, const IRInst* inst) { return OpcodeCapBit(compiler, Op(inst), 2); }
bool InstCapBit2Gated(const Compiler* compiler, const IRInst* inst) {
  return compiler && compiler->chip && (compiler->chip->flagWord & kChipFlagOpcodeCapBit2) &&
         InstCapBit2(compiler, inst);
}
bool InstCapBit1Not7(const Compiler* compiler, const IRInst* inst) {
  return OpcodeCapBit(compiler, Op(inst), 1) && !OpcodeCapBit(compiler, Op(inst), 7);
}

int32_t GetClassCode(const Compiler* compiler, const IRInst* inst) {
  if (!inst || !inst->info) return 0;
  const int32_t code = inst->info->classCode;
  const bool bit2 = InstCapBit2(compiler, inst);
  if (code == 0) return bit2 ? 1 : 0;
  if (code == 15) {
    if (inst->info->FlagByte(16) & 1) return 9;
    return bit2 ? 1 : 0;
  }
  return code;
}

uint32_t ResultKind(const IRInst* inst) { return inst ? inst->ops[0].kind : kRegKindUnset; }

uint32_t OperandKind(const IRInst* inst, uint32_t i) {
  if (!inst) return kRegKindUnset;
  if (i > 0) {
    if (const IRInst* def = inst->GetSourceInst(i)) return def->ops[0].kind;
  }
  const IROperand* op = inst->GetOperand(i);
  return op ? op->kind : kRegKindUnset;
}

bool HasPlainRegisterResult(const IRInst* inst) {
  if (!inst || inst->resultCount == 0) return false;
  if (inst->flags[0] & (0x2u | 0x20000000u)) return false;
  if (inst->info && (inst->info->FlagByte(20) & 1)) return false;
  return (RegKindFlags(ResultKind(inst)) & 1) != 0;
}

bool WritesSR(const IRInst* inst) {
  const uint32_t kind = ResultKind(inst);
  return kind == 82 || (kind == 95 && IsMove(inst));
}
bool WritesSBI(const IRInst* inst) { return IsMove(inst) && ResultKind(inst) == 95; }

bool HasPartialWrite(const IRInst* inst) {
  if (!HasPlainRegisterResult(inst) && !WritesSR(inst)) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint8_t b = inst->GetWriteMaskByte(c);
    if (b == 2 || b == 3) return true;
  }
  return false;
}

bool IsOperandKindSROrSBI(const IRInst* inst, uint32_t i) {
  const uint32_t kind = OperandKind(inst, i);
  return kind == 82 || kind == 95;
}

bool WritesMemory(const IRInst* inst) {
  if (!inst || inst->resultCount == 0) return false;
  const uint32_t kind = ResultKind(inst);
  if (kind == 91) return !IsGdsAllocOrConsume(inst);
  return kind == 49 || kind == 63 || kind == 79 || kind == 80 || kind == 90 || kind == 96 || kind == 121;
}

bool IsMemoryKindResult(const IRInst* inst) { return inst && IsMemoryKind(ResultKind(inst)); }

bool IsConstDef(const IRInst* inst) {
  return inst && inst->info && (inst->info->FlagByte(18) & 0x8) && ResultKind(inst) != 64;
}
bool HasConstComponent(const IRInst* inst, uint32_t c) {
  return c < 4 && IsConstDef(inst) && ((inst->knownBits >> c) & 1);
}
bool HasSideLinks(const IRInst* inst) {
  return inst && (inst->clamp || inst->outputShift || inst->sideLinks[0] || inst->sideLinks[1]);
}
bool HasExtraSource(const IRInst* inst) {
  if (!inst) return false;
  const int32_t predicate = (inst->flags[0] & kInstPredicateLast) ? 1 : 0;
  return inst->sourceCount > inst->NumSources() + predicate;
}

uint32_t GetSourceKindClass(const IRInst* inst, uint32_t i) {
  if (!inst || (i == 0 && inst->resultCount == 0)) return 0;
  return RegKindExtra(OperandKind(inst, i));
}

uint32_t RegKindCanonicalInput(uint32_t kind) {
  const uint32_t flags = RegKindFlags(kind);
  if (flags & 0x400) return 25;
  if (flags & 0x800) return 24;
  return kind;
}
bool RegClassIs1(uint32_t code) { return (code & 0xf) == 1; }
bool RegClassIs2(uint32_t code) { return (code & 0xf) == 2; }
bool RegClassIs2Or1536(uint32_t code) { return (code & 0xf) == 2 || code == 1536; }

IRInst* GetChainSourceInst(const IRInst* inst) {
  if (!inst) return nullptr;
  return inst->GetSourceInst(Op(inst) == 447 ? 2 : 3);
}
IRInst* GetAddrSourceInst(const IRInst* inst) {
  if (!inst) return nullptr;
  const uint32_t op = Op(inst);
  return inst->GetSourceInst((op == 371 || op == 447) ? 1 : 2);
}
namespace {
bool SwapsFirst(const IRInst* inst) {
  return inst->info && ((inst->info->FlagByte(21) & 0x80) || (inst->info->FlagByte(23) & 0x2));
}
}  // namespace
IRInst* GetSwappableSourceA(const IRInst* inst) {
  return inst ? inst->GetSourceInst(SwapsFirst(inst) ? 2 : 1) : nullptr;
}
IRInst* GetSwappableSourceB(const IRInst* inst) {
  return inst ? inst->GetSourceInst(SwapsFirst(inst) ? 1 : 2) : nullptr;
}

void SetComponentInfo(IRInst* inst, uint32_t c, uint32_t a, uint32_t b) {
  if (c < 4) inst->OpWord(9 + c) = ((a & 0xff) << 16) | (b & 0xffff);
}
void SetComponentInfo4(IRInst* inst, uint32_t c, uint32_t a, uint32_t b, uint32_t v) {
  if (c < 4) inst->OpWord(9 + c) = (a << 24) | ((b << 16) & 0xff0000) | (v & 0xffff);
}
uint32_t GetComponentValue16(const IRInst* inst, uint32_t c) { return c < 4 ? inst->OpWord(9 + c) & 0xffff : 0; }
uint32_t GetComponentKind(const IRInst* inst, uint32_t c) { return c < 4 ? (inst->OpWord(9 + c) >> 16) & 0xff : 0; }
uint32_t GetComponentTag(const IRInst* inst, uint32_t c) { return c < 4 ? inst->OpWord(9 + c) >> 24 : 0; }
uint32_t ComponentTagSwizzle(const IRInst* inst) {
  uint32_t swizzle = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t tag = GetComponentTag(inst, c);
    const uint32_t selector = tag == 1 ? 5 : tag == 2 ? 6 : 4;
    swizzle |= selector << (8 * c);
  }
  return swizzle;
}
uint32_t GetConstComponent(const IRInst* inst, uint32_t c) { return c < 4 ? inst->OpWord(14 + 2 * c) : 0; }
void SetConstComponent(IRInst* inst, uint32_t c, uint32_t type, uint32_t value) {
  if (c >= 4) return;
  inst->OpWord(13 + 2 * c) = type;
  inst->OpWord(14 + 2 * c) = value;
  inst->knownBits = static_cast<uint8_t>(inst->knownBits | (1u << c));
}

void KnownValueUnknown(uint32_t* word) { *word = kUnknownValue; }
void KnownValueSetAllF(KnownValueRecord* v, float x) { KnownValueSetAllI(v, std::bit_cast<uint32_t>(x)); }
void KnownValueSetAllI(KnownValueRecord* v, uint32_t a) {
  for (uint32_t c = 0; c < 4; ++c) {
    v->values[c] = a;
    v->flags[c] = static_cast<uint8_t>(v->flags[c] & ~1u);
  }
}
void KnownValueSetAllZero(KnownValueRecord* v) { KnownValueSetAllI(v, 0); }

int32_t FloatToFixed(float x, int intBits, int fractionBits) {
  const float hi = std::ldexp(1.0f, intBits - 1) - std::ldexp(1.0f, -(fractionBits - 1));
  const float lo = -std::ldexp(1.0f, intBits - 1);
  // A NaN clamps to the low end rather than reaching an undefined conversion.
  if (!(x >= lo)) x = lo;
  if (x > hi) x = hi;
  return static_cast<int32_t>(x * std::ldexp(1.0f, fractionBits));
}

}  // namespace orv::sc
