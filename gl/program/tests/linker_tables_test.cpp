// The linker's tables over stage compilers whose symbols the tests set up
// (the translation that fills them in a real compile is bound later), and
// the sampler uniform of a real shader.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/owned_stage_compiler.h"
#include "gl/program/tests/link_steps_double.h"

namespace orv::SCL {
namespace {

using Compiler = OwnedStageCompiler;

// A symbol owned by the compiler, entered in one of its maps.
GLSymbol* Add(GLStageCompiler& c, std::map<std::string, GLSymbol*>& map, const char* name, bool isArray,
              int32_t shape, int32_t reg) {
  // Every symbol the tables read goes through the stage compiler's own list as well as a map, and
  // the map holds only a plain pointer. Entering a second symbol under the same name would replace
  // the map entry, while the first stayed in the list.
  GLSymbol* s = NewGLSymbol(isArray, false);
  c.symbols.push_back(s);
  s->name = name;
  // Basic kind 2 is only the starting value: a test that needs another kind changes it after the
  // call, as the attribute test does with 1 to get a double.
  s->typeDesc.basicKind = 2;
  s->typeDesc.shape = shape;
  s->registerNumber = reg;
  map[name] = s;
  return s;
}

TEST(LinkerTablesTest, UniformArraysAndStageColumns) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  Compiler fragment(CreateStageCompiler(kStageFragment));
  GLSymbol* w = Add(*vertex, vertex->symbolTables.uniformSymbols, "w", true, 0, 10);
  w->typeDesc.arraySize = 4;
  // Marking element 1 sets the active size to 2, one past the highest used index, so w[0] and w[1]
  // get entries although four elements are declared.
  w->MarkElementUsed(1);
  // The remap applies to the base register and the elements count on from there: 10 becomes 20, so
  // w[0] is at 20 and w[1] at 21.
  vertex->uniformRegisterRemap[10] = 20;
  Add(*fragment, fragment->symbolTables.uniformSymbols, "t", false, 14, 3);
  GLLinker l;
  GLStageCompiler* stages[] = {vertex.get(), fragment.get()};
  l.BuildUniformTables(stages);
  // One entry for t and two for w. This has to be an assertion that stops the test, since the
  // lines below index the table.
  ASSERT_EQ(l.uniforms.size(), 3u);
  // t comes first although the vertex stage, which holds w, is passed first: the expected order is
  // by name, not by stage.
  const UniformEntry& t = l.uniforms[0];
  EXPECT_EQ(t.name, "t");
  EXPECT_EQ(t.glType, 0x8B5Eu);  // sampler2D
  // Each stage has a fixed column, fragment 3 and vertex 4, and -1 marks a stage that does not use
  // the uniform.
  EXPECT_EQ(t.registers, (std::array<int32_t, 6>{-1, -1, -1, 3, -1, -1}));
  for (int i = 0; i < 2; ++i) {
    const UniformEntry& e = l.uniforms[1 + static_cast<size_t>(i)];
    EXPECT_EQ(e.name, "w[" + std::to_string(i) + "]");
    EXPECT_EQ(e.activeSize, 2);
    EXPECT_EQ(e.declaredSize, 4);
    EXPECT_EQ(e.isArrayElement, 1);
    EXPECT_EQ(e.baseName, "w");
    EXPECT_EQ(e.registers[4], 20 + i);
    EXPECT_EQ(e.binding, i);
  }
  EXPECT_TRUE(l.packedUniforms.empty());
}

TEST(LinkerTablesTest, GLTypesAndImageFormats) {
  // Image shapes 62 to 94 map in one unbroken run, number = 0x904C + (shape - 62), so 94 gives
  // 0x904C + 32 and 95 is the first past the end.
  EXPECT_EQ(ImageGLType(62), 0x904Cu);
  EXPECT_EQ(ImageGLType(94), 0x904Cu + 32);
  EXPECT_EQ(ImageGLType(95), 0u);
  // Formats run from 1 to 39; both neighbours, 0 and 40, must give 0 and not read outside the
  // list.
  EXPECT_EQ(ImageFormatNumber(1), 0x8814u);
  EXPECT_EQ(ImageFormatNumber(39), 0x8232u);
  EXPECT_EQ(ImageFormatNumber(40), 0u);
  EXPECT_EQ(ImageFormatNumber(0), 0u);
  struct Case {
    int32_t kind, shape, basic;
    uint32_t glType;
  };
  // With kind 2 the shape picks the number and a shape outside the known ones, here 6 and 62,
  // gives 0. The kind 47 rows vary shape and basic kind together.
  for (const Case& k : {Case{2, 13, 2, 0x8B5D}, Case{2, 61, 2, 0x9001}, Case{2, 62, 2, 0}, Case{2, 6, 2, 0},
                        Case{47, 3, 2, 0x8B52}, Case{47, 1, 4, 0x8B53}, Case{47, 95, 1, 0x8DC6},
                        Case{47, 40, 3, 0x1405}}) {
    GLSymbol s;
    s.kind = k.kind;
    s.typeDesc.shape = k.shape;
    s.typeDesc.basicKind = k.basic;
    EXPECT_EQ(UniformGLType(s), k.glType) << k.kind << " " << k.shape;
  }
}

TEST(LinkerTablesTest, BlockElementInterpolationModesStayInsideTheList) {
  GLSymbol block;
  // Seven registers make 0 to 6 the valid elements. The last of them has mode 0 in both lists, so
  // a 0 by itself does not tell an element outside the list from one inside it.
  block.memberRegisterList = {1, 2, 4, 6, 7, 8, 9};
  const int32_t plain[] = {2, 1, 3, 4, 5, 7, 0};
  const int32_t sampled[] = {6, 1, 6, 7, 7, 7, 0};
  for (int32_t e = 0; e < 7; ++e) {
    EXPECT_EQ(BlockElementInterpolationMode(block, e, false), plain[e]) << e;
    EXPECT_EQ(BlockElementInterpolationMode(block, e, true), sampled[e]) << e;
  }
  // One past the end and one before the start: both must answer 0 without touching the list.
  EXPECT_EQ(BlockElementInterpolationMode(block, 7, false), 0);
  EXPECT_EQ(BlockElementInterpolationMode(block, -1, true), 0);
}

TEST(LinkerTablesTest, ImagesTakeTheirUnitAndFormat) {
  Compiler fragment(CreateStageCompiler(kStageFragment));
  GLSymbol* image = Add(*fragment, fragment->symbolTables.imageSymbols, "img", false, 62, 2);
  image->imageFormat = 1;
  // The unit is looked up by the symbol's register: register 2 maps to 5, and 5 is what the entry
  // must show.
  fragment->symbolMaps.uavMap[2] = 5;
  GLLinker l;
  GLStageCompiler* stages[] = {fragment.get()};
  l.BuildImageTable(stages);
  ASSERT_EQ(l.images.size(), 1u);
  EXPECT_EQ(l.images[0].imageType, 0x904Cu);
  EXPECT_EQ(l.images[0].format, 0x8814u);
  EXPECT_EQ(l.images[0].unit, 5);
  EXPECT_EQ(l.images[0].stages, (std::array<uint8_t, 6>{0, 0, 0, 1, 0, 0}));
}

TEST(LinkerTablesTest, AttributeArraysTakeConsecutiveRegistersAndLocations) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  GLSymbol* a = Add(*vertex, vertex->symbolTables.inputSymbols, "a", true, 3, 2);
  a->SetArrayLength(3);
  // Location and register both count up with the element, each from its own base: a[2] has
  // register 2 + 2 = 4 and location 5 + 2 = 7.
  a->inputLocation = 5;
  GLSymbol* b = Add(*vertex, vertex->symbolTables.inputSymbols, "b", false, 3, 6);
  b->typeDesc.basicKind = 1;
  // Only b's register is remapped, from 6 to 9. a has no entry in the map and keeps its own
  // registers.
  vertex->symbolMaps.inputRegisterMap[6] = 9;
  GLLinker l;
  l.BuildAttributeTable(vertex.get());
  ASSERT_EQ(l.attributes.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.attributes[static_cast<size_t>(i)].name, "a[" + std::to_string(i) + "]");
    EXPECT_EQ(l.attributes[static_cast<size_t>(i)].registerNumber, 2 + i);
    EXPECT_EQ(l.attributes[static_cast<size_t>(i)].location, 5 + i);
  }
  EXPECT_EQ(l.attributes[3].registerNumber, 9);
  EXPECT_EQ(l.attributes[3].isDouble, 1);
  // b was never given a location, which shows as -1.
  EXPECT_EQ(l.attributes[3].location, -1);
  // Without a vertex stage the call leaves the table as it was; it does not empty it.
  l.BuildAttributeTable(nullptr);
  EXPECT_EQ(l.attributes.size(), 4u);
}

TEST(LinkerTablesTest, VaryingsByUsedElementAndBlockMember) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  GLSymbol* v = Add(*vertex, vertex->symbolTables.outputSymbols, "v", true, 3, 4);
  v->MarkElementUsed(0);
  // Element 1 stays unmarked and gets no entry, but v[2] keeps its offset from the base: register
  // 4 + 2 = 6.
  v->MarkElementUsed(2);
  GLSymbol* dropped = Add(*vertex, vertex->symbolTables.outputSymbols, "dropped", false, 3, 9);
  // A set flag keeps the symbol out of the table for this build.
  dropped->linkStateFlag = 1;
  GLSymbol* block = NewGLSymbol(false, true);
  vertex->symbols.push_back(block);
  block->name = "gl_out";
  block->typeName = "gl_PerVertex";
  block->typeDesc.basicKind = 96;
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  auto* clip = members->AppendNew();
  clip->name = "gl_ClipDistance";
  clip->semanticCode = 25;
  clip->isArray = 1;
  clip->registerNumber = 30;
  for (int e = 0; e < 8; ++e) clip->usedElements.Add(e);
  block->SetBlockMemberInfo(members);
  // The map is ordered by name, so the eight entries of gl_out come ahead of those of v. The entry
  // names use the block's type name, gl_PerVertex, not this key.
  vertex->symbolTables.outputSymbols["gl_out"] = block;
  GLLinker l;
  l.BuildVaryingTable(l.vertexVaryings, vertex.get());
  std::vector<std::string> names;
  std::vector<int32_t> registers;
  for (const VaryingEntry& e : l.vertexVaryings) {
    names.push_back(e.name);
    registers.push_back(e.registerNumber);
  }
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(names[0], "gl_PerVertex.gl_ClipDistance[0]");
  // Place in the table is not the element number: element 1 is at place 7. Its register still
  // follows the element, 30 + 1 = 31.
  EXPECT_EQ(names[7], "gl_PerVertex.gl_ClipDistance[1]");
  EXPECT_EQ(registers[0], 30);
  EXPECT_EQ(registers[7], 31);
  EXPECT_EQ(l.vertexVaryings[0].ilUsage, 7);
  EXPECT_EQ(names[8], "v[0]");
  EXPECT_EQ(names[9], "v[2]");
  EXPECT_EQ(registers[9], 6);
  EXPECT_EQ(dropped->linkStateFlag, 0);  // link state reset after the walk
}

TEST(LinkerTablesTest, PointSizeComesFromTheGeometryStageWhenThereIsOne) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  Compiler geometry(CreateStageCompiler(kStageGeometry));
  Add(*vertex, vertex->symbolTables.outputSymbols, "gl_PointSize", false, 0, 1)->semanticCode = 17;
  GLLinker l;
  GLStageCompiler* both[] = {vertex.get(), geometry.get()};
  // The geometry stage is present and writes no point size, so the vertex stage's output must not
  // count.
  l.FindPointSizeOutput(both);
  EXPECT_EQ(l.writesPointSize, 0);
  GLStageCompiler* vertexOnly[] = {vertex.get()};
  l.FindPointSizeOutput(vertexOnly);
  EXPECT_EQ(l.writesPointSize, 1);
  Add(*geometry, geometry->symbolTables.inputSymbols, "gl_PrimitiveIDIn", false, 0, 0)->semanticCode = 38;
  l.FindPrimitiveIdInput(both);
  EXPECT_EQ(l.readsPrimitiveId, 1);
}

TEST(LinkerTablesTest, DefaultHullProgramByDomain) {
  struct Case {
    uint32_t domain;
    std::vector<uint32_t> declarations;  // the factor declaration words written
  };
  const Case cases[] = {
      {1, {0x16007D, 0x16007D, 0x15007D, 0x15007D, 0x15007D, 0x15007D}},
      {0, {0x16007D, 0x6007D, 0x15007D, 0x15007D, 0x15007D, 0x6007D}},
      {2, {0x17007D, 0x18007D}},
  };
  for (const Case& k : cases) {
    GLLinker l;
    glsl::TLinkOptions options;
    // The domain reaches the builder through word 21 of the link options, so the options have to
    // be set before the program is built.
    options.words[21] = k.domain;
    l.SetLinkOptions(options);
    l.BuildDefaultHullProgram();
    const std::vector<uint32_t>& il = *l.GetStageILTokens(kStageTessControl);
    ASSERT_GE(il.size(), 2u);
    EXPECT_EQ(il[0], 1u);
    EXPECT_EQ(il[1], 0x40200u);
    std::vector<uint32_t> declarations;
    // Declarations start after the two head words and take three words each. The walk stops at the
    // first word whose low half is not 0x7D, and the bound keeps it within complete declarations.
    for (size_t i = 2; i + 2 < il.size() && (il[i] & 0xFFFF) == 0x7D; i += 3) declarations.push_back(il[i]);
    EXPECT_EQ(declarations, k.declarations) << k.domain;
    EXPECT_EQ(il.back(), 0x28u);
  }
}

TEST(LinkerTablesTest, ADomainStageWithoutAHullStageGetsTheDefaultHullProgram) {
  for (bool withHull : {false, true}) {
    Compiler domain(CreateStageCompiler(kStageTessEvaluation));
    Compiler hull(CreateStageCompiler(kStageTessControl));
    // No compile runs here, so the success flags are set by hand for the link.
    domain->compileSucceeded = hull->compileSucceeded = 1;
    std::vector<GLStageCompiler*> stages;
    if (withHull) stages.push_back(hull.get());
    stages.push_back(domain.get());
    // Declared ahead of the linker, which is given its address, so it is destroyed after it.
    testing::LinkStepsDouble steps;
    GLLinker l;
    l.SetSteps(&steps);
    ASSERT_TRUE(l.Link(stages));
    const std::vector<uint32_t>& il = *l.GetStageILTokens(kStageTessControl);
    // The steps double writes one word per stage; the default program many.
    EXPECT_EQ(il.size() > 1, !withHull) << withHull;
  }
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// The vertex resources sit at their registers; a register outside the table
// is left out instead of written past it.
TEST(LinkerTablesTest, VertexResourcesAtTheirRegistersWithinTheTable) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  std::map<std::string, GLSymbol*> scratch;
  vertex->vertexResourceMap["tb"] = Add(*vertex, scratch, "tb", false, 61, 2);
  vertex->vertexResourceMap["far"] = Add(*vertex, scratch, "far", false, 61, 9);
  vertex->vertexResourceMap["neg"] = Add(*vertex, scratch, "neg", false, 61, -1);
  // A count of 4 makes registers 0 to 3 valid: "tb" at 2 fits, while 9 and -1 fall outside on
  // either side.
  vertex->vertexResourceCount = 4;
  GLLinker l;
  l.BuildVertexResourceTable(vertex.get());
  ASSERT_EQ(l.vertexResources.size(), 4u);
  const int vertexColumn = StageColumn(kStageVertex);
  for (size_t r = 0; r < 4; ++r) {
    const UniformEntry& e = l.vertexResources[r];
    if (r == 2) {
      EXPECT_EQ(e.name, "tb");
      EXPECT_EQ(e.glType, 0x9001u);
      EXPECT_EQ(e.activeSize, 1);
      // The column holds 0, not register 2; the register shows only as the entry's place in the
      // table.
      EXPECT_EQ(e.registers[static_cast<size_t>(vertexColumn)], 0);
    } else {
      EXPECT_TRUE(e.name.empty());
      EXPECT_EQ(e.glType, 0u);
      EXPECT_EQ(e.activeSize, 0);
      EXPECT_EQ(e.registers[static_cast<size_t>(vertexColumn)], -1);
    }
  }
  vertex->vertexResourceCount = -3;  // a damaged count is an empty table
  // This build also has to drop the four entries left by the one before.
  l.BuildVertexResourceTable(vertex.get());
  EXPECT_TRUE(l.vertexResources.empty());
}

// The translation's vertex samplers are the vertex resources: each at its
// vertex-sampler index, the count the indexes given out.
TEST(LinkerTablesTest, VertexSamplersAreTheVertexResources) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  const char* names[] = {"first", "second"};
  for (const char* name : names) {
    GLSymbol* sampler = NewGLSymbol(false, false);
    vertex->AdoptSymbol(sampler);
    sampler->name = name;
    // The symbol starts with shape 55, yet the table must report 0x9001, the number the type test
    // expects for shape 61.
    sampler->typeDesc.shape = 55;
    glsl::TType type;
    type.SetBasic(glsl::kTypeSamplerVertex, 1, 1, false);
    glsl::TIntermSymbol node(1, name, type);
    vertex->DeclareUniform(sampler, &node);
  }
  // Collecting comes after both samplers are declared and before the table is built, as it
  // provides the count that sizes the table.
  vertex->CollectVertexResources();
  EXPECT_EQ(vertex->vertexResourceCount, 2);
  GLLinker l;
  l.BuildVertexResourceTable(vertex.get());
  ASSERT_EQ(l.vertexResources.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(l.vertexResources[k].name, names[k]);
    EXPECT_EQ(l.vertexResources[k].glType, 0x9001u);
  }
}

TEST(LinkerTablesTest, StageResourceTablesFromSymbolsAndNamedValues) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  Compiler fragment(CreateStageCompiler(kStageFragment));
  std::map<std::string, GLSymbol*> scratch;
  GLSymbol* arr = Add(*fragment, scratch, "bufs", true, 61, 4);
  arr->SetArrayLength(3);
  GLSymbol* one = Add(*fragment, scratch, "one", false, 61, 7);
  // Symbols and value lists are matched by position: "bufs" takes the list at 0, and "one", at 1,
  // is past the end and gets an empty list.
  fragment->resourceRecord.symbols = {arr, one};
  fragment->resourceRecord.values = {{1, 2}};  // the second symbol has no list
  fragment->resourceRecord.namedValues["named"] = 12;
  GLLinker l;
  GLStageCompiler* stages[] = {vertex.get(), fragment.get()};
  l.BuildStageResourceTables(stages);
  EXPECT_TRUE(l.stageResources[kStageVertex].empty());  // nothing recorded
  // These lists are indexed by the stage code itself, not by the column used for uniform
  // registers.
  const auto& list = l.stageResources[kStageFragment];
  // Three elements of "bufs", then "one", then the named value, which follows the symbols and
  // carries its 12 as the register.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].name, "bufs[0]");
  EXPECT_EQ(list[2].name, "bufs[2]");
  EXPECT_EQ(list[2].registerNumber, 6);
  // Every array element repeats the whole array's length, 3, while its register is its own: 4 + 2
  // = 6.
  EXPECT_EQ(list[2].count, 3);
  EXPECT_EQ(list[2].baseName, "bufs");
  EXPECT_EQ(list[2].values, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(list[3].name, "one");
  EXPECT_EQ(list[3].count, 1);
  EXPECT_TRUE(list[3].values.empty());
  EXPECT_EQ(list[4].name, "named");
  EXPECT_EQ(list[4].registerNumber, 12);
  EXPECT_EQ(list[4].fromMap, 1);
  EXPECT_EQ(list[4].fromSymbol, 0);
  // Stage codes above 4 carry no registers.
  GLLinker other;
  other.BuildStageResourceTable(fragment->resourceRecord, 5);
  for (const StageResourceEntry& e : other.stageResources[5]) EXPECT_EQ(e.registerNumber, -1);
  other.BuildStageResourceTable(fragment->resourceRecord, 9);  // no such list: nothing
}

}  // namespace
}  // namespace orv::SCL
