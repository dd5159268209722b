// Writes one known Vexan pixel program twice, for the hwdis tests: as raw
// code words (RAW), and in a compiled-shader container written by the
// project's writer, behind a code header of HEADER bytes whose first word is
// its size (CONTAINER). A header size past the section may be asked for with
// --bad-header, to see the tool refuse it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "analysis/container/container_writer.h"
#include "analysis/os/memory.h"
#include "analysis/vliw/tests/vliw_encode.h"

namespace {

using namespace orv;
using namespace orv::vliw::test;

AluFields Mov(std::uint32_t dst, std::uint32_t chan, bool last) {
  AluFields f;
  f.dstGpr = dst;
  f.dstChan = chan;
  f.s0.sel = dst;
  f.s0.chan = chan;
  f.last = last;
  return f;
}

bool WriteFile(const char* path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool badHeader = argc == 5 && std::strcmp(argv[4], "--bad-header") == 0;
  if (argc != 4 && !badHeader) {
    std::fprintf(stderr, "usage: write_program RAW CONTAINER HEADER [--bad-header]\n");
    return 2;
  }
  const auto headerSize = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  // An ALU clause of two instruction groups, then END.
  const Slots slots = {Op2(25, Mov(1, 0, false), false), Op2(25, Mov(2, 1, true), false),
                       Op2(25, Mov(3, 2, true), false)};
  const Program program = Clause(DisasmTarget::Vexan, slots);
  const std::uint8_t* code = program.bytes();
  const std::size_t codeBytes = program.size();

  std::vector<std::uint8_t> text(headerSize, 0xCD);
  const std::uint32_t announced = badHeader ? headerSize + static_cast<std::uint32_t>(codeBytes) + 4 : headerSize;
  for (std::uint32_t i = 0; i < 4 && i < headerSize; ++i) text[i] = static_cast<std::uint8_t>(announced >> (8 * i));
  text.insert(text.end(), code, code + codeBytes);

  ShaderContainerWriter writer;
  writer.Init(1);
  writer.AddText(static_cast<std::uint32_t>(text.size()), text.data());
  writer.Finish(90, container::kStagePixel);
  ContainerImage image;
  writer.Serialize(image);
  const bool ok = WriteFile(argv[1], code, codeBytes) && WriteFile(argv[2], image.data, image.size);
  os::MemFree(1, image.data);
  return ok ? 0 : 1;
}
