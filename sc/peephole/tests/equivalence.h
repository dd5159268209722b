// Shared harness of the peephole tests (the framework's and the pattern
// families'): a compiler with a pattern table of the test's own rows, a
// structured program builder, a rewrite observer that runs the program check
// after every applied rewrite, and the equivalence check: the program runs
// in the wave interpreter before and after the pass on the same inputs and
// its exports must match bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "sc/peephole/pattern_registry.h"
#include "sc/peephole/peephole_optimizer.h"
#include "sc/sv/alu_evaluator.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing {

struct PeepholeRig {
  ProgramBuilder b;
  Compiler* c = b.f.C();
  std::vector<std::string> problems;
  uint32_t applied = 0;
  // Buffer and data-share accesses on the interpreter's byte memories; the
  // final memory image of each run is compared too.
  bool memory = false;
  std::map<uint64_t, uint8_t> image;

  PeepholeRig() {
    c->EnsureArena(2);
    c->scCfg = b.cfg;
  }

  // The compiler's table with `rows` only. Program ids continue after it.
  template <std::size_t N>
  uint32_t Table(const PeepholeRow (&rows)[N]) {
    return TableOf(rows, N);
  }
  uint32_t TableOf(const PeepholeRow* rows, uint32_t n) {
    const int32_t saved = c->scNextInstId;
    c->InitPeepholeTable();
    PeepholeTableInitEmpty(c->peepholeTable);
    const uint32_t registered = RegisterPeepholeRows(c->peepholeTable, rows, n);
    c->scNextInstId = std::max(saved, c->scNextInstId);
    return registered;
  }
  // The compiler's table with the product's rows at positions from..to.
  uint32_t ProductRowsBetween(uint16_t from, uint16_t to) {
    const PeepholeRowTable all = ProductPeepholeRows();
    std::vector<PeepholeRow> rows;
    for (uint32_t i = 0; i < all.count; ++i) {
      if (all.rows[i].position >= from && all.rows[i].position <= to) rows.push_back(all.rows[i]);
    }
    return TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
  }

  SCInst* Def(SCOpcode op, SCOperandKind kind = SCOperandKind::VirtualVector) { return b.f.Def(kind, op); }
  // op(a, imm) or op(a, b) appended to the current block.
  SCInst* Op(SCOpcode op, std::vector<SCOperand*> srcs, std::vector<uint32_t> imms = {},
             SCOperandKind kind = SCOperandKind::VirtualVector) {
    SCInst* inst = Def(op, kind);
    size_t k = 0;
    for (uint32_t i = 0; i < srcs.size(); ++i) {
      if (srcs[i]) {
        inst->SetSrcOperand(i, srcs[i], c);
      } else {
        inst->SetSrcImmed(i, imms[k++], c);
      }
    }
    return b.Emit(inst);
  }
  static SCOperand* D(SCInst* i) { return i->GetDstOperand(0); }

  static void Check(void* user, PeepholeOptimizer*, const PeepholeMatch&) {
    auto* rig = static_cast<PeepholeRig*>(user);
    ++rig->applied;
    std::string problem;
    if (!SCValidateProgram(rig->b.cfg, &problem)) rig->problems.push_back(problem);
  }

  // Runs the pass with the program check after every rewrite.
  PeepholeOptimizer* Run() {
    auto* opt = ArenaMake<PeepholeOptimizer>(c->arenas[2], c);
    opt->SetObserver(&Check, this);
    opt->Run();
    std::string problem;
    if (!SCValidateProgram(b.cfg, &problem)) problems.push_back(problem);
    return opt;
  }

  // Exports of a run on lane inputs biased to the values rewrites get wrong.
  std::map<SCExportKey, SCExportLanes> Exports(uint32_t seed, std::string* error) {
    static constexpr uint32_t kEdges[] = {0,          1,          0xffffffffu, 0x7fffffffu, 0x80000000u,
                                          0x80000000u, 0x00000001u, 0x7f800000u, 0xff800000u, 0x7fc00000u,
                                          0x3f800000u, 0xbf800000u, 0x00800000u, 2};
    std::mt19937 rng(seed);
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) {
      const uint32_t pick = rng() % 24;
      lanes[static_cast<size_t>(l)] = pick < 14 ? kEdges[pick] : rng();
    }
    SCInterpreter interp(b.cfg);
    interp.UseReadOnlyMemory();
    interp.UseMemory(memory);
    interp.SetInput(b.laneInput->GetDstOperand(0), lanes);
    if (!interp.Run()) *error = interp.Error();
    image = interp.MemoryImage();
    return interp.Exports();
  }

  // Before and after the pass on a few input sets: equal exports, a valid
  // program after every rewrite.
  void ExpectEquivalentAfterPass(uint32_t inputSets = 4) {
    std::vector<std::map<SCExportKey, SCExportLanes>> before;
    std::vector<std::map<uint64_t, uint8_t>> images;
    for (uint32_t s = 0; s < inputSets; ++s) {
      std::string error;
      before.push_back(Exports(s, &error));
      images.push_back(image);
      ASSERT_EQ(error, "") << SCListProgram(b.cfg);
    }
    Run();
    EXPECT_TRUE(problems.empty()) << problems.front();
    for (uint32_t s = 0; s < inputSets; ++s) {
      std::string error;
      EXPECT_TRUE(Exports(s, &error) == before[s]) << SCListProgram(b.cfg);
      EXPECT_TRUE(image == images[s]) << "memory images differ\n" << SCListProgram(b.cfg);
      EXPECT_EQ(error, "");
    }
  }
};

// The second route: per lane, every ALU instruction (block-list order, so
// one-block programs) through the constant evaluator, its sources the lane
// values computed so far and lane masks all ones or zero; the interpreter's
// value where the evaluator declines. Answers the export sources' values,
// lane by lane.
struct LaneValueSource final : SCOperandValueSource {
  std::unordered_map<const SCOperand*, SCConstValue> values;
  const SCConstValue* GetOperandValue(const SCOperand* o) const override {
    auto it = values.find(o);
    return it == values.end() ? nullptr : &it->second;
  }
};

inline std::vector<uint64_t> EvaluatedExports(PeepholeRig& r, const LaneWords& inputs, uint32_t* declined,
                                              std::string* error) {
  SCInterpreter interp(r.b.cfg);
  interp.UseReadOnlyMemory();
  interp.SetInput(r.b.laneInput->GetDstOperand(0), inputs);
  if (!interp.Run()) *error = interp.Error();
  std::vector<uint64_t> out;
  for (int lane = 0; lane < kWaveLanes; ++lane) {
    LaneValueSource lv;
    auto set = [&](const SCOperand* d, uint64_t v) {
      SCConstValue c{};
      c.words[0] = static_cast<uint32_t>(v);
      c.words[1] = static_cast<uint32_t>(v >> 32);
      c.isConstant = true;
      lv.values[d] = c;
    };
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
        const SCOperand* d = i->GetDstOperand(0);
        if (i->opcode == SCOpcode::exp) {
          for (uint32_t k = 0; k < i->SrcCount(); ++k) {
            const SCConstValue* v = lv.GetOperandValue(i->GetSrcOperand(k));
            out.push_back(v ? v->words[0] : ~0ull);
          }
          continue;
        }
        if (!d) continue;
        if (i->opcode == SCOpcode::init_opnd) {
          set(d, inputs[static_cast<size_t>(lane)]);
          continue;
        }
        SCAluEvaluator ev(r.c, &lv);
        const bool mask = i->IsDstLaneMask() || d->kind == SCOperandKind::VirtualLaneMask;
        if (i->IsAlu() && ev.Evaluate(i)) {
          set(d, mask ? (ev.Result().cond ? ~0ull : 0) : ev.Result().Value64());
          continue;
        }
        ++*declined;
        const uint64_t v = interp.ValueOf(d, lane);
        set(d, mask ? ((v >> lane & 1) ? ~0ull : 0) : v);
      }
    }
  }
  return out;
}

// Instructions still in the program with the opcode.
inline uint32_t CountOpcode(const SCCFG* cfg, SCOpcode op) {
  uint32_t n = 0;
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == op;
  }
  return n;
}

}  // namespace orv::sc::testing
