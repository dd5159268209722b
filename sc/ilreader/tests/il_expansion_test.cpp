// Class-6 IL instructions expanded by their scripts: the sampling op, the
// arithmetic compositions, the condition and call ops and their checks.
#include "sc/ilreader/il_expansion.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_sample_fixture.h"
#include "sc/ilreader/tests/ir_evaluator.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

void ByTableScript(IlBuildState& s, ILReader& r, IlResourceTable& t, Block* b) {
  TranslateScriptOpcode(s, r, t, 0, IlScriptHooks{}, &b);
}

// A script of the test's own, run for the instruction.
IlScript gScript;
void OwnScript(IlBuildState& s, ILReader& r, IlResourceTable& t, Block* b) {
  RunExpansionScript(s, r, t, gScript, 0, IlScriptHooks{}, &b);
}

// The expansion of one IL instruction: `control` goes to the control field,
// `bits` to the opcode token.
SampleRun Expand(const std::string& il, uint32_t control = 0, uint32_t bits = 0,
                 SampleRun::Handler handler = ByTableScript) {
  return SampleRun(il, 0, 2, true, nullptr, control << 16 | bits, 0, 0, handler);
}

TEST(IlExpansion, TheSampleScriptSamples) {
  SampleRun run = Expand("sample_resource(0)_sampler(0) r0, r1");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.Ops(), (std::vector<uint32_t>{IrMovFloat, IrFetchTextureMap}));
  run.f.ExpectValid();
}

TEST(IlExpansion, CompositionsListings) {
  struct Case {
    const char* il;
    std::vector<uint32_t> ops;
  };
  for (const Case& c : std::vector<Case>{
           {"nop", {}},
           {"sub r0, r1, r2", {IrAddFloat}},
           {"lrp r0, r1, r2, r3", {IrAddFloat, IrMulAddFloat}},
           {"crs r0, r1, r2", {IrMovFloat, IrMovFloat, IrMulFloat, IrMulAddFloat}},
           {"dp2 r0, r1, r2", {IrMulFloat, IrMulAddFloat}},
           {"dist r0, r1, r2", {IrAddFloat, IrDot4, IrSqrt}},
           {"div r0, r1, r2", {IrMovFloat, IrRecipClamp, IrRecipClamp, IrRecipClamp, IrRecipClamp, IrMulFloat}},
           {"imad r0, r1, r2, r3", {IrMulLowInt, IrMulLowInt, IrMulLowInt, IrMulLowInt, IrAddInt, IrMovFloat}},
           {"ishl r0, r1, r2", {IrAndInt, IrMovFloat, IrLshlInt, IrLshlInt, IrLshlInt, IrLshlInt}},
           {"lit r0, r1", {IrMaxFloat, IrMovFloat, IrLogClamp, IrMulLit, IrExp, IrMovFloat}},
       }) {
    SampleRun run = Expand(c.il);
    ASSERT_EQ(run.status, 0) << c.il;
    EXPECT_EQ(run.Ops(), c.ops) << c.il << "\n" << IrListing(*run.f.cfg);
    run.f.ExpectValid();
  }
  // The swizzle register applies to one operand: the cross product's last
  // source reads T0 as it is.
  SampleRun crs = Expand("crs r0, r1, r2");
  const std::vector<IRInst*> insts = Insts(crs.f.body);
  ASSERT_EQ(insts.size(), 4u);
  EXPECT_EQ(insts[2]->GetOperandSwizzle(1), 0x03000201u);
  EXPECT_EQ(insts[3]->GetOperandSwizzle(1), 0x03000201u);
  EXPECT_TRUE(insts[3]->GetOperandNeg(1));
  EXPECT_EQ(insts[3]->GetOperandSwizzle(2), 0x03010002u);
  EXPECT_EQ(insts[3]->GetOperandSwizzle(3), kIdentitySwizzle);
  EXPECT_EQ(insts[3]->ops[3].number, insts[2]->ops[0].number);
  // sub: the second source negated.
  SampleRun sub = Expand("sub r0, r1, r2");
  EXPECT_FALSE(sub.Find(IrAddFloat)->GetOperandNeg(1));
  EXPECT_TRUE(sub.Find(IrAddFloat)->GetOperandNeg(2));
}

TEST(IlExpansion, ControlFieldSelectsTheForm) {
  // rcp: control 0-3 gives the clamped, the fixed-function and twice the IEEE reciprocal.
  const uint32_t rcp[4] = {IrRecipClamp, IrRecipFF, IrRecipIEEE, IrRecipIEEE};
  for (uint32_t control = 0; control < 4; ++control) {
    SampleRun run = Expand("rcp r0, r1", control);
    ASSERT_EQ(run.status, 0) << control;
    EXPECT_EQ(run.Ops(), std::vector<uint32_t>{rcp[control]}) << control;
  }
  // A control field past the group fails instead of reading past it.
  for (const char* il : {"rcp r0, r1", "log r0, r1", "nrm r0, r1"}) {
    SampleRun run = Expand(il, 7);
    EXPECT_EQ(il == std::string("nrm r0, r1") ? 0 : kStatusInternal, run.status) << il;
  }
  // nrm: bit 18 picks the four-component length (bit 18 is in the control
  // field, so under hardware denormal handling the IEEE form replaces it).
  SampleRun three = Expand("nrm r0, r1");
  ASSERT_EQ(three.status, 0);
  EXPECT_NE(three.Find(IrDot3), nullptr);
  EXPECT_EQ(three.Find(IrDot4), nullptr);
  SampleRun four = Expand("nrm r0, r1", 0, 1u << 18);
  ASSERT_EQ(four.status, 0);
  EXPECT_EQ(four.Find(IrDot3), nullptr);
  // The multiply of nrm keeps its plain form.
  EXPECT_EQ(four.Ops(), (std::vector<uint32_t>{IrMovFloat, IrDot4IEEE, IrRecipSqrtClamp, IrMovFloat, IrMulFloat}));
  four.f.ExpectValid();
}

TEST(IlExpansion, FirstbitForms) {
  const uint32_t forms[3] = {IrFirstbitLowInt, IrFirstbitHighUint, IrFirstbitHighInt};
  for (uint32_t control = 0; control < 3; ++control) {
    SampleRun run = Expand("ffb r0, r1", control);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.Ops(), std::vector<uint32_t>{forms[control]});
  }
  // Above 2 there is no form (the built script would name opcode 0).
  EXPECT_EQ(Expand("ffb r0, r1", 3).status, kStatusInternal);
}

TEST(IlExpansion, BiasAndMalformedScripts) {
  // bias: opcode-token bits 22-24; 0 leaves the source-0 op to run.
  static constexpr int32_t kBiased[] = {kOpBegin, kOpNew, IrMovFloat, kOpD0, kOpBias, kOpS0, kOpRet};
  gScript = kBiased;
  SampleRun plain = Expand("mov r0, r1", 0, 0, OwnScript);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.Ops(), std::vector<uint32_t>{IrMovFloat});
  SampleRun biased = Expand("mov r0, r1", 0, 2u << 22, OwnScript);
  ASSERT_EQ(biased.status, 0);
  EXPECT_EQ(biased.Ops(), (std::vector<uint32_t>{IrAddFloat, IrMovFloat}));
  // Only four biases exist.
  EXPECT_EQ(Expand("mov r0, r1", 0, 5u << 22, OwnScript).status, kStatusInternal);

  // A script that runs off its end, pops an empty condition stack, or binds
  // a resource past the table fails.
  static constexpr int32_t kNoReturn[] = {kOpBegin, kOpNew, IrMovFloat, kOpD0, kOpS0};
  static constexpr int32_t kLoneThen[] = {kOpBegin, kOpCthen, kOpRet};
  static constexpr int32_t kLoneEndif[] = {kOpBegin, kOpCendif, kOpRet};
  static constexpr int32_t kUnclosedThen[] = {kOpBegin, kOpCif, 0, kOpCthen, kOpRet};
  for (IlScript s : {IlScript(kNoReturn), IlScript(kLoneThen), IlScript(kLoneEndif), IlScript(kUnclosedThen)}) {
    gScript = s;
    EXPECT_EQ(Expand("mov r0, r1", 0, 0, OwnScript).status, kStatusInternal);
  }
  static constexpr int32_t kResource[] = {kOpBegin, kOpNew, IrGetCompTexLod, kOpRes, kOpD0, kOpS0, kOpRet};
  gScript = kResource;
  EXPECT_EQ(Expand("mov r0, r1", 2, 0, OwnScript).status, 0);
  EXPECT_EQ(Expand("mov r0, r1", 200, 0, OwnScript).status, kStatusResourceId);
  // A word outside the op set ends the instruction quietly.
  static constexpr int32_t kStops[] = {kOpBegin, kOpNew, IrMovFloat, kOpD0, kOpS0, 44, kOpNew, IrMovFloat, kOpRet};
  gScript = kStops;
  SampleRun stopped = Expand("mov r0, r1", 0, 0, OwnScript);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.Ops(), std::vector<uint32_t>{IrMovFloat});
}

// A four-value literal read through the swizzle register gives the value the
// swizzle names, wherever the literal table stored it.
TEST(IlExpansion, SwizzledFourValueLiteral) {
  static constexpr int32_t kPick[] = {kOpBegin, kOpNew, IrMovFloat, kOpD0, kOpSwz, 0x00010203, kOpLit4,
                                      std::bit_cast<int32_t>(3.0f), std::bit_cast<int32_t>(1.0f),
                                      std::bit_cast<int32_t>(0.5f), std::bit_cast<int32_t>(2.0f), kOpRet};
  gScript = kPick;
  SampleRun run = Expand("mov r0, r1", 0, 0, OwnScript);
  ASSERT_EQ(run.status, 0);
  IrEvaluator ev{run.f.cfg, {}};
  ev.Run(run.f.body);
  const Vec got = ev.regs[{RegKindForILType(run.f.c, 4), 0}];
  EXPECT_EQ(got, (Vec{Bits(2.0f), Bits(0.5f), Bits(1.0f), Bits(3.0f)})) << IrListing(*run.f.cfg);
}

TEST(IlExpansion, BlockOpsWithoutTheDriverFail) {
  EXPECT_EQ(Expand("if_logicalnz r0\nendif").status, kStatusInternal);
  EXPECT_EQ(Expand("NOISE r0, r1").status, kStatusInternal);
}

// cmov reads its destination as a source: a destination addressed through a
// relative register word keeps that word when read (it was read past the
// one register word copied, found by the fuzzer).
TEST(IlExpansion, RelativeDestinationReadAsASource) {
  auto relative = [](std::vector<uint32_t>& w) {
    // Destination token (word 3): relative mode 1, its index word after it.
    w[3] |= 1u << 23;
    w.insert(w.begin() + 4, il::IlOperandToken(4, 2));
  };
  SampleRun run("cmov r0, r1, r2", 0, 2, true, nullptr, 0, 0, 0, ByTableScript, relative);
  EXPECT_EQ(run.status, 0) << IrListing(*run.f.cfg);
}

// One IL program, different IR on the two hardware families.
TEST(IlExpansion, FamiliesExpandDifferently) {
  auto ondrel = [](IlBuildFixture& f) { InstallIlTranslationTable(IlTableFamily::Ondrel, *f.c->chip); };
  struct Case {
    const char* il;
    std::vector<uint32_t> kivo, ondrel;
  };
  for (const Case& c : std::vector<Case>{
           {"cmov r0, r1, r2", {IrCndEFloat}, {IrSetNE_Dx10, IrCndEInt}},
           {"sincos r0, r1", {IrMovFloat, IrCos, IrSin}, {IrMulFloat, IrCos, IrSin}},
           {"dlt r0, r1, r2", {IrPredSetGT64, IrNotInt}, {IrSetGT64}},
           {"abs r0, r1", {IrMaxDx10}, {IrMaxFloat}},
       }) {
    SampleRun kivo = Expand(c.il);
    ASSERT_EQ(kivo.status, 0) << c.il;
    EXPECT_EQ(kivo.Ops(), c.kivo) << c.il << "\n" << IrListing(*kivo.f.cfg);
    SampleRun other(c.il, 0, 2, true, ondrel, 0, 0, 0, ByTableScript);
    ASSERT_EQ(other.status, 0) << c.il;
    EXPECT_EQ(other.Ops(), c.ondrel) << c.il << "\n" << IrListing(*other.f.cfg);
  }
  // sin is one instruction on the Kivo family (no script), scaled first on the Ondrel family.
  SampleRun sin("sin r0, r1", 0, 2, true, ondrel, 0, 0, 0, ByTableScript);
  ASSERT_EQ(sin.status, 0);
  EXPECT_EQ(sin.Ops(), (std::vector<uint32_t>{IrMulFloat, IrSin}));
}

// The LDS literals: the group size in 64 bits, a product past 32 bits
// fails; an allocation never declared fails with its id.
TEST(IlExpansion, LdsLiterals) {
  static constexpr int32_t kGroup[] = {kOpBegin, kOpNew, IrMovFloat, kOpD0, kOpLitLdsGroup, kOpRet};
  gScript = kGroup;
  auto small = [](IlBuildFixture& f) {
    f.cfg->ldsSizePerThread = 3;  // rounded up to 4
    f.cfg->groupSizeProduct = 64;
    static_cast<TestChip*>(f.c->chip)->config.wavefrontSize = 64;
  };
  SampleRun fits("mov r0, r1", 0, 2, true, small, 0, 0, 0, OwnScript);
  ASSERT_EQ(fits.status, 0);
  EXPECT_EQ(fits.f.cfg->ldsSizePerThread, 4);
  auto large = [](IlBuildFixture& f) {
    f.cfg->ldsSizePerThread = 0x40000000;
    f.cfg->groupSizeProduct = 1024;
    static_cast<TestChip*>(f.c->chip)->config.wavefrontSize = 64;
  };
  SampleRun overflow("mov r0, r1", 0, 2, true, large, 0, 0, 0, OwnScript);
  EXPECT_EQ(overflow.status, kStatusInternal);

  static constexpr int32_t kBase[] = {kOpBegin, kOpNew, IrMovFloat, kOpD0, kOpLitLdsBase, kOpRet};
  gScript = kBase;
  SampleRun undeclared("mov r0, r1", 0, 2, true, nullptr, 5u << 16, 0, 0, OwnScript);
  EXPECT_EQ(undeclared.status, kStatusInternal);
  EXPECT_EQ(undeclared.f.c->failureValue, 5u);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

using enum IrOp;

// The operands are translated before the script runs: a clamped result is
// written through a temporary and clamped into the destination afterwards,
// while the script's read of the destination still reads the register the
// program names (cmov keeps its old value where the condition is zero).
TEST(IlExpansion, DestinationReadAsASourceIsTheProgramsRegister) {
  SampleRun run = Expand("cmov_sat r5, r1, r2");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.Ops(), (std::vector<uint32_t>{IrCndEFloat, IrMovFloat})) << IrListing(*run.f.cfg);
  IRInst* select = run.Find(IrCndEFloat);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->ops[2].number, 5) << IrListing(*run.f.cfg);
  EXPECT_NE(select->ops[0].number, 5);
  IRInst* clamp = run.Find(IrMovFloat);
  ASSERT_NE(clamp, nullptr);
  EXPECT_EQ(clamp->ops[0].number, 5);
  EXPECT_EQ(clamp->ops[1].number, select->ops[0].number);
  EXPECT_NE(clamp->clamp, 0);
}

}  // namespace
}  // namespace orv::sc::testing
