// What the sign and unit-range classes decide while the SSA walk numbers
// values: an if header's own zero test picks its side, a clamp of a value
// already in [0, 1] goes, and random float ifs, selects, sets and max/min
// over classed values keep their outputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {
namespace {
namespace class_decisions {

constexpr uint32_t kKindK = 13;  // constants, as the IL gives them
constexpr uint32_t kMinusOne = 0xbf800000u, kOne = 0x3f800000u, kHalf = 0x3f000000u;

// Float inputs, -0.0 and NaN left out: classes speak of the other values.
const uint32_t kInputs[] = {0, kOne, 0xc0800000u, 0x3e800000u, 0x4b800001u, kMinusOne};

struct FloatProgram : CfgFixture {
  IrBuilder build{c};
  IRInst* a = nullptr;

  FloatProgram() {
    SetOption(c, Option::ValueSimplification, true);
    build.SetInsertPoint(entry);
    a = build.Create(IrOp::IrLoad, Reg(10), kWriteAll, {});
    a->OpWord(9) = 0;
    for (uint32_t k : {0u, kMinusOne, kOne, kHalf}) {
      const uint32_t v[] = {k, k, k, k};
      build.SetResult(build.Constant(v, kValueFloat), Const(k), kWriteAll);
    }
  }
  VRegInfo* Reg(int32_t n) { return VregFindOrCreate(c, 0, n, 0); }
  VRegInfo* Const(uint32_t k) {
    const int32_t n = k == 0 ? 20 : k == kMinusOne ? 21 : k == kOne ? 22 : 23;
    return VregFindOrCreate(c, kKindK, n, 0);
  }
  IRInst* Op(Block* b, uint32_t opcode, int32_t to, std::initializer_list<RegRead> sources) {
    build.SetInsertPoint(b);
    return build.Create(opcode, Reg(to), kWriteAll, sources);
  }
  void Out(Block* b, int32_t r) {
    build.SetInsertPoint(b);
    build.Create(IrOp::IrExportFloat, nullptr, kWriteAll, {{Reg(r)}});
  }
  IRInst* Test(Block* h, int32_t to, int32_t tested, uint32_t code) {
    IRInst* cond = Op(h, IrOp::IrCmp1D, to, {{Reg(tested)}});
    cond->SetOperandSwizzle(1, 0);
    cond->ops[0].swizzle = kWriteX;
    ConditionWord(cond) = code;
    return cond;
  }
  std::string Run(uint32_t x) {
    IrInterpreter in(cfg);
    in.SetInput(a, {x, x, x, x});
    for (uint32_t k : {0u, kMinusOne, kOne, kHalf}) in.SetRegister(kKindK, Const(k)->number, {k, k, k, k});
    std::string trace = in.Run();
    EXPECT_TRUE(in.Unsupported().empty());
    // Classes hold for float values: -0.0 and 0.0 are one value to them.
    for (size_t at; (at = trace.find(" 80000000")) != std::string::npos;) trace.replace(at, 9, " 0");
    return trace;
  }
  std::vector<std::string> Runs() {
    std::vector<std::string> out;
    for (uint32_t x : kInputs) out.push_back(Run(x));
    return out;
  }
  void ExpectValid() {
    IrValidateOptions options;
    options.ssa = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
  bool HasBlock(int32_t id) {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      if (b->id == id) return true;
    return false;
  }
};

// y = -|a| - 1.0 is negative: "y == 0" fails, "y != 0" holds, and so do
// "y >= 0" and "y < 0" (the interpreter runs only the zero tests). A
// decided compare in the header that is not its condition leaves the branch
// alone.
TEST(ClassDecisions, AnIfHeadersOwnTestPicksItsSide) {
  struct Case {
    const char* name;
    uint32_t code;
    int side;  // 1 then, 2 else, 0 both kept
    bool conditionIsOther = false;
  };
  const Case cases[] = {
      {"negative >= 0: else", 3, 2},
      {"negative < 0: then", 4, 1},
      {"negative == 0: else", 0, 2},
      {"negative != 0: then", 1, 1},
      {"negative == 0 (integer code): else", 6, 2},
      {"negative != 0 (integer code): then", 7, 1},
      {"a decided test that is not the condition: both", 3, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FloatProgram g;
    auto* h = g.Linked<IfHeader>(false);
    Block* t = g.Plain();
    Block* e = g.Plain();
    auto* footer = g.Linked<IfFooter>(h);
    h->thenBlock = t;
    h->elseBlock = e;
    h->footer = footer;
    AddEdge(g.entry, h);
    AddEdge(h, t);
    AddEdge(h, e);
    AddEdge(t, footer);
    AddEdge(e, footer);
    AddEdge(footer, g.exit);
    IRInst* y = g.Op(h, IrOp::IrAddFloat, 1, {{g.Reg(10)}, {g.Const(kMinusOne)}});
    y->SetOperandAbs(1, true);
    y->SetOperandNeg(1, true);
    IRInst* decided = g.Test(h, 30, 1, k.code);
    if (k.conditionIsOther) {
      // The condition tests the input, which nothing classes; the decided
      // test is kept by tracking it.
      h->condition = g.Test(h, 31, 10, 0);
      decided->flags[0] |= kInstTracked;
      g.cfg->TrackInstruction(decided);
    } else {
      h->condition = decided;
    }
    g.Op(t, IrOp::IrMovFloat, 40, {{g.Const(kOne)}});
    g.Out(t, 40);
    g.Op(e, IrOp::IrMovFloat, 41, {{g.Const(kHalf)}});
    g.Out(e, 41);
    const int32_t thenId = t->id, elseId = e->id;
    const bool runs = k.conditionIsOther || k.code <= 1 || k.code >= 6;
    const std::vector<std::string> before = runs ? g.Runs() : std::vector<std::string>{};
    SsaStats stats;
    {
      ScopedValueNumbering session(g.c);
      stats = BuildSsa(g.cfg);
    }
    EXPECT_EQ(stats.decidedBranches, k.side ? 1 : 0);
    EXPECT_EQ(g.HasBlock(thenId), k.side != 2);
    EXPECT_EQ(g.HasBlock(elseId), k.side != 1);
    g.ExpectValid();
    if (runs) {
      EXPECT_EQ(g.Runs(), before);
    }
  }
}

// mov_sat of fract(a) changes nothing: the clamp goes; of -fract(a), or of
// fract(a) * 2, it stays.
TEST(ClassDecisions, AClampOfAUnitValueGoes) {
  struct Case {
    const char* name;
    bool negate;
    int32_t shift;
    bool clampKept;
  };
  const Case cases[] = {{"sat(fract(a))", false, 0, false},
                        {"sat(-fract(a))", true, 0, true},
                        {"sat(fract(a) * 2)", false, 1, true},
                        {"sat(fract(a) / 2)", false, -1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FloatProgram g;
    Block* b = g.Plain();
    AddEdge(g.entry, b);
    AddEdge(b, g.exit);
    g.Op(b, IrOp::IrFractFloat, 1, {{g.Reg(10)}})->outputShift = k.shift;
    IRInst* sat = g.Op(b, IrOp::IrMovFloat, 2, {{g.Reg(1)}});
    sat->clamp = 1;
    sat->SetOperandNeg(1, k.negate);
    g.Out(b, 2);
    const std::vector<std::string> before = g.Runs();
    {
      ScopedValueNumbering session(g.c);
      BuildSsa(g.cfg);
    }
    EXPECT_EQ(sat->clamp != 0, k.clampKept);
    g.ExpectValid();
    EXPECT_EQ(g.Runs(), before);
  }
}

// Random chains of ifs on float values whose classes come from abs and
// negate, constants, fract, max, min, adds and multiplies; the arms read
// selects, sets and max/min of them. Outputs are the same after the walk,
// and the classes decided a fair number of instructions and branches.
TEST(ClassDecisions, GeneratedFloatIfChainsKeepTheirOutputs) {
  constexpr uint32_t kConsts[] = {0, kMinusOne, kOne, kHalf};
  constexpr uint32_t kMakers[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMaxFloat, IrOp::IrMinFloat,
                                  IrOp::IrFractFloat};
  constexpr uint32_t kUsers[] = {IrOp::IrMaxFloat,   IrOp::IrMinFloat,   IrOp::IrSetGEFloat, IrOp::IrSetGTFloat,
                                 IrOp::IrSetEFloat,  IrOp::IrCndGEFloat, IrOp::IrCndGTFloat, IrOp::IrCndEFloat};
  std::mt19937 random(203);
  int decisions = 0, branches = 0;
  for (int seed = 0; seed < 200 && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    FloatProgram g;
    int32_t next = 100;
    // A value from the input or an earlier value, with random modifiers.
    std::vector<int32_t> values = {10};
    auto operand = [&](IRInst* inst, uint32_t i) {
      const uint32_t m = random() % 4;
      inst->SetOperandAbs(i, m & 1);
      inst->SetOperandNeg(i, m & 2);
    };
    auto make = [&](Block* b) {
      const uint32_t op = kMakers[random() % 5];
      const int32_t from = values[random() % values.size()];
      const int32_t to = next++;
      IRInst* inst = op == IrOp::IrFractFloat ? g.Op(b, op, to, {{g.Reg(from)}})
                                              : g.Op(b, op, to, {{g.Reg(from)}, {g.Const(kConsts[random() % 4])}});
      operand(inst, 1);
      values.push_back(to);
      return to;
    };
    Block* cur = g.Plain();
    AddEdge(g.entry, cur);
    const int ifs = 2 + static_cast<int>(random() % 3);
    for (int n = 0; n < ifs; ++n) {
      auto* h = g.Linked<IfHeader>(false);
      AddEdge(cur, h);
      make(h);
      const int32_t tested = make(h);
      // Float zero tests: an integer test reads the sign of a zero, which
      // the float rules do not keep.
      h->condition = g.Test(h, next++, tested, random() % 2);
      auto arm = [&]() {
        Block* blk = g.Plain();
        AddEdge(h, blk);
        for (int u = 0; u < 2; ++u) {
          const uint32_t op = kUsers[random() % 8];
          const int32_t s1 = values[random() % values.size()], s2 = values[random() % values.size()];
          const bool select = op == IrOp::IrCndGEFloat || op == IrOp::IrCndGTFloat || op == IrOp::IrCndEFloat;
          const int32_t to = next++;
          IRInst* inst = select ? g.Op(blk, op, to, {{g.Reg(s1)}, {g.Reg(s2)}, {g.Const(kConsts[random() % 4])}})
                                : g.Op(blk, op, to, {{g.Reg(s1)}, {random() % 2 ? g.Reg(s2) : g.Const(kConsts[random() % 4])}});
          operand(inst, 1);
          g.Out(blk, to);
        }
        return blk;
      };
      Block* t = arm();
      h->thenBlock = t;
      Block* e = random() % 2 ? arm() : nullptr;
      h->elseBlock = e;
      auto* footer = g.Linked<IfFooter>(h);
      h->footer = footer;
      AddEdge(t, footer);
      AddEdge(e ? e : static_cast<Block*>(h), footer);
      g.Out(footer, tested);
      cur = g.Plain();
      AddEdge(footer, cur);
    }
    AddEdge(cur, g.exit);
    const std::vector<std::string> before = g.Runs();
    {
      ScopedValueNumbering session(g.c);
      branches += BuildSsa(g.cfg).decidedBranches;
      decisions += session.session().counters.classDecisions;
    }
    g.ExpectValid();
    EXPECT_EQ(g.Runs(), before);
  }
  EXPECT_GT(decisions, 100);
  EXPECT_GT(branches, 20);
}

}  // namespace class_decisions
}  // namespace
}  // namespace orv::sc::testing
