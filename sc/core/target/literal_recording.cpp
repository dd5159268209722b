/*
 * Copies the four channels of a constant-defining instruction into the compiler's stage output
 * record, choosing the entry form by the result's register kind. One path files values under the
 * result's own number and consults the known bits and value types. The other, an assembler
 * operation, normally files them under the allocated register and goes by the write mask, so
 * register allocation must be settled before it runs. Both return early when there is no output
 * record.
 */
#include "sc/core/target/literal_recording.h"

#include <cstdint>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/literals.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

namespace {

// Register kinds of the constant-defining results.
inline constexpr uint32_t kKindConst = 2;        // C
inline constexpr uint32_t kKindBool = 3;         // B
inline constexpr uint32_t kKindInt = 4;          // I
inline constexpr uint32_t kKindLiteral = 13;     // K
inline constexpr uint32_t kKindLiteralInt = 14;  // KI

// The narrowing cast makes bit 15 the sign: 0xBC00 becomes 0xFFFFBC00, while 0x3C00 stays
// unchanged.
uint32_t SignExtend16(uint32_t half) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(half))); }

}  // namespace

void RecordInstLiterals(const IRInst* inst, MachineAssembler* assembler, Compiler* compiler) {
  SCCompileOutput* out = compiler->GetStageOutputRecord();
  if (!out) return;
  const IROperand* result = inst->GetOperand(0);
  const uint32_t kind = result->kind;
  const auto n = static_cast<uint32_t>(result->number);
  for (uint32_t c = 0; c < 4; ++c) {
    // Type and value words alternate from word 13, so channel 2 has its type in word 17 and its
    // value in word 18.
    const uint32_t type = inst->OpWord(13 + 2 * c);
    const uint32_t value = inst->OpWord(14 + 2 * c);
    const bool known = ((inst->knownBits >> c) & 1) != 0;
    switch (kind) {
      case kKindConst:
      case kKindLiteral:
        // Raw-bits channels are recorded even when their known bit is clear; the low half goes
        // first.
        if (type == kValueBits) {
          SCHandle::AddLiteralEntry(n, SignExtend16(value & 0xFFFF), SignExtend16(value >> 16), c, out);
        } else if (known) {
          SCHandle::AddLiteralFloat(n, assembler->GetLiteralBits(&value), c, out, kind == kKindLiteral);
        }
        break;
      case kKindBool:
        if (known) SCHandle::AddLiteralBool(n, value == 1, c, out, false);
        break;
      case kKindInt:
      case kKindLiteralInt:
        if (known && type == kValueInt) SCHandle::AddLiteralInt(n, value, c, out, kind == kKindLiteralInt);
        break;
      default:
        break;
    }
  }
}

void MachineAssembler::EmitLiteralOperand(IRInst* inst) {
  if (!inst || !compiler) return;
  SCCompileOutput* out = compiler->GetStageOutputRecord();
  if (!out) return;
  const IROperand* result = inst->GetOperand(0);
  const uint32_t kind = result->kind;
  // Here the write mask is ignored too, so unwritten channels are also recorded.
  const bool wholeBuffer =
      (kind == kKindConst || kind == kKindLiteral) && compiler->chip && compiler->chip->IsLiteralCbRequested();
  // Without a CFG there is no allocation to ask, so the result's own number serves.
  const auto reg = static_cast<uint32_t>(
      wholeBuffer ? result->number : compiler->cfg ? compiler->cfg->AllocatedRegister(inst) : result->number);
  for (uint32_t c = 0; c < 4; ++c) {
    // A channel is written when its mask byte is not 1.
    if (!wholeBuffer && inst->GetWriteMaskByte(c) == 1) continue;
    const uint32_t value = inst->OpWord(14 + 2 * c);
    switch (kind) {
      case kKindConst:
      case kKindLiteral:
        SCHandle::AddLiteralFloat(reg, value, c, out, false);
        break;
      case kKindInt:
      case kKindLiteralInt:
        SCHandle::AddLiteralInt(reg, value, c, out, false);
        break;
      case kKindBool:
        SCHandle::AddLiteralBool(reg, value == 1, c, out, false);
        break;
      default:
        // The kind is the same for every channel, so the loop can end here.
        return;
    }
  }
}

}  // namespace orv::sc
