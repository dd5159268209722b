// Sampling calls in parsed shaders: the front end resolves each call against
// the stage's built-in table and the call node carries the declared return
// type. Versions 330 and 400 take different lookup paths, so calls run at both.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/parse/extensions.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"

namespace orv::glsl {
namespace {

constexpr int kVertex = 0;
constexpr int kFragment = 2;

// Keeps the type of the first statement of main(), which each probe makes
// the call under test.
class FirstStatementCompiler : public TCompiler {
 public:
  FirstStatementCompiler(int stage, TMessageSink* sink) : TCompiler(stage, sink) {}
  bool Compile(TIntermNode* root, TSymbolStack&) override {
    TIntermAggregate* top = root == nullptr ? nullptr : root->AsAggregate();
    if (top == nullptr) return true;
    for (TIntermNode* node : top->GetSequence()) {
      TIntermAggregate* fn = node == nullptr ? nullptr : node->AsAggregate();
      if (fn == nullptr || fn->GetOp() != EOpFunction || fn->GetName().substr(0, 5) != "main(") continue;
      if (fn->GetSequence().size() < 2 || fn->GetSequence()[1] == nullptr) continue;
      TIntermAggregate* body = fn->GetSequence()[1]->AsAggregate();
      if (body == nullptr || body->GetSequence().empty() || body->GetSequence()[0] == nullptr) continue;
      if (TIntermTyped* first = body->GetSequence()[0]->AsTyped()) firstType = first->GetType().Describe();
    }
    return true;
  }
  std::string firstType;
};

// A sampling call of a stage after a uniform line, and the type it resolves to.
struct Probe {
  int stage;
  const char* uniform;
  const char* call;
  const char* type;
};

class TextureFrontEndTest : public FrontEndTest<FirstStatementCompiler> {
 protected:
  TextureFrontEndTest() {
    // The chip has every extension; a shader still has to enable them.
    SupportEveryExtension();
  }

  // The desktop preamble the GL layer puts in front of every shader for a
  // chip with every extension: most are on with "warn", 27 is declared only.
  void UseChipPreamble() {
    preamble_.clear();
    for (int k = 0; k <= 43; ++k) preamble_ += "#define " + std::string(ExtensionName(k)) + " 1\n";
    for (int k = 0; k <= 43; ++k) {
      if (k == 33) continue;
      preamble_ += "#extension " + std::string(ExtensionName(k)) + (k == 27 ? " : __none__\n" : " : warn\n");
    }
    preamble_ += "\n";
    block_.desktopPreamble = preamble_.c_str();
  }

  // Compiles "#version V", the extra lines, then main() with `call` as its
  // first statement. Returns whether the source was accepted.
  bool Compile(int stage, int version, const std::string& lines, const std::string& call) {
    sink_.Clear();
    compiler_ = std::make_unique<FirstStatementCompiler>(stage, &sink_);
    source_ = "#version " + std::to_string(version) + "\n" + lines + "\nvoid main() { " + call + "; }\n";
    // A fresh request each time: the driver writes its results into it.
    request_ = TCompileInfo();
    request_.allowVersion420 = 1;
    request_.generateCode = 1;
    return CompileOne(compiler_.get(), source_.c_str()) == 1;
  }

  std::string Context() const { return source_ + sink_.InfoLog(); }

  // Each probe compiles, at 330 and at 400, to its call's type.
  void ExpectResolvedAt330And400(std::span<const Probe> probes) {
    for (int version : {330, 400}) {
      for (const Probe& p : probes) {
        ASSERT_TRUE(Compile(p.stage, version, p.uniform, p.call)) << Context();
        EXPECT_EQ(compiler_->firstType, p.type) << Context();
      }
    }
  }

  std::string source_;
  std::string preamble_;
};

// With the GL layer's preamble each call resolves at 330, and the same way
// at 400.
const Probe kCoreProbes[] = {
    {kFragment, "uniform sampler2D s;", "texture(s, vec2(0.5))", "4-component vector of float"},
    {kFragment, "uniform sampler2D s;", "texture(s, vec2(0.5), 1.0)", "4-component vector of float"},
    {kFragment, "uniform sampler2D s;", "textureSize(s, 0)", "2-component vector of int"},
    {kFragment, "uniform isampler2D s;", "texelFetch(s, ivec2(1), 0)", "4-component vector of int"},
    {kFragment, "uniform usampler3D s;", "textureProj(s, vec4(0.5))", "4-component vector of unsigned int"},
    {kFragment, "uniform samplerCube s;", "textureLod(s, vec3(0.5), 1.0)", "4-component vector of float"},
    {kFragment, "uniform sampler2DArray s;", "textureOffset(s, vec3(0.5), ivec2(1))",
     "4-component vector of float"},
    {kFragment, "uniform sampler2DArray s;", "textureSize(s, 0)", "3-component vector of int"},
    {kFragment, "uniform isampler1D s;", "textureGrad(s, 0.5, 0.1, 0.1)", "4-component vector of int"},
    {kFragment, "uniform sampler2D s;", "textureProjGradOffset(s, vec3(0.5), vec2(0.1), vec2(0.1), ivec2(1))",
     "4-component vector of float"},
    {kFragment, "uniform sampler2D s;", "texelFetchOffset(s, ivec2(1), 0, ivec2(1))", "4-component vector of float"},
    {kFragment, "uniform sampler2DShadow s;", "texture(s, vec3(0.5))", "float"},
    {kFragment, "uniform samplerCubeShadow s;", "textureGrad(s, vec4(0.5), vec3(0.1), vec3(0.1))", "float"},
    {kFragment, "uniform sampler2DMS s;", "textureSize(s)", "2-component vector of int"},
    {kFragment, "uniform usampler2DMSArray s;", "texelFetch(s, ivec3(1), 3)", "4-component vector of unsigned int"},
    {kFragment, "uniform samplerBuffer s;", "textureSize(s)", "int"},
    {kFragment, "uniform isamplerBuffer s;", "texelFetch(s, 7)", "4-component vector of int"},
    {kFragment, "uniform sampler2DRect s;", "textureProjOffset(s, vec3(0.5), ivec2(1))",
     "4-component vector of float"},
    {kFragment, "uniform sampler2DRectShadow s;", "texture(s, vec3(0.5))", "float"},
    {kFragment, "uniform sampler2D s;", "textureQueryLod(s, vec2(0.5))", "2-component vector of float"},
    {kFragment, "uniform isampler2DArray s;", "textureQueryLod(s, vec2(0.5))", "2-component vector of float"},
    {kVertex, "uniform sampler2D s;", "textureLod(s, vec2(0.5), 2.0)", "4-component vector of float"},
    {kVertex, "uniform usampler2D s;", "texelFetch(s, ivec2(0), 1)", "4-component vector of unsigned int"},
    {kVertex, "uniform sampler2D s;", "texture2DLod(s, vec2(0.5), 2.0)", "4-component vector of float"},
    {kFragment, "uniform sampler2D s;", "texture2D(s, vec2(0.5), 1.0)", "4-component vector of float"},
    {kFragment, "uniform sampler2DShadow s;", "shadow2D(s, vec3(0.5))", "4-component vector of float"},
};

TEST_F(TextureFrontEndTest, CoreCallsResolveToTheirReturnTypesAt330And400) {
  UseChipPreamble();
  ExpectResolvedAt330And400(kCoreProbes);
}

// Calls core from 400 on, or through their extension below it. (The
// fragment "textureQueryLod" entries carry version 400 but no extension, so
// nothing gates them.) Without the
// GL layer's preamble only the shader's own #extension lines count.
struct GatedProbe {
  const char* uniform;
  const char* call;
  const char* extension;
  const char* refusal;
  const char* type;
};

const GatedProbe kGatedProbes[] = {
    {"uniform sampler2D s;", "textureGather(s, vec2(0.5))", "GL_ARB_texture_gather",
     "Requires extension support: textureGather (GL_ARB_texture_gather)", "4-component vector of float"},
    {"uniform sampler2D s;", "textureGatherOffset(s, vec2(0.5), ivec2(1))", "GL_ARB_texture_gather",
     "Requires extension support: textureGatherOffset (GL_ARB_texture_gather)", "4-component vector of float"},
    {"uniform sampler2D s;", "textureGather(s, vec2(0.5), 2)", "GL_ARB_gpu_shader5",
     "Requires extension support: textureGather (GL_ARB_gpu_shader5)", "4-component vector of float"},
    {"uniform sampler2D s;", "textureGatherOffsets(s, vec2(0.5), ivec2[4](ivec2(0), ivec2(1), ivec2(2), ivec2(3)))",
     "GL_ARB_gpu_shader5", "Requires extension support: textureGatherOffsets (GL_ARB_gpu_shader5)",
     "4-component vector of float"},
    {"uniform sampler2DShadow s;", "textureGather(s, vec2(0.5), 0.5)", "GL_ARB_gpu_shader5",
     "Requires extension support: textureGather (GL_ARB_gpu_shader5)", "4-component vector of float"},
};

TEST_F(TextureFrontEndTest, GatherAndLodQueryNeedVersion400OrTheirExtension) {
  for (const GatedProbe& p : kGatedProbes) {
    EXPECT_FALSE(Compile(kFragment, 330, p.uniform, p.call)) << Context();
    EXPECT_NE(sink_.InfoLog().find(p.refusal), std::string::npos) << Context();

    ASSERT_TRUE(Compile(kFragment, 400, p.uniform, p.call)) << Context();
    EXPECT_EQ(compiler_->firstType, p.type) << Context();

    const std::string enable = std::string("#extension ") + p.extension + " : enable\n" + p.uniform;
    ASSERT_TRUE(Compile(kFragment, 330, enable, p.call)) << Context();
    EXPECT_EQ(compiler_->firstType, p.type) << Context();
  }
}

// Sampler type names are opened by extensions at every version; the GL
// layer's preamble is what makes them usable in ordinary shaders.
TEST_F(TextureFrontEndTest, SamplerTypesNeedTheirExtensionWithoutThePreamble) {
  const struct {
    const char* uniform;
    const char* refusal;
  } kTypes[] = {
      {"uniform isampler2D s;", "Requires extension support: isampler2D (GL_EXT_gpu_shader4)"},
      {"uniform samplerCubeArray s;", "Requires extension support: samplerCubeArray (GL_ARB_texture_cube_map_array)"},
      {"uniform sampler2DMS s;", "Requires extension support: sampler2DMS (GL_ARB_texture_multisample)"},
  };
  for (const auto& t : kTypes) {
    EXPECT_FALSE(Compile(kFragment, 400, t.uniform, "")) << Context();
    EXPECT_NE(sink_.InfoLog().find(t.refusal), std::string::npos) << Context();
  }
  UseChipPreamble();
  for (const auto& t : kTypes) EXPECT_TRUE(Compile(kFragment, 400, t.uniform, "")) << Context();
}

// The multisample size query has no gate of its own: only the sampler type
// name asks for its extension.
TEST_F(TextureFrontEndTest, MultisampleSizeNeedsNoExtensionOfItsOwn) {
  const std::string lines = "#extension GL_ARB_texture_multisample : enable\nuniform sampler2DMS s;";
  for (int version : {150, 330, 400}) {
    ASSERT_TRUE(Compile(kFragment, version, lines, "textureSize(s)")) << Context();
    EXPECT_EQ(compiler_->firstType, "2-component vector of int") << Context();
    EXPECT_EQ(sink_.InfoLog().find("textureSize"), std::string::npos) << Context();
  }
}

TEST_F(TextureFrontEndTest, CubeMapArraysResolveAtBothVersions) {
  UseChipPreamble();
  const Probe kCubeArray[] = {
      {kFragment, "uniform samplerCubeArray s;", "texture(s, vec4(0.5))", "4-component vector of float"},
      {kFragment, "uniform samplerCubeArray s;", "textureSize(s, 0)", "3-component vector of int"},
      {kFragment, "uniform isamplerCubeArray s;", "textureLod(s, vec4(0.5), 1.0)", "4-component vector of int"},
      {kFragment, "uniform samplerCubeArrayShadow s;", "texture(s, vec4(0.5), 0.5)", "float"},
  };
  ExpectResolvedAt330And400(kCubeArray);
}

// Forms no table declares are refused at every version.
TEST_F(TextureFrontEndTest, UndeclaredFormsAreRefused) {
  UseChipPreamble();
  const Probe kRefused[] = {
      {kFragment, "uniform samplerCube s;", "textureGradOffset(s, vec3(0.5), vec3(0.1), vec3(0.1), ivec3(1))", ""},
      {kFragment, "uniform sampler2D s;", "texelFetch(s, vec2(0.5), 0)", ""},
      {kFragment, "uniform sampler2DMS s;", "texture(s, vec2(0.5))", ""},
      {kFragment, "uniform samplerBuffer s;", "textureSize(s, 0)", ""},
      {kFragment, "uniform sampler2DRect s;", "textureLod(s, vec2(0.5), 0.0)", ""},
      {kVertex, "uniform sampler2D s;", "textureQueryLod(s, vec2(0.5))", ""},
  };
  for (int version : {330, 400}) {
    for (const Probe& p : kRefused) {
      EXPECT_FALSE(Compile(p.stage, version, p.uniform, p.call)) << Context();
      EXPECT_NE(sink_.InfoLog().find("No matching overloaded function found"), std::string::npos) << Context();
    }
  }
}

}  // namespace
}  // namespace orv::glsl
