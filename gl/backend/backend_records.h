// The back end's per-stage records: the symbol description of every uniform,
// sampler, input and output (BeiSymbol), its container form (BeiSymbolRecord),
// and the constant and interface records that become container sections.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/util/grow_array.h"

namespace orv::backend {

// Stage columns of the per-stage slot triples.
enum class StageColumn : uint32_t { kVertex = 0, kGeometry = 1, kFragment = 2, kHull = 3, kDomain = 4, kCompute = 5 };
inline constexpr uint32_t kStageColumnCount = 6;

// The column a result kind writes (kinds 0, 2, 8 and unknown ones: vertex).
StageColumn ColumnForResultKind(int32_t resultKind);

struct StageSlotTriple {
  int32_t binding;
  int32_t slot;
  int32_t size;
};
using StageSlots = std::array<StageSlotTriple, kStageColumnCount>;
constexpr StageSlots FilledSlots(int32_t binding) {
  StageSlots s{};
  for (auto& t : s) t = {binding, -1, 4};
  return s;
}

struct BeiSymbol {
  int32_t symbolClass = 25;
  int32_t dataType = 0;
  uint32_t usageCode = 2;
  StageSlots stageSlots = FilledSlots(-1);
  int32_t arraySize = 0;
  const char* name = nullptr;
  const char* secondName = nullptr;
  uint32_t indexedFlag = 0;
  uint32_t nameChoiceFlag = 0;
  uint32_t elementFlag = 0;
  uint32_t linkerWord = 0;
  uint32_t skipFlag = 0;
  int32_t totalSize = 0;
  const char* thirdString = nullptr;
  uint32_t auxWord3 = 0;
  uint32_t auxWord4 = 0;
  uint32_t nibbleA = 0, nibbleB = 0;  // flags bits 4-7 and 8-11
  uint32_t auxWord2 = 0;
  uint32_t wordCount = 0;
  const uint32_t* extraWords = nullptr;
  uint32_t flag12 = 0, flag13 = 0;
  uint32_t tripleA = 0, tripleB = 0;  // flags bits 14-16 and 17-19
  const char* fourthString = nullptr;

  // Class 25, type 0, usage 2, every triple {-1, -1, 4}.
  void Init() { *this = BeiSymbol{}; }
};

struct BeiSymbolRecord {
  int32_t symbolClass = 25;
  int32_t dataType = 0;
  uint32_t flags = 2;
  StageSlots stageSlots = FilledSlots(0);
  int32_t auxWord1 = 0;
  int32_t arraySize = 0;
  uint32_t auxWord2 = 0;
  uint32_t wordCount = 0;
  uint32_t auxWord3 = 0;
  uint32_t auxWord4 = 0;
  uint32_t reserved = 0;
  const uint32_t* extraWords = nullptr;
  const char* strings[4] = {};

  // Class 25, type 0, flags 2, every triple {0, -1, 4}, the rest 0 / null.
  void Init() { *this = BeiSymbolRecord{}; }
  // The 28 serialised words.
  std::array<uint32_t, 28> HeadWords() const;
};

// What the back end reads of one linker symbol (the linker owns the record).
struct LinkerSymbolInfo {
  // Linker order: vertex, geometry, fragment, tess evaluation, tess control, compute.
  struct Triple {
    int32_t location;
    int32_t reg;
    int32_t width;
  } stages[kStageColumnCount];
  const char* name = nullptr;
  const char* secondName = nullptr;
  uint32_t arrayFlag = 0;
  int32_t elementCount = 0;
  int32_t firstElement = 0;
  int32_t totalSize = 0;
  uint32_t indexedFlag = 0, elementFlag = 0, linkerWord = 0, skipFlag = 0;
  uint32_t auxWord3 = 0, auxWord4 = 0;
  const char* thirdString = nullptr;
  uint32_t nibbleA = 0, nibbleB = 0, auxWord2 = 0;
};

inline constexpr int32_t kBufferStride = 4096;

// Fills the symbol's triples and descriptive words (the caller set its class).
void BeiSymbolFromLinker(BeiSymbol& symbol, const LinkerSymbolInfo& linker, bool stageAbsent);

// The data type code of a base type and kind.
int32_t BeiSymbolTypeCode(int32_t baseType, int32_t kind);

// One 40-byte item of the program's extra symbol lists.
struct InterfaceItem {
  const char* name;
  int32_t baseType;
  int32_t kind;
  int32_t count;
  uint32_t word;
  uint8_t flagBytes[4];
  int32_t itemType;
  int32_t reg;
  const char* further[2];  // the symbol's third and fourth strings
};
void BeiSymbolFromInterfaceItem(const InterfaceItem& item, bool flatOutput, BeiSymbol& symbol);

void BeiSymbolRecordFrom(const BeiSymbol& symbol, BeiSymbolRecord& record, bool copySlots);

// Registers per element of a value data type (0-38); 1 for any other.
int32_t RegistersPerElement(int32_t dataType);

// ---- constant and interface records (container sections)
struct ConstantRecord {
  uint32_t kind = 1, index = 0, location = 0;
  std::array<uint32_t, 4> value{0, 0, 0, kOneFloatBits};
  WordRecord<7> Words() const { return {kind, index, location, value[0], value[1], value[2], value[3]}; }
};
struct ScalarConstantRecord {
  uint32_t kind = 1, index = 0, component = 4, location = 0, component2 = 4, value = 0;
  WordRecord<6> Words() const { return {kind, index, component, location, component2, value}; }
};
struct LoopConstantRecord {
  uint32_t kind = 1, index = 0, skipped = 0, location = 0;
  std::array<uint32_t, 4> value{0, 0, 0, kOneFloatBits};
  WordRecord<8> Words() const { return {kind, index, skipped, location, value[0], value[1], value[2], value[3]}; }
};
struct InterfaceInputRecord {
  uint32_t kind = 0, index = 0, location = 0;
  std::array<uint32_t, 4> swizzle{0, 1, 2, 3};
  WordRecord<7> Words() const { return {kind, index, location, swizzle[0], swizzle[1], swizzle[2], swizzle[3]}; }
};
struct InterfaceOutputRecord {
  uint32_t kind = 0, index = 0, location = 0, extra = 0;
  const char* name = nullptr;
};

}  // namespace orv::backend
