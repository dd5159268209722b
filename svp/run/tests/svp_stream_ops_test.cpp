// Draws through the stream tables: an interpreting record (generic table)
// and a 64-bit generated record (SSE2 table, and the SSE table where the
// entries differ) draw the same vertices with a program that passes its
// input through as the position; the generated record's primitives come
// from the fixed routines, the generic ones from scalar code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "svp/fetch/svp_group_fetch.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_compile_program.h"
#include "svp/run/svp_stream_ops.h"
#include "svp/run/tests/svp_run_fixture.h"

namespace orv::svp {
namespace {

constexpr char kPassThrough[] =
    "dcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
    "mov o0, v0\nmul o1, v0, v0\n";
constexpr uint32_t kSentinel = 0xCDCDCDCD;

using Vertex = std::array<float, 4>;

// One record with its draw record and streams; the draw fields are reset
// for every draw.
struct Rig {
  virtual ~Rig() = default;
  virtual SvpPipelineState& State() = 0;
  virtual const SvpKindImage* Image() const = 0;
  SvpDrawRecord record;
  SvpDrawStreams streams;
  std::vector<Vertex> vertices;
  std::vector<uint8_t> outputs[2];
  std::vector<uint8_t> out;
  uint32_t notified = 0, notifications = 0;

  void Bind(const SvpDrawKind& kind) {
    record.kinds[0] = kind;
    record.kindMask = 1;
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(Image()->sections[kSvpSectionElements]);
    for (uint32_t i = 0; i < Image()->elementCount; ++i)
      if (elements[i].kind == kSvpOutputPosition) record.positionStream = elements[i].buffer;
  }
  void Vertices(const std::vector<Vertex>& v) {
    vertices = v;
    streams.inputs[0] = {0, reinterpret_cast<const uint8_t*>(vertices.data()), 16, 0, vertices.size() * 16};
    for (uint32_t q = 0; q < 2; ++q) {
      outputs[q].assign((vertices.size() + 4) * 16, 0xEE);
      streams.outputs[q] = {outputs[q].data(), 16, 0, outputs[q].size()};
    }
  }
  static void Count(void* user, uint32_t, uint32_t, uint32_t count) {
    auto* rig = static_cast<Rig*>(user);
    ++rig->notifications;
    rig->notified += count;
  }
  // Sets the draw up; the output list holds `room` indices and a guard.
  SvpDrawFields& Fields(uint32_t type, uint32_t flags, const std::vector<uint8_t>& indices, uint32_t indexSize,
                        uint32_t primitives, uint32_t room) {
    SvpPipelineState& s = State();
    s.draw = SvpDrawFields{};
    s.drawClient = SvpDrawClient{};
    s.drawClient.notify = Count;
    s.drawClient.user = this;
    notified = notifications = 0;
    out.assign(size_t{room} * indexSize + 16, 0xCD);
    SvpDrawFields& d = s.draw;
    d.drawFlags = flags;
    d.primitiveType = type;
    d.drawRecord = &record;
    d.streams = &streams;
    d.primitiveCount = primitives;
    d.indexSize = indexSize;
    d.indices = indices.empty() ? nullptr : indices.data();
    d.outputIndices = out.data();
    d.minIndex = d.rangeStart = 0;
    d.maxIndex = d.rangeLength = uint32_t(vertices.size() - 1);
    streams.batches = 0;
    return d;
  }
  int Draw() { return svpDrawPrimitives(&State()); }
  std::vector<uint32_t> Written(uint32_t count, uint32_t indexSize) const {
    std::vector<uint32_t> v(count);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(&v[i], out.data() + indexSize * i, indexSize);
    return v;
  }
  uint32_t After(uint32_t count, uint32_t indexSize) const {
    uint32_t w;
    std::memcpy(&w, out.data() + indexSize * count, 4);
    return w;
  }
};

struct Interpreting : Rig {
  runtest::Runner runner{kPassThrough};
  Interpreting() {
    runner.kind.fetchRoutine = -1;
    Bind(runner.kind);
  }
  SvpPipelineState& State() override { return runner.state; }
  const SvpKindImage* Image() const override { return runner.image; }
};

struct Generated : Rig {
  svptest::ClientScope scope;
  SvpCompileRecord* compiled = nullptr;
  SvpProgramRequest request;
  SvpVertexElement element{0, kSvpFillFetch, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, 0), 0};
  SvpDrawKind kind;
  std::vector<uint32_t> tokens = programtest::Vs(kPassThrough);
  explicit Generated(bool sse2 = true) {
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
    EXPECT_EQ(svpCompileDriver(&o), 0);
    compiled = o.result;
    if (!compiled) return;
    if (!sse2) compiled->pipeline.streamOps = svpStreamOpTable(kSvpStreamsSse);
    compiled->pipeline.outputFlags |= kSvpOutputDirect;
    request.owner = compiled;
    request.tokens = tokens.data();
    request.tokenCount = uint32_t(tokens.size());
    EXPECT_EQ(svpCompileProgram(&request), 0);
    if (!request.result) return;
    int status = -1;
    kind.image = request.result->images[0];
    kind.inputs = &element;
    kind.inputCount = 1;
    kind.elementBytes[0] = 16;
    kind.fetchRoutine = svpBuildGroupFetchRoutine(&compiled->pipeline, &element, 1, &status);
    EXPECT_EQ(status, 0);
    Bind(kind);
  }
  ~Generated() override {
    if (request.result) svpReleaseCompiledProgram(compiled, request.result);
    svpReleasePipeline(compiled);
  }
  SvpPipelineState& State() override { return compiled->pipeline; }
  const SvpKindImage* Image() const override { return kind.image; }
};

std::unique_ptr<Rig> MakeRig(bool generated, bool sse2 = true) {
  if (generated) return std::make_unique<Generated>(sse2);
  return std::make_unique<Interpreting>();
}

std::vector<uint8_t> Indices(const std::vector<uint32_t>& v, uint32_t size) {
  std::vector<uint8_t> bytes(v.size() * size);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(bytes.data() + size * i, &v[i], size);
  return bytes;
}

// Inside the view volume, three of them counter-clockwise.
const std::vector<Vertex> kInside = {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}, {0, 0.5f, 0.5f, 1}, {-0.5f, -0.5f, 0.5f, 1},
                                     {0.25f, 0.25f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}};
const char* Name(bool generated) { return generated ? "generated" : "interpreting"; }

TEST(SvpStreamOps, TrianglesKeptRejectedAndCulledAlike) {
  // Triangle 0 of positive area, 1 negative, 2 and 4 of zero area, 3
  // wholly past x = w, 4 across it.
  std::vector<Vertex> v = kInside;
  v.push_back({3, 0, 0.5f, 1});
  v.push_back({3, 1, 0.5f, 1});
  v.push_back({4, 0.5f, 0.5f, 1});
  const std::vector<uint32_t> list = {0, 1, 2, 0, 2, 1, 0, 4, 5, 6, 7, 8, 0, 1, 6};
  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<uint32_t> kept;  // triangles in order
    uint32_t clip;
  };
  const Case cases[] = {
      {"all kept", 0, {0, 1, 2, 3, 4}, 0},
      {"reject", kSvpDrawReject, {0, 1, 2, 4}, 0},
      {"reject and count", kSvpDrawReject | kSvpDrawCountClipped, {0, 1, 2, 4}, 1},
      {"cull, sense 0: negative kept, zero area dropped", kSvpDrawReject | kSvpDrawCull, {1}, 0},
      {"cull, sense 1: zero area kept", kSvpDrawReject | kSvpDrawCull | kSvpDrawCullSense, {0, 2, 4}, 0},
  };
  for (bool generated : {false, true}) {
    auto rig = MakeRig(generated);
    rig->Vertices(v);
    for (uint32_t size : {2u, 4u})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(generated)) + ", " + c.what + ", size " + std::to_string(size));
        const std::vector<uint8_t> indices = Indices(list, size);
        SvpDrawFields& d = rig->Fields(0, c.flags, indices, size, 5, 15);
        ASSERT_EQ(rig->Draw(), 0);
        std::vector<uint32_t> want;
        for (uint32_t t : c.kept) want.insert(want.end(), list.begin() + 3 * t, list.begin() + 3 * t + 3);
        EXPECT_EQ(d.outputCount, c.kept.size());
        EXPECT_EQ(rig->Written(uint32_t(want.size()), size), want);
        EXPECT_EQ(d.clipCount, c.clip);
        EXPECT_EQ(rig->streams.batches, 1u);
      }
  }
}

TEST(SvpStreamOps, DrawBehindOnePlaneWritesNothing) {
  std::vector<Vertex> v;
  for (uint32_t i = 0; i < 9; ++i) v.push_back({0.1f * float(i), 0, -2.0f, 1});  // all past the near plane
  const std::vector<uint32_t> list = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (bool generated : {false, true})
    for (uint32_t type : {0u, 1u}) {
      SCOPED_TRACE(std::string(Name(generated)) + " type " + std::to_string(type));
      auto rig = MakeRig(generated);
      rig->Vertices(v);
      const std::vector<uint8_t> indices = Indices(list, 4);
      const uint32_t primitives = type == 0 ? 3 : 4;
      SvpDrawFields& d = rig->Fields(type, kSvpDrawReject | kSvpDrawCull, indices, 4, primitives, 9);
      ASSERT_EQ(rig->Draw(), 0);
      EXPECT_EQ(d.outputCount, 0u);
      EXPECT_EQ(rig->After(0, 4), kSentinel) << "no routine wrote the list";
      EXPECT_EQ(rig->notifications, 0u);
    }
}

TEST(SvpStreamOps, UnchangedIndicesSkipClippingAndNotification) {
  std::vector<Vertex> v = kInside;
  v.push_back({3, 0, 0.5f, 1});  // needs clipping
  // The draw's indices start at 10: rebased they start at 0.
  const std::vector<uint32_t> list = {10, 11, 12, 10, 12, 16};
  for (bool generated : {false, true}) {
    auto rig = MakeRig(generated);
    rig->Vertices(v);
    const std::vector<uint8_t> indices = Indices(list, 4);
    for (uint32_t unchanged : {0u, uint32_t{kSvpDrawUnchanged}}) {
      SCOPED_TRACE(std::string(Name(generated)) + (unchanged ? ", unchanged" : ", rebased"));
      SvpDrawFields& d = rig->Fields(0, kSvpDrawCountClipped | kSvpDrawReject | unchanged, indices, 4, 2, 6);
      d.minIndex = d.rangeStart = 10;
      d.maxIndex = d.rangeLength = 16;
      ASSERT_EQ(rig->Draw(), 0);
      ASSERT_EQ(d.outputCount, 2u);
      std::vector<uint32_t> want = list;
      if (!unchanged)
        for (uint32_t& i : want) i -= 10;
      EXPECT_EQ(rig->Written(6, 4), want);
      EXPECT_EQ(d.clipCount, unchanged ? 0u : 1u);
      EXPECT_EQ(rig->notifications != 0, !unchanged);
    }
    // Unchanged indices that need clipping, neither culled nor rejected:
    // the generated entry has no routine for them.
    SvpDrawFields& d = rig->Fields(0, kSvpDrawUnchanged, indices, 4, 2, 6);
    d.minIndex = d.rangeStart = 10;
    d.maxIndex = d.rangeLength = 16;
    EXPECT_EQ(rig->Draw(), generated ? 1 : 0);
  }
}

TEST(SvpStreamOps, LinesAreNeverCulled) {
  // The generic line entry puts the cull flag back when it succeeded.
  const std::vector<uint32_t> list = {0, 1, 2, 1, 3, 4};
  for (bool generated : {false, true}) {
    SCOPED_TRACE(Name(generated));
    auto rig = MakeRig(generated);
    rig->Vertices(kInside);
    const std::vector<uint8_t> indices = Indices(list, 2);
    SvpDrawFields& d = rig->Fields(1, kSvpDrawCull | kSvpDrawReject, indices, 2, 3, 6);
    ASSERT_EQ(rig->Draw(), 0);
    EXPECT_EQ(d.outputCount, 3u);
    EXPECT_EQ(rig->Written(6, 2), list);
    EXPECT_EQ(d.drawFlags & kSvpDrawCull, kSvpDrawCull);
  }
}

TEST(SvpStreamOps, PointsWriteOnlyTheSurvivors) {
  // Vertices 1 and 3 lie far outside: 16-bit output of the four others.
  std::vector<Vertex> v = kInside;
  v[1] = {40, 40, 0.5f, 1};
  v[3] = {-40, 40, 0.5f, 1};
  for (bool generated : {false, true}) {
    SCOPED_TRACE(Name(generated));
    auto rig = MakeRig(generated);
    rig->Vertices(v);
    SvpDrawFields& d = rig->Fields(2, kSvpDrawReject, {}, 2, 6, 6);
    ASSERT_EQ(rig->Draw(), 0);
    ASSERT_EQ(d.outputCount, 4u);
    EXPECT_EQ(rig->Written(4, 2), (std::vector<uint32_t>{0, 2, 4, 5}));
    EXPECT_EQ(rig->After(4, 2), kSentinel);
    EXPECT_EQ(rig->notified, 4u);
  }
}

TEST(SvpStreamOps, IndexedPointNamedTwice) {
  // The generated entry marks a point it wrote; the generic one writes each naming.
  const std::vector<uint32_t> list = {2, 4, 2, 0};
  for (bool generated : {false, true}) {
    SCOPED_TRACE(Name(generated));
    auto rig = MakeRig(generated);
    rig->Vertices(kInside);
    const std::vector<uint8_t> indices = Indices(list, 4);
    SvpDrawFields& d = rig->Fields(3, 0, indices, 4, 4, 4);
    ASSERT_EQ(rig->Draw(), 0);
    const std::vector<uint32_t> want = generated ? std::vector<uint32_t>{2, 4, 0} : list;
    ASSERT_EQ(d.outputCount, want.size());
    EXPECT_EQ(rig->Written(uint32_t(want.size()), 4), want);
    EXPECT_EQ(rig->notified, want.size());
  }
}

TEST(SvpStreamOps, ConvertedTypesNeedTheSse2Table) {
  // Type 5 is a list of lines under another name.
  const std::vector<uint32_t> list = {0, 1, 1, 2, 2, 3};
  for (bool sse2 : {false, true}) {
    SCOPED_TRACE(sse2 ? "SSE2" : "SSE");
    Generated rig(sse2);
    rig.Vertices(kInside);
    const std::vector<uint8_t> indices = Indices(list, 4);
    SvpDrawFields& d = rig.Fields(5, kSvpDrawReject, indices, 4, 3, 6);
    d.indexCount = 6;
    ASSERT_EQ(rig.Draw(), sse2 ? 0 : 2);
    if (!sse2) {
      EXPECT_EQ(rig.streams.batches, 0u);
      continue;
    }
    EXPECT_EQ(d.primitiveType, 1u);
    EXPECT_EQ(d.outputCount, 3u);
    EXPECT_EQ(rig.Written(6, 4), list);
  }
  // Every table answers 2 past type 12, the generic one for 4-12.
  Interpreting generic;
  generic.Vertices(kInside);
  for (uint32_t type : {4u, 12u, 13u, 200u}) {
    generic.Fields(type, 0, {}, 4, 1, 3);
    EXPECT_EQ(generic.Draw(), 2) << type;
  }
}

TEST(SvpStreamOps, BadDrawsAnswerStatuses) {
  Generated rig;
  rig.Vertices(kInside);
  const std::vector<uint8_t> indices = Indices({0, 1, 2}, 4);
  // A vertex range past 1 GiB of positions.
  SvpDrawFields& d = rig.Fields(0, 0, indices, 4, 1, 3);
  d.maxIndex = d.rangeLength = 0xFFFFFFFF;
  EXPECT_EQ(rig.Draw(), 3);
  EXPECT_EQ(rig.streams.batches, 0u);
  // An index size other than 2 or 4, missing streams or record.
  rig.Fields(0, 0, indices, 3, 1, 3);
  EXPECT_EQ(rig.Draw(), 2);
  rig.Fields(0, 0, indices, 4, 1, 3).streams = nullptr;
  EXPECT_EQ(rig.Draw(), 2);
  rig.Fields(0, 0, indices, 4, 1, 3).drawRecord = nullptr;
  EXPECT_EQ(rig.Draw(), 2);
  // Code of the 32-bit mode is never run here: 2 before any batch.
  rig.State().emitContext->flags &= ~uint32_t{kX86Level64};
  for (uint32_t type : {0u, 1u, 2u, 3u}) {
    rig.Fields(type, 0, indices, 4, 1, 3);
    EXPECT_EQ(rig.Draw(), 2) << type;
    EXPECT_EQ(rig.streams.batches, 0u);
  }
  rig.State().emitContext->flags |= kX86Level64;
  // A range past the streams: generated code, which reads them unbounded,
  // never runs it.
  SvpDrawFields& past = rig.Fields(0, 0, indices, 4, 1, 3);
  past.maxIndex = past.rangeLength = 4000;
  EXPECT_EQ(rig.Draw(), 2);
  EXPECT_EQ(rig.After(0, 4), kSentinel);
  // Indices far past the vertices are limited to the last one.
  const std::vector<uint8_t> wild = Indices({0, 0xFFFFFFF0, 7, 1, 2, 3}, 4);
  SvpDrawFields& w = rig.Fields(0, kSvpDrawReject | kSvpDrawCull | kSvpDrawCullSense, wild, 4, 2, 6);
  EXPECT_EQ(rig.Draw(), 0);
  EXPECT_LE(w.outputCount, 2u);
  for (uint32_t i : rig.Written(3 * w.outputCount, 4)) EXPECT_LT(i, kInside.size());
}

// A random mesh drawn by both records and under every strategy: the same
// indices, counts and attributes of the vertices they name.
TEST(SvpStreamOps, RandomMeshAgreesAcrossRecordsAndStrategies) {
  std::mt19937 rng(132);
  std::uniform_real_distribution<float> coord(-1.6f, 1.6f);
  std::vector<Vertex> v(300);
  for (Vertex& x : v) x = {coord(rng), coord(rng), coord(rng) * 0.5f + 0.4f, 1.0f};
  std::vector<uint32_t> list(3 * 400);
  for (uint32_t& i : list) i = rng() % v.size();
  const std::vector<uint8_t> indices = Indices(list, 4);
  const uint32_t flags = kSvpDrawReject | kSvpDrawCull | kSvpDrawCountClipped;
  struct Result {
    std::vector<uint32_t> written;
    uint32_t clip;
    std::vector<uint8_t> attributes;
  };
  auto draw = [&](Rig& rig, uint32_t pipelineFlags) {
    rig.State().flags = (rig.State().flags & ~0x70000u) | pipelineFlags;
    SvpDrawFields& d = rig.Fields(0, flags, indices, 4, 400, 1200);
    EXPECT_EQ(rig.Draw(), 0);
    Result r{rig.Written(3 * d.outputCount, 4), d.clipCount, {}};
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(rig.Image()->sections[kSvpSectionElements]);
    for (uint32_t e = 0; e < rig.Image()->elementCount; ++e) {
      if (elements[e].kind == kSvpOutputPosition) continue;
      for (uint32_t i : r.written) {
        const uint8_t* at = rig.outputs[elements[e].buffer].data() + 16 * i + elements[e].offset;
        r.attributes.insert(r.attributes.end(), at, at + 16);
      }
    }
    return r;
  };
  Interpreting interpreting;
  interpreting.Vertices(v);
  const Result want = draw(interpreting, 0);
  EXPECT_GT(want.written.size(), 0u);
  EXPECT_LT(want.written.size(), list.size());
  Generated generated;
  generated.Vertices(v);
  generated.record.kindMask = 0x3;
  for (uint32_t pipelineFlags : {uint32_t{kSvpStrategyFixed}, kSvpStrategyFixed | kSvpStrategyDeferred,
                                 kSvpStrategyFixed | kSvpStrategyWorkers, 0u, 0u, 0u, 0u}) {
    SCOPED_TRACE(pipelineFlags);
    const Result got = draw(generated, pipelineFlags);
    EXPECT_EQ(got.written, want.written);
    EXPECT_EQ(got.clip, want.clip);
    EXPECT_EQ(got.attributes, want.attributes);
  }
}

}  // namespace
}  // namespace orv::svp
