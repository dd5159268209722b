// What the hardware disassembly printers read of a compiled shader's per-stage
// output record. The compiler's own record fills this view; until that record
// exists, callers (the export, tools, tests) fill it directly.
#pragma once

#include <cstdint>

namespace orv::vliw {

struct StageInfoRecord;

struct CompileOutputView {
  std::uint32_t gprCount = 0;         // both counts 0: the printers keep 128 and 0
  std::uint32_t clauseTempCount = 0;
  std::uint32_t stage = 0;            // 0 vertex, 1 pixel, 2 geometry, 3 compute, 4 hull, 5 domain
  std::uint32_t disasmClass = 0;      // selects the decoding target
  std::uint32_t codeSize = 0;         // bytes of program code
  std::uint32_t copyShaderCodeSize = 0;  // bytes of the copy shader's code
  const StageInfoRecord* info = nullptr;  // shown after the text when a printer's dump flag is set
};

}  // namespace orv::vliw
