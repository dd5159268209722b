/*
 * Checks how a builder places, links and fills instructions, and runs ValidateIR over the result
 * in several cases. Control starts at an insertion point: once one is set, created instructions
 * land in its block, and linking their sources updates the use counts and use lists kept on the
 * definitions. The fixture builds the chain entry, body, exit with linked mode and use lists on,
 * so that tests can read those counts directly. The register test clears the flags before it
 * creates an instruction and works with registers instead.
 */
#include "sc/core/ir_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"

namespace orv::sc {
namespace {

struct Fixture : testing::CfgFixture {
  IrBuilder build{c};
  Block* body;
  Fixture() {
    // The flags are set before a test creates its first instruction, because the mode decides how
    // uses are recorded from then on.
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
  }
  // Follows NextInst until it returns null. The entry and exit markers do not appear in the
  // answer, so tests can compare it with just the instructions they made.
  std::vector<IRInst*> Order(const Block* b) const {
    std::vector<IRInst*> all;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) all.push_back(i);
    return all;
  }
};

TEST(IrBuilder, InsertionPointsKeepCreationOrder) {
  Fixture f;
  f.cfg->ilPosition = 7;
  f.build.SetInsertPoint(f.body);
  IRInst* first = f.build.Create(IrOp::IrMovFloat);
  IRInst* last = f.build.Create(IrOp::IrMovFloat);
  f.build.SetInsertBefore(last);
  IRInst* before = f.build.Create(IrOp::IrMovFloat);
  // Inserting after a point moves the point along: after2 lands behind after1, not between first
  // and after1. As before already stands in front of last, the order becomes first, after1,
  // after2, before, last.
  f.build.SetInsertAfter(first);
  IRInst* after1 = f.build.Create(IrOp::IrMovFloat);
  IRInst* after2 = f.build.Create(IrOp::IrMovFloat);
  EXPECT_EQ(f.Order(f.body), (std::vector<IRInst*>{first, after1, after2, before, last}));
  EXPECT_EQ(f.build.InsertBlock(), f.body);
  for (IRInst* i : f.Order(f.body)) {
    EXPECT_EQ(i->block, f.body);
    EXPECT_EQ(i->ilPosition, 7);
  }
  f.build.ClearInsertPoint();
  IRInst* loose = f.build.Create(IrOp::IrMovFloat);
  EXPECT_EQ(loose->block, nullptr);
  EXPECT_EQ(loose->previous, nullptr);
}

TEST(IrBuilder, SourceLinksAreTrackedThroughRelinks) {
  Fixture f;
  f.build.SetInsertPoint(f.body);
  const uint32_t values[] = {5, 6};
  IRInst* k = f.build.Constant(values);
  IRInst* x = f.build.Create(IrOp::IrMovFloat, {k});
  IRInst* sum = f.build.Create(IrOp::IrAddFloat, {x, x});
  EXPECT_EQ(x->UseCount(f.cfg), 2);
  EXPECT_EQ(UseListCount(x), 2u);
  // Without a swizzle the operand keeps the opcode's own.
  EXPECT_EQ(sum->GetOperandSwizzle(2), kIdentitySwizzle);
  // Moving operand 2 from x to k gives one use of x back, from 2 to 1, and adds a second to k,
  // which x already reads.
  f.build.LinkSource(sum, 2, k, 0x00000000);
  EXPECT_EQ(x->UseCount(f.cfg), 1);
  EXPECT_EQ(k->UseCount(f.cfg), 2);
  EXPECT_EQ(sum->GetOperandSwizzle(2), 0u);
  f.build.SetModifiers(sum, 1, true, false);
  EXPECT_TRUE(sum->GetOperandNeg(1));
  EXPECT_FALSE(sum->GetOperandAbs(1));
  // The last value fills the channels past the values given.
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(GetConstComponent(k, c), c == 0 ? 5u : 6u) << c;
  EXPECT_EQ(k->knownBits, 0xf);
  const IrReport report = ValidateIR(*f.cfg, {.ssa = true});
  EXPECT_TRUE(report.Ok()) << report.Text();
}

TEST(IrBuilder, PhiSourcesGrowOnePerPredecessor) {
  Fixture f;
  f.build.SetInsertPoint(f.entry);
  IRInst* a = f.build.Create(IrOp::IrMovFloat);
  f.build.SetInsertPoint(f.body);
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.AppendSource(phi, a);
  // A new phi has no sources, so the first one appended becomes operand 1. body has entry as its
  // single predecessor, which makes one source the number ValidateIR accepts.
  EXPECT_EQ(phi->sourceCount, 1);
  EXPECT_EQ(phi->GetSourceInst(1), a);
  EXPECT_EQ(a->UseCount(f.cfg), 1);
  EXPECT_TRUE(ValidateIR(*f.cfg).Ok());
}

// A literal operand reads a constant definition from the literal tables,
// made once and shared by later requests for the same values.
TEST(IrBuilder, LiteralSourcesShareOneDefinition) {
  Fixture f;
  f.build.SetInsertPoint(f.body);
  IRInst* first = f.build.Create(IrOp::IrAddInt, {f.build.Create(IrOp::IrMovFloat), f.build.Create(IrOp::IrMovFloat)});
  IRInst* second = f.build.Create(IrOp::IrAddInt, {f.build.Create(IrOp::IrMovFloat), f.build.Create(IrOp::IrMovFloat)});
  const TypedValue values[4] = {{kValueInt, 7}, {kValueInt, 9}, {kValueInt, 7}, {kValueInt, 9}};
  f.build.SetSourceLiteral(first, 2, values);
  f.build.SetSourceLiteral(second, 1, values);
  // The values alternate, so even channels must read 7 and odd ones 9; swapped channels would show
  // up here.
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t v = 0;
    EXPECT_TRUE(SourceConstAt(first, 2, c, &v)) << c;
    EXPECT_EQ(v, c % 2 ? 9u : 7u) << c;
  }
  IRInst* literal = first->GetSourceInst(2);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(second->GetSourceInst(1), literal);
  EXPECT_EQ(literal->UseCount(f.cfg), 2);
  const IrReport report = ValidateIR(*f.cfg);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

TEST(IrBuilder, RegisterFormSetsResultAndSourceRegisters) {
  Fixture f;
  // Outside linked mode an operand names a register instead of the defining instruction.
  f.cfg->flags[0] = 0;
  VRegInfo* d = VregFindOrCreate(f.c, 0, 1, 0);
  VRegInfo* s = VregFindOrCreate(f.c, 0, 2, 0);
  f.build.SetInsertPoint(f.body);
  // The mask 0x01000000 leaves out channel w. The second source comes without a swizzle and must
  // end up with the identity.
  IRInst* add = f.build.Create(IrOp::IrAddFloat, d, 0x01000000, {{s, 0x00000000}, {s}});
  EXPECT_EQ(add->GetOperandReg(0), d);
  EXPECT_EQ(add->GetWriteMask(), 0x01000000u);
  EXPECT_EQ(add->GetOperandNum(0), d->Number());
  EXPECT_EQ(add->GetOperandReg(1), s);
  EXPECT_EQ(add->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(add->GetOperandSwizzle(2), kIdentitySwizzle);
  f.build.SetResultLocation(add, 9, 13);
  EXPECT_EQ(add->ops[0].number, 9);
  EXPECT_EQ(add->ops[0].kind, 13u);
  f.build.SetWriteMask(add, kWriteAll);
  EXPECT_EQ(add->GetWriteMask(), kWriteAll);
}

}  // namespace
}  // namespace orv::sc
