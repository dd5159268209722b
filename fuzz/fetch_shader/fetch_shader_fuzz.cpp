// Builds fetch shaders from descriptions and options drawn from the input,
// for every generation. A request either fails, or gives a container that
// the container reader accepts and whose code walks to its return: the VLIW
// disassembler's walk for generations 0-4, the scalar/vector word decoder
// over the block's bounded code for 5 and 6; anything else aborts.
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
#include "gl/backend/zelvan/fetch_subroutine.h"
#include "sc/sv/tests/sv_word_decoder.h"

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

// The scalar/vector block: header within its bounds, every code word
// decoded, the last one the return jump (or the lone s_nop).
bool ZelvanBlockIsSound(const std::uint8_t* block, std::uint32_t size) {
  using namespace orv::backend;
  if (size != kZelvanFetchBlockBytes) return false;
  std::uint32_t header[8];
  std::memcpy(header, block, sizeof header);
  const std::uint32_t codeBytes = header[kZelvanFetchCodeBytes];
  if (header[kZelvanFetchCodeStart] != kZelvanFetchCodeOffset || codeBytes == 0 || codeBytes % 4 != 0 ||
      codeBytes > 4 * kZelvanFetchCodeWords || header[kZelvanFetchEntryCount] > 32 ||
      header[kZelvanFetchVectorCount] > 256 || header[kZelvanFetchScalarCount] > 104)
    return false;
  std::vector<std::uint32_t> code(codeBytes / 4);
  std::memcpy(code.data(), block + kZelvanFetchCodeOffset, codeBytes);
  const auto insts = orv::sc::testing::DecodeAll(code);
  if (insts.empty() || insts.back().format == orv::sc::testing::DecodedFormat::Unknown) return false;
  const auto& last = insts.back();
  if (last.position + last.words != code.size()) return false;
  for (const auto& d : insts)
    if (d.format == orv::sc::testing::DecodedFormat::Mtbuf && d["OP"] > 3) return false;
  return code.size() == 1 ? code[0] == 0xBF800000u
                          : last.format == orv::sc::testing::DecodedFormat::Sop1 && last["OP"] == 0x21;
}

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
  // Last, so that earlier inputs keep their meaning: past the end all 0, the defaults.
  orv::backend::FetchOptionWords fetchOptions{};
  fetchOptions.mode = static_cast<std::int32_t>(in.Byte() % 4);
  fetchOptions.returnRegister = static_cast<std::int32_t>(Field(in));
  fetchOptions.tableRegister = static_cast<std::int32_t>(Field(in));
  for (int g = 0; g <= 7; ++g) {
    void* image = nullptr;
    std::uint32_t imageSize = 0;
    if (orv::backend::BuildFetchShader(g, count, descriptions.data(), &image, &imageSize, 0, &fetchOptions,
                                       &options) != 1) {
      continue;
    }
    if (g > 6) std::abort();
    if (g > 4) {
      orv::gsl::LoadedProgramBinary loaded;
      if (!loaded.Load(image, imageSize)) std::abort();
      if (!ZelvanBlockIsSound(loaded.output.code, loaded.output.codeSize)) std::abort();
    } else {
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
