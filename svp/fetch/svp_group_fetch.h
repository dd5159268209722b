// The per-group fetch routine of a pipeline kind: one routine in the
// pipeline's code buffer that fetches every input declaration of the kind
// for one group of four vertices. Generated code calls it once per group
// through the batch state's routine word (kSvpBatchGroupFetch) with esi the
// batch state and ebx the register file, as inside a generated function.
//
// Contract:
// - Per element in order: fill 1 and 2 write 0.0 and 1.0 into the
//   components of its mask; fill 0 runs the selected set's fetch generator
//   of its format code (bits 28-31 of the format word ignored).
// - Values reach the register file before the routine returns; it then
//   moves the read pointer of every stream it fetched from on by four
//   strides, once per stream, and returns. eax, edx and the vector
//   registers are overwritten.
// - Answers the routine's offset in the code buffer (64-byte aligned), or
//   -1 with *status (when given) 1 for a record that cannot run generated
//   code or an element it cannot fetch (a format with no generator in the
//   selected set or not built, a fill past 2, a stream past 31, a
//   destination without a lane per vertex, more than kSvpMaxFetchElements
//   elements), or 3 when memory ran out. Nothing is appended on failure.
// - Only a record of the host's code mode can run the routine in this
//   process; the routine is built for the record's mode either way.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint32_t kSvpMaxFetchElements = 128;

int32_t svpBuildGroupFetchRoutine(SvpPipelineState* state, const SvpVertexElement* elements, uint32_t count,
                                  int* status = nullptr);

}  // namespace orv::svp
