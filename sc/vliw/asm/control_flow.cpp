// Structured control flow: loops, ifs with their else parts, breaks and
// continues as CF words over the hardware predicate stack, with forward
// targets patched by CF index and the stack depth accounted per construct.
#include <algorithm>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kBlockSkipJump = 0x400;
constexpr uint32_t kBlockSoftware = 0x1000;
constexpr uint32_t kBlockNoValidPixel = 0x8000;
constexpr uint32_t kInstNoValidPixel = 0x1000;
constexpr uint32_t kInstGroupNext = 0x4;
constexpr int32_t kStatusLoopNesting = 6;
constexpr int32_t kStatusIfNesting = 14;
constexpr int32_t kLoopCountLimit = 31;
constexpr uint32_t kKindBool = 3;  // B

// ALU clause opcodes of the CF words this file rewrites.
constexpr uint32_t kAluPlain = 8;
constexpr uint32_t kAluPushBefore = 9;
constexpr uint32_t kAluPopAfter = 10;
constexpr uint32_t kAluPop2After = 11;
constexpr uint32_t kAluContinue = 13;
constexpr uint32_t kAluBreak = 14;
constexpr uint32_t kAluElseAfter = 15;

// Compare types 0-13 and their inverses (equal/not equal, greater/less-equal,
// greater-equal/less, float then integer).
constexpr int32_t kInverseCompare[14] = {1, 0, 5, 4, 3, 2, 7, 6, 9, 8, 13, 12, 11, 10};

bool IsLiveCode(const IRInst* inst) {
  return inst->TestFlag(0) && inst->info && !inst->info->Has(OpProp::IsEntry) && !inst->info->Has(OpProp::IsExit);
}

IRInst* LastLive(Block* b) {
  IRInst* last = nullptr;
  for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p))
    if (IsLiveCode(p)) last = p;
  return last;
}

bool HasCode(const Block* b) {
  for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p))
    if (IsLiveCode(p)) return true;
  return false;
}

LoopHeader* LoopOf(Block* block) {
  auto* x = static_cast<BreakOrContinueBlock*>(block);
  if (x->target && x->target->IsLoopHeader()) return static_cast<LoopHeader*>(x->target);
  return nullptr;
}

}  // namespace

// ---- State ----

ArenaVector& TovanProgramAssembler::Stack(ArenaVector& v) {
  if (v.arena == nullptr) ArenaVectorInit(&v, compiler()->arenas[0]);
  return v;
}

TovanProgramAssembler::IfRecord* TovanProgramAssembler::TopIf() {
  // A footer or else part without its header is a broken block structure.
  if (ifRecords_.size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  return reinterpret_cast<IfRecord*>(ifRecords_.data[ifRecords_.size - 1]);
}

int32_t TovanProgramAssembler::StackElementsInUse() const {
  const int32_t per = std::max(target()->stackEntriesPerElement, 1);
  return (baseDepth_ + depth_ + per - 1) / per;
}

bool TovanProgramAssembler::ValidPixelJumps(const Block* header) const {
  return shader_ && shader_->stageKind == 1 && Option(sc::Option::ValidPixelMode) &&
         !(header->flags & kBlockNoValidPixel);
}

int32_t TovanProgramAssembler::LoopConstant(const Block* header) {
  const auto* h = static_cast<const LoopHeader*>(header);
  const IRInst* start = h->loopStart;
  if (!start) compiler()->Fail(kStatusAssemblerContract, 0);
  // The loop constant's register: the allocated one of its definition.
  if (const IRInst* def = start->GetSourceInst(1)) return compiler()->cfg->AllocatedRegister(def);
  return start->GetOperandNum(1);
}

void TovanProgramAssembler::SetLastAluCfOpcode(uint32_t op) {
  CodeStream& C = Cf();
  if (C.empty() || !IsAluForm(C.at(C.size() - 1))) compiler()->Fail(kStatusAssemblerContract, op);
  Enc().Set(EncField::AluCfInst, C.at(C.size() - 1), op);
}

// The clause that ends with a predicate set pushes before it runs.
void TovanProgramAssembler::ConvertLastClause(uint32_t op) {
  SetLastAluCfOpcode(op);
  if (shader_) ++shader_->clauseMerges;
}

void TovanProgramAssembler::ReplaceCondition(Block* header, IRInst* condition, IRInst* predicate) {
  // Unlinked, not freed: other records of the construct may still name it.
  if (condition && condition->block) condition->RemoveWithUses(compiler());
  static_cast<IfHeader*>(header)->condition = nullptr;
  // The predicate is a group of its own at the end of the header.
  if (IRInst* last = LastLive(header)) last->flags[0] &= ~kInstGroupNext;
  predicate->flags[0] &= ~kInstGroupNext;
  header->Append(predicate);
  predicate->SetFlag(0);
  if (shader_) ++shader_->addedInstructions;
}

// ---- Loops ----

void TovanProgramAssembler::EmitLoopHeader(Block* block, DList* list, Compiler*) {
  auto* h = static_cast<LoopHeader*>(block);
  const bool validPixel = shader_ && shader_->stageKind == 1 && Option(sc::Option::ValidPixelMode) &&
                          !(h->loopStart && (h->loopStart->flags[0] & kInstNoValidPixel));
  ArenaVector* breaks = ArenaVectorNew(compiler()->arenas[0]);
  ArenaVectorPush(&Stack(loopBreaks_), reinterpret_cast<Slot>(breaks));
  SetLoopDepth(list, ConstructKind());
  const int32_t n = StackElementsInUse();
  const int32_t s = target()->stackElements;
  if (!h->isWhile) {
    if ((s > 0 && n >= s - 1) || (!h->repeat && n > kLoopCountLimit))
      compiler()->Fail(kStatusLoopNesting, static_cast<uint32_t>(n));
    AddStackDepth(target()->entriesPerLoop);
    Translate(list);
    EmitLoopStart(LoopConstant(h), h->repeat != 0, false, validPixel);
    ArenaVectorPush(&Stack(openLoops_), reinterpret_cast<Slot>(h));
    return;
  }
  if (s > 0 && n >= s - 2) {
    if (n >= s - 1) compiler()->Fail(kStatusLoopNesting, static_cast<uint32_t>(n));
    // The software form keeps the loop's predicate in a register.
    NotYet();
  }
  AddStackDepth(target()->entriesPerLoop);
  Translate(list);
  EmitLoopStart(LoopConstant(h), false, true, validPixel);
  ArenaVectorPush(&Stack(openLoops_), reinterpret_cast<Slot>(h));
}

void TovanProgramAssembler::EmitLoopFooter(Block* block, DList* list, Compiler*) {
  auto* f = static_cast<LoopFooter*>(block);
  LoopHeader* h = f->header;
  if (!h || (h->flags & kBlockSoftware) || loopBreaks_.size == 0) NotYet();
  depth_ -= target()->entriesPerLoop;
  SetLoopDepth(list, ConstructKind());
  Translate(list);
  if (openLoops_.size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  ArenaVectorPop(&openLoops_);
  const uint32_t bodyStart = PopLoopStart();
  CloseClause();
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(12)));
  SetCf(EncField::CfConst, w, static_cast<uint32_t>(LoopConstant(h)));
  Enc().Set(EncField::CfBarrier, w, 1);
  SetCf(EncField::CfAddr, w, bodyStart);
  // Breaks and continues of the loop name its LOOP_END.
  auto* breaks = reinterpret_cast<ArenaVector*>(loopBreaks_.data[loopBreaks_.size - 1]);
  while (breaks->size != 0) {
    const auto v = static_cast<uint32_t>(ArenaVectorPop(breaks));
    SetCf(EncField::CfAddr, Cf().at(v), Cf().size());
  }
  PushCf(w);
  // The loop start skips past the LOOP_END when no pixel enters the loop.
  if (bodyStart == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  PatchToHere(bodyStart - 1);
}

void TovanProgramAssembler::EmitPostLoopFooter(Block*, DList* list, Compiler*) {
  SetLoopDepth(list, ConstructKind());
  Translate(list);
  if (loopBreaks_.size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  ArenaVectorPop(&loopBreaks_);
}

bool TovanProgramAssembler::InsideIndexedLoop(const IRInst* index) const {
  // Only a counted loop with an index sets it, and a nested loop's start
  // word sets (or leaves undefined) the index of its own.
  if (openLoops_.size == 0 || !index->block || !index->block->IsLoopHeader()) return false;
  const auto* h = reinterpret_cast<const LoopHeader*>(openLoops_.data[openLoops_.size - 1]);
  return h == index->block && !h->isWhile && !h->repeat && !(h->flags & kBlockSoftware);
}

// LOOP_BREAK or LOOP_CONTINUE: its address becomes the loop's LOOP_END.
void TovanProgramAssembler::EmitLoopExitWord(bool isContinue) {
  if (loopBreaks_.size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w,
            static_cast<uint32_t>(Enc().Query(isContinue ? EncQuery::CfLoopContinue : EncQuery::CfLoopBreak)));
  Enc().Set(EncField::CfBarrier, w, 1);
  const uint32_t index = PushCf(w);
  ArenaVectorPush(reinterpret_cast<ArenaVector*>(loopBreaks_.data[loopBreaks_.size - 1]), index);
}

void TovanProgramAssembler::EmitBreakBlock(Block* block, DList* list, Compiler*) {
  CloseClause();
  LoopHeader* h = LoopOf(block);
  // The software forms and the execute-mask break are not built.
  if (!h || (h->flags & kBlockSoftware) || ConstructKind() != 0 || target()->execMaskBreak) NotYet();
  Translate(list);
  CloseClause();
  EmitLoopExitWord(false);
}

void TovanProgramAssembler::EmitContinueBlock(Block* block, DList* list, Compiler*) {
  CloseClause();
  LoopHeader* h = LoopOf(block);
  if (!h || !h->footer || (h->flags & kBlockSoftware) || ConstructKind() != 0 || target()->execMaskBreak) NotYet();
  // A continue runs the footer's code before it goes back.
  Translate(list);
  SetLoopDepth(&h->footer->instructions, ConstructKind());
  Translate(&h->footer->instructions);
  CloseClause();
  EmitLoopExitWord(true);
}

bool TovanProgramAssembler::EmitConditionalBreak(Block* block, DList* list, int32_t isContinue, int32_t, uint32_t) {
  auto* h = static_cast<IfHeader*>(block);
  Block* x = h->thenBlock ? h->thenBlock->Successor(0) : nullptr;
  if (!x || !(x->IsBreak() || x->IsContinue())) compiler()->Fail(kStatusAssemblerContract, 0);
  LoopHeader* loop = LoopOf(x);
  if ((h->flags & kBlockSoftware) || !loop || (loop->flags & kBlockSoftware) || ConstructKind() != 0 ||
      target()->execMaskBreak)
    NotYet();
  IRInst* c = h->condition;
  if (!c) compiler()->Fail(kStatusAssemblerContract, 0);
  auto emitExit = [&] {
    if (isContinue)
      EmitContinueBlock(x, &x->instructions, compiler());
    else
      EmitBreakBlock(x, &x->instructions, compiler());
  };
  // Both sides the same value under compare type 0: always true, no predicate.
  const bool constant = c->NumSources() == 2 && ConditionWord(c) == 0 && c->GetSourceInst(1) &&
                        c->GetSourceInst(1) == c->GetSourceInst(2) &&
                        c->GetOperandSwizzle(1) == c->GetOperandSwizzle(2) &&
                        c->GetOperandNeg(1) == c->GetOperandNeg(2) && c->GetOperandAbs(1) == c->GetOperandAbs(2);
  if (constant) {
    SetLoopDepth(list, ConstructKind());
    CloseClause();
    emitExit();
    return true;
  }
  const auto type = static_cast<int32_t>(ConditionWord(c));
  if (type < 0 || type > 13) PredicateOpcodesFor(type);  // fails the compile
  if (c->flags[0] & kInstNoValidPixel) h->flags |= kBlockNoValidPixel;
  SetLoopDepth(list, ConstructKind());
  CloseClause();
  const bool footerEmpty = !loop->footer || !HasCode(loop->footer);
  if (Option(sc::Option::MinimizeCfInsts) && !IsStackNearlyFull() && (!isContinue || footerEmpty)) {
    // The clause ending with the inverse predicate leaves the loop for the
    // pixels that take the branch.
    ConditionWord(c) = static_cast<uint32_t>(kInverseCompare[type]);
    IRInst* q = MakePredicate(c, h);
    Translate(&x->instructions);
    CloseClause();
    ReplaceCondition(h, c, q);
    Translate(list);
    FlushGroup();
    CloseClause();
    ConvertLastClause(isContinue ? kAluContinue : kAluBreak);
    return true;
  }
  IRInst* p = MakePredicate(c, h);
  const int32_t push = EmitPush(h->nestingLevel > 0);
  ReplaceCondition(h, c, p);
  Translate(list);
  FlushGroup();
  CloseClause();
  emitExit();
  EmitPop(1);
  PatchToHere(static_cast<uint32_t>(push));
  return true;
}

// ---- Ifs ----

void TovanProgramAssembler::EmitIfHeader(Block* block, DList* list, Compiler*) {
  auto* h = static_cast<IfHeader*>(block);
  RecordBranchConstantUse(h);
  CloseClause();
  SetLoopDepth(list, ConstructKind());
  const int32_t n = StackElementsInUse();
  const int32_t s = target()->stackElements;
  if (s > 0 && n >= s - 2) {
    if (n >= s - 1) compiler()->Fail(kStatusIfNesting, static_cast<uint32_t>(n));
    // The software form keeps the if's predicate in a register.
    NotYet();
  }
  IRInst* c = h->condition;
  if (!c) compiler()->Fail(kStatusAssemblerContract, 0);
  const bool noValidPixel = (c->flags[0] & kInstNoValidPixel) != 0;
  IRInst* p = MakePredicate(c, h);
  if (noValidPixel) h->flags |= kBlockNoValidPixel;
  ReplaceCondition(h, c, p);
  auto* record = ArenaMake<IfRecord>(compiler()->arenas[0]);
  const bool separatePush = !Option(sc::Option::MinimizeCfInsts) || IsStackNearlyFull() ||
                            (Option(sc::Option::BranchInNestedLoopsBug281276Workaround) && h->nestingLevel > 1);
  if (separatePush) record->push = EmitPush(h->nestingLevel > 0);
  ArenaVectorPush(&Stack(ifRecords_), reinterpret_cast<Slot>(record));
  Translate(list);
  CloseClause();
  if (!separatePush) {
    ConvertLastClause(kAluPushBefore);
    AddPushDepth(target()->entriesPerPush, h->nestingLevel > 0);
  }
  if (h->flags & kBlockSkipJump) {
    record->branch = EmitCondJump(false, 0, true);
    if (ValidPixelJumps(h)) Enc().Set(EncField::CfValidPixelMode, Cf().at(static_cast<uint32_t>(record->branch)), 1);
  }
}

void TovanProgramAssembler::BeginElse(Block* header, uint32_t, Compiler*) {
  auto* h = static_cast<IfHeader*>(header);
  // An else part that holds nothing and goes straight to the footer emits nothing.
  Block* e = h->elseBlock;
  for (int guard = 0; e && e->IsMirror() && guard < 1 << 16; ++guard) e = e->Successor(0);
  if (e && !HasCode(e) && e->Successor(0) == h->footer) return;
  if (h->IsStatic()) {
    CloseClause();
    IRInst* c = h->condition;
    const int32_t constant = c ? LoopConstantOfStatic(c) : 0;
    const int32_t j = EmitCondJump(c && ConditionWord(c) == 1, constant, false);
    ArenaVector* branches = driver ? driver->pendingBranches : nullptr;
    if (!branches || branches->size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
    PatchToHere(static_cast<uint32_t>(ArenaVectorPop(branches)));
    ArenaVectorPush(branches, static_cast<Slot>(j));
    return;
  }
  if (h->flags & kBlockSoftware) NotYet();
  CloseClause();
  IfRecord* r = TopIf();
  if (r->branch >= 0) PatchToHere(static_cast<uint32_t>(r->branch));
  uint32_t pending = 0;
  PendingTargets(&pending);
  CodeStream& C = Cf();
  if (Option(sc::Option::MinimizeCfInsts) && !IsStackNearlyFull() && pending == 0 && !C.empty() &&
      IsAluForm(C.at(C.size() - 1)) && Enc().Get(EncField::AluCfInst, C.at(C.size() - 1)) == kAluPlain) {
    ConvertLastClause(kAluElseAfter);
    return;
  }
  r->branch = EmitElse();
  if (ValidPixelJumps(h)) Enc().Set(EncField::CfValidPixelMode, Cf().at(static_cast<uint32_t>(r->branch)), 1);
}

void TovanProgramAssembler::EmitIfFooter(Block* block, DList* list, Compiler*) {
  auto* f = static_cast<IfFooter*>(block);
  if (!f->header || (f->header->flags & kBlockSoftware)) NotYet();
  CloseClause();
  IfRecord* r = TopIf();
  ArenaVectorPop(&ifRecords_);
  if (r->branch >= 0) PatchToHere(static_cast<uint32_t>(r->branch));
  CodeStream& C = Cf();
  const TovanLowLevelAssem& enc = Enc();
  uint32_t* w = C.empty() ? nullptr : C.at(C.size() - 1);
  bool aluMerge = false;
  bool popMerge = false;
  if (w && IsAluForm(w)) {
    const uint32_t op = enc.Get(EncField::AluCfInst, w);
    aluMerge = Option(sc::Option::MinimizeCfInsts) && (op == kAluPlain || op == kAluPopAfter) && !ClauseBlocksMerge(w);
  } else if (w) {
    popMerge = Option(sc::Option::MergePops) && IsNormalOp(w, enc.Query(EncQuery::CfPop)) &&
               static_cast<int32_t>(enc.Get(EncField::CfPopCnt, w)) < MaxPopCount(w);
  }
  uint32_t pendingCount = 0;
  const uint32_t* pending = PendingTargets(&pendingCount);
  // Jumps aimed past the pop must take it themselves.
  for (uint32_t i = 0; i < pendingCount && (aluMerge || popMerge); ++i) {
    const uint32_t* t = C.at(pending[i]);
    if (static_cast<int32_t>(enc.Get(EncField::CfPopCnt, t)) >= MaxPopCount(t)) aluMerge = popMerge = false;
  }
  if (aluMerge || popMerge) {
    depth_ -= target()->entriesPerPush;
    pushEntries_ -= target()->entriesPerPush;
    for (uint32_t i = 0; i < pendingCount; ++i) {
      uint32_t* t = C.at(pending[i]);
      enc.Set(EncField::CfPopCnt, t, enc.Get(EncField::CfPopCnt, t) + 1);
    }
    if (popMerge) {
      enc.Set(EncField::CfPopCnt, w, enc.Get(EncField::CfPopCnt, w) + 1);
      if (driver) ++driver->statistics[1];
    } else {
      const uint32_t op = enc.Get(EncField::AluCfInst, w);
      enc.Set(EncField::AluCfInst, w, op == kAluPlain ? kAluPopAfter : kAluPop2After);
      if (shader_) ++shader_->clauseMerges;
    }
  } else {
    EmitPop(1);
  }
  if (r->push >= 0) PatchToHere(static_cast<uint32_t>(r->push));
  SetLoopDepth(list, ConstructKind());
  Translate(list);
}

// ---- Static ifs: a jump on a boolean constant ----

int32_t TovanProgramAssembler::LoopConstantOfStatic(const IRInst* condition) {
  // A jump can only test a boolean constant: any other value would be read
  // as the number of an unrelated constant.
  const IRInst* def = condition->GetSourceInst(1);
  const IROperand* op = condition->GetOperand(1);
  const uint32_t kind = def ? ResultKind(def) : op ? op->kind : kRegKindUnset;
  if (kind != kKindBool) compiler()->Fail(kStatusAssemblerContract, kind);
  if (def) return compiler()->cfg->AllocatedRegister(def);
  return condition->GetOperandNum(1);
}

void TovanProgramAssembler::EmitIfHeaderStatic(Block* block, DList* list, Compiler*) {
  auto* h = static_cast<IfHeader*>(block);
  IRInst* c = h->condition;
  if (!c || !driver || !driver->pendingBranches) compiler()->Fail(kStatusAssemblerContract, 0);
  SetLoopDepth(list, ConstructKind());
  Translate(list);
  const int32_t j = EmitCondJump(ConditionWord(c) != 1, LoopConstantOfStatic(c), false);
  ArenaVectorPush(driver->pendingBranches, static_cast<Slot>(j));
}

void TovanProgramAssembler::EmitIfFooterStatic() {
  CloseClause();
  ArenaVector* branches = driver ? driver->pendingBranches : nullptr;
  if (!branches || branches->size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  PatchToHere(static_cast<uint32_t>(ArenaVectorPop(branches)));
}

// ---- Predicate clauses ----

int32_t TovanProgramAssembler::EmitBreakPredicate(int32_t kind) {
  IRInst* temp = GetTempInst();
  IRInst* p = NewIRInst(kind == 3 ? IrOp::IrPredSetE : IrOp::IrPredSetNE, compiler());
  p->SetFlag(0);
  p->ops[0].number = 0;
  p->ops[0].kind = 57;
  p->ops[0].swizzle = 0x01010100u;
  p->sourceCount = 2;
  IrBuilder b(compiler());
  b.LinkSource(p, 1, temp, 0x03030303u);
  IRInst* zero = b.Create(IrOp::IrLoadConst);
  zero->SetFlag(0);
  zero->ops[0].kind = 13;
  for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(zero, ch, kValueFloat, 0);
  b.LinkSource(p, 2, zero, kIdentitySwizzle);
  CloseClause();
  ClearGroupState();
  EmitAluInstruction(p);
  FlushGroup();
  CloseClause();
  SetLastAluCfOpcode(kAluPushBefore);
  if (shader_) ++shader_->addedInstructions;
  AddPushDepth(target()->entriesPerPush, true);
  return EmitPop(1);
}

}  // namespace orv::sc::vliw
