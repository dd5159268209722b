/*
 * Builds, clones and queries the blocks that stand for loops, ifs, jump tables, calls and similar
 * constructs, and hands them to the assembler. Loop and if builders create their closing blocks
 * along with the header, and the two sides find each other through plain pointers. A loop's count,
 * start and step live in a constant register read by its start instruction, so the loop queries go
 * through that constant's definition first. Clones copy only part of their source, and several
 * links stay null until they are set again. Lists and new blocks come from the compiler's storage,
 * so nothing here frees them.
 */
#include "sc/core/cfg/block_kinds.h"

#include <bit>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindLoop = 44;
constexpr uint32_t kKindInt = 4;
constexpr uint32_t kKindInternalInt = 14;
constexpr uint32_t kKindSmi = 64;
constexpr uint32_t kSwizzleAllX = 0;

// The loop start: result the loop register (number 0, no object), source 1 `reg`.
IRInst* MakeLoopStart(uint32_t opcode, VRegInfo* reg, uint32_t swizzle, Compiler* c) {
  IRInst* start = NewIRInst(opcode, c);
  start->ops[0].reg = nullptr;
  start->ops[0].number = 0;
  start->ops[0].kind = kKindLoop;
  start->ops[1].reg = reg;
  start->ops[1].number = reg->number;
  start->ops[1].kind = reg->kind;
  start->ops[1].swizzle = swizzle;
  return start;
}

// The first definition of a constant register (its IrLoadConst).
IRInst* FirstDef(const VRegInfo* reg) {
  if (!reg) return nullptr;
  // A register keeps its definitions either in a hash table or in a plain vector. The table is
  // checked first, and an empty vector gives null just as a null register does.
  if (reg->defs.table) return reg->FirstLiveDefHashed();
  return reg->defs.vector && reg->defs.vector->size ? reinterpret_cast<IRInst*>(reg->defs.vector->data[0]) : nullptr;
}

// An internal integer constant whose channel x holds `value`.
VRegInfo* InternalIntConst(int32_t number, int32_t value, Compiler* c) {
  VRegInfo* reg = VregFindOrCreate(c, kKindInternalInt, number, 0);
  // Only channel x is written, so readers must use a swizzle that takes x. If the register has no
  // definition yet, it is returned with no value stored.
  if (IRInst* def = FirstDef(reg)) SetConstComponent(def, 0, 3, static_cast<uint32_t>(value));
  return reg;
}

// T must be the block's exact class, because it fixes both the storage size and the copy
// constructor. That is why IfHeaderStatic overrides Clone again: the inherited one would produce a
// plain IfHeader.
template <class T>
Block* CloneOf(const T& source) {
  return new (BlockStorage(source.compiler, sizeof(T))) T(BlockCopy{}, source);
}

// Declarations without sources that stay in arrival order at the top.
bool IsLeadingDeclaration(const IRInst* inst) {
  switch (inst->Opcode()) {
    case IrOp::IrLoadConst:
    case IrOp::IrLoadInterp:
    case IrOp::IrLoad:
    case IrOp::IrMemInit:
    case IrOp::IrUndefined:
      // The opcode alone is not enough: an IrLoad that has a source depends on an earlier value
      // and must not move up among the declarations.
      return inst->NumSources() <= 0;
    default:
      return false;
  }
}

// Only the two markers.
bool IsEmptyBlock(const Block* b) { return b->FirstInst() == nullptr; }

// The next block on a single path from `b`; null where the branch ends at `b`.
Block* PathStep(Block* b) {
  // Breaks and continues may have successors, but those lie outside the branch, so the walk stops
  // at them. Nested loops and ifs are stepped over whole by jumping from the header to its closing
  // block.
  if (!b->HasSuccessors() || b->IsBreak() || b->IsContinue()) return nullptr;
  if (b->IsLoopHeader()) return static_cast<LoopHeader*>(b)->postFooter;
  if (b->IsIfHeader()) return static_cast<IfHeader*>(b)->footer;
  return b->Successor(0);
}

// Follows single paths from `b` to the end of a branch. A path that comes
// back to itself is a damaged structure: the compile fails instead of looping.
Block* PathEnd(Block* b) {
  // `slow` advances on every second step, so on a path without a cycle it stays behind `b`. With A
  // -> B -> A, `b` visits B, A, B while `slow` goes A, B, B, and they meet on the third step. The
  // loop does not exit by itself after Fail, so it relies on Fail not returning.
  Block* slow = b;
  bool moveSlow = false;
  while (Block* next = PathStep(b)) {
    b = next;
    if (moveSlow) slow = PathStep(slow);
    moveSlow = !moveSlow;
    if (b == slow) b->compiler->Fail(kStatusInternal, 0);
  }
  return b;
}

// The assembler operation that emits one structured kind.
using KindEmit = void (MachineAssembler::*)(Block*, DList*, Compiler*);

void EmitKind(Block* b, MachineAssemblerDriver* driver, KindEmit emit) {
  (driver->assembler->*emit)(b, &b->instructions, b->compiler);
}

}  // namespace

// ---- assembly: each structured kind through its own operation ----

void LoopHeader::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitLoopHeader); }
void LoopFooter::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitLoopFooter); }
void PostLoopFooter::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitPostLoopFooter); }
void IfHeader::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitIfHeader); }
void IfHeaderStatic::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitIfHeaderStatic); }
void IfFooter::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitIfFooter); }
void JumpTableHeader::Accept(MachineAssemblerDriver* d) {
  EmitKind(this, d, &MachineAssembler::EmitJumpTableHeader);
}
void JumpTableFooter::Accept(MachineAssemblerDriver* d) {
  EmitKind(this, d, &MachineAssembler::EmitJumpTableFooter);
}
void BreakBlock::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitBreakBlock); }
void ContinueBlock::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitContinueBlock); }
void SyncBarrierBlock::Accept(MachineAssemblerDriver* d) {
  EmitKind(this, d, &MachineAssembler::EmitSyncBarrierBlock);
}
void CallBlock::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitCallBlock); }
void SubrEntryBlock::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitSubrEntryBlock); }
void SubrExitBlock::Accept(MachineAssemblerDriver* d) { EmitKind(this, d, &MachineAssembler::EmitSubrExitBlock); }

// A static footer closes its if, then its instructions go out like a plain block's.
void IfFooterStatic::Accept(MachineAssemblerDriver* d) {
  d->assembler->EmitIfFooterStatic();
  Block::Accept(d);
}

// The cursor is the last leading declaration. Leading ones go after it and advance it, so they
// keep arrival order; others go after it without advancing it, so they end up in reverse.
// Inserting leading A, other X, leading B, other Y gives A, B, Y, X.
void EntryBlock::InsertDeclaration(IRInst* inst) {
  // The cursor may have been removed, or moved to another block by a pass
  // that merges blocks: then the declarations go after the leading ones
  // still at the front of this block.
  const bool stale = cursor != entryMarker &&
                     (!cursor || cursor->block != this || !cursor->previous || cursor->previous->next != cursor);
  if (stale) {
    // With no leading declaration at the front, the cursor stays on the entry marker and the new
    // instruction becomes the first one.
    cursor = entryMarker;
    for (DListNode* n = entryMarker->next; n && n != exitMarker && IsLeadingDeclaration(static_cast<IRInst*>(n));
         n = n->next)
      cursor = static_cast<IRInst*>(n);
  }
  // This links only the list node, so the owning block has to be set by hand. The staleness test
  // above depends on that field.
  inst->DListNode::InsertAfter(cursor);
  inst->block = this;
  if (IsLeadingDeclaration(inst)) cursor = inst;
}

// ---- loops ----

LoopHeader::LoopHeader(Compiler* c) : Block(c) {
  // The other two builders delegate here, so footers exist before a loop start is appended. The
  // footers just store the header pointer, and no edges are added at this point.
  footer = NewBlock<LoopFooter>(c, this);
  postFooter = NewBlock<PostLoopFooter>(c, this);
  if (c->IsOption(Option::LoopCloning)) cloneList = ArenaVectorNew(c->arenas[1]);
}

LoopHeader::LoopHeader(BlockCopy tag, const LoopHeader& source)
    : Block(tag, source),
      latch(source.latch),
      repeat(source.repeat),
      converted(source.converted),
      knownConstMode(source.knownConstMode),
      isWhile(source.isWhile),
      start(2147483646),
      step(2147483646),
      valueType(0),
      unrollRequest(0) {
  // Footers, loop start, data and clone list are not copied and keep their defaults, while `latch`
  // still names the source's latch. With `valueType` 0, LoopValue ignores the stored start and
  // step, and SetCountedBounds leaves them alone.
  loopWords[0] = source.loopWords[0];
  loopWords[1] = source.loopWords[1];
  flags |= kBlockLoopClone;
}

LoopHeader::LoopHeader(int32_t ilRegister, uint32_t d, bool whileLoop, Compiler* c) : LoopHeader(c) {
  isWhile = whileLoop ? 1 : 0;
  data = d;
  VRegInfo* reg;
  uint32_t swizzle = kIdentitySwizzle;
  if (whileLoop) {
    CFG* cfg = c->cfg;
    if (!cfg) c->Fail(kStatusInternal, IrOp::IrWhileStart);
    // A negative number means the constant has not been allocated. The first while loop allocates
    // it and later ones in the same CFG reuse it, so rewriting -1 below changes nothing.
    if (cfg->whileConstNumber < 0) cfg->whileConstNumber = c->chip->AllocateInternalConst(14, 3, -1, false, c);
    reg = InternalIntConst(cfg->whileConstNumber, -1, c);
    swizzle = kSwizzleAllX;
  } else {
    // A counted loop keeps the identity swizzle because its register carries the count in x, the
    // start in y and the step in z.
    reg = VregFindOrCreate(c, kKindInt, ilRegister, 0);
  }
  loopStart = MakeLoopStart(whileLoop ? IrOp::IrWhileStart : IrOp::IrLoopStart, reg, swizzle, c);
  Append(loopStart);
}

LoopHeader::LoopHeader(int32_t count, Compiler* c) : LoopHeader(c) {
  repeat = 1;
  data = 0;
  // Drops the list that the delegated constructor makes when loop cloning is enabled.
  cloneList = nullptr;
  const int32_t number = c->chip->AllocateInternalConst(14, 3, -1, false, c);
  loopStart = MakeLoopStart(IrOp::IrLoopStart, InternalIntConst(number, count, c), kSwizzleAllX, c);
  Append(loopStart);
}

Block* LoopHeader::Clone() { return CloneOf(*this); }

IRInst* LoopHeader::LoopConstDef() const {
  if (!loopStart) return nullptr;
  // In linked mode the operand leads straight to its defining instruction; otherwise the
  // definition is looked up through the register.
  if (compiler->cfg && compiler->cfg->LinkedMode()) return loopStart->GetSourceInst(1);
  return FirstDef(loopStart->GetOperandReg(1));
}

// Scans the instructions instead of using `loopStart`, and matches only IrLoopStart, so a while
// header answers 0. Register number 0 gives the same answer as finding nothing.
int32_t LoopHeader::LoopConstRegNumber() const {
  for (IRInst* p = FirstInst(); p; p = NextInst(p)) {
    if (!(p->flags[0] & kInstInBlock) || p->Opcode() != IrOp::IrLoopStart) continue;
    if (IRInst* def = p->GetSourceInst(1)) return def->ops[0].number;
    return p->GetOperandNum(1);
  }
  return 0;
}

int32_t LoopHeader::LoopCountConst() const {
  IRInst* def = LoopConstDef();
  return def ? static_cast<int32_t>(GetConstComponent(def, 0)) : 0;
}

void LoopHeader::SetLoopCount(int32_t n) {
  // This changes the constant itself, so any loop reading the same register sees the new count.
  // While loops share one constant per CFG and must not be given a count this way.
  if (IRInst* def = LoopConstDef()) SetConstComponent(def, 0, 3, static_cast<uint32_t>(n));
}

namespace {

// Channel c of a loop constant loaded from a non-SMI constant, or the
// stored value by its type.
int32_t LoopValue(const LoopHeader& h, uint32_t c, int32_t stored) {
  IRInst* def = h.LoopConstDef();
  // A value present in the constant wins over the stored field; the field is used only when the
  // channel is missing or the constant does not qualify.
  if (def && def->Opcode() == IrOp::IrLoadConst && def->ops[0].kind != kKindSmi && HasConstComponent(def, c)) {
    return static_cast<int32_t>(GetConstComponent(def, c));
  }
  if (h.valueType == 1) return stored;
  if (h.valueType == 2) {
    const float f = std::bit_cast<float>(stored);
    // Out-of-range floats have no integer start; answer the marker.
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return -1;
    return static_cast<int32_t>(f);
  }
  return -1;
}

}  // namespace

// A real start or step of -1 looks the same as the "unknown" answer, so callers cannot tell them
// apart by the value.
int32_t LoopHeader::LoopStartValue() const { return LoopValue(*this, 1, start); }
int32_t LoopHeader::LoopStepValue() const { return LoopValue(*this, 2, step); }

int32_t LoopHeader::LoopEndValue() const {
  if (valueType != 1) return -1;
  // Start 2, step 3 and count 4 give 3 * 4 + 2 = 14, one step past the last counter value, 11. The
  // unsigned arithmetic makes overflow wrap instead of being undefined. Start and step come from
  // the fields here, not from the constant's channels.
  return static_cast<int32_t>(static_cast<uint32_t>(step) * static_cast<uint32_t>(LoopCountConst()) +
                              static_cast<uint32_t>(start));
}

bool LoopHeader::HasKnownLoopConst() const {
  if (isWhile) return false;
  IRInst* def = LoopConstDef();
  if (!def) return false;
  // A channel counts as a known integer only if it is present and its word, at 13, 15 or 17 for x,
  // y or z, is 3.
  auto intKnown = [def](uint32_t c) { return HasConstComponent(def, c) && def->OpWord(13 + 2 * c) == 3; };
  // In this mode count, start and step must all be known. Repeats and other loops need just the
  // count, but it must come from an IrLoadConst that is not of the SMI kind.
  if (!repeat && knownConstMode) return intKnown(0) && intKnown(1) && intKnown(2);
  return def->Opcode() == IrOp::IrLoadConst && def->ops[0].kind != kKindSmi && intKnown(0);
}
Block* LoopFooter::Clone() { return CloneOf(*this); }
Block* PostLoopFooter::Clone() { return CloneOf(*this); }

void LoopHeader::MarkLoopBody() {
  // Walks immediate dominators from the latch up to the header, so dominators and `latch` must be
  // set beforehand. Blocks that do not dominate the latch, such as the two sides of an if in the
  // body, are not marked. With a null latch only the header is.
  for (Block* b = latch; b && b != this; b = b->idom) b->flags |= kBlockInLoopBody;
  flags |= kBlockInLoopBody;
}

void LoopHeader::SetCountedBounds(int32_t newStep, int32_t newStart, int32_t, int32_t trips) {
  // For type 2 the two integers carry float bits, which LoopValue converts back. The trip count is
  // stored whatever the type.
  if (valueType == 1 || valueType == 2) {
    step = newStep;
    start = newStart;
  }
  tripCount = trips;
}

// ---- ifs ----

IfHeader::IfHeader(IRInst* cond, uint32_t d, Block* then, Compiler* c)
    : Block(c), condition(cond), thenBlock(then), data(d) {
  if (!thenBlock) thenBlock = NewBlock<Block>(c);
  // The then edge is added while the header is new, ahead of any else edge. The footer is linked
  // by pointer only.
  AddEdge(this, thenBlock);
  if (condition) Append(condition);
  footer = NewBlock<IfFooter>(c, this);
}

IfHeader::IfHeader(bool makeThen, Compiler* c) : Block(c) {
  // No footer is made here, whichever way the flag is set, which lets IfHeaderStatic attach its
  // own footer type.
  if (makeThen) {
    thenBlock = NewBlock<Block>(c);
    AddEdge(this, thenBlock);
  }
}

IfHeader::IfHeader(BlockCopy tag, const IfHeader& source) : Block(tag, source), word(source.word) {
  // Condition, branch blocks and footer stay null in the copy, so it is not a usable if until they
  // are linked.
  bytes[0] = source.bytes[0];
  bytes[1] = source.bytes[1];
}

Block* IfHeader::Clone() { return CloneOf(*this); }
Block* IfFooter::Clone() { return CloneOf(*this); }

IfHeaderStatic::IfHeaderStatic(IRInst* cond, uint32_t d, Compiler* c) : IfHeader(true, c) {
  condition = cond;
  if (condition) Append(condition);
  data = d;
  footer = NewBlock<IfFooterStatic>(c, this);
}

Block* IfHeaderStatic::Clone() { return CloneOf(*this); }
Block* IfFooterStatic::Clone() { return CloneOf(*this); }

void IfHeader::SetNestingLevel(int32_t level) {
  nestingLevel = level;
  // Only the first block of each branch gets the level; blocks deeper inside a branch keep theirs.
  if (thenBlock) thenBlock->nestingLevel = level;
  if (elseBlock) elseBlock->nestingLevel = level;
  if (footer) footer->nestingLevel = level;
}

Block* IfHeader::ThenPathEnd() const { return thenBlock ? PathEnd(thenBlock) : nullptr; }

Block* IfHeader::ElsePathEnd() const {
  // Without an else block the false path leaves from the header itself, so the header is its end.
  return elseBlock ? PathEnd(elseBlock) : const_cast<IfHeader*>(this);
}

bool IfHeader::IsConditionalBreakOrContinue(int32_t* isContinue) const {
  *isContinue = 0;
  if (!thenBlock || !elseBlock || IsStatic()) return false;
  // The accepted shape is an empty else that goes only to this if's footer, and an empty then
  // whose only successor is an empty break or continue block. An instruction in any of them
  // rejects the match, since folding the if would lose it.
  if (!IsEmptyBlock(thenBlock) || !IsEmptyBlock(elseBlock)) return false;
  if (elseBlock->NumSuccessors() != 1 || elseBlock->Successor(0) != footer) return false;
  if (thenBlock->NumSuccessors() != 1) return false;
  Block* next = thenBlock->Successor(0);
  if (!next || !IsEmptyBlock(next)) return false;
  if (next->IsBreak()) return true;
  if (next->IsContinue()) {
    *isContinue = 1;
    return true;
  }
  return false;
}

bool IfHeader::HasSingleBlockBranches() const {
  for (const Block* b : {thenBlock, elseBlock}) {
    if (!b || b->NumSuccessors() != 1 || b->NumPredecessors() != 1) return false;
    // Only the kinds of the neighbours are checked, not that they are this if's own header and
    // footer.
    if (!b->Successor(0)->IsIfFooter() || !b->Predecessor(0)->IsIfHeader()) return false;
  }
  return true;
}

bool IfHeader::BranchesWriteMemory() const {
  auto writes = [](const Block* b, bool phisOnly) {
    for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p)) {
      // Other footer instructions run whichever branch was taken, so only its phis count as part
      // of the if. For the branches just the first block is scanned, which covers a whole branch
      // when HasSingleBlockBranches holds.
      if (!(p->flags[0] & kInstInBlock) || (phisOnly && p->Opcode() != IrOp::IrPhi)) continue;
      if (WritesMemory(p)) return true;
    }
    return false;
  };
  if (footer && writes(footer, true)) return true;
  return (thenBlock && writes(thenBlock, false)) || (elseBlock && writes(elseBlock, false));
}

// ---- jump tables ----

JumpTableHeader::JumpTableHeader(IRInst* inst, Compiler* c) : Block(c), switchInst(inst) {
  if (switchInst) Append(switchInst);
  caseValues = ArenaVectorNew(c->arenas[1]);
}

JumpTableHeader::JumpTableHeader(BlockCopy tag, const JumpTableHeader& source) : Block(tag, source) {
  // The copy gets its own vector, so changing a case value in one header leaves the other alone.
  // Entry i belongs to successor i, and a value the source lacks becomes 0. `switchInst` stays
  // null in the copy.
  caseValues = ArenaVectorNew(compiler->arenas[1]);
  for (uint32_t i = 0; i < source.NumSuccessors(); ++i) {
    Slot v = 0;
    if (source.caseValues) ArenaVectorTryGet(source.caseValues, i, &v);
    *VectorSlotAt(caseValues, i) = v;
  }
}

Block* JumpTableHeader::Clone() { return CloneOf(*this); }
Block* JumpTableFooter::Clone() { return CloneOf(*this); }

int32_t JumpTableHeader::CaseValue(uint32_t i) { return static_cast<int32_t>(*VectorSlotAt(caseValues, i)); }

// The value passes through uint32_t so that a negative one is not sign-extended into the slot: -1
// is stored as 0xFFFFFFFF, and CaseValue narrows it back to -1.
void JumpTableHeader::SetCaseValue(uint32_t i, int32_t value) {
  *VectorSlotAt(caseValues, i) = static_cast<uint32_t>(value);
}

// ---- break, continue, barrier, call, inline end ----

Block* BreakBlock::Clone() { return CloneOf(*this); }
// Break and continue clones keep the source's target, so they still point at the original
// construct until `target` is changed.
Block* ContinueBlock::Clone() { return CloneOf(*this); }

SyncBarrierBlock::SyncBarrierBlock(IRInst* inst, Compiler* c) : Block(c), barrier(inst) {
  if (barrier) Append(barrier);
}

Block* SyncBarrierBlock::Clone() { return CloneOf(*this); }
// The clone keeps its callee but is not added to that callee's call-site list, so CallSiteIndex
// answers -1 for it until AddCallSite is called.
Block* CallBlock::Clone() { return CloneOf(*this); }
Block* InlineFuncEndBlock::Clone() { return CloneOf(*this); }

int32_t SubrEntryBlock::CallSiteIndex(const CallBlock* call) const {
  if (!callSites) return -1;
  for (uint32_t i = 0; i < callSites->size; ++i) {
    if (reinterpret_cast<const CallBlock*>(callSites->data[i]) == call) return static_cast<int32_t>(i);
  }
  return -1;
}

void SubrEntryBlock::AddCallSite(CallBlock* call) {
  // The list is created on the first call. Duplicates are not filtered: a call added twice takes
  // two entries, and CallSiteIndex reports the first.
  if (!callSites) callSites = ArenaVectorNew(compiler->arenas[1]);
  ArenaVectorPush(callSites, reinterpret_cast<Slot>(call));
  call->callee = this;
}

// ---- any ----

AnyBlock::AnyBlock(Compiler* c) : Block(c) {
  firstList = ArenaVectorNew(c->arenas[1]);
  secondList = ArenaVectorNew(c->arenas[1]);
}

void AnyBlock::RemoveFromFirstList(IRInst* inst) {
  // Repeats until nothing matches, so duplicate entries are removed too.
  while (ArenaVectorRemoveMatch(firstList, reinterpret_cast<Slot>(inst), CompareWordBytes)) {
  }
}

void AnyBlock::RemoveFromSecondList(IRInst* inst) {
  while (ArenaVectorRemoveMatch(secondList, reinterpret_cast<Slot>(inst), CompareWordBytes)) {
  }
}

// Afterwards the instruction appears once, at the end: moving a in [a, b, a] gives [b, a]. The
// second list is not touched, so an instruction can be on both.
void AnyBlock::MoveToFirstList(IRInst* inst) {
  RemoveFromFirstList(inst);
  ArenaVectorPush(firstList, reinterpret_cast<Slot>(inst));
}

void AnyBlock::MoveToSecondList(IRInst* inst) {
  RemoveFromSecondList(inst);
  ArenaVectorPush(secondList, reinterpret_cast<Slot>(inst));
}

}  // namespace orv::sc
