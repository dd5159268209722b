// Helpers of the structured block kinds: the predicate a branch sets, the
// construct-kind stamp of a block's instructions, moving an instruction to a
// block's head, and the footer searches of nested ifs.
#include <algorithm>

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/compile_request.h"
#include "sc/core/sc_interface.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/const_sources.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kBlockSoftware = 0x1000;
constexpr uint32_t kInstGroupNext = 0x4;
constexpr uint32_t kInstClauseStart = 0x400;
constexpr uint32_t kKindPred = 57;
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kWriteOnlyX = 0x01010100u;
constexpr uint32_t kWriteOnlyW = 0x00010101u;
constexpr uint32_t kSwizzleW = 0x03030303u;
constexpr uint32_t kSwizzleX = 0;

bool IsLiveCode(const IRInst* inst) {
  return inst->TestFlag(0) && inst->info && !inst->info->Has(OpProp::IsEntry) && !inst->info->Has(OpProp::IsExit);
}

// The predicate-setting opcodes keep select 0 whatever construct they are in.
constexpr bool SetsPredicate(uint32_t op) {
  return (op >= 43 && op <= 46) || (op >= 81 && op <= 88) || (op >= 205 && op <= 208) || (op >= 213 && op <= 216);
}

// Types whose sources swap (less-than forms read as greater-than).
constexpr bool SwapsSources(int32_t t) { return t == 4 || t == 5 || t == 12 || t == 13; }

// Copies operand `from` of `src` into operand `to` of `dst`: the link when
// there is one, else the register as it stands; swizzle and modifiers.
void CopyOperand(IRInst* dst, uint32_t to, const IRInst* src, uint32_t from, Compiler* c) {
  const IROperand* o = src->GetOperand(from);
  if (!o) return;
  if (IRInst* def = src->GetSourceInst(from)) {
    dst->SetSource(to, def, true, c);
    dst->GetOperand(to)->CopyModifiers(*o);
    return;
  }
  dst->SetSource(to, nullptr, true, c);
  if (IROperand* d = dst->GetOperand(to)) {
    d->number = o->number;
    d->kind = o->kind;
    d->CopyModifiers(*o);
  }
}

// Operand `i` of `inst` reads the constant `bits` in every channel.
void LinkConstant(IRInst* inst, uint32_t i, uint32_t bits, Compiler* c) {
  IrBuilder b(c);
  IRInst* k = b.Create(IrOp::IrLoadConst);
  k->SetFlag(0);
  k->ops[0].kind = kKindLiteral;
  for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(k, ch, kValueFloat, bits);
  // Declared in the entry like every other literal, so it stays in the graph.
  if (c->cfg && c->cfg->entry) c->cfg->entry->InsertDeclaration(k);
  b.LinkSource(inst, i, k, kIdentitySwizzle);
}

bool OnlyPhisOrMarkers(const Block* b) {
  for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p)) {
    if (!IsLiveCode(p)) continue;
    if (p->Opcode() == IrOp::IrPhi) continue;
    if (p->info && (p->info->FlagByte(17) & 0x18)) continue;
    return false;
  }
  return true;
}

bool IsEmpty(const Block* b) {
  for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p))
    if (IsLiveCode(p)) return false;
  return true;
}

// The if header recorded with a footer's linked block.
const IfHeader* HeaderOf(const Block* footer) {
  if (!footer || !footer->IsIfFooter()) return nullptr;
  return static_cast<const IfFooter*>(footer)->header;
}

}  // namespace

int32_t TovanProgramAssembler::ConstructKind() const {
  if (constructKinds_.size == 0) return 0;
  return static_cast<int32_t>(constructKinds_.data[constructKinds_.size - 1]);
}

IRInst* TovanProgramAssembler::MakePredicate(IRInst* compare, Block* block) {
  Compiler* c = compiler();
  const int32_t a = compare->NumSources();
  const auto type = static_cast<int32_t>(ConditionWord(compare));
  const PredicateOpcodes ops = PredicateOpcodesFor(type);
  const bool swap = SwapsSources(type);
  const uint32_t first = swap ? 2 : 1;
  const uint32_t second = swap ? 1 : 2;
  IrBuilder b(c);
  const bool software = (block->flags & kBlockSoftware) != 0;
  if (software && a != 1) {
    // The comparison goes to the temporary's x; the branch tests that.
    IRInst* temp = GetTempInst();
    IRInst* set = NewIRInst(ops.set, c);
    set->SetFlag(0);
    set->SetFlag(6);
    set->ops[0].number = temp->ops[0].number;
    set->ops[0].kind = 0;
    set->ops[0].swizzle = kWriteOnlyX;
    set->sourceCount = 2;
    CopyOperand(set, 1, compare, first, c);
    CopyOperand(set, 2, compare, second, c);
    if (compare->block) compare->block->InsertBefore(compare, set);
    for (uint32_t k = 1; k <= 2; ++k) compare->SetSource(k, nullptr, true, c);
    compare->SetSource(1, set, true, c);
    compare->GetOperand(1)->swizzle = kSwizzleX;
    compare->sourceCount = 1;
    ConditionWord(compare) = (ops.set == IrOp::IrSetEInt || ops.set == IrOp::IrSetNEInt) ? 7 : 1;
    IRInst* p = NewIRInst(ops.predicate, c);
    p->SetFlag(0);
    p->SetFlag(6);
    p->ops[0].number = temp->ops[0].number;
    p->ops[0].kind = 0;
    p->ops[0].swizzle = kWriteOnlyW;
    p->sourceCount = 2;
    if (ConstructKind() != 0)
      b.LinkSource(p, 1, temp, kSwizzleW);
    else
      LinkConstant(p, 1, 0, c);
    b.LinkSource(p, 2, compare, kSwizzleX);
    return p;
  }
  IRInst* e = NewIRInst(software ? ops.flagged : ops.plain, c);
  e->SetFlag(0);
  if (software) {
    IRInst* temp = GetTempInst();
    e->SetFlag(6);
    e->ops[0].number = temp->ops[0].number;
    e->ops[0].kind = 0;
    e->ops[0].swizzle = kWriteOnlyW;
    e->sourceCount = 2;
    if (ConstructKind() != 0)
      b.LinkSource(e, 1, temp, kSwizzleW);
    else
      LinkConstant(e, 1, 0, c);
    CopyOperand(e, 2, compare, 1, c);
    return e;
  }
  e->ops[0].number = 0;
  e->ops[0].kind = kKindPred;
  e->ops[0].swizzle = kWriteOnlyX;
  // Both sides are written: one source compares with 0.0, on the side the
  // type's swap puts it.
  e->sourceCount = 2;
  if (a == 1) {
    CopyOperand(e, swap ? 2 : 1, compare, 1, c);
    LinkConstant(e, swap ? 1 : 2, 0, c);
  } else {
    CopyOperand(e, 1, compare, first, c);
    CopyOperand(e, 2, compare, second, c);
  }
  return e;
}

void TovanProgramAssembler::SetLoopDepth(DList* list, int32_t value) {
  if (!list || list->IsEmpty()) return;
  for (DListNode* n = list->First(); n && n != list->End(); n = n->next) {
    auto* inst = static_cast<IRInst*>(n);
    if (!IsLiveCode(inst) || inst->Opcode() == IrOp::IrPhi) continue;
    const int32_t kind = SetsPredicate(inst->Opcode()) ? 0 : value;
    // Kind 0 is every instruction's default: only other stamps are kept.
    if (!constructStamps_.buckets) {
      if (kind == 0) continue;
      // The map grows only when one bucket outgrows the bucket count: sized
      // by the instructions made so far, its chains stay short.
      const int32_t made = compiler()->nextInstId / 4;
      constructStamps_.Init(compiler()->arenas[0], ComparePointers, WangHashPointer,
                            static_cast<uint32_t>(std::clamp(made, 64, 1 << 16)));
    }
    if (kind == 0 && constructStamps_.Lookup(reinterpret_cast<Slot>(inst)) == 0) continue;
    constructStamps_.Assign(reinterpret_cast<Slot>(inst), static_cast<Slot>(kind));
  }
}

int32_t TovanProgramAssembler::ConstructKindOf(const IRInst* inst) const {
  if (!constructStamps_.buckets) return 0;
  return static_cast<int32_t>(constructStamps_.Lookup(reinterpret_cast<Slot>(inst)));
}

bool TovanProgramAssembler::MoveToBlockHead(Block* block, IRInst* inst) {
  const int32_t n = inst->NumSources();
  for (int32_t k = 1; k <= n; ++k)
    if (const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(k)); def && WritesConstCacheReg(def))
      return false;
  // The first group after the leading entry/exit instructions.
  IRInst* g = block->FirstInst();
  while (g && g->info && (g->info->Has(OpProp::IsEntry) || g->info->Has(OpProp::IsExit))) g = block->NextInst(g);
  for (IRInst* m = g; m; m = block->NextInst(m)) {
    if (IsLiveCode(m) && m->info && (m->info->FlagByte(20) & 0x20)) return false;
    if (!(m->flags[0] & kInstGroupNext)) break;
  }
  for (IRInst* m = g; m; m = block->NextInst(m)) {
    if (IsLiveCode(m)) m->flags[0] &= ~kInstClauseStart;
    if (!(m->flags[0] & kInstGroupNext)) break;
  }
  inst->flags[0] &= ~kInstGroupNext;
  inst->flags[0] |= kInstClauseStart;
  block->Prepend(inst);
  return true;
}

int32_t TovanProgramAssembler::CountFlaggedIfs(Block* block, const Block* construct) {
  int32_t count = 0;
  const CFG* cfg = block->cfg;
  // Backwards in block order up to the construct; nested constructs are
  // stepped over from their footers to their headers.
  for (Block* b = block; b && b != construct;) {
    if (b->IsIfFooter() && static_cast<IfFooter*>(b)->header) {
      b = static_cast<IfFooter*>(b)->header;
    } else if (b->IsPostLoopFooter() && static_cast<PostLoopFooter*>(b)->header) {
      b = static_cast<PostLoopFooter*>(b)->header;
    } else if (b->IsIfHeader() && (b->flags & kBlockSoftware)) {
      ++count;
    }
    if (b == construct) break;
    DListNode* p = b->previous;
    if (!p || !cfg || p == &cfg->blocks.head) break;
    b = static_cast<Block*>(p);
  }
  return count;
}

Block* TovanProgramAssembler::FindNestedIfFooter(Block* footer) {
  const IfHeader* h = HeaderOf(footer);
  if (!h || footer->NumPredecessors() == 0 || footer->NumPredecessors() > 2) return nullptr;
  Block* p = footer->Predecessor(0);
  Block* q = nullptr;
  if (footer->NumPredecessors() == 2) {
    q = footer->Predecessor(1);
    if (!h->Dominates(p)) std::swap(p, q);
  }
  if (!p || !h->Dominates(p) || !IsEmpty(p)) return nullptr;
  Block* candidate = p->Predecessor(0);
  if (!candidate) return nullptr;
  if (!candidate->IsIfFooter()) {
    if (candidate != static_cast<const Block*>(h) || !q || !IsEmpty(q)) return nullptr;
    candidate = q->Predecessor(0);
    if (!candidate || !candidate->IsIfFooter()) return nullptr;
  }
  return OnlyPhisOrMarkers(candidate) ? candidate : nullptr;
}

Block* TovanProgramAssembler::FindNextIfFooter(Block* block) {
  if (!OnlyPhisOrMarkers(block)) return nullptr;
  Block* s = block->Successor(0);
  if (!s || !s->IsSimple() || !IsEmpty(s)) return nullptr;
  Block* f = s->Successor(0);
  const IfHeader* h = HeaderOf(f);
  if (!h) return nullptr;
  if (h->Dominates(block)) return f;
  if (IsEmpty(h) && h->Successor(0) == f) return f;
  return nullptr;
}

namespace {

constexpr uint32_t kKindKcacheRead = 73;     // kc
constexpr uint32_t kKindKcacheReadTwo = 74;  // kc_al
constexpr uint32_t kKindKcacheWindow = 75;   // CK

// Compare class of a branch condition's type (0: not recorded).
uint32_t CompareClassOfType(uint32_t type) {
  switch (type) {
    case 8:
    case 9:
      return 1;
    case 10:
    case 13:
    case 14:
    case 17:
      return 3;
    case 11:
    case 12:
    case 15:
    case 16:
      return 2;
    default:
      return 0;
  }
}

// Compare class of an integer compare feeding the condition.
uint32_t CompareClassOfIntCompare(uint32_t op) {
  if (op == IrOp::IrSetGTInt || op == IrOp::IrSetGTUint) return 3;
  if (op == IrOp::IrSetGEInt || op == IrOp::IrSetGEUint) return 2;
  return 1;
}

}  // namespace

void TovanProgramAssembler::RecordBranchConstantUse(Block* header) {
  Compiler* c = compiler();
  auto* h = static_cast<IfHeader*>(header);
  IRInst* compare = h ? h->condition : nullptr;
  if (!compare || !compare->info || !c->outputRecord) return;
  uint32_t cls = 0;
  IRInst* source = compare->GetSourceInst(1);
  const uint32_t sourceOp = source ? source->Opcode() : 0;
  if ((compare->info->FlagByte(17) & 0x1) && sourceOp >= IrOp::IrSetEInt && sourceOp <= IrOp::IrSetNEInt) {
    // A test of an integer compare's result: that compare's operands count.
    compare = source;
    cls = CompareClassOfIntCompare(sourceOp);
  } else if (compare->info->FlagByte(17) & 0x4) {
    cls = CompareClassOfType(ConditionWord(compare));
  }
  if (cls == 0 || compare->NumSources() < 2) return;
  for (uint32_t k = 1; k <= 2; ++k) {
    const uint32_t other = 3 - k;
    LiteralFloat4 values(0.0f, 0.0f, 0.0f, 0.0f);
    if (!GetSourceConstComponents(compare, k, nullptr, false, &values, false)) continue;
    IRInst* read = compare->GetSourceInst(other);
    if (!read || (ResultKind(read) != kKindKcacheRead && ResultKind(read) != kKindKcacheReadTwo)) continue;
    const int32_t channel = ReplicatedSelector(compare->GetOperandSwizzle(other));
    IRInst* window = read->GetSourceInst(1);
    if (channel < 0 || channel > 3 || !window || window->Opcode() != IrOp::IrMemInit ||
        ResultKind(window) != kKindKcacheWindow)
      continue;
    SCHandle::AddUsageEntry(window->OpWord(kWordConstBuffer), GetOperandRegInfoWord(read, 0),
                            static_cast<uint32_t>(channel), cls, c->outputRecord);
    return;
  }
}

}  // namespace orv::sc::vliw
