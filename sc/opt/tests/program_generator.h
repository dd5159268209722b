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

// What generated programs may hold besides float adds and multiplies of
// constants, exports and ifs.
struct GeneratorFeatures {
  // Values the test sets (`ProgramGenerator::Inputs`), read like constants.
  bool inputs = true;
  // Clamp, output shift, source modifiers, partial writes and selects.
  bool channelForms = true;
  // Scratch, LDS and UAV stores and loads at small constant addresses, and
  // LDS atomics that return the old value.
  bool memory = true;
  // If footers may join a value from each side in a phi, exported after.
  bool phis = false;
};

class ProgramGenerator {
 public:
  ProgramGenerator(OptGraph& f, ByteSource& src, GeneratorFeatures features = {})
      : f_(f), src_(src), features_(features) {}

  void Build() {
    f_.build.SetInsertPoint(f_.entry);
    values_ = {f_.Const(1), f_.Const(0x80000000u)};
    if (features_.inputs) {
      for (int n = 0; n < 2; ++n) {
        inputs_.push_back(f_.build.Create(IrOp::IrLoadInterp));
        values_.push_back(inputs_.back());
      }
    }
    for (uint32_t a = 0; a < 3; ++a) addresses_.push_back(f_.Const(a));
    Block* cur = f_.Plain();
    AddEdge(f_.entry, cur);
    cur = Region(cur, 0);
    AddEdge(cur, f_.exit);
  }

  // The instructions whose values the interpreter is given.
  const std::vector<IRInst*>& Inputs() const { return inputs_; }

 private:
  static constexpr int kMaxDepth = 6;
  static constexpr int kMaxBlocks = 200;
  // Register kinds of the memory the accesses name.
  static constexpr uint32_t kScratchKind = 63;
  static constexpr uint32_t kLdsKind = 90;
  static constexpr int32_t kScratchBuffers = 2;
  static constexpr int32_t kUavs = 2;

  IRInst* Value(IRInst* local) { return local ? local : values_[src_.Next() % values_.size()]; }
  IRInst* Address() { return addresses_[src_.Next() % addresses_.size()]; }

  // Clamp, shift, modifiers, a partial write over `local` or a select.
  IRInst* ChannelForm(IRInst* local) {
    const uint8_t pick = src_.Next();
    IRInst* inst = nullptr;
    switch (pick % 4) {
      case 0:
        inst = f_.build.Create(IrOp::IrCndGEFloat, {Value(local), Value(nullptr), Value(nullptr)});
        break;
      case 1:
        inst = f_.build.Create(IrOp::IrMulFloat, {Value(local), Value(nullptr)});
        inst->clamp = (pick >> 2) & 1;
        inst->outputShift = static_cast<int32_t>((pick >> 3) % 3) - 1;
        break;
      case 2: {
        // Channels not written keep the previous value.
        IRInst* previous = Value(local);
        inst = f_.build.Create(IrOp::IrAddFloat, {previous, Value(nullptr)});
        const uint32_t written = 1 + (pick >> 2) % 14;
        for (uint32_t c = 0; c < 4; ++c) inst->SetWriteMaskByte(c, (written >> c) & 1 ? kMaskWrite : kMaskKeep);
        inst->SetPredicate(previous, true, f_.c);
        break;
      }
      default:
        inst = f_.build.Create(IrOp::IrAddFloat, {Value(local), Value(nullptr)});
        f_.build.SetModifiers(inst, 1, (pick >> 2) & 1, (pick >> 3) & 1);
        f_.build.SetModifiers(inst, 2, (pick >> 4) & 1, (pick >> 5) & 1);
        break;
    }
    return inst;
  }

  // A store (tracked, as the IL reader tracks them) or an LDS atomic.
  void MemoryWrite(IRInst* local) {
    const uint8_t pick = src_.Next();
    IRInst* inst = nullptr;
    switch (pick % 4) {
      case 0:
        inst = f_.build.Create(IrOp::IrScratchStore, {Value(local), Address()});
        inst->SetOperandNumKindRaw(0, (pick >> 2) % kScratchBuffers, kScratchKind);
        f_.build.SetWriteMask(inst, (pick >> 4) & 1 ? kWriteAll : kWriteX);
        break;
      case 1:
        inst = f_.build.Create(IrOp::IrUavStore, {Value(local), Address()});
        inst->SetResourceId((pick >> 2) % kUavs);
        break;
      case 2: inst = f_.build.Create(IrOp::IrLDSWrite, {Address(), Value(local)}); break;
      default: inst = f_.build.Create(IrOp::IrLDSAdd, {Address(), Value(local)}); break;
    }
    f_.Keep(inst);
  }

  // A load, or an LDS atomic that gives the old value (tracked: it writes).
  IRInst* MemoryRead() {
    const uint8_t pick = src_.Next();
    switch (pick % 4) {
      case 0: {
        IRInst* inst = f_.build.Create(IrOp::IrScratchLoad, {nullptr, Address()});
        inst->SetOperandNumKindRaw(1, (pick >> 2) % kScratchBuffers, kScratchKind);
        return inst;
      }
      case 1: {
        IRInst* address = Address();
        IRInst* inst = f_.build.Create(IrOp::IrUavLoad, {address, address});
        inst->SetResourceId((pick >> 2) % kUavs);
        return inst;
      }
      case 2: return f_.build.Create(IrOp::IrLDSRead, {Address()});
      default: {
        // The result names the LDS; the old value is read through a projection.
        IRInst* atomic = f_.Keep(f_.build.Create(IrOp::IrLDSReadAdd, {Address(), Value(nullptr)}));
        f_.build.SetResultLocation(atomic, 0, kLdsKind);
        return f_.build.Create(IrOp::IrProjection, {atomic});
      }
    }
  }

  Block* Region(Block* cur, int depth) {
    const int items = src_.Next() % 5;
    IRInst* local = nullptr;  // the last value made in `cur` (it dominates the rest of cur)
    const bool extra = features_.channelForms || features_.memory;
    for (int i = 0; i < items && f_.cfg->NumBlocks() < kMaxBlocks; ++i) {
      uint8_t kind = src_.Next() % (extra ? 8 : 5);
      if ((kind == 5 && !features_.channelForms) || (kind >= 6 && !features_.memory)) kind = 0;
      if (kind >= 5) {
        f_.build.SetInsertPoint(cur);
        if (kind == 6) {
          MemoryWrite(local);
          continue;
        }
        local = kind == 5 ? ChannelForm(local) : MemoryRead();
        if (src_.Next() & 1) f_.Keep(f_.build.Create(IrOp::IrExportFloat, {local}));
      } else if (kind <= 1) {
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
        if (features_.phis) JoinInPhi(footer, tEnd, eEnd, cur);
      } else {
        Block* n = f_.Plain();
        AddEdge(cur, n);
        cur = n;
        local = nullptr;
      }
    }
    return cur;
  }

  // A value made at the end of a branch: a copy (a select may take it) or a sum.
  IRInst* BranchValue(Block* end) {
    f_.build.SetInsertPoint(end);
    if (src_.Next() & 1) return f_.build.Create(IrOp::IrMovFloat, {Value(nullptr)});
    return f_.build.Create(IrOp::IrAddFloat, {Value(nullptr), Value(nullptr)});
  }

  void JoinInPhi(IfFooter* footer, Block* tEnd, Block* eEnd, Block* after) {
    if (!(src_.Next() & 1)) return;
    IRInst* tv = BranchValue(tEnd);
    IRInst* ev = eEnd ? BranchValue(eEnd) : Value(nullptr);
    f_.build.SetInsertPoint(footer);
    IRInst* phi = f_.build.Create(IrOp::IrPhi);
    f_.build.SetResultLocation(phi, 100 + static_cast<int32_t>(phis_++), 0);
    for (uint32_t k = 0; k < footer->NumPredecessors(); ++k)
      f_.build.AppendSource(phi, footer->Predecessor(k) == tEnd ? tv : ev);
    f_.build.SetInsertPoint(after);
    f_.Keep(f_.build.Create(IrOp::IrExportFloat, {phi}));
  }

  OptGraph& f_;
  ByteSource& src_;
  GeneratorFeatures features_;
  uint32_t phis_ = 0;
  std::vector<IRInst*> values_;
  std::vector<IRInst*> inputs_;
  std::vector<IRInst*> addresses_;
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
