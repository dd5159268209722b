// Exports of shader outputs and the registers through which constants are read.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindFogInput = 27;  // INFOG
constexpr uint32_t kKindMemory = 49;
constexpr uint32_t kKindStreamBuffer = 63;
constexpr uint32_t kKindTargetArray = 67;    // RTA
constexpr uint32_t kKindViewportArray = 70;  // VPA
constexpr int32_t kSlotTargetArray = 43;
constexpr int32_t kSlotViewportArray = 44;
constexpr int32_t kStageVertex = 0, kStagePixel = 1, kStageGeometry = 2, kStageHull = 4, kStageDomain = 5;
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

// One export kind's settings. The ExportValue constructor applies slot, mask, read and note once,
// when the export is made; Resolve looks at the last field on each later write.
struct ExportRow {
  uint32_t kind;
  int32_t slot;  // special-instruction index, -1: none
  MaskFrom mask;
  ReadFrom read;
  ChipNote note;
  bool resolvesDirect;  // Resolve leaves the export's mask alone
};
// A kind not listed here still gets an export, but keeps the operands it was built with and takes
// no slot. Kinds 8, 112 and 113 share slot 39, so the one built last holds it.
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

// An export of `reg` with the kind and number in its component words.
IRInst* NewExport(Compiler* c, VRegInfo* reg, uint32_t kind, int32_t number) {
  IRInst* out = NewIRInst(c->chip->GetExportOpcode(c), c);
  out->ops[0].reg = reg;
  out->ops[0].number = number;
  out->ops[0].kind = kind;
  reg->AddDef(out, c);
  // The component words carry the code MapKindToILCode gives for the kind, while operand 0 keeps
  // the kind itself.
  const auto code = static_cast<uint32_t>(MapKindToILCode(kind));
  for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(out, ch, code, static_cast<uint32_t>(number));
  return out;
}

void ReadInto(Compiler* c, IRInst* inst, uint32_t i, VRegInfo* reg, uint32_t swizzle) {
  inst->ops[i].reg = reg;
  inst->ops[i].swizzle = swizzle;
  reg->AddUse(i, inst, c);
}

// Only turns channels on and leaves the others alone, so calls add up: after one write of x and
// another of w, the export writes both.
void SwitchOnWritten(IRInst* out, uint32_t writeMask) {
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (ChannelByte(writeMask, ch) == kMaskWrite) out->SetWriteMaskByte(ch, kMaskWrite);
  }
}

}  // namespace

// Builds the export in the exit block before the output has a value. It reads a fresh temporary,
// valueReg, which Resolve hands out as the place to write. Needs a CFG with an exit block and a
// register table, and a chip.
ExportValue::ExportValue(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
  CFG* cfg = c->cfg;
  HwLimits* chip = c->chip;
  if (!cfg || !cfg->exit || !cfg->regTable || !chip) c->Fail(kStatusInternal, k);
  IRInst* out = NewExport(c, this, k, n);
  cfg->exit->Prepend(out);
  exportInst = out;
  valueReg = FreshTemporary(c);
  ReadInto(c, out, 1, valueReg, kIdentitySwizzle);

  const ExportRow* row = ExportRowOf(k);
  if (!row) return;
  // Starts from the mask the new export already has, so a Keep row writes the same value back
  // below.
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

// Redirects a write of the output to valueReg. For kinds marked resolvesDirect the mask chosen in
// the constructor stands; for the others, including kinds missing from the table, the written
// channels are added to the export.
VRegInfo* ExportValue::Resolve(uint32_t writeMask, CFG*) {
  const ExportRow* row = ExportRowOf(kind);
  if (exportInst && !(row && row->resolvesDirect)) SwitchOnWritten(exportInst, writeMask);
  return valueReg;
}

// Gives the register that readers should use: this one, or for some literals a temporary loaded
// from the chip's literal buffer. The load needs a chip that does not keep literals inline and a
// first live definition with a raw channel that the test below picks out. It is made once and kept
// in `linked`.
VRegInfo* FixedValue::Resolve(uint32_t, CFG* cfg) {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  bool special = false;
  if (kind == kKindLiteral) {
    if (IRInst* d = FirstLiveDef(this)) {
      // Raw bits are stored without their known bit: the type tells them.
      for (uint32_t ch = 0; ch < 4 && !special; ++ch) {
        if (d->OpWord(13 + 2 * ch) != 1) continue;
        // Only the low 16 bits count: 0x00030014 has low half 20 and does not qualify, while
        // 0x00030016 has 22 and does. One such channel is enough and ends the loop.
        const uint32_t low = d->OpWord(14 + 2 * ch) & 0xffff;
        special = low != 20 && low != 21;
      }
    }
  }
  if (!chip || chip->KeepsLiteralsInline() || !special) return this;
  chip->RequestLiteralCb();
  if (linked) return linked;
  if (!cfg || !cfg->entry) c->Fail(kStatusInternal, kind);
  linked = FreshTemporary(c);
  const int32_t id = chip->GetLiteralCbId(c);
  // A chip without a literal buffer for this stage answers -1.
  if (id < 0 || id >= chip->GetConstBufferIdLimit()) c->Fail(kFailLiteralBuffer, static_cast<uint32_t>(id));
  VRegInfo* buffer = VregFindOrCreate(c, kKindConstBuffer, id, 0);
  IRInst* load = NewIRInst(IrOp::IrCbLoad, c);
  load->ops[0].reg = linked;
  load->ops[0].swizzle = kWriteAll;
  linked->AddDef(load, c);
  linked->StampResultLocation(load);
  load->ops[1].reg = buffer;
  load->ops[1].swizzle = kIdentitySwizzle;
  buffer->AddUse(1, load, c);
  // The literal register is operand 2 of its own load, so it keeps a use even when readers move to
  // `linked`.
  load->ops[2].reg = this;
  load->ops[2].swizzle = kIdentitySwizzle;
  AddUse(2, load, c);
  cfg->entry->Append(load);
  return linked;
}

// What is built depends on the stage. A pixel shader gets a load that defines this register;
// vertex, hull and domain shaders get an export that reads a fresh temporary. Geometry shaders get
// nothing here, because Resolve makes an export for each write.
Interpolator::Interpolator(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
  CFG* cfg = c->cfg;
  if (!cfg) return;
  const int32_t stage = cfg->stage;
  if (stage == kStagePixel) {
    if (RegKindFlagBit0(k)) {
      location = n;
      secondNumber = cfg->regTable ? cfg->regTable->tempCounter++ : 0;
    }
    if (!cfg->entry) c->Fail(kStatusInternal, k);
    IRInst* load = NewIRInst(IrOp::IrLoadInterp, c);
    load->ops[0].reg = this;
    load->ops[0].number = n;
    load->ops[0].kind = k;
    AddDef(load, c);
    cfg->entry->InsertDeclaration(load);
    inputLoad = load;
    return;
  }
  if (stage != kStageVertex && stage != kStageHull && stage != kStageDomain) return;
  if (!cfg->exit || !cfg->regTable || !c->chip) c->Fail(kStatusInternal, k);
  valueReg = FreshTemporary(c);
  IRInst* out = NewExport(c, this, k, n);
  uint32_t read = kIdentitySwizzle;
  // No channel is exported until Resolve sees it written. Fog is the exception: the chip picks its
  // mask here and Resolve leaves it alone.
  uint32_t mask = kWriteNone;
  if (k == kKindFogInput) {
    c->chip->GetInterpolatorSwizzle(&mask);
    read = kSwizzleXXXX;
  }
  out->ops[0].swizzle = mask;
  ReadInto(c, out, 1, valueReg, read);
  cfg->exit->Append(out);
  linkedInst = out;
}

// Returns where a write of this output should go. At the geometry stage each call makes a new
// export and a new temporary, so valueReg and linkedInst describe the latest write only. Elsewhere
// the export from the constructor is widened, and a register with neither export nor temporary is
// returned itself.
VRegInfo* Interpolator::Resolve(uint32_t writeMask, CFG* cfg) {
  if (cfg && cfg->stage == kStageGeometry) {
    // Every write of a geometry output goes to the ring as its own export.
    Compiler* c = compiler;
    VRegInfo* ring = VregFindOrCreate(c, kKindMemory, 0, 0);
    IRInst* out = NewIRInst(IrOp::IrExportRing, c);
    out->ops[0].reg = ring;
    out->ops[0].swizzle = writeMask;
    ring->AddDef(out, c);
    ring->StampResultLocation(out);
    const auto code = static_cast<uint32_t>(MapKindToILCode(kind));
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(out, ch, code, static_cast<uint32_t>(number));
    valueReg = FreshTemporary(c);
    ReadInto(c, out, 1, valueReg, kIdentitySwizzle);
    ReadInto(c, out, 2, ring, kSwizzleXXXX);
    linkedInst = out;
    return valueReg;
  }
  if (!linkedInst) return valueReg ? valueReg : this;
  if (kind != kKindFogInput) SwitchOnWritten(linkedInst, writeMask);
  return valueReg;
}

// Finds or makes an extra export that sends this output's value to kind k, number n as well. Gives
// nullptr when the chip needs no export slot or k is not a memory export kind. perKind lists those
// already made, so asking twice for the same pair returns the same instruction.
IRInst* Interpolator::InterpolatorFor(uint32_t k, int32_t n, Compiler* c) {
  CFG* cfg = c->cfg;
  if (!c->chip || !cfg || !c->chip->NeedsExportSlot(cfg, c) || !VRegTable::IsMemoryExportKind(k)) return nullptr;
  for (uint32_t i = 0; perKind && i < perKind->size; ++i) {
    auto* made = reinterpret_cast<IRInst*>(perKind->data[i]);
    if (made->ops[0].kind == k && made->ops[0].number == n) return made;
  }
  if (!cfg->exit || !cfg->regTable) c->Fail(kStatusInternal, k);
  VRegInfo* slot = cfg->regTable->Create(k, n, 0);
  IRInst* out = NewExport(c, slot, k, n);
  out->ops[0].swizzle = kWriteNone;
  if (valueReg) ReadInto(c, out, 1, valueReg, kIdentitySwizzle);
  cfg->exit->Append(out);
  // The output's own export goes back to reading each channel in place, which undoes the xxxx read
  // that the fog kind was built with.
  if (linkedInst) linkedInst->ops[1].swizzle = kIdentitySwizzle;
  if (k == kKindTargetArray) cfg->special[kSlotTargetArray] = out;
  if (k == kKindViewportArray) cfg->special[kSlotViewportArray] = out;
  if (!perKind) perKind = ArenaVectorNew(c->arenas[1]);
  ArenaVectorPush(perKind, reinterpret_cast<Slot>(out));
  return out;
}

// A register bound to location n. At the geometry stage it also gets an export at the end of the
// exit block, except for kinds 63 and 65.
ExportSlot::ExportSlot(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
  location = n;
  flags |= kVRegFixedLocation;
  CFG* cfg = c->cfg;
  if (!cfg || cfg->stage != kStageGeometry || k == kKindStreamBuffer || k == kKindConstBuffer) return;
  if (!cfg->exit || !c->chip) c->Fail(kStatusInternal, k);
  IRInst* out = NewIRInst(c->chip->GetExportOpcode(c), c);
  out->ops[0].reg = this;
  out->ops[0].swizzle = kWriteX;
  AddDef(out, c);
  StampResultLocation(out);
  // Unlike in ExportValue, the export reads this same register, with no temporary in between.
  ReadInto(c, out, 1, this, kSwizzleXXXX);
  cfg->exit->Append(out);
  cfg->TrackInstruction(out);
}

}  // namespace orv::sc
