// The generator of endmain: the end of the main program, after which only
// the program's functions follow.
//
// Contract: the relative-operand caches are emptied and the allocation
// block closed (every value the main program left in a register reaches
// the file before the jump); flowWord becomes 0 and currentLabel
// kX86NoLabel; a jmp is appended whose record number becomes
// mainExitRecord, bound to the record after it. Each ret of a function
// binds that jump afresh to the record after itself, so the main program
// skips the functions.
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenEndMain(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
