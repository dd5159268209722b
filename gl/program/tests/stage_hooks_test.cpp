// The stage hooks: limits, barriers and headers, the fixed registers and
// declarations of the fragment stage, its pairing with a vertex stage, and
// the geometry stage's emit, cut and declarations. Shaders go through the
// front end where it takes them; hooks it cannot reach get built nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/owned_stage_compiler.h"
#include "gl/program/stage_hooks.h"
#include "gl/program/tests/translation_double.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

using Compiler = OwnedStageCompiler;

// Base fixture for the hook tests. Compile runs a source through the front end into a fresh stage
// compiler; tests whose hook needs no source make a compiler themselves and call the hook on it.
// Named and Text then read the result back, as a symbol or as IL text.
class StageHooksTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  // Base constructors run first, so a derived fixture such as HullHooksTest can already compile in
  // its own constructor with this set.
  StageHooksTest() { request_.generateCode = 1; }

  // With `real`, the GL compiler's own translation instead of the double.
  Compiler Compile(int32_t stage, const char* source, bool real = false) {
    Compiler c(CreateStageCompiler(stage));
    if (real)
      BindCompilerTranslation(*c, request_);
    else
      c->SetTranslation(&translation_);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // compile the caller still gets the compiler and runs on with whatever it holds.
    EXPECT_EQ(CompileOne(c.get(), source), 1) << c->messages.InfoLog();
    return c;
  }
  // Answers the first symbol of that name, or null. Many callers use the result at once, so a
  // misspelt name there crashes the test instead of failing it.
  static GLSymbol* Named(GLStageCompiler& c, const std::string& name) {
    for (GLSymbol* s : c.symbols)
      if (s->name == name) return s;
    return nullptr;
  }
  // The tokens as IL text behind the stage's program header.
  static std::string Text(GLStageCompiler& c, const std::vector<uint32_t>& tokens) {
    std::vector<uint32_t> program;
    c.MainFunction()->WriteProgramHeader(program);
    program.insert(program.end(), tokens.begin(), tokens.end());
    return il::DisassembleIlText(program);
  }

  // Compilers keep the address of this double. It outlives them: locals end with the test body,
  // and compilers held by derived fixtures are destroyed before the members of this base.
  testing::TranslationDouble translation_;
};

TEST_F(StageHooksTest, BindableUniformLimitInEveryStageButCompute) {
  for (int32_t stage = 0; stage < 6; ++stage) {
    // The limit lies between the two totals: 61440 must pass and 65536 must be reported, except in
    // the compute stage, which reports neither.
    for (uint32_t total : {61440u, 65536u}) {
      Compiler c(CreateStageCompiler(stage));
      c->CheckBindableUniformLimit(total);
      const bool reported = c->messages.InfoLog().find("(#49)") != std::string::npos;
      EXPECT_EQ(reported, total == 65536u && stage != kStageCompute) << stage << " " << total;
      // The translation's check of a new total says the same.
      EXPECT_EQ(c->BindableLimitExceeded(static_cast<int32_t>(total)), reported) << stage << " " << total;
    }
  }
}

TEST_F(StageHooksTest, ComputeBarrierHeaderAndOwnRegisterUniforms) {
  Compiler c(CreateStageCompiler(kStageCompute));
  glsl::TIntermAggregate barrier(glsl::EOpBarrier);
  c->OnAggregate(true, &barrier);
  // A node without children is enough: the barrier is a single word in main's body, with no
  // operands after it.
  EXPECT_EQ(c->MainFunction()->body, std::vector<uint32_t>{0x300DA});
  c->DeclareStageHeader();
  // The declaration is an opcode word, 352, followed by the count as a word of its own. It goes to
  // headerTokens and not into main's body.
  EXPECT_EQ(c->headerTokens, (std::vector<uint32_t>{352, 256}));
  EXPECT_NE(Text(*c, c->headerTokens).find("dcl_max_thread_per_group 256"), std::string::npos) << Text(*c, c->headerTokens);
  struct Case {
    const char* name;
    int32_t code;
    bool own;
  };
  for (const Case& k : {Case{"gl_GlobalSizeZEV", 94, true}, Case{"gl_GlobalIndexZEV", 95, false},
                        Case{"gl_WorkDimensionZEV", 93, true}}) {
    GLSymbol symbol;
    symbol.name = k.name;
    symbol.semanticCode = k.code;
    // Gives each case its own key in the map they share: 134, 135 and 133. With one common number
    // an entry left by an earlier case would spoil the count for a refused one.
    symbol.registerNumber = 40 + k.code;
    EXPECT_EQ(c->MapStageUniform(symbol, 7), k.own) << k.name;
    EXPECT_EQ(c->uniformRegisterRemap.count(symbol.registerNumber), k.own ? 1u : 0u);
    if (k.own) {
      // A uniform the stage takes for itself is mapped to its own number, so its register does not
      // move. A refused one leaves no entry at all.
      EXPECT_EQ(c->uniformRegisterRemap.at(symbol.registerNumber), symbol.registerNumber);
    }
  }
  // Compute pairs with no earlier stage, so any compiler will do as the argument, even itself.
  // Mapping its inputs as a first stage still succeeds.
  EXPECT_FALSE(c->LinkWithPreviousStage(*c));
  EXPECT_TRUE(c->MapFirstStageInputs());
}

TEST_F(StageHooksTest, BuiltInUsagesStayInsideTheTable) {
  struct Case {
    int32_t code;
    int32_t usage;
  };
  // Usage 6 is the fallback. Code 0, the negative code and 1 << 20 all give it, so a code has to
  // be checked at both ends before it can index anything.
  for (const Case& k : {Case{16, 0}, Case{49, 1}, Case{78, 5}, Case{86, 7}, Case{77, 9}, Case{13, 10}, Case{75, 12},
                        Case{51, 17}, Case{79, 20}, Case{63, 21}, Case{56, 22}, Case{81, 25}, Case{0, 6}, Case{103, 6},
                        Case{104, 6}, Case{-1, 6}, Case{1 << 20, 6}})
    EXPECT_EQ(BuiltInUsage(k.code), k.usage) << k.code;
}

TEST_F(StageHooksTest, AFragmentShaderAloneTakesTheFixedInputRegisters) {
  Compiler c = Compile(kStageFragment,
                       "#version 120\nvarying vec4 tint;\n"
                       "void main() { gl_FragColor = gl_Color + gl_TexCoord[3] + tint + vec4(gl_PointCoord, 0.0, 0.0); }\n");
  ASSERT_TRUE(c->MapFirstStageInputs());
  const auto& remap = c->symbolMaps.inputRegisterMap;
  GLSymbol* texCoord = Named(*c, "gl_TexCoord");
  ASSERT_NE(texCoord, nullptr);
  // The map has one entry per register, keyed by the array's first register plus the index. With
  // gl_TexCoord at r, element 3 is looked up as r + 3.
  EXPECT_EQ(remap.at(texCoord->registerNumber + 3), 10);
  EXPECT_EQ(remap.at(Named(*c, "gl_PointCoord")->registerNumber), 28);
  EXPECT_EQ(remap.at(Named(*c, "gl_Color")->registerNumber), 2);
  // User inputs go to the boundary remap from 64.
  EXPECT_EQ(c->boundaryRegisterRemap.at(Named(*c, "tint")->registerNumber), 64);
}

TEST_F(StageHooksTest, FragCoordDeclarationFollowsItsLayout) {
  struct Case {
    const char* declaration;
    uint32_t word;
  };
  // The words differ in single bits. An upper left origin clears bit 26, taking 0x5FF0016 to
  // 0x1FF0016, while integer pixel centres set bit 27 on top of the default and give 0xDFF0016.
  const Case cases[] = {
      {"", 0x5FF0016},
      {"layout(origin_upper_left) in vec4 gl_FragCoord;\n", 0x1FF0016},
      {"layout(pixel_center_integer) in vec4 gl_FragCoord;\n", 0x5FF0016 | 1u << 27},
  };
  for (const Case& k : cases) {
    // The version directive has to come first in GLSL, so the redeclaration goes in behind it and
    // ahead of main, which reads the variable.
    const std::string source =
        std::string("#version 150\n") + k.declaration + "out vec4 c;\nvoid main() { c = gl_FragCoord; }\n";
    Compiler c = Compile(kStageFragment, source.c_str());
    GLSymbol* coord = Named(*c, "gl_FragCoord");
    ASSERT_NE(coord, nullptr);
    EXPECT_EQ(FragCoordDeclaration(coord->typeDesc.fragCoordLayout), k.word) << k.declaration;
  }
}

TEST_F(StageHooksTest, TheMultiStreamPathDeclaresFourStreamsOnEveryChip) {
  // The count only sizes the symbol lists. With room for 4 streams or for just 1, the header has
  // to declare streams 0 to 3.
  for (int32_t streams : {4, 1}) {
    Compiler c(CreateStageCompiler(kStageFragment));
    // The cast holds because the factory makes a GLFragmentCompiler for this stage code. The
    // members set below exist only on that type.
    auto* fragment = static_cast<GLFragmentCompiler*>(c.get());
    fragment->streamSymbols.Resize(streams);
    fragment->multiStreamLayout = 1;
    glsl::TType type(glsl::kTypeInt, 39, 1);
    // The built nodes carry the ids 1, 2 and 3. They have to differ, because the compiler finds
    // its symbols by id and would otherwise take two nodes for one variable.
    glsl::TIntermSymbol streamId(1, "gl_StreamID", type);
    c->OnSymbol(&streamId);
    glsl::TType coordType(glsl::kTypeFloat, glsl::kQualFragCoord, 4);
    glsl::TIntermSymbol coord(2, "gl_FragCoord", coordType);
    c->OnSymbol(&coord);
    // An unsized array input counts as one element: no division by zero.
    glsl::TType openType(glsl::kTypeFloat, glsl::kQualVaryingIn, 4, 1, false, true);
    glsl::TIntermSymbol open(3, "open", openType);
    c->OnSymbol(&open);
    // Relies on OnSymbol having appended the open array last. Its element 0 is marked by hand,
    // since no shader body indexes it here.
    c->symbols.back()->MarkElementUsed(0);
    ASSERT_TRUE(fragment->DeclareStreamInputs()) << streams;
    int declared = 0;
    // The high half of the opcode word is the stream number, so stream 3 is 348 | 3 << 16, or
    // 196956. Counting up while comparing also checks that the streams come in ascending order.
    for (size_t i = 0; i < c->headerTokens.size(); ++i)
      if ((c->headerTokens[i] & 0xFFFF) == 348) {
        EXPECT_EQ(c->headerTokens[i] >> 16, static_cast<uint32_t>(declared++));
      }
    EXPECT_EQ(declared, 4);
    const std::string text = Text(*c, c->headerTokens);
    EXPECT_NE(text.find("dcl_stream 3"), std::string::npos) << text;
    EXPECT_NE(text.find("dclpi"), std::string::npos) << text;
  }
}

// A vertex and a fragment stage paired as the link walk pairs them.
class FragmentLinkTest : public StageHooksTest {
 protected:
  // Compiles both stages with the translation double and pairs them. The capture names and the
  // linker have to be set before LinkWithPreviousStage, which consults both. Its true answer does
  // not mean that the link succeeded: a type mismatch also answers true and shows only in
  // linker_.success and the log. A second call replaces both compilers but keeps linker_ with its
  // earlier messages.
  void Link(const char* vertexSource, const char* fragmentSource, std::vector<std::string> varyings = {}) {
    vertex_ = Compile(kStageVertex, vertexSource);
    fragment_ = Compile(kStageFragment, fragmentSource);
    vertex_->tfVaryingNames = std::move(varyings);
    vertex_->linker = &linker_;
    fragment_->linker = &linker_;
    ASSERT_TRUE(fragment_->LinkWithPreviousStage(*vertex_));
  }
  std::string Log() const { return linker_.sink.InfoLog(); }

  // Declared ahead of the compilers so that it is destroyed after them, as both hold its address.
  GLLinker linker_;
  Compiler vertex_;
  Compiler fragment_;
};

TEST_F(FragmentLinkTest, FrontColorAndColorShareOneInterfaceRegister) {
  Link("varying vec2 uv;\nvoid main() { gl_FrontColor = vec4(1.0); uv = vec2(0.5); gl_Position = vec4(0.0); }\n",
       "varying vec2 uv;\nvoid main() { gl_FragColor = gl_Color + vec4(uv, 0.0, 0.0); }\n");
  GLSymbol* front = Named(*vertex_, "gl_FrontColor");
  GLSymbol* colour = Named(*fragment_, "gl_Color");
  ASSERT_NE(front, nullptr);
  ASSERT_NE(colour, nullptr);
  // The two names differ, so this pair cannot come from matching by name as uv does. The number is
  // read on the consumer side and must be the same on the producer side.
  const int32_t shared = fragment_->symbolMaps.inputRegisterMap.at(colour->registerNumber);
  EXPECT_EQ(vertex_->symbolMaps.outputRegisterMap.at(front->registerNumber), shared);
  const int32_t uvOut = vertex_->symbolMaps.outputRegisterMap.at(Named(*vertex_, "uv")->registerNumber);
  EXPECT_EQ(fragment_->symbolMaps.inputRegisterMap.at(Named(*fragment_, "uv")->registerNumber), uvOut);
  EXPECT_NE(uvOut, shared);
  EXPECT_EQ(linker_.success, 1) << Log();
  // gl_Position is not read by the fragment stage either, yet it must not be reported as an
  // unmatched output.
  EXPECT_EQ(Log().find("(#276)"), std::string::npos) << Log();
}

// With the GL compiler's translation the per-vertex built-ins of the vertex
// stage are members of its gl_out block; the pairing walks the block.
TEST_F(FragmentLinkTest, TheOutBlockMembersPairWithTheBuiltInInputs) {
  // Compiled here and not through Link, which always uses the double. Only the real translation
  // files these built-ins under gl_out.
  vertex_ = Compile(kStageVertex, "varying vec2 uv;\nvoid main() { gl_FrontColor = vec4(1.0); uv = vec2(0.5);\n"
                                  "  gl_TexCoord[0] = vec4(0.0); gl_TexCoord[2] = vec4(1.0); gl_Position = vec4(0.0); }\n",
                    true);
  fragment_ = Compile(kStageFragment, "varying vec2 uv;\nvoid main() {\n"
                                      "  gl_FragColor = gl_Color + gl_TexCoord[2] + gl_TexCoord[1] + vec4(uv, 0.0, 0.0); }\n",
                      true);
  vertex_->linker = &linker_;
  fragment_->linker = &linker_;
  ASSERT_EQ(vertex_->symbolTables.outputSymbols.count("gl_FrontColor"), 0u);  // filed under gl_out
  ASSERT_TRUE(fragment_->LinkWithPreviousStage(*vertex_));
  const auto& out = vertex_->symbolMaps.outputRegisterMap;
  const auto& in = fragment_->symbolMaps.inputRegisterMap;
  const auto members = vertex_->symbolTables.outputSymbols.at("gl_out")->AsStructSymbol()->GetBlockMemberInfo();
  auto member = [&](const char* name) { return RefCountedVecInterfaceElementInfo::FindByName(members.get(), name); };
  // In name order the block comes before uv: gl_FrontColor with gl_Color
  // (0), the 16 elements of gl_TexCoord, which both sides declare whole, in
  // step (1 to 16), uv (17) and gl_Position after everything (18).
  EXPECT_EQ(out.at(member("gl_FrontColor")->registerNumber), 0);
  EXPECT_EQ(in.at(Named(*fragment_, "gl_Color")->registerNumber), 0);
  const int32_t texOut = member("gl_TexCoord")->registerNumber;
  const int32_t texIn = Named(*fragment_, "gl_TexCoord")->registerNumber;
  // Elements 0 and 2 are written and 1 and 2 are read, while 15 is touched by neither stage. All
  // keep their place, so element 15 is at 16 on both sides.
  for (int32_t k : {0, 1, 2, 15}) {
    EXPECT_EQ(out.at(texOut + k), 1 + k) << k;
    EXPECT_EQ(in.at(texIn + k), 1 + k) << k;
  }
  EXPECT_EQ(out.at(Named(*vertex_, "uv")->registerNumber), 17);
  EXPECT_EQ(in.at(Named(*fragment_, "uv")->registerNumber), 17);
  EXPECT_EQ(out.at(member("gl_Position")->registerNumber), 18);
  EXPECT_EQ(linker_.success, 1) << Log();
  EXPECT_EQ(Log().find("(#276)"), std::string::npos) << Log();
}

// A block member the fragment stage does not read is dropped with 276.
TEST_F(FragmentLinkTest, AnUnreadOutBlockMemberIsDropped) {
  vertex_ = Compile(kStageVertex, "void main() { gl_FrontColor = vec4(1.0); gl_Position = vec4(0.0); }\n", true);
  fragment_ = Compile(kStageFragment, "void main() { gl_FragColor = vec4(1.0); }\n", true);
  vertex_->linker = &linker_;
  fragment_->linker = &linker_;
  ASSERT_TRUE(fragment_->LinkWithPreviousStage(*vertex_));
  const auto members = vertex_->symbolTables.outputSymbols.at("gl_out")->AsStructSymbol()->GetBlockMemberInfo();
  const auto* front = RefCountedVecInterfaceElementInfo::FindByName(members.get(), "gl_FrontColor");
  ASSERT_NE(front, nullptr);
  // Dropping a member shows in several places: its used flag is 0, it has no entry in the output
  // map and the log names it.
  EXPECT_EQ(front->used, 0);
  EXPECT_EQ(vertex_->symbolMaps.outputRegisterMap.count(front->registerNumber), 0u);
  EXPECT_NE(Log().find("Symbol 'gl_FrontColor' usage"), std::string::npos) << Log();
  const auto* position = RefCountedVecInterfaceElementInfo::FindByName(members.get(), "gl_Position");
  // The dropped member takes no number, so gl_Position moves up to register 0.
  EXPECT_EQ(vertex_->symbolMaps.outputRegisterMap.at(position->registerNumber), 0);
}

TEST_F(FragmentLinkTest, ColorWithoutFrontColorWarnsAndLinks) {
  Link("void main() { gl_Position = vec4(0.0); }\n", "void main() { gl_FragColor = gl_Color; }\n");
  EXPECT_NE(Log().find("Symbol 'gl_Color' usage doesn't match"), std::string::npos) << Log();
  EXPECT_EQ(linker_.success, 1);
  // Although nothing writes it, the input still gets a register, so the fragment code that reads
  // it has a valid number to refer to.
  EXPECT_EQ(fragment_->symbolMaps.inputRegisterMap.count(Named(*fragment_, "gl_Color")->registerNumber), 1u);
}

TEST_F(FragmentLinkTest, AnUnreadOutputIsFlaggedUnlessCaptured) {
  const char* vertexSource = "varying vec4 spare;\nvoid main() { spare = vec4(1.0); gl_Position = vec4(0.0); }\n";
  const char* fragmentSource = "void main() { gl_FragColor = vec4(1.0); }\n";
  Link(vertexSource, fragmentSource);
  // Nothing reads or captures this output, so the pairing flags it and the log names it.
  EXPECT_EQ(Named(*vertex_, "spare")->linkStateFlag, 1);
  EXPECT_NE(Log().find("Symbol 'spare' usage"), std::string::npos) << Log();

  GLLinker second;
  // The log carries over between links. Without an empty sink the message about spare from the
  // first link would fail the check below.
  linker_.sink = glsl::TMessageSink();
  Link(vertexSource, fragmentSource, {"spare"});
  EXPECT_EQ(Named(*vertex_, "spare")->linkStateFlag, 0);
  EXPECT_EQ(Log().find("Symbol 'spare'"), std::string::npos) << Log();
  // Capture counts as a use: the output keeps its register even though the fragment stage never
  // reads it.
  EXPECT_EQ(vertex_->symbolMaps.outputRegisterMap.count(Named(*vertex_, "spare")->registerNumber), 1u);
}

// Arrays of blocks are matched by name after the plain outputs, and their
// members pair as one block's do. The front end refuses block arrays at
// this interface, so the blocks are made here.
TEST_F(FragmentLinkTest, BlockArraysPairTheirMembers) {
  // Supplies two compiled stages with their linker set. The blocks are then added by hand and the
  // pairing is run a second time.
  Link("void main() { gl_Position = vec4(0.0); }\n", "void main() { gl_FragColor = vec4(1.0); }\n");
  linker_.sink = glsl::TMessageSink();
  // Builds the block array d with two used elements and files it in the output or input table,
  // where the pairing finds it by name. Each member is given with its first register and takes
  // two, one per element: a at 40 covers 40 and 41.
  auto blockArray = [](GLStageCompiler& c, bool output, std::vector<std::pair<const char*, int32_t>> members) {
    GLSymbol* s = NewGLSymbol(true, true);
    // The compiler keeps the symbol from here on, so the test never deletes it.
    c.AdoptSymbol(s);
    s->name = "d";
    s->typeName = "Data";
    s->typeDesc.basicKind = 96;
    s->typeDesc.shape = kShapeBlock;
    s->typeDesc.arraySize = 2;
    s->MarkElementUsed(0);
    s->MarkElementUsed(1);
    auto list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
    for (const auto& [name, reg] : members) {
      _ShInterfaceMemberInfo* m = list->AppendNew();
      m->name = name;
      m->registerNumber = reg;
      m->registerCount = 2;  // one register per element
      m->componentCount = 8;
      m->basicCode = 2;
      m->interpolationMode = 1;
      m->used = 1;
    }
    s->SetBlockMemberInfo(list);
    (output ? c.symbolTables.outputSymbols : c.symbolTables.inputSymbols)["d"] = s;
    return s;
  };
  // The consumer lists b before a. Pairing by position would join a at 40 with b at 60; by name,
  // 40 has to go with 62 and 42 with 60.
  GLSymbol* out = blockArray(*vertex_, true, {{"a", 40}, {"b", 42}, {"spare", 44}});
  GLSymbol* in = blockArray(*fragment_, false, {{"b", 60}, {"a", 62}});
  // The first link left entries such as the one for gl_Position. They are cleared so that the
  // second pairing hands out its registers from empty maps.
  vertex_->symbolMaps.outputRegisterMap.clear();
  fragment_->symbolMaps.inputRegisterMap.clear();
  ASSERT_TRUE(fragment_->LinkWithPreviousStage(*vertex_));
  const auto& outMap = vertex_->symbolMaps.outputRegisterMap;
  const auto& inMap = fragment_->symbolMaps.inputRegisterMap;
  // Members by name, both registers of each, in the producer's order; the
  // unread member after them on the producer side only.
  for (const auto& [what, producer, consumer] :
       {std::tuple{"a", 40, 62}, std::tuple{"b", 42, 60}}) {
    SCOPED_TRACE(what);
    for (int32_t k : {0, 1}) {
      ASSERT_EQ(outMap.count(producer + k), 1u);
      ASSERT_EQ(inMap.count(consumer + k), 1u);
      EXPECT_EQ(outMap.at(producer + k), inMap.at(consumer + k));
    }
  }
  // Members follow each other without a gap. If a takes n and n + 1, then b starts at n + 2 and
  // the unread spare at n + 4.
  EXPECT_EQ(outMap.at(40) + 2, outMap.at(42));
  EXPECT_EQ(outMap.at(42) + 2, outMap.at(44));
  EXPECT_EQ(inMap.count(44), 0u);
  EXPECT_NE(Log().find("Symbol 'spare' usage"), std::string::npos) << Log();
  // Two registers for each member: three members make 6 for the producer, two make 4 for the
  // consumer.
  EXPECT_EQ(out->blockRegisterCount, 6);
  EXPECT_EQ(in->blockRegisterCount, 4);
}

TEST_F(FragmentLinkTest, MismatchedTypesFailTheLink) {
  Link("varying vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n",
       "varying vec3 v;\nvoid main() { gl_FragColor = vec4(v, 1.0); }\n");
  // The pairing itself answered true, or Link would have failed its assertion. The mismatch is an
  // error, 275, that clears success, unlike the usage message 276, which leaves it set.
  EXPECT_NE(Log().find("(#275)"), std::string::npos) << Log();
  EXPECT_EQ(linker_.success, 0);
}

class GeometryHooksTest : public StageHooksTest {
 protected:
  // Members are initialised in the order they are declared, so compiler_ has to stay ahead of g_,
  // which refers into the object it owns.
  GeometryHooksTest() : compiler_(CreateStageCompiler(kStageGeometry)), g_(*static_cast<GLGeometryCompiler*>(compiler_.get())) {
    g_.linker = &linker_;
  }
  const std::vector<uint32_t>& Body() { return g_.MainFunction()->body; }

  GLLinker linker_;
  Compiler compiler_;
  GLGeometryCompiler& g_;
};

TEST_F(GeometryHooksTest, EmitAndCutPerStream) {
  struct Case {
    int32_t streams;
    int32_t op;
    int32_t stream;  // -1 none, -2 not constant
    std::vector<uint32_t> words;
    int diagnostic;
  };
  // With one stream the plain opcodes 132 and 129 are used. With more, 290 and 289 carry the
  // stream in the high half, so stream 2 gives 290 | 2 << 16, or 131362. A constant outside the
  // stream count writes nothing and reports 350; a stream that is not constant reports 165 but
  // still emits on stream 0.
  const Case cases[] = {
      {1, glsl::EOpEmitVertex, -1, {132}, 0},
      {1, glsl::EOpEndPrimitive, -1, {129}, 0},
      {4, glsl::EOpEmitVertex, -1, {290}, 0},
      {4, glsl::EOpEndPrimitive, -1, {289}, 0},
      {4, glsl::EOpEmitVertex, 2, {290 | 2 << 16}, 0},
      {4, glsl::EOpEmitVertex, 4, {}, 350},
      {4, glsl::EOpEndPrimitive, -7, {}, 350},
      {4, glsl::EOpEmitVertex, -2, {290}, 165},
      {1, glsl::EOpEmitVertex, 1, {}, 350},
  };
  for (const Case& k : cases) {
    // A new compiler for each row, because body and log only grow and are compared whole.
    Compiler fresh(CreateStageCompiler(kStageGeometry));
    fresh->vertexStreamCount = k.streams;
    glsl::TConstValue value;
    value.SetInt(k.stream);
    glsl::TType intType(glsl::kTypeInt, glsl::kQualConst, 1);
    glsl::TIntermConstantUnion constant(&value, intType);
    glsl::TIntermSymbol variable(1, "s", glsl::TType(glsl::kTypeInt, glsl::kQualTemporary, 1));
    // A null pointer stands for a call without an argument. The values -1 and -2 only select the
    // argument here and never reach the compiler as constants, which is why the negative row uses
    // -7.
    glsl::TIntermTyped* stream = k.stream == -1 ? nullptr : k.stream == -2 ? static_cast<glsl::TIntermTyped*>(&variable) : &constant;
    fresh->EmitVertexOrCut(k.op, stream);
    EXPECT_EQ(fresh->MainFunction()->body, k.words) << k.op << " " << k.stream;
    const std::string log = fresh->messages.InfoLog();
    if (k.diagnostic != 0) {
      EXPECT_NE(log.find("(#" + std::to_string(k.diagnostic) + ")"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(log.empty()) << log;
    }
  }
}

TEST_F(GeometryHooksTest, InputTopologyAndInstances) {
  struct Case {
    int32_t topology;
    int32_t patch;
    int32_t invocations;
    std::vector<uint32_t> words;
    bool valid;
  };
  // The topology sits in the high half, so 4 gives 120 | 4 << 16, or 262264. A patch size of 3
  // makes that field 7 instead of the topology's 5. Invocations add a second word, but only when
  // set. Topology 6 is refused, and its word is still written with an empty field.
  const Case cases[] = {
      {4, 0, 0, {120 | 4 << 16}, true},
      {0, 0, 5, {120, 304 | 5 << 16}, true},
      {5, 3, 0, {120 | 7 << 16}, true},
      {6, 0, 0, {120}, false},
  };
  for (const Case& k : cases) {
    // One linker per row, since success stays cleared and the log stays filled once a row has
    // failed.
    GLLinker linker;
    Compiler fresh(CreateStageCompiler(kStageGeometry));
    auto& g = *static_cast<GLGeometryCompiler*>(fresh.get());
    g.linker = &linker;
    g.layout.inputTopology = k.topology;
    g.layout.patchVertices = k.patch;
    g.layout.invocations = k.invocations;
    g.DeclareStageHeader();
    EXPECT_EQ(g.headerTokens, k.words) << k.topology;
    EXPECT_EQ(g.layoutValid, k.valid ? 1 : 0);
    EXPECT_EQ(linker.success, k.valid ? 1 : 0);
    if (!k.valid) {
      EXPECT_NE(linker.sink.InfoLog().find("(#359)"), std::string::npos);
    }
  }
  // Counts past the 14-bit field fail the stage instead of being cut.
  g_.layout.invocations = 0x4000;
  g_.DeclareStageHeader();
  EXPECT_EQ(g_.compileOk, 0);
  // 0x4000 is 16384, one more than 14 bits can hold. The topology word is there, but no instance
  // word follows it.
  EXPECT_EQ(g_.headerTokens.size(), 1u);
}

TEST_F(GeometryHooksTest, OutputDeclarationsPerStream) {
  g_.vertexStreamCount = 1;
  // The stream lists need their size before OnSymbol, which files the output under its stream.
  g_.streamSymbols.Resize(1);
  g_.layout.outputTopology = {3, 0, 0, 0};
  g_.layout.maxVertices = {3, 0, 0, 0};
  glsl::TType colour(glsl::kTypeFloat, 7, 4);
  glsl::TIntermSymbol node(1, "c", colour);
  g_.SetTranslation(&translation_);
  g_.OnSymbol(&node);
  ASSERT_TRUE(g_.DeclareStageOutputRegisters());
  const int32_t reg = Named(g_, "c")->registerNumber;
  // Topology 3 of the layout is written as 2, the triangle strip, and the vertex count goes into
  // the high half of its word. An output takes two words, the opcode and then the register with
  // its type.
  EXPECT_EQ(g_.headerTokens, (std::vector<uint32_t>{124 | 2 << 16, 122 | 3 << 16, 125 | 6 << 16,
                                                    static_cast<uint32_t>(reg) | 34 << 16}));
  EXPECT_EQ(Text(g_, g_.headerTokens),
            "il_gs_2_0\ndcl_output_topology_triangle_strip\ndcl_max_output_vertex_count(3)\ndcl_output_generic o" +
                std::to_string(reg) + "\n");

  g_.headerTokens.clear();
  // The vertex count has the same bound as the instance count: 16384 makes the call answer false
  // and clears compileOk.
  g_.layout.maxVertices[0] = 0x4000;
  EXPECT_FALSE(g_.DeclareStageOutputRegisters());
  EXPECT_EQ(g_.compileOk, 0);
}

// Outputs of streams 1 and up when only stream 0 is read: user outputs
// after stream 0's built-in registers, built-ins from 0, an array by used
// element; what is mapped already keeps its register; one stream does
// nothing.
TEST_F(GeometryHooksTest, ExtraStreamOutputsTakeRegistersAfterStreamZero) {
  // Files a vec4 output directly under a stream, without a shader. The array form has four
  // elements of which only 0 and 2 are used, so a mapping by length would show up as extra
  // entries.
  auto output = [&](const char* name, int32_t reg, int32_t code, int32_t stream, bool array = false) {
    GLSymbol* s = NewGLSymbol(array, false);
    g_.AdoptSymbol(s);
    s->name = name;
    s->registerNumber = reg;
    s->semanticCode = code;
    s->typeDesc.shape = 3;  // vec4
    s->typeDesc.basicKind = glsl::kTypeFloat;
    if (array) {
      s->SetArrayLength(4);
      s->typeDesc.arraySize = 4;
      s->MarkElementUsed(0);
      s->MarkElementUsed(2);
    }
    g_.streamSymbols.File(s, stream, false);
    return s;
  };
  g_.vertexStreamCount = 1;
  g_.streamSymbols.Resize(4);
  // With a single stream there is nothing to map, even though four lists are in place.
  EXPECT_EQ(g_.MapExtraStreamOutputs(), 0);

  g_.vertexStreamCount = 2;
  output("gl_Position", 1, 35, 0);
  output("gl_PointSize", 2, 36, 0);
  output("a", 10, 0, 0);
  output("b", 11, 0, 1);
  output("arr", 20, 0, 1, true);
  output("gl_Layer", 30, 51, 1);
  output("gl_PositionAgain", 1, 35, 1);
  g_.symbolMaps.outputRegisterMap[1] = 5;  // stream 0's link mapped it
  EXPECT_EQ(g_.MapExtraStreamOutputs(), 3);
  // Stream 0 has two built-ins, so the user outputs of stream 1 start at 2: b at 11 takes 2, then
  // elements 0 and 2 of arr, at 20 and 22, take 3 and 4. These three are the count answered above.
  // gl_Layer starts again at 0, register 1 keeps its 5, and a at 10 gets no entry because it
  // belongs to stream 0.
  const std::map<int32_t, int32_t> expected = {{1, 5}, {11, 2}, {20, 3}, {22, 4}, {30, 0}};
  EXPECT_EQ(g_.symbolMaps.outputRegisterMap, expected);
}

TEST_F(GeometryHooksTest, AnOutputOnAStreamTheChipLacksReports350) {
  g_.vertexStreamCount = 1;
  g_.streamSymbols.Resize(1);
  GLSymbol* symbol = NewGLSymbol(false, false);
  g_.symbols.push_back(symbol);
  symbol->name = "late";
  symbol->outputStream = 2;
  g_.DeclareStageOutputs(false, symbol);
  EXPECT_NE(g_.messages.InfoLog().find("(#350)"), std::string::npos);
  // The output is filed nowhere: neither under the stream it asked for nor moved to stream 0.
  EXPECT_EQ(g_.streamSymbols.Of(2).size(), 0u);
  EXPECT_EQ(g_.streamSymbols.Of(0).size(), 0u);
}

TEST_F(GeometryHooksTest, ClipDistanceElementsDeclareTheirComponent) {
  std::unique_ptr<GLSymbol> block(NewGLSymbol(false, true));
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  auto* clip = members->AppendNew();
  clip->name = "gl_ClipDistance";
  clip->semanticCode = 48;
  clip->isArray = 1;
  clip->arrayLength = 8;
  clip->registerCount = 2;
  clip->registerNumber = 10;
  clip->used = 1;
  clip->usedElements.Add(5);
  block->SetBlockMemberInfo(members);
  // Eight distances fill two registers, four to each. Element 5 is component 1 of the second, so
  // it is looked up at 10 + 1 = 11. Register 10 needs no entry, as none of elements 0 to 3 is
  // used.
  g_.symbolMaps.outputRegisterMap[11] = 24;
  std::vector<uint32_t> tokens;
  g_.DeclareOutputBlockMembers(tokens, *block, 0);
  // The register word holds the mapped number 24, and its bit 22 announces one more word. That
  // last word, 4, selects component 1 alone.
  EXPECT_EQ(tokens, (std::vector<uint32_t>{125 | 7 << 16, 24 | 34 << 16 | 1u << 22, 4}));
}

TEST_F(GeometryHooksTest, CapturedVaryingsOfTwoStreamsNeedANextBuffer) {
  for (GLSymbol* s : {NewGLSymbol(false, false), NewGLSymbol(false, false)}) g_.symbols.push_back(s);
  g_.symbols[0]->name = "a";
  g_.symbols[1]->name = "b";
  g_.symbols[1]->outputStream = 1;
  g_.symbolTables.outputSymbols = {{"a", g_.symbols[0]}, {"b", g_.symbols[1]}};
  // Skipped components stay in the same buffer, so a on stream 0 and b on stream 1 still share it
  // and 362 is reported. Only gl_NextBuffer parts them.
  g_.tfVaryingNames = {"a", "gl_SkipComponents2", "b"};
  EXPECT_FALSE(g_.CheckTransformFeedbackStreams(1));
  EXPECT_NE(linker_.sink.InfoLog().find("(#362)"), std::string::npos);
  g_.tfVaryingNames = {"a", "gl_NextBuffer", "b"};
  EXPECT_TRUE(g_.CheckTransformFeedbackStreams(1));
}

// A member of a nameless block is captured by its own name, on its block's
// stream.
TEST_F(GeometryHooksTest, CapturedNamelessBlockMembersCarryTheirStream) {
  GLSymbol* plain = NewGLSymbol(false, false);
  GLSymbol* block = NewGLSymbol(false, true);
  g_.symbols = {plain, block};
  plain->name = "a";
  block->name = "gl_WexCounted";
  block->typeDesc.basicKind = kShapeBlock;
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  auto* weight = members->AppendNew();
  weight->name = "weight";
  // The stream is set on the member and not on the block's symbol, so the check has to look inside
  // the block to see that weight and a differ.
  weight->stream = 1;
  weight->used = 1;
  block->AsStructSymbol()->SetBlockMemberInfo(members);
  g_.symbolTables.outputSymbols = {{"a", plain}, {"gl_WexCounted", block}};
  g_.tfVaryingNames = {"a", "weight"};
  EXPECT_FALSE(g_.CheckTransformFeedbackStreams(1));
  EXPECT_NE(linker_.sink.InfoLog().find("(#362)"), std::string::npos);
  // Asked for under the block's name, which is not in the capture list; the answer comes from the
  // member weight. Once weight leaves the list, the block no longer counts as captured.
  EXPECT_TRUE(IsCapturedVarying(g_, *block, "gl_WexCounted"));
  g_.tfVaryingNames = {"a"};
  EXPECT_FALSE(IsCapturedVarying(g_, *block, "gl_WexCounted"));
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// Holds one compiled tessellation control stage with a per-vertex output, a patch output and an
// outer level. It is compiled but not linked, so each test starts with no output registers mapped
// and decides itself how they get there.
class HullHooksTest : public StageHooksTest {
 protected:
  HullHooksTest() {
    SupportEveryExtension();
    hull_ = Compile(kStageTessControl,
                    "#version 150\n#extension GL_ARB_tessellation_shader : enable\nlayout(vertices = 3) out;\nout vec4 corner[];\npatch out vec2 extra;\n"
                    "void main() { corner[gl_InvocationID] = vec4(1.0); extra = vec2(1.0);\n"
                    "  gl_TessLevelOuter[0] = 2.0; }\n",
                    true);
    hull_->linker = &linker_;
  }
  // Picks out the opcode words of output declarations, going by the low half as the high half
  // varies. It is used to show that there are none.
  std::vector<uint32_t> OutputWords() const {
    std::vector<uint32_t> words;
    for (uint32_t w : hull_->declarationTokens)
      if ((w & 0xFFFFu) == IlOp("dcl_output")) words.push_back(w);
    return words;
  }

  GLLinker linker_;
  Compiler hull_;
};

// An output the link gave no interface register is an internal link
// error: it is never declared (at register 0, on top of another output),
// and the remap gains no entry for it.
TEST_F(HullHooksTest, AnUnmappedOutputFailsInsteadOfTakingRegisterZero) {
  EXPECT_FALSE(hull_->DeclareStageOutputRegisters());
  EXPECT_TRUE(OutputWords().empty());
  // A lookup with the map's index operator would have inserted the output with register 0, so the
  // lookup must not create entries.
  EXPECT_TRUE(hull_->symbolMaps.outputRegisterMap.empty());
  EXPECT_EQ(hull_->assemblyOk, 0);
  EXPECT_NE(linker_.sink.InfoLog().find("has no interface register"), std::string::npos) << linker_.sink.InfoLog();

  // Mapped as the last stage of a link, every output is declared.
  hull_->assemblyOk = 1;
  // The failed attempt cleared assemblyOk, and the declarations are emptied so that the text below
  // comes from the second attempt alone.
  hull_->declarationTokens.clear();
  ASSERT_TRUE(hull_->BuildOutputSemanticMap());
  EXPECT_TRUE(hull_->DeclareStageOutputRegisters()) << linker_.sink.InfoLog();
  const std::string text = Text(*hull_, hull_->declarationTokens);
  // The per-vertex corner goes to an o register and the patch outputs to vpc: extra with its two
  // components, and the outer level as an edge factor in x only.
  for (const char* e : {"dcl_output_generic o0", "dcl_output_generic vpc6.xy__", "dcl_output_edge_tessfactor vpc0.x___"})
    EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
}

// An array without a length counts as one element: its registers are
// declared once, nothing is divided by its length.
TEST_F(HullHooksTest, AZeroLengthPatchArrayIsOneElement) {
  GLSymbol* s = NewGLSymbol(true, false);
  hull_->AdoptSymbol(s);
  s->name = "levels";
  s->kind = kSymPatch;
  s->registerNumber = 40;
  s->typeDesc.shape = 3;  // vec4
  s->typeDesc.basicKind = glsl::kTypeFloat;
  s->typeDesc.arraySize = 0;
  s->SetArrayLength(0);
  s->MarkElementUsed(0);
  // Replaces the whole table, so the outputs of the compiled shader take no part and the text
  // below can be compared exactly.
  hull_->symbolTables.outputSymbols = {{"levels", s}};
  // Maps the array by hand in place of a link. Register 40 becomes 7, and the patch kind makes it
  // vpc7 and not o7.
  hull_->symbolMaps.outputRegisterMap = {{40, 7}};
  ASSERT_TRUE(hull_->DeclareStageOutputRegisters()) << linker_.sink.InfoLog();
  EXPECT_EQ(Text(*hull_, hull_->declarationTokens), "il_hs_2_0\ndcl_output_generic vpc7\n");
}

}  // namespace
}  // namespace orv::SCL
