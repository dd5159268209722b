// The stage interface records: what a stage reads (InterfaceInputRecord) and
// writes (InterfaceOutputRecord), from the IL program information, the
// linked program's lists and the hardware compiler's output list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gl/backend/backend_records.h"
#include "gl/backend/il_program_info.h"

namespace orv::backend {

inline constexpr uint32_t kGlobalResourceCount = 16;

// Input kinds.
namespace inputkind {
inline constexpr uint32_t kAttribute = 0, kColor = 1, kTexCoord = 3, kResource = 4, kResourceSecond = 5,
                          kSymbolSlot = 6, kNamedResource = 7;
}
// Output kinds.
namespace outputkind {
inline constexpr uint32_t kPosition = 0, kPointSize = 1, kColor = 2, kSecondaryColor = 3, kGeneric = 4, kDepth = 5,
                          kClipDistance = 6, kPrimitiveId = 7, kRenderTargetIndex = 8, kViewportIndex = 9,
                          kStencil = 10, kMask = 12, kUsage25 = 13;
}

// IL usages of declarations and hardware outputs.
namespace ilusage {
inline constexpr uint32_t kPosition = 0, kPointSize = 1, kColor = 2, kBackColor = 3, kFog = 4, kPrimCoord = 5,
                          kGeneric = 6, kClipDistance = 7, kCullDistance = 8, kPrimitiveId = 9,
                          kRenderTargetArrayIndex = 17, kViewportArrayIndex = 18, kUsage25 = 25;
}

// ---- fallback lists (the hardware compile failed)
// One kind-0 record per attribute-map entry up to the first -1.
void BuildVertexInputRecords(std::span<const int32_t> attributeMap, std::vector<InterfaceInputRecord>& inputs);
void BuildFragmentInputRecords(const ILProgramInfo& info, std::vector<InterfaceInputRecord>& inputs);
// Vertex, geometry, hull and domain: position always, then what the IL writes.
void BuildOutputRecords(const ILProgramInfo& info, std::vector<InterfaceOutputRecord>& outputs);

// Fragment outputs: colour targets from the compile record's per-target
// states, then depth, stencil and mask.
void BuildFragmentOutputRecords(const ILProgramInfo& info, std::span<const int32_t> targetStates,
                                std::vector<InterfaceOutputRecord>& outputs);

// ---- semantic maps (the hardware compile succeeded)
struct InputDeclaration {
  uint8_t usage;
  uint8_t index;
  uint8_t inputNumber;
};

// Vertex: the list resized to the declaration count, each declaration's
// record at its input number (declarations past the list are dropped).
void BuildVertexSemanticInputs(std::span<const InputDeclaration> declarations, std::span<const int32_t> attributeMap,
                               std::vector<InterfaceInputRecord>& inputs);

// Fragment IL input declarations; usages with no input kind are skipped.
struct FragmentInputContext {
  int32_t pointCoordInput = -1;
  std::span<const int32_t> texCoordList;  // the program's texture-coordinate list
  uint32_t twoComponentMask = 0;
};
void BuildFragmentSemanticInputs(std::span<const InputDeclaration> declarations, const FragmentInputContext& context,
                                 std::vector<InterfaceInputRecord>& inputs, std::vector<int32_t>& texCoordMap,
                                 uint32_t& usedGenericMask);

// Resource inputs of every stage: resources named by the linked list (their
// unit for this stage) first, then the other used ones.
// `usedResources` holds one bit per slot; `dimensions[s]` is slot s's dimension.
inline constexpr int32_t kBufferDimension = 8;
void BuildResourceInputs(std::span<const int32_t> linkedUnits, std::span<const uint32_t> usedResources,
                         std::span<const int32_t> dimensions, std::vector<InterfaceInputRecord>& inputs);

// Symbol-slot inputs: one per symbol with a slot in the column; slot 0 for
// the driver constants when the patcher placed them and no symbol took it.
void AddSymbolSlotInputs(std::span<const BeiSymbol> symbols, StageColumn column, bool driverConstantsPlaced,
                         std::vector<InterfaceInputRecord>& inputs);

// ---- outputs from the hardware compiler's output list
struct HardwareOutput {
  uint8_t usage;
  uint8_t index;
};
struct LinkedVarying {
  const char* name;
  uint32_t extra;
  int32_t index;
  int32_t linkKind;
  int32_t componentCount;
};
// Usages with no output kind are skipped.
void BuildStreamOutputRecords(std::span<const HardwareOutput> hardwareOutputs, std::span<const LinkedVarying> varyings,
                              bool newestGeneration, std::vector<InterfaceOutputRecord>& outputs);

}  // namespace orv::backend
