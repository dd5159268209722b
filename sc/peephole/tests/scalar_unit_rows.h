// The product's rows by position for the scalar-unit, compare-select and
// data-share tests, and the small programs they share.
#pragma once

#include <vector>

#include "sc/peephole/tests/equivalence.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc::testing {

inline const PeepholeRow& ProductRow(uint32_t position) { return ProductPeepholeRows().rows[position - 1]; }

// The compiler's table with the product rows at `positions` (and extras).
inline uint32_t ProductRowsTable(PeepholeRig& r, std::vector<uint32_t> positions, std::vector<PeepholeRow> extra = {}) {
  std::vector<PeepholeRow> rows;
  for (uint32_t p : positions) rows.push_back(ProductRow(p));
  rows.insert(rows.end(), extra.begin(), extra.end());
  return r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
}

// A scalar value that changes with the inputs but not across lanes: the
// first lane's input, plus k.
inline SCOperand* UniformValue(PeepholeRig& r, uint32_t k = 0) {
  SCInst* first = r.Op(SCOpcode::v_readfirstlane_b32, {r.D(r.b.laneInput)}, {}, SCOperandKind::VirtualScalar);
  if (!k) return r.D(first);
  return r.D(r.b.Scalar(SCOpcode::s_add_i32, r.D(first), k));
}

// A compare with a condition (sources: records, null for the immediates).
inline SCInst* Compare(PeepholeRig& r, SCOpcode op, SCCondition cc, std::vector<SCOperand*> srcs,
                       std::vector<uint32_t> imms = {}) {
  const bool vector = SCRow(op).cls == SCClass::VectorOpc;
  SCInst* c = r.Op(op, srcs, imms, vector ? SCOperandKind::VirtualLaneMask : SCOperandKind::VirtualScalar);
  if (auto* v = dynamic_cast<SCInstVectorOpc*>(c)) v->condition = static_cast<int32_t>(cc);
  if (auto* s = dynamic_cast<SCInstConditional*>(c)) s->condition = static_cast<int32_t>(cc);
  return c;
}

struct OpcodeCount {
  SCOpcode op;
  uint32_t count;
};

// The first instruction of the program with the opcode, or null.
inline SCInst* FirstWith(const SCCFG* cfg, SCOpcode op) {
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == op) return i;
    }
  }
  return nullptr;
}
inline int32_t ConditionOf(const SCCFG* cfg, SCOpcode op) {
  const SCInst* i = FirstWith(cfg, op);
  return i ? i->GetCondition() : -1;
}

}  // namespace orv::sc::testing
