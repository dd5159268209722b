/*
 * Maintains the nodes of the control-flow graph: their instruction lists, edges, dominator links
 * and the registers they define. Construction ties the vectors to arena 1 and frames the
 * instruction list with two markers, between which insertions and walks work. An edge is stored
 * twice, in the source's successors and in the target's predecessors; AddEdge and the retargeting
 * methods edit both ends, while the methods that append to, replace in or remove from a single
 * list leave the other end to the caller. Remove repairs the dominator tree but not the edges,
 * which is why RemoveBetween calls Bypass first. During SSA renaming RecordDef pushes values onto
 * registers and PopDefs takes them off again.
 */
#include "sc/core/cfg/block.h"

#include <cstring>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

namespace {

Block* At(const ArenaVector& v, uint32_t i) { return reinterpret_cast<Block*>(v.data[i]); }

// Position among the non-null entries; -1 when absent.
int32_t IndexOf(const ArenaVector& v, const Block* b) {
  int32_t n = 0;
  for (uint32_t i = 0; i < v.size; ++i) {
    Block* e = At(v, i);
    if (!e) continue;
    if (e == b) return n;
    ++n;
  }
  return -1;
}

bool Contains(const ArenaVector& v, const Block* b) { return IndexOf(v, b) >= 0; }

// Overwrites the first occurrence of `from`, keeping its position.
void ReplaceIn(ArenaVector* v, const Block* from, Block* to) {
  const int32_t i = IndexOf(*v, from);
  if (i >= 0) *VectorSlotAt(v, static_cast<uint32_t>(i)) = reinterpret_cast<Slot>(to);
}

void RemoveFrom(ArenaVector* v, const Block* b) {
  const int32_t i = IndexOf(*v, b);
  if (i >= 0) ArenaVectorRemoveAt(v, static_cast<uint32_t>(i));
}

// Most blocks have room in place; only a full vector goes through the growth.
void PushEdge(ArenaVector* v, Block* b) {
  // Duplicates are not filtered here; AddEdge checks for them before it calls.
  if (v->size < v->capacity) {
    v->data[v->size++] = reinterpret_cast<Slot>(b);
    return;
  }
  // The third edge of a block arrives here: both places in edgeSlots are taken, so the list moves
  // to an arena array of 4 slots.
  ArenaVectorPush(v, reinterpret_cast<Slot>(b));
}

// An instruction can still be in the list without this bit; the counts and queries below leave it
// out.
bool IsLive(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// Operand 0 is the result, and sources are numbered from 1.
uint32_t ResultKind(const IRInst* inst) { return inst->ops[0].kind; }

}  // namespace

int32_t& BlockCounter(Compiler* compiler) { return compiler->perShaderCounters[0]; }

void* BlockStorage(Compiler* compiler, std::size_t size) {
  // The arena has to exist before arenas[1] is read on the next line.
  compiler->EnsureArena(1);
  return ArenaNew(compiler->arenas[1], size);
}

Block::Block(Compiler* owner) : compiler(owner), id(BlockCounter(owner)++) {
  InitContainers();
  CreateMarkers();
}

// The copy keeps the source's place in the program (nesting level, layout number, subroutine,
// depth) but takes a fresh id. Edges, dominator links and recorded definitions start out empty.
Block::Block(BlockCopy, const Block& source)
    : flags(source.flags),
      compiler(source.compiler),
      cfg(source.cfg),
      id(BlockCounter(source.compiler)++),
      nestingLevel(source.nestingLevel),
      layoutNumber(source.layoutNumber),
      subroutineEntry(source.subroutineEntry),
      renamingEpoch(source.renamingEpoch),
      depth(source.depth) {
  InitContainers();
  CreateMarkers();
}

Block::~Block() {
  // Vectors and markers live in arena 1 and go with it; only the list links
  // are dropped so the instructions no longer point into this block.
  instructions.Init();
}

void Block::InitContainers() {
  compiler->EnsureArena(1);
  Arena* arena = compiler->arenas[1];
  // Every block has edges, two of each in place; the other vectors stay
  // empty in most blocks (and in all of them until SSA and the dominators
  // run), so they take their data with their first element.
  successors.capacity = predecessors.capacity = 2;
  // Slots 0 and 1 serve the successors, 2 and 3 the predecessors. The vectors now point into the
  // block itself, so a block must not be copied or moved bytewise.
  successors.data = &edgeSlots[0];
  predecessors.data = &edgeSlots[2];
  // Growth allocates from the vector's own arena pointer, so it is set even where there is no data
  // yet.
  for (ArenaVector* v : {&successors, &predecessors, &definedRegs, &defValues, &vector0, &domChildren, &frontier}) {
    v->arena = arena;
  }
  definedSet.arena = arena;
}

namespace {
uint32_t RegSetHash(Slot key) {
  // The low bits of a product depend only on the low bits of the key, which barely differ between
  // aligned pointers. The upper half mixes in the higher key bits as well.
  const uint64_t h = static_cast<uint64_t>(key) * 0x9e3779b97f4a7c15ull;
  return static_cast<uint32_t>(h >> 32);
}
}  // namespace

Slot BlockRegSet::LookupInTable(Slot key) const {
  if (!key) return 0;
  // Table sizes start at 64 and double, so capacity - 1 is a valid mask.
  const uint32_t mask = capacity - 1;
  // Linear probing that wraps at the end. It stops because InsertNew keeps at least half of the
  // entries empty, and since keys are never removed, an empty entry proves the key absent.
  for (uint32_t i = RegSetHash(key) & mask;; i = (i + 1) & mask) {
    if (keys[i] == key) return key;
    if (!keys[i]) return 0;
  }
}

// The key must be non-null and not yet in the table, and an empty entry must exist; none of this
// is checked here.
void BlockRegSet::Place(Slot key) {
  const uint32_t mask = capacity - 1;
  uint32_t i = RegSetHash(key) & mask;
  while (keys[i]) i = (i + 1) & mask;
  keys[i] = key;
}

void BlockRegSet::Grow() {
  // The full list becomes a table, which doubles at half full.
  const Slot* old = keys;
  const uint32_t oldCapacity = capacity;
  const bool wasList = capacity == kListed;
  capacity = wasList ? 4 * kListed : 2 * capacity;
  keys = static_cast<Slot*>(ArenaCalloc(arena, capacity, sizeof(Slot)));
  // A list is filled from the front, so its first `count` entries are enough. In a table the keys
  // are scattered, so the whole old array is scanned, and each key is placed anew because the mask
  // has changed.
  for (uint32_t i = 0; i < (wasList ? count : oldCapacity); ++i)
    if (old[i]) Place(old[i]);
}

bool BlockRegSet::InsertNew(Slot key) {
  // A null key is never reported present: it is not kept.
  if (!key || Lookup(key)) return false;
  if (!keys) {
    // A block that defines a register mostly defines several: the whole
    // list at once.
    capacity = kListed;
    keys = static_cast<Slot*>(ArenaCalloc(arena, capacity, sizeof(Slot)));
  }
  if (capacity == kListed && count < kListed) {
    keys[count++] = key;
    return true;
  }
  // The 17th key turns the list into a table of 64 entries, and the 33rd doubles that to 128.
  // Growing comes before Place, so the probe there finds an empty entry.
  if (capacity == kListed || 2 * (count + 1) > capacity) Grow();
  Place(key);
  ++count;
  return true;
}

void Block::CreateMarkers() {
  entryMarker = NewIRInst(IrOp::IrEntry, compiler);
  exitMarker = NewIRInst(IrOp::IrExit, compiler);
  // With both markers in place, insertions and walks need no special case for an empty block.
  instructions.PushFront(entryMarker);
  instructions.PushBack(exitMarker);
  entryMarker->block = this;
  exitMarker->block = this;
}

Block* Block::Clone() { return new (BlockStorage(compiler, sizeof(Block))) Block(BlockCopy{}, *this); }

void Block::InsertDeclaration(IRInst*) {}
Block* Block::AsInlineFuncEnd() { return nullptr; }

void Block::Accept(MachineAssemblerDriver* driver) {
  driver->assembler->TranslateBlock(&instructions, (flags & kBlockAssemblerFlag) != 0);
}
void Block::SetLinked(int32_t) {}


void Block::Link(IRInst* inst, bool stampPosition) {
  inst->block = this;
  // Without a current CFG there is no position to record, and the instruction keeps the one it
  // has.
  if (stampPosition && compiler->cfg) inst->ilPosition = compiler->cfg->ilPosition;
}

void Block::Append(IRInst* inst) {
  inst->DListNode::InsertBefore(exitMarker);
  Link(inst, true);
}

void Block::Prepend(IRInst* inst) {
  inst->DListNode::InsertAfter(entryMarker);
  Link(inst, true);
}

void Block::InsertAfter(IRInst* position, IRInst* inst) {
  inst->DListNode::InsertAfter(position);
  Link(inst, true);
}

void Block::InsertBefore(IRInst* position, IRInst* inst) {
  inst->DListNode::InsertBefore(position);
  Link(inst, true);
}

IRInst* Block::FirstInst() const {
  DListNode* n = entryMarker->next;
  return n == exitMarker ? nullptr : static_cast<IRInst*>(n);
}

IRInst* Block::NextInst(const IRInst* inst) const {
  DListNode* n = inst->next;
  // A null link means the instruction is not in a list; the walk ends there as it does at the exit
  // marker.
  return (n == exitMarker || n == nullptr) ? nullptr : static_cast<IRInst*>(n);
}

void Block::InsertAfterPhis(IRInst* inst) {
  auto* first = static_cast<IRInst*>(entryMarker->next);
  // An empty block takes this branch too, since `first` is then the exit marker. The instruction's
  // ilPosition is left alone here, whereas the insertions further down stamp it.
  if (first->Opcode() != IrOp::IrPhi) {
    inst->DListNode::InsertAfter(entryMarker);
    Link(inst, false);
    return;
  }
  for (IRInst* p = first; p != exitMarker; p = static_cast<IRInst*>(p->next)) {
    // Passes over phis, instructions that are not live and those marked IsEntry, so the new
    // instruction lands in front of the first live one of another sort.
    if (IsLive(p) && p->Opcode() != IrOp::IrPhi && !(p->info && p->info->Has(OpProp::IsEntry))) {
      InsertBefore(p, inst);
      return;
    }
  }
  InsertBefore(exitMarker, inst);
}

// Returns the exit marker, not null, when there are only phis, so the result can be handed
// straight to InsertBefore. Liveness is not considered.
IRInst* Block::FirstNonPhi() const {
  for (DListNode* n = entryMarker->next; n != exitMarker; n = n->next) {
    if (static_cast<IRInst*>(n)->Opcode() != IrOp::IrPhi) return static_cast<IRInst*>(n);
  }
  return exitMarker;
}

void Block::DeleteInstruction(IRInst* inst) { inst->Destroy(); }

int32_t Block::CountRealInstructions() const {
  int32_t n = 0;
  for (IRInst* p = FirstInst(); p; p = NextInst(p)) n += IsLive(p) && p->Opcode() != IrOp::IrPhi;
  return n;
}

int32_t Block::CountAluAndFetch() const {
  int32_t n = 0;
  for (IRInst* p = FirstInst(); p; p = NextInst(p)) {
    // An instruction with both properties counts once.
    n += IsLive(p) && p->info && (p->info->Has(OpProp::IsAlu) || p->info->Has(OpProp::IsMemoryAccess));
  }
  return n;
}

bool Block::HasTextureKill() const {
  // The flag answers without a walk; if it is clear, the list is still searched.
  if (flags & kBlockTextureKill) return true;
  for (IRInst* p = FirstInst(); p; p = NextInst(p)) {
    if (IsLive(p) && p->Opcode() == IrOp::IrFetchTextureMapKill) return true;
  }
  return false;
}

bool Block::HasFetchOrMemoryWrite() const {
  for (IRInst* p = FirstInst(); p; p = NextInst(p)) {
    if (!IsLive(p)) continue;
    if (p->info && p->info->Has(OpProp::IsMemoryAccess)) return true;
    // Result kind 49 counts even if the opcode info lacks the memory property; phis and
    // IrKillGEUint are the exceptions.
    if (p->Opcode() != IrOp::IrPhi && ResultKind(p) == 49 && p->Opcode() != IrOp::IrKillGEUint) return true;
  }
  return false;
}

bool Block::WritesSpecialRegister() const {
  for (IRInst* p = FirstInst(); p; p = NextInst(p)) {
    if (!IsLive(p) || p->Opcode() == IrOp::IrPhi) continue;
    if (ResultKind(p) == 82) return true;
    // Kind 82 counts under any opcode but a phi, kind 95 only when one of these two moves writes
    // it.
    if ((p->Opcode() == IrOp::IrMovFloat || p->Opcode() == IrOp::IrMov) && ResultKind(p) == 95) return true;
  }
  return false;
}

void RemoveAndDelete(IRInst* inst) {
  // The register lists are updated while the operands can still be read, so Destroy has to come
  // last.
  const int32_t sources = inst->NumSources();
  for (int32_t k = 1; k <= sources; ++k) {
    // Operands past the extension that exists have no register.
    const IROperand* op = inst->GetOperand(static_cast<uint32_t>(k));
    if (op && op->reg) op->reg->RemoveUse(inst);
  }
  if (VRegInfo* result = inst->GetOperandReg(0)) result->RemoveDef(inst);
  inst->Destroy();
}

// ---- edges ----

void AddEdge(Block* from, Block* to) {
  // Looking at one end is enough while both ends are kept in step. A repeated request changes
  // nothing, so AddEdge lists an edge once.
  if (Contains(to->predecessors, from)) return;
  PushEdge(&from->successors, to);
  PushEdge(&to->predecessors, from);
}

void RemoveEdge(Block* from, Block* to) {
  RemoveFrom(&from->successors, to);
  RemoveFrom(&to->predecessors, from);
}

// Both neighbours keep the list position of the old edge, so successor order and predecessor
// numbers stay as they were. `middle` gets its two edges appended without a duplicate check and
// should not have them already.
void Block::InsertOnEdge(Block* successor, Block* middle) {
  ReplaceIn(&successors, successor, middle);
  ReplaceIn(&successor->predecessors, this, middle);
  PushEdge(&middle->predecessors, this);
  PushEdge(&middle->successors, successor);
}

// Turns the edge from `from` to this block into one from `to`. The new predecessor takes over the
// old one's position, and `to` gains a successor only if it does not list this block yet.
void Block::RetargetPredecessor(Block* from, Block* to) {
  ReplaceIn(&predecessors, from, to);
  RemoveFrom(&from->successors, this);
  if (!Contains(to->successors, this)) ArenaVectorPush(&to->successors, reinterpret_cast<Slot>(this));
}

// The mirror image of RetargetPredecessor: `to` takes the position of `from` among the successors.
void Block::RetargetSuccessor(Block* from, Block* to) {
  ReplaceIn(&successors, from, to);
  RemoveFrom(&from->predecessors, this);
  if (!Contains(to->predecessors, this)) ArenaVectorPush(&to->predecessors, reinterpret_cast<Slot>(this));
}

// The edge this to `from` becomes this to `to`, and `from` is then reached from `other` instead.
void Block::RetargetSuccessorAndLink(Block* from, Block* to, Block* other) {
  RetargetSuccessor(from, to);
  AddEdge(other, from);
}

bool Block::Bypass(Block* predecessor, Block* successor) {
  const bool keepExit = cfg && (cfg->flags[0] & kCfgKeepExitEdges);
  // For an exit successor, kCfgKeepExitEdges decides whether the predecessor gets an edge to it in
  // place of this block or just loses its entry.
  if (successor->IsExit() && !keepExit) {
    RemoveFrom(&predecessor->successors, this);
  } else {
    ReplaceIn(&predecessor->successors, this, successor);
  }
  RemoveFrom(&predecessors, predecessor);
  ReplaceIn(&successor->predecessors, this, predecessor);
  RemoveFrom(&successors, successor);
  return true;
}

bool Block::RemoveBetween(Block* predecessor, Block* successor) {
  // Remove hands over the children it lists; a bare idom link is handed
  // over here.
  Block* up = idom;
  // Must be read before Remove, which rewrites the idom of listed children and ends by destroying
  // this block. For the same reason `up` is a local copy.
  const bool handOver = successor->idom == this;
  Bypass(predecessor, successor);
  Remove();
  if (handOver) successor->idom = up;
  return true;
}

void Block::Remove() {
  deleted = 1;
  // No dominator link may outlive the block: its dominator stops listing it
  // and the blocks it dominated hang from that dominator instead.
  if (idom) ArenaVectorRemoveMatch(&idom->domChildren, reinterpret_cast<Slot>(this), CompareWordBytes);
  for (uint32_t i = 0; i < domChildren.size; ++i) {
    Block* child = At(domChildren, i);
    // A child that already hangs from another dominator keeps it.
    if (!child || child->idom != this) continue;
    child->idom = idom;
    if (idom) idom->AppendDomChild(child);
  }
  ClearDomChildren();
  // The CFG counts its barrier blocks, so the count has to drop with the block.
  if (IsSyncBarrier() && cfg) --cfg->barrierBlockCount;
  if (IsCall()) {
    auto* call = static_cast<CallBlock*>(this);
    if (call->callee && call->callee->callSites) {
      // Otherwise the callee's list of call sites would keep a pointer to a destroyed block.
      ArenaVectorRemoveMatch(call->callee->callSites, reinterpret_cast<Slot>(this), CompareWordBytes);
    }
  }
  // Comes last, since the steps above still read members. Successor and predecessor lists of other
  // blocks are not cleaned here, so callers detach the edges beforehand.
  Destroy();
}

// Changes this block's list alone; the caller makes the matching change at the other end. The same
// holds for the three methods that follow.
void Block::AppendSuccessor(Block* b) { PushEdge(&successors, b); }
void Block::AppendPredecessor(Block* b) { PushEdge(&predecessors, b); }
void Block::ReplaceSuccessor(Block* from, Block* to) { ReplaceIn(&successors, from, to); }
void Block::ReplacePredecessor(Block* from, Block* to) { ReplaceIn(&predecessors, from, to); }

void Block::RemoveSuccessorAt(uint32_t i) {
  if (i < successors.size) ArenaVectorRemoveAt(&successors, i);
}

void Block::RemovePredecessorAt(uint32_t i) {
  if (i < predecessors.size) ArenaVectorRemoveAt(&predecessors, i);
}

bool Block::RemoveSuccessor(Block* b) {
  return ArenaVectorRemoveMatch(&successors, reinterpret_cast<Slot>(b), CompareWordBytes);
}

bool Block::RemovePredecessor(Block* b) {
  return ArenaVectorRemoveMatch(&predecessors, reinterpret_cast<Slot>(b), CompareWordBytes);
}

Block* Block::Successor(uint32_t i) const { return i < successors.size ? At(successors, i) : nullptr; }
Block* Block::Predecessor(uint32_t i) const { return i < predecessors.size ? At(predecessors, i) : nullptr; }
int32_t Block::SuccessorIndex(const Block* b) const { return IndexOf(successors, b); }
int32_t Block::PredecessorIndex(const Block* b) const { return IndexOf(predecessors, b); }

// Numbers from 1: the first predecessor gives 1, an absent one -1, and 0 does not occur.
int32_t Block::PredecessorNumber(const Block* b) const {
  const int32_t i = PredecessorIndex(b);
  return i < 0 ? -1 : i + 1;
}

bool Block::HasPredecessor(const Block* candidate, const Block* block) {
  return Contains(block->predecessors, candidate);
}

Block* Block::FirstSimpleOrEntryPredecessor() const {
  for (uint32_t i = 0; i < predecessors.size; ++i) {
    Block* p = At(predecessors, i);
    if (p && (p->IsSimple() || p->IsEntry())) return p;
  }
  return nullptr;
}

Block* Block::FirstSimpleOrExitSuccessor() const {
  for (uint32_t i = 0; i < successors.size; ++i) {
    Block* s = At(successors, i);
    if (s && (s->IsSimple() || s->IsExit())) return s;
  }
  return nullptr;
}

// Only reads the stamp. The caller has to set visitStamp on the returned block, or the next call
// returns the same one.
Block* Block::FirstUnvisitedSuccessor(int32_t epoch) const {
  for (uint32_t i = 0; i < successors.size; ++i) {
    Block* s = At(successors, i);
    if (s && s->visitStamp != epoch) return s;
  }
  return nullptr;
}

// ---- dominator tree ----

bool Block::Dominates(const Block* other) const {
  // Climbs the idom chain from `other`, so a block dominates itself, a null `other` gives false,
  // and the cost grows with the depth of the tree.
  for (const Block* b = other; b; b = b->idom) {
    if (b == this) return true;
  }
  return false;
}

Block* Block::CommonDominator(Block* a, Block* b) {
  // When neither block dominates the other, a common dominator lies strictly above both, so
  // stepping both up cannot skip it, even from different depths. Chains that never meet end in
  // null.
  while (a && b && a != b) {
    if (a->Dominates(b)) return a;
    if (b->Dominates(a)) return b;
    a = a->idom;
    b = b->idom;
  }
  return a == b ? a : nullptr;
}

Block* Block::EnclosingConstructHeader() const {
  Block* b = idom;
  while (b && b != subroutineEntry) {
    if (b->IsIfHeader() || b->IsLoopHeader()) return b;
    Block* header = nullptr;
    if (b->IsIfFooter()) header = static_cast<IfFooter*>(b)->header;
    if (b->IsPostLoopFooter()) header = static_cast<PostLoopFooter*>(b)->header;
    // Meeting a footer on the way up means that construct is already closed, so the climb
    // continues above its header instead of reporting it. A footer without a header is treated
    // like any other block.
    b = header ? header->idom : b->idom;
  }
  return nullptr;
}

Block* Block::DomChild(uint32_t i) const { return i < domChildren.size ? At(domChildren, i) : nullptr; }
Block* Block::FrontierAt(uint32_t i) const { return i < frontier.size ? At(frontier, i) : nullptr; }

void Block::ClearDomChildren() {
  // Clears the used slots because slots beyond the size must read as zero. The storage is kept for
  // the next round of children.
  if (domChildren.size) std::memset(domChildren.data, 0, domChildren.size * sizeof(Slot));
  domChildren.size = 0;
}

// ---- SSA definitions ----

void Block::RecordDef(VRegInfo* reg, CurrentValue* value) {
  const auto key = reinterpret_cast<Slot>(reg);
  // The set keeps a register from being listed twice, however often the block defines it. The
  // current value below is pushed for every definition.
  if (definedSet.InsertNew(key)) {
    // Room for as many as the set lists, made with the first.
    if (!definedRegs.capacity) {
      // Sixteen slots at once spare the growth steps 1, 2, 4, 8 and 16; from the 17th register on,
      // the push grows the vector as usual.
      definedRegs.data = static_cast<Slot*>(ArenaCalloc(definedRegs.arena, BlockRegSet::kListed, sizeof(Slot)));
      definedRegs.capacity = BlockRegSet::kListed;
    }
    ArenaVectorPush(&definedRegs, key);
  }
  reg->PushCurrentDef(this, value);
}

void Block::PopDefs() {
  // A dominator walk pops the parent next once its last child is done:
  // where the parent lists its registers, and its children, start loading.
  if (idom) {
    __builtin_prefetch(&idom->definedRegs);
    __builtin_prefetch(&idom->domChildren);
  }
  // Runs from the last recorded register to the first; testing before the decrement lets the
  // unsigned index stop at 0. The list is not emptied, so a second call would pop again.
  for (uint32_t i = definedRegs.size; i-- > 0;) reinterpret_cast<VRegInfo*>(definedRegs.data[i])->PopCurrentDef();
}

// ---- vector helpers ----

bool ArenaVectorRemoveMatch(ArenaVector* vector, Slot key, WordCompareFn compare) {
  // Removes the first match only. The order of the remaining elements is kept, at the cost of
  // moving those behind it.
  for (uint32_t i = 0; i < vector->size; ++i) {
    if (compare(key, vector->data[i]) == 0) {
      ArenaVectorRemoveAt(vector, i);
      return true;
    }
  }
  return false;
}

// Compares from the lowest byte up, so the order is not numeric: 0x0100 sorts before 0x0002,
// because 0x00 is less than 0x02 in the first byte. Removal by match only needs the 0 for equal
// words.
int CompareWordBytes(Slot a, Slot b) {
  for (uint32_t k = 0; k < sizeof(Slot); ++k) {
    const auto x = static_cast<uint8_t>(a >> (8 * k));
    const auto y = static_cast<uint8_t>(b >> (8 * k));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The return value tells a stored zero from a missing slot, as `out` is 0 in both cases.
bool ArenaVectorTryGet(const ArenaVector* vector, uint32_t i, Slot* out) {
  if (i < vector->size) {
    *out = vector->data[i];
    return true;
  }
  *out = 0;
  return false;
}

IRInst* Block::FindOrAddMove(IRInst* move) {
  if (!move) return nullptr;
  const int32_t sources = move->NumSources();
  const bool phi = move->Opcode() == IrOp::IrPhi;
  // Made on first use: only blocks that get moves inserted need the table.
  if (!moveTable) {
    moveTable = static_cast<IRInst**>(ArenaCalloc(successors.arena, kMoveTableSize, sizeof(IRInst*)));
  }
  // Entries fill from the front and are not removed here, so the first null one ends the search
  // and is where the new move goes.
  for (uint32_t slot = 0; slot < kMoveTableSize; ++slot) {
    IRInst*& entry = moveTable[slot];
    if (!entry) {
      entry = move;
      return move;
    }
    if (entry == move) return move;
    // Cheap comparisons first; the operands are only looked at when opcode and side links agree.
    if (entry->Opcode() != move->Opcode() || entry->sideLinks[0] != move->sideLinks[0] ||
        entry->sideLinks[1] != move->sideLinks[1])
      continue;
    bool same = true;
    for (int32_t i = 1; same && i <= sources; ++i) {
      const auto k = static_cast<uint32_t>(i);
      // For phis the negate and absolute bits are left out of the comparison.
      same = entry->GetOperandSwizzle(k) == move->GetOperandSwizzle(k) &&
             entry->GetSourceInst(k) == move->GetSourceInst(k) &&
             (phi || (entry->GetOperandNeg(k) == move->GetOperandNeg(k) &&
                      entry->GetOperandAbs(k) == move->GetOperandAbs(k)));
    }
    // The caller gets the earlier instruction and should use it in place of `move`, which is
    // neither linked nor destroyed here.
    if (same) return entry;
  }
  // All 32 entries are taken by other moves: this one is used but not remembered, so a later
  // identical move will not be matched to it.
  return move;
}

}  // namespace orv::sc
