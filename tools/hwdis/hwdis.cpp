// hwdis: prints the hardware disassembly of VLIW machine code, either raw
// little-endian words (target required) or the code in the machine-code
// section of a compiled-shader container, after the section's header (target
// and stage from the container's header unless given).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/api/export_input.h"
#include "analysis/container/container_reader.h"
#include "analysis/vliw/printers.h"

namespace {

using orv::DisasmTarget;

// Both kinds of input are reduced to the same three things, a run of code bytes, a target and a
// printer stage, which select and feed one of four printers. The printer's text comes back through
// Write and goes to stdout. A container is recognised by its leading bytes, and what the command
// line gives wins over its header. Raw code has no header, so its stage stays vertex unless given.
// The exit status is 2 for bad usage or input, 1 when the printer fails and 0 otherwise.
struct TargetName {
  const char* name;
  DisasmTarget target;
};
constexpr TargetName kTargets[] = {
    {"TovanA", DisasmTarget::TovanA}, {"TovanB", DisasmTarget::TovanB}, {"UlvanA", DisasmTarget::UlvanA},
    {"UlvanB", DisasmTarget::UlvanB}, {"Vexan", DisasmTarget::Vexan},   {"Wyran", DisasmTarget::Wyran},
};

struct StageName {
  const char* name;
  int stage;  // printer stage: 0 vertex, 1 pixel, 2 geometry, 3 compute
};
// The numbers index kPrinters in main, so they must stay within 0 to 3 and in that table's order.
constexpr StageName kStages[] = {{"vs", 0}, {"ps", 1}, {"gs", 2}, {"cs", 3}};

int Usage() {
  std::fprintf(stderr,
               "usage: hwdis [--target TovanA|TovanB|UlvanA|UlvanB|Vexan|Wyran] [--stage vs|ps|gs|cs] FILE\n"
               "  FILE is raw little-endian VLIW machine code (--target required) or a compiled-shader\n"
               "  container (target and stage from its header unless given).\n");
  return 2;
}

// The text is written as it stands, not used as a format, so a percent sign in the disassembly
// prints literally.
int Write(void*, const char*, const char* text, void*) {
  std::fputs(text, stdout);
  return 0;
}

// Container stage codes: 0 pixel, 1 vertex, 2 geometry, 3 fetch, 4 hull, 5 domain, 6 compute.
int PrinterStageForContainer(std::uint32_t code) {
  // Fetch code shares the vertex printer. Hull and domain (4 and 5) have no printer of their own
  // here and go to the geometry one through the default, along with code 2.
  switch (code) {
    case 0: return 1;
    case 1: case 3: return 0;
    case 6: return 3;
    default: return 2;
  }
}

// Machine 123 is the Tovan family, 124 Ulvan, 125 Vexan and later; the
// A/B variants and Wyran need --target.
bool TargetForMachine(std::uint16_t machine, DisasmTarget* t) {
  // An unknown machine leaves *t untouched and returns false, which main turns into a request for
  // --target.
  switch (machine) {
    case 123: *t = DisasmTarget::TovanA; return true;
    case 124: *t = DisasmTarget::UlvanA; return true;
    case 125: *t = DisasmTarget::Vexan; return true;
    default: return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool haveTarget = false, haveStage = false;
  DisasmTarget target = DisasmTarget::TovanA;
  int stage = 0;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
      ++i;
      for (const TargetName& t : kTargets)
        if (std::strcmp(argv[i], t.name) == 0) {
          target = t.target;
          haveTarget = true;
        }
      if (!haveTarget) return Usage();
    } else if (std::strcmp(argv[i], "--stage") == 0 && i + 1 < argc) {
      ++i;
      for (const StageName& s : kStages)
        if (std::strcmp(argv[i], s.name) == 0) {
          stage = s.stage;
          haveStage = true;
        }
      // --stage as the last argument never gets here: with no value after it, it falls to the next
      // branch, which prints the usage.
      if (!haveStage) return Usage();
    } else if (argv[i][0] == '-' || path != nullptr) {
      return Usage();
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) return Usage();

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "hwdis: cannot read %s\n", path);
    return 2;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Sizes are narrowed to 32 bits further down, where a file of 4294967312 bytes would pass for
  // one of 16.
  if (bytes.size() > 0xffffffffu) {
    std::fprintf(stderr, "hwdis: %s is too large\n", path);
    return 2;
  }

  std::vector<std::uint8_t> code;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape. The size test keeps memcmp inside the buffer.
  const bool isContainer = bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0;
  if (isContainer) {
    const std::uint8_t* pos = bytes.data();
    orv::container::ElfHeader header{};
    const char* reason = nullptr;
    if (!orv::container::ElfReadHeader(pos, bytes.data() + bytes.size(), header, &reason)) {
      std::fprintf(stderr, "hwdis: %s: bad container header: %s\n", path, reason != nullptr ? reason : "?");
      return 2;
    }
    orv::HwShaderOutput out;
    out.Init();
    orv::ContainerInputTable inputs{};
    orv::ContainerFetchInputTable fetchInputs{};
    orv::ContainerConstantTable constants{};
    orv::ContainerLoopConstantTable loopConstants{};
    orv::ContainerOutputTable outputs{};
    std::uint32_t osAbi = 0;
    const bool ok = orv::gsl::LoadProgramBinary(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &osAbi, out,
                                                inputs, fetchInputs, constants, loopConstants, outputs, &reason);
    // The section starts with a header whose first word is its size; the
    // code follows it, as the exports read it.
    orv::MachineCode split;
    // A container without a code section is no error at this point: code stays empty and the check
    // before printing reports it.
    const bool haveCode = ok && out.code != nullptr;
    const bool splitOk = haveCode && orv::SplitCodeSection(out.code, out.codeSize, split);
    // The bytes are copied because out is released below, while the printer needs them until the
    // end.
    if (splitOk) code.assign(split.code, split.code + split.size);
    const std::uint32_t sectionSize = haveCode ? out.codeSize : 0;
    std::uint32_t headerSize = 0;
    // Assembles the little-endian size word for the error message: bytes 20 01 00 00 give 0x120,
    // or 288. The second bound stops at the end of a section shorter than four bytes.
    for (std::uint32_t i = 0; i < 4 && i < sectionSize; ++i) headerSize |= std::uint32_t{out.code[i]} << (8 * i);
    // Released once here, ahead of the error returns below, so none of them has to do it; out.code
    // must not be read after this.
    out.Release();
    if (!ok) {
      std::fprintf(stderr, "hwdis: %s: cannot read container: %s\n", path, reason != nullptr ? reason : "?");
      return 2;
    }
    if (haveCode && !splitOk) {
      if (sectionSize < 4) {
        std::fprintf(stderr, "hwdis: %s: the code section of %u bytes is too short for its header size\n", path,
                     sectionSize);
      } else {
        std::fprintf(stderr, "hwdis: %s: the code header of %u bytes runs past the code section of %u bytes\n", path,
                     headerSize, sectionSize);
      }
      return 2;
    }
    if (!haveTarget && !TargetForMachine(header.machine, &target)) {
      std::fprintf(stderr, "hwdis: %s: machine %u has no VLIW target; give --target\n", path, header.machine);
      return 2;
    }
    // The flags hold the container stage code plus one: 1 becomes code 0 and selects the pixel
    // printer, 2 becomes code 1 and selects the vertex one. Outside 1 to 7 the stage stays vertex.
    if (!haveStage && header.flags >= 1 && header.flags <= 7) stage = PrinterStageForContainer(header.flags - 1);
  } else {
    if (!haveTarget) {
      std::fprintf(stderr, "hwdis: raw machine code needs --target\n");
      return Usage();
    }
    code = bytes;
  }
  // Catches an empty raw file as well as a container with no code, or with nothing after the code
  // header.
  if (code.empty()) {
    std::fprintf(stderr, "hwdis: %s holds no machine code\n", path);
    return 2;
  }

  orv::vliw::OutputCallback cb{&Write};
  orv::vliw::CompileOutputView view;
  view.codeSize = static_cast<std::uint32_t>(code.size());
  view.stage = static_cast<std::uint32_t>(stage);
  using Printer = int (*)(void*, const orv::vliw::CompileOutputView*, const void*, const orv::vliw::OutputCallback*,
                          int, DisasmTarget);
  // The order must follow the printer stage numbers, since stage is used directly as the index.
  constexpr Printer kPrinters[4] = {&orv::vliw::PrintHwVertexShader, &orv::vliw::PrintHwPixelShader,
                                    &orv::vliw::PrintHwGeometryShader, &orv::vliw::PrintHwComputeShader};
  const int failed = kPrinters[stage](nullptr, &view, code.data(), &cb, 0, target);
  return failed != 0 ? 1 : 0;
}
