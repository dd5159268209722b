// The stage's output record whose code field the client gets back as its
// allocation word, the copy shader's field, and a refused allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sc/core/failure.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sv_client_fixture.h"

namespace orv::sc::testing {
namespace {

struct Seen {
  void* word = nullptr;
  std::size_t size = 0;
  bool refuse = false;
  std::vector<uint8_t> block = std::vector<uint8_t>(64);
};
Seen* gSeen = nullptr;

void* AllocWithHandle(void*, std::size_t size, void** word) {
  gSeen->word = static_cast<void*>(word);
  gSeen->size = size;
  return gSeen->refuse ? nullptr : gSeen->block.data();
}

struct CodeMemoryFixture : SvClientFixture {
  Seen seen;
  // One record per slot, big enough for the geometry record.
  std::vector<std::vector<uint64_t>> records = std::vector<std::vector<uint64_t>>(5);
  uint8_t markers[6] = {};

  CodeMemoryFixture() {
    gSeen = &seen;
    handle.allocWithHandle = &AllocWithHandle;
    for (uint32_t slot = 0; slot < 5; ++slot) {
      records[slot].assign(sizeof(ZelvanStageRecord<ZelvanGeometryBlock>) / 8 + 1, 0);
      auto* out = reinterpret_cast<SCCompileOutput*>(records[slot].data());
      out->size = kZelvanGeometryRecordSize;
      out->code = &markers[slot];
      handle.outputSlots[kStageSlotOrder[slot]] = out;
    }
    // The copy shader's code field inside the geometry record: the block
    // follows the host's head, the copy record's head reads as an output.
    uint8_t* copyCode = &markers[5];
    auto* geometry = reinterpret_cast<ZelvanStageRecord<ZelvanGeometryBlock>*>(records[2].data());
    std::memcpy(geometry->stage.copyRecord.head + offsetof(SCCompileOutput, code), &copyCode, sizeof(copyCode));
  }
  ~CodeMemoryFixture() { gSeen = nullptr; }
};

TEST(ShaderCodeMemory, TheStageRecordGivesTheAllocationWord) {
  struct Case {
    int32_t stage;
    int32_t codeFlag;
    uint32_t marker;
  };
  const Case cases[] = {
      {kSCStagePixel, 1, 0},    {kSCStageVertex, 1, 1},   {kSCStageDomain, 1, 1}, {kSCStageGeometry, 1, 2},
      {kSCStageGeometry, 0, 5}, {kSCStageCompute, 1, 3},  {kSCStageHull, 1, 4},
  };
  for (const Case& k : cases) {
    CodeMemoryFixture f;
    MakeSCShaderInfo(f.C(), k.stage);
    void* block = f.handle.AllocateShaderCode(48, f.C(), k.codeFlag);
    EXPECT_EQ(block, f.seen.block.data()) << k.stage;
    EXPECT_EQ(f.seen.word, &f.markers[k.marker]) << k.stage << " " << k.codeFlag;
    EXPECT_EQ(f.seen.size, 48u);
  }
}

TEST(ShaderCodeMemory, ARefusalFailsWithOutOfMemory) {
  CodeMemoryFixture f;
  MakeSCShaderInfo(f.C(), kSCStagePixel);
  f.seen.refuse = true;
  EXPECT_EQ(f.C()->RunArmed([&] { f.handle.AllocateShaderCode(16, f.C(), 1); }), kStatusOutOfMemory);
  // Without the handle's callback the compiler's own allocation serves.
  CodeMemoryFixture g;
  MakeSCShaderInfo(g.C(), kSCStagePixel);
  g.handle.allocWithHandle = nullptr;
  void* block = g.handle.AllocateShaderCode(16, g.C(), 1);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(g.seen.size, 0u);
}

}  // namespace
}  // namespace orv::sc::testing
