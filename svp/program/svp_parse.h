// The parse of one IL vertex program into a pipeline kind.
//
// The parse works on a private copy of the caller's tokens and reads
// nothing at or past `tokenCount`: a program whose end instruction or
// operands lie beyond it fails with 2. Statuses: 0 parsed; 1 unsupported
// (a null program, an opcode without support, a register outside its table
// or limit, a sixth address-mode register, unbalanced switch records,
// call_logical outside interpret-only mode); 2 too short or truncated; 3
// out of memory; 4 an opcode of 210 or above.
#pragma once

#include <cstdint>

#include "svp/program/svp_kind_program.h"

namespace orv::svp {

enum SvpParseFlag : uint32_t {
  kSvpParseInterpretOnly = 0x1,
  kSvpParseDropSpecialClamp = 0x1000,  // type-18 destinations lose the clamp
};

struct SvpParseSetup {
  const int32_t* limits = nullptr;  // the pipeline's limit words (required)
  uint32_t flags = 0;
  uint32_t shaderKind = 0;
  uint32_t outputRemap = 0;
};

int svpParseProgram(const SvpParseSetup& setup, SvpKindProgram* kind, const uint32_t* tokens, uint32_t tokenCount);

// Bytes an instruction of `consumed` tokens takes in the decoded buffer.
uint32_t svpDecodedSize(bool interpretOnly, uint32_t opcode, uint32_t consumed, bool split);

}  // namespace orv::svp
