// Hull-shader phases: the fork and join phases run their instances over the
// threads of a patch, in a loop when there are more instances than threads
// and behind an instance guard when the instances do not fill the last
// round. A phase change with more than one thread per patch waits at a
// barrier for the LDS writes of the phase before (not under option 195).
// The first phase also builds the patch offset (and, with the chip's
// descriptor flag, the LDS layout and the clearing of the shared counter).
//
// Contract on bad input: a threads-per-patch count below 1 (an output
// control-point count of 0 declared for the control-point phase) fails the
// phase with 13 and the instruction's offset instead of dividing by it.
#pragma once

#include <cstdint>

namespace orv::sc {

class IlTranslator;

// The script ops of `hs_fork_phase`/`hs_join_phase` and `endphase`.
void OpenHullPhase(IlTranslator& t);
void EndHullPhase(IlTranslator& t);

// The guarded clearing of the shared counter, run by one thread of the
// first patch; the block after the guard becomes current.
void ClearPatchCounter(IlTranslator& t);

// After the last instruction of a hull shader that built the LDS layout:
// the output control-point area size and (unless option 196 or 197) the
// output control-point base get their literals from the declarations, and
// the exit block gets a fence on LDS (on memory with the chip's descriptor
// flag). A size past 32 bits fails with 13.
void FinishHullShader(IlTranslator& t);

}  // namespace orv::sc
