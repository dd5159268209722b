// Saturation, index offsets and the hull shader's output offsets.
#include "sc/ilreader/il_literal_patching.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "sc/core/dlist.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

// Checks the literals that hull output patching writes into IR instructions, and the short
// sequences emitted for saturation and index offsets. The tests build their instructions through
// PatchFixture, run the call under test, mostly inside Armed so that a failure comes back as a
// status, and then read the result with LiteralX and Items. LiteralX starts from 0xDEAD, a value
// no test expects, so a source that holds no constant cannot pass as a match.
uint32_t LiteralX(const IRInst* inst, uint32_t i) {
  uint32_t v = 0xDEAD;
  EXPECT_TRUE(SourceConstAt(inst, i, 0, &v));
  return v;
}

// The walk stops at the node whose next is null, so the end node is never cast to an instruction.
// An empty list gives an empty vector.
std::vector<IRInst*> Items(const DList& list) {
  std::vector<IRInst*> out;
  for (DListNode* n = list.First(); n && n->next; n = n->next) out.push_back(static_cast<IRInst*>(n));
  return out;
}

struct PatchFixture : IlBuildFixture {
  IrBuilder build{c};
  PatchFixture() {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    build.SetInsertPoint(body);
  }
  // Both sources start as moves without a constant, so a literal found at source 1 afterwards was
  // put there by the patch.
  IRInst* Add() { return build.Create(IrAddInt, {build.Create(IrMovFloat), build.Create(IrMovFloat)}); }
};

TEST(IlLiteralPatching, HullOutputOffsets) {
  PatchFixture f;
  HullOutputLayout layout;
  layout.declaredOutputs = 8;
  // The stride follows the highest written index, not the eight declared outputs: (3 + 1) x 16 =
  // 64. Three control points then make a patch of 192.
  layout.highestWritten = 3;
  layout.controlPoints = 3;
  layout.outsideFactorsFirst = 2;
  layout.insideFactorsFirst = 6;
  layout.domain = 1;
  layout.strideInst = f.Add();
  layout.patchSizeInst = f.Add();
  IRInst* outside = f.Add();
  IRInst* inside = f.Add();
  IRInst* detached = NewIRInst(IrAddInt, f.c);
  detached->flags[0] &= ~kInstInBlock;  // not a live instruction: left alone
  layout.outsideFactorInsts = {outside, detached};
  layout.insideFactorInsts = {inside};
  ASSERT_EQ(f.Armed([&] { PatchHullOutputLiterals(f.cfg, layout); }), 0);
  EXPECT_EQ(LiteralX(layout.strideInst, 1), 64u);
  EXPECT_EQ(LiteralX(layout.patchSizeInst, 1), 192u);
  // The outside offset is the plain index times 16, 2 x 16, while the inside one below is reduced
  // first.
  EXPECT_EQ(LiteralX(outside, 1), 32u);
  EXPECT_EQ(LiteralX(inside, 1), 48u);  // (6 - 3) x 16
  EXPECT_EQ(detached->GetSourceInst(1), nullptr);
  f.ExpectValid();
}

// Counts from the declarations that overflow 32 bits and domains past the
// table fail instead of patching a wrapped offset.
TEST(IlLiteralPatching, HullOutputOffsetsOutOfRangeFail) {
  // In the first case 2^20 outputs x 16 x 2^10 points is 2^34, although the stride alone still
  // fits. In the second the stride itself is too large.
  struct Case {
    const char* what;
    int32_t outputs, points;
    uint32_t domain;
  } cases[] = {
      {"patch size past 32 bits", 1 << 20, 1 << 10, 0},
      {"stride past 32 bits", std::numeric_limits<int32_t>::max(), 1, 0},
      {"domain 3", 4, 3, 3},
  };
  for (const Case& k : cases) {
    PatchFixture f;
    f.cfg->ilPosition = 77;
    HullOutputLayout layout;
    layout.declaredOutputs = k.outputs;
    layout.controlPoints = k.points;
    layout.domain = k.domain;
    layout.strideInst = f.Add();
    EXPECT_EQ(f.Armed([&] { PatchHullOutputLiterals(f.cfg, layout); }), kStatusInternal) << k.what;
    // The failure value is the IL position set above, which ties the error to an instruction.
    EXPECT_EQ(f.c->failureValue, 77u) << k.what;
  }
}

TEST(IlLiteralPatching, SaturateAndIndexOffsets) {
  PatchFixture f;
  DList list;
  // The returned instruction is the last of the pair: max with 0 first, then min with 1.0
  // (0x3F800000).
  IRInst* min = EmitSaturate(f.cfg, -3, list);
  std::vector<IRInst*> items = Items(list);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Opcode(), IrMaxFloat);
  EXPECT_EQ(items[1], min);
  EXPECT_EQ(min->Opcode(), IrMinFloat);
  EXPECT_EQ(LiteralX(items[0], 2), 0u);
  EXPECT_EQ(LiteralX(min, 2), 0x3F800000u);
  while (DListNode* n = list.First()) n->Unlink();

  // g[r1.y + 3]: shifted, then offset by 12 with wrapping arithmetic.
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  int32_t number = 1;
  uint32_t type = 38;
  // number and type are passed by reference and rewritten: type 38 becomes a type 4 temporary, and
  // the offset 3 is scaled by 4 to 12.
  ASSERT_EQ(f.Armed([&] { OffsetIndexRegister(state, number, type, list, 3, 0x01010101); }), 0);
  items = Items(list);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Opcode(), IrLshlInt);
  EXPECT_EQ(items[1]->Opcode(), IrAddInt);
  // The add reads the shift's temporary -1 and writes a new one, -2, which is the number handed
  // back.
  EXPECT_EQ(items[1]->ops[1].number, -1);
  EXPECT_EQ(items[1]->GetWriteMask(), kWriteY);
  EXPECT_EQ(number, -2);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(LiteralX(items[1], 2), 12u);
  while (DListNode* n = list.First()) n->Unlink();

  number = 1;
  type = 4;
  // With type 4 and offset 0 there is nothing to shift or add, so the register passes through
  // unchanged.
  ASSERT_EQ(f.Armed([&] { OffsetIndexRegister(state, number, type, list, 0, 0); }), 0);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(number, 1);
  type = 38;
  // (-2^31 + 1) x 4 is -2^33 + 4, which leaves 4 in 32 bits.
  ASSERT_EQ(f.Armed([&] { OffsetIndexRegister(state, number, type, list, std::numeric_limits<int32_t>::min() + 1, 0); }), 0);
  items = Items(list);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(LiteralX(items[1], 2), 4u);  // wraps as a 32-bit multiply
}

}  // namespace
}  // namespace orv::sc::testing
