/*
 * Lifts work out of loops, and certain kills out of if arms, in one walk down the dominator tree.
 * In a simple block nested in a loop, MayHoist judges an instruction by itself and TryHoist by
 * where its sources live, then appends it to a simple block of lesser depth above the loop. A kill
 * whose constant operands make it fire every time is instead given the condition of the if around
 * it and put before that if. Dominators are visited before the blocks below them and instructions
 * in order, so a reader can follow a source hoisted earlier in the same walk.
 */
#include "sc/opt/scc/loop_invariants.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_properties.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

constexpr int32_t kMaxHoistedSources = 6;
constexpr uint32_t kKillResultKind = 36;
constexpr uint32_t kFlagNoHoist = 3;

struct KillCode {
  // Row of the negated condition; the links are mutual, as with 2 and 5.
  uint32_t inverse;
  uint32_t kill;  // 0: the code has no kill
};
// By compare condition code.
constexpr std::array<KillCode, 18> kKillCodes = {{
    {1, IrOp::IrKillEFloat},   {0, IrOp::IrKillNEFloat}, {5, IrOp::IrKillGTFloat}, {4, IrOp::IrKillGEFloat},
    {3, 0},                    {2, 0},                   {7, IrOp::IrKillEInt},    {6, IrOp::IrKillNEInt},
    {9, IrOp::IrKillEInt},     {8, IrOp::IrKillNEInt},   {13, IrOp::IrKillGTInt},  {12, IrOp::IrKillGEInt},
    {11, 0},                   {10, 0},                  {17, IrOp::IrKillGTUint}, {16, IrOp::IrKillGEUint},
    {15, 0},                   {14, 0},
}};

bool Has(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }
bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }
int32_t LoopDepth(const Block* b) { return b->nestingLevel; }

Block* HeaderOfFooter(Block* b) {
  if (b->IsIfFooter()) return static_cast<IfFooter*>(b)->header;
  if (b->IsLoopFooter()) return static_cast<LoopFooter*>(b)->header;
  if (b->IsPostLoopFooter()) return static_cast<PostLoopFooter*>(b)->header;
  if (b->IsJumpTableFooter()) return static_cast<JumpTableFooter*>(b)->header;
  return nullptr;
}

// The loop whose body holds b: back along first predecessors, stepping
// over whole constructs. A loop left behind through its exit is a sibling,
// not an enclosing loop: the walk goes on before it.
LoopHeader* InnermostLoop(Block* b, uint32_t steps) {
  Block* cur = b;
  for (uint32_t n = 0; cur && n < steps; ++n) {
    Block* p = cur->NumPredecessors() ? cur->Predecessor(0) : nullptr;
    if (!p) return nullptr;
    if (Block* h = HeaderOfFooter(p)) {
      if (h->IsLoopHeader() && !p->IsPostLoopFooter()) return static_cast<LoopHeader*>(h);
      // For a block after an if inside loop L, the first predecessor is the if's footer; cur jumps
      // to the if's header, whose own predecessor L is then the answer.
      cur = h;
      continue;
    }
    if (p->IsLoopHeader()) return static_cast<LoopHeader*>(p);
    cur = p;
  }
  return nullptr;
}

// Memory accesses keep their order against stores and each other.
constexpr OpProp kMemoryProps[] = {OpProp::IsMemoryAccess, OpProp::IsScratchOrCbLoad, OpProp::IsScratchFetch,
                                   OpProp::IsScratchStore, OpProp::IsDsLoad,         OpProp::IsDsStore,
                                   OpProp::IsUavLoad,      OpProp::IsUavStore,       OpProp::IsLds,
                                   OpProp::IsGds,          OpProp::IsFenceOrTimer,   OpProp::IsRbufLoad};

// Broader than its name: writes and tracked instructions count too, so MayHoist keeps them in
// place and no kill is moved ahead of them.
bool ReadsMemory(const IRInst* i) {
  if (HasMemoryDependency(i) || WritesMemory(i) || IsMemoryKindResult(i) || (i->flags[0] & kInstTracked)) return true;
  for (OpProp p : kMemoryProps)
    if (Has(i, p)) return true;
  return false;
}

bool MayHoist(const IRInst* i) {
  if (!HasPlainRegisterResult(i) || i->sourceCount < 1 || i->sourceCount > kMaxHoistedSources) return false;
  const uint32_t op = i->Opcode();
  if (op == IrOp::IrPhi || op == IrOp::IrCalleeDef || WritesIndexReg(i) || i->TestFlag(kFlagNoHoist)) return false;
  if (!Has(i, OpProp::IsLoopStart))
    for (int32_t k = 1; k <= i->sourceCount; ++k)
      if (GetSourceKindClass(i, static_cast<uint32_t>(k)) == 1) return false;
  if (Has(i, OpProp::IsMove) && IsConstDef(i->GetSourceInst(1))) return false;
  if (op == IrOp::IrCbLoad && IsConstDef(i->GetSourceInst(2))) return false;
  return !ReadsMemory(i);
}

// A moved instruction stays live and keeps its source position.
void MoveToEnd(IRInst* inst, Block* target) {
  const auto position = inst->ilPosition;
  inst->Unlink();
  target->Append(inst);
  inst->ilPosition = position;
  inst->flags[0] |= kInstInBlock;
}

bool ReadByPhiOf(const Block* b, const IRInst* inst) {
  if (!b) return false;
  for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p)) {
    if (p->Opcode() != IrOp::IrPhi) continue;
    for (int32_t k = 1; k <= p->sourceCount; ++k)
      if (p->GetSourceInst(static_cast<uint32_t>(k)) == inst) return true;
  }
  return false;
}

bool TryHoist(IRInst* inst, Block* b, LoopHeader* loop, uint32_t steps) {
  std::vector<Block*> sourceBlocks;
  // Least depth over b and the source blocks. If it equals b's own depth, no source lives further
  // out and nothing is tried.
  int32_t least = LoopDepth(b);
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(k));
    if (!s) continue;
    Block* sb = s->block;
    // A source in a block the loop header dominates is defined in the loop or after it, so its
    // value does not exist above the header.
    if (!sb || sb->subroutineEntry != b->subroutineEntry || loop->Dominates(sb)) return false;
    least = std::min(least, LoopDepth(sb));
    sourceBlocks.push_back(sb);
  }
  if (least == LoopDepth(b)) return false;
  std::vector<LoopHeader*> passed{loop};
  Block* target = nullptr;
  Block* lastSimple = loop->idom;
  uint32_t n = 0;
  for (Block* x = loop->idom; x && n < steps; x = x->idom, ++n) {
    // The walk meets the nearest source block first, and inst must not rise above it. With b at
    // depth 2 and sources at depths 0 and 1, the depth-1 block ends the climb. If that block is
    // not simple, the last simple block passed below it serves, given a lesser depth than b's.
    if (std::find(sourceBlocks.begin(), sourceBlocks.end(), x) != sourceBlocks.end()) {
      Block* t = x->IsSimple() ? x : lastSimple;
      if (t && t->IsSimple() && LoopDepth(t) < LoopDepth(b)) target = t;
      break;
    }
    // No source block has been met yet and x is no deeper than the shallowest source, so the climb
    // ends at the first simple block that qualifies.
    if (LoopDepth(x) <= least && x->IsSimple()) {
      target = x;
      break;
    }
    if (x->IsLoopHeader()) passed.push_back(static_cast<LoopHeader*>(x));
    if (x->IsSimple()) lastSimple = x;
    if (x->idom == x) break;
  }
  if (!target || target == b) return false;
  // A phi that reads inst in the header or post-loop footer of any loop passed, outer ones
  // included, keeps it in place.
  for (LoopHeader* h : passed)
    if (ReadByPhiOf(h, inst) || ReadByPhiOf(h->postFooter, inst)) return false;
  MoveToEnd(inst, target);
  return true;
}

bool BlocksKillPath(const IRInst* i) {
  return ReadsMemory(i) || Has(i, OpProp::IsExport) || Has(i, OpProp::IsExportRing) || Has(i, OpProp::IsKill) ||
         i->Opcode() == IrOp::IrCalleeDef;
}

// Reads the component named by the operand's first used selector, or component 0 without one. The
// flag is only ever cleared, so one flag collects failures over several calls.
uint32_t ReadConstant(const IRInst* inst, uint32_t i, bool* ok) {
  const IRInst* d = inst->GetSourceInst(i);
  const int32_t sel = FirstUsedSelector(inst->GetOperandSwizzle(i));
  const uint32_t c = sel < 0 ? 0u : static_cast<uint32_t>(sel);
  if (!HasConstComponent(d, c)) {
    *ok = false;
    return 0;
  }
  return GetConstComponent(d, c);
}

bool AlwaysFires(const IRInst* i) {
  if (!Has(i, OpProp::IsKill) || ResultKind(i) != kKillResultKind) return false;
  const uint32_t op = i->Opcode();
  if (op != IrOp::IrKillEInt && op != IrOp::IrKillNEInt) return false;
  // The constants are compared as stored, with no modifier applied, so operands with modifiers are
  // refused. Past this test, 0 and 0 fire IrKillEInt, and 0 and 1 fire IrKillNEInt.
  if (i->HasOperandModifier(1) || i->HasOperandModifier(2)) return false;
  bool ok = true;
  const uint32_t a = ReadConstant(i, 1, &ok);
  const uint32_t b = ReadConstant(i, 2, &ok);
  return ok && (op == IrOp::IrKillEInt ? a == b : a != b);
}

// The if whose arm's straight path holds the kill, with the side; null
// when the kill could be skipped on some path through the arm.
IfHeader* ArmOf(IRInst* kill, bool* thenSide, uint32_t steps) {
  // With arm blocks X then Y and the kill in Y, this covers the part of Y before the kill; the
  // loop below checks all of X before it reaches the header.
  for (IRInst* i = kill->block->FirstInst(); i && i != kill; i = kill->block->NextInst(i))
    if (BlocksKillPath(i)) return nullptr;
  Block* cur = kill->block;
  for (uint32_t n = 0; n < steps; ++n) {
    // One way in and one way out at each block means that entering the arm leads to the kill.
    if (!cur->IsSimple() || cur->NumPredecessors() != 1 || cur->NumSuccessors() != 1) return nullptr;
    Block* p = cur->Predecessor(0);
    if (!p) return nullptr;
    if (p->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(p);
      if (cur != h->thenBlock && cur != h->elseBlock) return nullptr;
      *thenSide = cur == h->thenBlock;
      return h;
    }
    cur = p;
    for (IRInst* i = cur->FirstInst(); i; i = cur->NextInst(i))
      if (BlocksKillPath(i)) return nullptr;
  }
  return nullptr;
}

bool TryHoistKill(CFG* cfg, IRInst* kill, uint32_t steps) {
  bool thenSide = false;
  IfHeader* h = ArmOf(kill, &thenSide, steps);
  if (!h || h->NumPredecessors() != 1) return false;
  Block* before = h->Predecessor(0);
  IRInst* cond = h->condition;
  if (!before || !before->IsSimple() || !cond || !Has(cond, OpProp::IsCmp1D)) return false;
  uint32_t code = CompareConditionCode(cond);
  if (code >= kKillCodes.size()) return false;
  // On the else side the kill must fire when the compare fails. Code 5 turns into 2 and gets
  // IrKillGTFloat; code 2 turns into 5, which has no kill, so that kill stays where it is.
  if (!thenSide) code = kKillCodes[code].inverse;
  const uint32_t killOp = kKillCodes[code].kill;
  if (!killOp) return false;
  // The compare's value must exist where the kill goes.
  IRInst* x = cond->GetSourceInst(1);
  if (x && (!x->block || !x->block->Dominates(before))) return false;
  Compiler* c = cfg->compiler;
  kill->UnlinkOperand(1, c);
  kill->UnlinkOperand(2, c);
  kill->ChangeOpcode(killOp, c);
  kill->CopyOperand(1, *cond, 1, c);
  // Cleared so that the link to x is made by LinkOperandTo and not by the plain copy.
  kill->GetOperand(1)->source = nullptr;
  kill->LinkOperandTo(1, x, cfg);
  // The kill tests x against zero; 0.0f has all bits clear, so the same literal suits the integer
  // kills.
  SetSourceLiteralFloat(kill, cfg, 2, 0.0f, 0.0f, 0.0f, 0.0f);
  MoveToEnd(kill, before);
  return true;
}

}  // namespace

int32_t HoistLoopInvariants(CFG* cfg) {
  if (!cfg || !cfg->entry || !cfg->LinkedMode()) return 0;
  // Walks up the graph are bounded by its size: a malformed tree or
  // predecessor chain ends them.
  const uint32_t steps = 2 * cfg->NumBlocks() + 2;
  int32_t hoisted = 0;
  std::vector<Block*> stack{cfg->entry};
  std::vector<const Block*> seen;
  uint32_t visits = 0;
  while (!stack.empty() && visits++ < steps) {
    Block* b = stack.back();
    stack.pop_back();
    LoopHeader* loop = LoopDepth(b) > 0 && b->IsSimple() ? InnermostLoop(b, steps) : nullptr;
    for (IRInst* i = b->FirstInst(); i;) {
      IRInst* next = b->NextInst(i);
      if (Live(i)) {
        if (AlwaysFires(i)) {
          hoisted += TryHoistKill(cfg, i, steps) ? 1 : 0;
        } else if (loop && MayHoist(i) && TryHoist(i, b, loop, steps)) {
          ++hoisted;
        }
      }
      i = next;
    }
    // Pushed in reverse so that the first child is popped first. Once a = x + y has left the loop,
    // b = a * z in a block further down finds its source outside and can follow.
    for (uint32_t k = b->NumDomChildren(); k-- > 0;) stack.push_back(b->DomChild(k));
  }
  return hoisted;
}

}  // namespace orv::sc
