// The product path end to end: a pipeline from svpCompileDriver (interpret
// only), a program from svpCompileProgram, and its kind-0 image run as a
// batch. The driver installs the refusing decode hook; the runner binds the
// program decoder, so the outputs are the program's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_compile_program.h"
#include "svp/program/tests/svp_program_fixture.h"
#include "svp/run/svp_batch_runner.h"

namespace orv::svp {
namespace {

// Compiles a three-instruction program, writes its constant straight into the first worker's
// register file, binds the vertex input and output streams by hand, and compares every output
// component with the same arithmetic done in C++.
TEST(SvpCompiledRun, InterpretOnlyProgramRunsFromItsCompiledImage) {
  svptest::ClientScope scope;
  SvpCompileOptions options = svptest::ClientOptions(&scope.client, true);
  options.flags |= kSvpOptInterpretOnly;
  ASSERT_EQ(svpCompileDriver(&options), 0);
  SvpCompileRecord* record = options.result;
  const std::vector<uint32_t> tokens = programtest::Vs(
      "dcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
      "mul r0, v0, c0\nmov o0, r0\nadd o1, r0, v0\n");
  SvpProgramRequest request;
  request.owner = record;
  request.tokens = tokens.data();
  request.tokenCount = uint32_t(tokens.size());
  ASSERT_EQ(svpCompileProgram(&request), 0);
  const SvpKindImage* image = request.result->images[0];
  ASSERT_NE(image, nullptr);

  SvpPipelineState& pipeline = record->pipeline;
  const float scale[4] = {2.0f, -1.0f, 0.5f, 4.0f};
  for (uint32_t c = 0; c < 4; ++c) {
    // The layout gives the byte address of each component of c0. The constant is stored once, not
    // per lane, and the assert keeps the four-byte copy inside the worker file.
    const uint64_t at = svpRegisterAddress(pipeline.layout, SvpMakeWord(kSvpTypeFloatConst, 0, c));
    ASSERT_LT(at + 4, pipeline.workerFileBytes);
    std::memcpy(pipeline.workerFiles[0] + at, &scale[c], 4);
  }
  SvpVertexElement element;
  element.componentMask = 0xF;
  // Format 3 is four floats, so the element size and the stride set below must both be 16 bytes.
  element.formatWord = 3;
  element.destination = SvpMakeWord(kSvpTypeInput, 0);
  SvpDrawKind kind;
  kind.image = image;
  kind.inputs = &element;
  kind.inputCount = 1;
  kind.elementBytes[0] = 16;
  // Seven vertices make one full group of four and a partial group of three.
  constexpr uint32_t kCount = 7;
  std::vector<float> data(kCount * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = float(i) * 0.5f - 6.0f;
  SvpBatchRun run;
  run.pipeline = &pipeline;
  run.kind = &kind;
  run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(data.data()), 16, 0, data.size() * 4};
  run.vertexCount = kCount;
  // The image's element table decides which buffer and offset an output gets, so the streams are
  // bound from it. The fill of -99 lies outside the expected results, so an unwritten component
  // fails.
  const auto* elements = reinterpret_cast<const SvpOutputElement*>(image->sections[kSvpSectionElements]);
  std::vector<std::vector<float>> outputs(2, std::vector<float>(kCount * 4, -99.0f));
  for (uint32_t e = 0; e < image->elementCount; ++e) {
    ASSERT_LT(elements[e].buffer, 2u);
    run.outputs[elements[e].buffer] = {reinterpret_cast<uint8_t*>(outputs[elements[e].buffer].data()), 16,
                                       elements[e].offset, outputs[elements[e].buffer].size() * 4};
  }
  ASSERT_EQ(svpRunVertexBatch(&run), 0);
  for (uint32_t e = 0; e < image->elementCount; ++e) {
    const bool position = elements[e].kind == kSvpOutputPosition;
    for (uint32_t v = 0; v < kCount; ++v)
      for (uint32_t c = 0; c < 4; ++c) {
        // Inputs are multiples of 0.5 and scales are powers of two, so exact comparison holds.
        // Vertex 0, component 0: x = -6, r = -12, and the generic output is -18.
        const float x = data[v * 4 + c], r = x * scale[c];
        EXPECT_EQ(outputs[elements[e].buffer][v * 4 + c], position ? r : r + x) << e << " " << v << " " << c;
      }
  }
  // Releasing the program needs the record, so it precedes the pipeline's release.
  EXPECT_EQ(svpReleaseCompiledProgram(record, request.result), 0);
  EXPECT_EQ(svpReleasePipeline(record), 0);
}

}  // namespace
}  // namespace orv::svp
