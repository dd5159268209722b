/*
 * Translates what is known about a stage into flat lists of input and output records. One set of
 * builders reads the flags of ILProgramInfo and the attribute map, another walks declarations or
 * hardware outputs and switches on their usage, and two more add inputs for resources and symbol
 * slots. The builders append to the caller's list, except BuildVertexSemanticInputs, which resizes
 * it and writes by position. Nothing is kept between calls, so the order of records follows the
 * order of calls and of the loops inside them.
 */
#include "gl/backend/stage_records.h"

#include <algorithm>

namespace orv::backend {

namespace {
// The record's last four numbers are 0, 1, 2, 3 unless a caller replaces the final two, as the
// generic fragment inputs do.
InterfaceInputRecord In(uint32_t kind, uint32_t index, uint32_t location, uint32_t s2 = 2, uint32_t s3 = 3) {
  return {kind, index, location, {0, 1, s2, s3}};
}
InterfaceOutputRecord Out(uint32_t kind, uint32_t index, uint32_t location, uint32_t extra = 0,
                          const char* name = nullptr) {
  return {kind, index, location, extra, name};
}
// The range test comes first because shifting a 32-bit value by 32 or more is undefined.
bool Bit(uint32_t mask, uint32_t i) { return i < 32 && ((mask >> i) & 1u); }
}  // namespace

// The index comes from the map and the location is the entry's position. A map of {3, 0, -1, 5}
// gives index 3 at location 0 and index 0 at location 1; the 5 is never reached.
void BuildVertexInputRecords(std::span<const int32_t> attributeMap, std::vector<InterfaceInputRecord>& inputs) {
  for (std::size_t i = 0; i < attributeMap.size() && attributeMap[i] != -1; ++i)
    inputs.push_back(In(inputkind::kAttribute, static_cast<uint32_t>(attributeMap[i]), static_cast<uint32_t>(i)));
}

void BuildFragmentInputRecords(const ILProgramInfo& info, std::vector<InterfaceInputRecord>& inputs) {
  // Primary colour, secondary colour and fog share one kind and are told apart by index 0, 1 and
  // 2.
  if (info.usesPrimaryColor) inputs.push_back(In(inputkind::kColor, 0, 0));
  if (info.usesSecondaryColor) inputs.push_back(In(inputkind::kColor, 1, 0));
  if (info.usesFog) inputs.push_back(In(inputkind::kColor, 2, 0));
  for (uint32_t i = 0; i < info.usesTexCoord.size(); ++i)
    if (info.usesTexCoord[i]) inputs.push_back(In(inputkind::kTexCoord, i, 0));
  for (uint32_t i = 0; i < kGlobalResourceCount; ++i)
    if (Bit(info.unnormalizedSamplers, i)) inputs.push_back(In(inputkind::kResource, i, i));
}

void BuildOutputRecords(const ILProgramInfo& info, std::vector<InterfaceOutputRecord>& outputs) {
  outputs.push_back(Out(outputkind::kPosition, 0, 0));
  if (info.spriteWritten) outputs.push_back(Out(outputkind::kPointSize, 0, 0));
  if (info.primaryColorOut0) outputs.push_back(Out(outputkind::kColor, 0, 0));
  if (info.secondaryColorOut0) outputs.push_back(Out(outputkind::kSecondaryColor, 0, 0));
  if (info.primaryColorOut1) outputs.push_back(Out(outputkind::kColor, 1, 1));
  if (info.secondaryColorOut1) outputs.push_back(Out(outputkind::kSecondaryColor, 1, 1));
  for (uint32_t i = 0; i < kGlobalResourceCount; ++i)
    if (Bit(info.unnormalizedSamplers, i)) outputs.push_back(Out(outputkind::kGeneric, i, i));
}

void BuildFragmentOutputRecords(const ILProgramInfo& info, std::span<const int32_t> targetStates,
                                std::vector<InterfaceOutputRecord>& outputs) {
  // Bounded by the shorter of the two lists, since both are read with the same index.
  const std::size_t targets = std::min<std::size_t>(targetStates.size(), info.colorTargetWritten.size());
  for (uint32_t i = 0; i < targets; ++i) {
    const int32_t state = targetStates[i];
    // State 1 forces a record, state 0 suppresses it, and any other state leaves the choice to
    // whether the IL writes the target. States {1, 0, 2} with written flags {0, 1, 1} give records
    // for targets 0 and 2.
    if (state == 1 || (state != 0 && info.colorTargetWritten[i])) outputs.push_back(Out(outputkind::kColor, i, i));
  }
  if (info.depthWritten == 1) outputs.push_back(Out(outputkind::kDepth, 0, 0));
  if (info.stencilWritten == 1) outputs.push_back(Out(outputkind::kStencil, 0, 0));
  if (info.maskWritten == 1) outputs.push_back(Out(outputkind::kMask, 0, 0));
}

void BuildVertexSemanticInputs(std::span<const InputDeclaration> declarations, std::span<const int32_t> attributeMap,
                               std::vector<InterfaceInputRecord>& inputs) {
  // The size is the number of declarations, while the position written is the input number. With
  // two declarations numbered 1 and 0, the second fills the first record; one numbered 2 would be
  // dropped.
  inputs.resize(declarations.size());
  for (const InputDeclaration& d : declarations) {
    // The input number comes from the compiler: a number past the list has no record to fill.
    if (d.index >= attributeMap.size() || d.inputNumber >= inputs.size()) continue;
    inputs[d.inputNumber] = In(inputkind::kAttribute, static_cast<uint32_t>(attributeMap[d.index]), d.inputNumber);
  }
}

void BuildFragmentSemanticInputs(std::span<const InputDeclaration> declarations, const FragmentInputContext& context,
                                 std::vector<InterfaceInputRecord>& inputs, std::vector<int32_t>& texCoordMap,
                                 uint32_t& usedGenericMask) {
  for (const InputDeclaration& d : declarations) {
    switch (d.usage) {
      case ilusage::kPosition:
      case ilusage::kPrimCoord:
      case ilusage::kClipDistance:
      case ilusage::kPrimitiveId:
      case ilusage::kUsage25:
        inputs.push_back(In(inputkind::kTexCoord, d.index, 0));
        break;
      case ilusage::kColor:
      case ilusage::kFog:
        inputs.push_back(In(inputkind::kColor, d.index, 0));
        break;
      case ilusage::kGeneric: {
        // New entries start at -1, meaning no texture coordinate is mapped. The 8-bit index keeps
        // the map to at most 256 entries.
        if (texCoordMap.size() <= d.index) texCoordMap.resize(d.index + 1u, -1);
        uint32_t s2 = 4, s3 = 5;
        // The default pointCoordInput of -1 matches no index. A match maps the input to itself and
        // keeps 4 and 5 as the final two numbers.
        if (d.index == context.pointCoordInput) {
          texCoordMap[d.index] = d.index;
        } else {
          const auto found = std::find(context.texCoordList.begin(), context.texCoordList.end(), int32_t{d.index});
          // The map holds the position in the list, not the value: with a list of {5, 2}, index 2
          // maps to 1. An index missing from the list leaves its entry as it was.
          if (found != context.texCoordList.end())
            texCoordMap[d.index] = static_cast<int32_t>(found - context.texCoordList.begin());
          // A two-component input ends in 3, 3 and any other in 2, 3.
          s2 = Bit(context.twoComponentMask, d.index) ? 3 : 2;
          s3 = 3;
        }
        inputs.push_back(In(inputkind::kTexCoord, d.index, 0, s2, s3));
        // The mask has 32 bits, so a higher index still gets its record but is not marked here.
        if (d.index < 32) usedGenericMask |= 1u << d.index;
        break;
      }
      default:
        // No input kind: nothing to describe (there may be no earlier record to repeat).
        break;
    }
  }
}

void BuildResourceInputs(std::span<const int32_t> linkedUnits, std::span<const uint32_t> usedResources,
                         std::span<const int32_t> dimensions, std::vector<InterfaceInputRecord>& inputs) {
  const std::size_t bits = usedResources.size() * 32;
  // Slot s is bit s % 32 of word s / 32, so slot 37 is bit 5 of word 1. A slot past the last word
  // counts as unused.
  auto used = [&](std::size_t s) { return s < bits && ((usedResources[s / 32] >> (s % 32)) & 1u); };
  std::vector<bool> marked(bits, false);
  for (int32_t unit : linkedUnits) {
    // The sign is tested before the cast, which would turn -1 into a huge slot number.
    if (unit < 0 || !used(static_cast<std::size_t>(unit))) continue;
    const uint32_t s = static_cast<uint32_t>(unit);
    inputs.push_back(In(inputkind::kNamedResource, s, s));
    inputs.push_back(In(inputkind::kResourceSecond, s, s));
    // Marking keeps the second loop from describing the slot again. With slots 0 and 2 used and
    // unit 2 linked, slot 2 gets its two records first, then slot 0 follows as a plain resource.
    marked[s] = true;
  }
  for (uint32_t s = 0; s < bits; ++s) {
    if (!used(s) || marked[s]) continue;
    inputs.push_back(In(inputkind::kResource, s, s));
    // A buffer gets a second record for the same slot; a slot beyond the dimension list is treated
    // as not a buffer.
    if (s < dimensions.size() && dimensions[s] == kBufferDimension) inputs.push_back(In(inputkind::kResourceSecond, s, s));
  }
}

void AddSymbolSlotInputs(std::span<const BeiSymbol> symbols, StageColumn column, bool driverConstantsPlaced,
                         std::vector<InterfaceInputRecord>& inputs) {
  const uint32_t c = static_cast<uint32_t>(column);
  bool slotZeroTaken = false;
  for (const BeiSymbol& s : symbols) {
    const int32_t slot = s.stageSlots[c].slot;
    if (slot < 0 || s.skipFlag) continue;
    inputs.push_back(In(inputkind::kSymbolSlot, static_cast<uint32_t>(slot), static_cast<uint32_t>(slot)));
    // Only symbols that produced a record count, so a skipped symbol in slot 0 still leaves that
    // slot to the driver constants.
    slotZeroTaken |= slot == 0;
  }
  if (driverConstantsPlaced && !slotZeroTaken) inputs.push_back(In(inputkind::kSymbolSlot, 0, 0));
}

void BuildStreamOutputRecords(std::span<const HardwareOutput> hardwareOutputs, std::span<const LinkedVarying> varyings,
                              bool newestGeneration, std::vector<InterfaceOutputRecord>& outputs) {
  auto firstOfKind = [&](int32_t linkKind) -> const LinkedVarying* {
    for (const LinkedVarying& v : varyings)
      if (v.linkKind == linkKind) return &v;
    return nullptr;
  };
  auto named = [](uint32_t kind, uint32_t index, uint32_t location, const LinkedVarying* v) {
    // Without a linked varying the record is still made, with extra 0 and no name.
    return Out(kind, index, location, v ? v->extra : 0, v ? v->name : nullptr);
  };
  for (const HardwareOutput& h : hardwareOutputs) {
    switch (h.usage) {
      case ilusage::kPosition:
        outputs.push_back(named(outputkind::kPosition, 0, 0, firstOfKind(0)));
        break;
      case ilusage::kPointSize:
        outputs.push_back(named(outputkind::kPointSize, 0, 0, firstOfKind(1)));
        break;
      case ilusage::kGeneric: {
        // With matches A, B and C in list order, the three records carry A, A and B.
        const LinkedVarying* previous = nullptr;
        bool first = true;
        for (const LinkedVarying& v : varyings) {
          if (v.linkKind != 6 || v.index != h.index) continue;
          // Each further match adds a record carrying the match before it.
          outputs.push_back(named(outputkind::kGeneric, h.index, 0, first ? &v : previous));
          previous = &v;
          first = false;
        }
        // A hardware output that no varying matches still gets one unnamed record.
        if (first) outputs.push_back(Out(outputkind::kGeneric, h.index, 0));
        break;
      }
      case ilusage::kClipDistance:
        outputs.push_back(named(outputkind::kClipDistance, h.index, h.index, firstOfKind(7)));
        break;
      case ilusage::kPrimitiveId:
        // On the newest generation the index is fixed at 0, while the location keeps the hardware
        // index.
        outputs.push_back(Out(outputkind::kPrimitiveId, newestGeneration ? 0 : h.index, h.index));
        break;
      case ilusage::kRenderTargetArrayIndex:
        outputs.push_back(Out(outputkind::kRenderTargetIndex, 0, 0));
        break;
      case ilusage::kViewportArrayIndex:
        outputs.push_back(Out(outputkind::kViewportIndex, 0, 0));
        break;
      case ilusage::kUsage25:
        if (newestGeneration) outputs.push_back(Out(outputkind::kUsage25, h.index, h.index));
        break;
      default:
        // No output kind: skipped rather than repeating a record that may not exist.
        break;
    }
  }
  // This pass ignores the hardware list, so a varying already matched above gets a further generic
  // record here, now with its own index as location instead of 0.
  for (const LinkedVarying& v : varyings)
    if (v.componentCount > 0) {
      const uint32_t i = static_cast<uint32_t>(v.index);
      outputs.push_back(Out(outputkind::kGeneric, i, i, v.extra, v.name));
    }
}

}  // namespace orv::backend
