// The dataflow walks and the compare step they run: the order in which
// instructions reach the steps, and compares of 0/1 values rewritten to
// compare the condition itself with the program's results unchanged.
#include "sc/opt/dataflow_walks.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "sc/core/regs/literals.h"
#include "sc/opt/simplify_compare.h"
#include "sc/opt/tests/generated_case.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {
namespace {

// Records what the walks hand to the chip's hooks.
struct RecordingChip : TestChip {
  explicit RecordingChip(Compiler* c) : TestChip(c, ChipConfig{}) {}
  // Records the order in which instructions are processed and changes nothing.
  void PeepholeAfterFold(IRInst* inst, CFG*) override { processed.push_back(inst); }
  // Returning false reports that nothing was folded, so the chip has no influence on the graph and
  // the recorded steps show the walk's own order.
  bool FoldInstruction(IRInst* user, int32_t operand, IRInst* inst, CFG*) override {
    steps.push_back({inst, {user, operand}});
    return false;
  }
  std::vector<IRInst*> processed;
  // Each entry holds the instruction, then the user and operand number it was reached through. The
  // user can be null.
  std::vector<std::pair<IRInst*, std::pair<IRInst*, int32_t>>> steps;
};

// A one-block program whose walks report to the recording chip. The compiler's former chip is
// restored on destruction because the recorder is a member and ends with this object.
struct WalkGraph : OptFixture {
  RecordingChip recorder{c};
  HwLimits* saved = c->chip;
  WalkGraph() {
    c->chip = &recorder;
    OnlyBlock();
  }
  ~WalkGraph() { c->chip = saved; }
  IRInst* F(float v) {
    const uint32_t bits[] = {std::bit_cast<uint32_t>(v)};
    return build.Constant(bits, kValueFloat);
  }
  IRInst* Input() { return build.Create(IrOp::IrLoadInterp); }
  // Keeps just the instructions of the recorded steps; one that was stepped through several users
  // appears several times.
  std::vector<IRInst*> StepOrder() const {
    std::vector<IRInst*> out;
    for (const auto& s : recorder.steps) out.push_back(s.first);
    return out;
  }
};

TEST(DataflowWalks, PeepholeWalkProcessesSourcesFirstAndSharedOnce) {
  WalkGraph f;
  IRInst* a = f.Input();
  IRInst* b = f.Input();
  IRInst* sum = f.build.Create(IrOp::IrAddFloat, {a, b});
  IRInst* e1 = f.Keep(f.build.Create(IrOp::IrExportFloat, {sum}));
  IRInst* e2 = f.Keep(f.build.Create(IrOp::IrExportFloat, {sum}));
  PeepholeWalk(f.cfg);
  const auto& p = f.recorder.processed;
  // Two inputs, the sum and two exports make 5. The sum has two users, so a walk that processed it
  // once per user would give more.
  ASSERT_EQ(p.size(), 5u);
  auto at = [&](IRInst* i) { return std::find(p.begin(), p.end(), i) - p.begin(); };
  EXPECT_LT(at(a), at(sum));
  EXPECT_LT(at(b), at(sum));
  EXPECT_LT(at(sum), at(e1));
  EXPECT_LT(at(sum), at(e2));
  f.ExpectValid();
}

// A select whose value source has no definition: the walk ends at it, so
// the third source (reached only through it) is never processed.
TEST(DataflowWalks, SourceWithoutDefinitionEndsTheUsersWalk) {
  WalkGraph f;
  IRInst* c = f.Input();
  IRInst* hidden = f.build.Create(IrOp::IrMulFloat, {c, c});
  IRInst* sel = f.build.Create(IrOp::IrCndGEFloat, {c, c, hidden});
  // Cuts the second source, which comes before hidden in operand order.
  sel->GetOperand(2)->source = nullptr;
  // When uses are counted in the instruction instead of kept in lists, cutting the link by hand
  // must also take one read off c.
  if (!f.cfg->KeepsUseLists()) --c->useCounter;
  f.Keep(f.build.Create(IrOp::IrExportFloat, {sel}));
  f.cfg->flags[0] &= ~kCfgUseLists;
  PeepholeWalk(f.cfg);
  const auto& p = f.recorder.processed;
  EXPECT_EQ(std::count(p.begin(), p.end(), hidden), 0);
  EXPECT_EQ(std::count(p.begin(), p.end(), sel), 1);
  // Drops what the first walk recorded, so the check below concerns SimplifyDataflow alone.
  f.recorder.steps.clear();
  SimplifyDataflow(f.cfg);
  const std::vector<IRInst*> order = f.StepOrder();
  EXPECT_EQ(std::count(order.begin(), order.end(), hidden), 0);
}

// The word packs source numbers, counted from 1, one per byte with the first to visit in the
// lowest byte; unused bytes are 0xFF. For use counts {3, 1, 2} the order is source 2, then 3, then
// 1, which gives 0xFF010302. Five sources do not fit in four bytes, and the expected word is then
// 1.
TEST(DataflowWalks, SourceOrderByUseCount) {
  struct Case {
    std::vector<int> uses;  // per source, the user's read included
    uint32_t word;
  };
  const Case cases[] = {
      {{1}, 0xFFFFFF01u},
      {{1, 2}, 0xFFFF0201u},
      {{2, 1}, 0xFFFF0102u},
      // Equal counts: source 2 first.
      {{1, 1}, 0xFFFF0102u},
      // Three and four: sorted, ties in index order.
      {{3, 1, 2}, 0xFF010302u},
      {{2, 1, 1, 3}, 0x04010302u},
      {{1, 1, 1, 1, 1}, 1u},
  };
  for (const Case& k : cases) {
    WalkGraph f;
    IRInst* user = f.build.Create(IrOp::IrPhi);
    for (int n : k.uses) {
      IRInst* s = f.Input();
      // The user's own read is one of the n uses, so n - 1 moves are added: a count of 3 takes
      // two.
      for (int extra = 1; extra < n; ++extra) f.build.Create(IrOp::IrMovFloat, {s});
      f.build.AppendSource(user, s);
    }
    EXPECT_EQ(SourceOrderWord(user, f.cfg), k.word) << k.uses.size() << " sources";
  }
}

TEST(DataflowWalks, SimplificationVisitsLessUsedSourceFirstAndMovesPerUser) {
  WalkGraph f;
  IRInst* a = f.Input();
  IRInst* b = f.Input();
  IRInst* copy = f.build.Create(IrOp::IrMovFloat, {a});
  // a: two uses (copy and sum); b: one. Equal counts would take source 2 first.
  IRInst* sum = f.build.Create(IrOp::IrAddFloat, {a, b});
  // The operand order matters. copy and sum have two uses each, and a tie between two sources
  // visits source 2 first, so the walk enters sum and finds b ahead of a. With the sources swapped
  // it would reach a through copy before it saw b.
  IRInst* x = f.build.Create(IrOp::IrMulFloat, {copy, sum});
  IRInst* y = f.build.Create(IrOp::IrMulFloat, {sum, copy});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {x}));
  f.Keep(f.build.Create(IrOp::IrExportFloat, {y}));
  SimplifyDataflow(f.cfg);
  const std::vector<IRInst*> order = f.StepOrder();
  // Position of the first step, or the size of the list if there is none. A missing a would
  // therefore still pass the order check, and the count of a further down rules that out.
  auto first = [&](IRInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
  EXPECT_LT(first(b), first(a));
  EXPECT_EQ(std::count(order.begin(), order.end(), sum), 1);
  // The move runs once per user (and a stays expanded once).
  EXPECT_EQ(std::count(order.begin(), order.end(), copy), 2);
  EXPECT_EQ(std::count(order.begin(), order.end(), a), 1);  // not a move: once
  // Each step names the user and operand it came through.
  for (const auto& [inst, at] : f.recorder.steps)
    if (at.first) {
      // Steps without a user are passed over, as they have no operand to compare with.
      EXPECT_EQ(at.first->GetSourceInst(static_cast<uint32_t>(at.second)), inst);
    }
  f.ExpectValid();
}

// Each add reads the one before it twice, so the chain is 200000 deep and the number of paths
// through it doubles at each link. A recursive walk would exhaust the stack, and one that did not
// remember finished instructions would not end in useful time.
TEST(DataflowWalks, DeepChainsNeedNoMachineStack) {
  WalkGraph f;
  IRInst* v = f.Input();
  for (int i = 0; i < 200000; ++i) v = f.build.Create(IrOp::IrAddFloat, {v, v});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {v}));
  PeepholeWalk(f.cfg);
  SimplifyDataflow(f.cfg);
  // One input, 200000 adds and one export.
  EXPECT_EQ(f.recorder.processed.size(), 200002u);
}

// Outer compare of a 0/1 value against zero.
enum class Shape { ZeroGE, NotZero };
// ZeroGE asks whether the inner 0/1 value is 0, NotZero whether it is 1. The rewritten compare
// must give the same answer from the condition alone.
struct CompareCase {
  const char* name;
  Shape shape;
  uint32_t inner;
  int condAt;          // the condition's source in the inner instruction
  float k[2];          // the inner instruction's other sources
  bool absCondition;
  uint32_t want;       // the outer compare's opcode afterwards (0: unchanged)
};

IRInst* BuildCompare(WalkGraph& f, const CompareCase& k, IRInst* x) {
  IRInst* sources[3] = {};
  int other = 0;
  const int n = k.inner == IrOp::IrSetGTFloat ? 2 : 3;
  // Puts x in slot condAt and fills the other slots from k in order. IrCndEFloat with condAt 1 and
  // k {0, 1} becomes (x, 0, 1), that is x == 0 ? 0 : 1. IrSetGTFloat with condAt 2 becomes (0, x),
  // and its second k is not used.
  for (int s = 1; s <= n; ++s) sources[s - 1] = s == k.condAt ? x : f.F(k.k[other++]);
  IRInst* v = n == 2 ? f.build.Create(k.inner, {sources[0], sources[1]})
                     : f.build.Create(k.inner, {sources[0], sources[1], sources[2]});
  // The modifier goes on the inner instruction's operand and leaves x itself as it was.
  if (k.absCondition) f.build.SetModifiers(v, static_cast<uint32_t>(k.condAt), false, true);
  IRInst* zero = f.F(0.0f);
  return k.shape == Shape::ZeroGE ? f.build.Create(IrOp::IrSetGEFloat, {zero, v})
                                  : f.build.Create(IrOp::IrSetNEFloat, {v, zero});
}

// Runs the program once per input and joins the outputs into one string. Both signs of zero are
// included, since the rewrites turn on comparisons with zero.
std::string Results(WalkGraph& f, IRInst* x) {
  std::string out;
  for (float v : {-2.5f, -1.0f, -0.0f, 0.0f, 0.5f, 3.0f}) {
    const uint32_t b = std::bit_cast<uint32_t>(v);
    IrInterpreter run(f.cfg);
    run.SetInput(x, Word4{b, b, b, b});
    out += run.Run() + ";";
  }
  return out;
}

// For 0 >= (c == 0 ? 0 : 1), c = 0 gives 0 >= 0, true, and c = 3 gives 0 >= 1, false, so the whole
// is c == 0. For (c >= 0 ? 0 : 1) != 0 the answer is true just when c is negative, which becomes 0
// > c. The last two rows, with want 0, must come through unchanged.
TEST(SimplifyCompare, ZeroOneValuesCompareTheirCondition) {
  const CompareCase cases[] = {
      {"0 >= (c == 0 ? 0 : 1)", Shape::ZeroGE, IrOp::IrCndEFloat, 1, {0, 1}, false, IrOp::IrSetEFloat},
      {"0 >= (c == 0 ? 1 : 0)", Shape::ZeroGE, IrOp::IrCndEFloat, 1, {1, 0}, false, IrOp::IrSetNEFloat},
      {"0 >= (|c| > 0)", Shape::ZeroGE, IrOp::IrSetGTFloat, 1, {0, 0}, true, IrOp::IrSetEFloat},
      {"0 >= (0 > c)", Shape::ZeroGE, IrOp::IrSetGTFloat, 2, {0, 0}, false, IrOp::IrSetGEFloat},
      {"0 >= (c >= 0 ? 0 : 1)", Shape::ZeroGE, IrOp::IrCndGEFloat, 1, {0, 1}, false, IrOp::IrSetGEFloat},
      {"0 >= (c > 0)", Shape::ZeroGE, IrOp::IrSetGTFloat, 1, {0, 0}, false, IrOp::IrSetGEFloat},
      {"0 >= (c > 0 ? 1 : 0)", Shape::ZeroGE, IrOp::IrCndGTFloat, 1, {1, 0}, false, IrOp::IrSetGEFloat},
      {"(c >= 0 ? 0 : 1) != 0", Shape::NotZero, IrOp::IrCndGEFloat, 1, {0, 1}, false, IrOp::IrSetGTFloat},
      {"0 >= (c == 0 ? 0 : 2)", Shape::ZeroGE, IrOp::IrCndEFloat, 1, {0, 2}, false, 0},
      {"(c >= 0 ? 1 : 0) != 0", Shape::NotZero, IrOp::IrCndGEFloat, 1, {1, 0}, false, 0},
  };
  for (const CompareCase& k : cases) {
    SCOPED_TRACE(k.name);
    WalkGraph f;
    IRInst* x = f.Input();
    IRInst* outer = BuildCompare(f, k, x);
    const uint32_t before = outer->Opcode();
    f.Keep(f.build.Create(IrOp::IrExportFloat, {outer}));
    const std::string want = Results(f, x);
    EXPECT_EQ(SimplifyCompare(outer, f.cfg), k.want != 0);
    EXPECT_EQ(outer->Opcode(), k.want ? k.want : before);
    if (k.want) {
      // The condition may be on either side: 0 >= c has it as source 2, c >= 0 as source 1.
      EXPECT_TRUE(outer->GetSourceInst(1) == x || outer->GetSourceInst(2) == x);
    }
    f.ExpectValid();
    EXPECT_EQ(Results(f, x), want);
  }
}

// The condition is a difference s - m: the compare reads s and m.
TEST(SimplifyCompare, DifferenceConditionComparesItsOperands) {
  const CompareCase cases[] = {
      {"0 >= (s - m == 0 ? 0 : 1)", Shape::ZeroGE, IrOp::IrCndEFloat, 1, {0, 1}, false, IrOp::IrSetEFloat},
      {"0 >= (s - m > 0)", Shape::ZeroGE, IrOp::IrSetGTFloat, 1, {0, 0}, false, IrOp::IrSetGEFloat},
      {"(s - m >= 0 ? 0 : 1) != 0", Shape::NotZero, IrOp::IrCndGEFloat, 1, {0, 1}, false, IrOp::IrSetGTFloat},
  };
  for (const CompareCase& k : cases) {
    SCOPED_TRACE(k.name);
    WalkGraph f;
    IRInst* x = f.Input();
    IRInst* half = f.F(0.5f);
    IRInst* diff = f.build.Create(IrOp::IrAddFloat, {x, half});
    // Negating the second source makes the add x - 0.5. Comparing the difference with 0 then
    // amounts to comparing x with 0.5, and 0.5 is one of the inputs Results tries, so equality is
    // covered as well.
    f.build.SetModifiers(diff, 2, true, false);
    IRInst* outer = BuildCompare(f, k, diff);
    f.Keep(f.build.Create(IrOp::IrExportFloat, {outer}));
    const std::string want = Results(f, x);
    EXPECT_TRUE(SimplifyCompare(outer, f.cfg));
    EXPECT_EQ(outer->Opcode(), k.want);
    EXPECT_TRUE(outer->GetSourceInst(1) == x || outer->GetSourceInst(2) == x);
    EXPECT_TRUE(outer->GetSourceInst(1) == half || outer->GetSourceInst(2) == half);
    f.ExpectValid();
    EXPECT_EQ(Results(f, x), want);
  }
}

TEST(SimplifyCompare, NegatedConditionIsLeft) {
  WalkGraph f;
  IRInst* x = f.Input();
  const CompareCase k{"", Shape::ZeroGE, IrOp::IrCndEFloat, 1, {0, 1}, false, 0};
  IRInst* outer = BuildCompare(f, k, x);
  // Source 2 of the outer compare is the inner select, because ZeroGE puts the zero first. The
  // negation lands on that select's condition, and the rewrite is expected to decline such a
  // condition.
  f.build.SetModifiers(outer->GetSourceInst(2), 1, true, false);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {outer}));
  EXPECT_FALSE(SimplifyCompare(outer, f.cfg));
  EXPECT_EQ(outer->Opcode(), uint32_t{IrOp::IrSetGEFloat});
}

// In 0 >= 1 - (a > b), a true inner compare gives 0 >= 0, true, and a false one gives 0 >= 1,
// false. The outer compare therefore equals a > b and can read a and b directly.
TEST(SimplifyCompare, OneMinusCompareIsTheCompare) {
  for (bool oneFirst : {false, true}) {
    SCOPED_TRACE(oneFirst);
    WalkGraph f;
    IRInst* a = f.Input();
    IRInst* b = f.Input();
    IRInst* t = f.build.Create(IrOp::IrSetGTFloat, {a, b});
    f.build.LinkSource(t, 1, a, 0x00000000u);  // a.x
    f.build.LinkSource(t, 2, b, 0x01010101u);  // b.y
    IRInst* one = f.F(1.0f);
    IRInst* v = oneFirst ? f.build.Create(IrOp::IrAddFloat, {one, t}) : f.build.Create(IrOp::IrAddFloat, {t, one});
    // The minus sign belongs to the compare result, so its operand number follows the position of
    // the constant.
    f.build.SetModifiers(v, oneFirst ? 2 : 1, true, false);
    IRInst* outer = f.build.Create(IrOp::IrSetGEFloat, {f.F(0.0f), v});
    f.Keep(f.build.Create(IrOp::IrExportFloat, {outer}));
    std::string want;
    auto results = [&] {
      std::string out;
      for (uint32_t pa : {0x3f800000u, 0u, 0xbf800000u})
        for (uint32_t pb : {0x3f800000u, 0u}) {
          IrInterpreter run(f.cfg);
          // Just the component that t reads is nonzero: x of a here, y of b below. If the rewrite
          // lost the swizzles, equal values in a.x and b.y would compare against a zero component
          // and change the result.
          run.SetInput(a, Word4{pa, 0, 0, 0});
          run.SetInput(b, Word4{0, pb, 0, 0});
          out += run.Run() + ";";
        }
      return out;
    };
    want = results();
    EXPECT_TRUE(SimplifyCompare(outer, f.cfg));
    EXPECT_EQ(outer->Opcode(), uint32_t{IrOp::IrSetGTFloat});
    EXPECT_EQ(outer->GetSourceInst(1), a);
    EXPECT_EQ(outer->GetSourceInst(2), b);
    f.ExpectValid();
    EXPECT_EQ(results(), want);
  }
}

TEST(SimplifyCompare, AChangeMarksTheInstructionForAnotherVisit) {
  WalkGraph f;
  IRInst* x = f.Input();
  const CompareCase k{"", Shape::ZeroGE, IrOp::IrCndEFloat, 1, {0, 1}, false, 0};
  IRInst* outer = BuildCompare(f, k, x);
  IRInst* copy = f.build.Create(IrOp::IrMovFloat, {x});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {outer}));
  // A mark equal to the epoch stands for an instruction already visited. The rewritten compare
  // drops to 6, so it no longer matches and can be visited again, while the move, where nothing
  // changed, keeps 7.
  f.cfg->visitEpoch = 7;
  outer->visitMark = 7;
  copy->visitMark = 7;
  SimplifyInContext(outer, nullptr, 0, f.cfg);
  EXPECT_EQ(outer->visitMark, 6);
  SimplifyInContext(copy, nullptr, 0, f.cfg);
  EXPECT_EQ(copy->visitMark, 7);
}

// Generated programs through both walks keep their exports and stores.
TEST(DataflowWalks, GeneratedProgramsKeepTheirResults) {
  const uint32_t kValues[] = {0u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x40000000u, 0x3f000000u};
  int checked = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const GeneratedCase generated = MakeGeneratedCase(seed, 3, kValues);
    const std::vector<std::string> want = ReferenceTraces(generated);
    // A seed without reference traces has nothing to compare with and is not counted.
    if (want.empty()) continue;
    ++checked;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    OptFixture f;
    // The graph is built from the same bytes the reference traces were made from, so the two can
    // be compared input set by input set.
    ByteSource src{generated.bytes.data(), generated.bytes.size()};
    ProgramGenerator g(f, src);
    g.Build();
    PeepholeWalk(f.cfg);
    // Checking after each walk shows which of the two damaged the graph.
    f.ExpectValid();
    SimplifyDataflow(f.cfg);
    f.ExpectValid();
    for (size_t n = 0; n < generated.inputSets.size(); ++n)
      EXPECT_EQ(RunGenerated(f, g, generated.inputSets[n]), want[n]) << "inputs " << n;
  }
  // Guards against a test that passes because nearly all seeds were skipped: at least 60 of the
  // 200 must have been compared.
  EXPECT_GE(checked, 60);
}

}  // namespace
}  // namespace orv::sc::testing
