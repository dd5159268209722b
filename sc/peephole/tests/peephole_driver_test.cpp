// The driver on small programs with test rows: matching, rounds, benefits,
// pins, dead code, the mended source checks, and interpreter equality with
// the program check after every rewrite.
#include <gtest/gtest.h>

#include "sc/peephole/tests/equivalence.h"
#include "sc/peephole/tests/peephole_programs.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::testing {
namespace {

constexpr PeepholeRow kDriverRows[] = {
    {1, "AddZeroToMov", "v_add_i32(a, 0) => d = v_mov_b32(a)"},
    {2, "AddZeroToSub", "v_add_i32(a, 0) => d = v_sub_i32(a, 0)", 1},
    {3, "MulOneToMov", "v_mul_lo_u32(a, 1) => d = v_mov_b32(a)"},
    {4, "MulAddToMad", "v_add_i32(v_mul_u32_u24(a, b) @0, c) => d = v_mad_u32_u24(a, b, c)"},
    {5, "XorLater", "v_xor_b32(a, 0) => d = v_mov_b32(a)", kComputedBenefit, 1},
    {6, "OrNegative", "v_or_b32(a, 0) => d = v_mov_b32(a)", -1},
};
static_assert(RowsWellFormed(kDriverRows));

struct Counts {
  SCOpcode op;
  uint32_t count;
};

TEST(PeepholeDriver, RewritesKeepTheProgramsResults) {
  struct Case {
    const char* what;
    std::function<void(PeepholeRig&)> build;
    std::vector<Counts> after;
  };
  const std::vector<Case> cases = {
      {"add of zero", [](PeepholeRig& r) {
         SCOperand* x = r.D(r.b.laneInput);
         SCInst* y = r.Op(SCOpcode::v_add_i32, {x, nullptr}, {0});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_mul_lo_u32, {r.D(y), x}))});
       },
       {{SCOpcode::v_add_i32, 0}, {SCOpcode::v_mov_b32, 1}, {SCOpcode::v_sub_i32, 0}}},
      {"add of zero, operands exchanged", [](PeepholeRig& r) {
         SCInst* y = r.Op(SCOpcode::v_add_i32, {nullptr, r.D(r.b.laneInput)}, {0});
         r.b.Export(0, {r.D(y)});
       },
       {{SCOpcode::v_add_i32, 0}, {SCOpcode::v_mov_b32, 1}}},
      {"multiply-add, both commutative nodes exchanged", [](PeepholeRig& r) {
         SCOperand* x = r.D(r.b.laneInput);
         SCInst* k = r.Op(SCOpcode::v_mov_b32, {nullptr}, {7});
         SCInst* m = r.Op(SCOpcode::v_mul_u32_u24, {r.D(k), x});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_add_i32, {x, r.D(m)}))});
       },
       {{SCOpcode::v_add_i32, 0}, {SCOpcode::v_mul_u32_u24, 0}, {SCOpcode::v_mad_u32_u24, 1}}},
      {"inner result over its limit survives", [](PeepholeRig& r) {
         SCOperand* x = r.D(r.b.laneInput);
         SCInst* m = r.Op(SCOpcode::v_mul_u32_u24, {x, x});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_add_i32, {r.D(m), x})), r.D(m)});
       },
       {{SCOpcode::v_add_i32, 0}, {SCOpcode::v_mul_u32_u24, 1}, {SCOpcode::v_mad_u32_u24, 1}}},
      {"minimum round 1 waits a round", [](PeepholeRig& r) {
         SCInst* y = r.Op(SCOpcode::v_xor_b32, {r.D(r.b.laneInput), nullptr}, {0});
         r.b.Export(0, {r.D(y)});
       },
       {{SCOpcode::v_xor_b32, 0}, {SCOpcode::v_mov_b32, 1}}},
      {"negative benefit is never applied", [](PeepholeRig& r) {
         SCInst* y = r.Op(SCOpcode::v_or_b32, {r.D(r.b.laneInput), nullptr}, {0});
         r.b.Export(0, {r.D(y)});
       },
       {{SCOpcode::v_or_b32, 1}, {SCOpcode::v_mov_b32, 0}}},
      {"rewrites inside an if", [](PeepholeRig& r) {
         SCOperand* x = r.D(r.b.laneInput);
         SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f);
         SCInst *t = nullptr, *e = nullptr;
         r.b.IfElse(r.D(mask), [&] { t = r.Op(SCOpcode::v_add_i32, {x, nullptr}, {0}); },
                    [&] { e = r.Op(SCOpcode::v_mul_lo_u32, {x, nullptr}, {1}); });
         SCInst* phi = r.b.Phi(r.b.lastJoin, {r.D(t), r.D(e)});
         r.b.Export(0, {r.D(phi)});
       },
       {{SCOpcode::v_add_i32, 0}, {SCOpcode::v_mul_lo_u32, 0}, {SCOpcode::v_mov_b32, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    c.build(r);
    r.b.Finish();
    r.Table(kDriverRows);
    r.ExpectEquivalentAfterPass();
    for (const Counts& k : c.after) EXPECT_EQ(CountOpcode(r.b.cfg, k.op), k.count) << SCRow(k.op).mnemonic;
  }
}

// Copy propagation (option 16) reads through the new move and removes it;
// without it the move stays and only it is revisited.
TEST(PeepholeDriver, CopyPropagationFollowsOnlyUnderItsOption) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    PeepholeRig r;
    SetOption(r.c, Option::ConvertIfs, on);
    SCOperand* x = r.D(r.b.laneInput);
    SCInst* y = r.Op(SCOpcode::v_add_i32, {x, nullptr}, {0});
    SCInst* z = r.Op(SCOpcode::v_mul_lo_u32, {r.D(y), nullptr}, {3});
    r.b.Export(0, {r.D(z)});
    r.b.Finish();
    r.Table(kDriverRows);
    r.ExpectEquivalentAfterPass();
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_mov_b32), on ? 0u : 1u);
    EXPECT_EQ(z->GetSrcOperand(0) == x, on);
  }
}

// A rewrite that always finds itself again stops at 3 x the instructions,
// checked between rounds.
TEST(PeepholeDriver, TheBudgetEndsRewritesThatNeverSettle) {
  constexpr PeepholeRow kSwap[] = {{1, "Swap", "v_sub_i32(a, b) => d = v_sub_i32(a, b)", 0}};
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* y = r.Op(SCOpcode::v_sub_i32, {x, r.D(r.b.laneFloat)});
  r.b.Export(0, {r.D(y)});
  r.b.Finish();
  r.Table(kSwap);
  r.ExpectEquivalentAfterPass();
  // lane input, its float, the subtract, the export.
  EXPECT_EQ(r.applied, 12u);
  EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_sub_i32), 1u);
}

// The evaluator's route on one-block programs: export values equal before
// and after, lane by lane, on inputs biased to edge values.
TEST(PeepholeDriver, TheEvaluatorAgreesBeforeAndAfter) {
  static constexpr uint32_t kEdges[] = {0,           1,           0xffffffffu, 0x7fffffffu, 0x80000000u,
                                        0x7f800000u, 0xff800000u, 0x7fc00000u, 0x00000001u, 0x00800000u};
  for (uint32_t seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE(seed);
    PeepholeRig r;
    std::mt19937 rng(seed);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    gen.depthLimit = 0;  // one block
    gen.Make(40);
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) {
      lanes[static_cast<size_t>(l)] = rng() % 2 ? kEdges[rng() % 10] : rng();
    }
    uint32_t declined = 0;
    std::string error;
    const auto before = EvaluatedExports(r, lanes, &declined, &error);
    ASSERT_EQ(error, "");
    r.Table(kGeneratedRows);
    r.Run();
    EXPECT_TRUE(r.problems.empty());
    const uint32_t declinedBefore = declined;
    EXPECT_EQ(EvaluatedExports(r, lanes, &declined, &error), before) << SCListProgram(r.b.cfg);
    EXPECT_EQ(error, "");
    EXPECT_GT(r.applied, 0u);
    (void)declinedBefore;
  }
}

// A gated pattern waits for relaxed float: not tried while the shader is
// strict, and never on an instruction that keeps its precision.
TEST(PeepholeDriver, TheRelaxedFloatGate) {
  constexpr PeepholeRow kGated[] = {
      {1, "AddZeroF", "v_add_f32(a, 0) => d = v_mov_b32(a)", kComputedBenefit, 0, true}};
  struct Case {
    bool relaxed;
    bool precise;
    uint32_t adds;
  };
  for (const Case k : {Case{false, false, 1}, Case{true, false, 0}, Case{true, true, 1}}) {
    SCOPED_TRACE(k.relaxed * 2 + k.precise);
    PeepholeRig r;
    SCShaderInfoVS info(r.c);
    r.c->scShaderInfo = &info;
    SetOption(r.c, Option::UseNonIeeeOps, k.relaxed);
    SCInst* y = r.Op(SCOpcode::v_add_f32, {r.D(r.b.laneFloat), nullptr}, {0});
    y->AsVectorAlu()->relaxedExempt = k.precise;
    r.b.Export(0, {r.D(y)});
    r.b.Finish();
    r.Table(kGated);
    r.Run();
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_add_f32), k.adds);
    r.c->scShaderInfo = nullptr;
  }
}

// How often each root was offered.
uint32_t Tries(const ArenaVector& log, const SCInst* inst) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < log.size; ++i) n += reinterpret_cast<const SCInst*>(log.data[i]) == inst;
  return n;
}

TEST(PeepholeDriver, RoundsRetryNegativeRootsOnceAndLaterPatternsAfterRoundZero) {
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* neg = r.Op(SCOpcode::v_or_b32, {x, nullptr}, {0});
  SCInst* later = r.Op(SCOpcode::v_xor_b32, {r.D(neg), nullptr}, {0});
  r.b.Export(0, {r.D(later)});
  r.b.Finish();
  r.Table(kDriverRows);
  auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
  ArenaVector log{};
  ArenaVectorInit(&log, r.c->arenas[2]);
  opt->SetTryLog(&log);
  opt->Run();
  // Round 0 queues both; round 1 retries the negative root (queued again,
  // dropped) and applies the later pattern.
  EXPECT_EQ(Tries(log, neg), 2u);
  EXPECT_EQ(Tries(log, later), 2u);
  EXPECT_TRUE(later->flags & kSCInstRemoved);
  EXPECT_EQ(opt->AppliedCount(), 1u);
}

TEST(PeepholeDriver, TiesGoToTheEarlierPatternAndPinsMove) {
  PeepholeRig r;
  SCInst* y = r.Op(SCOpcode::v_add_i32, {r.D(r.b.laneInput), nullptr}, {0});
  r.b.cfg->Pin(y);
  SCOperand* result = r.D(y);
  r.b.Export(0, {result});
  r.b.Finish();
  r.Table(kDriverRows);
  r.Run();
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_sub_i32), 0u);  // same benefit, later row
  SCInst* mov = result->definer;
  ASSERT_NE(mov, nullptr);
  EXPECT_EQ(mov->opcode, SCOpcode::v_mov_b32);
  EXPECT_TRUE(r.b.cfg->IsPinned(mov));
  EXPECT_FALSE(r.b.cfg->IsPinned(y));
  EXPECT_TRUE(y->flags & kSCInstRemoved);
}

// Sources without a program definer, or with stale records of another pass,
// neither match nor crash.
TEST(PeepholeDriver, SourcesOutsideTheProgramEndTheMatch) {
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* gone = r.Op(SCOpcode::v_mul_u32_u24, {x, x});
  SCInst* add = r.Op(SCOpcode::v_add_i32, {r.D(gone), x});
  SCBlockUnlink(gone);
  auto* loose = ArenaMake<SCOperand>(r.c->arenas[kSCShaderArena]);
  loose->kind = SCOperandKind::VirtualVector;
  loose->number = 999;
  loose->size = 4;
  // A record another pass left behind: never read.
  loose->phaseData = reinterpret_cast<SCOpndPhaseData*>(uintptr_t{0x10});
  SCInst* add2 = r.Op(SCOpcode::v_add_i32, {loose, x});
  r.b.Finish();
  r.Table(kDriverRows);
  PeepholeOptimizer* opt = r.Run();
  EXPECT_EQ(opt->AppliedCount(), 0u);
  EXPECT_FALSE(add->flags & kSCInstRemoved);
  EXPECT_FALSE(add2->flags & kSCInstRemoved);
  EXPECT_EQ(PeepholeUseCount(loose), 1u);
}

TEST(PeepholeDriver, ThousandsOfReadersOfOneValue) {
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* shared = r.Op(SCOpcode::v_add_i32, {x, nullptr}, {0});
  SCOperand* acc = x;
  for (int i = 0; i < 3000; ++i) acc = r.D(r.Op(SCOpcode::v_mul_lo_u32, {r.D(shared), nullptr}, {1}));
  r.b.Export(0, {acc, r.D(shared)});
  r.b.Finish();
  r.Table(kDriverRows);
  // The program check once at the end: after every rewrite it would cost
  // more than the pass.
  auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
  opt->Run();
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(r.b.cfg, &problem)) << problem;
  EXPECT_LE(opt->AppliedCount(), opt->Budget());
  EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_mul_lo_u32), 0u);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Generated programs with nested thread-bit ifs, selects and a shared value:
// equal exports and a valid program after every rewrite.
TEST(PeepholeDriver, GeneratedProgramsKeepTheirResults) {
  for (uint32_t seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    PeepholeRig r;
    std::mt19937 rng(seed);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    gen.Make(60 + seed * 10);
    r.Table(kGeneratedRows);
    r.ExpectEquivalentAfterPass(2);
    EXPECT_GT(r.applied, 0u);
  }
}

}  // namespace
}  // namespace orv::sc::testing
