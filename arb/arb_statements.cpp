/*
 * Turns one statement of program text into instruction records and, separately, prints finished
 * records back as text. A statement is read as a label, a declaration or an instruction; an
 * instruction's row selects a table shape or a rule of its own, and the record it fills may then
 * be rewritten by an expansion, followed by a clamp and finally the suffix flags. Records,
 * variables and counters live in the parser passed in, so one statement's reader keeps nothing for
 * the next. Errors do not unwind: the scanner keeps the first one and jumps to the end of the
 * text, so the code after a failure runs on with end-of-text tokens and its own reports are
 * ignored.
 */
#include "arb/arb_statements.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

#include "arb/arb_bindings.h"
#include "arb/arb_declarations.h"
#include "arb/arb_opcodes.h"
#include "arb/arb_variables.h"

namespace orv::arb {
namespace {

using K = ArbTokenKind;

// Token kinds that name an instruction; their value is the opcode.
constexpr bool IsOpcodeKind(K kind) {
  // Parse uses the token's value as an index into the opcode rows once this returns true, so a
  // kind may be listed here only if its value is an opcode.
  switch (kind) {
    case K::kArl: case K::kArr: case K::kAra: case K::kVectorBinary: case K::kScalarBinary: case K::kBuf:
    case K::kKil: case K::kScalarUnary: case K::kSwz: case K::kTexture: case K::kTxd: case K::kTernary:
    case K::kVectorUnary: case K::kFlow: case K::kPushPop: case K::kBufferAccess:
      return true;
    default:
      return false;
  }
}

// What follows the sources of a form.
enum class Tail : std::uint8_t { kNone, kAccessor, kBufferUnit, kTextureTarget, kTextureSample, kGradTarget };
// Operand layout of a form: an optional destination, then the sources, then the tail. ParseShape
// walks these fields in that order, and the slots after the last source hold what the tail reads.
struct Shape {
  bool generic = false;  // read by the shape; the others have their own rule
  bool dst = false;
  std::uint8_t sources = 0;
  bool scalar = false;
  Tail tail = Tail::kNone;
};
// Forms not assigned below keep generic = false, which sends them to the switch in
// ParseInstruction. The table is indexed by the form's numeric value, so it must be at least as
// long as the enum.
constexpr std::array<Shape, 21> BuildShapes() {
  std::array<Shape, 21> s{};
  auto at = [&](ArbForm f) -> Shape& { return s[static_cast<std::size_t>(f)]; };
  at(ArbForm::kVectorBinary) = {true, true, 2};
  at(ArbForm::kTernary) = {true, true, 3};
  at(ArbForm::kVectorUnary) = {true, true, 1};
  // The fourth value makes the sources scalar: each must end in a single component, which is then
  // replicated to all four.
  at(ArbForm::kScalarUnary) = {true, true, 1, true};
  at(ArbForm::kScalarBinary) = {true, true, 2, true};
  at(ArbForm::kBuffer) = {true, true, 1, false, Tail::kBufferUnit};
  at(ArbForm::kTexture) = {true, true, 1, false, Tail::kTextureTarget};
  at(ArbForm::kTextureSample) = {true, true, 1, false, Tail::kTextureSample};
  // With three sources the tail uses src[3] for the unit and src[4] for the target, so a record
  // needs at least five source slots.
  at(ArbForm::kTextureGrad) = {true, true, 3, false, Tail::kGradTarget};
  at(ArbForm::kUavLoad) = {true, true, 1, false, Tail::kAccessor};
  // Without a destination the first source directly follows the opcode; ParseShape therefore
  // expects no comma before it.
  at(ArbForm::kUavStore) = {true, false, 2, false, Tail::kAccessor};
  at(ArbForm::kUavCompare) = {true, false, 3, false, Tail::kAccessor};
  at(ArbForm::kUavReturn) = {true, true, 2, false, Tail::kAccessor};
  at(ArbForm::kUavReturnCompare) = {true, true, 3, false, Tail::kAccessor};
  return s;
}
constexpr std::array<Shape, 21> kShapes = BuildShapes();

// Expansion steps. A source operand is one of the statement's sources with
// its swizzle composed through `swizzle` (kSelZero stays zero); a temporary
// takes `swizzle` as is. Every other field of a source is carried whole.
enum class From : std::uint8_t { kNone, kSrc0, kSrc1, kSrc2, kTemp, kInt, kFloat };
// Which fields count depends on `from`: `temp` is read for kTemp, `bits` for kInt and kFloat,
// `swizzle` and `negate` for sources and temporaries.
struct StepOperand {
  From from = From::kNone;
  std::uint8_t temp = 0;
  ArbSwizzle swizzle = kIdentitySwizzle;
  bool negate = false;
  std::uint32_t bits = 0;
};
constexpr std::int8_t kStatementDst = -1;
// The mask applies to temporaries alone. A step that writes the statement's destination takes that
// operand whole, including the mask the program text gave it.
struct Step {
  std::uint16_t opcode = 0;
  std::int8_t dst = kStatementDst;  // a temporary's number, or the statement's destination
  std::uint8_t mask = kMaskXyzw;
  std::array<StepOperand, 3> ops{};
};
// The byte packing and unpacking sequences are the longest and fill this exactly; a longer
// expansion needs a larger value here.
constexpr std::size_t kMaxSteps = 9;
// Expand runs the first `count` steps, so the unused tail of the array, whose steps have opcode 0,
// does not become records.
struct Expansion {
  std::size_t count = 0;
  std::array<Step, kMaxSteps> steps{};
  bool shortDst = false;  // refuse a SHORT destination
  bool shortSrc = false;  // refuse a SHORT source
};

constexpr ArbSwizzle Rep(std::uint8_t c) { return {c, c, c, c}; }
constexpr StepOperand S(From f, ArbSwizzle sw = kIdentitySwizzle, bool neg = false) { return {f, 0, sw, neg, 0}; }
constexpr StepOperand T(std::uint8_t t, ArbSwizzle sw = kIdentitySwizzle, bool neg = false) {
  return {From::kTemp, t, sw, neg, 0};
}
// Integers and floats both travel as raw 32-bit patterns, so 8 here means the word 0x00000008 and
// not the float 8.0.
constexpr StepOperand I(std::uint32_t v) { return {From::kInt, 0, kIdentitySwizzle, false, v}; }
constexpr StepOperand Fl(std::uint32_t bits) { return {From::kFloat, 0, kIdentitySwizzle, false, bits}; }
constexpr std::int8_t Dst = kStatementDst;

// Single-precision patterns of the expansions' constants.
constexpr std::uint32_t kF0 = 0x00000000, kF1 = 0x3f800000, kFMinus128Over127 = 0xbf810204,
                        kF1Over127 = 0x3c010204, kF1Over255 = 0x3b808081, kF1Over65535 = 0x37800080,
                        kF65535 = 0x477fff00, kF255 = 0x437f0000, kF127 = 0x42fe0000, kF128 = 0x43000000;
constexpr std::uint8_t kX = kSelX, kY = kSelY, kZ = kSelZ, kW = kSelW, kO = kSelZero;

// Packs four bytes of T2 into one word: x | y << 8 | z << 16 | w << 24.
constexpr Expansion PackBytes(Step clamp, Step scale) {
  // The two steps passed in must write T0 and then T1, since the conversion reads T1. With T2 =
  // (1, 2, 3, 4): T3 = 0x200, T4 = 0x201, T5 = 0x30000, T6 = 0x30201, T7 = 0x4000000, and the
  // result is 0x04030201.
  return {9,
          {clamp, scale, Step{kOpFtou, 2, kMaskXyzw, {T(1)}},
           Step{kOpIshl, 3, kMaskXyzw, {T(2, Rep(kY)), I(8)}},
           Step{kOpOr, 4, kMaskXyzw, {T(2, Rep(kX)), T(3, Rep(kX))}},
           Step{kOpIshl, 5, kMaskXyzw, {T(2, Rep(kZ)), I(16)}},
           Step{kOpOr, 6, kMaskXyzw, {T(4, Rep(kX)), T(5, Rep(kX))}},
           Step{kOpIshl, 7, kMaskXyzw, {T(2, Rep(kW)), I(24)}},
           Step{kOpOr, Dst, kMaskXyzw, {T(6, Rep(kX)), T(7, Rep(kX))}}},
          true};
}
// Splits the word into four bytes of T0 and converts them; `last` scales.
constexpr Expansion UnpackBytes(Step last) {
  // Each masked step fills one component of T0 from the same component of the shifted source, so
  // the word has to be visible in all four components, as it is with a replicated swizzle.
  // 0x04030201 gives T0 = (1, 2, 3, 4). `last` must read T4, the converted bytes, and write the
  // statement's destination.
  return {9,
          {Step{kOpAnd, 0, kMaskX, {S(From::kSrc0), I(0xff)}},
           Step{kOpUshr, 1, kMaskXyzw, {S(From::kSrc0), I(8)}},
           Step{kOpAnd, 0, kMaskY, {T(1), I(0xff)}},
           Step{kOpUshr, 2, kMaskXyzw, {S(From::kSrc0), I(16)}},
           Step{kOpAnd, 0, kMaskZ, {T(2), I(0xff)}},
           Step{kOpUshr, 3, kMaskXyzw, {S(From::kSrc0), I(24)}},
           Step{kOpAnd, 0, kMaskW, {T(3), I(0xff)}},
           Step{kOpUtof, 4, kMaskXyzw, {T(0)}},
           last},
          false, true};
}

constexpr std::array<Expansion, 12> BuildExpansions() {
  std::array<Expansion, 12> e{};
  auto at = [&](ArbExpansion x) -> Expansion& { return e[static_cast<std::size_t>(x)]; };
  at(ArbExpansion::kPk2h) = {2,
                             {Step{kOpIshl, 0, kMaskXyzw, {S(From::kSrc0, Rep(kY)), I(16)}},
                              Step{kOpOr, Dst, kMaskXyzw, {S(From::kSrc0, Rep(kX)), T(0, Rep(kX))}}},
                             true};
  // Clamping comes first so that a scaled value fits 16 bits; unclamped, x = 2.0 would become
  // 131070 = 0x1fffe and spill into y's half. With x = 0 and y = 1 the word is 0xffff0000.
  at(ArbExpansion::kPk2us) = {5,
                              {Step{kOpClamp, 0, kMaskXyzw, {S(From::kSrc0), Fl(kF0), Fl(kF1)}},
                               Step{kOpMul, 1, kMaskXyzw, {T(0), Fl(kF65535)}},
                               Step{kOpFtou, 2, kMaskXyzw, {T(1)}},
                               Step{kOpIshl, 3, kMaskXyzw, {T(2, Rep(kY)), I(16)}},
                               Step{kOpOr, Dst, kMaskXyzw, {T(3, Rep(kX)), T(2, Rep(kX))}}},
                              true};
  // The scale is c * 127 + 128, so the lower clamp of -128/127 lands on 0, 0.0 on 128 and 1.0 on
  // 255: the whole byte range and nothing beyond it.
  at(ArbExpansion::kPk4b) = PackBytes(Step{kOpClamp, 0, kMaskXyzw, {S(From::kSrc0), Fl(kFMinus128Over127), Fl(kF1)}},
                                      Step{kOpMad, 1, kMaskXyzw, {T(0), Fl(kF127), Fl(kF128)}});
  // Unsigned variant: [0, 1] times 255 covers 0 to 255.
  at(ArbExpansion::kPk4ub) = PackBytes(Step{kOpClamp, 0, kMaskXyzw, {S(From::kSrc0), Fl(kF0), Fl(kF1)}},
                                       Step{kOpMul, 1, kMaskXyzw, {T(0), Fl(kF255)}});
  at(ArbExpansion::kUp2h) = {4,
                             {Step{kOpAnd, 0, kMaskX | kMaskZ, {S(From::kSrc0), I(0xffff)}},
                              Step{kOpUshr, 1, kMaskXyzw, {S(From::kSrc0), I(16)}},
                              Step{kOpAnd, 0, kMaskY | kMaskW, {T(1), I(0xffff)}},
                              Step{kOpMov, Dst, kMaskXyzw, {T(0)}}},
                             false, true};
  // Two steps with disjoint masks build T0: x and z from the low half, y and w from the high half.
  // The shift by 16 already clears the upper bits, so the second step needs no AND. 0xffff0000
  // comes out as about (0, 1, 0, 1).
  at(ArbExpansion::kUp2us) = {4,
                              {Step{kOpAnd, 0, kMaskX | kMaskZ, {S(From::kSrc0), I(0xffff)}},
                               Step{kOpUshr, 0, kMaskY | kMaskW, {S(From::kSrc0), I(16)}},
                               Step{kOpUtof, 2, kMaskXyzw, {T(0)}},
                               Step{kOpMul, Dst, kMaskXyzw, {T(2), Fl(kF1Over65535)}}},
                              false, true};
  // Reverses the kPk4b scale as b/127 - 128/127: byte 255 gives 1, 128 gives 0 and 0 gives
  // -128/127, within float rounding.
  at(ArbExpansion::kUp4b) = UnpackBytes(Step{kOpMad, Dst, kMaskXyzw, {T(4), Fl(kF1Over127), Fl(kFMinus128Over127)}});
  at(ArbExpansion::kUp4ub) = UnpackBytes(Step{kOpMul, Dst, kMaskXyzw, {T(4), Fl(kF1Over255)}});
  // dst = a.xyxy + (b . c.xy, b . c.zw)
  at(ArbExpansion::kX2d) = {3,
                            {Step{kOpDp2, 0, kMaskX, {S(From::kSrc1), S(From::kSrc2)}},
                             Step{kOpDp2, 0, kMaskY, {S(From::kSrc1), S(From::kSrc2, {kZ, kW, kZ, kW})}},
                             Step{kOpAdd, Dst, kMaskXyzw, {S(From::kSrc0, {kX, kY, kX, kY}), T(0, {kX, kY, kX, kY})}}}};
  // The w selector of both operands is zero, so a fourth component in the program's vectors cannot
  // enter the result. The negation of source 0 is combined with the sign written in the text, so
  // "-a" arrives here as plain a.
  at(ArbExpansion::kRfl) = {2,
                            {Step{kOpReflect2, 0, kMaskXyzw,
                                  {S(From::kSrc1, {kX, kY, kZ, kO}), S(From::kSrc0, {kX, kY, kZ, kO}, true)}},
                             Step{kOpMov, Dst, kMaskXyzw, {T(0, kIdentitySwizzle, true)}}}};
  // The third operand carries source 2's x in its z component and zero elsewhere.
  at(ArbExpansion::kDp2a) = {1, {Step{kOpDot2Add, Dst, kMaskXyzw,
                                      {S(From::kSrc0), S(From::kSrc1), S(From::kSrc2, {kO, kO, kX, kO})}}}};
  return e;
}
// Indexed by the expansion's numeric value; an entry that BuildExpansions leaves alone has a count
// of zero.
constexpr std::array<Expansion, 12> kExpansions = BuildExpansions();

ArbSrcOperand Read(ArbVariable* variable, const ArbSwizzle& swizzle = kIdentitySwizzle) {
  ArbSrcOperand operand;
  operand.variable = variable;
  operand.swizzle = swizzle;
  return operand;
}

// Keeps the bit pattern instead of converting the value, which lets integer operands be stored in
// the float constant vectors.
ArbVector4 Splat(std::uint32_t bits) {
  const float f = std::bit_cast<float>(bits);
  return {f, f, f, f};
}

// Tells the two letter families apart so that callers can refuse a mix such as "xg"; -1 means the
// letter belongs to neither.
int LetterSet(char c) {
  if (std::string_view("xyzw").find(c) != std::string_view::npos) return 0;
  if (std::string_view("rgba").find(c) != std::string_view::npos) return 1;
  return -1;
}

// Reader for a single statement. Its methods share the scanner's current token: each starts on the
// first token of its construct and, on success, leaves the scanner on the token after it.
// ParseFlow and ParseConditionMask differ, as they start one token earlier and skip it themselves.
class StatementParser {
 public:
  explicit StatementParser(ArbParser& parser)
      : p_(parser), s_(parser.Scanner()), bindings_(parser), stage_(parser.Input().stage) {}

  void Parse();

 private:
  // Records are passed around by index because the list grows while a statement is being built;
  // take a reference after the appends that precede its use.
  ArbInstruction& Rec(std::size_t i) { return p_.Instructions()[i]; }
  std::size_t NewRecord(bool alu);
  ArbBindingContext& Ctx() { return bindings_.Context(); }
  bool Extended() const { return s_.Options().extended; }

  void ParseLabel();
  void ParseInstruction(const ArbOpcodeInfo& row);
  void ParseShape(const Shape& shape, std::size_t i);
  void ParseFlow(const ArbOpcodeInfo& row, std::size_t i);
  void ParseLoopParameters(std::size_t i);
  std::uint32_t LoopInteger();
  void Expand(ArbExpansion which, std::size_t i);
  void AppendClamp();

  void ParseDestination(ArbDstOperand& dst);
  ArbVariable* ParseDestinationRegister();
  std::uint8_t ParseWriteMask();
  void ParseConditionMask(ArbConditionTest& test);
  void ParseVectorSource(ArbSrcOperand& operand, bool scalar);
  ArbSwizzle ParseSwizzleSuffix();
  std::uint8_t ParseScalarComponent();
  void ParseSourceRegister(ArbSrcOperand& operand);
  void ParseParameterReference(ArbSrcOperand& operand, ArbVariable& variable);
  void ParseRelativeIndex(ArbSrcOperand& operand, ArbVariable& array);
  void ParseFourComponents(ArbSrcOperand& operand);
  std::uint8_t ParseExtendedSelector(int& letterSet);
  ArbVariable* ParseAddressRegister();
  std::uint8_t ParseAddressMask();
  void ParseAccessor(ArbInstruction& record);
  // Makes a new constant parameter with the pattern in all four components and returns an operand
  // that reads it unswizzled.
  ArbSrcOperand Literal(std::uint32_t bits);

  ArbParser& p_;
  ArbScanner& s_;
  // Supplies the context through which the binding, unit, target and component readers work on the
  // same parser.
  ArbParserBindings bindings_;
  ArbStage stage_;
};

// Appends an empty record, counts it as ALU or texture work, and returns its index. Since it is
// appended last, the records of one statement stay adjacent and in execution order.
std::size_t StatementParser::NewRecord(bool alu) {
  ArbParseState& state = p_.State();
  (alu ? state.aluRecords : state.textureRecords) += 1;
  const std::size_t i = p_.Instructions().Size();
  p_.Instructions().Append().alu = alu;
  return i;
}

// A plain name can open only a label here, so that test comes first; variables appear inside
// statements but do not start them. Declarations and instructions end in ";", labels in ":".
void StatementParser::Parse() {
  ++p_.State().statements;
  const K kind = s_.Kind();
  if (kind == K::kName) {
    ParseLabel();
    return;
  }
  if (IsDeclarationStart(stage_, kind)) {
    ParseDeclaration(p_);
    s_.Expect(K::kSemicolon);
    return;
  }
  if (IsOpcodeKind(kind)) {
    const ArbOpcodeInfo& row = ArbOpcodeRow(s_.Token().value);
    // A row without a name, or an opcode the current stage lacks, falls through to the same
    // "invalid statement" error as an unknown first word.
    if (!row.name.empty() && ArbOpcodeInStage(row, stage_)) {
      ParseInstruction(row);
      return;
    }
  }
  s_.Fail("invalid statement");
  // Fail has already moved the scanner to the end of the text, so this records nothing new.
  s_.Expect(K::kSemicolon);
}

// A label gets a record of its own, so its place in the record list is its position in the
// program. The name is kept as a span of the program text, not as a copy, and numbers are handed
// out in order of appearance.
void StatementParser::ParseLabel() {
  const std::size_t i = NewRecord(true);
  ArbInstruction& label = Rec(i);
  label.opcode = kOpLabel;
  label.labelStart = s_.Token().start;
  label.labelLength = s_.Token().length;
  ArbParseState& state = p_.State();
  label.labelNumber = state.labelCounter++;
  // The position kept is the record's index, not an offset in the text. If "main" appears again,
  // the later label replaces the earlier position.
  if (s_.TokenText() == "main") {
    state.mainLabelSeen = true;
    state.mainLabelPosition = static_cast<std::uint32_t>(i);
  }
  s_.NextToken();
  s_.Expect(K::kColon);
}

void StatementParser::ParseInstruction(const ArbOpcodeInfo& row) {
  // Read before NextToken replaces the token: the suffix belongs to the opcode word.
  const std::uint8_t suffix = s_.Token().suffixFlags;
  const std::size_t first = NewRecord(row.alu);
  Rec(first).opcode = row.opcode;
  // Flow statements leave here, so they get no expansion, no clamp and no suffix flags. ParseFlow
  // is entered with the opcode still the current token because its condition reader skips one
  // token itself.
  if (row.form == ArbForm::kFlow) {
    ParseFlow(row, first);
    s_.Expect(K::kSemicolon);
    return;
  }
  s_.NextToken();
  const Shape& shape = kShapes[static_cast<std::size_t>(row.form)];
  if (shape.generic) {
    ParseShape(shape, first);
  } else {
    ArbInstruction& r = Rec(first);
    switch (row.form) {
      // The four selectors replace an ordinary swizzle suffix, and signs are part of each
      // selector, so the operand's overall negation is cleared.
      case ArbForm::kSwizzle:
        ParseDestination(r.dst);
        s_.Expect(K::kComma);
        ParseSourceRegister(r.src[0]);
        s_.Expect(K::kComma);
        ParseFourComponents(r.src[0]);
        r.src[0].negate = false;
        break;
      // Takes either a bare condition such as a rule with a swizzle, or a vector operand.
      // ParseConditionMask does not fit the first case: it would skip the rule itself, as there is
      // no parenthesis before it.
      case ArbForm::kKill:
        if (s_.Kind() == K::kCondition) {
          r.condition.rule = static_cast<std::uint16_t>(s_.Token().value);
          s_.NextToken();
          r.condition.swizzle = ParseSwizzleSuffix();
        } else {
          ParseVectorSource(r.src[0], false);
        }
        break;
      // The basic instruction set loads just the x component from a scalar source; the extended
      // set accepts a full write mask and a vector source.
      case ArbForm::kAddressLoad:
        r.dst.variable = ParseAddressRegister();
        r.dst.writeMask = Extended() ? ParseWriteMask() : ParseAddressMask();
        s_.Expect(K::kComma);
        ParseVectorSource(r.src[0], !Extended());
        break;
      // The source is an address register too and is written without a swizzle, so the identity is
      // set by hand.
      case ArbForm::kAddressAdd:
        r.dst.variable = ParseAddressRegister();
        r.dst.writeMask = ParseWriteMask();
        s_.Expect(K::kComma);
        r.src[0].variable = ParseAddressRegister();
        r.src[0].swizzle = kIdentitySwizzle;
        break;
      // The one operand is kept as the destination, and the usage bit records on the parse state
      // that the program uses this form.
      case ArbForm::kAddressStack:
        r.dst.variable = ParseAddressRegister();
        r.dst.writeMask = ParseWriteMask();
        p_.State().usage |= kUsagePushPop;
        break;
      default:
        s_.FailInternal();
        break;
    }
  }
  // The order matters. Expansion comes first because the clamp redirects whichever record is last,
  // and the suffix comes after both because it belongs on the record that produces the final
  // value. A nine-step packing with "_SSAT" makes ten records: the first nine get suffix 0 and the
  // tenth gets the flags.
  if (row.expansion != ArbExpansion::kNone) Expand(row.expansion, first);
  if (suffix & kSuffixSsat) AppendClamp();
  const std::size_t end = p_.Instructions().Size();
  for (std::size_t r = first; r < end; ++r) Rec(r).suffixFlags = r + 1 == end ? suffix : 0;
  s_.Expect(K::kSemicolon);
}

// Reads operands into fixed slots: sources from src[0] up, then the tail. The reference `r` stays
// in use throughout, which relies on operand parsing adding variables but no records.
void StatementParser::ParseShape(const Shape& shape, std::size_t i) {
  ArbInstruction& r = Rec(i);
  if (shape.dst) ParseDestination(r.dst);
  for (std::size_t k = 0; k < shape.sources; ++k) {
    if (k > 0 || shape.dst) s_.Expect(K::kComma);
    ParseVectorSource(r.src[k], shape.scalar);
  }
  if (shape.tail == Tail::kNone) return;
  s_.Expect(K::kComma);
  // Units and targets are stored as a bare index in an operand without a variable. For one source
  // that means src[1] for the unit and src[2] for the target.
  ArbSrcOperand& unit = r.src[shape.sources];
  switch (shape.tail) {
    case Tail::kAccessor:
      ParseAccessor(r);
      break;
    case Tail::kBufferUnit:
      unit.index = ParseBufferUnit(Ctx());
      break;
    // The sample operand is a register with an optional swizzle; ParseSourceRegister is called
    // directly, so neither a sign nor absolute bars are accepted.
    case Tail::kTextureSample:
      unit.index = ParseTextureUnit(Ctx());
      s_.Expect(K::kComma);
      ParseSourceRegister(r.src[shape.sources + 1]);
      r.src[shape.sources + 1].swizzle = ParseSwizzleSuffix();
      break;
    case Tail::kTextureTarget:
    case Tail::kGradTarget: {
      unit.index = ParseTextureUnit(Ctx());
      s_.Expect(K::kComma);
      // Saved because ParseTextureTarget reads past the word, while the error below must point at
      // it.
      const ArbToken target = s_.Token();
      const std::uint32_t value = ParseTextureTarget(Ctx());
      r.src[shape.sources + 1].index = value;
      // Gradients have no depth-compare form.
      const bool shadow = value == kTargetShadow1D || value == kTargetShadow2D || value == kTargetShadowRect;
      // Record takes the saved position; Fail would report at the current token, which is already
      // the one after the target.
      if (shape.tail == Tail::kGradTarget && shadow) s_.Record("invalid texture target", target.start, target.line);
      break;
    }
    case Tail::kNone:
      break;
  }
}

void StatementParser::ParseFlow(const ArbOpcodeInfo& row, std::size_t i) {
  // Enter sees the opcode as written, before REP and ENDREP are rewritten to LOOP and ENDLOOP in
  // their records.
  p_.State().flow.Enter(s_, row.opcode);
  ArbInstruction& r = Rec(i);
  switch (row.opcode) {
    case kOpCal:
    case kOpBra:
      s_.NextToken();
      if (s_.Kind() != K::kName) {
        s_.Fail("expected a label");
        return;
      }
      r.labelStart = s_.Token().start;
      r.labelLength = s_.Token().length;
      // Looks ahead without consuming, since the label is still the current token. With a
      // parenthesis next, one step puts the scanner on it, which is where ParseConditionMask has
      // to start; otherwise the step reaches the closing semicolon.
      if (s_.PeekToken() == K::kLeftParen) {
        s_.NextToken();
        ParseConditionMask(r.condition);
        s_.Expect(K::kRightParen);
      } else {
        s_.NextToken();
      }
      return;
    case kOpBrk:
    case kOpRet: {
      const K next = s_.PeekToken();
      s_.NextToken();
      if (next == K::kLeftParen) {
        ParseConditionMask(r.condition);
        s_.Expect(K::kRightParen);
      }
      return;
    }
    // The condition follows the keyword without parentheses. The current token is still the
    // keyword, and that is what ParseConditionMask skips.
    case kOpIf:
      ParseConditionMask(r.condition);
      return;
    case kOpEndrep:
      r.opcode = kOpEndloop;
      s_.NextToken();
      return;
    case kOpLoop:
      s_.NextToken();
      ParseLoopParameters(i);
      return;
    // Rewritten as a loop from 0 in steps of 1: "REP 5" stores (0, 5, 1, 0) as integer bit
    // patterns, the same constant that LOOP {5, 0, 1} produces.
    case kOpRep: {
      r.opcode = kOpLoop;
      s_.NextToken();
      if (s_.Kind() != K::kInteger) {
        s_.Fail("invalid rep parameter");
        return;
      }
      const std::uint32_t n = s_.Token().value;
      s_.NextToken();
      ArbVariable& constant = NewLiteralParameter(
          p_, {0.0f, std::bit_cast<float>(n), std::bit_cast<float>(1u), 0.0f}, kCodeLoopConstant);
      Rec(i).src[0] = Read(&constant);
      return;
    }
    default:  // ELSE, ENDIF, ENDLOOP
      s_.NextToken();
      return;
  }
}

// Returns 0 after an error so that the caller can run on; with the scanner at the end of the text,
// its remaining reads fail quietly as well.
std::uint32_t StatementParser::LoopInteger() {
  if (s_.Kind() != K::kInteger) {
    s_.Fail("invalid loop parameter");
    return 0;
  }
  const std::uint32_t v = s_.Token().value;
  s_.NextToken();
  return v;
}

// Truncates a loop bound; a value with no 32-bit reading is refused.
bool LoopBound(float f, std::uint32_t& out) {
  // The negated test also refuses NaN, for which both comparisons are false. The range check must
  // precede the cast because converting a float outside the integer's range is undefined.
  // Fractions are cut toward zero and negatives wrap into the unsigned result: -1.5 becomes -1,
  // kept as 0xffffffff.
  if (!(f > -2147483649.0f && f < 2147483648.0f)) return false;
  out = static_cast<std::uint32_t>(static_cast<std::int32_t>(f));
  return true;
}

// Accepts three integers in braces or one element of a parameter array. Both paths fill first,
// second and third in the order written, and the constant is created once at the end.
void StatementParser::ParseLoopParameters(std::size_t i) {
  std::uint32_t first = 0, second = 0, third = 0;
  if (s_.Kind() == K::kLeftBrace) {
    s_.NextToken();
    first = LoopInteger();
    s_.Expect(K::kComma);
    second = LoopInteger();
    s_.Expect(K::kComma);
    third = LoopInteger();
    s_.Expect(K::kRightBrace);
  } else if (s_.Kind() == K::kName) {
    ArbVariable* array = LookupVariable(p_);
    if (!array) {
      s_.Fail("undefined variable");
      return;
    }
    if (array->Kind() != ArbBindingKind::kParam || !array->isArray) {
      s_.Fail("invalid loop parameter");
      return;
    }
    s_.NextToken();
    s_.Expect(K::kLeftBracket);
    // The index is tested against the declared size and also against the elements actually bound,
    // because Binding is called with it next.
    if (s_.Kind() != K::kInteger || s_.Token().value >= array->arraySize ||
        s_.Token().value >= array->elements.size()) {
      s_.Fail("invalid loop parameter");
      return;
    }
    const ArbBinding& element = array->Binding(s_.Token().value);
    const auto& constants = p_.Constants().Entries();
    // The bounds are copied into a new constant while parsing, so the element must be a literal
    // whose value is already known. Its x, y and z are truncated to integers.
    if (element.code != kCodeLiteral || element.index >= constants.size() ||
        !LoopBound(constants[element.index][0], first) || !LoopBound(constants[element.index][1], second) ||
        !LoopBound(constants[element.index][2], third)) {
      s_.Fail("invalid loop parameter");
      return;
    }
    s_.NextToken();
    s_.Expect(K::kRightBracket);
  } else {
    s_.Fail("invalid loop parameter");
    return;
  }
  // The first two values change places: LOOP {10, 2, 3} is stored as (2, 10, 3, 0), so the count
  // sits in y, as it does for REP.
  ArbVariable& constant = NewLiteralParameter(
      p_, {std::bit_cast<float>(second), std::bit_cast<float>(first), std::bit_cast<float>(third), 0.0f},
      kCodeLoopConstant);
  Rec(i).src[0] = Read(&constant);
}

ArbSrcOperand StatementParser::Literal(std::uint32_t bits) {
  return Read(&NewLiteralParameter(p_, Splat(bits)));
}

// The statement's own record was parsed as one instruction; its operands
// become the steps' sources and its destination the last step's. The
// destination keeps its write mask, element and condition: the expansion's
// last value is replicated or per component, so only the masked components
// may change.
void StatementParser::Expand(ArbExpansion which, std::size_t i) {
  const Expansion& e = kExpansions[static_cast<std::size_t>(which)];
  // A copy is needed: the first step overwrites this very record, while later steps still read the
  // parsed operands and destination.
  const ArbInstruction parsed = Rec(i);
  // A SHORT operand in a refused place records an internal error, but the steps are still built
  // afterwards; the failure shows only through the scanner's error state.
  if ((e.shortDst && parsed.dst.variable && parsed.dst.variable->isShort) ||
      (e.shortSrc && parsed.src[0].variable && parsed.src[0].variable->isShort)) {
    s_.FailInternal();
  }
  // Temporaries are created at first use and shared by number, so masked steps that name T0 fill
  // one register together, and a number an expansion skips costs no variable. Numbers run up to 7,
  // the highest that PackBytes uses.
  std::array<ArbVariable*, 8> temps{};
  auto temp = [&](std::uint8_t t) -> ArbVariable* {
    if (!temps[t]) temps[t] = &NewInternalTemporary(p_);
    return temps[t];
  };
  for (std::size_t k = 0; k < e.count; ++k) {
    const Step& step = e.steps[k];
    // The first step reuses the statement's record and the others are appended. This keeps the
    // sequence adjacent only while that record is the last one in the list, which holds when
    // ParseInstruction calls.
    const std::size_t at = k == 0 ? i : NewRecord(true);
    ArbInstruction record;
    record.alu = true;
    record.opcode = step.opcode;
    if (step.dst == kStatementDst) {
      record.dst = parsed.dst;
    } else {
      record.dst.variable = temp(static_cast<std::uint8_t>(step.dst));
      record.dst.writeMask = step.mask;
    }
    for (std::size_t o = 0; o < step.ops.size(); ++o) {
      const StepOperand& op = step.ops[o];
      ArbSrcOperand& out = record.src[o];
      switch (op.from) {
        case From::kNone:
          break;
        case From::kSrc0:
        case From::kSrc1:
        case From::kSrc2: {
          // The enum places kSrc0 right after kNone, hence the offset of one.
          const ArbSrcOperand& source = parsed.src[static_cast<std::size_t>(op.from) - 1];
          out = source;
          // The step selects from what the text had already selected. A source written .wzyx and
          // read by a step as yyyy takes the second entry, z, in all four places.
          for (std::size_t c = 0; c < 4; ++c)
            out.swizzle[c] = op.swizzle[c] <= kSelW ? source.swizzle[op.swizzle[c]] : op.swizzle[c];
          // Two negations cancel, so the flags are combined by inequality rather than by OR. The
          // absolute flag came over with the copy, and the sign applies outside it.
          out.negate = source.negate != op.negate;
          break;
        }
        case From::kTemp:
          out = Read(temp(op.temp), op.swizzle);
          out.negate = op.negate;
          break;
        case From::kInt:
        case From::kFloat:
          out = Literal(op.bits);
          break;
      }
    }
    Rec(at) = record;
  }
}

// The "_SSAT" clamp: the statement's last record writes a new temporary,
// which is clamped to [-1, 1] into the statement's destination. The clamp
// takes the destination whole (mask, element, condition), so components
// the statement does not write keep their values.
void StatementParser::AppendClamp() {
  const std::size_t last = p_.Instructions().Size() - 1;
  // Statements without a destination variable, such as stores, have no result to clamp.
  if (!Rec(last).dst.variable) return;
  ArbVariable& t = NewInternalTemporary(p_);
  const ArbSrcOperand low = Literal(std::bit_cast<std::uint32_t>(-1.0f));
  const ArbSrcOperand high = Literal(std::bit_cast<std::uint32_t>(1.0f));
  // The record is appended before either reference is taken, so growth of the list cannot leave
  // one of them pointing at an old place.
  const std::size_t c = NewRecord(true);
  ArbInstruction& statement = Rec(last);
  ArbInstruction& clamp = Rec(c);
  clamp.opcode = kOpClamp;
  clamp.dst = statement.dst;
  clamp.src[0] = Read(&t);
  clamp.src[1] = low;
  clamp.src[2] = high;
  // Resetting the destination drops its condition and element, so the temporary is written
  // unconditionally; the condition then acts once, on the clamp. The mask is copied back from the
  // clamp because the reset cleared it.
  statement.dst = ArbDstOperand{};
  statement.dst.variable = &t;
  statement.dst.writeMask = clamp.dst.writeMask;
}

// Reads register, write mask and optional condition in that order. The condition is read only if
// the register was resolved.
void StatementParser::ParseDestination(ArbDstOperand& dst) {
  dst.index = 0;
  dst.variable = ParseDestinationRegister();
  dst.writeMask = ParseWriteMask();
  if (dst.variable && s_.Kind() == K::kLeftParen) {
    ParseConditionMask(dst.condition);
    s_.Expect(K::kRightParen);
  }
  if (dst.variable) {
    const ArbBinding& binding = dst.variable->Binding();
    // A result binding can itself be indexed by an address register. That address and offset are
    // then copied into the operand, and the variable is marked as relatively addressed.
    if (binding.relative && binding.address) {
      dst.relative.address = binding.address;
      dst.relative.offset = binding.addressOffset;
      dst.variable->relativelyAddressed = true;
    }
  }
}

// Each null return follows a recorded error. A name beginning with the result word is bound on the
// spot to a new anonymous variable; other names must be declared temporaries or outputs.
ArbVariable* StatementParser::ParseDestinationRegister() {
  if (s_.Kind() != K::kName) {
    s_.Fail("invalid destination register");
    return nullptr;
  }
  if (s_.Token().value == kWordResult) {
    ArbVariable& v = NewAnonymousVariable(p_);
    ArbVariableSink sink(p_, v);
    ParseResultBinding(Ctx(), sink);
    return &v;
  }
  ArbVariable* v = LookupVariable(p_);
  if (!v) {
    s_.Fail("undefined variable");
    return nullptr;
  }
  switch (v->Kind()) {
    case ArbBindingKind::kTemp:
    case ArbBindingKind::kOutput:
      s_.NextToken();
      return v;
    case ArbBindingKind::kAttrib:
    case ArbBindingKind::kParam:
      s_.Fail("invalid destination register type");
      return nullptr;
    default:
      s_.FailInternal();
      return nullptr;
  }
}

// No dot means all four components. The letters must come from one family and appear in xyzw order
// without repeats.
std::uint8_t StatementParser::ParseWriteMask() {
  if (s_.Kind() != K::kDot) return kMaskXyzw;
  s_.NextToken();
  if (s_.Kind() != K::kName || s_.Token().length > 4) {
    s_.Fail("invalid writemask");
    return kMaskXyzw;
  }
  std::uint8_t mask = 0;
  int set = -1;
  for (const char c : s_.TokenText()) {
    const std::uint32_t component = ComponentIndex(Ctx(), c);
    if (s_.Failed()) return kMaskXyzw;
    if (set >= 0 && LetterSet(c) != set) {
      s_.Fail("invalid writemask components");
      return mask;
    }
    set = LetterSet(c);
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << component);
    // One comparison catches both repeats and wrong order, since a later component has a larger
    // bit than all earlier ones together. For "xzy" the mask is 5 when y (2) arrives, so it is
    // refused; for "xy" the test is 1 >= 2 and passes.
    if (mask >= bit) {
      s_.Fail("invalid writemask order");
      return mask;
    }
    mask |= bit;
  }
  s_.NextToken();
  return mask;
}

// Skips the current token without checking it, so the caller must stand on the opening parenthesis
// or on the IF word. A closing parenthesis is left to the caller.
void StatementParser::ParseConditionMask(ArbConditionTest& test) {
  s_.NextToken();
  if (s_.Kind() != K::kCondition) {
    s_.Fail("invalid mask rule");
    return;
  }
  test.rule = static_cast<std::uint16_t>(s_.Token().value);
  s_.NextToken();
  test.swizzle = ParseSwizzleSuffix();
}

// Reads an optional sign, optional absolute bars, the register and its components. The outer sign
// applies after the absolute value: -|a| sets both flags, while |-a| sets only the absolute one.
void StatementParser::ParseVectorSource(ArbSrcOperand& operand, bool scalar) {
  operand.relative = {};
  operand.negate = false;
  if (s_.Kind() == K::kPlus) {
    s_.NextToken();
  } else if (s_.Kind() == K::kMinus) {
    operand.negate = true;
    s_.NextToken();
  }
  const bool bars = s_.Kind() == K::kBar;
  if (bars) {
    operand.absolute = true;
    s_.NextToken();
    // Under the absolute value a sign changes nothing.
    if (s_.Kind() == K::kPlus || s_.Kind() == K::kMinus) s_.NextToken();
  }
  ParseSourceRegister(operand);
  // A scalar operand must name exactly one component, and replicating it lets later code treat it
  // like any vector source.
  if (scalar) {
    s_.Expect(K::kDot);
    operand.swizzle = Rep(ParseScalarComponent());
  } else {
    operand.swizzle = ParseSwizzleSuffix();
  }
  if (bars) s_.Expect(K::kBar);
}

// Accepts one letter, replicated to all four places, or exactly four letters of one family; ".z"
// gives zzzz. Two or three letters are an error, and a missing suffix is the identity.
ArbSwizzle StatementParser::ParseSwizzleSuffix() {
  if (s_.Kind() != K::kDot) return kIdentitySwizzle;
  s_.NextToken();
  const std::string_view text = s_.TokenText();
  if (s_.Kind() != K::kName || (text.size() != 1 && text.size() != 4)) {
    s_.Fail("invalid swizzle suffix");
    return kIdentitySwizzle;
  }
  ArbSwizzle swizzle = Rep(static_cast<std::uint8_t>(ComponentIndex(Ctx(), text[0])));
  for (std::size_t c = 1; c < text.size() && !s_.Failed(); ++c) {
    if (LetterSet(text[c]) != LetterSet(text[0])) {
      s_.Fail("invalid swizzle suffix");
      return kIdentitySwizzle;
    }
    swizzle[c] = static_cast<std::uint8_t>(ComponentIndex(Ctx(), text[c]));
  }
  s_.NextToken();
  return swizzle;
}

std::uint8_t StatementParser::ParseScalarComponent() {
  if (s_.Kind() != K::kName || s_.Token().length != 1) {
    s_.Fail("invalid component");
    return kSelX;
  }
  const std::uint32_t c = ComponentIndex(Ctx(), s_.TokenText()[0]);
  s_.NextToken();
  return static_cast<std::uint8_t>(c);
}

// The first token decides. Literals and program or state references become anonymous parameters,
// the stage's own input word becomes an anonymous attribute, and any other name must be declared.
// Outputs are refused because they cannot be read back.
void StatementParser::ParseSourceRegister(ArbSrcOperand& operand) {
  const K kind = s_.Kind();
  if (kind == K::kInteger || kind == K::kFloat || kind == K::kLeftBrace) {
    ParseParameterReference(operand, NewAnonymousVariable(p_));
    return;
  }
  if (kind != K::kName) {
    s_.Fail("invalid source register");
    return;
  }
  const std::uint32_t word = s_.Token().value;
  if (word == kWordProgram || word == kWordState) {
    ParseParameterReference(operand, NewAnonymousVariable(p_));
    return;
  }
  // Only the current stage's word is special; the other stage's word goes on to the variable
  // lookup like an ordinary name.
  if (word == (stage_ == ArbStage::kVertex ? kWordVertex : kWordFragment)) {
    ArbVariable& v = NewAnonymousVariable(p_);
    ArbVariableSink sink(p_, v);
    ParseAttribBinding(Ctx(), sink);
    operand.variable = &v;
    operand.index = 0;
    return;
  }
  ArbVariable* v = LookupVariable(p_);
  if (!v) {
    s_.Fail("undefined variable");
    return;
  }
  switch (v->Kind()) {
    case ArbBindingKind::kTemp:
    case ArbBindingKind::kAttrib:
      operand.variable = v;
      operand.index = 0;
      s_.NextToken();
      return;
    case ArbBindingKind::kParam:
      ParseParameterReference(operand, *v);
      return;
    case ArbBindingKind::kOutput:
      s_.Fail("invalid source register type");
      return;
    default:
      s_.FailInternal();
      return;
  }
}

// Handles two cases told apart by the current token: a declared parameter, which may need an
// element index, and an inline literal or binding, which is parsed into the anonymous variable
// passed in.
void StatementParser::ParseParameterReference(ArbSrcOperand& operand, ArbVariable& variable) {
  operand.variable = &variable;
  operand.relative = {};
  operand.offsetConstant = nullptr;
  operand.index = 0;
  const std::uint32_t word = s_.Token().value;
  if (s_.Kind() == K::kName && word != kWordProgram && word != kWordState) {
    s_.NextToken();
    // A parameter that is not an array is used through index 0, and a bracket after it is left for
    // the caller to reject.
    if (!variable.isArray) return;
    s_.Expect(K::kLeftBracket);
    if (s_.Kind() == K::kInteger) {
      if (s_.Token().value >= variable.arraySize) {
        s_.Fail("invalid array index");
        return;
      }
      operand.index = s_.Token().value;
      s_.NextToken();
    } else if (stage_ == ArbStage::kVertex && s_.Kind() == K::kName) {
      ParseRelativeIndex(operand, variable);
    } else {
      s_.Fail("invalid array addressing");
      return;
    }
    s_.Expect(K::kRightBracket);
    return;
  }
  const K kind = s_.Kind();
  if (kind == K::kName || kind == K::kInteger || kind == K::kFloat || kind == K::kLeftBrace) {
    ParseParameterBinding(p_, variable, false, false);
    return;
  }
  s_.FailInternal();
}

// `A0.c + k` inside an array's brackets (vertex programs).
void StatementParser::ParseRelativeIndex(ArbSrcOperand& operand, ArbVariable& array) {
  // Marked on the variable, not just on this operand, because which element will be read is not
  // known while parsing.
  array.relativelyAddressed = true;
  ArbVariable* address = LookupVariable(p_);
  if (!address) {
    s_.Fail("undefined variable");
    return;
  }
  if (address->Kind() != ArbBindingKind::kAddress) {
    s_.Fail("invalid destination register type.  Expected address register.");
    return;
  }
  s_.NextToken();
  s_.Expect(K::kDot);
  // The position in the letter string doubles as the component number. The basic set searches just
  // "x", so any result there is 0.
  const std::size_t component =
      s_.Kind() == K::kName ? std::string_view(Extended() ? "xyzw" : "x").find(s_.TokenText()[0]) : std::string_view::npos;
  if (component == std::string_view::npos) {
    s_.Fail("invalid address component");
    return;
  }
  s_.NextToken();
  const ArbRelativeOffset offset = ParseRelativeOffset(Ctx(), p_.Limit(ResourceLimits::kWordProgramParameters), true,
                                                          "invalid relative offset");
  // For a negative offset outside chip generation 0, the magnitude is also kept as an integer
  // constant: "A0.x - 3" stores offset -3 and a parameter with the word 3 in all components.
  if (offset.negative && !p_.Input().chipGeneration0)
    operand.offsetConstant = &NewLiteralParameter(p_, Splat(offset.magnitude));
  operand.relative.address = address;
  operand.relative.component = static_cast<std::uint8_t>(component);
  operand.relative.offset =
      offset.negative ? -static_cast<std::int32_t>(offset.magnitude) : static_cast<std::int32_t>(offset.magnitude);
}

// One letterSet is carried through the four selectors so that a mix of families can be noticed
// between components.
void StatementParser::ParseFourComponents(ArbSrcOperand& operand) {
  int letterSet = -1;
  for (std::size_t c = 0; c < 4; ++c) {
    if (c > 0) s_.Expect(K::kComma);
    operand.swizzle[c] = ParseExtendedSelector(letterSet);
  }
}

// A selector is a single letter, 0 or 1, each with an optional sign. In fragment programs the
// letters of one swizzle must share a family; vertex programs skip that test.
std::uint8_t StatementParser::ParseExtendedSelector(int& letterSet) {
  bool negate = false;
  if (s_.Kind() == K::kPlus) {
    s_.NextToken();
  } else if (s_.Kind() == K::kMinus) {
    negate = true;
    s_.NextToken();
  }
  std::uint8_t selector = kSelZero;
  const std::string_view text = s_.TokenText();
  if (s_.Kind() == K::kName && text.size() == 1) {
    selector = static_cast<std::uint8_t>(ComponentIndex(Ctx(), text[0]));
    if (stage_ == ArbStage::kFragment) {
      if (letterSet >= 0 && LetterSet(text[0]) != letterSet) {
        s_.Fail("invalid extended swizzle selector");
        return kSelZero;
      }
      letterSet = LetterSet(text[0]);
    }
  } else if (s_.Kind() == K::kInteger && s_.Token().value <= 1) {
    selector = s_.Token().value == 0 ? kSelZero : kSelOne;
  } else {
    s_.Fail("invalid extended swizzle selector");
    return kSelZero;
  }
  s_.NextToken();
  // Minus zero is plain zero. Minus one has its own selector, and signed letters follow kSelNegX
  // in xyzw order, so -z is kSelNegX + 2.
  if (!negate || selector == kSelZero) return selector;
  return static_cast<std::uint8_t>(selector == kSelOne ? kSelNegOne : selector + kSelNegX);
}

ArbVariable* StatementParser::ParseAddressRegister() {
  if (s_.Kind() != K::kName) {
    s_.Fail("invalid destination register");
    return nullptr;
  }
  ArbVariable* v = LookupVariable(p_);
  if (!v) {
    s_.Fail("undefined variable");
    return nullptr;
  }
  if (v->Kind() != ArbBindingKind::kAddress) {
    s_.Fail("invalid destination register type.  Expected address register.");
    return nullptr;
  }
  s_.NextToken();
  return v;
}

// Unlike ParseWriteMask, the dot is required here: the basic instruction set has no default mask
// for an address register.
std::uint8_t StatementParser::ParseAddressMask() {
  s_.Expect(K::kDot);
  if (s_.Kind() != K::kName) {
    s_.Fail("invalid destination write mask");
    return kMaskX;
  }
  if (s_.TokenText()[0] != 'x') {
    s_.Fail("invalid destination write mask.  'x' is the only allowable address register mask");
    return kMaskX;
  }
  s_.NextToken();
  return kMaskX;
}

// Reads "accessor[n], target". The number goes into the record's own field rather than a source
// slot, and the target is checked for its kind but not stored.
void StatementParser::ParseAccessor(ArbInstruction& record) {
  if (s_.Kind() != K::kName || s_.TokenText() != "accessor") s_.Fail("expect accessor");
  s_.NextToken();
  s_.Expect(K::kLeftBracket);
  if (s_.Kind() != K::kInteger || s_.Token().value >= kArbAccessorLimit) {
    s_.Fail("invalid accessor number");
  } else {
    record.accessor = s_.Token().value;
    s_.NextToken();
  }
  s_.Expect(K::kRightBracket);
  s_.Expect(K::kComma);
  if (s_.Kind() != K::kTextureTarget) {
    s_.Fail("invalid accessor target");
    return;
  }
  s_.NextToken();
}

// Dump helpers.
constexpr char kLetters[] = "xyzw";
// Prints nothing for the identity, letters such as ".wzyx" when only components are selected, and
// a list such as "(x,-y,0,1)" once a constant or a negated selector occurs.
std::string SwizzleText(const ArbSwizzle& swizzle) {
  if (swizzle == kIdentitySwizzle) return {};
  bool plain = true;
  for (std::uint8_t s : swizzle) plain = plain && s <= kSelW;
  std::string out = ".";
  if (plain) {
    for (std::uint8_t s : swizzle) out += kLetters[s];
    return out;
  }
  // Indexed by selector value, so the order must match the selectors' numbering; a value past the
  // end prints as "?".
  static constexpr std::string_view kExtended[] = {"x", "y", "z", "w", "0", "1", "-x", "-y", "-z", "-w", "-1"};
  out = "(";
  for (std::size_t c = 0; c < 4; ++c) {
    if (c) out += ',';
    out += swizzle[c] < std::size(kExtended) ? kExtended[swizzle[c]] : "?";
  }
  return out + ")";
}

std::string MaskText(std::uint8_t mask) {
  // A full mask is the default and prints nothing; a mask of 5 prints ".xz".
  if (mask == kMaskXyzw) return {};
  std::string out = ".";
  for (unsigned c = 0; c < 4; ++c)
    if (mask & (1u << c)) out += kLetters[c];
  return out;
}

std::string FloatText(float f) {
  // Both zeros are excluded from the hexadecimal path and print as numbers. A loop count of 10 is
  // stored as the word 0xa and prints as "0xa"; nine significant digits are enough to restore any
  // finite float exactly.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  char buffer[32];
  // Integer patterns read as tiny or non-finite floats; show their bits.
  if (bits != 0 && bits != 0x80000000u && (!std::isfinite(f) || std::fabs(f) < 1e-30f))
    std::snprintf(buffer, sizeof buffer, "0x%x", bits);
  else
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
  return buffer;
}

std::string SuffixText(std::uint8_t flags) {
  std::string out;
  if (flags & kSuffixR) out += 'R';
  if (flags & kSuffixH) out += 'H';
  if (flags & kSuffixX) out += 'X';
  if (flags & kSuffixC) out += 'C';
  if (flags & kSuffixC0) out += "C0";
  if (flags & kSuffixC1) out += "C1";
  if (flags & kSuffixSat) out += "_SAT";
  if (flags & kSuffixSsat) out += "_SSAT";
  return out;
}

// Rule 0 stands for no condition.
std::string ConditionText(const ArbConditionTest& test) {
  if (!test.rule) return {};
  return "(" + std::string(ArbConditionName(test.rule)) + SwizzleText(test.swizzle) + ")";
}

}  // namespace

// A new reader is built per statement, so what must outlast it has to be stored in the parser.
void ParseArbStatement(ArbParser& parser) { StatementParser(parser).Parse(); }

// Anonymous variables are numbered once, here, by address. Build the printer after parsing is
// done: a variable added later is not in the map and prints as "$?".
ArbRecordPrinter::ArbRecordPrinter(const ArbParser& parser) : parser_(parser) {
  std::size_t n = 0;
  for (const ArbVariable& v : parser.Variables().Anonymous()) anonymous_.emplace(&v, n++);
}

// Named variables print their name and anonymous constants their four values. Other anonymous
// variables print "$" with their number, plus the binding code and its index unless they are plain
// temporaries or unbound.
std::string ArbRecordPrinter::Variable(const ArbVariable* v) const {
  if (!v) return "-";
  if (!v->Anonymous()) return std::string(parser_.Variables().Name(*v));
  const ArbBinding& b = v->Binding();
  const auto& constants = parser_.Constants().Entries();
  if ((b.code == kCodeLiteral || b.code == kCodeLoopConstant) && !v->isArray && b.index < constants.size()) {
    std::string out = "{";
    for (std::size_t c = 0; c < 4; ++c) out += (c ? "," : "") + FloatText(constants[b.index][c]);
    return out + "}";
  }
  const auto it = anonymous_.find(v);
  std::string out = "$" + (it == anonymous_.end() ? std::string("?") : std::to_string(it->second));
  if (b.code != kCodeTemp && b.code != kCodeNone)
    out += ":" + std::to_string(b.code) + "." + std::to_string(b.code == kCodeResult ? b.assigned : b.index);
  return out;
}

std::string ArbRecordPrinter::Source(const ArbSrcOperand& o) const {
  // Slots without a variable hold a unit or target number, written as "#n".
  if (!o.variable) return "#" + std::to_string(o.index);
  std::string out = Variable(o.variable);
  // A relative address takes the place of the fixed index. A negative offset brings its own minus
  // sign from to_string, so only positive ones get a "+".
  if (o.relative.Active()) {
    out += "[" + Variable(o.relative.address) + "." + kLetters[o.relative.component & 3];
    if (o.relative.offset) out += (o.relative.offset > 0 ? "+" : "") + std::to_string(o.relative.offset);
    out += "]";
  } else if (o.variable->isArray) {
    out += "[" + std::to_string(o.index) + "]";
  }
  out += SwizzleText(o.swizzle);
  // Bars go on before the sign, matching the order in which ParseVectorSource applies them.
  if (o.absolute) out = "|" + out + "|";
  if (o.negate) out = "-" + out;
  return out;
}

// Joins name, suffixes, label, condition and operands in that order. Labels are cut from the
// scanner's text by the stored span, so the parser given to the constructor must be the one that
// made the record.
std::string ArbRecordPrinter::Format(const ArbInstruction& r) const {
  const ArbOpcodeInfo& row = ArbOpcodeRow(r.opcode);
  std::string out = row.name.empty() ? "op" + std::to_string(r.opcode) : std::string(row.name);
  out += SuffixText(r.suffixFlags);
  if (r.opcode == kOpLabel || r.opcode == kOpFunction || r.opcode == kOpCal || r.opcode == kOpBra)
    out += " " + std::string(parser_.Scanner().Text().substr(r.labelStart, r.labelLength)) + "#" +
           std::to_string(r.labelNumber);
  out += ConditionText(r.condition);
  std::string operands;
  if (r.dst.variable) {
    operands = Variable(r.dst.variable);
    if (r.dst.relative.Active())
      operands += "[" + Variable(r.dst.relative.address) + ".x+" + std::to_string(r.dst.relative.offset) + "]";
    operands += MaskText(r.dst.writeMask) + ConditionText(r.dst.condition);
  }
  // Finds the last slot in use, so that an empty slot before it still prints. For a texture read
  // on unit 0, "#0" appears as long as a nonzero target follows; trailing slots with neither
  // variable nor index are dropped.
  std::size_t used = 0;
  for (std::size_t k = 0; k < r.src.size(); ++k)
    if (r.src[k].variable || r.src[k].index) used = k + 1;
  for (std::size_t k = 0; k < used; ++k) operands += (operands.empty() ? "" : ", ") + Source(r.src[k]);
  if (!operands.empty()) out += " " + operands;
  // The range test depends on the accessor opcodes being numbered consecutively between these two.
  if (r.opcode >= kOpUavLoad && r.opcode <= kOpUavReadCmpXchg) out += " accessor[" + std::to_string(r.accessor) + "]";
  if (!r.alu) out += " ; tex";
  return out;
}

}  // namespace orv::arb
