// The fourth-generation model below its scheduler: per-shader rows, its
// division scripts evaluated on chosen operands, restricted ALU operations,
// the per-shader reset, and the domain-stage prologue with the IR validator.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/tests/ir_evaluator.h"
#include "sc/ilreader/il_scripts.h"
#include "sc/ilreader/tests/il_build_fixture.h"
#include "sc/target/brolla/tests/brolla_fixture.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

// The translationClass of a row whose IL instruction is expanded by a script.
constexpr uint32_t kScript = 6;

// Reads the table the model uses at this moment, so InitStageTables must have run, and it must run
// again after the options change.
const IlTranslationRow& Row(HwLimits* model, const char* name) {
  return *reinterpret_cast<const IlTranslationRow*>(model->ilOpcodeTable[IlTableOpcode(name)]);
}

// A Tessmar of generation 8 with the options asked for and its per-shader
// rows set up.
struct TessmarRig : BrollaFixture {
  // The table width and the options have to be in place before InitStageTables, which picks the
  // rows from them. A width of -1 stands for no sine table.
  explicit TessmarRig(std::initializer_list<Option> options = {}, int32_t tableWidth = -1, uint32_t generation = 8)
      : BrollaFixture(generation) {
    descriptor.driverConst[6] = tableWidth;
    for (Option o : options) SetOptionBit(c, o);
    EXPECT_EQ(c->RunArmed([&] { Model()->InitStageTables(c); }), 0);
  }
};

// One IL instruction of a pixel shader expanded by the script Tessmar's row
// names, on the test chip (literals inline), run on r1, r2: the value it
// leaves in r0.
Vec RunIl(const std::string& il, const std::vector<Vec>& inputs, std::initializer_list<Option> options = {},
          int32_t tableWidth = -1) {
  // Two compilers take part: this one only decides which script the instruction gets, while the
  // IlBuildFixture below builds and evaluates it on the test chip.
  TessmarRig t(options, tableWidth);
  // The opcode name ends at the first space: "udiv r0, r1, r2" looks up "udiv".
  const IlTranslationRow& row = Row(t.Model(), il.substr(0, il.find(' ')).c_str());
  // The model is asked for a script of its own first; an empty answer means that the number
  // belongs to the common scripts.
  std::span<const int32_t> script = t.Model()->GetChipScript(row.script);
  if (script.empty()) script = IlScriptFor(row.script);
  EXPECT_FALSE(script.empty()) << il;
  IlBuildFixture f;
  OneInstruction one(f, il);
  ChipConfig& config = static_cast<TestChip*>(f.c->chip)->config;
  // These must agree with the table callback below, which expects sampler 2 and texture resource
  // 3.
  config.driverConst5 = 2;
  config.driverConst6 = 3;
  config.driverConst7 = tableWidth;
  IlResourceTable resources(f.cfg);
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  Block* b = f.body;
  // The block pointer is passed by address, because a script may open new blocks and leave the
  // insertion point in another one.
  EXPECT_EQ(f.Armed([&] { RunExpansionScript(state, *one.reader, resources, script, 0, IlScriptHooks{}, &b); }), 0) << il;
  f.ExpectValid();
  // The driver's table: texel k of the width holds the sine of k turns / width.
  auto table = [tableWidth](const IrEvaluator& e, const IRInst* i, Vec* out) {
    // Returning false hands the instruction back to the evaluator; only the table sample is
    // answered here.
    if (i->Opcode() != IrSampleLZ) return false;
    EXPECT_EQ(const_cast<IRInst*>(i)->OpWord(kWordTextureResource), 3u);
    EXPECT_EQ(i->sampler->samplerId, 2u);
    const double p = AsFloat(e.Read(i, 1, 0));
    // With a width of 256, a coordinate of 0.25 gives texel 64 and so the sine of a quarter turn,
    // 1. Coordinates beyond one turn wrap through fmod, and a negative remainder does no harm
    // because the sine is periodic.
    const double k = std::fmod(std::floor(p * tableWidth), tableWidth);
    const uint32_t v = Bits(static_cast<float>(std::sin(2 * std::numbers::pi * k / tableWidth)));
    for (uint32_t c = 0; c < 4; ++c)
      if (i->GetWriteMaskByte(c) == kMaskWrite) (*out)[c] = v;
    return true;
  };
  IrEvaluator ev{f.cfg, {}, false, 0, table};
  const uint32_t kindR = RegKindForILType(f.c, 4);
  // Input k goes to register k + 1, which matches the r1, r2 of the IL text.
  for (size_t k = 0; k < inputs.size(); ++k) ev.regs[{kindR, static_cast<int32_t>(k + 1)}] = inputs[k];
  // The result register starts at zero, so channels the script does not write have a defined
  // value.
  ev.regs[{kindR, 0}] = Vec{};
  ev.Run(f.body);
  return ev.regs[{kindR, 0}];
}

// ---- Per-shader rows ----

TEST(Tessmar, CapabilityRowsOfTheGeneration) {
  // Words 0, 3 and 4 of a row are its flags, hardware code and kind. Expected values taken from
  // Brolla's table mark the words Tessmar leaves alone; the unsigned reciprocal and row 323 change
  // only their hardware word, to -1.
  TessmarRig f;
  const OpcodeCapRow* cap = f.c->chip->capTable;
  const OpcodeCapRow* brolla = BrollaOpcodeCapTable();
  const struct {
    uint32_t op, flags;
    int32_t hardware;
    uint32_t kind;
  } rows[] = {
      {IrInt2F, 26, static_cast<int32_t>(brolla[IrInt2F].words[3]), brolla[IrInt2F].words[4]},
      {IrF2UInt, 0x801a, static_cast<int32_t>(brolla[IrF2UInt].words[3]), brolla[IrF2UInt].words[4]},
      {IrRecipUInt, brolla[IrRecipUInt].words[0], -1, brolla[IrRecipUInt].words[4]},
      {323, brolla[323].words[0], -1, brolla[323].words[4]},
      {IrMulLit, 10, static_cast<int32_t>(brolla[IrMulLit].words[3]), 0},
      {IrRsqClamped64, 0x4029a, static_cast<int32_t>(brolla[IrRsqClamped64].words[3]), 11},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cap[r.op].words[0], r.flags) << r.op;
    // The word is unsigned, so the cast is needed for 0xFFFFFFFF to compare equal to -1.
    EXPECT_EQ(static_cast<int32_t>(cap[r.op].words[3]), r.hardware) << r.op;
    EXPECT_EQ(cap[r.op].words[4], r.kind) << r.op;
  }
  // The static table is Brolla's, untouched.
  EXPECT_EQ(BrollaOpcodeCapTable()[IrMulLit].words[0], KivoOpcodeCapTable()[IrMulLit].words[0]);
}

// Tessmar's own unsigned division needs both options; with one or none, the rows keep the Kivo
// scripts.
TEST(Tessmar, DivisionRowsFollowTheOptions) {
  const IlTranslationRow kivoUdiv = IlTranslationTable(IlTableFamily::Kivo)[IlTableOpcode("udiv")];
  const struct {
    bool seven, floatDivide, own;
  } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& k : cases) {
    // The model's rows after a shader with both options: the next shader's
    // rows follow its own options.
    TessmarRig f({Option::ValueSimplification, Option::UDivThroughFloat});
    for (Option o : {Option::ValueSimplification, Option::UDivThroughFloat})
      f.c->options.bitmap[OptionNumber(o) / 8] &= static_cast<uint8_t>(~(1u << (OptionNumber(o) % 8)));
    if (k.seven) SetOptionBit(f.c, Option::ValueSimplification);
    if (k.floatDivide) SetOptionBit(f.c, Option::UDivThroughFloat);
    ASSERT_EQ(f.c->RunArmed([&] { f.Model()->InitStageTables(f.c); }), 0);
    for (const char* name : {"udiv", "umod"}) {
      const IlTranslationRow& r = Row(f.Model(), name);
      EXPECT_EQ(r.translationClass, kScript) << name;
      // The scripts must differ exactly when the model's own division is expected, so this fails
      // both on a missing replacement and on an unwanted one.
      EXPECT_EQ(r.script != IlTranslationTable(IlTableFamily::Kivo)[IlTableOpcode(name)].script, k.own)
          << name << k.seven << k.floatDivide;
    }
    // Only the script is replaced; the row's IR opcode stays the family's.
    EXPECT_EQ(Row(f.Model(), "udiv").irOpcode, kivoUdiv.irOpcode);
  }
  TessmarRig f;
  // These three are borrowed from the Ondrel family's table and do not depend on the options, as
  // this rig has none set.
  for (const char* name : {"dsqrt", "drcp", "drsq"})
    EXPECT_EQ(Row(f.Model(), name).script, IlTranslationTable(IlTableFamily::Ondrel)[IlTableOpcode(name)].script)
        << name;
  for (const char* name : {"ddiv", "div_precise"}) {
    EXPECT_EQ(Row(f.Model(), name).translationClass, kScript) << name;
    // A non-empty answer shows that the script is one the model supplies, not one of the common
    // ones.
    EXPECT_FALSE(f.Model()->GetChipScript(Row(f.Model(), name).script).empty()) << name;
  }
  // Brolla keeps the family's double division.
  BrollaFixture brolla(6);
  ASSERT_EQ(brolla.c->RunArmed([&] { brolla.Model()->InitStageTables(brolla.c); }), 0);
  EXPECT_EQ(Row(brolla.Model(), "ddiv").script, IlTranslationTable(IlTableFamily::Kivo)[IlTableOpcode("ddiv")].script);
}

// ---- Division scripts, evaluated ----

TEST(Tessmar, UnsignedDivisionThroughAFloatReciprocalIsExact) {
  // The values cluster around 0, 2^31 and 2^32, where a float, with its 24 bits of precision,
  // cannot hold the operand exactly and the script has to correct its first estimate.
  const uint32_t values[] = {0, 1, 2, 3, 7, 10, 255, 65537, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu,
                             0xFFFFFFFFu, 123456789u, 0xDEADBEEFu};
  for (const uint32_t a : values) {
    const Vec x{a, a ^ 0x5A5A5A5Au, a + 1, ~a};
    for (const uint32_t b : values) {
      // Each channel gets its own operand pair, so one run checks four divisions. For b = 0 the
      // divisors are 0, 1, 1 and 0, which mixes zero and non-zero divisors in one vector.
      const Vec y{b, b * 3 + 1, b | 1, b >> 1};
      const Vec q = RunIl("udiv r0, r1, r2", {x, y}, {Option::ValueSimplification, Option::UDivThroughFloat});
      const Vec r = RunIl("umod r0, r1, r2", {x, y}, {Option::ValueSimplification, Option::UDivThroughFloat});
      for (uint32_t c = 0; c < 4; ++c) {
        // Division by zero gives all ones for the quotient and for the remainder. The test on y
        // also keeps the host from dividing by zero.
        EXPECT_EQ(q[c], y[c] ? x[c] / y[c] : 0xFFFFFFFFu) << x[c] << " / " << y[c];
        EXPECT_EQ(r[c], y[c] ? x[c] % y[c] : 0xFFFFFFFFu) << x[c] << " % " << y[c];
      }
    }
  }
}

// Counts the representable floats between two values. NaNs have no meaningful place on this scale,
// so callers sort them out first.
uint32_t Ulps(float a, float b) {
  const auto key = [](float f) {
    const int32_t i = std::bit_cast<int32_t>(f);
    // Negative floats order backwards as integers, so they are mirrored below zero: -0 maps to 0
    // like +0, and the smallest negative denormal maps to -1. The 64-bit key keeps the later
    // subtraction from overflowing.
    return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
  };
  return static_cast<uint32_t>(std::llabs(key(a) - key(b)));
}

TEST(Tessmar, PreciseDivisionWithinAnUlpAndExactOnSpecialOperands) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::bit_cast<float>(0x7FC00000u);
  // Includes mantissas of all ones, quotients that overflow, such as 3e38 / 0.1, and operands near
  // the smallest normal float.
  const float normals[] = {1.0f, -3.0f, 7.0f, 0.1f, 1.9999999f, 1.0000001f, 3e38f, -2.5e-38f, 1e-20f, 12345.678f,
                           std::bit_cast<float>(0x3FFFFFFFu), std::bit_cast<float>(0x407FFFFFu)};
  const float specials[] = {0.0f, -0.0f, inf, -inf, nan, 2.0f};
  std::vector<std::pair<float, float>> pairs;
  for (float a : normals)
    for (float b : normals) pairs.emplace_back(a, b);
  for (float a : specials)
    for (float b : specials) pairs.emplace_back(a, b);
  // The 144 + 36 = 180 pairs are run four at a time, one per channel.
  for (size_t at = 0; at < pairs.size(); at += 4) {
    Vec x{}, y{};
    for (uint32_t c = 0; c < 4 && at + c < pairs.size(); ++c) {
      x[c] = Bits(pairs[at + c].first);
      y[c] = Bits(pairs[at + c].second);
    }
    const Vec q = RunIl("div_precise r0, r1, r2", {x, y});
    for (uint32_t c = 0; c < 4 && at + c < pairs.size(); ++c) {
      // The host's float division is the reference, so the test relies on it being correctly
      // rounded.
      const float a = AsFloat(x[c]), b = AsFloat(y[c]), got = AsFloat(q[c]), want = a / b;
      if (std::isnan(want)) {
        // A NaN result must be this exact quiet NaN, not just some NaN.
        EXPECT_EQ(q[c], 0x7FC00000u) << a << " / " << b;
      } else if (std::isinf(want) || want == 0.0f) {
        // Compared as bits, so the sign of a zero or an infinity counts. Finite operands whose
        // quotient overflows land here too.
        EXPECT_EQ(q[c], Bits(want)) << a << " / " << b;
      } else if (std::fabs(want) >= FLT_MIN) {
        // Held to one ulp only for normal quotients; non-zero ones below FLT_MIN match no branch
        // and are not compared.
        EXPECT_LE(Ulps(got, want), 1u) << a << " / " << b << " gave " << got << " for " << want;
      }
    }
  }
}

Vec DoublePair(double d) {
  // The low word goes in x and the high word in y, the order DoubleOf reads back: 1.0 becomes {0,
  // 0x3FF00000}.
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 0, 0};
}
double DoubleOf(const Vec& v) { return PairDouble(v[0], v[1]); }

TEST(Tessmar, DoubleDivisionWithinAnUlpAndExactOnSpecialOperands) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {1.0, 3.0, -7.0, 0.1, 1e300, -1e-300, 0.0, -0.0, inf, -inf, std::nan("")};
  for (const double n : values)
    for (const double d : values) {
      const double got = DoubleOf(RunIl("ddiv r0, r1, r2", {DoublePair(n), DoublePair(d)}));
      const double want = n / d;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << n << " / " << d;
      } else if (std::isinf(want) || want == 0.0) {
        // A bit comparison, because an ordinary one would take -0 for +0.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << n << " / " << d;
      } else if (std::fabs(want) >= DBL_MIN && std::fabs(want) <= DBL_MAX / 4) {
        // The bound is the mantissa, between 1 and 2, times one ulp. Neighbouring doubles lie a
        // whole ulp apart, so in practice one step passes and two do not.
        EXPECT_LE(std::fabs(got - want), std::fabs(want) * DBL_EPSILON) << n << " / " << d;
      }
    }
}

// ---- Table-lookup trigonometry ----

TEST(Tessmar, TableTrigonometryOnlyWithATableOfSomeWidth) {
  const char* names[] = {"sin", "cos", "tan", "sincos", "dxsincos", "sin_vec", "cos_vec"};
  // The control: the option is on here too, but a plain Brolla keeps the ordinary scripts, so its
  // rows show what Tessmar must fall back to.
  BrollaFixture brolla(6);
  SetOptionBit(brolla.c, Option::SinCosFromTexture);
  ASSERT_EQ(brolla.c->RunArmed([&] { brolla.Model()->InitStageTables(brolla.c); }), 0);
  // Both -1 and 0 mean that there is no table, so the option alone must not switch the scripts.
  for (int32_t width : {-1, 0, 64}) {
    TessmarRig f({Option::SinCosFromTexture}, width);
    for (const char* name : names) {
      const IlTranslationRow& r = Row(f.Model(), name);
      EXPECT_EQ(r.script == Row(brolla.Model(), name).script, width <= 0) << name << " " << width;
      EXPECT_EQ(r.translationClass, kScript) << name;
    }
  }
  // The opposite half: a table without the option changes nothing either.
  TessmarRig off({}, 64);
  for (const char* name : names) EXPECT_EQ(Row(off.Model(), name).script, Row(brolla.Model(), name).script) << name;
}

TEST(Tessmar, TableTrigonometryValues) {
  constexpr int32_t kWidth = 256;
  // Half a texel is pi / 256, about 0.01227, and 3.2 / 256 = 0.0125 leaves a little for rounding.
  // Sine and cosine have a slope of at most 1, so an error in the angle is no larger in the
  // result.
  constexpr double kStep = 3.2 / kWidth;  // half a texel of the circle, and float rounding
  const float inf = std::numeric_limits<float>::infinity();
  const Option table[] = {Option::SinCosFromTexture};
  auto run = [&](const char* il, const Vec& in) { return RunIl(il, {in}, {table[0]}, kWidth); };
  for (const float x : {0.3f, -1.0f, 2.5f, -0.0f, 0.0f, 100.0f, inf, -inf, std::bit_cast<float>(0x7FC00000u)}) {
    const bool finite = std::isfinite(x);
    // The scalar forms read their angle from w and copy the result to all four channels, while
    // sincos reads x and returns the sine in x and the cosine in y.
    const Vec w{0, 0, 0, Bits(x)};
    const Vec s = run("sin r0, r1", w), c = run("cos r0, r1", w), sc = run("sincos r0, r1", {Bits(x), 0, 0, 0});
    const Vec sv = run("sin_vec r0, r1", {Bits(x), Bits(x + 1.0f), Bits(-x), Bits(0.5f * x)});
    const Vec cv = run("cos_vec r0, r1", {Bits(x), Bits(x + 1.0f), Bits(-x), Bits(0.5f * x)});
    if (!finite) {
      for (uint32_t ch = 0; ch < 4; ++ch) {
        // Infinities and NaN give one fixed NaN pattern. It has to be compared as bits, since a
        // NaN never equals itself as a float.
        EXPECT_EQ(s[ch], 0x7F800001u) << x;
        EXPECT_EQ(c[ch], 0x7F800001u) << x;
      }
      EXPECT_EQ(sc[0], 0x7F800001u) << x;
      EXPECT_EQ(sc[1], 0x7F800001u) << x;
      // Only some channels of the vector forms are checked, x for the sine and z for the cosine;
      // these hold x and -x, both non-finite here.
      EXPECT_EQ(sv[0], 0x7F800001u) << x;
      EXPECT_EQ(cv[2], 0x7F800001u) << x;
      continue;
    }
    for (uint32_t ch = 0; ch < 4; ++ch) {
      EXPECT_NEAR(AsFloat(s[ch]), std::sin(x), kStep) << x;
      EXPECT_NEAR(AsFloat(c[ch]), std::cos(x), kStep) << x;
    }
    EXPECT_NEAR(AsFloat(sc[0]), std::sin(x), kStep) << x;
    EXPECT_NEAR(AsFloat(sc[1]), std::cos(x), kStep) << x;
    const float in[4] = {x, x + 1.0f, -x, 0.5f * x};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      EXPECT_NEAR(AsFloat(sv[ch]), std::sin(in[ch]), kStep) << in[ch];
      EXPECT_NEAR(AsFloat(cv[ch]), std::cos(in[ch]), kStep) << in[ch];
    }
    // A zero's sine is exactly zero (the float select's fold takes -0 for
    // a non-zero, so the sign is not checked here).
    if (x == 0.0f) {
      // The mask drops the sign bit, so +0 and -0 both pass.
      EXPECT_EQ(sc[0] & 0x7FFFFFFFu, 0u);
      EXPECT_EQ(sv[0] & 0x7FFFFFFFu, 0u);
      EXPECT_EQ(sv[2] & 0x7FFFFFFFu, 0u);
    }
    // The slope of the tangent is 1 / cos^2, about 3.4 at 1, so the angle error grows and the
    // tolerance is four steps. Larger angles come too close to the poles for a fixed bound.
    if (std::fabs(x) <= 1.0f) {
      EXPECT_NEAR(AsFloat(run("tan r0, r1", w)[0]), std::tan(x), 4 * kStep) << x;
    }
  }
}

// ---- Answers ----

TEST(Tessmar, RestrictedAluOperations) {
  // A float operation such as addition is restricted only when option 206 and the block's mode
  // flag are both on; either alone is not enough, and integer AndInt stays free even with both.
  const struct {
    uint32_t op;
    bool fract, later, modeB, restricted;
  } cases[] = {
      {IrFlt32ToFlt16, false, false, false, false},  {IrFlt32ToFlt16NegInf, false, false, false, true},
      {IrFlt32ToFlt16PlusInf, false, false, false, true}, {IrFractFloat, false, false, false, false},
      {IrFractFlt64, true, false, false, true},      {IrAddFloat, false, true, false, false},
      {IrAddFloat, false, true, true, true},         {IrAddFloat, false, false, true, false},
      {IrAddFlt64, false, true, true, true},         {IrAndInt, false, true, true, false},
  };
  for (const auto& k : cases) {
    BrollaFixture f(11);
    f.MakeCfg(0);
    if (k.fract) SetOptionBit(f.c, Option::FractWorkaround);
    if (k.later) SetOptionBit(f.c, Option::Unnamed206);
    Block* body = f.cfg->NextBlock(f.cfg->entry);
    // The flag belongs to the block, which is why the query needs one.
    if (k.modeB) body->flags |= 0x80000;
    IRInst* inst = NewIRInst(k.op, f.c);
    // The block given, else the instruction's own; neither is not restricted.
    EXPECT_EQ(f.c->chip->IsRestrictedAluOp(inst, f.c, body), k.restricted) << k.op;
    body->Append(inst);
    EXPECT_EQ(f.c->chip->IsRestrictedAluOp(inst, f.c, nullptr), k.restricted) << k.op;
  }
  // With no block from either side the mode flag cannot be read, and the answer is false although
  // the option is on.
  BrollaFixture f(11);
  SetOptionBit(f.c, Option::Unnamed206);
  EXPECT_FALSE(f.c->chip->IsRestrictedAluOp(NewIRInst(IrAddFloat, f.c), f.c, nullptr));
}

// The per-shader reset, with the four-slot scheduling model the chip made.
TEST(Tessmar, BeginShaderResetsTheGenerationsFields) {
  // The stack granularity comes from the wavefront size: 16 gives 8, while 32 and 64 give 4. The
  // size must be set before BeginShader, which works it out.
  for (auto [wave, granularity] : {std::pair{16, 8}, {32, 4}, {64, 4}}) {
    BrollaFixture f(8);
    f.descriptor.wavefront = wave;
    auto* t = static_cast<Tessmar*>(f.Model());
    // Checked before BeginShader, because the scheduling models are made together with the chip
    // and not once per shader.
    EXPECT_NE(dynamic_cast<WyranSchedModel*>(t->GetResourceModel()), nullptr);
    EXPECT_NE(t->threadModel, nullptr);
    // Any non-zero value will do; it shows that BeginShader clears what an earlier shader left.
    t->SetTessmarField(12);
    EXPECT_EQ(f.c->RunArmed([&] { t->BeginShader(f.c); }), 0);
    EXPECT_EQ(t->GetTessmarField(), 0);
    EXPECT_EQ(t->assemblerParams[3], 2);
    EXPECT_EQ(t->stackGranularity, granularity) << wave;
  }
}

// ---- Domain-stage prologue ----

struct PrologueRig : BrollaFixture {
  // The body block is remembered before the prologue runs, because afterwards entry leads to a new
  // block and no longer to the body.
  PrologueRig() : BrollaFixture(8) {
    MakeCfg(5);
    body = cfg->NextBlock(cfg->entry);
  }
  Block* body;
  // Opcodes in block order, which lets two blocks be compared without regard to the registers they
  // use.
  std::vector<uint32_t> Ops(Block* b) const {
    std::vector<uint32_t> ops;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ops.push_back(i->Opcode());
    return ops;
  }
  // The validator runs after each prologue, so a broken edge or operand is reported before the
  // tests look at the shape. A failed assertion here only leaves Run; the test itself goes on.
  void Run() {
    ASSERT_EQ(c->RunArmed([&] { Model()->InsertStagePrologue(c); }), 0);
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
  // Returns the first if header in block order, or null if the prologue made no branch.
  IfHeader* Header() const {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      if (b->IsIfHeader()) return static_cast<IfHeader*>(b);
    return nullptr;
  }
};

TEST(Tessmar, DomainShaderWithoutInputReadsStillGetsTheBranch) {
  PrologueRig r;
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  VRegInfo* t = FreshTemporary(r.c);
  // Reads register kind 0, not the kind 80 that the next test uses for inputs, so the copy has no
  // input read to follow up.
  build.Create(IrMovFloat, t, kWriteAll, {{VregFindOrCreate(r.c, 0, 1, 0)}});
  r.Run();
  IfHeader* h = r.Header();
  ASSERT_NE(h, nullptr);
  // The original body becomes the else side and the copy the then side, so pointers into the body
  // taken before the prologue still refer to the else side.
  EXPECT_EQ(h->elseBlock, r.body);
  ASSERT_NE(h->thenBlock, r.body);
  // The copy differs only by identity.
  EXPECT_EQ(r.Ops(h->thenBlock), r.Ops(r.body));
  ASSERT_EQ(r.cfg->entry->NumSuccessors(), 1u);
  Block* p = r.cfg->entry->Successor(0);
  // Entry leads to one block that masks a value and tests it for non-zero, which forms the
  // condition of the branch.
  EXPECT_EQ(r.Ops(p), (std::vector<uint32_t>{IrAndInt, IrSetNEInt}));
  // Both sides join in the footer, so exit keeps a single predecessor.
  EXPECT_EQ(r.cfg->exit->NumPredecessors(), 1u);
  EXPECT_EQ(r.cfg->exit->Predecessor(0), h->footer);
  EXPECT_EQ(h->footer->NumPredecessors(), 2u);
}


// The copy reads each input again from LDS, one channel at a time, at the
// address the instruction two places before the read takes; a read with no
// such instruction in its block is left as it is.
TEST(Tessmar, CopiedInputReadsAreFollowedByTheirLdsReads) {
  PrologueRig r;
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  VRegInfo* input = VregFindOrCreate(r.c, 80, 0, 0);
  VRegInfo* t[4] = {FreshTemporary(r.c), FreshTemporary(r.c), FreshTemporary(r.c), FreshTemporary(r.c)};
  VRegInfo* base = VregFindOrCreate(r.c, 0, 1, 0);
  // The first read is the first instruction of its block, with nothing two places before it, so it
  // gains no LDS reads.
  build.Create(IrCbLoad, t[0], kWriteAll, {{input}});
  build.Create(IrMovFloat, t[1], kWriteAll, {{base}});
  build.Create(IrMovFloat, t[2], kWriteAll, {{t[1]}});
  // Two places before this read stands the move from base, so base is the address its LDS reads
  // must use.
  build.Create(IrCbLoad, t[3], kWriteAll, {{input}});
  const std::vector<uint32_t> before = r.Ops(r.body);
  r.Run();
  IfHeader* h = r.Header();
  ASSERT_NE(h, nullptr);
  // Only the copy is extended; the else side must keep its four instructions.
  EXPECT_EQ(r.Ops(r.body), before);
  std::vector<uint32_t> copied = before;
  // One followed read times four channels gives four pairs of address add and LDS read, appended
  // after the copied instructions.
  for (int k = 0; k < 4; ++k) {
    copied.push_back(IrAddInt);
    copied.push_back(IrLDSRead);
  }
  EXPECT_EQ(r.Ops(h->thenBlock), copied);
  // One zero byte per mask, moving from the lowest byte to the highest, so the reads fill x, y, z
  // and w in that order.
  const uint32_t masks[] = {0x01010100, 0x01010001, 0x01000101, 0x00010101};
  int k = 0;
  for (IRInst* i = h->thenBlock->FirstInst(); i; i = h->thenBlock->NextInst(i)) {
    // Operand 0 is the destination, so operand 1 is the first source, and each of the four adds
    // has to start from base.
    if (i->Opcode() == IrAddInt) { EXPECT_EQ(i->GetOperandReg(1), base); }
    if (i->Opcode() != IrLDSRead) continue;
    EXPECT_EQ(i->GetWriteMask(), masks[k]) << k;
    ++k;
  }
}

}  // namespace
}  // namespace orv::sc::testing
