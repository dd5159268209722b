// The memory, export and control-sequence encoders: scalar memory, data
// share, buffers, images, exports with their colour-format variants, and the
// pseudo-instructions that expand into fixed sequences.
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// Hardware opcodes the sequences use that have no opcode-table row of their own.
inline constexpr uint32_t kOpSop2AddU32 = 0;
// Operand order in EmitLongJump's fork is the lane mask first, then the register pair that holds
// the target address.
inline constexpr uint32_t kOpSop2Fork = 43;
inline constexpr uint32_t kOpSopcSetVskip = 16;
inline constexpr uint32_t kOpVop3CmpxEqI32 = 146;
// Inline integer codes start at 128 for zero, so 31 is 128 + 31 = 159. EmitSkipCheck uses it as
// the bit number to test.
inline constexpr uint32_t kInlineThirtyOne = 159;
// Length of the jump that break and continue emit through EmitLongJump: s_getpc is one word, the
// add with its literal two, the add with carry one and s_setpc one. The count has to change with
// that sequence.
inline constexpr uint32_t kLongSkipWords = 5;
// Provisional distances for the branch that leaves the array sequences. EncodeInternalCF
// overwrites them with the real distance once the last word is out.
inline constexpr uint32_t kReadArraySkip = 8;
inline constexpr uint32_t kWriteArraySkip = 7;
inline constexpr uint32_t kNullExportWord = 0xF8001090u;

// A table row with a negative hardware opcode yields 0 here without marking the encoding as
// failed.
uint32_t Hw(SCOpcode o) {
  const int16_t h = SCRow(o).hwOpcode;
  return h < 0 ? 0 : static_cast<uint32_t>(h);
}
uint32_t HwOf(const SCInst* inst) { return Hw(inst->opcode); }
bool IsKind(const SCOperand* op, SCOperandKind kind) { return op && op->kind == kind; }

// One scalar load width: the hardware opcode depends on both the opcode and the number of dwords
// the destination holds.
struct SmrdRow {
  SCOpcode opcode;
  uint32_t dwords;
  uint32_t op;
};
inline constexpr SmrdRow kSmrdOps[] = {
    {SCOpcode::s_load_dword, 1, 0},         {SCOpcode::s_load_dword, 2, 1},
    {SCOpcode::s_load_dword, 4, 2},         {SCOpcode::s_load_dword, 8, 3},
    {SCOpcode::s_load_dword, 16, 4},        {SCOpcode::s_buffer_load_dword, 1, 8},
    {SCOpcode::s_buffer_load_dword, 2, 9},  {SCOpcode::s_buffer_load_dword, 4, 10},
    {SCOpcode::s_buffer_load_dword, 8, 11}, {SCOpcode::s_buffer_load_dword, 16, 12},
};

// Data format of a typed buffer opcode. Load and store of the same width share one value, and the
// number format is the same for all rows.
struct DfmtRow {
  SCOpcode opcode;
  uint32_t dfmt;
};
inline constexpr DfmtRow kDfmts[] = {
    {SCOpcode::tbuffer_load_format_x, 4},     {SCOpcode::tbuffer_store_format_x, 4},
    {SCOpcode::tbuffer_load_format_xy, 11},   {SCOpcode::tbuffer_store_format_xy, 11},
    {SCOpcode::tbuffer_load_format_xyz, 13},  {SCOpcode::tbuffer_store_format_xyz, 13},
    {SCOpcode::tbuffer_load_format_xyzw, 14}, {SCOpcode::tbuffer_store_format_xyzw, 14},
};
inline constexpr uint32_t kTbufNfmt = 7;

// Image dimensions that address an array.
inline constexpr int32_t kArrayDimensions[] = {8, 9, 10, 13};

// The VOP2 pack opcode of the packed colour formats 4..8: float16 with
// round toward zero, unsigned and signed normalised, unsigned and signed int.
inline constexpr uint32_t kPackOpcodes[] = {47, 46, 45, 48, 49};
// Formats 4 to 8 index kPackOpcodes after subtracting this value, so the array and this range must
// change together.
inline constexpr uint32_t kFirstPackedFormat = 4;
inline constexpr uint32_t kLastPackedFormat = 8;
inline constexpr uint32_t kFullFormat = 9;
// The colour format whose words go into the code stream. EncodeExport stores the other formats
// only in the variant table of a pixel shader.
inline constexpr uint32_t kEmittedColourFormat = 4;

// Channel i sets bit i when its entry is nonzero, whatever the value. For example {1, 0, 1, 0}
// gives 1 | 4 = 5.
uint32_t ChannelMask(const uint8_t channels[4]) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < 4; ++i) m |= (channels[i] ? 1u : 0u) << i;
  return m;
}

// The overflow flag is only ever raised here, so a caller can build several words and test it once
// at the end.
uint32_t ExpWord0(uint32_t vm, uint32_t compr, uint32_t tgt, uint32_t en, bool* overflow) {
  SVWords w(SVFormat::Exp);
  w.Set(SVField::ExpVm, vm);
  w.Set(SVField::ExpCompr, compr);
  w.Set(SVField::ExpTgt, tgt);
  w.Set(SVField::ExpEn, en);
  *overflow = *overflow || w.overflow;
  return w.w[0];
}

// The four VGPR numbers take one byte each, the first in the lowest byte. They are not masked, so
// a number above 255 would run into its neighbour.
uint32_t ExpWord1(const uint32_t v[4]) { return v[3] << 24 | v[2] << 16 | v[1] << 8 | v[0]; }

// The first source is a 9-bit operand code, so callers pass a VGPR as 256 + number. The second
// source takes the bare VGPR number.
uint32_t Vop2Word(uint32_t op, uint32_t vdst, uint32_t src0, uint32_t vsrc1, bool* overflow) {
  SVWords w(SVFormat::Vop2);
  w.Set(SVField::Vop2Op, op);
  w.Set(SVField::Vop2Vdst, vdst);
  w.Set(SVField::Vop2Vsrc1, vsrc1);
  w.Set(SVField::Vop2Src0, src0);
  *overflow = *overflow || w.overflow;
  return w.w[0];
}

}  // namespace

// ---- Scalar memory ----

void SCAssembler::EncodeScalarMem(SCInst* inst) {
  // The base is source 0 and the offset source 1. Fail marks the encoding as failed but does not
  // leave the method, so the code below it still has to work with harmless values.
  const SCOperand* base = inst->GetSrcOperand(0);
  // While a hazard is still counting down, a load whose base overlaps a marked register has to
  // wait. The registers checked start at the operand's number plus its byte offset in dwords and
  // cover its whole size.
  if (compiler->IsOption(Option::ReadlaneSmrdBug343479Workaround) && hazardCountdown != 0 &&
      IsKind(base, SCOperandKind::Sgpr) && base->number >= 0) {
    const uint32_t first = static_cast<uint32_t>(base->number) + inst->GetSrcOffset(0) / 4u;
    const uint32_t dwords = (inst->GetSrcSize(0) + 3u) / 4u;
    bool hit = false;
    // The mask holds one bit per register in 32-bit words: register 37 is bit 5 of word 1. The
    // bound of 128 keeps the index inside four words.
    for (uint32_t r = first; r < first + dwords && r < 128; ++r) hit = hit || ((hazardMask[r / 32] >> (r % 32)) & 1);
    // s_nop waits one state more than its operand says, so a countdown of 3 is emitted as 2.
    if (hit) EmitSopp(Hw(SCOpcode::s_nop), static_cast<uint32_t>(hazardCountdown - 1));
  }
  const SCOperand* d = inst->GetDstOperand(0);
  // The destination size is rounded up to dwords and selects the row: a 16-byte
  // s_buffer_load_dword is 4 dwords and gets opcode 10. A missing destination gives 0, which
  // matches no row and fails.
  const uint32_t dwords = d ? (d->size + 3u) / 4u : 0;
  int32_t op = -1;
  for (const SmrdRow& r : kSmrdOps)
    if (r.opcode == inst->opcode && r.dwords == dwords) op = static_cast<int32_t>(r.op);
  if (op < 0) Fail();
  SVWords w(SVFormat::Smrd);
  w.Set(SVField::SmrdOp, op < 0 ? 0 : static_cast<uint32_t>(op));
  w.Set(SVField::SmrdSdst, EncodeScalarDst(inst, 0));
  w.Set(SVField::SmrdSbase, EncodeSmrdBase(inst, 0));
  const SCOperand* off = inst->GetSrcOperand(1);
  // With the immediate bit clear the offset field names a scalar register. With it set the field
  // counts dwords, so a byte offset of 20 is stored as 5.
  if (IsKind(off, SCOperandKind::Sgpr)) {
    w.Set(SVField::SmrdImm, 0);
    w.Set(SVField::SmrdOffset, EncodeScalarSrc(inst, 1));
  } else if (IsKind(off, SCOperandKind::Immediate)) {
    w.Set(SVField::SmrdImm, 1);
    // A byte offset past the 8-bit dword field is refused by the packer.
    w.Set(SVField::SmrdOffset, off->valueLow / 4);
  } else {
    Fail();
  }
  Emit(w);
}

// ---- Data share ----

void SCAssembler::EncodeDataShare(SCInst* inst) {
  // Global wave sync has a short path of its own. The other instructions share the offsets and
  // then differ in which sources feed the address and data fields.
  auto* ds = static_cast<SCInstDataShare*>(inst);
  SVWords w(SVFormat::Ds);
  w.Set(SVField::DsOp, HwOf(inst));
  w.Set(SVField::DsGds, ds->gds ? 1 : 0);
  const SCOpcode o = inst->opcode;
  if (inst->Class() == SCClass::DataShareGlobalWaveSync) {
    w.Set(SVField::DsOffset0, static_cast<uint32_t>(ds->offset0));
    // The other wave sync operations carry no data, so their data field stays unset rather than
    // naming a source they may not have.
    const bool withData =
        o == SCOpcode::ds_gws_barrier || o == SCOpcode::ds_gws_init || o == SCOpcode::ds_gws_sema_br;
    if (withData) w.Set(SVField::DsData0, EncodeVgpr(inst, 0));
    Emit(w);
    return;
  }
  const bool two = ds->IsTwoOffset();
  // Two-offset instructions have a separate field for each offset. The others use one wide field
  // in the same place, so one of the two forms is written, not both.
  if (two) {
    w.Set(SVField::DsOffset0, static_cast<uint32_t>(ds->offset0));
    w.Set(SVField::DsOffset1, static_cast<uint32_t>(ds->offset1));
  } else {
    w.Set(SVField::DsOffset, static_cast<uint32_t>(ds->offset0));
  }
  switch (inst->Class()) {
    case SCClass::DataShareLoad:
      w.Set(SVField::DsAddr, EncodeVgpr(inst, 0));
      w.Set(SVField::DsVdst, EncodeVectorDst(inst, 0));
      break;
    case SCClass::DataShareStore:
      w.Set(SVField::DsAddr, EncodeVgpr(inst, 0));
      w.Set(SVField::DsData0, EncodeVgpr(inst, 1));
      if (two) w.Set(SVField::DsData1, EncodeVgpr(inst, 2));
      break;
    default: {
      const bool cmpst = o == SCOpcode::ds_cmpst_b32 || o == SCOpcode::ds_cmpst_b64 || o == SCOpcode::ds_cmpst_f32 ||
                         o == SCOpcode::ds_cmpst_f64 || o == SCOpcode::ds_cmpst_rtn_b32 ||
                         o == SCOpcode::ds_cmpst_rtn_b64 || o == SCOpcode::ds_cmpst_rtn_f32 ||
                         o == SCOpcode::ds_cmpst_rtn_f64;
      // Append and consume take neither address nor data. Swizzle takes an address but no data,
      // while compare-and-store and the two-offset forms need a second data register from source
      // 2.
      if (o != SCOpcode::ds_append && o != SCOpcode::ds_consume) {
        w.Set(SVField::DsAddr, EncodeVgpr(inst, 0));
        if (o != SCOpcode::ds_swizzle_b32) w.Set(SVField::DsData0, EncodeVgpr(inst, 1));
        if (two || cmpst) w.Set(SVField::DsData1, EncodeVgpr(inst, 2));
      }
      // Every atomic that returns its old value writes it: a returning
      // atomic without VDST would overwrite VGPR 0.
      if (IsKind(inst->GetDstOperand(0), SCOperandKind::Vgpr)) w.Set(SVField::DsVdst, EncodeVectorDst(inst, 0));
      break;
    }
  }
  Emit(w);
}

// ---- Buffers ----

bool SCAssembler::EmitSkipCheck(const SCInst* inst) {
  // Makes the following vector instruction conditional on a bit in the resource descriptor. On a
  // true result the caller must emit kSVClearSkipWord right after its instruction, or the vector
  // instructions that follow would be skipped too.
  if (!(inst->flags & kSCInstBracket) || compiler->IsOption(Option::DisableIndexedResourceTypeCheck)) return false;
  const SCOperand* rsrc = inst->GetSrcOperand(1);
  // The tested register is the fourth dword of the descriptor in source 1: a descriptor starting
  // at s8 is tested in s11.
  const uint32_t s = (rsrc && rsrc->number >= 0 ? static_cast<uint32_t>(rsrc->number) : 0) + 3;
  if (!IsKind(rsrc, SCOperandKind::Sgpr) || s > kSVLastSgpr) Fail();
  const uint32_t reg = s > kSVLastSgpr ? 0 : s;
  // s_setvskip turns skipping on when the chosen bit, 31, is set. Images need the opposite sense,
  // so the register is inverted before the test and inverted again afterwards to restore the
  // descriptor.
  if (inst->IsImage()) EmitSop1(Hw(SCOpcode::s_not_b32), reg, reg);
  EmitSopc(kOpSopcSetVskip, reg, kInlineThirtyOne);
  if (inst->IsImage()) EmitSop1(Hw(SCOpcode::s_not_b32), reg, reg);
  return true;
}

// One method serves typed and untyped accesses. They differ in word format and field names, which
// the field helper selects, while the operand layout depends on whether the instruction loads.
void SCAssembler::EncodeBuffer(SCInst* inst) {
  auto* b = static_cast<SCInstMemBuf*>(inst);
  const SCClass cls = inst->Class();
  const bool load = cls == SCClass::UbufLoad || cls == SCClass::TbufLoad;
  const bool typed = cls == SCClass::TbufLoad || cls == SCClass::TbufStore;
  const bool atomic = cls == SCClass::UbufAtomic;
  // The check emits its words at once, while the buffer words are only collected in w and emitted
  // at the end, so the check comes first.
  const bool skip = load && EmitSkipCheck(inst);
  const SVFormat f = typed ? SVFormat::Mtbuf : SVFormat::Mubuf;
  SVWords w(f);
  auto field = [&](SVField ubuf, SVField tbuf, uint32_t v) { w.Set(typed ? tbuf : ubuf, v); };
  if (typed) {
    uint32_t dfmt = 0;
    for (const DfmtRow& r : kDfmts)
      if (r.opcode == inst->opcode) dfmt = r.dfmt;
    w.Set(SVField::MtbufNfmt, kTbufNfmt);
    w.Set(SVField::MtbufDfmt, dfmt);
  }
  field(SVField::MubufOp, SVField::MtbufOp, HwOf(inst));
  field(SVField::MubufOffset, SVField::MtbufOffset, static_cast<uint32_t>(b->offset));
  field(SVField::MubufIdxen, SVField::MtbufIdxen, b->idxen ? 1 : 0);
  field(SVField::MubufOffen, SVField::MtbufOffen, b->offen ? 1 : 0);
  field(SVField::MubufSlc, SVField::MtbufSlc, b->slc ? 1 : 0);
  // The 64-bit address flag is honoured for atomics and typed accesses. For untyped loads and
  // stores the bit is written as 0 even if the instruction carries the flag.
  const bool addr64 = (atomic || typed) && b->addr64;
  field(SVField::MubufAddr64, SVField::MtbufAddr64, addr64 ? 1 : 0);
  // For an atomic this bit asks for the old value to be returned, so it follows from the presence
  // of a vector destination instead of the instruction's own flag.
  const bool glc = atomic ? IsKind(inst->GetDstOperand(0), SCOperandKind::Vgpr) : b->glc != 0;
  field(SVField::MubufGlc, SVField::MtbufGlc, glc ? 1 : 0);
  // The address register is encoded only when an index, an offset or a 64-bit address is in use.
  // Otherwise source 0 is not looked at.
  if (b->idxen || b->offen || addr64) field(SVField::MubufVaddr, SVField::MtbufVaddr, EncodeVgpr(inst, 0));
  // Loads: data, resource, offset from destination 0 and sources 1, 2;
  // stores and atomics: from sources 1, 2, 3.
  const uint32_t first = load ? 1 : 2;
  if (load) {
    if (!typed) w.Set(SVField::MubufLds, b->lds ? 1 : 0);
    // An untyped load that goes to LDS writes no vector register, so its data field is left unset.
    if (typed || !b->lds) field(SVField::MubufVdata, SVField::MtbufVdata, EncodeVectorDst(inst, 0));
  } else {
    field(SVField::MubufVdata, SVField::MtbufVdata, EncodeVgpr(inst, 1));
  }
  field(SVField::MubufSrsrc, SVField::MtbufSrsrc, EncodeResourceSgpr(inst, first));
  field(SVField::MubufSoffset, SVField::MtbufSoffset, EncodeScalarSrc(inst, first + 1));
  Emit(w);
  if (skip) EmitWord(kSVClearSkipWord);
}

// The instruction class already tells EncodeBuffer whether the access is typed.
void SCAssembler::EncodeTbuffer(SCInst* inst) { EncodeBuffer(inst); }

// ---- Images ----

void SCAssembler::EncodeImage(SCInst* inst) {
  auto* im = static_cast<SCInstImage*>(inst);
  const SCClass cls = inst->Class();
  const uint32_t dmask = ChannelMask(im->channels);
  // An image instruction has to touch at least one channel, so an empty mask fails the encoding.
  if (dmask == 0) Fail();
  const SCOperand* addr = inst->GetSrcOperand(0);
  // Four address registers are counted from the first one, whatever the operand's size. An address
  // at v6 raises the count to 10.
  if (IsKind(addr, SCOperandKind::Vgpr) && addr->number >= 0) CountVgprs(static_cast<uint32_t>(addr->number) + 4);
  const bool skip = cls == SCClass::ImageLoad && EmitSkipCheck(inst);
  const uint32_t rsrc = im->ResourceSrcIndex();
  // The image word is collected here and emitted after the switch. Whatever a case emits by itself
  // therefore runs ahead of the image instruction.
  SVWords w(SVFormat::Mimg);
  w.Set(SVField::MimgOp, HwOf(inst));
  w.Set(SVField::MimgDmask, dmask);
  bool da = false;
  for (int32_t d : kArrayDimensions) da = da || im->dimension == d;
  w.Set(SVField::MimgDa, da ? 1 : 0);
  // A resource of 16 bytes or less is the short four-dword descriptor, which the hardware has to
  // be told about.
  w.Set(SVField::MimgR128, inst->GetSrcSize(rsrc) <= 16 ? 1 : 0);
  w.Set(SVField::MimgVaddr, EncodeVgpr(inst, 0));
  w.Set(SVField::MimgSrsrc, EncodeResourceSgpr(inst, rsrc));
  switch (cls) {
    case SCClass::ImageSample:
    case SCClass::ImageGather4: {
      w.Set(SVField::MimgUnorm, im->unorm ? 1 : 0);
      w.Set(SVField::MimgGlc, im->glc ? 1 : 0);
      w.Set(SVField::MimgSlc, im->slc ? 1 : 0);
      w.Set(SVField::MimgTfe, im->tfe ? 1 : 0);
      w.Set(SVField::MimgLwe, im->lwe ? 1 : 0);
      const uint32_t vdata = EncodeVectorDst(inst, 0);
      w.Set(SVField::MimgVdata, vdata);
      w.Set(SVField::MimgSsamp, EncodeResourceSgpr(inst, 2));
      if (im->tfe || im->lwe) {
        const uint32_t k = im->channels[3] ? 3 : im->channels[2] ? 2 : im->channels[1] ? 1 : 0;
        EmitVop1(Hw(SCOpcode::v_mov_b32), vdata + k + 1, kSVIntZeroCode);
      }
      break;
    }
    case SCClass::ImageLoad:
    case SCClass::ImageMisc:
      w.Set(SVField::MimgUnorm, im->unorm ? 1 : 0);
      if (cls == SCClass::ImageLoad) {
        w.Set(SVField::MimgGlc, im->glc ? 1 : 0);
        w.Set(SVField::MimgSlc, im->slc ? 1 : 0);
      }
      w.Set(SVField::MimgVdata, EncodeVectorDst(inst, 0));
      break;
    case SCClass::ImageStore:
    case SCClass::ImageAtomic: {
      // Stores and atomics always set this bit, whereas the other classes take it from the
      // instruction.
      w.Set(SVField::MimgUnorm, 1);
      // As with buffer atomics, an image atomic returns its old value exactly when it has a vector
      // destination. A store uses its own flag.
      const bool glc = cls == SCClass::ImageAtomic ? IsKind(inst->GetDstOperand(0), SCOperandKind::Vgpr) : im->glc;
      w.Set(SVField::MimgGlc, glc ? 1 : 0);
      w.Set(SVField::MimgSlc, im->slc ? 1 : 0);
      w.Set(SVField::MimgVdata, EncodeVgpr(inst, 1));
      break;
    }
    default:
      break;
  }
  Emit(w);
  if (skip) EmitWord(kSVClearSkipWord);
}

// ---- Exports ----

void SCAssembler::BuildExportVariant(const SCInstExport* e, uint32_t f, bool last, uint32_t out[4]) {
  // Builds one export in format f as four words: two slots for pack instructions, then the
  // two-word export. Unused slots hold no-ops, so the variants have equal length. Nothing is
  // emitted here, which lets EncodeExport build the ones it only stores in a table.
  auto* inst = const_cast<SCInstExport*>(e);
  uint32_t m = ChannelMask(e->channels);
  const bool depth = IsKind(e->GetDstOperand(0), SCOperandKind::ExportDepth);
  const uint32_t tgt = EncodeExportTarget(inst);
  uint32_t src[4] = {};
  for (uint32_t i = 0; i < 4; ++i)
    if (m & (1u << i)) src[i] = EncodeVgpr(inst, i);
  const bool x = m & 1, y = m & 2, z = m & 4, w = m & 8;
  // An absent channel borrows the register of its partner, x with y and z with w, and a pair with
  // neither uses 0. With only y written from v7 the result is {7, 7, 0, 0}, so a pack reads a
  // register that holds a value.
  uint32_t r[4] = {x ? src[0] : (y ? src[1] : 0), y ? src[1] : (x ? src[0] : 0), z ? src[2] : (w ? src[3] : 0),
                   w ? src[3] : (z ? src[2] : 0)};
  // With the workaround on, a depth export that writes something but not x gets x enabled as well,
  // reading register 0.
  if (compiler->IsOption(Option::ZExportBug337892Workaround) && m != 0 && depth && !x) {
    m |= 1;
    r[0] = 0;
  }
  const uint32_t vm = last ? 1 : 0;
  bool overflow = false;
  out[0] = out[1] = kSVNopWord;
  out[2] = out[3] = kSVNopWord;
  uint32_t vs[4] = {};
  switch (f) {
    case 0:
      // Format 0 exports nothing. If this was the last export a null export takes its place,
      // otherwise all four words stay no-ops.
      if (last) {
        out[2] = kNullExportWord;
        out[3] = 0;
      }
      return;
    case 1:
      vs[0] = r[0];
      out[2] = ExpWord0(vm, 0, tgt, 1, &overflow);
      break;
    case 2:
      vs[0] = r[0];
      vs[1] = r[1];
      out[2] = ExpWord0(vm, 0, tgt, 3, &overflow);
      break;
    case 3:
      // This format carries x and w, with w moved into the second slot, so the enable mask is 3
      // and not 9.
      vs[0] = r[0];
      vs[1] = r[3];
      out[2] = ExpWord0(vm, 0, tgt, 3, &overflow);
      break;
    case kFullFormat:
      // The borrowed partner registers are dropped again here, because this format enables just
      // the channels in the mask.
      for (uint32_t i = 0; i < 4; ++i) vs[i] = (m >> i) & 1 ? r[i] : 0;
      out[2] = ExpWord0(vm, 0, tgt, m & 0xF, &overflow);
      break;
    default: {
      if (f < kFirstPackedFormat || f > kLastPackedFormat) {
        Fail();
        return;
      }
      const uint32_t g = kPackOpcodes[f - kFirstPackedFormat];
      const bool low = x || y, high = z || w;
      // Destinations 1 to 3 are scratch registers for the packed values. A format that needs one
      // the instruction does not have fails.
      auto temp = [&](uint32_t k) {
        const SCOperand* d = inst->GetDstOperand(k);
        return d ? EncodeVectorDst(inst, k) : (Fail(), 0u);
      };
      uint32_t a = 0, b = 0;
      // When z and w come from the same registers as x and y, one pack serves both halves and the
      // second slot stays a no-op.
      if (m == 0xF && r[0] == r[2] && r[1] == r[3]) {
        a = b = temp(1);
        out[0] = Vop2Word(g, a, 256 + r[0], r[1], &overflow);
      } else {
        if (low && !high) {
          a = temp(1);
        } else if (high && !low) {
          b = temp(1);
        } else if (low && high) {
          // The first pack must not overwrite what the second still reads.
          a = 0;
          bool found = false;
          for (uint32_t k = 1; k <= 3 && !found; ++k) {
            if (!inst->GetDstOperand(k)) continue;
            const uint32_t t = EncodeVectorDst(inst, k);
            // With sources {1, 2, 3, 4} and scratch registers v3 and v5, v3 is passed over because
            // the second pack reads it, so the first pack goes to v5.
            if (t != r[2] && t != r[3]) {
              a = t;
              found = true;
            }
          }
          if (!found) Fail();
          const uint32_t t1 = temp(1);
          // The second pack takes the first scratch register unless the first pack already has it.
          // It may overwrite its own source, since no later pack reads it.
          b = a == t1 ? temp(2) : t1;
        }
        if (low) out[0] = Vop2Word(g, a, 256 + r[0], r[1], &overflow);
        if (high) out[1] = Vop2Word(g, b, 256 + r[2], r[3], &overflow);
      }
      // A compressed export holds two channels in each register, so the enable bits come in pairs:
      // 3 for x and y, 12 for z and w.
      const uint32_t en = (high ? 0xCu : 0u) | (low ? 0x3u : 0u);
      vs[0] = (en & 0x3) ? a : 0;
      vs[1] = (en & 0xC) ? b : 0;
      out[2] = ExpWord0(vm, 1, tgt, en, &overflow);
      break;
    }
  }
  out[3] = ExpWord1(vs);
  if (overflow) Fail();
}

void SCAssembler::EmitVariantWords(const uint32_t words[4], bool depth) {
  for (uint32_t i = 0; i < 4; ++i) {
    // The top six bits tell the encoding. The second word of a pair is operand data and could look
    // like any instruction, so it is emitted with its first word and never tested.
    const uint32_t top = words[i] >> 26;
    const bool pair = (top == static_cast<uint32_t>(SCEncoding::Exp) || top == 0x34) && i + 1 < 4;
    if (pair) {
      // The recorded position is that of the export word itself, past any no-ops in front of it. A
      // depth export also ends the state left by an earlier colour export.
      if (depth && top == static_cast<uint32_t>(SCEncoding::Exp)) {
        depthExport = true;
        depthExportWord = codePosition;
        colourVariant = false;
      }
      EmitWordPair(words[i], words[i + 1]);
      ++i;
    } else {
      EmitWord(words[i]);
    }
  }
}

void SCAssembler::EncodeExport(SCInst* inst) {
  auto* e = static_cast<SCInstExport*>(inst);
  const SCOperand* t = inst->GetDstOperand(0);
  SCShaderInfo* info = compiler->scShaderInfo;
  const bool pixel = info && info->IsPS();
  const bool last = ExportIsLast(inst);
  if (IsKind(t, SCOperandKind::ExportColour)) {
    uint32_t words[4];
    // Taken before the pack instructions, so it marks the first of the four words that a variant
    // fills.
    const int32_t start = codePosition;
    BuildExportVariant(e, kEmittedColourFormat, last, words);
    EmitVariantWords(words, false);
    const int32_t n = t->number;
    if (pixel && n >= 0 && n < static_cast<int32_t>(kSCPixelInputTables)) {
      // Element 0 is the code position, followed by four words for each format. Format 4 thus
      // occupies elements 17 to 20.
      uint32_t* table = static_cast<SCShaderInfoPS*>(info)->variantTables[n];
      table[0] = static_cast<uint32_t>(start);
      // The table's variants are the driver's choices; only the emitted one
      // decides whether the encoding failed.
      const bool wasFailed = failed;
      for (uint32_t f = 0; f < kSCPixelVariants; ++f) BuildExportVariant(e, f, last, &table[1 + 4 * f]);
      failed = wasFailed;
    }
    colourVariant = true;
    colourVariantMrt = n;
    return;
  }
  if (IsKind(t, SCOperandKind::ExportDepth)) {
    // Outside a pixel shader the full format applies. A pixel shader derives the format from which
    // depth outputs its export flags name.
    uint32_t f = kFullFormat;
    if (pixel) {
      const auto* ps = static_cast<const SCShaderInfoPS*>(info);
      f = SCShaderInfo::GetDepthExportFormat(ps->exportFlags[0], ps->exportFlags[2] || ps->exportFlags[3],
                                             ps->exportFlags[1], ps->exportFlags[4]);
    }
    uint32_t words[4];
    BuildExportVariant(e, f, last, words);
    EmitVariantWords(words, true);
    return;
  }
  const uint32_t m = ChannelMask(e->channels);
  uint32_t vs[4] = {};
  for (uint32_t i = 0; i < 4; ++i)
    if (m & (1u << i)) vs[i] = EncodeVgpr(inst, i);
  bool overflow = false;
  // Plain exports set this bit just for the last export of a pixel shader; other shader types
  // leave it clear.
  const uint32_t w0 = ExpWord0(pixel && last ? 1 : 0, 0, EncodeExportTarget(inst), m, &overflow);
  if (overflow) Fail();
  // The position is noted before the pair is emitted, so it points at the first word of the
  // export.
  if (IsKind(t, SCOperandKind::ExportPosition)) {
    positionExport = true;
    positionExportWord = codePosition;
  }
  EmitWordPair(w0, ExpWord1(vs));
}

// ---- Sequences ----

void SCAssembler::EmitLongJump(SCInst* inst) {
  // Jumps through a register pair: the current address is read, a 32-bit distance is added with
  // carry into the high half, and the last instruction transfers control. The distance is written
  // as 0 here.
  const uint32_t r = EncodeScalarDst(inst, 0);
  EmitSop1(Hw(SCOpcode::s_getpc_b64), r, r);
  // The pending literal must be set before the add is emitted, because the operand code 255 refers
  // to the word that follows the instruction.
  literalPending = true;
  literalValue = 0;
  EmitSop2(kOpSop2AddU32, r, r, kSVLiteralCode);
  EmitSop2(Hw(SCOpcode::s_addc_u32), r + 1, r + 1, kSVIntZeroCode);
  if (inst->opcode == SCOpcode::call) {
    // The swap leaves the return address in the same pair that held the target.
    EmitSop1(Hw(SCOpcode::s_swappc_b64), r, r);
  } else if (inst->opcode == SCOpcode::s_cbranch_fork) {
    const SCOperand* d0 = inst->GetDstOperand(0);
    const SCOperand* s0 = inst->GetSrcOperand(0);
    // The pair has been overwritten with the target by now. If the mask came from the same
    // register, it is therefore read from VCC.
    const uint32_t mask = d0 && s0 && d0->number == s0->number ? kVccOperandCode : EncodeScalarSrc(inst, 0);
    EmitSop2(kOpSop2Fork, 0, mask, r);
  } else {
    EmitSop1(Hw(SCOpcode::s_setpc_b64), 0, r);
  }
}

void SCAssembler::EncodeInternalCF(SCInst* inst) {
  const SCOpcode o = inst->opcode;
  // Break and continue remove lanes from the mask in source 1 and leave the loop once it is empty.
  // The scalar logic sets SCC when lanes remain, and the branches below test that.
  if (o == SCOpcode::break_ || o == SCOpcode::continue_) {
    // A break with a fourth source first limits the mask to the lanes in that source.
    if (o == SCOpcode::break_ && inst->SrcCount() > 3) {
      const uint32_t s1 = EncodeScalarSrc(inst, 1);
      EmitSop2(Hw(SCOpcode::s_and_b64), s1, s1, EncodeScalarSrc(inst, 3));
    }
    const uint32_t s1 = EncodeScalarSrc(inst, 1);
    EmitSop2(Hw(SCOpcode::s_andn2_b64), s1, s1, EncodeScalarSrc(inst, 2));
    const SCOperand* d0 = inst->GetDstOperand(0);
    if (!d0 || d0->kind == SCOperandKind::None) {
      // The noted position is that of the branch itself, whose distance is written as 0 here.
      if (currentBlock) InfoOf(currentBlock)->controlFlowPosition = codePosition;
      EmitSopp(Hw(SCOpcode::s_cbranch_scc0), 0);
    } else {
      // While lanes remain, this branch steps over the five words of the long jump. The position
      // noted next is the first word of that jump.
      EmitSopp(Hw(SCOpcode::s_cbranch_scc1), kLongSkipWords);
      if (currentBlock) InfoOf(currentBlock)->controlFlowPosition = codePosition;
      EmitLongJump(inst);
    }
    return;
  }
  if (o == SCOpcode::call) {
    EmitLongJump(inst);
    return;
  }
  if (o == SCOpcode::ret) {
    EmitSop1(Hw(SCOpcode::s_setpc_b64), 0, EncodeScalarSrc(inst, 0));
    return;
  }
  if (o != SCOpcode::read_array && o != SCOpcode::write_array) return;
  const bool read = o == SCOpcode::read_array;
  // Indexed array access handles lanes in groups. Each pass takes the index of the first active
  // lane, serves the lanes with an equal index and then drops them, until none is left.
  const uint32_t index = EncodeScalarDst(inst, 1);
  const uint32_t savedExec = EncodeScalarDst(inst, 2);
  const uint32_t lanes = EncodeScalarDst(inst, 3);
  const auto exec = static_cast<uint32_t>(target->GetExecOperandCode());
  // Position of the leading branch, which skips the sequence if no lane is active. It is patched
  // at the end.
  const auto c = static_cast<uint32_t>(codePosition);
  EmitSopp(Hw(SCOpcode::s_cbranch_execz), read ? kReadArraySkip : kWriteArraySkip);
  const int32_t d = codePosition;
  EmitVop1(Hw(SCOpcode::v_readfirstlane_b32), index, EncodeSrc9(inst, 0));
  EmitSop1(Hw(SCOpcode::s_mov_b32), static_cast<uint32_t>(target->GetM0OperandCode()), index);
  EmitSop1(Hw(SCOpcode::s_mov_b64), savedExec, exec);
  // This compare writes its result to EXEC as well as to lanes, so the move that follows touches
  // just the lanes whose index is now in M0.
  EmitVop3(kOpVop3CmpxEqI32, lanes, index, EncodeSrc9(inst, 0), 0, 0, 0, 0, 0);
  EmitVop1(Hw(read ? SCOpcode::v_movrels_b32 : SCOpcode::v_movreld_b32), EncodeVectorDst(inst, 0),
           EncodeSrc9(inst, 1));
  // EXEC becomes the lanes that were active before this pass minus those just served.
  EmitSop2(Hw(SCOpcode::s_andn2_b64), exec, savedExec, lanes);
  // Branch distances count from the word after the branch. With the loop start at 10 and this
  // branch at 17, the distance is 10 - 17 - 1 = -8, which leads back to 10.
  EmitSopp(Hw(SCOpcode::s_cbranch_execnz), static_cast<uint32_t>(d - codePosition - 1));
  // Only the low half holds the distance, so the opcode half is kept. A leading branch at 9 and an
  // end at 18 give 8.
  SetWord(c, (Word(c) & 0xFFFF0000u) | ((static_cast<uint32_t>(codePosition) - c - 1) & 0xFFFFu));
}

void SCAssembler::EncodeInternalMisc(SCInst* inst) {
  const SCOpcode o = inst->opcode;
  if (o == SCOpcode::fence) {
    // A fence whose byte is zero produces no code.
    if (inst->MiscByte()) EmitSopp(HwOf(inst), 0);
    return;
  }
  if (o == SCOpcode::s_memtime) {
    SVWords w(SVFormat::Smrd);
    w.Set(SVField::SmrdOp, HwOf(inst));
    w.Set(SVField::SmrdSdst, EncodeScalarDst(inst, 0));
    Emit(w);
    return;
  }
  if (o != SCOpcode::killnz) return;
  // Removes the killed lanes, source 0, from the live mask in source 1. SCC is clear afterwards if
  // no lane is left.
  const uint32_t sdst = EncodeScalarDst(inst, 0);
  const uint32_t live = EncodeScalarSrc(inst, 1);
  EmitSop2(Hw(SCOpcode::s_andn2_b64), sdst, live, EncodeScalarSrc(inst, 0));
  SCBlock* b = inst->block;
  SCBlock* exit = compiler->scCfg->GetMainExitBlock();
  // A kill that ends a block whose first successor is the main exit needs no branch, as control
  // goes there anyway.
  if (!SCBlock::Next(inst) && b && b->SuccCount() > 0 && SCBlockSuccessor(b, 0) == exit) return;
  // The branch is emitted with distance 0 and its position is kept in the list of exit branches.
  ArenaVectorPush(&exitBranches, static_cast<Slot>(codePosition));
  EmitSopp(Hw(SCOpcode::s_cbranch_scc0), 0);
  const FuncRegion* fn = b ? SCBlockEnclosingFunction(b) : nullptr;
  if (!fn || !fn->isMain) return;
  const auto exec = static_cast<uint32_t>(target->GetExecOperandCode());
  EmitSop2(Hw(SCOpcode::s_and_b64), exec, exec, EncodeScalarSrc(inst, 1));
  // Whole-quad mode switches lanes back on. That is limited to code outside loops which dominates
  // the exit, since elsewhere it could wake lanes that did not take this path.
  if (SCBlockLoopDepth(b) == 0 && SCBlockDominatesFunctionExit(b)) EmitSop1(Hw(SCOpcode::s_wqm_b64), exec, exec);
}

}  // namespace orv::sc
