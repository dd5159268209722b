// Structured control flow: loops, ifs with their else parts, breaks and
// continues as CF words over the hardware predicate stack, with forward
// targets patched by CF index and the stack depth accounted per construct.
#include <algorithm>
#include <cstring>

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
constexpr uint32_t kKindPred = 57;  // PRED
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kWriteOnlyX = 0x01010100u;
constexpr uint32_t kWriteOnlyW = 0x00010101u;
constexpr uint32_t kSwizzleW = 0x03030303u;
constexpr uint32_t kInstClauseStart = 0x400;
constexpr uint32_t kFloatZero = 0;
constexpr uint32_t kFloatOne = 0x3f800000u;
// With this option an if whose footer follows its else part directly
// leaves its pop to the enclosing construct.
constexpr sc::Option kPopWithEnclosing = sc::Option::Unnamed101;
// Execute-mask values of an ALU word that leaves its loop.
constexpr uint32_t kExecMaskBreak = 1;
constexpr uint32_t kExecMaskContinue = 2;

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

bool IsSoftware(const Block* b) { return b && (b->flags & kBlockSoftware) != 0; }

// The if's else part emits code (as BeginElse decides): an inner footer that
// left its level to this if's pop would leave it set through that else part.
bool ElsePartRuns(const IfHeader* h) {
  Block* e = h->elseBlock;
  for (int guard = 0; e && e->IsMirror() && guard < 1 << 16; ++guard) e = e->Successor(0);
  return e && (HasCode(e) || e->Successor(0) != h->footer);
}

// A software footer's level is popped by the next footer's pop only when that
// footer's if is software and has no else part running in between.
bool PopJoinsFooter(const Block* next) {
  const IfHeader* h = next ? static_cast<const IfFooter*>(next)->header : nullptr;
  return IsSoftware(h) && !ElsePartRuns(h);
}

uint32_t FloatBits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

IRInst* NewLiteral(Compiler* c, uint32_t bits) {
  IrBuilder b(c);
  IRInst* k = b.Create(IrOp::IrLoadConst);
  k->SetFlag(0);
  k->ops[0].kind = kKindLiteral;
  for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(k, ch, kValueFloat, bits);
  return k;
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

void TovanProgramAssembler::DropCondition(Block* header, IRInst* condition, IRInst* predicate) {
  // A software predicate of two sources reads the condition, which reads
  // the set instruction before it: the predicate reads the set instead, so
  // the condition can go.
  if (predicate && predicate->NumSources() >= 2 && predicate->GetSourceInst(2) == condition) {
    IRInst* set = condition->GetSourceInst(1);
    if (!set) compiler()->Fail(kStatusAssemblerContract, 0);
    predicate->SetSource(2, set, true, compiler());
    predicate->GetOperand(2)->swizzle = 0;
  }
  if (condition && condition->block) condition->RemoveWithUses(compiler());
  static_cast<IfHeader*>(header)->condition = nullptr;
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

// ---- Software forms ----

IRInst* TovanProgramAssembler::TempOp(uint32_t opcode, bool predicate, bool readTemp, uint32_t first,
                                      uint32_t second) {
  Compiler* c = compiler();
  // The temporary is a register taken from the allocator: only when read or written.
  IRInst* temp = readTemp || !predicate ? GetTempInst() : nullptr;
  IRInst* p = NewIRInst(opcode, c);
  p->SetFlag(0);
  if (predicate) {
    p->ops[0].number = 0;
    p->ops[0].kind = kKindPred;
    p->ops[0].swizzle = kWriteOnlyX;
  } else {
    p->SetFlag(6);
    p->ops[0].number = temp->ops[0].number;
    p->ops[0].kind = 0;
    p->ops[0].swizzle = kWriteOnlyW;
  }
  const bool twoSources = opcode != IrOp::IrMovFloat && opcode != IrOp::IrPredSetInv;
  p->sourceCount = twoSources ? 2 : 1;
  IrBuilder b(c);
  if (readTemp)
    b.LinkSource(p, 1, temp, kSwizzleW);
  else
    b.LinkSource(p, 1, NewLiteral(c, first), kSwizzleW);
  if (twoSources) b.LinkSource(p, 2, NewLiteral(c, second), kSwizzleW);
  return p;
}

void TovanProgramAssembler::StartAluGroup() {
  if (OpenClauseKind() == kClauseAlu) return;
  // A new clause sees no previous group's results.
  CloseClause();
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
}

void TovanProgramAssembler::EmitAtOnce(IRInst* inst) {
  StartAluGroup();
  ClearGroupState();
  EmitAluInstruction(inst);
  FlushGroup();
  if (shader_) ++shader_->addedInstructions;
}

void TovanProgramAssembler::EmitWithExecuteMask(IRInst* inst, uint32_t value) {
  // An encoder without the field would drop the exit.
  if (!Enc().HasField(EncField::AluExecuteMaskOp)) compiler()->Fail(kStatusAssemblerContract, value);
  FlushGroup();
  StartAluGroup();
  ClearGroupState();
  EmitAluInstruction(inst);
  for (int32_t slot = 0; slot < kGroupSlots; ++slot)
    if ((slotMask_ >> slot) & 1u) {
      Enc().Set(EncField::AluExecuteMaskOp, Word(slot), value);
      break;
    }
  FlushGroup();
  CloseClause();
  if (shader_) ++shader_->addedInstructions;
}

void TovanProgramAssembler::PushConstructKind(int32_t kind) {
  ArenaVectorPush(&Stack(constructKinds_), static_cast<Slot>(kind));
}

void TovanProgramAssembler::PopConstructKind() {
  // The bottom entry is the program's: a footer that would take it has no construct.
  if (constructKinds_.size <= 1) compiler()->Fail(kStatusAssemblerContract, 0);
  ArenaVectorPop(&constructKinds_);
}

int32_t TovanProgramAssembler::PushSoftwareLevel(const IRInst* first) {
  // The lanes of the software level: its counter is 0 (3), or not 0 when an
  // else part ends the construct (2).
  const uint32_t op = ConstructKind() == kConstructSoftware ? IrOp::IrPredSetE : IrOp::IrPredSetNE;
  CloseClause();
  EmitAtOnce(TempOp(op, true, true, 0, kFloatZero));
  CloseClause();
  SetLastAluCfOpcode(kAluPushBefore);
  AddPushDepth(target()->entriesPerPush, first->block && first->block->nestingLevel > 0);
  return static_cast<int32_t>(Cf().size()) - 1;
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
    // A counted loop needs the hardware's counter: it has no software form.
    h->flags &= ~kBlockSoftware;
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
    h->flags |= kBlockSoftware;
  }
  ArenaVectorPush(&Stack(openLoops_), reinterpret_cast<Slot>(h));
  if (!(h->flags & kBlockSoftware)) {
    AddStackDepth(target()->entriesPerLoop);
    Translate(list);
    EmitLoopStart(LoopConstant(h), false, true, validPixel);
    return;
  }
  // The software form: the loop's predicate state is pushed into temp.w.
  const int32_t c = ConstructKind();
  IRInst* push = TempOp(IrOp::IrPredSetEPush, false, c != kConstructHardware, kFloatZero, kFloatZero);
  if (IRInst* last = LastLive(h)) last->flags[0] &= ~kInstGroupNext;
  h->Append(push);
  if (shader_) ++shader_->addedInstructions;
  Translate(list);
  CloseClause();
  ArenaVectorPush(&Stack(loopStarts_), Cf().size());
  PushConstructKind(kConstructSoftware);
  if (h->continueCount >= 1) {
    // Continues get a level of their own.
    PushConstructKind(kConstructSoftware);
    EmitAtOnce(TempOp(IrOp::IrPredSetEPush, false, true, kFloatZero, kFloatZero));
  }
}

void TovanProgramAssembler::EmitSoftwareLoopFooter(LoopHeader* h, DList* list) {
  if (h->continueCount > 0) {
    IRInst* pop = TempOp(IrOp::IrPredSetPop, false, true, 0, kFloatOne);
    pop->flags[0] |= kInstClauseStart;
    EmitAtOnce(pop);
    PopConstructKind();
  }
  SetLoopDepth(list, ConstructKind());
  Translate(list);
  CloseClause();
  ClearGroupState();
  // Back to the body while any pixel still runs the loop.
  EmitAtOnce(TempOp(IrOp::IrPredSetE, true, true, 0, kFloatZero));
  CloseClause();
  if (shader_) ++shader_->addedInstructions;
  SetLastAluCfOpcode(kAluPushBefore);
  AddPushDepth(target()->entriesPerPush, true);
  const int32_t skip = EmitCondJump(false, 0, true);
  SetCf(EncField::CfAddr, Cf().at(static_cast<uint32_t>(skip)), static_cast<uint32_t>(skip) + 2);
  SetCf(EncField::CfPopCnt, Cf().at(static_cast<uint32_t>(skip)), 1);
  const uint32_t bodyStart = PopLoopStart();
  const int32_t back = EmitCondJump(false, 0, true);
  SetCf(EncField::CfAddr, Cf().at(static_cast<uint32_t>(back)), bodyStart);
  Enc().Set(EncField::CfCond, Cf().at(static_cast<uint32_t>(back)), 1);
  SetCf(EncField::CfPopCnt, Cf().at(static_cast<uint32_t>(back)), 1);
  depth_ -= target()->entriesPerPush;
  pushEntries_ -= target()->entriesPerPush;
  PopConstructKind();
  if (ConstructKind() != kConstructHardware) {
    // Inside another software construct the enclosing level comes back.
    ClearGroupState();
    IRInst* pop = TempOp(IrOp::IrPredSetPop, false, true, 0, kFloatOne);
    pop->flags[0] |= kInstClauseStart;
    EmitAtOnce(pop);
  }
}

void TovanProgramAssembler::EmitLoopFooter(Block* block, DList* list, Compiler*) {
  auto* f = static_cast<LoopFooter*>(block);
  LoopHeader* h = f->header;
  if (!h || loopBreaks_.size == 0 || openLoops_.size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
  ArenaVectorPop(&openLoops_);
  if (h->flags & kBlockSoftware) {
    EmitSoftwareLoopFooter(h, list);
    return;
  }
  depth_ -= target()->entriesPerLoop;
  SetLoopDepth(list, ConstructKind());
  Translate(list);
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
  const int32_t op = Enc().Query(isContinue ? EncQuery::CfLoopContinue : EncQuery::CfLoopBreak);
  // An encoding without the word answers the NOP's number: the exit would vanish.
  if (op == Enc().Query(EncQuery::CfNop)) compiler()->Fail(kStatusAssemblerContract, isContinue ? 1 : 0);
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(op));
  Enc().Set(EncField::CfBarrier, w, 1);
  const uint32_t index = PushCf(w);
  ArenaVectorPush(reinterpret_cast<ArenaVector*>(loopBreaks_.data[loopBreaks_.size - 1]), index);
}

void TovanProgramAssembler::EmitPredicatedExit(Block* block, LoopHeader* h, bool isContinue) {
  if (h->flags & kBlockSoftware) {
    // Leaving a software loop is a level in temp.w: one per software if
    // left on the way, one for the loop, one more past its continue level.
    int32_t v = CountFlaggedIfs(block, h) + 1;
    if (!isContinue && h->continueCount >= 1) ++v;
    IRInst* level = TempOp(IrOp::IrMovFloat, false, false, FloatBits(static_cast<float>(v)), 0);
    level->flags[0] |= kInstClauseStart;
    if (IRInst* last = LastLive(block)) last->flags[0] &= ~kInstGroupNext;
    block->Append(level);
    if (shader_) ++shader_->addedInstructions;
    SetLoopDepth(&block->instructions, ConstructKind());
    Translate(&block->instructions);
    CloseClause();
    return;
  }
  const int32_t a = ConstructKind();
  // Under a software construct only the pixels still running it leave.
  IRInst* p = TempOp(a == kConstructSoftware ? IrOp::IrPredSetNE : IrOp::IrPredSetE, true, a != kConstructHardware,
                     kFloatOne, kFloatZero);
  if (!isContinue) {
    SetLoopDepth(&block->instructions, a);
    if (target()->execMaskBreak) {
      // The block's own code first: the exit word ends it.
      Translate(&block->instructions);
      EmitWithExecuteMask(p, kExecMaskBreak);
      return;
    }
    if (IRInst* last = LastLive(block)) last->flags[0] &= ~kInstGroupNext;
    block->Append(p);
    Translate(&block->instructions);
    FlushGroup();
    CloseClause();
    if (shader_) ++shader_->addedInstructions;
    SetLastAluCfOpcode(kAluBreak);
    return;
  }
  if (target()->execMaskBreak) {
    EmitWithExecuteMask(p, kExecMaskContinue);
    if (shader_) ++shader_->addedInstructions;
    return;
  }
  CloseClause();
  ClearGroupState();
  EmitAtOnce(p);
  CloseClause();
  SetLastAluCfOpcode(kAluContinue);
}

void TovanProgramAssembler::EmitBreakBlock(Block* block, DList* list, Compiler*) {
  CloseClause();
  LoopHeader* h = LoopOf(block);
  if (!h) compiler()->Fail(kStatusAssemblerContract, 0);
  if (!(h->flags & kBlockSoftware) && ConstructKind() == kConstructHardware && !target()->execMaskBreak) {
    SetLoopDepth(list, ConstructKind());
    Translate(list);
    CloseClause();
    EmitLoopExitWord(false);
    return;
  }
  EmitPredicatedExit(block, h, false);
}

void TovanProgramAssembler::EmitContinueBlock(Block* block, DList* list, Compiler*) {
  CloseClause();
  LoopHeader* h = LoopOf(block);
  if (!h || !h->footer) compiler()->Fail(kStatusAssemblerContract, 0);
  if (h->flags & kBlockSoftware) {
    EmitPredicatedExit(block, h, true);
    return;
  }
  // A continue runs the footer's code before it goes back.
  SetLoopDepth(list, ConstructKind());
  Translate(list);
  SetLoopDepth(&h->footer->instructions, ConstructKind());
  Translate(&h->footer->instructions);
  if (ConstructKind() == kConstructHardware && !target()->execMaskBreak) {
    CloseClause();
    EmitLoopExitWord(true);
    return;
  }
  EmitPredicatedExit(block, h, true);
}

bool TovanProgramAssembler::EmitConditionalBreak(Block* block, DList* list, int32_t isContinue, int32_t, uint32_t) {
  auto* h = static_cast<IfHeader*>(block);
  Block* x = h->thenBlock ? h->thenBlock->Successor(0) : nullptr;
  if (!x || !(x->IsBreak() || x->IsContinue())) compiler()->Fail(kStatusAssemblerContract, 0);
  LoopHeader* loop = LoopOf(x);
  if (!loop) compiler()->Fail(kStatusAssemblerContract, 0);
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
  const bool software = IsSoftware(h);
  if (Option(sc::Option::MinimizeCfInsts) && !IsStackNearlyFull() && !software && !IsSoftware(loop) &&
      (!isContinue || footerEmpty)) {
    // The inverse predicate leaves the loop for the pixels that take the branch.
    ConditionWord(c) = static_cast<uint32_t>(kInverseCompare[type]);
    IRInst* q = MakePredicate(c, h);
    if (target()->execMaskBreak) {
      Translate(&x->instructions);
      DropCondition(h, c);
      Translate(list);
      EmitWithExecuteMask(q, isContinue ? kExecMaskContinue : kExecMaskBreak);
      return true;
    }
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
  int32_t push = -1;
  if (software) {
    DropCondition(h, c, p);
    if (target()->execMaskBreak) {
      Translate(list);
      EmitWithExecuteMask(p, isContinue ? kExecMaskContinue : kExecMaskBreak);
    } else {
      if (!MoveToBlockHead(x, p)) {
        if (IRInst* last = LastLive(h)) last->flags[0] &= ~kInstGroupNext;
        p->flags[0] &= ~kInstGroupNext;
        h->Append(p);
        p->SetFlag(0);
      }
      if (shader_) ++shader_->addedInstructions;
      if (HasCode(h)) {
        Translate(list);
        CloseClause();
      }
    }
    if (shader_) ++shader_->addedInstructions;
    PushConstructKind(kConstructSoftware);
  } else {
    push = EmitPush(h->nestingLevel > 0);
    ReplaceCondition(h, c, p);
    Translate(list);
    FlushGroup();
    CloseClause();
  }
  emitExit();
  if (software) {
    PopConstructKind();
    CloseClause();
    EmitAtOnce(TempOp(IrOp::IrPredSetPop, false, true, 0, kFloatOne));
    return true;
  }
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
    h->flags |= kBlockSoftware;
  }
  IRInst* c = h->condition;
  if (!c) compiler()->Fail(kStatusAssemblerContract, 0);
  if (h->flags & kBlockSoftware) {
    // The predicate goes into temp.w, at the head of the then part when it can.
    IRInst* p = MakePredicate(c, h);
    DropCondition(h, c, p);
    p->flags[0] &= ~kInstGroupNext;
    if (!h->thenBlock || !MoveToBlockHead(h->thenBlock, p)) {
      if (IRInst* last = LastLive(h)) last->flags[0] &= ~kInstGroupNext;
      h->Append(p);
    }
    p->SetFlag(0);
    if (shader_) ++shader_->addedInstructions;
    if (HasCode(h)) {
      Translate(list);
      CloseClause();
    }
    PushConstructKind(kConstructSoftware);
    return;
  }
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
  if (h->flags & kBlockSoftware) {
    if (Option(kPopWithEnclosing) && e && e->Successor(0) == h->footer && ConstructDepth() == 2) {
      // The else part ends the construct: the enclosing pop serves both.
      constructKinds_.data[constructKinds_.size - 1] = static_cast<Slot>(kConstructSoftwareElseLast);
      return;
    }
    if (!e) compiler()->Fail(kStatusAssemblerContract, 0);
    IRInst* invert = TempOp(IrOp::IrPredSetInv, false, true, 0, 0);
    if (!MoveToBlockHead(e, invert)) {
      invert->flags[0] |= kInstClauseStart;
      e->Prepend(invert);
    }
    if (shader_) ++shader_->addedInstructions;
    return;
  }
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
  if (!f->header) compiler()->Fail(kStatusAssemblerContract, 0);
  if (f->header->flags & kBlockSoftware) {
    EmitSoftwareIfFooter(f, list);
    return;
  }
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

void TovanProgramAssembler::EmitSoftwareIfFooter(IfFooter* f, DList* list) {
  PopConstructKind();
  const int32_t t = ConstructKind();
  SetLoopDepth(list, t);
  const bool chain = Option(kPopWithEnclosing);
  Block* g = FindNextIfFooter(f);
  if (!chain || (t != kConstructHardware && !PopJoinsFooter(g))) {
    // One level per software footer that ends here with this one.
    int32_t k = 1;
    if (chain) {
      Block* outer = f;
      Block* n = FindNestedIfFooter(f);
      for (int32_t guard = 0; n && IsSoftware(static_cast<IfFooter*>(n)->header) && PopJoinsFooter(outer) &&
                              guard < (1 << 16);
           ++guard) {
        ++k;
        outer = n;
        n = FindNestedIfFooter(n);
      }
    }
    IRInst* pop = TempOp(IrOp::IrPredSetPop, false, true, 0, FloatBits(static_cast<float>(k)));
    pop->flags[0] |= kInstClauseStart;
    f->Prepend(pop);
    if (shader_) ++shader_->addedInstructions;
  }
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
  StartAluGroup();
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
