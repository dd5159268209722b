// The one IL instruction writer of the translation: one expansion step of a
// logical operation becomes [mova] opcode group, destination group, source
// groups in a token stream. frexp writes through a temporary and moves its
// two results out; with double emulation requested a double opcode becomes
// its emulated replacement instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::SCL {

// Answer of the writer when no instruction was written (empty write mask,
// or an emulated opcode that failed the compile).
inline constexpr size_t kNoInstruction = static_cast<size_t>(-1);

// The double opcodes emulation replaces, with their subroutine slot (-1 for
// the inline expansions) and source count.
struct EmulatedDoubleOp {
  uint32_t opcode;
  int32_t slot;
  int32_t sources;
  const char* subroutineName;
};
// Null when the opcode is not one of them.
const EmulatedDoubleOp* FindEmulatedDoubleOp(uint32_t opcode);

}  // namespace orv::SCL
