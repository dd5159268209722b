// The third generation's stage output record: Kivo's shared words first,
// then the words of this generation's layout, read from the chip state, the
// CFG and what the assembler left. Client values (stream value, slots,
// counts) are held to the fields they go into.
#include <algorithm>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/target/brolla/brolla.h"
#include "sc/target/brolla/brolla_output_record.h"

namespace orv::sc {

namespace {

// Fills the per-stage block of a compile's output record once the stage passes have left their
// results in the chip state and the CFG. WriteStageOutputRecord hands over the code and the shared
// fields first, then works out the values common to all stages, and only then picks a block layout
// by stage number. Many words are read from the record, changed bit by bit and stored back, so
// bits that are not named here keep what was already in them. Several fields also depend on an
// earlier step in the same branch, so the order of statements matters.
constexpr uint32_t kFlagSeveralStreams = 28;
// Indices into cfg->special, where a null entry means the shader has no such instruction. The
// depth index must stay equal to kSpecialDepth in brolla_stage_hooks.cpp, which rewrites the same
// instruction.
constexpr uint32_t kSpecialDepth = 39;
constexpr uint32_t kSpecialStencil = 40;
constexpr uint32_t kSpecialMask = 41;
constexpr uint32_t kSpecialPosition = 49;
// Resource-slot entry words.
constexpr int32_t kEntryKind = 0;
constexpr int32_t kEntryDataType = 2;
constexpr int32_t kEntryPresent = 4;
constexpr int32_t kEntryCount = 5;
// These two index the records of cfg.optionRecords, not cfg.chipRecords. Both tables use the same
// record type, so word 5 is a size here and a count under kEntryCount.
constexpr int32_t kBufferSize = 5;
constexpr int32_t kBufferPresent = 7;
constexpr int32_t kKindTyped = 3;
// Streams value for "no stream selected" in the stream words' bits 4-6.
constexpr uint32_t kNoStreamCode = 4;

// Only -1 is translated; callers cut the result to three bits.
uint32_t StreamCode(int32_t selected) { return selected == -1 ? kNoStreamCode : static_cast<uint32_t>(selected); }

// The sum is formed in 64 bits so that a large dividend cannot wrap, and a zero divisor yields 0
// instead of a division fault. For example, 65 over 64 gives 2.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return b ? static_cast<uint32_t>((uint64_t{a} + b - 1) / b) : 0u; }

}  // namespace

uint32_t Brolla::GetStageRecordSize(int32_t cfgStage) {
  switch (cfgStage) {
    case 0:
    case 4:
    case 5:
      return kBrollaVertexRecordSize;
    case 1:
      return kBrollaPixelRecordSize;
    case 2:
      return kBrollaGeometryRecordSize;
    case 3:
      return kBrollaComputeRecordSize;
    default:
      return 0;
  }
}

namespace {

struct CommonValues {
  uint8_t registers;
  uint8_t stackUnits;
  uint32_t modeBits;
};

// A template because the four blocks have no common base type; it relies on each naming these
// fields alike.
template <class Block>
void WriteCommon(Block* block, const CommonValues& v, const BrollaResourceWords& resources) {
  block->registers = v.registers;
  block->stackUnits = v.stackUnits;
  block->modeBits = v.modeBits;
  block->resources = resources;
}

// The resource words: per UAV slot, or the global return buffer's three.
BrollaResourceWords ResourceWords(const HwLimits& chip, const CFG& cfg, bool globalBuffer, const StageOutputFacts& f) {
  BrollaResourceWords r{};
  if (globalBuffer) {
    // A missing table ends the loop at once, leaving the words at the zeros r was initialised
    // with.
    for (uint32_t i = 0; i < kBrollaBufferWords && cfg.optionRecords; ++i) {
      const CfgChipResourceRecord& e = cfg.optionRecords[i];
      r.perBuffer[i] = e.words[kBufferPresent] ? static_cast<uint32_t>(e.words[kBufferSize]) : 0u;
    }
  } else if (cfg.chipRecords) {
    // The loop may not pass the chip's slots, the CFG's table or the perSlot array. The table's
    // bound is chipRecordCount + 1, so a value of 7 allows eight entries and -1 allows none.
    const int32_t n = std::clamp(std::min(chip.uavSlotCount, cfg.chipRecordCount + 1), 0,
                                 static_cast<int32_t>(kBrollaResourceWords));
    for (int32_t i = 0; i < n; ++i) {
      const CfgChipResourceRecord& e = cfg.chipRecords[i];
      // The count is cut to bits 0-7 so it cannot run into the kind bit. An absent entry zeroes
      // only the count; its kind and data type are still packed. A present entry with count 4,
      // kind 3 and data type 2 gives 0x504.
      uint32_t w = e.words[kEntryPresent] ? static_cast<uint32_t>(e.words[kEntryCount]) & 0xFFu : 0u;
      SetWordBit(w, 8, e.words[kEntryKind] == kKindTyped);
      SetWordField(w, 9, 4, static_cast<uint32_t>(e.words[kEntryDataType]));
      r.perSlot[i] = w;
    }
  }
  r.trailing[0] = f.exportCountWords[0];
  r.trailing[1] = f.exportCountWords[1];
  return r;
}

}  // namespace

// The export-mask word of the vertex and geometry records, without the
// position export's two bits.
uint32_t Brolla::ExportFlagsWord(uint32_t word, Compiler* c) {
  // This replaces the whole word, so it has to come before the four flag bits. Without an export
  // slot the caller's word is kept and only those bits change.
  if (NeedsExportSlot(c->cfg, c)) word = ExportMaskWord(exportMasks);
  SetWordBit(word, 21, flagF1 != 0);
  SetWordBit(word, 24, flagF2 != 0);
  SetWordBit(word, 18, flagF3 != 0);
  SetWordBit(word, 19, flagF4 != 0);
  return word;
}

int32_t Brolla::WriteStageOutputRecord(SCCompileOutput* out, int32_t, Compiler* c) {
  // Both calls precede the stage switch because the branches read back words already in the
  // record, such as exportBytes for geometry.
  HandOverCode(out, c);
  WriteCommonOutputFields(out, c);
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !out) return 0;
  const StageOutputFacts& facts = cfg->outputFacts;
  const bool mode206 = c->IsOption(Option::Unnamed206);
  CommonValues v{};
  // Turns a highest index into a count: register 7 as the highest gives 8.
  v.registers = static_cast<uint8_t>(cfg->HighestUsedRegister(0) + 1);
  v.stackUnits = static_cast<uint8_t>(StackUnits());
  // Two independent bit pairs. Under Unnamed206 the upper pair follows GetTessmarField and
  // KeepFoldedDenormals is ignored; with both pairs on the value is 0xF0.
  v.modeBits = (c->IsOption(Option::IeeeFloatMode) ? 0x30u : 0u) |
               ((mode206 ? GetTessmarField() != 0 : c->IsOption(Option::KeepFoldedDenormals)) ? 0xC0u : 0u);
  const BrollaResourceWords resources =
      ResourceWords(*this, *cfg, c->IsOption(Option::GlobalReturnBuffer), facts);
  const bool streams = UsesOutputStreams(c);
  const bool severalStreams = cfg->TestFlag(kFlagSeveralStreams);

  switch (cfg->stage) {
    case 0:
    case 4:
    case 5: {
      auto* block = StageBlockOf<BrollaVertexBlock>(out);
      if (!block) return 0;
      out->size = kBrollaVertexRecordSize;
      WriteCommon(block, v, resources);
      uint32_t word = ExportFlagsWord(block->exportMaskWord, c);
      const IRInst* position = cfg->special[kSpecialPosition];
      // A mask byte of 0 means the channel is written, as in kWriteXY (0x01010000) of the stage
      // hooks. The bits thus say whether position x and y are exported, and both are cleared when
      // there is no position export.
      SetWordBit(word, 16, position && position->GetWriteMaskByte(0) == 0);
      SetWordBit(word, 17, position && position->GetWriteMaskByte(1) == 0);
      block->exportMaskWord = word;
      // Bit 0 marks streams in use and bits 4-6 hold the code: stream 2 gives 0x21, no selection
      // gives 0x41.
      block->streamWord = streams ? 1u | ((StreamCode(selectedStream) & 7u) << 4) : 0u;
      // The stored number is one below the number of 16-byte slots, so 3 gives 64 bytes.
      if (cfg->stage == 0)
        block->ldsOutputBytes = (static_cast<uint32_t>(facts.vertexLdsOutputCount) + 1u) * 16u;
      if (cfg->stage == 4) {
        const auto h = [&](int k) { return static_cast<uint32_t>(facts.hullWords[k]); };
        // The order here is the record's order, not that of facts.hullWords, and the length must
        // match the block's array. Word 5 values 0, 1 and 2 map to 8, 16 and 24, anything else to
        // 0. The lambda's unsigned cast makes a negative word 0 fail the "below 4" test.
        const uint32_t words[11] = {h(1), h(2), h(4), h(3) * 16u, h(0),
                                    h(5) == 0 ? 8u : h(5) == 1 ? 16u : h(5) == 2 ? 24u : 0u,
                                    h(0) < 4 ? 1u : 0u, h(5), h(6), h(7), h(8)};
        std::copy(std::begin(words), std::end(words), block->hullWords);
      }
      // RunKivoStagePassE sets domainPatchBase when the domain shader is an export shader, so that
      // pass must have run by now.
      if (cfg->stage == 5) block->patchBase = static_cast<uint32_t>(domainPatchBase);
      return 0;
    }
    case 1: {
      auto* block = StageBlockOf<BrollaPixelBlock>(out);
      if (!block) return 0;
      out->size = kBrollaPixelRecordSize;
      WriteCommon(block, v, resources);
      SetWordField(block->pixelWord, 0, 5, pixelWord);
      // Counted in 16-byte units here, whereas the compute branch counts the same byte total in
      // 4-byte units.
      SetWordField(block->ldsWord, 0, 13, static_cast<uint32_t>(std::max(cfg->ldsBytesUsed, 0)) / 16u);

      uint32_t word = block->exportWord;
      // The low six bits become the number of export slots, one more than the highest slot. The
      // depth export below reads this count, so it must be set first.
      SetWordField(word, 0, 6, static_cast<uint32_t>(highestExportSlot) + 1u);
      SetWordBit(word, 29, pixelFlagP1 != 0);
      SetWordBit(word, 28, pixelFlagP2 != 0);
      if (exportAPresent) {
        SetWordBit(word, 8, true);
        SetWordBit(word, 30, exportAKill != 0);
        SetWordBit(word, 9, exportAChannelFlag != 0);
        SetWordField(word, 10, 5, static_cast<uint32_t>(exportASlot));
      }
      if (exportCPresent) {
        SetWordBit(word, 15, true);
        SetWordField(word, 16, 3, 0);
      }
      block->exportFormatWord = pixelExportFormat;
      // A shader with no export format is given format 1, and bit 28 is forced on whatever
      // pixelFlagP2 put there.
      if (block->exportFormatWord == 0) {
        block->exportFormatWord = 1;
        SetWordBit(word, 28, true);
      }

      uint32_t special = block->specialExportWord;
      if (exportMPresent) {
        SetWordBit(special, 8, true);
        SetWordField(special, 12, 5, static_cast<uint32_t>(exportMSlot));
      }
      const StageDescriptor* current = CurrentDescriptor(c);
      if (current && current->exportDRequest != 0) {
        if (exportDSlot >= 0) {
          SetWordField(special, 17, 7, static_cast<uint32_t>(exportDSlot));
        } else {
          // The depth export takes the slot after the others.
          SetWordField(special, 17, 6, word & 0x3Fu);
          // The old count is the next free slot, so it is stored as the depth slot before being
          // raised. With slots 0-2 taken, depth gets slot 3 and the count becomes 4.
          SetWordField(word, 0, 6, (word & 0x3Fu) + 1u);
        }
      }
      if (exportSPresent) {
        SetWordBit(special, 24, true);
        SetWordField(special, 25, 5, static_cast<uint32_t>(exportSSlot));
      }
      if (streamIdExportPresent) {
        SetWordBit(block->streamIdWord, 8, true);
        // Overrides the value pixelFlagP1 gave bit 29, so it must stay after that line.
        SetWordBit(word, 29, true);
        SetWordField(block->streamIdWord, 0, 8, static_cast<uint32_t>(streamIdExportSlot));
      }
      block->exportWord = word;
      block->specialExportWord = special;
      if (exportSPresent || exportAKill || secondKillFlag)
        SharedStageBlockOf<PixelStageBlock>(out, kBrollaPixelRecordSize)->killWord = 1;
      SetWordBit(block->exportAZeroChannel, 0, exportAZeroChannel != 0);

      const bool depth = cfg->special[kSpecialDepth] != nullptr;
      const bool stencil = cfg->special[kSpecialStencil] != nullptr;
      const bool scanFlag = cfg->scanFlags[1] != 0;
      uint32_t input = block->inputControlWord;
      SetWordBit(input, 0, depth);
      SetWordBit(input, 1, cfg->special[kSpecialMask] != nullptr);
      SetWordBit(input, 8, stencil);
      SetWordBit(input, 12, stencil);
      SetWordBit(input, 6, flagF5 != 0);
      SetWordBit(input, 9, true);
      SetWordBit(input, 15, pixelModeFlag != 0);
      // Bits 4 and 10 are always opposites. With scanFlag set, pixelModeFlag chooses between bit
      // 10 alone and bits 4 and 11 together; with it clear, only bit 4 is on.
      const bool tenOn = !pixelModeFlag && scanFlag;
      SetWordBit(input, 4, !tenOn);
      SetWordBit(input, 5, false);
      SetWordBit(input, 10, tenOn);
      SetWordBit(input, 11, pixelModeFlag && scanFlag);
      // RunKivoStagePassH sets the mode: 1 for "less or equal", 2 for the other conservative form.
      // With a depth export and any other mode, bits 16-17 keep their earlier value.
      if (!depth) SetWordField(input, 16, 2, 0);
      else if (pixelCoverageMode == 1 || pixelCoverageMode == 2) SetWordField(input, 16, 2, static_cast<uint32_t>(pixelCoverageMode));
      SetWordBit(input, 14, !stencil);
      SetWordBit(input, 13, stencil && !depth);
      block->inputControlWord = input;

      // A bound output claims its full nibble whichever channels it writes: outputs 0 and 2 give
      // 0xF0F.
      uint32_t nibbles = 0;
      for (int k = 0; k < kKivoOutputSlots; ++k)
        if (outputInsts[k]) nibbles |= 0xFu << (4 * k);
      block->targetNibbles = nibbles;
      return 0;
    }
    case 2: {
      auto* block = StageBlockOf<BrollaGeometryBlock>(out);
      if (!block) return 0;
      out->size = kBrollaGeometryRecordSize;
      WriteCommon(block, v, resources);
      block->geometryWord = static_cast<uint32_t>(geometryFlags) | PackGeometryWordFlags(static_cast<uint32_t>(geometryWord));
      // Byte 1 is the assembler's word in units of stackGranularity, rounded up: 10 in units of 4
      // gives 3. A granularity of zero or less gives 0.
      if (assemblerWords[0] != 0)
        SetWordField(block->geometryWord, 8, 8,
                     CeilDiv(static_cast<uint32_t>(assemblerWords[0]), static_cast<uint32_t>(std::max(stackGranularity, 0))));
      block->modeBitsCopy = v.modeBits;
      block->exportMaskWord = ExportFlagsWord(block->exportMaskWord, c);
      // Bit 0 marks the count as present and bits 2-8 hold it, so 3 vertices give 0xD.
      if (facts.geometryInputVertexCount > 0)
        block->inputVertexWord = 1u | ((static_cast<uint32_t>(facts.geometryInputVertexCount) & 0x7Fu) << 2);

      const int32_t streamCount = std::min(GetConstantG(), kBrollaStreamCount);
      const auto* shared = SharedStageBlockOf<GeometryStageBlock>(out, kBrollaGeometryRecordSize);
      // Stream 0 starts with the shared export size, which stands unless several streams are in
      // use; then the loop replaces it with that stream's own size.
      block->streamBytes[0] = shared->exportBytes;
      std::fill(block->streamBytes + 1, std::end(block->streamBytes), 0u);
      int32_t lastUsed = 0;
      for (int32_t n = 0; n < streamCount; ++n) {
        if (!IsStreamUsed(n)) continue;
        // Ends as the highest used stream, or 0 if none is used, and selects the topology below.
        lastUsed = n;
        if (streams && severalStreams) block->streamBytes[n] = static_cast<uint32_t>(GetStreamExportCount(n, c)) * 4u;
      }
      uint32_t streamWord = 0;
      if (streams) {
        // With streams 0 and 2 used and none selected the word becomes 0x45; with a single stream
        // the low bits are simply 1.
        if (severalStreams) streamWord = usedStreamMask & 0xFu;
        else streamWord = 1u;
        SetWordField(streamWord, 4, 3, StreamCode(selectedStream));
      }
      block->streamWord = streamWord;
      const int32_t topology = cfg->streamTopology[lastUsed];
      // Topologies 0 and 3 both leave the six bits at zero, 1 sets bit 0 and 2 sets bit 1. Values
      // outside the range leave the word untouched.
      if (topology >= 0 && topology <= 3) {
        SetWordField(block->topologyWord, 0, 6, 0);
        if (topology == 1) SetWordBit(block->topologyWord, 0, true);
        if (topology == 2) SetWordBit(block->topologyWord, 1, true);
      }
      return 0;
    }
    case 3: {
      auto* block = StageBlockOf<BrollaComputeBlock>(out);
      if (!block) return 0;
      out->size = kBrollaComputeRecordSize;
      WriteCommon(block, v, resources);
      const auto threads = static_cast<uint32_t>(std::max(cfg->groupSizeProduct, 0));
      const auto wave = static_cast<uint32_t>(std::max(GetWavefrontSize(c), 0));
      uint32_t lds = 0;
      SetWordField(lds, 0, 14, static_cast<uint32_t>(std::max(cfg->ldsBytesUsed, 0)) / 4u);
      // Wavefronts needed for one group, rounded up: 65 threads at 64 per wavefront take 2. A
      // wavefront size of 0 stores 0.
      SetWordField(lds, 14, 8, CeilDiv(threads, wave));
      block->ldsWord = lds;
      block->maxThreads[0] = block->maxThreads[1] = static_cast<uint32_t>(facts.maxThreadsPerGroup);
      block->threadsPerGroup = threads;
      for (int i = 0; i < 3; ++i) block->groupSize[i] = static_cast<uint32_t>(cfg->groupSize[i]);
      block->computeWord = static_cast<uint32_t>(facts.computeWord);
      block->fullRowFlag = cfg->gridSize[0] == 0x10000 ? 1u : 0u;
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace orv::sc
