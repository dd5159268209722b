// Narrowing of every instruction to the channels some root needs: backward
// propagation of live channels from the roots, then narrowed write masks
// and swizzles, re-linked previous values, merges for partial writes the
// chip cannot combine, a read fix-up, and use lists rebuilt.
#include <algorithm>
#include <bit>
#include <vector>

#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/channels/channel_bytes.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/opt/channels/read_sets.h"
#include "sc/opt/vn/pass_utilities.h"
#include "sc/opt/vnfold/rewrite_primitives.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindEP = 6;
constexpr uint32_t kKindPlainConstDef = 64;
constexpr uint32_t kInstExportFlag8 = 0x08;
constexpr uint32_t kInstMulKeepsShape = 0x20000;
constexpr uint32_t kInstIsPreviousValue = 0x400000;
constexpr uint32_t kCfgKeepsTrimmedUses = 0x8040;
constexpr uint32_t kCfgFlag23 = 0x800000;
constexpr uint32_t kNoChannels = 0;

bool Live(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock); }
bool Has(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }
bool IsExport(const IRInst* inst) { return Has(inst, OpProp::IsExport) || Has(inst, OpProp::IsExportRing); }
bool IsPartial(const IRInst* inst) { return (inst->flags[0] & kInstPredicateLast) != 0; }
uint32_t OwnSources(const IRInst* inst) {
  return static_cast<uint32_t>(std::max(inst->sourceCount - (IsPartial(inst) ? 1 : 0), 0));
}
uint32_t Common(uint32_t a, uint32_t b) { return a & b; }

using passutil::WritesRegister;

// Per-instruction records indexed by id; they grow for ids made during the
// pass (merge instructions), so no index is out of range.
struct State {
  explicit State(CFG* g)
      : cfg(g), c(g->compiler), reads(g), uavExtendedCaching(c->IsOption(Option::UavExtendedCaching)) {}
  CFG* cfg;
  Compiler* c;
  SourceReadSets reads;
  const bool uavExtendedCaching;  // asked once, not per instruction
  std::vector<uint32_t> live;  // channel set, one byte per channel
  std::vector<int32_t> parent;
  std::vector<uint32_t> members;  // group size, at each root
  std::vector<IRInst*> prevMember;
  std::vector<IRInst*> byId;
  std::vector<IRInst*> work;
  // WritesRegister answers by id (0 not asked yet, 1 no, 2 yes): nothing
  // here changes what it reads (result kind, count and flags) but for the
  // merges, which take fresh ids.
  std::vector<uint8_t> writesReg;
  // Walk stamps: links of chains and split groups may loop.
  std::vector<uint32_t> stamp;
  uint32_t epoch = 0;

  void NewWalk() { ++epoch; }
  // False when inst was met already in this walk.
  bool Visit(const IRInst* inst) {
    uint32_t& m = stamp[Index(inst)];
    if (m == epoch) return false;
    m = epoch;
    return true;
  }

  size_t Index(const IRInst* inst) {
    const size_t id = static_cast<size_t>(std::max(inst->id, 0));
    if (id >= live.size()) [[unlikely]] Grow(std::max(id + 1, live.size() * 2));
    return id;
  }
  [[gnu::noinline]] void Grow(size_t n) {
    live.resize(n, kNoChannels);
    const size_t old = parent.size();
    parent.resize(n);
    for (size_t k = old; k < n; ++k) parent[k] = static_cast<int32_t>(k);
    members.resize(n, 1);
    prevMember.resize(n, nullptr);
    byId.resize(n, nullptr);
    writesReg.resize(n, 0);
    stamp.resize(n, 0);
  }
  bool WritesReg(const IRInst* inst) {
    uint8_t& w = writesReg[Index(inst)];
    if (w == 0) w = WritesRegister(inst) ? 2 : 1;
    return w == 2;
  }
  uint32_t& Live(const IRInst* inst) { return live[Index(inst)]; }
  int32_t Find(const IRInst* inst) { return FindRoot(parent, static_cast<int32_t>(Index(inst))); }
  void Unite(const IRInst* a, const IRInst* b) {
    const int32_t ra = Find(a);
    const int32_t rb = Find(b);
    if (ra == rb) return;
    parent[static_cast<size_t>(rb)] = ra;
    members[static_cast<size_t>(ra)] += members[static_cast<size_t>(rb)];
  }
  uint32_t GroupSize(const IRInst* inst) { return members[static_cast<size_t>(Find(inst))]; }
  // Adds channels to inst's live set; pushes it when the set grew.
  void Grow(IRInst* inst, uint32_t channels) {
    uint32_t& l = Live(inst);
    if ((l | channels) == l) return;
    l |= channels;
    work.push_back(inst);
  }
  IRInst* NextPhi(const IRInst* phi) { return NextSplitPhi(phi, byId); }
};

bool IsSpecial(const CFG* cfg, const IRInst* inst) {
  return std::find(std::begin(cfg->special), std::end(cfg->special), inst) != std::end(cfg->special);
}

void DropRoots(State& s) {
  CFG* cfg = s.cfg;
  const bool softPosition = s.c->IsOption(Option::SoftIlPositionShader);
  const bool softAttribute = s.c->IsOption(Option::SoftIlAttributeShader);
  std::vector<IRInst*> drop;
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->instSet); it.current; HashTableIterator::IterNext(&it)) {
    auto* r = reinterpret_cast<IRInst*>(it.current);
    if (!Live(r)) continue;
    const bool ep = ResultKind(r) == kKindEP;
    bool gone = false;
    if (softPosition)
      gone = IsExport(r) && !ep;
    else if (softAttribute)
      gone = ep;
    if (IsExport(r) && !IsSpecial(cfg, r) && r->GetWriteMask() == kWriteNone) gone = true;
    if (gone) drop.push_back(r);
  }
  for (IRInst* r : drop) {
    cfg->UntrackInstruction(r);
    r->flags[0] &= ~kInstExportFlag8;
  }
}

// A move putting back into a fetch's result the values the fetch supplies by
// default (0.0 or 1.0 per channel) is the fetch itself.
void FoldFetchDefaultMove(IRInst* move, Compiler* c) {
  if (!Has(move, OpProp::IsMove) || !IsPartial(move)) return;
  IRInst* k = move->GetSourceInst(1);
  IRInst* fetch = move->GetPredicateSource();
  if (!k || k->Opcode() != IrOp::IrLoadConst || ResultKind(k) == kKindPlainConstDef) return;
  if (!fetch || !Has(fetch, OpProp::IsVertexFetch)) return;
  const uint32_t aux = GetAuxValue(fetch);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    const bool byMove = move->GetWriteMaskByte(ch) != kMaskKeep;
    const bool byFetch = fetch->GetWriteMaskByte(ch) != kMaskKeep;
    if (byMove && byFetch) {
      const uint32_t sel = move->GetOperandSwizzleByte(1, ch);
      if (sel > 3 || !HasConstComponent(k, sel) || k->OpWord(13 + 2 * sel) != kValueFloat) return;
      const float value = std::bit_cast<float>(GetConstComponent(k, sel));  // a NaN equals nothing
      const uint32_t code = ChannelByte(aux, ch);
      if (!((code == 5 && value == 0.0f) || (code == 3 && value == 1.0f))) return;
    } else if (byMove) {
      return;  // the move writes a channel the fetch leaves alone
    }
  }
  move->SetSource(1, fetch, false, c);
  move->SetOperandSwizzle(1, kIdentitySwizzle);
  move->ops[0].swizzle = kWriteAll;
  move->RemoveOperand(static_cast<uint32_t>(move->sourceCount));
  move->flags[0] &= ~kInstPredicateLast;
}


// Array resources of dimension 11 and 12 read no slice from an undefined w.
void DropUndefinedArraySlice(State& s, IRInst* x) {
  if (!Has(x, OpProp::IsTextureInst) || GetResourceId(x) < 0 || !s.cfg->resourceReads) return;
  const int32_t dimension = s.cfg->resourceReads->dimension(s.cfg, x);
  if (dimension != 11 && dimension != 12) return;
  const uint32_t sel = x->GetOperandSwizzleByte(1, 3);
  IRInst* def = x->GetSourceInst(1);
  if (sel > 3 || !def) return;
  uint32_t channel = 0;
  IRInst* w = FindChannelDef(def, sel, &channel);
  if (w && Has(w, OpProp::IsUndefined)) x->SetOperandSwizzleByte(1, 3, kSelectorUnused);
}

// Step 4: the channels each source's definitions must supply.
void Propagate(State& s, IRInst* x) {
  DropUndefinedArraySlice(s, x);
  // A memory write's previous value is the memory before it: a reader of
  // this write may read any element the earlier writes stored.
  if (IsPartial(x) && WritesMemory(x))
    if (IRInst* before = x->GetPredicateSource(); before && !s.WritesReg(before))
      s.Grow(before, bytes::WrittenOrConst(before->GetWriteMask()));
  const uint32_t sources = OwnSources(x);
  for (uint32_t i = 1; i <= sources; ++i) {
    IRInst* def = x->GetSourceInst(i);
    if (!def) continue;
    uint32_t m = s.reads.Channels(x, i, s.Live(x));
    if (m == kNoChannels) {
      x->SetOperandSwizzle(i, kSwizzleNone);
      continue;
    }
    if (!s.WritesReg(def)) {
      // A group of its own: no chain of partial writes behind it.
      s.Grow(def, bytes::WrittenOrConst(def->GetWriteMask()));
      continue;
    }
    IRInst* group = nullptr;
    auto join = [&](IRInst* member) {
      if (group)
        s.Unite(group, member);
      else
        group = member;
    };
    s.NewWalk();
    IRInst* t = def;
    while (t && m != kNoChannels && t->Opcode() != IrOp::IrPhi && s.Visit(t)) {
      const uint32_t writes = Common(m, bytes::WrittenOrConst(t->GetWriteMask()));
      if (writes != kNoChannels) {
        join(t);
        s.Grow(t, writes);
        if (!IsSrc1OliOrOri(t)) m &= ~writes;
      }
      t = IsPartial(t) ? t->GetPredicateSource() : nullptr;
    }
    if (!t || m == kNoChannels || t->Opcode() != IrOp::IrPhi) continue;
    // The per-channel phis of one value merge back into the first joining one.
    IRInst* first = nullptr;
    const int32_t groupRoot = group ? s.Find(group) : -1;
    for (IRInst* q = t; q && s.Visit(q); q = s.NextPhi(q)) {
      const uint32_t writes = Common(m, bytes::WrittenOrConst(q->GetWriteMask()));
      if (s.Find(q) != groupRoot && writes == kNoChannels) continue;
      join(q);
      m |= bytes::WrittenOrConst(q->GetWriteMask());
      if (!first) {
        first = q;
      } else {
        s.Live(q) = kNoChannels;
        q->ops[0].swizzle = kWriteNone;
      }
    }
    if (first && s.Live(first) != m) {
      s.Live(first) = m;
      first->ops[0].swizzle = FlagsToWriteMask(m);
      s.work.push_back(first);
    }
  }
}

// The next member of inst's chain: the next phi of its split group, or the
// previous value of a partial write.
IRInst* ChainNext(State& s, const IRInst* inst) {
  if (inst->Opcode() == IrOp::IrPhi) return s.NextPhi(inst);
  return IsPartial(inst) ? inst->GetPredicateSource() : nullptr;
}

// FoldConstantSource takes only constant (2) and literal (13) definitions;
// asking here first spares the call for every other source.
bool MayFoldConstant(const IRInst* x, uint32_t i) {
  const IRInst* def = x->GetSourceInst(i);
  return def && (ResultKind(def) == 2 || ResultKind(def) == 13);
}

// Step 5: masks, swizzles and re-linked reads.
void Narrow(State& s, IRInst* x) {
  Compiler* c = s.c;
  const uint32_t liveSet = s.Live(x);
  uint32_t mask = bytes::Restrict(x->GetWriteMask(), liveSet);
  if (s.uavExtendedCaching && x->Opcode() == IrOp::IrUavLoad && (x->OpWord(13) & 0x10)) {
    const int32_t last = WriteMaskLastChannel(x->GetWriteMask());
    if (last == 1 || last == 3) mask = x->GetWriteMask();
  }
  const bool keepShape = (x->info->FlagByte(18) & 0x40) && (s.cfg->flags[0] & kCfgFlag23);
  if (mask != x->GetWriteMask() && s.WritesReg(x) && c->chip->CanSpillViaScratch(x) && !keepShape)
    x->ops[0].swizzle = mask;
  else
    mask = x->GetWriteMask();
  if (liveSet == kNoChannels) return;
  // The positions each source is read at for the live channels equal those
  // for the narrowed mask when narrowing kept every live channel.
  const bool sameReads = bytes::Restrict(mask, liveSet) == mask;
  const uint32_t sources = OwnSources(x);
  for (uint32_t i = 1; i <= sources; ++i) {
    const uint32_t r = s.reads.Positions(x, i, mask);
    const uint32_t old = x->GetOperandSwizzle(i);
    uint32_t swizzle = old;
    IRInst* def = x->GetSourceInst(i);
    uint32_t folded = 0;
    if (MayFoldConstant(x, i) && passutil::FoldConstantSource(x, i, s.cfg, s.Live(x), &folded)) {
      // What the operand still names keeps the channels it gives.
      if (IRInst* named = x->GetSourceInst(i)) s.Live(named) |= folded;
      uint32_t base = WritesIndexReg(x) ? 0 : old;
      if (InstCapBit2(c, x)) base = i == 1 ? 0x03030303u : 0;
      swizzle = bytes::KeepFlagged(base, r);
    } else if (def) {
      // A memory read keeps the last write before it (the order of the two),
      // whatever element channels that write stored.
      if (s.WritesReg(def) && !WritesMemory(def)) {
        const uint32_t m = sameReads ? SourceReadSets::ThroughSwizzle(r, x->GetOperandSwizzle(i))
                                     : s.reads.Channels(x, i, liveSet);
        IRInst* t = def;
        s.NewWalk();
        while (Common(s.Live(t), m) == kNoChannels && s.Visit(t)) {
          IRInst* next = ChainNext(s, t);
          if (!next) break;
          t = next;
        }
        if (t != def) x->SetSource(i, t, false, c);
        if (t->Opcode() == IrOp::IrMulFloat && x->Opcode() != IrOp::IrAddFloat) t->flags[0] |= kInstMulKeepsShape;
      }
      swizzle = bytes::KeepFlagged(old, r);
    }
    if (swizzle != old) x->SetOperandSwizzle(i, swizzle);
  }
  if (!s.WritesReg(x)) return;
  // Only the other members of x's group can answer: the walk ends once all
  // of them were met, so long chains of single-member groups cost nothing.
  uint32_t others = s.GroupSize(x) - 1;
  s.NewWalk();
  for (IRInst* t = ChainNext(s, x); others != 0 && t && s.Visit(t); t = ChainNext(s, t)) {
    if (s.Find(t) != s.Find(x)) continue;
    if (t != x) --others;
    // The member supplies a channel x leaves to its previous value.
    const uint32_t own = bytes::WrittenOrConst(x->GetWriteMask());
    if (bytes::WrittenOrConst(t->GetWriteMask()) & ~own) {
      s.prevMember[s.Index(x)] = t;
      break;
    }
  }
}

void DropPredicate(IRInst* x) {
  x->RemoveOperand(static_cast<uint32_t>(x->sourceCount));
  x->flags[0] &= ~kInstPredicateLast;
}

// Step 6.3: a result modifier the chip cannot combine with a previous value:
// the computation alone, then a move merging it into the previous value.
void SplitModifiedPartialWrite(State& s, IRInst* x) {
  Compiler* c = s.c;
  IRInst* previous = x->GetPredicateSource();
  const uint32_t liveSet = s.Live(x);
  IRInst* n = CloneDetached(*x, c, false);
  n->useList = nullptr;
  x->block->InsertBefore(x, n);
  DropPredicate(n);
  const bool tracked = (x->flags[0] & kInstTracked) != 0;
  if (tracked) s.cfg->UntrackInstruction(x);  // the set hashes by id
  while (x->sourceCount > 0) x->RemoveOperand(static_cast<uint32_t>(x->sourceCount));
  x->SetOpcodeInfo(IrOp::IrMovFloat, c);
  x->id = c->nextInstId++;
  x->ops[0].reg = nullptr;
  x->ops[0].kind = 0;
  x->ops[0].number = x->id;
  x->clamp = 0;
  x->outputShift = 0;
  x->sideLinks[0] = x->sideLinks[1] = 0;
  x->ops[1] = IROperand{};
  x->ops[1].source = n;
  x->ops[1].swizzle = kIdentitySwizzle;
  x->sourceCount = 1;
  x->flags[0] &= ~kInstPredicateLast;
  x->SetPredicate(previous, false, c);
  x->SetOperandSwizzle(2, kSwizzleNone);
  if (tracked) s.cfg->TrackInstruction(x);
  s.Live(n) = liveSet;
  s.Live(x) = liveSet;
}

// Step 7: every channel some operand reads is produced.
void FixReads(State& s) {
  CFG* cfg = s.cfg;
  // No ids are made from here on: the stamps are sized once; an id the
  // records have not met grows both.
  std::vector<char> done(s.live.size(), 0);
  auto stamped = [&](const IRInst* inst) -> char& {
    const size_t id = s.Index(inst);
    if (id >= done.size()) [[unlikely]] done.resize(s.live.size(), 0);
    return done[id];
  };
  std::vector<IRInst*> work;
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->instSet); it.current; HashTableIterator::IterNext(&it)) {
    auto* r = reinterpret_cast<IRInst*>(it.current);
    if (Live(r)) work.push_back(r);
  }
  while (!work.empty()) {
    IRInst* x = work.back();
    work.pop_back();
    stamped(x) = 1;
    const uint32_t sources = OwnSources(x);
    for (uint32_t i = 1; i <= sources; ++i) {
      IRInst* def = x->GetSourceInst(i);
      if (!def) continue;
      const uint32_t swizzle = x->GetOperandSwizzle(i);
      const uint32_t reads = bytes::ChannelsRead(swizzle);
      const bool writesReg = s.WritesReg(def);
      if (!stamped(def) && !(writesReg && reads == kNoChannels)) {
        stamped(def) = 1;
        work.push_back(def);
      }
      if (!writesReg) continue;
      // Every channel read is live in def: no walk has anything to fix (def
      // is stamped above, reads being some channel).
      if ((reads & ~bytes::NonZero(s.Live(def))) == kNoChannels) continue;
      // Every walk starts at def: it stops there at once on a kind-bit-6
      // result, else def is reached, and a channel def keeps needs no walk.
      if (RegKindFlagBit6(ResultKind(def))) continue;
      if (!stamped(def)) {
        stamped(def) = 1;
        work.push_back(def);
      }
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (!ChannelByte(reads, ch) || ChannelByte(s.Live(def), ch)) continue;
        s.NewWalk();
        for (IRInst* t = def; t && s.Visit(t);) {
          if (RegKindFlagBit6(ResultKind(t))) break;
          if (!stamped(t)) {
            stamped(t) = 1;
            work.push_back(t);
          }
          if (ChannelByte(s.Live(t), ch)) break;
          const bool plainMove = t->Opcode() == IrOp::IrMovFloat && !t->HasOperandModifier(1) && !HasSideLinks(t);
          auto widen = [&] {
            t->SetWriteMaskByte(ch, kMaskWrite);
            t->SetOperandSwizzleByte(1, ch, static_cast<uint8_t>(ch));
            s.Live(t) |= 1u << (8 * ch);
          };
          if (plainMove && !IsPartial(t)) {
            widen();
            break;
          }
          // Only a previous value can supply the channel: never retarget a
          // source that is not one.
          if (!IsPartial(t)) break;
          const uint32_t last = static_cast<uint32_t>(t->sourceCount);
          if (t->GetOperandSwizzleByte(last, ch) != kSelectorUnused) break;
          if (plainMove && t->GetSourceInst(1) == t->GetSourceInst(last)) {
            widen();
            if (t->GetOperandSwizzle(last) == kSwizzleNone) DropPredicate(t);
            break;
          }
          t->SetOperandSwizzleByte(last, ch, static_cast<uint8_t>(ch));
          t = t->GetSourceInst(last);
        }
      }
    }
  }
}

}  // namespace

void RemoveUnusedChannels(CFG* cfg) {
  Compiler* c = cfg->compiler;
  State s(cfg);
  // Room for the merges step 6 makes without growing.
  s.Grow(static_cast<size_t>(std::max(c->nextInstId, 1)) + 64);
  DropRoots(s);
  // What dead-code removal keeps besides the tracked set (side effects,
  // tracked instructions such as kills, and the controls of ifs and loops),
  // in block order; seeded after the tracked set. Gathered in the same walk:
  // each walk over every instruction costs a pass over their records.
  std::vector<IRInst*> kept;
  // The live instructions in block order: the later walks neither add nor
  // remove any they visit.
  std::vector<IRInst*> order;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b->IsIfHeader()) kept.push_back(static_cast<IfHeader*>(b)->condition);
    else if (b->IsLoopHeader()) kept.push_back(static_cast<LoopHeader*>(b)->loopStart);
    for (IRInst* x = b->FirstInst(); x; x = b->NextInst(x)) {
      if (IsNeverRemoved(x) || (x->flags[0] & kInstTracked)) kept.push_back(x);
      if (!Live(x)) continue;
      order.push_back(x);
      s.byId[s.Index(x)] = x;
      if (x->Opcode() == IrOp::IrLoadConst && ResultKind(x) != kKindPlainConstDef) x->ops[0].swizzle = kWriteAll;
      FoldFetchDefaultMove(x, c);
    }
  }
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->instSet); it.current; HashTableIterator::IterNext(&it)) {
    auto* r = reinterpret_cast<IRInst*>(it.current);
    if (!Live(r)) continue;
    s.Live(r) = bytes::WrittenOrConst(r->GetWriteMask());
    s.work.push_back(r);
  }
  // The kept instructions need their source channels too.
  for (IRInst* r : kept) {
    if (!r || !Live(r) || s.Live(r)) continue;
    s.Live(r) = bytes::WrittenOrConst(r->GetWriteMask());
    s.work.push_back(r);
  }
  while (!s.work.empty()) {
    IRInst* x = s.work.back();
    s.work.pop_back();
    Propagate(s, x);
  }
  for (IRInst* x : order) Narrow(s, x);
  for (IRInst* x : order) {
    if (!s.WritesReg(x)) continue;
    // Constants go where the rules and the encoder look for them.
    if (x->GetWriteMask() != kWriteNone) CanonicalizeCommutedSources(x, c);
    if (!IsPartial(x)) continue;
    IRInst* member = s.prevMember[s.Index(x)];
    if (!member) {
      DropPredicate(x);
      continue;
    }
    x->SetPredicate(member, false, c);
    x->SetOperandSwizzle(static_cast<uint32_t>(x->sourceCount), kSwizzleNone);
    member->flags[0] |= kInstIsPreviousValue;
    // Clamp, output shift and the two further result-modifier words.
    if (HasSideLinks(x) && !c->chip->CanSpillViaScratch(x)) SplitModifiedPartialWrite(s, x);
  }
  FixReads(s);
  cfg->flags[0] |= kCfgKeepsTrimmedUses;
  RecountUses(cfg, true);
}

}  // namespace orv::sc
