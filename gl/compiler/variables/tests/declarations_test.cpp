// Uniform, variable, parameter and interface declarations: registers,
// kinds, maps, member records and the declaration words.
#include <gtest/gtest.h>

#include <tuple>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/translate_harness.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/compiler/variables/member_info.h"

namespace orv::SCL {
namespace {

using testing::TranslateStage;

// Checks declarations in two ways. Some tests compile GLSL source through Translate and then read
// the stage's symbol tables, counters and tokens; others build a TranslateStage and its symbols by
// hand and call a single declaration method. Hand-made symbols are passed to the stage with
// AdoptSymbol before use, except where a merge is to take them in. The request_ settings are
// shared by the compiles of one test, so a change to them holds for the later compiles of that
// test.
class Declarations : public ::testing::Test, public testing::TranslateHarness {
 protected:
  std::unique_ptr<TranslateStage> Compile(int32_t stageCode, const std::string& source, bool ok = true) {
    auto stage = std::make_unique<TranslateStage>(stageCode);
    // A wrong result is recorded with the log and the source but does not end the test, so callers
    // still get a stage after a failed compile and should guard their lookups.
    EXPECT_EQ(Translate(*stage, source), ok ? 1 : 0) << stage->messages.InfoLog() << source;
    return stage;
  }
  static GLSymbol* Named(TranslateStage& stage, const std::string& name) {
    // The first match in list order wins, so a name declared in two scopes finds the earlier
    // symbol. The pointer belongs to the stage and must not be used after it is gone.
    for (GLSymbol* s : stage.symbols)
      if (s != nullptr && s->name == name) return s;
    return nullptr;
  }
};

TEST_F(Declarations, UniformsTakeMarkedConstantRegisters) {
  auto stage = Compile(kStageVertex, "uniform vec4 a;\nuniform mat4 b;\nvoid main() { vec4 x = a; mat4 y = b; }\n");
  // Bit 0x8000 marks the register; the bits below it hold the index, here 0 for a and 1 for b.
  EXPECT_EQ(stage->symbolTables.uniformSymbols.at("a")->registerNumber, 0x8000);
  EXPECT_EQ(stage->symbolTables.uniformSymbols.at("b")->registerNumber, 0x8001);
  // The counter holds plain indices without the mark: one register for the vec4 plus four for the
  // mat4.
  EXPECT_EQ(stage->nextConstantRegister, 5);
  EXPECT_EQ(stage->symbolTables.uniformSymbols.at("a")->kind, kSymFloatConstant);
  // Locals: vec4 then mat4 at t and t + 1, the next one at t + 5.
  const GLSymbol* x = Named(*stage, "x");
  const GLSymbol* y = Named(*stage, "y");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind, kSymTemporary);
  EXPECT_EQ(y->registerNumber, x->registerNumber + 1);

  // Under constant modes 0 and 2 the uniform becomes a constant buffer symbol instead of the float
  // constant seen above with the fixture's default mode.
  for (int32_t mode : {0, 2}) {
    request_.constantMode = mode;
    auto buffered = Compile(kStageVertex, "uniform float f;\nvoid main() { float x = f; }\n");
    EXPECT_EQ(buffered->symbolTables.uniformSymbols.at("f")->kind, kSymConstantBuffer) << mode;
  }
}

TEST_F(Declarations, SamplersArraysAndIndexedTemporaries) {
  auto stage = Compile(kStageFragment,
                       "uniform sampler2D s;\nuniform sampler2D t;\n"
                       "void main() { float f[8]; f[1] = 1.0; vec4 v; v.x = f[1]; gl_FragColor = v; }\n");
  const GLSymbol* f = Named(*stage, "f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, kSymIndexedTemporary);
  EXPECT_EQ(f->indexedArray, 0);
  // Each float element takes a whole register, so f[8] moves the counter from 0 to 8.
  EXPECT_EQ(stage->nextIndexedTempRegister, 8);
  EXPECT_EQ(stage->symbolTables.indexedTempSymbols.front(), f);

  TranslateStage direct(kStageFragment);
  // With this flag each variable gets an array number of its own and its registers start again at
  // 0. That is why a and b below share register 0 and differ only in indexedArray, the number by
  // which DeclareIndexedTempArrays groups them.
  direct.translatorFlags.oneArrayPerVariable = 1;
  GLSymbol* a = NewGLSymbol(true, false);
  GLSymbol* b = NewGLSymbol(true, false);
  direct.AdoptSymbol(a);
  direct.AdoptSymbol(b);
  for (GLSymbol* s : {a, b}) {
    s->typeDesc.shape = kShapeScalar;
    s->typeDesc.basicKind = glsl::kTypeFloat;
    s->typeDesc.arraySize = 8;
    direct.AssignSymbolRegisters(s, true);
  }
  EXPECT_EQ(a->registerNumber, 0);
  EXPECT_EQ(b->registerNumber, 0);
  EXPECT_EQ(a->indexedArray, 0);
  EXPECT_EQ(b->indexedArray, 1);
}

// A uniform structure's sampler members, nested ones too, take sampler
// numbers in member order under their dotted names when the structure is
// declared.
TEST_F(Declarations, StructureSamplerMembersTakeSamplerNumbers) {
  auto stage = Compile(kStageFragment,
                       "struct Inner { sampler2D u[2]; float g; };\n"
                       "struct S { sampler2D t; float f; Inner inner; samplerCube c; };\nuniform S s;\n"
                       "void main() { gl_FragColor = vec4(s.f); }\n");
  const auto& samplers = stage->symbolTables.samplerSymbols;
  // The count is asserted first because at() would throw on a missing name instead of reporting a
  // plain failure.
  ASSERT_EQ(samplers.count("s.t"), 1u);
  const int32_t t = samplers.at("s.t")->registerNumber;
  // Offsets follow member order with floats left out: t takes one number, inner.u two for its two
  // elements, and c comes fourth, at offset 3.
  for (const auto& [name, offset] : std::initializer_list<std::pair<const char*, int32_t>>{
           {"s.t", 0}, {"s.inner.u", 1}, {"s.c", 3}}) {
    ASSERT_EQ(samplers.count(name), 1u) << name;
    EXPECT_EQ(samplers.at(name)->registerNumber, t + offset) << name;
    EXPECT_EQ(samplers.at(name)->kind, stage->symbolTables.uniformSymbols.at("s")->kind) << name;
  }
  // A float member takes no sampler number and gets no entry in the sampler table.
  EXPECT_EQ(samplers.count("s.f"), 0u);
  // One for t, two for inner.u and one for c make four resource numbers.
  EXPECT_EQ(stage->nextResourceIndex, t + 4);
}

TEST_F(Declarations, BindableUniformsCountInSpans) {
  request_.constantMode = 0;
  std::string source;
  // The bindable qualifier is part of this extension, so the source has to enable it before the
  // first declaration.
  source = "#extension GL_EXT_bindable_uniform : enable\n";
  for (int i = 0; i < 15; ++i) source += "bindable uniform vec4 u" + std::to_string(i) + ";\n";
  source += "void main() { vec4 x = u0 + u1";
  for (int i = 2; i < 15; ++i) source += " + u" + std::to_string(i);
  source += "; }\n";
  auto stage = std::make_unique<TranslateStage>(kStageVertex);
  const int result = Translate(*stage, source);
  // The counter starts one span in: the 14th fits a limit of 14, the 15th
  // does not.
  EXPECT_EQ(result, 0);
  EXPECT_NE(stage->messages.InfoLog().find("error(#49)"), std::string::npos) << stage->messages.InfoLog();
  std::vector<int32_t> registers;
  // The table is keyed by name and does not follow declaration order, so the registers are sorted
  // before the lowest two are compared.
  for (const auto& [name, s] : stage->symbolTables.uniformSymbols) registers.push_back(s->registerNumber);
  std::sort(registers.begin(), registers.end());
  ASSERT_GE(registers.size(), 2u);
  // A span is 4096 registers. Since the counter starts one span in, the first uniform lies at 4096
  // and the second at 8192.
  EXPECT_EQ(registers[0], 4096);
  EXPECT_EQ(registers[1], 8192);
}

TEST_F(Declarations, BuiltInAndInternalUniformsOnRequest) {
  TranslateStage stage(kStageVertex);
  glsl::TType matrix;
  matrix.SetBasic(glsl::kTypeFloat, 4, 4, true);
  matrix.SetQualifier(glsl::kQualUniform);
  // The internal uniform gets index 0 with both 0x8000 and 0x4000 set, while the matrix requested
  // further down carries 0x8000 alone.
  const GLOperand internal = stage.GetBuiltinUniformOperand("__ZEV_TexBufferSwizzle", glsl::kTypeFloat, matrix);
  ASSERT_NE(internal.symbol, nullptr);
  EXPECT_EQ(internal.symbol->registerNumber, 0xC000);
  // A repeated request must return the symbol already made. A second symbol would take four more
  // registers and move the matrix that follows.
  const GLOperand again = stage.GetBuiltinUniformOperand("__ZEV_TexBufferSwizzle", glsl::kTypeFloat, matrix);
  EXPECT_EQ(again.symbol, internal.symbol);
  const GLOperand mvp = stage.GetBuiltinUniformOperand("gl_ModelViewProjectionMatrix", glsl::kTypeFloat, matrix);
  // The internal 4x4 matrix holds registers 0 to 3 and the repeated request took none, so this one
  // starts at 4.
  EXPECT_EQ(mvp.symbol->registerNumber, 0x8000 | 4);
  glsl::TType vertex;
  vertex.SetBasic(glsl::kTypeFloat, 4, 1, false);
  // The qualifier decides where the symbol goes: through the same call, an attribute becomes an
  // input and is filed in inputSymbols, not among the uniforms.
  vertex.SetQualifier(glsl::kQualAttribute);
  const GLOperand v = stage.GetBuiltinUniformOperand("gl_Vertex", glsl::kTypeFloat, vertex);
  EXPECT_EQ(v.symbol->kind, kSymInput);
  EXPECT_EQ(stage.symbolTables.inputSymbols.at("gl_Vertex"), v.symbol);
}

TEST_F(Declarations, VertexSamplersMakeTheirInputs) {
  TranslateStage stage(kStageVertex);
  stage.barycentricKind = 2;
  for (int i = 0; i < 2; ++i) {
    GLSymbol* sampler = NewGLSymbol(false, false);
    stage.AdoptSymbol(sampler);
    sampler->name = "vs" + std::to_string(i);
    sampler->typeDesc.shape = 55;
    glsl::TType type;
    type.SetBasic(glsl::kTypeSampler2D, 1, 1, false);
    // The node ids differ (100 and 101), so the two samplers count as separate variables.
    glsl::TIntermSymbol node(100 + i, sampler->name, type);
    stage.DeclareUniform(sampler, &node);
  }
  // The number that ends each name is also the input register. It runs on from one sampler to the
  // next: sampler0 has 1 and 3, and sampler1 has 4.
  EXPECT_EQ(stage.symbolTables.inputSymbols.at("gl_Vertex*Index_sampler0_1")->registerNumber, 1);
  EXPECT_EQ(stage.symbolTables.inputSymbols.at("gl_Vertex*Index_sampler0_3")->registerNumber, 3);
  EXPECT_EQ(stage.symbolTables.inputSymbols.at("gl_Vertex*Index_sampler1_4")->registerNumber, 4);
  EXPECT_EQ(stage.symbolTables.vertexSamplerSymbols.size(), 2u);
  EXPECT_EQ(stage.nextInputRegister, 6);
}

// A second declaration merged either way leaves every map naming a live
// symbol and every symbol owned once (checked by the sanitizers).
class MergingStage : public TranslateStage {
 public:
  MergingStage() : TranslateStage(kStageFragment) {}
  int32_t LinkStageVariables(const GLSymbol&, const GLSymbol&) const override { return verdict; }
  int32_t verdict = 1;
};

TEST_F(Declarations, MergeKeepsOrReplacesWithoutFreeingLiveSymbols) {
  for (int32_t verdict : {1, 3}) {
    MergingStage stage;
    stage.verdict = verdict;
    GLSymbol* first = NewGLSymbol(false, false);
    GLSymbol* second = NewGLSymbol(false, false);
    for (GLSymbol* s : {first, second}) {
      s->name = "img";
      s->kind = kSymFloatConstant;
      s->typeDesc.shape = 70;
    }
    // Only the first symbol is adopted here. The second reaches the stage through the merge, which
    // has to take it over under verdict 3 and dispose of it under verdict 1.
    stage.AdoptSymbol(first);
    stage.symbolTables.imageSymbols["img"] = first;
    stage.symbolsById[7] = first;
    GLSymbol* survivor = second;
    // The symbol is passed by reference: it goes in as the new declaration and comes back as the
    // one that stays, so the caller must go on with the returned pointer.
    stage.MergeSymbolDeclaration(stage.symbolTables.imageSymbols, survivor, nullptr);
    EXPECT_EQ(survivor, verdict == 3 ? second : first);
    EXPECT_EQ(stage.symbolTables.imageSymbols.at("img"), survivor);
    // The id map has to follow a replacement too, or id 7 would still name the symbol that was
    // dropped.
    EXPECT_EQ(stage.symbolsById.at(7), survivor);
    // The visit appends what it got back, as it always does.
    stage.symbols.push_back(survivor);
    // The list now names the survivor at least twice, yet the stage must free it just once when it
    // goes out of scope at the end of the pass.
    stage.symbols.push_back(survivor);
    // Reading the name touches the survivor's memory, so a sanitizer build reports it if the merge
    // freed the wrong symbol.
    EXPECT_EQ(survivor->name, "img");
  }
  MergingStage refused;
  refused.verdict = 0;
  GLSymbol* a = NewGLSymbol(false, false);
  GLSymbol* b = NewGLSymbol(false, false);
  a->name = b->name = "u";
  refused.AdoptSymbol(a);
  // Both symbols are adopted this time, because a refused merge is checked only for its message
  // and not for which symbol stays.
  refused.AdoptSymbol(b);
  refused.symbolTables.imageSymbols["u"] = a;
  GLSymbol* in = b;
  refused.MergeSymbolDeclaration(refused.symbolTables.imageSymbols, in, nullptr);
  EXPECT_NE(refused.messages.InfoLog().find("error(#264)"), std::string::npos);
}

TEST_F(Declarations, ParametersTakeSamplerNumbersPerFunction) {
  TranslateStage stage(kStageFragment);
  // The call returns a reference to the current function's counter. Starting it at 2 makes the
  // expected numbers differ from those of a fresh function.
  stage.FunctionOpaqueNumber(stage.currentFunction, false) = 2;
  glsl::TType type;
  type.SetBasic(glsl::kTypeSampler2D, 1, 1, false);
  glsl::TIntermSymbol node(1, "s", type);
  std::vector<GLSymbol*> made;
  for (int i = 0; i < 3; ++i) {
    GLSymbol* p = NewGLSymbol(false, false);
    stage.AdoptSymbol(p);
    BuildSCLTypeDesc(p->typeDesc, type);
    // Only the first parameter belongs to a prototype.
    stage.inFunctionPrototype = i == 0 ? 1 : 0;
    stage.DeclareParameter(p, &node, glsl::kQualIn);
    made.push_back(p);
  }
  // The prototype does not advance the numbering.
  EXPECT_EQ(made[0]->registerNumber, 0x82);
  EXPECT_EQ(made[1]->registerNumber, 0x82);
  EXPECT_EQ(made[2]->registerNumber, 0x83);
  EXPECT_EQ(made[1]->parameterQualifier, 0);
}

TEST_F(Declarations, StructureWithArrayMemberLivesInAnIndexedArray) {
  auto stage = Compile(kStageVertex,
                       "struct S { vec4 a[2]; float b; };\n"
                       "void main() { S s; S t = s; }\n");
  const GLSymbol* s = Named(*stage, "s");
  ASSERT_NE(s, nullptr);
  // One array member is enough to move the whole structure into indexed temporaries, while its
  // members still get symbols under dotted names.
  EXPECT_EQ(s->kind, kSymIndexedTemporary);
  EXPECT_NE(Named(*stage, "s.a"), nullptr);
  EXPECT_NE(Named(*stage, "s.b"), nullptr);
  // The two vec4 elements of a fill registers 0 and 1, so b follows at 2.
  EXPECT_EQ(Named(*stage, "s.b")->registerNumber, 2);
}

TEST_F(Declarations, MemberRecords) {
  auto stage = Compile(kStageVertex, "struct S { float a; vec3 b; };\nuniform S u;\nvoid main() { S x = u; }\n");
  const GLSymbol* u = stage->symbolTables.uniformSymbols.at("u");
  const auto info = u->GetMemberInfo();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->Size(), 2u);
  EXPECT_EQ(info->At(0)->name, ".a");
  EXPECT_EQ(info->At(0)->stages[0].location, 0);
  // Outside a block, locations count registers, and the float a takes a whole one, so b is at 1.
  // Reading stage entry 5 here and entry 0 above shows that more than the first entry is filled.
  EXPECT_EQ(info->At(1)->stages[5].location, 1);

  // The same members in a named std140 block: bytes 0 and 16, offset 28.
  glsl::TType fa, fb;
  fa.SetBasic(glsl::kTypeFloat, 1, 1, false);
  fa.SetFieldName("a");
  fb.SetBasic(glsl::kTypeFloat, 3, 1, false);
  fb.SetFieldName("b");
  glsl::TTypeList fields;
  // The list holds pointers to fa and fb, so both must outlive it.
  fields.push_back({&fa, 0});
  fields.push_back({&fb, 0});
  glsl::TType block;
  block.SetBlockPacking(kPackingStd140);
  auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
  uint32_t offset = 0;
  EXPECT_FALSE(BuildMemberUniformInfo(holder, block, fields, offset, "B", 0));
  ASSERT_EQ(holder->Size(), 2u);
  EXPECT_EQ(holder->At(0)->stages[0].location, 0);
  EXPECT_EQ(holder->At(0)->arrayStride, 4);
  // In std140 a vec3 is aligned to 16 bytes, so b skips from byte 4 to 16.
  EXPECT_EQ(holder->At(1)->stages[0].location, 16);
  EXPECT_EQ(holder->At(1)->arrayStride, 16);
  // The offset is passed by reference and ends right after the last member, 16 + 12 = 28, without
  // rounding up to 32.
  EXPECT_EQ(offset, 28u);

  // s[2] of {vec4 a; vec4 b}: four records, element 1 two registers on.
  auto array = Compile(kStageVertex,
                       "struct T { vec4 a; vec4 b; };\nstruct U { T s[2]; };\nuniform U u;\nvoid main() { U x = u; }\n");
  const auto records = array->symbolTables.uniformSymbols.at("u")->GetMemberInfo();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->Size(), 4u);
  EXPECT_EQ(records->At(0)->name, ".s[0].a");
  EXPECT_EQ(records->At(3)->name, ".s[1].b");
  // Records go element by element: s[0].a, s[0].b, s[1].a, s[1].b. Record 2 is therefore the first
  // member of element 1, two vec4 registers after record 0.
  EXPECT_EQ(records->At(2)->stages[0].location, records->At(0)->stages[0].location + 2);
  EXPECT_EQ(records->At(3)->stages[0].location, 3);
  EXPECT_EQ(GetStateMemberComponent(".spotCosCutoff"), 3);
  EXPECT_EQ(GetStateMemberComponent(".linearAttenuation"), 1);
  // An unknown name gives 0, which is also the first component, so the result alone does not tell
  // whether the name was recognised.
  EXPECT_EQ(GetStateMemberComponent(".other"), 0);
}

// Elements of a structure array outside blocks lie one member-register run
// apart, never overlapping their members.
TEST_F(Declarations, StructureArrayElementsDoNotOverlap) {
  auto stage = Compile(kStageVertex,
                       "struct T { float a; float b; };\nstruct U { T s[2]; };\nuniform U u;\nvoid main() { U x = u; }\n");
  const auto records = stage->symbolTables.uniformSymbols.at("u")->GetMemberInfo();
  ASSERT_TRUE(records);
  // Two elements with two members each give four records. The floats are not packed together, so
  // one element spans two registers.
  ASSERT_EQ(records->Size(), 4u);
  // Element 0 takes locations 0 and 1, element 1 must start at 2.
  EXPECT_EQ(records->At(1)->stages[0].location, 1);
  EXPECT_EQ(records->At(2)->stages[0].location, 2);
}

TEST_F(Declarations, InputDeclarationWords) {
  TranslateStage vertex(kStageVertex);
  GLSymbol* attribute = NewGLSymbol(true, false);
  vertex.AdoptSymbol(attribute);
  attribute->name = "pos";
  attribute->typeDesc.shape = kShapeVec4;
  attribute->typeDesc.basicKind = glsl::kTypeFloat;
  attribute->typeDesc.arraySize = 2;
  attribute->registerNumber = 3;
  vertex.symbolTables.inputSymbols["pos"] = attribute;
  vertex.DeclareStageInputs();
  const uint32_t in = kInputRegisterWord;
  // Each of the two elements has its own declaration pair, for registers 3 and 4. The array word
  // comes after them, followed by the same two registers.
  EXPECT_EQ(vertex.declarationTokens,
            (std::vector<uint32_t>{0x6007E, in | 3, 0x6007E, in | 4, kIlDclArray, in | 3, in | 4}));

  TranslateStage fragment(kStageFragment);
  GLSymbol* coord = NewGLSymbol(false, false);
  fragment.AdoptSymbol(coord);
  coord->name = "gl_FragCoord";
  coord->semanticCode = kBuiltInFragCoord;
  coord->typeDesc.shape = kShapeVec4;
  fragment.symbolTables.inputSymbols["gl_FragCoord"] = coord;
  fragment.DeclareStageInputs();
  // Without a layout the first word carries bit 26. With layout value 3, below, it carries bit 27
  // instead, and the second word stays the same.
  EXPECT_EQ(fragment.declarationTokens, (std::vector<uint32_t>{0x1FF0016u | 1u << 26, 0x160000}));
  // Declaring appends to the tokens, so without this clear the second comparison would also see
  // the first declaration.
  fragment.declarationTokens.clear();
  coord->typeDesc.fragCoordLayout = 3;  // origin_upper_left, pixel_center_integer
  fragment.DeclareStageInputs();
  EXPECT_EQ(fragment.declarationTokens, (std::vector<uint32_t>{0x1FF0016u | 1u << 27, 0x160000}));
}

TEST_F(Declarations, ClipDistanceElementsDeclareOneComponentEach) {
  auto stage = Compile(kStageVertex,
                       "#version 130\nvoid main() { gl_Position = vec4(0.0); gl_ClipDistance[1] = 1.0; "
                       "gl_ClipDistance[5] = 2.0; }\n");
  // The highest register is set back to -1 before the output map is built, and the map is built
  // before the declarations are written, so the numbers expected below start from a known state.
  stage->highestOutputRegister = -1;
  stage->BuildOutputSemanticMap();
  stage->DeclareStageOutputs();
  const uint32_t w1 = kIlDclOutput | (kUsageClipDistance << 16);
  // Four distances share a register, so elements 1 and 5 are both the second component of their
  // group. Their modifier words are the same, 4, and only the registers differ, 23 and 24.
  const std::vector<uint32_t> expected = {w1, kOutputRegisterWord | kModifierFollowsBit | 23, 4,
                                          w1, kOutputRegisterWord | kModifierFollowsBit | 24, 4};
  const auto& t = stage->declarationTokens;
  // The tokens also hold declarations of other outputs such as gl_Position, so the six words are
  // looked for as one unbroken run and not compared with the whole list.
  EXPECT_NE(std::search(t.begin(), t.end(), expected.begin(), expected.end()), t.end())
      << ::testing::PrintToString(t);
  testing::ExpectRoundTrip(stage->Program());
}

TEST_F(Declarations, DeprecatedQualifiersWarnUnderVersion130) {
  TranslateStage stage(kStageFragment);
  stage.version = 130;
  // This option turns the warnings on. The quiet stage below has the same version but keeps the
  // default options, and its log stays empty.
  stage.translatorFlags.warningOptions = 2;
  stage.CheckDeprecatedQualifier("v", glsl::kQualVaryingIn);
  stage.CheckDeprecatedQualifier("gl_FragColor", glsl::kQualFragColor);
  const std::string& log = stage.messages.InfoLog();
  EXPECT_NE(log.find("'varying' is deprecated since GLSL1.3, we suggest to use 'in'"), std::string::npos) << log;
  EXPECT_NE(log.find("'gl_FragColor' is deprecated since GLSL1.3, we suggest to use 'user defined out variables'"),
            std::string::npos)
      << log;
  // Deprecation is only a warning: the log has text, but the compile still counts as good.
  EXPECT_EQ(stage.compileOk, 1);
  TranslateStage quiet(kStageFragment);
  quiet.version = 130;
  quiet.CheckDeprecatedQualifier("v", glsl::kQualVaryingIn);
  EXPECT_TRUE(quiet.messages.InfoLog().empty());
}

TEST_F(Declarations, SplitNamesOnlyTakeABracketBeforeTheDot) {
  // The first dot separates block from member, so a.b.c gives a and b.c. An index right before
  // that dot is dropped from the block name; one after it stays with the member. Without a dot the
  // block is empty and the whole name, index included, is the member.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"blk.member[1]", "blk", "member[1]"},
      {"arr[2].member", "arr", "member"},
      {"plain", "", "plain"},
      {"plain[3]", "", "plain[3]"},
      {"a.b.c", "a", "b.c"},
  };
  for (const auto& [full, block, member] : cases) {
    std::string b, m;
    SplitInterfaceName(full, b, m);
    EXPECT_EQ(b, block) << full;
    EXPECT_EQ(m, member) << full;
  }
  TranslateStage stage(kStageGeometry);
  GLSymbol* t = NewGLSymbol(false, false);
  stage.AdoptSymbol(t);
  t->name = "arr[2].gl_Position";
  t->typeDesc.shape = kShapeVec4;
  // The call returns the symbol of the block, filed under its name without the index, and cuts the
  // name of the symbol passed in down to the member part.
  GLSymbol* block = stage.DeclareInterfaceSymbol(stage.symbolTables.outputSymbols, t, nullptr);
  ASSERT_EQ(stage.symbolTables.outputSymbols.count("arr"), 1u);
  EXPECT_EQ(block, stage.symbolTables.outputSymbols.at("arr"));
  EXPECT_EQ(t->name, "gl_Position");
}

TEST_F(Declarations, MemberRegistersMarkTheirRecords) {
  auto stage = Compile(kStageVertex, "struct S { float a; vec3 b; mat2 c; };\nuniform S u;\nvoid main() { S x = u; }\n");
  GLSymbol* u = stage->symbolTables.uniformSymbols.at("u");
  const auto records = u->GetMemberInfo();
  ASSERT_TRUE(records);
  EXPECT_EQ(FindMemberAtRegister(records.get(), 0), 0);
  // Members a and b take one register each and the mat2 c takes two, 2 and 3. Register 3 is the
  // second column of c and must still lead to record 2.
  EXPECT_EQ(FindMemberAtRegister(records.get(), 1), 1);
  EXPECT_EQ(FindMemberAtRegister(records.get(), 3), 2);
  // Register 4 lies past the last member. The result is then 3, the number of records, so a caller
  // must compare it with Size() before using it as an index.
  EXPECT_EQ(FindMemberAtRegister(records.get(), 4), 3);
  // The flags are cleared first so that marks left by the compile cannot pass for the effect of
  // the call below.
  for (size_t i = 0; i < records->Size(); ++i) records->At(i)->used = 0;
  // Member c of u: its two registers mark record c.
  GLSymbol* c = NewGLSymbol(false, false);
  stage->AdoptSymbol(c);
  c->parent = u;
  // The member's register includes the base of u, while records count from the start of the
  // structure. Setting the parent lets the marking find the distance between them, 2, which is
  // record c.
  c->registerNumber = u->registerNumber + 2;
  MarkMemberRegistersActive(c, 0, 2);
  EXPECT_EQ(records->At(0)->used, 0);
  EXPECT_EQ(records->At(2)->used, 1);
  // The second argument stands for dynamic indexing, and the call records it on the symbol.
  MarkSymbolActive(c, true);
  EXPECT_EQ(c->dynamicIndexing, 1);
  SetAllStageEntries(*records->At(0), 3, 9);
  EXPECT_EQ(records->At(0)->stages[5].location, 9);
  EXPECT_EQ(records->At(0)->stages[0].bufferIndex, 3);
  // Entries 0 and 5 take the new values, but entry 6 is left out and keeps its -1.
  EXPECT_EQ(records->At(0)->stages[6].location, -1);
}

// Known faults of the declarations, each kept mended.
TEST_F(Declarations, DoubleMembersOfNamedBlocksStayInBytes) {
  glsl::TType fa, fd;
  fa.SetBasic(glsl::kTypeFloat, 1, 1, false);
  fa.SetFieldName("a");
  fd.SetBasic(glsl::kTypeDouble, 1, 1, false);
  fd.SetFieldName("d");
  glsl::TTypeList fields;
  fields.push_back({&fa, 0});
  fields.push_back({&fd, 0});
  glsl::TType block;
  block.SetBlockPacking(kPackingShared);
  auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
  uint32_t offset = 0;
  BuildMemberUniformInfo(holder, block, fields, offset, "B", 0);
  ASSERT_EQ(holder->Size(), 2u);
  // The double sits at the byte offset after a, not at a register number.
  EXPECT_EQ(holder->At(1)->stages[0].location, SumMemberPackedBytes(fields, 1));
  EXPECT_EQ(offset, static_cast<uint32_t>(SumMemberPackedBytes(fields, 2)));
}

TEST_F(Declarations, UnsizedBlockOutputUsesItsUsedLength) {
  TranslateStage stage(kStageVertex);
  GLSymbol* block = NewGLSymbol(false, true);
  stage.AdoptSymbol(block);
  block->name = "gl_out";
  auto list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  _ShInterfaceMemberInfo* member = list->AppendNew();
  member->name = "data";
  member->isArray = 1;
  // A length of 0 means unsized, so the element count has to come from the highest used index: 2
  // gives three elements, and 6 registers over 3 elements give two each.
  member->arrayLength = 0;
  member->registerCount = 6;  // two registers per element, three used
  member->registerNumber = 10;
  member->usedElements.Add(2);
  member->usedElements.Add(0);
  member->used = 1;
  block->SetBlockMemberInfo(list);
  stage.DeclareBlockOutputs(stage.declarationTokens, *block->AsStructSymbol());
  const uint32_t w1 = kIlDclOutput | (kUsageGeneric << 16);
  EXPECT_EQ(stage.declarationTokens,
            (std::vector<uint32_t>{w1, kOutputRegisterWord | 14, w1, kOutputRegisterWord | 15, w1,
                                   kOutputRegisterWord | 10, w1, kOutputRegisterWord | 11}));
}

TEST_F(Declarations, TwoDimensionalInputsReserveWhatTheyCount) {
  TranslateStage stage(kStageFragment);
  glsl::TType type;
  type.SetBasic(glsl::kTypeFloat, 4, 1, false);
  type.SetIsArray(true);
  type.SetArrayDims(2);
  type.SetArraySize(0, 2);
  type.SetArraySize(1, 3);
  GLSymbol* s = NewGLSymbol(true, false);
  stage.AdoptSymbol(s);
  s->typeDesc.shape = kShapeVec4;
  s->SetArrayKind(2);
  // The symbol keeps the size at index 1 of the type, 3, and not the 2 at index 0.
  s->SetArrayLength(3);
  const int32_t first = stage.AllocateInputRegisters(*s, type, false);
  s->registerNumber = first;
  // What the allocation adds to the counter must equal what SymbolRegisterCount reports for the
  // same symbol. If it reserved less, the next input would overlap this one; if more, registers
  // would be left unused.
  EXPECT_EQ(stage.nextInputRegister - first, SymbolRegisterCount(*s));
  EXPECT_EQ(SymbolRegisterCount(*s), 3);
}

TEST_F(Declarations, StructureParameterWithArrayTakesItsOwnArray) {
  auto stage = std::make_unique<TranslateStage>(kStageVertex);
  // The flag is set before translation because array numbers are given out while the source is
  // being declared.
  stage->translatorFlags.oneArrayPerVariable = 1;
  ASSERT_EQ(Translate(*stage,
                      "struct S { float v[2]; };\n"
                      "float f(S s) { return 1.0; }\n"
                      "void main() { float x[3]; x[0] = 1.0; gl_Position = vec4(x[0]); }\n"),
            1)
      << stage->messages.InfoLog();
  const GLSymbol* s = Named(*stage, "s");
  const GLSymbol* x = Named(*stage, "x");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(s->kind, kSymIndexedTemporary);
  // Registers start again at 0 in each array, so if s and x shared an array number, their elements
  // would overlap.
  EXPECT_NE(s->indexedArray, x->indexedArray);
}

}  // namespace
}  // namespace orv::SCL
