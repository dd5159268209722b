// Binary IL token stream: field layout of opcode, operand and modifier tokens,
// the token-group records writers build streams with, and the decoders that
// read one operand group back. Every word is a little-endian 32-bit value.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/util/grow_array.h"

namespace orv::il {

class GlOperandView;

// ---- Opcode token -------------------------------------------------------
constexpr uint32_t IlOpcodeOf(uint32_t token) { return token & 0xFFFF; }
constexpr uint32_t IlBits(uint32_t word, unsigned lo, unsigned count) {
  return (word >> lo) & ((count >= 32) ? 0xFFFFFFFFu : ((1u << count) - 1));
}

inline constexpr uint32_t kIlOpMdef = 345;
inline constexpr uint32_t kIlOpMend = 346;
inline constexpr uint32_t kIlOpEnd = 40;
inline constexpr uint32_t kIlOpEndmain = 43;

// ---- Operand token ------------------------------------------------------
constexpr uint32_t IlRegNumber(uint32_t t) { return t & 0xFFFF; }
constexpr uint32_t IlRegType(uint32_t t) { return (t >> 16) & 0x3F; }
constexpr bool IlHasModifier(uint32_t t) { return (t >> 22) & 1; }
constexpr uint32_t IlRelativeMode(uint32_t t) { return (t >> 23) & 3; }
constexpr bool IlHasDimension(uint32_t t) { return (t >> 25) & 1; }
constexpr bool IlHasImmediate(uint32_t t) { return (t >> 26) & 1; }

inline constexpr uint32_t kIlModifierFollows = 1u << 22;
inline constexpr uint32_t kIlDimensionFollows = 1u << 25;
inline constexpr uint32_t kIlImmediateFollows = 1u << 26;
inline constexpr uint32_t kIlRelNone = 0, kIlRelRegister = 1, kIlRelAddress = 2;

constexpr uint32_t IlOperandToken(uint32_t type, uint32_t number) {
  return ((type & 0x3F) << 16) | (number & 0xFFFF);
}

// Source modifier: selectors (0-5) and negate flags per component, then flags.
void IlMakeSrcModifier(uint32_t* out, uint32_t selX, uint32_t selY, uint32_t selZ, uint32_t selW,
                       uint32_t negX, uint32_t negY, uint32_t negZ, uint32_t negW, uint32_t abs,
                       uint32_t x2, uint32_t clamp);
// Destination modifier: write mode per component (0 off, 1 on, 2 zero, 3 one) and clamp.
void IlMakeDstModifier(uint32_t* out, uint32_t modeX, uint32_t modeY, uint32_t modeZ,
                       uint32_t modeW, uint32_t clamp);

// ---- Token-group records ------------------------------------------------

// An opcode token with the control words that follow it. Words go out in the
// order token, extension word, type word, offset word.
struct IlInstruction {
  static constexpr uint32_t kToken = 0x01, kType = 0x02, kOffset = 0x08, kExtension = 0x10;

  uint32_t token = 0;
  uint32_t typeWord = 0;       // present with token bit 28
  uint32_t offsetWord = 0;     // present with token bit 29
  uint32_t extensionWord = 0;  // present with token bit 31
  uint32_t presence = 0;

  void Init(uint32_t opcode, const GlOperandView* operand);
  void InitResourceOp(uint32_t opcode, const GlOperandView& sampler, bool hasOffset, uint32_t offset,
                      bool hasComponent, uint32_t component, int unused, uint32_t idOffset,
                      int prt);
  void InitDclInput(uint32_t usage, uint32_t interpolationMode);

  // Appends the present words, then clears the record.
  void AppendTo(IntArray& out);
  // Appends the present words and leaves the record as it is.
  void AppendToVector(std::vector<uint32_t>& out) const;
  // Writes the present words at out (room for kMaxWords); returns the end.
  static constexpr size_t kMaxWords = 4;
  uint32_t* WriteWords(uint32_t* out) const;
};

// A destination group. The relative-register word (mode 1) is carried too, so
// a decoded group re-emits exactly the words it was read from.
struct IlDstOperand {
  static constexpr uint32_t kToken = 0x01, kModifier = 0x02, kAddress = 0x04,
                            kAddressModifier = 0x08, kImmediate = 0x10, kDimension = 0x20,
                            kRelative = 0x40;

  uint32_t token = 0;
  uint32_t modifier = 0;
  uint32_t relativeWord = 0;
  uint32_t addressToken = 0;
  uint32_t addressModifier = 0;
  uint32_t immediate = 0;
  uint32_t dimension = 0;
  uint32_t presence = 0;

  // Reads one group starting at pos into this (cleared) record and returns the
  // position after it, or nullptr when the group runs past end.
  const uint32_t* Decode(const uint32_t* pos, const uint32_t* end);
  void AppendTo(IntArray& out);
  void AppendToVector(std::vector<uint32_t>& out) const;
  static constexpr size_t kMaxWords = 7;
  uint32_t* WriteWords(uint32_t* out) const;
};

// A source group. The dimension token's own modifier and relative-register
// word are carried as well, for the same reason as in IlDstOperand.
struct IlSrcOperand {
  static constexpr uint32_t kToken = 0x001, kModifier = 0x002, kAddress = 0x004,
                            kAddressModifier = 0x008, kImmediate = 0x010, kDimension = 0x020,
                            kDimAddress = 0x040, kDimAddressModifier = 0x080,
                            kDimImmediate = 0x100, kRelative = 0x200, kTrailing = 0x400,
                            kDimModifier = 0x800, kDimRelative = 0x1000;

  uint32_t token = 0;
  uint32_t modifier = 0;
  uint32_t relativeWord = 0;
  uint32_t addressToken = 0;
  uint32_t addressModifier = 0;
  uint32_t immediate = 0;
  uint32_t dimension = 0;
  uint32_t dimModifier = 0;
  uint32_t dimRelativeWord = 0;
  uint32_t dimAddressToken = 0;
  uint32_t dimAddressModifier = 0;
  uint32_t dimImmediate = 0;
  uint32_t trailing = 0;  // immediate of a simple indexed source, for AppendTo
  uint32_t presence = 0;

  const uint32_t* Decode(const uint32_t* pos, const uint32_t* end);
  // Appends only the token, the modifier and the trailing word, then clears the record.
  void AppendTo(IntArray& out);
  // Every field but the trailing word, in stream order.
  void AppendToVector(std::vector<uint32_t>& out) const;
  static constexpr size_t kMaxWords = 12;
  uint32_t* WriteWords(uint32_t* out) const;
};

// Writes a mova that loads address register a0's component (index mod 4) from
// the temporary the operand names; writes nothing for a base and offset of 0
// or less, or for the symbol kinds 8 and 37.
void emitComponentMove(std::vector<uint32_t>& out, int componentIndex, const GlOperandView& operand);

}  // namespace orv::il
