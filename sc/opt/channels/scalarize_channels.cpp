// Per-channel splitting of phis and ALU writes, so that the unused-channel
// pass can drop channels one by one.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/source_reads.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/opt/channels/read_sets.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindSR = 82;
constexpr uint32_t kSingleChannelMask[4] = {kWriteX, kWriteY, kWriteZ, kWriteW};

// A detached copy of `inst` placed before it, its sources counted as uses.
IRInst* CopyBefore(IRInst* inst, uint32_t writeMask, bool newRegister, Compiler* c) {
  IRInst* copy = CloneDetached(*inst, c, false);
  copy->ops[0].swizzle = writeMask;
  // A copy that needs a new register is numbered by its own id and drops the cloned register
  // pointer; otherwise it goes on writing the register of `inst`.
  if (newRegister) {
    copy->ops[0].reg = nullptr;
    copy->ops[0].number = copy->id;
  }
  inst->block->InsertBefore(inst, copy);
  copy->AddToSourceUseLists(c);
  return copy;
}

// Three copies in front of the phi take x, y and z, while the phi itself keeps w. Link words hold
// id + 1, which leaves 0 free to end the chain: with copies 40, 41 and 42, x holds 0, y holds 41,
// z holds 42 and the phi holds 43, so NextSplitPhi walks from w down to x.
void SplitPhi(IRInst* phi, Compiler* c) {
  IRInst* previous = nullptr;  // the copy of the channel below
  for (uint32_t ch = 0; ch < 3; ++ch) {
    IRInst* copy = CopyBefore(phi, kSingleChannelMask[ch], true, c);
    copy->OpWord(kWordPhiSplitNext) = previous ? static_cast<uint32_t>(previous->id) + 1 : 0;
    previous = copy;
  }
  phi->ops[0].swizzle = kWriteW;
  phi->OpWord(kWordPhiSplitNext) = static_cast<uint32_t>(previous->id) + 1;
}

bool Splittable(const IRInst* q, const Compiler* c) {
  if (!q->info || !q->info->Has(OpProp::IsAlu)) return false;
  const bool plain = q->resultCount != 0 && !(q->flags[0] & (0x2u | 0x20000000u)) &&
                     !(q->info->FlagByte(20) & 1) && (RegKindFlags(ResultKind(q)) & 1);
  // A result of kind kKindSR, or one for which WritesSBI holds, is accepted even when the plain
  // tests above fail; the capability word must be zero in both cases.
  if (!plain && ResultKind(q) != kKindSR && !WritesSBI(q)) return false;
  return OpcodeCapWord4(c, q->Opcode()) == 0;
}

void SplitAll(IRInst* q, CFG* cfg, Compiler* c, SourceReadSets& reads) {
  uint32_t n = NumWrittenChannels(q);
  if (n <= 1) return;
  const bool fixed = (q->flags[0] & kInstFixedDest) != 0;
  const bool track = cfg->KeepsUseLists();
  // Peels channels from x upwards and stops with one left, so q ends with its highest written
  // channel. For a mask of x, y and w, the first copy writes x, the second writes y on top of it,
  // and q writes w on top of the second.
  for (uint32_t ch = 0; ch < 4 && n > 1; ++ch) {
    if (!WritesChannel(q, ch)) continue;
    // The copy keeps q's previous value (CloneFrom copies it); q extends the copy.
    IRInst* copy = CopyBefore(q, kSingleChannelMask[ch], !fixed, c);
    q->SetPredicate(copy, track, c);
    q->SetOperandSwizzle(static_cast<uint32_t>(q->sourceCount), kSwizzleNone);
    q->SetOperandSwizzleByte(0, ch, kMaskKeep);
    --n;
  }
  // Class-aware: a dot product's last channel still reads every position.
  const int32_t sources = q->NumSources();
  for (int32_t i = 1; i <= sources; ++i) reads.Trim(q, static_cast<uint32_t>(i));
}

void SplitW(IRInst* q, CFG* cfg, Compiler* c) {
  const uint32_t mask = q->GetWriteMask();
  if (!WritesW(q) || WriteMaskNotXYZW(mask)) return;
  IRInst* copy = CopyBefore(q, WithChannelByte(mask, 3, kMaskKeep), true, c);
  q->ops[0].swizzle = kWriteW;
  q->SetPredicate(copy, cfg->KeepsUseLists(), c);
  q->SetOperandSwizzle(static_cast<uint32_t>(q->sourceCount), kSwizzleNone);
}

}  // namespace

IRInst* NextSplitPhi(const IRInst* phi, const std::vector<IRInst*>& byId) {
  const uint32_t word = phi->OpWord(kWordPhiSplitNext);
  // An id beyond the table, an empty slot or an instruction that is not a phi ends the walk just
  // as 0 does.
  if (word == 0 || word - 1 >= byId.size()) return nullptr;
  IRInst* next = byId[word - 1];
  return next && next->Opcode() == IrOp::IrPhi ? next : nullptr;
}

void ScalarizeChannels(CFG* cfg, bool splitAll, bool splitW) {
  Compiler* c = cfg->compiler;
  SourceReadSets reads(cfg);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    // Copies go in front of q and the walk moves on from q, so no copy is visited and split again.
    // Phis are split even with both flags off; for the rest, splitAll wins over splitW.
    for (IRInst* q = b->FirstInst(); q; q = b->NextInst(q)) {
      if (!(q->flags[0] & kInstInBlock)) continue;
      if (q->Opcode() == IrOp::IrPhi) {
        if (HasPlainRegisterResult(q) && !(q->flags[0] & kInstFixedDest)) SplitPhi(q, c);
        continue;
      }
      if (!Splittable(q, c)) continue;
      if (splitAll)
        SplitAll(q, cfg, c, reads);
      else if (splitW)
        SplitW(q, cfg, c);
    }
  }
}

}  // namespace orv::sc
