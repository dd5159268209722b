// The address register load, mova (and mova_round, the same opcode with
// control bit 0: the value plus 0.5, as the interpreter rounds it).
//
// Contract:
// - With two or more components computed, they are written in the order
//   the following instructions first use them as an index (up to an
//   endmain, a ret, any flow control or another mova); when the scan does
//   not find them all, x, y, z, w.
// - The register file keeps an address as the byte offset of the register
//   it selects (floor(x) * 16, |x| clamped to 2^24), where indexed loads
//   read it. Without SSE2 the instruction is refused (error 1).
// - Values cached from the old address register are dropped, and the new
//   one reaches the register file before the next instruction.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenMova(SvpJitContext* context, const SvpDecodedInst* inst);
// The order the components of mova `inst` are written in.
void svpMovaOrder(const SvpJitContext* context, const SvpDecodedInst& inst, uint32_t order[4]);

}  // namespace orv::svp
