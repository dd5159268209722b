// Where a shader's input registers go: the register ranges the IL
// declarations announce (filled while the IL is translated) and the working
// ranges the CFG builder lays out onto physical registers.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;

struct RegisterRange {
  int32_t low = 0;
  int32_t high = -1;  // empty while high < low
  bool Empty() const { return high < low; }
  int64_t Size() const { return Empty() ? 0 : static_cast<int64_t>(high) - low + 1; }
};

// Flag bits of the layout state.
inline constexpr uint32_t kInputRangeATaken = 0x1;
inline constexpr uint32_t kInputRangeBTaken = 0x2;
inline constexpr uint32_t kInputVertexDeclared = 0xc;  // bit 2 also keeps vertex inputs in registers
inline constexpr uint32_t kInputVertexInRegisters = 0x4;
inline constexpr uint32_t kInputPixelDeclared = 0x30;

struct InputLayoutState {
  uint32_t flags = 0;
  // First: pixel inputs or the registers behind indexed outputs; second:
  // vertex inputs. Both of register kind `declaredKind`.
  RegisterRange declared[2];
  uint32_t declaredKind = 0;
  RegisterRange a, b, c;  // working ranges; C: reserved scratch registers
  int32_t shiftA = 0, shiftB = 0, shiftC = 0;
  int32_t highestPixelInput = -1;
  IRInst* pixelInputDecl = nullptr;
  IRInst* vertexInputDecl = nullptr;
  int32_t vertexInputScratch = -1;  // scratch buffer of the vertex-input copy, -1 none yet
};

}  // namespace orv::sc
