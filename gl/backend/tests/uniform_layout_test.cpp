/*
 * Checks how linked uniforms, samplers, images and blocks become the back end's symbols and
 * literal declarations. Built-in state names are looked up in a table that gives a block, an
 * element and an offset; a layout function turns the block into a base and a stride, and the sum
 * of these is the constant a state-bound declaration refers to. Per-stage values sit in arrays
 * indexed by stage column, where 0 is vertex, 2 fragment and 4 domain, and a column without a
 * value must come out as binding -1. The last test covers the pass that takes unused samplers out
 * of a stage after the symbols exist.
 */
#include "gl/backend/uniform_layout.h"

#include "gl/backend/stage_preparation.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::backend {
namespace {

// A made-up layout with easy numbers: block 3 starts at 1300 and its element 3 at 1300 + 3 * 16 =
// 1348. It serves to check the arithmetic only, as high elements run into the numbers of the next
// block.
StateBlockLayout Layout(int32_t block) { return {1000 + block * 100, 16}; }

// The vector is static so that the span handed to the info does not outlive its storage.
ILProgramInfo EmptyProgramInfo() {
  static const std::vector<uint32_t> none;
  return ILProgramInfo(std::span<const uint32_t>(none), 0, StageResourceMap{}, 0);
}

TEST(UniformLayout, BuiltinStateTableHasEveryRow) {
  // 302 state rows and a row per sampler resource (32) for each of the five internal arrays.
  EXPECT_EQ(BuiltinStateRowCount(), 302u + 5 * 32);
  // The element is not simply the subscript in the name: [3] gives element 7 here. Code that needs
  // a register has to take the element from the row.
  const auto light = FindBuiltinState("gl_BackLightProduct[3].specular");
  ASSERT_TRUE(light);
  EXPECT_EQ(light->block, 50);
  EXPECT_EQ(light->element, 7);
  EXPECT_EQ(light->offset, 2);
  // A subscript past the table gives an empty result, not a neighbouring row.
  EXPECT_FALSE(FindBuiltinState("gl_TextureMatrix[8]"));
}

// In the product's fixed layout, the last element of every per-sampler array
// stays inside its own state block.
TEST(UniformLayout, FixedLayoutKeepsPerSamplerArraysInsideTheirBlocks) {
  for (const char* name : {"__ZEV_TexBufferSwizzle[31]", "__ZEV_TexCompareParam1DArray[31]",
                           "__ZEV_TexCompareParam2DArray[31]", "__ZEV_DepthFailValue1DArray[31]",
                           "__ZEV_DepthFailValue2DArray[31]"}) {
    const auto row = FindBuiltinState(name);
    ASSERT_TRUE(row) << name;
    const StateBlockLayout block = FixedStateLayout(row->block);
    // The offset points at the first register of the row, so registers - 1 leads to its last one.
    // Element 31 is the highest, which makes this the furthest register the array can reach.
    const int32_t last = block.base + block.stride * row->element + row->offset + row->registers - 1;
    EXPECT_LT(last, FixedStateLayout(row->block + 1).base) << name;
  }
}

// The translation reads these by sampler resource number, up to 31.
TEST(UniformLayout, PerSamplerArraysHaveARowForEveryResourceNumber) {
  // The 1D and 2D arrays share a block and differ by one in offset, so both values for one sampler
  // lie in neighbouring registers of the same element. Changing an offset here could make the two
  // overlap.
  const struct {
    const char* name;
    int32_t block, offset;
  } arrays[] = {{"__ZEV_TexBufferSwizzle", 29, 0},
                {"__ZEV_TexCompareParam1DArray", 30, 0},
                {"__ZEV_TexCompareParam2DArray", 30, 1},
                {"__ZEV_DepthFailValue1DArray", 18, 4},
                {"__ZEV_DepthFailValue2DArray", 18, 5}};
  for (const auto& a : arrays) {
    const std::string base(a.name);
    for (int32_t k : {0, 16, 31}) {
      const auto row = FindBuiltinState(base + "[" + std::to_string(k) + "]");
      ASSERT_TRUE(row) << base << k;
      EXPECT_EQ(row->block, a.block) << base;
      EXPECT_EQ(row->offset, a.offset) << base;
      EXPECT_EQ(row->element, k) << base;
      EXPECT_EQ(row->registers, 1) << base;
    }
    // 32 is one past the last resource number and must not find a row.
    EXPECT_FALSE(FindBuiltinState(base + "[32]")) << base;
  }

  LinkedUniform u;
  u.name = "__ZEV_TexCompareParam2DArray[31]";
  u.glType = 0x8B52;
  u.builtin = true;
  u.registers[2] = 7;
  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  BuildStageSymbols(std::span<const LinkedUniform>(&u, 1), StageColumn::kFragment, &Layout, nullptr, literals, symbols);
  ASSERT_EQ(literals.size(), 1u);
  EXPECT_EQ(literals[0].kind, LiteralDeclaration::kStateBound);
  // Block 30 starts at 1000 + 3000, element 31 adds 31 * 16 = 496 and the 2D array's offset adds
  // 1, so the index is 4497. The location is the uniform's own register in the fragment column.
  EXPECT_EQ(literals[0].index, 1000 + 30 * 100 + 31 * 16 + 1);
  EXPECT_EQ(literals[0].location, 7);
}

TEST(UniformLayout, TextureMatrixBecomesStateBoundDeclarations) {
  LinkedUniform u;
  u.name = "gl_TextureMatrix[3]";
  u.glType = 0x8B5C;
  u.builtin = true;
  u.registers[0] = 20;
  ILProgramInfo info = EmptyProgramInfo();
  // All constants start out free, so the test can see that the four registers of the matrix are
  // taken out of the set.
  info.freeConstants.set();
  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  BuildStageSymbols(std::span<const LinkedUniform>(&u, 1), StageColumn::kVertex, &Layout, &info, literals, symbols);
  ASSERT_EQ(literals.size(), 4u);
  for (int32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(literals[r].kind, LiteralDeclaration::kStateBound);
    // One declaration per matrix row or column register: block 3, element 3 and offset 4 give 1352
    // to 1355, placed in registers 20 to 23. The index names the state to read, the location the
    // register to fill.
    EXPECT_EQ(literals[r].index, 1300 + 3 * 16 + 4 + r);
    EXPECT_EQ(literals[r].location, 20 + r);
    EXPECT_FALSE(info.freeConstants.test(20 + r));
  }
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].dataType, 29);
  // Not used in the fragment column: no declarations there.
  literals.clear();
  // Only registers[0] was set, so this column has nothing to declare. The program info may be
  // null, as here; there is then no set of free constants to update.
  BuildStageSymbols(std::span<const LinkedUniform>(&u, 1), StageColumn::kFragment, &Layout, nullptr, literals, symbols);
  EXPECT_TRUE(literals.empty());
}

TEST(UniformLayout, InitialValues) {
  // A bool's initial value is given as 1 but must reach the shader as a full mask, while the
  // matrix values below pass through unchanged.
  const uint32_t yes[] = {1};
  LinkedUniform flag;
  flag.name = "flag";
  flag.glType = 0x8B56;
  flag.registers[2] = 5;
  flag.initialValues = yes;
  const uint32_t m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  LinkedUniform mat;
  mat.name = "m";
  mat.glType = 0x8B5C;
  mat.registers[2] = 8;
  mat.initialValues = m;
  const LinkedUniform uniforms[] = {flag, mat};
  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  BuildStageSymbols(uniforms, StageColumn::kFragment, &Layout, nullptr, literals, symbols);
  ASSERT_EQ(literals.size(), 5u);
  EXPECT_EQ(literals[0].value[0], 0xFFFFFFFFu);  // true is all bits set
  EXPECT_EQ(literals[0].kind, LiteralDeclaration::kSupplied);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(literals[1 + k].location, 8 + k);
    // The count is the number of columns from this one to the end: 4, 3, 2, 1. Column k starts at
    // value 4 * k, so the first words are 1, 5, 9 and 13.
    EXPECT_EQ(literals[1 + k].columnCount, 4 - k);
    EXPECT_EQ(literals[1 + k].value[0], m[4 * k]);
  }
}

// A matrix column shorter than a register takes only its own values.
TEST(UniformLayout, ShortMatrixColumnsKeepTheirOwnValues) {
  // Three columns of two values: the registers hold {1, 2}, {3, 4} and {5, 6}, each filled up with
  // zeros. Reading four values per column would mix in the next column and run past the end of the
  // array on the last one.
  const uint32_t values[6] = {1, 2, 3, 4, 5, 6};
  LinkedUniform mat;
  mat.name = "m32";
  mat.glType = 0x8B67;  // mat3x2
  mat.registers[2] = 4;
  mat.initialValues = values;
  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  BuildStageSymbols(std::span<const LinkedUniform>(&mat, 1), StageColumn::kFragment, &Layout, nullptr, literals,
                    symbols);
  ASSERT_EQ(literals.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k)
    EXPECT_EQ(literals[k].value, (std::array<uint32_t, 4>{values[2 * k], values[2 * k + 1], 0, 0})) << k;

  // A double mat3 column is six words over two registers: four, then two.
  uint32_t dvalues[18];
  for (uint32_t i = 0; i < 18; ++i) dvalues[i] = 100 + i;
  LinkedUniform dmat;
  dmat.name = "d3";
  dmat.glType = 0x8F47;
  dmat.registers[2] = 10;
  dmat.initialValues = dvalues;
  literals.clear();
  BuildStageSymbols(std::span<const LinkedUniform>(&dmat, 1), StageColumn::kFragment, &Layout, nullptr, literals,
                    symbols);
  // Three columns of two registers each give six literals. Literals 2 and 3 are the second column,
  // words 6 to 11, and the second of them sits in register 10 + 3 = 13.
  ASSERT_EQ(literals.size(), 6u);
  EXPECT_EQ(literals[2].value, (std::array<uint32_t, 4>{106, 107, 108, 109}));
  EXPECT_EQ(literals[3].value, (std::array<uint32_t, 4>{110, 111, 0, 0}));
  EXPECT_EQ(literals[3].location, 13);
}

// The symbol's triples come from the linked record: plain uniforms keep their
// register, members of a bindable uniform split it into buffer and offset,
// block members take the buffer as their slot; the type word is the width and
// the declarations' component type; an element covers the rest of its array.
TEST(UniformLayout, SymbolsTakeTheLinkedRecordsTriples) {
  // The first three numbers of a case go in, the last four are expected. For the bindable member
  // the register is split at 4096: 2 * 4096 + 5 gives slot 2 and binding 5. A block member keeps
  // register 32 as its binding and takes buffer 3 as its slot.
  const struct {
    const char* what;
    const char* blockName;
    bool member;
    int32_t buffer, reg, typeWord;
    int32_t symbolClass, binding, slot, size;
  } cases[] = {
      {"plain", nullptr, false, 0, 9, 0, 0, 9, 0, 0},
      {"state member in y", nullptr, true, 0, 6, 1, 1, 6, 0, 1},
      {"bindable member", nullptr, true, 0, 2 * 4096 + 5, 0, 1, 5, 2, 0},
      {"block member", "B", true, 3, 32, 2, 2, 32, 3, 2},
  };
  for (const auto& c : cases) {
    LinkedUniform u;
    u.name = c.what;
    u.glType = 0x8B52;
    u.blockName = c.blockName;
    u.member = c.member;
    u.buffers[2] = c.buffer;
    u.registers[2] = c.reg;
    u.typeWords[2] = c.typeWord;
    std::vector<LiteralDeclaration> literals;
    std::vector<BeiSymbol> symbols;
    BuildStageSymbols(std::span<const LinkedUniform>(&u, 1), StageColumn::kFragment, &Layout, nullptr, literals,
                      symbols);
    ASSERT_EQ(symbols.size(), 1u) << c.what;
    EXPECT_EQ(symbols[0].symbolClass, c.symbolClass) << c.what;
    EXPECT_EQ(symbols[0].stageSlots[2].binding, c.binding) << c.what;
    EXPECT_EQ(symbols[0].stageSlots[2].slot, c.slot) << c.what;
    EXPECT_EQ(symbols[0].stageSlots[2].size, c.size) << c.what;
    EXPECT_EQ(symbols[0].stageSlots[0].binding, -1) << c.what;  // not in the vertex stage
  }

  // Element 2 of 5 stands for elements 2 to 4, hence an array size of 3. The 20 bytes of the whole
  // array are 4 per element, so the rest takes 12.
  LinkedUniform element;
  element.name = "a[2]";
  element.baseName = "a";
  element.glType = 0x1406;
  element.arrayElement = true;
  element.arraySize = 5;
  element.elementIndex = 2;
  element.byteSize = 20;
  element.registers[4] = 12;  // domain column
  element.typeWords[4] = 3;
  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  BuildStageSymbols(std::span<const LinkedUniform>(&element, 1), StageColumn::kDomain, &Layout, nullptr, literals,
                    symbols);
  EXPECT_EQ(symbols[0].arraySize, 3);
  EXPECT_EQ(symbols[0].totalSize, 12);
  EXPECT_STREQ(symbols[0].secondName, "a");
  EXPECT_EQ(symbols[0].elementFlag, 1u);
  EXPECT_EQ(symbols[0].stageSlots[4].binding, 12);
  EXPECT_EQ(symbols[0].stageSlots[4].size, 3);
  EXPECT_EQ(symbols[0].stageSlots[3].binding, -1);
}

TEST(UniformLayout, BlockAndMemberUniformsGetNoRegisters) {
  // Initial values are given on purpose: a block member must still get no literal, even with a
  // register and values set, because its storage is the block's buffer. The symbol itself is still
  // made, with class 2.
  const uint32_t v[] = {1};
  LinkedUniform inBlock;
  inBlock.name = "b.x";
  inBlock.glType = 0x1406;
  inBlock.blockName = "b";
  inBlock.registers[2] = 3;
  inBlock.initialValues = v;
  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  BuildStageSymbols(std::span<const LinkedUniform>(&inBlock, 1), StageColumn::kFragment, &Layout, nullptr, literals,
                    symbols);
  EXPECT_TRUE(literals.empty());
  EXPECT_EQ(symbols[0].symbolClass, 2);
}

TEST(UniformLayout, InternalConstantSymbols) {
  std::vector<BeiSymbol> symbols;
  AddInternalConstantSymbol(21, 7, symbols);
  // A number without a name still adds a symbol, with a null name, so readers of the list must not
  // assume that a name is there.
  AddInternalConstantSymbol(22, 8, symbols);
  EXPECT_STREQ(symbols[0].name, "__ZEV_WinCoordBias");
  EXPECT_EQ(symbols[0].stageSlots[2].binding, 7);
  EXPECT_EQ(symbols[0].stageSlots[0].binding, -1);
  EXPECT_EQ(symbols[1].name, nullptr);
  EXPECT_EQ(symbols[1].symbolClass, 0);
}

TEST(UniformLayout, SamplerSymbolsAndTables) {
  LinkedSampler tex;
  tex.name = "tex";
  tex.glType = 0x8B62;  // 2D shadow
  tex.shadow = true;
  tex.units[2] = 3;
  LinkedSampler stray = tex;
  // A unit beyond the tables must not touch them: the masks hold bit 3 alone. The symbol is still
  // added and keeps its binding of 4000.
  stray.units[2] = 4000;  // outside the tables
  const LinkedSampler samplers[] = {tex, stray};
  SamplerTables tables;
  std::vector<BeiSymbol> symbols;
  AddSamplerSymbols(samplers, StageColumn::kFragment, tables, symbols);
  EXPECT_EQ(tables.dimension[3], 1);
  EXPECT_EQ(tables.usedMask, 1u << 3);
  EXPECT_EQ(tables.shadowMask, 1u << 3);
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].dataType, 45);
  EXPECT_EQ(symbols[1].stageSlots[2].binding, 4000);
}

TEST(UniformLayout, ImageSymbolsAndTables) {
  // Dimension codes repeat per group of eleven; formats by their layout number.
  const std::pair<uint32_t, int32_t> dimensions[] = {{0x904C, 0}, {0x904E, 3}, {0x9055, 10}, {0x9057, 0},
                                                     {0x906C, 11}, {0x904B, -1}, {0x906D, -1}};
  for (auto [type, code] : dimensions) EXPECT_EQ(ImageDimensionCode(type).value_or(-1), code) << type;
  // An unknown format gives 0, not an empty result as for dimensions.
  const std::pair<uint32_t, int32_t> formats[] = {{0x8058, 10}, {0x8229, 14}, {0x823C, 34}, {0x8814, 1},
                                                  {0x8F99, 17}, {0x906F, 32}, {0x1234, 0}};
  for (auto [format, code] : formats) EXPECT_EQ(ImageFormatCode(format), code) << format;

  LinkedImage img;
  img.name = "img";
  img.glType = 0x9063;  // unsigned 2D
  img.glFormat = 0x8D7C;
  img.index = 5;
  img.bindings[static_cast<uint32_t>(StageColumn::kFragment)] = 5;
  LinkedImage stray = img;
  stray.index = 40;  // outside the tables: the symbol only
  // A sampler type in the image list is dropped altogether, with no table entry and no symbol,
  // which is why three images give two symbols.
  LinkedImage notAnImage = img;
  notAnImage.glType = 0x8B5E;
  const LinkedImage images[] = {img, stray, notAnImage};
  ImageTables tables;
  std::vector<BeiSymbol> symbols;
  AddImageSymbols(images, tables, symbols);
  EXPECT_EQ(tables.mask, 1u << 5);
  EXPECT_EQ(tables.dimension[5], 1);
  EXPECT_EQ(tables.format[5], 33);
  ASSERT_EQ(symbols.size(), 2u);
  // Image data types run on from 82 in the order of the GL enums: 0x9063 - 0x904C = 0x17, so the
  // code is 105.
  EXPECT_EQ(symbols[0].dataType, 82 + 0x17);
  EXPECT_EQ(symbols[0].stageSlots[static_cast<uint32_t>(StageColumn::kFragment)].binding, 5);
  EXPECT_EQ(symbols[0].stageSlots[static_cast<uint32_t>(StageColumn::kVertex)].binding, -1);
}

TEST(UniformLayout, BlockSymbols) {
  static const uint32_t kWords[] = {7, 8};
  // With both flags set the first one decides and the class is 69; the second alone gives 70, and
  // with neither the class keeps its default.
  LinkedBlock first{"Lights", 4, "Lights.data", 3, true, true, kWords};
  LinkedBlock second{"Shared", 0, nullptr, 5, false, true, {}};
  LinkedBlock neither{"Plain", 0, nullptr, 6, false, false, {}};
  const LinkedBlock blocks[] = {first, second, neither};
  std::vector<BeiSymbol> symbols;
  BuildGenerationSymbols(blocks, symbols);
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[0].symbolClass, 69);
  EXPECT_EQ(symbols[1].symbolClass, 70);
  EXPECT_EQ(symbols[2].symbolClass, BeiSymbol{}.symbolClass);
  EXPECT_EQ(symbols[0].dataType, 2);
  EXPECT_EQ(symbols[0].arraySize, 4);
  EXPECT_EQ(symbols[0].wordCount, 2u);
  // This compares addresses: the symbol points at the block's words and does not copy them, so the
  // words must outlive the symbol. A block without words gives a null pointer.
  EXPECT_EQ(symbols[0].extraWords, kWords);
  EXPECT_EQ(symbols[1].extraWords, nullptr);
  // A block has one binding for all five graphics stages; the compute column stays at -1.
  for (StageColumn c : {StageColumn::kVertex, StageColumn::kGeometry, StageColumn::kFragment, StageColumn::kHull,
                        StageColumn::kDomain})
    EXPECT_EQ(symbols[0].stageSlots[static_cast<uint32_t>(c)].binding, 3);
  EXPECT_EQ(symbols[0].stageSlots[static_cast<uint32_t>(StageColumn::kCompute)].binding, -1);
}

TEST(UniformLayout, TypeCodes) {
  EXPECT_EQ(DataTypeForGlType(0x8B52), 11);
  EXPECT_EQ(DataTypeForGlType(0x8F4E), 37);
  EXPECT_EQ(DataTypeForGlType(0x904C), 82);
  EXPECT_EQ(DataTypeForGlType(0x906C), 114);
  EXPECT_EQ(DataTypeForGlType(0x8B5E), 40);
  // A type outside the table gives an empty result, so a caller has to check before using the
  // code.
  EXPECT_FALSE(DataTypeForGlType(0x1234));
}

}  // namespace
}  // namespace orv::backend

namespace orv::backend {
namespace {

// Only the fragment column gets a unit, so the pruning below has to be run for that column.
BeiSymbol Sampler(int32_t unit, int32_t arraySize = 1, const char* second = nullptr) {
  BeiSymbol s;
  s.symbolClass = 0;
  s.dataType = 40;
  s.arraySize = arraySize;
  s.secondName = second;
  s.stageSlots[2].binding = unit;
  return s;
}

TEST(UniformLayout, PruneUnusedSamplers) {
  // Pruning sets the binding to -1 and leaves the symbol in the list, so positions stay the same.
  // The two "arr" entries are parts of one array, and both keep their units.
  std::vector<BeiSymbol> symbols = {Sampler(2), Sampler(3), Sampler(4, 2, "arr"), Sampler(6, 2, "arr"),
                                    Sampler(100000), Sampler(9)};
  symbols[5].linkerWord = 1;  // kept by the linker
  const uint32_t used[1] = {(1u << 2) | (1u << 5)};  // unit 2; bit 5 = unit 7 relative to base 2
  PruneUnusedSamplers(symbols, used, StageColumn::kFragment);
  EXPECT_EQ(symbols[0].stageSlots[2].binding, 2);
  EXPECT_EQ(symbols[1].stageSlots[2].binding, -1);
  EXPECT_EQ(symbols[2].stageSlots[2].binding, 4);  // the array range covers bits 2-5
  EXPECT_EQ(symbols[3].stageSlots[2].binding, 6);
  // One mask word holds 32 bits, so a unit of 100000 counts as unused; the lookup must check the
  // range before it reads a word.
  EXPECT_EQ(symbols[4].stageSlots[2].binding, -1);  // far past the mask
  // No bit is set for unit 9; the linkerWord alone keeps it.
  EXPECT_EQ(symbols[5].stageSlots[2].binding, 9);
}

}  // namespace
}  // namespace orv::backend
