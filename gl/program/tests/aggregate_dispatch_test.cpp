// The aggregate dispatch through real shaders: which emitter each call
// reaches, with which texture parameters, and the operators handled here.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/owned_stage_compiler.h"
#include "gl/program/tests/translation_double.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

using Compiler = OwnedStageCompiler;

// Each test drives a real front-end compile or a hand-built node and then reads what the dispatch
// told the translation double. The double belongs to the fixture, not to a compile, so its calls
// pile up until a test clears them.
class AggregateDispatchTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  AggregateDispatchTest() { request_.generateCode = 1; }

  // Replaces the fixture's compiler, so a reference returned by an earlier call dangles after the
  // next one. A failed compile is reported but does not stop the test; callers must check a body
  // or record before indexing into it.
  GLStageCompiler& Compile(int32_t stage, const char* source) {
    compiler_.reset(CreateStageCompiler(stage));
    compiler_->SetTranslation(&translation_);
    EXPECT_EQ(CompileOne(compiler_.get(), source), 1) << compiler_->messages.InfoLog();
    return *compiler_;
  }
  // Returns the first emission of the family in call order, or null. The pointer goes into the
  // double's call list, so it must not be used after the list is cleared or grows.
  const testing::TranslationDouble::Call* FindEmit(EmitterFamily family) const {
    for (const auto& call : translation_.calls)
      if (call.what == "emit" && call.code == static_cast<int32_t>(family)) return &call;
    return nullptr;
  }

  Compiler compiler_;
  testing::TranslationDouble translation_;
};

TEST_F(AggregateDispatchTest, TextureCallsReachTheTextureEmitterThenTheDeprecationCheck) {
  struct Case {
    int32_t stage;
    const char* source;
    int32_t op;
    EmitParams expected;
  };
  // The sampler and the coordinate make two arguments. The flags that are not set here keep their
  // defaults, and the loop compares those too.
  EmitParams texture2D;
  texture2D.argumentCount = 2;
  texture2D.genericOp = 331;
  // Sampler, coordinate and lod make three arguments; the Proj and shadow parts of the call each
  // show up as a flag.
  EmitParams shadowProjLod;
  shadowProjLod.argumentCount = 3;
  shadowProjLod.projective = true;
  shadowProjLod.compare = true;
  shadowProjLod.genericOp = 339;
  const Case cases[] = {
      {kStageFragment,
       "#version 130\nuniform sampler2D tex;\nin vec2 uv;\nout vec4 c;\nvoid main() { c = texture2D(tex, uv); }\n",
       glsl::EOpTexture2D, texture2D},
      {kStageVertex,
       "#version 120\nuniform sampler2DShadow s;\nattribute vec4 p;\n"
       "void main() { gl_Position = shadow2DProjLod(s, p, 0.0); }\n",
       glsl::EOpShadow2DProjLod, shadowProjLod},
  };
  for (const Case& k : cases) {
    // Without this the second case would find the first case's emission and count two warnings.
    translation_.calls.clear();
    Compile(k.stage, k.source);
    const auto* emit = FindEmit(EmitterFamily::kTexture);
    ASSERT_NE(emit, nullptr) << k.source;
    // An emission keeps its family in code and the tree operator in generic. A warning keeps the
    // operator in code and the replacement operator in generic.
    EXPECT_EQ(emit->generic, k.op);
    EXPECT_EQ(emit->params.argumentCount, k.expected.argumentCount);
    EXPECT_EQ(emit->params.projective, k.expected.projective);
    EXPECT_EQ(emit->params.offset, k.expected.offset);
    EXPECT_EQ(emit->params.compare, k.expected.compare);
    EXPECT_EQ(emit->params.genericOp, k.expected.genericOp);
    ASSERT_EQ(translation_.Count("warn"), 1);
    // The count above guarantees the list is not empty. The warning being its last entry is what
    // proves the check runs after the emitter.
    const auto& warn = translation_.calls.back();
    EXPECT_EQ(warn.what, "warn");
    EXPECT_EQ(warn.code, k.op);
    EXPECT_EQ(warn.generic, k.expected.genericOp);
  }
}

TEST_F(AggregateDispatchTest, ConstructorsAndBuiltInsReachTheirEmitters) {
  Compile(kStageFragment,
          "varying vec2 uv;\nuniform mat2 m;\n"
          "void main() { ivec2 i = ivec2(uv); mat2 n = mat2(uv, uv);\n"
          "  gl_FragColor = vec4(dot(uv, m * uv), float(i.x), n[0]); }\n");
  // The search stops at the first vector constructor, so ivec2 has to stay ahead of the vec4 in
  // the shader for this kind to be the one tested.
  const auto* ivec = FindEmit(EmitterFamily::kVectorConstructor);
  ASSERT_NE(ivec, nullptr);
  EXPECT_EQ(ivec->params.componentKind, 4);
  EXPECT_NE(FindEmit(EmitterFamily::kMatrixConstructor), nullptr);
  EXPECT_NE(FindEmit(EmitterFamily::kNamedBuiltIn), nullptr);  // dot
  EXPECT_NE(FindEmit(EmitterFamily::kSequence), nullptr);
}

TEST_F(AggregateDispatchTest, TextureCKFailsAndArrayLengthDoesNothing) {
  for (int op : {glsl::EOpTextureCK, glsl::EOpArrayLength}) {
    // The nodes go straight to OnAggregate without a parse. A new compiler for each operator keeps
    // the failure of the first from showing in the log and compileOk of the second.
    Compiler c(CreateStageCompiler(kStageFragment));
    c->SetTranslation(&translation_);
    translation_.calls.clear();
    glsl::TType type(glsl::kTypeFloat, glsl::kQualUniform, 4);
    glsl::TIntermSymbol argument(5, "v", type);
    glsl::TIntermAggregate node(op);
    // The sequence holds the address of a local, which is declared before the node and so outlives
    // it.
    node.GetSequence().push_back(&argument);
    c->OnAggregate(true, &node);
    const bool ck = op == glsl::EOpTextureCK;
    // Compares two truths, so the message must be present for the one operator and absent for the
    // other.
    EXPECT_EQ(c->messages.InfoLog().find("(#32)") != std::string::npos, ck) << op;
    EXPECT_EQ(c->compileOk, ck ? 0 : 1);
    EXPECT_TRUE(translation_.calls.empty());
    EXPECT_TRUE(c->symbols.empty());  // the argument is not visited
    EXPECT_TRUE(c->MainFunction()->body.empty());
  }
}

TEST_F(AggregateDispatchTest, FusedMultiplyAddWritesMadOrDmad) {
  // Has to come before the compile, since the shader enables an extension by name.
  SupportEveryExtension();
  GLStageCompiler& c = Compile(kStageFragment,
                               "#version 150\n#extension GL_ARB_gpu_shader5 : enable\nuniform float a, b, c;\n"
                               "out vec4 o;\nvoid main() { o = vec4(fma(a, b, c)); }\n");
  ASSERT_FALSE(c.MainFunction()->body.empty()) << c.messages.InfoLog();
  // The multiply-add must be the first instruction of the body; anything written ahead of it would
  // fail here.
  EXPECT_EQ(il::IlOpcodeOf(c.MainFunction()->body[0]), 64u);  // mad

  // The front end takes no doubles in this generation: a double node by hand.
  Compiler d(CreateStageCompiler(kStageFragment));
  d->SetTranslation(&translation_);
  glsl::TType scalar(glsl::kTypeDouble, glsl::kQualUniform, 1);
  glsl::TIntermSymbol x(1, "x", scalar), y(2, "y", scalar), z(3, "z", scalar);
  glsl::TIntermAggregate node(glsl::EOpFma);
  // The arguments and the result are all double, so the node is consistent whichever of them the
  // choice of opcode looks at.
  node.SetType(glsl::TType(glsl::kTypeDouble, glsl::kQualTemporary, 1));
  for (glsl::TIntermSymbol* argument : {&x, &y, &z}) node.GetSequence().push_back(argument);
  d->OnAggregate(true, &node);
  ASSERT_FALSE(d->MainFunction()->body.empty()) << d->messages.InfoLog();
  EXPECT_EQ(il::IlOpcodeOf(d->MainFunction()->body[0]), 198u);  // dmad
}

TEST_F(AggregateDispatchTest, PrototypesLeaveOneRecordWithItsReturnTemporary) {
  GLStageCompiler& c = Compile(kStageVertex,
                               "vec4 f(vec4 x);\nvoid g();\nvec4 f(vec4 x);\n"
                               "vec4 f(vec4 x) { return x; }\nvoid g() {}\n"
                               "void main() { g(); gl_Position = f(vec4(1.0)); }\n");
  // Two prototypes and a definition of f share one record, and so do the prototype and definition
  // of g. The order is that of first declaration: main calls g first, yet f stays at index 0.
  ASSERT_EQ(c.functions.size(), 2u);
  EXPECT_EQ(c.functions[0]->name, "f(vf4;");
  ASSERT_NE(c.functions[0]->returnSymbol, nullptr);
  EXPECT_EQ(c.functions[0]->returnSymbol->typeDesc.shape, kShapeVec4);
  EXPECT_EQ(c.functions[0]->parameters.size(), 1u);
  EXPECT_EQ(c.functions[1]->name, "g(");
  EXPECT_EQ(c.functions[1]->returnSymbol, nullptr);
  // Declarations and bodies move the current function away from main, so it must be back there
  // when the compile ends.
  EXPECT_EQ(c.currentFunction, c.MainFunction());
  EXPECT_EQ(c.declaringPrototype, 0);
}

TEST_F(AggregateDispatchTest, ASubroutinePrototypeSplitsItsNameAtTheParenthesis) {
  Compiler c(CreateStageCompiler(kStageFragment));
  glsl::TIntermAggregate node(glsl::EOpFunctionDecl);
  // The split falls before the parenthesis: the name becomes "shade" and the signature "(vf4;"
  // keeps the parenthesis.
  node.SetName("shade(vf4;");
  node.SetSubroutineTypeDecl(true);
  c->OnAggregate(true, &node);
  const auto& types = c->symbolTables.subroutineRecord.subroutineTypes;
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0]->name, "shade");
  EXPECT_EQ(types[0]->signature, "(vf4;");
}

}  // namespace
}  // namespace orv::SCL
