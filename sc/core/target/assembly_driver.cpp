// The assembly driver: walks the CFG's blocks through the chip's machine
// assembler, then checks what only the whole program can tell.
#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

namespace {

inline constexpr int32_t kStatusAssemblyFailed = 4;
inline constexpr int32_t kStatusNestingTooDeep = 6;
inline constexpr int32_t kStatusAssemblerContract = 13;

// Gives the record's assembler and vectors back however the run ends.
struct DriverRecordScope {
  MachineAssemblerDriver& record;
  ~DriverRecordScope() {
    if (record.assembler) {
      record.assembler->~MachineAssembler();
      ArenaDelete(record.assembler);
    }
    for (ArenaVector* v : {record.list3, record.list2, record.pendingBranches}) {
      if (!v) continue;
      ArenaFreeLast(v->arena, v->data);
      ArenaDelete(v);
    }
  }
};

// The else block of the if header that is b's first predecessor, if b is one.
IfHeader* HeaderOfElse(Block* b) {
  if (!b->HasPredecessors()) return nullptr;
  Block* first = b->Predecessor(0);
  if (!first || !first->IsIfHeader()) return nullptr;
  auto* header = static_cast<IfHeader*>(first);
  return header->elseBlock == b ? header : nullptr;
}

}  // namespace

void MachineAssembler::BeginBlock(Block* block) { block->Accept(driver); }

void MachineAssembler::EmitIfHeaderStatic(Block* block, DList* list, Compiler* c) {
  IRInst* condition = block && block->IsIfHeader() ? static_cast<IfHeader*>(block)->condition : nullptr;
  // Without its branch or the list its footer pops, the if cannot be closed.
  if (!condition || !driver || !driver->pendingBranches || !c->cfg) c->Fail(kStatusAssemblerContract, 0);
  const IRInst* def = condition->GetSourceInst(1);
  const int32_t reg = def ? c->cfg->AllocatedRegister(def) : condition->GetOperandNum(1);
  TranslateBlock(list, (block->flags & kBlockAssemblerFlag) != 0);
  const int32_t handle = EmitCondJump(ConditionWord(condition) != 1, reg, false);
  ArenaVectorPush(driver->pendingBranches, static_cast<Slot>(handle));
}

void CFG::AddAssemblerStatistics(const MachineAssemblerDriver* record) {
  for (int i = 0; i < 7; ++i) assemblyTotals[i] += record->statistics[i];
  if (record->assembler) record->assembler->SpareA();
}

void FailWhenNestedTooDeep(CFG* cfg) {
  Compiler* c = cfg->compiler;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->nestingLevel > c->chip->maxNestingDepth) c->Fail(kStatusNestingTooDeep, 0);
}

namespace {

// The driver record both block walks hand their assembler: its lists in
// `arena`, the chip's assembler created and attached.
MachineAssembler* OpenDriverRecord(MachineAssemblerDriver& record, Compiler* c, Arena* arena, CFG* cfg,
                                   int32_t value) {
  record.compiler = c;
  record.pendingBranches = ArenaVectorNew(arena);
  record.list2 = ArenaVectorNew(arena);
  record.list3 = ArenaVectorNew(arena);
  record.cfg = cfg;
  record.assembler = c->chip->CreateMachineAssembler(c);
  if (!record.assembler) c->Fail(kStatusInternal, 0);
  record.assembler->Attach(&record, value, c);
  return record.assembler;
}

}  // namespace

void AssembleProgram(CFG* cfg, int32_t* sizeDwords, int32_t value, AfterAssemblyCheck* check) {
  Compiler* c = cfg->compiler;
  Arena* arena = c->arenas[1];
  MachineAssemblerDriver record;
  DriverRecordScope scope{record};
  MachineAssembler* assembler = OpenDriverRecord(record, c, arena, cfg, value);

  assembler->BeginProgram();
  // Every block goes out, the exit block included.
  for (Block* b = cfg->FirstBlock(); b;) {
    if (b->IsIfHeader()) {
      auto* header = static_cast<IfHeader*>(b);
      int32_t isContinue = 0;
      if (header->footer && header->IsConditionalBreakOrContinue(&isContinue) &&
          assembler->EmitConditionalBreak(header, &header->instructions, isContinue, 0, header->data)) {
        b = cfg->NextBlock(header->footer);
        continue;
      }
    }
    if (IfHeader* header = HeaderOfElse(b)) assembler->BeginElse(header, header->data, c);
    assembler->BeginBlock(b);
    b = cfg->NextBlock(b);
  }
  assembler->EndProgram();
  cfg->AddAssemblerStatistics(&record);

  FailWhenNestedTooDeep(cfg);
  if (assembler->HasAssemblyFailed()) c->Fail(kStatusAssemblyFailed, 0);
  if (c->chip->GetWavefrontSize(c) != 1 && check && check->AsksAnotherAttempt(c, cfg)) c->Fail(kStatusRetry, 0);
  assembler->FinishCode(sizeDwords, c);
}

void TranslateProgram(CFG* cfg) {
  Compiler* c = cfg->compiler;
  Arena* arena = c->arenas[2];
  MachineAssemblerDriver record;
  DriverRecordScope scope{record};
  MachineAssembler* assembler = OpenDriverRecord(record, c, arena, cfg, 0);
  assembler->BeginProgram();
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) assembler->BeginBlock(b);
  assembler->EndProgram();
  cfg->AddAssemblerStatistics(&record);
}

}  // namespace orv::sc
