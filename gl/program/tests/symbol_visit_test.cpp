// The symbol visit through real shaders: the front end parses, the stage
// compiler visits, a translation double declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/owned_stage_compiler.h"
#include "gl/program/tests/translation_double.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

using Compiler = OwnedStageCompiler;

// Tests either run a whole shader through Compile or build a symbol node by hand and pass it to
// OnSymbol, which reaches qualifiers and interpolations that parsed source would not deliver.
class SymbolVisitTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  SymbolVisitTest() { request_.generateCode = 1; }

  // The returned reference is to the compiler that compiler_ holds now; a second call in the same
  // test replaces that compiler. Pass expectAccepted as false to skip the acceptance check and
  // examine the log instead.
  GLStageCompiler& Compile(int32_t stage, const char* source, bool expectAccepted = true) {
    compiler_.reset(CreateStageCompiler(stage));
    compiler_->SetTranslation(&translation_);
    // The words are assigned before the front end runs, so a test must change words_ before it
    // calls Compile.
    compiler_->visitWords = words_;
    const int accepted = CompileOne(compiler_.get(), source);
    if (expectAccepted) {
      EXPECT_EQ(accepted, 1) << compiler_->messages.InfoLog();
    }
    return *compiler_;
  }
  // Returns the first symbol with this name, or null, so callers assert on the result before they
  // read through it.
  static GLSymbol* Named(GLStageCompiler& c, const std::string& name) {
    for (GLSymbol* s : c.symbols)
      if (s->name == name) return s;
    return nullptr;
  }
  static int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches would count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  Compiler compiler_;
  testing::TranslationDouble translation_;
  GLStageCompiler::VisitWords words_;
};

// tint is read in both shade() and main(), so the second read has to find the symbol made by the
// first, even across functions.
TEST_F(SymbolVisitTest, ASecondUseFindsTheSameSymbol) {
  GLStageCompiler& c = Compile(kStageVertex,
                               "uniform vec4 tint;\n"
                               "vec4 shade() { return tint * 2.0; }\n"
                               "void main() { gl_Position = tint + shade(); }\n");
  EXPECT_EQ(std::count_if(c.symbols.begin(), c.symbols.end(), [](GLSymbol* s) { return s->name == "tint"; }), 1);
  // A call's code is a DeclareAction only when what is "declare"; for other records the same field
  // holds a family or an operator, so both parts of the condition are needed.
  int uniformDeclarations = 0;
  for (const auto& call : translation_.calls)
    uniformDeclarations += call.what == "declare" && call.code == static_cast<int>(DeclareAction::kUniform);
  EXPECT_EQ(uniformDeclarations, 1);
  GLSymbol* position = Named(c, "gl_Position");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->semanticCode, 16);
  EXPECT_EQ(position->kind, kSymStageOutput);
  EXPECT_EQ(position->typeName, "gl_PerVertex");  // version 110
  EXPECT_EQ(c.symbolTables.outputSymbols.count("gl_Position"), 1u);
  EXPECT_TRUE(c.operandStack.empty());
}

// The front end does not carry "flat" into a variable's type yet, so the
// declarations are built here.
TEST_F(SymbolVisitTest, FragmentIntegerInputsWarnAndBecomeFlat) {
  // Interpolation uses the double's numbering: 0 none, 1 smooth, 2 flat. An integer input that
  // isn't flat warns, and integerFlat decides whether it is also made flat. For example, an int
  // with 0 gets class 1 from the double and keeps it when integerFlat is 0, but ends as 2 when it
  // is 1. The float row shows that integerFlat leaves other types alone.
  struct Case {
    glsl::TBasicType basic;
    int32_t interpolation;
    int32_t integerFlat;
    int warnings;
    int32_t mode;
  };
  const Case cases[] = {
      {glsl::kTypeInt, 2, 0, 0, 2},  {glsl::kTypeInt, 0, 0, 1, 1},   {glsl::kTypeInt, 0, 1, 1, 2},
      {glsl::kTypeUInt, 1, 1, 1, 2}, {glsl::kTypeFloat, 0, 1, 0, 1},
  };
  for (const Case& k : cases) {
    // A new compiler for each case starts with an empty log and symbol list, which the exact
    // counts below depend on.
    Compiler c(CreateStageCompiler(kStageFragment));
    c->SetTranslation(&translation_);
    c->visitWords.integerFlat = k.integerFlat;
    glsl::TType type(k.basic, glsl::kQualVaryingIn, 2);
    type.SetInterpolation(k.interpolation);
    glsl::TIntermSymbol node(4, "a", type);
    c->OnSymbol(&node);
    // The second visit must reuse the symbol and must not warn again; that is why the warnings are
    // counted and not just searched for.
    c->OnSymbol(&node);
    const std::string log = c->messages.InfoLog();
    EXPECT_EQ(Occurrences(log, "(#310)"), k.warnings) << k.basic << " " << k.interpolation << "\n" << log;
    if (k.warnings) {
      EXPECT_NE(log.find("Inputs that are integers"), std::string::npos) << log;
    }
    ASSERT_EQ(c->symbols.size(), 1u);
    EXPECT_EQ(c->symbols[0]->kind, 28);
    EXPECT_EQ(c->symbols[0]->interpolationMode, k.mode) << k.basic << " " << k.interpolation;
    // The report is a warning, so the compile still stands.
    EXPECT_EQ(c->compileOk, 1) << log;
    EXPECT_EQ(c->symbolTables.inputSymbols.count("a"), 1u);
  }
}

// Built-in varyings other than the colours cannot be flat or smooth; colours
// become flat under the flat-colour word.
TEST_F(SymbolVisitTest, FragmentBuiltInVaryingInterpolation) {
  Compiler c(CreateStageCompiler(kStageFragment));
  c->SetTranslation(&translation_);
  // gl_Color carries no interpolation of its own, for which the double answers class 1, so the 2
  // expected below can come only from this word.
  c->visitWords.flatColour = 1;
  glsl::TType colourType(glsl::kTypeFloat, glsl::kQualVaryingIn, 4);
  glsl::TIntermSymbol colour(1, "gl_Color", colourType);
  c->OnSymbol(&colour);
  EXPECT_EQ(c->symbols.back()->interpolationMode, 2);
  // The log accumulates within one compiler, so this absence check has to come before the fog
  // coordinate is visited.
  EXPECT_EQ(c->messages.InfoLog().find("(#1)"), std::string::npos);
  glsl::TType fogType(glsl::kTypeFloat, glsl::kQualVaryingIn, 1);
  fogType.SetInterpolation(2);
  glsl::TIntermSymbol fog(2, "gl_FogFragCoord", fogType);
  c->OnSymbol(&fog);
  EXPECT_NE(c->messages.InfoLog().find("(#1)"), std::string::npos);
}

// The source declares pos, frame, uv but reads frame first, so the two orders give different
// registers. If frame starts at n, its four columns put pos at n + 4 and uv at n + 5. Only
// differences are checked, which leaves the starting register free.
TEST_F(SymbolVisitTest, VertexAttributesTakeInputRegistersInOrder) {
  GLStageCompiler& c = Compile(kStageVertex,
                               "attribute vec4 pos;\nattribute mat4 frame;\nattribute vec2 uv;\n"
                               "void main() { gl_Position = frame * pos + vec4(uv, 0.0, 0.0); }\n");
  ASSERT_NE(Named(c, "frame"), nullptr);
  EXPECT_EQ(Named(c, "frame")->kind, kSymInput);
  // Registers follow first use: frame, pos, uv.
  EXPECT_EQ(Named(c, "pos")->registerNumber - Named(c, "frame")->registerNumber, 4);
  EXPECT_EQ(Named(c, "uv")->registerNumber - Named(c, "pos")->registerNumber, 1);
  EXPECT_EQ(c.symbolTables.inputSymbols.size(), 3u);
  EXPECT_EQ(c.messages.InfoLog().find("(#0)"), std::string::npos);
}

// With this word set the attribute must not be entered among the inputs at all, not merely be
// given another kind.
TEST_F(SymbolVisitTest, AttributesInTemporariesTakeTemporaryRegisters) {
  words_.attributesInTemps = 1;
  GLStageCompiler& c = Compile(kStageVertex, "attribute vec4 pos;\nvoid main() { gl_Position = pos; }\n");
  EXPECT_EQ(Named(c, "pos")->kind, kSymTemporary);
  EXPECT_TRUE(c.symbolTables.inputSymbols.empty());
}

// Qualifiers the front end never hands a stage: the visit's own reports.
TEST_F(SymbolVisitTest, MisplacedBuiltInsAndUnknownQualifiersReport) {
  // Qualifiers are given as raw numbers and paired with a stage. The node is named gl_Position
  // throughout, so the name alone must not be enough to enter it among the outputs.
  struct Case {
    int32_t stage;
    int32_t qualifier;
    int diagnostic;
    bool error;
  };
  const Case cases[] = {
      {kStageFragment, 30, 7, true},   {kStageFragment, 32, 8, true},  {kStageFragment, 48, 10, true},
      {kStageVertex, 46, 11, true},    {kStageFragment, 47, 11, true}, {kStageVertex, 57, 12, true},
  };
  for (const Case& k : cases) {
    Compiler c(CreateStageCompiler(k.stage));
    c->SetTranslation(&translation_);
    glsl::TType type(glsl::kTypeFloat, k.qualifier, 4);
    glsl::TIntermSymbol node(7, "gl_Position", type);
    c->OnSymbol(&node);
    const std::string log = c->messages.InfoLog();
    // The closing parenthesis is part of the pattern, so a number can't match as the start of a
    // longer one, as 1 would in 10.
    EXPECT_NE(log.find("(#" + std::to_string(k.diagnostic) + ")"), std::string::npos) << k.qualifier << log;
    EXPECT_EQ(c->compileOk, k.error ? 0 : 1);
    // Even after an error the visit makes a symbol and pushes one operand, so an enclosing
    // expression still finds the operand it expects.
    EXPECT_EQ(c->symbols.size(), 1u);
    EXPECT_EQ(c->operandStack.size(), 1u);
    EXPECT_TRUE(c->symbolTables.outputSymbols.empty());
  }
}

// The type is a plain float vector, so the report comes from the interpolation qualifier and not
// from an integer type.
TEST_F(SymbolVisitTest, AVertexAttributeWithAQualifierReportsZero) {
  Compiler c(CreateStageCompiler(kStageVertex));
  c->SetTranslation(&translation_);
  glsl::TType type(glsl::kTypeFloat, glsl::kQualAttribute, 4);
  type.SetInterpolation(2);
  glsl::TIntermSymbol node(3, "a", type);
  c->OnSymbol(&node);
  EXPECT_NE(c->messages.InfoLog().find("(#0)"), std::string::npos);
  EXPECT_EQ(c->compileOk, 0);
}

TEST_F(SymbolVisitTest, ComputeConstantsAndInputs) {
  struct Case {
    int32_t qualifier;
    int32_t kind;
    int32_t reg;
    uint32_t components;
  };
  // Name and type are the same in each case, so the differences follow from the qualifier alone.
  // Kind 32 symbols are listed as named constants and the kind 51 symbol as an input; 51 is also
  // the first row's qualifier, which is unrelated.
  const Case cases[] = {{51, 32, 0, kSelX}, {52, 32, 1, 0x8D1}, {57, 32, 3, 0x8D1}, {58, 51, 0, 0x8D1}};
  for (const Case& k : cases) {
    // No translation is bound here, so the register numbers have to come from the compiler itself.
    Compiler c(CreateStageCompiler(kStageCompute));
    glsl::TType type(glsl::kTypeInt, k.qualifier, 4);
    glsl::TIntermSymbol node(9, "gl_GlobalSizeZEV", type);
    c->OnSymbol(&node);
    ASSERT_EQ(c->symbols.size(), 1u);
    EXPECT_EQ(c->symbols[0]->kind, k.kind) << k.qualifier;
    EXPECT_EQ(c->symbols[0]->registerNumber, k.reg);
    EXPECT_EQ(c->operandStack.back().components, k.components);
    EXPECT_EQ(c->namedConstantSymbols.size(), k.kind == 32 ? 1u : 0u);
    EXPECT_EQ(c->symbolTables.inputSymbols.size(), k.kind == 32 ? 0u : 1u);
  }
}

TEST_F(SymbolVisitTest, HullTessellationLevelsTakeFixedRegisters) {
  Compiler c(CreateStageCompiler(kStageTessControl));
  // A counter far from zero shows that the levels ignore it: taking the next output register would
  // give 17, not 2 or 0.
  c->nextOutputRegister = 17;
  glsl::TType outer(glsl::kTypeFloat, glsl::kQualPatchOut, 1, 1, false, true);
  outer.SetArraySize(0, 4);
  glsl::TIntermSymbol outerNode(1, "gl_TessLevelOuter", outer);
  glsl::TType inner(glsl::kTypeFloat, glsl::kQualPatchOut, 1, 1, false, true);
  inner.SetArraySize(0, 2);
  glsl::TIntermSymbol innerNode(2, "gl_TessLevelInner", inner);
  c->OnSymbol(&outerNode);
  c->OnSymbol(&innerNode);
  // Outer is visited first and still gets the higher register, so visiting order doesn't matter
  // either.
  EXPECT_EQ(c->symbolTables.outputSymbols.at("gl_TessLevelOuter")->registerNumber, 2);
  EXPECT_EQ(c->symbolTables.outputSymbols.at("gl_TessLevelInner")->registerNumber, 0);
  EXPECT_EQ(c->symbolTables.outputSymbols.at("gl_TessLevelInner")->kind, kSymPatch);
}

// main() never reads uv, yet it must be listed: using one member records the whole block.
TEST_F(SymbolVisitTest, InterfaceBlockMembersAreRecordedOnce) {
  GLStageCompiler& c = Compile(kStageGeometry,
                               "#version 150\n"
                               "layout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                               "in Data { vec4 colour; vec2 uv[2]; } data[];\n"
                               "void main() {\n"
                               "  gl_Position = data[0].colour + data[1].colour + gl_in[0].gl_Position;\n"
                               "  EmitVertex();\n}\n");
  GLSymbol* data = Named(c, "data");
  ASSERT_NE(data, nullptr) << c.messages.InfoLog();
  ASSERT_NE(data->AsStructSymbol(), nullptr);
  auto members = data->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->Size(), 2u);  // met three times, recorded once
  EXPECT_EQ(members->At(0)->name, "colour");
  EXPECT_EQ(members->At(1)->registerCount, 2);
  // colour fills one register, so with colour at n the two elements of uv lie at n + 1 and n + 2.
  EXPECT_EQ(members->At(1)->registerNumber - members->At(0)->registerNumber, 1);
  GLSymbol* in = Named(c, "gl_in");
  ASSERT_NE(in, nullptr);
  auto perVertex = in->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(perVertex);
  // Each member keeps all its elements (gl_in[k].gl_TexCoord[1] is read at
  // the member's register + 1): the next member's registers follow them.
  for (size_t i = 1; i < perVertex->Size(); ++i) {
    const auto* prev = perVertex->At(i - 1);
    EXPECT_EQ(perVertex->At(i)->registerNumber - prev->registerNumber, prev->registerCount) << prev->name;
  }
  EXPECT_FALSE(data->declarationText.empty());
}

// The compiler is set up by hand because Compile would bind the double.
TEST_F(SymbolVisitTest, WithoutATranslationSymbolsAreMadeButNotDeclared) {
  compiler_.reset(CreateStageCompiler(kStageFragment));
  ASSERT_EQ(CompileOne(compiler_.get(),
                       "uniform sampler2D tex;\nvarying vec2 uv;\n"
                       "void main() { gl_FragColor = texture2D(tex, uv) * 0.5; }\n"),
            1)
      << compiler_->messages.InfoLog();
  GLSymbol* tex = Named(*compiler_, "tex");
  ASSERT_NE(tex, nullptr);
  // Nothing allocated a register, so the number stays at -1.
  EXPECT_EQ(tex->registerNumber, -1);
  EXPECT_EQ(Named(*compiler_, "uv")->kind, 28);
  EXPECT_TRUE(compiler_->operandStack.empty());
  // The shader samples and multiplies, but without a translation no code reaches main's body.
  EXPECT_TRUE(compiler_->MainFunction()->body.empty());
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// main() touches only b.p, so the entries for m must come from the block's type and not from a
// use.
TEST_F(SymbolVisitTest, StructMemberArraysOfOutputBlocksGetOneGroupPerElement) {
  GLStageCompiler& c = Compile(kStageVertex,
                               "#version 150\nstruct S { vec4 a; };\nout Block { S m[3]; vec4 p; } b;\n"
                               "void main() { b.p = vec4(1.0); gl_Position = b.p; }\n");
  GLSymbol* block = Named(c, "b");
  ASSERT_NE(block, nullptr) << c.messages.InfoLog();
  auto members = block->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(members);
  const _ShInterfaceMemberInfo* m = RefCountedVecInterfaceElementInfo::FindByName(members.get(), "m");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->structElementInfo);
  // S has a single field, so entry i belongs to element i: m[0].a, m[1].a, m[2].a.
  ASSERT_EQ(m->structElementInfo->Size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(m->structElementInfo->At(i)->name, "m[" + std::to_string(i) + "].a");
  EXPECT_EQ(block->AsStructSymbol()->blockFlag, 1);
}

}  // namespace
}  // namespace orv::SCL
