// Output-shift folding: each pattern before -> after, and the value the
// program exports unchanged on a few inputs.
#include "sc/opt/peephole/output_shift.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "sc/core/options.h"
#include "sc/core/regs/literals.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t ShiftBits(float x) { return std::bit_cast<uint32_t>(x); }

// One operand of the instruction under test: the input x or a constant,
// with modifiers.
struct Arg {
  bool input;
  float value = 0;
  bool negate = false;
  bool absolute = false;
};
constexpr Arg X{true};
constexpr Arg K(float v, bool negate = false, bool absolute = false) { return {false, v, negate, absolute}; }

struct Case {
  const char* name;
  IrOp opcode;
  std::vector<Arg> args;
  int32_t maxShift;  // the chip's range is [-maxShift, maxShift]
  // After: opcode, output shift, and for a move its operand-1 negate.
  IrOp opcodeAfter;
  int32_t shiftAfter;
  bool negateAfter = false;
};

struct ShiftProgram : OptFixture {
  IRInst* input = nullptr;
  IRInst* inst = nullptr;

  explicit ShiftProgram(const Case& k) {
    SetOption(c, Option::UseNonIeeeOps);  // no hardware denormal handling
    c->chip->minOutputShift = -k.maxShift;
    c->chip->maxOutputShift = k.maxShift;
    OnlyBlock();
    input = build.Create(IrOp::IrLoadInterp);
    std::vector<IRInst*> defs;
    for (const Arg& a : k.args) {
      const uint32_t v[] = {ShiftBits(a.value)};
      defs.push_back(a.input ? input : build.Constant(v, kValueFloat));
    }
    inst = build.Create(k.opcode);
    for (uint32_t i = 0; i < defs.size(); ++i) {
      build.LinkSource(inst, i + 1, defs[i]);
      build.SetModifiers(inst, i + 1, k.args[i].negate, k.args[i].absolute);
    }
    Keep(build.Create(IrOp::IrExportFloat, {inst}));
  }
  std::string Run() {
    std::string out;
    for (float x : {0.0f, 1.5f, -3.0f, 0.3f, 1e30f}) {
      IrInterpreter run(cfg);
      run.SetInput(input, {ShiftBits(x), ShiftBits(x), ShiftBits(x), ShiftBits(x)});
      out += run.Run();
      EXPECT_TRUE(run.Unsupported().empty());
    }
    // The product gives +0.0 where either factor is a zero, the shifted
    // move keeps the sign: zeros compare without their sign.
    for (size_t at = out.find(" 80000000"); at != std::string::npos; at = out.find(" 80000000"))
      out.replace(at, 9, " 0");
    return out;
  }
};

TEST(FoldIntoOutputShift, PatternsBeforeAfter) {
  const Case cases[] = {
      {"add x x", IrOp::IrAddFloat, {X, X}, 3, IrOp::IrMovFloat, 1},
      {"add x -x stays", IrOp::IrAddFloat, {X, {true, 0, true}}, 3, IrOp::IrAddFloat, 0},
      {"add x x, no shift 1", IrOp::IrAddFloat, {X, X}, 0, IrOp::IrAddFloat, 0},
      {"mul x 3 stays", IrOp::IrMulFloat, {X, K(3.0f)}, 3, IrOp::IrMulFloat, 0},
      {"mul x 0.25", IrOp::IrMulFloat, {X, K(0.25f)}, 3, IrOp::IrMovFloat, -2},
      {"mul 8 x", IrOp::IrMulFloat, {K(8.0f), X}, 3, IrOp::IrMovFloat, 3},
      {"mul x 0.25, range 1", IrOp::IrMulFloat, {X, K(0.25f)}, 1, IrOp::IrMulFloat, 0},
      {"mul x -2", IrOp::IrMulFloat, {X, K(-2.0f)}, 3, IrOp::IrMovFloat, 1, true},
      {"mul x -(2)", IrOp::IrMulFloat, {X, K(2.0f, true)}, 3, IrOp::IrMovFloat, 1, true},
      {"mul x |-2|", IrOp::IrMulFloat, {X, K(-2.0f, false, true)}, 3, IrOp::IrMovFloat, 1, false},
      {"mul x 16 stays", IrOp::IrMulFloat, {X, K(16.0f)}, 3, IrOp::IrMulFloat, 0},
      {"mad 2 x -1", IrOp::IrMulAddFloat, {K(2.0f), X, K(-1.0f)}, 3, IrOp::IrMulAddFloat, 1},
      {"mad x 2 1", IrOp::IrMulAddFloat, {X, K(2.0f), K(1.0f)}, 3, IrOp::IrMulAddFloat, 1},
      // The addend and the factor count with their operands' modifiers.
      {"mad 2 x -(1)", IrOp::IrMulAddFloat, {K(2.0f), X, K(1.0f, true)}, 3, IrOp::IrMulAddFloat, 1},
      {"mad 2 x |-1|", IrOp::IrMulAddFloat, {K(2.0f), X, K(-1.0f, false, true)}, 3, IrOp::IrMulAddFloat, 1},
      {"mad -(2) x 1 stays", IrOp::IrMulAddFloat, {K(2.0f, true), X, K(1.0f)}, 3, IrOp::IrMulAddFloat, 0},
      {"mad 2 x 0.5 stays", IrOp::IrMulAddFloat, {K(2.0f), X, K(0.5f)}, 3, IrOp::IrMulAddFloat, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ShiftProgram before(k);
    const std::string want = before.Run();
    ShiftProgram p(k);
    EXPECT_EQ(FoldIntoOutputShift(p.inst, p.c), p.inst);
    EXPECT_EQ(p.inst->Opcode(), static_cast<uint32_t>(k.opcodeAfter));
    EXPECT_EQ(p.inst->outputShift, k.shiftAfter);
    if (k.opcodeAfter == IrOp::IrMovFloat) {
      EXPECT_EQ(p.inst->GetSourceInst(1), p.input);
      EXPECT_EQ(p.inst->GetOperandNeg(1), k.negateAfter);
      EXPECT_TRUE(p.input->HasSingleUse(p.cfg));
    }
    p.ExpectValid();
    EXPECT_EQ(p.Run(), want);
  }
}

// A multiply-add that takes the shift reads 1.0 and +-0.5 literals.
TEST(FoldIntoOutputShift, MultiplyAddReadsHalfWithTheAddendsSign) {
  ShiftProgram p({"", IrOp::IrMulAddFloat, {K(2.0f), X, K(1.0f, true)}, 3, IrOp::IrMulAddFloat, 1});
  FoldIntoOutputShift(p.inst, p.c);
  uint32_t v = 0;
  ASSERT_TRUE(SourceScalarConstant(p.inst, 1, &v));
  EXPECT_EQ(v, ShiftBits(1.0f));
  ASSERT_TRUE(SourceScalarConstant(p.inst, 3, &v));
  EXPECT_EQ(v, ShiftBits(0.5f));
  EXPECT_TRUE(p.inst->GetOperandNeg(3));
  EXPECT_FALSE(p.inst->GetOperandAbs(3));
}

// Flag 0x2000 and hardware denormal handling leave the instruction alone.
TEST(FoldIntoOutputShift, GatesLeaveItAlone) {
  const Case doubling{"", IrOp::IrAddFloat, {X, X}, 3, IrOp::IrAddFloat, 0};
  {
    ShiftProgram p(doubling);
    p.inst->flags[0] |= kInstNoSingleUse;
    FoldIntoOutputShift(p.inst, p.c);
    EXPECT_EQ(p.inst->Opcode(), static_cast<uint32_t>(IrOp::IrAddFloat));
  }
  {
    ShiftProgram p(doubling);
    SetOption(p.c, Option::UseNonIeeeOps, false);  // the test chip flushes through the hardware
    FoldIntoOutputShift(p.inst, p.c);
    EXPECT_EQ(p.inst->Opcode(), static_cast<uint32_t>(IrOp::IrAddFloat));
  }
}

}  // namespace
}  // namespace orv::sc::testing
