// The two tables the SoftIL assembler writes its records from: the IL
// opcode of each IR opcode and the IL register type of each register kind.
// A missing row answers -1, which a record stores as 0x3FFF (opcode) or 127
// (register type).
#pragma once

#include <cstdint>

namespace orv::sc {

inline constexpr uint32_t kSoftIlOpcodeRows = 602;
inline constexpr uint32_t kSoftIlRegisterKindRows = 124;

// IL opcodes the assembler writes by name.
enum SoftIlOpcode : int32_t {
  kIlNone = 0,
  kIlAdd = 3,
  kIlBreak = 6,
  kIlBreakc = 7,
  kIlContinue = 16,
  kIlContinuec = 17,
  kIlElse = 39,
  kIlEndif = 41,
  kIlEndloop = 42,
  kIlIfc = 52,
  kIlIfnz = 53,
  kIlLoop = 62,
  kIlWhileloop = 113,
  kIlLiteral = 121,
};

// IL register types the assembler writes by name.
enum SoftIlRegisterType : int32_t {
  kIlTypeConstBool = 0,
  kIlTypeImmediate = 4,  // the constant-0 and constant-1 sources
  kIlTypeVOutput = 11,
  kIlTypeFirstExport = 13,
  kIlTypeLastExport = 19,
  kIlTypeLiteral = 32,
};

struct SoftIlOpcodeRow {
  char label[32];
  int32_t operands;
  int32_t ilOpcode;
};

struct SoftIlRegisterRow {
  char label[32];
  int32_t ilType;
};

// -1 outside the tables and for rows that are not defined.
int32_t SoftIlOpcodeOf(uint32_t irOpcode);
int32_t SoftIlRegisterTypeOf(uint32_t registerKind);
const SoftIlOpcodeRow& SoftIlOpcodeRowOf(uint32_t irOpcode);
const SoftIlRegisterRow& SoftIlRegisterRowOf(uint32_t registerKind);

}  // namespace orv::sc
