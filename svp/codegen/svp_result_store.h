// Result storing: a generator's value register written to the destination
// components an instruction enables, after the constant write modes, the
// result shift and the clamp.
//
// Contract:
// - Components go in the order x, y, z, w. A temporary's component is
//   bound dirty to its key (the first stored component takes the value
//   register itself, every later one a copy of the unmodified value); an
//   output's is bound, written back at once and released.
// - Write modes 2 and 3 of a direct destination make the component's own
//   register 0 (xor) or 1 (row 78, the integer row 97 for the integer
//   opcodes) with nothing else appended.
// - A destination type other than temporary and output ends the store
//   without writing; address-register destinations, a destination without
//   storage and outputs indexed by the loop register set the emitter's
//   error word to 1 instead of writing anywhere. Per-vertex indexed
//   destinations are written by lanes (svp_relative.h).
// - Under denormals-are-zero a float result bound for a temporary or an
//   output gets 0.0 added (denormals and -0.0 become +0.0); integer opcodes
//   and the moves keep their bits.
#pragma once

#include <cstdint>

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpStoreResult(SvpJitContext* context, const SvpDecodedInst& inst, const X86Operand& value, uint32_t mask);
void svpStoreConstantComponent(uint32_t component, SvpJitContext* context, const SvpDecodedInst& inst, bool one);
void svpFlushDenormalResult(const SvpDecodedInst& inst, SvpJitContext* context, const X86Operand& value);

// Opcodes whose one is the integer 1 (inot through ftou).
constexpr bool SvpIsIntegerResultOpcode(uint32_t opcode) { return opcode >= 142 && opcode <= 169; }

}  // namespace orv::svp
