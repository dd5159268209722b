// Vertex attribute mapping: bindings, "gl_Vertex" at slot 0, first fit of
// matrices, the status of what does not fit, and the edge-flag slots.
#include "gl/backend/vertex_attributes.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::backend {
namespace {

constexpr uint32_t kVec4 = 0x8B52, kMat4 = 0x8B5C, kDmat4 = 0x8F48, kSampler2D = 0x8B5E;

struct Mapped {
  int32_t status;
  std::vector<int32_t> map;
  std::vector<BeiSymbol> symbols;
};

Mapped Map(std::vector<LinkedAttribute> attributes, std::vector<AttributeBinding> bindings = {},
           uint32_t limit = kAttributeSlots) {
  Mapped m;
  AttributeRequest r;
  r.attributes = attributes;
  r.bindings = bindings;
  r.limit = limit;
  m.status = AssignVertexAttributes(r, m.map, m.symbols);
  return m;
}

TEST(VertexAttributes, GlVertexAloneTakesSlotZero) {
  const Mapped m = Map({{"gl_Vertex", kVec4, 0, 0, -1}});
  EXPECT_EQ(m.status, 0);
  ASSERT_EQ(m.map.size(), kAttributeSlots + 1);
  EXPECT_EQ(m.map[0], 0);
  ASSERT_EQ(m.symbols.size(), 1u);
  EXPECT_EQ(m.symbols[0].symbolClass, 3);
  EXPECT_EQ(m.symbols[0].stageSlots[0].binding, 0);
}

TEST(VertexAttributes, NoAttributesMapEntryZero) {
  const Mapped m = Map({});
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.map[0], 0);
  EXPECT_EQ(m.map[1], -1);
}

TEST(VertexAttributes, FailuresOfStatusNine) {
  // A user attribute bound to 0 takes gl_Vertex's slot.
  EXPECT_EQ(Map({{"pos", kVec4, 1, 0, -1}, {"gl_Vertex", kVec4, 0, 0, -1}}, {{"pos", 0}}).status, 9);
  // Two attributes bound to one location: the map still records both.
  const Mapped twice = Map({{"a", kVec4, 0, 0, 3}, {"b", kVec4, 1, 0, 3}});
  EXPECT_EQ(twice.status, 9);
  EXPECT_EQ(twice.map[0], 3);
  EXPECT_EQ(twice.map[1], 3);
  // Locations and indexes from the program are checked before use.
  for (int32_t bad : {-2, 16, 40, 1 << 30})
    EXPECT_EQ(Map({{"a", kVec4, 0, 0, bad}}, {}, 16).status, 9) << bad;
  EXPECT_EQ(Map({{"a", kVec4, 17, 0, -1}}, {}, 16).status, 9);
  EXPECT_EQ(Map({{"a", kVec4, -5, 0, -1}}).status, 9);
  EXPECT_EQ(Map({{"a", kMat4, 30, 0, 30}}).status, 9);  // the columns run past the map
  // A type with no slots cannot be placed.
  EXPECT_EQ(Map({{"s", kSampler2D, 0, 0, -1}}).status, 9);
  // More attributes than slots.
  std::vector<LinkedAttribute> many;
  for (int32_t i = 0; i < 5; ++i) many.push_back({"m", kMat4, i * 4, 0, -1});
  EXPECT_EQ(Map(many, {}, 16).status, 9);
}

TEST(VertexAttributes, MatricesTakeConsecutiveFreeSlots) {
  // Slot 1 is bound, so the mat4 starts after it.
  const Mapped m4 = Map({{"b", kVec4, 0, 0, 1}, {"m", kMat4, 1, 0, -1}});
  EXPECT_EQ(m4.status, 0);
  EXPECT_EQ((std::vector<int32_t>(m4.map.begin() + 1, m4.map.begin() + 5)), (std::vector<int32_t>{2, 3, 4, 5}));
  const Mapped d4 = Map({{"d", kDmat4, 0, 0, -1}});
  EXPECT_EQ(d4.status, 0);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(d4.map[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(d4.map[8], -1);
  EXPECT_EQ(AttributeSymbolClass("gl_MultiTexCoord7", 0), 16);
  EXPECT_EQ(AttributeSymbolClass("user", 4), 29);
}

TEST(VertexAttributes, EdgeFlagSlot) {
  std::vector<BeiSymbol> symbols;
  std::vector<int32_t> map(kAttributeSlots + 1, -1);
  map[0] = 0;
  map[1] = 1;
  EXPECT_EQ(AddEdgeFlagSlot(map, 5, 8, symbols), 0);
  EXPECT_EQ(map[5], 2);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].symbolClass, 8);
  EXPECT_EQ(symbols[0].stageSlots[0].binding, 2);
  // All slots used: 9 and no symbol; an input register outside the map: 9.
  for (uint32_t i = 0; i < kAttributeSlots; ++i) map[i] = static_cast<int32_t>(i);
  EXPECT_EQ(AddEdgeFlagSlot(map, 32, 65, symbols), 9);
  EXPECT_EQ(symbols.size(), 1u);
  std::vector<int32_t> small(kAttributeSlots + 1, -1);
  for (int32_t bad : {-1, 33, 70000}) EXPECT_EQ(AddEdgeFlagSlot(small, bad, 8, symbols), 9);
  EXPECT_EQ(symbols.size(), 1u);
}

}  // namespace
}  // namespace orv::backend
