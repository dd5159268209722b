// What an if's zero test proves in the blocks it guards, as the SSA walk
// files it: a repeat of the tested expression (or of one behind it) in a
// target reads the fact; the header's own record and every block the branch
// does not alone lead to keep what they knew.
#include <gtest/gtest.h>

#include <optional>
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
#include "sc/core/tests/test_chip.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kAllOnes = 0xffffffffu;
constexpr uint32_t kKindK = 13;  // constants, as the IL gives them

// What a repeat's record says of the tested channel: an exact constant, a
// sign class, or nothing beyond what the header knew.
struct Fact {
  std::optional<uint32_t> bits;
  uint32_t cls = 0;
};
constexpr Fact kNothing{};
constexpr Fact Exact(uint32_t b) { return {b, 0}; }
constexpr Fact Class(uint32_t c) { return {std::nullopt, c}; }

// entry: loads a, b; header: y = a + b, x = op (y, k), if (x) by `code`;
// then and else each repeat y and x; the else edge may go to the footer.
struct BranchProgram : CfgFixture {
  IrBuilder build{c};
  IfHeader* h = nullptr;
  Block *thenB = nullptr, *elseB = nullptr;
  IfFooter* footer = nullptr;
  IRInst *y = nullptr, *x = nullptr;
  IRInst *thenY = nullptr, *thenX = nullptr, *elseY = nullptr, *elseX = nullptr, *footY = nullptr;

  VRegInfo* Reg(int32_t n) { return VregFindOrCreate(c, 0, n, 0); }
  // Constants live in registers of the constant kind, as the IL gives them.
  VRegInfo* Const(int32_t n) { return VregFindOrCreate(c, kKindK, n, 0); }
  IRInst* Op(Block* b, uint32_t opcode, int32_t to, std::initializer_list<RegRead> sources) {
    build.SetInsertPoint(b);
    return build.Create(opcode, Reg(to), kWriteAll, sources);
  }

  BranchProgram(uint32_t op, uint32_t k, uint32_t code, bool withElse, uint32_t swizzle = 0) {
    SetOption(c, Option::ValueSimplification, true);
    h = Linked<IfHeader>(false);
    thenB = Plain();
    if (withElse) elseB = Plain();
    footer = Linked<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    AddEdge(entry, h);
    AddEdge(h, thenB);
    AddEdge(thenB, footer);
    if (elseB) {
      AddEdge(h, elseB);
      AddEdge(elseB, footer);
    } else {
      AddEdge(h, footer);
    }
    AddEdge(footer, exit);
    build.SetInsertPoint(entry);
    build.Create(IrOp::IrLoad, Reg(10), kWriteAll, {})->OpWord(9) = 0;
    build.Create(IrOp::IrLoad, Reg(11), kWriteAll, {})->OpWord(9) = 1;
    const uint32_t values[] = {k, k, k, k};
    build.SetResult(build.Constant(values, kValueInt), Const(20), kWriteAll);
    y = Op(h, IrOp::IrAddInt, 1, {{Reg(10)}, {Reg(11)}});
    x = op ? Op(h, op, 2, {{Reg(1)}, {Const(20)}}) : y;
    IRInst* cond = Op(h, IrOp::IrCmp1D, 21, {{op ? Reg(2) : Reg(1)}});
    cond->SetOperandSwizzle(1, swizzle);
    cond->ops[0].swizzle = kWriteX;
    ConditionWord(cond) = code;
    h->condition = cond;
    auto repeat = [&](Block* b, IRInst** ry, IRInst** rx, int32_t base) {
      *ry = Op(b, IrOp::IrAddInt, base, {{Reg(10)}, {Reg(11)}});
      if (op) *rx = Op(b, op, base + 1, {{Reg(1)}, {Const(20)}});
      // Readers keep the repeats in place.
      IRInst* use = Op(b, IrOp::IrAddInt, base + 2, {{Reg(base)}, {op ? Reg(base + 1) : Reg(base)}});
      use->flags[0] |= kInstTracked;
      cfg->TrackInstruction(use);
    };
    repeat(thenB, &thenY, &thenX, 30);
    if (elseB) repeat(elseB, &elseY, &elseX, 40);
    IRInst* fx = nullptr;
    repeat(footer, &footY, &fx, 50);
  }
};

// The fact a repeat's record carries in channel x (the tested one).
Fact FactOf(Compiler* c, VnSession& s, const IRInst* inst) {
  const CurrentValue* v = inst ? inst->GetCurrentValue(0, c) : nullptr;
  if (!v) return kNothing;
  uint32_t bits = 0;
  if (s.ConstantBits(v->result.vn[0], &bits)) return Exact(bits);
  return Class(static_cast<uint32_t>(v->result.Facts().signClass[0]));
}

void ExpectFact(Compiler* c, VnSession& s, const IRInst* inst, const Fact& want, const char* what) {
  SCOPED_TRACE(what);
  const Fact got = FactOf(c, s, inst);
  EXPECT_EQ(got.bits, want.bits);
  if (!want.bits) {
    EXPECT_EQ(got.cls, want.cls);
  }
}

TEST(BranchValues, ZeroTestsTellEachTargetWhatTheValueIs) {
  struct Case {
    const char* name;
    uint32_t op;  // 0: the test reads y itself
    uint32_t k;
    uint32_t code;
    Fact thenY, thenX, elseY, elseX;
    uint32_t swizzle = 0;
  };
  const Case cases[] = {
      {"integer zero test: zero, else not zero", 0, 0, 6, Exact(0), {}, Class(sign::kNotZero), {}},
      {"integer non-zero test turns round", 0, 0, 7, Class(sign::kNotZero), {}, Exact(0), {}},
      // -0.0 passes a float zero test: zero as a class, never the bits 0.
      {"float zero test: the zero class", 0, 0, 0, Class(sign::kZero), {}, Class(sign::kNotZero), {}},
      {"float non-zero test", 0, 0, 1, Class(sign::kNotZero), {}, Class(sign::kZero), {}},
      {"a greater-than test proves nothing here", 0, 0, 2, kNothing, {}, kNothing, {}},
      {"several tested channels prove nothing", 0, 0, 6, kNothing, {}, kNothing, {}, 0x03020100u},
      // setne (y, 0) true is all ones (its own encoding, not 1.0), y not zero;
      // false: y equals the constant.
      {"setne with zero", IrOp::IrSetNEInt, 0, 7, Class(sign::kNotZero), Exact(kAllOnes), Exact(0), Exact(0)},
      {"setne with all ones", IrOp::IrSetNEInt, kAllOnes, 7, Class(sign::kNotAllOnesB), Exact(kAllOnes),
       Exact(kAllOnes), Exact(0)},
      {"xor with all ones", IrOp::IrXorInt, kAllOnes, 7, Class(sign::kNotAllOnesA), Class(sign::kNotZero),
       Exact(kAllOnes), Exact(0)},
      // y ^ 5 not zero says only that y is not 5: nothing a class holds.
      {"xor with another constant, not zero", IrOp::IrXorInt, 5, 7, kNothing, Class(sign::kNotZero), Exact(5),
       Exact(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BranchProgram g(k.op, k.k, k.code, true, k.swizzle);
    ScopedValueNumbering session(g.c);
    VnSession& s = session.session();
    BuildSsa(g.cfg);
    ExpectFact(g.c, s, g.thenY, k.thenY, "then y");
    ExpectFact(g.c, s, g.elseY, k.elseY, "else y");
    if (k.op) {
      ExpectFact(g.c, s, g.thenX, k.thenX, "then x");
      ExpectFact(g.c, s, g.elseX, k.elseX, "else x");
    }
    // The header's own records and the join know nothing of the branch.
    ExpectFact(g.c, s, g.y, kNothing, "header y");
    ExpectFact(g.c, s, g.footY, kNothing, "footer y");
    // A repeat that reads a known value stays: readers of the header's value
    // do not see it. One that only gains a class goes.
    EXPECT_EQ(g.thenY->TestFlag(0), k.thenY.bits.has_value());
    IrValidateOptions options;
    options.ssa = true;
    const IrReport report = ValidateIR(*g.cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
}

TEST(BranchValues, OnlyTargetsTheBranchAloneLeadsToGetFacts) {
  for (bool option7 : {true, false}) {
    SCOPED_TRACE(option7);
    // No else block: the else edge goes to the footer, which the then-arm reaches too.
    BranchProgram g(0, 0, 6, false);
    SetOption(g.c, Option::ValueSimplification, option7);
    ScopedValueNumbering session(g.c);
    VnSession& s = session.session();
    BuildSsa(g.cfg);
    ExpectFact(g.c, s, g.thenY, option7 ? Exact(0) : kNothing, "then y");
    ExpectFact(g.c, s, g.footY, kNothing, "footer y");
    EXPECT_EQ(g.footer->pendingValues.size, 0u);
    EXPECT_EQ(g.thenB->pendingValues.size, 0u);  // filed on entry
  }
}


// if (y == 0) flag = 1 else flag = 0; if (flag != 0) ...: the second if's
// targets know which arm of the first ran, so what its test said of y.
TEST(BranchValues, AFootersPhiTellsWhichArmOfTheEarlierIfRan) {
  BranchProgram g(0, 0, 6, true);
  Compiler* c = g.c;
  // A second if after the first one's footer, testing the flag its arms set.
  auto* h2 = g.Linked<IfHeader>(false);
  Block* t2 = g.Plain();
  Block* e2 = g.Plain();
  auto* f2 = g.Linked<IfFooter>(h2);
  h2->footer = f2;
  h2->thenBlock = t2;
  h2->elseBlock = e2;
  g.footer->RemoveSuccessor(g.exit);
  g.exit->RemovePredecessor(g.footer);
  AddEdge(g.footer, h2);
  AddEdge(h2, t2);
  AddEdge(h2, e2);
  AddEdge(t2, f2);
  AddEdge(e2, f2);
  AddEdge(f2, g.exit);
  g.build.SetInsertPoint(g.entry);
  const uint32_t one[] = {1, 1, 1, 1}, zero[] = {0, 0, 0, 0};
  g.build.SetResult(g.build.Constant(one, kValueInt), g.Const(60), kWriteAll);
  g.build.SetResult(g.build.Constant(zero, kValueInt), g.Const(61), kWriteAll);
  g.Op(g.thenB, IrOp::IrMovFloat, 62, {{g.Const(60)}});
  g.Op(g.elseB, IrOp::IrMovFloat, 62, {{g.Const(61)}});
  IRInst* cond = g.Op(h2, IrOp::IrCmp1D, 63, {{g.Reg(62)}});
  cond->SetOperandSwizzle(1, 0);
  cond->ops[0].swizzle = kWriteX;
  ConditionWord(cond) = 7;
  h2->condition = cond;
  IRInst* thenY = g.Op(t2, IrOp::IrAddInt, 70, {{g.Reg(10)}, {g.Reg(11)}});
  IRInst* elseY = g.Op(e2, IrOp::IrAddInt, 71, {{g.Reg(10)}, {g.Reg(11)}});
  for (auto [b, r] : {std::pair{t2, 70}, std::pair{e2, 71}}) {
    IRInst* use = g.Op(b, IrOp::IrAddInt, r + 10, {{g.Reg(r)}, {g.Reg(r)}});
    use->flags[0] |= kInstTracked;
    g.cfg->TrackInstruction(use);
  }
  ScopedValueNumbering session(c);
  VnSession& s = session.session();
  const SsaStats stats = BuildSsa(g.cfg);
  ASSERT_GE(stats.phis, 1);
  ASSERT_EQ(cond->GetSourceInst(1)->Opcode(), IrOp::IrPhi);
  ExpectFact(c, s, thenY, Exact(0), "flag set: the first if took its zero side");
  ExpectFact(c, s, elseY, Class(sign::kNotZero), "flag clear: the other side");
}


// Generated chains of ifs over integer sums, not-equal sets and exclusive
// ors, each arm repeating the tested expressions, multiplying and adding
// them and setting a flag a later if tests: the exports are the same before
// and after the walk, for inputs that make the tests go both ways, and some
// repeats take a value only a branch proves.
TEST(BranchValues, GeneratedIfChainsKeepTheirOutputs) {
  constexpr uint32_t kConsts[] = {0, 1, 5, kAllOnes};
  constexpr uint32_t kCodes[] = {0, 1, 6, 7, 2};
  const std::vector<std::pair<uint32_t, uint32_t>> inputs = {
      {0, 0}, {1, kAllOnes}, {5, 0xfffffffbu}, {kAllOnes, 0}, {0x80000000u, 0x80000000u}, {7, 1}, {5, 0}};
  std::mt19937 random(91);
  int proven = 0;
  for (int seed = 0; seed < 200 && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    CfgFixture f;
    IrBuilder build{f.c};
    SetOption(f.c, Option::ValueSimplification, true);
    auto reg = [&](int32_t n) { return VregFindOrCreate(f.c, 0, n, 0); };
    auto konst = [&](uint32_t k) { return VregFindOrCreate(f.c, kKindK, 20 + static_cast<int32_t>(k % 7), 0); };
    auto op = [&](Block* b, uint32_t opcode, int32_t to, std::initializer_list<RegRead> sources) {
      build.SetInsertPoint(b);
      return build.Create(opcode, reg(to), kWriteAll, sources);
    };
    auto out = [&](Block* b, int32_t r) {
      build.SetInsertPoint(b);
      build.Create(IrOp::IrExportFloat, nullptr, kWriteAll, {{reg(r)}});
    };
    build.SetInsertPoint(f.entry);
    IRInst* a = build.Create(IrOp::IrLoad, reg(10), kWriteAll, {});
    a->OpWord(9) = 0;
    IRInst* b = build.Create(IrOp::IrLoad, reg(11), kWriteAll, {});
    b->OpWord(9) = 1;
    for (uint32_t k : kConsts) {
      const uint32_t v[] = {k, k, k, k};
      build.SetResult(build.Constant(v, kValueInt), konst(k), kWriteAll);
    }
    op(f.entry, IrOp::IrMovFloat, 90, {{konst(0)}});  // the flag
    Block* cur = f.Plain();
    AddEdge(f.entry, cur);
    int32_t next = 100;
    std::vector<IRInst*> repeats;
    const int ifs = 2 + static_cast<int>(random() % 3);
    for (int n = 0; n < ifs; ++n) {
      auto* h = f.Linked<IfHeader>(false);
      AddEdge(cur, h);
      // y from the inputs, x from y and a constant (or y itself).
      const uint32_t yOp = random() % 2 ? IrOp::IrAddInt : IrOp::IrXorInt;
      const int32_t y = next++, x = next++;
      const uint32_t k = kConsts[random() % 4];
      op(h, yOp, y, {{reg(10)}, {random() % 2 ? reg(11) : konst(kConsts[random() % 4])}});
      const uint32_t xKind = random() % 3;
      const uint32_t xOp = xKind == 0 ? IrOp::IrSetNEInt : IrOp::IrXorInt;
      if (xKind < 2) op(h, xOp, x, {{reg(y)}, {konst(k)}});
      const int32_t tested = random() % 4 == 0 ? 90 : (xKind < 2 ? x : y);
      IRInst* cond = op(h, IrOp::IrCmp1D, next++, {{reg(tested)}});
      cond->SetOperandSwizzle(1, 0);
      cond->ops[0].swizzle = kWriteX;
      ConditionWord(cond) = kCodes[random() % 5];
      h->condition = cond;
      auto arm = [&](uint32_t flag) {
        Block* blk = f.Plain();
        AddEdge(h, blk);
        const int32_t ry = next++;
        repeats.push_back(op(blk, yOp, ry, {{reg(10)}, {h->FirstInst()->GetOperandReg(2)}}));
        int32_t rx = ry;
        if (xKind < 2) {
          rx = next++;
          repeats.push_back(op(blk, xOp, rx, {{reg(ry)}, {konst(k)}}));
        }
        const int32_t m = next++, s = next++;
        op(blk, IrOp::IrMulLowInt, m, {{reg(rx)}, {reg(10)}});
        op(blk, IrOp::IrAddInt, s, {{reg(m)}, {reg(ry)}});
        out(blk, s);
        op(blk, IrOp::IrMovFloat, 90, {{konst(flag)}});
        return blk;
      };
      Block* t = arm(1);
      h->thenBlock = t;
      Block* e = random() % 2 ? arm(0) : nullptr;
      h->elseBlock = e;
      auto* footer = f.Linked<IfFooter>(h);
      h->footer = footer;
      AddEdge(t, footer);
      AddEdge(e ? e : static_cast<Block*>(h), footer);
      out(footer, y);
      cur = f.Plain();
      AddEdge(footer, cur);
    }
    out(cur, 90);
    AddEdge(cur, f.exit);
    auto run = [&](uint32_t x, uint32_t y) {
      IrInterpreter in(f.cfg);
      in.SetInput(a, {x, x, x, x}).SetInput(b, {y, y, y, y});
      // Register form reads constants from their registers.
      for (uint32_t k : kConsts) in.SetRegister(kKindK, konst(k)->number, {k, k, k, k});
      const std::string trace = in.Run();
      EXPECT_TRUE(in.Unsupported().empty());
      return trace;
    };
    std::vector<std::string> before;
    for (auto [x, y] : inputs) before.push_back(run(x, y));
    {
      ScopedValueNumbering session(f.c);
      BuildSsa(f.cfg);
      for (IRInst* r : repeats) {
        const CurrentValue* v = r->GetCurrentValue(0, f.c);
        uint32_t bits = 0;
        if (r->TestFlag(0) && v && session.session().ConstantBits(v->result.vn[0], &bits)) ++proven;
      }
    }
    IrValidateOptions options;
    options.ssa = true;
    const IrReport report = ValidateIR(*f.cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(run(inputs[i].first, inputs[i].second), before[i]) << i;
  }
  EXPECT_GT(proven, 20);
}


// A loop whose flag says whether the round before found z zero: the flag's
// loop-header phi brings the round before, so nothing it proves holds for
// this round's z (each round adds one to it).
TEST(BranchValues, ALoopHeaderPhiEndsTheWalk) {
  CfgFixture f;
  IrBuilder build{f.c};
  SetOption(f.c, Option::ValueSimplification, true);
  auto reg = [&](int32_t n) { return VregFindOrCreate(f.c, 0, n, 0); };
  auto konst = [&](int32_t n) { return VregFindOrCreate(f.c, kKindK, n, 0); };
  auto op = [&](Block* b, uint32_t opcode, int32_t to, std::initializer_list<RegRead> sources) {
    build.SetInsertPoint(b);
    return build.Create(opcode, reg(to), kWriteAll, sources);
  };
  auto test = [&](IfHeader* h, int32_t r, uint32_t code) {
    IRInst* cond = op(h, IrOp::IrCmp1D, 99, {{reg(r)}});
    cond->SetOperandSwizzle(1, 0);
    cond->ops[0].swizzle = kWriteX;
    ConditionWord(cond) = code;
    h->condition = cond;
  };
  // entry -> pre -> head -> h1 (flag) -> t1 | e1 -> f1 -> h0 (z) -> t0 | e0 -> f0 -> latch -> head
  Block *pre = f.Plain(), *head = f.Plain();
  auto* h1 = f.Linked<IfHeader>(false);
  Block *t1 = f.Plain(), *e1 = f.Plain();
  auto* f1 = f.Linked<IfFooter>(h1);
  auto* h0 = f.Linked<IfHeader>(false);
  Block *t0 = f.Plain(), *e0 = f.Plain();
  auto* f0 = f.Linked<IfFooter>(h0);
  Block* latch = f.Plain();
  h1->thenBlock = t1, h1->elseBlock = e1, h1->footer = f1;
  h0->thenBlock = t0, h0->elseBlock = e0, h0->footer = f0;
  for (auto [x, y] : std::initializer_list<std::pair<Block*, Block*>>{
           {f.entry, pre}, {pre, head}, {head, h1}, {h1, t1}, {h1, e1}, {t1, f1}, {e1, f1}, {f1, h0},
           {h0, t0}, {h0, e0}, {t0, f0}, {e0, f0}, {f0, latch}, {latch, head}})
    AddEdge(x, y);
  build.SetInsertPoint(f.entry);
  IRInst* a = build.Create(IrOp::IrLoad, reg(10), kWriteAll, {});
  a->OpWord(9) = 0;
  for (uint32_t k : {0u, 1u}) {
    const uint32_t v[] = {k, k, k, k};
    build.SetResult(build.Constant(v, kValueInt), konst(20 + static_cast<int32_t>(k)), kWriteAll);
  }
  op(pre, IrOp::IrMovFloat, 90, {{konst(20)}});  // the flag
  op(pre, IrOp::IrMovFloat, 91, {{reg(10)}});    // the counter
  op(head, IrOp::IrAddInt, 92, {{reg(91)}, {konst(21)}});  // z, this round's
  test(h1, 90, 7);
  IRInst* repeat = op(t1, IrOp::IrAddInt, 93, {{reg(91)}, {konst(21)}});
  op(t1, IrOp::IrMulLowInt, 94, {{reg(93)}, {reg(10)}});
  build.SetInsertPoint(t1);
  build.Create(IrOp::IrExportFloat, nullptr, kWriteAll, {{reg(94)}});
  test(h0, 92, 6);
  op(t0, IrOp::IrMovFloat, 90, {{konst(21)}});
  op(e0, IrOp::IrMovFloat, 90, {{konst(20)}});
  op(latch, IrOp::IrMovFloat, 91, {{reg(92)}});
  auto run = [&] {
    IrInterpreter in(f.cfg, {}, 8);
    const uint32_t start = 0xfffffffdu;  // z is zero in the second round
    in.SetInput(a, {start, start, start, start});
    for (uint32_t k : {0u, 1u}) in.SetRegister(kKindK, 20 + static_cast<int32_t>(k), {k, k, k, k});
    return in.Run();
  };
  const std::string before = run();
  {
    ScopedValueNumbering session(f.c);
    BuildSsa(f.cfg);
    ExpectFact(f.c, session.session(), repeat, kNothing, "this round's z");
  }
  EXPECT_EQ(run(), before);
}

}  // namespace
}  // namespace orv::sc::testing
