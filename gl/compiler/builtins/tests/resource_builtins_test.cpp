// Gathers, image built-ins, buffer sizes, run-time sampler indexes and the
// array shadow comparison, as IL text after the round trip; the buffer
// swizzle, the array shadow comparison and the integer built-ins also run
// in the IL evaluator against values computed here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gl/compiler/builtins/image_builtins.h"
#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;

// Checks the resource built-ins in two ways: by searching the printed IL, and by running the
// emitted words in IlEvaluator. Translate compiles a GLSL body with a new compiler and keeps it in
// compiler_, where tests find the log, symbols and instruction words of the latest translation.
// Other tests push operands on a local compiler and call the emitting function directly. The
// evaluating tests look up registers through the symbols, fill them, run the code and compare the
// result register. The last fixture builds call nodes by hand to reach error reports.
class ResourceBuiltInsTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  ResourceBuiltInsTest() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  // The IL text of main() { body } after the round trip; empty when the
  // compile failed.
  std::string Translate(const std::string& declarations, const std::string& body,
                        int32_t stage = kStageFragment, int32_t multisampleImages = 0) {
    const std::string source =
        "#version 150\n#extension GL_ARB_gpu_shader5 : enable\n#extension GL_ARB_shader_image_load_store : enable\n"
        "#extension GL_ARB_texture_gather : enable\n#extension GL_ARB_texture_cube_map_array : enable\n"
        "#extension GL_EXT_gpu_shader4 : enable\n#extension GL_EXT_texture_array : enable\n" +
        declarations + "\nvoid main() { " + body + " }\n";
    compiler_ = std::make_unique<testing::TextureTestCompiler>(stage);
    // Has to be set before CompileOne, since the image built-ins are translated during that call.
    compiler_->translatorFlags.multisampleImages = multisampleImages;
    // A failed compile gives empty text and no test failure here, because the multisample check
    // expects one; callers that need the text assert that it is not empty.
    if (CompileOne(compiler_.get(), source.c_str()) != 1) return {};
    return testing::ExpectRoundTrip(compiler_->Program());
  }
  std::string Log() const { return compiler_->messages.InfoLog(); }
  // Returns the first symbol with exactly this name, or null. The symbol list can hold null
  // entries, so each is tested before its name is read.
  GLSymbol* Named(const std::string& name) const {
    for (GLSymbol* s : compiler_->symbols)
      if (s != nullptr && s->name == name) return s;
    return nullptr;
  }

  std::unique_ptr<testing::TextureTestCompiler> compiler_;
};

TEST_F(ResourceBuiltInsTest, Gathers) {
  struct Case {
    const char* name;
    const char* declarations;
    const char* body;
    const char* expected;
  };
  // Component 2 is written into the opcode as compselect(z), and a gather without a component
  // carries no compselect at all. A literal offset is read straight from l0, while a uniform one
  // is first moved into a temporary.
  const Case cases[] = {
      {"component 2", "uniform sampler2D s; in vec2 P; out vec4 o;", "o = textureGather(s, P, 2);",
       "fetch4_resource(0)_sampler(0)_compselect(z) r1, v0.xyyy\n"},
      {"no component", "uniform sampler2D s; in vec2 P; out vec4 o;", "o = textureGather(s, P);",
       "fetch4_resource(0)_sampler(0) r1, v0.xyyy\n"},
      {"literal offset", "uniform sampler2D s; in vec2 P; out vec4 o;",
       "o = textureGatherOffset(s, P, ivec2(1, 2));", "fetch4po_resource(0)_sampler(0) r1, v0.xyyy, l0.xy"},
      {"uniform offset", "uniform sampler2D s; in vec2 P; uniform ivec2 off; out vec4 o;",
       "o = textureGatherOffset(s, P, off);",
       "mov r2.xy__, v2.xyyy\nfetch4po_resource(0)_sampler(0) r1, v0.xyyy, r2.xyyy\n"},
      {"shadow with reference", "uniform sampler2DShadow s; in vec2 P; in float refZ; out vec4 o;",
       "o = textureGather(s, P, refZ);", "fetch4c_resource(0)_sampler(0) r1, v0.xyyy, v1.x"},
      {"four offsets", "uniform sampler2D s; in vec2 P; uniform ivec2 offs[4]; out vec4 o;",
       "o = textureGatherOffsets(s, P, offs);",
       "mov r3.xy__, v2.xyyy\nfetch4po_resource(0)_sampler(0) r2, v0.xyyy, r3.xyyy\nmov r1.x___, r2.w\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Translate(c.declarations, c.body);
    ASSERT_FALSE(text.empty()) << Log();
    // A substring search, because the literal declarations and the final move to the output
    // surround the expected lines. The four-offset row therefore covers only the first of its
    // gathers.
    EXPECT_NE(text.find(c.expected), std::string::npos) << text << Log();
  }
  // Four gathers, each giving one component of the result.
  const std::string four = Translate("uniform sampler2D s; in vec2 P; uniform ivec2 offs[4]; out vec4 o;",
                                     "o = textureGatherOffsets(s, P, offs);");
  size_t gathers = 0;
  for (size_t at = four.find("fetch4po"); at != std::string::npos; at = four.find("fetch4po", at + 1)) ++gathers;
  EXPECT_EQ(gathers, 4u) << four;
  // Each gather contributes its w, and the four moves fill x, y, z and w of r1 in turn, so the
  // result is complete only after the last one.
  for (const char* move : {"mov r1.x___, r2.w", "mov r1._y__, r2.w", "mov r1.__z_, r2.w", "mov r1.___w, r2.w"})
    EXPECT_NE(four.find(move), std::string::npos) << move << "\n" << four;
}

TEST_F(ResourceBuiltInsTest, ImageBuiltIns) {
  struct Case {
    const char* name;
    const char* declarations;
    const char* body;
    int32_t multisample;
    const char* expected;
  };
  // The id follows the resources declared before the image: with samplers a, b and c in front it
  // is 3, and alone it is 0. The signed and unsigned images choose between min and umin. In the
  // multisample row the sample number goes into w of the coordinate, so the load takes position
  // and sample from r1 together.
  const Case cases[] = {
      {"load", "uniform sampler2D a, b, c; layout(r32ui) uniform uimage2D img; out uvec4 o; in vec2 uv;",
       "vec4 t = texture(a, uv) + texture(b, uv) + texture(c, uv); o = imageLoad(img, ivec2(1, 2));", 0,
       "uav_load_id(3) r"},
      {"signed min", "layout(r32i) uniform iimage2D img; out int o;", "o = imageAtomicMin(img, ivec2(1, 2), 5);", 0,
       "uav_read_min_id(0) r"},
      {"unsigned min", "layout(r32ui) uniform uimage2D img; out uint o;",
       "o = imageAtomicMin(img, ivec2(1, 2), 5u);", 0, "uav_read_umin_id(0) r"},
      {"store", "layout(rgba32f) uniform image2D img;", "imageStore(img, ivec2(1, 2), vec4(1.0));", 0,
       "uav_store_id(0) l"},
      {"multisample", "layout(rgba32f) uniform image2DMS img; out vec4 o;", "o = imageLoad(img, ivec2(1, 2), 3);", 1,
       "mov r1.___w, l1.x\nuav_load_id(0) r2, r1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the multisample row passes 1 here; the others compile with the flag at 0.
    const std::string text = Translate(c.declarations, c.body, kStageFragment, c.multisample);
    ASSERT_FALSE(text.empty()) << Log();
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  // Without the multisample word nothing is translated for the call.
  EXPECT_TRUE(Translate("layout(rgba32f) uniform image2DMS img; out vec4 o;", "o = imageLoad(img, ivec2(1, 2), 3);").empty());
  EXPECT_NE(Log().find("Multisample image isn't supported on this ASIC."), std::string::npos) << Log();
  EXPECT_EQ(Log().find("uav_load"), std::string::npos);
}

TEST_F(ResourceBuiltInsTest, ImageLoadTokenAndBufferInfoWords) {
  ASSERT_FALSE(Translate("uniform sampler2D a, b, c; layout(r32ui) uniform uimage2D img; out uvec4 o; in vec2 uv;",
                         "vec4 t = texture(a, uv) + texture(b, uv) + texture(c, uv); o = imageLoad(img, ivec2(1, 2));")
                   .empty())
      << Log();
  bool found = false;
  // The resource id sits from bit 16 upwards in the opcode word, so id 3 adds 3 << 16 = 0x30000.
  // The check looks at the raw words because the text search above does not show where the id is
  // stored.
  for (uint32_t w : compiler_->instructions) found = found || w == (IlOp("uav_load") | 0x30000u);
  EXPECT_TRUE(found);

  // bufferSize of a buffer at register 5: the token, the extension word,
  // then the destination.
  testing::TextureTestCompiler compiler(kStageFragment);
  GLSymbol buffer;
  buffer.registerNumber = 5;
  buffer.typeDesc.shape = 60;
  GLOperand b;
  b.symbol = &buffer;
  GLOperand destination;
  destination.symbol = compiler.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
  compiler.ResetOperandSwizzle(destination);
  // The destination is pushed before the call, and one operand is still on the stack afterwards.
  compiler.PushOperand(destination);
  EmitBufferInfo(compiler, b);
  ASSERT_GE(compiler.instructions.size(), 3u);
  // Register 5 lands from bit 16 upwards (5 << 16 = 0x50000), and the top bit is set together with
  // the extra word that comes next.
  EXPECT_EQ(compiler.instructions[0], 318u + 0x50000u + 0x80000000u);
  EXPECT_EQ(compiler.instructions[1], 0x10u);
  EXPECT_EQ(compiler.operandStack.size(), 1u);
  EXPECT_EQ(ResourceDimensionCode(buffer), 7);
}

TEST_F(ResourceBuiltInsTest, RunTimeSamplerIndexEndsWithTwoYSources) {
  testing::TextureTestCompiler compiler(kStageFragment);
  GLSymbol sampler;
  sampler.registerNumber = 0;
  sampler.typeDesc.basicKind = glsl::kTypeSampler2D;
  sampler.typeDesc.shape = 14;
  GLOperand s;
  s.symbol = &sampler;
  // The run-time index lives in r7; the sampler's own register stays 0 and gives only the base
  // resource.
  s.indexReg = 7;
  GLOperand uv;
  uv.symbol = compiler.NewTempOfKind(kShapeVec2, glsl::kTypeFloat);
  compiler.ResetOperandSwizzle(uv);
  // Operands go on the stack in argument order, sampler first, and the 2 passed to
  // EmitTextureSample matches the two pushed here.
  compiler.PushOperand(s);
  compiler.PushOperand(uv);
  glsl::TIntermAggregate call(331);
  call.SetType(glsl::TType(glsl::kTypeFloat, 0, 4));
  EmitTextureSample(compiler, call, 2, kLodImplicit, false, false, 0, false);
  ASSERT_TRUE(compiler.compileOk) << compiler.messages.InfoLog();
  const std::vector<uint32_t>& code = compiler.instructions;
  ASSERT_GE(code.size(), 4u);
  // One source takes two words, the register token with its modifier bit and then the swizzle word
  // 0x1111, which prints as .y. The same source appears twice, hence four words at the end of the
  // stream.
  const uint32_t index = il::IlOperandToken(4, 7) | il::kIlModifierFollows;
  EXPECT_EQ(std::vector<uint32_t>(code.end() - 4, code.end()), (std::vector<uint32_t>{index, 0x1111, index, 0x1111}));
  EXPECT_EQ(code[0] >> 28 & 1, 1u);  // the instruction says a resource index follows
  const std::string text = testing::ExpectRoundTrip(compiler.Program());
  EXPECT_NE(text.find(", r7.y, r7.y\n"), std::string::npos) << text;
}

// A multisample fetch reads twice, first the mask through load_fptr and then the texel itself.
// Both reads must use the run-time index, or the mask would come from a different texture than the
// texel.
TEST_F(ResourceBuiltInsTest, RunTimeIndexedMultisampleFetchIndexesBothReads) {
  testing::TextureTestCompiler compiler(kStageFragment);
  GLSymbol sampler;
  sampler.registerNumber = 0;
  sampler.typeDesc.basicKind = glsl::kTypeSampler2DMS;
  sampler.typeDesc.shape = 31;
  GLOperand s;
  s.symbol = &sampler;
  s.indexReg = 7;
  GLOperand p;
  p.symbol = compiler.NewTempOfKind(kShapeVec2, glsl::kTypeInt);
  compiler.ResetOperandSwizzle(p);
  GLOperand k;
  k.symbol = compiler.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
  compiler.ResetOperandSwizzle(k);
  // Sampler, position, sample number: three operands, matching the 3 passed to EmitTexelFetch.
  compiler.PushOperand(s);
  compiler.PushOperand(p);
  compiler.PushOperand(k);
  EmitTexelFetch(compiler, 3, false, 0, TexelFetchWords{true, 16, false}, nullptr);
  ASSERT_TRUE(compiler.compileOk) << compiler.messages.InfoLog();
  // The mask read and the load each carry the index bit and end with the two yyyy sources.
  const std::string text = testing::ExpectRoundTrip(compiler.Program());
  size_t indexed = 0;
  for (size_t at = text.find(", r7.y, r7.y\n"); at != std::string::npos; at = text.find(", r7.y, r7.y\n", at + 1))
    ++indexed;
  EXPECT_EQ(indexed, 2u) << text;
  // The mask read comes first, so load_fptr has to appear before the first pair of index sources.
  EXPECT_LT(text.find("load_fptr"), text.find(", r7.y, r7.y\n")) << text;
  // The three inputs are gone and only the fetched value remains.
  EXPECT_EQ(compiler.operandStack.size(), 1u);
}

TEST_F(ResourceBuiltInsTest, ArrayShadowLevelSampleComparesInIl) {
  const std::string text = Translate("uniform sampler1DArrayShadow s; in vec3 P; out float o;",
                                     "o = textureLod(s, P, 0.0);", kStageVertex);
  ASSERT_FALSE(text.empty()) << Log();
  // Equal positions mean that the first sampling instruction in the text is the sample_c_l form,
  // not merely that one occurs somewhere.
  EXPECT_EQ(text.find("sample_c_l"), text.find("sample"));
  size_t cases = 0;
  for (size_t at = text.find("case "); at != std::string::npos; at = text.find("case ", at + 1)) ++cases;
  // EmitShadowArrayCompare opens eight cases for comparison functions 0 to 7 and four for result
  // modes 1 to 4: 8 + 4 = 12.
  EXPECT_EQ(cases, 12u) << text;
  EXPECT_NE(text.find("switch"), text.rfind("switch")) << text;
}

// The comparison and the result swizzle, run: the sampled depth in R, the
// reference in P.w, the sampler's parameters in the internal uniforms.
TEST_F(ResourceBuiltInsTest, ArrayShadowCompareEvaluates) {
  struct Case {
    // In the order of the parameter components that the emitted code reads: x switches the
    // comparison on, y picks the function, z the result swizzle.
    uint32_t enabled, function, mode;
    float depth, reference;
    std::array<float, 4> expected;
  };
  // A comparison leaves n at 1 or 0 and the code then forms (1 - n) * fail + n. A pass gives 0 *
  // 0.25 + 1 = 1 and a failure 1 * 0.25 + 0 = 0.25, so the two outcomes cannot be confused.
  const float fail = 0.25f;
  // The rows with equal values test the operand order. Function 3 is emitted as ge with the depth
  // first, and 0.5 >= 0.5 passes; function 4 is lt with the depth first, and 0.5 < 0.5 fails. The
  // swizzle runs after the comparison and also when it is off: in the mode 4 row the failed value
  // (0.25 in all four) becomes 0.25, 0, 0, 1, and the mode 1 row replaces the sampled 0.8 with 1.
  const Case cases[] = {
      {0, 1, 2, 0.5f, 0.1f, {0.5f, 0.6f, 0.7f, 0.8f}},  // comparison off: the sampled value
      {1, 1, 2, 0.5f, 0.1f, {1, 1, 1, 1}},             // less: 0.1 < 0.5 passes
      {1, 1, 2, 0.5f, 0.9f, {fail, fail, fail, fail}}, // less fails: the fail value
      {1, 2, 2, 0.5f, 0.5f, {1, 1, 1, 1}},             // equal
      {1, 3, 2, 0.5f, 0.5f, {1, 1, 1, 1}},             // less or equal
      {1, 4, 2, 0.5f, 0.5f, {fail, fail, fail, fail}}, // greater
      {1, 5, 2, 0.5f, 0.5f, {fail, fail, fail, fail}}, // not equal
      {1, 6, 2, 0.5f, 0.9f, {1, 1, 1, 1}},             // greater or equal
      {1, 0, 2, 0.5f, 0.1f, {fail, fail, fail, fail}}, // never
      {1, 7, 2, 0.5f, 0.9f, {1, 1, 1, 1}},             // always
      {1, 1, 3, 0.5f, 0.1f, {0, 0, 0, 1}},             // mode 3: 0, 0, 0, w
      {1, 1, 4, 0.5f, 0.9f, {fail, 0, 0, 1}},          // mode 4: x, 0, 0, 1
      {0, 1, 1, 0.5f, 0.1f, {0.5f, 0.6f, 0.7f, 1}},    // mode 1: x, y, z, 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.function) + " mode " + std::to_string(c.mode));
    testing::TextureTestCompiler compiler(kStageVertex);
    GLSymbol sampler;
    // The sampler's register is also its index into the internal arrays, which is why the lookups
    // below ask for element [2]. The 2D array kind selects the 2DArray names.
    sampler.registerNumber = 2;
    sampler.typeDesc.basicKind = glsl::kTypeSampler2DArrayShadow;
    GLOperand sampled;
    sampled.symbol = compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
    compiler.ResetOperandSwizzle(sampled);
    GLOperand coordinate;
    coordinate.symbol = compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
    // The reference is a single value taken from w; the other three selectors are marked absent.
    coordinate.SetSwizzle(kSelW, kSelAbsent, kSelAbsent, kSelAbsent);
    // EmitShadowArrayCompare pops the sampled value from the stack, whereas the reference is
    // handed over as an argument.
    compiler.PushOperand(sampled);
    EmitShadowArrayCompare(compiler, sampler, coordinate);
    ASSERT_TRUE(compiler.compileOk) << compiler.messages.InfoLog();
    const GLOperand result = compiler.PopOperand();
    const std::string text = testing::ExpectRoundTrip(compiler.Program());

    // These two symbols come from the emission itself, so they can be looked up only after it.
    // Their register types and numbers are then read from the symbols instead of being assumed.
    const GLSymbol* parameters = nullptr;
    const GLSymbol* failValues = nullptr;
    for (const GLSymbol* s : compiler.symbols) {
      if (s == nullptr) continue;
      if (s->name == "__ZEV_TexCompareParam2DArray[2]") parameters = s;
      if (s->name == "__ZEV_DepthFailValue2DArray[2]") failValues = s;
    }
    ASSERT_NE(parameters, nullptr);
    ASSERT_NE(failValues, nullptr);
    IlEvaluator run;
    const auto type = [](const GLSymbol* s) { return static_cast<uint32_t>(s->GetILRegisterType()); };
    const auto reg = [](const GLSymbol* s) { return static_cast<uint32_t>(s->registerNumber); };
    // Registers hold raw 32-bit words: the int parameters go in as they are, and floats pass
    // through F to become their bit patterns. All inputs must be in place before Run.
    run.Reg(type(parameters), reg(parameters)) = {c.enabled, c.function, c.mode, 0};
    run.Reg(type(failValues), reg(failValues)) = {IlEvaluator::F(fail), 0, 0, 0};
    run.Reg(type(sampled.symbol), reg(sampled.symbol)) = {IlEvaluator::F(c.depth), IlEvaluator::F(0.6f),
                                                          IlEvaluator::F(0.7f), IlEvaluator::F(0.8f)};
    run.Reg(type(coordinate.symbol), reg(coordinate.symbol)) = {0, 0, 0, IlEvaluator::F(c.reference)};
    // The literals run ahead of the instructions because the code reads the constants 0 and 1 from
    // them.
    ASSERT_TRUE(run.Run(compiler.literals, compiler.instructions)) << run.error << "\n" << text;
    const IlEvaluator::Value got = run.Reg(type(result.symbol), reg(result.symbol));
    // Exact equality is sound here: sampled values are only copied, and 0, 0.25 and 1 come out of
    // the formula without rounding.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(IlEvaluator::AsFloat(got[i]), c.expected[i]) << i;
  }
}

// The buffer swizzle, run on a fetched value under three descriptors.
TEST_F(ResourceBuiltInsTest, BufferSwizzleEvaluates) {
  struct Case {
    std::array<uint32_t, 4> descriptor;
    std::array<uint32_t, 4> expected;
  };
  // Four different values, none of them 0 or 1, so each expected component shows whether it came
  // from a channel or from a constant.
  const uint32_t r = 11, g = 22, b = 33, a = 44;
  // The all-zero descriptor returns the value unchanged. Setting only the second word replaces
  // alpha with red, and the other two rows change which channels survive and put 1 in alpha.
  const Case cases[] = {
      {{1, 0, 8, 0}, {r, r, r, 1}},
      {{0, 0, 14, 0}, {r, 0, 0, 1}},
      {{0, 0, 0, 0}, {r, g, b, a}},
      {{0, 1, 0, 0}, {r, g, b, r}},
  };
  for (const Case& c : cases) {
    testing::TextureTestCompiler compiler(kStageFragment);
    GLSymbol sampler;
    sampler.registerNumber = 3;
    GLOperand fetched;
    fetched.symbol = compiler.NewTempOfKind(kShapeVec4, glsl::kTypeUInt);
    compiler.ResetOperandSwizzle(fetched);
    // ApplyTexBufferSwizzle works on the operand at the top of the stack, and its result is popped
    // from there below.
    compiler.PushOperand(fetched);
    ApplyTexBufferSwizzle(compiler, sampler, &testing::TextureTestCompiler::SwizzleDescriptor);
    ASSERT_TRUE(compiler.compileOk) << compiler.messages.InfoLog();
    testing::ExpectRoundTrip(compiler.Program());
    const GLOperand result = compiler.PopOperand();
    const GLSymbol* descriptor = nullptr;
    for (const GLSymbol* s : compiler.symbols)
      if (s != nullptr && s->name == kTexBufferSwizzleName) descriptor = s;
    ASSERT_NE(descriptor, nullptr);
    IlEvaluator run;
    // The descriptor is read from register 100 plus the sampler's register, here 103, so the value
    // goes there and not into the descriptor symbol's own number.
    run.Reg(static_cast<uint32_t>(descriptor->GetILRegisterType()), 100 + 3) = c.descriptor;
    const uint32_t temp = static_cast<uint32_t>(fetched.symbol->GetILRegisterType());
    run.Reg(temp, static_cast<uint32_t>(fetched.symbol->registerNumber)) = {r, g, b, a};
    ASSERT_TRUE(run.Run(compiler.literals, compiler.instructions)) << run.error;
    // The result is read with the register type of the fetched value, so it too has to be a
    // temporary.
    EXPECT_EQ(run.Reg(temp, static_cast<uint32_t>(result.symbol->registerNumber)), c.expected);
  }
}

// The carry, wide-product and bit-field built-ins, run against C++.
TEST_F(ResourceBuiltInsTest, IntegerBuiltInsEvaluate) {
  struct Case {
    const char* declarations;
    const char* body;
    uint32_t a, b;
    uint32_t expected;
  };
  // Chosen to wrap: 0xFFFFFFF0 + 0x20 is 0x100000010, which leaves 0x10 in the sum and 1 in the
  // carry.
  const uint32_t big = 0xFFFFFFF0u;
  // 0x80000001 * 6 is 0x300000006, so the high half is 3 and the low half 6. The signed product -2
  // * 3 = -6 has a high half of all ones. Eight bits from bit 4 of 0xF50 are 0xF5; their top bit
  // is set, so the int form extends the sign to 0xFFFFFFF5 and the uint form does not. Inserting 5
  // into bits 8 to 11 turns 0xFFFFFFFF into 0xFFFFF5FF, and an insert of width 0 must return the
  // base untouched.
  const Case cases[] = {
      {"in uint a; in uint b; out uint o; uint texC;", "o = uaddCarry(a, b, texC);", big, 0x20, big + 0x20},
      {"in uint a; in uint b; out uint o; uint texC;", "uaddCarry(a, b, texC); o = texC;", big, 0x20, 1},
      {"in uint a; in uint b; out uint o; uint texC;", "uaddCarry(a, b, texC); o = texC;", 1, 2, 0},
      {"in uint a; in uint b; out uint o; uint texC;", "o = usubBorrow(a, b, texC);", 1, 2, 0xFFFFFFFFu},
      {"in uint a; in uint b; out uint o; uint texC;", "usubBorrow(a, b, texC); o = texC;", 1, 2, 1},
      {"in uint a; in uint b; out uint o; uint texH; uint texL;", "umulExtended(a, b, texH, texL); o = texH;",
       0x80000001u, 6, 3},
      {"in uint a; in uint b; out uint o; uint texH; uint texL;", "umulExtended(a, b, texH, texL); o = texL;",
       0x80000001u, 6, 6},
      {"in int a; in int b; out int o; int texH; int texL;", "imulExtended(a, b, texH, texL); o = texH;",
       0xFFFFFFFEu, 3, 0xFFFFFFFFu},
      {"in int a; in int b; out int o;", "o = bitfieldExtract(a, 4, 8);", 0x00000F50u, 0, 0xFFFFFFF5u},
      {"in uint a; in uint b; out uint o;", "o = bitfieldExtract(a, 4, 8);", 0x00000F50u, 0, 0xF5u},
      {"in uint a; in uint b; out uint o;", "o = bitfieldInsert(a, b, 8, 4);", 0xFFFFFFFFu, 0x5, 0xFFFFF5FFu},
      {"in uint a; in uint b; out uint o;", "o = bitfieldInsert(a, b, 0, 0);", 0x1234u, 0x5, 0x1234u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = Translate(c.declarations, c.body);
    ASSERT_FALSE(text.empty()) << Log();
    const GLSymbol* a = Named("a");
    // The bitfieldExtract rows declare b without using it, so a missing symbol for b is accepted,
    // while a and o are required.
    const GLSymbol* b = Named("b");
    const GLSymbol* o = Named("o");
    ASSERT_TRUE(a != nullptr && o != nullptr);
    IlEvaluator run;
    const auto type = [](const GLSymbol* s) { return static_cast<uint32_t>(s->GetILRegisterType()); };
    // The value fills all four components, so the input reads correctly whichever one the
    // instruction selects. The output is then compared in its first component.
    run.Reg(type(a), static_cast<uint32_t>(a->registerNumber)) = {c.a, c.a, c.a, c.a};
    if (b != nullptr) run.Reg(type(b), static_cast<uint32_t>(b->registerNumber)) = {c.b, c.b, c.b, c.b};
    ASSERT_TRUE(run.Run(compiler_->literals, compiler_->instructions)) << run.error << "\n" << text;
    EXPECT_EQ(run.Reg(type(o), static_cast<uint32_t>(o->registerNumber))[0], c.expected) << text;
  }
}


// Hand-made calls: argument kinds the front end never lets through.
class HandMadeResourceCallTest : public ::testing::Test {
 protected:
  // Makes a variable node with ids counting up from 1. The fixture keeps ownership, and the
  // returned pointer stays valid while nodes_ grows because the vector moves only the unique_ptrs,
  // not the nodes.
  glsl::TIntermSymbol* Symbol(std::string_view name, glsl::TBasicType basic, int32_t qualifier, int size) {
    nodes_.push_back(std::make_unique<glsl::TIntermSymbol>(static_cast<int32_t>(nodes_.size()) + 1, name,
                                                           glsl::TType(basic, qualifier, size)));
    return nodes_.back().get();
  }
  std::vector<std::unique_ptr<glsl::TIntermSymbol>> nodes_;
};

TEST_F(HandMadeResourceCallTest, NonConstantGatherComponentReports) {
  testing::TextureTestCompiler compiler(kStageFragment);
  glsl::TIntermAggregate call(244);
  call.SetType(glsl::TType(glsl::kTypeFloat, 0, 4));
  call.GetSequence().push_back(Symbol("s", glsl::kTypeSampler2D, glsl::kQualUniform, 1));
  call.GetSequence().push_back(Symbol("uv", glsl::kTypeFloat, 0, 2));
  // An int of the right size, but a uniform: its value is unknown while compiling, and the gather
  // needs the component then, as it becomes part of the opcode.
  call.GetSequence().push_back(Symbol("component", glsl::kTypeInt, glsl::kQualUniform, 1));
  EmitTextureGather(compiler, call);
  EXPECT_NE(compiler.messages.InfoLog().find("the 'comp' parameter should be integral constant"), std::string::npos)
      << compiler.messages.InfoLog();
  EXPECT_FALSE(compiler.compileOk);
}

TEST_F(HandMadeResourceCallTest, ImageAtomicWithFloatArgumentsReportsBoth) {
  testing::TextureTestCompiler compiler(kStageFragment);
  glsl::TIntermAggregate call(359);  // imageAtomicAdd
  call.SetType(glsl::TType(glsl::kTypeInt, 0, 1));
  call.GetSequence().push_back(Symbol("img", static_cast<glsl::TBasicType>(74), glsl::kQualUniform, 1));
  // Position and data are both float where integers are required, so the one call breaks two rules
  // at once.
  call.GetSequence().push_back(Symbol("p", glsl::kTypeFloat, 0, 2));
  call.GetSequence().push_back(Symbol("data", glsl::kTypeFloat, 0, 1));
  EmitImageOp(compiler, call, 359, 0);
  const std::string log = compiler.messages.InfoLog();
  // Both messages must be in the log, so the first error found may not end the argument checks.
  EXPECT_NE(log.find("data param should be int type"), std::string::npos) << log;
  EXPECT_NE(log.find("index param should be int type"), std::string::npos) << log;
  EXPECT_FALSE(compiler.compileOk);

  // Too few arguments: a message, never a read past the list.
  testing::TextureTestCompiler other(kStageFragment);
  glsl::TIntermAggregate shortCall(369);
  shortCall.SetType(glsl::TType(glsl::kTypeInt, 0, 1));
  // Only the image is given; position and data are missing.
  shortCall.GetSequence().push_back(Symbol("img2", static_cast<glsl::TBasicType>(74), glsl::kQualUniform, 1));
  EmitImageOp(other, shortCall, 369, 0);
  EXPECT_FALSE(other.compileOk);
  // The count must be checked before any word is written, so the failed call leaves the
  // instruction stream empty.
  EXPECT_TRUE(other.instructions.empty());
}

}  // namespace
}  // namespace orv::SCL
