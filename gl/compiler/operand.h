// The operand record the traversal leaves on the compiler's operand stack:
// where a value lives (a symbol and which components of its registers),
// which index registers apply and which source modifiers to use.
#pragma once

#include <cstdint>

namespace orv::SCL {

class GLSymbol;

// Bits of the component word: four 3-bit selectors (x, y, z, w) and the
// modifiers above them.
namespace operand_bits {
inline constexpr uint32_t kSelectorMask = 0xFFFu;
inline constexpr uint32_t kInvert = 1u << 12;
inline constexpr uint32_t kNegateAll = 1u << 13;
inline constexpr uint32_t kRegisterOffsetShift = 14;  // 3 bits
inline constexpr uint32_t kClamp = 1u << 17;
inline constexpr uint32_t kDivideByW = 1u << 18;
inline constexpr uint32_t kNegateXShift = 19;  // x, y, z, w: 19-22
inline constexpr uint32_t kScaleShift = 23;    // 4 bits
}  // namespace operand_bits

// Selector values.
enum OperandSelector : uint32_t {
  kSelAbsent = 0,
  kSelX = 1,
  kSelY = 2,
  kSelZ = 3,
  kSelW = 4,
  kSelZero = 5,
  kSelOne = 6,
  kSelZeroAlt = 7,
};

inline constexpr uint32_t kIdentitySelection = 0x8D1;  // xyzw

// Selector i (0-3) of a component word.
constexpr uint32_t SelectorOf(uint32_t word, int i) { return (word >> (3 * i)) & 7u; }

struct GLOperand {
  GLSymbol* symbol = nullptr;  // owned by the compiler's symbol list
  uint32_t components = kIdentitySelection;
  int32_t indexReg = 0;
  int32_t outerIndexReg = 0;
  int32_t altIndexReg = 0;
  int32_t componentIndexReg = 0;  // set: the operand counts as one component

  // Keeps selector i (0-3) only; other values of i change nothing.
  void KeepComponent(int i);
  // All selectors cleared, then selector i of word copied in place.
  void SetComponent(uint32_t word, int i);
  // The four selectors (each masked to 3 bits); modifiers stay.
  void SetSwizzle(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3);
  bool HasComponent(uint32_t value) const;
  // True when the selection is not an in-place subset of xyzw.
  bool HasSwizzle() const;
  int ComponentCount() const {
    if (componentIndexReg > 0) return 1;
    int n = 0;
    for (int k = 0; k < 4; ++k)
      if (SelectorOf(components, k) != kSelAbsent) ++n;
    return n;
  }
  // The full write mask of the symbol's shape; no selectors when the symbol
  // has no register. Nothing changes without a symbol.
  void ResetSwizzle();

  // Element i of the array operand's symbol: the element's operand with
  // the array as its parent and the array's indexReg and outerIndexReg.
  // False, and no symbol, when the symbol is no array. The new symbol
  // belongs to the caller.
  static bool ElementOperand(GLOperand& element, const GLOperand& array, int32_t i);
  // Member i of the operand's structure symbol, the same way; false, and no
  // symbol, when there is no such member.
  static bool MemberOperand(GLOperand& member, const GLOperand& operand, int32_t i);
};

}  // namespace orv::SCL
