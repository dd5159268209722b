// Exports of shader outputs and the registers through which constants are read.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kOpCbLoad = 267;
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindConstBuffer = 65;
constexpr uint32_t kKindColour = 10;
constexpr int32_t kFailLiteralBuffer = 1;
constexpr uint32_t kSwizzleXXXX = 0;
constexpr uint32_t kSwizzleYYYY = 0x01010101;

// Where an export kind's write mask comes from.
enum class MaskFrom : uint8_t { Keep, X, Depth, Stencil, Mask, AllWritten };
// What a kind's source 1 reads.
enum class ReadFrom : uint8_t { Keep, X, Y };
// What the chip is told.
enum class ChipNote : uint8_t { None, Colour, Fog };

struct ExportRow {
  uint32_t kind;
  int32_t slot;  // special-instruction index, -1: none
  MaskFrom mask;
  ReadFrom read;
  ChipNote note;
  bool resolvesDirect;  // Resolve leaves the export's mask alone
};
constexpr ExportRow kExports[] = {
    {6, 48, MaskFrom::Keep, ReadFrom::Keep, ChipNote::None, false},         // EP
    {7, 49, MaskFrom::X, ReadFrom::Keep, ChipNote::None, true},             // ES
    {8, 39, MaskFrom::Depth, ReadFrom::X, ChipNote::None, true},            // EZ
    {9, 41, MaskFrom::Stencil, ReadFrom::X, ChipNote::None, true},          // EZS
    {10, 38, MaskFrom::Keep, ReadFrom::Keep, ChipNote::Colour, false},      // EC
    {11, -1, MaskFrom::Keep, ReadFrom::Keep, ChipNote::None, false},        // EM
    {78, 40, MaskFrom::Mask, ReadFrom::X, ChipNote::None, true},            // OMSK
    {81, -1, MaskFrom::AllWritten, ReadFrom::X, ChipNote::Fog, false},      // EPSFOG
    {111, 50, MaskFrom::X, ReadFrom::Keep, ChipNote::None, true},           // EF
    {112, 39, MaskFrom::Depth, ReadFrom::X, ChipNote::None, true},          // EZLE
    {113, 39, MaskFrom::Depth, ReadFrom::X, ChipNote::None, true},          // EZGE
    {122, 42, MaskFrom::Stencil, ReadFrom::Y, ChipNote::None, false},       // STENCIL_OP
};

const ExportRow* ExportRowOf(uint32_t kind) {
  for (const ExportRow& row : kExports) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

IRInst* FirstLiveDef(const VRegInfo* reg) {
  if (reg->defs.table) return reg->FirstLiveDefHashed();
  const ArenaVector* v = reg->defs.vector;
  for (uint32_t i = 0; v && i < v->size; ++i) {
    auto* d = reinterpret_cast<IRInst*>(v->data[i]);
    if (d->TestFlag(0)) return d;
  }
  return nullptr;
}

}  // namespace

ExportValue::ExportValue(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
  CFG* cfg = c->cfg;
  HwLimits* chip = c->chip;
  if (!cfg || !cfg->exit || !cfg->regTable || !chip) c->Fail(kStatusInternal, k);
  IRInst* out = NewIRInst(chip->GetExportOpcode(c), c);
  cfg->exit->Prepend(out);
  out->ops[0].reg = this;
  out->ops[0].number = n;
  out->ops[0].kind = k;
  AddDef(out, c);
  const auto code = static_cast<uint32_t>(MapKindToILCode(k));
  for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(out, ch, code, static_cast<uint32_t>(n));
  exportInst = out;
  valueReg = FreshTemporary(c);
  out->ops[1].reg = valueReg;
  out->ops[1].swizzle = kIdentitySwizzle;
  valueReg->AddUse(1, out, c);

  const ExportRow* row = ExportRowOf(k);
  if (!row) return;
  uint32_t mask = out->ops[0].swizzle;
  switch (row->mask) {
    case MaskFrom::X: mask = kWriteX; break;
    case MaskFrom::Depth: chip->GetExportSwizzleA(&mask); break;
    case MaskFrom::Mask: chip->GetExportSwizzleB(&mask); break;
    case MaskFrom::Stencil: chip->GetExportSwizzleC(&mask); break;
    case MaskFrom::AllWritten: mask = kWriteAll; break;
    case MaskFrom::Keep: break;
  }
  out->ops[0].swizzle = mask;
  if (row->read == ReadFrom::X) out->ops[1].swizzle = kSwizzleXXXX;
  if (row->read == ReadFrom::Y) out->ops[1].swizzle = kSwizzleYYYY;
  if (row->note == ChipNote::Colour) chip->RecordOutputInst(out);
  if (row->note == ChipNote::Fog) chip->SpareOperationF(reinterpret_cast<uintptr_t>(out));
  // Only colour output 0 takes the colour slot.
  if (row->slot >= 0 && (k != kKindColour || n == 0)) cfg->special[row->slot] = out;
  if (k == 7) cfg->hasSpecialExport = 1;
  if (k == 111) cfg->hasFogExport = 1;
}

VRegInfo* ExportValue::Resolve(uint32_t writeMask, CFG*) {
  const ExportRow* row = ExportRowOf(kind);
  if (exportInst && !(row && row->resolvesDirect)) {
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (ChannelByte(writeMask, ch) == kMaskWrite) exportInst->SetWriteMaskByte(ch, kMaskWrite);
    }
  }
  return valueReg;
}

VRegInfo* FixedValue::Resolve(uint32_t, CFG* cfg) {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  bool special = false;
  if (kind == kKindLiteral) {
    if (IRInst* d = FirstLiveDef(this)) {
      for (uint32_t ch = 0; ch < 4 && !special; ++ch) {
        const uint32_t low = GetConstComponent(d, ch) & 0xffff;
        special = HasConstComponent(d, ch) && d->OpWord(13 + 2 * ch) == 1 && low != 20 && low != 21;
      }
    }
  }
  if (!chip || chip->KeepsLiteralsInline() || !special) return this;
  chip->RequestLiteralCb();
  if (linked) return linked;
  if (!cfg || !cfg->entry) c->Fail(kStatusInternal, kind);
  linked = FreshTemporary(c);
  const int32_t id = chip->GetLiteralCbId(c);
  if (id >= chip->GetConstBufferIdLimit()) c->Fail(kFailLiteralBuffer, static_cast<uint32_t>(id));
  VRegInfo* buffer = VregFindOrCreate(c, kKindConstBuffer, id, 0);
  IRInst* load = NewIRInst(kOpCbLoad, c);
  load->ops[0].reg = linked;
  load->ops[0].swizzle = kWriteAll;
  linked->AddDef(load, c);
  linked->StampResultLocation(load);
  load->ops[1].reg = buffer;
  load->ops[1].swizzle = kIdentitySwizzle;
  buffer->AddUse(1, load, c);
  load->ops[2].reg = this;
  load->ops[2].swizzle = kIdentitySwizzle;
  AddUse(2, load, c);
  cfg->entry->Append(load);
  return linked;
}

}  // namespace orv::sc
