/*
 * Translates the linker's uniforms, samplers, images and blocks into back-end symbols through
 * constant tables keyed by GL type, format number or built-in name. BuildStageSymbols also adds
 * literal declarations: state-bound ones for built-in names, whose place comes from the state
 * table and the caller's block layout, and supplied ones for initial values. Sampler and image
 * functions fill per-unit tables beside their symbols. The functions append to vectors the caller
 * owns, and PruneUnusedSamplers works on such a finished list, clearing bindings in one stage
 * column without removing symbols.
 */
#include "gl/backend/uniform_layout.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace orv::backend {

namespace {

struct TypeRow {
  uint32_t glType;
  int32_t code;
};
// Codes 21-29 are the float matrices and 30-38 the double ones in the same order of shapes. kMasks
// and kMatrixShapes are indexed by these codes, so renumbering here means reordering them too.
constexpr TypeRow kValueTypes[] = {
    {0x8B56, 1},  {0x1404, 2},  {0x1405, 3},  {0x1406, 4},  {0x140A, 5},  {0x8FFC, 6},  {0x8FFD, 7},
    {0x8FFE, 8},  {0x8B50, 9},  {0x8B51, 10}, {0x8B52, 11}, {0x8B57, 12}, {0x8B58, 13}, {0x8B59, 14},
    {0x8B53, 15}, {0x8B54, 16}, {0x8B55, 17}, {0x8DC6, 18}, {0x8DC7, 19}, {0x8DC8, 20}, {0x8B5A, 21},
    {0x8B5B, 25}, {0x8B5C, 29}, {0x8B65, 22}, {0x8B66, 23}, {0x8B67, 24}, {0x8B68, 26}, {0x8B69, 27},
    {0x8B6A, 28}, {0x8F46, 30}, {0x8F47, 34}, {0x8F48, 38}, {0x8F49, 31}, {0x8F4A, 32}, {0x8F4B, 33},
    {0x8F4C, 35}, {0x8F4D, 36}, {0x8F4E, 37}, {0x92DB, 118},
};

struct SamplerRow {
  uint32_t glType;
  int32_t code;
  int32_t dimension;
};
// A dimension of -1 sends the type to the second unit table in AddSamplerSymbols instead of the
// dimension table.
constexpr SamplerRow kSamplerRows[] = {
    {0x8B5D, 39, 0}, {0x8B5E, 40, 1}, {0x8B5F, 42, 3}, {0x8B60, 43, 4}, {0x8B61, 44, 0}, {0x8B62, 45, 1},
    {0x8B63, 41, 2}, {0x8B64, 46, 2}, {0x8DC0, 48, 5}, {0x8DC1, 49, 6}, {0x8DC2, 54, 8}, {0x8DC3, 50, 5},
    {0x8DC4, 51, 6}, {0x8DC5, 47, 4}, {0x8DC9, 58, 0}, {0x8DCA, 59, 1}, {0x8DCB, 61, 3}, {0x8DCC, 62, 4},
    {0x8DCD, 60, 2}, {0x8DCE, 63, 5}, {0x8DCF, 64, 6}, {0x8DD0, 66, 8}, {0x8DD1, 70, 0}, {0x8DD2, 71, 1},
    {0x8DD3, 73, 3}, {0x8DD4, 74, 4}, {0x8DD5, 72, 2}, {0x8DD6, 75, 5}, {0x8DD7, 76, 6}, {0x8DD8, 78, 8},
    {0x8E56, 55, 9}, {0x8E57, 67, 9}, {0x8E58, 79, 9}, {0x9001, 115, -1}, {0x9002, 115, -1}, {0x9003, 115, -1},
    {0x900C, 52, 7}, {0x900D, 53, 7}, {0x900E, 65, 7}, {0x900F, 77, 7}, {0x9108, 56, 10}, {0x9109, 68, 10},
    {0x910A, 80, 10}, {0x910B, 57, 11}, {0x910C, 69, 11}, {0x910D, 81, 11},
};

// Register masks by data type code (value types 0-38): plain, and with the doubling flag.
struct MaskRow {
  uint8_t plain, doubled;
};
// Bit b stands for the register b places after the uniform's first one. Code 25, a 3x3 matrix, has
// 7 for three registers and 63 for six when doubled. Codes 30-38 have equal entries because they
// are double already.
constexpr MaskRow kMasks[39] = {
    {1, 1},  {1, 1},  {1, 1},  {1, 1},  {1, 3},   {1, 1},   {1, 1},  {3, 3},   {3, 3},   {1, 3},
    {1, 3},  {1, 3},  {1, 1},  {1, 1},  {1, 1},   {1, 1},   {1, 1},  {1, 1},   {1, 1},   {1, 1},
    {1, 1},  {3, 15}, {3, 15}, {3, 15}, {7, 63},  {7, 63},  {15, 63}, {15, 255}, {15, 255}, {15, 255},
    {3, 3},  {15, 15}, {15, 15}, {7, 7}, {63, 63}, {63, 63}, {15, 15}, {255, 255}, {255, 255},
};

// Matrix shape by data type code 21-38: columns, rows.
struct Shape {
  uint8_t columns, rows;
};
// Indexed by code - 21. The second nine repeat the first for the double matrices: code 34 gives
// entry 13, which is {3, 3}, as code 25 does through entry 4.
constexpr Shape kMatrixShapes[18] = {{2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}, {4, 2}, {4, 3}, {4, 4},
                                     {2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}, {4, 2}, {4, 3}, {4, 4}};

// Bool codes count as integers here, which decides the register set that BuildStageSymbols clears.
bool IsIntegerCode(int32_t code) { return code == 1 || code == 2 || code == 3 || (code >= 12 && code <= 20); }
bool IsBoolCode(int32_t code) { return code == 1 || (code >= 12 && code <= 14); }
bool IsDoubleCode(int32_t code) { return code == 5 || (code >= 6 && code <= 8) || (code >= 30 && code <= 38); }

// ---- the built-in state table, generated from its groups
using StateTable = std::unordered_map<std::string, BuiltinStateRow>;

// Adds one row per subscript, since lookups use the full name with its "[i]". The subscript
// becomes the element, which the block's stride later multiplies.
void AddIndexed(StateTable& t, const std::string& base, int count, int32_t block, int32_t offset, int32_t registers,
                int elementScale = 1, int elementBias = 0) {
  for (int i = 0; i < count; ++i)
    t.emplace(base + "[" + std::to_string(i) + "]", BuiltinStateRow{block, offset, i * elementScale + elementBias, registers});
}

StateTable MakeStateTable() {
  StateTable t;
  static constexpr const char* kMatrices[3] = {"gl_ModelViewProjectionMatrix", "gl_ProjectionMatrix",
                                               "gl_ModelViewMatrix"};
  struct Form {
    const char* suffix;
    int32_t offset;
  };
  // Four forms of four registers each fill offsets 0 to 15 of an element without overlap; the
  // transpose comes first and the plain matrix second.
  static constexpr Form kForms[4] = {{"", 4}, {"Inverse", 8}, {"Transpose", 0}, {"InverseTranspose", 12}};
  for (int32_t b = 0; b < 3; ++b)
    for (const Form& f : kForms) t.emplace(std::string(kMatrices[b]) + f.suffix, BuiltinStateRow{b, f.offset, 0, 4});
  for (const Form& f : kForms) AddIndexed(t, std::string("gl_TextureMatrix") + f.suffix, 8, 3, f.offset, 4);
  t.emplace("gl_NormalMatrix", BuiltinStateRow{42, 0, 0, 3});
  t.emplace("gl_NormalScale", BuiltinStateRow{43, 0, 0, 1});
  // Members with the same row share one register. What tells near from far is the uniform's own
  // type word, not this table.
  for (const char* n : {"near", "far", "diff"}) t.emplace(std::string("gl_DepthRange.") + n, BuiltinStateRow{6, 0, 0, 1});
  for (const char* n : {"size", "sizeMin", "sizeMax", "fadeThresholdSize"})
    t.emplace(std::string("gl_Point.") + n, BuiltinStateRow{9, 0, 0, 1});
  for (const char* n : {"distanceConstantAttenuation", "distanceLinearAttenuation", "distanceQuadraticAttenuation"})
    t.emplace(std::string("gl_Point.") + n, BuiltinStateRow{10, 0, 0, 1});
  AddIndexed(t, "gl_ClipPlane", 6, 8, 0, 1);
  static constexpr Form kMaterial[5] = {{"emission", 0}, {"ambient", 1}, {"diffuse", 2}, {"specular", 3}, {"shininess", 4}};
  for (int32_t e = 0; e < 2; ++e)
    for (const Form& f : kMaterial)
      t.emplace(std::string(e ? "gl_BackMaterial." : "gl_FrontMaterial.") + f.suffix, BuiltinStateRow{11, f.offset, e, 1});
  // Offsets 4 and 6 repeat on purpose: spotDirection and spotCosCutoff share a register, and so do
  // spotExponent and the three attenuations. The half vector lives in a block of its own, with the
  // light number as its element too.
  static constexpr Form kLight[11] = {{"ambient", 0}, {"diffuse", 1}, {"specular", 2}, {"position", 3},
                                      {"spotDirection", 4}, {"spotCosCutoff", 4}, {"spotCutoff", 5},
                                      {"spotExponent", 6}, {"constantAttenuation", 6}, {"linearAttenuation", 6},
                                      {"quadraticAttenuation", 6}};
  for (int32_t i = 0; i < 8; ++i) {
    const std::string base = "gl_LightSource[" + std::to_string(i) + "].";
    for (const Form& f : kLight) t.emplace(base + f.suffix, BuiltinStateRow{12, f.offset, i, 1});
    t.emplace(base + "halfVector", BuiltinStateRow{48, 0, i, 1});
  }
  t.emplace("gl_LightModel.ambient", BuiltinStateRow{13, 0, 0, 1});
  t.emplace("gl_FrontLightModelProduct.sceneColor", BuiltinStateRow{44, 1, 0, 1});
  t.emplace("gl_BackLightModelProduct.sceneColor", BuiltinStateRow{44, 1, 1, 1});
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t back = 0; back < 2; ++back)
      for (const Form& f : {Form{"ambient", 0}, Form{"diffuse", 1}, Form{"specular", 2}})
        t.emplace(std::string(back ? "gl_BackLightProduct[" : "gl_FrontLightProduct[") + std::to_string(i) + "]." +
                      f.suffix,
                  BuiltinStateRow{50, f.offset, 2 * i + back, 1});
  AddIndexed(t, "gl_TextureEnvColor", 8, 16, 0, 1);
  // The coordinate picks the register inside an element and the subscript picks the element, so
  // gl_EyePlaneT[2] is block 14, offset 1, element 2.
  for (int32_t k = 0; k < 4; ++k) {
    static constexpr const char* kCoord = "STRQ";
    AddIndexed(t, std::string("gl_EyePlane") + kCoord[k], 8, 14, k, 1);
    AddIndexed(t, std::string("gl_ObjectPlane") + kCoord[k], 8, 15, k, 1);
  }
  t.emplace("gl_Fog.color", BuiltinStateRow{17, 0, 0, 1});
  for (const char* n : {"density", "start", "end", "scale"}) t.emplace(std::string("gl_Fog.") + n, BuiltinStateRow{17, 1, 0, 1});
  t.emplace("gl_MaxSampleID", BuiltinStateRow{32, 0, 0, 1});
  t.emplace("gl_WorkDimensionZEV", BuiltinStateRow{38, 0, 0, 1});
  t.emplace("gl_GlobalSizeZEV", BuiltinStateRow{40, 0, 0, 1});
  t.emplace("gl_LocalSizeZEV", BuiltinStateRow{39, 0, 0, 1});
  t.emplace("gl_NumGroupsZEV", BuiltinStateRow{41, 0, 0, 1});
  // The translation indexes these by sampler resource number, which runs to
  // the resource count, not to the 16 texture units: a row per resource.
  constexpr int kResources = static_cast<int>(SamplerTables::kUnits);
  AddIndexed(t, "__ZEV_TexBufferSwizzle", kResources, 29, 0, 1);
  AddIndexed(t, "__ZEV_TexCompareParam1DArray", kResources, 30, 0, 1);
  AddIndexed(t, "__ZEV_TexCompareParam2DArray", kResources, 30, 1, 1);
  AddIndexed(t, "__ZEV_DepthFailValue1DArray", kResources, 18, 4, 1);
  AddIndexed(t, "__ZEV_DepthFailValue2DArray", kResources, 18, 5, 1);
  t.emplace("__ZEV_INSIDE_SSO_TF", BuiltinStateRow{37, 0, 0, 1});
  return t;
}

const StateTable& States() {
  // Built on the first call and constant afterwards; the language makes that first initialisation
  // run once even when threads race to it.
  static const StateTable table = MakeStateTable();
  return table;
}

// Any type word outside 1 to 3 becomes 0, the first component.
int32_t ComponentType(int32_t typeWord) { return typeWord >= 1 && typeWord <= 3 ? typeWord : 0; }

// Takes registers out of a free set. The sum is made in 64 bits so that a large register number
// cannot overflow, and registers outside the 256 of the set are skipped.
void ClearMaskBits(ILProgramInfo::RegisterSet& set, int32_t reg, uint32_t mask) {
  for (uint32_t b = 0; b < 8; ++b)
    if ((mask >> b) & 1u) {
      const int64_t r = int64_t{reg} + b;
      if (r >= 0 && r < 256) set.reset(static_cast<std::size_t>(r));
    }
}

}  // namespace

// Tries value types, then the image range, then samplers. Image codes follow the GL numbers
// directly: 0x904C gives 82 and 0x906C gives 114.
std::optional<int32_t> DataTypeForGlType(uint32_t glType) {
  for (const TypeRow& r : kValueTypes)
    if (r.glType == glType) return r.code;
  if (glType >= 0x904C && glType <= 0x906C) return static_cast<int32_t>(82 + (glType - 0x904C));
  if (auto s = SamplerCodeForGlType(glType)) return s->code;
  return std::nullopt;
}

std::optional<SamplerCode> SamplerCodeForGlType(uint32_t glType) {
  for (const SamplerRow& r : kSamplerRows)
    if (r.glType == glType) return SamplerCode{r.code, r.dimension};
  return std::nullopt;
}

// The match is exact, subscript and member included: "gl_LightSource[0].ambient" is found,
// "gl_LightSource" is not. The view is copied because the table is keyed by std::string.
std::optional<BuiltinStateRow> FindBuiltinState(std::string_view name) {
  const auto found = States().find(std::string(name));
  if (found == States().end()) return std::nullopt;
  return found->second;
}
std::size_t BuiltinStateRowCount() { return States().size(); }

namespace {
// The uniform as the linker's symbol record: triples in the linker's stage
// order (tessellation evaluation before control).
LinkerSymbolInfo LinkerRecordOf(const LinkedUniform& u) {
  // Columns 3 and 4 trade places, and the others keep their number. All six triples are copied,
  // not just the column being built.
  static constexpr uint32_t kLinkerStage[kStageColumnCount] = {0, 1, 2, 4, 3, 5};  // by column
  LinkerSymbolInfo r{};
  for (uint32_t c = 0; c < kStageColumnCount; ++c)
    r.stages[kLinkerStage[c]] = {u.buffers[c], u.registers[c], u.typeWords[c]};
  r.name = u.name;
  r.secondName = u.baseName;
  r.arrayFlag = u.arrayElement ? 1 : 0;
  r.elementFlag = r.arrayFlag;
  r.indexedFlag = u.dynamicallyIndexed ? 1 : 0;
  r.elementCount = u.arraySize;
  r.firstElement = u.arrayElement ? u.elementIndex : 0;
  r.totalSize = u.byteSize;
  return r;
}
}  // namespace

// Runs three steps per uniform. Every uniform gets a symbol; state literals need a name, a
// register in this column and a layout function, while initial values need an ordinary uniform
// outside blocks. A null info skips the register bookkeeping only.
void BuildStageSymbols(std::span<const LinkedUniform> uniforms, StageColumn stageColumn, StateLayoutFn stateLayout,
                       ILProgramInfo* info, std::vector<LiteralDeclaration>& literals, std::vector<BeiSymbol>& symbols) {
  const uint32_t column = static_cast<uint32_t>(stageColumn);
  for (const LinkedUniform& u : uniforms) {
    const int32_t reg = u.registers[column];
    // 1. Built-in state: state-bound declarations.
    if (u.name && reg != -1 && stateLayout) {
      if (const auto row = FindBuiltinState(u.name)) {
        const StateBlockLayout block = stateLayout(row->block);
        for (int32_t r = 0; r < row->registers; ++r) {
          LiteralDeclaration d;
          d.kind = LiteralDeclaration::kStateBound;
          // With a base of 100 and a stride of 10, gl_LightSource[2].specular (offset 2, element
          // 2) gives 100 + 20 + 2 = 122. A matrix runs on through r, one declaration per register.
          d.index = block.base + block.stride * row->element + row->offset + r;
          d.componentType = ComponentType(u.typeWords[column]);
          d.location = reg + r;
          d.sourceIndex = u.sourceIndex;
          literals.push_back(d);
          if (info && d.location >= 0 && d.location < 256) info->freeConstants.reset(static_cast<std::size_t>(d.location));
        }
      }
    }
    // 2. The symbol.
    const int32_t code = u.specialKind ? 116 : DataTypeForGlType(u.glType).value_or(11);
    BeiSymbol s;
    s.symbolClass = 0;
    const bool inBlock = u.blockName && u.blockName[0] != '\0';
    // Block membership wins over the member flag when both are set.
    if (inBlock) s.symbolClass = 2;
    else if (u.member) s.symbolClass = 1;
    BeiSymbolFromLinker(s, LinkerRecordOf(u), false);
    // Set after the call that fills the symbol from the linker record, so the code chosen above is
    // the one that stands.
    s.dataType = code;
    if (u.doubling == 1) s.usageCode = 3;
    symbols.push_back(s);
    // Block uniforms and members end here with a symbol and no supplied literal.
    if (inBlock || u.member) continue;

    // 3. Initial values of a user uniform.
    if (u.initialValues.empty() || u.builtin || reg < 0 || code < 0 || code > 38) continue;
    const uint32_t mask = u.doubling ? kMasks[code].doubled : kMasks[code].plain;
    // Done before the duplicate test, so the registers are taken even when a literal for them is
    // already present.
    if (info) ClearMaskBits(IsIntegerCode(code) ? info->freeSecondConstants : info->freeConstants, reg, mask);
    // A literal whose index and location both equal this register means the place is already
    // declared; a second one is not added.
    const bool exists = std::any_of(literals.begin(), literals.end(),
                                    [&](const LiteralDeclaration& d) { return d.index == reg && d.location == reg; });
    if (exists) continue;
    const bool isBool = IsBoolCode(code);
    // Words past the end of the supplied values read as 0, so a short list is padded. Bools become
    // all ones or 0, whatever nonzero value was given.
    auto valueAt = [&](std::size_t i) -> uint32_t {
      if (i >= u.initialValues.size()) return 0;
      return isBool ? (u.initialValues[i] ? 0xFFFFFFFFu : 0u) : u.initialValues[i];
    };
    // A register takes `count` value words from `first`; the rest stay 0.
    auto declare = [&](int32_t r, std::size_t first, std::size_t count, int32_t columnCount) {
      LiteralDeclaration d;
      d.kind = LiteralDeclaration::kSupplied;
      d.index = d.location = r;
      d.componentType = d.componentType2 = ComponentType(u.typeWords[column]);
      d.sourceIndex = u.sourceIndex;
      d.columnCount = columnCount;
      for (std::size_t c = 0; c < std::min<std::size_t>(count, 4); ++c) d.value[c] = valueAt(first + c);
      literals.push_back(d);
    };
    if (code >= 21) {
      // Column k's values only: a short column does not take the next one's.
      const Shape shape = kMatrixShapes[code - 21];
      // A double takes two words, so a column of three or four rows needs 6 or 8 and overflows a
      // four-word register. Code 34 (3x3) puts words 0-3 and 4-5 in the first two registers,
      // starts column 1 at word 6 and uses six registers, matching its mask of 63.
      const bool twoPerColumn = IsDoubleCode(code) && shape.rows >= 3;
      const std::size_t wordsPerColumn = IsDoubleCode(code) ? shape.rows * 2u : shape.rows;
      int32_t r = reg;
      for (int32_t k = 0; k < shape.columns; ++k) {
        // The column count falls as the columns go by, 3, 2, 1 for three of them; the second
        // register of a split column carries 0.
        declare(r++, k * wordsPerColumn, wordsPerColumn, shape.columns - k);
        if (twoPerColumn) declare(r++, k * wordsPerColumn + 4, wordsPerColumn - 4, 0);
      }
    } else {
      // Scalars and vectors declare a full register, with the words they lack set to 0.
      declare(reg, 0, 4, 0);
      if (code == 7 || code == 8) declare(reg + 1, 4, 4, 0);  // dvec3, dvec4 take two registers
    }
  }
}

void AddInternalConstantSymbol(int32_t kind, int32_t value, std::vector<BeiSymbol>& symbols) {
  BeiSymbol s;
  s.symbolClass = 0;
  s.usageCode = 1;
  s.arraySize = 1;
  // The value travels in the fragment column's binding; this function leaves the other columns at
  // their defaults.
  s.stageSlots[static_cast<uint32_t>(StageColumn::kFragment)].binding = value;
  if (kind == 21 || kind == 24) {
    s.dataType = 11;
    s.name = kind == 21 ? "__ZEV_WinCoordBias" : "__ZEV_DfdyBias";
  }
  symbols.push_back(s);
}

void AddSamplerSymbols(std::span<const LinkedSampler> samplers, StageColumn stageColumn, SamplerTables& tables,
                       std::vector<BeiSymbol>& symbols) {
  const uint32_t column = static_cast<uint32_t>(stageColumn);
  for (const LinkedSampler& sampler : samplers) {
    const auto code = SamplerCodeForGlType(sampler.glType);
    const int32_t unit = sampler.units[column];
    // The bound on the unit keeps both the array index and the 32-bit shift in range. A sampler
    // that fails it, or has no code, changes no table.
    if (code && unit >= 0 && static_cast<uint32_t>(unit) < SamplerTables::kUnits) {
      const uint32_t bit = 1u << unit;
      if (code->dimension >= 0) {
        tables.dimension[unit] = code->dimension;
        tables.usedMask |= bit;
        if (sampler.shadow) tables.shadowMask |= bit;
      } else {
        // The three types without a dimension are consecutive, so they are stored as 0, 1 and 2.
        tables.secondTable[unit] = static_cast<int32_t>(sampler.glType - 0x9001);
        tables.secondMask |= bit;
      }
    }
    BeiSymbol s;
    s.symbolClass = 0;
    s.dataType = code ? code->code : 11;
    s.name = sampler.name;
    s.arraySize = 1;
    // The symbol carries the units of all stages, while the tables above record this stage's
    // column alone.
    for (uint32_t c = 0; c < kStageColumnCount; ++c) s.stageSlots[c].binding = sampler.units[c];
    symbols.push_back(s);
  }
}

namespace {

constexpr uint32_t kFirstImageType = 0x904C, kImageTypes = 33;
constexpr int32_t kFirstImageCode = 82;
// Per group of eleven image types (float, int, unsigned).
constexpr std::array<int32_t, 11> kImageDimensions = {0, 1, 3, 2, 4, 8, 5, 6, 7, 10, 11};

struct FormatCode {
  uint32_t glFormat;
  int32_t code;
};
// No listed format has code 0, so a 0 from ImageFormatCode always means an unlisted number.
constexpr FormatCode kImageFormats[] = {
    {0x8058, 10}, {0x8059, 9},  {0x805B, 8},  {0x8229, 14}, {0x822A, 13}, {0x822B, 12}, {0x822C, 11},
    {0x822D, 7},  {0x822E, 6},  {0x822F, 4},  {0x8230, 3},  {0x8231, 29}, {0x8232, 39}, {0x8233, 28},
    {0x8234, 38}, {0x8235, 27}, {0x8236, 37}, {0x8237, 26}, {0x8238, 36}, {0x8239, 25}, {0x823A, 35},
    {0x823B, 24}, {0x823C, 34}, {0x8814, 1},  {0x881A, 2},  {0x8C3A, 5},  {0x8D70, 30}, {0x8D76, 31},
    {0x8D7C, 33}, {0x8D82, 21}, {0x8D88, 22}, {0x8D8E, 23}, {0x8F94, 20}, {0x8F95, 18}, {0x8F97, 16},
    {0x8F98, 19}, {0x8F99, 17}, {0x8F9B, 15}, {0x906F, 32},
};

}  // namespace

void BuildGenerationSymbols(std::span<const LinkedBlock> blocks, std::vector<BeiSymbol>& symbols) {
  for (const LinkedBlock& block : blocks) {
    BeiSymbol s;
    if (block.firstFlag) s.symbolClass = 69;
    else if (block.secondFlag) s.symbolClass = 70;
    s.dataType = 2;
    s.name = block.name;
    s.secondName = block.secondName;
    s.arraySize = block.arraySize;
    for (StageColumn c : {StageColumn::kVertex, StageColumn::kGeometry, StageColumn::kFragment, StageColumn::kHull,
                          StageColumn::kDomain})
      s.stageSlots[static_cast<uint32_t>(c)].binding = block.binding;
    s.wordCount = static_cast<uint32_t>(block.words.size());
    // Points into the block's own words, so their storage must outlive the symbols. An empty list
    // gives null with a count of 0.
    s.extraWords = block.words.empty() ? nullptr : block.words.data();
    symbols.push_back(s);
  }
}

std::optional<int32_t> ImageDimensionCode(uint32_t glType) {
  if (glType < kFirstImageType || glType >= kFirstImageType + kImageTypes) return std::nullopt;
  return kImageDimensions[(glType - kFirstImageType) % kImageDimensions.size()];
}

int32_t ImageFormatCode(uint32_t glFormat) {
  for (const FormatCode& f : kImageFormats)
    if (f.glFormat == glFormat) return f.code;
  return 0;
}

void AddImageSymbols(std::span<const LinkedImage> images, ImageTables& tables, std::vector<BeiSymbol>& symbols) {
  for (const LinkedImage& image : images) {
    const std::optional<int32_t> dimension = ImageDimensionCode(image.glType);
    // Leaves before the data type is computed, because that subtraction makes sense only for types
    // in the image range.
    if (!dimension) continue;
    // The index must fit the tables and the 32-bit mask. The -1 default fails this test, yet the
    // image still gets its symbol.
    if (image.index >= 0 && static_cast<uint32_t>(image.index) < ImageTables::kImages) {
      tables.dimension[image.index] = *dimension;
      tables.mask |= 1u << image.index;
      tables.format[image.index] = ImageFormatCode(image.glFormat);
    }
    BeiSymbol s;
    s.symbolClass = 0;
    s.dataType = kFirstImageCode + static_cast<int32_t>(image.glType - kFirstImageType);
    s.name = image.name;
    s.arraySize = 1;
    for (uint32_t c = 0; c < kStageColumnCount; ++c) s.stageSlots[c].binding = image.bindings[c];
    symbols.push_back(s);
  }
}

}  // namespace orv::backend

namespace orv::backend {

void PruneUnusedSamplers(std::vector<BeiSymbol>& symbols, std::span<const uint32_t> usedMask, StageColumn stageColumn) {
  const uint32_t c = static_cast<uint32_t>(stageColumn);
  // A symbol with no binding in this column is not treated as a sampler, so pruning the same list
  // again passes over those already set to -1.
  auto isSampler = [c](const BeiSymbol& s) { return s.dataType >= 39 && s.dataType <= 46 && s.stageSlots[c].binding >= 0; };
  const int64_t bits = static_cast<int64_t>(usedMask.size()) * 32;
  // Unit 37 is bit 5 of word 1. Units the mask does not reach count as unused, so an empty mask
  // marks them all unused.
  auto used = [&](int64_t b) { return b >= 0 && b < bits && ((usedMask[b / 32] >> (b % 32)) & 1u); };
  auto anyUsed = [&](int64_t first, int64_t count) {
    // The range is cut to the bits the mask has, so a large array count costs no extra steps and
    // reads nothing outside it.
    for (int64_t b = std::max<int64_t>(first, 0), end = std::min(first + count, bits); b < end; ++b)
      if (used(b)) return true;
    return false;
  };
  int64_t base = kGlobalSamplerBase;
  for (const BeiSymbol& s : symbols)
    if (isSampler(s)) base = std::min<int64_t>(base, s.stageSlots[c].binding);

  std::vector<bool> drop(symbols.size(), false);
  for (std::size_t i = 0; i < symbols.size();) {
    const BeiSymbol& s = symbols[i];
    if (!isSampler(s)) {
      ++i;
      continue;
    }
    if (s.arraySize >= 2) {
      // Consecutive array symbols of one second name form one range.
      std::size_t j = i + 1;
      int64_t count = s.arraySize;
      // Arrays of 2 and 3 elements with the same second name make a range of 5. Only neighbours
      // join, and a symbol without a second name stands alone.
      while (j < symbols.size() && isSampler(symbols[j]) && symbols[j].arraySize >= 2 && s.secondName &&
             symbols[j].secondName && std::string_view(s.secondName) == symbols[j].secondName) {
        count += symbols[j].arraySize;
        ++j;
      }
      const bool keep = anyUsed(int64_t{s.stageSlots[c].binding} - base, count);
      // One used unit keeps the whole range. In an unused range the linker word is still read
      // symbol by symbol, so one member can stay while its neighbours go.
      for (std::size_t k = i; k < j; ++k) drop[k] = !keep && symbols[k].linkerWord == 0;
      i = j;
    } else {
      drop[i] = !used(s.stageSlots[c].binding) && s.linkerWord == 0;
      ++i;
    }
  }
  // Only the binding in this column changes. The symbols stay in the list, with their order and
  // their other stages' bindings intact.
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (drop[i]) symbols[i].stageSlots[c].binding = -1;
}

}  // namespace orv::backend
