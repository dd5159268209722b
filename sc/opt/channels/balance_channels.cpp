// Spreads single-channel values over the four ALU slots: every movable web
// (a value with the instructions that build or copy it) goes to the channel
// least used at that point of its block, and its readers follow.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/channels/channel_bytes.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/opt/channels/read_sets.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindSR = 82;
constexpr uint32_t kKindSBI = 95;
constexpr uint32_t kKindPlainConstDef = 64;
constexpr uint32_t kUavLoadUncached = 0x10;  // payload flag bit 4 of IrUavLoad
constexpr int32_t kSeedStart = 2147483647;
// A fetch's destination select of a channel it does not write.
constexpr uint32_t kSelectMasked = 7;
enum Class { kFetch = 0, kOther = 1 };

bool Live(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock); }
bool Has(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }
bool IsPartial(const IRInst* inst) { return (inst->flags[0] & kInstPredicateLast) != 0; }

bool IsFetchClass(const IRInst* inst) {
  if (Has(inst, OpProp::IsTextureInst) || Has(inst, OpProp::IsVertexFetch)) return true;
  return inst->Opcode() == IrOp::IrUavLoad && !(inst->OpWord(kWordFormat) & kUavLoadUncached);
}

// A plain register result that writes some channel.
bool WritesPlainChannel(const IRInst* inst) {
  return HasPlainRegisterResult(inst) && !(inst->flags[0] & kInstFixedDest) && inst->GetWriteMask() != kWriteNone;
}

struct Web {
  uint32_t mask = kWriteNone;  // every channel a member writes
  int32_t channel = -1;        // the chosen channel
  int32_t oldChannel = -1;     // the channel the members wrote before
  bool fixed = false;
  int32_t first = 0;
  int32_t last = 0;
};

struct Balance {
  CFG* cfg;
  Compiler* c;
  std::vector<Web> webs;
  std::vector<int32_t> parent;

  // Whether each instruction has a plain register result, by id (0 not
  // asked yet, 1 no, 2 yes): balancing changes masks and selectors only.
  std::vector<uint8_t> plain;

  size_t Index(const IRInst* inst) {
    const size_t id = static_cast<size_t>(std::max(inst->id, 0));
    if (id >= webs.size()) [[unlikely]] Grow(std::max(id + 1, webs.size() * 2));
    return id;
  }
  [[gnu::noinline]] void Grow(size_t n) {
    webs.resize(n);
    plain.resize(n, 0);
    const size_t old = parent.size();
    parent.resize(n);
    for (size_t k = old; k < n; ++k) parent[k] = static_cast<int32_t>(k);
  }
  bool Plain(const IRInst* inst) {
    uint8_t& p = plain[Index(inst)];
    if (p == 0) p = HasPlainRegisterResult(inst) ? 2 : 1;
    return p == 2;
  }
  int32_t Find(const IRInst* inst) { return FindRoot(parent, static_cast<int32_t>(Index(inst))); }
  Web& WebOf(const IRInst* inst) { return webs[static_cast<size_t>(Find(inst))]; }
  // The smaller id becomes the parent; the records merge.
  void Unite(const IRInst* a, const IRInst* b) { UniteAt(Index(a), Index(b)); }
  void UniteAt(size_t a, size_t b) {
    int32_t ra = FindRoot(parent, static_cast<int32_t>(a));
    int32_t rb = FindRoot(parent, static_cast<int32_t>(b));
    if (ra == rb) return;
    if (rb < ra) std::swap(ra, rb);
    Web& x = webs[static_cast<size_t>(ra)];
    const Web& y = webs[static_cast<size_t>(rb)];
    x.mask = WriteMaskUnion(x.mask, y.mask);
    x.fixed = x.fixed || y.fixed;
    x.first = std::min(x.first, y.first);
    x.last = std::max(x.last, y.last);
    parent[static_cast<size_t>(rb)] = ra;
  }
};

// Capability bits 9 and 2 of each opcode, asked once per pass.
struct CapBits {
  const Compiler* c;
  std::vector<uint8_t> bits = std::vector<uint8_t>(kIrOpcodeCount, 0);  // 1 asked, 2 bit 9, 4 bit 2
  uint8_t Ask(uint32_t op) const {
    return static_cast<uint8_t>(1 | (OpcodeCapBit9(c, op) ? 2 : 0) | (OpcodeCapBit2(c, op) ? 4 : 0));
  }
  uint8_t Of(uint32_t op) {
    if (op >= bits.size()) return Ask(op);
    if (!bits[op]) bits[op] = Ask(op);
    return bits[op];
  }
  bool Bit9(uint32_t op) { return Of(op) & 2; }
  bool Bit2(uint32_t op) { return Of(op) & 4; }
};

bool IsMovable(CapBits& caps, const IRInst* inst) {
  if (inst->Opcode() == IrOp::IrPhi) return true;
  const bool kind = (inst->info && (inst->info->FlagByte(16) & 0x89)) ||
                    (inst->Opcode() == IrOp::IrUavLoad && IsFetchClass(inst));
  return kind && !caps.Bit9(inst->Opcode());
}

// Sources whose channels the memory and export encodings fix.
bool FixesSourceChannels(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrScratchLoad || op == IrOp::IrScratchStore || op == IrOp::IrExportRing) return true;
  if (inst->info && (inst->info->FlagByte(20) & 0x40)) return true;
  // No pass marks export payloads yet, so every export keeps its sources.
  return inst->info && (inst->info->FlagByte(17) & 0x60);
}

// A copy that forms one web with its source.
bool JoinsSource(const IRInst* inst) {
  if (!Has(inst, OpProp::IsMove) || !HasPlainRegisterResult(inst) || inst->clamp != 0 || IsPartial(inst)) return false;
  const IRInst* s = inst->GetSourceInst(1);
  if (!s) return false;
  const uint32_t rk = ResultKind(inst);
  const uint32_t sk = OperandKind(inst, 1);
  if (rk == kKindSR || rk == kKindSBI || sk == kKindSR || sk == kKindSBI) return false;
  return s->Opcode() != IrOp::IrLoadConst || ResultKind(s) == kKindPlainConstDef;
}

// Moves a channel-wise instruction's reads along with its result.
uint32_t MoveSelector(uint32_t swizzle, int32_t from, int32_t to) {
  const uint32_t sel = ChannelByte(swizzle, static_cast<uint32_t>(from));
  const uint32_t shift = 8u * static_cast<uint32_t>(to);
  return (kSwizzleNone & ~(0xffu << shift)) | (sel << shift);
}

// A reader's selectors of the web's old channel name its new one.
uint32_t FollowChannel(uint32_t swizzle, const Web& w) {
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(swizzle, ch) == static_cast<uint32_t>(w.oldChannel))
      swizzle = (swizzle & ~(0xffu << (8 * ch))) | (static_cast<uint32_t>(w.channel) << (8 * ch));
  return swizzle;
}

// A reader operand whose selectors follow a moved web: the new selectors
// when known during the walk, else worked out after it.
struct Follow {
  IRInst* reader;
  uint32_t operand;
  bool known;
  uint32_t swizzle;
};

}  // namespace

void BalanceScalarChannels(CFG* cfg) {
  Compiler* c = cfg->compiler;
  Balance s{cfg, c, {}, {}, {}};
  s.Grow(static_cast<size_t>(std::max(c->nextInstId, 1)));
  std::vector<IRInst*> phis;
  std::vector<std::pair<size_t, size_t>> joins;
  std::vector<Follow> follow;
  CapBits caps{c};
  SourceReadSets reads(cfg);

  // Records, positions, fixed values.
  int32_t p = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* l = b->FirstInst(); l; l = b->NextInst(l)) {
      if (!Live(l)) continue;
      Web& w = s.webs[s.Index(l)];
      w = Web{};
      w.mask = l->GetWriteMask();
      w.first = w.last = p;
      w.fixed = !IsMovable(caps, l) || !WritesPlainChannel(l);
      const bool fixesSources = FixesSourceChannels(l);
      for (uint32_t i = 1; i <= static_cast<uint32_t>(std::max(l->sourceCount, 0)); ++i) {
        IRInst* d = l->GetSourceInst(i);
        if (!d) continue;
        Web& dw = s.webs[s.Index(d)];
        if (ResultKind(d) == 0) dw.last = std::max(dw.last, p);
        if (fixesSources) dw.fixed = true;
      }
      if (l->Opcode() == IrOp::IrPhi) phis.push_back(l);
      // Joined once every record is made (a later record would overwrite
      // what a union merged into it), in this order.
      if (IsPartial(l)) {
        if (IRInst* prev = l->GetPredicateSource()) joins.emplace_back(s.Index(l), s.Index(prev));
      } else if (JoinsSource(l)) {
        joins.emplace_back(s.Index(l), s.Index(l->GetSourceInst(1)));
      }
      ++p;
    }
  }

  // Webs: partial writes with their previous values, copies with their
  // sources, phis with everything they read.
  for (const auto& [a, b] : joins) s.UniteAt(a, b);
  for (IRInst* phi : phis)
    for (uint32_t i = 1; i <= static_cast<uint32_t>(std::max(phi->sourceCount, 0)); ++i)
      if (IRInst* q = phi->GetSourceInst(i)) s.Unite(phi, q);
  // A web's old channel, fixed before anything moves.
  for (size_t k = 0; k < s.webs.size(); ++k)
    if (s.parent[k] == static_cast<int32_t>(k) && IsSingleChannelWriteMask(s.webs[k].mask))
      s.webs[k].oldChannel = WriteMaskSingleChannel(s.webs[k].mask);

  // Assignment, block by block.
  int32_t seed[2] = {kSeedStart, kSeedStart};
  const bool featureG = c->chip->HasFeatureG();
  p = 0;
  std::vector<IRInst*> sources;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    uint32_t count[2][4] = {};
    int32_t lastAssigned = -1;
    for (IRInst* l = b->FirstInst(); l; l = b->NextInst(l)) {
      if (!Live(l)) continue;
      const int cls = IsFetchClass(l) ? kFetch : kOther;
      // The walk changes selectors and masks only, never which instruction
      // a source names.
      sources.clear();
      for (uint32_t i = 1; i <= static_cast<uint32_t>(std::max(l->sourceCount, 0)); ++i)
        sources.push_back(l->GetSourceInst(i));
      // Values whose last reader this is free their channels.
      for (IRInst* d : sources) {
        if (!d || !s.Plain(d) || s.WebOf(d).last != p) continue;
        uint32_t freed = bytes::Written(d->GetWriteMask());
        if (IsPartial(d)) freed |= SwizzleChannelsRead(d->GetOperandSwizzle(static_cast<uint32_t>(d->sourceCount)));
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (ChannelByte(freed, ch) && count[cls][ch] > 0) --count[cls][ch];
      }
      Web& w = s.WebOf(l);
      const bool plain = s.Plain(l);
      if (!w.fixed && IsSingleChannelWriteMask(w.mask)) {
        if (w.channel < 0) {
          const uint32_t k = (featureG || !caps.Bit2(l->Opcode())) ? 4 : 3;
          const uint32_t start = static_cast<uint32_t>(seed[cls]) % k;
          uint32_t best = start;
          for (uint32_t step = 1; step < k; ++step) {
            const uint32_t ch = (start + step) % k;
            if (count[cls][ch] < count[cls][best] && static_cast<int32_t>(ch) != lastAssigned) best = ch;
          }
          w.channel = static_cast<int32_t>(best);
          lastAssigned = w.channel;
          --seed[cls];
        }
        if (p == w.first && plain) ++count[cls][w.channel];
        const int32_t now = WriteMaskSingleChannel(l->GetWriteMask());
        if (w.channel == w.oldChannel) {
          w.fixed = true;
        } else if (now >= 0) {
          // A fetch takes the component it wrote along to the new channel.
          if (cls == kFetch) {
            const uint32_t from = static_cast<uint32_t>(now);
            const uint32_t selects = GetAuxValue(l);
            const uint32_t moved = WithChannelByte(selects, static_cast<uint32_t>(w.channel), ChannelByte(selects, from));
            SetAuxValue(l, WithChannelByte(moved, from, kSelectMasked));
          }
          const uint32_t channel = 1u << (8 * static_cast<uint32_t>(w.channel));
          l->ops[0].swizzle = FlagsToWriteMask(channel);
          l->writeChannels = channel;
          if (reads.ClassCode(l) == 0)
            for (uint32_t i = 1; i <= static_cast<uint32_t>(std::max(l->sourceCount, 0)); ++i)
              l->SetOperandSwizzle(i, MoveSelector(l->GetOperandSwizzle(i), now, w.channel));
        }
      } else if (p == w.first && plain) {
        const uint32_t writes = bytes::Written(l->GetWriteMask());
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (ChannelByte(writes, ch)) ++count[cls][ch];
      }
      // l's selectors are final now; a web's channel is once it is chosen.
      // The readers' selectors change only after the whole walk (the walk
      // reads the previous-value selectors of partial writes), so only what
      // may change is noted: at once where the web is decided, else looked
      // at again once every web is.
      for (uint32_t i = 1; i <= sources.size(); ++i) {
        IRInst* d = sources[i - 1];
        if (!d) continue;
        const Web& w = s.WebOf(d);
        if (w.fixed || w.oldChannel < 0 || w.channel == w.oldChannel) continue;
        if (w.channel < 0) {
          follow.push_back({l, i, false, 0});
          continue;
        }
        const uint32_t swizzle = FollowChannel(l->GetOperandSwizzle(i), w);
        if (swizzle != l->GetOperandSwizzle(i)) follow.push_back({l, i, true, swizzle});
      }
      ++p;
    }
  }

  // Readers follow the values that moved.
  for (const Follow& f : follow) {
    if (f.known) {
      f.reader->SetOperandSwizzle(f.operand, f.swizzle);
      continue;
    }
    const Web& w = s.WebOf(f.reader->GetSourceInst(f.operand));
    if (w.fixed || w.channel < 0 || w.oldChannel < 0 || w.channel == w.oldChannel) continue;
    f.reader->SetOperandSwizzle(f.operand, FollowChannel(f.reader->GetOperandSwizzle(f.operand), w));
  }
}

}  // namespace orv::sc
