// The float family generated, encoded and run on a worker's register file:
// against a per-lane reference on random programs and awkward values, the
// edge values the family is known for, the code it must (not) emit, and
// the refusals that keep bad instructions from reaching memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/codegen/tests/float_reference.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/x86/x86_regalloc.h"
#include "svp/x86/tests/objdump_text.h"

namespace orv::svp::floatfamily {
namespace {

using floatref::B;
using floatref::F;
using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;
using kindtest::kModes;

// Resolves the opcode number by name at run time, so the tables below don't depend on the
// numbering of the opcodes.
uint32_t Op(const char* name) { return il::IlOpcodeByName(name); }

constexpr uint32_t kXyzw = 0xC840;
// Two mode bits per destination component, x lowest: 0 leaves it alone, 1 computes it, 2 writes
// zero, 3 writes one. 0x55 is mode 1 four times.
constexpr uint32_t kAllCompute = 0x55;
// Sizes of the register pools the random programs draw from. RandomInst writes temporaries 6 to 9
// only, so kTemps must stay at 10 or more for those to be filled and readable.
constexpr uint32_t kTemps = 10, kConstants = 4, kOutputs = 2;

uint32_t Temp(uint32_t i) { return SvpMakeWord(kSvpTypeTemp, i); }
uint32_t Const(uint32_t i) { return SvpMakeWord(kSvpTypeFloatConst, i); }
uint32_t Output(uint32_t i) { return SvpMakeWord(kSvpTypeOutput, i); }

SvpSourceRecord Src(uint32_t reg, uint32_t modifiers = kXyzw) { return {reg, modifiers, 0, 0}; }
// Component c of the source reads selector s.
uint32_t Splat(uint32_t s) { return (s << 2) | (s << 6) | (s << 10) | (s << 14); }
// The negate bit of component c sits just above its selector, at bit 5 + 4c: bits 5, 9, 13 and 17
// make 0x22220.
uint32_t NegateAll() { return 0x22220; }

// Builds a decoded instruction from zeroed fields, so nothing is indexed unless a test sets the
// relative fields afterwards. The opcode goes above the low ten bits, which hold the component
// modes and the saturate bit. Sources past the third are dropped.
SvpDecodedInst Inst(uint32_t opcode, uint32_t dst, std::vector<SvpSourceRecord> srcs, uint32_t modes = kAllCompute,
                    uint32_t control = 0) {
  SvpDecodedInst d{};
  d.destination = dst;
  d.modes = (opcode << 10) | modes;
  d.control = control;
  for (size_t i = 0; i < srcs.size() && i < 3; ++i) d.src[i] = srcs[i];
  return d;
}

// The asm is volatile because the compiler knows nothing of the MXCSR: a read must not be merged
// with an earlier one across a SetMxcsr.
uint32_t GetMxcsr() {
  uint32_t v;
  asm volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void SetMxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }

// A record set up for one program: the register file's lanes, flags, and
// the reference machine on a copy of the file.
struct Fixture {
  // Owns the register file and the emitted code. Reference machines made from this fixture point
  // at its layout and must not outlive it.
  KindHarness h;
  bool daz = false;
  // Both switches must reach the generator and the reference alike. nanExact is stored as a state
  // flag, which Machine() reads back, while denormalsZero is kept in daz as well as in the
  // emitter's flags.
  explicit Fixture(const Mode& m, bool nanExact = false, bool denormalsZero = false) : h(m.is64, m.sse2) {
    if (nanExact) h.State().flags |= kSvpFlagConstantBuffer;
    daz = denormalsZero;
    // Sets or clears the level explicitly, so the test's choice replaces whatever the harness put
    // there. A caller that runs the code should ask for it only where the host supports it.
    if (daz) h.Emit()->flags |= kX86LevelDenormalsZero;
    else h.Emit()->flags &= ~uint32_t(kX86LevelDenormalsZero);
  }
  uint64_t At(uint32_t word) const { return svpRegisterAddress(h.State().layout, word); }
  // Writes one 32-bit value. A shared register type has a single copy for all vertices, so the
  // lane offset is dropped: a constant set with lane 3 lands in the same place as with lane 0.
  void Set(uint32_t word, uint32_t lane, uint32_t v) {
    const bool shared = SvpIsSharedType(SvpWordType(word));
    std::memcpy(h.File() + At(word) + (shared ? 0 : 4 * lane), &v, 4);
  }
  // Steps by lane without the shared-type case of Set, so it is meant for registers that hold four
  // lanes, such as temporaries and outputs.
  uint32_t Get(uint32_t word, uint32_t lane) const {
    uint32_t v;
    std::memcpy(&v, h.File() + At(word) + 4 * lane, 4);
    return v;
  }
  // Gives x, y, z and w the same four lanes, so one row of test values exercises all four
  // components and the expected result is the same for each.
  void SetAll(uint32_t reg, const uint32_t lanes[4]) {
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) Set(SvpWithComponent(reg, c), l, lanes[l]);
  }
  // Copies the register file as it is now. Take the copy after the inputs are set and before Run,
  // which writes its results over them.
  floatref::Machine Machine() const {
    floatref::Machine m{std::vector<uint8_t>(h.File(), h.File() + h.State().workerFileBytes), &h.State().layout, daz,
                        (h.State().flags & kSvpFlagConstantBuffer) != 0};
    return m;
  }
  // Returns what svpGenerateRun answered. The status starts at -1 so that a build which never
  // reaches the callback can't be mistaken for success, which is 0.
  int32_t Generate(const std::vector<SvpDecodedInst>& program) {
    int32_t status = -1;
    h.Build([&](SvpJitContext* j) { status = svpGenerateRun(j, program.data(), uint32_t(program.size())); });
    return status;
  }
  // Four vertices make one group, so the program executes once over the four lanes. The MXCSR on
  // return is the frame test's concern and is dropped here.
  bool Run() {
    uint32_t after = 0;
    return h.Run(4, kSvpMxcsrDefined, &after);
  }
  // The reference under the MXCSR the generated code ran with.
  void Reference(floatref::Machine& m, const std::vector<SvpDecodedInst>& program) const {
    // The reference computes with the host's own float operations, so rounding and denormal
    // handling must be switched for it too. The old value is put back before returning so that the
    // test process isn't left in the other mode.
    const uint32_t saved = GetMxcsr();
    SetMxcsr(kSvpMxcsrDefined | (daz ? kSvpMxcsrDenormalsZero : 0));
    for (const SvpDecodedInst& inst : program) floatref::Execute(m, inst);
    SetMxcsr(saved);
  }
};

// NaN payloads aside. Zeros compare by value only in the random runs: a
// negation folded into the operation gives -(x + -x) = -0.0 where the
// negated operand's sum gives +0.0; no operation of the family turns that
// sign into another value.
bool SameValue(uint32_t a, uint32_t b) { return a == b || (std::isnan(F(a)) && std::isnan(F(b))); }
// Or-ing the two values and dropping the sign bit leaves 0 only when both are zeros: 0x80000000
// and 0 match, while 0x80000000 and the denormal 1 don't.
bool SameUpToZeroSign(uint32_t a, uint32_t b) { return SameValue(a, b) || ((a | b) & 0x7FFFFFFF) == 0; }

// Both zeros, denormals of either sign, infinities, NaNs of either sign, values beyond the int32
// range (3.0e9 is above 2147483647) and 2^24, where float spacing reaches whole numbers. They are
// mixed with plain values such as 1.0 and 0.5 that hit exact comparisons.
const uint32_t kAwkward[] = {
    B(0.0f),      B(-0.0f),         0x00000001,      0x80400000,     B(INFINITY), B(-INFINITY), 0x7FC00000,
    0xFFC00001,   B(3.0e9f),        B(-3.0e9f),      B(1.0e30f),     B(1.0f),     B(-1.0f),     B(0.5f),
    B(2.0f),      B(-7.0f),         B(16777216.0f),  B(-2.5f),       B(0.75f),    B(1.5f),      B(-0.3f),
    B(123.456f),  B(-1.0e-3f),      B(3.0f),
};

// One value in three is an awkward one. The rest lie in -10 to 10, where sums and products stay
// finite and a wrong result is not hidden behind a NaN or an infinity.
uint32_t RandomValue(std::mt19937& rng) {
  if (rng() % 3 == 0) return kAwkward[rng() % std::size(kAwkward)];
  std::uniform_real_distribution<float> d(-10.0f, 10.0f);
  return B(d(rng));
}

// sgn is left to the edge values: it turns a NaN's sign bit into +-1.0,
// and which operand's NaN an SSE operation passes on depends on the
// register choices, not on anything the reference can follow.
const char* const kFamily[] = {"abs", "add", "sub", "mul", "mad", "lrp", "min", "max", "clamp", "cmp", "cmov",
                               "cmov_logical", "set", "eq", "ge", "lt", "ne", "mod", "frc", "mov",
                               "invariant_move"};
// Names not listed take two sources. A one- or three-source operation added to kFamily must be
// added here as well, or its programs get the wrong number of operands.
uint32_t Arity(const std::string& n) {
  if (n == "abs" || n == "sgn" || n == "frc" || n == "mov" || n == "invariant_move") return 1;
  if (n == "mad" || n == "lrp" || n == "clamp" || n == "cmp" || n == "cmov_logical") return 3;
  return 2;
}

// One source in four is a constant, the others are temporaries. Since the temporaries include the
// destinations 6 to 9, later instructions read the results of earlier ones.
SvpSourceRecord RandomSource(std::mt19937& rng) {
  SvpSourceRecord s{};
  s.reg = rng() % 4 == 0 ? Const(rng() % kConstants) : Temp(rng() % kTemps);
  for (uint32_t c = 0; c < 4; ++c) {
    // Selectors 0 to 3 only: 4 and 5 are covered by the edge values, and 6 and 7 are refused. The
    // next line sets the component's negate bit one time in four.
    s.modifiers |= (rng() % 4) << (2 + 4 * c);
    if (rng() % 4 == 0) s.modifiers |= 1u << (5 + 4 * c);
  }
  constexpr uint32_t kModifiers[] = {kSvpModInvert, kSvpModBias, kSvpModTimesTwo, kSvpModSign, kSvpModAbs,
                                     kSvpModClamp};
  // Each modifier is drawn on its own, so several can meet on one source and the order in which
  // they apply gets tested too.
  for (uint32_t m : kModifiers)
    if (rng() % 10 == 0) s.modifiers |= m;
  return s;
}

// Draws an instruction that svpGenerateRun must accept. Adding a form that it refuses would make
// the random test fail at Generate and not at the comparison. Each draw moves the generator on, so
// reordering them changes the program behind every seed.
SvpDecodedInst RandomInst(std::mt19937& rng) {
  const std::string name = kFamily[rng() % std::size(kFamily)];
  uint32_t modes = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t r = rng() % 8;
    // Five draws in eight compute the component; leaving it alone, writing zero and writing one
    // get one in eight each. For component 2, r = 6 puts mode 2 at bit 4, which is 0x20.
    modes |= (r < 5 ? 1u : r == 5 ? 0u : r == 6 ? 2u : 3u) << (2 * c);
  }
  if (rng() % 5 == 0) modes |= kSvpSaturateBit;
  uint32_t control = 0;
  // cmp takes its relation from control bits 0 to 2 and its comparison value from bits 6 to 8.
  // Drawing 0 to 7 for both includes relations such as 6, which always selects src2.
  if (name == "cmp") control = (rng() % 8) | ((rng() % 8) << 6);
  if (name == "set") control = rng() % 8;
  if (rng() % 5 == 0) control |= (1 + rng() % 6) << 14;
  // One in five writes an output. The four possible temporaries are few enough that instructions
  // in a program of twelve often overwrite or reread one another's results.
  const uint32_t dst = rng() % 5 == 0 ? Output(rng() % kOutputs) : Temp(6 + rng() % 4);
  std::vector<SvpSourceRecord> srcs;
  for (uint32_t i = 0; i < Arity(name); ++i) srcs.push_back(RandomSource(rng));
  // Equal sources, modifiers included, reach the path where set compares a register with itself
  // and needs no compare instruction. The copy must come before the loop below, so that both
  // sources get the selector fix.
  if (name == "set" && rng() % 4 == 0) srcs[1] = srcs[0];
  // A source naming the destination reads each component in place, as
  // components are written in order (other selectors are refused).
  for (SvpSourceRecord& s : srcs)
    if (s.reg == dst)
      for (uint32_t c = 0; c < 4; ++c) s.modifiers = (s.modifiers & ~(7u << (2 + 4 * c))) | (c << (2 + 4 * c));
  return Inst(Op(name.c_str()), dst, srcs, modes, control);
}

// Constants are shared by all lanes and are set once, through lane 0. Outputs start at zero, so a
// component that no instruction writes has a defined value. The reference must be copied from the
// file after this.
void FillFile(Fixture& f, std::mt19937& rng) {
  for (uint32_t r = 0; r < kTemps; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) f.Set(SvpWithComponent(Temp(r), c), l, RandomValue(rng));
  for (uint32_t r = 0; r < kConstants; ++r)
    for (uint32_t c = 0; c < 4; ++c) f.Set(SvpWithComponent(Const(r), c), 0, RandomValue(rng));
  for (uint32_t r = 0; r < kOutputs; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) f.Set(SvpWithComponent(Output(r), c), l, 0);
}

// Every temporary and output lane of the run against the reference.
void ExpectMatchesReference(Fixture& f, const floatref::Machine& m, const std::string& what) {
  // Covers the registers RandomInst can write, temporaries 6 to 9 and both outputs, plus temporary
  // 0 as a source that must come through unchanged.
  for (uint32_t reg : {Temp(0), Temp(6), Temp(7), Temp(8), Temp(9), Output(0), Output(1)})
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) {
        const uint32_t word = SvpWithComponent(reg, c);
        const uint32_t got = f.Get(word, l), want = m.Lane(word, l);
        // The assertion leaves only this helper, at the first lane that differs. The calling test
        // has to look at HasFailure to stop as well.
        ASSERT_TRUE(SameUpToZeroSign(got, want)) << what << ": type " << SvpWordType(reg) << " r" << SvpWordIndex(reg)
                                          << "." << "xyzw"[c] << " lane " << l << std::hex << " got 0x" << got
                                          << " want 0x" << want;
      }
}

TEST(SvpFloatFamily, RandomProgramsMatchTheReference) {
  const bool hostDaz = svpHostDenormalsAreZero() != 0;
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      // Multiplying the seed leaves room for the two mode bits, so no two runs share a stream:
      // seed 1 gives 7919 in 64-bit code with SSE2 and 7922 in 32-bit code without it. A failure
      // can be repeated from the mode and seed it prints.
      std::mt19937 rng(seed * 7919 + (mode.is64 ? 0 : 1) + (mode.sse2 ? 0 : 2));
      // The moduli 2 and 3 bring out all four combinations. Of 60 seeds on a host with
      // denormals-are-zero, 10 have both, 20 only exact NaNs, 10 only zeroed denormals and 20
      // neither.
      const bool nanExact = seed % 2 == 0, daz = hostDaz && seed % 3 == 0;
      Fixture f(mode, nanExact, daz);
      FillFile(f, rng);
      std::vector<SvpDecodedInst> program;
      for (uint32_t i = 0; i < 12; ++i) program.push_back(RandomInst(rng));
      // Taken while the file still holds the inputs. Both sides then run the same program from the
      // same starting values.
      floatref::Machine m = f.Machine();
      const std::string what = std::string(mode.what) + " seed " + std::to_string(seed);
      ASSERT_EQ(f.Generate(program), 0) << what;
      ASSERT_TRUE(f.Run()) << what;
      f.Reference(m, program);
      ExpectMatchesReference(f, m, what);
      // Prints the whole program, since a wrong lane often comes from an instruction several steps
      // before the one that wrote it. Stopping here keeps the output to the first failure.
      if (::testing::Test::HasFailure()) {
        for (const SvpDecodedInst& i : program)
          std::printf("op %u dst %08x modes %08x control %08x src %08x/%08x %08x/%08x %08x/%08x\n", SvpOpcode(i),
                      i.destination, i.modes, i.control, i.src[0].reg, i.src[0].modifiers, i.src[1].reg,
                      i.src[1].modifiers, i.src[2].reg, i.src[2].modifiers);
        return;
      }
    }
  }
}

// Values the family is known for, stated outright rather than through the
// reference.
TEST(SvpFloatFamily, EdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    SvpDecodedInst inst;
    // a fills temporary 0, b temporary 1 and old the destination, temporary 6, one value per lane.
    // old matters only where a lane may keep its previous value, as with cmov.
    float a[4], b[4], old[4];
    float want[4];
    // Generates the case with the flag under which min and max return the operand that is a
    // number, whichever side the NaN is on.
    bool nanExact;
  };
  const uint32_t r0 = Temp(0), r1 = Temp(1), r6 = Temp(6);
  // Some traced: -7.5 mod 2 is -7.5 - 2 * trunc(-3.75) = -1.5. frc(-1.25) is -1.25 + 2 = 0.75, and
  // at 3.0e9 floats are 256 apart, so there is no fraction. A clamp modifier turns NaN into 1,
  // hence 0 - 1 = -1 in the sub case, whereas the clamp operation keeps it. A selector 4 factor
  // must drop the product altogether, as 0 * infinity would be NaN.
  const Case cases[] = {
      {"max(NaN, 3) under 0x10", Inst(Op("max"), r6, {Src(r0), Src(r1)}), {nan, 3, 1, -1}, {3, nan, 2, -2},
       {}, {3, 3, 2, -1}, true},
      {"min(NaN, 3) under 0x10", Inst(Op("min"), r6, {Src(r0), Src(r1)}), {nan, 3, 1, -1}, {3, nan, 2, -2},
       {}, {3, 3, 1, -2}, true},
      {"mod: by 0.0 keeps a, truncates toward zero", Inst(Op("mod"), r6, {Src(r0), Src(r1)}), {5, -7, 7, -7.5f},
       {0, 2, -2, 2}, {}, {5, -1, 1, -1.5f}, false},
      {"frc of huge values and negatives", Inst(Op("frc"), r6, {Src(r0)}), {3.0e9f, -1.25f, 2.5f, -3.0e9f}, {},
       {}, {0, 0.75f, 0.5f, 0}, false},
      {"cmov keeps the old value only where src0 is 0.0", Inst(Op("cmov"), r6, {Src(r0), Src(r1)}),
       {0.0f, -0.0f, -1.0f, nan}, {5, 5, 5, 5}, {9, 9, 9, 9}, {9, 9, 5, 5}, false},
      {"cmp with comparison value 6 compares with 0.0 (ge)",
       Inst(Op("cmp"), r6, {Src(r0), Src(r1), Src(r1, kXyzw | NegateAll())}, kAllCompute, 2 | (6 << 6)),
       {-1, 0, 2, -0.0f}, {4, 4, 4, 4}, {}, {-4, 4, 4, 4}, false},
      {"cmp ge -0.5", Inst(Op("cmp"), r6, {Src(r0), Src(r1), Src(r1, kXyzw | NegateAll())}, kAllCompute, 2 | (3 << 6)),
       {-1, -0.5f, 0, -0.6f}, {4, 4, 4, 4}, {}, {-4, 4, 4, -4}, false},
      {"cmp with relation 6 selects src2", Inst(Op("cmp"), r6, {Src(r0), Src(r1), Src(r1, kXyzw | NegateAll())},
       kAllCompute, 6), {-1, 0, 2, 1}, {4, 4, 4, 4}, {}, {-4, -4, -4, -4}, false},
      {"sgn", Inst(Op("sgn"), r6, {Src(r0)}), {-0.0f, -5, 0.0f, 7}, {}, {}, {0, -1, 0, 1}, false},
      {"sgn of NaN by its sign bit", Inst(Op("sgn"), r6, {Src(r0)}), {nan, -nan, 1e-3f, -INFINITY}, {}, {}, {1, -1, 1, -1},
       false},
      {"bias raises by -0.5 as read", Inst(Op("mov"), r6, {Src(r0, kXyzw | kSvpModBias)}), {1, 0, -1, 2.5f}, {}, {},
       {0.5f, -0.5f, -1.5f, 2.0f}, false},
      {"negate before clamp", Inst(Op("mov"), r6, {Src(r0, kXyzw | NegateAll() | kSvpModClamp)}), {-0.25f, 0.5f, -3, 0},
       {}, {}, {0.25f, 0, 1, 0}, false},
      {"set lt of a register with itself, NaN too", Inst(Op("set"), r6, {Src(r0), Src(r0)}, kAllCompute, 5),
       {nan, 1, 2, 3}, {}, {}, {0, 0, 0, 0}, false},
      {"set ge of a register with itself", Inst(Op("set"), r6, {Src(r0), Src(r0)}, kAllCompute, 2), {nan, 1, 2, 3},
       {}, {}, {1, 1, 1, 1}, false},
      {"-a + -b", Inst(Op("add"), r6, {Src(r0, kXyzw | NegateAll()), Src(r1, kXyzw | NegateAll())}), {1, 2, 0, -3},
       {2, -5, 0, 1}, {}, {-3, 3, -0.0f, 2}, false},
      {"sub of a clamped source clamps before it negates", Inst(Op("sub"), r6, {Src(r0), Src(r1, kXyzw | kSvpModClamp)}),
       {0, 0, 0, 0}, {2, -3, 0.5f, nan}, {}, {-1, 0, -0.5f, -1}, false},
      {"clamp of NaN is NaN, as compared", Inst(Op("clamp"), r6, {Src(r0), Src(r1, Splat(4)), Src(r1, Splat(5))}),
       {nan, -1, 2, 0.5f}, {}, {}, {nan, 0, 1, 0.5f}, false},
      {"mad with src0 selector 4 gives src2", Inst(Op("mad"), r6, {Src(r0, Splat(4)), Src(r1), Src(r1)}),
       {1, 1, 1, 1}, {INFINITY, 2, -3, 4}, {}, {INFINITY, 2, -3, 4}, false},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode, c.nanExact);
      uint32_t a[4], b[4], old[4];
      for (uint32_t l = 0; l < 4; ++l) a[l] = B(c.a[l]), b[l] = B(c.b[l]), old[l] = B(c.old[l]);
      f.SetAll(Temp(0), a);
      f.SetAll(Temp(1), b);
      f.SetAll(Temp(6), old);
      const std::string what = std::string(mode.what) + ": " + c.what;
      ASSERT_EQ(f.Generate({c.inst}), 0) << what;
      ASSERT_TRUE(f.Run()) << what;
      // SameValue is used here without the allowance for zero signs, so a wanted -0.0 must really
      // be -0.0 and a wanted 0 must be +0.0.
      for (uint32_t comp = 0; comp < 4; ++comp)
        for (uint32_t l = 0; l < 4; ++l)
          EXPECT_TRUE(SameValue(f.Get(SvpWithComponent(Temp(6), comp), l), B(c.want[l])))
              << what << " component " << comp << " lane " << l << ": " << F(f.Get(SvpWithComponent(Temp(6), comp), l));
    }
  }
}

// Denormals-are-zero: a float result stored to a temporary loses its
// denormal (and -0.0) bits; a move keeps them.
TEST(SvpFloatFamily, DenormalResultsFlushUnlessMoved) {
  // Without host support the mode can't be run, and the random test leaves it out in the same way.
  if (!svpHostDenormalsAreZero()) GTEST_SKIP() << "no denormals-are-zero";
  // The smallest positive denormal, a negative denormal, negative zero and a normal value that
  // must survive both instructions.
  const uint32_t lanes[4] = {0x00000001, 0x80400000, B(-0.0f), B(2.0f)};
  struct Case {
    const char* what;
    SvpDecodedInst inst;
    uint32_t want[4];
  };
  // Selector 5 makes the second factor 1.0, for which CodeShapes wants no multiply at all. Leaving
  // the multiply out must not leave out the flush: the three tiny lanes still have to end as +0.0.
  const Case cases[] = {
      {"mul by one", Inst(Op("mul"), Temp(6), {Src(Temp(0)), Src(Temp(0), Splat(5))}), {0, 0, 0, B(2.0f)}},
      {"mov", Inst(Op("mov"), Temp(6), {Src(Temp(0))}), {lanes[0], lanes[1], lanes[2], lanes[3]}},
  };
  for (const Mode& mode : kModes) {
    if (Skip(mode)) continue;
    for (const Case& c : cases) {
      Fixture f(mode, false, true);
      f.SetAll(Temp(0), lanes);
      ASSERT_EQ(f.Generate({c.inst}), 0) << mode.what << " " << c.what;
      ASSERT_TRUE(f.Run()) << mode.what << " " << c.what;
      // Compares bits, not float values, because -0.0 == 0.0 would hide a lost sign and the
      // comparison itself may treat denormals as zero.
      for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(f.Get(Temp(6), l), c.want[l]) << mode.what << " " << c.what << " " << l;
    }
  }
}

// The records a single instruction appends, counted by operation.
struct Shape {
  // A copy, so the counts stay valid after the caller releases the list.
  std::vector<X86Inst> records;
  uint32_t Count(uint32_t op) const {
    uint32_t n = 0;
    for (const X86Inst& r : records) n += r.op == op;
    return n;
  }
};

// Runs one opcode generator straight from the table, without svpGenerateRun, and returns what it
// appended. It sets up the list afresh each time without freeing the old one, so the caller must
// release it before the next call. The checks are EXPECTs because gtest's ASSERT macros can't be
// used in a function that returns a value.
Shape Generated(KindHarness& h, const SvpDecodedInst& inst) {
  SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
  EXPECT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
  h.list.length = 0;
  EXPECT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  // Forgets values held in registers by an earlier instruction. Otherwise a load could be
  // satisfied from a register and the counts would depend on the order of the cases.
  svpResetAllocator(h.Jit()->allocator);
  SvpJitContext* j = h.Jit();
  j->instructions = &inst;
  j->instructionCount = 1;
  j->currentInstruction = 0;
  j->opcodeGenerators[SvpOpcode(inst)](j, &inst);
  Shape s;
  const X86Inst* r = X86Records(&h.list);
  s.records.assign(r, r + X86RecordCount(&h.list));
  return s;
}

TEST(SvpFloatFamily, CodeShapes) {
  KindHarness h(true);
  // The concrete operation the emitter uses for each generic one. The expected counts go through
  // it, so they hold for whichever encoding level is active.
  const uint32_t* g = h.Emit()->genericOps;
  const uint32_t r0 = Temp(0), r1 = Temp(1), r6 = Temp(6);
  X86Operand one, intOne;
  ASSERT_TRUE(svpRowOperand(h.Jit(), kRowOne, &one));
  ASSERT_TRUE(svpRowOperand(h.Jit(), kRowIntOne, &intOne));
  struct Case {
    const char* what;
    SvpDecodedInst inst;
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // op, records
  };
  // Mode value 1 computes x alone, so the counts are for one component. The set case computes all
  // four and therefore wants four xors. The first case relies on -a + -b = -(a + b), which needs
  // one sign flip where negating both operands would need two.
  const Case cases[] = {
      {"-a + -b: one add, one xor", Inst(Op("add"), r6, {Src(r0, kXyzw | NegateAll()), Src(r1, kXyzw | NegateAll())}, 1),
       {{g[kGenAdd], 1}, {g[kGenXor], 1}, {g[kGenSub], 0}}},
      {"a + -b: one sub, no xor", Inst(Op("add"), r6, {Src(r0), Src(r1, kXyzw | NegateAll())}, 1),
       {{g[kGenSub], 1}, {g[kGenXor], 0}, {g[kGenAdd], 0}}},
      {"mul by selector 5: no multiply", Inst(Op("mul"), r6, {Src(r0), Src(r1, Splat(5))}, 1), {{g[kGenMul], 0}}},
      {"mad with src0 selector 4: no multiply, no add", Inst(Op("mad"), r6, {Src(r0, Splat(4)), Src(r1), Src(r1)}, 1),
       {{g[kGenMul], 0}, {g[kGenAdd], 0}, {g[kGenSub], 0}}},
      {"set lt of a register with itself: no compare", Inst(Op("set"), r6, {Src(r0), Src(r0)}, kAllCompute, 5),
       {{kOpCmpps, 0}, {kOpXorps, 4}}},
      {"mode 2 of a direct destination: one xor", Inst(Op("add"), r6, {Src(r0), Src(r1)}, 2), {{kOpXorps, 1}, {g[kGenAdd], 0}}},
      {"mode 3 of a direct destination: one move", Inst(Op("add"), r6, {Src(r0), Src(r1)}, 3),
       {{g[kGenMove], 1}, {g[kGenAdd], 0}}},
  };
  for (const Case& c : cases) {
    const Shape s = Generated(h, c.inst);
    EXPECT_EQ(h.Emit()->error, 0) << c.what;
    // Counts only the operations a case names; other records, such as loads and stores, are free
    // to change.
    for (const auto& [op, n] : c.counts) EXPECT_EQ(s.Count(op), n) << c.what << ", op " << op;
    SvpBufferRelease(&h.list);
  }
  // The one a write mode of 3 moves in: 1.0, or the integer 1 for the integer opcodes.
  for (const auto& [opcode, row] : {std::pair{Op("add"), one}, std::pair{Op("iadd"), intOne}}) {
    // A mov with every component in mode 0 appends nothing. It is used only to get an empty list
    // and a fresh allocator, so the record count of 1 below belongs to the store alone.
    Generated(h, Inst(Op("mov"), r6, {}, 0));
    // Component 2 has its mode at bits 4 and 5, so 3 << 4 asks for one to be written to z.
    svpStoreConstantComponent(2, h.Jit(), Inst(opcode, r6, {}, 3 << 4), true);
    ASSERT_EQ(X86RecordCount(&h.list), 1u);
    EXPECT_TRUE(X86SameOperandExactly(X86Records(&h.list)[0].src, row)) << opcode;
    SvpBufferRelease(&h.list);
  }
}

// After any generator every use count is 0 and the negation flag is clear;
// a value stored with mask 15 carries x's key and three copies y, z, w.
TEST(SvpFloatFamily, AllocatorStateAfterGenerators) {
  KindHarness h(true);
  std::mt19937 rng(5);
  // One growing block: the values earlier instructions left in registers
  // are looked up again by later ones.
  Generated(h, Inst(Op("mov"), Temp(6), {Src(Temp(0))}));
  SvpJitContext* j = h.Jit();
  SvpRegAllocator* a = j->allocator;
  // Calls the generators directly, without resetting the allocator between them, so registers fill
  // up and have to be reused over 300 instructions.
  for (uint32_t i = 0; i < 300; ++i) {
    const SvpDecodedInst inst = RandomInst(rng);
    j->opcodeGenerators[SvpOpcode(inst)](j, &inst);
    ASSERT_EQ(h.Emit()->error, 0) << i;
    // A count left above 0 means a generator kept hold of a register after it finished. Checking
    // after each instruction names the one responsible.
    for (size_t s = 0; s < SvpSlotCount(a); ++s) ASSERT_EQ(SvpSlots(a)[s].useCount, 0u) << i << " slot " << s;
    // A negation still pending would carry over to the next instruction and flip the sign of an
    // unrelated result.
    ASSERT_EQ(j->jitFlags & kSvpJitNegatePending, 0u) << i;
  }
  SvpBufferRelease(&h.list);

  const SvpDecodedInst inst = Inst(Op("mov"), Temp(6), {Src(Temp(0))});
  Generated(h, inst);
  X86Operand value;
  // The register has no key at first. svpStoreResult is what ties it to the destination's x, which
  // the lookups below confirm.
  svpAllocTempRegister(j->allocator, &value, kSvpNoKey);
  svpStoreResult(j, inst, value, 15);
  ASSERT_EQ(h.Emit()->error, 0);
  for (uint32_t c = 0; c < 4; ++c) {
    // A key is the component's offset in the register file, cut to 32 bits.
    const uint32_t key = uint32_t(svpRegisterAddress(h.State().layout, SvpWithComponent(Temp(6), c)));
    X86Operand held;
    ASSERT_EQ(svpLookupKey(a, &held, key, true), 1) << c;
    // Only x may live in the original register. If y, z or w shared it, a later write to one
    // component would change the others.
    EXPECT_EQ(held.reg == value.reg, c == 0) << c;
    EXPECT_TRUE(SvpSlots(a)[X86VirtualSlot(held.reg)].flags & kSvpSlotDirty) << c;
  }
  SvpBufferRelease(&h.list);
}

// Instructions generated code cannot place fail with 1 instead of
// addressing memory outside the register file.
TEST(SvpFloatFamily, RefusedInstructions) {
  const uint32_t r0 = Temp(0), r6 = Temp(6);
  SvpSourceRecord perVertex = Src(Const(1));
  // relative 2 indexes by a per-vertex register and 1 by the loop register. Each is paired here
  // with a register type that must not be indexed that way.
  perVertex.relative = 2;
  SvpSourceRecord inputByLoop = Src(SvpMakeWord(kSvpTypeInput, 0));
  inputByLoop.relative = 1;
  SvpDecodedInst perVertexDst = Inst(Op("mov"), Output(0), {Src(r0)});
  perVertexDst.destRelative = 1;
  struct Case {
    const char* what;
    SvpDecodedInst inst;
  };
  // In the last three, 0xC804 makes x read y and y read x, so y would see the new x. 0xC800 makes
  // y read x, while the modes 0b01010110 write zero to x first and compute y, z and w. The refusal
  // must therefore count constant writes as writes.
  const Case cases[] = {
      {"selector 6", Inst(Op("add"), r6, {Src(r0, Splat(6)), Src(r0)})},
      {"selector 7", Inst(Op("mov"), r6, {Src(r0, Splat(7))})},
      {"a register type without loads", Inst(Op("mov"), r6, {Src(SvpMakeWord(9, 0))})},
      {"a source past the register count", Inst(Op("mov"), r6, {Src(Temp(0xFFFF))})},
      {"a destination past the register count", Inst(Op("mov"), Temp(0xFFFF), {Src(r0)})},
      {"a float constant indexed per vertex", Inst(Op("mul"), r6, {Src(r0), perVertex})},
      {"an input indexed by the loop register", Inst(Op("mul"), r6, {Src(r0), inputByLoop})},
      {"an output indexed by the loop register", perVertexDst},
      {"an address register written by arithmetic", Inst(Op("add"), SvpMakeWord(kSvpTypeAddress, 0), {Src(r0), Src(r0)})},
      // Sources are read before any write: these would read a component
      // already overwritten.
      {"the destination's components swapped", Inst(Op("mov"), r6, {Src(r6, 0xC804)})},
      {"the destination's x everywhere", Inst(Op("add"), r6, {Src(r0), Src(r6, Splat(0))})},
      {"a constant written x read for y", Inst(Op("mul"), r6, {Src(r6, 0xC800), Src(r0)}, 0b01010110)},
  };
  for (const Case& c : cases) {
    KindHarness h(true);
    // Both levels must report it: svpGenerateRun returns 1, and the build as a whole fails, so no
    // code comes out of it.
    EXPECT_EQ(h.Build([&](SvpJitContext* j) { EXPECT_EQ(svpGenerateRun(j, &c.inst, 1), 1) << c.what; }), false)
        << c.what;
    // Some cases fail partway through their operands, and a pending negation must not survive
    // that.
    EXPECT_EQ(h.Jit()->jitFlags & kSvpJitNegatePending, 0u) << c.what;
  }
}

// abs of a known minus one is the known one; negation of known values
// keeps them known.
TEST(SvpOperandLoad, KnownValues) {
  KindHarness h(true);
  // Starts an empty program by hand, as Generated does, because these checks call the operand
  // loaders and no opcode generator.
  SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
  ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
  h.list.length = 0;
  ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  SvpJitContext* j = h.Jit();
  SvpOperand o;
  o.token = SvpMakeWord(kSvpTypeInternal, kRowMinusOne);
  ASSERT_TRUE(svpRowOperand(j, kRowMinusOne, &o.x86));
  // What is known about the value sits in its own field of the state, shifted by kSvpKnownShift.
  // It has to agree with the operand loaded above, since svpApplyAbs goes by it.
  o.state = kSvpKnownMinusOne << kSvpKnownShift;
  svpApplyAbs(j, &o, kSvpLoadFloat);
  EXPECT_EQ(SvpKnown(o), uint32_t(kSvpKnownOne));

  struct Case {
    uint32_t selector;
    uint32_t row;
    uint32_t known;
  };
  // Selectors 4 and 5 must yield the constant row itself as the operand, with the known value
  // recorded. Folds such as dropping a multiply by one depend on that record.
  for (const Case& c : {Case{4, kRowZero, kSvpKnownZero}, Case{5, kRowOne, kSvpKnownOne}}) {
    SvpOperand s;
    svpLoadSourceComponent(j, Src(Temp(0), Splat(c.selector)), 1, &s, kSvpLoadFloat);
    X86Operand row;
    ASSERT_TRUE(svpRowOperand(j, c.row, &row));
    EXPECT_TRUE(X86SameOperandExactly(s.x86, row)) << c.selector;
    EXPECT_EQ(SvpKnown(s), c.known) << c.selector;
  }
  // x2 and sign leave known constants alone: nothing appended.
  const size_t before = X86RecordCount(&h.list);
  SvpOperand s;
  svpLoadSourceComponent(j, Src(Temp(0), Splat(5) | kSvpModTimesTwo | kSvpModSign), 0, &s, kSvpLoadFloat);
  EXPECT_EQ(SvpKnown(s), uint32_t(kSvpKnownOne));
  EXPECT_EQ(X86RecordCount(&h.list) - before, 1u);  // the copy into a register
  EXPECT_EQ(h.Emit()->error, 0);
}

TEST(SvpFloatFamily, GeneratedCodeDecodes) {
  if (!x86test::HaveObjdump()) GTEST_SKIP() << "no objdump";
  // No mode is skipped, as the code is only disassembled. Modes this host can't run get checked
  // too.
  for (const Mode& mode : kModes) {
    std::mt19937 rng(11);
    Fixture f(mode, true, true);
    std::vector<SvpDecodedInst> program;
    for (uint32_t i = 0; i < 40; ++i) program.push_back(RandomInst(rng));
    if (mode.sse2) {
      // Per-vertex indexed reads and writes.
      SvpSourceRecord indexed = Src(Temp(2));
      // Per-vertex indexing again, this time on temporaries, where it is allowed. It is added only
      // for SSE2 modes.
      indexed.relative = 2;
      indexed.relativeRegister = 3 | (2u << 16);
      program.push_back(Inst(Op("add"), Temp(7), {indexed, Src(Temp(1))}));
      SvpDecodedInst store = Inst(Op("mov"), Temp(4), {Src(Temp(0))});
      store.destRelative = 2;
      store.destRelativeRegister = 5;
      program.push_back(store);
    }
    ASSERT_EQ(f.Generate(program), 0) << mode.what;
    const std::string text = x86test::ObjdumpText(f.h.code, mode.is64);
    ASSERT_FALSE(text.empty());
    // objdump prints (bad) where bytes form no instruction, which shows a wrong length or prefix
    // even in code that is never run.
    EXPECT_EQ(text.find("(bad)"), std::string::npos) << mode.what;
    // Holds because the fixed seed 11 yields a program that needs this compare. A change to
    // kFamily or to the draws in RandomInst changes that program and may call for another seed.
    EXPECT_NE(text.find("cmpneqps"), std::string::npos) << mode.what;
  }
}

}  // namespace
}  // namespace orv::svp::floatfamily
