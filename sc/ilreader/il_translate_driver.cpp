/*
 * Turns one IL program into IR in the blocks of a CFG, pulling instructions from the reader and
 * dispatching each by its class in the chip model's table. A direct translation builds its
 * instruction detached and collects helper steps in two lists, sources to go before it and
 * destinations to go after it. Instructions go into blocks.current while new blocks are linked
 * behind blocks.cursor, so code that opens a block has to move both. Declarations and structured
 * flow are begun before the loop, and the epilogue finishes the flow before it links the last
 * block to the exit.
 */
#include "sc/ilreader/il_translate_driver.h"

#include <algorithm>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_constant_registers.h"
#include "sc/ilreader/il_dest_translation.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_hull_phases.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/il_source_translation.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kIlTypeTemp = 4;
constexpr uint32_t kRegKindEzs = 9, kRegKindTimer = 118, kRegKindStencilOp = 122;
// CFG flag bits: the shader follows another program whose outputs it reads
// (17, 21), outputs are lowered by the chip model (20), translated (0).
constexpr uint32_t kCfgFlagTranslated = 0, kCfgFlagFollowsA = 17, kCfgFlagLowerOutputs = 20,
                   kCfgFlagFollowsB = 21;
constexpr uint32_t kCfgReflect = 0x80;
// Instruction flag of a read that must keep its place (the timer).
constexpr uint32_t kInstFlagOrdered = 8;

// Byte c of the mask belongs to channel c, and any value other than kMaskKeep counts as written.
// MaskOfChannels(0x3), for example, is 0x01010000: the two low bytes are zero, so channels 0 and 1
// are reported and the result is 3.
uint32_t WrittenChannels(const IRInst* inst) {
  const uint32_t mask = inst->ops[0].swizzle;
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if ((mask >> (8 * c) & 0xFF) != kMaskKeep) bits |= 1u << c;
  return bits;
}

// Replaces the whole mask, so callers must copy the old mask or call WrittenChannels first if they
// still need it. For channel 1 the bytes become keep, 0, keep, keep.
void SelectChannel(IRInst* inst, uint32_t channel, Compiler* c) {
  uint32_t mask = 0;
  for (uint32_t k = 0; k < 4; ++k) mask |= static_cast<uint32_t>(k == channel ? 0 : kMaskKeep) << (8 * k);
  inst->ops[0].swizzle = mask;
  (void)c;
}

// The compile input of the stage being translated; null without a client handle.
const SCCompileInput* ClientInput(Compiler* c) {
  if (!c->handle || !c->cfg) return nullptr;
  switch (c->cfg->stage) {
    case 1:
    case 2:
    case 3:
      return c->handle->GetInputRecord(static_cast<uint32_t>(c->cfg->stage));
    case 4:
      // Stage 4 has its own record only with a scalar back end; otherwise, or with no chip set, it
      // uses record 0 as the default case does.
      return c->handle->GetInputRecord(c->chip && c->chip->SupportsScalarBackEnd() ? 4 : 0);
    default:
      return c->handle->GetInputRecord(0);
  }
}

}  // namespace

// The registry is copied, so replacing an entry affects this translator alone. Null handlers are
// accepted here and refused only when the loop meets their opcode.
IlTranslator::IlTranslator(CFG* graph, ILReader& ilReader)
    : cfg(graph), compiler(graph->compiler), reader(ilReader), build(graph) {
  for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op) handlers[op] = IlRegisteredHandler(op);
  classTranslations = IlRegisteredClassTranslations();
}

void IlTranslator::Append(IRInst* inst) { AppendInst(build, inst, blocks.current); }

void IlTranslator::ContinueIn(Block* block) {
  cfg->InsertBlockAfter(blocks.cursor, block);
  AddEdge(blocks.cursor, block);
  block->SetNestingLevel(blocks.level);
  blocks.current = block;
  blocks.cursor = block;
}

void IlTranslator::Run() {
  SetUp();
  Loop();
  Epilogue();
}

void IlTranslator::SetUp() {
  BeginDeclarations(build, decls);
  BeginStructuredFlow(build, blocks);
  decls.preciseMask = 0;
  emitCount = 0;
  if (const SCCompileInput* input = ClientInput(compiler)) LoadClientConstants(cfg->stage, *input, reader);
}

void IlTranslator::Loop() {
  while (reader.NextInstruction()) {
    build.BeginInstruction();
    channelSet = 0;
    if (reader.IsRestartPending()) {
      ProgramBoundary();
      continue;
    }
    const uint32_t opcode = reader.CurrentOpcode();
    // Stored before any dispatch because failures report this offset; set later, they would point
    // at the previous instruction.
    cfg->ilPosition = static_cast<int32_t>(reader.InstructionOffset());
    if (opcode == kIlOpReflect) cfg->flags[0] |= kCfgReflect;
    // For a program that follows another, emit ends the translation: the break leaves the while
    // loop, so the emit itself is not translated and the epilogue finds the construct stacks
    // already closed.
    if (opcode == kIlOpEmit && (cfg->TestFlag(kCfgFlagFollowsA) || cfg->TestFlag(kCfgFlagFollowsB))) {
      CloseOpenConstructs();
      break;
    }
    // Has to precede IlModelRow and the handler lookup, since both index by opcode without a
    // check.
    if (opcode >= kIlOpcodeRowCount) FailTranslation(cfg);
    const uint32_t cls = IlModelRow(*compiler->chip, opcode).translationClass;
    bool completed = true;
    switch (static_cast<IlTranslationClass>(cls)) {
      case IlTranslationClass::Precompiled:
      case IlTranslationClass::Handler:
        if (!handlers[opcode]) FailTranslation(cfg);
        completed = handlers[opcode](*this);
        break;
      case IlTranslationClass::Unsupported:
        // No break is needed: Fail does not return, which the noreturn FailTranslation also relies
        // on.
        compiler->Fail(kStatusUnsupportedOpcode, static_cast<uint32_t>(cfg->ilPosition));
      case IlTranslationClass::Direct:
      case IlTranslationClass::PerChannel:
        completed = TranslateDirect(cls);
        break;
      case IlTranslationClass::Script:
        if (!classTranslations.script) FailTranslation(cfg);
        completed = classTranslations.script(*this);
        break;
      case IlTranslationClass::UavFirstForm:
      case IlTranslationClass::UavSecondForm:
        if (!classTranslations.uav) FailTranslation(cfg);
        completed = classTranslations.uav(*this);
        break;
      default:
        // Classes without a case, such as ignored and reader-rewritten rows, emit nothing and
        // leave preciseMask set for the next instruction.
        completed = false;
        break;
    }
    if (completed) {
      // The translated instruction is already in the block, so these steps land behind it and can
      // read its result.
      AppendInstList(build, destinations, blocks.current);
      decls.preciseMask = 0;
    }
    // A handler that returned early leaves nothing pending for the next instruction.
    destinations.Init();
    sources.Init();
  }
}

// The block receives the source steps, any per-channel clones, the main instruction and the
// spreading move, in that order. The destination list follows in Loop, because this returns true.
bool IlTranslator::TranslateDirect(uint32_t translationClass) {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  uint32_t* opcodeToken = reader.TokenAt(0);
  const uint32_t opToken = *opcodeToken;
  const IlTranslationRow row = IlModelRow(*chip, opToken & 0xFFFF);
  IRInst* inst = NewInstForILOpcode(cfg, opToken);

  uint32_t* dst = reader.MutableDestinationGroup(0);
  if (!dst) FailTranslation(cfg);
  if ((dst[0] >> 16 & 0x3F) == kIlTypeTemp) writtenTemps.insert(ILRegisterNumber(dst[0], nullptr));
  // The call receives dst as mutable, and the IR operand is read from it afterwards so that any
  // rewrite it makes is picked up.
  TranslateILDestination(build, destinations, opToken, dst, blocks.loopStack);
  inst->SetOperandNumKindRaw(0, ILOperandRegisterNumber(dst[0], nullptr), RegKindForILType(c, dst[0] >> 16 & 0x3F));
  const uint8_t noCallerMask[4] = {0, 0, 0, 0};
  ApplyILDestModifiers(cfg, noCallerMask, dst, inst, false);

  const bool perChannel = translationClass == static_cast<uint32_t>(IlTranslationClass::PerChannel);
  const bool scalar = InstCapBit2(c, inst);
  const uint32_t sourceCount = IlShapeSources(row.shape);
  if (sourceCount > ILReader::kMaxSources) FailTranslation(cfg);
  build.currentBlock = blocks.current;
  for (uint32_t k = 1; k <= sourceCount; ++k) {
    uint32_t* src = reader.MutableSourceGroup(k - 1);
    if (!src) FailTranslation(cfg);
    const uint32_t kind = TranslateILSource(build, sources, opToken, src, k, blocks.loopStack, false);
    inst->SetOperandNumKindRaw(k, ILRegisterNumber(src[0], c), kind);
    uint8_t swizzle[4] = {0, 1, 2, 3};
    if (!perChannel && scalar) {
      // A scalar operation translated whole starts from one replicated channel: channel 3 for the
      // first source, channel 0 for later ones. Per-channel rows keep the identity here and pick
      // their channels below.
      const uint8_t s = k == 1 ? 3 : 0;
      std::fill(swizzle, swizzle + 4, s);
    }
    ApplyILSourceModifiers(cfg, swizzle, src, k, inst);
  }

  if (perChannel) {
    const uint32_t written = WrittenChannels(inst);
    // Every part writes this temporary and one move then fills the real target. Without it, r0.xy
    // computed from r0.yx would overwrite r0.x before the second part reads it. For a mask of xyz,
    // last is 2: channels 0 and 1 become clones and inst itself computes channel 2.
    const int32_t t = build.NewLongLivedTemp();
    const IROperand target = inst->ops[0];
    inst->SetOperandNumKindRaw(0, t, kRegKindTemp);
    uint32_t last = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (written >> ch & 1) last = ch;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!(written >> ch & 1) || ch == last) continue;
      IRInst* one = CloneDetached(*inst, c, false);
      SelectChannel(one, ch, c);
      // With source swizzle bytes 2, 1, 0, 3 and ch 0, the clone reads 0x02020202. inst must stay
      // unnarrowed until this loop ends, since later clones copy its full swizzles.
      if (scalar)
        for (uint32_t k = 1; k <= sourceCount; ++k) one->SetOperandSwizzle(k, Replicate(inst->GetOperandSwizzleByte(k, ch)));
      sources.PushBack(one);
    }
    SelectChannel(inst, last, c);
    if (scalar)
      for (uint32_t k = 1; k <= sourceCount; ++k) inst->SetOperandSwizzle(k, Replicate(inst->GetOperandSwizzleByte(k, last)));
    IRInst* move = NewStepInst(c, IrMovFloat, target.number, target.kind, target.swizzle);
    ReadRegister(move, 1, t, kRegKindTemp, kIdentitySwizzle);
    // Goes to the front because the destination steps already in the list may read the register
    // this move fills.
    destinations.PushFront(move);
  }

  IRInst* spread = nullptr;
  const uint32_t written = WrittenChannels(inst);
  // The and is nonzero when more than one channel is written. For written 0b1010, first is 1: the
  // instruction computes y alone and the spread copies y into y and w. The spread takes the
  // original mask, so it must be built before SelectChannel narrows it. A per-channel instruction
  // is down to one channel by now and skips this.
  if (chip->IsOpcodeCapFlag8(inst) && (written & (written - 1)) != 0) {
    uint32_t first = 0;
    while (!(written >> first & 1)) ++first;
    spread = NewStepInst(c, IrMovFloat, inst->ops[0].number, inst->ops[0].kind, inst->ops[0].swizzle);
    ReadRegister(spread, 1, inst->ops[0].number, inst->ops[0].kind, Replicate(first));
    SelectChannel(inst, first, c);
  }

  AppendInstList(build, sources, blocks.current);

  const bool move = inst->info && inst->info->Has(OpProp::IsMove);
  if (chip->SupportsScalarBackEnd() && move && inst->ops[0].kind == kRegKindEzs &&
      inst->GetWriteMaskByte(1) != kMaskKeep) {
    // The stencil value (y) of a depth-stencil export goes to its own
    // register on the scalar back end.
    IRInst* stencil = CloneDetached(*inst, c, false);
    SelectChannel(stencil, 1, c);
    const int32_t number = sourceCount >= 1 ? inst->ops[sourceCount].number : inst->ops[0].number;
    stencil->SetOperandNumKindRaw(0, number, kRegKindStencilOp);
    // With no depth written, the stencil copy simply replaces the instruction and takes the normal
    // path below. Otherwise the copy is appended first and the original loses its y channel.
    if (inst->GetWriteMaskByte(0) == kMaskKeep) {
      inst = stencil;
    } else {
      inst->SetWriteMaskByte(1, kMaskKeep);
      MarkPreciseChannels(build, stencil, decls.preciseMask, blocks.current);
      Append(stencil);
    }
  }
  if (move && sourceCount >= 1 && inst->ops[1].kind == kRegKindTimer) {
    ReadTimerBehindBarrier(inst);
  } else {
    MarkPreciseChannels(build, inst, decls.preciseMask, blocks.current);
    Append(inst);
  }
  if (spread) Append(spread);
  return true;
}

void IlTranslator::ReadTimerBehindBarrier(IRInst* move) {
  // The counter is read alone in a barrier block so that no instruction
  // moves across the read; the move reads the sampled value after it.
  Compiler* c = compiler;
  const int32_t t = build.NewLongLivedTemp();
  IRInst* timer = NewStepInst(c, IrTimer, t, kRegKindTemp, MaskOfChannels(0x3));
  ReadRegister(timer, 1, move->ops[1].number, kRegKindTimer, kIdentitySwizzle);
  timer->SetFlag(kInstFlagOrdered);
  auto* barrier = NewBlock<SyncBarrierBlock>(c, nullptr);
  cfg->InsertBlockAfter(blocks.cursor, barrier);
  AddEdge(blocks.cursor, barrier);
  barrier->SetNestingLevel(blocks.level);
  ++cfg->barrierBlockCount;
  // ContinueIn links from the cursor, so moving it here gives the chain old block, barrier, new
  // block.
  blocks.cursor = barrier;
  AppendInst(build, timer, barrier);
  barrier->SetBarrier(timer);
  cfg->TrackInstruction(timer);
  ContinueIn(NewBlock<Block>(c));
  move->SetOperandNumKindRaw(1, t, kRegKindTemp);
  Append(move);
}

void IlTranslator::CloseOpenConstructs() {
  // Innermost first: an if opened inside a loop sits at a deeper level than
  // the loop's header; a switch closes with its open cases.
  while (true) {
    std::vector<IfHeader*>& ifs = blocks.ifStack;
    std::vector<LoopHeader*>& loops = blocks.loopStack;
    if (!blocks.switchStack.empty() && blocks.switchStack.back().openCases == 0) {
      blocks.switchStack.pop_back();
      continue;
    }
    // A loop at level 1 holding an if at level 2 closes the if first; on equal levels the loop is
    // closed.
    const bool ifInner =
        !ifs.empty() && (loops.empty() || ifs.back()->nestingLevel > loops.back()->nestingLevel);
    if (ifInner) {
      const std::vector<IfHeader*>* cases = blocks.switchStack.empty() ? nullptr : &blocks.switchStack.back().cases;
      if (cases && std::find(cases->begin(), cases->end(), ifs.back()) != cases->end()) {
        EndSwitchOp(build, reader, blocks);
      } else {
        EndIfBlock(build, reader, blocks);
      }
    } else if (!loops.empty()) {
      EndLoopBlock(build, reader, blocks);
    } else {
      return;
    }
  }
}

void IlTranslator::ProgramBoundary() {
  // Reading a second program's outputs needs the export bookkeeping of the
  // output declarations; until then two-program input fails honestly.
  FailTranslation(cfg);
}

void IlTranslator::Epilogue() {
  // Constructs left open by an `emit` that ended the loop are closed by
  // now; a program that merely ends with them open is refused here. Every
  // called function needs its body.
  FinishStructuredFlow(build, reader, blocks);
  FinishHullShader(*this);
  if (const SCCompileInput* input = ClientInput(compiler)) ApplyClientConstantLiterals(cfg, *input);
  if (!mainEnded) AddEdge(blocks.current, cfg->exit);
  // Rounds up to a multiple of 16: 20 becomes 32, while 32 stays 32.
  cfg->ldsBytesUsed = static_cast<int32_t>((static_cast<uint32_t>(cfg->ldsBytesUsed) + 15u) & ~15u);
  cfg->SetFlag(kCfgFlagTranslated);
  PublishUavTable(cfg, decls);
  // The declared vertex inputs: the allocator's input spilling closes them
  // up from this range's start.
  if (cfg->stage == 0 && decls.vertexInputs.lowest <= decls.vertexInputs.highest)
    cfg->inputLayout.declared[1] = RegisterRange{decls.vertexInputs.lowest, decls.vertexInputs.highest};
  // A geometry shader declared to run as n instances loops n times.
  if (cfg->stage == 2) cfg->geometryLoopCount = decls.instanceCount;
  if (cfg->TestFlag(kCfgFlagLowerOutputs)) compiler->chip->LowerStageOutputs(compiler);
}

void ILInstTranslate(CFG* cfg, ILReader& reader) {
  IlTranslator translator(cfg, reader);
  translator.Run();
}

}  // namespace orv::sc
