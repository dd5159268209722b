// Test support of the scalar/vector register allocator: a target whose
// register limits the test sets, the wave lowering a structured program
// goes through before allocation, the allocation run inside a failure frame,
// and an allocation checker independent of the allocator's own liveness.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sc/core/failure.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/lane_mask_vcc.h"
#include "sc/sv/wave/wave_cfg_gen.h"

namespace orv::sc::testing {

class LimitTarget final : public SCOndrelInfo {
 public:
  LimitTarget(Compiler* c, uint32_t scalars, uint32_t vectors) : SCOndrelInfo(c), scalars(scalars), vectors(vectors) {}
  uint32_t GetScalarRegisterLimit() const override { return scalars; }
  uint32_t GetVectorRegisterLimit() const override { return vectors; }
  uint32_t scalars, vectors;
};

inline void LowerToWaveForm(ProgramBuilder& p) {
  p.f.compiler.scCfg = p.cfg;
  SCWaveCFGen(p.f.C()).Run();
  SCCleanCFExec(p.f.C()).Run();
  SCHandleLargeBranch(p.f.C()).Run();
  AssignVccToLaneMasks(p.cfg);
}

struct AllocationResult {
  int32_t status = 0;  // 0 success, else the failure's status
  bool vectorSpilled = false;
  bool readsScratchInputs = false;
};

// Allocates with the given limits; a failure is caught and reported.
inline AllocationResult Allocate(SvFixture& f, SCCFG* cfg, uint32_t scalars, uint32_t vectors) {
  LimitTarget target(f.C(), scalars, vectors);
  f.compiler.scTargetInfo = &target;
  f.compiler.scCfg = cfg;
  AllocationResult r;
  try {
    SCAllocationSummary summary;
    SCRunRegisterAllocation(f.C(), cfg, &summary);
    r.vectorSpilled = summary.vectorSpilled;
    r.readsScratchInputs = summary.readsScratchInputs;
  } catch (const CompileFailure& failure) {
    r.status = failure.status;
  }
  f.compiler.scTargetInfo = nullptr;
  return r;
}

// Walks every block back from the registers its successors need and fails
// when a register is written while a different value in it is still to be
// read. Values are the definitions' records (dword by dword); moves and
// merges pass a need on to their source register, and an exchange by three
// exclusive-ors swaps the needs of its two registers; break and continue
// write their mask in place. A scalar spill lane (v_writelane_b32,
// v_readlane_b32) is a need of its own per register and lane, which any
// other write of the register breaks. Scalar and lane needs follow
// ordinary and wave edges, vector needs ordinary edges, as the machine's
// EXEC-masked writes allow. A lane write ignores EXEC: it breaks a vector
// value needed in its register, also one needed over wave edges (by lanes
// waiting outside EXEC), a loop-exit phi's register wherever the wave
// runs from the phi's copies on to its block, and a register lanes that
// broke out of a loop wait with wherever the wave runs before they rejoin.
class AllocationChecker {
 public:
  explicit AllocationChecker(SCCFG* cfg) : cfg(cfg) {}

  bool Check(std::string* problem) {
    for (int round = 0; round < 1000; ++round) {
      bool changed = false;
      for (DListNode* n = cfg->blocks.tail.previous; n != &cfg->blocks.head; n = n->previous) {
        auto* b = static_cast<SCBlock*>(n);
        Needs needs;
        const size_t livePhisBefore = livePhis.size();
        if (!LiveOut(b, &needs, problem) || !WalkBack(b, &needs, problem)) return false;
        if (livePhis.size() != livePhisBefore) changed = true;
        if (needs != liveIn[b]) {
          liveIn[b] = needs;
          changed = true;
        }
      }
      if (!changed) {
        const SCBlock* entry = cfg->GetMainEntryBlock();
        if (entry && !liveIn[entry].empty()) return Problem(problem, "a value is read before any definition of it", entry, nullptr);
        return CheckWaveHeldValues(problem) && CheckHeldPhis(problem) && CheckWaitingLanes(problem);
      }
    }
    return Problem(problem, "no fixpoint", nullptr, nullptr);
  }

 private:
  using Reg = std::pair<SCOperandKind, int32_t>;
  // The key kind of a spill lane: register * 64 + lane.
  static constexpr SCOperandKind kLane = SCOperandKind::Unused12;
  static bool LaneOf(const SCInst* i, int32_t* lane) {
    const SCOperand* l = i->SrcCount() > 1 ? i->GetSrcOperand(1) : nullptr;
    if (!l || l->kind != SCOperandKind::Immediate) return false;
    *lane = static_cast<int32_t>(l->valueLow & 63);
    return true;
  }
  using Value = std::pair<const SCOperand*, int32_t>;  // record, dword
  using Needs = std::map<Reg, Value>;

  static bool IsReg(const SCOperand* r) {
    return r && (r->kind == SCOperandKind::Sgpr || r->kind == SCOperandKind::Vgpr);
  }
  static bool Problem(std::string* out, const std::string& what, const SCBlock* b, const SCInst* inst) {
    *out = what;
    if (b) *out += " in block " + std::to_string(b->id);
    if (inst) *out += " at " + std::string(SCRow(inst->opcode).mnemonic) + " #" + std::to_string(inst->id);
    return false;
  }
  static bool Need(Needs* needs, Reg r, Value v, std::string* problem, const SCBlock* b, const SCInst* inst) {
    auto [it, fresh] = needs->emplace(r, v);
    if (!fresh && it->second != v) {
      auto id = [](const Value& x) { return x.first->definer ? std::to_string(x.first->definer->id) : std::string("?"); };
      return Problem(problem, "two values needed in register " + std::to_string(r.second) + " (of #" + id(it->second) +
                                  " and #" + id(v) + ")",
                     b, inst);
    }
    return true;
  }

  // A need passes into a block only where the value's definition dominates
  // it: on other paths (a scalar defined on a side the wave may skip) the
  // value was never there to keep.
  static bool DefinedAbove(const Value& v, const SCBlock* b) {
    const SCInst* d = v.first->definer;
    return !d || !d->block || SCBlockDominates(d->block, b);
  }

  bool LiveOut(SCBlock* b, Needs* needs, std::string* problem) {
    auto take = [&](SCBlock* s, bool scalarsOnly) {
      for (const auto& [r, v] : liveIn[s]) {
        if (scalarsOnly && r.first != SCOperandKind::Sgpr && r.first != kLane) continue;
        if (!DefinedAbove(v, b)) continue;
        if (!Need(needs, r, v, problem, b, nullptr)) return false;
      }
      return true;
    };
    for (uint32_t k = 0; k < b->SuccCount(); ++k) {
      SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(k));
      if (!s || !take(s, false)) return false;
      const int32_t index = SCBlockPredecessorIndex(s, b);
      for (SCInst* phi = s->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
        const SCOperand* d = phi->GetDstOperand(0);
        // A phi nobody reads moves nothing.
        if (!livePhis.count(phi)) continue;
        const SCOperand* src = index >= 0 && static_cast<uint32_t>(index) < phi->SrcCount() ? phi->GetSrcOperand(static_cast<uint32_t>(index)) : nullptr;
        if (!IsReg(d) || !IsReg(src) || !DefinedAbove({src, 0}, b)) continue;
        const int32_t first = phi->GetSrcOffset(static_cast<uint32_t>(index)) / 4;
        for (int32_t k2 = 0; k2 < (d->size + 3) / 4; ++k2) {
          if (!Need(needs, {d->kind, d->number + k2}, {src, first + k2}, problem, b, phi)) return false;
        }
      }
    }
    for (uint32_t k = 0; k < b->waveSuccs.size; ++k) {
      if (SCBlock* s = SCBlockWaveSuccessor(b, static_cast<int32_t>(k)); s && !take(s, true)) return false;
    }
    return true;
  }

  static bool IsMove(const SCInst* inst) {
    const bool plain = inst->opcode == SCOpcode::s_mov_b32 || inst->opcode == SCOpcode::s_mov_b64 ||
                       inst->opcode == SCOpcode::v_mov_b32 || inst->opcode == SCOpcode::v_mov_b64;
    return (plain && !(inst->IsVector() && (inst->GetSrcNeg(0) || inst->GetSrcAbs(0)))) || inst->opcode == SCOpcode::merge;
  }
  static bool IsXor(const SCInst* i) {
    return i && (i->opcode == SCOpcode::s_xor_b32 || i->opcode == SCOpcode::v_xor_b32) && IsReg(i->GetDstOperand(0)) &&
           IsReg(i->GetSrcOperand(0)) && IsReg(i->GetSrcOperand(1));
  }
  static int32_t SrcReg(const SCInst* i, uint32_t k) { return i->GetSrcOperand(k)->number + i->GetSrcOffset(k) / 4; }
  static SCInst* Prev(SCInst* i) {
    return i->previous == &i->block->insts.head ? nullptr : static_cast<SCInst*>(i->previous);
  }
  // x1: b = b ^ a; x2: a = b ^ a; x3: b = b ^ a, ending at `x3`.
  static bool IsExchange(SCInst* x3, int32_t* a, int32_t* b) {
    SCInst* x2 = IsXor(x3) ? Prev(x3) : nullptr;
    SCInst* x1 = IsXor(x2) ? Prev(x2) : nullptr;
    if (!IsXor(x1)) return false;
    *b = x1->GetDstOperand(0)->number;
    *a = x2->GetDstOperand(0)->number;
    return SrcReg(x1, 0) == *b && SrcReg(x1, 1) == *a && SrcReg(x2, 0) == *b && SrcReg(x2, 1) == *a &&
           x3->GetDstOperand(0)->number == *b && SrcReg(x3, 0) == *b && SrcReg(x3, 1) == *a;
  }

  bool WalkBack(SCBlock* b, Needs* needs, std::string* problem) {
    for (SCInst* inst = b->LastInst(); inst; inst = Prev(inst)) {
      int32_t ra = 0, rb = 0;
      if (IsExchange(inst, &ra, &rb)) {
        const SCOperandKind k = inst->GetDstOperand(0)->kind;
        auto ia = needs->find({k, ra});
        auto ib = needs->find({k, rb});
        std::optional<Value> va, vb;
        if (ia != needs->end()) va = ia->second, needs->erase(ia);
        if (ib != needs->end()) vb = ib->second, needs->erase({k, rb});
        if (va) (*needs)[{k, rb}] = *va;
        if (vb) (*needs)[{k, ra}] = *vb;
        inst = Prev(Prev(inst));
        continue;
      }
      int32_t lane = 0;
      const SCOperand* laneDst = inst->GetDstOperand(0);
      if (inst->opcode == SCOpcode::v_writelane_b32 && IsReg(laneDst) && LaneOf(inst, &lane)) {
        const Reg key{kLane, laneDst->number * 64 + lane};
        auto it = needs->find(key);
        if (it != needs->end()) {
          if (it->second != Value{laneDst, 0}) return Problem(problem, "spill lane overwritten", b, inst);
          needs->erase(it);
        }
        // A lane write ignores EXEC: no vector value may be waiting in
        // the register.
        if (needs->count({SCOperandKind::Vgpr, laneDst->number})) {
          return Problem(problem, "lane write over register " + std::to_string(laneDst->number) +
                                      " while its value is still to be read", b, inst);
        }
        const SCOperand* s0 = inst->GetSrcOperand(0);
        if (IsReg(s0) && !Need(needs, {s0->kind, s0->number + inst->GetSrcOffset(0) / 4}, {s0, inst->GetSrcOffset(0) / 4}, problem, b, inst)) {
          return false;
        }
        continue;
      }
      // Any other write of a vector register breaks its lanes.
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!d || d->kind != SCOperandKind::Vgpr) continue;
        for (int32_t k = 0; k < (d->size + 3) / 4; ++k) {
          auto it = needs->lower_bound({kLane, (d->number + k) * 64});
          if (it != needs->end() && it->first.first == kLane && it->first.second < (d->number + k + 1) * 64) {
            return Problem(problem, "register " + std::to_string(d->number + k) + " written over a spill lane", b, inst);
          }
        }
      }
      // A move into EXEC or another machine register is an ordinary read.
      const bool move = IsMove(inst) && IsReg(inst->GetDstOperand(0));
      // Merge dwords, in order, with their sources.
      std::vector<std::pair<const SCOperand*, int32_t>> parts;
      if (move) {
        for (uint32_t j = 0; j < inst->SrcCount(); ++j) {
          const SCOperand* s = inst->GetSrcOperand(j);
          const uint16_t size = inst->GetSrcSize(j) ? inst->GetSrcSize(j) : (s ? s->size : 4);
          for (int32_t k = 0; k < (size + 3) / 4; ++k) parts.emplace_back(s, inst->GetSrcOffset(j) / 4 + k);
        }
      }
      std::vector<std::pair<Reg, Value>> reads;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!IsReg(d)) continue;
        for (int32_t k = 0; k < (d->size + 3) / 4; ++k) {
          const Reg r{d->kind, d->number + k};
          auto it = needs->find(r);
          if (it == needs->end()) continue;
          const Value wanted = it->second;
          needs->erase(it);
          const bool own = wanted == Value{d, k};
          if (own && inst->opcode == SCOpcode::phi) livePhis.insert(inst);
          if (own && inst->opcode != SCOpcode::phi && move && static_cast<size_t>(k) < parts.size() && IsReg(parts[k].first)) {
            reads.push_back({{parts[k].first->kind, parts[k].first->number + parts[k].second}, {parts[k].first, parts[k].second}});
          } else if (!own && move && static_cast<size_t>(k) < parts.size() && IsReg(parts[k].first)) {
            reads.push_back({{parts[k].first->kind, parts[k].first->number + parts[k].second}, wanted});
          } else if (!own) {
            return Problem(problem, "register " + std::to_string(r.second) + " overwritten while its value is still to be read", b, inst);
          }
        }
      }
      // break and continue update their mask (source 1) in place.
      if ((inst->opcode == SCOpcode::break_ || inst->opcode == SCOpcode::continue_) && inst->SrcCount() > 1 &&
          IsReg(inst->GetSrcOperand(1))) {
        const SCOperand* m = inst->GetSrcOperand(1);
        for (int32_t k = 0; k < (m->size + 3) / 4; ++k) {
          auto it = needs->find({m->kind, m->number + k});
          if (it != needs->end() && it->second != Value{m, k}) {
            return Problem(problem, "loop mask update overwrites register " + std::to_string(m->number + k), b, inst);
          }
        }
      }
      if (inst->opcode != SCOpcode::phi && !move) {
        for (uint32_t j = 0; j < inst->SrcCount(); ++j) {
          const SCOperand* s = inst->GetSrcOperand(j);
          if (!IsReg(s)) continue;
          if (j == 0 && inst->opcode == SCOpcode::v_readlane_b32 && LaneOf(inst, &lane)) {
            reads.push_back({{kLane, s->number * 64 + lane}, {s, 0}});
            continue;
          }
          const uint16_t size = inst->GetSrcSize(j) ? inst->GetSrcSize(j) : s->size;
          for (int32_t k = 0; k < (size + 3) / 4; ++k) {
            const int32_t dword = inst->GetSrcOffset(j) / 4 + k;
            reads.push_back({{s->kind, s->number + dword}, {s, dword}});
          }
        }
      }
      for (const auto& [r, v] : reads) {
        if (!Need(needs, r, v, problem, b, inst)) return false;
      }
    }
    return true;
  }

  // Vector values over wave edges too: lanes outside EXEC keep their
  // registers while the wave runs on. A write ends only its own value's
  // need (other values' writes are masked). A move hands the needs of its
  // destination to its source, an exchange swaps them, but only the needs
  // of lanes under EXEC: a need that came over a wave edge belongs to lanes
  // waiting outside EXEC, whose registers masked moves leave alone (where
  // those lanes split off, the same need also comes in over the ordinary
  // edge and is moved there). A lane write into a register some value is
  // needed in clobbers it.
  struct Held {
    int32_t reg;
    Value value;
    bool waiting;  // needed by lanes outside EXEC
    auto operator<=>(const Held&) const = default;
  };
  using WaveNeeds = std::set<Held>;
  bool CheckWaveHeldValues(std::string* problem) {
    std::map<const SCBlock*, WaveNeeds> waveIn;
    auto first = [](const WaveNeeds& held, int32_t r) { return held.lower_bound({r, Value{nullptr, INT32_MIN}, false}); };
    auto any = [&](const WaveNeeds& held, int32_t r) {
      auto it = first(held, r);
      return it != held.end() && it->reg == r;
    };
    // Takes out the needs of EXEC's lanes in register r.
    auto take = [&](WaveNeeds* held, int32_t r) {
      std::vector<Value> out;
      for (auto it = first(*held, r); it != held->end() && it->reg == r;) {
        if (it->waiting) {
          ++it;
          continue;
        }
        out.push_back(it->value);
        it = held->erase(it);
      }
      return out;
    };
    for (int round = 0; round < 1000; ++round) {
      bool changed = false;
      for (DListNode* n = cfg->blocks.tail.previous; n != &cfg->blocks.head; n = n->previous) {
        auto* b = static_cast<SCBlock*>(n);
        Needs ordinary;
        std::string ignored;
        LiveOut(b, &ordinary, &ignored);
        WaveNeeds held;
        for (const auto& [r, v] : ordinary) {
          if (r.first == SCOperandKind::Vgpr) held.insert({r.second, v, false});
        }
        auto from = [&](SCBlock* t, bool wave) {
          if (!t) return;
          for (const Held& e : waveIn[t]) {
            if (DefinedAbove(e.value, b)) held.insert({e.reg, e.value, e.waiting || wave});
          }
        };
        for (uint32_t k = 0; k < b->SuccCount(); ++k) from(SCBlockSuccessor(b, static_cast<int32_t>(k)), false);
        for (uint32_t k = 0; k < b->waveSuccs.size; ++k) from(SCBlockWaveSuccessor(b, static_cast<int32_t>(k)), true);
        for (SCInst* inst = b->LastInst(); inst; inst = Prev(inst)) {
          int32_t ra = 0, rb = 0;
          if (IsExchange(inst, &ra, &rb)) {
            if (inst->GetDstOperand(0)->kind == SCOperandKind::Vgpr) {
              const std::vector<Value> va = take(&held, ra), vb = take(&held, rb);
              for (const Value& v : va) held.insert({rb, v, false});
              for (const Value& v : vb) held.insert({ra, v, false});
            }
            inst = Prev(Prev(inst));
            continue;
          }
          const SCOperand* laneDst = inst->GetDstOperand(0);
          if (inst->opcode == SCOpcode::v_writelane_b32 && IsReg(laneDst)) {
            if (any(held, laneDst->number)) {
              return Problem(problem, "lane write over register " + std::to_string(laneDst->number) +
                                          " that lanes outside EXEC still hold", b, inst);
            }
            continue;
          }
          const bool move = IsMove(inst) && IsReg(inst->GetDstOperand(0));
          std::vector<std::pair<const SCOperand*, int32_t>> parts;
          if (move) {
            for (uint32_t j = 0; j < inst->SrcCount(); ++j) {
              const SCOperand* src = inst->GetSrcOperand(j);
              const uint16_t size = inst->GetSrcSize(j) ? inst->GetSrcSize(j) : (src ? src->size : 4);
              for (int32_t k = 0; k < (size + 3) / 4; ++k) parts.emplace_back(src, inst->GetSrcOffset(j) / 4 + k);
            }
          }
          for (uint32_t i = 0; i < inst->DstCount(); ++i) {
            const SCOperand* d = inst->GetDstOperand(i);
            if (!d || d->kind != SCOperandKind::Vgpr) continue;
            for (int32_t k = 0; k < (d->size + 3) / 4; ++k) {
              const Value own{d, k};
              held.erase({d->number + k, own, true});
              if (move && static_cast<size_t>(k) < parts.size() && IsReg(parts[k].first) &&
                  parts[k].first->kind == SCOperandKind::Vgpr && inst->opcode != SCOpcode::phi) {
                const int32_t src = parts[k].first->number + parts[k].second;
                for (const Value& v : take(&held, d->number + k)) {
                  held.insert({src, v == own ? Value{parts[k].first, parts[k].second} : v, false});
                }
              } else {
                held.erase({d->number + k, own, false});
              }
            }
          }
          if (inst->opcode == SCOpcode::phi || move) continue;
          for (uint32_t j = 0; j < inst->SrcCount(); ++j) {
            const SCOperand* src = inst->GetSrcOperand(j);
            // A lane read is a lane need (above), not a register's.
            if (!src || src->kind != SCOperandKind::Vgpr || (j == 0 && inst->opcode == SCOpcode::v_readlane_b32)) continue;
            const uint16_t size = inst->GetSrcSize(j) ? inst->GetSrcSize(j) : src->size;
            for (int32_t k = 0; k < (size + 3) / 4; ++k) {
              const int32_t dword = inst->GetSrcOffset(j) / 4 + k;
              held.insert({src->number + dword, Value{src, dword}, false});
            }
          }
        }
        if (held != waveIn[b]) {
          waveIn[b] = std::move(held);
          changed = true;
        }
      }
      if (!changed) return true;
    }
    return Problem(problem, "no fixpoint of the wave-held values", nullptr, nullptr);
  }

  // Blocks reached from `work` over ordinary and wave edges (backward:
  // predecessors), never passing `stop`.
  static std::set<const SCBlock*> Reach(std::vector<SCBlock*> work, const SCBlock* stop, bool forward) {
    std::set<const SCBlock*> seen;
    std::vector<SCBlock*> next;
    auto edges = [&](SCBlock* b) {
      next.clear();
      const ArenaVector& ordinary = forward ? b->succs : b->preds;
      const ArenaVector& wave = forward ? b->waveSuccs : b->wavePreds;
      for (uint32_t k = 0; k < ordinary.size; ++k) {
        next.push_back(forward ? SCBlockSuccessor(b, static_cast<int32_t>(k)) : SCBlockPredecessor(b, static_cast<int32_t>(k)));
      }
      for (uint32_t k = 0; k < wave.size; ++k) {
        next.push_back(forward ? SCBlockWaveSuccessor(b, static_cast<int32_t>(k)) : SCBlockWavePredecessor(b, static_cast<int32_t>(k)));
      }
    };
    std::vector<SCBlock*> stack = work;
    while (!stack.empty()) {
      SCBlock* b = stack.back();
      stack.pop_back();
      edges(b);
      for (SCBlock* t : next) {
        if (t && t != stop && seen.insert(t).second) stack.push_back(t);
      }
    }
    return seen;
  }

  // A vector phi's copies write its register at the end of its
  // predecessors under their own EXEC; lanes that took an edge keep the
  // value there while the wave runs on (wave edges) to the phi's block.
  // Where the wave can pass from a copy to that block, a lane write into
  // the register would clobber those lanes.
  bool CheckHeldPhis(std::string* problem) {
    auto laneWriteInto = [](const SCInst* i, const SCOperand* d) {
      const SCOperand* w = i->opcode == SCOpcode::v_writelane_b32 ? i->GetDstOperand(0) : nullptr;
      return w && w->kind == SCOperandKind::Vgpr && w->number >= d->number && w->number < d->number + (d->size + 3) / 4;
    };
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      auto* s = static_cast<SCBlock*>(n);
      for (SCInst* phi = s->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
        const SCOperand* d = phi->GetDstOperand(0);
        if (!d || d->kind != SCOperandKind::Vgpr || !livePhis.count(phi)) continue;
        // The copies end the predecessors: the register holds the value
        // from a predecessor's last write of it on.
        std::vector<SCBlock*> from;
        for (uint32_t k = 0; k < s->PredCount(); ++k) {
          if (SCBlock* p = SCBlockPredecessor(s, static_cast<int32_t>(k))) from.push_back(p);
        }
        const std::set<const SCBlock*> ahead = Reach(from, s, true);
        const std::set<const SCBlock*> behind = Reach({s}, s, false);
        for (const SCBlock* b : ahead) {
          if (!behind.count(b)) continue;
          for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
            if (laneWriteInto(i, d)) return Problem(problem, "lane write over a vector phi's register that lanes still hold", b, i);
          }
        }
        auto writes = [&](const SCInst* i) {
          for (uint32_t k = 0; k < i->DstCount(); ++k) {
            const SCOperand* w = i->GetDstOperand(k);
            if (w && w->kind == SCOperandKind::Vgpr && w->number < d->number + (d->size + 3) / 4 &&
                d->number < w->number + (w->size + 3) / 4) {
              return true;
            }
          }
          return false;
        };
        for (SCBlock* p : from) {
          SCInst* copy = nullptr;
          for (SCInst* i = p->FirstInst(); i; i = SCBlock::Next(i)) {
            if (writes(i) && !laneWriteInto(i, d)) copy = i;
          }
          for (SCInst* i = copy ? SCBlock::Next(copy) : p->FirstInst(); i; i = SCBlock::Next(i)) {
            if (laneWriteInto(i, d)) return Problem(problem, "lane write over a vector phi's register that lanes still hold", p, i);
          }
        }
      }
    }
    return true;
  }

  // Lanes that leave a block while the wave runs on (the block has wave
  // successors: a break or continue) wait at its successor with the vector
  // registers needed there. The wave may meanwhile define such a value
  // again (a loop header's, each trip): masked, it leaves them theirs. A
  // lane write into one of those registers anywhere the wave runs before
  // they rejoin clobbers them.
  bool CheckWaitingLanes(std::string* problem) {
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      auto* p = static_cast<SCBlock*>(n);
      if (p->waveSuccs.size == 0) continue;
      for (uint32_t k = 0; k < p->SuccCount(); ++k) {
        SCBlock* s = SCBlockSuccessor(p, static_cast<int32_t>(k));
        std::set<int32_t> waiting;
        for (const auto& [r, v] : s ? liveIn[s] : Needs{}) {
          if (r.first == SCOperandKind::Vgpr) waiting.insert(r.second);
        }
        if (waiting.empty()) continue;
        const std::set<const SCBlock*> ahead = Reach({p}, s, true);
        const std::set<const SCBlock*> behind = Reach({s}, s, false);
        for (const SCBlock* b : ahead) {
          if (!behind.count(b)) continue;
          for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
            const SCOperand* w = i->opcode == SCOpcode::v_writelane_b32 ? i->GetDstOperand(0) : nullptr;
            if (w && w->kind == SCOperandKind::Vgpr && waiting.count(w->number)) {
              return Problem(problem, "lane write over register " + std::to_string(w->number) +
                                          " that lanes waiting for block " + std::to_string(s->id) + " hold", b, i);
            }
          }
        }
      }
    }
    return true;
  }

  SCCFG* cfg;
  std::map<const SCBlock*, Needs> liveIn;
  std::set<const SCInst*> livePhis;
};

}  // namespace orv::sc::testing
