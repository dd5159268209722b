// The scalar/vector back end's pass order after the hand-over: a named slot
// per pass, each behind its option, run over the compiler's SC program.
//
// Contract:
// - An empty slot of an optional pass is skipped. An empty slot of a step
//   that must run (wave control flow, EXEC clean-up, long branches,
//   register allocation, the encoder) fails the compile with 13 and the
//   step's value (SCBackEndStep): a shader never ends without code.
// - Slots share the context: what one pass hands a later one (the
//   strength-reduction object, the induction pass's kept result, whether
//   the allocator spilled) is null or false when its pass did not run, and
//   a slot must not read what is missing.
// - Arena 2's blocks are returned after each pass, as the pass order says;
//   the observer runs after every step with the step's name.
#pragma once

#include <cstdint>

#include "analysis/util/named_slots.h"

namespace orv::sc {

class Compiler;
class SCCFG;
struct SCCompileOutput;

struct SCBackEndContext {
  Compiler* compiler = nullptr;
  SCCFG* cfg = nullptr;
  SCCompileOutput* output = nullptr;
  int32_t flag = 0;
  // Made by the strength reduction; read by the induction-variable pass.
  void* strengthReduction = nullptr;
  // The number of loops the induction pass unrolled, handed to code motion
  // (0 when unrolling did not run).
  int32_t unrolledLoops = 0;
  bool allocatorSpilled = false;
  // The program reads its scratch inputs (scratch promotion runs then too).
  bool readsScratchInputs = false;
  // What scratch promotion reads of the allocation, kept outside the
  // allocator's arena: the highest register used per class, the spill record.
  int32_t highestScalarUsed = 0;
  int32_t highestVectorUsed = 0;
  int32_t spillArray = -1;
  // The value numbering, kept for its finish step.
  void* valueNumbering = nullptr;
  // The encoder's result, returned by the driver.
  int32_t result = 0;
};

// A pass; true when it changed the program (or did work) where the order
// asks, false otherwise.
using SCBackEndPass = bool (*)(SCBackEndContext& context);
using SCDriverObserver = void (*)(void* user, const char* step, SCCFG* cfg);

struct SCBackEndPasses {
  SCBackEndPass strengthReduction = nullptr;     // option 12
  SCBackEndPass inductionVariables = nullptr;    // option 35
  SCBackEndPass inductionSecondPhase = nullptr;  // option 38, after the induction pass
  SCBackEndPass simplifyLoopEdges = nullptr;     // option 36
  SCBackEndPass codeMotion = nullptr;            // option 22, 20 or 21
  SCBackEndPass redundancyFinish = nullptr;      // option 21, after code motion
  SCBackEndPass propagateCopies = nullptr;       // option 14; again after memory refinement
  SCBackEndPass simplifyControlFlow = nullptr;   // option 79
  SCBackEndPass refineMemory = nullptr;          // option 59
  SCBackEndPass peephole = nullptr;              // option 28
  SCBackEndPass combineDsOffsets = nullptr;      // option 77
  SCBackEndPass legalizer = nullptr;             // option 43
  SCBackEndPass scheduler = nullptr;             // option 47
  SCBackEndPass legalizerMoveCleanup = nullptr;  // option 44
  SCBackEndPass waveControlFlow = nullptr;       // always
  SCBackEndPass cleanControlFlowExec = nullptr;  // always
  SCBackEndPass handleLargeBranches = nullptr;   // always
  SCBackEndPass fixDestinationSizes = nullptr;   // option 78
  SCBackEndPass registerAllocation = nullptr;    // always; sets allocatorSpilled, readsScratchInputs
  SCBackEndPass transformScratch = nullptr;      // option 130, when the allocator spilled
  SCBackEndPass removeBranches = nullptr;        // option 45
  SCBackEndPass registerTracking = nullptr;      // option 46
  SCBackEndPass encoder = nullptr;               // always; sets result
};

// Every slot by name (the product check lists the empty ones).
inline constexpr NamedSlot<SCBackEndPasses> kScBackEndPassSlots[] = {
    {"strengthReduction", &SlotBound<&SCBackEndPasses::strengthReduction>},
    {"inductionVariables", &SlotBound<&SCBackEndPasses::inductionVariables>},
    {"inductionSecondPhase", &SlotBound<&SCBackEndPasses::inductionSecondPhase>},
    {"simplifyLoopEdges", &SlotBound<&SCBackEndPasses::simplifyLoopEdges>},
    {"codeMotion", &SlotBound<&SCBackEndPasses::codeMotion>},
    {"redundancyFinish", &SlotBound<&SCBackEndPasses::redundancyFinish>},
    {"propagateCopies", &SlotBound<&SCBackEndPasses::propagateCopies>},
    {"simplifyControlFlow", &SlotBound<&SCBackEndPasses::simplifyControlFlow>},
    {"refineMemory", &SlotBound<&SCBackEndPasses::refineMemory>},
    {"peephole", &SlotBound<&SCBackEndPasses::peephole>},
    {"combineDsOffsets", &SlotBound<&SCBackEndPasses::combineDsOffsets>},
    {"legalizer", &SlotBound<&SCBackEndPasses::legalizer>},
    {"scheduler", &SlotBound<&SCBackEndPasses::scheduler>},
    {"legalizerMoveCleanup", &SlotBound<&SCBackEndPasses::legalizerMoveCleanup>},
    {"waveControlFlow", &SlotBound<&SCBackEndPasses::waveControlFlow>},
    {"cleanControlFlowExec", &SlotBound<&SCBackEndPasses::cleanControlFlowExec>},
    {"handleLargeBranches", &SlotBound<&SCBackEndPasses::handleLargeBranches>},
    {"fixDestinationSizes", &SlotBound<&SCBackEndPasses::fixDestinationSizes>},
    {"registerAllocation", &SlotBound<&SCBackEndPasses::registerAllocation>},
    {"transformScratch", &SlotBound<&SCBackEndPasses::transformScratch>},
    {"removeBranches", &SlotBound<&SCBackEndPasses::removeBranches>},
    {"registerTracking", &SlotBound<&SCBackEndPasses::registerTracking>},
    {"encoder", &SlotBound<&SCBackEndPasses::encoder>},
};
static_assert(RowsCoverRecord(kScBackEndPassSlots), "a slot of SCBackEndPasses has no row");

// The failure value of an always-run step whose slot is empty (status 13).
enum class SCBackEndStep : uint32_t {
  WaveControlFlow = 0x0D110001,
  CleanControlFlowExec,
  HandleLargeBranches,
  RegisterAllocation,
  Encoder,
};

struct SCBackEndConfig {
  SCBackEndPasses passes;
  SCDriverObserver observer = nullptr;
  void* observerUser = nullptr;
};

// Runs the pass order over compiler->scCfg; answers the encoder's result.
int32_t SCBackEndDriver(Compiler* compiler, SCCompileOutput* output, int32_t flag, const SCBackEndConfig& config);

}  // namespace orv::sc
