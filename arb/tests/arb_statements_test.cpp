/*
 * Feeds one-line assembly programs to the ARB parser and checks the instruction records, the error
 * message with its position, and the option state that result. Each test wraps its statements in a
 * Program, which builds the full text and parses it while it is being constructed, so the tests
 * only read results. Accepted programs are compared as printed records or field by field; refused
 * ones by the log line and the source text at the error position. The fixed line layout matters,
 * because the expected messages contain line numbers. The option test goes one step further and
 * runs CheckArbOptions on a parser that has already succeeded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arb/arb_opcodes.h"
#include "arb/arb_options.h"
#include "arb/arb_parser.h"
#include "arb/arb_statements.h"
#include "arb/arb_variables.h"
#include "arb/tests/arb_test_stages.h"

namespace orv::arb {
namespace {

// Line 2 of every program; the statements under test start on line 3.
constexpr const char* kVertexPrelude = "TEMP R0, R1, R2; ADDRESS A0; PARAM c[4] = { program.env[0..3] };";
constexpr const char* kFragmentPrelude =
    "OPTION NV_fragment_program2; OPTION ZEV_random_access_target; OPTION ARB_fragment_program_shadow; "
    "TEMP R0, R1, R2; SHORT TEMP H; PARAM c[3] = { program.local[0..2] };";
// Differs from the plain vertex prelude by the NV option, so the rows that use it show that their
// opcodes stay refused in the vertex stage even with the extension on.
constexpr const char* kExtendedVertexPrelude =
    "OPTION NV_vertex_program2; TEMP R0, R1, R2; ADDRESS A0; PARAM c[4] = { program.env[0..3] };";

// SetResourceLimits fills both stages in one call, so both structs are needed even though one is
// returned. The result is a copy the caller owns.
ResourceLimits Limits(ArbStage stage) {
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  return stage == ArbStage::kVertex ? vertex : fragment;
}

// Owns everything one parse needs. Members are initialised in declaration order, and each depends
// on those above it: input stores the address of limits, parser is built from input and text, and
// ok runs the parse. Reordering them would use members before they exist. A copied Program would
// still have input pointing at the limits of the original.
struct Program {
  ResourceLimits limits;
  ArbCompileInput input;
  std::string text;
  ArbParser parser;
  bool ok;
  Program(ArbStage stage, const std::string& prelude, const std::string& body, bool generation0 = false)
      : limits(Limits(stage)),
        input(TestCompileInput(stage, limits, generation0)),
        text(std::string(stage == vp ? "!!ARBvp1.0" : "!!ARBfp1.0") + "\n" + prelude + "\n" + body + "\nEND\n"),
        parser(input, text),
        ok(parser.Parse()) {}
  // Gives one string per record in record order, not per source statement: a statement that
  // expands, such as PK4UB, yields several lines.
  std::vector<std::string> Dump() const {
    const ArbRecordPrinter printer(parser);
    std::vector<std::string> lines;
    for (const ArbInstruction& r : parser.Instructions().Records()) lines.push_back(printer.Format(r));
    return lines;
  }
  // Returns all text from the error position to the end of the program, so callers compare a
  // prefix. A negative position means no place was recorded and gives an empty string.
  std::string ErrorAt() const {
    const std::int32_t at = parser.Error().position;
    return at < 0 ? "" : text.substr(static_cast<std::size_t>(at));
  }
};

const char* Prelude(ArbStage stage) { return stage == vp ? kVertexPrelude : kFragmentPrelude; }

// Pins how each accepted statement is lowered. A statement may map to one record or to a sequence
// that works through temporaries, printed as $n.
TEST(ArbStatements, RecordDumps) {
  struct Case {
    ArbStage stage;
    std::string body;
    // The whole list must match, so a missing or extra record fails the row too. In texture
    // records the unit comes before the target: texture[2], CUBE prints as #2, #6.
    std::vector<std::string> records;
  };
  // The pack rows scale, convert and shift each component into place. For PK4UB, R1 = {1,0,0,1}
  // becomes 255,0,0,255 and ORs together to 0xff0000ff, with x in the low byte. PK4B maps -128/127
  // to 0 and 1 to 255, and UP4B undoes it: 255/127 - 128/127 = 1. Braced constants use up
  // temporary numbers in these expansions, so PK4UB goes from $0 to $3 past the two clamp bounds.
  // A change in the order of allocation therefore alters the expected strings.
  const Case cases[] = {
      {vp, "MOV R0, c[A0.x+2]; ARL A0.x, R0.w; EXP R0, c[3].y; SWZ R0.xw, R1, x, -y, 0, -1;",
       {"MOV R0, c[A0.x+2]", "ARL A0.x, R0.wwww", "EXP R0, c[3].yyyy", "SWZ R0.xw, R1(x,-y,0,-1)"}},
      // Sign outside the bars negates; inside them it is meaningless.
      {vp, "MOV R0, -|R1.wzyx|; MOV R0, |-R1|; MOV R0, +R1.y; MOV R0, -{1, 2, 3, 4};",
       {"MOV R0, -|R1.wzyx|", "MOV R0, |R1|", "MOV R0, R1.yyyy", "MOV R0, -{1,2,3,4}"}},
      // Inline bindings: result, state matrix row, attribute (code.index).
      {vp, "DP4 result.texcoord[1].x, state.matrix.mvp.row[1], vertex.position;",
       {"DP4 $0:82.8.x, $1:48.0, $2:6.0"}},
      {fp, "TEX R0, fragment.texcoord[0], texture[2], CUBE; KIL -R1; KIL NE.x; FLRC0 R1 (GT.x), R0; MOVR_SAT R0, R1;",
       {"TEX R0, $0:11.0, #2, #6 ; tex", "KIL -R1 ; tex", "KIL(NE.xxxx) ; tex", "FLRC0 R1(GT.xxxx), R0",
        "MOVR_SAT R0, R1"}},
      {fp, "TXD R0, R1, R2, c[1], texture[5], RECT; TMS R0, R1, texture[1], R2.x; BUF R0, R1, buffer[3];",
       {"TXD R0, R1, R2, c[1], #5, #7 ; tex", "TMS R0, R1, #1, R2.xxxx ; tex", "BUF R0, R1, #3 ; tex"}},
      {fp,
       "UAV_CMP R0, R1, R2, accessor[3], 2D; UAV_READ_AND R0, R1, R2, accessor[15], 2D; "
       "UAV_STORE R0, R1, accessor[1], 1D; UAV_LOAD R0, R1, accessor[0], 2D;",
       {"UAV_CMP R0, R1, R2 accessor[3]", "UAV_READ_AND R0, R1, R2 accessor[15]", "UAV_STORE R0, R1 accessor[1]",
        "UAV_LOAD R0, R1 accessor[0]"}},
      // The clamp takes the destination whole, so R0.yzw keep their values.
      {fp, "MOV_SSAT R0.x (NE.y), R1;",
       {"MOV $0.x, R1", "CLAMP_SSAT R0.x(NE.yyyy), $0, {-1,-1,-1,-1}, {1,1,1,1}"}},
      {fp, "TEX_SSAT R0.xy, R1, texture[0], 2D;",
       {"TEX $0.xy, R1, #0, #2 ; tex", "CLAMP_SSAT R0.xy, $0, {-1,-1,-1,-1}, {1,1,1,1}"}},
      {fp, "PK4UB R0, R1;",
       {"CLAMP $0, R1, {0,0,0,0}, {1,1,1,1}", "MUL $3, $0, {255,255,255,255}", "FTOU $5, $3",
        "ISHL $6, $5.yyyy, {0x8,0x8,0x8,0x8}", "OR $8, $5.xxxx, $6.xxxx", "ISHL $9, $5.zzzz, {0x10,0x10,0x10,0x10}",
        "OR $11, $8.xxxx, $9.xxxx", "ISHL $12, $5.wwww, {0x18,0x18,0x18,0x18}", "OR R0, $11.xxxx, $12.xxxx"}},
      {fp, "PK4B R0.x, c[2];",
       {"CLAMP $0, c[2], {-1.00787401,-1.00787401,-1.00787401,-1.00787401}, {1,1,1,1}",
        "MAD $3, $0, {127,127,127,127}, {128,128,128,128}", "FTOU $6, $3", "ISHL $7, $6.yyyy, {0x8,0x8,0x8,0x8}",
        "OR $9, $6.xxxx, $7.xxxx", "ISHL $10, $6.zzzz, {0x10,0x10,0x10,0x10}", "OR $12, $9.xxxx, $10.xxxx",
        "ISHL $13, $6.wwww, {0x18,0x18,0x18,0x18}", "OR R0.x, $12.xxxx, $13.xxxx"}},
      // Sources keep element, sign and swizzle through the expansion.
      {fp, "PK2H R0.y, -c[2].zwxy;", {"ISHL $0, -c[2].wwww, {0x10,0x10,0x10,0x10}", "OR R0.y, -c[2].zzzz, $0.xxxx"}},
      {fp, "PK2US R0, R1;",
       {"CLAMP $0, R1, {0,0,0,0}, {1,1,1,1}", "MUL $3, $0, {65535,65535,65535,65535}", "FTOU $5, $3",
        "ISHL $6, $5.yyyy, {0x10,0x10,0x10,0x10}", "OR R0, $6.xxxx, $5.xxxx"}},
      {fp, "UP2US R0, R1.y;",
       {"AND $0.xz, R1.yyyy, {0xffff,0xffff,0xffff,0xffff}", "USHR $0.yw, R1.yyyy, {0x10,0x10,0x10,0x10}",
        "UTOF $3, $0", "MUL R0, $3, {1.52590219e-05,1.52590219e-05,1.52590219e-05,1.52590219e-05}"}},
      {fp, "UP2H R0, R1.x;",
       {"AND $0.xz, R1.xxxx, {0xffff,0xffff,0xffff,0xffff}", "USHR $2, R1.xxxx, {0x10,0x10,0x10,0x10}",
        "AND $0.yw, $2, {0xffff,0xffff,0xffff,0xffff}", "MOV R0, $0"}},
      {fp, "UP4B R0.zw, R2.w;",
       {"AND $0.x, R2.wwww, {0xff,0xff,0xff,0xff}", "USHR $2, R2.wwww, {0x8,0x8,0x8,0x8}",
        "AND $0.y, $2, {0xff,0xff,0xff,0xff}", "USHR $5, R2.wwww, {0x10,0x10,0x10,0x10}",
        "AND $0.z, $5, {0xff,0xff,0xff,0xff}", "USHR $8, R2.wwww, {0x18,0x18,0x18,0x18}",
        "AND $0.w, $8, {0xff,0xff,0xff,0xff}", "UTOF $11, $0",
        "MAD R0.zw, $11, {0.00787401572,0.00787401572,0.00787401572,0.00787401572}, "
        "{-1.00787401,-1.00787401,-1.00787401,-1.00787401}"}},
      {fp, "X2D R0.xy, R1, R2.wzyx, c[0];",
       {"DP2 $0.x, R2.wzyx, c[0]", "DP2 $0.y, R2.wzyx, c[0].zwzw", "ADD R0.xy, R1.xyxy, $0.xyxy"}},
      {fp, "RFL R0.xyz, R1, R2;", {"REFLECT $0, R2(x,y,z,0), -R1(x,y,z,0)", "MOV R0.xyz, -$0"}},
      {fp, "DP2A R0, R1, R2.yxwz, R1.zwxy;", {"DP2ADD R0, R1, R2.yxwz, R1(0,0,z,0)"}},
      // After the flow pass: the call resolved, its subroutine copied behind main.
      {fp, "REP 4; LOOP {4, 0, 1}; BRK (EQ); ENDLOOP; ENDREP; IF NE.x; ELSE; ENDIF; L1: CAL L1 (GT.y); RET;",
       {"LOOP {0,0x4,0x1,0}", "LOOP {0,0x4,0x1,0}", "BRK(EQ)", "ENDLOOP", "ENDLOOP", "IF(NE.xxxx)", "ELSE", "ENDIF",
        "LABEL L1#1", "CAL L1#1(GT.yyyy)", "RET", "FUNC L1#1", "CAL L1#1(GT.yyyy)", "RET"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure; the body in the message
  // tells which row it was.
  for (const Case& c : cases) {
    const Program p(c.stage, Prelude(c.stage), c.body);
    EXPECT_TRUE(p.ok) << c.body << ": " << p.parser.Log();
    EXPECT_EQ(p.Dump(), c.records) << c.body;
  }
}

// Checks the record fields directly, including the record counters and the stored offset constant,
// which the printed form does not show.
TEST(ArbStatements, RecordFields) {
  {
    const Program p(vp, kVertexPrelude, "MOVR_SAT R0, R1; SWZ R0, R1, x, -y, 0, -1; MOV R0, c[A0.x-3];");
    // Stops here on a failed parse, since the lines below index records that would not exist.
    ASSERT_TRUE(p.ok) << p.parser.Log();
    const auto& r = p.parser.Instructions().Records();
    EXPECT_EQ(r[0].opcode, kOpMov);
    EXPECT_EQ(r[0].suffixFlags, kSuffixR | kSuffixSat);
    // In SWZ the sign belongs to each selector, so -y and -1 are selector values of their own and
    // not a negation of the source.
    EXPECT_EQ(r[1].src[0].swizzle, (ArbSwizzle{kSelX, kSelNegY, kSelZero, kSelNegOne}));
    // A negative offset keeps its magnitude as an integer constant, except
    // on generation 0.
    EXPECT_EQ(r[2].src[0].relative.offset, -3);
    // Must stop the test when null, because the next line dereferences the pointer.
    ASSERT_NE(r[2].src[0].offsetConstant, nullptr);
    const ArbBinding& constant = r[2].src[0].offsetConstant->Binding();
    // The magnitude is in the fourth element, stored as integer bits. The cast compares the bit
    // pattern, so a float 3.0 (0x40400000) would fail.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.parser.Constants().Entries()[constant.index][3]), 3u);
    // The same statement with the generation 0 flag set. The temporary Program lives until the end
    // of the full expression, long enough for the pointer to be read and compared.
    EXPECT_EQ(Program(vp, kVertexPrelude, "MOV R0, c[A0.x-3];", true).parser.Instructions()[0].src[0].offsetConstant,
              nullptr);
  }
  {
    const Program p(fp, kFragmentPrelude, "FLRC0 R0, R1; TEX R0, R1, texture[0], 2D; PK4UB R0, R1; MOV_SSAT R0.x, R1;");
    ASSERT_TRUE(p.ok) << p.parser.Log();
    const auto& r = p.parser.Instructions().Records();
    EXPECT_EQ(r[0].suffixFlags, kSuffixC0);
    // One record for FLRC0, one for TEX, nine for PK4UB and two for MOV_SSAT make 13. That places
    // TEX at 1, the pack at 2 to 10, the move at 11 and its clamp at 12, the indices used below.
    ASSERT_EQ(r.size(), 1u + 1u + 9u + 2u);
    // Expansions and the clamp count as ALU records; suffixes sit on the last.
    EXPECT_EQ(p.parser.State().aluRecords, 12u);
    // TEX is the one texture record; the other 12 of the 13 are the ALU count above.
    EXPECT_EQ(p.parser.State().textureRecords, 1u);
    EXPECT_FALSE(r[1].alu);
    // The last record of the pack expansion, the OR that writes R0.
    EXPECT_EQ(r[10].opcode, kOpOr);
    // The move into the temporary keeps the mask of the statement, so only x is written.
    EXPECT_EQ(r[11].dst.writeMask, kMaskX);
    EXPECT_EQ(r[11].suffixFlags, 0);
    EXPECT_EQ(r[12].opcode, kOpClamp);
    EXPECT_EQ(r[12].suffixFlags, kSuffixSsat);
    // Ties the pair together: the clamp has to read the very temporary the move wrote.
    EXPECT_EQ(r[12].src[0].variable, r[11].dst.variable);
  }
}

// Each refusal must give the right message, the right line and the exact token. Errors that
// concern a whole statement, such as PK4UB with a SHORT destination, are placed at its semicolon.
TEST(ArbStatements, RefusalsNameTheirTokenAndLine) {
  struct Case {
    ArbStage stage;
    const char* prelude;
    std::string body;
    std::string message;
    // Often longer than the token so that it picks one occurrence: in "ARL R0.x, R0.x;" the text
    // "R0.x," can only be the destination.
    std::string at;  // the text at the error position starts with this
  };
  const char* const V = kVertexPrelude;
  const char* const F = kFragmentPrelude;
  const char* const X = kExtendedVertexPrelude;
  // Several rows sit on a boundary. c[4] is one past the end of a four-element array, and
  // accessor[16] follows the accepted accessor[15]. 4294967295 is 2^32-1, which would turn into -1
  // in a signed 32-bit index, and 2147483648 is one more than such an integer can hold.
  const Case cases[] = {
      {vp, V, "MOV R0.zx, R1;", "invalid writemask order", "zx"},
      {vp, V, "MOV R0.xx, R1;", "invalid writemask order", "xx"},
      {fp, F, "MOV R0.xb, R1;", "invalid writemask components", "xb"},
      {vp, V, "MOV R0.xyzwx, R1;", "invalid writemask", "xyzwx"},
      {vp, V, "MOV R0.rg, R1;", "invalid component", "rg"},
      {vp, V, "MOV R0, R1.xyz;", "invalid swizzle suffix", "xyz"},
      {fp, F, "MOV R0, R1.xgba;", "invalid swizzle suffix", "xgba"},
      {vp, V, "RCP R0, R1.xy;", "invalid component", "xy"},
      {vp, V, "RCP R0, R1;", "unexpected token", ";"},
      {fp, F, "MOV R0 (R1), R1;", "invalid mask rule", "R1"},
      {vp, V, "MOV c, R0;", "invalid destination register type", "c, R0"},
      {vp, V, "MOV 1, R0;", "invalid destination register", "1, R0"},
      {vp, V, "MOV Q, R0;", "undefined variable", "Q"},
      {vp, V, "MOV R0, Q;", "undefined variable", "Q"},
      {vp, V, "MOV R0, ;", "invalid source register", ";"},
      {vp, V, "OUTPUT o = result.color; MOV R0, o;", "invalid source register type", "o;"},
      {vp, V, "MOV R0, c[4];", "invalid array index", "4]"},
      {vp, V, "MOV R0, c[4294967295];", "invalid array index", "4294967295"},
      {fp, F, "MOV R0, c[A0.x+2];", "invalid array addressing", "A0"},
      {vp, V, "MOV R0, c[A0.y];", "invalid address component", "y]"},
      {vp, V, "MOV R0, c[R1.x];", "invalid destination register type.  Expected address register.", "R1"},
      {vp, V, "MOV R0, c[B0.x];", "undefined variable", "B0"},
      {vp, V, "MOV R0, c[A0.x+];", "invalid relative offset", "]"},
      {vp, V, "MOV R0, c[A0.x+256];", "invalid relative offset", "256"},
      {vp, V, "MOV R0, c[A0.x-2147483648];", "invalid relative offset", "2147483648"},
      {vp, V, "ARL A0.y, R0.x;", "invalid destination write mask.  'x' is the only allowable address register mask",
       "y,"},
      {vp, V, "ARL A0., R0.x;", "invalid destination write mask", ", R0"},
      {vp, V, "ARL R0.x, R0.x;", "invalid destination register type.  Expected address register.", "R0.x,"},
      {vp, V, "ARL A0.x, R0;", "unexpected token", ";"},
      {vp, V, "SWZ R0, R1, x, y, 2, w;", "invalid extended swizzle selector", "2"},
      {fp, F, "SWZ R0, R1, x, g, 0, 1;", "invalid extended swizzle selector", "g"},
      {vp, V, "MOVQ R0, R1;", "unexpected token", "R0"},
      // Opcodes without a translation in the stage are refused at the opcode.
      {vp, V, "CMP R0, R1, R1, R1;", "invalid statement", "CMP"},
      {vp, V, "LRP R0, R1, R1, R1;", "invalid statement", "LRP"},
      {vp, V, "SCS R0, R1.x;", "invalid statement", "SCS"},
      {vp, V, "DDX R0, R1;", "invalid statement", "DDX"},
      {vp, V, "DDY R0, R1;", "invalid statement", "DDY"},
      {vp, X, "ISHL R0, R1, R1;", "invalid statement", "ISHL"},
      {vp, X, "XOR R0, R1, R1;", "invalid statement", "XOR"},
      {vp, X, "PK4UB R0, R1;", "invalid statement", "PK4UB"},
      {vp, X, "UP2US R0, R1.x;", "invalid statement", "UP2US"},
      {vp, X, "DIV R0, R1, R1;", "invalid statement", "DIV"},
      {vp, X, "DP2A R0, R1, R1, R1;", "invalid statement", "DP2A"},
      {vp, X, "X2D R0, R1, R1, R1;", "invalid statement", "X2D"},
      {vp, X, "RFL R0, R1, R1;", "invalid statement", "RFL"},
      {vp, X, "NRM R0, R1;", "invalid statement", "NRM"},
      {vp, X, "FTOU R0, R1;", "invalid statement", "FTOU"},
      {fp, F, "EXP R0, R1.x;", "invalid statement", "EXP"},
      {fp, F, "LOG R0, R1.x;", "invalid statement", "LOG"},
      {fp, F, "SSG R0, R1;", "invalid statement", "SSG"},
      {fp, F, "ARL A0.x, R0.x;", "invalid statement", "ARL"},
      {fp, F, "PUSHA A0;", "invalid statement", "PUSHA"},
      {vp, V, "KIL R0;", "invalid statement", "KIL"},
      {vp, V, "TXD R0, R1, R1, R1, texture[0], 2D;", "invalid statement", "TXD"},
      {vp, V, "SHORT TEMP h;", "invalid statement", "SHORT"},
      {vp, V, "2D;", "invalid statement", "2D"},
      // A gradient sample has no depth-compare form.
      {fp, F, "TXD R0, R1, R2, R1, texture[0], SHADOW2D;", "invalid texture target", "SHADOW2D"},
      {fp, F, "UAV_LOAD R0, R1, accessor[16], 2D;", "invalid accessor number", "16"},
      {fp, F, "UAV_LOAD R0, R1, accessor[x], 2D;", "invalid accessor number", "x]"},
      {fp, F, "UAV_LOAD R0, R1, acc[0], 2D;", "expect accessor", "acc"},
      {fp, F, "UAV_LOAD R0, R1, accessor[0], R1;", "invalid accessor target", "R1;"},
      {fp, F, "PK4UB H, R1;", "internal error", ";"},
      {fp, F, "UP4UB R0, H.x;", "internal error", ";"},
      {fp, F, "BRA;", "expected a label", ";"},
      {fp, F, "IF (EQ.x);", "invalid mask rule", "("},
      {fp, F, "REP;", "invalid rep parameter", ";"},
      {fp, F, "LOOP {1, x, 2};", "invalid loop parameter", "x"},
      {fp, F, "LOOP R0[0];", "invalid loop parameter", "R0"},
      {fp, F, "LOOP c[3];", "invalid loop parameter", "3]"},
      {fp, F, "LOOP nothing[0];", "undefined variable", "nothing"},
  };
  for (const Case& c : cases) {
    const Program p(c.stage, c.prelude, c.body);
    EXPECT_FALSE(p.ok) << c.body;
    // An exact match, so a second message in the log after the first would also fail the row.
    EXPECT_EQ(p.parser.Log(), "line 3: " + c.message) << c.body;
    EXPECT_TRUE(p.ErrorAt().starts_with(c.at)) << c.body << " -> at: " << p.ErrorAt();
  }
}

// A loop's bounds come from a literal element; out-of-range values have no
// integer reading and are refused rather than converted.
TEST(ArbStatements, LoopBoundsFromALiteralArray) {
  const Program ok(fp, kFragmentPrelude, "PARAM k[2] = { {3, 10, 2, 0}, {1e20, 0, 0, 0} }; LOOP k[0]; ENDLOOP;");
  ASSERT_TRUE(ok.ok) << ok.parser.Log();
  // The first two elements change places: {3, 10, 2} is recorded as 0xa, 0x3, 0x2. REP 4 and LOOP
  // {4, 0, 1} in the dump table give the same record for this reason.
  EXPECT_EQ(ok.Dump()[0], "LOOP {0xa,0x3,0x2,0}");
  // Same declaration, but the loop now uses the element with 1e20, far beyond the 32-bit range of
  // about 4.29e9.
  const Program bad(fp, kFragmentPrelude, "PARAM k[2] = { {3, 10, 2, 0}, {1e20, 0, 0, 0} }; LOOP k[1]; ENDLOOP;");
  EXPECT_EQ(bad.parser.Log(), "line 3: invalid loop parameter");
}

// Conflicting options get through the parser; CheckArbOptions refuses them afterwards, and only
// for fragment programs. The last row gives a vertex program both conflicts and expects
// acceptance.
TEST(ArbOptions, OneFogOptionAndOneHintInFragmentPrograms) {
  struct Case {
    ArbStage stage;
    std::string options;
    std::string log;  // empty: accepted
    // Expected oneFogOption after the check. It is true for the fragment rows with a single fog
    // option, even when the hint check then fails, and false for none, for two, or in the vertex
    // row.
    bool oneFog;
  };
  const Case cases[] = {
      {fp, "OPTION ARB_fog_exp; OPTION ARB_fog_linear;", "more than one fog option", false},
      {fp, "OPTION ARB_precision_hint_fastest; OPTION ARB_precision_hint_nicest;", "more than one precision hint option",
       false},
      // The fog check passes first.
      {fp, "OPTION ARB_fog_exp2; OPTION ARB_precision_hint_fastest; OPTION ARB_precision_hint_nicest;",
       "more than one precision hint option", true},
      {fp, "OPTION ARB_fog_exp2; OPTION ARB_precision_hint_nicest;", "", true},
      {vp, "OPTION ARB_fog_exp; OPTION ARB_fog_linear; OPTION ARB_precision_hint_fastest; "
           "OPTION ARB_precision_hint_nicest;", "", false},
  };
  for (const Case& c : cases) {
    Program p(c.stage, c.options, "");
    ASSERT_TRUE(p.ok) << p.parser.Log();
    // Has to come before the three checks below, which read what this call leaves in the parser.
    EXPECT_EQ(CheckArbOptions(p.parser), c.log.empty()) << c.options;
    EXPECT_EQ(p.parser.Log(), c.log.empty() ? "" : "line 4: " + c.log) << c.options;
    EXPECT_TRUE(p.ErrorAt().starts_with(c.log.empty() ? "" : "END")) << c.options;
    EXPECT_EQ(p.parser.State().oneFogOption, c.oneFog) << c.options;
  }
}

}  // namespace
}  // namespace orv::arb
