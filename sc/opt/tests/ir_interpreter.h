// Runs a structured graph in linked (SSA) form: phis take the operand of the
// edge the run came in on, ifs follow their `IrCmp1D` or `IrCmp2`
// condition, a loop header always enters its body (loops end by their
// breaks), breaks and continues follow their edge. Scalar values (channel x); inputs are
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
      if (!cond || h->NumSuccessors() < 2) return nullptr;
      int32_t then = -1;
      if (cond->Opcode() == IrOp::IrCmp1D)
        then = ConstantIfTakesThen(ConditionWord(cond), std::bit_cast<uint32_t>(Source(cond, 1)));
      else if (cond->Opcode() == IrOp::IrCmp2)
        then = Compare2(ConditionWord(cond), Source(cond, 1), Source(cond, 2));
      if (then < 0) return nullptr;
      return h->Successor(then ? 0 : 1);
    }
    return b->Successor(0);
  }

  // Two-source compares by code, as pairs of exact inverses (0/1, 2/5,
  // 3/4, 6/7, 8/9, 10/13, 11/12, 14/17, 15/16): the passes only keep or
  // invert codes, so any reading that keeps inverses opposite serves.
  // -1 for codes with no comparison.
  static int32_t Compare2(uint32_t code, float a, float b) {
    const int32_t ia = static_cast<int32_t>(std::bit_cast<uint32_t>(a));
    const int32_t ib = static_cast<int32_t>(std::bit_cast<uint32_t>(b));
    const uint32_t ua = std::bit_cast<uint32_t>(a);
    const uint32_t ub = std::bit_cast<uint32_t>(b);
    switch (code) {
      case 0: return a == b;
      case 1: return !(a == b);
      case 2: return a > b;
      case 5: return !(a > b);
      case 3: return a >= b;
      case 4: return !(a >= b);
      case 6: case 8: return ia == ib;
      case 7: case 9: return ia != ib;
      case 10: return ia > ib;
      case 13: return ia <= ib;
      case 11: return ia >= ib;
      case 12: return ia < ib;
      case 14: return ua > ub;
      case 17: return ua <= ub;
      case 15: return ua >= ub;
      case 16: return ua < ub;
      default: return -1;
    }
  }

  CFG* cfg_;
  std::map<const IRInst*, float> inputs_;
  int maxExports_;
  std::unordered_map<const IRInst*, float> values_;
  std::string trace_;
  int exports_ = 0;
};

}  // namespace orv::sc::testing
