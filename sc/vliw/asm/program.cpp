// Program frame and block translation: Attach, BeginProgram, BeginBlock,
// TranslateBlock (groups into clauses) and EndProgram.
#include <algorithm>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kInstGroupNext = 0x4;          // the next instruction is in the same group
constexpr uint32_t kInstClauseStart = 0x400;      // the group starts a new clause
constexpr uint32_t kInstJoinsFetch = 0x10000;
constexpr uint32_t kInstKeepGroup = 0x10000000;
constexpr uint32_t kCfgPackedInput = 0x100000;
constexpr uint32_t kCfgCutFirst = 0x01000000;
constexpr uint32_t kInstFirstExport = 0x8000;  // second mark word
constexpr int32_t kTranslationControl = 7;
constexpr int32_t kStagePixel = 1, kStageGeometry = 2;  // TovanShaderInfo::stageKind

bool IsLive(const IRInst* inst) {
  return inst->TestFlag(0) && inst->info && !inst->info->Has(OpProp::IsEntry) && !inst->info->Has(OpProp::IsExit);
}
bool HasProp(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }

}  // namespace

TovanProgramAssembler::TovanProgramAssembler(Compiler* compiler, TovanTarget* target, TovanShaderInfo* shader,
                                             int32_t* stats)
    : TovanMachineAssembler(compiler, target) {
  shader_ = shader;
  stats_ = stats;
}

MachineAssembler* CreateTovanProgramAssembler(Compiler* compiler, TovanTarget* target, TovanShaderInfo* shader,
                                              int32_t* stats) {
  compiler->EnsureArena(0);
  // The register services the chip does not bring come from the allocator's
  // pools on the CFG being assembled.
  if (shader && !shader->highestUsedRegister)
    shader->highestUsedRegister = [compiler] { return compiler->cfg ? compiler->cfg->HighestUsedRegister(0) : -1; };
  if (shader && !shader->allocFixedRegister)
    shader->allocFixedRegister = [compiler](int32_t registerClass) {
      if (!compiler->cfg) compiler->Fail(kStatusAssemblerContract, 0);
      return compiler->cfg->AllocFixedRegister(registerClass);
    };
  return ArenaMake<TovanProgramAssembler>(compiler->arenas[0], compiler, target, shader, stats);
}

void TovanProgramAssembler::NoteWrittenRegister(uint32_t reg) {
  if (reg < static_cast<uint32_t>(std::max(target()->gprCount, 0)))
    highestWritten_ = std::max(highestWritten_, static_cast<int32_t>(reg));
}

void TovanProgramAssembler::NotYet() { compiler()->Fail(kStatusAssemblerContract, 0); }

void TovanProgramAssembler::Attach(MachineAssemblerDriver* record, int32_t value, Compiler* c) {
  MachineAssembler::Attach(record, value, c);
  TovanShaderInfo* shader = shader_;
  int32_t* stats = stats_;
  if (!shader) NotYet();
  // Clause temporaries count down from select 127: they must stay clear of
  // the GPR selects, with two selects kept apart.
  const TovanTarget& t = *target();
  if (t.gprCount <= 0 || t.clauseTemps < 0 || t.gprCount + t.clauseTemps + 2 > 128)
    compiler()->Fail(kStatusRegisterBudget, static_cast<uint32_t>(t.gprCount));
  AttachStreams(shader, stats);
  LayOutScratchBuffers();
  if (stats)
    for (int i = 0; i < kStatCount; ++i) stats[i] = 0;
}

void TovanProgramAssembler::BeginProgram() {
  ClearGroupState();
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
  fetchPending_ = false;
  fetchShaderCalled_ = false;
  miscVectorKnown_ = false;
  target()->clipMask = target()->cullMask = 0;
  // The program itself is the outermost construct, of the hardware kind.
  Arena* arena = compiler()->arenas[0];
  ArenaVectorInit(&constructKinds_, arena);
  ArenaVectorPush(&constructKinds_, 0);
  ArenaVectorInit(&loopBreaks_, arena);
  ArenaVectorInit(&openLoops_, arena);
  ArenaVectorInit(&ifRecords_, arena);
  constructStamps_ = HashMap{};
  ArenaVectorInit(&caseEntries_, arena);
  ArenaVectorInit(&caseExits_, arena);
  CFG* cfg = compiler()->cfg;
  if (cfg && (cfg->flags[0] & kCfgPackedInput)) NotYet();
  // A geometry shader that asks for it starts with a cut.
  if (cfg && (cfg->flags[0] & kCfgCutFirst)) {
    uint32_t w[2] = {};
    Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrCut)));
    Enc().Set(EncField::CfCond, w, 0);
    Enc().Set(EncField::CfBarrier, w, 1);
    PushCf(w);
  }
  // The facts describe this attempt's program, not an earlier one's.
  highestWritten_ = -1;
  indexCopyRegister_ = -1;
  addressChannels_ = 0;
  pendingAddress_ = 0;
  if (cfg) {
    for (uint32_t& n : cfg->outputFacts.aluGroupsBySize) n = 0;
    cfg->outputFacts.colourExportWord = -1;
  }
  // Inputs start as (0, 0, 0, 1) under option 127.
  if (cfg && cfg->entry && Option(sc::Option::InitVsInput)) {
    bool any = false;
    for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst)) {
      if (!IsLive(inst) || !inst->info || !(inst->info->FlagByte(18) & 0x40)) continue;
      const int32_t r = DestGpr(inst);
      if (r < 0) continue;
      for (uint32_t c = 0; c < 4; ++c) {
        uint32_t w[2] = {};
        Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(HwOpcode(IrOp::IrMovFloat)));
        Enc().Set(EncField::AluDstGpr, w, static_cast<uint32_t>(r));
        NoteWrittenRegister(static_cast<uint32_t>(r));
        Enc().Set(EncField::AluDstChan, w, c);
        Enc().Set(EncField::AluWriteMask, w, 1);
        Enc().Set(EncField::AluSrc0Sel, w, c == 3 ? kSelInline1 : kSelInline0);
        Enc().Set(EncField::AluSrc1Sel, w, kSelInline0);
        Enc().Set(EncField::AluLast, w, c == 3 ? 1 : 0);
        AppendAluWord(w, AluWordKind::Instruction);
      }
      any = true;
    }
    if (any) CloseClause();
  }
}

void TovanProgramAssembler::RecordDeclaredInput(const IRInst* load) {
  if (!shader_ || !shader_->declareInput || shader_->stageKind == kStagePixel || shader_->stageKind == kStageGeometry)
    return;
  const int32_t r = DestGpr(load);
  if (r < 0) return;
  uint8_t mask[4];
  for (uint32_t c = 0; c < 4; ++c) mask[c] = load->GetWriteMaskByte(c);
  shader_->declareInput(static_cast<int32_t>(load->OpWord(HwLimits::kLoadInputWord)), r, mask);
}

void TovanProgramAssembler::BeginBlock(Block* block) {
  if (const int32_t k = ConstructKind(); k != 0) SetLoopDepth(&block->instructions, k);
  EnterCaseBlock(block);
  if (block->IsAny()) {
    CloseClause();
    SetWholeQuad(true);
  }
  // Under the export-ordering workaround the block's first ring write
  // waits for its acknowledgement.
  if (shader_ && shader_->stageKind == 2 && Option(sc::Option::UavNonUavSyncBug216513Workaround2)) {
    for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
      if (!IsLive(inst) || inst->Opcode() != IrOp::IrExportRing) continue;
      inst->flags[1] |= kInstFirstExport;
      break;
    }
  }
  MachineAssembler::BeginBlock(block);
  if (block->IsAny()) {
    CloseClause();
    SetWholeQuad(false);
  }
  if (block->IsExit()) EmitProgramTail(false);
  LeaveCaseBlock(block);
}

void TovanProgramAssembler::TranslateBlock(DList* instructions, bool) { Translate(instructions); }

IRInst* TovanProgramAssembler::Next(IRInst* inst) const {
  DListNode* n = inst->next;
  if (!n || n == list_->End()) return nullptr;
  return static_cast<IRInst*>(n);
}

IRInst* TovanProgramAssembler::Previous(IRInst* inst) const {
  DListNode* p = inst->previous;
  const DList* list = list_ ? list_ : (inst->block ? &inst->block->instructions : nullptr);
  if (!p || !list || p == &list->head) return nullptr;
  return static_cast<IRInst*>(p);
}

bool TovanProgramAssembler::GroupStartsClause(IRInst* first, IRInst* end) {
  Compiler* c = compiler();
  bool memberStart = false;
  for (IRInst* m = Next(first); m && m != end; m = Next(m)) memberStart |= (m->flags[0] & kInstClauseStart) != 0;
  if (first->flags[0] & kInstClauseStart) return true;
  if ((HasProp(first, OpProp::IsAlu) || (first->flags[0] & kInstJoinsFetch)) && memberStart) return true;
  const ClauseKind open = OpenClauseKind();
  if (open == kClauseAlu) {
    // The slot count leaves out the NOP word of a trans-only member and the
    // fillers of empty slots; counting them keeps the clause within its 128 words.
    int32_t words = GroupSlotCount(first, c);
    for (IRInst* m = first; m && m != end; m = Next(m))
      if (IsLive(m) && OpcodeCapFlag(c, m->Opcode(), 0x10000)) ++words;
    if (Option(sc::Option::FillNopWithTrunc0)) words += kGroupSlots - 1;
    if (ClauseSlotCount() + words >= kAluClauseSlotLimit || clauseFlags_[2]) {
      first->flags[0] |= kInstClauseStart;
      for (IRInst* m = Next(first); m && m != end; m = Next(m)) m->flags[0] &= ~kInstClauseStart;
      return true;
    }
  }
  for (IRInst* m = first; m && m != end; m = Next(m)) {
    if (!IsLive(m) || !m->info) continue;
    if (OpcodeCapWord4(c, m->Opcode()) == kTranslationControl) return true;
    const ClauseKind need = ClauseKindOf(open, m);
    if (need == kClauseNone) continue;  // produces no clause word
    if (need != open) return true;
    const int32_t limit = target()->fetchClauseLimit;
    if ((open == kClauseTexture || open == kClauseTextureLds) &&
        GradientSetupSlots(m) + (IsSampleCA(m->info) ? 1 : 0) + (clauseInsts_ + 1) + 1 >= limit)
      return true;
    if ((open == kClauseVertex || open == kClauseOther) && (clauseInsts_ + 1) + 1 >= limit) return true;
  }
  return false;
}

bool TovanProgramAssembler::RunsUnderSoftwarePredicate(IRInst* first, IRInst* end) {
  Compiler* c = compiler();
  for (IRInst* m = first; m && m != end; m = Next(m))
    if (IsLive(m) && m->info && HasProp(m, OpProp::IsAlu) && !(m->flags[0] & (0x80000u | 0x2000000u)) &&
        ConstructKindOf(m) != 0 && OpcodeCapWord4(c, m->Opcode()) != kTranslationControl)
      return true;
  return false;
}

bool TovanProgramAssembler::GroupWritesMemory(IRInst* first, IRInst* end) {
  Compiler* c = compiler();
  for (IRInst* m = first; m && m != end; m = Next(m))
    if (IsLive(m) && m->info &&
        ((m->info->FlagByte(16) & 0x20) || (m->info->FlagByte(17) & 0x60) || m->Opcode() == IrOp::IrUavStore ||
         OpcodeCapWord4(c, m->Opcode()) == kTranslationControl))
      return true;
  return false;
}

int32_t TovanProgramAssembler::Translate(DList* instructions) {
  list_ = instructions;
  Compiler* c = compiler();
  int32_t result = 1;
  // Memory writes are not predicated: under a software construct they run
  // inside a push whose execute mask holds the level's lanes (its CF index).
  int32_t softwarePush = -1;
  IRInst* inst = instructions->IsEmpty() ? nullptr : static_cast<IRInst*>(instructions->First());
  ResetFloatModes();
  while (inst) {
    if (!IsLive(inst)) {
      inst = Next(inst);
      continue;
    }
    IRInst* first = inst;
    // With spilling, reads of the previous group's results that the spill
    // repairs marked become copies placed before the group: translate those first.
    if (Option(sc::Option::RegisterSpilling))
      if (int32_t copies = MaterializePreviousGroupReads(first, c); copies > 0) {
        while (copies-- > 0 && Previous(inst)) inst = Previous(inst);
        continue;
      }
    // end: the instruction after the group's last member.
    IRInst* last = first;
    while ((last->flags[0] & kInstGroupNext) && Next(last)) last = Next(last);
    IRInst* end = Next(last);
    if (c->chip && c->chip->IsRedundantMove(first, c->cfg) &&
        !(first->flags[0] & (kInstGroupNext | kInstKeepGroup | kInstClauseStart))) {
      if (driver) ++driver->statistics[0];
      inst = end;
      continue;
    }
    const bool startsClause = GroupStartsClause(first, end);
    if (startsClause) {
      for (SlotResult& r : previous_) r = SlotResult{};
      for (SlotResult& r : current_) r = SlotResult{};
      CloseClause();
    }
    if (ConstructKind() != kConstructHardware) {
      const bool writes = GroupWritesMemory(first, end);
      if (writes && softwarePush < 0) {
        softwarePush = PushSoftwareLevel(first);
      } else if (!writes && softwarePush >= 0 && (startsClause || OpenClauseKind() == kClauseNone)) {
        CloseClause();
        EmitPop(1);
        softwarePush = -1;
      }
    }
    if (OpenClauseKind() != kClauseAlu) {
      // Each ALU clause starts with the default modes.
      ResetFloatModes();
      // The predicate lives only within its clause: a clause whose first
      // group runs under a software construct restores it from the temporary.
      if (RunsUnderSoftwarePredicate(first, end)) {
        EmitAtOnce(GetTempMove());
        MarkRemovableHead();
      }
    }
    ClearGroupState();
    PlanModeWords(first, end);
    for (IRInst* m = first; m && m != end; m = Next(m)) {
      if (!IsLive(m) || !m->info) continue;
      // Each input of a vertex-type stage is recorded with the register its
      // load was placed in: an input read only by dead code has no load
      // left, so the registers do not follow the declaration order.
      if (m->Opcode() == IrOp::IrLoad && (m->info->FlagByte(18) & 0x40)) RecordDeclaredInput(m);
      // The first input of a vertex program calls the fetch shader once.
      if ((m->info->FlagByte(18) & 0x40) && !fetchShaderCalled_ && !target()->hasFetchShaderCall && shader_ &&
          shader_->stageKind == 0) {
        CloseClause();
        uint32_t w[2] = {};
        Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrFetchShaderCall)));
        Enc().Set(EncField::CfBarrier, w, 1);
        PushCf(w);
        // The call takes stack entries while it runs: only the maxima see them.
        AddStackDepth(target()->entriesPerPush);
        AddStackDepth(-target()->entriesPerPush);
        fetchShaderCalled_ = true;
      }
      // Constant definitions and the immediate buffer produce no words of their own.
      if (m->Opcode() == IrOp::IrImmedConstBuffer)
        CopyImmediateConstants(m);
      else if (IsConstDef(m))
        RecordLiteralDefinition(m);
      m->info->Dispatch(m, this, 0, c);
    }
    PlaceModeWords();
    FlushGroup();
    result = ((first->flags[0] & kInstClauseStart) ? 0x100 : 0) | ((first->flags[0] & kInstGroupNext) ? 0 : 1);
    inst = end;
  }
  if (softwarePush >= 0) {
    CloseClause();
    EmitPop(1);
  }
  list_ = nullptr;
  return result;
}

void TovanProgramAssembler::EndProgram() {
  if (OpenClauseKind() != kClauseNone) CloseClause();
  if (stats_) stats_[kStatCfWords] = static_cast<int32_t>(Cf().size());
  LayoutProgram(false);
  CFG* cfg = compiler()->cfg;
  if (shader_ && shader_->stageKind == 2) {
    target()->copyProgramCount = 0;
    aluClauseStart_[1] = 0;
    BuildCopyProgram();
    LayoutProgram(true);
  }
  // The clauses the program kept, for the stage output record.
  if (cfg && shader_) cfg->outputFacts.clauseCount = shader_->aluClauses + shader_->fetchClauses;
  if (cfg) cfg->outputFacts.highestWrittenRegister = highestWritten_;
  if (!stats_) return;
  stats_[1] = cfg ? cfg->HighestUsedRegister(0) + 1 : 0;
  stats_[2] = cfg ? cfg->HighestUsedRegister(2) + 1 : 0;
  stats_[0] = stats_[kStatCfWords] + stats_[kStatFetchWords] + stats_[kStatAluInstructions];
  stats_[3] = target()->gprCount;
}

}  // namespace orv::sc::vliw
