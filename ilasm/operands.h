// Operand encoding: the state the parser keeps while it reads one operand and
// the IL words (operand token, modifier, relative and address words,
// immediate) written for each operand form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

class Assembler;

struct IndexRecord {
  int kind = 0;            // 0 immediate or loop/base-relative, 2 address register
  uint32_t flags = 0;      // bit 0 indexed, bit 1 offset added, bit 2 loop/base relative
  uint32_t offset = 0;
  uint32_t relativeWord = 0;
  uint32_t swizzleWord = 0;
  uint32_t addressToken = 0;
};

struct OperandState {
  IndexRecord index[2];
  int count = 0;
  bool hasSourceModifier = false;
  bool hasExplicitSwizzle = false;
  bool relativeToLoopOrBase = false;
  uint32_t baseComponent = 0;
  bool baseIsLoop = false;
  uint32_t bufferTypeBits = 0;
  uint32_t bufferRegisterNumber = 0;
  char maskText[5] = {};
  char maskTailText[4] = {};
  bool hasTail = false;
};

// Selector word (bits 0-2, 4-6, 8-10, 12-14) of a swizzle text.
uint32_t SwizzleSelectors(const char* text, size_t length);

// Builds the write mask of a destination from its mask and tail texts; returns
// false after reporting a malformed mask.
bool ParseDestMask(Assembler& as, uint32_t* mask);

// Each writes the words of one operand form and clears the operand state;
// false when the operand cannot be encoded (reported, the parse ends).
bool EmitSourcePlain(Assembler& as, uint32_t regToken, uint32_t mods);
bool EmitSourceIndexed(Assembler& as, uint32_t regToken, uint32_t mods);
bool EmitSourceBuffer(Assembler& as, uint32_t mods);
bool EmitDestPlain(Assembler& as, uint32_t instMods, uint32_t regToken, uint32_t dstMod);
bool EmitDestIndexed(Assembler& as, uint32_t instMods, uint32_t regToken, uint32_t dstMod);
bool EmitDestBuffer(Assembler& as, uint32_t dstMod);

}  // namespace tamsel
