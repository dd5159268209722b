// The evaluation half of value numbering run on the numbering's own record:
// constant folding, the move of a folded constant and the simplification
// rounds (sc/opt/vnfold) see a `CurrentValue` through `RecordFoldView`.
//
// Contract:
// - A source position is a known constant exactly when the record's key
//   holds a constant value number there (modifiers already applied by the
//   key); folded channels become the record's per-channel constants, which
//   evaluation publishes.
// - A constant sits where the session's constant record says: in the
//   channel of the instruction that defines it; nowhere else (no literal
//   place is claimed), so a fold without a holder leaves the IR as it is.
// - After a rewrite the record is re-keyed; evaluation and publication stay
//   with the numbering step.
#pragma once

#include <cstdint>

#include "sc/opt/vn/current_value.h"
#include "sc/opt/vnfold/fold_step.h"

namespace orv::sc {

class VnSession;

class RecordFoldView final : public FoldView {
 public:
  explicit RecordFoldView(CurrentValue* record);
  IRInst* Instruction() override { return v_->inst; }
  Compiler* GetCompiler() override { return v_->compiler; }
  bool SourceConstant(uint32_t i, uint32_t c, uint32_t* bits) override;
  bool AnySourceConstant(uint32_t i) override;
  const OpcodeCapRow* CapRow(uint32_t op) override;
  void SetFoldedConstant(uint32_t c, bool known, uint32_t bits) override;
  void Reevaluate() override;
  ConstantPlace PlaceOf(uint32_t bits) override;
  bool RewriteBudgetLeft() override;
  void CountRewrite() override;
  CurrentValue* Record() override { return v_; }
  int32_t RunOpcodeRules(KnownValue* kv) override;

 private:
  CurrentValue* v_;
  VnSession* session_;  // the installed numbering, asked for every source channel
};

// Option 7's simplification rounds on the record (at most 16); answers the
// rounds run (0 with the option off).
uint32_t SimplifyRecord(CurrentValue* record);
// The same once the caller knows the option is on.
uint32_t SimplifyRecordWithOption(CurrentValue* record);

}  // namespace orv::sc
