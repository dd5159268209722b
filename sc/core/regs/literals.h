// Literal constants: typed known values, the order-independent literal
// tables that let a folded operand find an existing literal holding its
// values in any channels, packing into free channels, and operand rewriting.
#pragma once

#include <cstdint>

namespace orv::sc {

struct Arena;
class CFG;
class Compiler;
class IRInst;
class VRegInfo;
class VRegTable;

// {type, value}: type 1 raw bits, 2 float, 3 integer, 0 empty.
struct TypedValue {
  uint32_t type = 0;
  uint32_t value = 0;
};

inline constexpr uint32_t kValueBits = 1;
inline constexpr uint32_t kValueFloat = 2;
inline constexpr uint32_t kValueInt = 3;

// Four floats with per-channel undefined bits (bit 0 of each flag byte).
struct LiteralFloat4 {
  LiteralFloat4(float x, float y, float z, float w);
  float values[4];
  uint8_t flags[4] = {};
};

void LiteralFloat4ToKnownValues(const LiteralFloat4& record, TypedValue out[4]);
bool KnownValueLess(TypedValue a, TypedValue b);
uint32_t LiteralValueHash(uint32_t v);
bool KnownValueMatch(const IRInst* stored, uint32_t a, const IRInst* probe, uint32_t b);
// Known channels of a literal counted from x.
uint32_t LiteralChannelCount(const IRInst* inst);

// Creates the four literal tables, the float-literal list and the probe.
void InitLiteralTables(VRegTable* table, Arena* arena);
void RegisterLiteral(VRegTable* table, uint32_t k, IRInst* inst);
void UnregisterLiteral(VRegTable* table, IRInst* inst);
IRInst* FindOrCreateLiteralInst(VRegTable* table, uint32_t n, uint32_t* swizzle, const TypedValue* values);
VRegInfo* FindOrCreateLiteralReg(VRegTable* table, uint32_t n, uint32_t* swizzle, const TypedValue* values);
VRegInfo* FindOrCreateLiteralReg4(VRegTable* table, uint32_t* swizzle, const TypedValue values[4]);
IRInst* PackLiteral(VRegTable* table, IRInst* start, uint32_t n, const IRInst* probe);
IRInst* FindOrCreateLiteralConst(CFG* cfg, const LiteralFloat4& record, uint32_t used);
// A literal's channels as one inline-constant code: the index in `inlineBits`
// when every used channel holds that value, `plainCode` when they hold one
// plain value (or codes that differ); unused channels take the value. False
// when a used channel is undefined or no channel is used.
bool MatchInlineConstantCode(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, const uint32_t* inlineBits,
                             int32_t inlineCount, int32_t plainCode);
// The literal constant holding `literal` in the channels `swizzle` uses;
// null when it uses none.
IRInst* FindReplicatedLiteral(CFG* cfg, const uint32_t* literal, uint32_t swizzle);
// The constant definition of (kind, number), made in the entry block when missing.
IRInst* FindOrCreateConstDef(VRegTable* table, uint32_t kind, int32_t number);

// Operand i reads values[c] at position c.
void SetSourceLiteral(IRInst* inst, CFG* cfg, uint32_t i, const TypedValue values[4]);
void SetSourceLiteralInt(IRInst* inst, CFG* cfg, uint32_t i, int32_t x, int32_t y, int32_t z, int32_t w);
void SetSourceLiteralFloat(IRInst* inst, CFG* cfg, uint32_t i, float x, float y, float z, float w);
void SetSourceLiteralBits(IRInst* inst, CFG* cfg, uint32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w);

uint32_t SampleOpcodeWithoutGradients(uint32_t opcode);

}  // namespace orv::sc
