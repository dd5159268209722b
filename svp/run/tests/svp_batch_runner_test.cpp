// The batch runner: interpreted batches against per-vertex arithmetic, the
// last group from the tail buffer, the default vertex, constant streams, the
// box rejection, the walk's bounds, and the generated path's calling rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "svp/run/native_call.h"
#include "svp/run/tests/svp_run_fixture.h"

namespace orv::svp {
namespace {

using programtest::ParseFixture;
using programtest::Vs;
using runtest::kVertexBytes;
using runtest::Runner;

std::vector<float> Vertices(uint32_t count, uint32_t floatsPer = 4) {
  std::vector<float> v(size_t{count} * floatsPer);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.25f * float(i % 37) - 3.0f;
  return v;
}

TEST(SvpBatchRunner, InterpretedBatchesMatchPerVertexArithmetic) {
  // Whole groups, one tail group alone, and a partial last group; first vertex 0 and 5.
  for (uint32_t count : {3u, 4u, 9u, 16u})
    for (uint32_t first : {0u, 5u}) {
      Runner r;
      const std::vector<float> data = Vertices(first + count);
      r.run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(data.data()), kVertexBytes, 0, data.size() * 4};
      r.run.firstVertex = first;
      r.run.vertexCount = count;
      r.Outputs(count);
      ASSERT_EQ(svpRunVertexBatch(&r.run), 0) << count;
      const uint32_t position = r.StreamOf(kSvpOutputPosition), plain = r.StreamOf(kSvpOutputFloat);
      ASSERT_NE(position, plain);
      uint32_t clipAnd = ~0u, clipOr = 0;
      for (uint32_t v = 0; v < count; ++v) {
        for (uint32_t c = 0; c < 4; ++c) {
          const float x = data[(first + v) * 4 + c];
          EXPECT_EQ(r.Out(position, v, c), x * x + x) << count << " " << v << " " << c;
          EXPECT_EQ(r.Out(plain, v, c), x + x) << count << " " << v << " " << c;
        }
        clipAnd &= r.run.flagWords[v];
        clipOr |= r.run.flagWords[v];
      }
      EXPECT_EQ(r.run.clipAnd, clipAnd);
      EXPECT_EQ(r.run.clipOr, clipOr);
      if (first == 0) {
        EXPECT_NE(r.run.clipOr, 0u) << count;  // the first vertices lie outside
      }
    }
}

TEST(SvpBatchRunner, LastGroupReadsCopiesFollowedByZeros) {
  // Three vertices in a stream exactly three elements long: one tail group.
  Runner r;
  const std::vector<float> data = Vertices(3);
  r.run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(data.data()), kVertexBytes, 0, data.size() * 4};
  r.run.vertexCount = 3;
  r.Outputs(3);
  ASSERT_EQ(svpRunVertexBatch(&r.run), 0);
  const SvpBuffer& tail = r.state.tailBuffer;
  ASSERT_GE(tail.length, 3 * kVertexBytes + kSvpTailPadBytes);
  EXPECT_EQ(std::memcmp(tail.data, data.data(), 3 * kVertexBytes), 0);
  for (uint32_t i = 0; i < kSvpTailPadBytes; ++i) EXPECT_EQ(tail.data[3 * kVertexBytes + i], 0) << i;
  EXPECT_EQ(r.Out(r.StreamOf(kSvpOutputFloat), 2, 3), data[11] + data[11]);
}

TEST(SvpBatchRunner, ShortStridesReadTheDefaultVertex) {
  struct Case {
    uint32_t stride, elementBytes;
    int status;
  };
  for (const Case& c : {Case{8, 16, 0}, Case{8, 256, 0}, Case{8, 257, 2}, Case{0, 16, 0}}) {
    Runner r;
    const std::vector<float> data = Vertices(8);
    r.run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(data.data()), c.stride, 0, data.size() * 4};
    r.kind.elementBytes[0] = c.elementBytes;
    r.run.vertexCount = 5;
    r.Outputs(5);
    ASSERT_EQ(svpRunVertexBatch(&r.run), c.status) << c.stride << " " << c.elementBytes;
    if (c.status) continue;
    // Stride 0 (not short) reads the first element for every vertex.
    for (uint32_t v = 0; v < 5; ++v)
      EXPECT_EQ(r.Out(r.StreamOf(kSvpOutputFloat), v, 1), c.stride ? 0.0f : data[1] + data[1]) << v;
  }
  // No stream at all for an element the kind reads: the default vertex too.
  Runner r;
  r.run.vertexCount = 2;
  r.Outputs(2);
  ASSERT_EQ(svpRunVertexBatch(&r.run), 0);
  EXPECT_EQ(r.Out(r.StreamOf(kSvpOutputFloat), 1, 0), 0.0f);
}

TEST(SvpBatchRunner, ConstantStreamsKeepStrideZero) {
  for (uint32_t stageFlags : {0u, uint32_t{kSvpStageInputStrideZero}}) {
    Runner r;
    const std::vector<float> data = Vertices(1);
    // A constant stream's stride and offset are ignored; with stage flag 0x400 every stream reads stride 0.
    r.run.inputs[0] = {stageFlags ? 0u : 1u, reinterpret_cast<const uint8_t*>(data.data()), stageFlags ? 16u : 64u,
                       0, data.size() * 4};
    r.run.stageFlags = stageFlags;
    r.run.firstVertex = stageFlags ? 0 : 7;
    r.run.vertexCount = 10;
    r.Outputs(10);
    ASSERT_EQ(svpRunVertexBatch(&r.run), 0);
    for (uint32_t v = 0; v < 10; ++v)
      for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(r.Out(r.StreamOf(kSvpOutputFloat), v, c), data[c] + data[c]);
  }
}

TEST(SvpBatchRunner, BoxBehindTheNearPlaneRejectsTheDraw) {
  struct Case {
    float box[6];
    int result;
  };
  // The corners are the positions, w = 1: z from -5 to -4 lies behind the near
  // plane; a box reaching in front of it does not reject.
  const Case cases[] = {{{-0.1f, -0.1f, -5.0f, 0.1f, 0.1f, -4.0f}, 1},
                        {{-0.1f, -0.1f, -5.0f, 0.1f, 0.1f, 0.5f}, 0},
                        {{-0.1f, -0.1f, 0.0f, 0.1f, 0.1f, 0.1f}, 0}};
  for (const Case& c : cases) {
    Runner r("dcl_input_generic v0\ndcl_output_position o0\nmov o0, v0\n");
    r.element.formatWord = 2;  // three floats, w = 1
    r.kind.elementBytes[0] = 12;
    const std::vector<float> data = Vertices(4);
    uint32_t history = 0x5;
    r.run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(data.data()), kVertexBytes, 4, data.size() * 4,
                       c.box, &history};
    r.run.vertexCount = 4;
    r.run.firstVertex = 0;
    r.Outputs(8);
    EXPECT_EQ(svpBoundsRejectTest(&r.run), c.result);
    EXPECT_EQ((r.run.clipOr & kSvpOutNear) != 0, c.box[2] < -1.0f);
    EXPECT_EQ(history, (0x5u << 1) | uint32_t(c.result));
    // The stream record and the range come back as they were.
    EXPECT_EQ(r.run.inputs[0].base, reinterpret_cast<const uint8_t*>(data.data()));
    EXPECT_EQ(r.run.inputs[0].stride, kVertexBytes);
    EXPECT_EQ(r.run.inputs[0].offset, 4u);
    EXPECT_EQ(r.run.vertexCount, 4u);
  }
  // No box, no history word, or a constant position stream: the test does not apply.
  Runner r;
  uint32_t history = 1;
  const float box[6] = {0, 0, -5, 0, 0, -4};
  r.run.inputs[0] = {1, reinterpret_cast<const uint8_t*>(box), 0, 0, sizeof box, box, &history};
  EXPECT_EQ(svpBoundsRejectTest(&r.run), 0);
  EXPECT_EQ(history, 1u);
}

TEST(SvpBatchRunner, WalkEndsOnFullReturnStackAndBudget) {
  struct Case {
    const char* program;
    uint32_t budget;
    int result;
  };
  const Case cases[] = {
      // A function calling itself fills the 16 return entries.
      {"call 1\nendmain\nfunc 1\ncall 1\nret\n", kSvpGroupStepBudget, 1},
      // A call and its return.
      {"call 1\nendmain\nfunc 1\nmov r0, r0\nret\n", kSvpGroupStepBudget, 0},
      {"mov r0, r0\nmov r0, r0\nmov r0, r0\n", 3, 0},
      {"mov r0, r0\nmov r0, r0\nmov r0, r0\nmov r0, r0\n", 3, 1},
  };
  for (const Case& c : cases) {
    Runner r;
    ParseFixture p{kSvpParseInterpretOnly};
    const std::vector<uint32_t> tokens = Vs(c.program);
    ASSERT_EQ(p.Parse(tokens), 0) << c.program;
    const std::vector<uint32_t> raw = p.Raw(), lengths = p.Lengths();
    SvpRunProgram program;
    ASSERT_EQ(svpBuildRunProgram(p.callbacks, raw.data(), uint32_t(raw.size()), lengths.data(),
                                 uint32_t(lengths.size()), nullptr, 0, &program),
              0);
    svpBindInterpreterDecode(&r.interpreter);
    SvpInterpResetFlow(r.interpreter.state);
    EXPECT_EQ(svpWalkGroup(r.interpreter.state, program, c.budget), c.result) << c.program;
    svpReleaseRunProgram(&program);
  }
}

TEST(SvpBatchRunner, RunProgramRefusesLengthsPastTheTokens) {
  ParseFixture p;
  const uint32_t tokens[4] = {0, 0, 0, 0};
  for (const std::vector<uint32_t>& lengths : {std::vector<uint32_t>{2, 3}, {0}, {5}}) {
    SvpRunProgram program;
    EXPECT_EQ(svpBuildRunProgram(p.callbacks, tokens, 4, lengths.data(), uint32_t(lengths.size()), nullptr, 0,
                                 &program),
              1);
  }
}

// ---- Generated path ----------------------------------------------------------
struct EntrySeen {
  uint32_t calls = 0;
  uint64_t counts[2] = {};
  uint64_t inputPointer[2] = {};
  uint64_t outputPointer[2] = {};
};
EntrySeen gSeen;

void RecordingEntry(void*, uint64_t count, void* batchState) {
  auto* state = static_cast<uint8_t*>(batchState);
  if (gSeen.calls < 2) {
    gSeen.counts[gSeen.calls] = count;
    std::memcpy(&gSeen.inputPointer[gSeen.calls], state + kSvpBatchInputPointers, 8);
    std::memcpy(&gSeen.outputPointer[gSeen.calls], state + kSvpBatchOutputPointers + 8, 8);
  }
  ++gSeen.calls;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t a = 0x20 | k, o = 0x40 << k;
    std::memcpy(state + kSvpBatchClipAnd + 4 * k, &a, 4);
    std::memcpy(state + kSvpBatchClipOr + 4 * k, &o, 4);
  }
}

TEST(SvpBatchRunner, GeneratedBatchesCallHostCodeOnly) {
  Runner r;
  r.state.interpretOnly = 0;
  const std::vector<float> data = Vertices(9);
  r.run.inputs[0] = {0, reinterpret_cast<const uint8_t*>(data.data()), kVertexBytes, 0, data.size() * 4};
  r.run.vertexCount = 9;
  r.Outputs(12);
  // No code: 2.
  EXPECT_EQ(svpRunVertexBatch(&r.run), 2);
  r.image->sections[kSvpSectionCode] = reinterpret_cast<uint8_t*>(&RecordingEntry);
  r.image->codeSize = 1;
  // Code of the 32-bit mode on this host: 2, and nothing runs.
  r.emit.flags &= ~uint32_t{kX86Level64};
  gSeen = {};
  EXPECT_EQ(svpRunVertexBatch(&r.run), 2);
  EXPECT_EQ(gSeen.calls, 0u);
  r.emit.flags |= kX86Level64;
  // A record without direct output would write every group over the first.
  EXPECT_EQ(svpRunVertexBatch(&r.run), 2);
  EXPECT_EQ(gSeen.calls, 0u);
  r.state.outputFlags |= kSvpOutputDirect;
  ASSERT_EQ(svpRunVertexBatch(&r.run), 0);
  ASSERT_EQ(gSeen.calls, 2u);
  // Eight vertices from the stream, then the last group (one vertex) from the tail copy.
  EXPECT_EQ(gSeen.counts[0], 8u);
  EXPECT_EQ(gSeen.counts[1], 4u);
  EXPECT_EQ(gSeen.inputPointer[0], reinterpret_cast<uintptr_t>(data.data()));
  EXPECT_EQ(gSeen.inputPointer[1], reinterpret_cast<uintptr_t>(r.state.tailBuffer.data));
  EXPECT_EQ(std::memcmp(r.state.tailBuffer.data, data.data() + 8 * 4, kVertexBytes), 0);
  EXPECT_EQ(gSeen.outputPointer[1], reinterpret_cast<uintptr_t>(r.outputs[1].data() + 8 * kVertexBytes));
  // Lanes past the last vertex do not count.
  EXPECT_EQ(r.run.clipAnd, 0x20u);
  EXPECT_EQ(r.run.clipOr, 0xFu << 6);
}

}  // namespace
}  // namespace orv::svp
