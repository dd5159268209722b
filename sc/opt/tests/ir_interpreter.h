// Runs a structured graph in linked (SSA) form: phis take the operand of the
// edge the run came in on, ifs follow their `IrCmp1D` condition, a loop
// header always enters its body (loops end by their breaks), breaks and
// continues follow their edge. Scalar values (channel x); inputs are
// instructions whose value the test sets; source modifiers apply. Every
// export is recorded in order; the run stops after `maxExports` of them,
// so a loop that never ends still gives a trace to compare.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/fold_constant_ifs.h"

namespace orv::sc::testing {

class IrInterpreter {
 public:
  IrInterpreter(CFG* cfg, std::map<const IRInst*, float> inputs, int maxExports = 24)
      : cfg_(cfg), inputs_(std::move(inputs)), maxExports_(maxExports) {}

  std::string Run() {
    Block* from = nullptr;
    Block* b = cfg_->entry;
    for (int steps = 0; b && steps < 100000; ++steps) {
      Execute(from, b);
      if (exports_ >= maxExports_) return trace_ + "...";
      if (b->IsExit()) return trace_;
      Block* next = Next(b);
      if (!next) return trace_ + "stuck";
      from = b;
      b = next;
    }
    return trace_ + "steps";
  }

 private:
  float Value(const IRInst* def) {
    if (!def) return 0.0f;
    if (auto it = inputs_.find(def); it != inputs_.end()) return it->second;
    if (IsConstDef(def)) return std::bit_cast<float>(GetConstComponent(def, 0));
    auto it = values_.find(def);
    return it != values_.end() ? it->second : 0.0f;
  }
  // With the operand's modifiers: absolute value first, then negation.
  float Source(const IRInst* inst, uint32_t i) {
    float v = Value(inst->GetSourceInst(i));
    if (inst->GetOperandAbs(i)) v = v < 0.0f || std::signbit(v) ? -v : v;
    if (inst->GetOperandNeg(i)) v = -v;
    return v;
  }

  void Execute(Block* from, Block* b) {
    // Phis read together, on the edge taken.
    const int32_t k = from ? b->PredecessorIndex(from) : -1;
    std::vector<std::pair<const IRInst*, float>> phis;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == IrOp::IrPhi && k >= 0 && k < i->sourceCount)
        phis.emplace_back(i, Source(i, static_cast<uint32_t>(k + 1)));
    for (const auto& [phi, v] : phis) values_[phi] = v;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (inputs_.count(i)) continue;
      switch (i->Opcode()) {
        case IrOp::IrMovFloat: values_[i] = Source(i, 1); break;
        case IrOp::IrAddFloat: values_[i] = Source(i, 1) + Source(i, 2); break;
        case IrOp::IrMulFloat: values_[i] = Source(i, 1) * Source(i, 2); break;
        case IrOp::IrExportFloat:
          trace_ += std::to_string(Source(i, 1)) + " ";
          ++exports_;
          break;
        default: break;
      }
    }
  }

  Block* Next(Block* b) {
    if (b->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(b);
      IRInst* cond = h->condition;
      if (!cond || cond->Opcode() != IrOp::IrCmp1D || h->NumSuccessors() < 2) return nullptr;
      const int32_t then = ConstantIfTakesThen(ConditionWord(cond), std::bit_cast<uint32_t>(Source(cond, 1)));
      if (then < 0) return nullptr;
      return h->Successor(then ? 0 : 1);
    }
    return b->Successor(0);
  }

  CFG* cfg_;
  std::map<const IRInst*, float> inputs_;
  int maxExports_;
  std::unordered_map<const IRInst*, float> values_;
  std::string trace_;
  int exports_ = 0;
};

}  // namespace orv::sc::testing
