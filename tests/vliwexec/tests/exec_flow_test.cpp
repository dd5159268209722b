// Control flow of the executor over divergent lanes: predicated writes,
// if/else in both the ALU-clause and the PUSH/ELSE/POP forms, loops with a
// per-lane break and with the loop index, kills, exports, relative constant
// reads, and the stops: an unmodelled word, a strict read of an unwritten
// register, the step budget.
#include "tests/vliwexec/tests/exec_builder.h"

namespace orv::vliwexec::test {
namespace {

using namespace orv::vliw;

// Relative reads need the clause's waterfall bit on the Tovan encodings.
AluCfFields Waterfall() {
  AluCfFields f;
  f.waterfall = true;
  return f;
}

std::vector<LaneGpr> LaneX(std::uint32_t i) { return {{0, {F(float(i)), F(1.0f), F(2.0f), F(3.0f)}}}; }

TEST(ExecFlow, PredicatedWrites) {
  Builder b;
  b.Alu(kAluCf, {{{P("PREDGT", 0, R(0, 0), Lit(0), false, true)}, {F(1.5f), 0}},
                 {{A("MOV", 1, 0, R(0, 1)), A("MOV", 1, 1, R(0, 2))}},
                 {{[] { Slot s = A("MOV", 1, 0, R(0, 3)); s.f.pred = 3; return s; }(),
                   [] { Slot s = A("MOV", 1, 1, R(0, 3)); s.f.pred = 2; return s; }()}}});
  b.End();
  const auto r = RunBuilt(b, Lanes(4, LaneX));
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    const bool p = l > 1;
    EXPECT_EQ(r.lanes[l].gprs[1][0], p ? F(3.0f) : F(1.0f)) << l;
    EXPECT_EQ(r.lanes[l].gprs[1][1], p ? F(2.0f) : F(3.0f)) << l;
  }
}

// if (x > 1.5) R1.x = 10 else R1.x = 20, then R1.y = 30 on every lane; in
// the merged ALU form and in the separate JUMP/ELSE/POP form.
TEST(ExecFlow, IfElseWithLanesOnBothSides) {
  for (int form = 0; form < 2; ++form) {
    Builder b;
    const Group cond{{P("PREDGT", 0, R(0, 0), Lit(0), true, true)}, {F(1.5f), 0}};
    const Group thenPart{{A("MOV", 1, 0, Lit(0))}, {F(10.0f), 0}};
    const Group elsePart{{A("MOV", 1, 0, Lit(0))}, {F(20.0f), 0}};
    if (form == 0) {
      b.Alu(kAluCfPushBefore, {cond});
      b.Alu(kAluCfElseAfter, {thenPart});
      b.Alu(kAluCfPopAfter, {elsePart});
    } else {
      b.Alu(kAluCfPushBefore, {cond});
      const int jump = b.Cf(kCfJump, [] { CfFields f; f.pop = 1; return f; }());
      b.Alu(kAluCf, {thenPart});
      const int els = b.Cf(kCfElse);
      b.SetAddr(jump, static_cast<std::uint32_t>(els));
      b.Alu(kAluCf, {elsePart});
      const int pop = b.Cf(kCfPop, [] { CfFields f; f.pop = 1; return f; }());
      b.SetAddr(els, static_cast<std::uint32_t>(pop));
      b.SetAddr(pop, static_cast<std::uint32_t>(pop + 1));
    }
    b.Alu(kAluCf, {{{A("MOV", 1, 1, Lit(0))}, {F(30.0f), 0}}});
    b.Export(0, 0, 1, true, true);
    const auto r = RunBuilt(b, Lanes(4, LaneX));
    ASSERT_TRUE(r.ok) << form << ": " << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value[0], l > 1 ? F(10.0f) : F(20.0f)) << form << " lane " << l;
      EXPECT_EQ(e->value[1], F(30.0f));
      EXPECT_EQ(e->writtenMask, 0xf);
    }
  }
  // All lanes on one side: the JUMP skips the then part and pops.
  Builder b;
  b.Alu(kAluCfPushBefore, {{{P("PREDGT", 0, R(0, 0), Lit(0), true, true)}, {F(100.0f), 0}}});
  const int jump = b.Cf(kCfJump, [] { CfFields f; f.pop = 1; return f; }());
  b.Alu(kAluCfPopAfter, {{{A("MOV", 1, 0, Lit(0))}, {F(10.0f), 0}}});
  b.SetAddr(jump, static_cast<std::uint32_t>(b.Next()));
  b.Alu(kAluCf, {{{A("ADD", 1, 1, R(0, 0), One())}}});
  b.End();
  const auto r = RunBuilt(b, Lanes(4, [](std::uint32_t i) {
                            auto v = LaneX(i);
                            v.push_back({1, {}});
                            return v;
                          }));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.lanes[3].gprs[1][0], 0u);
  EXPECT_EQ(r.lanes[3].gprs[1][1], F(4.0f));
}

// A counted loop over c[aL + 1] with the trip count from an integer
// constant, and a per-lane break: lane i stops when its sum passes i.
TEST(ExecFlow, LoopWithIndexAndPerLaneBreak) {
  Builder b;
  b.Alu(kAluCf, {{{A("MOV", 1, 0, Zero()), A("MOV", 1, 1, Zero())}}});
  const int start = b.Cf(kCfLoopStart, [] { CfFields f; f.cfConst = 3; return f; }());
  // R1.x += c[aL + 1].x; R1.y += 1; break when R1.x > lane.
  b.Alu(kAluCf, {{{[] { Slot s = A("ADD", 1, 0, R(1, 0), Rel(Cst(1, 0))); s.f.indexMode = 4; return s; }(),
                   A("ADD", 1, 1, R(1, 1), One())}}},
        Waterfall());
  b.Alu(kAluCfBreak, {{{P("PREDGE", 0, R(0, 0), R(1, 0), true, true)}}});
  const int end = b.Cf(kCfLoopEnd, [] { CfFields f; f.cfConst = 3; return f; }());
  b.SetAddr(start, static_cast<std::uint32_t>(end + 1));
  b.SetAddr(end, static_cast<std::uint32_t>(start + 1));
  b.Export(0, 0, 1, true, true);
  auto env = Lanes(4, LaneX);
  env.intConstants[3] = {5, 2, 1, 0};  // five trips, aL from 2 step 1
  env.constants.resize(8);
  for (int i = 0; i < 8; ++i) env.constants[i] = {F(float(i)), 0, 0, 0};
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  // Reads c3, c4, c5, c6, c7: sums 3, 7, 12, ...; lane 0-2 break after one
  // trip, lane 3 after two.
  const float sums[4] = {3, 3, 3, 7};
  const float trips[4] = {1, 1, 1, 2};
  for (std::uint32_t l = 0; l < 4; ++l) {
    const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value[0], F(sums[l])) << l;
    EXPECT_EQ(e->value[1], F(trips[l])) << l;
  }
  // No break: every lane runs the five trips.
  env.laneInputs = Lanes(4, [](std::uint32_t) { return LaneX(1000); }).laneInputs;
  const auto all = RunBuilt(b, env);
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.lanes[2].FindExport(ExportKind::Pixel, 0)->value[0], F(3 + 4 + 5 + 6 + 7));
}

// MOVA_INT loads A0.x per lane; C[A0.x + 2] reads a different row per lane.
TEST(ExecFlow, ConstantRelativeToAddressRegister) {
  Builder b;
  b.Alu(kAluCf, {{{A("MOVA_INT", 0, 0, R(0, 0))}},
                 {{[] { Slot s = A("MOV", 1, 0, Rel(Cst(2, 1))); s.f.indexMode = 0; return s; }()}}},
        Waterfall());
  b.End();
  auto env = Lanes(4, [](std::uint32_t i) { return std::vector<LaneGpr>{{0, {i, 0, 0, 0}}}; });
  env.constants.resize(8);
  for (int i = 0; i < 8; ++i) env.constants[i] = {0, F(i * 10.0f), 0, 0};
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) EXPECT_EQ(r.lanes[l].gprs[1][0], F((l + 2) * 10.0f));
}

// KILLGT on lanes 2 and 3: they export nothing and are marked killed.
TEST(ExecFlow, KillOnSomeLanes) {
  Builder b;
  b.Alu(kAluCf, {{{A("KILLGT", 1, 0, R(0, 0), Lit(0))}, {F(1.5f), 0}}});
  b.Export(0, 0, 0, true, true);
  const auto r = RunBuilt(b, Lanes(4, LaneX));
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    EXPECT_EQ(r.lanes[l].killed, l > 1);
    EXPECT_EQ(r.lanes[l].FindExport(ExportKind::Pixel, 0) != nullptr, l <= 1);
  }
}

// Stops: each run ends with a message naming what stopped it.
TEST(ExecFlow, StopsWithAMessage) {
  struct Case {
    const char* what;
    Builder program;
    bool strict;
    std::uint64_t budget;
    const char* message;
  };
  std::vector<Case> cases;
  {
    Builder b;
    b.Alu(kAluCf, {{{A3("MUL_LIT", 1, 0, R(0, 0), R(0, 1), R(0, 2))}}});
    b.End();
    cases.push_back({"unmodelled opcode", b, false, 1000, "CF 0 ALU: group 0 slot t (MUL_LIT): opcode OP3 12 (MUL_LIT) is not modelled"});
  }
  {
    Builder b;
    b.Cf(kCfPushElse);
    b.End();
    cases.push_back({"unmodelled CF word", b, false, 1000, "CF 0 PUSH_ELSE: control-flow opcode 12 (PUSH_ELSE) is not modelled"});
  }
  {
    Builder b;
    b.Alu(kAluCf, {{{A("ADD", 1, 0, R(0, 0), R(5, 2))}}});
    b.End();
    cases.push_back({"strict read", b, true, 1000, "reads R5.z in lane 0, never written nor an input"});
  }
  {
    Builder b;
    const int start = b.Cf(kCfLoopStartDx10);
    b.Alu(kAluCf, {{{A("ADD", 0, 0, R(0, 0), One())}}});
    const int end = b.Cf(kCfLoopEnd);
    b.SetAddr(start, static_cast<std::uint32_t>(end + 1));
    b.SetAddr(end, static_cast<std::uint32_t>(start + 1));
    b.End();
    cases.push_back({"step budget", b, false, 500, "step budget of 500 exhausted"});
  }
  for (Case& k : cases) {
    auto env = Lanes(4, LaneX);
    env.strict = k.strict;
    env.stepBudget = k.budget;
    const auto r = RunBuilt(k.program, env, kStagePixel, false);
    EXPECT_FALSE(r.ok) << k.what;
    EXPECT_NE(r.error.find(k.message), std::string::npos) << k.what << ": " << r.error;
  }
}

// Truncated or garbage code stops with a message, never reads past the end.
TEST(ExecFlow, BadCodeStops) {
  std::vector<std::uint32_t> words = {100, 0xa0000000u};  // an ALU clause far past the end
  ExecProgram p;
  p.code = reinterpret_cast<const std::uint8_t*>(words.data());
  p.size = static_cast<std::uint32_t>(words.size() * 4);
  auto r = RunProgram(p, Lanes(4, LaneX));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("past the code"), std::string::npos) << r.error;
  words = {0, 0};  // NOPs without an end
  r = RunProgram(p, Lanes(4, LaneX));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("without END_OF_PROGRAM"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace orv::vliwexec::test
