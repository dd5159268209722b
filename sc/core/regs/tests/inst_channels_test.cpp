/*
 * Checks the queries and rewrites that look at an instruction's write mask together with its
 * source swizzles. Operand 0 carries the mask and the later operands carry swizzles, whose
 * selectors are judged against the mask of the instruction that defines the source. The last test
 * covers masking channels that repeat another channel's work.
 */
#include "sc/core/regs/inst_channels.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

TEST(InstChannels, ResultMaskQueries) {
  CfgFixture f;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  a->ops[0].swizzle = PackChannels(0, 1, 2, 1);  // x written, z kept as 0.0
  EXPECT_TRUE(WritesChannel(a, 0));
  EXPECT_FALSE(WritesChannel(a, 1));
  // A channel kept as a constant counts as written here and in the total below.
  EXPECT_TRUE(WritesChannel(a, 2));
  EXPECT_FALSE(WritesChannel(a, 4));
  EXPECT_EQ(NumWrittenChannels(a), 2u);
  EXPECT_FALSE(WritesW(a));
  EXPECT_TRUE(HasMaskedChannel(a));
  a->ops[0].swizzle = PackChannels(1, 1, 1, 0);
  EXPECT_TRUE(WritesSingleChannel(a));
  EXPECT_TRUE(WritesW(a));
  a->ops[1].swizzle = PackChannels(0, 4, 2, 3);
  EXPECT_TRUE(HasIdentitySwizzle(a, 1));

  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* c = NewIRInst(IrOp::IrAddFloat, f.c);
  b->ops[0].swizzle = PackChannels(0, 0, 1, 1);
  c->ops[0].swizzle = PackChannels(1, 1, 0, 1);
  // Bytes of c other than 1 replace those of b: (0, 0, 1, 1) overlaid with (1, 1, 0, 1) gives (0,
  // 0, 0, 1).
  SetOverlaidWriteMask(a, b, c);
  EXPECT_EQ(a->GetWriteMask(), PackChannels(0, 0, 0, 1));
}

TEST(InstChannels, SourcesAgainstTheirDefinitions) {
  CfgFixture f;
  IRInst* def = NewIRInst(IrOp::IrAddFloat, f.c);
  def->ops[0].swizzle = PackChannels(0, 1, 0, 1);
  IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
  user->SetOperandSource(1, def, f.c);
  // def writes x and z, and the used selectors 0 and 2 name just those; the 4 is ignored.
  user->ops[1].swizzle = PackChannels(0, 2, 4, 0);
  EXPECT_TRUE(SourceSelectsWrittenChannels(user, 1));
  EXPECT_FALSE(SourceSelectsMaskedChannels(user, 1));
  user->ops[1].swizzle = PackChannels(1, 4, 3, 3);
  EXPECT_TRUE(SourceSelectsMaskedChannels(user, 1));
  EXPECT_FALSE(SourceSelectsWrittenChannels(user, 1));

  // Writing a channel another instruction masks is a conflict.
  user->ops[0].swizzle = PackChannels(1, 0, 1, 1);
  EXPECT_TRUE(WriteMaskConflicts(user, def));
  user->ops[0].swizzle = PackChannels(0, 1, 1, 1);
  EXPECT_FALSE(WriteMaskConflicts(user, def));

  user->ops[2].swizzle = kIdentitySwizzle;
  user->ops[1].swizzle = kIdentitySwizzle;
  // With x alone written, positions y, z and w of both sources become 4.
  RestrictSourcesToWritten(user);
  EXPECT_EQ(user->GetOperandSwizzle(1), PackChannels(0, 4, 4, 4));
  EXPECT_EQ(user->GetOperandSwizzle(2), PackChannels(0, 4, 4, 4));
}

TEST(InstChannels, DuplicateChannelsAreMasked) {
  CfgFixture f;
  IRInst* k = NewIRInst(IrOp::IrLoadConst, f.c);
  SetConstComponent(k, 0, 3, 5);
  SetConstComponent(k, 1, 3, 7);
  SetConstComponent(k, 2, 3, 5);
  IRInst* t = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->SetOperandSource(1, k, f.c);
  inst->SetOperandSource(2, t, f.c);
  inst->ops[0].swizzle = PackChannels(0, 0, 0, 0);
  inst->ops[1].swizzle = PackChannels(0, 1, 2, 0);  // 5, 7, 5, 5
  inst->ops[2].swizzle = PackChannels(3, 3, 3, 1);  // t.w, t.w, t.w, t.y
  // Constants compare by value, other sources by selector. z has 5 and t.w like x, so it is masked
  // and its selectors become 4; w also has 5 but reads t.y, so it stays.
  MaskDuplicateChannels(inst);
  // z computes what x does; w reads another channel of t.
  EXPECT_EQ(inst->GetWriteMask(), PackChannels(0, 0, 1, 0));
  EXPECT_EQ(inst->GetOperandSwizzle(1), PackChannels(0, 1, 4, 0));
  EXPECT_EQ(inst->GetOperandSwizzle(2), PackChannels(3, 3, 4, 1));
}

}  // namespace
}  // namespace orv::sc
