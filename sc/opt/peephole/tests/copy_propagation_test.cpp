// Copy propagation: the user reads the move's source, with the swizzles
// composed and the modifiers folded; what the program computes stays.
#include "sc/opt/peephole/copy_propagation.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/peephole/tests/temp_results.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kWriteXZ = 0x01000100;
constexpr uint32_t kSwizzleYXWZ = 0x02030001;

enum class CopyShape {
  Swizzled,        // add(mov(a.yxwz), b): add reads a.yxwz
  NegatedIntoAbs,  // add(|mov(-a)|, b): |a|
  NegatedTwice,    // add(-mov(-a), b): a
  OverLimit,       // the compiler's limit reached: nothing
  Pinned,          // the move is tracked: nothing
  PredicateMerge,  // mov(a) writing y keeping mov(a) writing x: one move, xy
  ChainShortcut,   // m = mov(a) writing x keeping p = (b*b writing y keeping a)
  IntegerSelect,   // cnde_int(b, mov(-a), b): the select keeps reading the move
};

struct CopyProgram : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* m = nullptr;
  IRInst* user = nullptr;
  IRInst* p = nullptr;
  uint32_t operand = 1;

  explicit CopyProgram(CopyShape shape) {
    static_cast<TestChip*>(c->chip)->config.foldsIntoSources = true;
    OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    m = build.Create(IrOp::IrMovFloat, {a});
    switch (shape) {
      case CopyShape::PredicateMerge: {
        m->ops[0].swizzle = kWriteX;
        user = build.Create(IrOp::IrMovFloat, {a});
        user->ops[0].swizzle = kWriteY;
        user->SetPredicate(m, true, c);
        operand = 2;
        break;
      }
      case CopyShape::ChainShortcut: {
        p = build.Create(IrOp::IrMulFloat, {b, b});
        p->ops[0].swizzle = kWriteY;
        p->SetPredicate(a, true, c);
        p->SetOperandSwizzle(static_cast<uint32_t>(p->sourceCount), kIdentitySwizzle);
        m->Unlink();  // m keeps p: it comes after it
        p->block->InsertAfter(p, m);
        m->flags[0] |= kInstInBlock;
        m->ops[0].swizzle = kWriteX;
        m->SetPredicate(p, true, c);
        m->SetOperandSwizzle(static_cast<uint32_t>(m->sourceCount), kIdentitySwizzle);
        user = build.Create(IrOp::IrAddFloat, {m, b});
        break;
      }
      case CopyShape::IntegerSelect: {
        build.SetModifiers(m, 1, true, false);
        user = build.Create(IrOp::IrCndEInt, {b, m, b});
        operand = 2;
        break;
      }
      default:
        if (shape == CopyShape::Swizzled) build.LinkSource(m, 1, a, kSwizzleYXWZ);
        if (shape == CopyShape::NegatedIntoAbs || shape == CopyShape::NegatedTwice) build.SetModifiers(m, 1, true, false);
        user = build.Create(IrOp::IrAddFloat, {m, b});
        if (shape == CopyShape::NegatedIntoAbs) build.SetModifiers(user, 1, false, true);
        if (shape == CopyShape::NegatedTwice) build.SetModifiers(user, 1, true, false);
        if (shape == CopyShape::OverLimit) c->copyPropagationLimit = 0;
        if (shape == CopyShape::Pinned) m->flags[0] |= kInstTracked;
        break;
    }
    Keep(build.Create(IrOp::IrExportFloat, {user}));
    GiveTempResults(*this);
  }
  std::string Run() {
    IrInterpreter run(cfg);
    run.SetInput(a, {0x3f800000u, 0xc0000000u, 0x40400000u, 0xc0800000u});
    run.SetInput(b, {0x41000000u, 0x41100000u, 0x41200000u, 0x41300000u});
    const std::string out = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    return out;
  }
};

TEST(PropagateMoveIntoUse, UsersReadTheSource) {
  struct Case {
    CopyShape shape;
    bool changed;
    bool propagated;
    bool neg, abs;  // the user's operand after
  };
  const Case cases[] = {
      {CopyShape::Swizzled, true, true, false, false},       {CopyShape::NegatedIntoAbs, true, true, false, true},
      {CopyShape::NegatedTwice, true, true, false, false},   {CopyShape::OverLimit, false, false, false, false},
      {CopyShape::Pinned, false, false, false, false},       {CopyShape::PredicateMerge, true, false, false, false},
      {CopyShape::ChainShortcut, true, false, false, false}, {CopyShape::IntegerSelect, false, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.shape));
    CopyProgram before(k.shape);
    const std::string want = before.Run();
    CopyProgram t(k.shape);
    bool propagated = false;
    const int32_t count = t.cfg->copyPropagations;
    EXPECT_EQ(PropagateMoveIntoUse(t.user, t.operand, t.m, t.cfg, &propagated), k.changed);
    EXPECT_EQ(propagated, k.propagated);
    EXPECT_EQ(t.cfg->copyPropagations, count + (k.changed ? 1 : 0));
    if (k.propagated) {
      EXPECT_EQ(t.user->GetSourceInst(1), t.a);
      EXPECT_EQ(t.user->GetOperandNeg(1), k.neg);
      EXPECT_EQ(t.user->GetOperandAbs(1), k.abs);
    }
    if (k.shape == CopyShape::Swizzled) {
      EXPECT_EQ(t.user->GetOperandSwizzle(1), kSwizzleYXWZ);
    }
    if (k.shape == CopyShape::PredicateMerge) {
      EXPECT_EQ(t.user->sourceCount, 1);
      EXPECT_EQ(t.user->GetWriteMask(), kWriteXY);
    }
    if (k.shape == CopyShape::ChainShortcut) {
      EXPECT_EQ(t.user->GetSourceInst(1), t.p);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

// A user with an output of its own writing x and z reads a move writing x
// and y: it keeps x only, never gaining y.
TEST(PropagateMoveIntoUse, UserOnlyLosesChannelsTheMoveLeavesUnwritten) {
  for (uint32_t userMask : {kWriteXZ, kWriteX}) {
    CopyProgram t(CopyShape::Swizzled);
    t.m->ops[0].swizzle = kWriteXY;
    t.user->ops[0].swizzle = userMask;
    t.user->flags[0] |= 0x2;
    bool propagated = false;
    EXPECT_TRUE(PropagateMoveIntoUse(t.user, 1, t.m, t.cfg, &propagated));
    EXPECT_EQ(t.user->GetWriteMask(), kWriteX);
    t.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
