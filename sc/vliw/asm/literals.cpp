// Constant definitions met while translating: their literal values for the
// compile output, and the immediate constant buffer for the chip model.
#include <algorithm>

#include "sc/core/arena.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/literal_recording.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kKindLiteral = 13;

// Some channel of the definition holds raw bits rather than a typed value.
bool HasRawBitsChannel(const IRInst* inst) {
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->OpWord(13 + 2 * c) == kValueBits) return true;
  return false;
}

}  // namespace

void TovanProgramAssembler::EmitLiteralOperand(IRInst* inst) {
  if (!inst) return;
  if (ResultKind(inst) == kKindLiteral && !HasRawBitsChannel(inst)) return;
  MachineAssembler::EmitLiteralOperand(inst);
}

void TovanProgramAssembler::RecordLiteralDefinition(IRInst* inst) {
  RecordInstLiterals(inst, this, compiler());
  if (ResultKind(inst) != kKindLiteral || HasRawBitsChannel(inst)) AddStat(kStatConstDefinitions, 1);
  EmitLiteralOperand(inst);
}

void TovanProgramAssembler::CopyImmediateConstants(IRInst*) {
  const CFG* cfg = compiler()->cfg;
  if (!cfg || cfg->icbCount == 0) return;
  // A count without its words is a broken declaration.
  if (!cfg->icbWords) compiler()->Fail(kStatusAssemblerContract, cfg->icbCount);
  TovanTarget& t = *target();
  if (!t.immediateConstants) {
    t.immediateConstants = static_cast<uint32_t*>(ArenaAlloc(compiler()->arenas[0], std::size_t{cfg->icbCount} * 4));
    t.immediateConstantCount = cfg->icbCount;
  }
  std::copy_n(cfg->icbWords, std::min(cfg->icbCount, t.immediateConstantCount), t.immediateConstants);
}

}  // namespace orv::sc::vliw
