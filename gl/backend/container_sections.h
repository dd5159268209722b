// The compiled-shader container of one stage: which sections each stage
// writes, in which order, and what goes into them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "analysis/container/container_writer.h"
#include "gl/backend/backend_records.h"

namespace orv::backend {

enum class ContainerStage : uint32_t { kFragment = 0, kVertex = 1, kGeometry = 2, kHull = 4, kDomain = 5, kCompute = 6 };

// Everything a stage's container is made from; the pointers are borrowed.
struct StageContainerContent {
  std::span<const uint8_t> code;  // ".text"
  std::span<const InterfaceInputRecord> inputs;
  std::span<const InterfaceOutputRecord> outputs;
  std::span<const ConstantRecord> constants;
  std::span<const LoopConstantRecord> loopConstants;
  const HwShaderInfo* info = nullptr;  // required
  std::span<const BeiSymbolRecord> symbols;
  std::span<const ScalarConstantRecord> scalarConstants;
  std::span<const uint32_t> unpatchedIl;
  std::span<const uint32_t> patchedIl;
  // Vertex only.
  const SoftVapIl* softVapIl = nullptr;  // null: an empty record
  std::span<const InterfaceInputRecord> s2hMap;
  std::span<const uint8_t> passThruCode;
};

// Serialises the stage's container; the image's bytes belong to the caller
// (os::MemFree). `family` becomes the ELF machine field.
ContainerImage WriteStageContainer(ContainerStage stage, uint32_t family, const StageContainerContent& content);

// The function-table map in the info record's extra words: with interface
// pointers, one word per table id up to the largest, -1 where no table is
// recorded, else the body number; without, no extra words.
void FillExtraInfoWords(HwShaderInfo& info, int32_t interfacePointerCount,
                        const std::map<uint32_t, uint32_t>& functionTables);

// Deep copy of the hardware information (word 99 stays the target's). The
// target's earlier blocks and extra words are freed when replaced; only
// what the source really holds is copied.
void CopyHwShaderInfo(HwShaderInfo& target, const HwShaderInfo& source);

}  // namespace orv::backend
