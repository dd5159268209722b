// Optimistic value numbering of the scalar/vector program over block
// components, with the simplification rules and the dominator-scoped finish.
//
// Contract:
// - Two live instructions with the same number compute the same value:
//   same opcode, destination kind and size, source numbers with their
//   sizes, offsets and modifiers, and the class fields that matter
//   (`SC_VNIntrinsicProp`). Instructions without sources never match; a
//   `callrtn` whose source has no number yet gets a fresh one.
// - Numbers: 5 and up for expressions, -3 and down for constants, 3 for a
//   source whose definer has no number yet (it matches anything), 2 for a
//   source whose definer was removed without one, 0 for none.
// - A cyclic component is numbered in rounds against a fresh optimistic
//   table (cleared, not leaked, between rounds) until nothing changes, at
//   most kSCVNRoundLimit rounds; a component that has not settled then is
//   numbered pessimistically: its phis get numbers of their own and every
//   branch of it counts as taken both ways.
// - Rewrites never renumber users at once: a deleted instruction's result
//   carries a forwarding record to the operand that replaces it, and
//   PropagateCopies rewrites a reader through the chain (which stops on a
//   repeat). Known constants and ranges are recomputed each time an
//   instruction is numbered, so nothing an optimistic round assumed
//   outlives it.
// - Pass records hang on instructions, result operands and blocks through
//   their phase-data slots until ClearPassData; every record lives in the
//   pass arena.
#pragma once

#include <cstdint>

#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/sv/alu_evaluator.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class SC_SCCBLK;

inline constexpr int32_t kSCVNNone = 0;
inline constexpr int32_t kSCVNRemoved = 2;
inline constexpr int32_t kSCVNUndetermined = 3;
inline constexpr int32_t kSCVNFirstNumber = 4;       // the counter before the first expression
inline constexpr int32_t kSCVNFirstConstant = -2;    // the counter before the first constant
inline constexpr uint32_t kSCVNBucketCount = 1024;
inline constexpr int32_t kSCVNRoundLimit = 64;

// One source of an expression, hashed and compared as raw bytes.
struct SC_VNExprSource {
  uint8_t absolute = 0;
  uint8_t negate = 0;
  uint16_t size = 0;
  uint16_t offset = 0;
  uint16_t zero = 0;
  int32_t number = 0;
};
static_assert(sizeof(SC_VNExprSource) == 12);

struct SC_VNExprHeader {
  int32_t opcode = 0;
  int32_t dstKind = 0;
  uint16_t dstSize = 0;
  uint16_t zero = 0;
};
static_assert(sizeof(SC_VNExprHeader) == 12);

struct SC_VNExpr {
  SC_VNExprHeader header;
  uint32_t count = 0;  // counted sources
  SC_VNExprSource* sources = nullptr;
};

struct SC_CurrentValue {
  int32_t number = kSCVNNone;
  SC_VNExpr expr;
  SCInst* inst = nullptr;
  // The expression's hash, taken once it is complete: lookups, inserts
  // and rehashes read it rather than hashing the bytes again.
  uint32_t hash = 0;
};

// Class fields two values must also agree on.
class SC_VNIntrinsicProp {
 public:
  enum class Kind : uint8_t { DataShare, Buffer, Compare, VectorAlu };
  Kind kind = Kind::VectorAlu;
  int32_t fields[4] = {};
  const void* pointers[2] = {};

  bool Differs(const SC_VNIntrinsicProp& other) const;
};

// A known constant (words 0-1 for up to 8 bytes) and an unsigned range.
struct SC_VNKnownValue {
  SCConstValue constant;
  uint32_t rangeLow = 0;
  uint32_t rangeHigh = 0;
  uint16_t size = 0;
  bool hasRange = false;
};

struct SC_VNForward {
  SCOperand* target = nullptr;
  uint16_t offset = 0;
  uint16_t size = 0;
  bool isTarget = false;  // another operand has been forwarded here
};

struct SC_VNOperandProp : SCOpndPhaseData {
  SC_VNForward* forward = nullptr;
  SC_VNKnownValue* known = nullptr;
  // A record defined outside the numbered program: its number.
  int32_t ownNumber = 0;
};

struct SC_VNInstProp : SCInstPhaseData {
  SC_CurrentValue* value = nullptr;
  SC_VNIntrinsicProp* intrinsic = nullptr;
};

struct SCBlockExecuteFlag : SCBlockPhaseData {
  bool executable = false;
};

// The pass's view of an operand or block (null when it has no record).
SC_VNOperandProp* SCVNOperandProp(const SCOperand* operand);
const SC_VNKnownValue* SCVNGetKnownValue(const SCOperand* operand);
bool SCVNBlockExecutable(const SCBlock* block);
SC_VNInstProp* SCVNInstProp(const SCInst* inst);
// An immediate, or a register whose known value is a constant.
bool SCVNIsConstantOperand(const SCOperand* operand);
uint64_t SCVNConstantBits(const SCOperand* operand);
// Of kind 7, 8, 9 or 28, or defined by sys_input or init_opnd.
bool SCVNIsPlainOperand(const SCOperand* operand);
bool SCVNIsMultiplyOpcode(SCOpcode opcode);
bool SCVNIsMultiply(const SCInst* inst);
// Stays where it is: never merged by code motion or the finish step. The
// finish step asks without the float flag: such an instruction is entered
// into its table, only never removed.
bool SCVNIsImmovable(const SCInst* inst, bool ignoreFloatFlag = false);
bool SCVNSameStoreChain(const SCInst* a, const SCInst* b);
// The operand behind a forwarding chain and the offset into it.
SCOperand* SCVNResolveForward(SCOperand* operand, uint16_t* offset);

class SC_SCCVN final : public SCOperandValueSource {
 public:
  explicit SC_SCCVN(SCCFG* cfg);
  SC_SCCVN(const SC_SCCVN&) = delete;
  SC_SCCVN& operator=(const SC_SCCVN&) = delete;

  const SCConstValue* GetOperandValue(const SCOperand* operand) const override;

  // Numbers one component of the block driver's member list.
  void ProcessBlockComponent(SC_SCCBLK* driver, int32_t count);
  bool ProcessInstruction(SCInst* inst);

  void NewOptimisticTable();
  void UseValidTable() { current_ = &valid_; }
  void UseOptimisticTable() { current_ = &optimistic_; }
  bool IsOptimisticPhase() const { return current_ == &optimistic_; }
  bool IsValidPhase() const { return current_ == &valid_; }
  bool CodeMotionEnabled() const { return codeMotion_; }
  bool IsLive(const SCInst* inst) const { return (inst->flags & kSCInstRemoved) == 0; }

  SC_CurrentValue* MakeValue(SCInst* inst);
  SC_CurrentValue* LookupValue(SC_CurrentValue* value, bool insert);
  void AssignValue(SC_CurrentValue* value);
  bool SetValue(SC_CurrentValue* value);
  int32_t ConstantNumber(uint64_t bits, int32_t type, uint16_t size);
  void PropagateCopies(SCInst* inst);
  bool IsPlainCopy(const SCInst* inst) const;
  // Fills `reuse` when given, else a new record; none for other classes.
  SC_VNIntrinsicProp* MakeIntrinsic(SCInst* inst, SC_VNIntrinsicProp* reuse = nullptr);

  int32_t GetNextNumber() const { return nextNumber_; }
  void SetNextNumber(int32_t n) { nextNumber_ = n; }
  void ResetNumbers() {
    nextNumber_ = kSCVNFirstNumber;
    nextConstant_ = kSCVNFirstConstant;
  }
  int32_t NewNumber() { return ++nextNumber_; }
  int32_t NewConstantNumber() { return --nextConstant_; }
  int32_t GetConstantNumber() const { return nextConstant_; }

  // Forwarding: d becomes t at (offset, size); d's definer is deleted.
  void ForwardResult(SCOperand* d, SCOperand* t, uint16_t offset, uint16_t size);
  SC_VNOperandProp* OperandProp(SCOperand* operand);
  SC_VNKnownValue* KnownValueOf(SCOperand* operand);
  void CopyKnownValue(SCOperand* to, const SCOperand* from);
  void ClearKnownValue(SCOperand* operand);

  // The rules (sc_vn_rules.cpp).
  void Simplify(SCInst* inst);
  bool FoldConstantSelect(SCInst* inst);
  bool FoldRelativeMove(SCInst* inst);
  bool FoldRelativeWrite(SCInst* inst);
  bool ForwardMovesAndConstants(SCInst* inst);
  bool SimplifyPhi(SCInst* inst);
  bool DistributeOverAdd(SCInst* inst);
  bool NarrowMultiply(SCInst* inst);
  void FoldConstant(SCInst* inst);
  void ComputeRange(SCInst* inst);

  // The dominator-scoped finish (sc_vn_finish.cpp).
  void FinishRedundancy();
  void PropagateAll();

  // Gives every instruction, operand and block back its phase-data slot.
  void ClearPassData();

  SCCFG* Cfg() const { return cfg_; }
  Compiler* GetCompiler() const { return compiler_; }
  SCAluEvaluator* Evaluator() { return evaluator_; }
  // Numbered pessimistically: the component did not settle in time.
  bool Pessimistic() const { return pessimistic_; }
  int32_t RoundsOfLastComponent() const { return lastRounds_; }
  int32_t UnsettledComponents() const { return unsettled_; }
  void SetRoundLimit(int32_t limit) { roundLimit_ = limit; }

 private:
  SCInst* NewInstAfter(SCInst* pos, SCOpcode opcode);
  // Bounds standing in for register sources while a range is evaluated.
  const SCConstValue* GetOperandValueOverride(const SCOperand* operand) const;
  struct Override {
    const SCOperand* operand = nullptr;
    SCConstValue value;
  };
  Override overrides_[3];
  uint32_t overrideCount_ = 0;

  Compiler* compiler_;
  Arena* arena_;
  HashTable* current_ = nullptr;
  HashTable optimistic_{};
  // The round's inserts, whose buckets alone need emptying.
  ArenaVector optimisticInserts_{};
  HashTable valid_{};
  HashTable constants_{};
  bool optimisticMade_ = false;
  bool codeMotion_ = false;
  bool pessimistic_ = false;
  SCCFG* cfg_;
  SCAluEvaluator* evaluator_ = nullptr;
  int32_t nextNumber_ = kSCVNFirstNumber;
  int32_t nextConstant_ = kSCVNFirstConstant;
  int32_t lastRounds_ = 0;
  int32_t unsettled_ = 0;
  int32_t roundLimit_ = kSCVNRoundLimit;
};

}  // namespace orv::sc
