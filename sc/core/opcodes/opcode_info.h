// The behaviour object of an IR opcode: its number, class code, property bits
// and the virtual operations through which generic code asks the opcode to
// emit itself, set up an instruction, fold constants and report its sources.
// One object per opcode is built per compile; per-opcode behaviour comes from
// build-time tables keyed by the opcode.
#pragma once

#include <cstdint>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_properties.h"
#include "sc/core/opcodes/opcode_rows.h"

namespace orv::sc {

class Compiler;
class IRInst;
class MachineAssembler;
struct CurrentValue;

// A four-channel known value as the folding code receives it.
struct KnownValue {
  uint32_t values[4];
  uint8_t flags[4];  // bit 0 set: the channel is not known
};

// A 64-bit source slot: the double in its first 8 bytes.
struct Fold64Slot {
  uint8_t bytes[16];
};

class OpcodeInfo {
 public:
  OpcodeInfo(uint32_t number, const OpcodeRow& row);
  OpcodeInfo(const OpcodeInfo&) = delete;
  OpcodeInfo& operator=(const OpcodeInfo&) = delete;
  virtual ~OpcodeInfo() = default;

  virtual int32_t Dispatch(IRInst* inst, MachineAssembler* assembler, int32_t pass, Compiler* compiler);
  virtual void InitInst(IRInst* inst, Compiler* compiler);
  virtual bool IsIntCompare() const;
  virtual bool IsFloatCompare() const;
  // Folds one 32-bit channel from one value per source (index 1 = first source).
  virtual bool FoldComponent(uint32_t* out, const uint32_t* sources, Compiler* compiler) const;
  virtual bool FoldDot(uint32_t* out, KnownValue a, KnownValue b, KnownValue c, uint32_t extra) const;
  virtual void EncodeBool(uint32_t* out, bool value) const;
  virtual bool Fold64(uint64_t* out, const Fold64Slot* sources, Compiler* compiler, uint32_t extra) const;
  virtual int32_t Simplify(CurrentValue* record, KnownValue* value, Compiler* compiler);
  virtual bool FoldWithKnown(IRInst* inst, Compiler* compiler);
  virtual bool FoldAll(IRInst* inst, Compiler* compiler);
  virtual uint32_t Rewrite(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler);
  virtual int32_t AuxCode() const;
  virtual int32_t NumSources(const IRInst* inst) const;
  virtual bool IsMovaRound() const;
  virtual bool RewriteExtra(IRInst* inst, Compiler* compiler);

  bool Has(OpProp p) const { return props.Has(p); }
  bool Has(OpWordProp p) const { return props.Has(p); }
  uint8_t FlagByte(uint32_t n) const { return props.FlagByte(n); }
  // Class name of the object (the alias entry names its target's class).
  const char* ClassName() const;
  OpBase Base() const;

  int32_t opcode;
  int32_t classCode;
  OpcodePropertyBits props;
  // sourceCount, memoryKind or storeKind of the classes that have one.
  int32_t extra;
};

// Floor of x in single precision (the folding of IrFloorFloat).
float FloorToFloat(float x);

// The sample and load families whose set-up and source counts differ from
// the plain forms: the CA samples, the EXT samples, the EXT resource loads.
constexpr bool IsSampleCAOpcode(uint32_t op) {
  return (op >= IrOp::IrFetchTextureMapCA && op <= IrOp::IrSampleCB_CA) || op == IrOp::IrFetch4CA;
}
constexpr bool IsSampleExtOpcode(uint32_t op) {
  return op >= IrOp::IrFetchTextureMapExt && op <= IrOp::IrGather4_C_O_EXT;
}
constexpr bool IsResourceLoadExtOpcode(uint32_t op) {
  using enum IrOp;
  return op == IrFetchLoadExt || op == IrLdBufferExt || op == IrLdSrvBufferZelvanExt ||
         op == IrLdSrvStructBufferZelvanExt || op == IrGetResourceEXT || op == IrGetSampleInfoExt ||
         op == IrGetBufferInfoExt || op == IrFetchLoadFptrExt;
}

bool IsSampleCA(const OpcodeInfo* info);
bool IsSampleExt(const OpcodeInfo* info);
bool IsResourceLoadExt(const OpcodeInfo* info);

}  // namespace orv::sc
