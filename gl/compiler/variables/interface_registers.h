// Stage-interface registers: the register maps that turn a stage's reserved
// input and output registers into the numbers the stages agree on, the
// built-in usage table, interpolation classes and IL interpolation modes,
// the register counts of interface symbols and the declaration words the
// input and output declarations write.
//
// Maps are reserved register -> final register; a register missing from a
// map stands for itself. Every map walk is in key or name order, so packed
// numbers are reproducible.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gl/compiler/type_desc.h"

namespace orv::SCL {

class GLSymbol;
class GLStructSymbol;

using RegisterMap = std::map<int32_t, int32_t>;

// IL import/export usage codes of declarations.
enum ILUsage : int32_t {
  kUsagePosition = 0,
  kUsagePointSize = 1,
  kUsageColor = 2,
  kUsageBackColor = 3,
  kUsageFog = 4,
  kUsageCoverage = 5,
  kUsageGeneric = 6,
  kUsageClipDistance = 7,
  kUsagePrimitiveId = 9,
};

// Built-in codes the declarations treat on their own.
enum BuiltInCode : int32_t {
  kBuiltInVertexPosition = 16,
  kBuiltInVertexClipDistance = 25,
  kBuiltInGeometryClipDistance = 48,
  kBuiltInGeometryPrimitiveId = 50,
  kBuiltInGeometryLayer = 51,
  kBuiltInEvaluationClipDistance = 73,
  kBuiltInFragCoord = 74,
  kBuiltInFragmentClipDistance = 86,
  kBuiltInVertexOut = 100,
  kBuiltInEvaluationOut = 101,
  kBuiltInGeometryOut = 102,
  kBuiltInCodeCount = 104,
};

// Declaration words.
inline constexpr uint32_t kIlDclOutput = 125;
inline constexpr uint32_t kIlDclInput = 126;
inline constexpr uint32_t kIlDclArray = 20;
inline constexpr uint32_t kIlDclPixelInput = 22;
inline constexpr uint32_t kRegTypeShift = 16;
inline constexpr uint32_t kOutputRegisterWord = 34u << kRegTypeShift;
inline constexpr uint32_t kInputRegisterWord = 33u << kRegTypeShift;
inline constexpr uint32_t kTwoDimensionalBit = 1u << 25;
inline constexpr uint32_t kModifierFollowsBit = 1u << 22;
inline constexpr uint32_t kUsageFieldMask = 0x3FFF0000u;
inline constexpr int32_t kPatchRegisterType = 49;
inline constexpr int32_t kFirstPatchOutput = 6;
inline constexpr int32_t kLocationModeBase = 64;
inline constexpr int32_t kLocationModeExplicitBase = 128;

// Catalogue ids the declarations report.
enum DeclarationDiagnostic : int {
  kDiagBindableUnsupported = 3,
  kDiagBindableSampler = 4,
  kDiagUnexpectedQualifier = 12,
  kDiagTooManyBindables = 49,
  kDiagDeprecated = 55,
  kDiagConflictingTypes = 264,
  kDiagConflictingInitializers = 265,
  kDiagArrayBufferType = 395,
};

// IL usage of a built-in code; every unlisted code (and 0) is generic.
int32_t BuiltInUsage(int32_t code);
// True for the three clip-distance codes of the pre-fragment stages.
bool IsClipDistanceCode(int32_t code);

int32_t RegisterMapLookup(const RegisterMap& map, int32_t key);
// map[key + i] = value + i for i < count; with checkPresent and key present,
// nothing is inserted and the answer is false.
bool RegisterMapInsertRange(RegisterMap& map, int32_t key, int32_t value, int32_t count, bool checkPresent);
// First register where count registers fit between the mapped values at or
// above base (below the smallest value only when there is one value).
int32_t FindFreeRegisterRun(const RegisterMap& map, int32_t count, int32_t base);
// -1 for an empty map, else the larger of floor and every value.
int32_t MaxMappedRegister(const RegisterMap& map, int32_t floor);
// dclarray over first .. first + count - 1; nothing for counts 0 and 1.
void EmitRegisterArrayDecl(int32_t first, uint32_t count, std::vector<uint32_t>& tokens, int32_t regType);

// Splits "block.member" (or "block[i].member") at the first "."; only a
// "[" before the "." ends the block name. Without a "." the block is empty.
void SplitInterfaceName(const std::string& full, std::string& block, std::string& member);

// Registers an interface symbol occupies (0 for three-dimensional arrays).
int32_t SymbolRegisterCount(const GLSymbol& symbol);

// Interpolation class of a declaration's storage and interpolation
// qualifiers (0 none, 1 smooth, 2 flat, 3 noperspective); stores 1 through
// defaulted when the class did not come from a qualifier.
int32_t GetInterpolationMode(int32_t qualifier, int32_t interpolation, int32_t* defaulted);
// IL interpolation mode (bits 21-23 of dcl_input) of a class.
int32_t GetInputInterpolationMode(int32_t interpolationClass, int32_t basicKind, bool perSample);

// Fixed output numbers of a block's built-in members into map.
void MapBuiltInOutputSemantics(RegisterMap& map, const GLStructSymbol& block);
// Semantic slot of a built-in output code; -1 for codes without one.
int32_t BuiltInOutputSlot(int32_t code);

}  // namespace orv::SCL
