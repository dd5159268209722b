/*
 * Selects how a compiled shader is disassembled: its class indexes a table of decoding targets and
 * its stage picks a printer. DispatchHwDisassembly combines the two, printing the main program
 * first and then, for stage 2, the copy shader.
 */
#include "analysis/output/dispatch.h"

#include <array>

#include "analysis/vliw/printers.h"

namespace orv {
namespace {

// The target counts only when valid is true; in row 0 it is just a filler.
struct ClassRow {
  bool valid;
  DisasmTarget target;
};

// Disassembly classes 0..10.
constexpr std::array<ClassRow, 11> kClassTargets = {{
    {false, DisasmTarget::TovanA},
    {true, DisasmTarget::TovanA},
    {true, DisasmTarget::TovanA},
    {true, DisasmTarget::TovanB},
    {true, DisasmTarget::UlvanA},
    {true, DisasmTarget::TovanA},
    {true, DisasmTarget::UlvanB},
    {true, DisasmTarget::Vexan},
    {true, DisasmTarget::Vexan},
    {true, DisasmTarget::Wyran},
    {true, DisasmTarget::Wyran},
}};

using Printer = int (*)(void*, const vliw::CompileOutputView*, const void*, const vliw::OutputCallback*, int,
                        DisasmTarget);

// Any stage other than 0, 1 and 3 gets the geometry printer, out-of-range values included.
Printer PrinterForStage(std::uint32_t stage) {
  switch (stage) {
    case 0: return &vliw::PrintHwVertexShader;
    case 1: return &vliw::PrintHwPixelShader;
    case 3: return &vliw::PrintHwComputeShader;
    default: return &vliw::PrintHwGeometryShader;  // geometry, hull, domain
  }
}

}  // namespace

bool DisasmTargetForClass(std::uint32_t disasmClass, DisasmTarget* target) {
  // The size test must come first because it guards the index. On false, *target stays unwritten.
  if (disasmClass >= kClassTargets.size() || !kClassTargets[disasmClass].valid) return false;
  *target = kClassTargets[disasmClass].target;
  return true;
}

void DispatchHwDisassembly(void* user, const vliw::CompileOutputView* out, const void* code,
                           const void* copyShaderCode, const vliw::OutputCallback* sink) {
  if (out == nullptr || sink == nullptr) return;
  DisasmTarget target;
  if (!DisasmTargetForClass(out->disasmClass, &target)) return;
  // The printers' results are not part of the dispatch's answer.
  if (code != nullptr) PrinterForStage(out->stage)(user, out, code, sink, 0, target);
  // Does not depend on code: with a null main program the copy shader still prints.
  if (copyShaderCode != nullptr && out->stage == 2) vliw::PrintHwCopyShader(user, out, copyShaderCode, sink, 0, target);
}

}  // namespace orv
