// The Kivo family's single-instruction rewrites: constant-buffer loads
// become constant-cache reads (the base model leaves them), also through
// the per-use folding slot, and products
// with powers of two keep their constant.
#include <gtest/gtest.h>

#include <bit>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_queries.h"
#include "sc/core/options.h"
#include "sc/core/regs/literals.h"
#include "sc/opt/peephole/output_shift.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc {
namespace {

using testing::KivoFixture;

struct PeepholeRig : KivoFixture {
  PeepholeRig() {
    MakeCfg(1);
    cfg->flags[0] |= kCfgLinkedMode | kCfgUseLists;
    body = cfg->NextBlock(cfg->entry);
    build.SetInsertPoint(body);
  }
  Block* body = nullptr;
  IrBuilder build{c};
};

TEST(KivoPeepholes, ACbLoadWithALiteralSlotReadsTheConstantCache) {
  PeepholeRig r;
  const uint32_t slot[] = {9};
  IRInst* index = r.build.Constant(slot);
  index->ops[0].kind = 13;  // K
  IRInst* buffer = r.build.Create(IrOp::IrLoadInterp);
  buffer->ops[0].kind = 65;  // cb
  IRInst* load = r.build.Create(IrOp::IrCbLoad, {buffer, index});
  r.build.LinkSource(load, 2, index, 0);
  IRInst* out = r.build.Create(IrOp::IrExportFloat, {load});
  ASSERT_TRUE(r.Chip()->LowerCbLoadToConstCache(out, load, r.cfg, false));
  EXPECT_TRUE(WritesConstCacheReg(load));
  EXPECT_EQ(load->regInfoWord, 9u);
}

// The per-use folding slot runs the chip steps: under the constant-cache
// option a literal-slot load of buffer 15 (the literal buffer of the later
// chips) is read from that buffer, not buffer 0.
TEST(KivoPeepholes, PerUseFoldingReadsTheLoadsOwnBufferThroughTheCache) {
  PeepholeRig r;
  testing::SetOptionBit(r.c, Option::ConstantCache);
  const uint32_t slot[] = {2};
  IRInst* index = r.build.Constant(slot);
  index->ops[0].kind = 13;  // K
  IRInst* buffer = r.build.Create(IrOp::IrLoadInterp);
  buffer->ops[0].kind = 65;  // cb
  buffer->ops[0].number = 15;
  IRInst* load = r.build.Create(IrOp::IrCbLoad, {buffer, index});
  r.build.LinkSource(load, 2, index, 0);
  IRInst* out = r.build.Create(IrOp::IrExportFloat, {load});
  EXPECT_FALSE(r.Chip()->FoldInstruction(out, -1, load, r.cfg));
  EXPECT_EQ(load->Opcode(), static_cast<uint32_t>(IrOp::IrCbLoad));
  EXPECT_TRUE(r.Chip()->FoldInstruction(out, 1, load, r.cfg));
  IRInst* read = out->GetSourceInst(1);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(WritesConstCacheReg(read));
  EXPECT_EQ(read->regInfoWord, 2u);
  EXPECT_EQ(read->OpWord(kWordConstBuffer), 15u);
}

TEST(KivoPeepholes, ProductsWithPowersOfTwoKeepTheirConstant) {
  PeepholeRig r;
  testing::SetOptionBit(r.c, Option::UseNonIeeeOps);
  const uint32_t quarter[] = {std::bit_cast<uint32_t>(0.25f)};
  IRInst* x = r.build.Create(IrOp::IrLoadInterp);
  IRInst* k = r.build.Constant(quarter, kValueFloat);
  IRInst* mul = r.build.Create(IrOp::IrMulFloat, {x, k});
  IRInst* add = r.build.Create(IrOp::IrAddFloat, {x, x});
  FoldIntoOutputShift(mul, r.c);
  FoldIntoOutputShift(add, r.c);
  EXPECT_EQ(mul->Opcode(), static_cast<uint32_t>(IrOp::IrMulFloat));
  EXPECT_EQ(add->Opcode(), static_cast<uint32_t>(IrOp::IrMovFloat));
  EXPECT_EQ(add->outputShift, 1);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(KivoPeepholes, ALoopBranchReadsTheInvertedCompare) {
  PeepholeRig r;
  const uint32_t minusOne[] = {0xffffffffu};
  IRInst* a = r.build.Create(IrOp::IrLoadInterp);
  IRInst* b = r.build.Create(IrOp::IrLoadInterp);
  IRInst* x = r.build.Create(IrOp::IrSetGTInt, {a, b});
  IRInst* negation = r.build.Create(IrOp::IrSetNEInt, {x, r.build.Constant(minusOne)});
  IRInst* branch = r.build.Create(IrOp::IrCmp1D, {negation});
  ASSERT_TRUE(r.Chip()->FoldInvertedBranchCompare(branch, r.cfg));
  EXPECT_EQ(branch->GetSourceInst(1), x);
  EXPECT_EQ(x->Opcode(), static_cast<uint32_t>(IrOp::IrSetGEInt));
  EXPECT_EQ(x->GetSourceInst(1), b);
  EXPECT_EQ(x->GetSourceInst(2), a);
}

}  // namespace
}  // namespace orv::sc
