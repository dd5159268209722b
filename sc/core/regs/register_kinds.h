// The register-type table: every IR register and operand names a kind 0..123,
// whose row gives its name, flag word, register class code and the class of
// virtual register that represents it.
#pragma once

#include <cstdint>

namespace orv::sc {

inline constexpr uint32_t kRegKindCount = 124;
inline constexpr uint32_t kRegKindUnset = 123;
// Operand records use this for an empty extension operand; it has no row.
inline constexpr uint32_t kRegKindEmptyExtension = 124;

enum class VRegClass : uint8_t {
  None,
  TempValue,
  FixedValue,
  Resource,
  ExportValue,
  StandardIndex,
  PrimitiveIndex,
  Physical,
  Interpolator,
  AddrIndexedSet,
  LoopRegister,
  LoopIndexedConstSet,
  LoopIndexedInputSet,
  LoopIndexedOutputSet,
  LoopIndexedTempSet,
  ExportAddress,
  ExportSlot,
  VertexRegister,
  ImmedConstBuffer,
  SharedRegister,
  ThreadOrBlockInfo,
  DomainLocation,
  OutputCPID,
  GsInstanceId,
};

struct RegKindRow {
  const char* name;
  uint32_t flags;
  uint32_t classCode;  // the operand queries read its low 4 bits
  VRegClass vregClass;
};

// Kinds without a row (124 and above) answer 0 / null / VRegClass::None.
const RegKindRow* RegKindRowOf(uint32_t kind);
const char* RegKindName(uint32_t kind);
uint32_t RegKindFlags(uint32_t kind);
uint32_t RegKindExtra(uint32_t kind);
VRegClass RegKindClass(uint32_t kind);
uint32_t RegKindFlagBit0(uint32_t kind);
uint32_t RegKindFlagMask11(uint32_t kind);
uint32_t RegKindFlagBit6(uint32_t kind);
uint32_t RegKindFlagBit7(uint32_t kind);
uint32_t RegKindFlagBit8(uint32_t kind);
uint32_t RegKindFlagBit9(uint32_t kind);
uint32_t RegKindIsSpecialExport(uint32_t kind);

}  // namespace orv::sc
