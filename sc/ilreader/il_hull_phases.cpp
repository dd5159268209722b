/*
 * Emits the IR around hull-shader phases. OpenHullPhase places a barrier when the kind of phase
 * changes, runs the once-per-shader patch set-up, then gives each thread a starting instance
 * number and opens a loop and a guard as needed. EndHullPhase closes what was opened, using the
 * flags and thread count both share through IlTessLayout, so the two calls must pair up.
 * FinishHullShader runs last, because the literals it patches depend on the complete output
 * declarations.
 */
#include "sc/ilreader/il_hull_phases.h"

#include <climits>
#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_hull_domain.h"
#include "sc/ilreader/il_literal_patching.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_synchronisation.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translate_steps.h"

namespace orv::sc {
namespace {

using enum IrOp;
using il::IlOpcodeByName;

constexpr uint32_t kRegKindSystemInput = 34;
constexpr uint32_t kRegKindG = 80;
constexpr uint32_t kRegKindFenceToken = 89;  // `F_T`
constexpr uint32_t kRegKindLds = 90;
constexpr uint32_t kRegKindOcpId = 106;
constexpr uint32_t kRegKindPhaseInstance = 107;  // `PHASE_IID`
constexpr int32_t kIlTypeTemp = 4, kIlTypeInstanceId = 53;
constexpr int32_t kRelationEqual = 1, kRelationLess = 5;
constexpr int32_t kStageHull = 4;
constexpr uint32_t kHullPatchChannel = 1;

struct PhaseRow {
  uint32_t opcode;
  int32_t phase;
};
// An opcode without a row leaves the phase at 0, which OpenHullPhase rejects.
constexpr PhaseRow kPhases[] = {{IlOpcodeByName("hs_fork_phase"), 2}, {IlOpcodeByName("hs_join_phase"), 3}};

[[noreturn]] void FailAtInstruction(IlTranslator& t) {
  t.compiler->Fail(kStatusInternal, t.reader.InstructionOffset());
}

// The fence that makes the phase before's LDS writes visible, alone in a
// barrier block followed by a new block.
void PhaseBarrier(IlTranslator& t) {
  CFG* cfg = t.cfg;
  Compiler* c = t.compiler;
  AppendInBarrierBlock(t, MakeLdsFence(t, 0));
  ++cfg->barrierBlockCount;
  t.ContinueIn(NewBlock<Block>(c));
}

}  // namespace

// ORs the patch channel of the system input with the OCP id, so that one compare with 0 holds only
// where both are 0. The shared counter address must be set beforehand, or translation fails.
void ClearPatchCounter(IlTranslator& t) {
  Compiler* c = t.compiler;
  IlTessLayout& tess = t.build.tess;
  if (!tess.sharedCounterAddress) FailAtInstruction(t);
  const int32_t first = t.build.NewLongLivedTemp();
  IRInst* either = NewStepInst(c, IrOrInt, first, kRegKindTemp, kWriteX);
  ReadRegister(either, 1, 0, kRegKindSystemInput, Replicate(kHullPatchChannel));
  ReadRegister(either, 2, 0, kRegKindOcpId, Replicate(0));
  t.Append(either);
  IRInst* cond =
      c->chip->EmitIntCondition(kRelationEqual, first, kIlTypeTemp, 0, Replicate(0), 0, t.blocks.current, c);
  if (!cond) FailAtInstruction(t);
  OpenIfOnCondition(t.build, t.blocks, cond);
  IRInst* clear = NewStepInst(c, IrLDSWrite, 0, kRegKindLds, kWriteAll);
  ReadRegister(clear, 1, tess.sharedCounterAddress, kRegKindTemp, Replicate(0));
  SetSourceLiteralFloat(clear, t.cfg, 2, 0.0f, 0.0f, 0.0f, 0.0f);
  t.Append(clear);
  EndIfBlock(t.build, t.reader, t.blocks);
}

void OpenHullPhase(IlTranslator& t) {
  CFG* cfg = t.cfg;
  Compiler* c = t.compiler;
  HwLimits* chip = c->chip;
  IlTessLayout& tess = t.build.tess;
  if (cfg->stage != kStageHull) FailAtInstruction(t);
  const uint32_t opcode = t.reader.CurrentOpcode();
  int32_t phase = 0;
  for (const PhaseRow& row : kPhases)
    if (row.opcode == opcode) phase = row.phase;
  if (phase == 0) FailAtInstruction(t);
  // The instances are shared out over the patch's threads: none, none to share.
  if (tess.threadsPerPatch < 1) FailAtInstruction(t);

  // Tested before tess.phase is overwritten below. Going from phase 1 to 2 with 3 threads places a
  // barrier; a second fork phase right after the first does not.
  if (!c->IsOption(Option::HsBarrierWorkaround) && tess.phase != 0 && tess.phase != phase &&
      tess.threadsPerPatch > 1)
    PhaseBarrier(t);
  tess.phase = phase;
  t.decls.phase = phase;  // the phase's output declarations are patch constants
  // Bits 16-29 of the opcode token carry the instance count; 0 counts as one instance.
  const int32_t control = static_cast<int32_t>(t.reader.TokenAt(0)[0] >> 16 & 0x3FFF);
  tess.phaseInstances = control == 0 ? 1 : control;

  // A non-zero patchOffset marks this set-up as done, so later phases skip it. The layout comes
  // before ClearPatchCounter, which fails without a shared counter address.
  if (!tess.patchOffset) {
    const bool descriptor = chip->HasDescriptorFlag(c);
    if (descriptor) BuildHullLdsLayout(t.build);
    BuildPatchOffset(t.build, t.blocks.current);
    if (descriptor) ClearPatchCounter(t);
  }
  // Each thread starts at its own OCP id and, in a loop, advances by the thread count in
  // EndHullPhase, so the threads take different instances.
  IRInst* first = NewStepInst(c, IrMovFloat, 0, kRegKindPhaseInstance, kWriteAll);
  ReadRegister(first, 1, 0, kRegKindOcpId, Replicate(0));
  t.Append(first);

  // Rounds up: 7 instances on 3 threads take (7 + 3 - 1) / 3 = 3 rounds, and 7 % 3 = 1 asks for
  // the guard, which lets instance 6 through in the last round and stops 7 and 8. With 6 instances
  // there are 2 full rounds and no guard; 2 instances on 4 threads are guarded but not looped.
  const int32_t rounds = (tess.phaseInstances + tess.threadsPerPatch - 1) / tess.threadsPerPatch;
  tess.phaseLoop = rounds > 1;
  tess.phaseGuard = tess.phaseInstances % tess.threadsPerPatch != 0;
  if (tess.phaseLoop) OpenCountedLoop(t.build, t.blocks, rounds);
  if (tess.phaseGuard) {
    // Emitted after the loop opens, so the test is repeated in each round with the advanced
    // instance number.
    IRInst* cond = chip->EmitIntCondition(kRelationLess, 0, kIlTypeInstanceId, tess.phaseInstances, Replicate(0), 0,
                                          t.blocks.current, c);
    if (!cond) FailAtInstruction(t);
    OpenIfOnCondition(t.build, t.blocks, cond);
  }
}

// Ending the control-point phase emits nothing; it only settles how many threads later phases
// divide their instances over.
void EndHullPhase(IlTranslator& t) {
  IlTessLayout& tess = t.build.tess;
  if (tess.phase == 1) {
    if (tess.perControlPointOutputs) tess.threadsPerPatch = tess.OutputControlPoints();
    return;
  }
  if (tess.phase < 2) return;
  // The guard sits inside the loop: it closes first.
  if (tess.phaseGuard) EndIfBlock(t.build, t.reader, t.blocks);
  if (tess.phaseLoop) {
    IRInst* next = NewStepInst(t.compiler, IrAddInt, 0, kRegKindPhaseInstance, kWriteAll);
    ReadRegister(next, 1, 0, kRegKindPhaseInstance, kIdentitySwizzle);
    SetSourceLiteralInt(next, t.cfg, 2, tess.threadsPerPatch, tess.threadsPerPatch, tess.threadsPerPatch,
                        tess.threadsPerPatch);
    t.Append(next);
    EndLoopBlock(t.build, t.reader, t.blocks);
  }
  // tess.phase keeps its value, so the next OpenHullPhase can detect a change of phase.
  tess.phaseGuard = tess.phaseLoop = false;
}

void FinishHullShader(IlTranslator& t) {
  CFG* cfg = t.cfg;
  Compiler* c = t.compiler;
  IlTessLayout& tess = t.build.tess;
  if (cfg->stage != kStageHull || !tess.built) return;
  HullOutputLayout layout;
  layout.declaredOutputs = t.decls.controlPointOutputs;
  layout.controlPoints = tess.OutputControlPoints();
  layout.domain = static_cast<uint32_t>(t.decls.domain);
  layout.patchSizeInst = tess.outputAreaSizeDef;
  layout.strideInst = tess.outputStrideDef;
  layout.highestWritten = tess.highestWritten;
  PatchHullOutputLiterals(cfg, layout);
  if (!c->IsOption(Option::DualVgtPrimIdWorkaround) && !c->IsOption(Option::SingleVgtPrimIdWorkaround)) {
    // Each patch-constant output takes 16 bytes, so 3 outputs give a base of 48. The product is
    // 64-bit so that the range check sees its true value.
    const int64_t bytes = int64_t{t.decls.patchConstantOutputs} * 16;
    if (bytes > INT32_MAX) FailAtInstruction(t);
    const auto b = static_cast<int32_t>(bytes);
    if (tess.outputBaseDef) SetSourceLiteralInt(tess.outputBaseDef, cfg, 1, b, b, b, b);
  }
  // The shader's LDS (or, with the descriptor flag, memory) writes complete before it ends.
  const bool descriptor = c->chip->HasDescriptorFlag(c);
  IRInst* fence = NewStepInst(c, IrFence, 0, kRegKindFenceToken, kWriteAll);
  fence->OpWord(kWordFenceFlags) = descriptor ? kFenceGlobal : kFenceLds;
  fence->AppendSourceReg(VregFindOrCreate(c, descriptor ? kRegKindG : kRegKindLds, 0, 0), c);
  fence->SetOperandSwizzle(static_cast<uint32_t>(fence->sourceCount), kIdentitySwizzle);
  cfg->exit->Append(fence);
  // The fence goes straight to the exit block rather than through AppendInst, so its operands are
  // bound here.
  BindOperandRegisters(cfg, fence);
}

}  // namespace orv::sc
