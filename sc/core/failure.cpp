/*
 * Raises the out-of-memory failure as an exception, so it never returns.
 */
#include "sc/core/failure.h"

namespace orv::sc {

void RaiseOutOfMemory() { throw CompileFailure{kStatusOutOfMemory, 0xffffffffu}; }

}  // namespace orv::sc
