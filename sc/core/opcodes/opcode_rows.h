// Build-time description of every IR opcode: its property bits, class code,
// intermediate class and the initial value of its extra field. The opcode
// table copies these rows into the per-compile opcode objects.
#pragma once

#include <array>
#include <cstdint>

#include "sc/core/opcodes/opcode_names.h"
#include "sc/core/opcodes/opcode_properties.h"

namespace orv::sc {

// The intermediate class an opcode's class derives through.
enum class OpBase : uint8_t {
  None,  // derives from OpcodeInfo directly
  Alu,
  OneInput,
  TwoInput,
  ThreeInput,
  FourInput,
  EightInput,
  OneOrTwoInput,
  LdsRead,
  LdsWrite,
  LdsWriteRel,
  LdsAtomic2,
  LdsAtomic3,
  GdsRead,
  GdsWrite,
  GdsAtomic2,
  GdsOp,
  GwsSemaphore,
  TexFetch,
  TexGrad,
  Texture,
  VertexFetch,
  Alloc,
  Export,
  Fence,
  Kill1,
  Kill2,
  Move,
  MoveBase,
  UavStore,
  UavStoreCombined,
};

const char* OpBaseName(OpBase base);

struct OpcodeRow {
  bool exists = false;
  OpcodePropertyBits props;
  int32_t classCode = 0;
  OpBase base = OpBase::None;
  bool hasExtra = false;
  int32_t extraInit = 0;
};

using OpcodeRows = std::array<OpcodeRow, kOpcodeTableSize>;

const OpcodeRows& BuiltOpcodeRows();

}  // namespace orv::sc
