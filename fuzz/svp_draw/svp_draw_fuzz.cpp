// Random draw records (types 0-15, index sizes, counts, index values with
// restarts, flags, plane counts) through svpDrawPrimitives on an
// interpreting record (generic table) and a 64-bit generated record (SSE2
// or SSE table). Index values reach 1023 or the restart value, past the
// streams' 1032 vertices when a conversion takes its range from them: the
// generated record then refuses the batch, the interpreting one (bounded by
// the streams) is spared the long draw. Head bit 3 gives the records the
// kinds they compiled (the generated one draws with deferred attributes),
// bit 4 fixes the strategy to them, bit 5 names a conversion record of the
// type's conversion kind (its image has no input assembly: the vertex batch
// into the internal buffer runs, the conversion batch is refused). A draw answers a status and leaves the
// guard after its output list untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "svp/fetch/svp_group_fetch.h"
#include "svp/pipeline/tests/svp_client_record.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/program/svp_compile_program.h"
#include "svp/program/tests/svp_program_fixture.h"
#include "svp/run/svp_stream_ops.h"

using namespace orv::svp;

namespace {

constexpr uint32_t kVertices = 1024 + 8;
constexpr uint32_t kGuard = 64;

struct Target {
  svptest::ClientRecord r;
  SvpProgramRequest request;
  SvpVertexElement element{0, kSvpFillFetch, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, 0), 0};
  SvpDrawRecord record;
  uint32_t compiledKinds = 1;
  std::vector<uint32_t> tokens = programtest::Vs(
      "dcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\nmov o0, v0\nadd o1, v0, v0\n");
  explicit Target(bool generated) : r(true, generated ? 0 : kSvpOptInterpretOnly) {
    r.record->pipeline.outputFlags |= kSvpOutputDirect;
    request.owner = r.record;
    request.tokens = tokens.data();
    request.tokenCount = uint32_t(tokens.size());
    if (svpCompileProgram(&request) != 0) std::abort();
    SvpDrawKind& kind = record.kinds[0];
    kind.image = request.result->images[0];
    kind.inputs = &element;
    kind.inputCount = 1;
    kind.elementBytes[0] = 16;
    if (generated) {
      int status = -1;
      kind.fetchRoutine = svpBuildGroupFetchRoutine(&r.record->pipeline, &element, 1, &status);
      if (status != 0) std::abort();
    }
    record.kindMask = 1;
    compiledKinds = request.result->flags & 0xF;
    for (uint32_t k = 1; k < 4; ++k)
      if (request.result->images[k]) {
        record.kinds[k] = kind;
        record.kinds[k].image = request.result->images[k];
      }
    const auto* elements = reinterpret_cast<const SvpOutputElement*>(kind.image->sections[kSvpSectionElements]);
    for (uint32_t i = 0; i < kind.image->elementCount; ++i)
      if (elements[i].kind == kSvpOutputPosition) record.positionStream = elements[i].buffer;
  }
};

struct Streams {
  std::vector<float> input;
  std::vector<uint8_t> outputs[2];
  Streams() : input(size_t{kVertices} * 4) {
    for (uint32_t v = 0; v < kVertices; ++v) {
      const float f = float(v % 97) * 0.05f - 2.0f;
      input[4 * v] = f;
      input[4 * v + 1] = -f * 0.7f;
      input[4 * v + 2] = float(v % 5) * 0.3f - 0.2f;
      input[4 * v + 3] = v % 11 == 0 ? -1.0f : 1.0f;
    }
    for (auto& o : outputs) o.assign(size_t{kVertices} * 16, 0);
  }
};

Target& Interpreting() {
  static Target* t = new Target(false);
  return *t;
}
Target& Generated() {
  static Target* t = new Target(true);
  return *t;
}
Streams& SharedStreams() {
  static Streams* s = new Streams;
  return *s;
}

struct Reader {
  const uint8_t* data;
  size_t size;
  uint32_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  uint32_t Word() { return Byte() | Byte() << 8; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint32_t head = in.Byte();
  const uint32_t type = in.Byte() & 15;
  const uint32_t indexSize = head & 1 ? 4 : 2;
  const uint32_t flags = in.Word() & 0x1FF;
  const uint32_t primitives = in.Byte() | (in.Byte() & 3) << 8;
  const uint32_t planes = in.Byte() & 7;
  const bool indexed = (head & 2) == 0;
  const uint32_t perPrimitive = type == 1 ? 2 : type >= 2 && type <= 4 ? 1 : 3;
  // Index values: a byte pair each; 0xFF in the high byte means the restart.
  std::vector<uint8_t> indices;
  uint32_t lo = 0xFFFFFFFF, hi = 0;
  if (indexed)
    for (uint32_t k = 0; k < primitives * perPrimitive; ++k) {
      const uint32_t b = in.Byte(), h = in.Byte();
      const uint32_t v = h == 0xFF ? (indexSize == 4 ? 0xFFFFFFFFu : 0xFFFFu) : (b | (h & 3) << 8);
      indices.resize(indices.size() + indexSize);
      std::memcpy(indices.data() + indices.size() - indexSize, &v, indexSize);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const uint32_t vertexCount = indexed ? 0 : std::min<uint32_t>(primitives, kVertices - 8);
  if (!indexed && primitives > kVertices - 8) return 0;
  Streams& streams = SharedStreams();
  const uint32_t strategyLimit = in.Byte() & 3;
  for (Target* t : {&Interpreting(), &Generated()}) {
    if (t == &Interpreting() && indexed && hi >= kVertices) continue;
    SvpPipelineState& s = t->r.record->pipeline;
    if (t == &Generated() && (head & 4)) s.streamOps = svpStreamOpTable(kSvpStreamsSse);
    else if (t == &Generated()) s.streamOps = svpStreamOpTable(kSvpStreamsSse2);
    t->record.kindMask = (head & 8) ? t->compiledKinds | 0x2 : 1;
    s.flags = (s.flags & ~0x70000u) | ((head & 16) ? kSvpStrategyFixed | kSvpStrategyDeferred : 0u);
    SvpDrawStreams draw;
    draw.inputs[0] = {0, reinterpret_cast<const uint8_t*>(streams.input.data()), 16, 0, streams.input.size() * 4};
    for (uint32_t q = 0; q < 2; ++q) draw.outputs[q] = {streams.outputs[q].data(), 16, 0, streams.outputs[q].size()};
    draw.userPlaneCount = planes;
    for (uint32_t p = 0; p < kSvpMaxUserPlanes; ++p) draw.userPlanes[p][p % 3] = 1.0f, draw.userPlanes[p][3] = 0.5f;
    // A converted strip writes three indices per index it reads.
    const size_t room = size_t{primitives} * 3 * 3 * 4 + 64;
    std::vector<uint8_t> out(room + kGuard, 0xA5);
    s.draw = SvpDrawFields{};
    s.drawClient = SvpDrawClient{};
    SvpDrawFields& d = s.draw;
    d.drawFlags = flags;
    d.primitiveType = type;
    d.drawRecord = &t->record;
    d.streams = &draw;
    d.primitiveCount = primitives;
    d.indexCount = indexed ? primitives * perPrimitive : 0;
    d.vertexCount = vertexCount;
    d.indexSize = indexSize;
    d.indices = indexed && !indices.empty() ? indices.data() : nullptr;
    d.outputIndices = out.data();
    const uint32_t last = indexed ? (hi >= lo ? hi : 0) : (vertexCount ? vertexCount - 1 : 0);
    d.minIndex = d.rangeStart = indexed && lo <= hi ? std::min(lo, last) : 0;
    d.maxIndex = d.rangeLength = last;
    d.strategyLimit = strategyLimit;
    SvpConversionRecord conversion;
    conversion.kind = svpConversionKindOf(type);
    conversion.entry = t->record.kinds[0];
    if (head & 32) d.conversionRecord = &conversion;
    const int status = svpDrawPrimitives(&s);
    if (status < 0 || status > 3) std::abort();
    for (uint32_t k = 0; k < kGuard; ++k)
      if (out[room + k] != 0xA5) std::abort();
  }
  return 0;
}
