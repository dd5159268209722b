// Builds fetch shaders from descriptions and options drawn from the input,
// for every generation. A request either fails, or gives a container that
// the container reader accepts and whose code the VLIW disassembler walks
// to its return; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "analysis/vliw/disassembler.h"
#include "fuzz/common/fuzz_reader.h"
#include "gl/backend/fetch/fetch_shader.h"

namespace {

class Walk : public orv::vliw::TovanDisassembler {
 public:
  bool Run(const std::uint8_t* code, std::uint32_t size, orv::DisasmTarget target) {
    SetTarget(target);
    SetStage(orv::vliw::kStageVertex);
    ResetWalk();
    code_ = code;
    size_ = size;
    bool ok = true;
    while (ok && !returnSeen_ && !eopSeen_) ok = HandleNextCf();
    return ok && returnSeen_ && !HasError();
  }
};

constexpr orv::DisasmTarget kTargets[] = {orv::DisasmTarget::TovanA, orv::DisasmTarget::TovanB,
                                          orv::DisasmTarget::UlvanA, orv::DisasmTarget::Vexan,
                                          orv::DisasmTarget::Wyran};

using Reader = orv::fuzz::FuzzReader;

// Mostly small values, now and then a whole word.
std::uint32_t Field(Reader& in) {
  const std::uint32_t b = in.Byte();
  return b == 0xFF ? in.Word() : b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  orv::backend::VliwFetchOptions options{};
  options.variant = static_cast<std::int32_t>(Field(in)) % 5;
  options.prologueFlag = in.Byte() & 1;
  options.baseRegister = static_cast<std::int32_t>(Field(in));
  for (auto& row : options.semanticTable) {
    for (std::int32_t& id : row) id = static_cast<std::int32_t>(in.Byte());
  }
  const std::uint32_t count = in.Byte() % 34;
  std::vector<orv::backend::FetchDescription> descriptions(count);
  for (auto& d : descriptions) {
    d.skip = in.Byte() & 1;
    d.componentCount = Field(in) % 6;
    d.formatCode = Field(in) % 17;
    d.numberKind = Field(in) % 4;
    d.stride = Field(in);
    d.bufferIndex = Field(in) % 34;
    d.slot = Field(in);
    d.offset = Field(in);
    d.divisor = Field(in);
    d.mapped = in.Byte() & 1;
  }
  for (int g = 0; g <= 7; ++g) {
    void* image = nullptr;
    std::uint32_t imageSize = 0;
    if (orv::backend::BuildFetchShader(g, count, descriptions.data(), &image, &imageSize, 0, nullptr, &options) != 1) {
      continue;
    }
    if (g > 4) std::abort();
    {
      orv::gsl::LoadedProgramBinary loaded;
      if (!loaded.Load(image, imageSize)) std::abort();
      const std::uint8_t* block = loaded.output.code;
      std::uint32_t word[7];
      if (loaded.output.codeSize < 28) std::abort();
      std::memcpy(word, block, sizeof word);
      const std::uint64_t codeStart = std::uint64_t{word[5]} * 28;
      if (codeStart + word[6] > loaded.output.codeSize) std::abort();
      Walk walk;
      if (!walk.Run(block + codeStart, word[6], kTargets[g])) std::abort();
    }
    orv::os::MemFree(0, image);
  }
  return 0;
}
