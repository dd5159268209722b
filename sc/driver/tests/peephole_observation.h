// What the tests that watch the peephole step inside the product's
// scalar/vector compiles share: a step observer that checks the program
// the step receives and every program from the step on, runs the programs
// entering and leaving the step in the interpreter (and, with the pass, the
// uniform flags it set), the program entering the step again with memories,
// and the final program in wave form with physical registers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sc/driver/tests/sv_product_compile.h"
#include "sc/peephole/peephole_optimizer.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_interpreter.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {

// One interpreter run: its exports, what it left in memory, and the
// mnemonics of uniform-flagged instructions whose value differs between
// lanes.
struct InterpretedRun {
  bool ran = false;
  std::string error;
  std::map<SCExportKey, SCExportLanes> exports;
  std::map<uint64_t, uint8_t> memory;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> buffers;
  std::vector<std::string> notUniform;
};

// `withMemory`: buffer and scratch accesses on byte memories, each lane's
// scratch its own (as the final run reads them).
inline InterpretedRun Interpret(const SCCFG* cfg, bool checkUniform, bool withMemory = false) {
  SCInterpreter interp(cfg);
  if (withMemory) {
    interp.UseMemory(true);
    interp.UsePerLaneScratch();
  }
  sv_product::SetInputs(interp, cfg);
  InterpretedRun out;
  out.ran = interp.Run();
  out.error = interp.Error();
  out.exports = interp.Exports();
  out.memory = interp.MemoryImage();
  out.buffers = interp.BufferMemory();
  if (!out.ran || !checkUniform) return out;
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      const SCOperand* d = i->GetDstOperand(0);
      if (!(i->flags & kSCInstUniform) || !SCOperand::IsKind1Or7(d) || d->size > 8) continue;
      uint64_t first = ~0ull;
      bool seen = false;
      for (int lane = 0; lane < kWaveLanes; ++lane) {
        const uint64_t v = interp.ValueOf(d, lane);
        if (v == ~0ull) continue;
        if (seen && v != first) {
          out.notUniform.push_back(SCRow(i->opcode).mnemonic);
          break;
        }
        first = v;
        seen = true;
      }
    }
  }
  return out;
}

// The program after the last step, in wave form with register files,
// reading constant loads, with memories as Interpret's `withMemory`.
inline InterpretedRun InterpretFinal(const SCCFG* cfg) {
  SCWaveInterpreter interp(cfg);
  interp.UsePhysicalFiles();
  interp.UseConstantLoads();
  interp.UseMemory(true);
  interp.UsePerLaneScratch();
  sv_product::SetInputs(interp, cfg);
  InterpretedRun out;
  out.ran = interp.RunWave();
  out.error = interp.Error();
  out.exports = interp.Exports();
  out.memory = interp.MemoryImage();
  out.buffers = interp.BufferMemory();
  return out;
}

// What one compile's steps showed; `withPass` asks for the uniform check.
struct PeepholeObserved {
  bool withPass = false;
  std::string invalid;  // the first step from the peephole step on whose program fails the check
  InterpretedRun beforePeephole;
  InterpretedRun afterPeephole;
  // The program the step receives, with memories: what the final program
  // must export and store.
  InterpretedRun entering;
  bool reachedPeephole = false;
  std::string invalidBefore;  // the program the step receives
  InterpretedRun final;
  std::string lastStep;
};

// A SCDriverObserver over a PeepholeObserved.
inline void ObservePeepholeSteps(void* user, const char* step, SCCFG* cfg) {
  auto* o = static_cast<PeepholeObserved*>(user);
  if (!cfg) return;
  const std::string name = step;
  o->lastStep = name;
  if (name == "Encoder") o->final = InterpretFinal(cfg);
  if (o->invalid.empty() && o->reachedPeephole) {
    std::string problem;
    if (!SCValidateProgram(cfg, &problem)) o->invalid = name + ": " + problem;
  }
  if (name == "Peephole") {
    o->reachedPeephole = true;
    std::string problem;
    if (!SCValidateProgram(cfg, &problem)) o->invalid = name + ": " + problem;
    o->afterPeephole = Interpret(cfg, o->withPass);
    return;
  }
  // The latest program before the peephole step is the one it receives.
  if (!o->reachedPeephole) {
    o->beforePeephole = Interpret(cfg, false);
    o->entering = Interpret(cfg, false, true);
    std::string problem;
    o->invalidBefore = SCValidateProgram(cfg, &problem) ? "" : name + ": " + problem;
  }
}

}  // namespace orv::sc::testing
