// Spill code of the Kivo family: after a colouring left nodes uncoloured,
// each spilled definition is stored to a slot of the spill scratch buffer
// right after its group and reloaded before the groups that read it, so
// that the next attempt sees short ranges only. Each channel of a source is
// traced to its own definition: where they differ, copies gather them.
#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/spill_tables.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

constexpr uint32_t kFlagLinked = 0;
constexpr uint32_t kFlagGrouped = 2;
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kFlagPinned = 6;
constexpr uint32_t kFlagChained = 8;  // the last source is the previous value
constexpr uint32_t kFlagNeutral = 16;
constexpr uint32_t kFlagKeptMove = 28;  // a move the coalescing leaves
constexpr uint32_t kFlagFetchOperands = 11;
constexpr uint32_t kSecondAllocationInserted = 32 + 0;
constexpr uint32_t kSecondRematerialisable = 32 + 1;
constexpr uint32_t kSecondRecomputed = 32 + 2;  // a recomputation: not recomputed again
constexpr uint32_t kSecondPreviousCopy = 32 + 5;
constexpr uint32_t kSecondSpillReload = 32 + 6;
constexpr int32_t kStatusOutOfRegisters = 3;
constexpr int32_t kAssignmentRecorded = 1;  // register-assignment mode that records moves
// Chip flag word: reloads write only the channel a reader needs.
constexpr uint32_t kChipFlagSingleChannelReloads = 0x8000000;
constexpr uint32_t kWriteAll = 0;            // write-mask bytes: 0 written
constexpr uint32_t kSlotSwizzle = 0x04040400;  // the slot's element in x only
constexpr uint32_t kUnreadSwizzle = 0x04040404;
// How many groups back a definition still sits close enough to its reader.
constexpr int32_t kNearGroups = 2;

uint8_t Byte(const IRInst* inst, uint32_t n) { return inst && inst->info ? inst->info->FlagByte(n) : 0; }

IRInst* Prev(IRInst* inst) {
  Block* b = inst->block;
  if (!b || !inst->previous || inst->previous == b->entryMarker || inst->previous == &b->instructions.head)
    return nullptr;
  return static_cast<IRInst*>(inst->previous);
}

bool IsBlockMarker(const IRInst* inst) { return (Byte(inst, 17) & 0x08) != 0; }

bool IsAllocatableUse(const IRInst* m) {
  return m->TestFlag(kFlagLinked) && m->Opcode() != IrOp::IrPhi && !(Byte(m, 19) & 0x80) && !m->TestFlag(kFlagNeutral);
}

bool IsSpillReload(const IRInst* inst) {
  return inst->Opcode() == IrOp::IrScratchLoad && inst->TestFlag(kSecondSpillReload);
}

// Channels of h's register that hold a value of h's node once h ran: h's
// own and those of its chain of previous values (write-mask bytes, 0 = held).
uint32_t HeldChannels(Interference* g, IRInst* h) {
  const int32_t node = g->Find(h->ops[0].number, false);
  uint32_t mask = 0x01010101u;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t at = 0;
    IRInst* d = FindChannelDef(h, c, &at);
    if (d && at == c && HasPlainRegisterResult(d) && g->Find(d->ops[0].number, false) == node)
      mask &= ~(0xffu << (8 * c));
  }
  return mask;
}

uint32_t ChannelBits(uint32_t writeMask) {
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (((writeMask >> (8 * c)) & 0xffu) == 0) bits |= 1u << c;
  return bits;
}

// Slots in use indexed by the channels they hold, so that finding a slot
// whose channels are disjoint from a value's looks at 16 sets, not all slots.
class SlotIndex {
 public:
  explicit SlotIndex(const SpillTables& t) {
    for (int32_t s = 0; s < kSpillSlotCount; ++s)
      if (!t.freeSlots[static_cast<size_t>(s)]) byMask_[Mask(t, s)].insert(s);
  }
  static uint32_t Mask(const SpillTables& t, int32_t s) {
    uint32_t m = 0;
    for (uint32_t c = 0; c < 4; ++c)
      if (t.channelOwner[static_cast<size_t>(s) * 4 + c]) m |= 1u << c;
    return m;
  }
  void Remove(int32_t s, uint32_t mask) { byMask_[mask].erase(s); }
  void Add(int32_t s, uint32_t mask) { byMask_[mask].insert(s); }
  // The lowest used slot other than `self` whose channels miss `mask`; -1 when none.
  int32_t FirstDisjoint(uint32_t mask, int32_t self) const {
    int32_t best = -1;
    for (uint32_t m = 1; m < 16; ++m) {
      if (m & mask) continue;
      for (int32_t s : byMask_[m]) {
        if (s == self) continue;
        if (best < 0 || s < best) best = s;
        break;
      }
    }
    return best;
  }

 private:
  std::set<int32_t> byMask_[16];
};

struct Spiller {
  CFG* cfg;
  Interference* g;
  Compiler* c;
  SpillTables& t;
  IRInst* buffer;  // the spill buffer's opening instruction
  std::vector<Block*> order;
  std::unordered_map<const Block*, size_t> position;
  // Definitions to store, first seen first, with their slot declarations.
  std::vector<std::pair<IRInst*, IRInst*>> stores;
  std::unordered_set<const IRInst*> queued;
  // Definitions recomputed for some reader, in order: deleted at the end
  // when no reader is left.
  std::vector<IRInst*> recomputed;
  std::unordered_set<const IRInst*> recomputedSet;
  bool inserted = false;

  bool Spilled(const IRInst* inst) const {
    return HasPlainRegisterResult(inst) && g->IsMarkedForSpill(g->Find(inst->ops[0].number, false));
  }

  int32_t SlotOf(const IRInst* decl) const { return static_cast<int32_t>(decl->OpWord(kWordMemIndexSlot)); }

  void GiveSlot(IRInst* decl, int32_t s) {
    decl->OpWord(kWordMemIndexSlot) = static_cast<uint32_t>(s);
    decl->ops[0].number = s;
  }

  // The definition's slot declaration: its own from an earlier spill, or a
  // new one on the lowest free slot. All slots taken fails the compile.
  IRInst* SpillSlot(IRInst* def) {
    if (auto it = t.slotOf.find(def); it != t.slotOf.end()) return it->second;
    int32_t s = std::max(t.firstFree, 0);
    while (s < kSpillSlotCount && !t.freeSlots[static_cast<size_t>(s)]) ++s;
    t.firstFree = s;
    if (s >= kSpillSlotCount) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
    IRInst* decl = NewScratchMemIndex(cfg, buffer->ops[0].number, s);
    t.freeSlots[static_cast<size_t>(s)] = false;
    const uint32_t held = ChannelBits(HeldChannels(g, def));
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (held & (1u << ch)) t.channelOwner[static_cast<size_t>(s) * 4 + ch] = decl;
    t.slotOf[def] = decl;
    return decl;
  }

  // Whether reader needs def reloaded: not when def sits in reader's group
  // or in one of the two ALU groups before it in its block (reloads and
  // stores between do not count), where its register still holds it.
  bool NeedsReload(IRInst* reader, IRInst* def) const {
    // A member of the reader's own group: the previous value a partial
    // write extends, in the register they share.
    for (IRInst* m = GroupFirst(reader); m; m = m->block->NextInst(m)) {
      if (m == def) return false;
      if (!m->TestFlag(kFlagGrouped)) break;
    }
    int32_t near = 0;
    for (IRInst* first = PreviousGroupFirst(reader); first && !IsBlockMarker(first);) {
      const bool skipped = first->TestFlag(kSecondPreviousCopy) || (Byte(first, 17) & 0x60) ||
                           first->Opcode() == IrOp::IrPhi || first->Opcode() == IrOp::IrScratchStore;
      if (!skipped) {
        if (IsClauseInstruction(first)) {
          if (!IsSpillReload(first)) return true;
        } else {
          for (IRInst* m = first; m; m = m->block->NextInst(m)) {
            if (m == def) return false;
            if (!m->TestFlag(kFlagGrouped)) break;
          }
          if (++near >= kNearGroups) return true;
        }
      }
      first = PreviousGroupFirst(first);
    }
    return true;
  }

  // Where reloads for reader go: after the returned instruction; null: at
  // the start of reader's block.
  bool ReloadPoint(IRInst* reader, IRInst** after, Block** block) {
    Block* b = reader->block;
    if (IsSpecialBlock(b)) {
      const size_t p = position[b];
      if (p == 0) return false;
      Block* before = order[p - 1];
      // The end of the block listed before serves only when every way in
      // passes it: a header also entered from a branch's end or a back
      // edge would read a register nothing reloaded.
      if (IsSpecialBlock(before) || b->NumPredecessors() != 1 || b->Predecessor(0) != before) return false;
      IRInst* last = nullptr;
      for (IRInst* i = before->FirstInst(); i; i = before->NextInst(i)) last = i;
      *block = before;
      *after = last;
      return true;
    }
    *block = b;
    if (IsClauseInstruction(reader)) {
      *after = Prev(reader);
      return true;
    }
    IRInst* previous = PreviousGroupFirst(reader);
    *after = previous ? GroupLast(previous) : nullptr;
    return true;
  }

  IRInst* NewReload(IRInst* decl, uint32_t channel, IRInst* after, Block* block) {
    IrBuilder build(c);
    if (after)
      build.SetInsertAfter(after);
    else
      build.SetInsertBefore(block->FirstInst());
    IRInst* r = build.Create(IrOp::IrScratchLoad);
    r->SetFlag(kFlagLinked);
    r->ops[0].number = g->NewNode();
    r->ops[0].kind = 0;
    const bool single = (c->chip->flagWord & kChipFlagSingleChannelReloads) != 0;
    r->ops[0].swizzle = single ? (0x01010101u & ~(0xffu << (8 * channel))) : kWriteAll;
    r->SetOperandNumKind(1, buffer->ops[0].number, kKindScratchBuffer, c);
    r->SetSource(1, buffer, true, c);
    r->SetOperandSwizzle(1, kIdentitySwizzle);
    r->SetOperandNumKind(2, decl->ops[0].number, kKindScratchIndex, c);
    r->SetSource(2, decl, true, c);
    r->SetOperandSwizzle(2, kSlotSwizzle);
    r->SetFlag(kFlagClauseStart);
    r->SetFlag(kSecondAllocationInserted);
    r->SetFlag(kSecondSpillReload);
    if (IRInst* next = block->NextInst(r); next && !(Byte(next, 17) & 0x10)) next->SetFlag(kFlagClauseStart);
    return r;
  }

  static bool Rematerialisable(const IRInst* def) {
    return def->TestFlag(kSecondRematerialisable) && !def->TestFlag(kSecondRecomputed);
  }

  // The reader group's recomputation of def, made on first need: a scratch
  // load goes where a reload would, anything else right before the
  // reader's group. Null when the reader cannot take one there, for a
  // constant-buffer load (a chain of its own), or when a source is a
  // constant-cache window read that would need the window opened again.
  IRInst* Recompute(IRInst* def, IRInst* reader, IRInst* after, Block* block,
                    std::unordered_map<IRInst*, IRInst*>& groupReloads) {
    const bool load = def->Opcode() == IrOp::IrScratchLoad;
    if (!load && (!(Byte(def, 16) & 0x80) || !CanGatherBefore(reader))) return nullptr;
    for (int32_t k = 1; k <= def->sourceCount; ++k)
      if (WritesConstCacheReg(def->GetSourceInst(static_cast<uint32_t>(k)))) return nullptr;
    IRInst*& clone = groupReloads[def];
    if (clone) return clone;
    c->chip->MarkPreviousGroupReads(reader, c);
    clone = CloneDetached(*def, c, false);
    clone->ops[0].number = g->NewNode();
    clone->ops[0].kind = 0;
    for (uint32_t f : {kFlagGrouped, kFlagPinned, kFlagClauseStart, kFlagFetchOperands, kSecondRematerialisable})
      clone->ClearFlag(f);
    clone->SetFlag(kSecondAllocationInserted);
    clone->SetFlag(kSecondRecomputed);
    if (load) {
      if (after)
        block->InsertAfter(after, clone);
      else
        block->InsertBefore(block->FirstInst(), clone);
      clone->SetFlag(kFlagClauseStart);
      if (IRInst* next = block->NextInst(clone); next && !(Byte(next, 17) & 0x10)) next->SetFlag(kFlagClauseStart);
    } else {
      IRInst* before = GroupFirst(reader);
      const bool clauseStart = before->TestFlag(kFlagClauseStart) || IsClauseInstruction(Prev(before));
      before->block->InsertBefore(before, clone);
      if (clauseStart) clone->SetFlag(kFlagClauseStart);
      clone->SetFlag(kFlagKeptMove);
    }
    // The clone's own uses of its sources.
    for (int32_t k = 1; k <= clone->sourceCount; ++k) {
      IROperand* op = clone->GetOperand(static_cast<uint32_t>(k));
      if (!op || !op->source) continue;
      IRInst* from = op->source;
      op->source = nullptr;
      clone->SetSource(static_cast<uint32_t>(k), from, true, c);
    }
    if (recomputedSet.insert(def).second) recomputed.push_back(def);
    return clone;
  }

  // A recomputed definition no reader reads any longer leaves its group.
  void DeleteUnread() {
    if (recomputed.empty()) return;
    std::unordered_set<const IRInst*> read;
    for (Block* b : order)
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        for (int32_t k = 1; k <= i->sourceCount; ++k)
          if (const IRInst* from = i->GetSourceInst(static_cast<uint32_t>(k))) read.insert(from);
    for (IRInst* def : recomputed) {
      if (read.count(def) || !def->block) continue;
      Block* b = def->block;
      IRInst* first = GroupFirst(def);
      IRInst* next = b->NextInst(def);
      if (def->TestFlag(kFlagClauseStart) && next) next->SetFlag(kFlagClauseStart);
      if (!def->TestFlag(kFlagGrouped) && first != def)
        for (IRInst* m = first; m && m != def; m = b->NextInst(m))
          if (b->NextInst(m) == def) m->ClearFlag(kFlagGrouped);
      def->Remove(cfg->KeepsUseLists(), c, true);
    }
  }

  static bool IsSpecialBlock(const Block* b) { return b->IsIfHeader() || b->IsLoopHeader() || b->IsSyncBarrier(); }

  // Where one channel a reader reads sits: a channel of some instruction's result.
  struct Piece {
    IRInst* from = nullptr;
    uint32_t channel = 0;
  };

  IRInst* ReloadOf(IRInst* def, uint32_t channel, IRInst* reader, IRInst* after, Block* block,
                   std::unordered_map<IRInst*, IRInst*>& groupReloads) {
    // A definition stored in an earlier round keeps that store.
    const bool stored = t.slotOf.count(def) != 0;
    IRInst* decl = SpillSlot(def);
    if (!stored && queued.insert(def).second) stores.emplace_back(def, decl);
    return SlotReload(decl, channel, reader, after, block, groupReloads);
  }

  // The reader group's reload of a slot, made on first need.
  IRInst* SlotReload(IRInst* decl, uint32_t channel, IRInst* reader, IRInst* after, Block* block,
                     std::unordered_map<IRInst*, IRInst*>& groupReloads) {
    IRInst*& reload = groupReloads[decl];
    if (!reload) {
      c->chip->MarkPreviousGroupReads(reader, c);
      reload = NewReload(decl, channel, after, block);
    }
    if (c->chip->flagWord & kChipFlagSingleChannelReloads) reload->SetWriteMaskByte(channel, 0);
    return reload;
  }

  void SpillSource(IRInst* reader, uint32_t i, IRInst* def, std::unordered_map<IRInst*, IRInst*>& groupReloads) {
    def->SetFlag(kSecondAllocationInserted);
    // A store cannot go into a branch or barrier block: such a value stays
    // in its register.
    if (IsSpecialBlock(def->block) || !NeedsReload(reader, def)) return;
    IRInst* after = nullptr;
    Block* block = nullptr;
    // Readers the spill code cannot serve keep the value in its register;
    // it may not be spilled again.
    if (!ReloadPoint(reader, &after, &block)) return;
    // Channels of the source that def's register does not hold come from
    // their own definitions: a reload holds only def's, so copies before
    // the reader's group gather each channel into one register. A reader
    // that cannot take copies before its group keeps the value in its
    // register.
    const uint32_t read = SwizzleChannelsRead(reader->GetOperandSwizzle(i));
    const uint32_t held = ChannelBits(HeldChannels(g, def));
    IRInst* source = reader->GetSourceInst(i);
    Piece pieces[4];
    bool mixed = false;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!ChannelNamed(read, ch) || (held & (1u << ch)) || !ChannelHasDefinition(source, ch)) continue;
      uint32_t at = 0;
      IRInst* other = FindChannelDef(source, ch, &at);
      if (!other || !other->TestFlag(kFlagLinked) || !HasPlainRegisterResult(other) || !CanGatherBefore(reader) ||
          GroupContains(other, GroupFirst(reader)))
        return;
      pieces[ch] = {other, at};
      mixed = true;
    }
    if (!mixed) {
      if (Rematerialisable(def))
        if (IRInst* r = Recompute(def, reader, after, block, groupReloads)) {
          reader->SetSource(i, r, true, c);
          inserted = true;
          return;
        }
      uint32_t channel = 0;
      while (channel < 3 && !ChannelNamed(read, channel)) ++channel;
      IRInst* reload = ReloadOf(def, channel, reader, after, block, groupReloads);
      if (c->chip->flagWord & kChipFlagSingleChannelReloads)
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (ChannelNamed(read, ch)) reload->SetWriteMaskByte(ch, 0);
      reader->SetSource(i, reload, true, c);
      inserted = true;
      return;
    }
    IRInst* reload = nullptr;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!ChannelNamed(read, ch) || !(held & (1u << ch))) continue;
      reload = ReloadOf(def, ch, reader, after, block, groupReloads);
      pieces[ch] = {reload, ch};
    }
    // Even with none of def's channels read, the copies free def's register.
    Serve(reader, i, pieces, reload, true, after, block, groupReloads);
  }

  // The pieces of a source that the spill code gathers: a channel whose own
  // definition was spilled is reloaded from its slot when that slot holds
  // it; otherwise its register keeps it.
  void Serve(IRInst* reader, uint32_t i, Piece (&pieces)[4], IRInst* reload, bool changed, IRInst* after,
             Block* block, std::unordered_map<IRInst*, IRInst*>& groupReloads) {
    for (uint32_t ch = 0; ch < 4; ++ch) {
      Piece& p = pieces[ch];
      if (!p.from || p.from == reload) continue;
      if (IsSpillReload(p.from)) {
        // An earlier round's reload read from afar would stay live, and
        // unspillable, up to the copy: its slot is reloaded here instead.
        if (NeedsReload(reader, p.from)) {
          p.from = SlotReload(p.from->GetSourceInst(2), p.channel, reader, after, block, groupReloads);
          changed = true;
        }
        continue;
      }
      if (!Spilled(p.from)) continue;
      p.from->SetFlag(kSecondAllocationInserted);
      if (p.from->Opcode() == IrOp::IrPhi && !MergeSpillable(p.from)) continue;
      IRInst* whole = Whole(p.from);
      whole->SetFlag(kSecondAllocationInserted);
      if (IsSpecialBlock(whole->block) || !NeedsReload(reader, whole) ||
          !(ChannelBits(HeldChannels(g, whole)) & (1u << p.channel)))
        continue;
      p.from = ReloadOf(whole, p.channel, reader, after, block, groupReloads);
      changed = true;
    }
    // One instruction holding every channel where the reader reads it
    // needs no copy.
    IRInst* only = nullptr;
    bool inPlace = true;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const Piece& p = pieces[ch];
      if (!p.from) continue;
      if (only && p.from != only) inPlace = false;
      only = p.from;
      if (p.channel != ch) inPlace = false;
    }
    if (!only || !changed) return;
    inserted = true;
    if (inPlace)
      reader->SetSource(i, only, true, c);
    else
      Gather(reader, i, pieces);
  }

  // A source whose own instruction stays in its register but some of whose
  // channels come from spilled definitions of other nodes (pieces of a
  // partial-write chain the coalescing left apart): those channels are
  // reloaded and gathered with the others.
  void SpillChannels(IRInst* reader, uint32_t i, std::unordered_map<IRInst*, IRInst*>& groupReloads) {
    IRInst* source = reader->GetSourceInst(i);
    const uint32_t read = SwizzleChannelsRead(reader->GetOperandSwizzle(i));
    Piece pieces[4];
    bool spilled = false;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!ChannelNamed(read, ch) || !ChannelHasDefinition(source, ch)) continue;
      uint32_t at = 0;
      IRInst* d = FindChannelDef(source, ch, &at);
      // A value of the reader's own group cannot be copied before it.
      if (!d || !d->TestFlag(kFlagLinked) || !HasPlainRegisterResult(d) || GroupContains(d, GroupFirst(reader))) return;
      pieces[ch] = {d, at};
      spilled = spilled || (!IsSpillReload(d) && Spilled(d));
    }
    if (!spilled) return;
    IRInst* after = nullptr;
    Block* block = nullptr;
    if (!CanGatherBefore(reader) || !ReloadPoint(reader, &after, &block)) {
      // The reader keeps reading the registers: those values stay there.
      for (const Piece& p : pieces)
        if (p.from && Spilled(p.from)) p.from->SetFlag(kSecondAllocationInserted);
      return;
    }
    Serve(reader, i, pieces, nullptr, false, after, block, groupReloads);
  }

  // Copies go right before the reader's group: an ALU reader in a plain block.
  bool CanGatherBefore(IRInst* reader) const {
    return !IsSpecialBlock(reader->block) && !IsClauseInstruction(reader) && GroupFirst(reader);
  }

  // One copy per instruction the pieces come from, each writing that
  // instruction's channels into the register of the copy before it; the
  // reader then reads the last.
  void Gather(IRInst* reader, uint32_t i, const Piece (&pieces)[4]) {
    IRInst* before = GroupFirst(reader);
    const bool clauseStart = before->TestFlag(kFlagClauseStart) || IsClauseInstruction(Prev(before));
    IRInst* last = nullptr;
    bool done[4] = {};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!pieces[ch].from || done[ch]) continue;
      IRInst* from = pieces[ch].from;
      IrBuilder build(c);
      build.SetInsertBefore(before);
      IRInst* copy = build.Create(IrOp::IrMovFloat, {from});
      copy->SetFlag(kFlagLinked);
      copy->ops[0].number = g->NewNode();
      copy->ops[0].kind = 0;
      uint32_t mask = 0x01010101u, swizzle = kUnreadSwizzle;
      for (uint32_t k = ch; k < 4; ++k) {
        if (pieces[k].from != from) continue;
        done[k] = true;
        mask &= ~(0xffu << (8 * k));
        swizzle = (swizzle & ~(0xffu << (8 * k))) | (pieces[k].channel << (8 * k));
      }
      copy->ops[0].swizzle = mask;
      copy->SetOperandSwizzle(1, swizzle);
      copy->ClearFlag(kFlagGrouped);
      copy->ClearFlag(kFlagPinned);
      copy->SetFlag(kFlagKeptMove);
      copy->SetFlag(kSecondAllocationInserted);
      if (last) {
        copy->SetPredicate(last, true, c);
      } else if (clauseStart) {
        copy->SetFlag(kFlagClauseStart);
      }
      last = copy;
    }
    reader->SetSource(i, last, true, c);
  }

  // Partial writes later in the same group that extend a definition in its
  // register without touching its channels: the last of them holds the
  // definition's channels too, so one store and one reload serve them all
  // (and a reader finds them in one register, as before).
  std::unordered_map<const IRInst*, IRInst*> extension;
  IRInst* Whole(IRInst* def) {
    const uint32_t held = ~HeldChannels(g, def);  // bytes non-zero where held
    for (int guard = 0; guard < 8; ++guard) {
      auto it = extension.find(def);
      if (it == extension.end()) break;
      IRInst* next = it->second;
      if (GroupFirst(next) != GroupFirst(def) || (~next->GetWriteMask() & held & 0x01010101u)) break;
      def = next;
    }
    return def;
  }

  void VisitGroup(IRInst* first, IRInst* next) {
    std::vector<IRInst*> members;
    for (IRInst* m = first; m && m != next; m = m->block->NextInst(m))
      // A merged write reads registers side by side that its copies made
      // just before it: a reload would break the run.
      if (IsAllocatableUse(m) && m->mergedRegisters == 0) members.push_back(m);
    std::unordered_map<IRInst*, IRInst*> groupReloads;
    for (IRInst* e : members) {
      for (int32_t k = 1; k <= e->sourceCount; ++k) {
        const auto i = static_cast<uint32_t>(k);
        IRInst* h = e->GetSourceInst(i);
        if (!h || !h->TestFlag(kFlagLinked) || !HasPlainRegisterResult(h) || IsSpillReload(h)) continue;
        if (!Spilled(h)) {
          if (!(e->TestFlag(kFlagChained) && k == e->sourceCount)) SpillChannels(e, i, groupReloads);
          continue;
        }
        // A merged value is stored by its sources; one some source cannot
        // store stays in its register.
        if (h->Opcode() == IrOp::IrPhi && !MergeSpillable(h)) {
          h->SetFlag(kSecondAllocationInserted);
          continue;
        }
        h->SetFlag(kSecondAllocationInserted);
        SpillSource(e, i, Whole(h), groupReloads);
      }
    }
  }

  // An if's merged value can be spilled when each input is defined in a
  // plain block inside the if's branches and holds every merged channel:
  // the input's store then runs on its path after any other write of the
  // slot. An input from before the if (or from an enclosing loop's
  // previous trip) would be stored where a later trip overwrites it.
  std::unordered_map<const IRInst*, bool> mergeSpillable;
  bool MergeSpillable(IRInst* phi) {
    auto [it, fresh] = mergeSpillable.emplace(phi, false);
    if (!fresh) return it->second;
    Block* footer = phi->block;
    if (!footer || !footer->IsIfFooter()) return false;
    Block* header = static_cast<IfFooter*>(footer)->header;
    if (!header || !position.count(header) || !position.count(footer)) return false;
    const size_t from = position[header], to = position[footer];
    const uint32_t held = ~HeldChannels(g, phi) & 0x01010101u;
    if (phi->sourceCount < 1 || !held) return false;
    for (int32_t k = 1; k <= phi->sourceCount; ++k) {
      IRInst* in = phi->GetSourceInst(static_cast<uint32_t>(k));
      if (!in || !in->block || !HasPlainRegisterResult(in) || in->Opcode() == IrOp::IrPhi ||
          IsSpecialBlock(in->block) || !position.count(in->block))
        return false;
      const size_t at = position[in->block];
      if (at <= from || at >= to) return false;
      if (held & HeldChannels(g, in)) return false;  // a merged channel the input lacks
    }
    it->second = true;
    return true;
  }

  // After the definition's group (or its clause run, or its constant-load chain).
  IRInst* StorePoint(IRInst* def) { return def->Opcode() == IrOp::IrCbLoad ? ChainEnd(def) : GroupLast(def); }

  void Store(IRInst* def, IRInst* decl, SlotIndex& index) {
    const uint32_t held = HeldChannels(g, def);
    const uint32_t bits = ChannelBits(held);
    int32_t s = SlotOf(decl);
    // A slot whose channels miss these takes the value (unless sharing is off).
    if (!c->IsOption(Option::JoinLaterScratchStores)) {
      if (const int32_t shared = index.FirstDisjoint(bits, s); shared >= 0 && shared < s) {
        index.Remove(s, SlotIndex::Mask(t, s));
        index.Remove(shared, SlotIndex::Mask(t, shared));
        // Only the value's own channels move: another value may share s.
        for (uint32_t ch = 0; ch < 4; ++ch) {
          IRInst*& from = t.channelOwner[static_cast<size_t>(s) * 4 + ch];
          if (from != decl) continue;
          t.channelOwner[static_cast<size_t>(shared) * 4 + ch] = decl;
          from = nullptr;
        }
        if (const uint32_t left = SlotIndex::Mask(t, s); left != 0) {
          index.Add(s, left);
        } else {
          t.freeSlots[static_cast<size_t>(s)] = true;
          t.firstFree = std::min(t.firstFree, s);
        }
        GiveSlot(decl, shared);
        s = shared;
        index.Add(s, SlotIndex::Mask(t, s));
      }
    }
    if (def->Opcode() == IrOp::IrPhi) {
      // Each input fills the merged value's slot on its own path.
      for (int32_t k = 1; k <= def->sourceCount; ++k)
        StoreAt(def->GetSourceInst(static_cast<uint32_t>(k)), decl, held);
    } else {
      StoreAt(def, decl, held);
    }
  }

  void StoreAt(IRInst* value, IRInst* decl, uint32_t held) {
    const uint32_t bits = ChannelBits(held);
    IRInst* point = StorePoint(value);
    if (IRInst* after = point->block->NextInst(point)) c->chip->MarkPreviousGroupReads(after, c);
    IrBuilder build(c);
    build.SetInsertAfter(point);
    IRInst* store = build.Create(IrOp::IrScratchStore);
    store->SetFlag(kFlagLinked);
    store->ops[0].number = buffer->ops[0].number;
    store->ops[0].kind = kKindScratchBuffer;
    store->ops[0].swizzle = held;
    store->SetSource(1, value, true, c);
    store->SetOperandSwizzle(1, IdentitySwizzleForMask(held));
    store->SetOperandNumKind(2, decl->ops[0].number, kKindScratchIndex, c);
    store->SetSource(2, decl, true, c);
    store->SetOperandSwizzle(2, kSlotSwizzle);
    store->SetOperandNumKind(3, buffer->ops[0].number, kKindScratchBuffer, c);
    store->SetSource(3, buffer, true, c);
    store->SetOperandSwizzle(3, kIdentitySwizzle);
    store->SetFlag(kFlagClauseStart);
    store->SetFlag(kSecondAllocationInserted);
    ++cfg->regs.spillStoreCount;
    t.channelTotal += __builtin_popcount(bits);
  }

  void Run() {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      position[b] = order.size();
      order.push_back(b);
    }
    for (Block* b : order)
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (IRInst* p = ChainedPredecessor(i); p && i->TestFlag(kFlagLinked) && HasPlainRegisterResult(i) &&
                                                 HasPlainRegisterResult(p) &&
                                                 g->Find(p->ops[0].number, false) == g->Find(i->ops[0].number, false))
          extension[p] = i;
    for (Block* b : order) {
      for (IRInst* first = b->FirstInst(); first;) {
        IRInst* next = NextGroup(first);
        VisitGroup(first, next);
        first = next;
      }
    }
    SlotIndex index(t);
    for (size_t k = stores.size(); k-- > 0;) Store(stores[k].first, stores[k].second, index);
    DeleteUnread();
    int32_t last = -1;
    for (int32_t s = 0; s < kSpillSlotCount; ++s)
      if (!t.freeSlots[static_cast<size_t>(s)]) last = s;
    t.slotCount = last + 1;
    cfg->SetScratchBufferSize(buffer, static_cast<uint32_t>(t.slotCount));
  }
};

}  // namespace

bool InsertSpillCodeKivo(Interference* graph, CFG* cfg, Compiler* compiler) {
  // Mode 1 would record the new nodes into lists no caller passes.
  if (cfg->regs.readMode == kAssignmentRecorded) compiler->Fail(kStatusOutOfRegisters, 0xffffffffu);
  if (!cfg->spillTables) cfg->spillTables = new SpillTables;
  SpillTables& t = *cfg->spillTables;
  ++t.epoch;
  Spiller s{cfg, graph, compiler, t, cfg->GetSpillScratchInit(), {}, {}, {}, {}, {}, {}, false, {}, {}};
  s.Run();
  return s.inserted;
}

void NumberSpillSlotsDensely(CFG* cfg) {
  IRInst* buffer = cfg->spillScratchInit;
  if (!buffer || !cfg->entry) return;
  std::unordered_map<int32_t, int32_t> dense;
  for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
    if (i->Opcode() != IrOp::IrMemIndex || !i->TestFlag(kFlagLinked) ||
        static_cast<int32_t>(i->OpWord(kWordMemIndexBuffer)) != buffer->ops[0].number)
      continue;
    const auto slot = static_cast<int32_t>(i->OpWord(kWordMemIndexSlot));
    const auto [it, fresh] = dense.emplace(slot, static_cast<int32_t>(dense.size()));
    i->OpWord(kWordMemIndexSlot) = static_cast<uint32_t>(it->second);
    i->ops[0].number = it->second;
  }
  if (cfg->spillTables) {
    cfg->spillTables->slotCount = static_cast<int32_t>(dense.size());
    cfg->spillTables->slotsNumbered = true;
  }
  cfg->SetScratchBufferSize(buffer, static_cast<uint32_t>(dense.size()));
}

}  // namespace orv::sc
