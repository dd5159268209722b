// The IR-to-SC opcode table of the scalar/vector chips: one capability row
// per IR opcode (words: capability bits, reserved 0, the IR opcode, the SC
// opcode or -1, the translation kind). The chip model copies it at
// construction; the translator takes from it the SC opcode of every IR
// opcode it translates generically and the kind that steers its ALU dispatch.
//
// Contract: exactly kIrOpcodeCount rows, row i for IR opcode i; queries past
// the rows answer capability 0, SC opcode -1 and kind Ordinary.
#pragma once

#include <cstdint>

#include "sc/core/target/hw_limits.h"
#include "sc/sv/sc_opcodes.h"

namespace orv::sc {

// How the translator's ALU dispatch treats an opcode.
enum class IrScKind : uint32_t {
  Ordinary = 0,            // per-channel translation
  Reduction = 3,           // reductions and vector products: no generic translation
  Transcendental = 5,      // per-channel translation
  Message = 7,             // the message translation
  WholeInstruction = 9,    // interpolation, colour fog, 64-bit bit counts
  Wide = 10,               // 64-bit operations
  WideTranscendental = 11, // also exempt from the fixed-channel source rule
};

// Word positions of a row.
enum IrScWord : uint32_t {
  kIrScCaps = 0,
  kIrScReserved = 1,
  kIrScIrOpcode = 2,
  kIrScScOpcode = 3,
  kIrScKind = 4,
};

inline constexpr int32_t kNoScOpcode = -1;

// The static table and its size in bytes.
const OpcodeCapRow* GetIrToScOpcodeTable(uint32_t* sizeBytes);

uint32_t IrToScCaps(uint32_t irOpcode);
// The SC opcode number, or kNoScOpcode.
int32_t IrToScOpcode(uint32_t irOpcode);
IrScKind IrToScKind(uint32_t irOpcode);

}  // namespace orv::sc
