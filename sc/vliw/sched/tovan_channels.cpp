// Result-channel choice: which results may move to another channel, the
// channel each takes when the graph is built, the channel found at
// placement, and the rewrite of an instruction and its readers when its
// channel changes. Reads the scheduler's nodes, edges and register groups.
#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"
#include "sc/vliw/sched/read_ports.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {

// One byte per channel, where nonzero means the channel may be used. Allowed, Without and the
// searches below all read masks in this form.
constexpr uint32_t kAllChannels = 0x01010101u;
constexpr uint32_t kCapPerChannelClass = 0;
// Slots 0 to 3 share their index with the channels, so slots[c] answers for channel c. The trans
// slot comes after them as index 4.
constexpr uint32_t kSlotTrans = 4;

// Readers that need the value where it is.
constexpr uint32_t kFixedChannelReaders[] = {IrOp::IrScratchLoad, IrOp::IrScratchStore, IrOp::IrExportRing};

bool Allowed(uint32_t mask, uint32_t c) { return c < 4 && ChannelByte(mask, c) != 0; }

uint32_t Without(uint32_t mask, uint32_t c) { return WithChannelByte(mask, c, 0); }

// Returns the lowest written channel, or -1 when nothing is written. Callers use it as the start
// of a run whose length is WrittenChannels.
int32_t FirstWritten(const IRInst* inst) {
  for (uint32_t c = 0; c < 4; ++c)
    if (ResultWrites(inst, c)) return static_cast<int32_t>(c);
  return -1;
}

bool IsEightSourceDot(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  return op == IrOp::IrDot4_8S || op == IrOp::IrDot4IEEE_8S;
}

}  // namespace

// A reader that keeps the value in its channel: scratch access, ring
// exports, byte-20 bit 6 opcodes, and stream-output exports whose value the
// stream takes whole.
static bool ReaderFixesChannel(Compiler* compiler, HwLimits* chip, const IRInst* reader) {
  const uint32_t op = reader->Opcode();
  for (uint32_t fixed : kFixedChannelReaders)
    if (op == fixed) return true;
  if (reader->info && (reader->info->FlagByte(20) & 0x40)) return true;
  // A reader without info is never treated as an export, so it cannot fix a channel by way of the
  // stream test.
  const bool isExport = reader->info && (reader->info->FlagByte(17) & 0x60);
  return isExport && reader->streamFlag == 0 && chip && chip->UsesOutputStreams(compiler) &&
         chip->HasStreamOutRegister(reader->OpWord(kWordStreamKey), compiler);
}

// Judges the instruction alone, while NodeHasMovableChannel adds what its group and readers
// demand. The flag-and-kind-36 case is accepted before the plain-result and flag tests, so those
// do not apply to it. A plain vector operation must leave at least one channel unwritten, since a
// result that fills all four has nowhere to go.
bool TovanSchedModel::HasMovableChannel(IRInst* inst) {
  if (!inst || inst->resultCount == 0) return false;
  if (inst->info && (inst->info->FlagByte(18) & 0x1) && ResultKind(inst) == 36) return true;
  if (!HasPlainRegisterResult(inst) || inst->TestFlag(5) || inst->TestFlag(6)) return false;
  const int32_t written = WrittenChannels(inst);
  if (written == 0) return false;
  return (IsPlainVectorOp(inst) && written < 4) || IsHalfDoubleOp(inst);
}

bool TovanSchedModel::NodeHasMovableChannel(SchedNode* node) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !n->inst) return false;
  // A group whose four channels are all written has no free channel to offer, so the node stays
  // where it is.
  if (const RegGroup* g = n->regGroup) {
    bool all = true;
    for (uint8_t w : g->writtenChannels) all = all && w != 0;
    if (all) return false;
  }
  // One data reader that fixes the channel is enough to hold the result, whatever the other
  // readers accept.
  for (const ListEdge* e : n->outEdges)
    if (e->kind == EdgeKind::Data && e->to->inst && ReaderFixesChannel(compiler, chipModel, e->to->inst)) return false;
  return HasMovableChannel(n->inst);
}

// Moves what an instruction writes from channels from.. to to.. (k of
// them): the write mask, the write-channel word and, for a per-channel
// operation, the source selectors at those positions.
static void ShiftInstruction(Compiler* compiler, IRInst* inst, uint32_t from, uint32_t to, uint32_t k) {
  // Both words are rebuilt from nothing, so the instruction ends up writing exactly the contiguous
  // run to..to + k - 1 and nothing it wrote before outside that run.
  uint32_t mask = kWriteNone, written = 0;
  for (uint32_t c = to; c < to + k; ++c) {
    mask = WithChannelByte(mask, c, kMaskWrite);
    written = WithChannelByte(written, c, 1);
  }
  inst->ops[0].swizzle = mask;
  inst->writeChannels = written;
  // Outside the per-channel class only the result moves, and the source selectors keep their
  // positions.
  if (static_cast<uint32_t>(GetClassCode(compiler, inst)) != kCapPerChannelClass) return;
  for (int32_t s = 1; s <= inst->sourceCount; ++s) {
    const auto i = static_cast<uint32_t>(s);
    if (!inst->GetOperand(i)) continue;
    uint8_t moved[4];
    // Selectors are saved, the old positions cleared and the new ones written in three passes
    // because the runs may overlap. Moving two channels from 0 to 1 saves positions 0 and 1,
    // clears both, then fills 1 and 2; a single pass would overwrite position 1 before reading it.
    for (uint32_t j = 0; j < k; ++j) moved[j] = inst->GetOperandSwizzleByte(i, from + j);
    for (uint32_t j = 0; j < k; ++j) inst->SetOperandSwizzleByte(i, from + j, kSelectorUnused);
    for (uint32_t j = 0; j < k; ++j) inst->SetOperandSwizzleByte(i, to + j, moved[j]);
  }
}

// Keeps five things in step: the instruction, its data edges, its readers' selectors, its register
// group and the channel counters. Asking for the current channel changes nothing, so callers need
// not test for it. The written channels are treated as one run starting at the lowest.
void TovanSchedModel::MoveToChannel(SchedNode* node, int32_t channel) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !n->inst) return;
  IRInst* inst = n->inst;
  const int32_t cur = FirstWritten(inst);
  const int32_t count = WrittenChannels(inst);
  // A run that would pass channel w is no position.
  if (cur < 0 || cur == channel || channel < 0 || channel + count > 4) return;
  const auto from = static_cast<uint32_t>(cur), to = static_cast<uint32_t>(channel),
             k = static_cast<uint32_t>(count);

  // The use counts are rebuilt from the edges: each data edge adds one use to every channel of the
  // new run, and channels outside it end at zero.
  for (int32_t& u : n->pendingUses) u = 0;
  for (ListEdge* e : n->outEdges) {
    if (e->kind != EdgeKind::Data) continue;
    for (uint32_t c = 0; c < 4; ++c) e->channels[c] = c >= to && c < to + k ? 1 : 0;
    for (uint32_t c = to; c < to + k; ++c) ++n->pendingUses[c];
    // These edges have had their channels and uses updated above, but there is no single reader
    // operand to rewrite through them.
    if (e->operand <= 0 || e->auxOperand != 0 || !e->to->inst) continue;
    const auto op = static_cast<uint32_t>(e->operand);
    const uint32_t swizzle = e->to->inst->GetOperandSwizzle(op);
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t sel = ChannelByte(swizzle, p);
      // Only selectors that name the old run are shifted, keeping their offset within it. Moving
      // two channels from 0 to 2 turns selector 0 into 2 and 1 into 3, while any selector outside
      // the old run is left alone.
      if (sel >= from && sel < from + k)
        e->to->inst->SetOperandSwizzleByte(op, p, static_cast<uint8_t>(sel - from + to));
    }
  }

  ShiftInstruction(compiler, inst, from, to, k);

  if (RegGroup* g = n->regGroup) {
    // The old channels are released before the new ones are claimed. When the runs overlap, the
    // shared channel is cleared here and set again by the next loop; the reverse order would leave
    // it marked unwritten.
    for (uint32_t j = 0; j < k; ++j)
      if (--g->memberChannels[from + j] <= 0) {
        g->memberChannels[from + j] = 0;
        g->writtenChannels[from + j] = 0;
      }
    for (uint32_t j = 0; j < k; ++j) {
      g->memberChannels[to + j] = 1;
      g->writtenChannels[to + j] = 1;
    }
  }
  // The counter total does not change, since each channel given up is matched by one taken.
  // AssignChannel relies on this by counting the current channels before it calls the move.
  for (uint32_t j = 0; j < k; ++j) {
    --channelCounters[from + j];
    ++channelCounters[to + j];
  }
}

// Chooses a channel from the running counters, to spread results evenly. Nodes in a register group
// are left alone, as are results wider than one channel, or two for a half-double operation.
void TovanSchedModel::AssignChannel(SchedNode* node) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !n->inst) return;
  IRInst* inst = n->inst;
  if (!inst->info || !(inst->info->FlagByte(16) & 0x80) || !HasPlainRegisterResult(inst)) return;
  // A predicated result moves only where the attempt assigns registers
  // inside the block (the predecessor's register follows it there).
  const bool predicatedMoves = compiler->IsOption(Option::PredicatedChannelMoves) && localRegisters;
  if (inst->TestFlag(5) || inst->TestFlag(6) || (inst->TestFlag(8) && !predicatedMoves)) return;
  const int32_t count = WrittenChannels(inst);
  const bool halfDouble = IsHalfDoubleOp(inst);
  if (count == 0 || (!halfDouble && OpcodeCapBit9(compiler, inst->Opcode()))) return;
  if (n->regGroup || count > (halfDouble ? 2 : 1)) return;
  for (const ListEdge* e : n->outEdges) {
    if (e->kind != EdgeKind::Data || !e->to->inst) continue;
    // An eight-source dot also holds the result here, although placement handles such readers more
    // finely through MarkOverusedChannels.
    if (ReaderFixesChannel(compiler, chipModel, e->to->inst) || IsEightSourceDot(e->to->inst)) return;
  }
  // With a limit of 3, channel w is never a candidate for an instruction of the xyz unit class.
  const int32_t limit = GetUnitClass(inst) == static_cast<int32_t>(UnitClass::VectorXyz) ? 3 : 4;
  int32_t paired = compiler->IsOption(Option::FusedOperandPairs) ? PairedChannel(n) : -1;
  // A pairing wish that would run past the limit is dropped and the counters decide. For example,
  // paired channel 3 with count 1 and limit 3 gives 4 and is rejected.
  if (paired + count > limit) paired = -1;
  int32_t best = paired, bestSum = 0;
  // Positions advance by the run length, so a two-channel result is tried at 0 and 2 but never 1.
  // With counters 3, 1, 0, 2 a single channel takes z, and a pair compares 4 with 2 and takes
  // position 2. The strict comparison leaves ties to the lowest position.
  for (int32_t p = 0; paired < 0 && p + count <= limit; p += count) {
    int32_t sum = 0;
    for (int32_t c = p; c < p + count; ++c) sum += channelCounters[c];
    if (best < 0 || sum < bestSum) {
      best = p;
      bestSum = sum;
    }
  }
  if (best < 0) return;
  // The result must be counted where it stands before the move, because MoveToChannel subtracts it
  // there and adds it at the new place. If the channel does not change, this count simply stays.
  for (uint32_t c = 0; c < 4; ++c)
    if (ResultWrites(inst, c)) ++channelCounters[c];
  MoveToChannel(n, best);
}

// A producer and a reader that the same-group pairing of option 106 joins:
// an add reading it, a multiply-add reading it as source 3, or a multiply
// reading a multiply; no modifier on the reads.
static bool FormsPair(const IRInst* producer, const IRInst* reader) {
  if (!Has(producer, OpProp::IsAddMulMinMax) || HasSideLinks(producer) || !Has(reader, OpProp::IsAddMul)) return false;
  bool reads = false, third = false;
  for (int32_t s = 1; s <= reader->sourceCount; ++s) {
    const auto i = static_cast<uint32_t>(s);
    if (reader->GetSourceInst(i) != producer) continue;
    // A modifier on any one read of the producer rules the pair out, even if another operand reads
    // it plainly.
    if (reader->HasOperandModifier(i)) return false;
    reads = true;
    third = third || s == 3;
  }
  if (!reads) return false;
  const uint32_t op = reader->Opcode(), from = producer->Opcode();
  const bool mul = op == IrOp::IrMulFloat || op == IrOp::IrMulIEEE;
  const bool fromMul = from == IrOp::IrMulFloat || from == IrOp::IrMulIEEE;
  return op == IrOp::IrAddFloat || ((op == IrOp::IrMulAddFloat || op == IrOp::IrMulAddIEEE) && third) ||
         (mul && fromMul);
}

// Returns the channel wanted for pairing, or -1 for no preference. The node is looked at first as
// a producer and only then as a reader, so a node that could be both follows its reader.
int32_t TovanSchedModel::PairedChannel(SchedNode* node) {
  auto* n = static_cast<ListNode*>(node);
  IRInst* inst = n->inst;
  // The producer of a pair goes to z or w beside its tallest single-channel
  // reader in x or y.
  const ListNode* reader = nullptr;
  for (const ListEdge* e : n->outEdges) {
    const ListNode* c = e->to;
    if (e->kind != EdgeKind::Data || !c->inst || !FormsPair(inst, c->inst)) continue;
    const uint32_t mask = c->inst->GetWriteMask();
    // Only readers that write exactly x or exactly y qualify. Equal heights keep the reader met
    // first.
    if ((mask == kWriteX || mask == kWriteY) && (!reader || c->height > reader->height)) reader = c;
  }
  // x pairs with z and y with w; the predicated case below uses the same correspondence in the
  // other direction.
  if (reader) return reader->inst->GetWriteMask() == kWriteX ? 2 : 3;
  // The reader of a pair goes beside its producer.
  if (WrittenChannels(inst) != 1) return -1;
  int32_t channel = -1;
  bool counted = false;
  for (const ListEdge* e : n->inEdges) {
    const IRInst* p = e->from->inst;
    if (e->kind != EdgeKind::Data || !p || !FormsPair(p, inst)) continue;
    const bool predicated = HasPlainRegisterResult(p) && !p->TestFlag(5) &&
                            compiler->IsOption(Option::PredicatedChannelMoves) && p->TestFlag(8) &&
                            !p->TestFlag(6) && !p->TestFlag(1);
    // A predicated producer already in z or w dictates x or y. It can replace a choice made from
    // the counters by an earlier edge.
    if (predicated) {
      if (p->GetWriteMask() == kWriteZ) channel = 0;
      else if (p->GetWriteMask() == kWriteW) channel = 1;
    } else if (WrittenChannels(p) == 1 && !counted) {
      // The less used of x and y is taken, with ties going to x. Just the first such producer
      // makes this choice.
      channel = channelCounters[1] < channelCounters[0] ? 1 : 0;
      counted = true;
    }
  }
  return channel;
}

// Returns the start of a run for the instruction, or -1. For the trans slot it returns the current
// channel and sets kInstFlagTransPlaced, so callers must read that flag together with the result.
int32_t TovanSchedModel::FindChannelRun(IRInst* inst, uint32_t mask) {
  if (!inst) return -1;
  // An earlier trial's trans answer must not send this one to the trans slot.
  inst->ClearFlag(kInstFlagTransPlaced);
  const int32_t cur = FirstWritten(inst);
  const int32_t count = WrittenChannels(inst);
  if (cur < 0 || cur + count > 4) return -1;
  auto runFree = [&](int32_t p, bool masked) {
    for (int32_t c = p; c < p + count; ++c)
      if (slots[c] || (masked && !Allowed(mask, static_cast<uint32_t>(c)))) return false;
    return true;
  };
  // The current run is tried without the mask, because PlaceNode builds masks that exclude the
  // channels already written; applying the mask would rule out staying put.
  int32_t position = runFree(cur, false) ? cur : -1;
  // The first free and allowed run is the only one given a trial. If that trial fails, the search
  // goes on to the trans slot, not to the next run.
  for (int32_t p = 0; position < 0 && p + count <= 4; p += count)
    if (runFree(p, true)) position = p;
  if (position >= 0) {
    uint32_t slotMask = 0;
    // One bit per slot: a two-channel run at position 2 gives 4 + 8 = 12.
    for (int32_t c = position; c < position + count; ++c) slotMask |= 1u << c;
    if (TrialInSlots(inst, static_cast<uint32_t>(position), static_cast<uint32_t>(position + count - 1), slotMask))
      return position;
  }
  // The trans slot holds the operation without changing its result channel, which is why the
  // current channel is returned.
  if (!slots[kSlotTrans] && CanUseTransSlot(inst) && TrialInSlots(inst, kSlotTrans, kSlotTrans, 1u << kSlotTrans)) {
    inst->SetFlag(kInstFlagTransPlaced);
    return cur;
  }
  return -1;
}

int32_t TovanSchedModel::FindChannelForNode(SchedNode* node, uint32_t mask) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !n->inst) return -1;
  IRInst* inst = n->inst;
  const int32_t cur = FirstWritten(inst);
  if (cur < 0) return -1;
  inst->ClearFlag(kInstFlagTransPlaced);
  // The per-channel search below is for a single movable, ungrouped result whose own channel is
  // taken or disallowed. In every other case the run search decides.
  const bool simple = n->regGroup || inst->TestFlag(5) || inst->TestFlag(6) || WrittenChannels(inst) > 1 ||
                      !NodeHasMovableChannel(n) || !compiler->IsOption(Option::ScheduleLookaheadForLds) ||
                      inputs.alwaysTight ||
                      (Allowed(mask, static_cast<uint32_t>(cur)) && !slots[cur]);
  if (simple) return FindChannelRun(inst, mask);
  // Unlike FindChannelRun, this goes on to the next channel when a trial fails.
  for (uint32_t c = 0; c < 4; ++c)
    if (Allowed(mask, c) && !slots[c] && TrialInSlots(inst, c, c, 1u << c)) return static_cast<int32_t>(c);
  if (!slots[kSlotTrans] && CanUseTransSlot(inst) && TrialInSlots(inst, kSlotTrans, kSlotTrans, 1u << kSlotTrans)) {
    inst->SetFlag(kInstFlagTransPlaced);
    return cur;
  }
  return -1;
}

// Only ever removes channels from the mask, so a caller's own exclusions survive.
void TovanSchedModel::MarkOverusedChannels(SchedNode* node, uint32_t* mask) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !mask) return;
  for (const ListEdge* e : n->outEdges) {
    IRInst* reader = e->to->inst;
    if (e->kind != EdgeKind::Data || !reader || !IsEightSourceDot(reader)) continue;
    int32_t perChannel[4] = {};
    for (int32_t s = 1; s <= reader->sourceCount; ++s) {
      const auto i = static_cast<uint32_t>(s);
      if (!reader->GetOperand(i) || IsConstantLikeSource(reader, i)) continue;
      // Sources come in pairs, each pair using one selector position: sources 1 and 2 read
      // position 0, and sources 7 and 8 read position 3.
      const uint32_t sel = reader->GetOperandSwizzleByte(i, (i - 1) / 2);
      if (sel < 4) ++perChannel[sel];
    }
    for (uint32_t c = 0; c < 4; ++c)
      if (perChannel[c] > 2) *mask = Without(*mask, c);
  }
}

// The move, kept only when the moved instruction still fits the group: the
// trial ran with the sources and readers as they were before the move.
bool TovanSchedModel::SettleAtChannel(SchedNode* node, int32_t channel) {
  IRInst* inst = node->inst;
  // The starting channel must be read before the move, since it is needed to undo it.
  const int32_t before = FirstWritten(inst);
  const bool trans = inst->TestFlag(kInstFlagTransPlaced);
  MoveToChannel(node, channel);
  // A trans placement moved nothing, as its channel is the current one, so the second check is
  // skipped.
  if (trans || CanPlace(inst)) return true;
  MoveToChannel(node, before);
  return false;
}

bool TovanSchedModel::PlaceNodeAtChannel(SchedNode* node, int32_t channel) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !n->inst || channel < 0 || channel > 3) return false;
  IRInst* inst = n->inst;
  const int32_t cur = FirstWritten(inst);
  // A grouped or fixed node can still be placed here, but only at the channel it already has.
  if ((n->regGroup || !NodeHasMovableChannel(n)) && channel != cur) return false;
  if (cur < 0 || channel + WrittenChannels(inst) > 4) return false;
  if (!CheckIndexUse(inst)) return false;
  uint32_t mask = kAllChannels;
  MarkOverusedChannels(n, &mask);
  const auto c = static_cast<uint32_t>(channel);
  if (!Allowed(mask, c) || slots[c] || !TrialInSlots(inst, c, c, 1u << c)) return false;
  // A trans flag left from an earlier search would make SettleAtChannel skip its check.
  inst->ClearFlag(kInstFlagTransPlaced);
  return SettleAtChannel(n, channel);
}

SchedNode* TovanSchedModel::PlaceNodeAnyChannel(SchedNode* node, uint32_t mask) {
  if (!node || !node->inst) return nullptr;
  // The mask is a by-value parameter, so the caller's copy is not narrowed.
  MarkOverusedChannels(node, &mask);
  const int32_t channel = FindChannelForNode(node, mask);
  if (channel < 0 || !SettleAtChannel(node, channel)) return nullptr;
  return node;
}

// Returns the node itself when it is placed whole, a new node when one channel was split off, or
// null when nothing fits. A caller must therefore use the returned node and not assume it is the
// one passed in.
SchedNode* TovanSchedModel::PlaceNode(SchedNode* node, void* tablesArg, int32_t value) {
  auto* n = static_cast<ListNode*>(node);
  if (!n || !n->inst) return nullptr;
  IRInst* inst = n->inst;
  auto* tables = static_cast<ChannelTables*>(tablesArg);
  if (!CheckIndexUse(inst)) return nullptr;

  uint32_t mask = 0;
  if (const RegGroup* g = n->regGroup) {
    for (uint32_t c = 0; c < 4; ++c) {
      bool free = g->writtenChannels[c] == 0;
      // A channel the group does not write is still refused while another node holds the same
      // register there with uses outstanding.
      if (free && g->reg >= 0 && tables)
        if (auto* holder = static_cast<ListNode*>(tables->Holder(c, g->reg)); holder && holder->pendingUses[c] > 0)
          free = false;
      mask = WithChannelByte(mask, c, free ? 1 : 0);
    }
  } else {
    for (uint32_t c = 0; c < 4; ++c) mask = WithChannelByte(mask, c, ChannelByte(inst->writeChannels, c) ? 0 : 1);
  }
  MarkOverusedChannels(n, &mask);

  const int32_t count = WrittenChannels(inst);
  const bool halfDouble = IsHalfDoubleOp(inst);
  // These results can move as one run, so they are placed or refused here and never split.
  if (count == 1 || (halfDouble && !n->regGroup)) {
    const int32_t channel = FindChannelRun(inst, mask);
    if (channel < 0 || !SettleAtChannel(n, channel)) return nullptr;
    return n;
  }

  // A wider result is first tried whole in its own channels, which need not be adjacent: x and z
  // give slot mask 1 + 4 = 5.
  uint32_t slotMask = 0;
  bool free = true;
  for (uint32_t c = 0; c < 4; ++c)
    if (ResultWrites(inst, c)) {
      free = free && !slots[c];
      slotMask |= 1u << c;
    }
  if (free && slotMask && TrialInSlots(inst, 0, 3, slotMask)) {
    inst->ClearFlag(kInstFlagTransPlaced);
    return n;
  }
  // Splitting needs the tables to register the new node, and a half-double result must keep its
  // channels together.
  if (halfDouble || !tables) return nullptr;
  for (int32_t s = 1; s <= inst->sourceCount; ++s)
    if (WritesConstCacheReg(inst->GetSourceInst(static_cast<uint32_t>(s)))) return nullptr;

  // Peel one channel off, the highest written first.
  for (uint32_t c = 4; c-- > 0;) {
    if (!ResultWrites(inst, c)) continue;
    IRInst* copy = CloneDetached(*inst, compiler, false);
    copy->ops[0].swizzle = WithChannelByte(kWriteNone, c, kMaskWrite);
    copy->writeChannels = WithChannelByte(0, c, 1);
    copy->ClearFlag(kInstFlagTransPlaced);
    RestrictSourcesToWritten(copy);
    const int32_t channel = FindChannelRun(copy, mask);
    const bool trans = copy->TestFlag(kInstFlagTransPlaced);
    // As in SettleAtChannel: the copy must fit where it goes.
    bool fits = channel >= 0;
    if (fits && !trans && static_cast<uint32_t>(channel) != c) {
      // The copy is shifted only to test the fit, then shifted back, because TakeChannel is given
      // channel c. The real move comes afterwards through MoveToChannel, which also updates the
      // readers.
      ShiftInstruction(compiler, copy, c, static_cast<uint32_t>(channel), 1);
      fits = CanPlace(copy) && !copy->TestFlag(kInstFlagTransPlaced);
      ShiftInstruction(compiler, copy, static_cast<uint32_t>(channel), c, 1);
      copy->ClearFlag(kInstFlagTransPlaced);
    }
    // The copy holds no uses of its sources until the scheduler takes it.
    if (!fits) {
      delete copy;
      continue;
    }
    SchedNode* peeled = tables->TakeChannel(n, copy, c, value);
    // A refused copy ends the attempt; lower channels are not tried. Until TakeChannel accepts it,
    // the copy belongs to this loop, which must delete it.
    if (!peeled) {
      delete copy;
      return nullptr;
    }
    // A copy bound for the trans slot keeps channel c.
    if (!trans) MoveToChannel(peeled, channel);
    return peeled;
  }
  return nullptr;
}

}  // namespace orv::sc
