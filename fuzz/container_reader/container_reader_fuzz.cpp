// Runs the three container reader entries over arbitrary bytes; every owned
// result is released so leaks show up too.
#include "analysis/container/container_reader.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// Runs three readers over the same image, each in its own scope with fresh outputs, so nothing
// carries over from one to the next. Their answers are ignored and the release follows either way,
// so a reader that gives up half way must still leave its outputs in a state that can be released.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cast below would otherwise keep only the low 32 bits: 0x100000010 bytes would be announced
  // as 16.
  if (size > std::numeric_limits<std::uint32_t>::max()) return 0;
  const auto imageSize = static_cast<std::uint32_t>(size);

  {
    orv::HwShaderOutput out;
    out.Init();
    orv::ContainerInputTable inputs;
    orv::ContainerFetchInputTable fetchInputs;
    orv::ContainerConstantTable constants;
    orv::ContainerLoopConstantTable loopConstants;
    orv::ContainerOutputTable outputs;
    std::uint32_t osAbi = 0;
    orv::gsl::LoadProgramBinary(data, imageSize, &osAbi, out, inputs, fetchInputs, constants, loopConstants,
                                outputs);
    out.Release();
  }
  {
    orv::HwShaderOutput first, second;
    first.Init();
    second.Init();
    orv::gsl::ExtractIlSections(data, imageSize, first, second);
    first.Release();
    second.Release();
  }
  {
    orv::HwShaderOutput first, second;
    first.Init();
    second.Init();
    orv::ContainerInputTable s2h;
    orv::SoftVapIl record{};
    record.Clear();
    orv::ContainerReadSoftVertexSections(data, imageSize, first, second, s2h, record);
    record.Release();
    first.Release();
    second.Release();
  }
  return 0;
}
