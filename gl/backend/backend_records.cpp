/*
 * Converts symbol descriptions in steps towards the container: a linker symbol or an interface
 * item fills a BeiSymbol, BeiSymbolRecordFrom packs that into a BeiSymbolRecord, and HeadWords
 * flattens the record into words. Both fillers set just part of a BeiSymbol, so the rest must
 * already hold its defaults, and the linker path reads the class before anything else. Names and
 * extra words travel as bare pointers, so what they point to must outlive the records.
 */
#include "gl/backend/backend_records.h"

namespace orv::backend {

StageColumn ColumnForResultKind(int32_t resultKind) {
  switch (resultKind) {
    case 3: return StageColumn::kGeometry;
    case 1: case 4: case 9: case 11: return StageColumn::kFragment;
    case 5: return StageColumn::kHull;
    case 6: return StageColumn::kDomain;
    case 7: return StageColumn::kCompute;
    default: return StageColumn::kVertex;
  }
}

// Signed fields are cast, so a binding or slot of -1 is stored as 0xFFFFFFFF.
std::array<uint32_t, 28> BeiSymbolRecord::HeadWords() const {
  std::array<uint32_t, 28> w{};
  w[0] = static_cast<uint32_t>(symbolClass);
  w[1] = static_cast<uint32_t>(dataType);
  w[2] = flags;
  // Column i takes words 3 + 3i to 5 + 3i: the fragment column (2) fills 9 to 11, and the last
  // column ends at 20, just before the fixed words resume at 21.
  for (uint32_t i = 0; i < kStageColumnCount; ++i) {
    w[3 + 3 * i] = static_cast<uint32_t>(stageSlots[i].binding);
    w[4 + 3 * i] = static_cast<uint32_t>(stageSlots[i].slot);
    w[5 + 3 * i] = static_cast<uint32_t>(stageSlots[i].size);
  }
  w[21] = static_cast<uint32_t>(auxWord1);
  w[22] = static_cast<uint32_t>(arraySize);
  w[23] = auxWord2;
  w[24] = wordCount;
  w[25] = auxWord3;
  w[26] = auxWord4;
  w[27] = 0;
  return w;
}

void BeiSymbolFromLinker(BeiSymbol& symbol, const LinkerSymbolInfo& linker, bool stageAbsent) {
  // The linker keeps tessellation evaluation before control; our columns are hull, domain.
  static constexpr uint32_t kLinkerColumn[kStageColumnCount] = {0, 1, 2, 4, 3, 5};
  const int32_t k = symbol.symbolClass;
  for (uint32_t s = 0; s < kStageColumnCount; ++s) {
    const LinkerSymbolInfo::Triple& t = linker.stages[kLinkerColumn[s]];
    StageSlotTriple& out = symbol.stageSlots[s];
    const int32_t r = t.reg;
    // Class 1 packs two numbers into one register: 8197 = 2 * 4096 + 5 gives binding 5 and slot 2.
    if (stageAbsent) out.binding = -2;
    else out.binding = (k == 1 && r != -1) ? r % kBufferStride : r;
    if (k == 1) out.slot = r / kBufferStride;
    else if (k == 0) out.slot = r == -1 ? -1 : 0;
    else if (k == 2) out.slot = t.location;
    else out.slot = 0;
    // Needed because -1 / 4096 truncates to 0, which would look like a real slot. Class 0 is left
    // out: its slot stays -1 or 0 even when the stage is absent.
    if (k != 0 && (stageAbsent || r == -1)) out.slot = stageAbsent ? -2 : -1;
    // Widths outside 1 to 3 are stored as 0, so a width of 4 becomes 0.
    out.size = (t.width >= 1 && t.width <= 3) ? t.width : 0;
  }
  symbol.name = linker.name;
  symbol.secondName = linker.secondName;
  symbol.nameChoiceFlag = linker.arrayFlag != 0 ? 1 : 0;
  // Counts the elements from firstElement on. With 8 elements, first 2 and a total of 32, the size
  // is 6 and the total below becomes 6 * (32 / 8) = 24.
  symbol.arraySize = linker.elementCount - linker.firstElement;
  // An element count of 0 has no per-element size: keep the total as it is.
  if (linker.arrayFlag != 0 && linker.elementCount > 0)
    symbol.totalSize = symbol.arraySize * (linker.totalSize / linker.elementCount);
  else
    symbol.totalSize = linker.totalSize;
  symbol.indexedFlag = linker.indexedFlag;
  symbol.elementFlag = linker.elementFlag;
  symbol.linkerWord = linker.linkerWord;
  symbol.skipFlag = linker.skipFlag;
  symbol.thirdString = linker.thirdString;
  symbol.auxWord3 = linker.auxWord3;
  symbol.nibbleA = linker.nibbleA;
  symbol.nibbleB = linker.nibbleB;
  symbol.auxWord2 = linker.auxWord2;
}

int32_t BeiSymbolTypeCode(int32_t baseType, int32_t kind) {
  struct Row {
    int32_t kind1, kind3, kind4, other;
  };
  static constexpr Row kScalarRows[4] = {{5, 3, 2, 4}, {6, 18, 15, 9}, {7, 19, 16, 10}, {8, 20, 17, 11}};
  // Matrix rows 4-12: kind 1 gives the code, any other kind the code minus 9.
  static constexpr int32_t kMatrixKind1[9] = {30, 34, 38, 31, 32, 33, 35, 36, 37};
  // Kinds 1, 3 and 4 have columns of their own and other kinds share the last: base type 1 gives
  // 6, 18, 15 or 9.
  if (baseType >= 0 && baseType < 4) {
    const Row& r = kScalarRows[baseType];
    return kind == 1 ? r.kind1 : kind == 3 ? r.kind3 : kind == 4 ? r.kind4 : r.other;
  }
  // The table is needed because the codes do not rise with the base type: 5 gives 34, or 25 for
  // kinds other than 1, while 7 gives 31 or 22.
  if (baseType >= 4 && baseType <= 12) {
    const int32_t code = kMatrixKind1[baseType - 4];
    return kind == 1 ? code : code - 9;
  }
  if (baseType == 95) return 116;
  if (baseType == 96) return 117;
  return 11;
}

void BeiSymbolFromInterfaceItem(const InterfaceItem& item, bool flatOutput, BeiSymbol& symbol) {
  // Flag byte 2 wins over byte 3, and either one overrides the base type.
  symbol.dataType = item.flagBytes[2] ? 116 : item.flagBytes[3] ? 117 : BeiSymbolTypeCode(item.baseType, item.kind);
  symbol.usageCode = 2;
  symbol.flag12 = item.flagBytes[0] != 0;
  symbol.flag13 = item.flagBytes[1] != 0;
  const int32_t t = item.itemType;
  // One item type sets two separate fields: type 7 gives tripleA 1 and tripleB 2, type 2 gives 0
  // and 1.
  symbol.tripleA = (t == 4 || t == 7) ? 1 : (t == 5 || t == 8) ? 2 : 0;
  symbol.tripleB = t == 2 ? 1 : (t == 6 || t == 7 || t == 8) ? 2 : 0;
  symbol.stageSlots[static_cast<uint32_t>(StageColumn::kVertex)].binding = item.reg;
  if (flatOutput) symbol.stageSlots[static_cast<uint32_t>(StageColumn::kFragment)].binding = item.reg;
  symbol.name = item.name;
  symbol.arraySize = item.count;
  symbol.totalSize = item.count;
  symbol.thirdString = item.further[0];
  symbol.fourthString = item.further[1];
}

// Without copySlots, flag bits 4-11, auxWord2, wordCount and extraWords keep what the record
// already held, so a reused record needs Init first.
void BeiSymbolRecordFrom(const BeiSymbol& symbol, BeiSymbolRecord& record, bool copySlots) {
  if (copySlots) {
    for (uint32_t i = 0; i < kStageColumnCount; ++i) record.stageSlots[i].slot = symbol.stageSlots[i].slot;
    // Clears the two nibbles before setting them, leaving the other flags alone: nibbleA 3 and
    // nibbleB 5 give 0x530.
    record.flags = (record.flags & ~0xff0u) | ((symbol.nibbleA & 0xf) << 4) | ((symbol.nibbleB & 0xf) << 8);
    record.auxWord2 = symbol.auxWord2;
    record.wordCount = symbol.wordCount;
    record.extraWords = symbol.extraWords;
  } else {
    for (auto& t : record.stageSlots) t.slot = -1;
  }
  record.symbolClass = symbol.symbolClass;
  record.dataType = symbol.dataType;
  record.flags = (record.flags & ~0xfu) | (symbol.usageCode & 0xf);
  for (uint32_t i = 0; i < kStageColumnCount; ++i) {
    record.stageSlots[i].binding = symbol.stageSlots[i].binding;
    record.stageSlots[i].size = symbol.stageSlots[i].size;
  }
  record.auxWord1 = symbol.totalSize;
  record.arraySize = symbol.arraySize;
  record.auxWord3 = symbol.auxWord3;
  record.auxWord4 = symbol.auxWord4;
  record.strings[0] = symbol.name;
  record.strings[1] = symbol.secondName;
  record.strings[2] = symbol.thirdString;
  record.strings[3] = symbol.fourthString;
  // Each value is masked to its field so that it cannot spill into its neighbour. With flag12 1,
  // flag13 0 and both triples 2, the bits are 0x1000 + 0x8000 + 0x40000 = 0x49000.
  record.flags = (record.flags & ~0xff000u) | ((symbol.flag12 & 1) << 12) | ((symbol.flag13 & 1) << 13) |
                 ((symbol.tripleA & 7) << 14) | ((symbol.tripleB & 7) << 17);
}

int32_t RegistersPerElement(int32_t dataType) {
  static constexpr uint8_t kRegisters[39] = {
      1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0-19
      1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 2, 4, 4, 3, 6, 6, 4, 8, 8};    // 20-38
  // The range check keeps codes such as 116 and 117 from BeiSymbolTypeCode out of the table.
  return dataType >= 0 && dataType < 39 ? kRegisters[dataType] : 1;
}

}  // namespace orv::backend
