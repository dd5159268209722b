// The per-instruction step: removals, rewrites into moves, option 7, the
// level-zero and gradient sample rewrites and dead scratch stores.
#include "sc/opt/vn/tests/vn_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kWriteXY = 0x01010000u;

struct StepFixture : VnFixture {
  explicit StepFixture(bool linked = false) : VnFixture(linked) {
    CapBits(IrOp::IrAddFloat, kCapPure);
    CapBits(IrOp::IrMulFloat, kCapPure);
  }
};

TEST(VnStep, SecondOfTwoEqualAddsGoesAndItsReadersSeeTheFirst) {
  for (const bool option7 : {true, false}) {
    StepFixture f;
    f.Option7(option7);
    IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(10)}, {f.Reg(11)}});
    IRInst* b = f.Op(IrOp::IrAddFloat, f.Reg(2), {{f.Reg(10)}, {f.Reg(11)}});
    IRInst* user = f.Op(IrOp::IrMulFloat, f.Reg(3), {{f.Reg(2)}, {f.Reg(2)}});
    f.Walk();
    EXPECT_TRUE(f.Alive(a));
    EXPECT_EQ(f.Alive(b), !option7) << option7;
    EXPECT_EQ(f.S().counters.removedInstructions, option7 ? 1 : 0);
    EXPECT_EQ(f.S().counters.rewrites, 0);
    // Both forms give the reader the first add's values.
    EXPECT_EQ(f.RecordOf(user)->key->Value(1, 0), f.Vn(a, 0));
  }
}

TEST(VnStep, ARedundantWriteBecomesAMoveAndGoes) {
  StepFixture f;
  f.Option7(true);
  IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(10)}, {f.Reg(11)}});
  IRInst* b = f.Op(IrOp::IrAddFloat, f.Reg(2), {{f.Reg(10)}, {f.Reg(11)}}, kWriteXY);
  IRInst* user = f.Op(IrOp::IrMulFloat, f.Reg(3), {{f.Reg(2)}, {f.Reg(2)}}, kWriteXY);
  f.Walk();
  EXPECT_TRUE(f.Alive(a));
  EXPECT_FALSE(f.Alive(b));
  EXPECT_EQ(b->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(f.S().counters.redundantWrites, 1);
  EXPECT_EQ(f.RecordOf(user)->key->Value(1, 1), f.Vn(a, 1));
}

TEST(VnStep, RedundantWriteWithAnEmptyStackAnswersFalse) {
  StepFixture f;
  f.Option7(true);
  IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(10)}, {f.Reg(11)}});
  CurrentValue* va = CurrentValue::MakeFull(a, f.c);
  f.S().PushScope();
  NumberInstruction(f.cfg, va);
  // The first writer leaves its block and nothing holds its register's value.
  a->RemoveWithUses(f.c);
  IRInst* b = f.Op(IrOp::IrAddFloat, f.Reg(2), {{f.Reg(10)}, {f.Reg(11)}}, kWriteXY);
  CurrentValue* vb = CurrentValue::MakeFull(b, f.c);
  EXPECT_FALSE(NumberInstruction(f.cfg, vb));
  EXPECT_EQ(b->Opcode(), IrOp::IrAddFloat);
  EXPECT_EQ(f.S().counters.redundantWrites, 0);
}

TEST(VnStep, APhiEqualToAnotherBlocksPhiStays) {
  StepFixture f(true);
  f.Option7(true);
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  AddEdge(f.entry, b1);
  AddEdge(b1, b2);
  IRInst* k = f.Literal({F(1.0f)});
  IRInst* k2 = f.Literal({F(2.0f)});
  IRInst* phis[2];
  Block* blocks[2] = {b1, b2};
  for (int i = 0; i < 2; ++i) {
    f.build.SetInsertPoint(blocks[i]);
    phis[i] = f.build.Create(IrOp::IrPhi);
    f.build.AppendSource(phis[i], k);
    f.build.AppendSource(phis[i], k2);
  }
  f.Walk();
  EXPECT_TRUE(f.Alive(phis[0]));
  EXPECT_TRUE(f.Alive(phis[1]));
  EXPECT_EQ(f.S().counters.removedPhis, 0);
}

TEST(VnStep, LinkedInstructionsWithUsersAreNotRemoved) {
  StepFixture f(true);
  f.Option7(true);
  IRInst* k = f.Literal({F(1.0f)});
  IRInst* a = f.build.Create(IrOp::IrAddFloat, {k, k});
  IRInst* b = f.build.Create(IrOp::IrAddFloat, {k, k});
  IRInst* user = f.build.Create(IrOp::IrMulFloat, {b, b});
  f.Walk();
  EXPECT_TRUE(f.Alive(a));
  EXPECT_TRUE(f.Alive(b)) << "its user still links to it";
  EXPECT_EQ(f.Vn(user, 0) != 0, true);
  EXPECT_EQ(f.RecordOf(user)->key->Value(1, 0), f.Vn(a, 0));
  f.ExpectValidUseCounts();
}

// No back end has an instruction for the division placeholders: both
// numbering steps leave the general expansion (source 3) under option 7, and
// without it the placeholder is numbered as it stands.
TEST(VnStep, DivisionPlaceholdersBecomeAMoveOfTheirExpansion) {
  for (const uint32_t opcode : {IrOp::IrUDivPreVn, IrOp::IrUModPreVn}) {
    for (const bool option7 : {true, false}) {
      for (const bool inScope : {false, true}) {
        SCOPED_TRACE(std::to_string(opcode) + (option7 ? " option 7" : "") + (inScope ? " in scope" : " step"));
        StepFixture f;
        f.Option7(option7);
        IRInst* d = f.Op(opcode, f.Reg(1), {{f.Reg(10)}, {f.Reg(11)}, {f.Reg(12)}});
        if (inScope) {
          f.S().PushScope();
          CurrentValue* own = nullptr;
          f.S().NumberInScope(d, f.c, &own);
          f.S().PopScope();
        } else {
          f.Walk();
        }
        EXPECT_EQ(d->Opcode(), option7 ? static_cast<uint32_t>(IrOp::IrMovFloat) : opcode);
        EXPECT_EQ(d->GetOperandReg(1), option7 ? f.Reg(12) : f.Reg(10));
      }
    }
  }
}

TEST(VnStep, ZeroLodSampleBecomesTheLevelZeroSample) {
  struct LodCase {
    uint32_t lod;
    uint32_t opcode;
    uint32_t expected;
  };
  const LodCase cases[] = {
      {0x80000000u, IrOp::IrSampleL, IrOp::IrSampleLZ},
      {0x00000000u, IrOp::IrSampleL, IrOp::IrSampleLZ},
      {F(1.0f), IrOp::IrSampleL, IrOp::IrSampleL},
      {0x80000000u, IrOp::IrAddFloat, IrOp::IrAddFloat},
  };
  for (const LodCase& k : cases) {
    StepFixture f(true);
    f.c->chip->GetOpcodeCapTable()[IrOp::IrSampleLZ].words[3] = 1;
    IRInst* coord = f.Literal({F(0.25f), F(0.5f), F(0.0f), k.lod});
    IRInst* s = f.build.Create(k.opcode, {coord});
    f.Walk();
    CurrentValue* v = f.RecordOf(s);
    EXPECT_EQ(f.S().DropZeroLod(*v), k.expected != k.opcode) << k.lod;
    EXPECT_EQ(s->Opcode(), k.expected) << k.lod;
    if (k.expected != k.opcode) {
      EXPECT_EQ(s->GetOperandSwizzleByte(1, 3), 4u);
    }
  }
}

TEST(VnStep, GradientSampleFedByItsOwnDerivativesLosesThem) {
  for (const bool own : {true, false}) {
    StepFixture f(true);
    IRInst* xy = f.Literal({F(0.25f), F(0.5f)});
    IRInst* coord = f.build.Create(IrOp::IrMulFloat, {xy, xy});
    IRInst* other = f.build.Create(IrOp::IrAddFloat, {xy, xy});
    IRInst* dx = f.build.Create(IrOp::IrDsx, {coord});
    IRInst* dy = f.build.Create(IrOp::IrDsy, {own ? coord : other});
    IRInst* s = f.build.Create(IrOp::IrSampleG, {coord, dx, dy});
    const int32_t before = s->sourceCount;
    f.Walk();
    f.RecordOf(s)->RewriteGradientSample();
    EXPECT_EQ(s->Opcode(), own ? IrOp::IrFetchTextureMap : IrOp::IrSampleG);
    EXPECT_EQ(s->sourceCount, own ? before - 2 : before);
    EXPECT_EQ(s->GetSourceInst(1), coord);
  }
}

TEST(VnStep, GradientsOfInputsGiveAnExplicitLevelSample) {
  // Gradients read from an interpolated input need a level computed from
  // them (option 120); derivatives of other values, or the option off,
  // leave the sample alone.
  struct Row {
    bool option, fromInput;
    bool rewritten;
  };
  for (const Row& row : {Row{true, true, true}, Row{false, true, false}, Row{true, false, false}}) {
    StepFixture f;
    f.Option7(true);
    SetOption(f.c, Option::SampleGExpand, row.option);
    f.Literal({F(0.25f), F(0.5f), F(0.75f), F(1.0f)});
    f.Op(IrOp::IrLoadInterp, f.Reg(1), {});
    f.Op(IrOp::IrMovFloat, f.Reg(5), {{f.Reg(1)}});
    IRInst* h = row.fromInput ? f.Op(IrOp::IrLoadInterp, f.Reg(2), {})
                              : f.Op(IrOp::IrDsx, f.Reg(2), {{f.Reg(1)}});
    IRInst* v = f.Op(IrOp::IrDsy, f.Reg(3), {{f.Reg(5)}});
    IRInst* s = f.Op(IrOp::IrSampleG, f.Reg(4), {{f.Reg(5)}, {f.Reg(2)}, {f.Reg(3)}});
    f.Walk();
    ASSERT_NE(f.RecordOf(s), nullptr);
    f.RecordOf(s)->RewriteGradientSample();
    IRInst* last = s;
    for (IRInst* i = f.entry->NextInst(s); i && i->Opcode() != IrOp::IrExit; i = f.entry->NextInst(i)) last = i;
    EXPECT_EQ(last->Opcode(), row.rewritten ? IrOp::IrSampleL : IrOp::IrSampleG) << row.option << row.fromInput;
    // The explicit-level sample writes the sample's register.
    EXPECT_EQ(last->GetOperandReg(0), s->GetOperandReg(0));
    EXPECT_EQ(s->Opcode(), IrOp::IrSampleG);
    (void)h;
    (void)v;
  }
}

// Input declarations that differ only in the register they declare (two
// barycentric registers, two temporaries) are two values; one register
// declared twice is one.
TEST(VnStep, InputDeclarationsAreOneValueOnlyForTheSameRegister) {
  for (const uint32_t kind : {0u, 104u}) {
    for (const bool same : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << (same ? ", one register" : ", two registers"));
      StepFixture f;
      VRegInfo* a = VregFindOrCreate(f.c, kind, 0, 0);
      VRegInfo* b = same ? a : VregFindOrCreate(f.c, kind, 5, 0);
      IRInst* da = f.Op(IrOp::IrLoadInterp, a, {});
      IRInst* db = f.Op(IrOp::IrLoadInterp, b, {});
      IRInst* ra = f.Op(IrOp::IrMovFloat, f.Reg(10), {{a}});
      IRInst* rb = f.Op(IrOp::IrMovFloat, f.Reg(11), {{b}});
      f.Walk();
      EXPECT_TRUE(f.Alive(da));
      if (!same) {
        EXPECT_TRUE(f.Alive(db));
      }
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (same) {
          EXPECT_EQ(f.Vn(ra, ch), f.Vn(rb, ch)) << ch;
        } else {
          EXPECT_NE(f.Vn(da, ch), f.Vn(db, ch)) << ch;
          EXPECT_NE(f.Vn(ra, ch), f.Vn(rb, ch)) << ch;
        }
      }
    }
  }
}

TEST(VnStep, ScratchStoresGoOnlyWhenNoLoadIsReadInTheWholeWalk) {
  for (const bool loaded : {true, false}) {
    StepFixture f;
    f.Option7(true);
    // The buffer's store sits in the entry block, before any load.
    IRInst* store = f.Op(IrOp::IrScratchStore, f.Reg(20), {{f.Reg(10)}, {f.Reg(11)}});
    store->flags[0] |= 0x02;
    store->ops[0].kind = vnkind::kSmb;
    Block* later = f.Plain();
    AddEdge(f.entry, later);
    f.build.SetInsertPoint(later);
    f.Op(IrOp::IrScratchLoad, f.Reg(5), {{f.Reg(20)}, {f.Reg(11)}});
    if (loaded) f.Op(IrOp::IrAddFloat, f.Reg(6), {{f.Reg(5)}, {f.Reg(5)}});
    f.Walk();
    EXPECT_TRUE(f.Alive(store)) << "kept while the walk runs";
    DropDeadScratchStores(f.cfg);
    EXPECT_EQ(f.Alive(store), loaded);
  }
}

}  // namespace
}  // namespace orv::sc::testing
