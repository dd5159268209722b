/*
 * Copies the chip model's export descriptors into the stage block of the client's output record.
 * The fill functions build single descriptors; WriteExportTables picks the record and its size by
 * CFG stage, gets the stage block only if the record is large enough, and runs that stage's table
 * writer. Declared inputs and pixel exports share the pixelExports list, and the stage decides how
 * it is read. For declared inputs the record is also a source: its table remaps the descriptors
 * before it is overwritten. Pixel exports also yield a summary, which keeps its defaults for other
 * stages.
 */
#include "sc/core/target/export_tables.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {

namespace {

// Kind and value of each declared input come from the client's entry named
// by the descriptor's value; the client's table has 32 entries, and values
// at or past it stay unmapped.
template <std::size_t EntryBytes>
void RemapDeclaredInputs(ExportDescriptor (&declared)[64], const uint8_t (&table)[kDeclaredInputEntries][EntryBytes]) {
  for (uint32_t k = 0; k < kDeclaredInputEntries; ++k) {
    ExportDescriptor& d = declared[k];
    if (!d.valid) continue;
    const int32_t t = d.value;
    if (t < 0 || t >= static_cast<int32_t>(kDeclaredInputEntries)) continue;
    d.kind = table[t][0];
    // FillDeclaredInputDescriptor put the register both here and in third; this byte now gives way
    // to the table index, and the table writer still finds the register in third.
    d.registerBytes[0] = static_cast<uint8_t>(t);
    // Sign extension turns byte 0xFF into -1; the cast back to uint8_t on writing restores 0xFF.
    d.value = static_cast<int8_t>(table[t][1]);
  }
}

// The declared-input table of a vertex-side or compute block; the vertex
// side also records the register byte and the pixel word of each entry.
template <class StageBlock>
void WriteDeclaredInputTable(ExportDescriptor (&declared)[64], StageBlock* block, bool withRegister) {
  // Every remap must come before the first row is written, because source and target are the same
  // table: if entry 3 names row 0, writing row 0 first would give it the wrong kind and value. The
  // descriptors change in place, so a second call would look up values that are already mapped.
  RemapDeclaredInputs(declared, block->declaredInputs);
  block->declaredInputCount = 0;
  for (uint32_t k = 0; k < kDeclaredInputEntries; ++k) {
    const ExportDescriptor& d = declared[k];
    if (!d.valid) continue;
    // Counts valid entries, not the end of the used range: with only entries 0 and 5 valid the
    // count is 2, and rows 1 to 4 keep the client's bytes.
    ++block->declaredInputCount;
    uint8_t* entry = block->declaredInputs[k];
    entry[0] = static_cast<uint8_t>(d.kind);
    entry[1] = static_cast<uint8_t>(d.value);
    entry[2] = static_cast<uint8_t>(d.third);
    // A compute row is 4 bytes wide, so entry[4] would land in the next row.
    if (withRegister) {
      entry[3] = d.registerBytes[0];
      entry[4] = static_cast<uint8_t>(d.pixelWords[5]);
    }
  }
}

void WriteExportEntries(const ExportDescriptor (&exports)[48], StageExportEntry (&table)[kExportTableEntries],
                        uint32_t* count) {
  *count = 0;
  for (uint32_t k = 0; k < kExportTableEntries; ++k) {
    const ExportDescriptor& d = exports[k];
    if (!d.valid) continue;
    ++*count;
    // Filled field by field so that the reserved byte stays as the client left it.
    StageExportEntry& entry = table[k];
    entry.kind = static_cast<uint8_t>(d.kind);
    entry.value = static_cast<uint8_t>(d.value);
    entry.registerByte = d.registerBytes[0];
    for (uint32_t c = 0; c < 4; ++c) entry.componentMap[c] = d.componentMap[c];
  }
}

}  // namespace

void WriteVertexExportTables(ExportDescriptor (&declared)[64], const ExportDescriptor (&exports)[48],
                             VertexStageBlock* block) {
  WriteDeclaredInputTable(declared, block, true);
  WriteExportEntries(exports, block->exports, &block->exportCount);
}

void WriteComputeDeclaredInputs(ExportDescriptor (&declared)[64], ComputeStageBlock* block) {
  WriteDeclaredInputTable(declared, block, false);
}

void WriteGeometryExportTable(const ExportDescriptor (&exports)[48], GeometryStageBlock* block) {
  WriteExportEntries(exports, block->exports, &block->exportCount);
}

PixelExportSummary WritePixelExportTable(const ExportDescriptor (&pixelExports)[64], PixelStageBlock* block) {
  PixelExportSummary s;
  block->exportCount = 0;
  for (uint32_t k = 0; k < kExportTableEntries; ++k) {
    const ExportDescriptor& d = pixelExports[k];
    if (!d.valid) continue;
    ++block->exportCount;
    // Kinds 2 and 3 enter p1 or p2 whatever f holds; an export of another kind with f set enters
    // neither.
    const bool x = d.kind == 2 || d.kind == 3;
    const int32_t f = d.pixelWords[0];
    const int32_t g = d.pixelWords[2];
    const int32_t e = d.pixelWords[4];
    StageExportEntry& entry = block->exports[k];
    entry.kind = static_cast<uint8_t>(d.kind);
    entry.value = static_cast<uint8_t>(d.value);
    entry.registerByte = d.registerBytes[0];
    // Bits 24-29 of word 0; bits 30-31 stay the client's.
    uint8_t top = static_cast<uint8_t>(entry.reserved & 0xC0u);
    // For example, kind 2 with class 3, f 0, pixelWords[1] 1, e 1, g 0 and an old byte of 0x80
    // gives 0x80 + 3 + 4 + 8 + 0x10 = 0x9F.
    top |= static_cast<uint8_t>(d.pixelWords[3] & 3);
    top |= static_cast<uint8_t>(((f | static_cast<int32_t>(x)) & 1) << 2);
    top |= static_cast<uint8_t>((d.pixelWords[1] & 1) << 3);
    top |= static_cast<uint8_t>((e & 1) << 4);
    top |= static_cast<uint8_t>((g & 1) << 5);
    entry.reserved = top;
    for (uint32_t c = 0; c < 4; ++c) entry.componentMap[c] = d.componentMap[c];
    s.p1 = s.p1 || (e != 0 && (f == 0 || x));
    s.p2 = s.p2 || (e == 0 && (f == 0 || x));
    s.secondKill = s.secondKill || g != 0;
    if (top & 0x08u) ++s.descriptorCount;
  }
  return s;
}

SCCompileOutput* HwLimits::RequestOutputRecord(const Compiler* c) {
  if (!c || !c->cfg || !c->request) return nullptr;
  switch (c->cfg->stage) {
    case 0:
    case 4:
    case 5:
      return c->request->outputs[0];
    case 1:
    case 2:
    case 3:
      return c->request->outputs[c->cfg->stage];
    default:
      return nullptr;
  }
}

uint32_t HwLimits::GetStageRecordSize(int32_t cfgStage) {
  switch (cfgStage) {
    case 0:
    case 4:
    case 5:
      return kVertexRecordSize;
    case 1:
      return kPixelRecordSize;
    case 2:
      return kGeometryRecordSize;
    case 3:
      return kComputeRecordSize;
    default:
      // Zero lies below every stage's shared end, so SharedStageBlockOf answers null for it.
      return 0;
  }
}

// The writers touch only tables and counts that end at or before kSharedEndOf, which is why they
// also work on a record whose size differs from the block's own. A missing or too small record is
// skipped without an error.
PixelExportSummary HwLimits::WriteExportTables(Compiler* c) {
  PixelExportSummary summary;
  if (!c || !c->cfg) return summary;
  SCCompileOutput* out = RequestOutputRecord(c);
  const uint32_t size = GetStageRecordSize(c->cfg->stage);
  switch (c->cfg->stage) {
    case 0:
    case 4:
    case 5:
      if (auto* block = SharedStageBlockOf<VertexStageBlock>(out, size)) WriteVertexExportTables(pixelExports, exports, block);
      break;
    case 1:
      if (auto* block = SharedStageBlockOf<PixelStageBlock>(out, size)) summary = WritePixelExportTable(pixelExports, block);
      break;
    case 2:
      if (auto* block = SharedStageBlockOf<GeometryStageBlock>(out, size)) WriteGeometryExportTable(exports, block);
      break;
    case 3:
      if (auto* block = SharedStageBlockOf<ComputeStageBlock>(out, size)) WriteComputeDeclaredInputs(pixelExports, block);
      break;
    default:
      break;
  }
  return summary;
}

void FillPixelExportDescriptor(ExportDescriptor& d, int32_t reg, int32_t kind, int32_t value, int32_t notFlag,
                               int32_t e, int32_t f, int32_t g, uint32_t mask, int32_t third,
                               const uint8_t types[4]) {
  d = ExportDescriptor{};
  d.kind = kind;
  d.value = value;
  d.third = third;
  d.componentMask = static_cast<int32_t>(mask);
  d.valid = 1;
  d.pixelWords[0] = f;
  d.pixelWords[1] = notFlag == 0 ? 1 : 0;
  d.pixelWords[2] = g;
  int32_t formatClass = 0;
  if (types) {
    auto is = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t w) {
      return types[0] == a && types[1] == b && types[2] == c && types[3] == w;
    };
    // The class fits the two low bits that WritePixelExportTable keeps; other type patterns, or no
    // types at all, give 0.
    formatClass = is(5, 5, 5, 6) ? 1 : is(6, 6, 6, 5) ? 2 : is(6, 6, 6, 6) ? 3 : 0;
  }
  d.pixelWords[3] = formatClass;
  d.pixelWords[4] = e;
  for (uint32_t i = 0; i < 4; ++i) {
    d.registerBytes[i] = static_cast<uint8_t>(reg);
    // Mask 0b0101 gives the map 0, 8, 2, 8.
    d.componentMap[i] = ((mask >> i) & 1u) ? static_cast<uint8_t>(i) : 8;
  }
}

void FillDeclaredInputDescriptor(ExportDescriptor& d, int32_t a, int32_t value, int32_t reg,
                                 const uint8_t maskBytes[4]) {
  d = ExportDescriptor{};
  d.kind = 6;
  d.value = value;
  d.valid = 1;
  d.third = reg;
  d.pixelWords[5] = a;
  uint32_t written = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    d.registerBytes[i] = static_cast<uint8_t>(reg);
    // The sense is the reverse of the pixel mask: a 1 leaves the channel out. Mask bytes 0, 0, 1,
    // 1 give the map 0, 1, 8, 8 and the component mask 3.
    const bool masked = maskBytes[i] == 1;
    d.componentMap[i] = masked ? 8 : static_cast<uint8_t>(i);
    if (!masked) written |= 1u << i;
  }
  d.componentMask = static_cast<int32_t>(written);
}

void RenumberRecordedOutputs(CFG* cfg, IRInst* const* insts, uint32_t count) {
  if (!cfg || !insts) return;
  int32_t k = 0;
  for (uint32_t n = 0; n < count; ++n) {
    IRInst* inst = insts[n];
    if (!inst) continue;
    inst->ops[0].number = k;
    if (inst->ops[0].reg) {
      // The register gets its new number before the register table is told about it.
      inst->ops[0].reg->number = k;
      cfg->regTable->NoteKey(inst->ops[0].reg);
    }
    // Only the number in each component record changes; its kind is read back and kept.
    for (uint32_t i = 0; i < 4; ++i) SetComponentInfo(inst, i, GetComponentKind(inst, i), static_cast<uint32_t>(k));
    // k advances only on non-null entries, so this is the first real output even after leading
    // nulls. If there is none, the CFG keeps its earlier first output.
    if (k == 0) cfg->firstOutputInst = inst;
    ++k;
  }
}

}  // namespace orv::sc
