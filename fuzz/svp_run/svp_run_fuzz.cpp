// Arbitrary token streams through svpCompileProgram on an interpreting
// record; a program that compiles runs as a batch of 1-8 vertices over a
// short stream under a small per-group budget. The batch answers one of the
// runner's statuses and every block is returned afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_client_record.h"
#include "svp/program/svp_compile_program.h"
#include "svp/run/svp_batch_runner.h"

using namespace orv::svp;

namespace {

using Record = svptest::ClientRecord;

// Built once and kept for the whole process, so each input has to release the program it compiled.
Record& Shared() {
  static Record* r = new Record(true, kSvpOptInterpretOnly);
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Record& r = Shared();
  const uint8_t mode = data[0];
  ++data;
  --size;
  // Up to three trailing bytes are dropped, and the array has at least one word even when there
  // are no tokens.
  const size_t count = size / 4;
  std::unique_ptr<uint32_t[]> tokens(new uint32_t[count ? count : 1]);
  if (count) std::memcpy(tokens.get(), data, count * 4);
  SvpProgramRequest request;
  request.owner = r.record;
  request.tokens = tokens.get();
  request.tokenCount = uint32_t(count);
  if (svpCompileProgram(&request) != 0) return 0;
  // Counted after the compile, so the program's own blocks are included; the check after the
  // release therefore catches blocks the batch left behind.
  const size_t live = r.scope.client.Live();

  // Only the first four vertices have listed values; the other four are zero.
  static const float kStream[8 * 4] = {1, 2, 3, 4, -1, 0.5f, 0, 1, 8, -8, 2, 2, 0, 0, 0, 0};
  static uint8_t outputs[kSvpStreamCount][8 * 16];
  SvpVertexElement elements[2];
  for (uint32_t n = 0; n < 2; ++n) {
    elements[n].stream = uint8_t(n);
    elements[n].componentMask = 0xF;
    // The low two mode bits pick the format for both elements, and the next three the vertex
    // count: mode 0x0D gives format 1 and four vertices.
    elements[n].formatWord = mode & 3;
    elements[n].destination = SvpMakeWord(kSvpTypeInput, n);
  }
  SvpDrawKind kind;
  kind.image = request.result->images[0];
  kind.inputs = elements;
  kind.inputCount = 2;
  kind.elementBytes[0] = kind.elementBytes[1] = 16;
  SvpBatchRun run;
  run.pipeline = &r.record->pipeline;
  run.kind = &kind;
  run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(kStream), 16, 0, sizeof kStream};
  // Unlike the first input, this one has a zero where that has 16 and spans 16 bytes, just the
  // first four floats.
  run.inputs[1] = {1, reinterpret_cast<const uint8_t*>(kStream), 0, 0, 16};
  for (uint32_t q = 0; q < kSvpStreamCount; ++q) run.outputs[q] = {outputs[q], 16, 0, sizeof outputs[q]};
  run.vertexCount = 1 + (mode >> 2 & 7);
  run.groupBudget = 4096;
  // Without an image for kind 0 nothing runs, but the program still goes through the release and
  // the block check.
  const int status = kind.image ? svpRunVertexBatch(&run) : 0;
  if (status < 0 || status > 3) std::abort();
  svpReleaseCompiledProgram(r.record, request.result);
  if (r.scope.client.Live() > live) std::abort();
  return 0;
}
