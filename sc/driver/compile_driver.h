// The hardware compiler's main line: a compile request runs as a loop of
// attempts; each attempt compiles every shader of the IL program (reader,
// CFG building, the fixed option-gated pass order, register assignment,
// assembly, stage output record) and the retry policy decides whether to
// run again with other settings.
//
// Contract:
// - Passes of other subsystems are named slots. An empty slot of an
//   optional pass is skipped (the IR stays valid). An empty slot of a step
//   that makes the program (the IL translation) ends the compile with the
//   internal status 13 after the last present step: never success without
//   code. A chip model asking for the scalar/vector back end gets its IR
//   passes, the hand-over to the SC program (the chip's translator walks
//   the blocks in list order), the back-end pass order and the stage
//   output record; the IR and its arena are gone after the hand-over.
// - The observer, when set, runs after every step with the step's name and
//   the CFG (tests validate the IR there, tools print it).
// - A null program or one of fewer than two tokens fails with 13.
#pragma once

#include <cstdint>

#include "analysis/util/named_slots.h"
#include "sc/core/compiler_parts.h"
#include "sc/driver/sv_backend_driver.h"

namespace orv::sc {

class CFG;
class Compiler;
class ILReader;

using CfgPass = void (*)(CFG* cfg);
using CfgQueryPass = bool (*)(CFG* cfg);

struct DriverPasses {
  // Reads and translates the whole IL program into the CFG (required).
  void (*translate)(ILReader& reader, CFG* cfg) = nullptr;
  // Post-translation passes.
  CfgPass flattenEarlyReturns = nullptr;
  CfgPass layoutSubroutines = nullptr;
  CfgPass guardCallDepth = nullptr;
  CfgPass flattenContinues = nullptr;
  CfgPass flattenBreaks = nullptr;
  CfgPass removeRunOnceLoops = nullptr;
  CfgQueryPass unrollLoops = nullptr;
  CfgPass emulateDerivatives = nullptr;
  CfgPass setupLiveness = nullptr;
  // Compile loop.
  CfgPass solveBlockBitSets = nullptr;
  CfgPass blockValueNumbering = nullptr;
  void (*scalarizeChannels)(CFG* cfg, bool intoScalar, bool w) = nullptr;
  CfgPass removeUnusedChannels = nullptr;
  void (*removeUnusedInstructions)(CFG* cfg, bool flag) = nullptr;
  CfgPass bindLiteralConstants = nullptr;
  CfgPass markRequiredInstructions = nullptr;
  CfgPass simplifyIfs = nullptr;
  CfgPass optimizeCfg = nullptr;
  // Runs right after the optimiser slot, whether option 29 ran it or not.
  CfgPass foldConstantIfs = nullptr;
  CfgPass mergeBlocks = nullptr;
  CfgPass optimizeGeometryEmits = nullptr;
  CfgPass packChannels = nullptr;
  CfgPass reorderInstructions = nullptr;
  CfgPass orderBlocks = nullptr;
  CfgPass bindConstDefs = nullptr;
  CfgPass markPairedInstructions = nullptr;
  // Orders every block into instruction groups and clauses, after the IR
  // passes and before register assignment.
  CfgPass scheduleInstructions = nullptr;
  // Leaves SSA form (copies for the phis), before register assignment.
  CfgPass insertPhiCopies = nullptr;
  // Scalar/vector chips: ifs become selects before the hand-over (option 16).
  CfgPass convertIfs = nullptr;
};

// Every slot by name (the product check lists the empty ones).
inline constexpr NamedSlot<DriverPasses> kDriverPassSlots[] = {
    {"translate", &SlotBound<&DriverPasses::translate>},
    {"flattenEarlyReturns", &SlotBound<&DriverPasses::flattenEarlyReturns>},
    {"layoutSubroutines", &SlotBound<&DriverPasses::layoutSubroutines>},
    {"guardCallDepth", &SlotBound<&DriverPasses::guardCallDepth>},
    {"flattenContinues", &SlotBound<&DriverPasses::flattenContinues>},
    {"flattenBreaks", &SlotBound<&DriverPasses::flattenBreaks>},
    {"removeRunOnceLoops", &SlotBound<&DriverPasses::removeRunOnceLoops>},
    {"unrollLoops", &SlotBound<&DriverPasses::unrollLoops>},
    {"emulateDerivatives", &SlotBound<&DriverPasses::emulateDerivatives>},
    {"setupLiveness", &SlotBound<&DriverPasses::setupLiveness>},
    {"solveBlockBitSets", &SlotBound<&DriverPasses::solveBlockBitSets>},
    {"blockValueNumbering", &SlotBound<&DriverPasses::blockValueNumbering>},
    {"scalarizeChannels", &SlotBound<&DriverPasses::scalarizeChannels>},
    {"removeUnusedChannels", &SlotBound<&DriverPasses::removeUnusedChannels>},
    {"removeUnusedInstructions", &SlotBound<&DriverPasses::removeUnusedInstructions>},
    {"bindLiteralConstants", &SlotBound<&DriverPasses::bindLiteralConstants>},
    {"markRequiredInstructions", &SlotBound<&DriverPasses::markRequiredInstructions>},
    {"simplifyIfs", &SlotBound<&DriverPasses::simplifyIfs>},
    {"optimizeCfg", &SlotBound<&DriverPasses::optimizeCfg>},
    {"foldConstantIfs", &SlotBound<&DriverPasses::foldConstantIfs>},
    {"mergeBlocks", &SlotBound<&DriverPasses::mergeBlocks>},
    {"optimizeGeometryEmits", &SlotBound<&DriverPasses::optimizeGeometryEmits>},
    {"packChannels", &SlotBound<&DriverPasses::packChannels>},
    {"reorderInstructions", &SlotBound<&DriverPasses::reorderInstructions>},
    {"orderBlocks", &SlotBound<&DriverPasses::orderBlocks>},
    {"bindConstDefs", &SlotBound<&DriverPasses::bindConstDefs>},
    {"markPairedInstructions", &SlotBound<&DriverPasses::markPairedInstructions>},
    {"scheduleInstructions", &SlotBound<&DriverPasses::scheduleInstructions>},
    {"insertPhiCopies", &SlotBound<&DriverPasses::insertPhiCopies>},
    {"convertIfs", &SlotBound<&DriverPasses::convertIfs>},
};
static_assert(RowsCoverRecord(kDriverPassSlots), "a slot of DriverPasses has no row");

using DriverObserver = void (*)(void* user, const char* step, CFG* cfg);

struct DriverConfig {
  DriverPasses passes;
  DriverObserver observer = nullptr;
  void* observerUser = nullptr;
  // The scalar/vector back end's passes and its observer of SC steps.
  SCBackEndConfig scalar;
};

// The passes this build has (the IL translation, the list scheduler and the
// core's own passes; the optimiser's slots are still empty), with the
// observer set for the product's compiles (none unless a tool or test set one).
DriverConfig ProductDriverConfig();
// The product's compiles report every step to `observer` from now on; null
// stops it. Tools print the IR there, tests and fuzzers validate it.
void SetProductDriverObserver(DriverObserver observer, void* user);
// Likewise for the scalar/vector program's steps (the translation and each
// back-end pass).
void SetProductScalarObserver(SCDriverObserver observer, void* user);

// The output record's shader type for the program header's stage bits.
uint32_t ShaderTypeForStageBits(uint32_t stageBits);

// Compiler::CompileEntry of the product: the attempt loop.
int32_t RunCompileEntry(Compiler* compiler, const CompileCall& call, const DriverConfig& config);

}  // namespace orv::sc
