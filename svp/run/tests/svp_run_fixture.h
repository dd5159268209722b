// Test support for the runner: an interpreting pipeline on a counting
// client and one interpret-only kind image of a program, with stream 0 as
// four floats into v0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/program/svp_io_lists.h"
#include "svp/program/tests/svp_program_fixture.h"
#include "svp/run/svp_batch_runner.h"
#include "svp/x86/x86_inst.h"

namespace orv::svp::runtest {

using programtest::ParseFixture;
using programtest::Vs;

constexpr int32_t kClientLimits[kSvpLimitCount] = {32, 32, 32, 4096, 1, 256, 32, 32, 16, 16, 4, 15, 2};
constexpr uint32_t kVertexBytes = 16;

// o0 (position) = v0 + v0 * v0; o1 = v0 * 2.
constexpr char kProgram[] =
    "dcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
    "mul r0, v0, v0\nadd o0, r0, v0\nadd o1, v0, v0\n";

// Raw instructions and their token lengths.
using RawSlice = std::pair<std::vector<uint32_t>, std::vector<uint32_t>>;

// An interpreting pipeline and one interpret-only kind of a program.
struct Runner {
  ParseFixture f{kSvpParseInterpretOnly};
  X86EmitContext emit;
  SvpInterpreterTable interpreter;
  SvpPipelineState state;
  SvpKindIo io;
  SvpKindImage* image = nullptr;
  SvpDrawKind kind;
  SvpVertexElement element;
  SvpBatchRun run;
  std::vector<uint8_t> outputs[2];

  explicit Runner(const char* program = kProgram) : Runner(Vs(program)) {}
  // `slice`: raw instructions and their lengths that replace the program's.
  explicit Runner(const std::vector<uint32_t>& tokens,
                  const RawSlice* slice = nullptr) {
    emit.flags = kX86LevelSse | kX86LevelSse2 | kX86Level64;
    EXPECT_EQ(svpSetUpPipelineState(&state, kClientLimits, &f.callbacks, &emit, &interpreter, 0, nullptr), 0);
    EXPECT_EQ(svpInstallInterpreterOps(&interpreter, &state), 0);
    state.interpretOnly = 1;
    EXPECT_EQ(f.Parse(tokens), 0);
    if (slice) Replace(slice->first, slice->second);
    svpCountIoUsage(f.kind, nullptr, f.Count(), 32, &io);
    svpBuildIoLists(f.kind, 32, 32, &io);
    svpBuildOutputElements(f.kind, 0, &io);
    SvpKindImageParts parts;
    parts.kind = &f.kind;
    parts.io = &io;
    parts.interpretOnly = true;
    parts.temporaryLimit = f.limits.words[kSvpLimitTemps];
    image = svpBuildKindImage(f.callbacks.alloc, parts);
    EXPECT_NE(image, nullptr);
    element.stream = 0;
    element.componentMask = 0xF;
    element.formatWord = 3;  // four floats
    element.destination = SvpMakeWord(kSvpTypeInput, 0);
    kind.image = image;
    kind.inputs = &element;
    kind.inputCount = 1;
    kind.elementBytes[0] = kVertexBytes;
    run.pipeline = &state;
    run.kind = &kind;
  }
  // The kind's program replaced by other raw instructions (a slice).
  void Replace(const std::vector<uint32_t>& raw, const std::vector<uint32_t>& lengths) {
    ASSERT_LE(raw.size() * 4, f.kind.decoded.capacity);
    ASSERT_LE(lengths.size() * 4, f.kind.tokenLengths.capacity);
    std::memcpy(f.kind.decoded.data, raw.data(), raw.size() * 4);
    f.kind.decoded.length = raw.size() * 4;
    std::memcpy(f.kind.tokenLengths.data, lengths.data(), lengths.size() * 4);
    f.kind.tokenLengths.length = lengths.size() * 4;
    f.kind.decodedCount = uint32_t(lengths.size());
  }
  ~Runner() {
    svpFreeKindImage(f.callbacks.alloc, image);
    svpReleasePipelineState(&state);
  }
  // Output streams 0 and 1 room for `vertices`, 16 bytes each.
  void Outputs(uint32_t vertices) {
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(image->sections[kSvpSectionElements]);
    for (uint32_t q = 0; q < 2; ++q) {
      outputs[q].assign(size_t{vertices} * kVertexBytes, 0xEE);
      run.outputs[q] = {outputs[q].data(), kVertexBytes, 0, outputs[q].size()};
    }
    for (uint32_t i = 0; i < image->elementCount; ++i) ASSERT_LT(elements[i].buffer, 2u);
  }
  float Out(uint32_t q, uint32_t vertex, uint32_t c) const {
    float v;
    std::memcpy(&v, outputs[q].data() + vertex * kVertexBytes + 4 * c, 4);
    return v;
  }
  // Which output stream each output register went to.
  uint32_t StreamOf(uint32_t kindOfOutput) const {
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(image->sections[kSvpSectionElements]);
    for (uint32_t i = 0; i < image->elementCount; ++i)
      if (elements[i].kind == kindOfOutput) return elements[i].buffer;
    return 99;
  }
};

}  // namespace orv::svp::runtest
