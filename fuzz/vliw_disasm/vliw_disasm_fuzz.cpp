// libFuzzer over the VLIW disassembler: arbitrary words decoded and printed
// for every target. The first byte picks the stage and the register counts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/vliw/printers.h"

namespace {

int Sink(void* user, const char*, const char* text, void*) {
  *static_cast<std::size_t*>(user) += std::strlen(text);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  // An exact-size copy so reads past the code are caught.
  std::vector<std::uint8_t> code(data + 1, data + size);
  orv::vliw::CompileOutputView out;
  out.codeSize = static_cast<std::uint32_t>(code.size());
  out.copyShaderCodeSize = out.codeSize;
  if (flags & 0x10) {
    out.gprCount = (flags >> 5) * 16u;
    out.clauseTempCount = (flags >> 2) & 3u;
  }
  orv::vliw::OutputCallback cb{&Sink};
  std::size_t total = 0;
  using Printer = int (*)(void*, const orv::vliw::CompileOutputView*, const void*, const orv::vliw::OutputCallback*,
                          int, orv::DisasmTarget);
  constexpr Printer kPrinters[4] = {&orv::vliw::PrintHwVertexShader, &orv::vliw::PrintHwPixelShader,
                                    &orv::vliw::PrintHwGeometryShader, &orv::vliw::PrintHwComputeShader};
  const Printer print = kPrinters[flags & 3];
  const void* codePtr = code.empty() ? nullptr : code.data();
  for (std::uint32_t t = 0; t <= static_cast<std::uint32_t>(orv::DisasmTarget::Wyran); ++t)
    print(&total, &out, codePtr, &cb, 0, static_cast<orv::DisasmTarget>(t));
  // An unknown target reports through the decoders without crashing.
  print(&total, &out, codePtr, &cb, 0, orv::kDisasmTargetNone);
  orv::vliw::PrintHwCopyShader(&total, &out, codePtr, &cb, 0, orv::DisasmTarget::Vexan);
  return 0;
}
