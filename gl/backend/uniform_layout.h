// The uniform, constant and symbol layout of a stage: linked uniforms become
// BeiSymbols and, for built-in state and initialised uniforms, literal
// declarations; samplers become symbols and per-unit tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gl/backend/backend_records.h"
#include "gl/backend/il_program_info.h"
#include "gl/backend/literal_declaration.h"

namespace orv::backend {

// The sampler base is at most the global resource count.
inline constexpr int64_t kGlobalSamplerBase = 16;

// Data type code of a GL value type; nullopt for a type with no code here.
std::optional<int32_t> DataTypeForGlType(uint32_t glType);

struct SamplerCode {
  int32_t code;
  int32_t dimension;  // -1: none (kept in the second unit table)
};
std::optional<SamplerCode> SamplerCodeForGlType(uint32_t glType);

// One row of the built-in state table.
struct BuiltinStateRow {
  int32_t block;
  int32_t offset;
  int32_t element;
  int32_t registers;
};
std::optional<BuiltinStateRow> FindBuiltinState(std::string_view name);
std::size_t BuiltinStateRowCount();

// Base and stride of each state block, from the back-end context.
struct StateBlockLayout {
  int32_t base;
  int32_t stride;
};
using StateLayoutFn = StateBlockLayout (*)(int32_t block);

// What the layout reads of one linked uniform (the linker owns the record).
// Each stage's place is a triple {buffer, register, type word}: the type word
// is the component the value starts at (state members share a register).
struct LinkedUniform {
  const char* name = nullptr;
  const char* baseName = nullptr;  // an array element's name without its subscript
  uint32_t glType = 0;
  int32_t arraySize = 1;           // elements the linker reports
  int32_t elementIndex = 0;        // an array element's number
  bool arrayElement = false;
  bool dynamicallyIndexed = false;
  int32_t byteSize = 0;            // all reported elements
  std::array<int32_t, kStageColumnCount> buffers{-1, -1, -1, -1, -1, -1};    // per column
  std::array<int32_t, kStageColumnCount> registers{-1, -1, -1, -1, -1, -1};  // per column
  std::array<int32_t, kStageColumnCount> typeWords{};  // per-stage component type word
  int32_t sourceIndex = 0;
  const char* blockName = nullptr;
  bool member = false;
  int32_t doubling = 0;
  bool builtin = false;
  bool specialKind = false;
  std::span<const uint32_t> initialValues;  // float bits, or bool/int values
};

// Lays the linked uniforms out for one stage column.
void BuildStageSymbols(std::span<const LinkedUniform> uniforms, StageColumn column, StateLayoutFn stateLayout,
                       ILProgramInfo* info, std::vector<LiteralDeclaration>& literals, std::vector<BeiSymbol>& symbols);

// "__ZEV_WinCoordBias" (21), "__ZEV_DfdyBias" (24) or an unnamed class-0 symbol.
void AddInternalConstantSymbol(int32_t kind, int32_t value, std::vector<BeiSymbol>& symbols);

// Per-unit sampler tables of the stage's result.
struct SamplerTables {
  static constexpr uint32_t kUnits = 32;
  std::array<int32_t, kUnits> dimension{};
  uint32_t usedMask = 0, shadowMask = 0;
  std::array<int32_t, kUnits> secondTable{};
  uint32_t secondMask = 0;
};
struct LinkedSampler {
  const char* name = nullptr;
  uint32_t glType = 0;
  bool shadow = false;
  std::array<int32_t, kStageColumnCount> units{-1, -1, -1, -1, -1, -1};
};
// Units outside the tables are not recorded (the symbol still is).
void AddSamplerSymbols(std::span<const LinkedSampler> samplers, StageColumn column, SamplerTables& tables,
                       std::vector<BeiSymbol>& symbols);

// Per-image tables of the stage's result: dimension and format codes by
// image index, and the mask of the indexes used.
struct ImageTables {
  static constexpr uint32_t kImages = 32;
  std::array<int32_t, kImages> dimension{};
  std::array<int32_t, kImages> format{};
  uint32_t mask = 0;
};
struct LinkedImage {
  const char* name = nullptr;
  uint32_t glType = 0;     // 0x904C-0x906C
  uint32_t glFormat = 0;   // the layout's internal-format number, 0 none
  int32_t index = -1;      // the image's unit
  std::array<int32_t, kStageColumnCount> bindings{-1, -1, -1, -1, -1, -1};  // per column
};
// A block of the program's per-stage block list.
struct LinkedBlock {
  const char* name = nullptr;
  int32_t arraySize = 0;
  const char* secondName = nullptr;
  int32_t binding = -1;
  bool firstFlag = false;   // class 69
  bool secondFlag = false;  // class 70
  std::span<const uint32_t> words;
};
// One symbol per block: class 69 or 70 (the first flag wins), data type 2,
// the block's binding in the vertex, geometry, fragment, hull and domain
// columns, its words attached.
void BuildGenerationSymbols(std::span<const LinkedBlock> blocks, std::vector<BeiSymbol>& symbols);

// Dimension code of an image type; nullopt outside the 33 image types.
std::optional<int32_t> ImageDimensionCode(uint32_t glType);
// Format code of an internal-format number; 0 for any other.
int32_t ImageFormatCode(uint32_t glFormat);
// Indexes outside the tables are not recorded (the symbol still is); a
// type that is not an image gives no symbol.
void AddImageSymbols(std::span<const LinkedImage> images, ImageTables& tables, std::vector<BeiSymbol>& symbols);

}  // namespace orv::backend

namespace orv::backend {
// Sets -1 as the column's binding of every sampler (types 39-46) none of
// whose units is in `usedMask`, unless the linker asked to keep it (its
// linker word). Arrays of one second name count as one range.
void PruneUnusedSamplers(std::vector<BeiSymbol>& symbols, std::span<const uint32_t> usedMask, StageColumn column);
}  // namespace orv::backend
