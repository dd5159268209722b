// Transform-feedback layout: interleaved skips and buffer moves, separate
// buffers, name matching through "gl_PerVertex.", and the refused requests.
#include "gl/backend/transform_feedback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::backend {
namespace {

// GL type enums. A vec4 fills one register, a mat3 three registers of three components.
constexpr uint32_t kFloat = 0x1406, kVec4 = 0x8B52, kMat3 = 0x8B5B;

struct Laid {
  int32_t answer = 0;
  int32_t status = 0;
  std::unique_ptr<StreamOutLayout> layout = std::make_unique<StreamOutLayout>();
  StreamOutInfo info;
  GrowString log;
};

// Runs one request and keeps everything it produced. An answer of 1 means the request was
// accepted; on 0 the status and the log tell why. The names and outputs are parameters, so they
// stay alive until DescribeVaryings has returned.
std::unique_ptr<Laid> Lay(std::vector<std::string_view> names, int32_t mode,
                          std::vector<StageOutputVarying> outputs, StreamStage stage = StreamStage::kVertex,
                          bool hasGeometry = false) {
  auto l = std::make_unique<Laid>();
  TransformFeedbackRequest r;
  r.names = names;
  r.bufferMode = mode;
  r.hasGeometry = hasGeometry;
  l->answer = DescribeVaryings(stage, outputs, r, *l->layout, l->info, l->status, l->log);
  return l;
}

// The third field is the first register: "a" is in 4, "b" in 7 and "m" in 10 to 12.
const std::vector<StageOutputVarying> kOutputs = {{"a", kVec4, 4, 0}, {"b", kFloat, 7, 0}, {"m", kMat3, 10, 0}};

TEST(TransformFeedback, InterleavedSkipsAndNextBuffer) {
  // Offsets and strides count components. "a" takes 0 to 3, the skip moves on by 2 without adding
  // an element, and "b" lands at 6, which makes the stride 7.
  auto l = Lay({"a", "gl_SkipComponents2", "b"}, 0, kOutputs);
  ASSERT_EQ(l->answer, 1);
  ASSERT_EQ(l->layout->count, 2u);
  const auto& e = l->layout->elements;
  EXPECT_EQ(e[0].reg, 4u);
  EXPECT_EQ(e[0].offset, 0u);
  EXPECT_EQ(e[0].componentMask, 15u);
  EXPECT_EQ(e[1].reg, 7u);
  EXPECT_EQ(e[1].offset, 6u);
  EXPECT_EQ(e[1].componentMask, 1u);
  EXPECT_EQ(l->info.strides[0], 7);
  EXPECT_EQ(l->info.streams[0], 0);
  // A buffer that receives nothing has stream -1, not 0, since 0 is a valid stream.
  EXPECT_EQ(l->info.streams[1], -1);

  auto n = Lay({"a", "gl_NextBuffer", "b"}, 0, kOutputs);
  ASSERT_EQ(n->answer, 1);
  EXPECT_EQ(n->layout->elements[1].buffer, 1u);
  EXPECT_EQ(n->layout->elements[1].offset, 0u);
}

TEST(TransformFeedback, SeparateMatrixAndPerVertexNames) {
  // In separate mode each name gets its own buffer. The matrix adds one element per column, so the
  // count is 1 + 3 and its stride 3 * 3 = 9.
  auto l = Lay({"a", "m"}, 1, kOutputs);
  ASSERT_EQ(l->answer, 1);
  ASSERT_EQ(l->layout->count, 4u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(l->layout->elements[1 + k].buffer, 1u);
    EXPECT_EQ(l->layout->elements[1 + k].offset, 3 * k);
    EXPECT_EQ(l->layout->elements[1 + k].reg, 10 + k);
  }
  EXPECT_EQ(l->info.strides[1], 9);
  // The prefix may be missing on either side, in the request or in the declared output.
  auto p = Lay({"gl_Position"}, 0, {{"gl_PerVertex.gl_Position", kVec4, 0, 0}});
  EXPECT_EQ(p->answer, 1);
  EXPECT_EQ(p->layout->count, 1u);
  auto q = Lay({"gl_PerVertex.gl_Position"}, 0, {{"gl_Position", kVec4, 0, 0}});
  EXPECT_EQ(q->layout->count, 1u);
}

TEST(TransformFeedback, NothingToLayOutBeforeTheLastStage) {
  // With a geometry stage behind it the vertex stage captures nothing. That is a success with an
  // empty layout, not a refusal.
  auto l = Lay({"a"}, 0, kOutputs, StreamStage::kVertex, true);
  EXPECT_EQ(l->answer, 1);
  EXPECT_EQ(l->layout->count, 0u);
  EXPECT_EQ(l->info.strides, (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST(TransformFeedback, RefusedRequests) {
  // The log names the entry that asked for the fifth buffer: the fifth name in separate mode, the
  // fourth gl_NextBuffer in interleaved mode. An unknown buffer mode is refused without a message.
  const struct {
    std::vector<std::string_view> names;
    int32_t mode;
    int32_t status;
    const char* log;
  } cases[] = {
      {{"zz"}, 0, 1, "zz was not declared as an output in current vertex shader!\n"},
      {{"gl_SkipComponents1"}, 1, 1, "gl_SkipComponents1 can only be used in INTERLEAVED_ATTRIBS buffer mode!\n"},
      {{"a", "b", "a", "b", "a"}, 1, 1, "a needs a fifth transform feedback buffer; there are only four!\n"},
      {{"a", "gl_NextBuffer", "gl_NextBuffer", "gl_NextBuffer", "gl_NextBuffer", "b"}, 0, 1,
       "gl_NextBuffer needs a fifth transform feedback buffer; there are only four!\n"},
      {{"a"}, 2, 1, ""},
  };
  for (const auto& c : cases) {
    auto l = Lay(c.names, c.mode, kOutputs);
    EXPECT_EQ(l->answer, 0);
    EXPECT_EQ(l->status, c.status);
    EXPECT_STREQ(l->log.Text(), c.log);
  }
  // Four separate buffers are fine.
  EXPECT_EQ(Lay({"a", "b", "a", "b"}, 1, kOutputs)->answer, 1);
}

TEST(TransformFeedback, ElementLimit) {
  // 512 elements fit (64 dmat4 registers ... here 128 vec4 names x 4 matrices).
  std::vector<StageOutputVarying> outputs;
  // The request views these strings, so the vector must be full before the views are taken;
  // growing it later would move the strings.
  std::vector<std::string> names;
  for (int i = 0; i < 171; ++i) names.push_back("v" + std::to_string(i));
  for (int i = 0; i < 171; ++i) outputs.push_back({names[static_cast<std::size_t>(i)], kMat3, i * 3, 0});
  std::vector<std::string_view> request(names.begin(), names.end());
  // 171 matrices of three columns need 513 elements, one more than fits. The count stops at 512,
  // so nothing is written past the limit.
  auto l = Lay(request, 0, outputs);
  EXPECT_EQ(l->answer, 0);
  EXPECT_EQ(l->status, 12);
  EXPECT_EQ(l->layout->count, 512u);
  EXPECT_STREQ(l->log.Text(), "Number of streamout elements has reached its limit.\n");
}

}  // namespace
}  // namespace orv::backend
