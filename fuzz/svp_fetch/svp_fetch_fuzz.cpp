// Vertex-element records (any stream, fill, mask, offset, format word,
// destination and layout) through svpBuildGroupFetchRoutine, and
// output-element records through format entries 91-93 between a
// function's head and tail, then the encoder. Each answers a routine or
// status 1 (3 only when memory runs out); nothing may crash or touch memory
// outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/common/fuzz_reader.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_stage_stores.h"
#include "svp/fetch/svp_fetch_float.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/fetch/svp_group_fetch.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_jit_context.h"
#include "svp/pipeline/tests/svp_client_record.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_regalloc.h"

using namespace orv::svp;

namespace {

using Reader = orv::fuzz::FuzzReader;

using Record = svptest::ClientRecord;

// Both records are built on the first call, whichever mode asked, and are never deleted. Every
// later input reuses them, so Run has to put back what it changes.
Record& Shared(bool is64) {
  static Record* records[2] = {new Record(false), new Record(true)};
  return *records[is64];
}

// Mostly plausible registers, sometimes any word.
uint32_t Register(Reader& in, uint32_t type) {
  // One byte decides several things: 224 and up takes a whole word as it comes, below 200 keeps
  // the caller's type, and the rest derive a type from the byte itself. A pick of 210 gives type
  // 82 and a last argument of 2.
  const uint32_t pick = in.Byte();
  if (pick >= 224) return in.Word();
  return SvpMakeWord(pick < 200 ? type : pick & 0x7F, in.Byte() % 40, pick & 3);
}

SvpVertexElement Element(Reader& in) {
  SvpVertexElement e;
  const uint32_t s = in.Byte();
  e.stream = uint8_t(s < 200 ? s % 32 : s);
  e.fill = uint8_t(in.Byte() % 4);
  e.componentMask = uint8_t(in.Byte());
  const uint32_t o = in.Byte();
  e.offset = o < 240 ? o : in.Word();
  const uint32_t f = in.Byte();
  // Only the low four bits of the second byte survive the shift, landing in bits 28-31: f = 6
  // followed by 0x13 gives 0x30000002.
  e.formatWord = f < 200 ? f % 4 | (in.Byte() << 28) : in.Word();
  e.destination = Register(in, kSvpTypeInput);
  e.layout = in.Byte() % 3;
  return e;
}

SvpOutputElement Output(Reader& in) {
  SvpOutputElement e;
  const uint32_t b = in.Byte();
  e.buffer = uint16_t(b < 200 ? b % 32 : b);
  e.mask = uint8_t(in.Byte());
  const uint32_t o = in.Byte();
  e.offset = o < 240 ? o : in.Word();
  e.kind = in.Byte() % 3;
  e.source = Register(in, kSvpTypeOutput);
  return e;
}

void Run(bool is64, bool sse2, uint32_t flags, const std::vector<SvpVertexElement>& elements,
         const std::vector<SvpOutputElement>& outputs) {
  SvpCompileRecord* r = Shared(is64).record;
  SvpJitContext* j = &r->jit;
  X86EmitContext* e = &r->emit;
  // Installed on every call because the record is shared and the previous input may have chosen
  // the other instruction set.
  svpInstallFetchGenerators(j, sse2);
  j->jitFlags = (j->jitFlags & ~uint32_t(kSvpJitFetchBounds | kSvpJitKindMask)) | (flags & (kSvpJitFetchBounds | kSvpJitKindMask));
  r->pipeline.stageFlags = flags & 0xC000;
  const uint32_t tuning = e->tuning;
  // The flag bit toggles the record's own tuning instead of setting it, so both settings are
  // reached whatever the record started with.
  e->tuning ^= flags & kX86TuneScalarOutput;

  const size_t before = r->pipeline.codeBuffer.length;
  int status = -1;
  const int32_t at = svpBuildGroupFetchRoutine(&r->pipeline, elements.data(), uint32_t(elements.size()), &status);
  // A negative position and a nonzero status must come together. Since status starts at -1, which
  // is not an accepted value, a build that never writes it aborts too.
  if ((at < 0) != (status != 0) || (status != 0 && status != 1 && status != 3)) std::abort();
  // A failed build must leave the buffer length as it was. After a successful one the length is
  // wound back, so code doesn't pile up over the inputs.
  if (at < 0 && r->pipeline.codeBuffer.length != before) std::abort();
  r->pipeline.codeBuffer.length = before;

  svpResetAllocator(&r->allocator);
  SvpBuffer list;
  SvpBuffer::Init(&list, &r->callbacks.alloc, 0);
  if (SvpBufferReserve(&list, kSvpInitialCapacity) == 0 &&
      X86BeginProgram(e, &list, 0, nullptr, 0, nullptr, nullptr, 0) == 0) {
    j->stageGenerators[kSvpStageHead](j, nullptr);
    for (const SvpOutputElement& o : outputs) {
      j->formatGenerators[kSvpColourElement + o.kind](j, &o, nullptr);
      // The error stays set in the emit context, so the tail and the encoder below are skipped as
      // well.
      if (e->error != 0) break;
    }
    if (e->error == 0) {
      svpAllocateBlock(&r->allocator);
      SvpEpilogueArgs tail;
      j->stageGenerators[kSvpStageTail](j, &tail);
    }
    if (e->error == 0) svptest::EncodeAndDrop(Shared(is64), &list);
  }
  SvpBufferRelease(&list);
  e->error = 0;
  e->tuning = tuning;
  r->pipeline.stageFlags = 0;
  // Run never sets kSvpJitWritingPosition itself; clearing it here keeps a bit left by the
  // generators from reaching the next input.
  j->jitFlags &= ~uint32_t(kSvpJitFetchBounds | kSvpJitKindMask | kSvpJitWritingPosition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint32_t mode = in.Byte();
  const uint32_t flags = in.Byte() << 8 | in.Byte();
  const uint32_t outputs = in.Byte() % 8;
  std::vector<SvpOutputElement> out;
  for (uint32_t k = 0; k < outputs; ++k) out.push_back(Output(in));
  // Elements take whatever input the outputs left. The loop can collect one more than
  // kSvpMaxFetchElements, so a count over the limit is tried too.
  std::vector<SvpVertexElement> elements;
  while (in.at < in.size && elements.size() <= kSvpMaxFetchElements) elements.push_back(Element(in));
  Run((mode & 1) != 0, (mode & 2) != 0, flags << 4, elements, out);
  return 0;
}
