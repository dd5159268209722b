/*
 * Turns one shader's IL into a control flow graph with its outputs in place and its inputs laid
 * out. CfgBuildFromIl drives the work: it creates the register sets and the entry and exit blocks,
 * has the IL translated, adds default outputs, splits exports, runs the configured flow passes and
 * then lays out registers. The export helpers find their instructions through the exit block and
 * cfg->special, so they depend on translation having run. Default outputs come before splitting,
 * and loop passes come before register layout.
 */
#include "sc/driver/cfg_build.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/driver/driver_steps.h"
#include "sc/driver/inst_tests.h"

namespace orv::sc {

namespace {

using driver::IsExportOp;
using driver::IsLive;

// Slots of cfg->special. A null slot means that no instruction of that sort is recorded.
constexpr uint32_t kSpecialColourExport = 38;
constexpr uint32_t kSpecialDepthExport = 39;
constexpr uint32_t kSpecialPixelExportA = 40;
constexpr uint32_t kSpecialPixelExportB = 41;
constexpr uint32_t kSpecialPixelExportC = 46;
constexpr uint32_t kSpecialPositionExport = 48;

constexpr uint32_t kKindDepthExport = 8;    // EZ
constexpr uint32_t kKindColourExport = 10;  // EC
constexpr uint32_t kKindPositionExport = 6;  // EP
constexpr uint32_t kKindSpecialExport = 7;  // ES
constexpr uint32_t kKindMemory = 49;        // MEM
constexpr uint32_t kChipFlagAdjustDepth = 1u << 14;
constexpr uint32_t kChipFlagAluDerivativesBit = 1u << 21;
constexpr uint32_t kAllChannels = 0;  // write-mask bytes 0: written

uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}


// A mask byte of 1 means the channel is not written; every other value counts as written. Bytes 0,
// 1, 0, 0 therefore give 0xD.
uint32_t WrittenChannels(const IRInst* inst) {
  uint32_t bits = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (inst->GetWriteMaskByte(ch) != 1) bits |= 1u << ch;
  return bits;
}

// The inverse of WrittenChannels, except that written channels get a plain 0 whatever the byte
// held before. Bits 0x8 give bytes 1, 1, 1, 0.
void SetWrittenChannels(IRInst* inst, uint32_t bits) {
  for (uint32_t ch = 0; ch < 4; ++ch) inst->SetWriteMaskByte(ch, (bits >> ch) & 1u ? 0 : 1);
}

// Takes raw float bits, so a pattern such as 0x3f7fffff reaches the instruction without being
// rounded on the way.
void SetLiteral(IrBuilder& build, IRInst* inst, uint32_t i, const uint32_t words[4]) {
  TypedValue values[4];
  for (int ch = 0; ch < 4; ++ch) values[ch] = {kValueFloat, words[ch]};
  build.SetSourceLiteral(inst, i, values);
}

}  // namespace

// Gives a pixel shader that has no recorded export one that writes zero. Output slots are
// renumbered first, even when an existing export makes the function return early.
void AddDefaultPixelExport(CFG* cfg) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  chip->RenumberOutputSlots(cfg);
  IRInst* const* special = cfg->special;
  if (special[kSpecialColourExport] || special[kSpecialPixelExportC] || special[kSpecialDepthExport] ||
      special[kSpecialPixelExportA] || special[kSpecialPixelExportB])
    return;
  // All four tests must hold for a depth export, otherwise it goes to colour. chipRecords is
  // tested for null before its first record is read.
  const bool depth = chip->HasFeatureA() && chip->secondResourceCount > 0 && cfg->chipRecords &&
                     cfg->chipRecords[0].words[0] != 0;
  IrBuilder build(c);
  build.SetInsertPoint(cfg->exit);
  IRInst* exp = build.Create(chip->GetExportOpcode(c));
  const uint32_t kind = depth ? kKindDepthExport : kKindColourExport;
  build.SetResultLocation(exp, 0, kind);
  uint32_t mask = kAllChannels;
  if (depth) chip->GetExportSwizzleA(&mask);
  build.SetWriteMask(exp, mask);
  const uint32_t zero[4] = {0, 0, 0, 0};
  SetLiteral(build, exp, 1, zero);
  exp->OpWord(kWordFormat) = kind;
  exp->OpWord(kWordAux) = 0;
  if (depth) {
    // The slot must be filled before the call below, because AdjustDepthExport takes its
    // instruction from there.
    cfg->special[kSpecialDepthExport] = exp;
  } else {
    cfg->special[kSpecialColourExport] = exp;
    chip->RecordOutputInst(exp);
  }
  if (cfg->special[kSpecialDepthExport] && (chip->flagWord & kChipFlagAdjustDepth)) AdjustDepthExport(cfg);
}

// Replaces the exported value d by max(d, 0.50000006) * s + d * s, where s is 0x3f7fffff, the
// largest float below one. For d = 0.25 that is about 0.5 + 0.25 = 0.75, and for d = 1 just under
// 2. Nothing changes if there is no depth export, it is in no block or it has no source.
void AdjustDepthExport(CFG* cfg) {
  Compiler* c = cfg->compiler;
  IRInst* exp = cfg->special[kSpecialDepthExport];
  if (!exp || !exp->block || exp->sourceCount < 1) return;
  IrBuilder build(c);
  build.SetInsertBefore(exp);
  auto fresh = [&] { return VregFindOrCreate(c, 0, TakeFreshNumber(c), 0); };
  const RegRead d{exp->ops[1].reg, exp->GetOperandSwizzle(1)};
  const uint32_t half[4] = {FloatWord(0.50000006f), FloatWord(0.50000006f), FloatWord(0.50000006f),
                            FloatWord(0.50000006f)};
  const uint32_t scale[4] = {0x3f7fffffu, 0x3f7fffffu, 0x3f7fffffu, 0x3f7fffffu};
  VRegInfo* r1 = fresh();
  // The second d only fills the operand slot; SetLiteral overwrites source 2 on the next line. The
  // multiplication below does the same.
  IRInst* t1 = build.Create(IrOp::IrMaxFloat, r1, kAllChannels, {d, d});
  SetLiteral(build, t1, 2, half);
  t1->sideLinks[0] = 1;
  VRegInfo* r2 = fresh();
  IRInst* t2 = build.Create(IrOp::IrMulFloat, r2, kAllChannels, {d, d});
  SetLiteral(build, t2, 2, scale);
  t2->sideLinks[0] = 1;
  VRegInfo* r3 = fresh();
  constexpr uint32_t kXxxx = 0x00000000;
  // Source 2 is again a placeholder for the scale. All selectors name channel x, so r3 holds the
  // same value in each channel and the export can keep its old swizzle.
  IRInst* t3 = build.Create(IrOp::IrMulAddFloat, r3, kAllChannels, {{r1, kXxxx}, {r1, kXxxx}, {r2, kXxxx}});
  SetLiteral(build, t3, 2, scale);
  build.SetSourceReg(exp, 1, {r3, exp->GetOperandSwizzle(1)});
}

// Breaks exports in the exit block into several with fewer channels. Each clone goes in front of
// the original, which keeps the highest written channel and so stays last. When both options are
// set, the split of w wins and the full split is not applied.
void SplitExports(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const bool splitW = c->IsOption(Option::SplitExportW);
  const bool splitAll = c->IsOption(Option::SplitMultiChannelExports);
  if (!splitW && !splitAll) return;
  HwLimits* chip = c->chip;
  const OpcodeCapRow* caps = chip->GetOpcodeCapTable();
  // Candidates are collected first, so that clones inserted later are not met by the walk and
  // split again.
  std::vector<IRInst*> exports;
  for (IRInst* inst = cfg->exit->FirstInst(); inst; inst = cfg->exit->NextInst(inst)) {
    if (!IsLive(inst) || !IsExportOp(inst)) continue;
    const uint32_t op = inst->Opcode();
    // An opcode with a nonzero capability word 4 stays whole. Without a table, or with an opcode
    // past its end, the export counts as splittable.
    const bool capped = caps && op < static_cast<uint32_t>(chip->GetOpcodeCount()) && caps[op].words[4] != 0;
    if (!capped) exports.push_back(inst);
  }
  for (IRInst* exp : exports) {
    const uint32_t kind = exp->ops[0].kind;
    const uint32_t written = WrittenChannels(exp);
    if (splitW) {
      if (kind == kKindPositionExport || kind == kKindSpecialExport || kind == kKindMemory) continue;
      // Splitting needs w and at least one other channel. A mask of 0xF becomes a clone with 0x7
      // followed by the original with 0x8.
      if (!(written & 0x8) || !(written & 0x7)) continue;
      IRInst* clone = CloneDetached(*exp, c, false);
      SetWrittenChannels(clone, written & 0x7);
      exp->block->InsertBefore(exp, clone);
      SetWrittenChannels(exp, 0x8);
      continue;
    }
    if (kind == kKindSpecialExport || __builtin_popcount(written) < 2) continue;
    // At least two bits are set here, so the count of leading zeros is defined. Mask 0xB gives
    // last = 3: clones for 0x1 and 0x2, then the original with 0x8.
    const uint32_t last = 31u - static_cast<uint32_t>(__builtin_clz(written));
    for (uint32_t ch = 0; ch < last; ++ch) {
      if (!(written & (1u << ch))) continue;
      IRInst* clone = CloneDetached(*exp, c, false);
      SetWrittenChannels(clone, 1u << ch);
      exp->block->InsertBefore(exp, clone);
      cfg->TrackInstruction(clone);
    }
    SetWrittenChannels(exp, 1u << last);
  }
}

void CfgBuildFromIl(ILReader& reader, DriverRun& run) {
  Compiler* c = run.c;
  CFG* cfg = c->cfg;
  HwLimits* chip = c->chip;
  const DriverPasses& p = run.config.passes;
  Arena* arena = c->arenas[1];

  // At least 32 registers are tracked even if the chip reports fewer. Both sets start full, and
  // layout takes registers out of them later.
  const uint32_t n = static_cast<uint32_t>(std::max(32, chip->GetTotalRegsMax(c)));
  cfg->freeRegisters = BitVector::Create(n, arena);
  cfg->freeRegisters->SetRange(0, n);
  cfg->allocatableRegisters = BitVector::Create(n, arena);
  cfg->allocatableRegisters->SetRange(0, n);
  cfg->scratchBufferNumbers = BitVector::Create(32, arena);
  cfg->ilPosition = 0;

  cfg->MakeResourceTables();

  cfg->entry = NewBlock<EntryBlock>(c);
  cfg->exit = NewBlock<ExitBlock>(c);
  cfg->entry->cfg = cfg;
  cfg->exit->cfg = cfg;
  cfg->AppendBlock(cfg->entry);
  cfg->AppendBlock(cfg->exit);
  cfg->InvalidateOrders();

  cfg->regTable->Init(cfg->stage == 0 ? 1 : 0);
  chip->InitStageTables(c);
  run.Step("InitStageTables");

  // The translation makes the program: without it there is nothing to compile.
  if (!p.translate) c->Fail(kStatusInternal, 0xffffffffu);
  // Early exits are refused unless a pass will flatten them.
  cfg->flattensEarlyExits = p.flattenEarlyReturns != nullptr;
  p.translate(reader, cfg);
  run.Step("TranslateIl");

  c->word0 = kTranslatedShaderState;
  chip->FinishStageTranslation(cfg->stage, c);
  run.Step("FinishStageTranslation");

  // Stages 0, 2 and 5 get the position default and stage 1 the pixel default; other stages get
  // none.
  if (cfg->stage == 0 || cfg->stage == 2 || cfg->stage == 5) {
    chip->EmitDefaultPosition(cfg->special[kSpecialPositionExport], cfg, c);
    run.Step("EmitDefaultPosition");
  } else if (cfg->stage == 1) {
    AddDefaultPixelExport(cfg);
    run.Step("AddDefaultPixelExport");
  }
  // Runs after the defaults so that an export added just above is split by the same rules.
  SplitExports(cfg);
  run.Step("SplitExports");

  run.Run(p.flattenEarlyReturns, "FlattenEarlyReturns");
  run.Run(p.layoutSubroutines, "LayoutSubroutines");
  if (chip->SupportsScalarBackEnd()) run.Run(p.guardCallDepth, "GuardCallDepth");
  const bool loop63 = c->IsOption(Option::LoopCloning);
  const bool loop64 = c->IsOption(Option::LoopContinueList);
  const bool loop65 = c->IsOption(Option::Unnamed65);
  // Option 65 alone enters this branch but runs the same two passes as the other one; it matters
  // only together with option 63.
  if (loop63 || loop64 || loop65) {
    if (loop64) run.Run(p.flattenContinues, "FlattenContinues");
    if (loop63) run.Run(p.flattenBreaks, "FlattenBreaks");
    run.Run(p.removeRunOnceLoops, "RemoveRunOnceLoops");
    bool unrolled = false;
    if (p.unrollLoops) {
      // Called directly rather than through run.Run because the result decides whether breaks are
      // flattened again.
      unrolled = p.unrollLoops(cfg);
      run.Step("UnrollLoops");
    }
    if (unrolled && loop65 && loop63) run.Run(p.flattenBreaks, "FlattenBreaks");
  } else {
    run.Run(p.removeRunOnceLoops, "RemoveRunOnceLoops");
    if (p.unrollLoops) {
      p.unrollLoops(cfg);
      run.Step("UnrollLoops");
    }
  }

  // These steps run for every stage and must follow the loop passes, so that they work on the
  // final set of instructions and blocks those passes leave.
  PrepareDefinitions(cfg);
  run.Step("PrepareDefinitions");
  LayoutPixelInputs(cfg);
  run.Step("LayoutPixelInputs");
  ReserveScratchRegisters(cfg);
  run.Step("ReserveScratchRegisters");
  LayoutVertexInputs(cfg);
  run.Step("LayoutVertexInputs");
  ShiftIORegisterNumbers(cfg);
  run.Step("ShiftIORegisterNumbers");

  if (cfg->stage == 1) {
    chip->PrepareOutputs(c);
    run.Step("PrepareOutputs");
  }
  // Chips that run derivatives on the ALU need no emulation.
  if (!(chip->flagWord & kChipFlagAluDerivativesBit)) run.Run(p.emulateDerivatives, "EmulateDerivatives");
  run.Run(p.setupLiveness, "SetupLiveness");
  // Labels each block with the nearest entry at or before it in list order, so a subroutine's
  // blocks must directly follow its entry in the list. For entry, A, S, B with S a subroutine
  // entry, A gets entry and B gets S.
  Block* subroutine = nullptr;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b->IsEntry() || b->IsSubrEntry()) subroutine = b;
    b->subroutineEntry = subroutine;
  }
}

}  // namespace orv::sc
