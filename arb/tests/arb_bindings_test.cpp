/*
 * Runs the binding rules on short texts and checks the values they list, the error they record and
 * the token they stop on. The Bound helper prepares limits, switches, options and fake tables,
 * picks a rule by the first word of the text and runs it in its constructor; the tests then read
 * its members. Rules that return a number or an offset are called directly with a context built in
 * the test. Binding codes and result indices stand as plain numbers in the case tables, so
 * renumbering them means changing the tables as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arb/arb_bindings.h"

namespace orv::arb {
namespace {

using K = ArbTokenKind;
constexpr auto kV = ArbStage::kVertex;
constexpr auto kF = ArbStage::kFragment;

// Names A0 (address), R0 (another kind); constants kept in order, deduplicated.
class FakeTables final : public ArbBindingTables {
 public:
  // A name other than these two gets the default result, which the rules turn into "undefined
  // variable"; the relative-index refusals use A1 for that.
  ArbAddressVariable LookupAddress(std::string_view name) override {
    if (name == "A0") return {ArbAddressLookup::kAddress, Address()};
    if (name == "R0") return {ArbAddressLookup::kNotAddress, reinterpret_cast<ArbVariable*>(&other)};
    return {};
  }
  // Works like the real constant table but without a limit, so the tests here cannot reach "too
  // many constants".
  std::uint32_t AddConstant(const ArbVector4& v) override {
    for (std::uint32_t i = 0; i < constants.size(); ++i)
      if (constants[i] == v) return i;
    constants.push_back(v);
    return static_cast<std::uint32_t>(constants.size() - 1);
  }
  // The rules only carry the variable's pointer; these stand for records.
  ArbVariable* Address() { return reinterpret_cast<ArbVariable*>(&address); }
  // Two separate objects, so that the two pointers differ. They may be compared but never followed
  // as an ArbVariable.
  int address = 0, other = 0;
  std::vector<ArbVector4> constants;
};

// The values are single bits, so a case can combine several setups and the helpers test each one
// with `&`.
enum Setup : unsigned {
  kPlain = 0,
  kExtended = 1,
  kInternal = 2,        // the internal-bindings switch
  kDrawBuffers = 4,
  kShadow = 8,
  kInvariant = 16,
};

// Runs the rule the text's first word selects on "text ;".
struct Bound {
  // The added " ;" gives the rule a token to stop on, which is what Clean checks. `several` stands
  // for an array that can take more than one binding and reaches only the state and program
  // parameter rules.
  Bound(std::string text, ArbStage stage, unsigned setup = kPlain, bool several = false)
      : scanner(text + " ;", false) {
    SetResourceLimits(LimitValueSet::A, vertex, fragment);
    input.stage = stage;
    // Points at a member of this object, so a Bound must not be copied or moved.
    input.limits = stage == kV ? &vertex : &fragment;
    input.switches.internalBindings = setup & kInternal;
    // The internal switch raises the limit to 40: attribute 39 is then accepted and 40 refused.
    // Without it the limit comes from the resource words, and the refusals below expect 15 to be
    // the last valid number.
    state.attributeLimit = setup & kInternal ? 40 : static_cast<std::uint32_t>(vertex.words[ResourceLimits::kWordAttributes]);
    ArbOptionFlags& o = scanner.Options();
    o.extended = setup & kExtended;
    o.set[static_cast<unsigned>(ArbOption::kArbDrawBuffers)] = setup & kDrawBuffers;
    o.set[static_cast<unsigned>(ArbOption::kFragmentProgramShadow)] = setup & kShadow;
    o.set[static_cast<unsigned>(ArbOption::kPositionInvariant)] = setup & kInvariant;
    // The rules start from the current token, so the first one has to be loaded before the context
    // is used.
    scanner.NextToken();
    ArbBindingContext ctx{scanner, input, state, tables};
    const std::string_view first = scanner.TokenText();
    if (first == "state") ParseStateBinding(ctx, list, several);
    else if (first == "program") ParseProgramParameterBinding(ctx, list, several);
    else if (first == "vertex" || first == "fragment") ParseAttribBinding(ctx, list);
    else if (first == "result") ParseResultBinding(ctx, list);
    else ParseConstantBinding(ctx, list);
  }
  // No error, and the rule stopped on the ";" after the binding.
  bool Clean() const { return !scanner.Failed() && scanner.Kind() == K::kSemicolon; }
  // at() throws when the rule listed nothing, so such a case fails the test instead of reading
  // past the list.
  const ArbBindingValue& One() const { return list.values.at(0); }

  ResourceLimits vertex{}, fragment{};
  ArbCompileInput input;
  ArbParseState state;
  FakeTables tables;
  ArbScanner scanner;
  ArbBindingList list;
};

// A refusal checked by message only. Cases that also fix the error position have their own table
// in the refusals test.
struct Refusal {
  const char* text;
  ArbStage stage;
  unsigned setup;
  const char* message;
};
// Each text is refused with its message, and nothing after it is read.
void ExpectRefusals(std::initializer_list<Refusal> refusals) {
  for (const Refusal& c : refusals) {
    Bound r(c.text, c.stage, c.setup);
    EXPECT_EQ(r.scanner.Error().message, c.message) << c.text;
    EXPECT_EQ(r.scanner.Kind(), K::kEndOfText) << c.text;
  }
}

// For accepted parameters the test compares code, index and sub-index. The index holds the number
// in brackets, or the face where there is no number; the sub-index tells variants apart.
TEST(ArbBindings, ParameterFamiliesGiveTheirCodesIndicesAndVariants) {
  struct Case {
    const char* text;
    ArbStage stage;
    unsigned setup;
    bool several;
    std::vector<std::array<std::uint32_t, 3>> elements;  // code, index, sub-index
  };
  // Matrix rows have consecutive codes: modelview starts at 39, so row[1] is 40 and
  // modelview[1].row[3] is 42 with index 1. Sub-index 1 is the inverse, 2 the transpose, 3 both
  // and 0 the plain matrix. A back face sets index 1 for the material, but sub-index 1 for
  // lightprod[2], whose index already holds the light. For texgen the sub-index is the coordinate,
  // 0 for s up to 3 for q.
  const Case cases[] = {
      {"state.matrix.mvp", kV, kPlain, true, {{47, 0, 0}, {48, 0, 0}, {49, 0, 0}, {50, 0, 0}}},
      {"state.matrix.modelview.row[1]", kV, kPlain, false, {{40, 0, 0}}},
      {"state.matrix.modelview[1].row[3]", kF, kPlain, false, {{42, 1, 0}}},
      {"state.matrix.projection.inverse.row[1..2]", kV, kPlain, true, {{44, 0, 1}, {45, 0, 1}}},
      {"state.matrix.texture[3].invtrans", kF, kPlain, true, {{51, 3, 3}, {52, 3, 3}, {53, 3, 3}, {54, 3, 3}}},
      {"state.matrix.texture.transpose.row[0]", kV, kPlain, false, {{51, 0, 2}}},
      {"state.matrix.program[31].row[2]", kV, kPlain, false, {{61, 31, 0}}},
      {"program.env[2..4]", kV, kPlain, true, {{63, 2, 0}, {63, 3, 0}, {63, 4, 0}}},
      {"program.local[511]", kF, kPlain, false, {{64, 511, 0}}},
      {"state.light[7].spot.direction", kV, kPlain, false, {{28, 7, 0}}},
      {"state.light[0].half", kF, kPlain, false, {{29, 0, 0}}},
      {"state.lightmodel.ambient", kV, kPlain, false, {{30, 0, 0}}},
      {"state.lightmodel.back.scenecolor", kF, kPlain, false, {{31, 1, 0}}},
      {"state.lightprod[2].back.specular", kV, kPlain, false, {{34, 2, 1}}},
      {"state.lightprod[1].diffuse", kV, kPlain, false, {{33, 1, 0}}},
      {"state.material.back.shininess", kV, kPlain, false, {{22, 1, 0}}},
      {"state.material.emission", kF, kPlain, false, {{21, 0, 0}}},
      {"state.fog.params", kF, kPlain, false, {{36, 0, 0}}},
      {"state.point.attenuation", kV, kPlain, false, {{9, 0, 0}}},
      {"state.clip[5].plane", kV, kPlain, false, {{65, 5, 0}}},
      {"state.texgen[15].object.q", kV, kPlain, false, {{67, 15, 3}}},
      {"state.texgen.eye.s", kV, kPlain, false, {{66, 0, 0}}},
      {"state.depth.range", kF, kPlain, false, {{37, 0, 0}}},
      {"state.texenv[31].color", kF, kPlain, false, {{38, 31, 0}}},
      {"state.texenv.color", kF, kPlain, false, {{38, 0, 0}}},
      {"state.tuln.attrib.color", kF, kInternal, false, {{79, 0, 0}}},
      {"state.tuln.fog", kV, kInternal, false, {{68, 0, 0}}},
      {"state.tuln.light[3].modelview.half", kV, kInternal, false, {{78, 3, 0}}},
      {"state.tuln.light[3].spot.direction", kV, kInternal, false, {{76, 3, 0}}},
      {"state.tuln.light[1].direction", kF, kInternal, false, {{72, 1, 0}}},
      {"state.tuln.uber.texgen", kV, kInternal, false, {{85, 0, 0}}},
      {"state.tuln.texenv[4].bumpRotMatrix", kF, kInternal, false, {{70, 4, 0}}},
      {"state.tuln.position.offset", kF, kInternal, false, {{75, 0, 0}}},
      {"state.tuln.viewport", kF, kInternal, false, {{73, 0, 0}}},
  };
  for (const Case& c : cases) {
    // `several` lets a whole matrix or a range through: state.matrix.mvp gives four values and
    // program.env[2..4] gives three.
    Bound r(c.text, c.stage, c.setup, c.several);
    EXPECT_TRUE(r.Clean()) << c.text << ": " << r.scanner.Error().message;
    // An assertion and not an expectation, because the loop below indexes the list by the expected
    // length.
    ASSERT_EQ(r.list.values.size(), c.elements.size()) << c.text;
    for (std::size_t i = 0; i < c.elements.size(); ++i) {
      const ArbBindingValue& v = r.list.values[i];
      EXPECT_EQ(v.kind, ArbBindingKind::kParam) << c.text;
      EXPECT_EQ((std::array<std::uint32_t, 3>{v.code, v.index, v.subIndex}), c.elements[i]) << c.text << " #" << i;
    }
  }
}

// The position is the offset, counted from 0, of the token the rule objects to. In
// "state.light[8].ambient" the 8 is at offset 12.
TEST(ArbBindings, RefusalsNameTheRuleAndStopAtTheOffendingToken) {
  struct Case {
    const char* text;
    ArbStage stage;
    unsigned setup;
    const char* message;
    std::int32_t position;
  };
  // When something is missing, the position is that of the token found in its place: for
  // "state.matrix.mvp" without a row it is 17, the added semicolon after the space. In row[0..3]
  // without an array the rule has taken row 0 and stops at the "..", offset 22.
  const Case cases[] = {
      {"state.light[8].ambient", kV, kPlain, "invalid light number", 12},
      // Indices read unsigned: the largest integer is past every limit.
      {"state.light[4294967295].ambient", kV, kPlain, "invalid light number", 12},
      {"state.lightprod[4294967295].ambient", kF, kPlain, "invalid light number", 16},
      {"program.local[4294967295]", kV, kPlain, "invalid program local parameter number", 14},
      {"program.env[256]", kF, kPlain, "invalid program environment parameter number", 12},
      {"program.global[0]", kV, kPlain, "invalid program parameter type", 8},
      {"state.clip[6].plane", kV, kPlain, "invalid clip plane", 11},
      {"state.clip[0].normal", kV, kPlain, "unexpected clip plane property", 14},
      {"state.clip[0].plane", kF, kPlain, "invalid state binding", 6},
      {"state.texenv[4294967295].color", kF, kPlain, "invalid legacy texture unit", 13},
      {"state.texenv.colour", kF, kPlain, "invalid texenv property", 13},
      {"state.texgen.eye.x", kV, kPlain, "invalid texcoord type:  expected 's', 't', 'r',or 'q'", 17},
      {"state.texgen.eye.(", kV, kPlain, "invalid texcoord type:  expected 's', 't', 'r', or 'q'", 17},
      {"state.texgen.normal.s", kV, kPlain, "invalid texgen type:  expected 'eye' or 'object'", 13},
      {"state.texgen[16].eye.s", kV, kPlain, "invalid texture coordinate", 13},
      {"state.fog.density", kV, kPlain, "invalid fog property", 10},
      {"state.light[0].spot.cutoff", kV, kPlain, "invalid spot light property", 20},
      {"state.light[0].glow", kV, kPlain, "invalid light property", 15},
      {"state.lightmodel.front.ambient", kV, kPlain, "invalid light model property", 23},
      {"state.lightprod[0].front.half", kV, kPlain, "invalid light product property", 25},
      {"state.material.front.back.ambient", kV, kPlain, "invalid material property", 21},
      {"state.point.radius", kV, kPlain, "invalid point state:  expected 'size' or 'attenuation'", 12},
      {"state.depth.near", kF, kPlain, "invalid depth property", 12},
      {"state.depth.range", kV, kPlain, "invalid state binding", 6},
      {"state.(", kV, kPlain, "invalid state binding", 6},
      {"state.tuln.fog", kV, kPlain, "invalid state binding", 6},
      {"state.tuln.viewport", kV, kInternal, "invalid tuln property", 11},
      {"state.tuln.uber.shading", kV, kInternal, "invalid tuln uber property", 16},
      {"state.tuln.light[0].modelview.spot", kV, kInternal, "invalid tuln light property", 30},
      {"state.tuln.light[0].spot.direction", kF, kInternal, "invalid tuln light property", 20},
      {"state.tuln.texenv[32].scale", kF, kInternal, "invalid legacy texture unit", 18},
      {"state.tuln.(", kF, kInternal, "invalid tuln property", 11},
      {"state.matrix.modelview[1].row[0]", kV, kPlain, "invalid modelview matrix number", 23},
      {"state.matrix.modelview[32].row[0]", kF, kPlain, "invalid modelview matrix number", 23},
      {"state.matrix.palette[0].row[0]", kF, kPlain, "invalid palette matrix number", 20},
      {"state.matrix.palette[0].row[0]", kV, kPlain, "invalid matrix property", 13},
      {"state.matrix.program[32].row[0]", kV, kPlain, "invalid program matrix number", 21},
      {"state.matrix.view.row[0]", kV, kPlain, "invalid matrix property", 13},
      {"state.matrix.mvp.row[4]", kV, kPlain, "invalid matrix row number", 21},
      {"state.matrix.mvp.col[0]", kV, kPlain, "invalid matrix row selector", 17},
      {"state.matrix.mvp.(", kV, kPlain, "invalid matrix modifier", 17},
      {"state.matrix.mvp", kV, kPlain, "missing matrix row selector", 17},
      {"state.matrix.mvp.row[0..3]", kV, kPlain, "unexpected token", 22},  // a range needs an array
      {"state.matrix.texture[A0.x].row[0]", kV, kExtended, "invalid texture coordinate", 21},
      {"state.texgen[A0.x].eye.s", kV, kExtended, "invalid texture coordinate", 13},
  };
  for (const Case& c : cases) {
    Bound r(c.text, c.stage, c.setup);
    EXPECT_EQ(r.scanner.Error().message, c.message) << c.text;
    EXPECT_EQ(r.scanner.Error().position, c.position) << c.text;
    // After an error the scanner reports the end of the text, so a caller's loop over tokens ends
    // by itself.
    EXPECT_EQ(r.scanner.Kind(), K::kEndOfText) << c.text;
  }
  // Ranges, where an array allows them.
  Bound rows("state.matrix.mvp.row[3..1]", kV, kPlain, true);
  // These two use several = true; otherwise the ".." would be refused as an unexpected token
  // before the bounds were compared.
  EXPECT_EQ(rows.scanner.Error().message, "invalid matrix row range");
  Bound env("program.env[4..2]", kV, kPlain, true);
  EXPECT_EQ(env.scanner.Error().message, "invalid program parameter range");
  // Offset 16 is the closing bracket, so the range is judged once its last number has been read,
  // not at the 2.
  EXPECT_EQ(env.scanner.Error().position, 16);
}

// A vector in braces is filled up from (0, 0, 0, 1), so {1, 2} becomes {1, 2, 0, 1} and earns a
// warning. A number without braces goes to all four components and earns none.
TEST(ArbBindings, ConstantsFillMissingComponentsWithAWarning) {
  struct Case {
    const char* text;
    ArbVector4 value;
    bool warning;
  };
  // The last three cases are about range. 4294967296 does not fit 32 unsigned bits and must arrive
  // as a float; 1e400 is too large even for a double, and -1e300 only for a float, yet both end as
  // infinity with the right sign.
  const Case cases[] = {
      {"{1, 2}", {1, 2, 0, 1}, true},
      {"{-1}", {-1, 0, 0, 1}, true},
      {"{1, +2, -3}", {1, 2, -3, 1}, true},
      {"{1, 2, 3, 4}", {1, 2, 3, 4}, false},
      {"-1.5", {-1.5f, -1.5f, -1.5f, -1.5f}, false},
      {"4294967296", {4294967296.0f, 4294967296.0f, 4294967296.0f, 4294967296.0f}, false},
      {"1e400", {HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF}, false},
      {"-1e300", {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF}, false},
  };
  for (const Case& c : cases) {
    Bound r(c.text, kV);
    EXPECT_TRUE(r.Clean()) << c.text << ": " << r.scanner.Error().message;
    // Each Bound has new tables, so the single constant is entry 0, which is also the index
    // expected from the binding.
    ASSERT_EQ(r.tables.constants.size(), 1u) << c.text;
    EXPECT_EQ(r.tables.constants[0], c.value) << c.text;
    EXPECT_EQ(r.One().code, kCodeLiteral);
    EXPECT_EQ(r.One().index, 0u);
    const ArbError& e = r.scanner.Error();
    // The warning sits in the same record as errors. The message can thus be filled while Clean
    // still holds, so code must ask Failed and not look for an empty message.
    EXPECT_EQ(e.message.empty(), !c.warning) << c.text;
    if (c.warning) {
      EXPECT_EQ(e.message, "warning: <paramConstVector> rule match where parser is supplying some default component(s)");
      EXPECT_EQ(e.line, 1);
    }
  }
  // No component, too many, a missing comma, a sign without a number and a doubled sign. The list
  // must stay empty, so a refused constant never leaves a half-made binding behind.
  for (const char* bad : {"{}", "{1, 2, 3, 4, 5}", "{1 2}", "+x", "--1"}) {
    Bound r(bad, kF);
    EXPECT_TRUE(r.scanner.Failed()) << bad;
    EXPECT_TRUE(r.list.values.empty()) << bad;
  }
  // A later error replaces the warning.
  Bound r("{1}", kV);
  r.scanner.Fail("unexpected token");
  EXPECT_EQ(r.scanner.Error().message, "unexpected token");
}

// Attributes are told apart by code and index. Results share the code 82 and are told apart by the
// result index, which runs on from the vertex results into the fragment ones.
TEST(ArbBindings, AttributesAndResults) {
  struct Case {
    const char* text;
    ArbStage stage;
    unsigned setup;
    ArbBindingKind kind;
    std::uint32_t code;
    std::uint32_t index;   // attribute index, draw buffer
    std::uint32_t result;  // result index
  };
  const auto A = ArbBindingKind::kAttrib;
  const auto O = ArbBindingKind::kOutput;
  // Indexed results add their number to a base: texcoord starts at 7, so texcoord[15] is 22, and
  // clip starts at 23, so clip[7] is 30. Fragment colour is 31 for any draw buffer; the buffer
  // goes into the index, as in color[7] with index 7 and result 31. Front and plain colours share
  // 1 and 2, while the back ones are 3 and 4.
  const Case cases[] = {
      {"vertex.attrib[15]", kV, kPlain, A, 2, 15, 0},
      {"vertex.attrib[39]", kV, kInternal, A, 2, 39, 0},
      {"vertex.color.secondary", kV, kPlain, A, 3, 1, 0},
      {"vertex.color", kV, kPlain, A, 3, 0, 0},
      {"vertex.texcoord[15]", kV, kPlain, A, 4, 15, 0},
      {"vertex.texcoord", kV, kPlain, A, 4, 0, 0},
      {"vertex.fogcoord", kV, kPlain, A, 5, 0, 0},
      {"vertex.position", kV, kPlain, A, 6, 0, 0},
      {"vertex.normal", kV, kPlain, A, 7, 0, 0},
      {"fragment.color.primary", kF, kPlain, A, 10, 0, 0},
      {"fragment.texcoord[2]", kF, kPlain, A, 11, 2, 0},
      {"fragment.fogcoord", kF, kPlain, A, 12, 0, 0},
      {"fragment.position", kF, kPlain, A, 13, 0, 0},
      {"fragment.stuffedcoord", kF, kPlain, A, 14, 0, 0},
      {"fragment.pointcoord", kF, kPlain, A, 15, 0, 0},
      {"fragment.primcoord", kF, kPlain, A, 16, 0, 0},
      {"fragment.facing", kF, kPlain, A, 17, 0, 0},
      {"result.position", kV, kPlain, O, 82, 0, 0},
      {"result.color", kV, kPlain, O, 82, 0, 1},
      {"result.color.primary", kV, kPlain, O, 82, 0, 1},
      {"result.color.secondary", kV, kPlain, O, 82, 0, 2},
      {"result.color.front", kV, kPlain, O, 82, 0, 1},
      {"result.color.front.secondary", kV, kPlain, O, 82, 0, 2},
      {"result.color.back", kV, kPlain, O, 82, 0, 3},
      {"result.color.back.primary", kV, kPlain, O, 82, 0, 3},
      {"result.color.back.secondary", kV, kPlain, O, 82, 0, 4},
      {"result.fogcoord", kV, kPlain, O, 82, 0, 5},
      {"result.pointsize", kV, kPlain, O, 82, 0, 6},
      {"result.texcoord", kV, kPlain, O, 82, 0, 7},
      {"result.texcoord[15]", kV, kPlain, O, 82, 0, 22},
      {"result.clip[0]", kV, kPlain, O, 82, 0, 23},
      {"result.clip[7]", kV, kPlain, O, 82, 0, 30},
      {"result.color", kF, kPlain, O, 82, 0, 31},
      {"result.color[7]", kF, kDrawBuffers, O, 82, 7, 31},
      {"result.depth", kF, kPlain, O, 82, 0, 32},
      {"result.tuln_stencil", kF, kInternal, O, 82, 0, 33},
  };
  for (const Case& c : cases) {
    Bound r(c.text, c.stage, c.setup);
    EXPECT_TRUE(r.Clean()) << c.text << ": " << r.scanner.Error().message;
    ASSERT_EQ(r.list.values.size(), 1u) << c.text;
    EXPECT_EQ(r.One().kind, c.kind) << c.text;
    EXPECT_EQ(r.One().code, c.code) << c.text;
    EXPECT_EQ(r.One().index, c.index) << c.text;
    EXPECT_EQ(r.One().result, c.result) << c.text;
    // Plain numbers in brackets must not set the flag, since FindBinding compares it and would
    // treat the binding as a different one.
    EXPECT_FALSE(r.One().relative) << c.text;
  }

  // Messages are matched to the byte, including the newline that ends the attribute message. Its
  // upper bound follows the limit in force, 15 or 39, and the refused number is printed unsigned.
  ExpectRefusals({
      {"vertex.attrib[16]", kV, kPlain, "invalid vertex attrib number 16.  Must be in the range 0 to 15\n"},
      {"vertex.attrib[4294967295]", kV, kPlain,
       "invalid vertex attrib number 4294967295.  Must be in the range 0 to 15\n"},
      {"vertex.attrib[40]", kV, kInternal, "invalid vertex attrib number 40.  Must be in the range 0 to 39\n"},
      {"vertex.weight", kV, kPlain, "invalid vertex attribute binding item"},
      {"vertex.color.(", kV, kPlain, "invalid color type"},
      {"vertex.texcoord[16]", kV, kPlain, "invalid texture coordinate"},
      {"fragment.texcoord[4294967295]", kF, kPlain, "invalid texture coordinate"},
      {"fragment.normal", kF, kPlain, "invalid fragment attribute binding item"},
      {"result.position", kV, kInvariant, "result.position bound when ARB_position_invariant is specified"},
      {"result.texcoord[4294967295]", kV, kPlain, "invalid texture coordinate"},
      {"result.clip[8]", kV, kPlain, "invalid texture coordinate"},
      {"result.clip", kV, kPlain, "need designate clip distance index"},
      {"result.clip[A0.x]", kV, kExtended, "invalid texture coordinate"},
      {"result.color.(", kV, kPlain, "bad result color binding."},
      {"result.color.back.(", kV, kPlain, "invalid result color type"},
      {"result.normal", kV, kPlain, "invalid result binding"},
      {"result.color[8]", kF, kDrawBuffers, "invalid output color"},
      {"result.tuln_stencil", kF, kPlain, "invalid result binding"},
      {"result.pointsize", kF, kPlain, "invalid result binding"},
  });
}

// A colour word that is not the rule's own (a swizzle or write mask) is left
// for the caller, from the "." on, and the line counter comes back with it.
TEST(ArbBindings, ColourRulesStepBackToTheDot) {
  for (const char* text : {"result.color.\n\nxyz", "result.color.back.\n\nxyz", "vertex.color.\n\nxyz"}) {
    Bound r(text, kV);
    EXPECT_FALSE(r.scanner.Failed()) << text;
    ASSERT_EQ(r.scanner.Kind(), K::kDot) << text;
    EXPECT_EQ(r.scanner.Token().line, 1u) << text;
    r.scanner.NextToken();
    EXPECT_EQ(r.scanner.TokenText(), "xyz");
    // Had the counter kept its value from the first look, reading the two newlines again would
    // give 5 here.
    EXPECT_EQ(r.scanner.Token().line, 3u) << text;
    r.scanner.NextToken();
    r.scanner.Fail("unexpected token");
    // The line in the error is checked as well as the token's, on the semicolon that follows
    // "xyz".
    EXPECT_EQ(r.scanner.Error().line, 3) << text;
  }
  Bound back("result.color.back.x", kV);
  // "back" is the rule's own word and is consumed; only ".x" is handed back. The result is already
  // settled as the primary back colour.
  EXPECT_EQ(back.One().result, kResultColorBackPrimary);
  EXPECT_EQ(back.scanner.Kind(), K::kDot);
}

// An index such as [A0.x + k] yields one binding that names the address variable and keeps k as
// its offset. The index and the result also include the start of the register group being indexed.
TEST(ArbBindings, RelativeIndicesNeedTheExtendedSetAnAddressAndAnOffsetBelowTheLimit) {
  struct Case {
    const char* text;
    ArbStage stage;
    std::uint32_t code;
    std::uint32_t index;
    std::uint32_t result;
    std::uint32_t offset;
    std::uint32_t usage;
  };
  // For vertex.texcoord[A0.x+3] the index is 8 + 3 = 11 and the offset stays 3. For
  // result.texcoord[A0.x+2] the result is 7 + 2 = 9, with index 2. Attributes and fragment
  // coordinates that start at 0 have index and offset equal.
  const Case cases[] = {
      {"vertex.attrib[A0.x]", kV, 2, 0, 0, 0, kUsageVertexAttribute},
      {"vertex.attrib[A0.x + 15]", kV, 2, 15, 0, 15, kUsageVertexAttribute},
      // Texture coordinates follow the eight conventional attributes.
      {"vertex.texcoord[A0.x+3]", kV, 4, 11, 0, 3, kUsageVertexAttribute},
      {"fragment.texcoord[A0.x+15]", kF, 11, 15, 0, 15, kUsageFragmentAttribute},
      {"result.texcoord[A0.x+2]", kV, 82, 2, 9, 2, kUsageVertexOutput},
  };
  for (const Case& c : cases) {
    Bound r(c.text, c.stage, kExtended);
    EXPECT_TRUE(r.Clean()) << c.text << ": " << r.scanner.Error().message;
    ASSERT_EQ(r.list.values.size(), 1u) << c.text;
    const ArbBindingValue& v = r.One();
    EXPECT_TRUE(v.relative) << c.text;
    EXPECT_EQ(v.address, r.tables.Address()) << c.text;
    EXPECT_EQ(v.code, c.code) << c.text;
    EXPECT_EQ(v.index, c.index) << c.text;
    EXPECT_EQ(v.result, c.result) << c.text;
    EXPECT_EQ(v.offset, c.offset) << c.text;
    // The whole usage word is compared, so the rule must set its one flag and no other.
    // TransferToProgram depends on the fragment flag to leave the texture coordinate mask alone.
    EXPECT_EQ(r.state.usage, c.usage) << c.text;
  }

  // The limit is 16, so offset 15 passes above and 16 fails here. Only component x and a plain
  // number after "+" are accepted. A minus is not part of these bindings and is left as an
  // unexpected token. Without the extended set the name itself is refused as an index.
  ExpectRefusals({
      {"vertex.attrib[A0.x]", kV, kPlain, "invalid texture coordinate"},
      {"vertex.attrib[A0.x + 16]", kV, kExtended, "invalid texture coordinate"},
      {"vertex.attrib[A0.x + 4294967295]", kV, kExtended, "invalid texture coordinate"},
      {"vertex.texcoord[A0.x + 16]", kV, kExtended, "invalid texture coordinate"},
      {"vertex.texcoord[A0.x - 1]", kV, kExtended, "unexpected token"},
      {"vertex.texcoord[A0.y]", kV, kExtended, "invalid texture coordinate"},
      {"vertex.texcoord[A0.x + B]", kV, kExtended, "invalid texture coordinate"},
      {"vertex.texcoord[A1.x]", kV, kExtended, "undefined variable"},
      {"vertex.texcoord[R0.x]", kV, kExtended, "invalid destination register type.  Expected address register."},
      {"fragment.texcoord[A0.x]", kF, kPlain, "invalid texture coordinate"},
      {"result.texcoord[A0.x+16]", kV, kExtended, "invalid texture coordinate"},
  });
}

// These rules return a number instead of filling a list, so the test builds the context itself for
// each case and does not use Bound.
TEST(ArbBindings, UnitsTargetsComponentsAndArraySizes) {
  struct Case {
    const char* text;
    ArbStage stage;
    unsigned setup;
    std::uint32_t value;
    const char* message;  // empty: accepted
  };
  enum Rule { kTexture, kBuffer, kTarget, kSize };
  // The value is checked for refused cases too: units and targets return 0 and sizes return 1, so
  // a caller that goes on after the error still has a usable number. The pairs around a limit,
  // such as texture 31 and 32 or size 256 and 257, fix where it lies.
  const std::pair<Rule, Case> cases[] = {
      {kTexture, {"texture", kF, kPlain, 0, ""}},
      {kTexture, {"texture[31]", kF, kPlain, 31, ""}},
      {kTexture, {"texture[32]", kF, kPlain, 0, "invalid texture image unit number"}},
      {kTexture, {"texture[4294967295]", kV, kPlain, 0, "invalid texture image unit number"}},
      {kTexture, {"buffer[0]", kF, kPlain, 0, "invalid texture image unit"}},
      {kBuffer, {"buffer[15]", kV, kPlain, 15, ""}},
      {kBuffer, {"buffer[16]", kV, kPlain, 0, "invalid buffer unit number"}},
      {kBuffer, {"texture", kV, kPlain, 0, "invalid buffer unit"}},
      {kTarget, {"CUBE", kF, kPlain, kTargetCube, ""}},
      {kTarget, {"SHADOW2D", kV, kPlain, kTargetShadow2D, ""}},
      {kTarget, {"SHADOW2D", kF, kShadow, kTargetShadow2D, ""}},
      {kTarget, {"SHADOWRECT", kF, kPlain, 0, "invalid texture target"}},
      {kTarget, {"2DX", kF, kPlain, 0, "invalid texture target"}},
      {kSize, {"256", kV, kPlain, 256, ""}},
      {kSize, {"257", kV, kPlain, 1, "invalid parameter array size"}},
      {kSize, {"0", kV, kPlain, 1, "invalid parameter array size"}},
      {kSize, {"4294967295", kV, kPlain, 1, "invalid parameter array size"}},
  };
  for (const auto& [rule, c] : cases) {
    ResourceLimits vertex{}, fragment{};
    SetResourceLimits(LimitValueSet::A, vertex, fragment);
    ArbCompileInput input;
    input.stage = c.stage;
    input.limits = c.stage == kV ? &vertex : &fragment;
    ArbParseState state;
    FakeTables tables;
    ArbScanner s(std::string(c.text) + " ;", false);
    // The only setup bit this test looks at; other bits in a case would have no effect. Vertex
    // programs accept SHADOW2D without it.
    s.Options().set[static_cast<unsigned>(ArbOption::kFragmentProgramShadow)] = c.setup & kShadow;
    s.NextToken();
    ArbBindingContext ctx{s, input, state, tables};
    std::uint32_t got = 0;
    switch (rule) {
      case kTexture: got = ParseTextureUnit(ctx); break;
      case kBuffer: got = ParseBufferUnit(ctx); break;
      case kTarget: got = ParseTextureTarget(ctx); break;
      case kSize: got = ParseParamArraySize(ctx).size; break;
    }
    EXPECT_EQ(got, c.value) << c.text;
    EXPECT_EQ(s.Error().message, c.message) << c.text;
    if (!*c.message) {
      // An accepted rule must consume its own tokens, closing bracket included, and nothing beyond
      // them.
      EXPECT_EQ(s.Kind(), K::kSemicolon) << c.text;
    }
  }

  // Size left out, as in "[]": the rule must report an open array and leave the bracket to its
  // caller.
  ResourceLimits fragment{};
  ArbCompileInput input;
  input.stage = kF;
  input.limits = &fragment;
  ArbParseState state;
  FakeTables tables;
  ArbScanner s("] ;", false);
  s.NextToken();
  ArbBindingContext ctx{s, input, state, tables};
  EXPECT_TRUE(ParseParamArraySize(ctx).open);
  EXPECT_EQ(s.Kind(), K::kRightBracket);
  // Components are looked up by character: 'a' is 3 and 'z' is 2 in a fragment program.
  EXPECT_EQ(ComponentIndex(ctx, 'a'), 3u);
  EXPECT_EQ(ComponentIndex(ctx, 'z'), 2u);
  EXPECT_FALSE(s.Failed());
  // Changing the input after the context was made has to affect the next call, so the context must
  // refer to it and not hold a copy. In a vertex program 'a' is no component, and the call gives 0
  // with an error. This comes last because the scanner stays failed.
  input.stage = kV;
  EXPECT_EQ(ComponentIndex(ctx, 'a'), 0u);
  EXPECT_EQ(s.Error().message, "invalid component");
}

// The offset after A0.x: its magnitude stays below the limit, so a negated
// offset never wraps.
TEST(ArbBindings, RelativeOffsetsAreBounded) {
  struct Case {
    const char* text;
    bool allowMinus;
    std::uint32_t magnitude;
    bool negative;
    bool failed;
    K next;
  };
  // With a limit of 256, 255 is the largest magnitude for either sign. 2147483648 stands for the
  // values whose negation would not behave in 32 bits. A text that starts with neither sign gives
  // 0 and consumes nothing.
  const Case cases[] = {
      {"+ 255 ]", true, 255, false, false, K::kRightBracket},
      {"- 255 ]", true, 255, true, false, K::kRightBracket},
      {"- 2147483648 ]", true, 0, false, true, K::kEndOfText},
      {"+ 256 ]", true, 0, false, true, K::kEndOfText},
      {"- 1 ]", false, 0, false, false, K::kMinus},
      {"+ x ]", true, 0, false, true, K::kEndOfText},
      {"]", true, 0, false, false, K::kRightBracket},
  };
  for (const Case& c : cases) {
    ArbCompileInput input;
    ArbParseState state;
    FakeTables tables;
    ArbScanner s(c.text, false);
    s.NextToken();
    ArbBindingContext ctx{s, input, state, tables};
    // The caller supplies the message, the limit and whether a minus may appear. If it may not,
    // the "-" is left in place as the next token and no error is recorded, as the "- 1 ]" case
    // shows.
    const ArbRelativeOffset o = ParseRelativeOffset(ctx, 256, c.allowMinus, "invalid relative offset");
    // Sign and magnitude come back separately, and after a failure they are 0 and not negative,
    // even when a minus had been read.
    EXPECT_EQ(o.magnitude, c.magnitude) << c.text;
    EXPECT_EQ(o.negative, c.negative) << c.text;
    EXPECT_EQ(s.Failed(), c.failed) << c.text;
    if (c.failed) {
      EXPECT_EQ(s.Error().message, "invalid relative offset") << c.text;
    }
    EXPECT_EQ(s.Kind(), c.next) << c.text;
  }
}

}  // namespace
}  // namespace orv::arb
