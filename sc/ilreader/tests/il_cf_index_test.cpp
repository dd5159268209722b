// CF_INDEX loads from IL sources.
#include "sc/ilreader/il_cf_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/dlist.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

// Unlinks a node before storing it, since the loop ends only once First() finds the list empty.
// The list can then take the next emission, and the nodes live on through the returned pointers.
// The cast relies on the list holding nothing but instructions.
std::vector<IRInst*> Take(DList& list) {
  std::vector<IRInst*> out;
  while (DListNode* n = list.First()) {
    n->Unlink();
    out.push_back(static_cast<IRInst*>(n));
  }
  return out;
}

TEST(IlCfIndex, ThroughTheAddressRegisterOrDirect) {
  IlBuildFixture f;
  DList list;
  // r5 read in z (the x selector of the modifier).
  const uint32_t src[2] = {il::IlOperandToken(4, 5) | 1u << 22, 0x3212};
  ASSERT_EQ(f.Armed([&] { EmitSetCfIndex(f.cfg, src, list); }), 0);
  std::vector<IRInst*> made = Take(list);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->Opcode(), IrOp::IrProjection);
  EXPECT_EQ(made[0]->ops[0].kind, 94u);
  EXPECT_EQ(made[0]->ops[1].number, 5);
  EXPECT_EQ(made[0]->ops[1].kind, RegKindForILType(f.c, 4));
  // The lowest selector of 0x3212 is 2 (z), and it is repeated in all four bytes of the swizzle.
  EXPECT_EQ(made[0]->GetOperandSwizzle(1), 0x02020202u);
  EXPECT_EQ(made[1]->Opcode(), IrOp::IrSetCFIndex);
  EXPECT_EQ(made[1]->ops[0].kind, 93u);
  EXPECT_EQ(made[1]->ops[0].number, 1);
  EXPECT_EQ(made[1]->ops[1].kind, 94u);

  // With a scalar back end the index register is read directly, so the projection into the kind 94
  // register disappears and one instruction remains.
  static_cast<TestChip*>(f.c->chip)->config.scalarBackEnd = true;
  ASSERT_EQ(f.Armed([&] { EmitSetCfIndex(f.cfg, src, list); }), 0);
  made = Take(list);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->Opcode(), IrOp::IrSetCFIndex);
  EXPECT_EQ(made[0]->ops[1].number, 5);
  EXPECT_EQ(made[0]->GetOperandSwizzle(1), 0x02020202u);
  EXPECT_EQ(MakeCfIndexLoad(f.cfg, 5, 0, 2, 3).second, nullptr);

  // A constant selector names no channel.
  const uint32_t zero[2] = {il::IlOperandToken(4, 5) | 1u << 22, 0x3214};
  EXPECT_EQ(f.Armed([&] { EmitSetCfIndex(f.cfg, zero, list); }), kStatusInternal);
  // The refusal has to come before anything is appended, or the caller would be left with half a
  // load.
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
}  // namespace orv::sc::testing
