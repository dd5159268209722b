// The export and declared-input tables of the stage output record, written
// from the chip model's export descriptors. Entry k of a descriptor list goes
// to entry k of the record's table (positions are kept); component-map
// bytes become 32-bit words.
#pragma once

#include <cstdint>

#include "sc/core/stage_output_record.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

// The export and declared-input tables of the vertex, hull and domain
// stages. The first 32 pixel export descriptors hold the declared inputs:
// each is first remapped through the client's table entry its value names
// (values outside the table stay as they are), then written back.
void WriteVertexExportTables(ExportDescriptor (&declared)[64], const ExportDescriptor (&exports)[48],
                             VertexStageBlock* block);
// The compute stage's declared-input table (4-byte entries), remapped the same way.
void WriteComputeDeclaredInputs(ExportDescriptor (&declared)[64], ComputeStageBlock* block);
// The geometry stage's export table.
void WriteGeometryExportTable(const ExportDescriptor (&exports)[48], GeometryStageBlock* block);

// What the pixel export table tells the pixel words.
struct PixelExportSummary {
  bool p1 = false;          // an export with its e word set that is no depth-only write
  bool p2 = false;          // the same without the e word
  bool secondKill = false;  // an export with its g word set
  uint32_t descriptorCount = 0;  // entries with bit 27 of word 0 set
};

// The pixel stage's export table from the first 48 pixel export descriptors.
PixelExportSummary WritePixelExportTable(const ExportDescriptor (&pixelExports)[64], PixelStageBlock* block);

// One pixel export's descriptor from the stage's export call, as every chip
// family describes it: the register in each channel, unmasked channels
// mapped to 8, the format class from the four channel types.
void FillPixelExportDescriptor(ExportDescriptor& d, int32_t reg, int32_t kind, int32_t value, int32_t notFlag,
                               int32_t e, int32_t f, int32_t g, uint32_t mask, int32_t third,
                               const uint8_t types[4]);

// A declared input's descriptor (kind 6): the register in each channel,
// channels whose mask byte is 1 mapped to 8, the written ones in the mask.
void FillDeclaredInputDescriptor(ExportDescriptor& d, int32_t a, int32_t value, int32_t reg,
                                 const uint8_t maskBytes[4]);

// Renumbers the recorded output instructions (null entries skipped) from 0
// in table order, their registers and component records with them; the
// first becomes the CFG's first output.
void RenumberRecordedOutputs(CFG* cfg, IRInst* const* insts, uint32_t count);

}  // namespace orv::sc
