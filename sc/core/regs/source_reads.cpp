/*
 * Works out which channels an instruction reads from one of its sources, so that unread swizzle
 * positions can be cleared and a read can be matched with the definition behind it.
 * SourceChannelsRead is the core: it settles two operand kinds itself, then uses the opcode's
 * class code to pick a rule from kClassReads and runs it on a ReadQuery. Its answer is a set of
 * operand positions. SourceChannelsReadFlags maps those through the swizzle to channels of the
 * source, which the two predicates at the end compare with the definition's write mask.
 */
#include "sc/core/regs/source_reads.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Channel sets.
constexpr uint32_t kX = 0x00000001, kY = 0x00000100, kZ = 0x00010000, kW = 0x01000000;
// Sets hold one byte per channel, 1 meaning included, so kAll is 0x01010101. Write masks use the
// opposite sense: byte 0 marks a written channel and 1 an unwritten one.
constexpr uint32_t kXY = kX | kY, kXYZ = kXY | kZ, kAll = kXYZ | kW, kNone = 0;

// This and the next number must match row positions in the register kind table.
constexpr uint32_t kKindStreamBuffer = 63;  // SMB
constexpr uint32_t kKindTemplate = 71;      // TPL
constexpr uint32_t kChipComponentWiseClass8 = 0x1000;

uint32_t ComponentWise(uint32_t m) { return WrittenChannelFlags(m); }

// For m = 0x01010100 only x is written, so class 23 finds the pair (0, 1) in use and reads xy but
// not zw.
bool WritesAny(uint32_t m, uint32_t a, uint32_t b) { return ChannelByte(m, a) == 0 || ChannelByte(m, b) == 0; }

// The defining instruction's result kind wins over the register's, and the operand's own kind is
// the last resort. A missing operand gives 0, which matches neither kind SourceChannelsRead looks
// for.
uint32_t ReadKind(const IRInst* inst, uint32_t i) {
  const IROperand* op = inst->GetOperand(i);
  if (!op) return 0;
  if (op->source) return ResultKind(op->source);
  return op->reg ? op->reg->kind : op->kind;
}

// Rules that use the chip test this first, since a link from cfg to chip may be null.
uint32_t Compiled(const CFG* cfg) { return cfg && cfg->compiler && cfg->compiler->chip ? 1 : 0; }

// Dimensions whose fetches drop z for operands 2 and 3 of some opcodes.
bool DropsZ(int32_t d) { return d == 4 || d == 8 || d == 9 || d == 10 || d == 13; }

// A gradient fetch writes to each channel the gradient of the source
// position its destination select names (identity when made; the channel
// passes move a result's channel with its select and leave the source
// alone). The ALU form reads component-wise.
uint32_t DerivativeReads(const IRInst* inst, uint32_t m) {
  if (!inst->info->Has(OpProp::IsTextureInst)) return ComponentWise(m);
  const uint32_t selects = GetAuxValue(inst);
  uint32_t set = kNone;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = ChannelByte(selects, c);
    // A written x whose select is 1 adds y, not x. Selects of 4 and above add nothing, and
    // repeated selects merge in the OR.
    if (ChannelByte(m, c) == kMaskWrite && sel < 4) set |= 1u << (8 * sel);
  }
  return set;
}

// Starts from the coordinate channels of the resource's dimension, then adjusts them for the
// opcode. Derivatives branch off first because their reads follow the result mask instead.
uint32_t FetchReads(const IRInst* inst, uint32_t i, const CFG* cfg, uint32_t m) {
  const uint32_t op = inst->Opcode();
  if (op >= IrOp::IrDsx && op <= IrOp::IrDsy1) return DerivativeReads(inst, m);
  const OpcodeInfo* info = inst->info;
  if (IsSampleCA(info) && static_cast<int32_t>(i) == inst->NumSources()) return kX;
  int32_t d;
  if (IsSampleExt(info)) {
    // This form carries its dimension in the instruction, so it needs neither cfg nor the
    // callback.
    d = static_cast<int32_t>(inst->OpWord(10));
  } else if (cfg && cfg->resourceReads && cfg->resourceReads->dimension) {
    d = cfg->resourceReads->dimension(cfg, inst);
  } else {
    return kAll;
  }
  uint32_t set = DimensionCoordChannels(static_cast<uint32_t>(d < 0 ? 0 : d));
  if ((info->FlagByte(16) & 0x10) && (i == 2 || i == 3) && DropsZ(d)) set &= ~kZ;
  // These channels are added after z is dropped, so aux bit 4 can bring z back. An aux code of 12
  // adds z and w.
  const int32_t aux = info->AuxCode();
  if (aux & 8) set |= kW;
  if (aux & 4) set |= kZ;
  if (aux & 1) set |= kX;
  if (aux & 2) set |= kY;
  return set;
}

// The order of tests matters: the first two cases hold for any number of sources, and the opcode
// decides the rest only when there is a single source.
uint32_t GdsReads(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (IsGdsAllocOrConsume(inst)) return kY;
  if (op == IrOp::IrTfWrite) return kAll;  // whether w is read rides on a flag not modelled here
  if (inst->NumSources() != 1) return kX;
  if (op == IrOp::IrGDSRead) return kX;
  // The range test relies on enum order, so an opcode added between these two would read xyw as
  // well.
  if (op == IrOp::IrGDSMskor || (op >= IrOp::IrGDSReadMskor && op <= IrOp::IrGDSCmpXchg)) return kXY | kW;
  return kXY;
}

// Unlike in GdsReads, an instruction with several sources reads xy of each here, not just x.
uint32_t Gds64Reads(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (IsGdsAllocOrConsume(inst)) return kY | kZ;
  if (op == IrOp::IrTfWrite) return kAll;
  if (inst->NumSources() == 1 && (op == IrOp::IrGDSMskor64 || op == IrOp::IrGDSReadMskor64 ||
                                  op == IrOp::IrGDSReadXchg64 || op == IrOp::IrGDSCmpXchg64))
    return kAll;
  return kXY;
}

// What one class reads of operand i for result mask m.
struct ReadQuery {
  const IRInst* inst;
  uint32_t i;
  const CFG* cfg;
  // May be narrower than the instruction's own write mask, as SourceChannelsReadFlags restricts
  // it. Class 6 ignores it and takes the instruction's full mask.
  uint32_t m;
  uint32_t op;
};
using ClassReads = uint32_t (*)(const ReadQuery& q);

uint32_t ReadsComponentWise(const ReadQuery& q) { return ComponentWise(q.m); }
uint32_t ReadsAll(const ReadQuery&) { return kAll; }

// In the two 8-operand dot products, operands share a channel in pairs: 1 and 2 read x, 5 and 6
// read z. The range check also keeps operand 0 from wrapping around in the unsigned i - 1.
uint32_t ReadsPackedPairs(const ReadQuery& q) {
  if (q.op != IrOp::IrDot4_8S && q.op != IrOp::IrDot4IEEE_8S) return kAll;
  if (q.i < 1 || q.i > 8) return kNone;
  constexpr uint32_t kPairs[4] = {kX, kY, kZ, kW};
  return kPairs[(q.i - 1) / 2];
}

// Select 4 means the position names no channel; TrimSourceSwizzle stores the same value.
uint32_t ReadsSelectedWritten(const ReadQuery& q) {
  uint32_t set = kNone;
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(q.m, c) == 0 && q.inst->GetOperandSwizzleByte(q.i, c) != 4) set |= 1u << (8 * c);
  }
  return set;
}

uint32_t ReadsStore(const ReadQuery& q) {
  if (q.i != 1) return ResourceReturnChannels(q.cfg, q.inst);
  if (!Compiled(q.cfg)) return kAll;
  uint32_t pattern = kAll;
  // The call returns a pointer, so it's dereferenced here while `pattern` is still alive.
  return *q.cfg->compiler->chip->GetStoreWriteMask(&pattern, const_cast<CFG*>(q.cfg), const_cast<IRInst*>(q.inst));
}

// One rule per class code 0..31; codes past the table read all four.
constexpr ClassReads kClassReads[32] = {
    /* 0 */ ReadsComponentWise,
    /* 1 */ [](const ReadQuery& q) { return q.i == 1   ? kW
                                            : q.i == 2 ? kX
                                            : q.i == 3 ? kZ
                                                       : kNone; },
    /* 2 */ [](const ReadQuery&) { return kXY | kW; },
    /* 3 */ [](const ReadQuery& q) { return q.i == 3 ? kZ : kXY; },
    /* 4 */ [](const ReadQuery&) { return kXYZ; },
    /* 5 */ ReadsPackedPairs,
    /* 6 */ [](const ReadQuery& q) { return q.i == 1 ? WrittenOrConstChannelFlags(q.inst->GetWriteMask()) : kAll; },
    /* 7 */ [](const ReadQuery& q) { return q.i <= 2 ? kXYZ : kW; },
    /* 8 */
    [](const ReadQuery& q) {
      return Compiled(q.cfg) && (q.cfg->compiler->chip->flagWord & kChipComponentWiseClass8) ? ComponentWise(q.m)
                                                                                            : kAll;
    },
    /* 9 */ [](const ReadQuery& q) { return FetchReads(q.inst, q.i, q.cfg, q.m); },
    /* 10 */ ReadsAll,
    /* 11 */
    [](const ReadQuery& q) {
      return q.i == 1 && (q.op == IrOp::IrLdSrvStructBufferZelvan || q.op == IrOp::IrLdSrvStructBufferZelvanExt) ? kXY
                                                                                                                 : kX;
    },
    /* 12 */ ReadsSelectedWritten,
    /* 13 */ [](const ReadQuery& q) { return q.i == 2 ? kX : kAll; },
    /* 14 */ [](const ReadQuery& q) { return q.i == 1   ? ComponentWise(q.m)
                                             : q.i == 2 ? kX
                                             : q.i == 3 ? kAll
                                                        : kNone; },
    /* 15 */ ReadsAll,
    /* 16 */
    [](const ReadQuery& q) {
      // A 64-bit value fills x and y, but these conversions start from a 32-bit value, which needs
      // x alone.
      if (q.op == IrOp::IrFlt32To64 || q.op == IrOp::IrIntToFlt64 || q.op == IrOp::IrUIntToFlt64) return kX;
      if (q.op == IrOp::IrLDEXP64) return q.i == 1 ? kXY : kX;
      return kXY;
    },
    /* 17 */ [](const ReadQuery& q) { return q.i == 2 ? kXY : kAll; },
    /* 18 */ ReadsComponentWise,
    /* 19 */
    [](const ReadQuery& q) {
      if ((q.inst->info->FlagByte(20) & 0x10) && q.inst->OpWord(9) != 0) return q.i == 1 ? kXYZ : q.i == 2 ? kX : kAll;
      return kAll;
    },
    /* 20 */ [](const ReadQuery& q) { return q.i == 1 ? kAll : ResourceReturnChannels(q.cfg, q.inst); },
    /* 21 */ ReadsStore,
    /* 22 */ [](const ReadQuery& q) { return q.i == 2 ? kX : kAll; },
    /* 23 */
    [](const ReadQuery& q) { return (WritesAny(q.m, 0, 1) ? kXY : kNone) | (WritesAny(q.m, 2, 3) ? kZ | kW : kNone); },
    /* 24 */ [](const ReadQuery& q) { return WrittenChannelFlags(q.m) ? kXY : kNone; },
    /* 25 */ ReadsAll,  // mapped to 23 or 0 before the table is read
    /* 26 */ [](const ReadQuery& q) { return q.i == 2 ? kX : (WrittenChannelFlags(q.m) ? kXY : kNone); },
    /* 27 */ [](const ReadQuery& q) { return GdsReads(q.inst); },
    /* 28 */ [](const ReadQuery&) { return kX; },
    /* 29 */ [](const ReadQuery& q) { return Gds64Reads(q.inst); },
    /* 30 */ [](const ReadQuery&) { return kXY; },
    /* 31 */
    [](const ReadQuery& q) {
      if (q.op != IrOp::IrScatter) return kAll;
      return q.i == 1 ? kXY : q.i == 2 ? kZ : q.i == 3 ? kW : q.i == 4 ? kAll : kNone;
    },
};

}  // namespace

uint32_t ResourceReturnChannels(const CFG* cfg, const IRInst* inst) {
  // Without a callback all four are reported, so that no channel in use is taken for unread.
  if (!cfg || !cfg->resourceReads || !cfg->resourceReads->returnChannels) return kAll;
  return cfg->resourceReads->returnChannels(cfg, inst);
}

// Returns operand positions, not source channels: the swizzle isn't applied yet. The operand kind
// test comes before the class lookup and overrides its rule.
uint32_t SourceChannelsRead(const IRInst* inst, uint32_t i, const CFG* cfg, uint32_t m) {
  if (!inst || !inst->info) return kAll;
  if (i > 0) {
    const uint32_t kind = ReadKind(inst, i);
    if (kind == kKindStreamBuffer || kind == kKindTemplate) return kX;
  }
  const Compiler* compiler = cfg ? cfg->compiler : nullptr;
  int32_t cls = GetClassCode(compiler, inst);
  // Must come before the lookup, because slot 25 itself would report all four. Operand 1 then
  // reads by pairs and the others component-wise.
  if (cls == 25) cls = i == 1 ? 23 : 0;
  if (cls < 0 || cls >= 32) return kAll;
  return kClassReads[cls](ReadQuery{inst, i, cfg, m, inst->Opcode()});
}

// Translates positions into source channels: if position x is read and its select is 2, the result
// holds z. `f` limits the question to part of the result.
uint32_t SourceChannelsReadFlags(const IRInst* inst, uint32_t i, uint32_t f, const CFG* cfg) {
  const uint32_t positions = SourceChannelsRead(inst, i, cfg, WriteMaskRestrict(inst->GetWriteMask(), f));
  uint32_t set = kNone;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t ch = inst->GetOperandSwizzleByte(i, p);
    if (ChannelByte(positions, p) && ch < 4) set |= 1u << (8 * ch);
  }
  return set;
}

// Works from the current write mask, so widening the mask later doesn't bring back a select
// cleared here.
void TrimSourceSwizzle(IRInst* inst, uint32_t i, const CFG* cfg) {
  const uint32_t positions = SourceChannelsRead(inst, i, cfg, inst->GetWriteMask());
  for (uint32_t p = 0; p < 4; ++p) {
    if (!ChannelByte(positions, p)) inst->SetOperandSwizzleByte(i, p, 4);
  }
}

// Also true when nothing is read. `def` must not be null.
bool ReadsOnlyWrittenChannels(const IRInst* inst, uint32_t i, const IRInst* def, const CFG* cfg) {
  const uint32_t read = SourceChannelsReadFlags(inst, i, kAll, cfg);
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(read, c) && def->GetWriteMaskByte(c) == 1) return false;
  }
  return true;
}

// Not the negation of ReadsOnlyWrittenChannels: if `def` writes only x and the operand reads x and
// y, that one is false and this one true. With nothing read, this is false.
bool ReadsChannelWrittenBy(const IRInst* inst, uint32_t i, const IRInst* def, const CFG* cfg) {
  const uint32_t read = SourceChannelsReadFlags(inst, i, kAll, cfg);
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(read, c) && def->GetWriteMaskByte(c) != 1) return true;
  }
  return false;
}

}  // namespace orv::sc
