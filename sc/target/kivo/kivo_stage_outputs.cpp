// Geometry shaders whose output vertices each come from a thread of their
// own (CFG flag 20). The loop around the emits runs a fixed count, so that
// the unroller can lay its iterations out one after another; then every
// emit becomes the output copies of its vertex, the first unguarded and the
// others run only by the thread whose vertex number the emit stands for.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/structured_cfg.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindLoop = 44;
constexpr uint32_t kKindThreadPosition = 34;
constexpr uint32_t kWordCondition = 13;
constexpr uint32_t kConditionZero = 6;
constexpr uint32_t kSwizzleXXXX = 0;
constexpr uint32_t kSwizzleYYYY = 0x01010101;
// The guard's if: one output vertex per thread.
constexpr uint32_t kHeaderVertexGuard = 0x400;
constexpr int32_t kMaxEmits = static_cast<int32_t>(CFG::kEmitOutputCopyRecords);
// The thread vertex number emit i stands for (emit 0 is unguarded).
constexpr int32_t kVertexCodes[kMaxEmits] = {1, 2, 0, 3};

bool IsPlacedEmit(const IRInst* inst) {
  return PlacedInBlock(inst) && (inst->Opcode() == IrOp::IrEmit || inst->Opcode() == IrOp::IrEmitThenCut);
}

int32_t CountEmits(const Block* b) {
  int32_t n = 0;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += IsPlacedEmit(i);
  return n;
}

// The first loop (in block order) whose body holds placed emits, with their
// number; a loop without emits is stepped over with everything inside it.
LoopHeader* FirstLoopWithEmits(CFG* cfg, int32_t* emits) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!b->IsLoopHeader()) continue;
    auto* loop = static_cast<LoopHeader*>(b);
    int32_t n = 0;
    Block* x = b;
    for (; x && x != loop->footer; x = cfg->NextBlock(x)) n += CountEmits(x);
    // A footer outside the block list: no body to speak of.
    if (!x) return nullptr;
    if (n > 0) {
      *emits = n;
      return loop;
    }
    b = x;
  }
  return nullptr;
}

struct BreakEdit {
  Block* jump;
  IfHeader* header;
  bool onThen;
};

// The loop's own breaks, each with the if of the loop it sits in. False when
// one cannot be taken out and leave a well-formed graph: a break outside any
// if of the loop, one not alone on its path, or one whose if never falls
// through (its footer would lead nowhere).
bool CollectBreaks(CFG* cfg, LoopHeader* loop, std::vector<BreakEdit>* out) {
  std::vector<Block*> body;
  for (Block* x = loop; x && x != loop->footer; x = cfg->NextBlock(x)) body.push_back(x);
  std::sort(body.begin(), body.end());
  auto inBody = [&](const Block* x) { return std::binary_search(body.begin(), body.end(), x); };
  for (Block* x : body) {
    if (!x->IsBreak() || static_cast<BreakBlock*>(x)->target != loop) continue;
    if (x->NumPredecessors() != 1 || x->NumSuccessors() != 1) return false;
    bool onThen = false;
    IfHeader* h = EnclosingIfHeaderSide(cfg, x, &onThen);
    if (!h || h == static_cast<Block*>(loop) || !inBody(h) || !h->footer || !h->footer->HasSuccessors()) return false;
    out->push_back({x, h, onThen});
  }
  return true;
}

// The break's path now ends at its if's footer; the break leaves the graph.
void RemoveBreak(CFG* cfg, LoopHeader* loop, const BreakEdit& edit) {
  Block* k = edit.jump;
  Block* p = k->Predecessor(0);
  Block* footer = edit.header->footer;
  p->ReplaceSuccessor(k, footer);
  k->RemovePredecessor(p);
  if (edit.onThen) *ArenaVectorInsertAt(&footer->predecessors, 0) = reinterpret_cast<Slot>(p);
  else footer->AppendPredecessor(p);
  if (p->IsIfHeader()) {
    auto* ph = static_cast<IfHeader*>(p);
    if (ph->thenBlock == k) ph->thenBlock = footer;
    if (ph->elseBlock == k) ph->elseBlock = footer;
  }
  while (k->HasSuccessors()) RemoveEdge(k, k->Successor(0));
  ClearBlockInstructions(cfg, k);
  if (loop->breakList)
    while (ArenaVectorRemoveMatch(loop->breakList, reinterpret_cast<Slot>(k), CompareWordBytes)) {
    }
  k->Remove();
}

// The loop runs `count` times: its start instruction reads the literal, its
// breaks go. False, with nothing changed, when the loop has no start
// instruction of its own or a break that cannot go.
bool MakeCountedLoop(CFG* cfg, LoopHeader* loop, int32_t count) {
  Compiler* c = cfg->compiler;
  IRInst* old = loop->loopStart;
  if (!old || old->block != loop || !PlacedInBlock(old)) return false;
  std::vector<BreakEdit> breaks;
  if (!CollectBreaks(cfg, loop, &breaks)) return false;

  IRInst* start = NewIRInst(IrOp::IrLoopStart, c);
  start->ops[0].reg = nullptr;
  start->ops[0].number = 0;
  start->ops[0].kind = kKindLoop;
  SetSourceLiteralInt(start, cfg, 1, count, count, count, count);
  loop->InsertBefore(old, start);
  RemoveAndDelete(old);
  loop->loopStart = start;
  loop->isWhile = 0;
  loop->knownConstMode = 0;

  for (const BreakEdit& edit : breaks) RemoveBreak(cfg, loop, edit);
  // Every break went, however many the count named.
  loop->breakCount = std::max(0, loop->breakCount - std::max(1, static_cast<int32_t>(breaks.size())));
  cfg->InvalidateOrders();
  return true;
}

// The instruction joins its registers' definition and use lists.
void NoteOperands(IRInst* inst, Compiler* c) {
  if (VRegInfo* r = inst->ops[0].reg) r->AddDef(inst, c);
  for (int32_t k = 1; k <= inst->NumSources(); ++k) {
    const auto i = static_cast<uint32_t>(k);
    if (VRegInfo* r = inst->GetOperandReg(i)) r->AddUse(i, inst, c);
  }
}

// Detached copies of the record's placed instructions, inserted before
// `position` or appended to `block`.
void CopyRecord(CFG* cfg, const std::vector<IRInst*>& record, Block* block, IRInst* position) {
  Compiler* c = cfg->compiler;
  for (IRInst* inst : record) {
    if (!PlacedInBlock(inst)) continue;
    IRInst* copy = CloneDetached(*inst, c, false);
    copy->flags[0] &= ~kInstTracked;
    if (position) block->InsertBefore(position, copy);
    else block->Append(copy);
    NoteOperands(copy, c);
    if (cfg->IsTracked(inst)) {
      copy->flags[0] |= kInstTracked;
      cfg->TrackInstruction(copy);
    }
  }
}

// The instructions after `at` move, in order, to a new plain block placed
// after at's block; null when none follow.
Block* SplitAfter(CFG* cfg, IRInst* at) {
  Block* b = at->block;
  IRInst* first = b->NextInst(at);
  if (!first) return nullptr;
  Block* tail = NewBlock<Block>(cfg->compiler);
  tail->SetNestingLevel(b->nestingLevel);
  cfg->InsertBlockAfter(b, tail);
  for (IRInst* inst = first; inst;) {
    IRInst* next = b->NextInst(inst);
    const uint32_t placed = inst->flags[0] & kInstInBlock;
    const int32_t position = inst->ilPosition;
    inst->Unlink();
    tail->Append(inst);
    inst->flags[0] |= placed;
    inst->ilPosition = position;
    inst = next;
  }
  return tail;
}

// Emit i (i >= 1): its vertex's copies run in the thread whose vertex number
// is code[i]. The emit's block tests the number, an if follows it with the
// copies on its else-path, and its footer leads on where the block led.
bool GuardEmit(CFG* cfg, IRInst* emit, int32_t i) {
  Compiler* c = cfg->compiler;
  Block* b = emit->block;
  if (!b->IsSimple() || b->NumSuccessors() != 1) return false;
  Block* after = b->Successor(0);
  Block* tail = SplitAfter(cfg, emit);
  RemoveAndDelete(emit);

  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(b);
  IRInst* set = build.Create(IrOp::IrSetEInt);
  build.SetResult(set, t, kWriteX);
  build.SetSourceReg(set, 1, {VregFindOrCreate(c, kKindThreadPosition, 0, 0), kSwizzleYYYY});
  SetSourceLiteralInt(set, cfg, 2, kVertexCodes[i], kVertexCodes[i], kVertexCodes[i], kVertexCodes[i]);
  NoteOperands(set, c);

  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, kSwizzleXXXX});
  cmp->OpWord(kWordCondition) = kConditionZero;
  auto* header = NewBlock<IfHeader>(c, cmp, 0u, static_cast<Block*>(nullptr));
  NoteOperands(cmp, c);
  header->flags |= kHeaderVertexGuard;
  Block* copies = NewBlock<Block>(c);
  header->SetElseBlock(copies);
  AddEdge(header, copies);
  header->SetNestingLevel(b->nestingLevel);
  copies->SetNestingLevel(b->nestingLevel);
  IfFooter* footer = header->footer;
  cfg->InsertBlockAfter(b, header);
  cfg->InsertBlockAfter(header, header->thenBlock);
  cfg->InsertBlockAfter(header->thenBlock, copies);
  cfg->InsertBlockAfter(copies, footer);
  CopyRecord(cfg, cfg->emitOutputCopies[i], copies, nullptr);

  // b -> header; then, else -> footer; footer (-> tail) -> where b led, the
  // edges on both ends keeping their places.
  Block* last = tail ? static_cast<Block*>(tail) : footer;
  b->ReplaceSuccessor(after, header);
  header->AppendPredecessor(b);
  after->ReplacePredecessor(b, last);
  last->AppendSuccessor(after);
  AddEdge(header->thenBlock, footer);
  AddEdge(copies, footer);
  if (tail) AddEdge(footer, tail);
  cfg->InvalidateOrders();
  return true;
}

}  // namespace

void Kivo::LowerStageOutputs(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry) return;

  int32_t e = 0;
  if (LoopHeader* loop = FirstLoopWithEmits(cfg, &e)) {
    // More than four emits leave no whole iteration for four threads: such
    // a loop stays as it is rather than run no times.
    const int32_t count = kMaxEmits / e;
    if (count > 0 && MakeCountedLoop(cfg, loop, count)) {
      if (seams && seams->unrollLoop) seams->unrollLoop(cfg, loop);
      for (int32_t r = 1; r < count; ++r)
        for (int32_t j = 0; j < e; ++j) cfg->emitOutputCopies[r * e + j] = cfg->emitOutputCopies[j];
    }
  }

  std::vector<IRInst*> emits;
  for (Block* b = cfg->FirstBlock(); b && emits.size() < static_cast<size_t>(kMaxEmits); b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i && emits.size() < static_cast<size_t>(kMaxEmits); i = b->NextInst(i))
      if (IsPlacedEmit(i)) emits.push_back(i);
  for (size_t i = 0; i < emits.size(); ++i) {
    IRInst* emit = emits[i];
    if (i == 0) {
      CopyRecord(cfg, cfg->emitOutputCopies[0], emit->block, emit);
      RemoveAndDelete(emit);
    } else {
      // An emit in a header, footer or jump block keeps its place.
      GuardEmit(cfg, emit, static_cast<int32_t>(i));
    }
  }
}

}  // namespace orv::sc
