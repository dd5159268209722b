/*
 * Checks the ARB assembly compiler stage by feeding it short program texts and examining its
 * error, slot numbers, operand tables and per-program flags. Compiled does the common work in its
 * constructor: it builds limits and input, wraps the body in a header and END, parses, then
 * compiles only if the parse passed. Tests afterwards read the parser, which holds errors, records
 * and state, and the compiler, which holds slots and the finished program. Small generators such
 * as Temps and Literals produce bodies of a chosen size, so that a limit can be met exactly and
 * then passed by one. Most tests walk a table of cases and print the case's name on failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "arb/arb_compiler.h"
#include "arb/arb_parser.h"
#include "arb/arb_statements.h"
#include "arb/tests/arb_test_stages.h"

namespace orv::arb {
namespace {

using Word = ResourceLimits::Word;
// One limit word to overwrite before the program is built. The value is signed, so a case can pass
// a negative limit such as -5.
struct LimitChange {
  Word word;
  std::int32_t value;
};

// Parses and compiles `body` (the lines between header and END) with the
// stage's default limits, changed where asked.
struct Compiled {
  // Declaration order matters here: members are initialised in this order, and each later one is
  // built from earlier ones. The parser needs input and text, the compiler needs the parser, and
  // the two flags run the actual work last. Moving parsed or ok above the compiler would use
  // objects not yet constructed.
  ResourceLimits limits;
  ArbCompileInput input;
  std::string text;
  ArbParser parser;
  ArbCompiler compiler;
  // Kept apart from ok so that a test can tell a syntax failure from a refusal by the compiler:
  // parsed true with ok false means that Compile refused the program.
  bool parsed;
  bool ok;
  Compiled(ArbStage stage, const std::string& body, std::vector<LimitChange> changes = {}, bool generation0 = false)
      : limits(Limits(stage, changes)),
        input(TestCompileInput(stage, limits, generation0)),
        text(std::string(stage == vp ? "!!ARBvp1.0" : "!!ARBfp1.0") + "\n" + body + "\nEND\n"),
        parser(input, text),
        compiler(parser),
        parsed(parser.Parse()),
        ok(parsed && compiler.Compile()) {}
  // Fills both stages' defaults, since the setter takes both, and keeps the one asked for. It is
  // static because the constructor calls it to initialise the first member, and a test can also
  // use it without building a program.
  static ResourceLimits Limits(ArbStage stage, const std::vector<LimitChange>& changes) {
    ResourceLimits vertex{}, fragment{};
    SetResourceLimits(LimitValueSet::A, vertex, fragment);
    ResourceLimits chosen = stage == vp ? vertex : fragment;
    // Changes are applied in list order over the defaults, so if a word is named twice the last
    // value stands.
    for (const LimitChange& c : changes) chosen.words[c.word] = c.value;
    return chosen;
  }
  // The error's message, checked to sit on END when the parse passed.
  std::string Message() const {
    // An empty string means no error, so tables can write "" for a program that must be accepted.
    if (!parser.Error().Failed()) return "";
    // Only compile errors are tied to END; a parse error may point anywhere in the text. The check
    // is an EXPECT, so a wrong position is reported, with the whole program, and the message is
    // still returned.
    if (parsed) { EXPECT_EQ(text.substr(static_cast<std::size_t>(parser.Error().position), 3), "END") << text; }
    return parser.Error().message;
  }
  std::vector<std::string> Records() const {
    const ArbRecordPrinter printer(parser);
    std::vector<std::string> lines;
    for (const ArbInstruction& r : parser.Instructions().Records()) lines.push_back(printer.Format(r));
    return lines;
  }
};

// `count` declarations made by `make(i)`, one per line.
std::string Repeat(std::size_t count, const std::function<std::string(std::size_t)>& make) {
  // Every line ends in a newline, so another generator's output or an instruction can be appended
  // directly. A count of 0 gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += make(i) + "\n";
  return out;
}
std::string Temps(std::size_t n) {
  return Repeat(n, [](std::size_t i) { return "TEMP T" + std::to_string(i) + ";"; });
}
// One array over n environment parameters, so n must be at least 1: with 0 the upper bound n - 1
// would wrap round. For 3 it gives program.env[0..2]. No newline follows, so text appended to it
// must bring its own.
std::string EnvParams(std::size_t n) {
  return "PARAM p[" + std::to_string(n) + "] = { program.env[0.." + std::to_string(n - 1) + "] };";
}
// The values rise by one from base, so no two are equal and none can share a table entry. With
// base 100 they also stay clear of 0, 1 and 32, which extended programs add themselves.
std::string Literals(std::size_t n, float base) {
  return Repeat(n, [base](std::size_t i) {
    return "PARAM k" + std::to_string(i) + " = " + std::to_string(base + static_cast<float>(i)) + ";";
  });
}
constexpr const char* kFog = "OPTION ARB_fog_exp;\n";
constexpr const char* kNvVertex = "OPTION NV_vertex_program2;\n";
// Starts with a newline because it is appended to EnvParams, whose text ends without one.
constexpr const char* kWritePosition = "\nMOV result.position, vertex.position;";
// Fragment attributes in a fixed order: 16 texture coordinates, the two colours, then more.
std::string FragmentAttributes(std::size_t n) {
  // Four extras after the 16 coordinates make 20 the largest n this generator supports; a larger
  // one would index past the vector. The lambda below needs no capture because the vector is
  // static.
  static const std::vector<std::string> extra = {"fragment.color.primary", "fragment.color.secondary",
                                                 "fragment.fogcoord", "fragment.position"};
  return Repeat(n, [](std::size_t i) {
    // For example, i = 15 gives fragment.texcoord[15] and i = 16 gives extra[0], the primary
    // colour. Fog coordinate and position come last, so up to 18 attributes can be declared
    // without naming either.
    const std::string binding = i < 16 ? "fragment.texcoord[" + std::to_string(i) + "]" : extra[i - 16];
    return "ATTRIB a" + std::to_string(i) + " = " + binding + ";";
  });
}
std::string VertexResults(std::size_t n) {
  static const std::vector<std::string> fixed = {"position", "color.front.primary", "color.front.secondary",
                                                 "color.back.primary", "color.back.secondary", "fogcoord",
                                                 "pointsize"};
  return Repeat(n, [](std::size_t i) {
    // The seven fixed results come first, then texture coordinates from 0: i = 7 gives
    // texcoord[0], and the 21st result, i = 20, gives texcoord[13].
    const std::string binding = i < fixed.size() ? fixed[i] : "texcoord[" + std::to_string(i - fixed.size()) + "]";
    return "OUTPUT o" + std::to_string(i) + " = result." + binding + ";";
  });
}

// Each limit at its value is accepted and one more is refused, at END.
TEST(ArbCompiler, LimitsAtTheirEdge) {
  struct Case {
    const char* what;
    ArbStage stage;
    // Builds the body for a given count, so the same row serves for both the accepted size and the
    // refused one.
    std::function<std::string(std::size_t)> program;
    std::size_t accepted;  // program(accepted) passes, program(accepted + 1) fails
    std::string message;
    std::vector<LimitChange> limits;
    // Last and defaulted, so that only rows without the auxiliary temporary need to spell it out.
    bool generation0 = false;
  };
  // The temporary rows add up to 160. Fragment with fog is 158 declared, one for fog and one
  // auxiliary. The extended vertex row with addresses is 150 temporaries, 9 address registers and
  // the flow pass's spare. The last row shows a negative limit acting as zero: no temporary passes
  // and one fails, with generation 0 set so that the auxiliary one does not use up the limit
  // first.
  const Case cases[] = {
      // The auxiliary temporary counts: 159 declared plus it fill 160.
      {"fragment temporaries", fp, [](std::size_t n) { return Temps(n); }, 159, "too many temporaries", {}},
      // One fog option keeps one temporary.
      {"fragment temporaries, fog", fp, [](std::size_t n) { return kFog + Temps(n); }, 158, "too many temporaries", {}},
      {"fragment temporaries, generation 0", fp, [](std::size_t n) { return kFog + Temps(n); }, 159,
       "too many temporaries", {}, true},
      // Vertex limits add the internal temporaries: ten and the auxiliary one.
      {"vertex temporaries", vp, [](std::size_t n) { return Temps(n); }, 160, "too many temporaries", {}},
      // The flow pass's spare temporary is not internal: it takes one of the 160.
      {"vertex temporaries, extended", vp, [](std::size_t n) { return kNvVertex + Temps(n); }, 159,
       "too many temporaries", {}},
      // An extended program's address registers are temporaries.
      {"vertex address as temporary", vp,
       [](std::size_t n) { return kNvVertex + Temps(150) + Repeat(n, [](std::size_t i) { return "ADDRESS A" + std::to_string(i) + ";"; }); },
       9, "too many temporaries", {}},
      {"address registers", vp, [](std::size_t n) { return Repeat(n, [](std::size_t i) { return "ADDRESS A" + std::to_string(i) + ";"; }); },
       1, "too many address registers", {}},
      {"fragment attributes", fp, [](std::size_t n) { return FragmentAttributes(n); }, 18, "too many fragment attributes", {}},
      {"fragment attributes, fog", fp, [](std::size_t n) { return kFog + FragmentAttributes(n); }, 17,
       "too many fragment attributes", {}},
      // A limit word past the 256-bit free-parameter mask is held to it.
      {"parameters held to the mask", fp,
       [](std::size_t n) {
         // Each declaration names a different local parameter. Equal state shares a slot, so
         // repeating an index would add a declaration without using another parameter.
         return Repeat(n, [](std::size_t i) {
           return "PARAM q" + std::to_string(i) + " = program.local[" + std::to_string(i) + "];";
         });
       },
       256, "too many program parameters", {{ResourceLimits::kWordProgramParameters, 100000}}},
      // (Writing the position: otherwise its transform takes four parameters.)
      {"vertex parameters", vp,
       [](std::size_t n) {
         // The environment array stops at 256 elements, so the 257th parameter comes from
         // program.local instead. It is different state and therefore cannot share a slot with the
         // array.
         return EnvParams(std::min<std::size_t>(n, 256)) + (n > 256 ? "\nPARAM extra = program.local[0];" : "") +
                kWritePosition;
       },
       256, "too many program parameters", {}},
      {"fragment parameters, fog", fp,
       [](std::size_t n) {
         // With the fog option 254 parameters fit and 255 do not, so the option's own parameters
         // count against the same limit.
         return kFog + std::string("PARAM p[") + std::to_string(n) + "] = { program.local[0.." + std::to_string(n - 1) + "] };";
       },
       254, "too many program parameters", {}},
      // Literals fill the same table; distinct ones past it are refused.
      {"literals", vp, [](std::size_t n) { return Literals(n, 100) + kWritePosition; }, 256, "too many constants", {}},
      // The extended set's 0.0, 1.0 and 32.0 are literals too.
      {"literals, extended", vp, [](std::size_t n) { return kNvVertex + Literals(n, 100) + kWritePosition; }, 253,
       "too many constants", {}},
      {"vertex results", vp, [](std::size_t n) { return VertexResults(n); }, 20, "too many results???", {}},
      {"negative temporary limit", fp, [](std::size_t n) { return Temps(n); }, 0, "too many temporaries",
       {{ResourceLimits::kWordTemporaries, -5}}, true},
  };
  for (const Case& c : cases) {
    // Both programs use the same limits and flags and differ by one item only, so the refusal can
    // be put down to that item.
    const Compiled at(c.stage, c.program(c.accepted), c.limits, c.generation0);
    EXPECT_TRUE(at.ok) << c.what << ": " << at.parser.Log();
    const Compiled over(c.stage, c.program(c.accepted + 1), c.limits, c.generation0);
    EXPECT_FALSE(over.ok) << c.what;
    // Message also checks that the error sits on END, so this comparison covers the position as
    // well as the wording.
    EXPECT_EQ(over.Message(), c.message) << c.what;
  }
}

TEST(ArbCompiler, FragmentAttributeLimitHeldToItsTable) {
  // With the limit word at 1000 all 20 attributes pass, but the limit reported is the table's
  // size. Without that cap a large word would allow slots past the table.
  const Compiled p(fp, FragmentAttributes(20), {{ResourceLimits::kWordAttributes, 1000}});
  EXPECT_TRUE(p.ok) << p.parser.Log();
  EXPECT_EQ(p.compiler.AttributeLimit(), kArbAttributeSlots);
  // An empty body is enough here, because the parameter limit is read straight from the compiler.
  const Compiled q(fp, "", {{ResourceLimits::kWordProgramParameters, 100000}});
  EXPECT_EQ(q.compiler.ParameterLimit(), kArbParameterSlots);
}

// Slots, as whole dumps of small programs.
TEST(ArbCompiler, SlotDumps) {
  struct Case {
    const char* what;
    ArbStage stage;
    std::string body;
    std::string slots;
    // Generation 0 by default, which leaves out the auxiliary temporary and keeps the dumps down
    // to what each case is about.
    bool generation0 = true;
  };
  // In the first case both elements of a are the same light state and get c0, while b and the
  // direct read of program.env[3] share c1. In the second, a is read through A0.x and so takes c0
  // to c2 before x, although x is declared earlier; y is program.env[1], which a already holds in
  // c1, and x gets the next free slot, c3.
  const Case cases[] = {
      {"walk order; equal state shares a slot", vp,
       "TEMP R0, R1;\nPARAM a[2] = { state.light[0].ambient, state.light[0].ambient };\n"
       "PARAM b = program.env[3];\nMOV R0, a[1];\nADD R1, R0, program.env[3];\nMOV result.position, {1, 2, 3, 4};",
       "R0 temp r0\nR1 temp r1\na param 23.0 c0, 23.0 c0\nb param 63.3 c1\n$0 param 63.3 c1\n$1 output o0\n"
       "$2 param 80.0 c2\n"},
      {"relatively read arrays first and consecutive", vp,
       "ADDRESS A0;\nTEMP R0;\nPARAM x = program.env[7];\nPARAM a[3] = { program.env[0..2] };\n"
       "PARAM y = program.env[1];\nARL A0.x, R0.x;\nMOV R0, a[A0.x];",
       "A0 address a0\nR0 temp r0\nx param 63.7 c3\na param 63.0 c0, 63.1 c1, 63.2 c2\ny param 63.1 c1\n"},
      {"fragment results take no slot", fp, "TEMP R0;\nMOV result.color, fragment.color;",
       "R0 temp r0\n$0 output o31\n$1 attrib 10.0 v0\nindirections 0\n"},
      // The auxiliary temporary comes after the program's own variables.
      {"auxiliary temporary", vp, "TEMP R0;\nMOV R0, vertex.position;",
       "R0 temp r0\n$0 attrib 6.0 v0\n$1 temp r1\ninternals 7:r1\n", false},
      // Without a relative attribute read, an extended program's ATTRIB
      // still gets a slot of its own.
      {"extended ATTRIB without built-ins", vp,
       "OPTION NV_vertex_program2;\nATTRIB n = vertex.normal;\nTEMP R0;\nMOV R0, n;",
       // $0 is the flow pass's spare temporary.
       "n attrib 7.0 v0\nR0 temp r0\n$0 temp r1\n$1 temp r2\n$2 temp r3\n$3 temp r4\n$4 temp r5\n$5 temp r6\n"
       "$6 temp r7\n$7 temp r8\n$8 temp r9\n$9 temp r10\n$10 temp r11\n$11 param 80.0 c0\n$12 param 80.1 c1\n"
       "$13 param 80.2 c2\ninternals 0:r2 1:r3 2:r4 3:r5 4:r6 5:r7 6:r8 7:r9 8:r10 9:r11 10:c0 11:c1 12:c2\n"},
  };
  for (const Case& c : cases) {
    const Compiled p(c.stage, c.body, {}, c.generation0);
    // A failed compile ends the whole test here, since a dump of it would say nothing about slot
    // order.
    ASSERT_TRUE(p.ok) << c.what << ": " << p.parser.Log();
    EXPECT_EQ(p.compiler.DumpSlots(), c.slots) << c.what;
  }
}

TEST(ArbCompiler, RelativeArrayOfOneStateRefused) {
  // A relatively read array needs consecutive slots, one per element, while equal state shares a
  // single slot. These two elements cannot satisfy both rules. The same array read by a constant
  // index is accepted in SlotDumps.
  const std::string body =
      "ADDRESS A0;\nTEMP R0;\nPARAM a[2] = { state.light[0].ambient, state.light[0].ambient };\n"
      "ARL A0.x, R0.x;\nMOV R0, a[A0.x];";
  const Compiled p(vp, body);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.Message(), "multiple bindings of the same state in a relative addressed array");
  // Literals may repeat.
  const Compiled q(vp, "ADDRESS A0;\nTEMP R0;\nPARAM a[2] = { {1, 1, 1, 1}, 1 };\nARL A0.x, R0.x;\nMOV R0, a[A0.x];");
  EXPECT_TRUE(q.ok) << q.parser.Log();
}

TEST(ArbCompiler, FreeParameterMaskAndPositionFlag) {
  // Only a[2] is read, yet all three elements take slots, so three bits are cleared in the mask. A
  // set bit means free: slot 2 is taken and slot 3 is the first one left.
  const Compiled p(vp, "PARAM a[3] = { program.env[0..2] };\nMOV result.position, a[2];");
  ASSERT_TRUE(p.ok) << p.parser.Log();
  EXPECT_EQ(p.compiler.Program().FreeParameters().count(), kArbParameterSlots - 3);
  EXPECT_FALSE(p.compiler.Program().FreeParameters().test(2));
  EXPECT_TRUE(p.compiler.Program().FreeParameters().test(3));
  EXPECT_TRUE(p.compiler.VertexProgram()->PositionWritten());
  // Writing only the colour leaves the position flag clear.
  const Compiled q(vp, "MOV result.color, vertex.color;");
  EXPECT_FALSE(q.compiler.VertexProgram()->PositionWritten());
}

// Built-in attributes: slots 0-14; operands that have no built-in keep
// their variable and get slots after them.
TEST(ArbCompiler, BuiltinAttributeAliases) {
  // The relative read vertex.attrib[A0.x] is what brings in the built-ins; in SlotDumps an
  // extended program without one gives its named attribute an ordinary slot. Generation 0 keeps
  // the auxiliary temporary out.
  const Compiled p(vp,
                   "OPTION NV_vertex_program3;\nADDRESS A0;\nTEMP R0;\nATTRIB n = vertex.normal;\n"
                   "ARL A0.x, R0.x;\nADD R0, vertex.attrib[A0.x], n;\nMAD R0, vertex.attrib[15], vertex.texcoord[7], "
                   "vertex.texcoord[3];\nMOV R0, vertex.attrib[4];",
                   {}, true);
  ASSERT_TRUE(p.ok) << p.parser.Log();
  const std::vector<ArbVariable*>& builtins = p.compiler.BuiltinAttributes();
  ASSERT_EQ(builtins.size(), kArbBuiltinAttributes);
  // A built-in's position in the vector is also its slot number, which the checks below rely on
  // when they index the vector by slot.
  for (std::size_t slot = 0; slot < builtins.size(); ++slot) EXPECT_EQ(builtins[slot]->own.assigned, slot);
  const std::vector<ArbInstruction>& records = p.parser.Instructions().Records();
  // One record per source instruction, so records[1] is the ADD, records[2] the MAD and records[3]
  // the MOV.
  ASSERT_EQ(records.size(), 4u);
  // vertex.normal: slot 2; the named variable is skipped.
  EXPECT_EQ(records[1].src[1].variable, builtins[2]);
  // Its only use now points at the built-in, so the named variable no longer needs a slot of its
  // own.
  EXPECT_TRUE(p.parser.Variables().Find("n")->skipAllocation);
  // The relative read keeps its own variable, after the built-ins.
  EXPECT_NE(records[1].src[0].variable, nullptr);
  EXPECT_EQ(records[1].src[0].variable->own.code, kCodeVertexAttrib);
  EXPECT_GE(records[1].src[0].variable->own.assigned, kArbBuiltinAttributes);
  // attrib[15] and texcoord[7] have no built-in: unchanged, with slots;
  // texcoord[3] is slot 11, attrib[4] slot 4.
  for (std::size_t k = 0; k < 2; ++k) {
    // ASSERT rather than EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(records[2].src[k].variable, nullptr);
    EXPECT_FALSE(records[2].src[k].variable->skipAllocation);
    EXPECT_GE(records[2].src[k].variable->own.assigned, kArbBuiltinAttributes);
  }
  EXPECT_EQ(records[2].src[0].variable->own.index, 15u);
  EXPECT_EQ(records[2].src[2].variable, builtins[11]);
  EXPECT_EQ(records[3].src[0].variable, builtins[4]);
}

TEST(ArbCompiler, InternalOperands) {
  struct Case {
    const char* what;
    std::string options;
    bool generation0;
    // Number of internal operand entries expected to be in use: 13 is ten temporaries plus three
    // constants, and 1 is the auxiliary temporary alone.
    std::size_t filled;
  };
  const Case cases[] = {
      {"extended, generation 0", kNvVertex, true, 13},
      // The auxiliary temporary (made after the ten) replaces operand 7.
      {"extended", kNvVertex, false, 13},
      {"plain", "", false, 1},
      {"plain, generation 0", "", true, 0},
  };
  for (const Case& c : cases) {
    const Compiled p(vp, c.options + "MOV result.position, vertex.position;", {}, c.generation0);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.parser.Log();
    const auto& internals = p.compiler.Program().Internals();
    std::size_t filled = 0;
    // Adds one for each entry whose kind is set; the comparison's bool converts to 0 or 1.
    for (const ArbInternalOperandSlot& s : internals) filled += s.kind != kInternalKindNone;
    EXPECT_EQ(filled, c.filled) << c.what;
    const ArbVariable* auxiliary = p.compiler.Auxiliary();
    // The auxiliary temporary must exist exactly when the program is not generation 0, whether or
    // not it is extended.
    EXPECT_EQ(auxiliary != nullptr, !c.generation0) << c.what;
    if (auxiliary) {
      EXPECT_EQ(internals[kInternalAuxiliary], (ArbInternalOperandSlot{auxiliary->own.assigned, kInternalKindTemporary}))
          << c.what;
    }
    // Plain programs have no further entries to look at; the rest applies to the full set only.
    if (c.filled < 13) continue;
    // Ten distinct temporaries; 0.0, 1.0 and 32.0 in that order.
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(internals[i].kind, kInternalKindTemporary) << c.what;
      numbers.push_back(internals[i].number);
    }
    std::sort(numbers.begin(), numbers.end());
    // std::unique drops only neighbouring repeats, hence the sort first. It returns the end
    // iterator only if nothing was dropped. In the case with an auxiliary temporary this also
    // proves that its register differs from the other nine.
    EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end()) << c.what;
    const auto& constants = p.parser.Constants().Entries();
    const auto& parameters = p.compiler.Resources().parameters;
    const float expected[] = {0.0f, 1.0f, 32.0f};
    for (std::size_t k = 0; k < 3; ++k) {
      // The three constants sit in consecutive entries starting at kInternalZero, so k picks both
      // the entry and the expected value.
      const ArbInternalOperandSlot& s = internals[kInternalZero + k];
      EXPECT_EQ(s.kind, kInternalKindConstant) << c.what;
      ASSERT_LT(s.number, parameters.size()) << c.what;
      // Two lookups are needed: the operand's number is a parameter slot, and that slot's index
      // picks the entry in the constant table. The bounds check above must come first.
      EXPECT_EQ(constants[parameters[s.number].index][0], expected[k]) << c.what;
    }
  }
}

TEST(ArbCompiler, TextureUsage) {
  struct Case {
    const char* what;
    ArbStage stage;
    std::string body;
    std::string message;
    // Compared for fragment programs only, and not when the expected error is a target conflict.
    std::uint32_t indirections = 0;
    std::vector<LimitChange> limits = {};
  };
  const std::string temps = "TEMP R0, R1, R2;\n";
  // Used by the cases with TXD, TMS or BUF. The option has to stand before the declarations, and c
  // supplies the constant operands.
  const std::string sample = "OPTION ZEV_random_access_target;\nTEMP R0, R1, R2;\nPARAM c[4] = { program.local[0..3] };\n";
  // An indirection is counted when a texture read depends on earlier temporaries. In the dependent
  // read, the first TEX writes R0 and the second takes its coordinate from R0, giving 1; with the
  // limit at 0 that is refused. Resources are compared by number: buffer 0 is 16 + 0 and meets
  // texture unit 16, while buffer 3 is 19 and does not meet unit 3.
  const Case cases[] = {
      {"two targets on one unit", vp, temps + "TEX R0, R1, texture[0], 2D;\nTEX R2, R1, texture[0], 3D;",
       "multiple targets on texture context"},
      // A gradient read names its unit and target after three sources.
      {"gradient read and plain read", fp,
       sample + "TXD R0, R1, R2, c[1], texture[5], RECT;\nTEX R2, R1, texture[5], 2D;", "multiple targets on texture context"},
      {"one target twice", vp, temps + "TEX R0, R1, texture[0], 2D;\nTXP R2, R1, texture[0], 2D;", ""},
      {"first read from an attribute", fp, temps + "TEX R0, fragment.texcoord[0], texture[0], 2D;", "", 0},
      {"dependent read", fp,
       temps + "TEX R0, fragment.texcoord[0], texture[0], 2D;\nTEX R1, R0, texture[1], 2D;", "", 1},
      {"dependent read, no indirection allowed", fp,
       temps + "TEX R0, fragment.texcoord[0], texture[0], 2D;\nTEX R1, R0, texture[1], 2D;", "too many indirections",
       1, {{ResourceLimits::kWordTextureIndirections, 0}}},
      // A read into a temporary read since the last indirection starts one.
      {"destination read before", fp,
       temps + "MOV R2, R0;\nTEX R0, fragment.texcoord[0], texture[0], 2D;", "", 1},
      // KIL reads like a texture instruction but has no destination.
      {"KIL of a written temporary", fp, temps + "MOV R0, fragment.color;\nKIL R0;", "", 1},
      // Temporaries past the first 64 count as well.
      {"high temporary", fp,
       Temps(70) + "MOV T69, fragment.color;\nTEX T68, T69, texture[0], 2D;", "", 1},
      // The sample index's array element is no target.
      {"sample index is no target", fp,
       sample + "TMS R0, R1, texture[0], c[3].x;\nTEX R2, R1, texture[0], 2D;", ""},
      // Texture unit 16 + n, buffer n and vertex fetch unit n share resource 16 + n.
      {"texture unit 16 and buffer 0", fp, sample + "TEX R0, R1, texture[16], 2D;\nBUF R2, R1, buffer[0];",
       "multiple targets on texture context"},
      {"vertex fetch 2 and texture unit 18", vp, temps + "VSTEX R0, R1, texture[2], 2D;\nTEX R2, R1, texture[18], 2D;",
       "multiple targets on texture context"},
      {"buffer 3 and texture unit 3", fp, sample + "TEX R0, R1, texture[3], 2D;\nBUF R2, R1, buffer[3];", ""},
      // Units n and n + 16 share a sampler.
      {"texture units 3 and 19", fp, temps + "TEX R0, R1, texture[3], 2D;\nTEX R2, R1, texture[19], 2D;",
       "multiple targets on texture context"},
  };
  for (const Case& c : cases) {
    const Compiled p(c.stage, c.body, c.limits);
    // Only the parse is required to pass, since several cases expect the compiler to refuse the
    // program.
    ASSERT_TRUE(p.parsed) << c.what << ": " << p.parser.Log();
    EXPECT_EQ(p.Message(), c.message) << c.what;
    // The count is stored even when it is over the limit, so the refused case can still expect 1.
    if (c.stage == fp && (c.message.empty() || c.message == "too many indirections")) {
      EXPECT_EQ(p.parser.State().textureIndirections, c.indirections) << c.what;
    }
  }
}

TEST(ArbCompiler, TargetTablesReachTheProgram) {
  // Units 5 and 2 are used rather than 0, so a table filled at the wrong index would show.
  const Compiled p(fp, "OPTION ZEV_random_access_target;\nTEMP R0;\nTEX R0, R0, texture[5], CUBE;\nBUF R0, R0, buffer[2];\nKIL R0;");
  ASSERT_TRUE(p.ok) << p.parser.Log();
  EXPECT_EQ(p.compiler.Program().TextureTargets()[5], kTargetCube);
  EXPECT_EQ(p.compiler.Program().BufferKinds()[2], kArbBufferTarget);
  EXPECT_TRUE(p.parser.State().killUsed);
  EXPECT_TRUE(p.compiler.Program().Compiled());
}

// A caller's GL limits may name more units than the target tables hold.
TEST(ArbCompiler, UnitsPastTheTablesRefused) {
  // Assembled by hand because Compiled makes its input internally and offers no way to change the
  // GL limits. Raising imageUnits to 64 lets the parser accept unit 40, which leaves the refusal
  // to Compile.
  ResourceLimits limits = Compiled::Limits(fp, {});
  ArbCompileInput input = TestCompileInput(fp, limits, false);
  input.gl.imageUnits = 64;
  const std::string text = "!!ARBfp1.0\nTEMP R0;\nTEX R0, fragment.texcoord[0], texture[40], 2D;\nEND\n";
  ArbParser parser(input, text);
  ArbCompiler compiler(parser);
  ASSERT_TRUE(parser.Parse()) << parser.Log();
  EXPECT_FALSE(compiler.Compile());
  EXPECT_EQ(parser.Error().message, "invalid texture image unit number");
}

// The first failing stage ends the compile; option checks run before the
// resources, and a vertex program's options are inert.
TEST(ArbCompiler, StageOrder) {
  // The 200 temporaries would fail as well, so getting the fog message proves that options are
  // checked first.
  const Compiled options(fp, std::string("OPTION ARB_fog_exp;\nOPTION ARB_fog_linear;\n") + Temps(200));
  EXPECT_EQ(options.Message(), "more than one fog option");
  const Compiled inert(vp, "OPTION ARB_fog_exp;\nOPTION ARB_fog_linear;\nOPTION ARB_precision_hint_fastest;\n"
                           "OPTION ARB_precision_hint_nicest;\nOPTION ARB_draw_buffers;\nMOV result.position, vertex.position;");
  EXPECT_TRUE(inert.ok) << inert.parser.Log();
  // Resources fail before the texture check sees the two targets.
  const Compiled first(fp, Temps(170) + "TEX T0, T1, texture[0], 2D;\nTEX T2, T1, texture[0], 3D;");
  EXPECT_EQ(first.Message(), "too many temporaries");
  EXPECT_EQ(first.parser.Log(), "line " + std::to_string(2 + 170 + 2) + ": too many temporaries");
}

TEST(ArbCompiler, RunsOnceAfterAGoodParse) {
  Compiled p(vp, "MOV result.position, vertex.position;");
  ASSERT_TRUE(p.ok);
  // The constructor has already compiled this program. A second call returns false but records no
  // error, so a caller must keep the first result and cannot use the parser's error to explain
  // this one.
  EXPECT_FALSE(p.compiler.Compile());
  EXPECT_FALSE(p.parser.Error().Failed());
  Compiled bad(vp, "MOV result.position, nothing;");
  EXPECT_FALSE(bad.parsed);
  // The constructor skipped Compile after the failed parse, so this is the first call. It must
  // refuse by itself and leave the program not marked as compiled.
  EXPECT_FALSE(bad.compiler.Compile());
  EXPECT_FALSE(bad.compiler.Program().Compiled());
}

}  // namespace
}  // namespace orv::arb
