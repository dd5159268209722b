/*
 * Builds a stage's container by turning typed records into plain word arrays and feeding them to a
 * ShaderContainerWriter, which is initialised, given its sections, finished and then serialised,
 * in that order. The stage decides which token array becomes ".il" and whether the vertex sections
 * are added. The other two functions fill or copy the hardware information that goes in as one of
 * the sections. Both keep its extra-word count in step with the heap array behind it, even when an
 * allocation fails.
 */
#include "gl/backend/container_sections.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/os/memory.h"

namespace orv::backend {

namespace {
constexpr int kHeapTag = 1;

enum class Il { kUnpatched, kPatched };
struct StageSections {
  Il ilSection;     // which token array ".il" holds
  bool vertexExtras;  // ".softvapil", "s2hmaptable", ".patchedil", ".passthrutext"
};
constexpr StageSections SectionsOf(ContainerStage stage) {
  switch (stage) {
    case ContainerStage::kVertex: return {Il::kUnpatched, true};
    case ContainerStage::kFragment:
    case ContainerStage::kGeometry: return {Il::kUnpatched, false};
    // Hull, domain and compute land here and store the patched tokens as ".il".
    default: return {Il::kPatched, false};
  }
}

// N must equal the width of the record's Words(). The result is one contiguous array, as the
// writer's calls take a count and a pointer.
template <class Record, std::size_t N>
std::vector<WordRecord<N>> WordsOf(std::span<const Record> records) {
  std::vector<WordRecord<N>> out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(r.Words());
  return out;
}

uint32_t Count(std::size_t n) { return static_cast<uint32_t>(n); }
}  // namespace

// Dereferences c.info without a check, so it must be set. Empty spans still reach the writer, with
// a count of 0.
ContainerImage WriteStageContainer(ContainerStage stage, uint32_t family, const StageContainerContent& c) {
  const StageSections layout = SectionsOf(stage);
  ShaderContainerWriter writer;
  writer.Init(1);
  writer.AddText(Count(c.code.size()), c.code.data());
  const auto inputs = WordsOf<InterfaceInputRecord, 7>(c.inputs);
  writer.AddRecords28(Count(inputs.size()), inputs.data(), "inputs", 2);
  std::vector<ContainerOutputRecord> outputs;
  outputs.reserve(c.outputs.size());
  // The four numbers form the fixed part of the record; the name goes beside them as a pointer.
  for (const InterfaceOutputRecord& o : c.outputs) outputs.push_back({{o.kind, o.index, o.location, o.extra}, o.name});
  writer.AddOutputs(Count(outputs.size()), outputs.data());
  const auto constants = WordsOf<ConstantRecord, 7>(c.constants);
  writer.AddRecords28(Count(constants.size()), constants.data(), "constants", 1);
  const auto loops = WordsOf<LoopConstantRecord, 8>(c.loopConstants);
  writer.AddRecords32(Count(loops.size()), loops.data(), "loopconstants", 13);
  writer.AddInfo(*c.info);
  std::vector<ContainerSymbolRecord> symbols;
  symbols.reserve(c.symbols.size());
  for (const BeiSymbolRecord& s : c.symbols) {
    ContainerSymbolRecord r{};
    const auto head = s.HeadWords();
    std::copy(head.begin(), head.end(), r.head);
    // A record that announces extra words it does not carry writes none.
    if (!s.extraWords) r.head[container::kSymbolWordCountIndex] = 0;
    r.extraWords = s.extraWords;
    for (uint32_t i = 0; i < container::kSymbolStringCount; ++i) r.strings[i] = s.strings[i];
    symbols.push_back(r);
  }
  writer.AddSymbols(Count(symbols.size()), symbols.data());
  const auto scalars = WordsOf<ScalarConstantRecord, 6>(c.scalarConstants);
  writer.AddRecords24(Count(scalars.size()), scalars.data(), "scalarconstants", 6);
  if (layout.vertexExtras) {
    SoftVapIl empty{};
    empty.Clear();
    // A missing record is replaced by a cleared one, so the vertex stage makes this call either
    // way.
    writer.AddSoftVapIl(c.softVapIl ? *c.softVapIl : empty);
  }
  // For the vertex stage this is the unpatched array; its patched tokens follow separately as
  // ".patchedil".
  const std::span<const uint32_t> il = layout.ilSection == Il::kPatched ? c.patchedIl : c.unpatchedIl;
  writer.AddWordArray(il.data(), Count(il.size()), ".il", 7);
  if (layout.vertexExtras) {
    const auto map = WordsOf<InterfaceInputRecord, 7>(c.s2hMap);
    writer.AddRecords28(Count(map.size()), map.data(), "s2hmaptable", 10);
    writer.AddWordArray(c.patchedIl.data(), Count(c.patchedIl.size()), ".patchedil", 11);
    writer.AddPassThruText(Count(c.passThruCode.size()), c.passThruCode.data());
  }
  writer.Finish(family, static_cast<uint32_t>(stage));
  ContainerImage image;
  writer.Serialize(image);
  return image;
}

// Inverts the map from body to table into an array indexed by table. Bodies 7 and 9 with tables 0
// and 2 give three words: 7, 0xFFFFFFFF, 9. An empty map with interface pointers gives a single
// 0xFFFFFFFF.
void FillExtraInfoWords(HwShaderInfo& info, int32_t interfacePointerCount,
                        const std::map<uint32_t, uint32_t>& functionTables) {
  info.words[HwShaderInfo::kWordKeepExtraWords] = interfacePointerCount != 0 ? 1u : 0u;
  if (interfacePointerCount == 0) return;
  uint32_t largest = 0;
  for (const auto& [body, table] : functionTables) largest = std::max(largest, table);
  // Table ids come from the IL: a word per id up to the largest, bounded so a
  // stray id cannot ask for gigabytes.
  constexpr uint32_t kMaxTables = 1u << 16;
  // Limiting before adding 1 also stops an id of 0xFFFFFFFF from wrapping to a count of 0. The
  // largest array is 65536 words.
  const uint32_t n = std::min(largest, kMaxTables - 1) + 1;
  os::MemFree(kHeapTag, info.extraWords);
  info.extraWords = static_cast<uint32_t*>(os::MemAlloc(kHeapTag, n * 4));
  // The count follows the allocation: if that fails, it is 0 and no reader is told of words that
  // do not exist.
  info.words[HwShaderInfo::kWordExtraCount] = info.extraWords ? n : 0;
  if (!info.extraWords) return;
  for (uint32_t i = 0; i < n; ++i) info.extraWords[i] = 0xFFFFFFFFu;
  // The map runs in rising body order, so when two bodies name the same table the higher body
  // number stays. Ids beyond the limit are dropped.
  for (const auto& [body, table] : functionTables)
    if (table < n) info.extraWords[table] = body;
}

void CopyHwShaderInfo(HwShaderInfo& target, const HwShaderInfo& source) {
  if (&target == &source) return;
  constexpr uint32_t kKeptWord = 99;
  const uint32_t kept = target.words[kKeptWord];
  // Read before the target's words, the count among them, are overwritten; it decides below
  // whether the old array can be reused.
  const uint32_t targetCount = target.ExtraWordCount();
  std::copy(std::begin(source.words), std::end(source.words), std::begin(target.words));
  target.words[kKeptWord] = kept;
  std::copy(std::begin(source.tail), std::end(source.tail), std::begin(target.tail));

  for (int b = 0; b < 2; ++b) {
    os::MemFree(kHeapTag, target.blocks[b]);
    // Cleared at once, so the target holds no freed pointer if the source has no blocks or an
    // allocation fails.
    target.blocks[b] = nullptr;
  }
  // Blocks are copied as a pair: if the source lacks either one, the target gets neither.
  if (source.HasBlocks() && source.blocks[0] && source.blocks[1]) {
    for (int b = 0; b < 2; ++b) {
      target.blocks[b] = static_cast<uint8_t*>(os::MemAlloc(kHeapTag, HwShaderInfo::kBlockBytes));
      if (target.blocks[b]) std::memcpy(target.blocks[b], source.blocks[b], HwShaderInfo::kBlockBytes);
    }
  }

  // A count without words behind it copies as no extra words.
  const uint32_t count = source.extraWords ? source.ExtraWordCount() : 0;
  // An array of the same length is reused and simply overwritten; otherwise it is freed and a new
  // one made, or none for a count of 0.
  if (count != targetCount || !target.extraWords) {
    os::MemFree(kHeapTag, target.extraWords);
    target.extraWords = count ? static_cast<uint32_t*>(os::MemAlloc(kHeapTag, count * 4u)) : nullptr;
  }
  const uint32_t copied = target.extraWords ? count : 0;
  if (copied) std::memcpy(target.extraWords, source.extraWords, copied * 4u);
  // Replaces the count that came over with the source's words, which would be wrong if the source
  // had no array or the allocation failed.
  target.words[HwShaderInfo::kWordExtraCount] = copied;
}

}  // namespace orv::backend
