// Batch cost by vertex count: a straight-line program of 100 instructions
// over two four-float streams, compiled on an interpreting record and run as
// one batch of 16k to 256k vertices.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_compile_program.h"
#include "svp/program/tests/svp_program_fixture.h"
#include "svp/run/svp_batch_runner.h"

namespace {

using namespace orv::svp;

using programtest::Assemble;

// Two moves in, 96 generated instructions and two moves out make the 100; the end line is not
// counted.
std::string Program() {
  std::string s = "il_vs_2_0\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
                  "dcl_output_generic o1\nmov r0, v0\nmov r1, v1\n";
  static const char* kOps[] = {"add", "mul", "mad", "max", "dp4"};
  for (uint32_t i = 0; i < 96; ++i) {
    const std::string d = "r" + std::to_string(i % 6), a = "r" + std::to_string((i + 1) % 6);
    const std::string b = "r" + std::to_string((i + 3) % 6), c = "c" + std::to_string(i % 8);
    const char* op = kOps[i % 5];
    // Index 2 in the table is mad and needs a third source, so i = 2 gives mad r2, r3, r5, c2,
    // while i = 0 gives add r0, r1, c0.
    s += std::string(op) + " " + d + ", " + a + ", " + (i % 5 == 2 ? b + ", " + c : c) + "\n";
  }
  return s + "mov o0, r0\nmov o1, r1\nend\n";
}

void BM_InterpretedBatch(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  svptest::ClientScope scope;
  SvpCompileOptions options = svptest::ClientOptions(&scope.client, true);
  options.flags |= kSvpOptInterpretOnly;
  if (svpCompileDriver(&options) != 0) std::abort();
  SvpCompileRecord* record = options.result;
  const std::vector<uint32_t> tokens = Assemble(Program());
  SvpProgramRequest request;
  request.owner = record;
  request.tokens = tokens.data();
  request.tokenCount = uint32_t(tokens.size());
  if (svpCompileProgram(&request) != 0) std::abort();
  std::vector<float> stream(size_t{count} * 4);
  // The values run from 0 to 2 in steps of 0.125. The period of 17 is no multiple of four, so
  // successive vertices get different components.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = float(i % 17) * 0.125f;
  std::vector<uint8_t> outputs[2];
  SvpVertexElement elements[2];
  SvpDrawKind kind;
  // The image comes from the compile result, which for that reason is released after the timed
  // loop.
  kind.image = request.result->images[0];
  SvpBatchRun run;
  run.pipeline = &record->pipeline;
  // The run holds a pointer to the kind, so the element sizes and inputs filled in further down
  // still reach it.
  run.kind = &kind;
  for (uint32_t n = 0; n < 2; ++n) {
    elements[n].stream = uint8_t(n);
    elements[n].componentMask = 0xF;
    elements[n].formatWord = 3;
    elements[n].destination = SvpMakeWord(kSvpTypeInput, n);
    kind.elementBytes[n] = 16;
    // Both streams read the same array with a stride of 16 bytes, one vertex of four floats.
    run.inputs[n] = {0, reinterpret_cast<const uint8_t*>(stream.data()), 16, 0, stream.size() * 4};
    // Sixteen bytes per vertex plus 64 spare: 16384 vertices get 262208 bytes, and the run is told
    // the full size.
    outputs[n].resize(size_t{count} * 16 + 64);
    run.outputs[n] = {outputs[n].data(), 16, 0, outputs[n].size()};
  }
  kind.inputs = elements;
  kind.inputCount = 2;
  run.vertexCount = count;
  for (auto _ : state) {
    if (svpRunVertexBatch(&run) != 0) std::abort();
    benchmark::DoNotOptimize(run.clipOr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
  // The program goes before the record it was compiled on, as the call still needs that record.
  svpReleaseCompiledProgram(record, request.result);
  svpReleasePipeline(record);
}
// Doubling from 16384 to 262144 gives five sizes.
BENCHMARK(BM_InterpretedBatch)->RangeMultiplier(2)->Range(16384, 262144)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
