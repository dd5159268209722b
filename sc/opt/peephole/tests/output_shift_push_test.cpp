// Output shifts pushed into the instructions behind the operands: who takes
// the shift, and the exported values stay the same.
#include "sc/core/simplify/output_shift_push.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/peephole/tests/temp_results.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

enum class PushShape {
  AddOfProducts,      // add<<1 (a*b, c*d): both products take it
  ClampedSource,      // the second product clamps: nothing moves
  ThroughMove,        // add<<1 (mov(a*b), c*d): the product behind the move
  SharedMove,         // the move has another reader: nothing moves
  AlreadyShifted,     // the first product has shift 1, the chip allows 1
  AlreadyShiftedTwo,  // the same with the chip allowing 2
  MulFirstFactor,     // mul<<1 (a*b, c): the first factor takes it
  MadFactorAndAddend, // mad<<1 (a*b, c, d*e): a factor and the addend
  MadAddendShared,    // mad<<1 with the addend read elsewhere: nothing
  FactorsTrade,       // mul(mov<<1 a, c*d): the move's shift goes to c*d
  ChainThroughSwizzle,// add<<1 reads mov(q).y, q writes x over p writing y
};

struct PushProgram : OptFixture {
  IRInst* in[4] = {};
  IRInst* start = nullptr;
  IRInst* p1 = nullptr;  // the instructions expected to take the shift
  IRInst* p2 = nullptr;
  IRInst* move = nullptr;

  explicit PushProgram(PushShape shape) {
    c->chip->minOutputShift = -3;
    c->chip->maxOutputShift = shape == PushShape::AlreadyShifted ? 1 : 3;
    OnlyBlock();
    for (IRInst*& i : in) i = build.Create(IrOp::IrLoadInterp);
    p1 = build.Create(IrOp::IrMulFloat, {in[0], in[1]});
    p2 = build.Create(IrOp::IrMulFloat, {in[2], in[3]});
    switch (shape) {
      case PushShape::AddOfProducts:
      case PushShape::ClampedSource:
      case PushShape::AlreadyShifted:
      case PushShape::AlreadyShiftedTwo:
        if (shape == PushShape::ClampedSource) p2->clamp = 1;
        if (shape == PushShape::AlreadyShifted || shape == PushShape::AlreadyShiftedTwo) p1->outputShift = 1;
        start = build.Create(IrOp::IrAddFloat, {p1, p2});
        break;
      case PushShape::ThroughMove:
      case PushShape::SharedMove:
        move = build.Create(IrOp::IrMovFloat, {p1});
        if (shape == PushShape::SharedMove) Keep(build.Create(IrOp::IrExportFloat, {move}));
        start = build.Create(IrOp::IrAddFloat, {move, p2});
        break;
      case PushShape::MulFirstFactor:
        start = build.Create(IrOp::IrMulFloat, {p1, in[2]});
        break;
      case PushShape::MadFactorAndAddend:
      case PushShape::MadAddendShared:
        start = build.Create(IrOp::IrMulAddFloat, {p1, in[2], p2});
        if (shape == PushShape::MadAddendShared) Keep(build.Create(IrOp::IrExportFloat, {p2}));
        break;
      case PushShape::FactorsTrade:
        move = build.Create(IrOp::IrMovFloat, {in[0]});
        move->outputShift = 1;
        start = build.Create(IrOp::IrMulFloat, {move, p2});
        break;
      case PushShape::ChainThroughSwizzle: {
        // p2 writes y; p1 writes x keeping p2; the move reads p1.yyyy.
        p2->ops[0].swizzle = kWriteY;
        p1->ops[0].swizzle = kWriteX;
        p1->SetPredicate(p2, true, c);
        move = build.Create(IrOp::IrMovFloat, {p1});
        build.LinkSource(move, 1, p1, 0x01010101);
        move->ops[0].swizzle = kWriteX;
        IRInst* r = build.Create(IrOp::IrMulFloat, {in[2], in[3]});
        r->ops[0].swizzle = kWriteX;
        start = build.Create(IrOp::IrAddFloat, {move, r});
        start->ops[0].swizzle = kWriteX;
        p1 = r;  // r takes it, and p2 behind the move's y; p1 itself may too
        break;
      }
    }
    if (shape != PushShape::FactorsTrade) start->outputShift = 1;
    Keep(build.Create(IrOp::IrExportFloat, {start}));
    GiveTempResults(*this);
  }
  std::string Run() {
    std::string out;
    for (float x : {1.5f, -0.75f, 3.0f}) {
      IrInterpreter run(cfg);
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t v = std::bit_cast<uint32_t>(x * static_cast<float>(k + 1));
        run.SetInput(in[k], {v, v ^ 0x00400000u, v, v});
      }
      out += run.Run();
      EXPECT_TRUE(run.Unsupported().empty());
    }
    return out;
  }
};

TEST(PushOutputShiftIntoSources, WhoTakesTheShift) {
  struct Case {
    PushShape shape;
    bool moved;       // the start instruction's own shift moved
    int32_t p1Shift;  // after
    int32_t p2Shift;
  };
  const Case cases[] = {
      {PushShape::AddOfProducts, true, 1, 1},       {PushShape::ClampedSource, false, 0, 0},
      {PushShape::ThroughMove, true, 1, 1},         {PushShape::SharedMove, false, 0, 0},
      {PushShape::AlreadyShifted, false, 1, 0},     {PushShape::AlreadyShiftedTwo, true, 2, 1},
      {PushShape::MulFirstFactor, true, 1, 0},      {PushShape::MadFactorAndAddend, true, 1, 1},
      {PushShape::MadAddendShared, false, 0, 0},    {PushShape::FactorsTrade, false, 0, 1},
      {PushShape::ChainThroughSwizzle, true, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.shape));
    PushProgram before(k.shape);
    const std::string want = before.Run();
    PushProgram p(k.shape);
    EXPECT_EQ(PushOutputShiftIntoSources(p.start, p.c), k.moved);
    EXPECT_EQ(p.p1->outputShift, k.p1Shift);
    EXPECT_EQ(p.p2->outputShift, k.p2Shift);
    if (k.moved) {
      EXPECT_EQ(p.start->outputShift, 0);
    }
    if (k.shape == PushShape::FactorsTrade) {
      EXPECT_EQ(p.move->outputShift, 0);
    }
    p.ExpectValid();
    EXPECT_EQ(p.Run(), want);
  }
}

}  // namespace
}  // namespace orv::sc::testing
