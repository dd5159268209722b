// Ondrel's interpolation: one instruction per channel chained into its
// destination, pixel inputs interpolated at their readers, the
// primitive-centre input by its descriptor mode, and evaluations without
// their definitions refused. The IR validator runs after every pass.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kInterpBaryKind = 104;

void ExpectInterpIrValid(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

struct InterpRig : OndrelFixture {
  InterpRig() {
    MakeCfg(1);
    body = cfg->NextBlock(cfg->entry);
  }
  Block* body = nullptr;

  std::vector<IRInst*> Placed(uint32_t op) const {
    std::vector<IRInst*> out;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) out.push_back(i);
    return out;
  }
  // An input declaration of the special format with interpolation flags
  // `flags`, writing all channels of a fresh register.
  IRInst* Input(uint32_t flags) {
    IrBuilder build(c);
    build.SetInsertPoint(cfg->entry);
    IRInst* d = build.Create(IrOp::IrLoadInterp);
    build.SetResult(d, FreshTemporary(c), kWriteAll);
    d->OpWord(kWordFormat) = 23;
    d->OpWord(kWordAux) = flags;
    return d;
  }
};

TEST(OndrelInterpolation, OneChainedInstructionPerChannel) {
  const struct {
    bool flat;
    uint32_t mask;
    std::vector<uint32_t> ops;
    std::vector<uint32_t> channels;
  } cases[] = {
      {true, 0x00010001, {IrOp::IrInterpLoadP0, IrOp::IrInterpLoadP0}, {1, 3}},
      {false, 0x00000100, {IrOp::IrInterpXY, IrOp::IrInterpZW, IrOp::IrInterpZW}, {0, 2, 3}},
      {false, 0x01010001, {IrOp::IrInterpXY}, {1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mask);
    InterpRig r;
    IRInst* d = r.Input(k.flat ? 0x4 : 0x8);
    VRegInfo* in = d->ops[0].reg;
    VRegInfo* bary = VregFindOrCreate(r.c, kInterpBaryKind, 5, 0);
    VRegInfo* dst = FreshTemporary(r.c);
    IRInst* last = nullptr;
    ASSERT_EQ(r.Status([&] {
      last = r.Chip()->EmitInterpolation(dst, in, k.flat ? nullptr : bary, k.mask, k.flat, true, r.body, nullptr);
    }), 0);
    std::vector<IRInst*> made;
    for (IRInst* i = r.body->FirstInst(); i; i = r.body->NextInst(i)) made.push_back(i);
    ASSERT_EQ(made.size(), k.ops.size());
    EXPECT_EQ(last, made.back());
    for (size_t n = 0; n < made.size(); ++n) {
      IRInst* i = made[n];
      EXPECT_EQ(i->Opcode(), k.ops[n]);
      EXPECT_EQ(i->ops[0].reg, dst);
      EXPECT_EQ(i->GetWriteMask(), WithChannelByte(kWriteNone, k.channels[n], kMaskWrite));
      EXPECT_EQ(i->GetOperandReg(1), in);
      EXPECT_EQ(i->GetOperandSwizzle(1), k.channels[n] * 0x01010101u);
      EXPECT_TRUE(i->flags[0] & kInstTracked);
      if (!k.flat) {
        EXPECT_EQ(i->GetOperandReg(2), bary);
        EXPECT_EQ(i->GetOperandSwizzle(2), 0x01010100u);
      }
      // Every one after the first keeps what the earlier ones wrote.
      EXPECT_EQ(i->GetOperandReg(static_cast<uint32_t>(i->sourceCount)) == dst, n > 0);
    }
    ExpectInterpIrValid(r.cfg, "EmitInterpolation");
  }
}

// Each reader of a special-format input reads a value interpolated just
// before it, for the channels it reads, at the mode's barycentric register;
// an evaluation keeps reading the input.
TEST(OndrelInterpolation, InputsAreInterpolatedAtTheirReaders) {
  InterpRig r;
  IRInst* d = r.Input(0x8);  // linear, centre: mode 5
  VRegInfo* in = d->ops[0].reg;
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* reader = build.Create(IrOp::IrAddFloat, FreshTemporary(r.c), kWriteAll,
                                {{in, 0x00000100}, {in, 0x00000100}});
  IRInst* evaluation = build.Create(IrOp::IrEvalCentroid, FreshTemporary(r.c), kWriteAll, {{in, kIdentitySwizzle}});
  ASSERT_EQ(r.Status([&] { r.Chip()->PrepareOutputs(r.c); }), 0);
  ExpectInterpIrValid(r.cfg, "PrepareOutputs");
  EXPECT_EQ(evaluation->GetOperandReg(1), in);
  VRegInfo* v = reader->GetOperandReg(1);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v, in);
  const std::vector<IRInst*> xy = r.Placed(IrOp::IrInterpXY);
  // One value per source: x and y for each.
  ASSERT_EQ(xy.size(), 4u);
  for (IRInst* i : xy) {
    EXPECT_EQ(i->GetOperandReg(1), in);
    ASSERT_NE(i->GetOperandReg(2), nullptr);
    EXPECT_EQ(i->GetOperandReg(2)->kind, kInterpBaryKind);
    EXPECT_EQ(i->GetOperandReg(2)->number, GetOndrelBarycentricIndex(true, false, false));
    EXPECT_EQ(i->block, r.body);
  }
  EXPECT_TRUE(r.Placed(IrOp::IrInterpZW).empty());
}

// The primitive-centre input: channels z and w interpolated at the mode's
// barycentric register in the entry block (tracked), then moved to x and y.
TEST(OndrelInterpolation, PrimitiveCentreFollowsItsDescriptorMode) {
  const struct {
    int32_t mode;
    int32_t bary;
  } cases[] = {{0, 1}, {2, 4}, {3, 5}, {1, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    InterpRig r;
    r.Scalar().primitiveInterpolation = k.mode;
    VRegInfo* primc = VregFindOrCreate(r.c, 39, 0, 0);
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* reader = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{primc, kIdentitySwizzle}});
    ASSERT_EQ(r.Status([&] { r.Chip()->FinishStageTranslation(1, r.c); }), 0);
    ExpectInterpIrValid(r.cfg, "FinishStageTranslation");
    VRegInfo* t = reader->GetOperandReg(1);
    ASSERT_NE(t, primc);
    const std::vector<IRInst*> zw = r.Placed(IrOp::IrInterpZW);
    ASSERT_EQ(zw.size(), 2u);
    for (IRInst* i : zw) {
      EXPECT_EQ(i->block, r.cfg->entry);
      EXPECT_EQ(i->ops[0].reg, t);
      EXPECT_EQ(i->GetOperandReg(1), primc);
      EXPECT_EQ(i->GetOperandReg(2)->number, k.bary);
      EXPECT_TRUE(i->flags[0] & kInstTracked);
    }
  }
}

// An evaluation at an offset whose input and offset have no definitions
// cannot be lowered: the compile fails with 13.
TEST(OndrelInterpolation, EvaluationWithoutDefinitionsFails) {
  InterpRig r;
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* e = build.Create(IrOp::IrEvalSnapped, FreshTemporary(r.c), kWriteAll,
                           {{FreshTemporary(r.c), kIdentitySwizzle}, {FreshTemporary(r.c), 0x00000100}});
  r.Chip()->PushOutputRecord(e->id);
  EXPECT_EQ(r.Status([&] { r.Chip()->LowerEvaluateAt(e); }), kStatusInternal);
}

// Inputs read from other primitives' parameters: the rows come from LDS
// (row 0 alone for a flat input, combined by no multiply-add), addressed
// through the indexed register the input comes from; without one the
// compile fails with 13.
TEST(OndrelInterpolation, EvaluationsOfParametersReadTheirRowsFromLds) {
  const struct {
    bool flat;
    bool indexed;
    int32_t reads, combines;
  } cases[] = {{false, true, 12, 2}, {true, true, 4, 0}, {false, false, 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "flat " << k.flat << " indexed " << k.indexed);
    InterpRig r;
    IrBuilder build(r.c);
    // The pixel-input declaration the evaluation's flatness comes from.
    IRInst* decl = r.Input(k.flat ? 0x4 : 0x0);
    VRegInfo* declared = decl->ops[0].reg;
    declared->AddDef(decl, r.c);
    r.cfg->inputLayout.declaredKind = declared->kind;
    r.cfg->inputLayout.declared[0] = {declared->number, declared->number};
    build.SetInsertPoint(r.body);
    VRegInfo* index = FreshTemporary(r.c);
    IRInst* indexDef = build.Create(IrOp::IrMovFloat);
    build.SetResult(indexDef, index, kWriteAll);
    SetSourceLiteralInt(indexDef, r.cfg, 1, 2, 2, 2, 2);
    VRegInfo* source = index;
    if (k.indexed) {
      source = VregFindOrCreate(r.c, 62, 0, 0);
      IRInst* tbi = build.Create(IrOp::IrMovFloat, source, kWriteAll, {{index, 0}});
      source->AddDef(tbi, r.c);
    }
    VRegInfo* in = FreshTemporary(r.c);
    IRInst* inDef = build.Create(IrOp::IrMovFloat, in, kWriteAll, {{source, kIdentitySwizzle}});
    in->AddDef(inDef, r.c);
    IRInst* e = build.Create(IrOp::IrEvalCentroid, FreshTemporary(r.c), kWriteAll, {{in, kIdentitySwizzle}});
    r.Chip()->PushOutputRecord(e->id);
    const int32_t status = r.Status([&] { r.Chip()->PrepareOutputs(r.c); });
    if (!k.indexed) {
      EXPECT_EQ(status, kStatusInternal);
      continue;
    }
    ASSERT_EQ(status, 0);
    ExpectInterpIrValid(r.cfg, "PrepareOutputs");
    EXPECT_EQ(static_cast<int32_t>(r.Placed(IrOp::IrLDSRead).size()), k.reads);
    EXPECT_EQ(static_cast<int32_t>(r.Placed(IrOp::IrMulAddIEEE).size()), k.combines);
    // The value the rows make is the evaluation's last source.
    VRegInfo* value = e->GetOperandReg(static_cast<uint32_t>(e->sourceCount));
    ASSERT_NE(value, nullptr);
    const std::vector<IRInst*> made = r.Placed(k.flat ? IrOp::IrLDSRead : IrOp::IrMulAddIEEE);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back()->ops[0].reg, value);
  }
}

}  // namespace
}  // namespace orv::sc::testing
