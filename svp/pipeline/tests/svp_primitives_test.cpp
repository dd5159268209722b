// Conversion of strips, adjacency and non-indexed draws into independent
// primitives, and the clipped emission of the output primitives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/pipeline/tests/svp_test_client.h"

namespace orv::svp {
namespace {

using svptest::ClientScope;

// An interpreting record: its pipeline state has every buffer.
struct Record {
  // The scope is a member, so it is current before the constructor body compiles and still current
  // when the destructor body releases the record.
  ClientScope scope;
  SvpCompileRecord* record = nullptr;
  Record() {
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
    o.flags = 0x21;
    EXPECT_EQ(svpCompileDriver(&o), 0);
    record = o.result;
  }
  ~Record() {
    // The release has to come first, because the check below counts every block still held,
    // ordinary or executable.
    svpReleasePipeline(record);
    EXPECT_EQ(scope.client.Live(), 0u);
  }
  SvpPipelineState& State() { return record->pipeline; }
};

// Reads back the list the draw now points at, widened to 32 bits. An unconverted draw therefore
// yields its source list, and any index size other than 4 is read as 2 bytes.
std::vector<uint32_t> Converted(const SvpPipelineState& s) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < s.draw.indexCount; ++i) {
    if (s.draw.indexSize == 4) {
      uint32_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(s.draw.indices) + 4 * i, 4);
      out.push_back(v);
    } else {
      uint16_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(s.draw.indices) + 2 * i, 2);
      out.push_back(v);
    }
  }
  return out;
}

struct ConvertCase {
  const char* what;
  uint32_t type;
  uint32_t indexSize;  // 0: no index list
  std::vector<uint32_t> indices;
  uint32_t vertexCount;
  // Decides only whether the draw carries a record pointer. Type 11 keeps its type and list with
  // one, and becomes type 7 without one.
  bool conversionRecord;
  // Expected.
  int status;
  bool converted;
  uint32_t primitives;
  uint32_t typeAfter;
  std::vector<uint32_t> written;
  // For a non-indexed draw the range spans the vertex count, not the indices written: seven
  // vertices of type 7 write 0 to 5 but expect a high of 6. For a converted indexed draw it spans
  // the written indices, so 10 to 14 as type 10 expects 11 to 13.
  uint32_t lo, hi;
};

TEST(SvpConvertPrimitiveIndices, EdgeList) {
  constexpr uint32_t R16 = 0xFFFF, R32 = 0xFFFFFFFF;
  // Strip triangles are expected in plain ascending order, without swapping every second one: five
  // vertices give 0 1 2, 1 2 3 and 2 3 4, so n vertices make n - 2 triangles. A restart value
  // never reaches the written list, and no triangle spans it.
  const ConvertCase cases[] = {
      {"non-indexed triangle strip of five", 8, 0, {}, 5, false, 0, true, 3, 8, {0, 1, 2, 1, 2, 3, 2, 3, 4}, 0, 4},
      {"line strip with adjacency drops the ends", 10, 2, {10, 11, 12, 13, 14}, 0, false, 0, true, 2, 6,
       {11, 12, 12, 13}, 11, 13},
      {"a restart splits a strip", 8, 4, {0, 1, 2, R32, 3, 4, 5}, 0, true, 0, true, 2, 8, {0, 1, 2, 3, 4, 5}, 0, 5},
      {"a 2-byte restart splits a strip", 8, 2, {0, 1, 2, R16, 3, 4, 5}, 0, true, 0, true, 2, 8, {0, 1, 2, 3, 4, 5},
       0, 5},
      {"triangle list with adjacency and a record stays", 11, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, true,
       0, false, 2, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 11},
      {"strip with adjacency of seven indices: nothing", 12, 4, {0, 1, 2, 3, 4, 5, 6}, 0, false, 0, false, 0, 12,
       {0, 1, 2, 3, 4, 5, 6}, 0, 6},
      {"triangle list with adjacency drops odd positions", 11, 2, {0, 9, 1, 9, 2, 9, 3, 9, 4, 9, 5, 9, 7}, 0,
       false, 0, true, 2, 7, {0, 1, 2, 3, 4, 5}, 0, 5},
      {"strip with adjacency of nine keeps even positions", 12, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, false, 0, true,
       2, 8, {0, 2, 4, 2, 4, 6}, 0, 6},
      {"non-indexed line strip", 6, 0, {}, 3, false, 0, true, 2, 6, {0, 1, 1, 2}, 0, 2},
      {"non-indexed strip with adjacency of six: vertex 6 does not exist", 12, 0, {}, 6, true, 0, true, 0, 12, {},
       0, 5},
      {"non-indexed strip with adjacency of eight, whole primitives", 12, 0, {}, 8, true, 0, true, 2, 12,
       {0, 1, 2, 6, 4, 3, 2, 0, 4, 7, 6, 5}, 0, 7},
      {"non-indexed list ignores a partial primitive", 7, 0, {}, 7, false, 0, true, 2, 7, {0, 1, 2, 3, 4, 5}, 0, 6},
      {"an indexed strip with its record and no restart is drawn as is", 8, 4, {4, 5, 6, 7}, 0, true, 0, false,
       2, 8, {4, 5, 6, 7}, 4, 7},
  };
  for (const ConvertCase& c : cases) {
    // A new record for each case keeps an earlier conversion's buffer out of the next one and
    // repeats the leak check per case.
    Record r;
    SvpPipelineState& s = r.State();
    std::vector<uint8_t> list(c.indices.size() * (c.indexSize ? c.indexSize : 4));
    for (size_t i = 0; i < c.indices.size(); ++i) {
      if (c.indexSize == 4) std::memcpy(list.data() + 4 * i, &c.indices[i], 4);
      if (c.indexSize == 2) {
        const uint16_t v = uint16_t(c.indices[i]);
        std::memcpy(list.data() + 2 * i, &v, 2);
      }
    }
    // The word stays zero in all cases; what varies is whether the draw points at it.
    uint32_t record = 0;
    s.draw = SvpDrawFields{};
    s.draw.primitiveType = c.type;
    s.draw.indexSize = c.indexSize;
    s.draw.indices = c.indexSize ? list.data() : nullptr;
    s.draw.indexCount = uint32_t(c.indices.size());
    s.draw.vertexCount = c.vertexCount;
    s.draw.conversionRecord = c.conversionRecord ? &record : nullptr;
    EXPECT_EQ(svpConvertPrimitiveIndices(&s), c.status) << c.what;
    EXPECT_EQ(s.converted != 0, c.converted) << c.what;
    EXPECT_EQ(s.draw.primitiveCount, c.primitives) << c.what;
    EXPECT_EQ(s.draw.primitiveType, c.typeAfter) << c.what;
    EXPECT_EQ(Converted(s), c.written) << c.what;
    EXPECT_EQ(s.draw.minIndex, c.lo) << c.what;
    EXPECT_EQ(s.draw.maxIndex, c.hi) << c.what;
    // A converted draw must point at the state's own buffer and no longer at the caller's list.
    if (c.converted) {
      EXPECT_EQ(s.draw.indices, s.convertedIndices.data) << c.what;
    }
  }
}

TEST(SvpConvertPrimitiveIndices, AListAboveTheLimitFailsWithThree) {
  Record r;
  SvpPipelineState& s = r.State();
  s.draw = SvpDrawFields{};
  s.draw.primitiveType = 8;
  // That is 0xFFFFFFEE triangles of three indices, about 48 GiB even at 4 bytes an index.
  s.draw.vertexCount = 0xFFFFFFF0u;  // 4 G strip triangles: far past 1 GiB
  EXPECT_EQ(svpConvertPrimitiveIndices(&s), 3);
  EXPECT_EQ(s.converted, 0u);
}

// One call of the notify callback. The offset is in bytes and the count in primitives: C starts at
// index 6, which at 2 bytes an index is offset 12.
struct Notice {
  uint32_t type, offset, count;
  bool operator==(const Notice&) const = default;
};
// Global because Notify ignores its client argument, so it must be cleared before each run whose
// notices are compared.
std::vector<Notice> gNotices;
void Notify(void*, uint32_t type, uint32_t offset, uint32_t count) { gNotices.push_back({type, offset, count}); }

TEST(SvpClipAndEmitPrimitives, RunsAroundClippedPrimitives) {
  Record r;
  SvpPipelineState& s = r.State();
  // Four triangles A B C D over vertices 0-11; B's vertex 4 needs clipping.
  std::vector<uint16_t> out = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // One flag word per vertex, looked up by vertex number and not by position in the index list.
  std::vector<uint32_t> flags(12, 0);
  flags[4] = 0x20;  // near plane
  // Four floats per vertex make 16 bytes, which has to agree with the record size set below.
  std::vector<float> vertices(12 * 4, 1.0f);
  SvpDrawClient client;
  client.notify = Notify;
  client.outputVertices = reinterpret_cast<uint8_t*>(vertices.data());
  s.outputRecords[0].recordSize = 16;
  s.draw = SvpDrawFields{};
  s.draw.primitiveType = 0;
  s.draw.indexSize = 2;
  s.draw.outputIndices = out.data();
  // Counts primitives, so 4 here stands for the twelve indices above.
  s.draw.outputCount = 4;
  s.draw.vertexCount = 12;

  struct Case {
    uint32_t clipCount;
    std::vector<Notice> want;
  };
  // Vertex 4 stays flagged in both cases. With a clip count of 0 the flags have no effect and all
  // four triangles go out as one run; with 1, B splits the run and sends no notice itself.
  const Case cases[] = {
      {1, {{0, 0, 1}, {0, 12, 2}}},  // A, then C and D from C's first index
      {0, {{0, 0, 4}}},              // one notice, no clipper
  };
  for (const Case& c : cases) {
    gNotices.clear();
    s.draw.clipCount = c.clipCount;
    EXPECT_EQ(svpClipAndEmitPrimitives(&s, &client, flags.data()), 0);
    EXPECT_EQ(gNotices, c.want) << c.clipCount;
  }
  // Type 4 is turned down with status 2, although the rest of the draw is unchanged.
  s.draw.primitiveType = 4;
  EXPECT_EQ(svpClipAndEmitPrimitives(&s, &client, flags.data()), 2);
}

TEST(SvpClipAndEmitPrimitives, VerticesPastTheDrawNeverReadAFlagWord) {
  Record r;
  SvpPipelineState& s = r.State();
  // The second triangle names vertex 999999 while the draw has three vertices, so using it as a
  // subscript would read about 4 MB past the flag array.
  std::vector<uint32_t> out = {0, 1, 2, 0, 1, 999999};
  // Flagging all three vertices means neither triangle can pass as an unclipped one.
  std::vector<uint32_t> flags(3, 0x40);
  std::vector<float> vertices(3 * 4, 1.0f);
  SvpDrawClient client;
  client.notify = Notify;
  client.outputVertices = reinterpret_cast<uint8_t*>(vertices.data());
  s.outputRecords[0].recordSize = 16;
  s.draw = SvpDrawFields{};
  s.draw.primitiveType = 0;
  s.draw.indexSize = 4;
  s.draw.outputIndices = out.data();
  s.draw.outputCount = 2;
  // A nonzero count is needed here, since with 0 the flags would not matter and the bad index
  // would go untested.
  s.draw.clipCount = 2;
  s.draw.vertexCount = 3;
  gNotices.clear();
  EXPECT_EQ(svpClipAndEmitPrimitives(&s, &client, flags.data()), 0);
}

}  // namespace
}  // namespace orv::svp
