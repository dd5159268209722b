// Strength reduction: an integer multiplication of an induction variable by
// a loop constant becomes an induction variable of its own, stepped by
// additions, built once per (operation, variable, constant).
//
// Contract:
// - Builds the dominator and its query index; the induction-variable pass
//   may take them over (blocks are never added or removed here).
// - Only the exact 32-bit multiplies are reduced (the 24-bit forms would
//   lose the wrapped high bits), of an integer cycle whose every outside
//   operand is a loop constant and whose registers are of the multiply's
//   file (scalar or vector).
// - The clones of a cycle are made with an explicit stack: a cycle of any
//   length reaches no depth of the machine stack.
// - A constant reached through copies of an immediate is used as that
//   immediate before the loop; nothing of the loop moves.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/sv/passes/sc_idv.h"

namespace orv::sc {

// One (operation, variable, constant) combination; registers by record,
// immediates by value.
struct SCOSRKey {
  SCOpcode opcode = SCOpcode::sc_op_unknown;
  const void* variable = nullptr;
  uint64_t variableValue = 0;
  uint16_t variableOffset = 0;
  uint16_t variableSize = 0;
  const void* constant = nullptr;
  uint64_t constantValue = 0;
  uint16_t constantOffset = 0;
  uint16_t constantSize = 0;
  bool operator==(const SCOSRKey& o) const = default;
};

struct SCOSRKeyHash {
  std::size_t operator()(const SCOSRKey& k) const;
};

// What the strength reduction hands the induction-variable pass.
struct SCDominance {
  SCDominance(SCDominator* d, SCDomTreeQuery* q) : dominator(d), query(q) {}
  SCDominator* dominator = nullptr;
  SCDomTreeQuery* query = nullptr;
};

class SCOSR final : public SCIDV {
 public:
  explicit SCOSR(SCCFG* cfg);

  int32_t Reduced() const { return reduced_; }

 protected:
  void Init() override;
  void ProcessSCC() override;

 private:
  // An operand with its part: register record or immediate.
  struct Part {
    SCOperand* operand = nullptr;
    uint16_t offset = 0;
    uint16_t size = 0;
  };

  bool IsReducible(SCInst* inst, uint32_t* v, uint32_t* c) const;
  bool ConstantOperands(SCInst* header) const;
  void Replace(SCInst* inst, uint32_t v, uint32_t c);
  SCInst* Reduce(SCOpcode opcode, Part x, Part y);
  SCInst* Apply(SCOpcode opcode, Part a, Part b, SCBlock* header);
  SCInst* Clone(SCOpcode opcode, Part x, Part y);
  SCOSRKey Key(SCOpcode opcode, Part x, Part y) const;
  Part Materialised(Part p, const SCBlock* header) const;
  bool Classified(const SCOperand* s) const;

  std::unordered_map<SCOSRKey, SCInst*, SCOSRKeyHash> memo_;
  // The register file of each classified cycle: 1 vector, 2 scalar, 0 mixed.
  std::unordered_map<const SCInst*, int32_t> cycleFile_;
  int32_t reduced_ = 0;
};

}  // namespace orv::sc
