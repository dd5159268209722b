/*
 * Serialises one compiled stage into a flat byte record. A Body collects the little-endian words,
 * raw tables and names in call order, and Finish copies them behind a marker and the total size
 * into a heap block. Both writers lay out the fixed words and a table first, then the symbol and
 * loop-constant counts, the code, the symbols and the loop constants. The record holds no offsets,
 * so the order of the writes is the format, and moving one shifts everything after it.
 */
#include "gl/backend/kivo/flat_output.h"

#include <cstring>

#include "analysis/os/memory.h"
#include "gl/backend/kivo/kivo_records.h"

namespace orv::backend::kivo {

namespace {

constexpr int kHeapTag = 1;
constexpr uint32_t kLoopKindInteger = 25;
constexpr uint32_t kLoopKindLiteral = 0;

class Body {
 public:
  // The low byte goes first whatever the host order: 0x01020304 is stored as 04 03 02 01.
  void Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // A null source still yields n zero bytes, so a table keeps its full length and later fields
  // stay in place.
  void Raw(const uint8_t* p, uint32_t n) {
    if (p) bytes_.insert(bytes_.end(), p, p + n);
    else bytes_.insert(bytes_.end(), n, 0);
  }
  // A null name is written like an empty one, as the single terminating zero.
  void Name(const char* s) {
    if (s) Raw(reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(std::strlen(s)));
    bytes_.push_back(0);
  }
  // The size field counts its own head too: a 100-byte body gives 105, stored as 69 00 00 00 after
  // the marker. A total beyond 32 bits or a failed allocation gives the empty image; otherwise the
  // block leaves with the returned image, and Body keeps no pointer to it.
  ContainerImage Finish(uint8_t marker) const {
    const uint64_t total = kFlatHeadBytes + bytes_.size();
    if (total > UINT32_MAX) return {};
    auto* data = static_cast<uint8_t*>(os::MemAlloc(kHeapTag, static_cast<uint32_t>(total)));
    if (!data) return {};
    data[0] = marker;
    for (int i = 0; i < 4; ++i) data[1 + i] = static_cast<uint8_t>(total >> (8 * i));
    if (!bytes_.empty()) std::memcpy(data + kFlatHeadBytes, bytes_.data(), bytes_.size());
    return {data, static_cast<uint32_t>(total)};
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Maps sparse data types to the dense codes 1 to 19; 0 stays free to mean a type that is not
// listed.
constexpr struct {
  int32_t dataType;
  uint32_t code;
} kTypeCodes[] = {{1, 1},   {2, 2},   {4, 3},   {9, 4},   {10, 5},  {11, 6},  {12, 7},
                  {13, 8},  {14, 9},  {15, 10}, {16, 11}, {17, 12}, {21, 13}, {25, 14},
                  {29, 15}, {39, 16}, {40, 17}, {42, 18}, {43, 19}};

uint32_t FlatTypeCode(int32_t dataType) {
  for (const auto& row : kTypeCodes)
    if (row.dataType == dataType) return row.code;
  return 0;
}

// Only the low four bits matter: 0x10 gives 2, 0x12 gives 0, and any other nibble gives 1.
uint32_t FlatUsage(uint32_t flags) {
  const int32_t code = static_cast<int32_t>(flags << 28) >> 28;  // the signed low four bits
  return code == 0 ? 2u : code == 2 ? 0u : 1u;
}

// The column of a stage's triple in the records.
constexpr uint32_t kVertexColumn = static_cast<uint32_t>(StageColumn::kVertex);
constexpr uint32_t kFragmentColumn = static_cast<uint32_t>(StageColumn::kFragment);

void CountClasses(Body& body, std::span<const BeiSymbolRecord> symbols, uint32_t column) {
  uint32_t counts[3] = {};
  for (const BeiSymbolRecord& s : symbols) {
    const int32_t c = FlatSymbolClass(s.symbolClass);
    // The class test also guards the array, since class 3 would index past counts.
    if (c < 3 && s.stageSlots[column].binding != -1) ++counts[c];
  }
  for (uint32_t n : counts) body.Word(n);
}

void Code(Body& body, const StageOutputImage& out) {
  body.Word(static_cast<uint32_t>(out.code.size()));
  body.Raw(out.code.data(), static_cast<uint32_t>(out.code.size()));
}

// The name makes entries vary in length, so a reader can only reach one by walking those before
// it.
void Symbol(Body& body, const BeiSymbolRecord& s, int32_t cls, int32_t binding) {
  body.Name(s.strings[0]);
  body.Word(static_cast<uint32_t>(cls));
  body.Word(FlatTypeCode(s.dataType));
  body.Word(static_cast<uint32_t>(binding));
  body.Word(FlatUsage(s.flags));
}

// Each entry written takes three words. A literal entry has 0xFFFFFFFF where an integer entry has
// words[4]. The kinds accepted here must match CountKind, whose result is written earlier as the
// number of entries.
void LoopConstants(Body& body, std::span<const sc::SCLiteralEntry> list1, bool fragment) {
  for (const sc::SCLiteralEntry& e : list1) {
    const uint32_t kind = e.words[2];
    if (kind == kLoopKindInteger) {
      body.Word(e.words[4]);
      body.Word(e.words[3]);
      body.Word(e.words[0]);
    } else if (fragment && kind == kLoopKindLiteral) {
      body.Word(0xFFFFFFFFu);
      body.Word(e.words[6]);
      body.Word(e.words[0]);
    }
  }
}

uint32_t CountKind(std::span<const sc::SCLiteralEntry> list1, bool alsoLiteral) {
  uint32_t n = 0;
  for (const sc::SCLiteralEntry& e : list1)
    if (e.words[2] == kLoopKindInteger || (alsoLiteral && e.words[2] == kLoopKindLiteral)) ++n;
  return n;
}

uint32_t RecordWord(std::span<const uint8_t> record, uint32_t word) {
  const uint32_t at = 4 * word;
  // Subtracting after the first test avoids a sum that could wrap. Word 682, for instance, needs a
  // record of at least 2732 bytes; a shorter one reads as 0.
  if (at > record.size() || record.size() - at < 4) return 0;
  return static_cast<uint32_t>(record[at]) | static_cast<uint32_t>(record[at + 1]) << 8 |
         static_cast<uint32_t>(record[at + 2]) << 16 | static_cast<uint32_t>(record[at + 3]) << 24;
}

}  // namespace

int32_t FlatSymbolClass(int32_t symbolClass) {
  // Only the low byte selects the class, so 0x103 is treated as 3 and gives 1. Values in the gaps,
  // such as 8 or 41 to 65, fall through to 3.
  const int32_t c = symbolClass & 0xFF;
  if (c == 0) return 0;
  if ((c >= 3 && c <= 7) || (c >= 9 && c <= 40) || c == 67 || c == 68 || c == 71) return 1;
  if (c == 66 || c == 72) return 2;
  return 3;
}

ContainerImage WriteVertexFlatOutput(const FlatOutputSource& source) {
  if (!source.output) return {};
  const StageOutputImage& out = *source.output;
  Body body;
  body.Word(out.Word(903));
  // Bits 1 to 5 hold word 590 minus one and bit 0 tells whether word 591 is 1: 5 and 1 give 9. A
  // zero in word 590 wraps and leaves 62 after the mask.
  body.Word((((out.Word(590) - 1u) * 2u) & 0x3Fu) | (out.Word(591) == 1 ? 1u : 0u));
  body.Word(source.patchFlag != 0 ? 1u : 0u);
  body.Word(out.Word(kOutVertexInputCount));
  // The offsets are in bytes and Word takes a word number, hence the division; the step of 8 reads
  // every second word.
  for (uint32_t k = 0; k < 32; ++k) body.Word(out.Word((kVertexDeclaredInputs + 8 * k) / 4));
  body.Word(out.Word(kOutVertexParamCount));
  body.Raw(out.Bytes(kVertexExports, 32 * kEntryBytes), 32 * kEntryBytes);
  CountClasses(body, source.symbols, kVertexColumn);
  body.Word(CountKind(source.list1, false));
  Code(body, out);
  for (const BeiSymbolRecord& s : source.symbols) {
    const int32_t cls = FlatSymbolClass(s.symbolClass);
    int32_t binding = s.stageSlots[kVertexColumn].binding;
    if (cls == 3) {
      binding = -1;
    } else if (cls == 1) {
      // The slot map position of the binding, or the binding itself.
      for (std::size_t i = 0; i < source.slotMap.size(); ++i)
        if (source.slotMap[i] == binding) {
          // With a slot map of {3, 7}, binding 7 becomes 1, while binding 9 is not found and stays
          // 9. The first match wins if a slot is repeated.
          binding = static_cast<int32_t>(i);
          break;
        }
    }
    if (binding != -1) Symbol(body, s, cls, binding);
  }
  LoopConstants(body, source.list1, false);
  return body.Finish(kFlatVertexMarker);
}

ContainerImage WriteFragmentFlatOutput(const FlatOutputSource& source) {
  // Unlike the vertex form, this one also needs the hardware record. A record that is present but
  // short is accepted, and its absent words become 0.
  if (!source.output || source.hwRecord.empty()) return {};
  const StageOutputImage& out = *source.output;
  Body body;
  for (uint32_t w : {384u, 387u, 388u, 682u}) body.Word(RecordWord(source.hwRecord, w));
  body.Word(source.patchFlag != 0 ? 1u : 0u);
  body.Word(RecordWord(source.hwRecord, 679));
  body.Raw(out.Bytes(kFragmentInputs, 32 * kEntryBytes), 32 * kEntryBytes);
  CountClasses(body, source.symbols, kFragmentColumn);
  body.Word(CountKind(source.list1, true));
  Code(body, out);
  for (const BeiSymbolRecord& s : source.symbols) {
    const int32_t cls = FlatSymbolClass(s.symbolClass);
    const int32_t binding = s.stageSlots[kFragmentColumn].binding;
    // This is the same condition CountClasses applies, so the three counts add up to the number of
    // symbols written here. Bindings go out as recorded, without the slot map.
    if (cls != 3 && binding != -1) Symbol(body, s, cls, binding);
  }
  LoopConstants(body, source.list1, true);
  return body.Finish(kFlatFragmentMarker);
}

}  // namespace orv::backend::kivo
