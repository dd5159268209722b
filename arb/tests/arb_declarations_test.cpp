/*
 * Checks how declarations in vertex and fragment programs become entries of the parser's variable
 * table, and how faulty ones are refused. ParseBody puts a stage header and END around a body,
 * parses it and carries the outcome away in a Parsed, with the whole table flattened into text so
 * that one string comparison covers names, kinds, bindings and aliases. Accepted programs are
 * compared by that dump, refused ones by log text and error position. The constant table and
 * AddBinding are also driven directly, with tiny capacities, to reach the full-table cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arb/arb_declarations.h"
#include "arb/arb_parser.h"
#include "arb/arb_variables.h"
#include "arb/tests/arb_test_stages.h"

namespace orv::arb {
namespace {

// Sets four words and leaves the rest zero. Tests vary the parameter count because it bounds both
// the declared size of a PARAM array and the number of distinct literal constants.
ResourceLimits Limits(std::int32_t parameters = 96) {
  ResourceLimits limits{};
  limits.words[ResourceLimits::kWordAttributes] = 16;
  limits.words[ResourceLimits::kWordProgramParameters] = parameters;
  limits.words[ResourceLimits::kWordLocalParameters] = 96;
  limits.words[ResourceLimits::kWordEnvironmentParameters] = 96;
  return limits;
}

// Both headers are 11 characters long with their newline; the position check of the refusal test
// relies on that.
std::string Header(ArbStage stage) { return stage == vp ? "!!ARBvp1.0\n" : "!!ARBfp1.0\n"; }

// Looked up by the enum's numeric value, so the order of the names must follow ArbBindingKind.
const char* KindName(ArbBindingKind kind) {
  static const char* const kNames[] = {"temp", "attrib", "param", "output", "address", "unbound"};
  return kNames[static_cast<unsigned>(kind)];
}

// code:index, "/sub" when set, "=assigned" for results.
std::string BindingText(const ArbBinding& b) {
  std::string s = std::to_string(b.code) + ":" + std::to_string(b.index);
  if (b.subIndex) s += "/" + std::to_string(b.subIndex);
  if (b.code == kCodeResult) s += "=" + std::to_string(b.assigned);
  return s;
}

// One line per named variable, then per alias.
std::string Dump(const ArbParser& parser) {
  const ArbVariableTable& table = parser.Variables();
  std::string out;
  for (const ArbVariable& v : table.Named()) {
    out += std::string(table.Name(v));
    if (v.isArray) out += "[" + std::to_string(v.arraySize) + "]";
    out += std::string(" ") + KindName(v.Kind());
    if (v.isShort) out += " short";
    if (v.skipAllocation) out += " skip";
    // An array keeps one binding per element, while any other variable has a single one in own.
    // Temps and addresses are printed without a binding.
    if (v.isArray) {
      for (const ArbBinding& b : v.elements) out += " " + BindingText(b);
    } else if (v.Kind() != ArbBindingKind::kTemp && v.Kind() != ArbBindingKind::kAddress) {
      out += " " + BindingText(v.own);
    }
    out += "\n";
  }
  // The target is printed as the table stores it, already resolved: after ALIAS x = a and ALIAS y
  // = x, both lines end in a.
  for (const ArbAlias& a : table.Aliases())
    out += std::string(table.Name(a)) + " -> " + (a.target ? std::string(table.Name(*a.target)) : "?") + "\n";
  return out;
}

struct Parsed {
  bool ok;
  std::string log;
  // Counted from the start of the whole program text, header included.
  std::int32_t position;
  std::string dump;
};

// The input holds only a pointer to the limits. A defaulted argument lives until the end of the
// full expression that makes the call, so it outlasts the local parser. The dump has to be built
// here too, because it reads the parser's own table.
Parsed ParseBody(ArbStage stage, const std::string& body, const ResourceLimits& limits = Limits()) {
  ArbCompileInput input;
  input.stage = stage;
  input.limits = &limits;
  ArbParser parser(input, Header(stage) + body + "\nEND\n");
  const bool ok = parser.Parse();
  return {ok, parser.Log(), parser.Error().position, Dump(parser)};
}

TEST(ArbDeclarations, VariableTableOfSmallPrograms) {
  struct Case {
    ArbStage stage;
    std::string body;
    std::string dump;
  };
  // Bindings print as code:index. In c[], the first and third vectors are equal and share constant
  // 0, and 5 takes constant 1, so the later -1.5 gets 80:2. A matrix fills one element per row by
  // stepping the code (47 to 50), a program.env range by stepping the index (2 to 4). The names
  // texture and vertex are each accepted here in one stage and refused in the other by the next
  // test.
  const Case cases[] = {
      {vp,
       "TEMP a, b;\nADDRESS A0, A1;\nALIAS x = a;\nALIAS y = x;\n"
       "PARAM c[] = { {1, 2, 3, 4}, 5, {1, 2, 3, 4} };\nPARAM m[4] = { state.matrix.mvp };\n"
       "PARAM e[] = { program.env[2..4] };\nPARAM one = -1.5;\nATTRIB n = vertex.normal;\n"
       "OUTPUT o = result.color.back.secondary;\nTEMP texture;",
       "a temp\nb temp\nA0 address\nA1 address\nc[3] param 80:0 80:1 80:0\nm[4] param 47:0 48:0 49:0 50:0\n"
       "e[3] param 63:2 63:3 63:4\none param 80:2\nn attrib 7:0\no output 82:0=4\ntexture temp\n"
       "x -> a\ny -> a\n"},
      {fp,
       "SHORT TEMP h, i;\nLONG TEMP l;\nSHORT OUTPUT oc = result.color;\nLONG OUTPUT od = result.depth;\n"
       "TEMP vertex;\nATTRIB t = fragment.texcoord[3];\nPARAM s[2] = { state.matrix.modelview[1].inverse.row[1..2] };",
       "h temp short\ni temp short\nl temp\noc output short 82:0=31\nod output 82:0=32\nvertex temp\n"
       "t attrib 11:3\ns[2] param 40:1/1 41:1/1\n"},
      // The built-in attribute variables stand in for a vertex ATTRIB of the extended set.
      {vp, "OPTION NV_vertex_program2;\nATTRIB p = vertex.position;", "p attrib skip 6:0\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseBody(c.stage, c.body);
    EXPECT_TRUE(p.ok) << c.body << "\n" << p.log;
    EXPECT_EQ(p.dump, c.dump) << c.body;
  }
}

TEST(ArbDeclarations, RefusalsNameTheirTokenAndLine) {
  struct Case {
    ArbStage stage;
    std::string body;  // after the header line, so the body's first line is line 2
    std::string log;
    std::int32_t position;  // in the body; -1 when not checked
  };
  // With the default limit of 96 parameters, c[97] is one too large, and 4294967295, which would
  // be -1 in a signed 32-bit integer, must be refused as well. A range counts each of its
  // elements: env[0..2] brings three bindings to an array of two.
  const Case cases[] = {
      {vp, "TEMP a;\nTEMP a;", "line 3: redeclared variable name", 13},
      {vp, "TEMP a, b;\nALIAS a = b;", "line 3: redeclared variable name", 17},
      {vp, "PARAM c = 1;\nALIAS x = c;\nOUTPUT x = result.position;", "line 4: redeclared variable name", 33},
      {vp, "TEMP result;", "line 2: reserved variable name", 5},
      {vp, "TEMP vertex;", "line 2: reserved variable name", 5},
      {fp, "TEMP texture;", "line 2: reserved variable name", 5},
      {fp, "ATTRIB fragment = fragment.color;", "line 2: reserved variable name", 7},
      {vp, "TEMP;", "line 2: internal error", 4},
      {vp, "TEMP a b;", "line 2: unexpected token", 7},
      {vp, "TEMP a,\n1;", "line 3: internal error", 8},
      {vp, "ALIAS 1 = a;", "line 2: invalid variable name", 6},
      {vp, "ALIAS x = nothing;", "line 2: undefined variable binding in alias", 10},
      {vp, "PARAM c[2] = { {1,2,3,4}, {5,6,7,8}, {9,9,9,9} };", "line 2: too many array initializers", -1},
      {vp, "PARAM c[3] = {\n{1,2,3,4} };", "line 3: array size and binding count mismatch", 25},
      {vp, "PARAM c[2] = { program.env[0..2] };", "line 2: too many array initializers", -1},
      {vp, "TEMP a;\nALIAS b = a;\nTEMP b;", "line 4: redeclared variable name", 26},
      {vp, "PARAM c[0] = { 1 };", "line 2: invalid parameter array size", 8},
      {vp, "PARAM c[97] = { 1 };", "line 2: invalid parameter array size", 8},
      {vp, "PARAM c[4294967295] = { 1 };", "line 2: invalid parameter array size", 8},
      {vp, "PARAM p = foo;", "line 2: invalid parameter binding", 10},
      {vp, "PARAM p = ;", "line 2: invalid parameter binding", 10},
      {vp, "PARAM p = vertex.position;", "line 2: invalid parameter binding", 10},
      {vp, "PARAM p;", "line 2: unexpected token", 7},
      {vp, "SHORT TEMP h;", "line 2: invalid statement", 0},
      {fp, "ADDRESS A0;", "line 2: internal error", 0},
      {fp, "SHORT PARAM p = 1;", "line 2: internal error", 6},
      {fp, "LONG h;", "line 2: internal error", 5},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseBody(c.stage, c.body);
    EXPECT_FALSE(p.ok) << c.body;
    EXPECT_EQ(p.log, c.log) << c.body;
    // Body offsets are shifted by the 11 header characters. In "TEMP a;\nTEMP a;" the second name
    // is at 8 + 5 = 13, so the parser reports 24.
    if (c.position >= 0) { EXPECT_EQ(p.position, c.position + 11) << c.body; }
  }
}

TEST(ArbDeclarations, LiteralConstantsAreSharedAndBounded) {
  const ResourceLimits two = Limits(2);
  // -0 and 0 are one constant; three distinct vectors overflow a table of two.
  EXPECT_TRUE(ParseBody(vp, "PARAM a = 0;\nPARAM b = -0.0;\nPARAM c = {0, 0, 0, 0};\nPARAM d = 1;", two).ok);
  const Parsed full = ParseBody(vp, "PARAM a = 0;\nPARAM b = 1;\nPARAM c = 2;", two);
  EXPECT_EQ(full.log, "line 4: too many constants");

  // The two NaN vectors take slots 0 and 1, the zero vector slot 2 and the ones slot 3, which
  // fills the table. A new vector then gets no index, but a repeated one is still found, so the
  // search must come before the capacity check.
  ArbConstantTable table(4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(table.Add({nan, 0, 0, 0}), 0u);
  EXPECT_EQ(table.Add({nan, 0, 0, 0}), 1u);  // a NaN equals nothing
  EXPECT_EQ(table.Add({0.f, 1, 2, 3}), 2u);
  EXPECT_EQ(table.Add({-0.f, 1, 2, 3}), 2u);
  EXPECT_EQ(table.Add({1, 1, 1, 1}), 3u);
  EXPECT_EQ(table.Add({2, 2, 2, 2}), std::nullopt);
  EXPECT_EQ(table.Add({1, 1, 1, 1}), 3u);
}

TEST(ArbDeclarations, ArraysHoldOnlyTheirBoundElements) {
  // A generous parameter limit must not be paid for by every open or
  // declared-size array before its initialisers are read.
  const ResourceLimits huge = Limits(1 << 30);
  const Parsed open = ParseBody(vp, "PARAM c[] = { 1, 2 };", huge);
  EXPECT_TRUE(open.ok) << open.log;
  EXPECT_EQ(open.dump, "c[2] param 80:0 80:1\n");
  EXPECT_EQ(ParseBody(vp, "PARAM c[1000000000] = { 1 };", huge).log,
            "line 2: array size and binding count mismatch");
}

TEST(ArbDeclarations, BindingTableSharesEqualBindings) {
  ArbScanner scanner("x", false);
  std::vector<ArbBinding> table;
  ArbBinding env{.kind = ArbBindingKind::kParam, .code = kCodeProgramEnv, .index = 3};
  ArbBinding env2 = env;
  env2.index = 4;
  ArbBinding sameEnv = env;
  sameEnv.inIndexedArray = true;  // not part of the comparison
  EXPECT_EQ(AddBinding(scanner, table, 2, "too many program parameters", env), 0);
  EXPECT_EQ(AddBinding(scanner, table, 2, "too many program parameters", env2), 1);
  // The table already holds its two entries here; an equal binding must still be found and return
  // slot 0 instead of an error.
  EXPECT_EQ(AddBinding(scanner, table, 2, "too many program parameters", sameEnv), 0);
  EXPECT_EQ(sameEnv.assigned, 0u);
  // AddBinding writes the slot into the caller's binding as well as into the stored copy.
  EXPECT_EQ(env2.assigned, 1u);
  EXPECT_EQ(table[1].assigned, 1u);
  EXPECT_FALSE(scanner.Failed());
  ArbBinding third = env;
  third.index = 9;
  // A refused binding returns -1, puts the message into the scanner and leaves the table at its
  // old size.
  EXPECT_EQ(AddBinding(scanner, table, 2, "too many program parameters", third), -1);
  EXPECT_EQ(scanner.Error().message, "too many program parameters");
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace orv::arb
