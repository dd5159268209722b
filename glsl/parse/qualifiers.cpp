// Qualifier merging, layout identifiers and stage layout statements.
#include "glsl/parse/qualifiers.h"

#include <atomic>
#include <cctype>
#include <string>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/types.h"

namespace orv::glsl {
namespace {

// Stage numbers as state.stage holds them. The layout rows and the stage checks below compare
// against it directly, so they must keep the same numbering as the parse state.
constexpr int kVertex = 0, kGeometry = 1, kFragment = 2, kTessEval = 3, kTessControl = 4, kCompute = 5;

// Layout-result mask bits.
enum : uint16_t {
  // These bits go into TLayoutResult::setMask and tell a reader which settings are present. They
  // are needed because several settings share a word: word 0 holds the tessellation mode, the
  // patch vertex count, the work dimensions or the max_vertices of streams 0 and 1, depending on
  // which bit is set.
  kResultMaxVertices = 0x1, kResultInputPrimitive = 0x2, kResultOutputPrimitive = 0x4, kResultInvocations = 0x8,
  kResultPatchVertices = 0x10, kResultTessMode = 0x20, kResultSpacing = 0x40, kResultOrder = 0x80,
  kResultPointMode = 0x100, kResultEarlyTests = 0x400, kResultWorkDimensions = 0x800,
};

// Records one stage setting for whoever supplied state.layoutResult; without a result object the
// call does nothing. It overwrites the whole word, so settings packed into part of a word
// (max_vertices and the geometry primitives) do their own masking instead of calling this.
void MarkResult(TParseState& state, uint16_t bit, size_t word, uint32_t value) {
  TLayoutResult* result = state.layoutResult;
  if (!result) return;
  result->setMask |= bit;
  result->words[word] = value;
}

// Identifiers without a value: the first matching row applies.
enum class IdField : uint8_t { kPacking, kMatrix, kTessMode, kPointMode, kSpacing, kOrder, kPrimitive, kFragCoord,
                               kDepth, kEarlyTests, kFormat, kSizeClass };
// One valueless layout identifier. field selects the record member that SetLayoutIdentifier writes
// and value is the code stored there. Rows for kPointMode, kPrimitive and kEarlyTests do not use
// value, because those cases store true or the name itself.
struct LayoutIdRow {
  const char* name;
  int stage;  // -1 any stage
  IdField field;
  uint8_t value;
};
// Order matters for names that appear twice. "triangles" in a tessellation evaluation shader must
// hit the kTessEval row and set the tessellation mode; in other stages that row is skipped and the
// later one stores it as a primitive. The format codes must also stay grouped as 1-20 float, 21-29
// signed and 30-39 unsigned, since CheckImageFormat tests them by range.
constexpr LayoutIdRow kLayoutIds[] = {
    {"shared", -1, IdField::kPacking, 1}, {"packed", -1, IdField::kPacking, 2}, {"std140", -1, IdField::kPacking, 3},
    {"row_major", -1, IdField::kMatrix, 1}, {"column_major", -1, IdField::kMatrix, 2},
    {"triangles", kTessEval, IdField::kTessMode, 1}, {"quads", kTessEval, IdField::kTessMode, 2},
    {"isolines", kTessEval, IdField::kTessMode, 3}, {"point_mode", kTessEval, IdField::kPointMode, 1},
    {"equal_spacing", kTessEval, IdField::kSpacing, 1}, {"fractional_even_spacing", kTessEval, IdField::kSpacing, 3},
    {"fractional_odd_spacing", kTessEval, IdField::kSpacing, 2}, {"ccw", kTessEval, IdField::kOrder, 1},
    {"cw", kTessEval, IdField::kOrder, 2},
    {"points", -1, IdField::kPrimitive, 0}, {"lines", -1, IdField::kPrimitive, 0},
    {"lines_adjacency", -1, IdField::kPrimitive, 0}, {"triangles", -1, IdField::kPrimitive, 0},
    {"triangles_adjacency", -1, IdField::kPrimitive, 0}, {"line_strip", -1, IdField::kPrimitive, 0},
    {"triangle_strip", -1, IdField::kPrimitive, 0}, {"patches", -1, IdField::kPrimitive, 0},
    // Fragment-coordinate bits: 1 given, 2 origin_upper_left, 4 pixel_center_integer.
    {"origin_upper_left", -1, IdField::kFragCoord, 1 | 2}, {"pixel_center_integer", -1, IdField::kFragCoord, 1 | 4},
    {"depth_any", -1, IdField::kDepth, 1}, {"depth_greater", -1, IdField::kDepth, 2},
    {"depth_less", -1, IdField::kDepth, 4}, {"depth_unchanged", -1, IdField::kDepth, 8},
    {"early_fragment_tests", kFragment, IdField::kEarlyTests, 1},
    {"rgba32f", -1, IdField::kFormat, 1}, {"rgba16f", -1, IdField::kFormat, 2}, {"rg32f", -1, IdField::kFormat, 3},
    {"rg16f", -1, IdField::kFormat, 4}, {"r11f_g11f_b10f", -1, IdField::kFormat, 5}, {"r32f", -1, IdField::kFormat, 6},
    {"r16f", -1, IdField::kFormat, 7}, {"rgba16", -1, IdField::kFormat, 8}, {"rgb10_a2", -1, IdField::kFormat, 9},
    {"rgba8", -1, IdField::kFormat, 10}, {"rg16", -1, IdField::kFormat, 11}, {"rg8", -1, IdField::kFormat, 12},
    {"r16", -1, IdField::kFormat, 13}, {"r8", -1, IdField::kFormat, 14}, {"rgba16_snorm", -1, IdField::kFormat, 15},
    {"rgba8_snorm", -1, IdField::kFormat, 16}, {"rg16_snorm", -1, IdField::kFormat, 17},
    {"rg8_snorm", -1, IdField::kFormat, 18}, {"r16_snorm", -1, IdField::kFormat, 19},
    {"r8_snorm", -1, IdField::kFormat, 20}, {"rgba32i", -1, IdField::kFormat, 21},
    {"rgba16i", -1, IdField::kFormat, 22}, {"rgba8i", -1, IdField::kFormat, 23}, {"rg32i", -1, IdField::kFormat, 24},
    {"rg16i", -1, IdField::kFormat, 25}, {"rg8i", -1, IdField::kFormat, 26}, {"r32i", -1, IdField::kFormat, 27},
    {"r16i", -1, IdField::kFormat, 28}, {"r8i", -1, IdField::kFormat, 29}, {"rgba32ui", -1, IdField::kFormat, 30},
    {"rgba16ui", -1, IdField::kFormat, 31}, {"rgb10_a2ui", -1, IdField::kFormat, 32},
    {"rgba8ui", -1, IdField::kFormat, 33}, {"rg32ui", -1, IdField::kFormat, 34},
    {"rg16ui", -1, IdField::kFormat, 35}, {"rg8ui", -1, IdField::kFormat, 36}, {"r32ui", -1, IdField::kFormat, 37},
    {"r16ui", -1, IdField::kFormat, 38}, {"r8ui", -1, IdField::kFormat, 39},
    {"size1x8", -1, IdField::kSizeClass, 1}, {"size1x16", -1, IdField::kSizeClass, 2},
    {"size1x32", -1, IdField::kSizeClass, 3}, {"size2x32", -1, IdField::kSizeClass, 4},
    {"size4x32", -1, IdField::kSizeClass, 5},
};

// These are extension indices, not masks: ExtensionBit turns one into the bit tested against
// enabledExtensions, and ExtensionName gives its text for messages.
constexpr int kExtEarlyTests = 39;
constexpr int kExtGpuShader = 27;
constexpr int kExtSubroutine = 26;
constexpr int kExtConstBuffer = 33;

// Folds only A to Z, so the result does not depend on the C locale and other bytes pass through
// unchanged. Layout names are matched after this step, which makes them case-insensitive.
std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Tells which storage keywords may stand next to an interpolation qualifier or invariant. The two
// merged varying keywords are listed because MergeStorage replaces the original keyword, so
// "varying in" must still pass here.
bool IsInterpolationKeyword(int keyword) {
  return keyword == kKeyIn || keyword == kKeyOut || keyword == kKeyVarying || keyword == kKeyVaryingIn ||
         keyword == kKeyVaryingOut;
}

// Reports two qualifiers that cannot be combined and returns true, so that a merge case can report
// and fail in one return statement.
bool Refuse(TParseState& state, int32_t line, const char* first, const char* second) {
  state.ReportAt(200, first, second, line);
  return true;
}

// Storage keyword pairs that combine (earlier keyword first).
bool MergeStorage(TParseState& state, TQualifierRecord& result, const TQualifierRecord& added) {
  const int32_t line = added.line;
  const int first = result.storageKeyword, second = added.storageKeyword;
  if (first == kKeyVarying && second == kKeyIn) {
    if (CheckGlobalScope(state, line, "varying in")) return true;
    if (state.stage != kGeometry) {
      state.ReportAt(138, "varying in", line);
      return true;
    }
    result.storage = 9;
    // Storing a merged keyword instead of leaving kKeyVarying makes a third storage keyword fail,
    // because no pair above starts with a merged one.
    result.storageKeyword = kKeyVaryingIn;
  } else if (first == kKeyVarying && second == kKeyOut) {
    if (CheckGlobalScope(state, line, "varying out")) return true;
    // The storage code depends on the stage: 11 for a fragment shader and 10 for a geometry
    // shader. In other stages the code set by the earlier "varying" stays in place.
    if (state.stage == kFragment) result.storage = 11;
    if (state.stage == kGeometry) result.storage = 10;
    result.storageKeyword = kKeyVaryingOut;
  } else if ((first == kKeyBuffer && second == kKeyConst) || (first == kKeyConst && second == kKeyBuffer)) {
    // Keeps the order the shader used, so that messages quote the source as written although both
    // orders give the same storage.
    const char* name = first == kKeyBuffer ? "buffer const" : "const buffer";
    if (CheckGlobalScope(state, line, name)) return true;
    if (state.CheckVersionOrExtension(line, name, 330, ExtensionBit(kExtConstBuffer))) return true;
    result.storage = kQualConstBuffer;
    result.storageKeyword = kKeyConstBuffer;
  } else if (first == kKeySubroutine && second == kKeyUniform) {
    if (state.CheckExtension(line, "subroutine uniform", ExtensionBit(kExtSubroutine))) return true;
    if (CheckGlobalScope(state, line, "subroutine uniform")) return true;
    // Set only after the extension and scope checks have passed, so a refused declaration does not
    // mark the shader as using subroutines.
    state.usesSubroutinesOrBlocks = true;
    result.storage = kQualSubroutineUniform;
    result.storageKeyword = kKeySubroutineUniform;
  } else {
    state.ReportAt(392, "storage", line);
    return true;
  }
  return false;
}

}  // namespace

// Resets every field to its default and then sets those whose starting value matters. The masks
// keep invariant within 0-3 and interpolation within 0-7.
void TQualifierRecord::Init(int basic, int storageQualifier, int32_t atLine, int invariantBit,
                            int interpolationCode) {
  *this = TQualifierRecord{};
  basicType = static_cast<uint8_t>(basic);
  storage = static_cast<uint8_t>(storageQualifier);
  line = atLine;
  invariant = static_cast<uint8_t>(invariantBit & 3);
  interpolation = static_cast<uint8_t>(interpolationCode & 7);
  columns = 1;
  size = 1;
  // Zero is a valid stream, index, location, binding and offset, so -1 stands for "not given".
  // ApplyQualifiers relies on this when it replaces a stream of -1 with the default one.
  stream = -1;
  index = -1;
  location = -1;
  binding = -1;
  offset = -1;
}

void TQualifierRecord::SetShape(int vectorSize, bool matrix, int columnCount) {
  size = static_cast<uint16_t>(vectorSize);
  isMatrix = matrix;
  columns = static_cast<uint16_t>(columnCount);
}

// With no second size, only arraySizes[0] is written and the count becomes 1; the other entries
// keep their old contents. Readers must therefore go by arrayDimensions, as MakeTypeFromRecord
// does.
void TQualifierRecord::SetArraySizes(bool array, int32_t first, bool secondGiven, int32_t second) {
  isArray = array;
  arraySizes[0] = first;
  if (!secondGiven) {
    arrayDimensions = 1;
    return;
  }
  arraySizes[1] = second;
  arrayDimensions = second != 0 ? 3 : 2;
}

// Lets callers read limits without a null check: a state that has none yields a shared default
// object. It is a function-local static, so the returned reference stays valid after the call.
const ImplementationLimits& CurrentLimits(const TParseState& state) {
  static const ImplementationLimits kNone{};
  return state.limits ? *state.limits : kNone;
}

// Returns true when the declaration is not at global scope, after reporting it. A state with no
// symbol table counts as global, so the check passes there.
bool CheckGlobalScope(TParseState& state, int32_t line, const char* text) {
  if (!state.symbols || state.symbols->IsGlobalScope()) return false;
  state.ReportAt(167, text, line);
  return true;
}

// Handles a layout identifier written without "= value" by scanning kLayoutIds. Returns false on
// success and true once an error has been reported. A name whose rows all belong to other stages
// ends in the same error as an unknown name: "quads" in a fragment shader is one case.
bool SetLayoutIdentifier(TParseState& state, int32_t line, TQualifierRecord& record, std::string_view identifier) {
  const std::string id = LowerCase(identifier);
  for (const LayoutIdRow& row : kLayoutIds) {
    if (id != row.name || (row.stage >= 0 && row.stage != state.stage)) continue;
    switch (row.field) {
      // Each case sets a layoutFlags bit next to the value. MergeQualifiers and the stage setters
      // look at these flags to tell a setting that was given from one left at its default.
      case IdField::kPacking: record.blockPacking = row.value; record.layoutFlags |= kLayoutPacking; break;
      case IdField::kMatrix: record.matrixLayout = row.value; record.layoutFlags |= kLayoutMatrix; break;
      case IdField::kTessMode: record.tessMode = row.value; record.layoutFlags |= kLayoutTessMode; break;
      case IdField::kPointMode: record.pointMode = true; record.layoutFlags |= kLayoutPointMode; break;
      case IdField::kSpacing: record.tessSpacing = row.value; record.layoutFlags |= kLayoutSpacing; break;
      case IdField::kOrder: record.vertexOrder = row.value; record.layoutFlags |= kLayoutOrder; break;
      case IdField::kPrimitive:
        // id is a local string that ends with this call, so the record takes the result of
        // InternString and not a pointer into id.
        record.primitive = InternString(id);
        record.layoutFlags |= kLayoutPrimitive;
        break;
      // Fragment-coordinate and depth settings are ORed so that several can be given in one
      // layout. origin_upper_left is 3 and pixel_center_integer is 5; both together give 7, with
      // the shared "given" bit set once.
      case IdField::kFragCoord: record.fragCoordLayout |= row.value; record.layoutFlags |= kLayoutFragCoord; break;
      case IdField::kDepth: record.depthLayout |= row.value; record.layoutFlags |= kLayoutDepth; break;
      case IdField::kEarlyTests:
        // Needs its extension enabled even though the name is known and the stage is right. The
        // record stays untouched when it is missing.
        if (!(state.enabledExtensions & ExtensionBit(kExtEarlyTests))) {
          const std::string name(ExtensionName(kExtEarlyTests));
          state.ReportAt(327, "1.5", name.c_str(), "early_fragment_tests", line);
          state.SetErrorFlag();
          return true;
        }
        record.earlyFragmentTests = true;
        record.layoutFlags |= kLayoutEarlyTests;
        break;
      case IdField::kFormat: record.imageFormat = row.value; record.layoutFlags |= kLayoutFormat; break;
      case IdField::kSizeClass: record.imageSizeClass = row.value; record.layoutFlags |= kLayoutSizeClass; break;
    }
    return false;
  }
  state.ReportAt(279, id.c_str(), line);
  return true;
}

// Handles "identifier = value". Returns true once it has refused a value, and each refusing branch
// returns before it writes to the record. As in SetLayoutIdentifier, a flag is set with each value
// so that later steps can see it was given.
bool SetLayoutValue(TParseState& state, int32_t line, TQualifierRecord& record, std::string_view identifier,
                    uint32_t value) {
  const std::string id = LowerCase(identifier);
  const ImplementationLimits& limits = CurrentLimits(state);
  const auto value32 = static_cast<int32_t>(value);
  if (id == "max_vertices") {
    // Comparing as unsigned also catches a value above INT32_MAX, which would turn negative once
    // stored in value32.
    if (value == 0 || value > static_cast<uint32_t>(limits.maxGeometryOutputVertices)) {
      state.ReportAt(337, "gl_MaxGeometryOutputVertices", line);
      return true;
    }
    record.maxVertices = value32;
    record.layoutFlags |= kLayoutMaxVertices;
  } else if (id == "vertices") {
    // Zero has to be refused here because SetOutputPatchVertices reads vertices == 0 as "not
    // given" and would ignore it silently. MergeTessellationLayout treats invocations the same
    // way.
    if (value == 0 || value > static_cast<uint32_t>(limits.maxPatchVertices)) {
      state.ReportAt(337, "gl_MaxPatchVertices", line);
      return true;
    }
    record.vertices = value32;
    record.layoutFlags |= kLayoutVertices;
  } else if (id == "invocations") {
    if (state.stage != kGeometry) {
      state.ReportAt(138, "The 'invocation' layout qualifier", line);
      return true;
    }
    // Two conditions must hold for invocations: the geometry stage, checked above, and either
    // version 400 or the extension. The range is checked last, so a shader that may not use the
    // qualifier at all gets that message first.
    if (state.CheckVersionOrExtension(line, "instanced geometry shader", 400, ExtensionBit(kExtGpuShader)))
      return true;
    if (value == 0 || value > static_cast<uint32_t>(limits.maxGeometryInvocations)) {
      state.ReportAt(364, "geometry shader invocations", line);
      return true;
    }
    record.invocations = value32;
    record.layoutFlags |= kLayoutInvocations;
  } else if (id == "stream") {
    if (state.stage != kGeometry && state.stage != kFragment) {
      state.ReportAt(138, "The 'stream' layout qualifier", line);
      return true;
    }
    if (state.CheckVersionOrExtension(line, "geometry shader vertex streams", 400, ExtensionBit(kExtGpuShader)))
      return true;
    if (value > static_cast<uint32_t>(limits.vertexStreamCount)) {
      state.ReportAt(364, "geometry shader vertex stream", line);
      return true;
    }
    record.stream = value32;
    record.layoutFlags |= kLayoutStream;
  } else if (id == "location") {
    record.location = value32;
    record.layoutFlags |= kLayoutLocation;
  } else if (id == "index") {
    record.index = value32;
    record.layoutFlags |= kLayoutIndex;
  } else if (id == "binding") {
    record.binding = value32;
    record.layoutFlags |= kLayoutBinding;
  } else if (id == "offset") {
    record.offset = value32;
    record.layoutFlags |= kLayoutOffset;
  } else if (id == "work_dimensions") {
    if (state.stage != kCompute) state.ReportAt(390, "The 'work_dimensions' layout qualifier", line);
    // The dimension count borrows the maxVertices field. kLayoutWorkDimensions and
    // kLayoutMaxVertices tell the two uses apart, and SetWorkDimensions reads the count back from
    // the same place.
    record.maxVertices = value32;
    record.layoutFlags |= kLayoutWorkDimensions;
  } else {
    state.ReportAt(279, id.c_str(), line);
    return true;
  }
  return false;
}

// Works out the storage code for centroid (1), sample (2) or patch (3) combined with a storage
// keyword. Unlike the other checks here, it returns true on success and false after an error, so
// callers test it with "!". The record is written only at the end, once a code has been chosen.
bool MergeAuxiliaryStorage(TParseState& state, int32_t line, TQualifierRecord& record, int keyword, int auxiliary) {
  const int stage = state.stage;
  const bool tess = stage == kTessEval || stage == kTessControl;
  // Turns the result of CheckGlobalScope around: true means the scope is fine, and false means the
  // error is already reported.
  auto scope = [&](const char* name) { return !CheckGlobalScope(state, line, name); };
  int code = -1;
  if (keyword == kKeyIn && auxiliary == 1) {
    if (!scope("centroid in")) return false;
    if (stage == kVertex || stage == kCompute) {
      state.ReportAt(348, "centroid in", "vertex", line);
      return false;
    }
    // The same words give a different storage code by stage: "centroid in" is 72 in a fragment
    // shader and 71 in the geometry and tessellation stages.
    code = stage == kFragment ? 72 : 71;
  } else if (keyword == kKeyIn && auxiliary == 2) {
    if (!scope("sample in")) return false;
    if (stage != kFragment) {
      state.ReportAt(139, "sample in", line);
      return false;
    }
    if (state.CheckVersionOrExtension(line, "sample in", 400, ExtensionBit(kExtGpuShader))) return false;
    code = 73;
  } else if (keyword == kKeyIn && auxiliary == 3) {
    if (!scope("patch in")) return false;
    if (stage != kTessEval) {
      state.ReportAt(339, "patch in", line);
      return false;
    }
    code = kQualPatchIn;
  } else if (keyword == kKeyOut && auxiliary == 1) {
    if (!scope("centroid out")) return false;
    if (stage == kFragment || stage == kCompute) {
      state.ReportAt(348, "centroid out", "fragment", line);
      return false;
    }
    code = stage == kVertex ? 69 : 70;
  } else if (keyword == kKeyOut && auxiliary == 2) {
    if (!scope("sample out")) return false;
    if (state.CheckVersionOrExtension(line, "sample out", 400, ExtensionBit(kExtGpuShader))) return false;
    if (stage != kVertex && stage != kGeometry && !tess) {
      state.ReportAt(348, "sample out", "fragment", line);
      return false;
    }
    code = stage == kVertex ? 74 : 75;
  } else if (keyword == kKeyOut && auxiliary == 3) {
    if (!scope("patch out")) return false;
    if (stage != kTessControl) {
      state.ReportAt(338, "patch out", line);
      return false;
    }
    code = kQualPatchOut;
  } else if (keyword == kKeyVarying && auxiliary == 1) {
    if (!scope("centroid varying")) return false;
    // "varying" has no direction of its own, so the stage supplies it: output in a vertex shader,
    // input in the others.
    code = stage == kVertex ? kQualCentroidVaryingOut : kQualCentroidVaryingIn;
  } else {
    // Reached for pairs with no rule, such as "sample varying" or "centroid uniform". The result
    // of Refuse is dropped because failure is false in this function.
    Refuse(state, line, GetAuxiliaryQualifierName(auxiliary),
           keyword == kKeyVarying ? "varying" : GetStorageKeywordName(keyword));
    return false;
  }
  record.storage = static_cast<uint8_t>(code);
  // Applies a shader-wide invariant setting to centroid and sample variables. Patch variables and
  // "centroid varying" are left out.
  if ((auxiliary == 1 || auxiliary == 2) && keyword != kKeyVarying && state.invariantAll) record.invariant = 1;
  return true;
}

// Adds one parsed qualifier to those collected so far and returns true after an error. A conflict
// may be written in either order, so many pairs are tested in two cases: "flat uniform" fails
// under kKindStorage and "uniform flat" under kKindInterpolation. A new rule usually needs both.
// After a failure result may be half merged.
bool MergeQualifiers(TParseState& state, TQualifierRecord& result, const TQualifierRecord& accumulated,
                     const TQualifierRecord& added) {
  // Starting from the accumulated record means that each case needs to write only what the new
  // qualifier changes.
  result = accumulated;
  const int32_t line = added.line;
  const uint32_t has = accumulated.kinds;
  // Fetched up front for the error messages, but used only where kKindMemory is known to be set.
  const char* memoryName = GetMemoryQualifierName(accumulated.memory);
  const uint32_t kind = added.kinds;

  // The switch expects added to carry exactly one kind bit. A record with several bits matches no
  // case and falls to default, where the bits are recorded but no values are merged or checked.
  switch (kind) {
    case kKindStorage: {
      if (!(has & kKindStorage)) {
        result.storageKeyword = added.storageKeyword;
        result.storage = added.storage;
      } else if (MergeStorage(state, result, added)) {
        return true;
      }
      // Read after MergeStorage, so the checks below see the merged keyword, for example
      // kKeyVaryingIn and not kKeyIn.
      const int keyword = result.storageKeyword;
      // For "centroid in" the auxiliary qualifier came first and could not be resolved without a
      // storage keyword, so it is resolved now. This must follow the storage assignment above,
      // which would otherwise overwrite the code chosen here.
      if ((has & kKindAuxiliary) && !MergeAuxiliaryStorage(state, line, result, keyword, accumulated.auxiliary))
        return true;
      if ((has & kKindInterpolation) && !IsInterpolationKeyword(keyword))
        return Refuse(state, line, GetInterpolationName(accumulated.interpolation), GetStorageKeywordName(keyword));
      if ((has & kKindInvariant) && !IsInterpolationKeyword(keyword))
        return Refuse(state, line, "invariant", GetStorageKeywordName(keyword));
      // Memory qualifiers go with plain uniform only. Merged forms such as a subroutine uniform
      // have a keyword of their own and are refused.
      if ((has & kKindMemory) && keyword != kKeyUniform)
        return Refuse(state, line, memoryName, GetStorageKeywordName(keyword));
      break;
    }
    case kKindAuxiliary:
      // The reverse order, as in "in centroid": the storage is already known, so the combined code
      // is worked out at once. With no storage yet, only result.auxiliary is set and the storage
      // case finishes the job.
      if ((has & kKindStorage) &&
          !MergeAuxiliaryStorage(state, line, result, accumulated.storageKeyword, added.auxiliary))
        return true;
      if (has & kKindAuxiliary) {
        state.ReportAt(392, "auxiliary", line);
        return true;
      }
      if (added.auxiliary == 3 && (has & kKindInterpolation))
        return Refuse(state, line, GetInterpolationName(accumulated.interpolation), "patch");
      if (has & kKindMemory) return Refuse(state, line, memoryName, GetAuxiliaryQualifierName(added.auxiliary));
      result.auxiliary = added.auxiliary;
      break;
    case kKindLayout: {
      const uint64_t flags = added.layoutFlags;
      const bool first = !(has & kKindLayout);
      // The first layout is copied whole, defaults included. Later ones overwrite only what they
      // name, so layout(location = 1) followed by layout(binding = 2) keeps location 1 and gains
      // binding 2. When both name the same setting, the later one wins.
      auto take = [&](uint64_t flag) { return first || (flags & flag) != 0; };
      if (take(kLayoutPacking)) result.blockPacking = added.blockPacking;
      if (take(kLayoutMatrix)) result.matrixLayout = added.matrixLayout;
      if (take(kLayoutTessMode)) result.tessMode = added.tessMode;
      if (take(kLayoutPointMode)) result.pointMode = added.pointMode;
      if (take(kLayoutSpacing)) result.tessSpacing = added.tessSpacing;
      if (take(kLayoutOrder)) result.vertexOrder = added.vertexOrder;
      if (take(kLayoutVertices)) result.vertices = added.vertices;
      if (take(kLayoutPrimitive)) result.primitive = added.primitive;
      // Either flag moves maxVertices, because max_vertices and work_dimensions share that field.
      if (take(kLayoutMaxVertices) || take(kLayoutWorkDimensions)) result.maxVertices = added.maxVertices;
      if (take(kLayoutInvocations)) result.invocations = added.invocations;
      if (take(kLayoutStream)) result.stream = added.stream;
      if (take(kLayoutFragCoord)) result.fragCoordLayout = added.fragCoordLayout;
      if (take(kLayoutDepth)) result.depthLayout = added.depthLayout;
      if (take(kLayoutEarlyTests)) result.earlyFragmentTests = added.earlyFragmentTests;
      if (take(kLayoutIndex)) result.index = added.index;
      if (take(kLayoutFormat)) result.imageFormat = added.imageFormat;
      if (take(kLayoutSizeClass)) result.imageSizeClass = added.imageSizeClass;
      if (take(kLayoutLocation)) result.location = added.location;
      if (take(kLayoutBinding)) result.binding = added.binding;
      if (take(kLayoutOffset)) result.offset = added.offset;
      // The union of the flags lets later checks, such as "index needs location", pass when the
      // two came from separate layout qualifiers.
      result.layoutFlags = accumulated.layoutFlags | flags;
      break;
    }
    case kKindInterpolation:
      if ((has & kKindStorage) && !IsInterpolationKeyword(accumulated.storageKeyword))
        return Refuse(state, line, GetStorageKeywordName(accumulated.storageKeyword),
                      GetInterpolationName(added.interpolation));
      if ((has & kKindAuxiliary) && accumulated.auxiliary == 3)
        return Refuse(state, line, "patch", GetInterpolationName(added.interpolation));
      if (has & kKindInterpolation) {
        state.ReportAt(392, "interpolation", line);
        return true;
      }
      if (has & kKindMemory) return Refuse(state, line, memoryName, GetInterpolationName(added.interpolation));
      result.interpolation = added.interpolation;
      break;
    case kKindParameter:
      if (has & kKindParameter) {
        // Two pairs combine, each in either order: const with in gives code 2, and in with out
        // gives code 5. Any other pair is refused, and so is a third qualifier, because neither 2
        // nor 5 appears in these tests. "const out" fails as the pair 1 and 4.
        const int a = accumulated.parameter, b = added.parameter;
        // Parameter codes: 1 const, 3 in, 4 out.
        if ((a == 1 && b == 3) || (a == 3 && b == 1)) {
          result.storage = kQualConstIn;
          result.parameter = 2;
        } else if ((a == 3 && b == 4) || (a == 4 && b == 3)) {
          result.storage = kQualInOut;
          result.parameter = 5;
        } else {
          return Refuse(state, line, GetParameterQualifierName(a), GetParameterQualifierName(b));
        }
      } else {
        result.storage = added.storage;
        result.parameter = added.parameter;
      }
      break;
    case kKindPrecision:
      if (has & kKindPrecision) {
        state.ReportAt(392, "precision", line);
        return true;
      }
      if (has & kKindMemory) return Refuse(state, line, memoryName, GetPrecisionName(added.precision));
      result.precision = added.precision;
      break;
    case kKindInvariant:
      if (has & kKindInvariant) {
        state.ReportAt(392, "invariant", line);
        return true;
      }
      if (has & kKindStorage) {
        // An invariant input in a vertex shader gets its own message before the general keyword
        // test, which would let "in" through.
        const int keyword = accumulated.storageKeyword;
        if (keyword == kKeyIn && state.stage == kVertex) {
          state.ReportAt(348, "invariant in", "vertex", line);
          return true;
        }
        if (!IsInterpolationKeyword(keyword)) return Refuse(state, line, GetStorageKeywordName(keyword), "invariant");
      }
      if (has & kKindMemory) return Refuse(state, line, memoryName, "invariant");
      result.invariant = added.invariant;
      break;
    case kKindPrecise:
      if (has & kKindPrecise) {
        state.ReportAt(392, "precise", line);
        return true;
      }
      if (has & kKindMemory) return Refuse(state, line, memoryName, "precise");
      result.precise = added.precise;
      break;
    case kKindMemory: {
      const char* name = GetMemoryQualifierName(added.memory);
      // Mirrors the memory tests in the other cases. A memory qualifier may join only a plain
      // uniform, and it excludes auxiliary, interpolation, precision, invariant and precise
      // qualifiers.
      if ((has & kKindStorage) && accumulated.storageKeyword != kKeyUniform)
        return Refuse(state, line, GetStorageKeywordName(accumulated.storageKeyword), name);
      if (has & kKindAuxiliary) return Refuse(state, line, GetAuxiliaryQualifierName(accumulated.auxiliary), name);
      if (has & kKindInterpolation) return Refuse(state, line, GetInterpolationName(accumulated.interpolation), name);
      if (has & kKindPrecision) return Refuse(state, line, GetPrecisionName(accumulated.precision), name);
      if (has & kKindInvariant) return Refuse(state, line, "invariant", name);
      if (has & kKindPrecise) return Refuse(state, line, "precise", name);
      if (has & kKindMemory) {
        state.ReportAt(392, "memory", line);
        return true;
      }
      result.memory = added.memory;
      break;
    }
    default:
      break;
  }
  // Reached only when the merge succeeded, so a refused qualifier never shows up in kinds.
  result.kinds |= kind;
  return false;
}

// Checks or fills in the format of an image declaration and returns true on error. basic must
// already be an image type, because the kind is found by range alone. With neither extension
// enabled nothing is checked.
bool CheckImageFormat(TParseState& state, int basic, int sizeClass, int32_t& format, int32_t line) {
  constexpr int kExtImageSizeClass = 20, kExtImageFormat = 39;
  const bool sizeClasses = (state.enabledExtensions & ExtensionBit(kExtImageSizeClass)) != 0;
  const bool formats = (state.enabledExtensions & ExtensionBit(kExtImageFormat)) != 0;
  // Image kinds: float 62-72, signed 73-83, unsigned 84-94.
  const int kind = basic <= 72 ? 0 : basic <= 83 ? 1 : 2;
  // With both extensions on, a size class decides the format and replaces one given explicitly. A
  // signed image with size2x32 has kind 1 and class 4, which selects column 3 and gives 24, the
  // rg32i code.
  if (sizeClasses && formats && sizeClass >= 1 && sizeClass <= 5) {
    // Formats for size1x8 to size4x32 by kind; 0: none (a float size1x8).
    constexpr int32_t kBySize[3][5] = {{0, 7, 6, 3, 1}, {29, 28, 27, 24, 21}, {39, 38, 37, 34, 30}};
    format = kBySize[kind][sizeClass - 1];
    // A float image has no size1x8 format. The zero in the table must be caught here, because the
    // test below would accept it as "no format given".
    if (format == 0) {
      state.ReportAt(370, line);
      return true;
    }
  }
  if (formats) {
    if (format == 0) return false;
    // The format must belong to the image's component kind. An r32i image format (27) on a float
    // image fails, since float images take 1 to 20, a range that includes the normalized formats.
    const bool matches = kind == 0 ? format >= 1 && format <= 20 : kind == 1 ? format >= 21 && format <= 29
                                                                             : format >= 30 && format <= 39;
    if (matches) return false;
    state.ReportAt(370, line);
    return true;
  }
  // With only the size-class extension on, a size class is required, and a float image still
  // cannot use size1x8.
  if (sizeClasses && (sizeClass == 0 || (kind == 0 && sizeClass == 1))) {
    state.ReportAt(370, line);
    return true;
  }
  return false;
}

// Transfers the collected qualifiers in a to the declaration record d, checking them against the
// type in specifier. Returns true at the first error, leaving d partly filled. The type in d must
// already be set, because ApplyPrecision reads and may change it.
bool ApplyQualifiers(TParseState& state, TQualifierRecord& d, const TQualifierRecord& a,
                     const TQualifierRecord& specifier) {
  const int32_t line = a.line;
  const uint32_t has = a.kinds;
  if (specifier.isArray && (has & kKindStorage)) {
    // The specifier does not carry the declaration's storage, yet the array check depends on it,
    // so the check gets a copy holding both.
    TQualifierRecord declared = specifier;
    declared.storage = a.storage;
    if (CheckArrayQualifier(state, line, declared)) return true;
  }
  d.storageKeyword = a.storageKeyword;
  if (has & kKindStorage) {
    // Only a lone "buffer" still has this keyword. When it is combined with const, MergeStorage
    // has already changed it to kKeyConstBuffer, which passes.
    if (a.storageKeyword == kKeyBuffer) {
      state.ReportAt(12, line);
      return true;
    }
    const int q = a.storage;
    const bool attributeOrVarying = q == kQualAttribute || q == kQualVaryingIn || q == kQualVaryingOut;
    // Booleans cannot be attributes or varyings. The ES profile also refuses int for attributes
    // and varying inputs, though not for varying outputs.
    if ((specifier.basicType == kTypeBool && attributeOrVarying) ||
        (state.esProfile && specifier.basicType == kTypeInt && (q == kQualAttribute || q == kQualVaryingIn))) {
      state.ReportAt(237, GetQualifierString(q), line);
      return true;
    }
    // Without a storage qualifier d keeps the storage its caller gave it, whereas storageKeyword
    // above is copied in either case.
    d.storage = a.storage;
    d.kinds |= kKindStorage;
  }
  d.auxiliary = a.auxiliary;
  if ((has & kKindAuxiliary) && !(has & kKindStorage)) {
    state.ReportAt(393, GetAuxiliaryQualifierName(a.auxiliary), "in/out", line);
    return true;
  }
  d.blockPacking = a.blockPacking;
  d.matrixLayout = a.matrixLayout;
  d.primitive = a.primitive;
  d.maxVertices = a.maxVertices;
  d.fragCoordLayout = a.fragCoordLayout;
  d.invocations = a.invocations;
  // A declaration that names no stream goes to the one last chosen through SetCurrentStream.
  d.stream = a.stream == -1 ? state.defaultStream : a.stream;
  d.depthLayout = a.depthLayout;
  d.location = a.location;
  d.index = a.index;
  d.binding = a.binding;
  d.offset = a.offset;
  if (IsImageType(specifier.basicType)) {
    d.imageSizeClass = a.imageSizeClass;
    d.imageFormat = a.imageFormat;
    d.memory = a.memory;
    // d.imageFormat is passed by reference, so it must be copied first: a size class may replace
    // it with the format it implies.
    if (CheckImageFormat(state, specifier.basicType, d.imageSizeClass, d.imageFormat, line)) return true;
  }
  if (has & kKindLayout) {
    // These two settings belong to a whole stage and are handled by SetMaxVertices and the
    // primitive setters, so a single variable may not carry them.
    if (a.layoutFlags & (kLayoutPrimitive | kLayoutMaxVertices)) {
      state.ReportAt(331, line);
      return true;
    }
    if ((a.layoutFlags & kLayoutIndex) && !(a.layoutFlags & kLayoutLocation)) {
      state.ReportAt(356, line);
      return true;
    }
    d.layoutFlags = a.layoutFlags;
    d.kinds |= kKindLayout;
  }
  d.interpolation = a.interpolation;
  if ((has & kKindInterpolation) && !(has & kKindStorage)) {
    state.ReportAt(393, GetInterpolationName(a.interpolation), "in/out", line);
    return true;
  }
  // May turn d from float into double, so code that needs the final type must read d afterwards
  // and not specifier.
  if (a.precision != 0) ApplyPrecision(state, line, d, a.precision, false);
  d.invariant = a.invariant;
  if ((has & kKindInvariant) && !(has & kKindStorage)) {
    state.ReportAt(393, "invariant", "in/out", line);
    return true;
  }
  d.precise = a.precise;
  d.memory = a.memory;
  // Here a memory qualifier needs both a storage qualifier and an image type. MergeQualifiers has
  // already refused storage other than uniform, so presence is enough to test.
  if (has & kKindMemory) {
    if (!(has & kKindStorage)) {
      state.ReportAt(393, GetMemoryQualifierName(a.memory), "uniform", line);
      return true;
    }
    if (!IsImageType(specifier.basicType)) {
      state.ReportAt(371, GetMemoryQualifierName(a.memory), line);
      return true;
    }
  }
  return false;
}

// Folds a stage-wide layout into the parse state. A setting may be repeated with the same value,
// while a different value is an error that stops the merge, leaving the settings handled before it
// in place. Invocations are merged here too.
void MergeTessellationLayout(TParseState& state, const TQualifierRecord& record, int32_t line) {
  struct Item {
    uint64_t flag;
    int32_t TParseState::*field;
    int32_t unset;
    const char* name;
    uint16_t bit;
    size_t word;
  };
  // unset is the state's marker for "no value yet" and lies just past the valid codes: modes run 0
  // to 2, so 3 marks an unset mode, and orders run 0 to 1, so 2 marks an unset order.
  const Item items[] = {{kLayoutTessMode, &TParseState::tessMode, 3, "mode", kResultTessMode, 0},
                        {kLayoutSpacing, &TParseState::tessSpacing, 3, "spacing", kResultSpacing, 1},
                        {kLayoutOrder, &TParseState::tessOrder, 2, "order", kResultOrder, 2}};
  // Record codes are 1-based; the state's from 0 (spacing 1 equal, 2 odd, 3 even).
  const int32_t values[] = {record.tessMode - 1, record.tessSpacing - 1, record.vertexOrder - 1};
  for (size_t i = 0; i < 3; ++i) {
    if (!(record.layoutFlags & items[i].flag)) continue;
    int32_t& field = state.*items[i].field;
    if (field != items[i].unset && field != values[i]) {
      state.ReportAt(322, items[i].name, line);
      return;
    }
    field = values[i];
    MarkResult(state, items[i].bit, items[i].word, static_cast<uint32_t>(values[i]));
  }
  if (record.layoutFlags & kLayoutPointMode) {
    state.tessPointMode = 1;
    MarkResult(state, kResultPointMode, 3, 1);
  }
  if (record.invocations != 0) {
    if (state.invocations != 0 && state.invocations != record.invocations) {
      state.ReportAt(322, "geometry shader invocations", line);
      return;
    }
    state.invocations = record.invocations;
    // Word 2 also holds the vertex order. The layout setters accept invocations only in geometry
    // shaders and cw or ccw only in tessellation evaluation, so one shader does not write both.
    MarkResult(state, kResultInvocations, 2, static_cast<uint32_t>(record.invocations));
  }
}

// Sets max_vertices for the current stream, so SetCurrentStream must come first when a layout
// names a stream. -1 means unset; repeating the same number is accepted, a different one is an
// error.
void SetMaxVertices(TParseState& state, int32_t value, int32_t line) {
  const size_t stream = static_cast<size_t>(state.currentStream & 3);
  int32_t& current = state.maxVertices[stream];
  if (current != -1 && current != value) {
    state.ReportAt(322, "max_vertices", line);
    return;
  }
  current = value;
  if (TLayoutResult* result = state.layoutResult) {
    result->setMask |= kResultMaxVertices;
    uint32_t& word = result->words[stream / 2];
    // Each word holds two 16-bit counts, the even stream in the low half. Stream 3 goes to word 1
    // with a shift of 16, and the mask keeps stream 2 in the lower half intact.
    const unsigned shift = (stream % 2) * 16;
    word = (word & ~(0xffffu << shift)) | ((static_cast<uint32_t>(value) & 0xffffu) << shift);
  }
}

// Sets the output primitive of the current stream; the code is the name's position in kNames. The
// comparison is case-sensitive and matches names already lowered by SetLayoutIdentifier. Names
// that only fit an input, such as "lines", are reported as unknown.
void SetGeometryOutputPrimitive(TParseState& state, std::string_view name, int32_t line) {
  constexpr std::string_view kNames[] = {"points", "line_strip", "triangle_strip"};
  int32_t code = -1;
  for (int32_t i = 0; i < 3; ++i)
    if (name == kNames[i]) code = i;
  const std::string text(name);
  if (code < 0) {
    state.ReportAt(279, text.c_str(), line);
    return;
  }
  const size_t stream = static_cast<size_t>(state.currentStream & 3);
  int32_t& current = state.outputPrimitive[stream];
  // 4 marks a stream whose primitive is not set yet, since the real codes are 0 to 2.
  if (current != 4 && current != code) {
    state.ReportAt(322, text.c_str(), line);
    return;
  }
  current = code;
  if (TLayoutResult* result = state.layoutResult) {
    result->setMask |= kResultOutputPrimitive;
    // Word 3 holds the input primitive in its low four bits and one four-bit field per stream
    // above it. Stream 2 uses a shift of 12, so bits 12 to 15.
    const unsigned shift = 4 + 4 * static_cast<unsigned>(stream);
    result->words[3] = (result->words[3] & ~(0xfu << shift)) | (static_cast<uint32_t>(code) << shift);
  }
}

// Both fields must change together: defaultStream supplies later variables that name no stream,
// and currentStream selects the slot for max_vertices and the output primitive.
void SetCurrentStream(TParseState& state, int32_t stream) {
  state.defaultStream = stream;
  state.currentStream = stream;
}

// Sets the input primitive and sizes the inputs that depend on its vertex count. The code 6 means
// unset, and naming the same primitive again is allowed.
void SetGeometryInputPrimitive(TParseState& state, std::string_view name, int32_t line) {
  struct Primitive {
    std::string_view name;
    int32_t vertices;
    int32_t code;
  };
  constexpr Primitive kPrimitives[] = {{"points", 1, 0},          {"lines", 2, 1}, {"lines_adjacency", 4, 3},
                                       {"triangles", 3, 2},       {"triangles_adjacency", 6, 4},
                                       {"patches", 0, 5}};
  const std::string text(name);
  const Primitive* found = nullptr;
  for (const Primitive& p : kPrimitives)
    if (p.name == name) found = &p;
  if (!found) {
    state.ReportAt(279, text.c_str(), line);
    return;
  }
  if (state.geometryInputPrimitive != 6 && state.geometryInputPrimitive != found->code) {
    state.ReportAt(322, text.c_str(), line);
    return;
  }
  // "patches" has no fixed vertex count, so its 0 must not reach the array sizes or the built-ins;
  // only the primitive code is stored.
  if (found->code != 5) {
    // A count that is only provisional may be replaced without an error, while a firm one has to
    // agree with the primitive.
    if (state.geometryInputVertices != 0 && state.geometryInputVertices != found->vertices &&
        !state.geometryInputVerticesProvisional)
      state.ReportAt(336, line);
    // Inputs declared earlier without a size take the layout's count.
    for (TType* type : state.provisionalGeometryInputs) type->SetArraySize(0, found->vertices);
    // Emptied once resized, so that a repeated layout does not touch these types again. From here
    // on the count is firm.
    state.provisionalGeometryInputs.clear();
    state.geometryInputVerticesProvisional = false;
    state.geometryInputVertices = found->vertices;
    if (state.symbols) {
      // The built-ins depend on the vertex count as well and have to follow it: "triangles" passes
      // 3 to both calls.
      builtins::SetGeometryVerticesIn(*state.symbols, found->vertices);
      builtins::SetGeometryInArraySize(*state.symbols, found->vertices);
    }
  }
  state.geometryInputPrimitive = found->code;
  if (TLayoutResult* result = state.layoutResult) {
    result->setMask |= kResultInputPrimitive;
    // Only the low four bits change, which keeps the output primitives stored above them.
    result->words[3] = (result->words[3] & ~0xfu) | static_cast<uint32_t>(found->code);
  }
}

// Fixes the output patch size from layout(vertices = N). Zero means the record gave none, and a
// second, different size is refused before the state or the built-ins change.
void SetOutputPatchVertices(TParseState& state, const TQualifierRecord& record, int32_t line) {
  if (record.vertices == 0) return;
  if (state.outputPatchVertices != 0 && state.outputPatchVertices != record.vertices) {
    state.ReportAt(322, "vertices", line);
    return;
  }
  state.outputPatchVertices = record.vertices;
  if (state.symbols) {
    builtins::SetGeometryVerticesOut(*state.symbols, record.vertices);
    builtins::SetTessControlOutArraySize(*state.symbols, record.vertices);
  }
  MarkResult(state, kResultPatchVertices, 0, static_cast<uint32_t>(record.vertices));
}

// Stored in a field of its own next to the mask bit, so it takes none of the shared words.
void SetEarlyFragmentTests(TParseState& state) {
  if (!state.layoutResult) return;
  state.layoutResult->setMask |= kResultEarlyTests;
  state.layoutResult->earlyFragmentTests = 1;
}

void SetWorkDimensions(TParseState& state, const TQualifierRecord& record) {
  MarkResult(state, kResultWorkDimensions, 0, static_cast<uint32_t>(record.maxVertices));
}

// Builds the pool-allocated type for a finished record. The base comes from one of three sources,
// then the qualifiers are set, and the array sizes are applied last because they need the finished
// shape.
TType* MakeTypeFromRecord(const TQualifierRecord& record) {
  TType* type = nullptr;
  if (record.structType && record.basicType == kTypeFunctionPointer) {
    // A subroutine type: a function pointer named by the type.
    type = PoolMake<TType>(kTypeFunctionPointer, record.storage);
    type->SetStructName(record.structType->GetStructName());
  } else if (record.structType) {
    // A new type is built from the struct type, so that the storage set next and the qualifiers
    // below go on this declaration's own object.
    type = PoolMake<TType>(*record.structType);
    type->SetQualifier(record.storage);
  } else {
    type = PoolMake<TType>(static_cast<TPrecision>(record.precision), static_cast<TBasicType>(record.basicType),
                           record.storage, record.size, record.columns, record.isMatrix, false);
  }
  type->SetAuxWord(record.typeExtra);
  // The declaration's own qualifiers travel with its type: the stage
  // interface reads interpolation and locations from here.
  type->SetInterpolation(record.interpolation);
  type->SetInvariant(record.invariant);
  type->SetPrecise(record.precise != 0);
  type->SetFragCoordLayout(record.fragCoordLayout);
  type->SetDepthLayout(record.depthLayout);
  type->SetStream(record.stream);
  type->SetLocation(record.location);
  type->SetIndex(record.index);
  type->SetBinding(record.binding);
  type->SetOffset(record.offset);
  if (IsImageType(record.basicType)) {
    // Calls check what an image may be used for.
    type->SetMemoryQualifier(record.memory);
    type->SetImageAccess(record.imageAccess);
    type->SetImageSizeClass(record.imageSizeClass);
    type->SetImageFormat(record.imageFormat);
  }
  if (record.isArray) {
    // The shape is read back from the type and not from the record, because a struct or subroutine
    // type did not get its shape from the record's fields.
    const auto basic = static_cast<TBasicType>(type->GetBasicType());
    const int size = type->GetNominalSize(), cols = type->GetMatrixCols();
    const bool matrix = type->IsMatrix();
    const auto& s = record.arraySizes;
    if (record.arrayDimensions >= 3)
      type->SetArraySize3(basic, size, cols, matrix, s[0], s[1], s[2]);
    else if (record.arrayDimensions == 2)
      type->SetArraySize2(basic, size, cols, matrix, s[0], s[1]);
    else
      type->SetArraySize1(basic, size, cols, matrix, s[0]);
  }
  return type;
}

// Checks the layout of a single declaration and returns true on any error. A misplaced packing or
// matrix layout is remembered in failed and does not stop the check, so a bad binding in the same
// declaration is reported too.
bool CheckBindingLayout(TParseState& state, int32_t line, const TQualifierRecord& record, bool structMember) {
  bool failed = false;
  if (record.layoutFlags & (kLayoutPacking | kLayoutMatrix)) {
    state.ReportAt(278,
                   structMember ? "(layout qualifier should not apply to a specific declaration)"
                                : "(layout qualifier should not apply to a specific declarationline)",
                   line);
    failed = true;
  }
  if (!(record.layoutFlags & kLayoutBinding)) return failed;
  const int basic = record.basicType;
  const bool sampler = basic >= kTypeSampler1D && basic <= kTypeSamplerBuffer;
  const bool image = IsImageType(basic);
  // A binding is accepted on samplers, images, atomic counters, uniform blocks and const buffers;
  // on anything else it is an error.
  if (!sampler && !image && basic != kTypeAtomicUint && record.storage != kQualUniformBlock &&
      record.storage != kQualConstBuffer) {
    state.ReportAt(396, line);
    return true;
  }
  const ImplementationLimits& limits = CurrentLimits(state);
  // A variable that is not an array, or whose array has no size yet, takes one unit.
  const uint32_t count = record.isArray && record.arraySizes[0] > 0 ? static_cast<uint32_t>(record.arraySizes[0]) : 1;
  // An array occupies consecutive units, so its last one has to fit. Binding 5 with 4 elements
  // ends at unit 8, which is too high when the limit is 8, because units count from 0.
  const uint32_t last = static_cast<uint32_t>(record.binding) + count - 1;
  if (sampler && last >= static_cast<uint32_t>(limits.maxTextureUnits)) {
    state.ReportAt(385, "uniform sampler", "GL_MAX_TEXTURE_IMAGE_UNITS", line);
    return true;
  }
  if (image && last >= static_cast<uint32_t>(limits.maxImageUnits)) {
    state.ReportAt(385, "uniform image", "GL_MAX_UAV_IMAGE_UNITS", line);
    return true;
  }
  if (record.storage == kQualConstBuffer &&
      static_cast<uint32_t>(record.binding) >= static_cast<uint32_t>(limits.maxArrayBufferBindings)) {
    state.ReportAt(385, "array buffer", "GL_MAX_ARRAY_BUFFER_BINDING", line);
    return true;
  }
  return failed;
}

// Returns true after reporting a storage qualifier the type cannot have. Structs are judged by
// storage code alone, without looking at their members; samplers and images must be uniform, and
// other types pass.
bool CheckOpaqueQualifier(TParseState& state, int32_t line, const TQualifierRecord& record) {
  const int q = record.storage;
  if (record.basicType == kTypeStruct) {
    if (q == kQualAttribute || q == kQualVaryingIn || q == kQualVaryingOut || q == kQualFragmentOut || q == 59 ||
        q == 68) {
      state.ReportAt(181, GetQualifierString(q), line);
      return true;
    }
    return false;
  }
  if (q == kQualUniform) return false;
  return CheckNotOpaque(state, line, record, "samplers/images must be uniform");
}

// Precision applies only to int and float; records of other types are left as they are. quiet
// suppresses the warning but not the change.
void ApplyPrecision(TParseState& state, int32_t line, TQualifierRecord& record, int precision, bool quiet) {
  if (record.basicType != kTypeInt && record.basicType != kTypeFloat) return;
  // Once per process, like the other first-use warnings.
  static std::atomic<bool> warned{false};
  // exchange comes last on purpose: the flag is used up only when the warning is really due, so
  // quiet calls and newer versions do not consume it. Being atomic, it lets one thread report even
  // when several parse at once.
  if (!state.IsVersion130() && !quiet && precision != 0 && !warned.exchange(true))
    state.ReportAt(263, "precision qualifier", line);
  record.precision = static_cast<uint8_t>(precision);
  // Double arrives as a precision on float and becomes a basic type of its own. The precision is
  // then cleared, so the record holds a plain double.
  if (precision == kPrecisionDouble && record.basicType == kTypeFloat) {
    record.basicType = kTypeDouble;
    record.precision = 0;
  }
}

// Does for a parameter's TType what ApplyPrecision does for a record, including the change from
// float to double.
void ApplyParameterPrecision(TParseState& state, int32_t line, TType& type, int precision, bool quiet) {
  const int basic = type.GetBasicType();
  if (basic != kTypeInt && basic != kTypeFloat) return;
  // Its own once-per-process flag, apart from the declarations' one.
  static std::atomic<bool> warned{false};
  if (!state.IsVersion130() && !quiet && precision != 0 && !warned.exchange(true))
    state.ReportAt(263, "precision qualifier", line);
  type.SetPrecision(precision);
  if (precision == kPrecisionDouble && basic == kTypeFloat) {
    // SetBasic takes the shape along with the type, so the current shape is passed back in to keep
    // a vec3 a three-component vector.
    type.SetBasic(kTypeDouble, type.GetNominalSize(), type.GetMatrixCols(), type.IsMatrix());
    type.SetPrecision(0);
  }
}

// The result is false in every case, because this is a warning and must not stop the declaration.
// A matrix with 2 columns of size 3 is reported below version 120 on desktop profiles.
bool WarnNonSquareMatrix(TParseState& state, int32_t line, const TQualifierRecord& record) {
  if (!state.esProfile && state.version < 120 && record.isMatrix && record.columns != record.size)
    state.ReportAt(255, line);
  return false;
}

bool CheckNotOpaque(TParseState& state, int32_t line, const TQualifierRecord& record, const char* text) {
  // Relies on the order of the type codes: every type from the first sampler to the last image
  // must lie between these two constants.
  if (record.basicType < kTypeSampler1D || record.basicType > kTypeUImage2DMSArray) return false;
  state.ReportAt(180, text, GetBasicTypeName(record.basicType), line);
  return true;
}

// Refuses arrays for storage that older versions do not allow them on. An attribute array is an
// error in version 140 and accepted from 150; a fragment output array is accepted from 130.
bool CheckArrayQualifier(TParseState& state, int32_t line, const TQualifierRecord& record) {
  const int q = record.storage;
  const bool oldInput = (q == kQualAttribute || q == 59) && state.version < 150;
  const bool oldOutput = (q == kQualFragmentOut || q == kQualDepthOut) && state.version < 130;
  if (!record.isArray || !(oldInput || oldOutput)) return false;
  // The type is built only for its description in the message, so valid declarations do not pay
  // for it.
  state.ReportAt(187, MakeTypeFromRecord(record)->Describe().c_str(), line);
  return true;
}

// Looks only at isArray, so it refuses a record that is already an array whatever its sizes. It is
// meant for the point where another dimension would be added.
bool CheckArrayOfArrays(TParseState& state, int32_t line, const TQualifierRecord& record) {
  if (!record.isArray) return false;
  state.ReportAt(188, "", line);
  return true;
}

// Reports words that are newer than the shader's version. It returns false throughout, so callers
// carry on, and the ES profile and words not in the table give no message. "flat" is reported in
// version 120 but not in 130.
bool WarnKeywordVersion(TParseState& state, int32_t line, std::string_view keyword) {
  if (state.esProfile) return false;
  struct Row {
    std::string_view keyword;
    int32_t below;
    int id;
    const char* text;
  };
  constexpr Row kRows[] = {
      {"uniform_block_with_instance", 150, 312, "uniform block with instance"},
      {"interface_block_without_instance", 150, 312, "interface block without instance"},
      {"interface_block_with_instance", 150, 312, "interface block with instance"},
      {"smooth", 130, 260, "smooth"},
      {"flat", 130, 260, "flat"},
      {"precision", 130, 260, "precision"},
      {"invariant", 120, 259, "invariant"},
  };
  for (const Row& row : kRows)
    if (row.keyword == keyword && state.version < row.below) state.ReportAt(row.id, row.text, line);
  return false;
}

}  // namespace orv::glsl
