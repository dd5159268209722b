// Hardware disassembly dispatch: picks the VLIW decoding target from a
// compiled shader's disassembly class and the per-stage printer from its stage.
#pragma once

#include <cstdint>

#include "analysis/vliw/compile_output_view.h"
#include "analysis/vliw/output_callback.h"
#include "analysis/vliw/vliw_formats.h"

namespace orv {

// The decoding target of a disassembly class; false for classes with none.
bool DisasmTargetForClass(std::uint32_t disasmClass, DisasmTarget* target);

// Prints the program (and, for a geometry shader with one, its copy shader)
// through the callback. Nothing is printed for a null record or callback, or a
// class without a target.
void DispatchHwDisassembly(void* user, const vliw::CompileOutputView* out, const void* code,
                           const void* copyShaderCode, const vliw::OutputCallback* sink);

}  // namespace orv
