// IRTranslator: the stage's shader information filled at BeginProgram from
// the IR program and the chip model.
//
// Every stage takes the program's relaxed-float flag. A pixel shader
// records the chip's input declarations (the interface
// table the next stage's parameters are routed by); a vertex shader whose
// outputs go to memory (hardware stage LS) records its output declarations
// and its output stride. A compute shader records its thread-group shape;
// compute and pixel shaders their data-share size.
// A geometry shader records the chip's output declarations as outputs of
// the stage (its copy shader's table), its output limits and types, the
// instance count, and per stream the output registers the chip saw used;
// with several streams each used stream also gets its own output records.
#include <algorithm>
#include <cstdint>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/scalar_client_words.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/scalar_back_end_chip.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

// The selectors an output record starts with: no channel chosen.
constexpr int32_t kDefaultSelectors = 0x04040404;
// CFG flag bit 31: the program's global flags allow relaxed float.
constexpr uint32_t kCfgRelaxedFloatBit = 31;
// CFG flag bit 28: the geometry shader declared several streams.
constexpr uint32_t kCfgMultiStreamBit = 28;
// Output types the record keeps; any other reads 0.
constexpr bool IsKeptOutputType(int32_t type) { return type == 1 || type == 2; }
constexpr uint32_t kChannelMask = 0xF;
constexpr int32_t kChipOutputDeclarations = 48;
constexpr int32_t kChipPixelInputDeclarations = 64;
// The chip's interpolation words of a pixel input declaration.
constexpr uint32_t kPixelWordFlat = 0;
constexpr uint32_t kPixelWordDescriptor = 1;
constexpr uint32_t kPixelWordFormat = 3;
constexpr uint32_t kPixelWordFourthArgument = 4;

uint32_t HighestComponent(uint32_t mask) {
  for (int32_t c = 3; c >= 0; --c)
    if (mask & (1u << c)) return static_cast<uint32_t>(c);
  return 0;
}

}  // namespace

void IRTranslator::FillStageInfo() {
  // The program allows relaxed float (its global flags): the float mode
  // and the constant folding may then leave IEEE behaviour.
  info->relaxedFloat = irCfg->TestFlag(kCfgRelaxedFloatBit) ? 1 : 0;
  if (info->IsGS()) FillGeometryInfo();
  if (info->IsPS()) FillPixelInfo();
  if (info->IsVertexStage() && info->WritesOutputRing()) FillOutputRingInfo();
  if (info->IsCS()) FillComputeInfo();
  // The data share the program declared: without it the hardware gives the
  // waves none, and the program's LDS accesses land outside.
  if (info->IsCS() || info->IsPS()) info->ldsBytes = static_cast<uint32_t>(std::max(irCfg->ldsBytesUsed, 0));
}

void IRTranslator::FillPixelInfo() {
  HwLimits* chip = compiler->chip;
  const int32_t declared = std::min(chip->pixelExportCount, kChipPixelInputDeclarations);
  for (int32_t i = 0; i < declared; ++i) {
    const ExportDescriptor& d = chip->pixelExports[i];
    if (!d.valid) continue;
    // The interpolation words land where the table entry takes them: the
    // flat flag (bit 26), the descriptor flag (bit 27), the format class
    // (bits 24-25).
    info->RecordInterface(d.registerBytes[0], d.kind, d.value, kDefaultSelectors,
                          d.pixelWords[kPixelWordDescriptor] ? 0 : 1, d.pixelWords[kPixelWordDescriptor],
                          d.pixelWords[kPixelWordFlat], d.pixelWords[kPixelWordFourthArgument],
                          static_cast<uint32_t>(d.componentMask) & kChannelMask, d.pixelWords[kPixelWordFormat]);
  }
}

void IRTranslator::RecordDeclaredOutputs() {
  HwLimits* chip = compiler->chip;
  const int32_t declared = std::min(chip->exportCount, kChipOutputDeclarations);
  for (int32_t i = 0; i < declared; ++i) {
    const ExportDescriptor& d = chip->exports[i];
    if (!d.valid) continue;
    info->RecordInterface(d.registerBytes[0], d.kind, d.value, kDefaultSelectors, 0, 0, 0, 0,
                          static_cast<uint32_t>(d.componentMask) & kChannelMask, 0);
  }
}

void IRTranslator::FillOutputRingInfo() {
  RecordDeclaredOutputs();
  // One 16-byte slot per output the program declared.
  const int64_t slots = int64_t{std::max(irCfg->outputFacts.vertexLdsOutputCount, 0)} + 1;
  static_cast<SCShaderInfoVS*>(info)->outputStride = static_cast<uint32_t>(16 * slots);
}

void IRTranslator::FillComputeInfo() {
  auto* cs = static_cast<SCShaderInfoCS*>(info);
  // A group declared by its dimensions, else by its thread count alone.
  if (irCfg->groupSize[0] != 0) {
    for (uint32_t d = 0; d < 3; ++d) cs->threadGroupSize[d] = static_cast<uint32_t>(std::max(irCfg->groupSize[d], 0));
  } else {
    cs->threadGroupSize[0] = static_cast<uint32_t>(std::max(irCfg->groupSizeProduct, 0));
    cs->threadGroupSize[1] = cs->threadGroupSize[2] = 0;
  }
}

void IRTranslator::FillGeometryInfo() {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  auto* gs = static_cast<SCShaderInfoGS*>(info);
  // The copy shader exports what the chip declared.
  RecordDeclaredOutputs();
  gs->maxOutputVertices = static_cast<uint32_t>(std::max(irCfg->outputFacts.maxOutputVertices, 0));
  gs->multiStream = irCfg->TestFlag(kCfgMultiStreamBit) ? 1 : 0;
  for (uint32_t s = 0; s < kSCStreams; ++s) {
    const int32_t type = irCfg->streamTopology[s];
    gs->streamPrimitive[s] = IsKeptOutputType(type) ? static_cast<uint32_t>(type) : 0;
  }
  gs->instanceCount = static_cast<uint32_t>(std::max(irCfg->geometryLoopCount, 0));
  gs->programValue = irCfg->inputPrimitive;
  // The copy shader rasterises the stream the chip's stream translation
  // selected: with output streams the client's stream value when it names
  // one (none otherwise), the value as a mask in the multi-stream mode, else
  // stream 0. Left at none, the copy shader would export nothing at all.
  if (chip->UsesOutputStreams(c))
    gs->streamOutStream = gs->ClientWord(ScalarClientWord::kStreamSelect) != 0 ? chip->GetStreamValue(c) : -1;
  else
    gs->streamOutStream = chip->UsesStreamMask(c) ? chip->GetStreamValue(c) : 0;
  ScalarBackEndChip* streams = chip->AsScalarBackEndChip();
  if (!streams) return;
  for (uint32_t s = 0; s < kSCStreams; ++s)
    for (uint32_t r = 0; r < kSCStreamSlots; ++r)
      if (streams->IsStreamRegisterUsed(static_cast<int32_t>(s), static_cast<int32_t>(r)))
        gs->MarkStreamOutput(static_cast<int32_t>(s), static_cast<int32_t>(r));
  if (!gs->multiStream) return;
  for (uint32_t s = 0; s < kSCStreams; ++s) {
    if (!chip->IsStreamUsed(static_cast<int32_t>(s))) continue;
    gs->streamMask |= 1u << s;
    const ExportDescriptor* records = streams->GetStreamOutputs(static_cast<int32_t>(s));
    const int32_t count = records ? streams->GetStreamOutputCount(static_cast<int32_t>(s)) : 0;
    // The chip holds up to 48 per stream; the records room for 32, as the
    // client's tables.
    if (count > static_cast<int32_t>(kSCInterfaceOutputs)) c->Fail(kStatusInternal, s);
    for (int32_t i = 0; i < count; ++i) {
      const ExportDescriptor& d = records[i];
      const uint32_t mask = static_cast<uint32_t>(d.componentMask) & kChannelMask;
      IORecord& r = gs->streamOutputs[s][gs->streamOutputCount[s]++];
      r = IORecord{};
      r.words[kIORecordKind] = d.kind;
      r.words[kIORecordValue] = d.value;
      r.words[kIORecordHighestComponent] = static_cast<int32_t>(HighestComponent(mask));
      r.words[kIORecordSlot] = d.registerBytes[0];
      r.words[kIORecordValid] = 1;
      r.words[kIORecordMask] = static_cast<int32_t>(mask);
    }
  }
}

}  // namespace orv::sc
