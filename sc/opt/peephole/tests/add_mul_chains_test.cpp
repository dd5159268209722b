// Two add (or product) chains holding the same pair of values end reading
// one instruction that computes the pair; chains whose pair differs in
// swizzle, negate or absolute value stay. The inputs are small powers of
// two and zeros, so that regrouping rounds nothing: the exports stay the
// same, under IEEE and legacy products alike.
#include "sc/opt/peephole/add_mul_chains.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/core/cfg/dominator.h"
#include "sc/core/ir_queries.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/peephole/chip_peepholes.h"
#include "sc/opt/peephole/tests/temp_results.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kChainReadYYYY = 0x01010101;

enum class Shape {
  OneSided,        // x = c + (a + b), y = b + (c + a): y reads a + b
  OneSidedMul,     // the same as products, with negates to carry over
  BothSides,       // x = c + (a + b), y = a + (c + d): both regroup, share a + c
  BothSidesMul,    // the same as products
  SharedLater,     // y = b + (d + a) before a + b: a + b rises to be read
  LaterBlock,      // the same with a + b in the next block
  PinnedLater,     // a + b may not move: y's inner serves x instead
  AbsOnChain,      // y = b + |d + a|: y's values are not b, d and a
  OtherSwizzle,    // y = b + (d + a.yyyy): a + b is not y's pair
  OtherNegate,     // y = b + (d + -a)
  OtherNegateMul,  // y = b * (d * -a): a product regroups, the sign moves
  OtherAbs,        // y = b + (d + |a|)
  ClampedInner,    // x's inner clamps: no chain
  SingleUses,      // one chain, every value read once
};

struct ChainProgram : OptFixture {
  IRInst *a, *b, *e, *d;  // e plays c in the comments
  IRInst* x = nullptr;
  IRInst* y = nullptr;
  IRInst* p = nullptr;  // x's inner
  Block* next = nullptr;  // where x's chain goes, when not with y's
  uint32_t op = IrOp::IrAddFloat;

  explicit ChainProgram(Shape s) {
    Block* first = OnlyBlock();
    if (s == Shape::LaterBlock) {
      // first -> second -> exit, with dominators.
      Block* second = Plain();
      RemoveEdge(first, exit);
      AddEdge(first, second);
      AddEdge(second, exit);
      c->EnsureTempArena();
      ComputeDominanceFrontiers(cfg);
      next = second;
    }
    // Adds and products compute channel by channel.
    OpcodeCapRow* rows = c->chip->GetOpcodeCapTable();
    for (uint32_t o : {IrOp::IrAddFloat, IrOp::IrMulFloat}) rows[o].words[4] = 0;
    if (s == Shape::OneSidedMul || s == Shape::BothSidesMul || s == Shape::OtherNegateMul) op = IrOp::IrMulFloat;
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    e = build.Create(IrOp::IrLoadInterp);
    d = build.Create(IrOp::IrLoadInterp);
    Build(s);
  }

  IRInst* Op(IRInst* l, IRInst* r) { return build.Create(op, {l, r}); }
  void Build(Shape s) {
    IRInst* q = nullptr;
    switch (s) {
      case Shape::OneSided:
      case Shape::OneSidedMul:
        p = Op(a, b);
        x = Op(e, p);
        q = Op(e, a);
        y = Op(b, q);
        if (s == Shape::OneSidedMul) {
          build.SetModifiers(p, 2, true, false);
          build.SetModifiers(q, 1, true, false);
          build.SetModifiers(y, 2, true, false);
        }
        break;
      case Shape::BothSides:
      case Shape::BothSidesMul:
        p = Op(a, b);
        x = Op(e, p);
        q = Op(e, d);
        y = Op(a, q);
        if (s == Shape::BothSidesMul) build.SetModifiers(q, 1, true, false);
        break;
      case Shape::SharedLater:
      case Shape::LaterBlock:
      case Shape::PinnedLater:
        q = Op(d, a);
        y = Op(b, q);
        if (next) build.SetInsertPoint(next);
        p = Op(a, b);
        x = Op(e, p);
        if (s == Shape::PinnedLater) p->flags[0] |= 0x8;
        break;
      case Shape::SingleUses:
        p = Op(a, b);
        x = Op(e, p);
        break;
      default:
        p = Op(a, b);
        x = Op(e, p);
        q = Op(d, a);
        y = Op(b, q);
        if (s == Shape::AbsOnChain) build.SetModifiers(y, 2, false, true);
        if (s == Shape::OtherSwizzle) build.LinkSource(q, 2, a, kChainReadYYYY);
        if (s == Shape::OtherNegate || s == Shape::OtherNegateMul) build.SetModifiers(q, 2, true, false);
        if (s == Shape::OtherAbs) build.SetModifiers(q, 2, false, true);
        if (s == Shape::ClampedInner) p->clamp = 1;
        break;
    }
    Keep(build.Create(IrOp::IrExportFloat, {x}));
    if (y) Keep(build.Create(IrOp::IrExportFloat, {y}));
  }
  // A twin of x's inner, read by an export of its own.
  IRInst* AddTwin() {
    build.SetInsertAfter(p);
    IRInst* twin = build.Create(op, {b, a});
    build.SetInsertPoint(p->block);
    Keep(build.Create(IrOp::IrExportFloat, {twin}));
    return twin;
  }
  int Live() const {
    int n = 0;
    for (Block* blk = cfg->FirstBlock(); blk; blk = cfg->NextBlock(blk))
      for (IRInst* i = blk->FirstInst(); i; i = blk->NextInst(i)) n += i->Opcode() == op ? 1 : 0;
    return n;
  }
  std::string Run() {
    std::string out;
    const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    for (bool legacy : {false, true}) {
      IrInterpreter run(cfg);
      if (legacy) run.LegacyProducts();
      run.SetInput(a, {f(1.0f), f(-2.0f), f(0.0f), f(4.0f)});
      run.SetInput(b, {f(0.5f), f(8.0f), f(-0.0f), f(-0.25f)});
      run.SetInput(e, {f(2.0f), f(-0.5f), f(16.0f), f(0.0f)});
      run.SetInput(d, {f(-4.0f), f(0.25f), f(-1.0f), f(2.0f)});
      out += run.Run();
      EXPECT_TRUE(run.Unsupported().empty());
    }
    return out;
  }
};

TEST(ReassociateAddMulChains, ChainsSharingAPairReadOneInstruction) {
  struct Case {
    Shape shape;
    bool fromY;     // asked on y's outer rather than x's
    bool changed;
    int live;       // chain instructions left
  };
  const Case cases[] = {
      {Shape::OneSided, true, true, 3},        {Shape::OneSidedMul, true, true, 3},
      {Shape::BothSides, false, true, 3},      {Shape::BothSidesMul, false, true, 3},
      {Shape::SharedLater, false, true, 3},    {Shape::LaterBlock, false, true, 3},
      {Shape::PinnedLater, false, true, 3},    {Shape::AbsOnChain, false, false, 4},
      {Shape::OtherSwizzle, false, false, 4},  {Shape::OtherNegate, false, false, 4},
      {Shape::OtherNegateMul, false, true, 3}, {Shape::OtherAbs, false, false, 4},
      {Shape::ClampedInner, false, false, 4},  {Shape::SingleUses, false, false, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(k.shape));
    ChainProgram before(k.shape);
    GiveTempResults(before);
    const std::string want = before.Run();
    ChainProgram t(k.shape);
    GiveTempResults(t);
    EXPECT_EQ(ReassociateAddMulChains(k.fromY ? t.y : t.x, t.cfg), k.changed);
    EXPECT_EQ(t.Live(), k.live);
    if (k.changed) {
      // Both outers read one inner instruction.
      const IRInst* inner = nullptr;
      for (uint32_t i = 1; i <= 2; ++i)
        if (t.x->GetSourceInst(i)->Opcode() == t.op) inner = t.x->GetSourceInst(i);
      ASSERT_NE(inner, nullptr);
      EXPECT_TRUE(t.y->GetSourceInst(1) == inner || t.y->GetSourceInst(2) == inner);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

// The chip step regroups only with option 18 on and without hardware
// denormal handling; identical instructions merge either way.
TEST(ReassociateAddMulChains, OnlyWhereRoundingMayChange) {
  for (bool reassociate : {false, true}) {
    SCOPED_TRACE(reassociate);
    ChainProgram before(Shape::OneSided);
    before.AddTwin();
    GiveTempResults(before);
    const std::string want = before.Run();
    ChainProgram t(Shape::OneSided);
    IRInst* twin = t.AddTwin();
    GiveTempResults(t);
    SetOption(t.c, Option::FloatReassociation, reassociate);
    SetOption(t.c, Option::UseNonIeeeOps, true);
    PeepholeAfterFold(t.y, t.cfg);
    PeepholeAfterFold(twin, t.cfg);
    // Without the option the twin merges into x's inner. With it, x reads
    // y's inner (e + a) instead and y merges into x; x's inner, the twin's
    // partner, is gone.
    EXPECT_EQ((twin->flags[0] & kInstInBlock) != 0, reassociate);
    EXPECT_EQ(t.Live(), reassociate ? 3 : 4);
    if (reassociate) {
      EXPECT_FALSE(t.y->flags[0] & kInstInBlock);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

}  // namespace
}  // namespace orv::sc::testing
