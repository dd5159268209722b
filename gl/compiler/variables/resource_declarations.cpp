// Declarations of a stage's resources that the assembled program carries
// ahead of its code: dcl_resource per sampler (element) and array buffer,
// and the dcl_indexed_temp_array runs of the indexed temporaries. They run
// after the link filled resourceMap, so each carries its final number.
#include <algorithm>
#include <array>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

// Turns a stage's samplers, array buffers and indexed temporaries into declaration words appended
// to declarationTokens. DeclareSamplerResources looks up the resource numbers and hands them to
// DeclareResource, which builds an opcode word from the shape table and a format word from the
// basic kind, and may add a second pair for a fragment mask. DeclareIndexedTempArrays adds up
// register counts and writes three words for an array whose size is not zero.
constexpr uint32_t kIlDclResource = IlOp("dcl_resource");
constexpr uint32_t kIlDclIndexedTempArray = IlOp("dcl_indexed_temp_array");
constexpr uint32_t kIndexedTempArrayWord = 0x041E0000u;

// Format words: every component's field 5 (float), 3 (signed), 4 (unsigned).
constexpr uint32_t kFormatFloat = 0xB6D00000u;
constexpr uint32_t kFormatSigned = 0x6DB00000u;
constexpr uint32_t kFormatUnsigned = 0x92400000u;
constexpr uint32_t kFormatFields = 0xFFF00000u;

struct DimensionRow {
  std::array<int16_t, 6> shapes;  // -1 ends a row
  uint8_t code;
  uint8_t unnormalised;  // bit 31
};

// Resource dimension of a sampler shape.
constexpr DimensionRow kDimensions[] = {
    {{13, 23, 33, 44, -1, -1}, 1, 0}, {{14, 24, 34, 45, -1, -1}, 2, 0}, {{25, 26, 37, 48, -1, -1}, 2, 1},
    {{20, 35, 46, -1, -1, -1}, 3, 0}, {{22, 27, 36, 47, -1, -1}, 4, 0}, {{15, -1, -1, -1, -1, -1}, 5, 0},
    {{30, 31, 41, 42, 52, 53}, 5, 1}, {{21, -1, -1, -1, -1, -1}, 6, 0}, {{16, 18, 38, 49, -1, -1}, 8, 0},
    {{17, 19, 39, 50, -1, -1}, 9, 0}, {{32, 43, 54, -1, -1, -1}, 10, 1}, {{28, 29, 40, 51, -1, -1}, 13, 0},
};

const DimensionRow* DimensionOf(int32_t shape) {
  for (const DimensionRow& row : kDimensions)
    if (std::find(row.shapes.begin(), row.shapes.end(), shape) != row.shapes.end()) return &row;
  // A shape outside the table gives null, and DeclareResource then leaves the dimension field and
  // bit 31 at zero.
  return nullptr;
}

bool IsSignedSamplerKind(int32_t k) { return (k >= 26 && k <= 36) || k == 56 || k == 58; }
bool IsUnsignedSamplerKind(int32_t k) { return (k >= 37 && k <= 47) || k == 57 || k == 59; }

// 2D multisample (array) shapes with a fragment-mask companion and the
// companion's dimension.
int32_t MaskCompanionDimension(int32_t shape) {
  if (shape == 31 || shape == 42 || shape == 53) return 2;
  if (shape == 32 || shape == 43 || shape == 54) return 9;
  return 0;
}

}  // namespace

void GLCompiler::DeclareSamplerResources() {
  for (auto& [name, s] : symbolTables.samplerSymbols) {
    if (s == nullptr) continue;
    // An array buffer takes a single declaration even when it is an array. A sampler array takes
    // one per used element, so with no element used it gets none.
    if (s->kind != kSymArrayBuffer && s->IsArray()) {
      for (int32_t e : s->GetUsedElements())
        DeclareResource(declarationTokens, *s, RegisterMapLookup(symbolMaps.resourceMap, s->registerNumber + e));
    } else {
      DeclareResource(declarationTokens, *s, RegisterMapLookup(symbolMaps.resourceMap, s->registerNumber));
    }
  }
}

void GLCompiler::DeclareResource(std::vector<uint32_t>& tokens, const GLSymbol& s, int32_t resource) {
  // The number fills bits 16 to 23. The mask keeps a negative or larger number from spilling into
  // the dimension field above.
  const uint32_t r = (static_cast<uint32_t>(resource) & 0xFFu) << 16;
  const int32_t basic = s.typeDesc.basicKind;
  if (s.kind == kSymArrayBuffer) {
    tokens.push_back(kIlDclResource | 0x07000000u | r);
    // Kinds other than float and int fall back to unsigned here, whereas samplers below fall back
    // to float.
    tokens.push_back(basic == glsl::kTypeFloat ? kFormatFloat : basic == glsl::kTypeInt ? kFormatSigned : kFormatUnsigned);
    return;
  }
  const int32_t shape = s.typeDesc.shape;
  const DimensionRow* row = DimensionOf(shape);
  const uint32_t opcode = kIlDclResource | r | (row != nullptr ? uint32_t{row->code} << 24 | uint32_t{row->unnormalised} << 31 : 0u);
  const uint32_t format = IsSignedSamplerKind(basic)     ? kFormatSigned
                          : IsUnsignedSamplerKind(basic) ? kFormatUnsigned
                                                         : kFormatFloat;
  tokens.push_back(opcode);
  tokens.push_back(format);
  const int32_t companion = MaskCompanionDimension(shape);
  const int32_t base = translatorFlags.fragmentMaskBase;
  if (companion == 0 || translatorFlags.fragmentMaskFetch == 0 || base == 0) return;
  const uint32_t maskResource = (static_cast<uint32_t>(base + resource) & 0xFFu) << 16;
  // The mask drops the dimension and resource number but keeps bit 31. Shape 31 at resource 2 with
  // base 16 sets 0x85020000 on the opcode, and its companion sets 0x82120000: dimension 2,
  // resource 18.
  tokens.push_back((opcode & 0xF000FFFFu) | maskResource | static_cast<uint32_t>(companion) << 24);
  tokens.push_back((format & ~kFormatFields) | kFormatUnsigned);
}

void GLCompiler::DeclareIndexedTempArrays() {
  auto sizeOf = [](const GLSymbol& s) {
    // Clip distances count as two registers whatever their array size.
    if (IsClipDistanceCode(s.semanticCode)) return int64_t{2};
    return int64_t{s.typeDesc.RegisterCount()} * s.typeDesc.arraySize;
  };
  auto write = [&](int32_t number, int64_t size) {
    if (size == 0) return;
    declarationTokens.push_back(kIlDclIndexedTempArray);
    declarationTokens.push_back(kIndexedTempArrayWord + (static_cast<uint32_t>(number) & 0xFFFFu));
    declarationTokens.push_back(static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX)));
  };
  const auto& list = symbolTables.indexedTempSymbols;
  if (translatorFlags.oneArrayPerVariable == 0) {
    int64_t total = 0;
    for (const GLSymbol* s : list)
      if (s != nullptr) total += sizeOf(*s);
    write(0, total);
    return;
  }
  int32_t group = 0;
  int64_t sum = 0;
  for (const GLSymbol* s : list) {
    if (s == nullptr) continue;
    // A change of array number closes the running sum, so symbols of one array must be adjacent in
    // the list or it would be declared twice. Arrays 0, 0, 1 with sizes 8, 4, 3 give array 0 of 12
    // and array 1 of 3. If the first symbol is not in array 0, the sum is still zero and write
    // emits nothing.
    if (s->indexedArray != group) {
      write(group, sum);
      group = s->indexedArray;
      sum = 0;
    }
    sum += sizeOf(*s);
  }
  // The loop writes a group only when the next one starts, so the last group is written here.
  if (!list.empty()) write(group, sum);
}

}  // namespace orv::SCL
