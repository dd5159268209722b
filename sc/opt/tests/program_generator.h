// Small structured programs driven by bytes (a fuzzer's input or a seeded
// random stream), and a runner that applies the optimiser's passes the bytes
// pick, validating the IR after each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sc/core/simplify/rule_support.h"
#include "sc/opt/optimize_cfg.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/simplify_ifs.h"
#include "sc/opt/small_passes.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/opt_graph.h"

namespace orv::sc::testing {

struct ByteSource {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  bool Empty() const { return at >= size; }
};

class ProgramGenerator {
 public:
  ProgramGenerator(OptGraph& f, ByteSource& src) : f_(f), src_(src) {}

  void Build() {
    f_.build.SetInsertPoint(f_.entry);
    values_ = {f_.Const(1), f_.Const(0x80000000u)};
    Block* cur = f_.Plain();
    AddEdge(f_.entry, cur);
    cur = Region(cur, 0);
    AddEdge(cur, f_.exit);
  }

 private:
  static constexpr int kMaxDepth = 6;
  static constexpr int kMaxBlocks = 200;

  IRInst* Value(IRInst* local) { return local ? local : values_[src_.Next() % values_.size()]; }

  Block* Region(Block* cur, int depth) {
    const int items = src_.Next() % 5;
    IRInst* local = nullptr;  // the last value made in `cur` (it dominates the rest of cur)
    for (int i = 0; i < items && f_.cfg->NumBlocks() < kMaxBlocks; ++i) {
      const uint8_t kind = src_.Next() % 5;
      if (kind <= 1) {
        f_.build.SetInsertPoint(cur);
        local = f_.build.Create(kind ? IrOp::IrAddFloat : IrOp::IrMulFloat, {Value(local), Value(nullptr)});
        if (src_.Next() & 1) f_.Keep(f_.build.Create(IrOp::IrExportFloat, {local}));
      } else if (kind <= 3 && depth < kMaxDepth) {
        auto* h = f_.Linked<IfHeader>(false);
        AddEdge(cur, h);
        f_.build.SetInsertPoint(h);
        h->condition = f_.build.Create(IrOp::IrCmp2, {Value(local), Value(nullptr)});
        ConditionWord(h->condition) = src_.Next() % 19;
        Block* t = f_.Plain();
        t->nestingLevel = depth + 1;
        AddEdge(h, t);
        h->thenBlock = t;
        Block* tEnd = Region(t, depth + 1);
        Block* eEnd = nullptr;
        if (kind == 3) {
          Block* e = f_.Plain();
          e->nestingLevel = depth + 1;
          AddEdge(h, e);
          h->elseBlock = e;
          eEnd = Region(e, depth + 1);
        }
        auto* footer = f_.Linked<IfFooter>(h);
        h->footer = footer;
        AddEdge(tEnd, footer);
        AddEdge(eEnd ? eEnd : static_cast<Block*>(h), footer);
        cur = f_.Plain();
        AddEdge(footer, cur);
        local = nullptr;
      } else {
        Block* n = f_.Plain();
        AddEdge(cur, n);
        cur = n;
        local = nullptr;
      }
    }
    return cur;
  }

  OptGraph& f_;
  ByteSource& src_;
  std::vector<IRInst*> values_;
};

// Applies the passes the remaining bytes choose; the first finding of the
// validator, with the pass that left it, or "" when every pass left valid IR.
inline std::string RunChosenPasses(OptGraph& f, ByteSource& src) {
  static const char* const kNames[] = {"RemoveUnusedInstructions", "NormalizeBlockRange", "SimplifyIfs",
                                       "SwapBranches",             "RemoveOrphanBlocks",  "OptimizeCFG",
                                       "RemoveWhileLoopSkipEdges"};
  for (int n = 0; n < 8 && !src.Empty(); ++n) {
    const uint8_t pick = src.Next() % 7;
    switch (pick) {
      case 0: RemoveUnusedInstructions(f.cfg, false); break;
      case 1: NormalizeBlockRange(f.cfg, f.cfg->entry, f.cfg->exit); break;
      case 2: SimplifyIfs(f.cfg); break;
      case 3:
        for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
          if (b->IsIfHeader()) SwapBranches(f.cfg, static_cast<IfHeader*>(b));
        break;
      case 4: RemoveOrphanBlocks(f.cfg); break;
      case 5:
        // Use lists stay off afterwards, as in the compile driver: removed
        // instructions then leave stale use-list entries nobody reads.
        OptimizeCFG(f.cfg);
        break;
      default: RemoveWhileLoopSkipEdges(f.cfg); break;
    }
    IrValidateOptions options;
    options.strict = true;
    const IrReport report = ValidateIR(*f.cfg, options);
    if (!report.Ok()) return std::string(kNames[pick]) + ": " + report.Text();
  }
  return "";
}

}  // namespace orv::sc::testing
