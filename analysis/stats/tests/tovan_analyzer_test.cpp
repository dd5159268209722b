#include "analysis/stats/tovan_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::stats {
namespace {

using namespace orv::vliw::test;
using vliw::DisasmTarget;

ChipRecord Chip(int id) {
  ChipRecord c;
  EXPECT_EQ(LookupChipRecord(id, &c), 1);
  return c;
}

// A record filled with a marker byte so untouched fields can be told apart.
HwStatsRecord Marked(std::uint32_t version) {
  HwStatsRecord r;
  std::memset(&r, 0xA5, sizeof r);
  r.version = version;
  r.inputCount = 0;
  return r;
}

struct Params {
  float d = 0.0f;
  float avg = 128.0f;
  int max = 255;
  int fetchShaderCost = 0;
};

struct Outcome {
  bool ok;
  HwStatsRecord rec;
  TovanAnalyzer::Counters n;
  CostLevel root;
};

Outcome Analyze(const Program& p, int chipId, std::uint32_t version = 287, Params prm = {},
            std::uint16_t inputCount = 0) {
  TovanAnalyzer a;
  const ChipRecord chip = Chip(chipId);
  Outcome r;
  r.rec = Marked(version);
  r.rec.inputCount = inputCount;
  r.ok = a.ComputeStats(p.bytes(), p.size(), &r.rec, &chip, prm.d, prm.avg, prm.max, 0, prm.fetchShaderCost);
  r.n = a.counters();
  r.root = a.rootBeforeScaling();
  return r;
}

// Tovan chip 32 / Wyran chip 48; the ALU encodings differ between the groups.
constexpr int kTovanChip = 32;
constexpr int kWyranChip = 48;
constexpr int kVexanChip = 41;

std::vector<std::uint32_t> Mov(std::uint32_t dst, std::uint32_t chan, bool last, bool tovan) {
  AluFields f;
  f.dstGpr = dst;
  f.dstChan = chan;
  f.s0 = {dst, chan};
  f.last = last;
  return Op2(25, f, tovan);
}

// A group of n MOVs, one per channel.
void Group(Program& p, int n, bool tovan) {
  for (int i = 0; i < n; ++i) Append(p, Mov(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i & 3),
                                            i == n - 1, tovan));
}

std::vector<std::uint32_t> AluClause(std::uint32_t inst, std::uint32_t addr, std::uint32_t slots) {
  AluCfFields f;
  f.addr = addr;
  f.count = slots - 1;
  return AluCf(inst, f);
}

std::vector<std::uint32_t> Tcf(std::uint32_t inst, CfFields f = {}) { return TovanCf(inst, f); }

std::vector<std::uint32_t> TovanEnd() { return End(DisasmTarget::TovanA); }

// One ALU clause at unit 2 holding MOV groups of the given sizes, then END
// (Tovan: NOP with the end-of-program bit; Wyran: the END opcode alone).
Program GroupsProgram(bool tovan, std::initializer_list<int> sizes) {
  std::uint32_t slots = 0;
  for (int n : sizes) slots += static_cast<std::uint32_t>(n);
  Program p;
  Append(p, AluClause(vliw::kAluCf, 2, slots));
  Append(p, tovan ? TovanEnd() : VexanCf(32));
  for (int n : sizes) Group(p, n, tovan);
  return p;
}

// A group of one PREDNE (Tovan encoding) that updates the exec mask.
void AppendPredicateGroup(Program& p) {
  AluFields pred;
  pred.s0 = {1, 0};
  pred.s1 = {248, 0};
  pred.wm = false;
  pred.uem = true;
  pred.last = true;
  Append(p, Op2(35, pred, true));  // PREDNE
}

// A failing run returns false and leaves every byte of the record as it was.
void ExpectFailureLeavesRecord(const Program& p, int chipId, const char* name = "") {
  TovanAnalyzer a;
  const ChipRecord chip = Chip(chipId);
  HwStatsRecord rec = Marked(287);
  const HwStatsRecord before = rec;
  EXPECT_FALSE(a.ComputeStats(p.bytes(), p.size(), &rec, &chip, 0.0f, 128.0f, 255, 0, 0)) << name;
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0) << name;
}

std::vector<std::uint32_t> Export(std::uint32_t raw, std::uint32_t type, std::uint32_t burst = 0, bool eop = false) {
  ExpFields e;
  e.exportForm = true;
  e.type = type;
  e.burst = burst;
  e.eop = eop;
  return Exp(raw, e, false);
}

TEST(TovanAnalyzer, FullGroupsLeaveNoEmptySlots) {
  const Outcome r = Analyze(GroupsProgram(true, {5, 5}), kTovanChip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rec.aluGroupCount, 2);
  EXPECT_EQ(r.rec.aluSlotsUsed, 10);
  EXPECT_EQ(r.rec.aluSlotsEmpty, 0);
  EXPECT_EQ(r.rec.cfInstructionCount, 2);

  // Wyran issues four slots per group.
  const Outcome rw = Analyze(GroupsProgram(false, {4, 4}), kWyranChip);
  ASSERT_TRUE(rw.ok);
  EXPECT_EQ(rw.rec.aluGroupCount, 2);
  EXPECT_EQ(rw.rec.aluSlotsUsed, 8);
  EXPECT_EQ(rw.rec.aluSlotsEmpty, 0);

  // Two-slot groups on Tovan leave three empty slots each.
  const Outcome rh = Analyze(GroupsProgram(true, {2, 2}), kTovanChip);
  ASSERT_TRUE(rh.ok);
  EXPECT_EQ(rh.rec.aluSlotsEmpty, 6);

  // A damaged group of seven slots counts no negative empty slots.
  const Outcome rd = Analyze(GroupsProgram(true, {7}), kTovanChip);
  ASSERT_TRUE(rd.ok);
  EXPECT_EQ(rd.rec.aluSlotsUsed, 7);
  EXPECT_EQ(rd.rec.aluSlotsEmpty, 0);
}

TEST(TovanAnalyzer, IfElseMergesByMinMaxAndHalfAverage) {
  Program p;
  CfFields pe;
  pe.addr = 3;
  Append(p, Tcf(vliw::kCfPushElse, pe));            // 00
  Append(p, AluClause(vliw::kAluCf, 8, 3));          // 01: then side, 3 groups
  Append(p, Tcf(vliw::kCfElse, pe));                 // 02
  Append(p, AluClause(vliw::kAluCf, 11, 1));         // 03: else side, 1 group
  CfFields pop;
  pop.pop = 1;
  Append(p, Tcf(vliw::kCfPop, pop));                 // 04
  Append(p, TovanEnd());                             // 05
  p.PadTo(8);
  Group(p, 1, true);
  Group(p, 1, true);
  Group(p, 1, true);
  Group(p, 1, true);
  const Outcome r = Analyze(p, kTovanChip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.root.cost[kCostAlu].min, 1.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].max, 3.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].avg, 2.0f);
  EXPECT_EQ(r.rec.aluGroupCount, 4);
}

TEST(TovanAnalyzer, LoopScalesByIterationCounts) {
  Program p;
  CfFields loop;
  loop.addr = 2;
  Append(p, Tcf(vliw::kCfLoopStart, loop));  // 00
  Append(p, AluClause(vliw::kAluCf, 4, 1));  // 01
  loop.addr = 1;
  Append(p, Tcf(vliw::kCfLoopEnd, loop));    // 02
  Append(p, TovanEnd());                     // 03
  Group(p, 1, true);
  const Outcome r = Analyze(p, kTovanChip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.root.cost[kCostAlu].min, 1.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].max, 255.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].avg, 191.5f);

  // With d = 1 the average is the average iteration count alone.
  Params prm;
  prm.d = 1.0f;
  prm.avg = 10.0f;
  prm.max = 20;
  const Outcome r1 = Analyze(p, kTovanChip, 287, prm);
  ASSERT_TRUE(r1.ok);
  EXPECT_EQ(r1.root.cost[kCostAlu].max, 20.0f);
  EXPECT_EQ(r1.root.cost[kCostAlu].avg, 10.0f);

  // A loop end without its start fails.
  Program bad;
  Append(bad, Tcf(vliw::kCfLoopEnd, loop));
  Append(bad, TovanEnd());
  EXPECT_FALSE(Analyze(bad, kTovanChip).ok);
}

TEST(TovanAnalyzer, PredicatedAluRegionClosesAtPop) {
  // ALU_PUSH_BEFORE with a PREDNE updating the exec mask opens a level that
  // the following POP merges with half its average.
  Program p;
  Append(p, AluClause(vliw::kAluCfPushBefore, 4, 1));  // 00
  Append(p, AluClause(vliw::kAluCf, 5, 2));            // 01: two groups inside
  CfFields pop;
  pop.pop = 1;
  Append(p, Tcf(vliw::kCfPop, pop));                    // 02
  Append(p, TovanEnd());                                // 03
  AppendPredicateGroup(p);
  Group(p, 1, true);
  Group(p, 1, true);
  const Outcome r = Analyze(p, kTovanChip);
  ASSERT_TRUE(r.ok);
  // Root: the PREDNE group (1) plus the inner level: max 2, avg 0.5 x 2 (the
  // inner clause cleared the predicated flag). Min is not merged.
  EXPECT_EQ(r.root.cost[kCostAlu].min, 1.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].max, 3.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].avg, 2.0f);
}

TEST(TovanAnalyzer, ExportRules) {
  // EXP type 0 after EXP_DONE type 0 fails and leaves the record untouched.
  Program p;
  Append(p, Export(40, 0));
  Append(p, Export(39, 0, 0, true));
  ExpectFailureLeavesRecord(p, kTovanChip);

  // Different types are independent; burst counts weigh the export cost.
  Program q;
  Append(q, Export(40, 0, 3));
  Append(q, Export(40, 1, 0, true));
  const Outcome r = Analyze(q, kTovanChip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rec.exportInstructionCount, 2);
  EXPECT_EQ(r.root.cost[kCostExp].avg, 5.0f);

  // A RAT write must be of type 1 or 3.
  for (std::uint32_t type : {0u, 1u}) {
    Program rat;
    ExpFields e;
    e.rat = true;
    e.type = type;
    e.ratInst = 1;
    Append(rat, Exp(86, e, true));
    Append(rat, End(DisasmTarget::Vexan));
    EXPECT_EQ(Analyze(rat, kVexanChip).ok, type == 1) << type;
  }
}

TEST(TovanAnalyzer, ChipScalingAndThroughput) {
  // Chip 32: units {1, 4, 4, 16, 0, 2, 2, 16}, 742 MHz. Two ALU groups and
  // one export: ALU 2 / 4 = 0.5, EXP 1 x 16 / 16 = 1 -> export-bound.
  Program p;
  Append(p, AluClause(vliw::kAluCf, 2, 2));
  Append(p, Export(40, 1, 0, true));
  Group(p, 1, true);
  Group(p, 1, true);
  const Outcome r = Analyze(p, kTovanChip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rec.avgCycles, 1.0f);
  EXPECT_EQ(r.rec.bottleneck, static_cast<std::uint32_t>(ORV_BOTTLENECK_EXPORT));
  EXPECT_EQ(r.rec.minCycles, 1.0f);
  EXPECT_EQ(r.rec.maxCycles, 1.0f);
  EXPECT_EQ(r.rec.aluToTexRatio, 0.5f);
  EXPECT_EQ(r.rec.throughput, 4.0f * 742.0f * 4.0f * 1000000.0f);
  EXPECT_EQ(r.rec.itemsPerClock, 16.0f);
  EXPECT_EQ(r.rec.itemsPerClock14, 16.0f);
}

TEST(TovanAnalyzer, TextureBoundShader) {
  // Four texture fetches against one ALU group: TEX 4 x 16 / 16 = 4.
  Program p;
  CfFields tex;
  tex.addr = 4;
  tex.count = 3;
  Append(p, Tcf(vliw::kCfTex, tex));
  Append(p, AluClause(vliw::kAluCf, 3, 1));
  Append(p, TovanEnd());
  Group(p, 1, true);
  for (int i = 0; i < 4; ++i) Append(p, Tex(16, FetchFields{}));
  const Outcome r = Analyze(p, kTovanChip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rec.textureFetchCount, 4);
  EXPECT_EQ(r.rec.bottleneck, static_cast<std::uint32_t>(ORV_BOTTLENECK_TEXTURE));
  EXPECT_EQ(r.rec.bottleneck12, static_cast<std::uint32_t>(ORV_BOTTLENECK_TEXTURE));
  EXPECT_EQ(r.rec.bottleneck14, static_cast<std::uint32_t>(ORV_BOTTLENECK_TEXTURE));
  EXPECT_EQ(r.rec.avgCycles, 4.0f);
  EXPECT_EQ(r.rec.avgCycles12, 1.2f * 4.0f);
  EXPECT_EQ(r.rec.avgCycles14, 1.4f * 4.0f);
  EXPECT_EQ(r.rec.avgCyclesBlend, 1.1333333f * 4.0f);
  EXPECT_EQ(r.rec.aluToTexRatio, 0.25f / 4.0f);
}

TEST(TovanAnalyzer, EmitsCountInBottleneckFrom287) {
  // A geometry-like program of 8 emits on a chip with few export units.
  Program p;
  for (int i = 0; i < 8; ++i) Append(p, Tcf(vliw::kCfEmitVertex));
  Append(p, TovanEnd());
  const Outcome r286 = Analyze(p, kTovanChip, 286);
  ASSERT_TRUE(r286.ok);
  EXPECT_EQ(r286.rec.emitInstructionCount, 8);
  EXPECT_EQ(r286.rec.bottleneck, static_cast<std::uint32_t>(ORV_BOTTLENECK_ALU));
  const Outcome r287 = Analyze(p, kTovanChip, 287);
  ASSERT_TRUE(r287.ok);
  EXPECT_EQ(r287.rec.bottleneck, static_cast<std::uint32_t>(ORV_BOTTLENECK_EMIT));
  EXPECT_EQ(r287.rec.avgCycles, 8.0f * 1e-05f);
}

TEST(TovanAnalyzer, InputsBoundAndFetchShaderCall) {
  Program p;
  Append(p, Tcf(vliw::kCfCallFs));
  Append(p, TovanEnd());
  Params prm;
  prm.fetchShaderCost = 9;
  const Outcome r = Analyze(p, kTovanChip, 287, prm, 20);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rec.vertexFetchCount, 2);  // (9 + 7) / 8
  // Inputs 20 / u6 2 = 10 beat the vertex fetch cost 9.
  EXPECT_EQ(r.rec.bottleneck, static_cast<std::uint32_t>(ORV_BOTTLENECK_INTERPOLATION));
  EXPECT_EQ(r.rec.avgCycles, 10.0f);
  const Outcome v = Analyze(p, kTovanChip, 287, prm, 16);
  EXPECT_EQ(v.rec.bottleneck, static_cast<std::uint32_t>(ORV_BOTTLENECK_VERTEX_FETCH));
}

TEST(TovanAnalyzer, ZeroCyclesGiveNoThroughputRatherThanInfinity) {
  Program p;
  Append(p, TovanEnd());
  const Outcome r = Analyze(p, kTovanChip, 287);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rec.avgCycles, 0.0f);
  for (float v : {r.rec.throughput, r.rec.throughput12, r.rec.throughput14, r.rec.itemsPerClock,
                  r.rec.itemsPerClock12, r.rec.itemsPerClock14}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(v, 0.0f);
  }
}

TEST(TovanAnalyzer, VersionThresholdsLeaveLaterFieldsUntouched) {
  const Program p = GroupsProgram(true, {1});
  const HwStatsRecord marked = Marked(265);
  const Outcome r265 = Analyze(p, kTovanChip, 265);
  ASSERT_TRUE(r265.ok);
  EXPECT_EQ(std::memcmp(&r265.rec.throughput, &marked.throughput, 24), 0);
  const Outcome r270 = Analyze(p, kTovanChip, 270);
  EXPECT_NE(std::memcmp(&r270.rec.throughput, &marked.throughput, 12), 0);
  EXPECT_EQ(std::memcmp(&r270.rec.itemsPerClock, &marked.itemsPerClock, 12), 0);
  // The gaps and the header word are never written.
  EXPECT_EQ(std::memcmp(r270.rec.gap16, marked.gap16, sizeof marked.gap16), 0);
  EXPECT_EQ(std::memcmp(r270.rec.gap26, marked.gap26, sizeof marked.gap26), 0);
  EXPECT_EQ(r270.rec.codeHeaderWord, marked.codeHeaderWord);
}

// Damaged programs: every failure returns false and leaves the record as it was.
TEST(TovanAnalyzer, FailuresLeaveTheRecordUntouched) {
  struct Case {
    const char* name;
    Program program;
  };
  std::vector<Case> cases;
  {
    Program p;  // no end-of-program bit
    Append(p, Tcf(vliw::kCfNop));
    cases.push_back({"no end", p});
  }
  {
    Program p;  // ALU clause past the code
    Append(p, AluClause(vliw::kAluCf, 40, 2));
    Append(p, TovanEnd());
    cases.push_back({"clause range", p});
  }
  {
    Program p;  // texture clause past the code
    CfFields tex;
    tex.addr = 1;
    tex.count = 5;
    Append(p, Tcf(vliw::kCfTex, tex));
    Append(p, TovanEnd());
    cases.push_back({"fetch range", p});
  }
  {
    Program p;  // PUSH_ELSE never closed: unbalanced levels
    Append(p, Tcf(vliw::kCfPushElse));
    Append(p, TovanEnd());
    cases.push_back({"unbalanced", p});
  }
  {
    Program p;  // literal with relative addressing
    Append(p, AluClause(vliw::kAluCf, 2, 2));
    Append(p, TovanEnd());
    AluFields f;
    f.s0 = {vliw::kSelLiteral, 0, true};
    f.last = true;
    Append(p, Op2(25, f, true));
    Append(p, {0, 0});
    cases.push_back({"relative literal", p});
  }
  {
    Program p;  // literal words past the end of the code
    Append(p, AluClause(vliw::kAluCf, 2, 1));
    Append(p, TovanEnd());
    AluFields f;
    f.s0 = {vliw::kSelLiteral, 3};
    f.last = true;
    Append(p, Op2(25, f, true));
    cases.push_back({"literals past end", p});
  }
  {
    Program p;  // invalid CF opcode
    Append(p, {0, Put(30, 23) | Put(1, 21)});
    cases.push_back({"invalid cf", p});
  }
  {
    Program p;  // 33 nested loops overflow the level stack
    CfFields loop;
    for (int i = 0; i < 33; ++i) Append(p, Tcf(vliw::kCfLoopStart, loop));
    for (int i = 0; i < 33; ++i) Append(p, Tcf(vliw::kCfLoopEnd, loop));
    Append(p, TovanEnd());
    cases.push_back({"level overflow", p});
  }
  for (const Case& c : cases) ExpectFailureLeavesRecord(c.program, kTovanChip, c.name);
  const ChipRecord chip = Chip(kTovanChip);
  TovanAnalyzer a;
  HwStatsRecord rec = Marked(287);
  Program one;
  Append(one, TovanEnd());
  EXPECT_FALSE(a.ComputeStats(nullptr, 8, &rec, &chip, 0, 0, 0, 0, 0));
  EXPECT_FALSE(a.ComputeStats(one.bytes(), 0, &rec, &chip, 0, 0, 0, 0, 0));
  EXPECT_FALSE(a.ComputeStats(one.bytes(), one.size(), nullptr, &chip, 0, 0, 0, 0, 0));
  EXPECT_FALSE(a.ComputeStats(one.bytes(), one.size(), &rec, nullptr, 0, 0, 0, 0, 0));
}

TEST(TovanAnalyzer, WyranBreakInsideLoopIsDiscardedAtLoopEnd) {
  // LOOP_START; ALU clause whose PREDNE updates the exec mask with BREAK; LOOP_END.
  auto program = [](bool withBreak) {
    Program p;
    CfFields loop;
    loop.addr = 2;
    Append(p, VexanCf(4, loop));
    Append(p, AluClause(vliw::kAluCf, 4, 2));
    loop.addr = 1;
    Append(p, VexanCf(5, loop));
    Append(p, VexanCf(32));
    AluFields pred;
    pred.s0 = {1, 0};
    pred.s1 = {248, 0};
    pred.wm = false;
    pred.uem = true;
    pred.omod = withBreak ? 1 : 0;  // the exec-mask operation shares these bits
    pred.last = true;
    Append(p, Op2(35, pred, false));
    Group(p, 1, false);
    return p;
  };
  const Outcome r = Analyze(program(true), kWyranChip);
  ASSERT_TRUE(r.ok);
  // Only the PREDNE group is in the loop's own level; the group after the break is dropped.
  EXPECT_EQ(r.root.cost[kCostAlu].min, 1.0f);
  EXPECT_EQ(r.root.cost[kCostAlu].max, 255.0f);
  EXPECT_EQ(r.rec.aluGroupCount, 2);
  // Without the break the exec-mask level is a plain predicated region, discarded the same way.
  EXPECT_TRUE(Analyze(program(false), kWyranChip).ok);
}

// LOOP_END back to the loop's body at 1, END, then at clause unit `at` a
// PREDNE group updating the exec mask, followed by a MOV group.
void EndLoopThenPredicateClauses(Program& p, std::uint32_t at) {
  CfFields loop;
  loop.addr = 1;
  Append(p, Tcf(vliw::kCfLoopEnd, loop));
  Append(p, TovanEnd());
  p.PadTo(at);
  AppendPredicateGroup(p);
  Group(p, 1, true);
}

TEST(TovanAnalyzer, LoopExitInsideAnIfWithinALoop) {
  // LOOP_START; depth ifs, each opened by PUSH + predicate clause or by
  // ALU_PUSH_BEFORE; the innermost holds LOOP_BREAK or LOOP_CONTINUE in its
  // then side or, after ELSE / ALU_ELSE_AFTER, in its else side; a POP per
  // if; a clause; LOOP_END; END. Levels left open by the exit are discarded
  // at the loop end, so only the first predicate group stays in the loop.
  struct Case {
    std::uint32_t exit;
    bool pushBefore;
    int depth;
    bool elseSide;
  };
  std::vector<Case> cases;
  for (std::uint32_t exit : {vliw::kCfLoopBreak, vliw::kCfLoopContinue})
    for (bool pushBefore : {false, true})
      for (int depth : {1, 2})
        for (bool elseSide : {false, true}) cases.push_back({exit, pushBefore, depth, elseSide});
  constexpr std::uint32_t kPred = 24;  // clause units: the predicate group, then a MOV group
  for (const Case& k : cases) {
    Program p;
    std::vector<std::vector<std::uint32_t>> body;  // CF words between LOOP_START and LOOP_END
    for (int i = 0; i < k.depth; ++i) {
      if (!k.pushBefore) body.push_back(Tcf(vliw::kCfPush));
      body.push_back(AluClause(k.pushBefore ? vliw::kAluCfPushBefore : vliw::kAluCf, kPred, 1));
    }
    if (k.elseSide) {
      body.push_back(AluClause(k.pushBefore ? vliw::kAluCfElseAfter : vliw::kAluCf, kPred + 1, 1));
      if (!k.pushBefore) body.push_back(Tcf(vliw::kCfElse));
    }
    // LOOP_START, the body so far, the exit, a POP per if and the closing clause come first.
    const auto loopEnd = static_cast<std::uint32_t>(body.size() + static_cast<std::size_t>(k.depth) + 3);
    CfFields x;
    x.addr = loopEnd;
    body.push_back(Tcf(k.exit, x));
    CfFields pop;
    pop.pop = 1;
    for (int i = 0; i < k.depth; ++i) body.push_back(Tcf(vliw::kCfPop, pop));
    body.push_back(AluClause(vliw::kAluCf, kPred + 1, 1));
    CfFields loop;
    loop.addr = loopEnd + 1;
    Append(p, Tcf(vliw::kCfLoopStart, loop));
    for (const auto& w : body) Append(p, w);
    EndLoopThenPredicateClauses(p, kPred);

    const std::string name = std::string(k.exit == vliw::kCfLoopBreak ? "break" : "continue") +
                             (k.pushBefore ? " ALU_PUSH_BEFORE" : " PUSH") + " depth " + std::to_string(k.depth) +
                             (k.elseSide ? " else side" : " then side");
    int disasm = -1;
    vliw::test::Disassemble(p, DisasmTarget::TovanA, 1, &disasm);
    EXPECT_EQ(disasm, 0) << name;
    const Outcome r = Analyze(p, kTovanChip);
    EXPECT_TRUE(r.ok) << name;
    if (!r.ok) continue;
    EXPECT_EQ(r.root.cost[kCostAlu].min, 1.0f) << name;
    EXPECT_EQ(r.root.cost[kCostAlu].max, 255.0f) << name;
    EXPECT_EQ(r.root.cost[kCostAlu].avg, 191.5f) << name;
    EXPECT_EQ(r.rec.aluGroupCount, k.depth + (k.elseSide ? 2 : 1)) << name;
  }
}

TEST(TovanAnalyzer, AluBreakEndingAThenSideBeforeElse) {
  // LOOP_START; ALU_PUSH_BEFORE; ALU_BREAK; ELSE; the else side as an
  // ALU_POP_AFTER clause or empty (POP); a clause; LOOP_END; END. The break's
  // level becomes the then side: its predicate entry is popped with it.
  constexpr std::uint32_t kPred = 24;  // clause units: the predicate group, then a MOV group
  for (bool elseClause : {true, false}) {
    Program p;
    CfFields loop;
    loop.addr = 7;
    Append(p, Tcf(vliw::kCfLoopStart, loop));
    Append(p, AluClause(vliw::kAluCfPushBefore, kPred, 1));
    Append(p, AluClause(vliw::kAluCfBreak, kPred, 1));
    CfFields otherwise;
    otherwise.addr = 5;
    otherwise.pop = 1;
    Append(p, Tcf(vliw::kCfElse, otherwise));
    CfFields pop;
    pop.pop = 1;
    pop.addr = 5;
    Append(p, elseClause ? AluClause(vliw::kAluCfPopAfter, kPred + 1, 1) : Tcf(vliw::kCfPop, pop));
    Append(p, AluClause(vliw::kAluCf, kPred + 1, 1));
    EndLoopThenPredicateClauses(p, kPred);

    const char* name = elseClause ? "else clause" : "empty else";
    int disasm = -1;
    vliw::test::Disassemble(p, DisasmTarget::TovanA, 1, &disasm);
    EXPECT_EQ(disasm, 0) << name;
    const Outcome r = Analyze(p, kTovanChip);
    EXPECT_TRUE(r.ok) << name;
    EXPECT_EQ(r.rec.aluGroupCount, elseClause ? 4 : 3) << name;
  }
}

TEST(TovanAnalyzer, ChipWithoutDecodingTargetFails) {
  Program p;
  Append(p, TovanEnd());
  TovanAnalyzer a;
  ChipRecord old;
  ASSERT_EQ(LookupChipRecord(8, &old), 1);
  HwStatsRecord rec = Marked(287);
  EXPECT_FALSE(a.ComputeStats(p.bytes(), p.size(), &rec, &old, 0.0f, 128.0f, 255, 0, 0));
}

TEST(TovanAnalyzer, ConstantCaches2And3NeedAnExtendedClause) {
  auto program = [](bool extended) {
    Program p;
    if (extended) Append(p, AluCf(vliw::kAluCfExtended));
    Append(p, AluClause(vliw::kAluCf, 4, 1));
    Append(p, End(DisasmTarget::Vexan));
    p.PadTo(4);
    AluFields f;
    f.s0 = {260, 0};  // raw 260 -> constant cache 2
    f.last = true;
    Append(p, Op2(25, f, false));
    return p;
  };
  EXPECT_FALSE(Analyze(program(false), kVexanChip).ok);
  const Outcome r = Analyze(program(true), kVexanChip);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.rec.cfInstructionCount, 3);
}

}  // namespace
}  // namespace orv::stats
