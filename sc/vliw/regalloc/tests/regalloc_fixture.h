// A compiler whose chip model runs the register allocator's base (or Kivo)
// bodies, helpers that build scheduled IR by hand (groups by flag bit 2), an
// independent checker of the allocation and a stand-in resource model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "sc/core/cfg/channel_defs.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc::testing {

class RegallocChip : public TestChip {
 public:
  RegallocChip(Compiler* c, const ChipConfig& config) : TestChip(c, config) {}
  bool kivo = false;
  void AssignRegisters(CFG* cfg, Compiler* c) override { AssignRegistersBase(cfg, c); }
  bool IsDefinedInSameGroup(int32_t i, IRInst* inst) override { return IsDefinedInSameGroupBase(i, inst); }
  void ComputeLiveSets(Interference* g, CFG* cfg, bool a, Compiler* c) override {
    if (kivo)
      ComputeLiveSetsKivo(g, cfg, a, c);
    else
      ComputeLiveSetsBase(g, cfg, a, c);
  }
  void BuildInterferenceGraph(Interference* g, CFG* cfg, bool a, Compiler* c) override {
    if (kivo)
      BuildInterferenceGraphKivo(g, cfg, a, c);
    else
      BuildInterferenceGraphBase(g, cfg, a, c);
  }
  void CoalesceCopies(Interference* g, CFG* cfg, bool conservative, ArenaVector* a, ArenaVector* b,
                      Block* const* order, int32_t count, Compiler* c) override {
    if (kivo)
      CoalesceCopiesKivo(g, cfg, conservative, a, b, order, count, c);
    else
      CoalesceCopiesBase(g, cfg, conservative, a, b, order, count, c);
  }
  void RebuildLiveness(CFG* cfg, Compiler* c, int32_t bits) override {
    if (kivo) RebuildLivenessKivo(cfg, c, bits);
  }
  bool IsRedundantMove(IRInst* inst, CFG* cfg) override {
    return kivo ? IsRedundantMoveKivo(inst, cfg) : IsRedundantMoveBase(inst, cfg);
  }
  bool NeedsClauseBreak(IRInst* inst) override { return kivo && NeedsClauseBreakKivo(inst); }
  // The merging passes note that they ran; the memory-store pass hands in
  // the groups a test sets.
  std::string mergeCalls;
  std::vector<RegisterGroup> mergedGroups;
  void MergeRingExports(std::vector<RegisterGroup>*, Compiler*) override { mergeCalls += "ring "; }
  void MergeColourExports(std::vector<RegisterGroup>*, Compiler*) override { mergeCalls += "colour "; }
  void MergeMemoryStores(std::vector<RegisterGroup>* groups, Compiler*) override {
    mergeCalls += "memory";
    groups->insert(groups->end(), mergedGroups.begin(), mergedGroups.end());
  }
};

struct RegallocFixture : CfgFixture {
  RegallocChip* chip;
  HwLimits* original;

  explicit RegallocFixture(int32_t gprs = 16) {
    original = c->chip;
    ChipConfig config;
    config.foldsIntoSources = true;  // plain sources take any swizzle, as on Kivo
    chip = new RegallocChip(c, config);
    chip->capTable = original->capTable;
    chip->numGprsOverride = gprs;
    c->chip = chip;
    cfg->flags[0] |= kCfgLinkedMode;
  }
  ~RegallocFixture() {
    c->chip = original;
    chip->capTable = nullptr;
    delete chip;
  }

  // An instruction of `opcode` at the end of b writing the channels whose
  // mask byte is 0 of register `reg`, reading the given sources (each with
  // its swizzle); grouped with the next one when `grouped`.
  IRInst* Emit(Block* b, uint32_t opcode, int32_t reg, uint32_t mask,
               std::initializer_list<std::pair<IRInst*, uint32_t>> sources = {}, bool grouped = false) {
    IRInst* inst = Append(b, opcode);
    inst->SetFlag(0);
    inst->ops[0].number = reg;
    inst->ops[0].kind = 0;
    inst->ops[0].swizzle = mask;
    uint32_t i = 1;
    for (auto [def, swizzle] : sources) {
      inst->SetSource(i, def, false, c);
      inst->SetOperandSwizzle(i, swizzle);
      ++i;
    }
    if (grouped) inst->SetFlag(2);
    return inst;
  }
  // A value with no sources (an input).
  IRInst* Input(Block* b, int32_t reg, uint32_t mask = 0, bool grouped = false) {
    return Emit(b, IrOp::IrMovFloat, reg, mask, {}, grouped);
  }
  IRInst* Pinned(Block* b, int32_t physical, uint32_t mask = 0) {
    IRInst* inst = Input(b, physical, mask);
    inst->SetFlag(6);
    return inst;
  }
  IRInst* Add(Block* b, int32_t reg, IRInst* x, IRInst* y, uint32_t mask = 0, bool grouped = false) {
    return Emit(b, IrOp::IrAddFloat, reg, mask, {{x, kIdentitySwizzle}, {y, kIdentitySwizzle}}, grouped);
  }
  IRInst* Copy(Block* b, int32_t reg, IRInst* x, uint32_t swizzle = kIdentitySwizzle, uint32_t mask = 0) {
    return Emit(b, IrOp::IrMovFloat, reg, mask, {{x, swizzle}});
  }
  // A read of every channel of x by an instruction writing memory (MEM), not
  // a register: it keeps x live.
  IRInst* Use(Block* b, IRInst* x) {
    IRInst* inst = Emit(b, IrOp::IrAddFloat, 0, 0, {{x, kIdentitySwizzle}, {x, kIdentitySwizzle}});
    inst->ops[0].kind = 49;
    return inst;
  }
  // A partial write of `reg` extending the value of `previous`.
  IRInst* Partial(Block* b, int32_t reg, IRInst* x, IRInst* previous, uint32_t mask) {
    IRInst* inst = Emit(b, IrOp::IrAddFloat, reg, mask, {{x, kIdentitySwizzle}, {x, kIdentitySwizzle}});
    inst->SetPredicate(previous, false, c);
    inst->SetFlag(8);
    return inst;
  }
  void Chain(std::initializer_list<Block*> blocks) {
    Block* prev = entry;
    for (Block* b : blocks) {
      AddEdge(prev, b);
      prev = b;
    }
    AddEdge(prev, exit);
  }
  int32_t Allocate() {
    return c->RunArmed([&] { chip->AssignRegisters(cfg, c); });
  }
  std::string Validate() {
    IrValidateOptions options;
    options.fragment = true;
    const IrReport report = ValidateIR(*cfg, options);
    return report.Ok() ? std::string() : report.Text();
  }
};

// Sources the Kivo chips read as one whole register (the test marks an opcode).
inline constexpr uint32_t kCapWholeRegister = 0x20000;

// Walks the allocated program forwards, block by block to a fixed point, and
// records where a read finds in its register channel another value than the
// one the IR says it reads. Values are (instruction, channel).
// With `traced` (the Kivo reading), a channel is read where the instruction
// that wrote it put it, and a previous-value operand reads nothing, except
// for whole-register sources, which read the source's own register.
inline std::vector<std::string> CheckAllocation(CFG* cfg, bool traced = false) {
  using State = std::map<int64_t, uint64_t>;  // register x 4 + channel -> value
  constexpr uint64_t kConflict = 1;
  // A move's channel holds its source's value, so a copy in the register of
  // its source changes nothing.
  auto valueOf = [](const IRInst* def, uint32_t c) -> uint64_t {
    for (int guard = 0; def && guard < 100000; ++guard) {
      if (def->GetWriteMaskByte(c) == 0) {
        const IRInst* s = def->GetSourceInst(1);
        const uint32_t sel = def->GetOperandSwizzleByte(1, c);
        if (def->Opcode() == IrOp::IrMovFloat && s && sel < 4 && !def->HasOperandModifier(1)) {
          def = s;
          c = sel;
          continue;
        }
        return reinterpret_cast<uint64_t>(def) * 4 + c;
      }
      if (!def->TestFlag(8)) return 0;
      def = def->GetSourceInst(static_cast<uint32_t>(def->sourceCount));
    }
    return 0;
  };
  std::map<const Block*, State> in, out;
  std::vector<std::string> faults;
  Block** dfs = cfg->DfsOrder();
  const int32_t count = cfg->OrderCount();
  auto run = [&](Block* b, State s, bool report) {
    std::vector<IRInst*> group;
    for (IRInst* inst = b->FirstInst(); inst;) {
      group.clear();
      for (; inst; inst = b->NextInst(inst)) {
        group.push_back(inst);
        if (!inst->TestFlag(2)) {
          inst = b->NextInst(inst);
          break;
        }
      }
      for (IRInst* m : group) {
        if (!m->TestFlag(0)) continue;
        const bool whole = OpcodeCapFlag(cfg->compiler, m->Opcode(), kCapWholeRegister);
        for (int32_t i = 1; i <= m->sourceCount; ++i) {
          const bool chained = m->TestFlag(8) && i == m->sourceCount;
          if (traced && chained) continue;
          IRInst* def = m->GetSourceInst(static_cast<uint32_t>(i));
          if (!def || !HasPlainRegisterResult(def)) continue;
          bool inGroup = false;
          for (IRInst* x : group) inGroup |= x == def;
          if (inGroup) continue;
          const uint32_t read = chained ? 0 : SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(i)));
          for (uint32_t ch = 0; ch < 4; ++ch) {
            const bool wanted = chained ? m->GetWriteMaskByte(ch) == 1 : ChannelNamed(read, ch);
            if (!wanted) continue;
            const uint64_t v = valueOf(def, ch);
            if (!v) continue;
            // A previous value lives in the register the instruction writes.
            int64_t reg = cfg->AllocatedRegister(chained ? m : def);
            const uint32_t at = ch;
            if (traced && !whole) {
              // Previous values are followed to the writer of the channel,
              // which keeps it in place.
              const IRInst* w = def;
              for (int guard = 0; w && guard < 100000 && w->GetWriteMaskByte(ch) != 0 && w->TestFlag(8); ++guard)
                w = w->GetSourceInst(static_cast<uint32_t>(w->sourceCount));
              if (!w) continue;
              reg = cfg->AllocatedRegister(w);
            }
            const auto it = s.find(reg * 4 + at);
            if (report && (it == s.end() || it->second != v)) {
              // Built by appending: GCC 12 warns falsely about chained string sums.
              char text[160];
              std::snprintf(text, sizeof text, "block %d: inst %d source %d channel %u finds r%lld overwritten", b->id,
                            m->id, i, ch, static_cast<long long>(reg));
              faults.emplace_back(text);
            }
          }
        }
      }
      for (IRInst* m : group) {
        if (!m->TestFlag(0) || !HasPlainRegisterResult(m)) continue;
        const int64_t reg = cfg->AllocatedRegister(m);
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (m->GetWriteMaskByte(ch) == 0) s[reg * 4 + ch] = valueOf(m, ch);
      }
    }
    return s;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t k = 1; k <= count; ++k) {
      Block* b = dfs[k];
      State s;
      bool first = true;
      for (uint32_t p = 0; p < b->NumPredecessors(); ++p) {
        auto it = out.find(b->Predecessor(p));
        if (it == out.end()) continue;
        if (first) {
          s = it->second;
          first = false;
          continue;
        }
        for (auto& [key, value] : s) {
          auto jt = it->second.find(key);
          if (jt == it->second.end() || jt->second != value) value = kConflict;
        }
        for (auto& [key, value] : it->second)
          if (!s.count(key)) s[key] = kConflict;
      }
      State o = run(b, s, false);
      if (!out.count(b) || out[b] != o) {
        out[b] = o;
        changed = true;
      }
      in[b] = s;
    }
  }
  for (int32_t k = 1; k <= count; ++k) run(dfs[k], in[dfs[k]], true);
  return faults;
}

// A resource model with four slots: an instruction of opcode IrLit needs the
// whole group.
struct SlotModel {
  int32_t used = 0;
  bool wide = false;
  void ResetGroup() { used = 0, wide = false; }
  bool CanPlace(IRInst* inst) { return !wide && used < 4 && !(inst->Opcode() == IrOp::IrLit && used > 0); }
  // Like the scheduler's model, the first member placed after a reset is
  // marked as a clause start.
  void Place(IRInst* inst) {
    if (used++ == 0) inst->SetFlag(kInstFlagClauseStart);
    wide = inst->Opcode() == IrOp::IrLit;
  }
};

}  // namespace orv::sc::testing

namespace orv::sc::testing {
// The allocated program as text (for failure messages).
inline std::string DumpProgram(CFG* cfg) {
  std::string s;
  Block** dfs = cfg->DfsOrder();
  for (int32_t k = 1; k <= cfg->OrderCount(); ++k) {
    Block* b = dfs[k];
    char head[64];
    std::snprintf(head, sizeof head, "block %d succ", b->id);
    s += head;
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) {
      std::snprintf(head, sizeof head, " %d", b->Successor(i)->id);
      s += head;
    }
    s += '\n';
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      char line[200];
      std::snprintf(line, sizeof line, "  %d op%u n%d r%d m%08x%s%s%s:", inst->id, inst->Opcode(), inst->ops[0].number,
                    cfg->AllocatedRegister(inst), inst->GetWriteMask(), inst->TestFlag(2) ? " G" : "",
                    inst->TestFlag(8) ? " C" : "", inst->TestFlag(0) ? "" : " U");
      s += line;
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        IRInst* d = inst->GetSourceInst(static_cast<uint32_t>(i));
        std::snprintf(line, sizeof line, " %d.%08x", d ? d->id : -1, inst->GetOperandSwizzle(static_cast<uint32_t>(i)));
        s += line;
      }
      s += "\n";
    }
  }
  return s;
}
}  // namespace orv::sc::testing
