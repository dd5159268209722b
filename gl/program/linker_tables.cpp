// The linker's tables: uniforms, images, attributes, varyings, fragment
// outputs, the program flags and the default hull program.
#include <algorithm>
#include <set>
#include <string>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/stage_hooks.h"

namespace orv::SCL {
namespace {

constexpr int32_t kBasicDouble = 1;
constexpr int32_t kBasicFloat = 2;
constexpr int32_t kBasicInt = 4;
constexpr int32_t kBasicBlock = 96;
// Sampler and image codes adjoin: 13 to 61 index kSamplerTypes, and 62 to 94 are turned into image
// types by arithmetic in ImageGLType.
constexpr int32_t kFirstSamplerCode = 13;
constexpr int32_t kFirstImageCode = 62;
constexpr int32_t kLastImageCode = 94;

// Sampler codes 13 to 61.
constexpr uint32_t kSamplerTypes[] = {
    0x8B5D, 0x8B5E, 0x8B5E, 0x8DC0, 0x8DC1, 0x8DC3, 0x8DC4, 0x8B5F, 0x8B5F, 0x8B60, 0x8B61, 0x8B62, 0x8B63,
    0x8B64, 0x8DC5, 0x900C, 0x900D, 0x8E56, 0x9108, 0x910B, 0x8DC9, 0x8DCA, 0x8DCB, 0x8DCC, 0x8DCD, 0x8DCE,
    0x8DCF, 0x900E, 0x8E57, 0x9109, 0x910C, 0x8DD1, 0x8DD2, 0x8DD3, 0x8DD4, 0x8DD5, 0x8DD6, 0x8DD7, 0x900F,
    0x8E58, 0x910A, 0x910D, 0x9001, 0x9002, 0x9003, 0x8DC2, 0x8DD0, 0x8DD8, 0x9001,
};

// Image format codes 1 to 39.
constexpr uint32_t kImageFormats[] = {
    0x8814, 0x881A, 0x8230, 0x822F, 0x8C3A, 0x822E, 0x822D, 0x805B, 0x8059, 0x8058, 0x822C, 0x822B, 0x822A,
    0x8229, 0x8F9B, 0x8F97, 0x8F99, 0x8F95, 0x8F98, 0x8F94, 0x8D82, 0x8D88, 0x8D8E, 0x823B, 0x8239, 0x8237,
    0x8235, 0x8233, 0x8231, 0x8D70, 0x8D76, 0x906F, 0x8D7C, 0x823C, 0x823A, 0x8238, 0x8236, 0x8234, 0x8232,
};

// Packed (kind 47) uniforms by shape class and basic kind: float, int,
// unsigned, double.
struct PackedRow {
  // Shape codes that share this row's types; -1 fills the unused slots.
  std::array<int8_t, 6> shapes;
  std::array<uint32_t, 4> types;
};
constexpr PackedRow kPackedRows[] = {
    {{0, 2, 5, 7, 12, 95}, {0x1406, 0x1404, 0x1405, 0x8DC6}},
    {{1, 4, 9, 11, -1, -1}, {0x8B50, 0x8B53, 0x8DC6, 0x8DC8}},
    {{3, 6, 8, 10, -1, -1}, {0x8B52, 0x8B55, 0x8DC8, 0x8DC8}},
};
// Used for a shape that appears in none of the rows above.
constexpr std::array<uint32_t, 4> kPackedOther = {0x1406, 0x1404, 0x1405, 0x1405};

// Walk order of the uniform and image maps.
constexpr int32_t kWalkOrder[] = {kStageVertex, kStageTessControl, kStageTessEvaluation,
                                  kStageGeometry, kStageFragment, kStageCompute};


// Number of elements the tables list for a symbol: the highest used index plus one. An array of 8
// whose highest used element is 3 gives 4, so unused elements below 3 still count. With no used
// element the declared size is taken, and a packed uniform counts as 1.
int32_t ActiveSize(const GLSymbol& s) {
  if (!s.IsArray() || s.kind == kSymArrayBuffer) return 1;
  const int32_t used = s.GetMaxUsedElement();
  return used >= 0 ? used + 1 : s.typeDesc.arraySize;
}

// Follows the same rule for packed uniforms and non-arrays as ActiveSize, but ignores which
// elements are used.
int32_t DeclaredSize(const GLSymbol& s) {
  return !s.IsArray() || s.kind == kSymArrayBuffer ? 1 : s.typeDesc.arraySize;
}

std::string ElementName(const std::string& name, int32_t i) { return name + "[" + std::to_string(i) + "]"; }

// One merged walk of the stages' name maps: for each name, the declaring
// stages in walk order.
template <class MapOf, class Visit>
void WalkNames(std::span<GLStageCompiler* const> stages, MapOf mapOf, Visit visit) {
  // The set removes duplicates and sorts, so entries come out in name order however the stages are
  // listed.
  std::set<std::string> names;
  for (GLStageCompiler* s : stages)
    if (s != nullptr)
      for (const auto& [name, symbol] : mapOf(*s)) names.insert(name);
  for (const std::string& name : names) {
    std::vector<std::pair<GLStageCompiler*, GLSymbol*>> declared;
    // Walking in this fixed order makes declared.back() the last declaring stage in kWalkOrder;
    // the table builders take the shared properties from it.
    for (int32_t code : kWalkOrder) {
      GLStageCompiler* s = FindStage(stages, code);
      if (s == nullptr) continue;
      const auto& map = mapOf(*s);
      const auto found = map.find(name);
      if (found != map.end() && found->second != nullptr) declared.emplace_back(s, found->second);
    }
    // Names were gathered from every non-null stage, but FindStage may not return that stage and
    // the symbol may be null. Such names have no declaration here and are dropped, so visit can
    // rely on back().
    if (!declared.empty()) visit(name, declared);
  }
}

}  // namespace

// The first null or unready entry ends the search, so a stage listed behind it is not found.
GLStageCompiler* FindStage(std::span<GLStageCompiler* const> stages, int32_t code) {
  for (GLStageCompiler* s : stages) {
    if (s == nullptr || !s->IsReady()) return nullptr;
    if (s->Stage() == code) return s;
  }
  return nullptr;
}

// Maps a stage code to its column in the per-stage arrays of the table entries. An unknown code
// gives -1, which must be tested before it is used as an index.
int StageColumn(int32_t stageCode) {
  switch (stageCode) {
    case kStageTessControl: return 0;
    case kStageTessEvaluation: return 1;
    case kStageGeometry: return 2;
    case kStageFragment: return 3;
    case kStageVertex: return 4;
    case kStageCompute: return 5;
    default: return -1;
  }
}

// Packed uniforms take their type from the row of their shape and the column of their basic kind:
// shape 4 with the int kind lands in the second row, column 1, and gives 0x8B53. All other symbols
// are looked up by sampler code, where 13 is the first entry and a code outside the table gives 0.
uint32_t UniformGLType(const GLSymbol& symbol) {
  const int32_t shape = symbol.typeDesc.shape;
  if (symbol.kind == kSymArrayBuffer) {
    const int32_t basic = symbol.typeDesc.basicKind;
    // Any basic kind other than float, int and double falls into the unsigned column.
    const size_t column = basic == kBasicFloat ? 0 : basic == kBasicInt ? 1 : basic == kBasicDouble ? 3 : 2;
    for (const PackedRow& row : kPackedRows)
      if (std::find(row.shapes.begin(), row.shapes.end(), shape) != row.shapes.end()) return row.types[column];
    return kPackedOther[column];
  }
  const int32_t i = shape - kFirstSamplerCode;
  return i >= 0 && i < static_cast<int32_t>(std::size(kSamplerTypes)) ? kSamplerTypes[i] : 0;
}

// Image types are consecutive, so the offset from the first code is enough: 62 gives 0x904C and 94
// gives 0x906C. Codes outside that range give 0.
uint32_t ImageGLType(int32_t imageCode) {
  return imageCode >= kFirstImageCode && imageCode <= kLastImageCode ? 0x904Cu + static_cast<uint32_t>(imageCode - kFirstImageCode) : 0;
}

// Format codes start at 1, hence the shift by one: code 1 reads entry 0 and code 39 the last. Code
// 0 and codes above 39 give 0.
uint32_t ImageFormatNumber(int32_t formatCode) {
  return formatCode >= 1 && formatCode <= static_cast<int32_t>(std::size(kImageFormats)) ? kImageFormats[formatCode - 1] : 0;
}

// Translates the register class of a block element into an interpolation mode. Per-sample shading
// moves classes 1, 3 and 4 to mode 6 and classes 6 and 7 to mode 7; classes 2, 5 and 8 have the
// same mode in both cases.
int32_t BlockElementInterpolationMode(const GLSymbol& block, int32_t element, bool perSample) {
  const std::vector<int32_t>& classes = block.memberRegisterList;
  // The negative test comes first because the cast to size_t would turn a negative index into a
  // huge one. An element without a class gets mode 0, like an unknown class.
  if (element < 0 || static_cast<size_t>(element) >= classes.size()) return 0;
  switch (classes[static_cast<size_t>(element)]) {
    case 1:
    case 3: return perSample ? 6 : 2;
    case 2: return 1;
    case 4: return perSample ? 6 : 3;
    case 5: return 6;
    case 6: return perSample ? 7 : 4;
    case 7: return perSample ? 7 : 5;
    case 8: return 7;
    default: return 0;
  }
}

// Writes one entry per uniform name, or one per active element for an ordinary array. Registers
// are collected from every declaring stage, while type, sizes, indexing and binding come from the
// last one in walk order.
void GLLinker::BuildUniformTables(std::span<GLStageCompiler* const> stages) {
  WalkNames(
      stages, [](GLStageCompiler& s) -> const auto& { return s.symbolTables.uniformSymbols; },
      [&](const std::string& name, const auto& declared) {
        UniformEntry entry;
        const GLSymbol& symbol = *declared.back().second;
        for (const auto& [stage, s] : declared) {
          const int column = StageColumn(stage->Stage());
          // A packed uniform is located by its secondary register, all others by registerNumber.
          const int32_t reg = s->kind == kSymArrayBuffer ? s->secondaryRegister : s->registerNumber;
          if (column >= 0) entry.registers[static_cast<size_t>(column)] = RemapRegister(stage->uniformRegisterRemap, reg);
        }
        entry.glType = UniformGLType(symbol);
        entry.activeSize = ActiveSize(symbol);
        entry.declaredSize = DeclaredSize(symbol);
        entry.dynamicIndexing = symbol.dynamicIndexing;
        entry.binding = symbol.GetBinding();
        if (symbol.kind != kSymArrayBuffer && symbol.IsArray()) {
          for (int32_t i = 0; i < entry.activeSize; ++i) {
            // Each element starts from a fresh copy of the base entry, so the offsets do not add
            // up from one element to the next.
            UniformEntry element = entry;
            element.name = ElementName(name, i);
            element.isArrayElement = 1;
            element.baseName = name;
            element.binding += i;
            for (int32_t& r : element.registers)
              if (r != -1) r += i;
            uniforms.push_back(std::move(element));
          }
          return;
        }
        entry.name = name;
        (symbol.kind == kSymArrayBuffer ? packedUniforms : uniforms).push_back(std::move(entry));
      });
}

// Works like BuildUniformTables, but an image has a single unit for all stages, and the stage
// columns only mark where it is declared.
void GLLinker::BuildImageTable(std::span<GLStageCompiler* const> stages) {
  WalkNames(
      stages, [](GLStageCompiler& s) -> const auto& { return s.symbolTables.imageSymbols; },
      [&](const std::string& name, const auto& declared) {
        ImageEntry entry;
        const GLSymbol& symbol = *declared.back().second;
        for (const auto& [stage, s] : declared) {
          const int column = StageColumn(stage->Stage());
          if (column >= 0) entry.stages[static_cast<size_t>(column)] = 1;
          // Each declaring stage overwrites the unit, so the value of the last one in walk order
          // stays.
          entry.unit = RemapRegister(stage->symbolMaps.uavMap, s->registerNumber);
        }
        entry.imageType = ImageGLType(symbol.typeDesc.shape);
        entry.activeSize = ActiveSize(symbol);
        entry.declaredSize = DeclaredSize(symbol);
        // Only the low eight bits of the indexing flags fit the entry.
        entry.dynamicIndexing = static_cast<uint8_t>(symbol.dynamicIndexing & 0xFF);
        entry.binding = symbol.GetBinding();
        entry.format = ImageFormatNumber(symbol.imageFormat);
        if (!symbol.IsArray()) {
          entry.name = name;
          images.push_back(std::move(entry));
          return;
        }
        for (int32_t i = 0; i < entry.activeSize; ++i) {
          ImageEntry element = entry;
          element.name = ElementName(name, i);
          element.isArrayElement = 1;
          element.baseName = name;
          element.binding += i;
          // Elements take consecutive units counted from the remapped base: unit 2 with three
          // active elements gives 2, 3 and 4.
          element.unit += i;
          images.push_back(std::move(element));
        }
      });
}

// Differs from the uniform table in how arrays get their registers: here every element goes
// through the stage's resource map on its own, so the elements need not end up in consecutive
// registers.
void GLLinker::BuildSamplerTable(std::span<GLStageCompiler* const> stages) {
  WalkNames(
      stages, [](GLStageCompiler& s) -> const auto& { return s.symbolTables.samplerSymbols; },
      [&](const std::string& name, const auto& declared) {
        const GLSymbol& symbol = *declared.back().second;
        if (symbol.kind == kSymArrayBuffer) return;  // a packed uniform, not a sampler
        UniformEntry entry;
        entry.glType = UniformGLType(symbol);
        entry.activeSize = ActiveSize(symbol);
        entry.declaredSize = DeclaredSize(symbol);
        entry.binding = symbol.GetBinding();
        // Remembers which stage filled each column, because the remap below needs that stage's own
        // resource map. A null owner marks a stage without the sampler.
        std::array<const GLStageCompiler*, kStageColumns> owner{};
        for (const auto& [stage, s] : declared) {
          const int column = StageColumn(stage->Stage());
          if (column < 0) continue;
          owner[static_cast<size_t>(column)] = stage;
          // Kept unmapped here, since the element index has to be added before the lookup.
          entry.registers[static_cast<size_t>(column)] = s->registerNumber;
        }
        const int32_t elements = symbol.IsArray() ? entry.activeSize : 1;
        for (int32_t i = 0; i < elements; ++i) {
          UniformEntry element = entry;
          element.name = symbol.IsArray() ? ElementName(name, i) : name;
          element.isArrayElement = symbol.IsArray() ? 1 : 0;
          if (symbol.IsArray()) element.baseName = name;
          // With base register 3, element 2 looks up register 5 in the owner's map. Columns
          // without an owner keep the value they had in the base entry.
          for (size_t c = 0; c < element.registers.size(); ++c)
            if (owner[c] != nullptr)
              element.registers[c] = RemapRegister(owner[c]->symbolMaps.resourceMap, entry.registers[c] + i);
          samplers.push_back(std::move(element));
        }
      });
}

void GLLinker::BuildAttributeTable(GLStageCompiler* vertex) {
  if (vertex == nullptr) return;
  const auto& inputs = vertex->symbolTables.inputSymbols;
  // A lower bound only, as an array input adds one entry for each of its elements.
  attributes.reserve(inputs.size());
  for (const auto& [name, symbol] : inputs) {
    if (symbol == nullptr) continue;
    AttributeEntry entry;
    entry.dataTypeCode = symbol->dataTypeCode;
    entry.isDouble = symbol->typeDesc.basicKind == kBasicDouble ? 1 : 0;
    if (!symbol->IsArray()) {
      entry.name = name;
      entry.registerNumber = RemapRegister(vertex->symbolMaps.inputRegisterMap, symbol->registerNumber);
      entry.location = symbol->inputLocation;
      attributes.push_back(std::move(entry));
      continue;
    }
    // Attribute arrays are listed at their full length, whether or not an element is used, unlike
    // the uniform arrays.
    for (int32_t i = 0; i < symbol->GetArrayLength(); ++i) {
      AttributeEntry element = entry;
      element.name = ElementName(name, i);
      element.registerNumber = symbol->registerNumber + i;
      // A location of -1 means none was assigned and is passed on unchanged. Otherwise elements
      // take consecutive locations: 2 for the first gives 3 for the second.
      element.location = symbol->inputLocation == -1 ? -1 : symbol->inputLocation + i;
      attributes.push_back(std::move(element));
    }
  }
}

// Appends the outputs of one stage to list. Blocks are split into their members and arrays into
// their used elements, so an array without used elements adds nothing.
void GLLinker::BuildVaryingTable(std::vector<VaryingEntry>& list, GLStageCompiler* stage) {
  if (stage == nullptr) return;
  const auto& remap = stage->symbolMaps.outputRegisterMap;
  const bool geometry = stage->Stage() == kStageGeometry;
  for (const auto& [name, symbol] : stage->symbolTables.outputSymbols) {
    // Outputs with a nonzero link state are left out of the table.
    if (symbol == nullptr || symbol->linkStateFlag != 0) continue;
    VaryingEntry entry;
    entry.typeCode = symbol->dataTypeCode;
    entry.ilUsage = BuiltInUsage(symbol->semanticCode);
    // Only geometry outputs carry a stream number; for other stages the field is 0.
    entry.extra = geometry ? symbol->outputStream : 0;
    if (symbol->typeDesc.basicKind == kBasicBlock) {
      const GLStructSymbol* block = symbol->AsStructSymbolConst();
      const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
      if (!members) continue;
      for (const auto& m : *members) {
        // With the block flag set a member goes by its bare name, otherwise by the type name and
        // the member name, as in "Block.color".
        const std::string prefix = block->IsBlockFlagSet() ? m->name : symbol->typeName + "." + m->name;
        VaryingEntry member;
        member.typeCode = m->basicCode;
        member.ilUsage = BuiltInUsage(m->semanticCode);
        member.extra = m->location;
        const bool clip = m->semanticCode == 25 || m->semanticCode == 48 || m->semanticCode == 73;
        if (!m->isArray) {
          member.name = prefix;
          member.registerNumber = RemapRegister(remap, m->registerNumber);
          list.push_back(member);
          continue;
        }
        for (int32_t b : m->usedElements.Values()) {
          VaryingEntry element = member;
          // For these three semantics four elements share one register, so used element 5 becomes
          // index 1 and takes the member's register plus 1. Other arrays use one register per
          // element.
          const int32_t index = clip ? b / 4 : b;
          element.name = ElementName(prefix, index);
          element.registerNumber = RemapRegister(remap, m->registerNumber + index);
          list.push_back(std::move(element));
        }
      }
      continue;
    }
    if (symbol->IsArray()) {
      for (int32_t i : symbol->GetUsedElements()) {
        VaryingEntry element = entry;
        element.name = ElementName(symbol->name, i);
        // The index is added before the remap, so each element is looked up separately.
        element.registerNumber = RemapRegister(remap, symbol->registerNumber + i);
        list.push_back(std::move(element));
      }
      continue;
    }
    entry.name = name;
    entry.registerNumber = RemapRegister(remap, symbol->registerNumber);
    list.push_back(std::move(entry));
  }
  // Runs after the list is complete, because the loop above still reads linkStateFlag. It covers
  // every output, including those that were left out.
  for (const auto& [name, symbol] : stage->symbolTables.outputSymbols)
    if (symbol != nullptr) symbol->ResetLinkState();
}

void GLLinker::CopyFragmentOutputs(std::span<GLStageCompiler* const> stages) {
  // FindStage may return null, and dynamic_cast passes null through, so the single test below
  // covers both a missing stage and one of another class.
  auto* fragment = dynamic_cast<GLFragmentCompiler*>(FindStage(stages, kStageFragment));
  if (fragment == nullptr) return;
  const auto& symbols = fragment->symbolTables.outputSymbols;
  for (const auto& output : fragment->fragmentOutputs) {
    const auto found = symbols.find(output.name);
    // An output without a matching symbol is still listed, with type 0.
    const GLSymbol* symbol = found != symbols.end() ? found->second : nullptr;
    uint32_t glType = 0;
    // The symbol's own data type code has priority; the type is derived from the shape only if
    // that code is 0.
    if (symbol != nullptr)
      glType = symbol->dataTypeCode != 0 ? static_cast<uint32_t>(symbol->dataTypeCode) : GetGLTypeEnumForShape(symbol->typeDesc);
    fragmentOutputs.push_back({output.name, output.first, output.second, glType});
  }
}

// Sets the flag at the first input whose translated mode is constant, then stops. It does not
// clear the flag, so an earlier value survives if no such input is found.
void GLLinker::FindFlatFragmentInput(std::span<GLStageCompiler* const> stages) {
  constexpr int32_t kConstantMode = 1;
  for (GLStageCompiler* stage : stages) {
    auto* fragment = dynamic_cast<GLFragmentCompiler*>(stage);
    // The modes are worked out by the stage's translation, so a fragment stage that has none is
    // skipped.
    if (fragment == nullptr || fragment->Translation() == nullptr) continue;
    StageTranslation& t = *fragment->Translation();
    const bool perSample = fragment->perSample != 0;
    for (const auto& [name, symbol] : fragment->symbolTables.inputSymbols) {
      if (symbol == nullptr) continue;
      if (symbol->typeDesc.basicKind == kBasicBlock) {
        const GLStructSymbol* block = symbol->AsStructSymbolConst();
        const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
        if (!members) continue;
        // Members of a block carry their own interpolation modes, so each is tested separately
        // with its own basic kind.
        for (const auto& m : *members) {
          if (t.InputInterpolationMode(m->interpolationMode, m->basicCode, perSample) == kConstantMode) {
            hasFlatFragmentInput = 1;
            return;
          }
        }
      } else if (t.InputInterpolationMode(symbol->interpolationMode, symbol->typeDesc.basicKind, perSample) ==
                 kConstantMode) {
        hasFlatFragmentInput = 1;
        return;
      }
    }
  }
}

void GLLinker::FindPrimitiveIdInput(std::span<GLStageCompiler* const> stages) {
  // Cleared first, so the result depends only on the stages passed to this call.
  readsPrimitiveId = 0;
  for (GLStageCompiler* stage : stages) {
    // Vertex inputs do not count; any other stage that reads the primitive ID sets the flag.
    if (stage == nullptr || stage->Stage() == kStageVertex) continue;
    for (const auto& [name, symbol] : stage->symbolTables.inputSymbols)
      if (symbol != nullptr && BuiltInUsage(symbol->semanticCode) == kUsagePrimitiveId) readsPrimitiveId = 1;
  }
}

// Looks only at the last vertex-processing stage present, since that one supplies the point size
// to the rasterizer.
void GLLinker::FindPointSizeOutput(std::span<GLStageCompiler* const> stages) {
  GLStageCompiler* chosen = nullptr;
  for (GLStageCompiler* stage : stages) {
    if (stage == nullptr) continue;
    const int32_t code = stage->Stage();
    if (code != kStageVertex && code != kStageGeometry && code != kStageTessEvaluation) continue;
    // Geometry beats tessellation evaluation, which beats vertex, whatever the order of the list.
    // For vertex, geometry, tessellation evaluation the choice moves to geometry and stays there.
    if (chosen == nullptr || code == kStageGeometry || (code == kStageTessEvaluation && chosen->Stage() != kStageGeometry))
      chosen = stage;
  }
  writesPointSize = 0;
  if (chosen == nullptr) return;
  for (const auto& [name, symbol] : chosen->symbolTables.outputSymbols) {
    if (symbol == nullptr || symbol->linkStateFlag != 0) continue;
    if (BuiltInUsage(symbol->semanticCode) == kUsagePointSize) {
      writesPointSize = 1;
      return;
    }
    // The point size can also be a member of the gl_out block, where the block's own semantic does
    // not reveal it.
    if (name == "gl_out") {
      const GLStructSymbol* block = symbol->AsStructSymbolConst();
      if (block != nullptr && RefCountedVecInterfaceElementInfo::FindByName(block->GetBlockMemberInfo().get(), "gl_PointSize")) {
        writesPointSize = 1;
        return;
      }
    }
  }
}

// Fits the usage field of one tessellation factor declaration to the domain in option word 21.
// False tells the caller to drop the declaration; true means keep it, possibly with a new usage.
bool GLLinker::AdjustTessFactorDeclaration(uint32_t& word, int32_t index) const {
  constexpr uint32_t kUsageShift = 16;
  constexpr uint32_t kUsageMask = 0x3FFFu << kUsageShift;
  constexpr uint32_t kEdge = 21, kInside = 22, kDetail = 23, kDensity = 24;
  const uint32_t usage = (word & kUsageMask) >> kUsageShift;
  // Replaces only the 14 usage bits from bit 16 up; the rest of the word stays as it was.
  auto setUsage = [&](uint32_t u) { word = (word & ~kUsageMask) | (u << kUsageShift); };
  const uint32_t domain = CopyLinkOptions().words[21];
  // This domain keeps just the first two edge factors, which become detail and density. Any other
  // edge factor and all inside factors are dropped.
  if (domain == 2) {
    if (usage == kEdge && index == 0) {
      setUsage(kDetail);
      return true;
    }
    if (usage == kEdge && index == 1) {
      setUsage(kDensity);
      return true;
    }
    return false;
  }
  int32_t edges = 0, insides = 0;
  if (domain == 0) {
    edges = 3;
    insides = 1;
  } else if (domain == 1) {
    edges = 4;
    insides = 2;
  } else {
    // Other domain values leave the word unchanged.
    return true;
  }
  // Factors beyond what the domain has are kept but become generic. In domain 0, with three edges
  // and one inside factor, that affects edge index 3 and inside index 1.
  if ((usage == kEdge && index >= edges) || (usage == kInside && index >= insides)) setUsage(kUsageGeneric);
  return true;
}

// Appends a complete small program to the hull stage's IL: header, factor declarations, two
// constants taken from the link options, then the moves into the factor registers.
void GLLinker::BuildDefaultHullProgram() {
  std::vector<uint32_t>& il = stageIL[kStageTessControl];
  const glsl::TLinkOptions options = CopyLinkOptions();
  il.push_back(1);
  il.push_back(0x40200);
  constexpr uint32_t kInsideFactor = 0x16007D;  // dcl_output, usage 22
  constexpr uint32_t kEdgeFactor = 0x15007D;    // dcl_output, usage 21
  for (int32_t i = 0; i < 6; ++i) {
    // Registers 0 and 1 hold the inside factors and 2 to 5 the edge factors, so register 5 is edge
    // index 3. The adjustment may rewrite word in place or reject it, in which case all three
    // words of the declaration are skipped.
    uint32_t word = i < 2 ? kInsideFactor : kEdgeFactor;
    if (!AdjustTessFactorDeclaration(word, i < 2 ? i : i - 2)) continue;
    il.insert(il.end(), {word, 0x710000u + static_cast<uint32_t>(i), 1});
  }
  // Option words 15 to 18 fill the first constant; words 19 and 20 go into the second, padded with
  // zeros.
  il.insert(il.end(), {0x79, 0x200000, options.words[15], options.words[16], options.words[17], options.words[18]});
  il.insert(il.end(), {0x79, 0x200001, options.words[19], options.words[20], 0, 0});
  constexpr uint32_t kSelectors[] = {0x0000, 0x1111, 0x2222, 0x3333};
  // The + 2 skips the inside registers: j = 0 targets 0x710002 and uses selector 0x0000, j = 3
  // targets 0x710005 and uses 0x3333. The inside registers follow in the next loop, with the
  // second source.
  for (uint32_t j = 0; j < 4; ++j) il.insert(il.end(), {0x47, 0x710000 + j + 2, 1, 0x600000, kSelectors[j]});
  for (uint32_t k = 0; k < 2; ++k) il.insert(il.end(), {0x47, 0x710000 + k, 1, 0x600001, kSelectors[k]});
  il.push_back(0x2B);
  il.push_back(0x28);
}

void GLLinker::BuildVertexResourceTable(GLStageCompiler* vertex) {
  // Cleared before the null test, so without a vertex stage the table ends up empty and holds
  // nothing from an earlier link.
  vertexResources.clear();
  if (!vertex) return;
  // Unfilled entries: all zero, every stage column -1.
  UniformEntry unfilled;
  unfilled.activeSize = unfilled.declaredSize = 0;
  // The table is indexed by register, so gaps stay as unfilled entries: with a count of 3 and one
  // symbol at register 1, slots 0 and 2 are unfilled. A negative count is treated as 0.
  vertexResources.assign(static_cast<size_t>(std::max(vertex->vertexResourceCount, 0)), unfilled);
  const int vertexColumn = StageColumn(kStageVertex);
  for (const auto& [name, symbol] : vertex->vertexResourceMap) {
    // The sign is tested before the cast, and registers outside the table are ignored, which keeps
    // the write below in bounds.
    if (!symbol || symbol->registerNumber < 0 || static_cast<size_t>(symbol->registerNumber) >= vertexResources.size())
      continue;
    UniformEntry entry;
    entry.name = name;
    entry.glType = 0x9001;
    entry.registers[static_cast<size_t>(vertexColumn)] = 0;
    vertexResources[static_cast<size_t>(symbol->registerNumber)] = std::move(entry);
  }
}

void GLLinker::BuildStageResourceTables(std::span<GLStageCompiler* const> stages) {
  // Compute is not in this list, so it gets no table here. Stages that are not found or have an
  // empty record are passed over.
  for (int32_t code : {kStageVertex, kStageFragment, kStageGeometry, kStageTessControl, kStageTessEvaluation}) {
    const GLStageCompiler* stage = FindStage(stages, code);
    if (stage && !stage->resourceRecord.Empty()) BuildStageResourceTable(stage->resourceRecord, code);
  }
}

// Appends to the list of the given stage without clearing it. Symbols come first, one entry per
// array element, then the named values.
void GLLinker::BuildStageResourceTable(const StageResourceRecord& record, int32_t code) {
  if (code < 0 || code >= kStageResourceLists) return;
  std::vector<StageResourceEntry>& list = stageResources[static_cast<size_t>(code)];
  // For codes above 4 every entry gets register -1.
  const bool withRegisters = code <= 4;
  for (size_t k = 0; k < record.symbols.size(); ++k) {
    const GLSymbol* symbol = record.symbols[k];
    if (!symbol) continue;
    static const std::vector<int32_t> kNoValues;
    // values can be shorter than symbols; the symbols beyond its end get an empty list. kNoValues
    // is static so that the reference has a lasting object to bind to.
    const std::vector<int32_t>& values = k < record.values.size() ? record.values[k] : kNoValues;
    StageResourceEntry entry;
    entry.fromSymbol = 1;
    entry.values = values;
    if (!symbol->IsArray()) {
      entry.name = symbol->name;
      entry.registerNumber = withRegisters ? symbol->registerNumber : -1;
      list.push_back(std::move(entry));
      continue;
    }
    // An unsized or empty array counts as one element.
    const int32_t length = std::max(symbol->GetArrayLength(), 1);
    // Each element carries the full array length and the array's name, so an entry can be traced
    // back to its array.
    entry.count = length;
    entry.baseName = symbol->name;
    for (int32_t i = 0; i < length; ++i) {
      StageResourceEntry element = entry;
      element.name = ElementName(symbol->name, i);
      // Elements take consecutive registers: base 4 and length 3 give 4, 5 and 6.
      element.registerNumber = withRegisters ? symbol->registerNumber + i : -1;
      list.push_back(std::move(element));
    }
  }
  // For named values the mapped number itself is the register, and fromMap is set in place of
  // fromSymbol.
  for (const auto& [name, value] : record.namedValues) {
    StageResourceEntry entry;
    entry.name = name;
    entry.registerNumber = withRegisters ? value : -1;
    entry.fromMap = 1;
    list.push_back(std::move(entry));
  }
}

}  // namespace orv::SCL
