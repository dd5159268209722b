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
// The position from stream 0, the attribute from stream 1 only: the
// position and attribute kinds read different streams.
constexpr char kTwoStreams[] =
    "dcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\ndcl_output_generic o1\n"
    "mov o0, v0\nmul r0, v1, v1\nadd o1, r0, v1\n";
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
  std::vector<Vertex> vertices, attributes;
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
  // Stream 0 from `v`, stream 1 (when given) from `a`.
  void Vertices(const std::vector<Vertex>& v, const std::vector<Vertex>& a = {}) {
    vertices = v;
    attributes = a;
    streams.inputs[0] = {0, reinterpret_cast<const uint8_t*>(vertices.data()), 16, 0, vertices.size() * 16};
    if (!a.empty())
      streams.inputs[1] = {0, reinterpret_cast<const uint8_t*>(attributes.data()), 16, 0, attributes.size() * 16};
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
  // The output stream of the first output that is not the position.
  uint32_t StreamOfAttribute() const {
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(Image()->sections[kSvpSectionElements]);
    for (uint32_t i = 0; i < Image()->elementCount; ++i)
      if (elements[i].kind != kSvpOutputPosition) return elements[i].buffer;
    return 0;
  }
  uint32_t After(uint32_t count, uint32_t indexSize) const {
    uint32_t w;
    std::memcpy(&w, out.data() + indexSize * count, 4);
    return w;
  }
};

SvpVertexElement Float4(uint32_t stream) {
  return {uint8_t(stream), kSvpFillFetch, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, stream), 0};
}

struct Interpreting : Rig {
  runtest::Runner runner;
  SvpVertexElement elements[2] = {Float4(0), Float4(1)};
  explicit Interpreting(const char* program = kPassThrough, uint32_t inputs = 1) : runner(program) {
    runner.kind.fetchRoutine = -1;
    runner.kind.inputs = elements;
    runner.kind.inputCount = inputs;
    for (uint32_t n = 0; n < inputs; ++n) runner.kind.elementBytes[n] = 16;
    Bind(runner.kind);
  }
  SvpPipelineState& State() override { return runner.state; }
  const SvpKindImage* Image() const override { return runner.image; }
};

struct Generated : Rig {
  svptest::ClientScope scope;
  SvpCompileRecord* compiled = nullptr;
  SvpProgramRequest request;
  std::vector<SvpVertexElement> elements;
  std::vector<SvpVertexElement> kindElements[4];
  SvpDrawKind kind;
  std::vector<uint32_t> tokens;
  explicit Generated(bool sse2 = true, const char* program = kPassThrough, uint32_t inputs = 1)
      : tokens(programtest::Vs(program)) {
    for (uint32_t n = 0; n < inputs; ++n) elements.push_back(Float4(n));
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
    kind = KindOf(0, elements);
    Bind(kind);
  }
  SvpDrawKind KindOf(uint32_t k, const std::vector<SvpVertexElement>& read) {
    SvpDrawKind made;
    made.image = request.result->images[k];
    made.inputs = read.data();
    made.inputCount = uint32_t(read.size());
    for (const SvpVertexElement& e : read) made.elementBytes[e.stream] = 16;
    int status = -1;
    made.fetchRoutine = svpBuildGroupFetchRoutine(&compiled->pipeline, read.data(), made.inputCount, &status);
    EXPECT_EQ(status, 0);
    return made;
  }
  // Every kind the compile built, each with the elements of the inputs its
  // image reads: deferred attributes when kinds 1 and 2 are there.
  void BindKinds() {
    record.kindMask = request.result->flags & 0xF;
    for (uint32_t k = 1; k < 4; ++k) {
      const SvpKindImage* image = request.result->images[k];
      if (!image) continue;
      const auto* read = reinterpret_cast<const SvpIoEntry*>(image->sections[kSvpSectionInputs]);
      kindElements[k].clear();
      for (const SvpVertexElement& e : elements)
        for (uint32_t i = 0; i < image->inputCount; ++i)
          if ((read[i].reg & 0xFFFF) == (e.destination & 0xFFFF)) {
            kindElements[k].push_back(e);
            break;
          }
      record.kinds[k] = KindOf(k, kindElements[k]);
    }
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
// indices, counts and outputs of the vertices they name. The generated
// record has its position and attribute kinds, so the deferred strategies
// draw in two passes (the attributes of the used vertices only).
TEST(SvpStreamOps, RandomMeshAgreesAcrossRecordsAndStrategies) {
  std::mt19937 rng(132);
  std::uniform_real_distribution<float> coord(-1.6f, 1.6f);
  std::vector<Vertex> v(301), a(301);
  for (Vertex& x : v) x = {coord(rng), coord(rng), coord(rng) * 0.5f + 0.4f, 1.0f};
  for (Vertex& x : a) x = {coord(rng), coord(rng), coord(rng), coord(rng)};
  std::vector<uint32_t> list(3 * 400);
  for (uint32_t& i : list) i = rng() % v.size();
  const std::vector<uint8_t> indices = Indices(list, 4);
  const uint32_t flags = kSvpDrawReject | kSvpDrawCull | kSvpDrawCountClipped;
  struct Result {
    std::vector<uint32_t> written;
    uint32_t clip;
    std::vector<uint8_t> outputs;
  };
  auto draw = [&](Rig& rig, uint32_t pipelineFlags) {
    rig.State().flags = (rig.State().flags & ~0x70000u) | pipelineFlags;
    SvpDrawFields& d = rig.Fields(0, flags, indices, 4, 400, 1200);
    for (std::vector<uint8_t>& o : rig.outputs) std::fill(o.begin(), o.end(), 0xEE);
    EXPECT_EQ(rig.Draw(), 0);
    Result r{rig.Written(3 * d.outputCount, 4), d.clipCount, {}};
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(rig.Image()->sections[kSvpSectionElements]);
    for (uint32_t e = 0; e < rig.Image()->elementCount; ++e)
      for (uint32_t i : r.written) {
        const uint8_t* at = rig.outputs[elements[e].buffer].data() + 16 * i + elements[e].offset;
        r.outputs.insert(r.outputs.end(), at, at + 16);
      }
    return r;
  };
  struct Program {
    const char* text;
    uint32_t inputs;
  };
  for (const Program& program : {Program{kPassThrough, 1}, Program{kTwoStreams, 2}}) {
    SCOPED_TRACE(program.text);
    Interpreting interpreting(program.text, program.inputs);
    interpreting.Vertices(v, a);
    interpreting.record.kindMask = 0x7;  // the interpreter runs the whole program on both passes
    const Result want = draw(interpreting, 0);
    EXPECT_GT(want.written.size(), 0u);
    EXPECT_LT(want.written.size(), list.size());
    Generated generated(true, program.text, program.inputs);
    generated.Vertices(v, a);
    generated.BindKinds();
    ASSERT_EQ(generated.record.kindMask, 0x7u);
    if (program.inputs == 2) {
      // Each kind fetches only the stream it reads.
      ASSERT_EQ(generated.kindElements[1].size(), 1u);
      EXPECT_EQ(generated.kindElements[1][0].stream, 0u);
      ASSERT_EQ(generated.kindElements[2].size(), 1u);
      EXPECT_EQ(generated.kindElements[2][0].stream, 1u);
    }
    struct Strategy {
      uint32_t flags, batches;  // 0 batches: measured
    };
    for (const Strategy& st : {Strategy{kSvpStrategyFixed, 1}, Strategy{kSvpStrategyFixed | kSvpStrategyDeferred, 2},
                               Strategy{kSvpStrategyFixed | kSvpStrategyWorkers, 1}, Strategy{0, 0},
                               Strategy{0, 0}, Strategy{0, 0}, Strategy{0, 0}}) {
      SCOPED_TRACE(st.flags);
      const Result got = draw(generated, st.flags);
      EXPECT_EQ(got.written, want.written);
      EXPECT_EQ(got.clip, want.clip);
      EXPECT_EQ(got.outputs, want.outputs);
      if (st.batches) {
        EXPECT_EQ(generated.streams.batches, st.batches);
      }
    }
    // The measured strategy tried both: with and without deferred attributes.
    EXPECT_NE(generated.record.costs[0], 0u);
    EXPECT_NE(generated.record.costs[1], 0u);
  }
}

// Deferred attributes on generated code: the attribute pass skips the
// groups no kept primitive uses, the last partial group comes from the
// whole program in the position pass, and a draw that keeps nothing runs
// no attribute pass.
TEST(SvpStreamOps, DeferredAttributesRunOnlyForUsedGroups) {
  // 70 vertices: 17 whole groups and a last group of two.
  std::vector<Vertex> v(70), a(70);
  for (uint32_t i = 0; i < v.size(); ++i) {
    v[i] = kInside[i % 3];
    a[i] = {float(i), 1, 2, 3};
  }
  // Two counter-clockwise triangles over groups 0, 1 and the last group.
  const std::vector<uint32_t> kept = {0, 1, 2, 3, 4, 68};
  // The same triangles wound the other way, culled.
  const std::vector<uint32_t> culled = {0, 2, 1, 3, 68, 4};
  const uint32_t flags = kSvpDrawReject | kSvpDrawCull | kSvpDrawCullSense;
  Generated rig(true, kTwoStreams, 2);
  rig.Vertices(v, a);
  rig.BindKinds();
  rig.State().flags |= kSvpStrategyFixed | kSvpStrategyDeferred;
  const uint32_t attribute = rig.StreamOfAttribute();
  auto written = [&](uint32_t vertex) { return rig.outputs[attribute][16 * vertex] != 0xEE; };
  {
    const std::vector<uint8_t> indices = Indices(kept, 2);
    SvpDrawFields& d = rig.Fields(0, flags, indices, 2, 2, 6);
    ASSERT_EQ(rig.Draw(), 0);
    ASSERT_EQ(d.outputCount, 2u);
    EXPECT_EQ(rig.Written(6, 2), kept);
    EXPECT_EQ(rig.streams.batches, 2u);
    for (uint32_t i = 0; i < v.size(); ++i) {
      SCOPED_TRACE(i);
      const bool used = i < 8 || i >= 68;
      ASSERT_EQ(written(i), used);
      if (!used) continue;
      float got[4];
      std::memcpy(got, rig.outputs[attribute].data() + 16 * i, 16);
      for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(got[c], a[i][c] * a[i][c] + a[i][c]);
      EXPECT_EQ(std::memcmp(rig.outputs[rig.record.positionStream].data() + 16 * i, v[i].data(), 16), 0);
    }
  }
  for (std::vector<uint8_t>& o : rig.outputs) std::fill(o.begin(), o.end(), 0xEE);
  const std::vector<uint8_t> indices = Indices(culled, 2);
  SvpDrawFields& d = rig.Fields(0, flags, indices, 2, 2, 6);
  ASSERT_EQ(rig.Draw(), 0);
  EXPECT_EQ(d.outputCount, 0u);
  EXPECT_EQ(rig.streams.batches, 1u);
  for (uint32_t i = 0; i < 68; ++i) ASSERT_FALSE(written(i)) << i;
}

// ---- Conversion records ----------------------------------------------------------
// Stands in for a shader-type-2 image with its input assembly, which the
// compile does not generate yet: per lane (one primitive) it reads the
// primitive's indices as the assembly routine does, the x of each named
// vertex of the internal buffer (the position comes first), and writes
// them and the routine's variant to output stream 1.
uint32_t gAssemblyIndexSize = 2;
const uint8_t* gCodeBuffer = nullptr;

template <typename T>
T At(const uint8_t* state, uint32_t offset) {
  T v;
  std::memcpy(&v, state + offset, sizeof v);
  return v;
}

void EmulatedAssembly(void*, uint64_t count, void* batchState) {
  auto* state = static_cast<uint8_t*>(batchState);
  auto* indices = reinterpret_cast<const uint8_t*>(At<uint64_t>(state, kSvpBatchIndexPointer));
  const auto* vertices = reinterpret_cast<const uint8_t*>(At<uint64_t>(state, kSvpBatchInputPointers));
  const uint32_t stride = At<uint32_t>(state, kSvpBatchInputStrides);
  const uint32_t span = At<uint32_t>(state, kSvpBatchIndexSpan), base = At<uint32_t>(state, kSvpBatchIndexBase);
  const auto routine = At<uint64_t>(state, kSvpBatchFetchRoutine) - reinterpret_cast<uintptr_t>(gCodeBuffer);
  const uint32_t variant = uint32_t(routine - 16) / 4;
  const uint32_t advance = variant >= 2 ? 1 : 3;
  auto* out = reinterpret_cast<uint8_t*>(At<uint64_t>(state, kSvpBatchOutputPointers + 8));
  const uint32_t outStride = At<uint32_t>(state, kSvpBatchOutputStrides + 4);
  for (uint64_t lane = 0; lane < count; ++lane) {
    float written[4] = {0, 0, 0, float(variant)};
    for (uint32_t j = 0; j < 3; ++j) {
      uint32_t index = 0;
      std::memcpy(&index, indices + gAssemblyIndexSize * j, gAssemblyIndexSize);
      const uint32_t v = std::min(index + base, span);
      std::memcpy(&written[j], vertices + uint64_t{v} * stride, 4);
    }
    std::memcpy(out + lane * outStride, written, 16);
    indices += gAssemblyIndexSize * advance;
  }
}

TEST(SvpStreamOps, ConversionRecordsAssembleFromTheInternalBuffer) {
  std::vector<Vertex> v(24);
  for (uint32_t i = 0; i < v.size(); ++i) v[i] = {0.01f * float(i), 0, 0.5f, 1};
  Generated rig;
  rig.Vertices(v);
  gCodeBuffer = rig.State().codeBuffer.data;
  SvpKindImage image;
  image.sections[kSvpSectionCode] = reinterpret_cast<uint8_t*>(&EmulatedAssembly);
  image.codeSize = 1;
  for (uint32_t k = 0; k < 4; ++k) image.inputAssembly[k] = 16 + 4 * k;
  SvpConversionRecord record;
  record.kind = 2;  // triangles
  record.entry.image = &image;
  constexpr uint32_t R = 0xFFFF;
  struct Case {
    const char* what;
    std::vector<uint32_t> strip;
    std::vector<std::array<uint32_t, 3>> want;
    uint32_t variant;
  };
  const Case cases[] = {
      // Five primitives: a whole group and a last group of one.
      {"strip", {10, 11, 12, 13, 14, 15, 16}, {{10, 11, 12}, {11, 12, 13}, {12, 13, 14}, {13, 14, 15}, {14, 15, 16}}, 2},
      // A restart: the conversion writes independent triangles, read as a list.
      {"restarted strip", {10, 11, 12, R, 13, 14, 15}, {{10, 11, 12}, {13, 14, 15}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(rig.outputs[1].begin(), rig.outputs[1].end(), 0xEE);
    const std::vector<uint8_t> indices = Indices(c.strip, 2);
    SvpDrawFields& d = rig.Fields(8, 0, indices, 2, 0, 0);
    d.indexCount = uint32_t(c.strip.size());
    d.conversionRecord = &record;
    d.firstVertex = d.minIndex = d.rangeStart = 10;
    d.maxIndex = d.rangeLength = R;
    for (uint32_t i : c.strip)
      if (i != R) d.maxIndex = d.rangeLength = i;
    ASSERT_EQ(rig.Draw(), 0);
    EXPECT_EQ(rig.streams.batches, 2u);
    EXPECT_EQ(d.outputCount, 0u);
    EXPECT_EQ(rig.notifications, 0u);
    for (uint32_t p = 0; p < c.want.size(); ++p) {
      float got[4];
      std::memcpy(got, rig.outputs[1].data() + 16 * p, 16);
      for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(got[j], v[c.want[p][j]][0]) << p << " " << j;
      EXPECT_EQ(got[3], float(c.variant));
    }
  }
  // A record of another conversion kind: 1. An image without input
  // assembly (what the compile makes today): 2, after the vertex batch.
  const std::vector<uint8_t> indices = Indices({10, 11, 12, 13}, 2);
  auto strip = [&]() -> SvpDrawFields& {
    SvpDrawFields& d = rig.Fields(8, 0, indices, 2, 0, 0);
    d.indexCount = 4;
    d.conversionRecord = &record;
    d.firstVertex = d.minIndex = d.rangeStart = 10;
    d.maxIndex = d.rangeLength = 13;
    return d;
  };
  // The range comes from the index values. Past the streams: 2; from a
  // constant stream, an internal buffer past 1 GiB (32-byte vertices): 3.
  // Neither grows the buffer.
  const std::vector<uint8_t> far = Indices({10, 11, 12, 10 + (1u << 25)}, 4);
  for (uint32_t constant : {0u, 1u}) {
    rig.streams.inputs[0].constant = constant;
    SvpDrawFields& d = rig.Fields(8, 0, far, 4, 0, 0);
    d.indexCount = 4;
    d.conversionRecord = &record;
    EXPECT_EQ(rig.Draw(), constant ? 3 : 2);
    EXPECT_LT(rig.State().internalBuffer.capacity, size_t{1} << 20);
  }
  rig.streams.inputs[0].constant = 0;
  record.kind = 1;
  strip();
  EXPECT_EQ(rig.Draw(), 1);
  EXPECT_EQ(rig.streams.batches, 0u);
  record.kind = 2;
  for (uint32_t& offset : image.inputAssembly) offset = 0;
  strip();
  EXPECT_EQ(rig.Draw(), 2);
  // A client's triangle list (type 7) of fewer indices than its primitives
  // name: 2, nothing assembled.
  for (uint32_t k = 0; k < 4; ++k) image.inputAssembly[k] = 16 + 4 * k;
  std::fill(rig.outputs[1].begin(), rig.outputs[1].end(), 0xEE);
  const std::vector<uint8_t> list = Indices({10, 11, 12, 13, 12, 11}, 2);
  SvpDrawFields& d = rig.Fields(7, 0, list, 2, 5, 15);
  d.indexCount = 6;
  d.conversionRecord = &record;
  d.firstVertex = d.minIndex = d.rangeStart = 10;
  d.maxIndex = d.rangeLength = 13;
  EXPECT_EQ(rig.Draw(), 2);
  EXPECT_EQ(rig.outputs[1][0], 0xEE);
  d.primitiveCount = 2;
  EXPECT_EQ(rig.Draw(), 0);
  EXPECT_NE(rig.outputs[1][0], 0xEE);
}

}  // namespace
}  // namespace orv::svp
