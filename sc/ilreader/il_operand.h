// IL operand tokens as the hardware compiler reads them: register numbers and
// types, the source and destination modifier words, the opcode-dependent
// operand kinds, and the decoding of one operand group into its index parts.
//
// Every query takes a pointer to the operand token; when the token has bit 22
// its modifier word is the next word. The field layout is the one of
// analysis/il/il_tokens.h.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;

// Register types whose operands hold one value: a missing modifier word is
// inserted by the reader (x only for a destination, xxxx for a source).
bool IlIsScalarRegType(uint32_t type);
// Register types x, cb, p, g and this, addressed by an index.
bool IlIsIndexableRegType(uint32_t token);

// Bits 0-15, or for type 4 with bit 27 the sign-extended number; type 16 reads
// 15 when a compiler is given whose chip model has flag 0x80.
int32_t ILRegisterNumber(uint32_t token, const Compiler* compiler);
// The same, and -1 for type 34 with an address operand.
int32_t ILOperandRegisterNumber(uint32_t token, const Compiler* compiler);
// Stores bits 0-15 and, for type 4, the sign in bit 27.
void IlSetRegisterNumber(uint32_t* token, int32_t number);

// ---- Source modifier ------------------------------------------------------
// Selector of channel 0-3 (the channel itself without a modifier), -1 above 3.
int32_t ILSwizzleSelector(const uint32_t* token, int channel);
uint32_t ILSourceNegateBits(const uint32_t* token);  // mask 0x8888
bool ILSourceHasNegate(const uint32_t* token);
// The edits below do nothing without a modifier word.
void ILSourceSetNegate(uint32_t* token, bool x, bool y, bool z, bool w);
void ILSourceClearNegate(uint32_t* token);
bool ILSourceAbs(const uint32_t* token);
void ILSourceClearAbs(uint32_t* token);
int32_t ILSourceX2(const uint32_t* token);  // -1 without a modifier
void ILSourceResetSwizzle(uint32_t* token);

// ---- Destination modifier -------------------------------------------------
// Write mode of channel 0-3: 0 off, 1 written, 2 written 0, 3 written 1;
// 1 without a modifier word or for a channel above 3.
uint32_t ILDstWriteMode(const uint32_t* token, int channel);
bool ILDstWritesConstant(const uint32_t* token);

// ---- Operand kinds by opcode ----------------------------------------------
// Position 0 is the destination, 1 the first source.
bool IlOperandIsInteger(uint32_t opcodeToken, int position);
bool IlOperandIsDouble(uint32_t opcodeToken, int position);
// A source whose bits the IR instruction moves unchanged (an integer select)
// while its IL modifiers are float ones: they need a float copy first.
bool IlOperandIsSelectedBits(uint32_t opcodeToken, int position);
// The control bit that announces the extended resource form (bit 28 or 26), 0 for none.
uint32_t IlHasExtendedResourceForm(uint32_t opcodeToken);
uint32_t IlSamplerFieldCode(uint32_t field);

// ---- Decoding one operand group -------------------------------------------
// One index dimension of an operand. `modifier` is set for the first part
// only; `address` and `addressModifier` are the two words of an address
// operand (or `address` the relative-register word of mode 1). `hasIndex` is
// false only for an address-relative part without an immediate word.
struct IlOperandPart {
  const uint32_t* token = nullptr;
  const uint32_t* modifier = nullptr;
  const uint32_t* address = nullptr;
  const uint32_t* addressModifier = nullptr;
  int32_t index = 0;
  bool hasIndex = false;
};

// Decodes the group at `tokens` into parts[0] and, with bit 25, parts[1];
// returns the position after the group. The group must be complete (the
// reader has already fetched it).
const uint32_t* DecodeILOperand(const uint32_t* tokens, IlOperandPart parts[2]);

}  // namespace orv::sc
