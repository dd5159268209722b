// Per-vertex relative access: a register read or written at an index each
// vertex takes from its own lane of a temporary register component.
//
// Contract:
// - Vertex k reads and writes lane k of its register, as direct access
//   does, at index base + its index (plus the operand's register offset
//   for constant buffers).
// - An index outside the type's registers (negative, at or past the
//   count; for constant buffers at or past the operand's own bound, which
//   is further bounded by the file) becomes register 0: nothing
//   outside the register file is reached whatever the lanes hold.
// - Needs SSE2 integer operations: with the SSE set, and for types other
//   than temporaries, inputs and constant buffers (loads) or temporaries
//   and outputs (stores), the emitter's error word becomes 1.
#pragma once

#include <cstdint>

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

// value: a fresh register that receives the four lanes.
void svpLoadPerVertexRelative(SvpJitContext* context, const SvpSourceRecord& source, SvpOperand* value,
                              uint32_t component);
// A float constant indexed by an address register component: lane k reads
// constant base + a[k] / 16 (address registers hold register offsets in
// bytes); an index outside the constants reads the zeroed last row. The
// gathered value is kept in the relative-constant cache for the rest of
// the run. Loop-register indexing sets error 1.
void svpLoadRelativeConstant(SvpJitContext* context, const SvpSourceRecord& source, SvpOperand* value,
                             uint32_t component);
// value: the shaped result register of component `component`.
void svpStorePerVertexRelative(SvpJitContext* context, const SvpDecodedInst& inst, const X86Operand& value,
                               uint32_t component);

}  // namespace orv::svp
