// Kivo's stage output record: the family's common fields, then the words of
// the vertex, pixel, geometry and compute stages. Everything is read from
// state the chip model and the machine assembler left; the program is not
// changed. Client data (descriptor words, declared-input and stream-out
// tables) is bounded by the record's tables.
#include <algorithm>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/target/kivo/kivo.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc {

namespace {

// Special-export slots the pixel words report.
constexpr uint32_t kSpecialDepth = 39;
constexpr uint32_t kSpecialStencil = 40;
constexpr uint32_t kSpecialMask = 41;

template <class StageBlock>
void CopyPairing(StageBlock* block, const uint32_t (&pairing)[16]) {
  std::copy(std::begin(pairing), std::end(pairing), block->exportPairing);
}

}  // namespace

// Copies the assembler's results into members, so that they outlive assemblerTarget. For a full
// record it runs twice: in HandOverCode, while the target is still attached, and again from
// WriteCommonOutputFields, where the null target makes it return and leaves the copied values
// alone.
void Kivo::TakeAssemblerState() {
  const vliw::TovanTarget* t = assemblerTarget;
  if (!t) return;
  cfStackEntries = std::max(t->stackSize, 0);
  for (int i = 0; i < 3; ++i) stackDepths[i] = std::max(t->stackDepths[i], 0);
  fetchClauseWord = t->fetchClauses;
  assemblerCounters[0] = t->paramExportCount;
  // Clip and cull distances: a vertex shader exports its own, a geometry
  // shader's leave through its copy program.
  exportMasks[0] |= t->clipMask | t->copyClipMask;
  exportMasks[1] |= t->cullMask | t->copyCullMask;
  // Buffers past the matrix's 16 rows and columns have no place in it.
  for (int i = 0; i < 16; ++i) exportPairing[i] = t->overlappingBuffers[i] & 0xffffu;
}

// Fills the words that need no bit packing, and settles the pixel flags and descriptorCount that
// WriteStageOutputRecord packs afterwards. A missing block only skips its own fields; the pixel
// state is still worked out.
int32_t Kivo::WriteCommonOutputFields(SCCompileOutput* out, Compiler* c) {
  TakeAssemblerState();
  CFG* cfg = c->cfg;
  secondKillFlag = pixelFlagP1 = pixelFlagP2 = 0;
  descriptorCount = 0;
  const int32_t depth = std::max({stackDepths[0], stackDepths[1], stackDepths[2]});
  // With the workaround option on, flagF2 is raised only if no clip or cull distance is exported,
  // so exportMasks must be filled by now.
  if (flagF1 && !IsPlainRevision() &&
      (!c->IsOption(Option::MiscSideBusBug12426Workaround) || (exportMasks[0] == 0 && exportMasks[1] == 0)))
    flagF2 = 1;
  if (!cfg) return 0;

  // The stage's block; the shared words sit at the same place in each.
  StageCommonWords* common = nullptr;
  VertexStageBlock* vertex = nullptr;
  PixelStageBlock* pixel = nullptr;
  GeometryStageBlock* geometry = nullptr;
  ComputeStageBlock* compute = nullptr;
  const uint32_t recordSize = GetStageRecordSize(cfg->stage);
  switch (cfg->stage) {
    case 0:
    case 4:
    case 5:
      if ((vertex = SharedStageBlockOf<VertexStageBlock>(out, recordSize))) common = &vertex->common;
      break;
    case 1:
      if ((pixel = SharedStageBlockOf<PixelStageBlock>(out, recordSize))) common = &pixel->common;
      break;
    case 2:
      if ((geometry = SharedStageBlockOf<GeometryStageBlock>(out, recordSize))) common = &geometry->common;
      break;
    case 3:
      if ((compute = SharedStageBlockOf<ComputeStageBlock>(out, recordSize))) common = &compute->common;
      break;
    default:
      break;
  }

  if (common) {
    const StageOutputFacts& facts = cfg->outputFacts;
    const float average = AluPackingAverage(facts.aluGroupsBySize);
    common->aluPackingAverage = average;
    common->clauseCount = static_cast<uint32_t>(facts.clauseCount);
    // Reads the clause count back from the record, so the store above must come first.
    common->occupancyHint =
        ComputeOccupancyHint(GetStageWordF(), average, static_cast<int32_t>(out->occupancyFirstCount),
                             static_cast<int32_t>(out->occupancySecondCount), static_cast<int32_t>(common->clauseCount));
    if (assemblerFlag) common->assemblerFlag = 1;
    // The deepest of the three stacks goes in undivided, while the separate depths below are
    // stored in whole eighths: a depth of 20 gives 20 here and 2 there.
    common->d = static_cast<uint32_t>(depth);
    common->fetchClauseWord = static_cast<uint32_t>(fetchClauseWord);
    for (int i = 0; i < 3; ++i) common->stackDepths[i] = stackDepths[i] / 8;
  }

  const StageDescriptor* current = CurrentDescriptor(c);
  if (vertex) {
    // Sixteen bytes for each export, so 3 exports give 48; the geometry block counts four bytes
    // for each and gets 12.
    vertex->exportBytes = static_cast<uint32_t>(GetExportCount()) * 16u;
    vertex->assemblerCounter = static_cast<uint32_t>(assemblerCounters[0]);
    vertex->recordMode = current && current->recordMode == 2 ? 2u : 1u;
    if (cfg->stage != 4) {
      // Descriptor mode 0 becomes 0, mode 2 becomes 1 and every other mode 3. A missing descriptor
      // counts as mode 0.
      const int32_t mode = !current ? 0 : cfg->stage == 0 ? current->vertexExportMode : current->domainExportMode;
      vertex->exportMode = mode == 0 ? 0u : mode == 2 ? 1u : 3u;
    }
    vertex->indexedInputFlag = indexedInputFlag;
    vertex->systemValueFlag = systemValueFlag;
  } else if (pixel) {
    const StageOutputFacts& facts = cfg->outputFacts;
    pixel->registerCount = static_cast<uint32_t>(facts.highestWrittenRegister) + 1u;
    pixel->inputWord = out->pixelInputWord;
    pixel->writtenOutputMask = writtenOutputMask;
    pixel->kind79Register = static_cast<uint32_t>(facts.kind79Register);
  } else if (geometry) {
    geometry->largestStackWord = static_cast<uint32_t>(std::max({stackWords[0], stackWords[1], stackWords[2]}));
    geometry->assemblerCounter = static_cast<uint32_t>(assemblerCounters[0]);
    for (int i = 0; i < 3; ++i) geometry->stackWords[i] = stackWords[i] / 8;
    geometry->recordMode = current && current->recordMode == 2 ? 2u : 1u;
    geometry->exportBytes = static_cast<uint32_t>(GetExportCount()) * 4u;
    geometry->maxOutputVertices = static_cast<uint32_t>(cfg->outputFacts.maxOutputVertices);
    geometry->systemValueFlag = systemValueFlag;
  }
  if (cfg->stage == 1) {
    // The pixel word and the output instructions are settled even without
    // a record to write them to.
    const bool special = cfg->special[kSpecialDepth] || cfg->special[kSpecialStencil] || cfg->special[kSpecialMask];
    // Twice a number plus two is even, which leaves bit 0 free for the special-export flag: a
    // colour word of 3 with a depth export gives 8 | 1 = 9.
    pixelWord = (2u * static_cast<uint32_t>(cfg->outputFacts.colourExportWord) + 2u) | (special ? 1u : 0u);
    // Entries no longer placed in a block are dropped here, because the colour target writers
    // later take a non-null entry as a present output.
    for (IRInst*& inst : outputInsts)
      if (inst && !(inst->flags[0] & kInstInBlock)) inst = nullptr;
  }

  const PixelExportSummary summary = WriteExportTables(c);
  if (cfg->stage == 1) {
    pixelFlagP1 = summary.p1;
    pixelFlagP2 = summary.p2;
    secondKillFlag = summary.secondKill;
    descriptorCount = summary.descriptorCount;
    if (exportCPresent) {
      // Word 0 raises P2; 1 raises P2 and counts a descriptor; 2 raises P1; 3 raises P1 and counts
      // a descriptor. This comes after the summary is copied, since the copy would overwrite it.
      const int32_t w = GetStageWordA(c);
      if (w >= 2) pixelFlagP1 = 1;
      else pixelFlagP2 = 1;
      if (w == 1 || w == 3) ++descriptorCount;
    }
  }
  return 0;
}

// WriteColourTargetMasks and WriteColourExportMasks take both words at once. This method keeps the
// nibbles and lets the bits fall into a local copy; WriteColourTargetBits does the reverse.
void Kivo::WriteColourTargetNibbles(PixelStageBlock* block, CFG* cfg) {
  uint32_t bits = block->colourTargetBits;
  if (IsExtendedRevision()) {
    bool present[kKivoOutputSlots];
    for (int k = 0; k < kKivoOutputSlots; ++k) present[k] = outputInsts[k] != nullptr;
    WriteColourTargetMasks(present, &block->colourTargetNibbles, &bits);
  } else {
    WriteColourExportMasks(cfg->outputFacts.colourExportWord, &block->colourTargetNibbles, &bits);
  }
}

void Kivo::WriteColourTargetBits(PixelStageBlock* block, CFG* cfg) {
  uint32_t nibbles = block->colourTargetNibbles;
  if (IsExtendedRevision()) {
    bool present[kKivoOutputSlots];
    for (int k = 0; k < kKivoOutputSlots; ++k) present[k] = outputInsts[k] != nullptr;
    WriteColourTargetMasks(present, &nibbles, &block->colourTargetBits);
  } else {
    WriteColourExportMasks(cfg->outputFacts.colourExportWord, &nibbles, &block->colourTargetBits);
  }
}

// Gives back the images still held by the assembler's layouts and detaches the target. Images
// already moved by HandOver have a null pointer here and are passed over, so they stay with the
// client.
void Kivo::ReleaseUnclaimedCode(Compiler* c) {
  if (assemblerTarget) {
    for (vliw::TovanProgramLayout& layout : assemblerTarget->layout) {
      if (layout.image) c->ClientRelease(layout.image);
      layout.image = nullptr;
      layout.imageBytes = 0;
    }
  }
  assemblerTarget = nullptr;
}

namespace {

// Moves an image into a record field; a record written twice in one compile
// (one record serving several stages) gives its earlier image back.
void HandOver(vliw::TovanProgramLayout& layout, uint8_t** code, uint32_t* bytes, Compiler* c) {
  // The field must hold null or an image that ClientRelease can take back, so the record has to be
  // initialised before its first use.
  if (*code) c->ClientRelease(*code);
  *code = layout.image;
  *bytes = layout.image ? layout.imageBytes : 0u;
  // Clearing the layout completes the change of owner; otherwise ReleaseUnclaimedCode would
  // release the image the record now points to.
  layout.image = nullptr;
  layout.imageBytes = 0;
}

}  // namespace

// The order is fixed: images move to the record, the assembler's numbers are copied, then what is
// left is released. The release nulls assemblerTarget, so taking the state any later would find
// nothing. Without a record the images are released instead of handed over.
void Kivo::HandOverCode(SCCompileOutput* out, Compiler* c) {
  // The code images become the client's through the record.
  if (assemblerTarget && out) {
    HandOver(assemblerTarget->layout[0], &out->code, &out->codeBytes, c);
    // The main image's fields are rewritten even when there is no image, becoming null and 0. The
    // copy shader's fields are touched only for a real image, so an earlier stage's copy shader
    // stays in a shared record.
    if (assemblerTarget->layout[1].image)
      HandOver(assemblerTarget->layout[1], &out->copyShaderCode, &out->copyShaderCodeBytes, c);
  }
  TakeAssemblerState();
  ReleaseUnclaimedCode(c);
}

// Stack entries in units of stackGranularity, rounded up: 9 entries at a granularity of 4 give (9
// + 3) / 4 = 3. The sum is made in 64 bits so that it cannot overflow, and a zero or negative
// input gives 0, which also avoids a division by zero.
uint32_t Kivo::StackUnits() const {
  return cfStackEntries > 0 && stackGranularity > 0
             ? static_cast<uint32_t>((int64_t{cfStackEntries} + stackGranularity - 1) / stackGranularity)
             : 0u;
}

// Writes the whole record for one stage and returns 0 on every path. HandOverCode must run first,
// because the stack units, export masks and pairing used below come from the assembler's state;
// the common fields follow, because the pixel case packs flags they settle. Without a CFG the code
// has still been handed over.
int32_t Kivo::WriteStageOutputRecord(SCCompileOutput* out, int32_t, Compiler* c) {
  HandOverCode(out, c);
  WriteCommonOutputFields(out, c);
  CFG* cfg = c->cfg;
  if (!cfg) return 0;
  const uint32_t stackEntries = StackUnits();
  const auto registers = static_cast<uint8_t>(cfg->HighestUsedRegister(0) + 1);
  const uint32_t maskWord = ExportMaskWord(exportMasks);
  const StageDescriptor* current = CurrentDescriptor(c);
  const StageDescriptor* pixelSide = PixelSideDescriptor(c);
  const auto streamOut = [&](StageStreamOutEntry (&table)[kStreamOutElementLimit], uint32_t* count,
                             uint32_t (&buffers)[4]) {
    WriteStreamOutTable(table, count, GetStreamOutElementCount(c), [&](uint32_t i, uint32_t* words) {
      words[0] = GetStreamOutElementRegister(i, c);
      words[1] = GetStreamOutElementWord1(i, c);
      words[2] = GetStreamOutElementWord2(i, c);
      words[3] = GetStreamOutElementWord3(i, c);
    });
    for (uint32_t i = 0; i < 4; ++i) buffers[i] = GetStreamBufferWord(i, c);
  };

  switch (cfg->stage) {
    case 0: {
      auto* block = StageBlockOf<VertexStageBlock>(out);
      if (!block) return 0;
      out->size = kVertexRecordSize;
      block->registers = registers;
      block->stackEntries = static_cast<uint8_t>(stackEntries);
      // Without an export slot the word already in the block is the base, so its other bits
      // survive. The flag bits are set or cleared afterwards, over whichever base was chosen.
      uint32_t word = NeedsExportSlot(cfg, c) ? maskWord : block->exportMaskWord;
      SetWordBit(word, 21, flagF1 != 0);
      SetWordBit(word, 24, flagF2 != 0);
      SetWordBit(word, 18, flagF3 != 0);
      SetWordBit(word, 19, flagF4 != 0);
      SetWordBit(word, 16, cfg->RecordedInstWritesX());
      SetWordBit(word, 17, cfg->RecordedInstWritesY());
      block->exportMaskWord = word;
      if (current && current->vertexExportMode == 0) {
        const uint32_t flags = pixelSide ? pixelSide->vertexFlags : 0u;
        block->vertexFlagWord = flags;
        // Later tests win: flags of 0x6 set exportMode to 1 and then to 2. With neither bit the
        // value from the common fields stays.
        if (flags & 0x2u) block->exportMode = 1;
        if (flags & 0x4u) block->exportMode = 2;
        if (flags & 0x8u) block->word3604 = 1;
      }
      block->usesOutputStreams = UsesOutputStreams(c) ? 1u : 0u;
      streamOut(block->streamOut, &block->streamOutCount, block->streamBufferWords);
      CopyPairing(block, exportPairing);
      return 0;
    }
    case 1: {
      auto* block = StageBlockOf<PixelStageBlock>(out);
      if (!block) return 0;
      out->size = kPixelRecordSize;
      block->registers = registers;
      block->stackEntries = static_cast<uint8_t>(stackEntries);
      SetWordField(block->pixelWord, 0, 5, pixelWord);

      uint32_t word = block->exportWord;
      // A slot index becomes a count: slot 3 gives 4, and an index of -1 gives 0.
      SetWordField(word, 0, 6, static_cast<uint32_t>(highestExportSlot) + 1u);
      SetWordBit(word, 31, secondKillFlag != 0);
      SetWordBit(word, 29, pixelFlagP1 != 0);
      SetWordBit(word, 28, pixelFlagP2 != 0);
      // Bit 26 marks a count of zero. Otherwise bit 27 is set just when the count is below
      // exportCount: with an exportCount of 4, a count of 3 sets it and 4 leaves both bits clear.
      if (descriptorCount == 0) {
        SetWordBit(word, 27, false);
        SetWordBit(word, 26, true);
      } else {
        SetWordBit(word, 26, false);
        SetWordBit(word, 27, descriptorCount < block->exportCount);
      }
      // An optional export writes its bits only when present; otherwise the bits already in the
      // block's word are left.
      if (exportAPresent) {
        SetWordBit(word, 8, true);
        SetWordBit(word, 9, exportAChannelFlag != 0);
        SetWordField(word, 10, 5, static_cast<uint32_t>(exportASlot));
        SetWordBit(word, 30, exportAKill != 0);
        SetWordBit(block->exportAZeroChannel, 0, exportAZeroChannel != 0);
      }
      if (exportCPresent) {
        // The shift is the client's word: only shifts inside the field count.
        const auto shift = static_cast<uint32_t>(GetStageWordA(c));
        // One-hot: a stage word of 2 gives 4. A negative word turns into a large unsigned number
        // and gives 0.
        SetWordField(word, 15, 4, shift < 4 ? 1u << shift : 0u);
        SetWordField(word, 19, 7, static_cast<uint32_t>(exportCSlot));
      }
      block->exportWord = word;

      uint32_t special = block->specialExportWord;
      if (exportMPresent) {
        SetWordBit(special, 8, true);
        SetWordField(special, 9, 2, static_cast<uint32_t>(exportMComponent));
        SetWordField(special, 12, 5, static_cast<uint32_t>(exportMSlot));
      }
      if (exportNPresent) {
        SetWordBit(special, 0, true);
        SetWordField(special, 1, 7, static_cast<uint32_t>(exportNSlot));
      }
      if (current && current->exportDRequest != 0) {
        if (exportDSlot >= 0) {
          SetWordField(special, 17, 7, static_cast<uint32_t>(exportDSlot));
        } else {
          // The depth export gets a register of its own, after the others.
          SetWordField(special, 17, 7, block->registers & 0x7Fu);
          // The register count, read before this step, is the index of the next free register: 5
          // goes into the field and the count becomes 6. The increment must stay after the read.
          ++block->registers;
        }
      }
      if (exportSPresent) {
        SetWordBit(special, 24, true);
        SetWordField(special, 25, 5, static_cast<uint32_t>(exportSSlot));
      }
      block->specialExportWord = special;
      if (exportSPresent || exportAKill || secondKillFlag) block->killWord = 1;

      uint32_t outputs = block->specialOutputWord;
      SetWordBit(outputs, 0, cfg->special[kSpecialDepth] != nullptr);
      SetWordBit(outputs, 1, cfg->special[kSpecialMask] != nullptr);
      SetWordBit(outputs, 8, cfg->special[kSpecialStencil] != nullptr);
      SetWordBit(outputs, 12, cfg->special[kSpecialStencil] != nullptr);
      SetWordBit(outputs, 5, false);
      SetWordBit(outputs, 6, flagF5 != 0);
      SetWordBit(outputs, 4, true);
      block->specialOutputWord = outputs;
      WriteColourTargetNibbles(block, cfg);
      WriteColourTargetBits(block, cfg);
      CopyPairing(block, exportPairing);
      return 0;
    }
    case 2: {
      auto* block = StageBlockOf<GeometryStageBlock>(out);
      if (!block) return 0;
      out->size = kGeometryRecordSize;
      block->registers = registers;
      block->stackEntries = static_cast<uint8_t>(stackEntries);
      block->assemblerWord = static_cast<uint8_t>(assemblerWords[0]);
      // Unlike the vertex case this starts from the export masks alone, so nothing of the block's
      // earlier word survives.
      uint32_t word = maskWord;
      SetWordBit(word, 21, flagF1 != 0);
      SetWordBit(word, 24, flagF2 != 0);
      SetWordBit(word, 19, flagF4 != 0);
      SetWordBit(word, 18, flagF3 != 0);
      block->exportMaskWord = word;
      switch (cfg->outputFacts.streamTopology) {
        case 0:
        case 3:
          SetWordField(block->topologyWord, 0, 6, 0);
          break;
        case 1:
          SetWordField(block->topologyWord, 0, 6, 0x1);
          break;
        case 2:
          SetWordField(block->topologyWord, 0, 6, 0x2);
          break;
        default:
          break;  // a topology the hardware has no bits for leaves the client's
      }
      block->geometryWord = static_cast<uint32_t>(geometryFlags) | PackGeometryWordFlags(static_cast<uint32_t>(geometryWord));
      block->deferredBits = deferredBits;
      block->usesOutputStreams = UsesOutputStreams(c) ? 1u : 0u;
      streamOut(block->streamOut, &block->streamOutCount, block->streamBufferWords);
      CopyPairing(block, exportPairing);
      return 0;
    }
    case 3: {
      auto* block = StageBlockOf<ComputeStageBlock>(out);
      if (!block) return 0;
      out->size = kComputeRecordSize;
      block->registers = registers;
      block->stackEntries = static_cast<uint8_t>(stackEntries);
      CopyPairing(block, exportPairing);
      const StageOutputFacts& facts = cfg->outputFacts;
      const auto shared = static_cast<uint32_t>(cfg->sharedTempCount);
      const auto threads = static_cast<uint32_t>(std::max(cfg->groupSizeProduct, 0));
      const auto computeRegisters = static_cast<uint32_t>(facts.computeRegisterCount);
      block->sharedTempCount = shared;
      block->ldsWord = ComputeLdsWord(shared, facts.ldsFenceInst || cfg->barrierBlockCount != 0, computeRegisters,
                                      threads, static_cast<uint32_t>(std::max(GetWavefrontSize(c), 0)));
      // Modes 1 and 2 settle the word themselves; the ThreadIdsDirect option decides just for
      // other modes.
      block->threadIdWord = cfg->threadIdMode == 1   ? 0u
                            : cfg->threadIdMode == 2 ? 1u
                            : c->IsOption(Option::ThreadIdsDirect) ? 1u
                                                                   : 0u;
      block->threadsPerGroup = threads;
      uint32_t groups = 1;
      // Dimensions of 4, 2 and 1 give 8; a zero dimension gives 0, and a larger product wraps at
      // 32 bits.
      for (int32_t n : cfg->gridSize) groups *= static_cast<uint32_t>(n);
      block->totalGroups = groups;
      block->computeRegisters = computeRegisters;
      block->usesLds = cfg->ldsSizePerThread != 0 || cfg->barrierBlockCount != 0 ? 1u : 0u;
      block->fullGroupRowX = cfg->gridSize[0] == 0x10000 ? 1u : 0u;
      return 0;
    }
    default:
      return 0;  // hull and domain: the common fields only
  }
}

}  // namespace orv::sc
