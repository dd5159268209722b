// Geometry-shader vertex output: `emit`, `cut`, `emitcut` and their stream
// forms.
//
// Contract:
// - Each becomes `IrEmit`, `IrCut` or `IrEmitThenCut` appended to the
//   current block: it writes channel x of the output ring (`MEM` 0) and
//   reads it as source 1, so the emits and the ring exports form one
//   ordering chain; the stream (0 for the plain forms, the control field
//   for the stream forms) is the instruction's `kWordOutputStream`.
// - Outside a geometry shader, or with a stream past 3, the translation
//   fails with 13 at the instruction.
#pragma once

#include <cstdint>

#include "sc/ilreader/il_translate_driver.h"

namespace orv::sc {

bool IsEmitOpcode(uint32_t ilOpcode);
bool TranslateEmitOp(IlTranslator& t);

}  // namespace orv::sc
