// dcl_input declarations of a stage's inputs with their IL usage and
// interpolation mode, ranges for indexed inputs, the converted double inputs
// and the GLSL 1.30 deprecation warnings.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

constexpr std::array<std::string_view, 10> kOldGeometryInputs = {
    "gl_PositionIn",  "gl_PointSizeIn",           "gl_ClipDistanceIn",         "gl_ClipVertexIn", "gl_FrontColorIn",
    "gl_BackColorIn", "gl_FrontSecondaryColorIn", "gl_BackSecondaryColorIn", "gl_TexCoordIn",   "gl_FogFragCoordIn",
};

constexpr uint32_t kGenericInputWord = kIlDclInput | (kUsageGeneric << kRegTypeShift);
constexpr uint32_t kFragCoordWord = 0x1FF0016u;
constexpr uint32_t kFragCoordLowerLeftBit = 1u << 26;
constexpr uint32_t kFragCoordIntegerBit = 1u << 27;
constexpr uint32_t kFragCoordRegisterWord = 22u << kRegTypeShift;
// Fragment-coordinate layout flags of a descriptor.
constexpr int32_t kOriginUpperLeft = 1;
// Tested as a separate bit, so one layout word can carry this flag together with kOriginUpperLeft.
constexpr int32_t kPixelCenterInteger = 2;

uint32_t InputOpcodeWord(int32_t usage, int32_t mode) {
  return kIlDclInput | (static_cast<uint32_t>(usage) << kRegTypeShift) | (static_cast<uint32_t>(mode) << 21);
}

// Keeps the low 16 bits of the register number. A negative number would therefore wrap to a large
// register, -1 becoming 0xFFFF. The 64-bit parameter lets callers add an offset to a mapped
// register without overflowing.
uint32_t InputRegisterWord(int64_t reg, uint32_t regType = 33) {
  return (regType << kRegTypeShift) | (static_cast<uint32_t>(reg) & 0xFFFFu);
}

bool Contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Walks the input symbols and appends declaration tokens for each, choosing a form by array kind,
// stage and built-in meaning. Link-time register numbers pass through RegisterMapLookup before
// they are written. On an unmapped per-vertex block it reports the error, clears assemblyOk and
// returns at once, with the tokens of earlier symbols already appended.
void GLCompiler::DeclareStageInputs() {
  const RegisterMap& map = symbolMaps.inputRegisterMap;
  auto R = [&](int64_t key) { return RegisterMapLookup(map, static_cast<int32_t>(key)); };
  const bool perSample = Request().perSampleShading != 0;
  const uint32_t vertexCount = static_cast<uint32_t>(linkOptions.inputControlPoints) & 0xFFFFu;
  std::vector<uint32_t>& tokens = declarationTokens;
  for (auto& [name, s] : symbolTables.inputSymbols) {
    if (s == nullptr) continue;
    // In these versions the old geometry input names get no declaration at all.
    if ((version == 110 || version >= 150) && Contains(kOldGeometryInputs, s->name)) continue;
    const int32_t usage = BuiltInUsage(s->semanticCode);
    const int32_t perElement = s->typeDesc.RegisterCount();
    const int32_t mode = GetInputInterpolationMode(s->interpolationMode, s->typeDesc.basicKind, perSample);
    if (s->IsArray() && s->IsPerVertexArrayKind()) {
      // Per-vertex inputs are declared with interpolation mode 0, whatever mode the symbol
      // carries.
      const uint32_t w1 = InputOpcodeWord(usage, 0);
      if (s->IsArrayKindTwo() && s->typeDesc.basicKind == kShapeBlock && s->registerNumber < 0) {
        // A per-vertex block the link gave no interface registers would be
        // declared at a wrapped register number; fail naming it instead.
        ReportError("'" + s->name + "': per-vertex input block members are not mapped to interface registers yet\n");
        assemblyOk = 0;
        return;
      } else if (s->IsArrayKindTwo()) {
        // The second level names the registers (gl_TexCoordIn[v][k]).
        for (int32_t k : s->GetReferencedElements())
          for (int32_t j = 0; j < perElement; ++j)
            AppendDeclTokens(tokens, w1, 0x2210000u | vertexCount, InputRegisterWord(int64_t{R(s->registerNumber + k)} + j));
      } else if (s->typeDesc.basicKind == kShapeBlock) {
        if (GLStructSymbol* block = s->AsStructSymbol()) DeclareBlockInputs(tokens, *block);
      } else {
        for (int32_t j = 0; j < perElement; ++j)
          AppendDeclTokens(tokens, w1, 0x2210000u | vertexCount, InputRegisterWord(int64_t{R(s->registerNumber)} + j));
      }
    } else if (s->IsArray()) {
      if (Stage() == kStageVertex) {
        // A vertex array is declared in full, used or not: two mat4 elements give 4 * 2 = 8
        // registers, followed by one range that covers them all.
        const int64_t count = int64_t{perElement} * s->typeDesc.arraySize;
        const int32_t first = R(s->registerNumber);
        for (int64_t i = 0; i < count; ++i) {
          tokens.push_back(kGenericInputWord);
          tokens.push_back(InputRegisterWord(first + i));
        }
        EmitRegisterArrayDecl(first, static_cast<uint32_t>(count), tokens, 33);
      } else if (s->semanticCode == kBuiltInFragmentClipDistance) {
        // Clip distances sit four to a register, so an element above 3 means the second register
        // is in play.
        const bool two = s->GetMaxUsedElement() > 3;
        bool declared[2] = {false, false};
        int32_t smallest = INT32_MAX;
        for (int32_t k : s->GetUsedElements()) {
          const int32_t q = k / 4;
          // Elements 0, 1 and 5 give registers 0, 0 and 1; the flag keeps the first from being
          // declared twice. Elements beyond the second register are skipped.
          if (q < 0 || q > 1 || declared[q]) continue;
          declared[q] = true;
          const int32_t reg = R(s->registerNumber + q);
          smallest = std::min(smallest, reg);
          AppendInputDecl(tokens, InputOpcodeWord(usage, mode), InputRegisterWord(reg));
        }
        if (two) EmitRegisterArrayDecl(smallest, 2, tokens, 33);
      } else {
        int32_t smallest = INT32_MAX;
        int32_t largest = INT32_MIN;
        for (int32_t k : s->GetUsedElements()) {
          // Each used element is looked up on its own, so the map may place elements apart. Within
          // an element the registers follow one another.
          const int32_t b = R(int64_t{s->registerNumber} + int64_t{k} * perElement);
          for (int32_t j = 0; j < perElement; ++j) {
            AppendInputDecl(tokens, InputOpcodeWord(usage, mode), InputRegisterWord(int64_t{b} + j));
            smallest = std::min(smallest, b + j);
            largest = std::max(largest, b + j);
          }
        }
        // The range runs from the lowest to the highest declared register and so also spans unused
        // elements between them: registers 2, 3, 6 and 7 give a range of 6. A single register
        // needs no range, and with no used elements the starting values fail this test.
        if (largest > smallest)
          EmitRegisterArrayDecl(smallest, static_cast<uint32_t>(largest - smallest + 1), tokens, 33);
      }
    } else if (Stage() == kStageVertex) {
      const int64_t count = int64_t{perElement} * s->typeDesc.arraySize;
      for (int64_t i = 0; i < count; ++i)
        AppendInputDecl(tokens, InputOpcodeWord(usage, 0), InputRegisterWord(int64_t{R(s->registerNumber)} + i));
    } else if (s->semanticCode == kBuiltInFragCoord) {
      uint32_t w1 = kFragCoordWord;
      // The lower-left bit is set when the upper-left flag is absent, so a layout of 0 produces
      // 0x5FF0016. With both flags present, only the integer bit is added.
      if ((s->typeDesc.fragCoordLayout & kOriginUpperLeft) == 0) w1 |= kFragCoordLowerLeftBit;
      if ((s->typeDesc.fragCoordLayout & kPixelCenterInteger) != 0) w1 |= kFragCoordIntegerBit;
      tokens.push_back(w1);
      tokens.push_back(kFragCoordRegisterWord);
    } else {
      // The primitive id is read through register type 9 outside the fragment stage; other inputs
      // here use type 33.
      const uint32_t regType = usage == kUsagePrimitiveId && Stage() != kStageFragment ? 9 : 33;
      const bool block = s->typeDesc.basicKind == kShapeBlock;
      // A block takes its register count from the symbol, while other types multiply registers per
      // element by elements.
      const int64_t n = block ? s->blockRegisterCount : int64_t{perElement} * s->typeDesc.arraySize;
      const int32_t first = R(s->registerNumber);
      for (int64_t i = 0; i < n; ++i) {
        int32_t registerMode = mode;
        if (block) {
          const size_t at = static_cast<size_t>(i);
          // Each block register has its own interpolation class; registers past the end of the
          // list use class 0.
          const int32_t cls = at < s->registerInterpolation.size() ? s->registerInterpolation[at] : 0;
          // A block's default class interpolates whatever the member's kind.
          registerMode = GetInputInterpolationMode(cls, glsl::kTypeFloat, perSample);
        }
        AppendInputDecl(tokens, InputOpcodeWord(usage, registerMode), InputRegisterWord(first + i, regType));
      }
      // A structure containing an array needs its registers declared as one range as well, so that
      // they can be indexed.
      if (s->typeDesc.basicKind == kShapeStruct && s->HasArrayStructElement())
        EmitRegisterArrayDecl(first, static_cast<uint32_t>(int64_t{perElement} * s->typeDesc.arraySize), tokens, 33);
      if (block) {
        // Block members get a range only when they are arrays or contain one, each starting at its
        // own mapped register; the loop above has already declared the registers singly.
        if (const auto list = s->AsStructSymbol()->GetBlockMemberInfo())
          for (const auto& member : *list)
            if (member != nullptr &&
                (member->isArray != 0 || HasArrayElement(member->structElementInfo.get())))
              // The range covers the member where the link put it.
              EmitRegisterArrayDecl(R(member->registerNumber), static_cast<uint32_t>(member->registerCount), tokens, 33);
      }
    }
    // Marks every register of a double input as converted, with no value yet. Arrays count up to
    // the highest used element: with 2 registers per element and element 2 the highest, that is 2
    // * 3 = 6 entries. Any entry already there is reset to null.
    if (ConvertsDoubleInputs() && s->typeDesc.basicKind == glsl::kTypeDouble) {
      const int32_t elements = s->IsArray() ? s->GetMaxUsedElement() + 1 : 1;
      const int64_t count = int64_t{perElement} * std::max(elements, 0);
      for (int64_t i = 0; i < count; ++i) convertedInputs[R(s->registerNumber + i)] = nullptr;
    }
  }
}

// Appends to the caller's token list, one declaration per register of each member that is read. A
// block without member info declares nothing.
void GLCompiler::DeclareBlockInputs(std::vector<uint32_t>& tokens, GLStructSymbol& block) {
  const auto list = block.GetBlockMemberInfo();
  if (!list) return;
  const uint32_t vertexWord = 0x2210000u | (static_cast<uint32_t>(linkOptions.inputControlPoints) & 0xFFFFu);
  for (const auto& member : *list) {
    // A member the shader never reads takes no input.
    if (member == nullptr || member->used == 0) continue;
    // Members other than the three built-ins named below are declared as generic inputs.
    int32_t usage = kUsageGeneric;
    if (member->name == "gl_Position") usage = kUsagePosition;
    if (member->name == "gl_PointSize") usage = kUsagePointSize;
    if (member->name == "gl_ClipDistance") usage = kUsageClipDistance;
    const uint32_t w1 = InputOpcodeWord(usage, 0);
    // Checked after unread members are skipped, so an unread member without a register raises no
    // error. It must precede the lookup and masking, which would hide the negative number.
    if (member->registerNumber < 0) {
      ReportError("'" + block.name + "." + member->name +
                  "': per-vertex input block members are not mapped to interface registers yet\n");
      assemblyOk = 0;
      return;
    }
    const int32_t first = RegisterMapLookup(symbolMaps.inputRegisterMap, member->registerNumber);
    AppendDeclTokens(tokens, w1, vertexWord, InputRegisterWord(first));
    // gl_ClipDistance is sized by use, four distances to a register: highest element 5 needs 2
    // registers, highest 3 needs 1. The first register is already declared above, so the loop
    // starts at 1.
    const int32_t more = member->name == "gl_ClipDistance" ? (member->usedElements.Max() > 3 ? 2 : 1)
                                                           : member->registerCount;
    for (int32_t i = 1; i < more; ++i) AppendDeclTokens(tokens, w1, vertexWord, InputRegisterWord(int64_t{first} + i));
  }
}

void GLCompiler::ReportDeprecated(int32_t atVersion, const char* old, const char* suggestion) {
  // Stays silent unless the caller passes 130 and the deprecationOff flag is clear.
  if (atVersion != 130 || translatorFlags.deprecationOff != 0) return;
  Report2(kDiagDeprecated, old, suggestion);
}

// Picks the warning for a declared qualifier. A listed built-in is reported by its own name, while
// any other variable is reported by its keyword: attribute gl_Vertex names gl_Vertex, but
// attribute pos suggests replacing "attribute" with "in".
void GLCompiler::CheckDeprecatedQualifier(const std::string& name, int32_t qualifier) {
  static constexpr std::string_view kOldAttributes[] = {
      "gl_Vertex",         "gl_Color",          "gl_Normal",         "gl_SecondaryColor", "gl_FogCoord",
      "gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2", "gl_MultiTexCoord3", "gl_MultiTexCoord4",
      "gl_MultiTexCoord5", "gl_MultiTexCoord6", "gl_MultiTexCoord7",
  };
  static constexpr std::string_view kOldVaryings[] = {
      "gl_Color",     "gl_SecondaryColor", "gl_TexCoord",           "gl_FogFragCoord",
      "gl_FrontColor", "gl_BackColor",     "gl_FrontSecondaryColor", "gl_BackSecondaryColor",
  };
  // Either of the two bits in mask 6 is enough to enable these warnings.
  if ((translatorFlags.warningOptions & 6) == 0 || version != 130) return;
  switch (qualifier) {
    case glsl::kQualAttribute:
      if (Contains(kOldAttributes, name))
        ReportDeprecated(130, name.c_str(), "user defined vertex inputs");
      else
        ReportDeprecated(130, "attribute", "in");
      break;
    case glsl::kQualVaryingIn:
    case glsl::kQualVaryingOut:
      // Both directions share one name list; the direction matters only for the suggested keyword.
      // gl_Color is in the attribute list too, so the qualifier decides which advice it gets.
      if (Contains(kOldVaryings, name))
        ReportDeprecated(130, name.c_str(), "user defined varying variables");
      else
        ReportDeprecated(130, "varying", qualifier == glsl::kQualVaryingOut ? "out" : "in");
      break;
    case glsl::kQualCentroidVaryingIn:
      ReportDeprecated(130, "centroid varying", "centroid in");
      break;
    case glsl::kQualCentroidVaryingOut:
      ReportDeprecated(130, "centroid varying", "centroid out");
      break;
    case glsl::kQualClipVertex:
      ReportDeprecated(130, "gl_ClipVertex", "gl_ClipDistance");
      break;
    case glsl::kQualFragColor:
      ReportDeprecated(130, "gl_FragColor", "user defined out variables");
      break;
    case glsl::kQualFragData:
      ReportDeprecated(130, "gl_FragData", "user defined out variables");
      break;
    default:
      break;
  }
}

}  // namespace orv::SCL
