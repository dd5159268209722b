// The float function generators run on a worker's register file: the
// values the family is known for (exact where the sequence is exact,
// within its bounds where it approximates) and the code a known operand
// saves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include "svp/codegen/svp_gen_functions.h"
#include "svp/codegen/svp_gen_mova.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/tests/float_reference.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::functions {
namespace {

using floatref::B;
using floatref::F;
using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;
using kindtest::kModes;

// The looked-up number goes straight into Inst, which shifts it into the instruction word, so a
// misspelt name here ends up as whatever the lookup returns for it rather than as a compile error.
uint32_t Op(const char* name) { return il::IlOpcodeByName(name); }

// The identity swizzle, equal to Select(0, 1, 2, 3): 0 << 2, 1 << 6, 2 << 10 and 3 << 14 add up to
// 0x40 + 0x800 + 0xC000 = 0xC840.
constexpr uint32_t kXyzw = 0xC840;
// Two mode bits per destination component, x lowest, with mode 1 in all four. Tests that write
// fewer components replace this byte: 0x05 is x and y, 0x50 is z and w, 0x44 is y and w, and 0x95
// keeps x, y and z in mode 1 but puts w in mode 2.
constexpr uint32_t kAllCompute = 0x55;
// Selector s in every component, or per component.
constexpr uint32_t Splat(uint32_t s) { return (s << 2) | (s << 6) | (s << 10) | (s << 14); }
// Each component's field starts four bits after the previous one. Selectors 0 to 3 name x to w.
// The tests below also use 4 for a constant 0.0 and 5 for a constant 1.0, which the generator
// knows while it emits code; a zero loaded into a register is a run-time zero instead and takes
// another path.
constexpr uint32_t Select(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  return (x << 2) | (y << 6) | (z << 10) | (w << 14);
}
// Bits 5, 9, 13 and 17, the bit just above each component's selector, so it can be or-ed onto any
// swizzle without changing what is selected.
constexpr uint32_t kNegateAll = 0x22220;

uint32_t Temp(uint32_t i) { return SvpMakeWord(kSvpTypeTemp, i); }

// The last two fields stay 0, which makes the source a plain register. The address tests fill them
// in to get an indexed source.
SvpSourceRecord Src(uint32_t reg, uint32_t modifiers = kXyzw) { return {reg, modifiers, 0, 0}; }

// Builds an instruction that writes r6 in full. The opcode sits from bit 10 up and the component
// modes in the low byte, so a test can swap the modes with a mask and leave the opcode alone.
// Sources not given stay all-zero records, and entries past the third are dropped.
SvpDecodedInst Inst(uint32_t opcode, std::vector<SvpSourceRecord> srcs, uint32_t control = 0) {
  SvpDecodedInst d{};
  d.destination = Temp(6);
  d.modes = (opcode << 10) | kAllCompute;
  d.control = control;
  for (size_t i = 0; i < srcs.size() && i < 3; ++i) d.src[i] = srcs[i];
  return d;
}

// One harness plus access to its register file. A test fills registers, calls Run, then reads the
// results back from the same file, so inputs and outputs share storage and a register that is not
// written keeps what the test put there.
struct Fixture {
  KindHarness h;
  explicit Fixture(const Mode& m) : h(m.is64, m.sse2) {}
  // Byte offset of one register component in the file, taken from the state's own layout. The
  // offset belongs to lane 0; the other lanes follow at 4-byte steps.
  uint64_t At(uint32_t word) const { return svpRegisterAddress(h.State().layout, word); }
  // Stores 16 bytes, one 32-bit float for each of the four vertices. A register is therefore
  // filled by four calls, one per component, and tables written as [4][4] are indexed by component
  // first and lane second.
  void SetLanes(uint32_t reg, uint32_t c, const float lanes[4]) {
    std::memcpy(h.File() + At(SvpWithComponent(reg, c)), lanes, 16);
  }
  // Returns raw bits instead of a float so that a test can tell -0.0 from 0.0 and compare NaN
  // patterns, which float equality cannot do.
  uint32_t Get(uint32_t reg, uint32_t c, uint32_t lane) const {
    uint32_t v;
    std::memcpy(&v, h.File() + At(SvpWithComponent(reg, c)) + 4 * lane, 4);
    return v;
  }
  // Generates the whole program into one block and executes it for four vertices. The status
  // starts at -1 so that a generator that was not reached does not count as a success. A non-zero
  // status means the program was refused; the block is then not executed and the result is false,
  // which the tests for modes without SSE2 rely on.
  bool Run(const std::vector<SvpDecodedInst>& program) {
    int32_t status = -1;
    if (!h.Build([&](SvpJitContext* j) { status = svpGenerateRun(j, program.data(), uint32_t(program.size())); }))
      return false;
    uint32_t after = 0;
    return status == 0 && h.Run(4, kSvpMxcsrDefined, &after);
  }
};

// A lane's expected result: exact bits, or a value within a tolerance.
struct Want {
  // For a toleranced value these bits are the centre of the range, already rounded to float.
  uint32_t bits;
  // An empty Want in a table is bits 0 with this default, so it demands an exact 0.0 rather than
  // skipping the check. Tables that leave entries empty need their loop to pass over them; the
  // transcendental table uses -2 as an explicit mark for that.
  double tolerance = -1;  // < 0: bit for bit
};
// The argument's type picks the overload: Exact(5u) expects the bit pattern 5, while Exact(1.0f)
// expects 0x3F800000. A plain int literal would be ambiguous, so the suffix matters.
Want Exact(uint32_t bits) { return {bits}; }
Want Exact(float v) { return {B(v)}; }
// The tolerance is absolute and is compared in double, so it can be finer than the spacing of
// floats near the value.
Want Near(double v, double tolerance) { return {B(float(v)), tolerance}; }
// Scales the tolerance by the magnitude, so -1/3 with 2^-21 allows about 1.6e-7 to either side.
Want Relative(double v, double relative) { return Near(v, std::fabs(v) * relative); }

// Single-input functions of r0.w (selector w of every component reads the
// same lanes); every component of r6 receives the one value.
TEST(SvpFloatFunctions, ScalarValues) {
  const float pi = 3.14159265f;
  // About 4.8e-7. The bare SSE reciprocal estimates are specified to 1.5 * 2^-12, about 3.7e-4, so
  // an unrefined estimate is not accurate enough in general to pass with this bound.
  const double rel21 = std::ldexp(1.0, -21);
  struct Case {
    const char* what;
    const char* op;
    uint32_t zeroRule;
    float in[4];
    Want want[4];
  };
  // Inputs and results are by lane here. The control word carries the zero rule, and rcp shows
  // what it changes for a zero input: 0x7F7FFFFF under rule 0, 0.0 under rule 1 and infinity under
  // rule 2. Other inputs are expected within the same bound whatever the rule.
  const Case cases[] = {
      {"sqrt: NaN below 0, -0.0 kept", "sqrt", 0, {-4.0f, -0.0f, 4.0f, 2.0f},
       {Exact(0x7FC00000u), Exact(0x80000000u), Exact(2.0f), Exact(std::sqrt(2.0f))}},
      {"rcp, rule 0: a run-time zero is the largest float", "rcp", 0, {0.0f, -0.0f, 2.0f, -3.0f},
       {Exact(0x7F7FFFFFu), Exact(0x7F7FFFFFu), Relative(0.5, rel21), Relative(-1.0 / 3, rel21)}},
      {"rcp, rule 1: a run-time zero is 0.0", "rcp", 1, {0.0f, 2.0f, -4.0f, 3.0f},
       {Exact(0.0f), Relative(0.5, rel21), Relative(-0.25, rel21), Relative(1.0 / 3, rel21)}},
      {"rcp, rule 2: the stage's own infinity", "rcp", 2, {0.0f, 8.0f, 1e30f, 0.1f},
       {Exact(0x7F800000u), Relative(0.125, rel21), Relative(1e-30, rel21), Relative(10.0, rel21)}},
      {"rsq, rule 1", "rsq", 1, {0.0f, 4.0f, 0.25f, 2.0f},
       {Exact(0.0f), Relative(0.5, rel21), Relative(2.0, rel21), Relative(1 / std::sqrt(2.0), rel21)}},
      // The sine polynomial is accurate to 3e-5; pi reduces to -pi.
      {"sin", "sin", 0, {pi, 1000.0f, 0.0f, -2.0f},
       {Near(-2.10e-5, 1e-6), Near(0.826861, 2e-6), Exact(0.0f), Near(std::sin(-2.0), 3e-5)}},
      {"cos", "cos", 0, {0.0f, pi, 2.5f, -100.0f},
       {Near(1.0, 3e-5), Near(-1.0, 3e-5), Near(std::cos(2.5), 3e-5), Near(std::cos(-100.0), 3e-5)}},
      {"tan", "tan", 0, {0.5f, -1.0f, 2.0f, 0.0f},
       {Relative(std::tan(0.5), 1e-4), Relative(std::tan(-1.0), 1e-4), Relative(std::tan(2.0), 1e-4), Exact(0.0f)}},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      // Just r0.w is filled, because the Splat(3) source makes each component read it.
      f.SetLanes(Temp(0), 3, c.in);
      ASSERT_TRUE(f.Run({Inst(Op(c.op), {Src(Temp(0), Splat(3))}, c.zeroRule)})) << mode.what << " " << c.what;
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t l = 0; l < 4; ++l) {
          // The expected value depends on the lane l and not on the component k, so this also
          // checks that the scalar result was copied to all four components.
          const uint32_t got = f.Get(Temp(6), k, l);
          const Want& w = c.want[l];
          if (w.tolerance < 0) {
            EXPECT_EQ(got, w.bits) << mode.what << " " << c.what << " lane " << l;
          } else {
            EXPECT_NEAR(F(got), F(w.bits), w.tolerance) << mode.what << " " << c.what << " lane " << l;
          }
        }
    }
  }
}

// cos x is sin(x + pi/2) to the bit; a known-zero input of rcp needs no
// reciprocal; dp4, dist and len on exact values.
TEST(SvpFloatFunctions, CompositionsAndExactSums) {
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    const float zero[4] = {0.0f, 1.0f, -2.0f, 0.25f};
    float shifted[4];
    // The sum is rounded to float here, as a single-precision add in the generated code would
    // round it. Adding in double and rounding later in the test could give an input one bit away
    // and break the bitwise comparison below.
    for (uint32_t l = 0; l < 4; ++l) shifted[l] = zero[l] + 1.57079637f;
    // One harness at a time: each installs its own counting client, and a
    // block must go back to the client that handed it out.
    uint32_t cosines[4];
    {
      Fixture cosine(mode);
      cosine.SetLanes(Temp(0), 3, zero);
      ASSERT_TRUE(cosine.Run({Inst(Op("cos"), {Src(Temp(0), Splat(3))})})) << mode.what;
      for (uint32_t l = 0; l < 4; ++l) cosines[l] = cosine.Get(Temp(6), 0, l);
    }
    Fixture sine(mode);
    sine.SetLanes(Temp(0), 3, shifted);
    ASSERT_TRUE(sine.Run({Inst(Op("sin"), {Src(Temp(0), Splat(3))})})) << mode.what;
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(cosines[l], sine.Get(Temp(6), 0, l)) << mode.what;

    Fixture f(mode);
    // Read down the columns to get the vectors: lane 0 is (1, 2, 3, 4), lane 1 is (1, 3, 4, 0) and
    // lane 2 is (1, 0, 0, 0).
    const float a[4][4] = {{1, 1, 1, 1}, {2, 3, 0, 0}, {3, 4, 0, 0}, {4, 0, 0, 0}};  // r0, by component
    const float b[4][4] = {{5, 0, 1, 1}, {6, 0, 1, 1}, {7, 0, 1, 1}, {8, 0, 1, 1}};  // r1
    for (uint32_t k = 0; k < 4; ++k) f.SetLanes(Temp(0), k, a[k]), f.SetLanes(Temp(1), k, b[k]);
    std::vector<SvpDecodedInst> program = {
        Inst(Op("dp4"), {Src(Temp(0)), Src(Temp(1))}),
        Inst(Op("dist"), {Src(Temp(0)), Src(Temp(1))}),
        Inst(Op("len"), {Src(Temp(0))}),
        Inst(Op("dp4"), {Src(Temp(0), kXyzw | kNegateAll), Src(Temp(1))}),
        Inst(Op("rcp"), {Src(Temp(0), Splat(4))}),
    };
    // Gives each instruction its own result register, r2 for the first dp4 up to r6 for rcp, so
    // one run covers all five and no result overwrites another or a source.
    for (uint32_t i = 0; i < program.size(); ++i) program[i].destination = SvpMakeWord(kSvpTypeTemp, 2 + i);
    ASSERT_TRUE(f.Run(program)) << mode.what;
    // Lane 0: (1,2,3,4).(5,6,7,8) = 70; |(1,2,3,4) - (5,6,7,8)| = 8; |(1,2,3,4)| = sqrt(30).
    EXPECT_EQ(F(f.Get(Temp(2), 0, 0)), 70.0f) << mode.what;
    // The checks read a different component for each result on purpose: these functions yield one
    // value that should be present in all four.
    EXPECT_EQ(F(f.Get(Temp(3), 1, 0)), 8.0f) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(4), 2, 0)), std::sqrt(30.0f)) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(5), 3, 0)), -70.0f) << mode.what;
    // Lanes 1 and 2: |(1,3,4,0)| = sqrt(26), |(1,0,0,0)| = 1.
    EXPECT_EQ(F(f.Get(Temp(4), 0, 1)), std::sqrt(26.0f)) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(4), 0, 2)), 1.0f) << mode.what;
    // The source is the constant selector 4, not a register, so all lanes must hold the rule 0
    // replacement for 1/0, the largest float.
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(f.Get(Temp(6), 1, l), 0x7F7FFFFFu) << mode.what;
  }
}

// The exponential, logarithm and trigonometric generators: every lane
// gets the same input (r0.w, or every component for pireduce), each
// component its own expected value.
TEST(SvpFloatFunctions, TranscendentalValues) {
  const float pi = 3.14159265f, e = 2.71828175f;
  // The second constant is the negative of the largest finite float, the result of logp(0) under
  // rule 0 where rule 1 gives -infinity.
  const uint32_t nanBits = 0x7FC00000u, maxNeg = 0xFF7FFFFFu;
  struct Case {
    const char* what;
    const char* op;
    uint32_t control;
    bool exactNaN;  // pipeline flag 0x10
    float in;
    Want want[4];
  };
  // Unlike the scalar table, results here are by component. For expp(3.5), x is 2^3 = 8, y is the
  // fraction 0.5, z approximates 2^3.5 = 11.3137 and w is 1. For logp(8), x is the exponent 3, y
  // the mantissa 1.0 and z the full logarithm. Small residues such as 4.2314e-8 for logp(1) come
  // from the polynomial and are pinned deliberately.
  const Case cases[] = {
      {"expp(3.5)", "expp", 0, false, 3.5f, {Exact(8.0f), Exact(0.5f), Near(11.313708, 2e-6), Exact(1.0f)}},
      {"expp(0): z just below 1", "expp", 0, false, 0.0f, {Exact(1.0f), Exact(0.0f), Exact(0x3F7FFFFFu), Exact(1.0f)}},
      {"logp(1)", "logp", 0, false, 1.0f, {Exact(0.0f), Exact(1.0f), Near(4.2314e-8, 1e-11), Exact(1.0f)}},
      {"logp(8)", "logp", 0, false, 8.0f, {Exact(3.0f), Exact(1.0f), Exact(3.0f), Exact(1.0f)}},
      {"logp(0.5)", "logp", 0, false, 0.5f, {Exact(-1.0f), Exact(1.0f), Exact(-0.99999994f), Exact(1.0f)}},
      {"logp(0), rule 0", "logp", 0, false, 0.0f, {Exact(maxNeg), Exact(1.0f), Exact(maxNeg), Exact(1.0f)}},
      {"logp(0), rule 1", "logp", 1, false, 0.0f, {Exact(-INFINITY), Exact(1.0f), Exact(-INFINITY), Exact(1.0f)}},
      {"logp(-8): the sign dropped", "logp", 0, false, -8.0f, {Exact(3.0f), Exact(1.0f), Exact(3.0f), Exact(1.0f)}},
      {"logp(-8) under flag 0x10: NaN", "logp", 0, true, -8.0f, {Exact(3.0f), Exact(1.0f), Exact(nanBits), Exact(1.0f)}},
      {"logp(+inf) under flag 0x10: NaN", "logp", 0, true, INFINITY, {{0, -2}, {0, -2}, Exact(nanBits), Exact(1.0f)}},
      {"ln(e)", "ln", 0, false, e, {Exact(1.0f), Exact(1.0f), Exact(1.0f), Exact(1.0f)}},
      {"sincos(0)", "sincos", 0, false, 0.0f, {Exact(1.0f), Exact(0.0f), {0, -2}, {0, -2}}},
      {"sincos(pi)", "sincos", 0, false, pi, {Near(-1.0, 3e-5), Near(2.10e-5, 1e-6), {0, -2}, {0, -2}}},
      {"pireduce(7)", "pireduce", 0, false, 7.0f, {Near(7 - 2 * M_PI, 1e-6), Near(7 - 2 * M_PI, 1e-6),
                                                    Near(7 - 2 * M_PI, 1e-6), Near(7 - 2 * M_PI, 1e-6)}},
      {"pireduce(-7): reduced too", "pireduce", 0, false, -7.0f,
       {Near(2 * M_PI - 7, 1e-6), Near(2 * M_PI - 7, 1e-6), Near(2 * M_PI - 7, 1e-6), Near(2 * M_PI - 7, 1e-6)}},
      {"pireduce(-1)", "pireduce", 0, false, -1.0f, {Near(-1, 1e-6), Near(-1, 1e-6), Near(-1, 1e-6), Near(-1, 1e-6)}},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      // Must be set before Run, since that call both generates and executes the code. A fresh
      // Fixture per case keeps the flag from leaking into the next one.
      if (c.exactNaN) f.h.State().flags |= kSvpFlagConstantBuffer;
      const float lanes[4] = {c.in, c.in, c.in, c.in}, sentinel[4] = {77, 77, 77, 77};
      // The whole of r0 is filled because pireduce reduces each component separately, while the
      // other operations read w through Splat(3).
      for (uint32_t k = 0; k < 4; ++k) f.SetLanes(Temp(0), k, lanes), f.SetLanes(Temp(6), k, sentinel);
      ASSERT_TRUE(f.Run({Inst(Op(c.op), {Src(Temp(0), std::string(c.op) == "pireduce" ? kXyzw : Splat(3))}, c.control)}))
          << mode.what << " " << c.what;
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t l = 0; l < 4; ++l) {
          const uint32_t got = f.Get(Temp(6), k, l);
          const Want& w = c.want[k];
          // This test has to come before the next one: -2 is also below 0, and such an entry would
          // otherwise be compared bit for bit with 0.
          if (w.tolerance == -2) continue;  // not this case's concern
          if (w.tolerance < 0) EXPECT_EQ(got, w.bits) << mode.what << " " << c.what << " " << "xyzw"[k];
          else EXPECT_NEAR(F(got), F(w.bits), w.tolerance) << mode.what << " " << c.what << " " << "xyzw"[k];
        }
    }
  }
}

// log_vec: log2 of each component, the zero rule "infinity"; a source
// naming the destination reads the values from before the instruction.
TEST(SvpFloatFunctions, LogVecPerComponent) {
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    Fixture f(mode);
    // Component w holds 0.0 in lane 2 alone, so a single run covers both the ordinary logarithms
    // and the zero case.
    const float in[4][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {8, 8, 8, 8}, {0.5f, 0.5f, 0.0f, 0.5f}};
    for (uint32_t k = 0; k < 4; ++k) f.SetLanes(Temp(0), k, in[k]);
    // The swizzle swaps x with y and z with w while the destination is the source register itself.
    // Were z stored before w is read, w would become the logarithm of -1 instead of log2(8) = 3.
    SvpDecodedInst log = Inst(Op("log_vec"), {Src(Temp(0), Select(1, 0, 3, 2))});
    log.destination = Temp(0);
    ASSERT_TRUE(f.Run({log})) << mode.what;
    // By component after the swap: log2(2), log2(1), log2(0.5) and log2(8).
    const float want[4] = {1, 0, -1, 3};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(F(f.Get(Temp(0), k, 0)), want[k], 1e-5) << mode.what << " " << k;
    // Component z reads the old w, which is 0.0 in this lane. The result is -infinity although the
    // control word is 0, where logp would give the most negative finite float.
    EXPECT_EQ(F(f.Get(Temp(0), 2, 2)), -INFINITY) << mode.what;
  }
}

// sincos leaves z and w in mode 1 unwritten; dxsincos on small
// coefficients gives its half-angle forms.
TEST(SvpFloatFunctions, SinCosComponents) {
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    Fixture f(mode);
    const float x[4] = {0.5f, 0.5f, 0.5f, 0.5f}, sentinel[4] = {77, 77, 77, 77};
    const float one[4] = {1, 1, 1, 1}, zero[4] = {};
    // Both results start as sentinels, in r6 for sincos and in r7 for dxsincos, so a component
    // that is left alone still reads 77.
    for (uint32_t k = 0; k < 4; ++k) {
      f.SetLanes(Temp(0), k, x);
      f.SetLanes(Temp(6), k, sentinel);
      f.SetLanes(Temp(7), k, sentinel);
      // c1 = 0 and c2 = (0, 0, 1, 1): Q = x, x = 1 - 2 x^2, y = 2 x.
      f.SetLanes(Temp(1), k, zero);
      f.SetLanes(Temp(2), k, k >= 2 ? one : zero);
    }
    SvpDecodedInst dx = Inst(Op("dxsincos"), {Src(Temp(0), Splat(3)), Src(Temp(1)), Src(Temp(2))});
    dx.destination = Temp(7);
    ASSERT_TRUE(f.Run({Inst(Op("sincos"), {Src(Temp(0), Splat(3))}), dx})) << mode.what;
    // The cosine lands in x and the sine in y.
    EXPECT_NEAR(F(f.Get(Temp(6), 0, 0)), std::cos(0.5), 3e-5) << mode.what;
    EXPECT_NEAR(F(f.Get(Temp(6), 1, 0)), std::sin(0.5), 3e-5) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(6), 2, 0)), 77.0f) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(6), 3, 0)), 77.0f) << mode.what;
    // With an input of 0.5 the forms give x = 1 - 2 * 0.25 = 0.5 and y = 2 * 0.5 = 1.0. Both are
    // exactly representable, so equality is required and not just closeness.
    EXPECT_EQ(F(f.Get(Temp(7), 0, 0)), 0.5f) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(7), 1, 0)), 1.0f) << mode.what;
    EXPECT_EQ(F(f.Get(Temp(7), 2, 0)), 77.0f) << mode.what;
  }
}

// The integer generators lane by lane: r6 = op(r0, r1[, r2]) with every
// component of a register holding the same four lanes.
TEST(SvpIntegerFamily, Values) {
  struct Case {
    const char* op;
    uint32_t a[4], b[4], want[4];
    // Almost all cases read source 1 unswizzled; the last one replaces this to show where a shift
    // takes its count from.
    uint32_t bSelect = kXyzw;
  };
  const uint32_t kMin = 0x80000000u, kAll = 0xFFFFFFFFu;
  // The values sit where signed and unsigned readings differ: 1 against 0x80000000 is less for ult
  // but not for ilt, and 0xFFFFFFFF is the largest value for umax but -1 for imax. Division and
  // remainder by zero give all ones. Shift counts use their low five bits, so 1 shifted left by 33
  // gives 2. Compares return all ones or zero, not 1.0.
  const Case cases[] = {
      {"udiv", {7, kAll, 100, 0}, {0, 2, 7, 5}, {kAll, 0x7FFFFFFFu, 14, 0}},
      {"umod", {7, kAll, 100, 9}, {0, 2, 7, 3}, {kAll, 1, 2, 0}},
      {"ishl", {1, 3, kMin | 1, 5}, {33, 1, 1, 0}, {2, 6, 2, 5}},
      {"ushr", {kMin, kMin, 8, kAll}, {31, 31, 31, 31}, {1, 1, 0, 1}},
      {"ishr", {kMin, 8, kAll, 0x40000000u}, {31, 31, 31, 31}, {kAll, 0, kAll, 0}},
      {"umax", {kAll, 1, 5, 0}, {1, kAll, 3, 0}, {kAll, kAll, 5, 0}},
      {"imax", {kAll, 1, 5, kMin}, {1, kAll, 3, 0}, {1, 1, 5, 0}},
      {"umin", {kAll, 1, 5, 0}, {1, kAll, 3, 0}, {1, 1, 3, 0}},
      {"imin", {kAll, 1, 5, kMin}, {1, kAll, 3, 0}, {kAll, kAll, 3, kMin}},
      {"ult", {1, 5, 5, kAll}, {kMin, 5, 4, 0}, {kAll, 0, 0, 0}},
      {"ilt", {1, 5, 5, kAll}, {kMin, 5, 4, 0}, {0, 0, 0, kAll}},
      {"uge", {1, 5, 5, kAll}, {kMin, 5, 4, 0}, {0, kAll, kAll, kAll}},
      {"ige", {1, 5, 5, kAll}, {kMin, 5, 4, 0}, {kAll, kAll, kAll, 0}},
      {"ieq", {1, 5, 5, kAll}, {kMin, 5, 4, kAll}, {0, kAll, 0, kAll}},
      {"ine", {1, 5, 5, kAll}, {kMin, 5, 4, kAll}, {kAll, 0, kAll, 0}},
      {"umul_high", {kAll, 0x10000, 3, 0}, {kAll, 0x10000, 5, 7}, {0xFFFFFFFEu, 1, 0, 0}},
      {"umul", {kAll, 0x10000, 3, 0}, {kAll, 0x10000, 5, 7}, {1, 0, 15, 0}},
      {"imul", {kAll, 0x10000, 3, kAll}, {kAll, 0x10000, 5, 7}, {1, 0, 15, uint32_t(-7)}},
      {"imul_high", {kAll, kMin, 3, kAll}, {kAll, 2, 5, 7}, {0, kAll, 0, kAll}},
      {"iadd", {kAll, 1, 3, kMin}, {1, 2, 5, kMin}, {0, 3, 8, 0}},
      {"ior", {0xF0, 1, 3, 0}, {0x0F, 2, 5, 0}, {0xFF, 3, 7, 0}},
      {"ixor", {0xF0, 1, 3, 0}, {0xFF, 2, 5, 0}, {0x0F, 3, 6, 0}},
      {"and", {0xF0, 1, 3, 0}, {0xFF, 2, 5, 0}, {0xF0, 0, 1, 0}},
      {"inot", {0, 1, kAll, kMin}, {}, {kAll, 0xFFFFFFFEu, 0, 0x7FFFFFFFu}},
      {"inegate", {0, 1, kAll, kMin}, {}, {0, kAll, 1, kMin}},
      // The count comes from source 1's x selector: here .y, for every lane.
      {"ishl", {1, 2, 3, 4}, {2, 2, 2, 2}, {4, 8, 12, 16}, Select(1, 1, 1, 1)},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode) || !mode.sse2) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      for (uint32_t k = 0; k < 4; ++k) {
        // Copied as raw bytes, because SetLanes takes floats and these patterns are integers.
        std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(0), k)), c.a, 16);
        std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(1), k)), c.b, 16);
      }
      // Overwrites r1.x with 99 so that reading the wrong component shows. The low five bits of 99
      // are 3, so a count taken from x would turn lane 0 into 1 << 3 = 8 instead of the expected 1
      // << 2 = 4.
      if (c.bSelect != kXyzw) {
        const uint32_t other[4] = {99, 99, 99, 99};
        std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(1), 0)), other, 16);
      }
      ASSERT_TRUE(f.Run({Inst(Op(c.op), {Src(Temp(0)), Src(Temp(1), c.bSelect)})})) << mode.what << " " << c.op;
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t l = 0; l < 4; ++l)
          EXPECT_EQ(f.Get(Temp(6), k, l), c.want[l]) << mode.what << " " << c.op << " " << "xyzw"[k] << " lane " << l;
    }
  }
}

// mova's write order follows the first index uses after it, up to flow
// control or another mova; one computed component never scans.
TEST(SvpAddressLoad, WriteOrderFollowsTheUses) {
  const uint32_t a0 = SvpMakeWord(kSvpTypeAddress, 0);
  // Swaps the mode byte to choose which address components are computed, keeping the opcode bits
  // above it: 0x5 is a0.xy, 0x4 is a0.y and 0x44 is a0.yw.
  auto mova = [&](uint32_t modes) {
    SvpDecodedInst m = Inst(Op("mova"), {Src(Temp(0))});
    m.destination = a0;
    m.modes = (m.modes & ~0xFFu) | modes;
    return m;
  };
  // A constant register indexed by the given component of a0: the third field turns indexing on
  // and the fourth carries the component from bit 7. The indexed source goes in the second slot
  // even for mov, and the expected orders depend on it being found there.
  auto indexedBy = [&](uint32_t component, const char* op = "mov") {
    SvpSourceRecord s{SvpMakeWord(kSvpTypeFloatConst, 2), kXyzw, 1, component << 7};
    return Inst(Op(op), {Src(Temp(1)), s});
  };
  const SvpDecodedInst endif = Inst(Op("endif"), {});
  struct Case {
    const char* what;
    std::vector<SvpDecodedInst> program;
    // A full permutation of x, y, z and w, including the components that the mova does not
    // compute.
    uint32_t order[4];
  };
  // For a0.yw the scan meets w first and then y, so the order starts 3, 1 and the unused 0 and 2
  // follow in ascending order. If any computed component has no use before the scan ends, as when
  // a0.x is missing in the third case, the order falls back to plain ascending.
  const Case cases[] = {
      {"a0.xy, a0.y used first", {mova(0x5), indexedBy(1), indexedBy(0)}, {1, 0, 2, 3}},
      {"a0.xy, no later use", {mova(0x5)}, {0, 1, 2, 3}},
      {"a0.xy, only y used: not all found", {mova(0x5), indexedBy(1)}, {0, 1, 2, 3}},
      {"a0.y alone never scans", {mova(0x4), indexedBy(3), indexedBy(1)}, {0, 1, 2, 3}},
      {"a0.yw: found ones first, the rest ascending", {mova(0x44), indexedBy(3), indexedBy(1)}, {3, 1, 0, 2}},
      {"the scan stops at flow control", {mova(0x5), endif, indexedBy(1), indexedBy(0)}, {0, 1, 2, 3}},
      {"the scan stops at another mova", {mova(0x5), mova(0x5), indexedBy(1), indexedBy(0)}, {0, 1, 2, 3}},
      {"an mmul operand counts", {mova(0x5), indexedBy(1, "mmul"), indexedBy(0)}, {1, 0, 2, 3}},
  };
  // One harness serves all cases, since the order is worked out from the instruction list and
  // nothing is generated or executed.
  KindHarness h(true);
  for (const Case& c : cases) {
    SvpJitContext* j = h.Jit();
    // The context gets a pointer into the case's vector, and its position must name the mova that
    // is passed below, which is instruction 0. The scan then looks at what follows that position.
    j->instructions = c.program.data();
    j->instructionCount = uint32_t(c.program.size());
    j->currentInstruction = 0;
    uint32_t order[4];
    svpMovaOrder(j, c.program[0], order);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(order[k], c.order[k]) << c.what << " " << k;
  }
  // Drops the pointer into the case table so that the harness does not keep it after the loop.
  h.Jit()->instructions = nullptr;
}

// Roundings and conversions lane by lane (SSE2; every component of r0
// holds the four lanes).
TEST(SvpConversions, Values) {
  const uint32_t nan = 0x7FC00000u, inf = B(INFINITY);
  struct Case {
    const char* op;
    uint32_t in[4], want[4];
  };
  // 3.0e9 is beyond the signed 32-bit range, so a rounding that simply went through an integer
  // conversion would lose it; flr must return it unchanged. The conversions saturate: ftoi turns
  // 3.0e9 into 2147483520, the largest float below 2^31, and infinity into 0x7FFFFFFF, while NaN
  // gives 0. ftou clamps negatives to 0 and stops at 4294967040, the largest float below 2^32, for
  // finite input.
  const Case cases[] = {
      {"flr", {B(-2.5f), B(-2.0f), B(2.7f), B(3.0e9f)}, {B(-3.0f), B(-2.0f), B(2.0f), B(3.0e9f)}},
      {"round_neginf", {B(-0.0f), B(-0.5f), nan, B(-3.0e9f)}, {B(-0.0f), B(-1.0f), nan, B(-3.0e9f)}},
      {"clg", {B(2.1f), B(-0.5f), B(-1.5f), B(3.0e9f)}, {B(3.0f), B(-0.0f), B(-1.0f), B(3.0e9f)}},
      {"round_z", {B(-1.7f), B(-0.3f), B(2.9f), B(-3.0e9f)}, {B(-1.0f), B(-0.0f), B(2.0f), B(-3.0e9f)}},
      {"round_nearest", {B(2.5f), B(3.5f), B(0.4f), B(-0.4f)}, {B(2.0f), B(4.0f), B(0.0f), B(0.0f)}},
      {"round_nearest", {B(6.0f), B(7.0f), B(-2.0f), B(-2.7f)}, {B(6.0f), B(8.0f), B(-2.0f), B(-2.0f)}},
      {"ftoi", {nan, B(3.0e9f), inf, B(-3.0e9f)}, {0, 2147483520u, 0x7FFFFFFFu, 0x80000000u}},
      {"ftoi", {B(2.7f), B(-2.7f), B(-0.0f), B(-INFINITY)}, {2, uint32_t(-2), 0, 0x80000000u}},
      {"ftou", {B(-5.0f), B(5.0e9f), inf, B(3.0e9f)}, {0, 4294967040u, 0xFFFFFFFFu, 3000000000u}},
      {"ftou", {B(2.7f), B(2.5f), nan, B(7.0f)}, {2, 2, 0, 7}},
      {"utof", {0xFFFFFFFFu, 0, 0x80000000u, 7}, {B(4294967296.0f), B(0.0f), B(2147483648.0f), B(7.0f)}},
      {"itof", {0xFFFFFFFFu, 0, 0x80000000u, 7}, {B(-1.0f), B(0.0f), B(-2147483648.0f), B(7.0f)}},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      for (uint32_t k = 0; k < 4; ++k) std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(0), k)), c.in, 16);
      // The outcome is kept instead of asserted at once because the right answer depends on the
      // mode: failure is expected without SSE2 and success with it.
      const bool ran = f.Run({Inst(Op(c.op), {Src(Temp(0))})});
      if (!mode.sse2) {
        // Refused: the program runs interpreted.
        EXPECT_FALSE(ran) << mode.what << " " << c.op;
        continue;
      }
      ASSERT_TRUE(ran) << mode.what << " " << c.op;
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t l = 0; l < 4; ++l)
          EXPECT_EQ(f.Get(Temp(6), k, l), c.want[l]) << mode.what << " " << c.op << " " << "xyzw"[k] << " lane " << l;
    }
  }
}

// exp_vec, rsq_vec, div, reflect and the double exponent operations.
TEST(SvpVectorFunctions, Values) {
  // Inputs are bit patterns because the table mixes floats, halves of doubles and integers. Each
  // case carries a complete instruction, since the operand count and the control word vary.
  struct Case {
    const char* what;
    SvpDecodedInst inst;
    bool exactNaN;
    uint32_t a[4][4], b[4][4];  // r0 and r1 by component, then lane
    Want want[4][4];            // r6 by component, then lane
  };
  // 200 and -200 lie outside the exponent range of a float. The table expects 2^127 for the first,
  // not infinity, and 0.0 for the second.
  const uint32_t one = B(1.0f), zero = 0, big = B(200.0f), small = B(-200.0f);
  const Want e1 = Exact(1.0f), e2 = Exact(2.0f), e0 = Exact(0.0f);
  // The polynomial is 0.99999994 at a whole x (expp(0).z), within 2^-18.
  const Want p2 = Relative(2.0, std::ldexp(1.0, -18)), p127 = Relative(std::ldexp(1.0, 127), std::ldexp(1.0, -18));
  // The accuracy to which SSE specifies its reciprocal square root estimate, about 3.7e-4
  // relative. It is far looser than the bound used for rsq because rsq_vec leaves the estimate
  // unrefined.
  const double rel12 = 1.5 * std::ldexp(1.0, -12);
  // frexp splits 8.0 into 0.5 * 2^4: the exponent 4 goes to y and the double 0.5, high word
  // 0x3FE00000, to z and w. ldexp adds n to the exponent field of 0.75, which is 0x3FE, so n = 2
  // gives 0x400 and the high word 0x40080000, that is 3.0. With n = -1100 the field would fall
  // below zero, and the result is a zero that keeps the sign.
  const Case cases[] = {
      {"exp_vec of 0, 1, 200, -200", Inst(Op("exp_vec"), {Src(Temp(0))}), false,
       {{zero, one, big, small}, {zero, one, big, small}, {zero, one, big, small}, {zero, one, big, small}}, {},
       {{Relative(1, 1e-6), p2, p127, e0}, {Relative(1, 1e-6), p2, p127, e0}, {Relative(1, 1e-6), p2, p127, e0},
        {Relative(1, 1e-6), p2, p127, e0}}},
      {"rsq_vec: the bare estimate", Inst(Op("rsq_vec"), {Src(Temp(0))}), false,
       {{B(4.0f), B(4.0f), B(4.0f), B(4.0f)}, {B(0.25f), B(0.25f), B(0.25f), B(0.25f)}, {}, {}}, {},
       {{Relative(0.5, rel12), Relative(0.5, rel12), Relative(0.5, rel12), Relative(0.5, rel12)},
        {Relative(2, rel12), Relative(2, rel12), Relative(2, rel12), Relative(2, rel12)}, {}, {}}},
      {"div, rule 0", Inst(Op("div"), {Src(Temp(0)), Src(Temp(1))}, 0), false,
       {{B(6.0f), one, B(-1.0f), zero}}, {{B(3.0f), zero, zero, zero}},
       {{e2, Exact(0x7F7FFFFFu), Exact(0x7F7FFFFFu), Exact(0x7F7FFFFFu)}}},
      {"div, rule 2 under flag 0x10: 0/0 is NaN", Inst(Op("div"), {Src(Temp(0)), Src(Temp(1))}, 2), true,
       {{B(6.0f), one, B(-1.0f), zero}}, {{B(3.0f), zero, zero, zero}},
       {{e2, Exact(B(INFINITY)), Exact(B(INFINITY)), Exact(0x7FC00000u)}}},
      {"reflect (1, -1, 0, 0) at (0, 1, 0, 0)", Inst(82, {Src(Temp(0)), Src(Temp(1))}), false,
       {{one, one, one, one}, {B(-1.0f), B(-1.0f), B(-1.0f), B(-1.0f)}}, {{}, {one, one, one, one}},
       {{e1, e1, e1, e1}, {e1, e1, e1, e1}, {e0, e0, e0, e0}, {e0, e0, e0, e0}}},
      // 8.0 and 0.75 as doubles in x (low) and y (high).
      {"frexp(8.0)", Inst(Op("frexp"), {Src(Temp(0))}), false,
       {{}, {0x40200000u, 0x40200000u, 0x40200000u, 0x40200000u}}, {},
       {{Exact(0u), Exact(0u), Exact(0u), Exact(0u)}, {Exact(4u), Exact(4u), Exact(4u), Exact(4u)},
        {Exact(0u), Exact(0u), Exact(0u), Exact(0u)},
        {Exact(0x3FE00000u), Exact(0x3FE00000u), Exact(0x3FE00000u), Exact(0x3FE00000u)}}},
      {"ldexp(0.75, n): 2 scales, 2047 is the sign with NaN, -1100 a signed zero",
       Inst(Op("ldexp"), {Src(Temp(0)), Src(Temp(1))}), false,
       {{5, 5, 5, 5}, {0x3FE80000u, 0xBFE80000u, 0x3FE80000u, 0xBFE80000u}},
       {{2, 2047 - 0x3FE, 2046 - 0x3FE, uint32_t(-1100)}},
       {{Exact(5u), Exact(0u), Exact(5u), Exact(0u)},
        {Exact(0x40080000u), Exact(0xFFF80000u), Exact(0x7FE80000u), Exact(0x80000000u)}, {}, {}}},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode) || !mode.sse2) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      if (c.exactNaN) f.h.State().flags |= kSvpFlagConstantBuffer;
      for (uint32_t k = 0; k < 4; ++k) {
        std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(0), k)), c.a[k], 16);
        std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(1), k)), c.b[k], 16);
      }
      SvpDecodedInst inst = c.inst;
      // ldexp yields one double, so it writes just x and y; the other cases write all four
      // components. The case is recognised by the start of its description, so that text has to
      // keep beginning with the operation's name.
      inst.modes = (inst.modes & ~0xFFu) | (std::string(c.what).rfind("ldexp", 0) == 0 ? 0x05 : kAllCompute);
      ASSERT_TRUE(f.Run({inst})) << mode.what << " " << c.what;
      for (uint32_t k = 0; k < 4; ++k) {
        // These three lines pass over components for which the table holds no expectation. Without
        // them the empty entries would demand exact zeros, for instance from the inverse square
        // root of the zeros in r0.z and r0.w.
        if (std::string(c.what).rfind("ldexp", 0) == 0 && k > 1) continue;
        if (std::string(c.what).rfind("div", 0) == 0 && k > 0) continue;
        if (std::string(c.what).rfind("rsq_vec", 0) == 0 && k > 1) continue;
        for (uint32_t l = 0; l < 4; ++l) {
          const uint32_t got = f.Get(Temp(6), k, l);
          const Want& w = c.want[k][l];
          if (w.tolerance < 0) EXPECT_EQ(got, w.bits) << mode.what << " " << c.what << " " << "xyzw"[k] << l;
          else EXPECT_NEAR(F(got), F(w.bits), w.tolerance) << mode.what << " " << c.what << " " << "xyzw"[k] << l;
        }
      }
    }
  }
}

// lit, exp, log, pow and exn; r0 holds (x, y, z, w) per lane.
TEST(SvpCompositeFunctions, Values) {
  // About 3.8e-6. It is used as a relative bound for the exponentials and as an absolute one for
  // the logarithms, whose results can be near zero.
  const double rel = std::ldexp(1.0, -18);
  struct Case {
    const char* what;
    const char* op;
    uint32_t modes;
    uint32_t control;
    float in[4][4];  // by component, then lane
    Want want[4][4];
  };
  // lit by lane: x = -1 gives y and z of 0; x = 2 with y = 0 gives z = 0^3 = 0; y = 4 and w = 0.5
  // give z = 4^0.5 = 2; and 2^200 is held at 2^127. For the saturated exp, an input of 0 gives 2^0
  // * 2 = 2, clamped to 1.0. Clamping before the scale would leave 2.0.
  const Case cases[] = {
      {"lit", "lit", kAllCompute, 0,
       {{-1, 2, 2, 2}, {2, 0, 4, 2}, {0, 0, 0, 0}, {3, 3, 0.5f, 200}},
       {{Exact(1.0f), Exact(1.0f), Exact(1.0f), Exact(1.0f)},
        {Exact(0.0f), Exact(2.0f), Exact(2.0f), Exact(2.0f)},
        {Exact(0.0f), Exact(0.0f), Relative(2.0, rel), Relative(std::ldexp(1.0, 127), rel)},
        {Exact(1.0f), Exact(1.0f), Exact(1.0f), Exact(1.0f)}}},
      {"exp with x2 and clamp: the scale first", "exp", kAllCompute | kSvpSaturateBit, 1u << 14,
       {{}, {}, {}, {0, -2, -3, 1}},
       {{Exact(1.0f), Relative(0.5, rel), Relative(0.25, rel), Exact(1.0f)}, {}, {}, {}}},
      {"log", "log", kAllCompute, 0, {{}, {}, {}, {8, 0.5f, 1024, 3}},
       {{Near(3, rel), Near(-1, rel), Near(10, rel), Near(std::log2(3.0), rel)}, {}, {}, {}}},
      {"exn", "exn", kAllCompute, 0, {{}, {}, {}, {0, 1, -1, 2}},
       {{Relative(1, rel), Relative(M_E, rel), Relative(1 / M_E, rel), Relative(M_E * M_E, rel)}, {}, {}, {}}},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      for (uint32_t k = 0; k < 4; ++k) f.SetLanes(Temp(0), k, c.in[k]);
      SvpDecodedInst inst = Inst(Op(c.op), {Src(Temp(0))}, c.control);
      // Clears nine bits rather than the usual eight, so that the case's own modes value also
      // decides whether the result is saturated.
      inst.modes = (inst.modes & ~0x1FFu) | c.modes;
      ASSERT_TRUE(f.Run({inst})) << mode.what << " " << c.what;
      for (uint32_t k = 0; k < 4; ++k) {
        // The operations other than lit give one value, computed from r0.w, and the table lists it
        // for x alone; the empty rows must not be compared.
        if (std::string(c.op) != "lit" && k > 0) continue;
        for (uint32_t l = 0; l < 4; ++l) {
          const uint32_t got = f.Get(Temp(6), k, l);
          const Want& w = c.want[k][l];
          if (w.tolerance < 0) EXPECT_EQ(got, w.bits) << mode.what << " " << c.what << " " << "xyzw"[k] << l;
          else EXPECT_NEAR(F(got), F(w.bits), w.tolerance) << mode.what << " " << c.what << " " << "xyzw"[k] << l;
        }
      }
    }
  }
}

// Doubles: r0 and r1 hold one double per vertex in x (low) and y (high).
TEST(SvpDoubleFamily, Values) {
  // Goes through the bit pattern so that NaN and infinity pass unchanged into the two 32-bit
  // halves stored in separate components.
  auto split = [](double d, uint32_t* lo, uint32_t* hi) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    *lo = uint32_t(bits), *hi = uint32_t(bits >> 32);
  };
  // The inverse of split: the high word must come from the odd component of the pair, y or w.
  auto join = [](uint32_t lo, uint32_t hi) {
    const uint64_t bits = uint64_t{hi} << 32 | lo;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* op;
    uint32_t modes;
    double a[4], b[4], want[4];  // want: the double, or the mask (compares), or a float pair (d2f)
  };
  // The arithmetic cases write one pair, 0x05 for x and y or 0x50 for z and w. dfrac keeps the
  // sign of its input, so -1.25 gives -0.25 and not 0.75. Compares with NaN are false except dne,
  // which is true. Sums such as 0.1 + 0.2 are computed in double here so that the rounding
  // matches.
  const Case cases[] = {
      {"dadd", 0x05, {1.5, -2.0, 1e300, 0.1}, {2.25, 0.5, 1e300, 0.2}, {3.75, -1.5, 2e300, 0.1 + 0.2}},
      {"dmul", 0x50, {1.5, -2.0, 3.0, 0.1}, {2.0, 0.5, 1e-300, 3.0}, {3.0, -1.0, 3e-300, 0.1 * 3.0}},
      {"ddiv", 0x05, {1.0, -2.0, 3.0, 0.0}, {3.0, 0.5, 0.0, 0.0}, {1.0 / 3, -4.0, INFINITY, nan}},
      {"dfrac", 0x05, {-1.25, 2.75, 1e20, -0.5}, {}, {-0.25, 0.75, 0.0, -0.5}},
      {"dge", 0x55, {1.0, 2.0, nan, 3.0}, {1.0, 3.0, 1.0, 2.0}, {1, 0, 0, 1}},
      {"dlt", 0x55, {1.0, 2.0, nan, 3.0}, {1.0, 3.0, 1.0, 2.0}, {0, 1, 0, 0}},
      {"deq", 0x55, {1.0, 2.0, nan, 3.0}, {1.0, 3.0, 1.0, 3.0}, {1, 0, 0, 1}},
      {"dne", 0x55, {1.0, 2.0, nan, 3.0}, {1.0, 3.0, 1.0, 3.0}, {0, 1, 1, 0}},
  };
  const uint32_t sentinel[4] = {77, 77, 77, 77};
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      uint32_t lanes[4][4] = {};  // r0.x, r0.y, r1.x, r1.y
      for (uint32_t l = 0; l < 4; ++l) split(c.a[l], &lanes[0][l], &lanes[1][l]), split(c.b[l], &lanes[2][l], &lanes[3][l]);
      std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(0), 0)), lanes[0], 16);
      std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(0), 1)), lanes[1], 16);
      std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(1), 0)), lanes[2], 16);
      std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(1), 1)), lanes[3], 16);
      // Fills the destination so that both the untouched pair after arithmetic and the untouched
      // y, z and w after a compare can be recognised.
      for (uint32_t k = 0; k < 4; ++k) std::memcpy(f.h.File() + f.At(SvpWithComponent(Temp(6), k)), sentinel, 16);
      SvpDecodedInst inst = Inst(Op(c.op), {Src(Temp(0)), Src(Temp(1))});
      inst.modes = (inst.modes & ~0xFFu) | c.modes;
      const bool ran = f.Run({inst});
      if (!mode.sse2) {
        EXPECT_FALSE(ran) << mode.what << " " << c.op;
        continue;
      }
      ASSERT_TRUE(ran) << mode.what << " " << c.op;
      // Each name in the table starts with d, so the mode byte is what really separates the two
      // kinds. An arithmetic case added with 0x55 would be checked as a compare.
      const bool compare = std::string(c.op).rfind("d", 0) == 0 && c.modes == 0x55;
      // First component of the pair that receives the result: z for modes 0x50, otherwise x.
      const uint32_t lo = c.modes == 0x50 ? 2 : 0;
      for (uint32_t l = 0; l < 4; ++l) {
        if (compare) {
          EXPECT_EQ(f.Get(Temp(6), 0, l), c.want[l] != 0 ? 0xFFFFFFFFu : 0u) << mode.what << " " << c.op << l;
          for (uint32_t k = 1; k < 4; ++k) EXPECT_EQ(f.Get(Temp(6), k, l), 77u) << mode.what << " " << c.op << " x only";
          continue;
        }
        const double got = join(f.Get(Temp(6), lo, l), f.Get(Temp(6), lo + 1, l));
        // NaN is unequal to itself, so it needs its own check; other results must match to the
        // last bit.
        if (std::isnan(c.want[l])) EXPECT_TRUE(std::isnan(got)) << mode.what << " " << c.op << l;
        else EXPECT_EQ(got, c.want[l]) << mode.what << " " << c.op << l;
        // The other pair stays.
        EXPECT_EQ(f.Get(Temp(6), 2 - lo, l), 77u) << mode.what << " " << c.op << l;
      }
    }
  }
}

// The vector generators on exact values; r9 starts as a sentinel so the
// components an instruction must leave alone show.
TEST(SvpFloatFunctions, VectorValues) {
  const float sentinel = 77.0f;
  const uint32_t r0 = Temp(0), r1 = Temp(1), r2 = Temp(2), r9 = Temp(9);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    SvpDecodedInst inst;
    float a[4][4], b[4][4];        // r0 and r1 by component, then lane
    float want[4][4];              // r9 by component, then lane
  };
  // Redirects a case to r9, which none of the instructions reads, and sets its component modes.
  auto on = [&](SvpDecodedInst i, uint32_t modes = kAllCompute) {
    i.destination = r9;
    i.modes = (i.modes & ~0xFFu) | modes;
    return i;
  };
  const float S = sentinel;
  // In lane 3, crs of (1, 2, 3) and (4, 5, 6) is (12 - 15, 12 - 6, 5 - 8) = (-3, 6, -3). The w
  // inputs of dp3 hold a NaN and a product that overflows, so using them would spoil the sum. nrm
  // divides w too, by the length of x, y and z: (3, 4, 0, 1) becomes (0.6, 0.8, 0, 0.2). In
  // faceforward the known zeros must be left out of the dot, because adding +0.0 to -0.0 gives
  // +0.0 and loses the sign.
  const Case cases[] = {
      {"crs: x, y, z; w in mode 1 unwritten", on(Inst(Op("crs"), {Src(r0), Src(r1)})),
       {{1, 0, 2, 1}, {0, 1, 0, 2}, {0, 0, 0, 3}, {9, 9, 9, 9}}, {{0, 0, 0, 4}, {1, 0, 1, 5}, {0, 1, 0, 6}, {9, 9, 9, 9}},
       {{0, 1, 0, -3}, {0, 0, 0, 6}, {1, 0, 2, -3}, {S, S, S, S}}},
      {"crs of a negated source; w in mode 2 is 0", on(Inst(Op("crs"), {Src(r0, kXyzw | kNegateAll), Src(r1)}), 0x95),
       {{1, 0, 2, 1}, {0, 1, 0, 2}, {0, 0, 0, 3}, {9, 9, 9, 9}}, {{0, 0, 0, 4}, {1, 0, 1, 5}, {0, 1, 0, 6}, {9, 9, 9, 9}},
       {{0, -1, 0, 3}, {0, 0, 0, -6}, {-1, 0, -2, 3}, {0, 0, 0, 0}}},
      {"dp3 ignores w", on(Inst(Op("dp3"), {Src(r0), Src(r1)})),
       {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {100, nan, 1e30f, 5}}, {{1, 2, 0, 0}, {1, 2, 0, 0}, {1, 2, 0, 0}, {100, 1, 1e30f, 5}},
       {{6, 12, 0, 0}, {6, 12, 0, 0}, {6, 12, 0, 0}, {6, 12, 0, 0}}},
      {"dp2", on(Inst(Op("dp2"), {Src(r0), Src(r1)})),
       {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}, {{1, 2, 0, 0}, {1, 2, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}},
       {{3, 6, 0, 0}, {3, 6, 0, 0}, {3, 6, 0, 0}, {3, 6, 0, 0}}},
      {"dst", on(Inst(Op("dst"), {Src(r0), Src(r1)})),
       {{5, 5, 5, 5}, {2, 3, -1, 0}, {7, 8, 9, 10}, {5, 5, 5, 5}}, {{5, 5, 5, 5}, {4, 5, 6, 7}, {5, 5, 5, 5}, {1, 2, 3, 4}},
       {{1, 1, 1, 1}, {8, 15, -6, 0}, {7, 8, 9, 10}, {1, 2, 3, 4}}},
      {"nrm of zero vectors, rule 0", on(Inst(Op("nrm"), {Src(r0)}, 0)),
       {{0, 0, 3, 0}, {0, 0, 4, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}, {},
       {{0, 0, 0.6f, 0}, {0, 0, 0.8f, 0}, {0, 0, 0, 0}, {0, 0, 0.2f, 0}}},
      {"nrm of a zero vector, rule 1", on(Inst(Op("nrm"), {Src(r0)}, 1)),
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {}, {}},
      {"nrm of a zero vector, rule 2", on(Inst(Op("nrm"), {Src(r0)}, 2)),
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {},
       {{nan, nan, nan, nan}, {nan, nan, nan, nan}, {nan, nan, nan, nan}, {nan, nan, nan, nan}}},
      {"faceforward: the dot's sign bit picks src2, -0.0 included",
       on(Inst(Op("faceforward"), {Src(r0, Select(0, 4, 4, 4)), Src(r1), Src(r2)})),
       {{-0.0f, 0.0f, -1, 1}, {}, {}, {}}, {{1, 1, 1, 1}, {}, {}, {}},
       {{3, -3, 3, -3}, {3, -3, 3, -3}, {3, -3, 3, -3}, {3, -3, 3, -3}}},
  };
  // The same 3 in all lanes and components, so the sign of the faceforward result alone tells
  // which way the choice went.
  const float src2[4] = {3, 3, 3, 3};
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode);
      const float sentinels[4] = {S, S, S, S};
      for (uint32_t k = 0; k < 4; ++k) {
        f.SetLanes(r0, k, c.a[k]);
        f.SetLanes(r1, k, c.b[k]);
        f.SetLanes(r2, k, src2);
        f.SetLanes(r9, k, sentinels);
      }
      ASSERT_TRUE(f.Run({c.inst})) << mode.what << " " << c.what;
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t l = 0; l < 4; ++l) {
          const float got = F(f.Get(r9, k, l)), want = c.want[k][l];
          // Elsewhere the tolerance scales with the expected value. Where that is 0.0 the
          // tolerance is 0 as well, so the result must equal zero, though either sign passes.
          if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << mode.what << " " << c.what << " " << k << l;
          else EXPECT_NEAR(got, want, std::fabs(want) * std::ldexp(1.0, -21)) << mode.what << " " << c.what << " " << k << l;
        }
    }
  }
}

// mmul 3x2 computes x and y only.
TEST(SvpFloatFunctions, MatrixThreeByTwoLeavesZW) {
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    Fixture f(mode);
    const float one[4] = {1, 1, 1, 1}, two[4] = {2, 2, 2, 2}, sentinel[4] = {77, 77, 77, 77};
    for (uint32_t k = 0; k < 4; ++k) {
      f.SetLanes(Temp(0), k, one);
      f.SetLanes(Temp(1), k, one);
      f.SetLanes(Temp(2), k, two);
      f.SetLanes(Temp(9), k, sentinel);
    }
    // The control value 4 selects the 3x2 form. The instruction names just r1, and the second row
    // comes from the next register, r2. With all inputs 1 in r0, x is 1 + 1 + 1 = 3 and y is 2 + 2
    // + 2 = 6.
    SvpDecodedInst m = Inst(Op("mmul"), {Src(Temp(0)), Src(Temp(1))}, 4);
    m.destination = Temp(9);
    ASSERT_TRUE(f.Run({m})) << mode.what;
    const float want[4] = {3, 6, 77, 77};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(F(f.Get(Temp(9), k, 0)), want[k]) << mode.what << " " << k;
  }
}

// The records one instruction appends, counted by operation.
struct Shape {
  // Copies of the records, so they stay valid after the harness list has been released.
  std::vector<X86Inst> records;
  uint32_t Count(uint32_t op) const {
    uint32_t n = 0;
    for (const X86Inst& r : records) n += r.op == op;
    return n;
  }
};

// Runs one opcode's generator alone and returns what it appended; nothing is encoded or executed
// here. The list must be set up before the program begins, and the allocator is reset so that
// registers held from an earlier call do not influence the code. The list is set up afresh on each
// call, so the caller has to release it before calling again.
Shape Generated(KindHarness& h, const SvpDecodedInst& inst) {
  SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
  EXPECT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
  h.list.length = 0;
  EXPECT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  svpResetAllocator(h.Jit()->allocator);
  SvpJitContext* j = h.Jit();
  j->instructions = &inst;
  j->instructionCount = 1;
  j->currentInstruction = 0;
  // Called through the generator table by opcode, so the single instruction gets the handler
  // registered for it in this mode.
  j->opcodeGenerators[SvpOpcode(inst)](j, &inst);
  Shape s;
  const X86Inst* r = X86Records(&h.list);
  s.records.assign(r, r + X86RecordCount(&h.list));
  return s;
}

// Counts the emitted operations instead of checking values, to show that operands known during
// generation really save code. A change that keeps the results right but emits needless
// multiplies, negations or zero tests fails here.
TEST(SvpFloatFunctions, CodeShapes) {
  KindHarness h(true);
  // Maps the generic operations to the actual ones chosen for this harness. Counting through the
  // table avoids tying the cases to one instruction form.
  const uint32_t* g = h.Emit()->genericOps;
  const uint32_t r0 = Temp(0), r1 = Temp(1);
  struct Case {
    const char* what;
    SvpDecodedInst inst;
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // op, records
  };
  // Selector 4 removes the products of x and z from the first dp4, leaving two multiplies and one
  // add. Selector 5 removes a multiply but not its add, since 1.0 * y still contributes, hence
  // three of each. Negating all of a source costs one xor on the final sum instead of four on the
  // products.
  const Case cases[] = {
      {"dp4 with src0 x and z at 0: two products, one add",
       Inst(Op("dp4"), {Src(r0, Select(4, 1, 4, 3)), Src(r1)}), {{g[kGenMul], 2}, {g[kGenAdd], 1}, {g[kGenSub], 0}}},
      {"dp4 of a negated source: the sum negated once",
       Inst(Op("dp4"), {Src(r0, kXyzw | kNegateAll), Src(r1)}),
       {{g[kGenMul], 4}, {g[kGenAdd], 3}, {g[kGenSub], 0}, {g[kGenXor], 1}}},
      {"dp4 by a one: no multiply for it", Inst(Op("dp4"), {Src(r0, Select(0, 5, 2, 3)), Src(r1)}),
       {{g[kGenMul], 3}, {g[kGenAdd], 3}}},
      {"rcp of a known zero, rule 0: no reciprocal", Inst(Op("rcp"), {Src(r0, Splat(4))}), {{kOpRcpps, 0}}},
      {"len: four differences against 0.0", Inst(Op("len"), {Src(r0)}),
       {{g[kGenSub], 4}, {g[kGenMul], 4}, {kOpSqrtps, 1}}},
      {"crs of a negated source: six products, no negation of its own",
       Inst(Op("crs"), {Src(r0, kXyzw | kNegateAll), Src(r1)}, 0), {{g[kGenMul], 6}}},
      {"dst with src1.y at 1.0: no multiply", Inst(Op("dst"), {Src(r0), Src(r1, Select(0, 5, 2, 3))}),
       {{g[kGenMul], 0}}},
  };
  for (const Case& c : cases) {
    const Shape s = Generated(h, c.inst);
    EXPECT_EQ(h.Emit()->error, 0) << c.what;
    // Operations not listed for a case are not checked, so only the counts that matter to its
    // description are fixed.
    for (const auto& [op, n] : c.counts) EXPECT_EQ(s.Count(op), n) << c.what << ", op " << op;
    SvpBufferRelease(&h.list);
  }
  // Rule 2 keeps the stage's result: no zero test merged in after it.
  const uint32_t merged = Generated(h, Inst(Op("rcp"), {Src(r0)}, 0)).Count(kOpCmpps);
  SvpBufferRelease(&h.list);
  // Compared with the rule 0 count rather than a fixed number, so other compares in the sequence
  // may change as long as both rules share them. The difference of one is the zero test that rule
  // 0 needs for a run-time zero.
  EXPECT_EQ(Generated(h, Inst(Op("rcp"), {Src(r0)}, 2)).Count(kOpCmpps), merged - 1);
  SvpBufferRelease(&h.list);
  // len never reads its second source's register: temporary 0 stays unread
  // when the first source is r1.
  const Shape s = Generated(h, Inst(Op("len"), {Src(r1)}));
  // Looks up where each component of temporary 0 lives in the register file, then requires that no
  // record has a memory source at that displacement from the file base.
  for (uint32_t k = 0; k < 4; ++k) {
    int32_t home = 0;
    ASSERT_TRUE(svpFileAddress(h.Jit(), SvpWithComponent(r0, k), &home));
    for (const X86Inst& r : s.records) EXPECT_FALSE(r.src.reg == kX86FileBase && r.src.disp == home) << k;
  }
  SvpBufferRelease(&h.list);
}

}  // namespace
}  // namespace orv::svp::functions
