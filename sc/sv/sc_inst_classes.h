// The instruction classes that carry fields beyond SCInst: conditions, input
// declarations, export channels, vector-ALU modifiers and float modes,
// data-share offsets, buffer and image bits, and the operand table. Classes
// without fields of their own are plain SCInst objects tagged with their
// SCClass. Each class compares (IsEquivalent) and copies (Clone) its fields.
#pragma once

#include <cstdint>

#include "sc/core/arena_hash.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

// Compare condition codes (GetCondition).
enum class SCCondition : int32_t {
  None = 0, Eq = 1, Neq = 2, Gt = 3, Ge = 4, Lt = 5, Le = 6, Lg = 7, Ngt = 8, Nge = 9, Nlt = 10, Nle = 11, Nlg = 12,
};

// Float modes of vector-ALU instructions: rounding 1 nearest even .. 4 toward
// zero; denormal mode 1 flush, 4 keep inputs and results.
inline constexpr int32_t kRoundNearestEven = 1;
inline constexpr int32_t kDenormFlush = 1;
inline constexpr int32_t kDenormKeepAll = 4;

class SCInstConditional : public SCInst {
 public:
  using SCInst::SCInst;
  int32_t GetCondition() const override { return condition; }
  int32_t condition = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

// if_* pseudo-branches and the scalar compares.
class SCInstInternalCF final : public SCInstConditional {
 public:
  using SCInstConditional::SCInstConditional;
};
class SCInstScalarOpc final : public SCInstConditional {
 public:
  using SCInstConditional::SCInstConditional;
};

class SCInstInternalOp0 final : public SCInst {
 public:
  using SCInst::SCInst;
  int32_t inputKind = 0;
  int32_t inputIndex = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstInternalMisc final : public SCInst {
 public:
  using SCInst::SCInst;
  uint8_t MiscByte() const override { return flagByte; }
  bool IsSrcLaneMask(uint32_t i) const override;
  uint8_t flagByte = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstExport final : public SCInst {
 public:
  using SCInst::SCInst;
  uint8_t channels[4] = {};

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstScalarOppMisc final : public SCInst {
 public:
  using SCInst::SCInst;
  bool IsSrcLaneMask(uint32_t i) const override;
  int32_t messageKind = 0;  // s_sendmsg: 1 done, 2 emit, 3 cut, 4 emit and cut, 5 interrupt
  int32_t stream = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

// Negate and absolute bits exist for sources 0..7.
inline constexpr uint32_t kSCModifierSources = 8;

class SCInstVectorAlu : public SCInst {
 public:
  // Float results take the kept-denormal mode under the options for their size.
  SCInstVectorAlu(Compiler* compiler, SCOpcode opcode, int32_t id, SCClass cls);
  bool SameSrcModifiers(uint32_t i, const SCInst* other, uint32_t j, const SCInstIgnoreMask* mask) const override;

  int8_t outputShift = 0;  // 1 x2, 2 x4, -1 /2
  int32_t denormRequest = 0;
  int32_t roundRequest = 0;
  int32_t denormMode = kDenormFlush;
  int32_t roundMode = kRoundNearestEven;
  uint8_t clamp = 0;
  uint8_t relaxedExempt = 0;
  uint8_t negBits = 0;
  uint8_t absBits = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstVectorOpc final : public SCInstVectorAlu {
 public:
  using SCInstVectorAlu::SCInstVectorAlu;
  int32_t GetCondition() const override { return condition; }
  int32_t condition = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstDataShare : public SCInst {
 public:
  using SCInst::SCInst;
  bool IsTwoOffset() const;
  int32_t offset0 = 0;
  int32_t offset1 = 0;
  uint8_t gds = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstDataShareGlobalWaveSync final : public SCInstDataShare {
 public:
  using SCInstDataShare::SCInstDataShare;
  int32_t resource = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstMemBuf : public SCInst {
 public:
  using SCInst::SCInst;
  bool UsesLds() const { return lds != 0; }
  uint8_t glc = 0;
  uint8_t idxen = 0;
  uint8_t offen = 1;
  uint8_t slc = 0;
  int32_t offset = 0;  // 12-bit byte offset
  uint8_t addr64 = 0;
  uint8_t fetchFlag = 0;
  int32_t fetchBytes = 0;
  uint8_t lds = 0;  // untyped loads only: the load writes LDS
  uint32_t stride = 0;  // record stride in bytes; not encoded, not compared

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

class SCInstImage final : public SCInst {
 public:
  using SCInst::SCInst;
  // Source index of the resource descriptor (the sampler follows it).
  uint32_t ResourceSrcIndex() const;
  uint8_t channels[4] = {};
  int32_t dimension = 0;
  uint8_t unorm = 0;
  uint8_t glc = 0;
  uint8_t slc = 0;
  uint8_t tfe = 0;
  uint8_t lwe = 0;

 protected:
  bool SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const override;
  void CopyFieldsTo(SCInst* clone) const override;
};

// Uniqued operand records keyed by (kind, number, immediate value). Opcode
// sc_opnd_table, or v_nop for the peephole registry's own table; no operands,
// never equivalent, never cloned.
class SCInstOperandTable final : public SCInst {
 public:
  SCInstOperandTable(Compiler* compiler, SCOpcode opcode, int32_t id);
  // The table's record for (kind, number); the size counts only when the
  // record is made.
  SCOperand* FindOrAdd(Compiler* compiler, SCOperandKind kind, int32_t number, uint16_t size);
  HashTable records{};
};

uint32_t SCOperandKeyHash(Slot record);
int SCOperandKeyCompare(Slot a, Slot b);

// Makes an instruction of `cls` in `arena`; null for SCClass::None.
SCInst* MakeSCInstOfClass(SCClass cls, Arena* arena, Compiler* compiler, SCOpcode opcode, int32_t id);

}  // namespace orv::sc
