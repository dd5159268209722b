// SCTargetInfo: what the scalar/vector back end asks of the chip and of the
// client's limits: register files, special-register operand codes, the chip
// variant, the hardware compare opcodes and the back-end pass factories.
//
// Contract:
// - One object per compile, made by MakeSCTargetInfo in the shader arena for
//   generation 10 (SCOndrelInfo) or 12 (SCFaskelInfo); any other generation
//   fails the compile with 12.
// - The compare table has 256 entries; the 192 defined ones carry their own
//   opcode, the swapped-operand opcode and the mnemonic, the others -1, -1,
//   null. VopcEntry outside 0-255 answers null.
// - VopcOpcode answers -1 for a negative condition, a condition of 13 or
//   more, or an opcode that is no compare.
// - Client limits come from the compile-input record (scalar_client_words.h).
//   The vector limit of a compute shader divides the file among the waves
//   of its thread group; the group product is taken 64-bit.
// - The pass factories answer null while their passes are not part of this
//   build; the back-end driver's slots decide what runs.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class SCInst;
class SCAssembler;
class SCLegalizer;
class SCWaveCFGen;
class SCCleanCFExec;
class SCHandleLargeBranch;
class SCInstScheduler;

inline constexpr int32_t kExecOperandCode = 126;
inline constexpr int32_t kVccOperandCode = 106;
inline constexpr int32_t kM0OperandCode = 124;
inline constexpr uint32_t kVopcEntries = 256;
// Conditions of compare instructions run 0-12.
inline constexpr int32_t kCompareConditionCount = 13;

struct VopcTableEntry {
  int16_t opcode = -1;
  int16_t swappedOpcode = -1;
  const char* mnemonic = nullptr;
};

// Makes the scheduler in the pass arena; the scheduler's library provides it.
using SCSchedulerMaker = SCInstScheduler* (*)(Compiler* compiler);

class SCTargetInfo {
 public:
  virtual ~SCTargetInfo() = default;
  virtual uint32_t GetClientLimit0() const = 0;
  virtual uint32_t GetClientLimit1() const = 0;
  virtual uint32_t GetVectorRegisterLimit() const = 0;
  virtual uint32_t GetScalarRegisterLimit() const = 0;
  virtual uint32_t GetInputRegisterLimit() const = 0;
  virtual int32_t GetExecOperandCode() const = 0;
  virtual int32_t GetVccOperandCode() const = 0;
  virtual int32_t GetM0OperandCode() const = 0;
  virtual int32_t GetChipVariant() const = 0;
  virtual SCAssembler* NewAssembler() = 0;
  virtual SCLegalizer* NewLegalizer(int32_t a, int32_t b) = 0;
  virtual SCWaveCFGen* NewWaveCFGen() = 0;
  virtual SCCleanCFExec* NewCleanCFExec() = 0;
  virtual SCHandleLargeBranch* NewHandleLargeBranch() = 0;
  virtual SCInstScheduler* NewScheduler() = 0;
  virtual const VopcTableEntry* VopcEntry(int32_t opcode) const = 0;
  virtual int32_t VopcOpcode(const SCInst* inst) const = 0;
  virtual uint32_t GetClientLimit25() const = 0;

  // Null in builds without the scheduler: NewScheduler then answers null.
  SCSchedulerMaker schedulerMaker = nullptr;
};

class SCOndrelInfo : public SCTargetInfo {
 public:
  explicit SCOndrelInfo(Compiler* compiler);
  uint32_t GetClientLimit0() const override;
  uint32_t GetClientLimit1() const override;
  uint32_t GetVectorRegisterLimit() const override;
  uint32_t GetScalarRegisterLimit() const override;
  uint32_t GetInputRegisterLimit() const override;
  int32_t GetExecOperandCode() const override { return kExecOperandCode; }
  int32_t GetVccOperandCode() const override { return kVccOperandCode; }
  int32_t GetM0OperandCode() const override { return kM0OperandCode; }
  int32_t GetChipVariant() const override { return 1; }
  SCAssembler* NewAssembler() override;
  SCLegalizer* NewLegalizer(int32_t rewrite, int32_t copy) override;
  SCWaveCFGen* NewWaveCFGen() override;
  SCCleanCFExec* NewCleanCFExec() override;
  SCHandleLargeBranch* NewHandleLargeBranch() override;
  SCInstScheduler* NewScheduler() override { return schedulerMaker ? schedulerMaker(compiler) : nullptr; }
  const VopcTableEntry* VopcEntry(int32_t opcode) const override;
  int32_t VopcOpcode(const SCInst* inst) const override;
  uint32_t GetClientLimit25() const override;

  // The scheduler's budgets: the client's when both are above 0, else the
  // target limits (vector capped at 128).
  void SchedulerBudgets(uint32_t* scalar, uint32_t* vector) const;

  Compiler* compiler;
  VopcTableEntry compareTable[kVopcEntries];
};

class SCFaskelInfo final : public SCOndrelInfo {
 public:
  using SCOndrelInfo::SCOndrelInfo;
  int32_t GetChipVariant() const override { return 2; }
};

// The target information of the compile's chip generation, in the shader
// arena; fails with 12 for a generation without a scalar/vector target.
SCTargetInfo* MakeSCTargetInfo(Compiler* compiler, int32_t generationIndex);

}  // namespace orv::sc
