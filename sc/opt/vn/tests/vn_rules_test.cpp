// The algebraic and division rules as the step reaches them through the
// opcodes' Simplify bodies: each case is one instruction before and after,
// and the program's export, run through the IR interpreter on a few
// inputs, stays what it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/vn/tests/vn_fixture.h"

namespace orv::sc::testing {
namespace {

// A source of the instruction under test: the input x, the input's
// negation, a second input, or a literal of the same bits in every channel.
// x read in channel z alone (replicated), with modifiers.
struct Src {
  enum Kind { kX, kNegX, kAbsX, kNegAbsX, kXz, kY, kBits, kFractX } kind = kBits;
  uint32_t bits[4] = {};
};
constexpr Src X{Src::kX}, NegX{Src::kNegX}, AbsX{Src::kAbsX}, NegAbsX{Src::kNegAbsX}, Xz{Src::kXz}, Y{Src::kY};
// fract(x), not negative and in [0, 1], made before the instruction.
constexpr Src FractX{Src::kFractX};
constexpr Src Bits(uint32_t b) { return {Src::kBits, {b, b, b, b}}; }
constexpr Src Vec(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return {Src::kBits, {x, y, z, w}}; }
constexpr bool Negated(const Src& s) { return s.kind == Src::kNegX || s.kind == Src::kNegAbsX; }
constexpr bool Absolute(const Src& s) { return s.kind == Src::kAbsX || s.kind == Src::kNegAbsX; }

// What the instruction became: an opcode, and what its first two sources
// read (a source, or a constant in every written channel).
struct After {
  uint32_t opcode;
  std::optional<Src> first = {};
  std::optional<uint32_t> second = {};  // constant bits of source 2
  std::optional<uint32_t> firstMadeBy = {};  // the opcode of source 1's definition
  // The opcodes of the steps made in front of the instruction, a run of
  // one opcode (one per channel) counted once.
  std::optional<std::vector<uint32_t>> steps = {};
};

// Which opcodes read scalar operands (capability bit 2): shifts and
// multiplies, or multiplies alone, as chips of two generations have it.
enum class ScalarOperands : uint8_t { kNone, kShiftsAndMultiplies, kMultiplies };

const std::vector<uint32_t> kDividends = {0,          1,          2,          3,           5,          6,
                                          7,          13,         14,         15,          640,        641,
                                          642,        0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffdu, 0xfffffffeu,
                                          0xffffffffu, 0x12345678u, 0x9e3779b9u};
const std::vector<uint32_t> kIntInputs = {0, 1, 7, 641, 0x80000000u, 0xffffffffu, 0x3f800000u, 0xc0800000u};
// Finite floats without -0.0: the float identities hold for them exactly
// (x + 0.0 is taken for x, and x * 0.0 for 0, whatever the sign of a zero).
const std::vector<uint32_t> kFloatInputs = {0, 0x3f800000u, 0xc0800000u, 0x3e800000u, 0x4b800001u};

struct RuleCase {
  const char* name;
  uint32_t opcode;
  std::vector<Src> sources;
  After after;
  bool divideOption = true;
  uint32_t resultKind = 0;
  bool expandDots = false;
  bool denormsKept = false;  // the chip keeps denormals: float zero rules stay off
  std::vector<uint32_t> inputs = kIntInputs;
  // With scalar-operand opcodes x differs by channel and every read of it
  // goes through the identity swizzle.
  ScalarOperands scalarOperands = ScalarOperands::kNone;
};

// x by channel when it differs by channel.
Word4 Spread(uint32_t in) { return {in, in ^ 0x9e3779b9u, in + 0x01000193u, ~in}; }

struct RuleProgram {
  VnFixture f{true};
  IRInst* x = nullptr;
  IRInst* y = nullptr;
  IRInst* made = nullptr;  // fract(x)
  IRInst* inst = nullptr;
  IRInst* beforeSteps = nullptr;  // steps made in front of inst follow it
  std::vector<std::pair<uint32_t, IRInst*>> literals;

  explicit RuleProgram(const RuleCase& k) {
    if (k.scalarOperands != ScalarOperands::kNone) {
      using enum IrOp;
      for (uint32_t op : {IrMulLowInt, IrMulLowUInt, IrMulHiUInt}) f.CapBits(op, kCapScalarOperands);
      if (k.scalarOperands == ScalarOperands::kShiftsAndMultiplies)
        for (uint32_t op : {IrLshlInt, IrLshrInt, IrAshrInt}) f.CapBits(op, kCapScalarOperands);
      f.Reinstall();
    }
    f.Option7(true);
    SetOption(f.c, Option::UDivModByConstant, k.divideOption);
    SetOption(f.c, Option::ExpandDotProducts, k.expandDots);
    SetOption(f.c, Option::UseNonIeeeOps, !k.denormsKept);
    AddEdge(f.entry, f.exit);
    for (const Src& s : k.sources)
      if (s.kind == Src::kBits) literals.emplace_back(s.bits[0], f.Literal({s.bits[0], s.bits[1], s.bits[2], s.bits[3]}));
    x = f.build.Create(IrOp::IrLoad, {});
    // Another opcode: two loads without operands number as one value.
    y = f.build.Create(IrOp::IrLoadInterp, {});
    for (const Src& s : k.sources) {
      if (s.kind == Src::kFractX) made = f.build.Create(IrOp::IrFractFloat, {x});
    }
    std::vector<IRInst*> reads;
    size_t literal = 0;
    for (const Src& s : k.sources)
      reads.push_back(s.kind == Src::kBits  ? literals[literal++].second
                      : s.kind == Src::kY   ? y
                      : s.kind == Src::kFractX ? made
                                            : x);
    inst = reads.size() == 3 ? f.build.Create(k.opcode, {reads[0], reads[1], reads[2]})
                             : f.build.Create(k.opcode, {reads[0], reads[1]});
    beforeSteps = made ? made : y;
    for (uint32_t i = 0; i < k.sources.size(); ++i) {
      f.build.SetModifiers(inst, i + 1, Negated(k.sources[i]), Absolute(k.sources[i]));
      if (k.scalarOperands != ScalarOperands::kNone && reads[i] == x) inst->SetOperandSwizzle(i + 1, kIdentitySwizzle);
    }
    if (k.resultKind) inst->ops[0].kind = k.resultKind;
    IRInst* out = f.build.Create(IrOp::IrExportFloat, {inst});
    out->flags[0] |= kInstTracked;
    f.cfg->TrackInstruction(out);
  }
  // The exports for each input x; y holds what the division's expansion
  // would have given, x / d or x % d. Empty when the interpreter cannot
  // run the program (it does not evaluate dot products). Float programs
  // read -0.0 as 0.0: the rules do not keep the sign of a zero.
  std::string Run(const RuleCase& k) {
    std::string trace;
    for (uint32_t in : k.inputs) {
      IrInterpreter run(f.cfg);
      const Word4 xs = k.scalarOperands != ScalarOperands::kNone ? Spread(in) : Word4{in, in, in, in};
      run.SetInput(x, xs);
      Word4 expansion = xs;
      for (uint32_t c = 0; c < 4 && k.sources.size() == 3; ++c) {
        const uint32_t d = k.sources[1].kind == Src::kBits ? k.sources[1].bits[0] : xs[c];
        const bool quotient = k.opcode == IrOp::IrUDivPreVn;
        expansion[c] = d == 0 ? 0xffffffffu : quotient ? xs[c] / d : xs[c] % d;
      }
      run.SetInput(y, expansion);
      const std::string one = run.Run();
      if (!run.Unsupported().empty()) return "";
      trace += one;
    }
    if (k.inputs == kFloatInputs)
      for (size_t at; (at = trace.find(" 80000000")) != std::string::npos;) trace.replace(at, 9, " 0");
    return trace;
  }
  std::vector<uint32_t> Steps() const {
    std::vector<uint32_t> ops;
    for (IRInst* i = f.entry->NextInst(beforeSteps); i && i != inst; i = f.entry->NextInst(i))
      if (ops.empty() || ops.back() != i->Opcode()) ops.push_back(i->Opcode());
    return ops;
  }
  bool Reads(uint32_t i, const Src& s) const {
    if (s.kind == Src::kBits) return SourceIsConstant(inst, i, s.bits[0]);
    const IRInst* want = s.kind == Src::kY ? y : s.kind == Src::kFractX ? made : x;
    constexpr uint32_t kZ = 2;
    if (s.kind == Src::kXz && inst->GetOperandSwizzle(i) != PackChannels(kZ, kZ, kZ, kZ)) return false;
    return inst->GetSourceInst(i) == want && inst->GetOperandNeg(i) == Negated(s) &&
           inst->GetOperandAbs(i) == Absolute(s);
  }
};

void CheckRule(const RuleCase& k) {
  SCOPED_TRACE(k.name);
  RuleProgram p(k);
  const std::string before = p.Run(k);
  EXPECT_EQ(before.empty(), k.opcode == IrOp::IrDot3 || k.opcode == IrOp::IrDot4);
  p.f.Walk();
  EXPECT_EQ(p.inst->Opcode(), k.after.opcode);
  if (k.after.first) { EXPECT_TRUE(p.Reads(1, *k.after.first)); }
  if (k.after.second) { EXPECT_TRUE(SourceIsConstant(p.inst, 2, *k.after.second)); }
  if (k.after.firstMadeBy) {
    const IRInst* def = p.inst->GetSourceInst(1);
    EXPECT_TRUE(def && def->Opcode() == *k.after.firstMadeBy);
  }
  if (k.after.steps) { EXPECT_EQ(p.Steps(), *k.after.steps); }
  if (!before.empty()) { EXPECT_EQ(p.Run(k), before); }
  // Multiplies reach one channel per instruction.
  for (IRInst* i = p.f.entry->FirstInst(); i; i = p.f.entry->NextInst(i)) {
    if (i->Opcode() != IrOp::IrMulHiUInt && i->Opcode() != IrOp::IrMulLowUInt) continue;
    uint32_t written = 0;
    for (uint32_t c = 0; c < 4; ++c) written += IsWrittenChannel(i, c) ? 1 : 0;
    EXPECT_EQ(written, 1u);
  }
  IrValidateOptions strict;
  strict.strict = true;
  const IrReport report = ValidateIR(*p.f.cfg, strict);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

constexpr uint32_t kMinusZero = 0x80000000u;
constexpr uint32_t kAllOnes = 0xffffffffu;

TEST(VnRules, AlgebraicIdentities) {
  using enum IrOp;
  const RuleCase cases[] = {
      {"x + 0.0", IrAddFloat, {X, Bits(0)}, {IrMovFloat, X}},
      {"x + -0.0", IrAddFloat, {X, Bits(kMinusZero)}, {IrMovFloat, X}},
      {"0.0 + x", IrAddFloat, {Bits(0), X}, {IrMovFloat, X}},
      {"x + -x", IrAddFloat, {X, NegX}, {IrMovFloat, Bits(0)}},
      {"x + y stays", IrAddFloat, {X, Y}, {IrAddFloat, X}},
      {"x + 0.0, denormals kept", IrAddFloat, {X, Bits(0)}, {IrAddFloat, X}, true, 0, false, true},
      {"integer x + 0", IrAddInt, {X, Bits(0)}, {IrMovFloat, X}},
      {"integer x + 0x80000000 stays", IrAddInt, {X, Bits(kMinusZero)}, {IrAddInt, X}},
      {"0 | x", IrOrInt, {Bits(0), X}, {IrMovFloat, X}},
      {"x ^ 0", IrXorInt, {X, Bits(0)}, {IrMovFloat, X}},
      {"x << 0", IrLshlInt, {X, Bits(0)}, {IrMovFloat, X}},
      {"x >> 0 (arithmetic)", IrAshrInt, {X, Bits(0)}, {IrMovFloat, X}},
      {"0 >> x stays", IrLshrInt, {Bits(0), X}, {IrLshrInt}},
      {"x & ~0", IrAndInt, {X, Bits(kAllOnes)}, {IrMovFloat, X}},
      {"0 & x", IrAndInt, {Bits(0), X}, {IrMovFloat, Bits(0)}},
      {"x & ~0 into a kind-82 result stays", IrAndInt, {X, Bits(kAllOnes)}, {IrAndInt, X}, true, 82},
      {"x * 1 (integer)", IrMulLowInt, {X, Bits(1)}, {IrMovFloat, X}},
      {"x * 0 (integer)", IrMulLowUInt, {X, Bits(0)}, {IrMovFloat, Bits(0)}},
      {"x * 8 (integer)", IrMulLowInt, {X, Bits(8)}, {IrLshlInt, X, 3}},
      {"16 * x (unsigned)", IrMulLowUInt, {Bits(16), X}, {IrLshlInt, X, 4}},
      {"x * 2^31", IrMulLowUInt, {X, Bits(kMinusZero)}, {IrLshlInt, X, 31}},
      {"x * 6 stays", IrMulLowInt, {X, Bits(6)}, {IrMulLowInt, X}},
      {"x == x (integer)", IrSetEInt, {X, X}, {IrMovFloat, Bits(kAllOnes)}},
      {"x > x (integer)", IrSetGTInt, {X, X}, {IrMovFloat, Bits(0)}},
      {"x == -x stays", IrSetEInt, {X, NegX}, {IrSetEInt}},
  };
  for (RuleCase k : cases) {
    if (k.opcode == IrAddFloat) k.inputs = kFloatInputs;
    CheckRule(k);
  }
}

TEST(VnRules, FloatMultipliesMinMaxAndDots) {
  using enum IrOp;
  constexpr uint32_t kOne = 0x3f800000u, kMinusOne = 0xbf800000u, kTwo = 0x40000000u;
  const RuleCase cases[] = {
      {"x * 1.0", IrMulFloat, {X, Bits(kOne)}, {IrMovFloat, X}},
      {"-1.0 * x", IrMulFloat, {Bits(kMinusOne), X}, {IrMovFloat, NegX}},
      {"-x * -1.0", IrMulFloat, {NegX, Bits(kMinusOne)}, {IrMovFloat, X}},
      {"x * -0.0", IrMulFloat, {X, Bits(kMinusZero)}, {IrMovFloat, Bits(0)}},
      {"x * 0.0 (IEEE), denormals kept", IrMulIEEE, {X, Bits(0)}, {IrMulIEEE, X}, true, 0, false, true},
      {"x * 0.0 (IEEE)", IrMulIEEE, {X, Bits(0)}, {IrMovFloat, Bits(0)}},
      {"x * 2.0 stays (no output shift on the test chip)", IrMulFloat, {X, Bits(kTwo)}, {IrMulFloat, X}},
      {"-x * -y loses both negations", IrMulFloat, {NegX, NegX}, {IrMulFloat, X}},
      {"mad(x, 0.0, y)", IrMulAddFloat, {X, Bits(0), Y}, {IrMovFloat, Y}},
      {"mad(x, y, 0.0)", IrMulAddFloat, {X, Y, Bits(0)}, {IrMulFloat, X}},
      {"mad(x, 1.0, y)", IrMulAddFloat, {X, Bits(kOne), Y}, {IrAddFloat, X}},
      {"mad(x, 1.0, 0.0): an add, then a move", IrMulAddFloat, {X, Bits(kOne), Bits(0)}, {IrMovFloat, X}},
      {"mad(-1.0, x, y)", IrMulAddFloat, {Bits(kMinusOne), X, Y}, {IrAddFloat, NegX}},
      {"max(x, x)", IrMaxFloat, {X, X}, {IrMovFloat, X}},
      {"max(x, -x)", IrMaxFloat, {X, NegX}, {IrMovFloat, AbsX}},
      {"min(-x, x)", IrMinFloat, {NegX, X}, {IrMovFloat, NegAbsX}},
      {"max(x, y) stays", IrMaxFloat, {X, Y}, {IrMaxFloat, X}},
      {"dot4(x, (0, 0, 1, 0))", IrDot4, {X, Vec(0, 0, kOne, 0)}, {IrMovFloat, Xz}},
      {"dot3((0, 0, 1), x)", IrDot3, {Vec(0, 0, kOne, kTwo), X}, {IrMovFloat, Xz}},
      {"dot4(x, (1, 1, 0, 0)): w zero makes a dot3", IrDot4, {X, Vec(kOne, kOne, 0, 0)}, {IrDot3, X}},
      {"dot4(x, (0, 0, 2, 0)) stays a dot3", IrDot4, {X, Vec(0, 0, kTwo, 0)}, {IrDot3, X}},
      {"dot3(x, (0, 0, -1)) stays", IrDot3, {X, Vec(0, 0, kMinusOne, 0)}, {IrDot3, X}},
      {"dot4(x, y)", IrDot4, {X, Y}, {IrDot4, X}},
      // Option 8 expands first: the instruction is the chain's first multiply.
      {"dot4(x, y), option 8", IrDot4, {X, Y}, {IrMulFloat}, true, 0, true},
  };
  for (RuleCase k : cases) {
    k.inputs = kFloatInputs;
    CheckRule(k);
  }
}

// Compares, selects, minimum and maximum that the sources' sign classes
// decide: |x| is not negative, -|x| not positive, fract(x) not negative.
TEST(VnRules, SignClassDecisions) {
  using enum IrOp;
  constexpr uint32_t kOne = 0x3f800000u, kMinusOne = 0xbf800000u;
  const RuleCase cases[] = {
      {"max(|x|, 0.0)", IrMaxFloat, {AbsX, Bits(0)}, {IrMovFloat, AbsX}},
      {"max(-|x|, 0.0)", IrMaxFloat, {NegAbsX, Bits(0)}, {IrMovFloat, Bits(0)}},
      {"min(|x|, 0.0)", IrMinFloat, {AbsX, Bits(0)}, {IrMovFloat, Bits(0)}},
      {"min(-|x|, 1.0)", IrMinFloat, {NegAbsX, Bits(kOne)}, {IrMovFloat, NegAbsX}},
      {"max(fract(x), -1.0)", IrMaxFloat, {FractX, Bits(kMinusOne)}, {IrMovFloat, FractX}},
      {"max(|x|, x) stays", IrMaxFloat, {AbsX, X}, {IrMaxFloat, AbsX}},
      {"max(|x|, 1.0) stays", IrMaxFloat, {AbsX, Bits(kOne)}, {IrMaxFloat, AbsX}},
      {"|x| >= 0.0", IrSetGEFloat, {AbsX, Bits(0)}, {IrMovFloat, Bits(kOne)}},
      {"-|x| > 0.0", IrSetGTFloat, {NegAbsX, Bits(0)}, {IrMovFloat, Bits(0)}},
      {"fract(x) >= -1.0", IrSetGEFloat, {FractX, Bits(kMinusOne)}, {IrMovFloat, Bits(kOne)}},
      {"|x| == y stays", IrSetEFloat, {AbsX, Y}, {IrSetEFloat, AbsX}},
      {"|x| == 0.0 stays", IrSetEFloat, {AbsX, Bits(0)}, {IrSetEFloat, AbsX}},
      {"|x| >= 0.0 ? y : x", IrCndGEFloat, {AbsX, Y, X}, {IrMovFloat, Y}},
      {"-|x| > 0.0 ? y : x", IrCndGTFloat, {NegAbsX, Y, X}, {IrMovFloat, X}},
      {"fract(x) == 0.0 ? y : x stays", IrCndEFloat, {FractX, Y, X}, {IrCndEFloat, FractX}},
  };
  for (RuleCase k : cases) {
    k.inputs = kFloatInputs;
    CheckRule(k);
  }
}

TEST(VnRules, DivisionByConstants) {
  using enum IrOp;
  using Steps = std::vector<uint32_t>;
  const auto madeBy = [](uint32_t op, Steps steps) { return After{IrMovFloat, std::nullopt, std::nullopt, op, steps}; };
  const RuleCase cases[] = {
      {"x / 0", IrUDivPreVn, {X, Bits(0), Y}, {IrMovFloat, Bits(kAllOnes)}},
      {"x / 1", IrUDivPreVn, {X, Bits(1), Y}, {IrMovFloat, X}},
      {"x / 8", IrUDivPreVn, {X, Bits(8), Y}, {IrLshrInt, X, 3}},
      {"x / 2^31", IrUDivPreVn, {X, Bits(kMinusZero), Y}, {IrLshrInt, X, 31}},
      {"x / 641: multiply-high alone, per channel", IrUDivPreVn, {X, Bits(641), Y}, madeBy(IrMulHiUInt, {IrMulHiUInt})},
      {"x / 6700417: multiply-high alone", IrUDivPreVn, {X, Bits(6700417), Y}, madeBy(IrMulHiUInt, {IrMulHiUInt})},
      {"x / 3: multiply-high, post-shift", IrUDivPreVn, {X, Bits(3), Y}, madeBy(IrLshrInt, {IrMulHiUInt, IrLshrInt})},
      {"x / 7: the 33-bit multiplier", IrUDivPreVn, {X, Bits(7), Y},
       madeBy(IrLshrInt, {IrMulHiUInt, IrSubInt, IrLshrInt, IrAddInt, IrLshrInt})},
      {"x / 14: pre-shift", IrUDivPreVn, {X, Bits(14), Y}, madeBy(IrLshrInt, {IrLshrInt, IrMulHiUInt, IrLshrInt})},
      {"x / 0x80000001: l = 32", IrUDivPreVn, {X, Bits(0x80000001u), Y}, madeBy(IrLshrInt, {IrMulHiUInt, IrLshrInt})},
      {"x / y keeps its expansion", IrUDivPreVn, {X, X, Y}, {IrMovFloat, Y}},
      {"option 9 off", IrUDivPreVn, {X, Bits(8), Y}, {IrMovFloat, Y}, false},
      {"x % 0", IrUModPreVn, {X, Bits(0), Y}, {IrMovFloat, Bits(kAllOnes)}},
      {"x % 1", IrUModPreVn, {X, Bits(1), Y}, {IrMovFloat, Bits(0)}},
      {"x % 8", IrUModPreVn, {X, Bits(8), Y}, {IrAndInt, X, 7}},
      {"x % 641: x - (x / 641) * 641", IrUModPreVn, {X, Bits(641), Y}, madeBy(IrSubInt, {IrMulHiUInt, IrMulLowUInt, IrSubInt})},
      {"x % 6700417", IrUModPreVn, {X, Bits(6700417), Y}, madeBy(IrSubInt, {IrMulHiUInt, IrMulLowUInt, IrSubInt})},
      {"x % 3", IrUModPreVn, {X, Bits(3), Y}, madeBy(IrSubInt, {IrMulHiUInt, IrLshrInt, IrMulLowUInt, IrSubInt})},
      {"x % 7", IrUModPreVn, {X, Bits(7), Y},
       madeBy(IrSubInt, {IrMulHiUInt, IrSubInt, IrLshrInt, IrAddInt, IrLshrInt, IrMulLowUInt, IrSubInt})},
      {"x % 14", IrUModPreVn, {X, Bits(14), Y},
       madeBy(IrSubInt, {IrLshrInt, IrMulHiUInt, IrLshrInt, IrMulLowUInt, IrSubInt})},
      {"x % y keeps its expansion", IrUModPreVn, {X, X, Y}, {IrMovFloat, Y}},
      {"x % 8, option 9 off", IrUModPreVn, {X, Bits(8), Y}, {IrMovFloat, Y}, false},
  };
  for (RuleCase k : cases) {
    k.inputs = kDividends;
    CheckRule(k);
  }
}

// Where shifts and multiplies read scalar operands (source 1 at w, source 2
// at x, one value for every channel), a rule that makes one of them from
// an opcode reading channel by channel, or the reverse, or moves the
// operand to another source, keeps what each channel reads: x differs by
// channel here and is read through the identity swizzle.
TEST(VnRules, ScalarOperandOpcodesReadWhatTheRewrittenInstructionRead) {
  using enum IrOp;
  using Steps = std::vector<uint32_t>;
  const auto madeBy = [](uint32_t op, Steps steps) { return After{IrMovFloat, std::nullopt, std::nullopt, op, steps}; };
  constexpr auto kBoth = ScalarOperands::kShiftsAndMultiplies, kMul = ScalarOperands::kMultiplies;
  struct Case {
    const char* name;
    ScalarOperands chip;
    uint32_t opcode;
    std::vector<Src> sources;
    After after;
  };
  const Case cases[] = {
      // A scalar shift cannot read four channels of x: one per channel.
      {"x / 8, scalar shifts", kBoth, IrUDivPreVn, {X, Bits(8), Y}, madeBy(IrLshrInt, {IrLshrInt})},
      {"x / 8, channel-wise shifts", kMul, IrUDivPreVn, {X, Bits(8), Y}, {IrLshrInt, std::nullopt, 3}},
      {"x / 3", kBoth, IrUDivPreVn, {X, Bits(3), Y}, madeBy(IrLshrInt, {IrMulHiUInt, IrLshrInt})},
      {"x / 7", kBoth, IrUDivPreVn, {X, Bits(7), Y},
       madeBy(IrLshrInt, {IrMulHiUInt, IrSubInt, IrLshrInt, IrAddInt, IrLshrInt})},
      {"x / 14", kBoth, IrUDivPreVn, {X, Bits(14), Y}, madeBy(IrLshrInt, {IrLshrInt, IrMulHiUInt, IrLshrInt})},
      {"x / 14, channel-wise shifts", kMul, IrUDivPreVn, {X, Bits(14), Y},
       madeBy(IrLshrInt, {IrLshrInt, IrMulHiUInt, IrLshrInt})},
      {"x % 3", kBoth, IrUModPreVn, {X, Bits(3), Y}, madeBy(IrSubInt, {IrMulHiUInt, IrLshrInt, IrMulLowUInt, IrSubInt})},
      {"x % 641", kBoth, IrUModPreVn, {X, Bits(641), Y}, madeBy(IrSubInt, {IrMulHiUInt, IrMulLowUInt, IrSubInt})},
      {"x % 8", kBoth, IrUModPreVn, {X, Bits(8), Y}, {IrAndInt, std::nullopt, 7}},
      // Scalar multiplies read x at w (source 1) or at x (source 2).
      {"x * 8, scalar shift", kBoth, IrMulLowInt, {X, Bits(8)}, {IrLshlInt, std::nullopt, 3}},
      {"x * 8, channel-wise shift", kMul, IrMulLowInt, {X, Bits(8)}, {IrLshlInt, std::nullopt, 3}},
      {"16 * x, scalar shift", kBoth, IrMulLowUInt, {Bits(16), X}, {IrLshlInt, std::nullopt, 4}},
      {"16 * x, channel-wise shift", kMul, IrMulLowUInt, {Bits(16), X}, {IrLshlInt, std::nullopt, 4}},
      {"x * 1", kMul, IrMulLowInt, {X, Bits(1)}, {IrMovFloat}},
      {"1 * x", kMul, IrMulLowUInt, {Bits(1), X}, {IrMovFloat}},
      {"x << 0", kBoth, IrLshlInt, {X, Bits(0)}, {IrMovFloat}},
      {"x / 1 stays channel-wise", kBoth, IrUDivPreVn, {X, Bits(1), Y}, {IrMovFloat}},
  };
  for (const Case& c : cases) {
    RuleCase k{c.name, c.opcode, c.sources, c.after};
    k.inputs = kDividends;
    k.scalarOperands = c.chip;
    CheckRule(k);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Before the rules, channel w written with others gets an instruction of
// its own (options 7 and 83); the exports stay.
TEST(VnRules, ChannelWSplitsOffBeforeTheRules) {
  for (const bool option83 : {true, false}) {
    SCOPED_TRACE(option83 ? "option 83 on" : "option 83 off");
    const RuleCase k{"x + y", IrOp::IrAddFloat, {X, Y}, {IrOp::IrAddFloat}};
    RuleProgram p(k);
    SetOption(p.f.c, Option::ScalarizeW, option83);
    p.f.CapBits(IrOp::IrAddFloat, kCapPure);
    const std::string before = p.Run(k);
    p.f.Walk();
    const IRInst* rest = p.f.entry->NextInst(p.inst);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(IsWrittenChannel(p.inst, c), !option83) << c;
    EXPECT_TRUE(IsWrittenChannel(p.inst, 3));
    EXPECT_EQ(rest && rest->Opcode() == IrOp::IrAddFloat, option83);
    EXPECT_EQ(p.Run(k), before);
    p.f.ExpectValidUseCounts();
  }
}

}  // namespace
}  // namespace orv::sc::testing
