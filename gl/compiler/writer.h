// The one IL instruction writer of the translation: one expansion step of a
// logical operation becomes [mova] opcode group, destination group, source
// groups in a token stream. frexp writes through a temporary and moves its
// two results out; with double emulation requested a double opcode becomes
// its emulated replacement instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace orv::SCL {

// Answer of the writer when no instruction was written (empty write mask,
// or an emulated opcode that failed the compile).
inline constexpr size_t kNoInstruction = static_cast<size_t>(-1);

// Internal opcodes without an IL name: an IEEE double entering the emulated
// form (the double load of run-time indexed uniforms and inputs) and leaving
// it.
inline constexpr uint32_t kOpConvertInput = 555;
inline constexpr uint32_t kOpConvertOutput = 556;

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
// The row of a subroutine slot; null for the slots no opcode selects.
const EmulatedDoubleOp* FindEmulationSlot(int32_t slot);

// A body emitter of an emulation subroutine: writes the body into the
// current function from its parameter operands into the result operand.
class GLCompiler;
struct GLOperand;
using EmulationBodyEmitter = void (*)(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);

// Subroutine slots with a fixed meaning.
inline constexpr int32_t kEmulationSlotD2F = 2;
inline constexpr int32_t kEmulationSlotF2D = 3;
inline constexpr int32_t kEmulationSlotSqrt = 4;
inline constexpr int32_t kEmulationSlotFrexp = 8;
inline constexpr int32_t kEmulationSlotDiv = 12;
inline constexpr int32_t kEmulationSlots = 18;

// The process-wide body table: every slot but the conversion prologue (17)
// has its body. Binding answers the emitter it replaced (tests swap bodies
// and put them back).
EmulationBodyEmitter EmulationBody(int32_t slot);
EmulationBodyEmitter BindEmulationBody(int32_t slot, EmulationBodyEmitter emitter);
// The bodies a body inlines: false, with the compile failed, when one is
// missing (checked before anything is written).
bool HaveEmulationBodies(GLCompiler& compiler, std::initializer_list<int32_t> slots);

}  // namespace orv::SCL
