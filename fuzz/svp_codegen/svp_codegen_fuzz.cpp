// Random decoded instructions (any opcode the parse accepts, register
// types, indices, write modes, selectors, modifier bits, relative modes and
// control words) through svpGenerateRun between the function's head and
// tail, then the encoder, in both code modes. A generator answers code or
// status 1; nothing may crash, hang or touch memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/common/fuzz_reader.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_client_record.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

using namespace orv::svp;

namespace {

using Reader = orv::fuzz::FuzzReader;

// The parse refuses opcodes past ddiv.
constexpr uint32_t kLastOpcode = 208;
// Register types the programs name most; any 7-bit type may come too.
constexpr uint32_t kTypes[] = {1, 3, 4, 5, 11, 31, 32, 35, 6, 63};

using Record = svptest::ClientRecord;

Record& Shared(bool is64) {
  static Record* records[2] = {new Record(false), new Record(true)};
  return *records[is64];
}

uint32_t Register(Reader& in) {
  const uint32_t t = in.Byte();
  const uint32_t type = t < 200 ? kTypes[t % std::size(kTypes)] : (t & 0x7F);
  const uint32_t i = in.Byte();
  const uint32_t index = i < 240 ? i % 12 : in.Half();
  return (type << 16) | index;
}

SvpDecodedInst Decoded(Reader& in) {
  SvpDecodedInst d{};
  d.destination = Register(in);
  d.modes = (in.Byte() | (in.Byte() & 1) << 8) | (in.Byte() % (kLastOpcode + 1)) << 10;
  d.control = in.Half() & 0x3FFFF;
  d.destRelative = in.Byte() % 8 == 0 ? in.Byte() & 3 : 0;
  d.destRelativeRegister = in.Word();
  for (SvpSourceRecord& s : d.src) {
    s.reg = Register(in);
    s.modifiers = in.Word() & 0x1FFFFFF;
    s.relative = in.Byte() % 8 == 0 ? in.Word() : 0;
    s.relativeRegister = in.Word();
  }
  return d;
}

void Generate(bool is64, const std::vector<SvpDecodedInst>& program) {
  SvpCompileRecord* r = Shared(is64).record;
  SvpJitContext* j = &r->jit;
  X86EmitContext* e = &r->emit;
  e->error = 0;
  svpResetAllocator(&r->allocator);
  SvpBuffer list;
  SvpBuffer::Init(&list, &r->callbacks.alloc, 0);
  if (SvpBufferReserve(&list, kSvpInitialCapacity) == 0) {
    list.length = 0;
    if (X86BeginProgram(e, &list, 0, nullptr, 0, nullptr, nullptr, 0) == 0) {
      j->stageGenerators[kSvpStageHead](j, nullptr);
      const int32_t status = svpGenerateRun(j, program.data(), uint32_t(program.size()));
      if (status != 0 && status != 1 && status != 3) std::abort();
      if (status == 0) {
        SvpEpilogueArgs tail;
        j->stageGenerators[kSvpStageTail](j, &tail);
      }
      if (e->error == 0) svptest::EncodeAndDrop(Shared(is64), &list);
    }
  }
  SvpBufferRelease(&list);
  e->error = 0;
  j->jitFlags &= ~1u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  std::vector<SvpDecodedInst> program;
  while (in.at < in.size && program.size() < 64) program.push_back(Decoded(in));
  Generate(true, program);
  Generate(false, program);
  return 0;
}
