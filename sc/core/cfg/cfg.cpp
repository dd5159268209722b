/*
 * Keeps a shader's block list, the block orders derived from it, its resource records and the set
 * of tracked instructions. Linking a block drops the cached orders, and the next request for one
 * numbers the graph again, so an order pointer must not be held across an insertion. The tracked
 * set finds an instruction by a hash of its id but tells entries apart by pointer, so an id must
 * stay fixed while its instruction is tracked. Untracking goes either one instruction at a time or
 * through a batch that works on the set's buckets directly.
 */
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/spill_tables.h"

#include <cstring>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_range.h"
#include "sc/core/cfg/dominator.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

uint32_t IRInstIdHash(Slot inst) {
  return static_cast<uint32_t>(reinterpret_cast<const IRInst*>(inst)->id) % 100019u;
}

CFG::CFG(Compiler* owner) : compiler(owner) {
  // Arena 1 has to exist before its pointer is read, since the containers made below are allocated
  // from it.
  owner->EnsureArena(1);
  Arena* arena = owner->arenas[1];
  firstVector = ArenaVectorNew(arena);
  secondVector = ArenaVectorNew(arena);
  instSet.Init(arena, ComparePointers, IRInstIdHash, 4);
  regTable = ArenaMake<VRegTable>(arena, owner);
  regionVector = ArenaVectorNew(arena);
  // Buckets live with the ranges' instructions, not in the per-pass arena.
  regionTable.Init(arena, BlockRangeCompare, BlockRangeHash, 256);
  // The probe register draws its serial from this table, not another shader's.
  CFG* current = owner->cfg;
  owner->cfg = this;
  regTable->Init(0);
  owner->cfg = current;
}

void CFG::SetDclDefMode(uint32_t ilType, uint32_t channel, uint32_t code) {
  constexpr uint32_t kIlTypeTemp = 4;
  if (channel >= 4 || code >= 3) return;
  // Row 0 belongs to temporaries, row 1 to all other register types together.
  dclDefaults[ilType == kIlTypeTemp ? 0 : 1][channel] = static_cast<uint8_t>(code);
}

void CFG::SetStreamValue(int32_t value, int32_t stream) {
  // Any negative stream, not just -1, sets all four entries.
  if (stream < 0) {
    for (int32_t& t : streamTopology) t = value;
  } else if (stream < 4) {
    streamTopology[stream] = value;
  }
}

void CFG::MarkRegisterUsed(int32_t physical) {
  if (freeRegisters && physical >= 0 && static_cast<uint32_t>(physical) < freeRegisters->bitCount) {
    BitVectorClear(freeRegisters, static_cast<uint32_t>(physical));
  }
  // Set even when there is no pool or the number lies outside it.
  flags[0] |= kCfgRegisterPoolChanged;
}

void CFG::MarkInputLaidOut(int32_t physical) {
  if (physical >= 0 && physical < 32) inputMask |= 1u << physical;
}

void CallBeginBlock(MachineAssemblerDriver* driver, Block* block) { driver->assembler->BeginBlock(block); }

void CFG::MakeResourceTables() {
  HwLimits* chip = compiler ? compiler->chip : nullptr;
  if (!chip) return;
  Arena* arena = compiler->arenas[1];
  resourceCount = chip->resourceCount < 0 ? 0 : chip->resourceCount;
  // One record more than the count, because ids run from 0 to resourceCount inclusive: a count of
  // 16 gives 17 records, and a count of 0 still gives one.
  resources = static_cast<CfgResourceRecord*>(
      ArenaCalloc(arena, static_cast<std::size_t>(resourceCount) + 1, sizeof(CfgResourceRecord)));
  const int32_t second = chip->secondResourceCount;
  // The upper bound keeps the count plus one within 32 signed bits. A negative count skips the
  // whole block, including the stream-out masks and the option records.
  if (second >= 0 && second <= 2147483646) {
    chipRecordCount = second;
    chipRecords = static_cast<CfgChipResourceRecord*>(
        ArenaCalloc(arena, static_cast<std::size_t>(second) + 1, sizeof(CfgChipResourceRecord)));
    chipRecordVector = ArenaVectorNew(arena);
    chip->InitStreamOutMasks(compiler);
    if (compiler->IsOption(Option::GlobalReturnBuffer)) {
      optionRecords = static_cast<CfgChipResourceRecord*>(ArenaCalloc(arena, 3, sizeof(CfgChipResourceRecord)));
    }
  }
}

CfgResourceRecord* CFG::ResourceRecord(int32_t id) const {
  if (!resources || id < 0 || id > resourceCount) return nullptr;
  return &resources[id];
}

void CFG::RecordTextureResources(const IRInst* inst) {
  HwLimits* chip = compiler ? compiler->chip : nullptr;
  if (!chip || !inst || !inst->info || !inst->info->Has(OpWordProp::ReadsTexture)) return;
  const int32_t id = GetResourceId(inst);
  if (id < 0) return;
  const uint32_t resource = static_cast<uint32_t>(id);
  const uint32_t op = inst->Opcode();
  // Plain loads read no sampler.
  if (op != IrOp::IrFetchLoad && op != IrOp::IrFetchLoadExt && op != IrOp::IrFetchLoadFptr &&
      op != IrOp::IrFetchLoadFptrExt) {
    const CfgResourceRecord* record = ResourceRecord(id);
    // A negative sampler word means there is none to report; a record still zeroed names sampler
    // 0.
    if (record && record->sampler >= 0) chip->ReportSamplerUse(static_cast<uint32_t>(record->sampler), resource, compiler);
  }
  chip->ReportResourceUse(resource, compiler);
  for (uint32_t c = 0; c < 4; ++c) {
    // A mask byte of 1 marks a channel that is not written, so bytes 0, 1, 1, 0 report channels 0
    // and 3.
    if (inst->GetWriteMaskByte(c) != 1) chip->ReportChannelUse(c, resource, compiler);
  }
}

bool CFG::LiteralNumbersShifted() const {
  if (literalBounds[0] == literalBounds[1]) return false;
  if (TestFlag(17) || TestFlag(21)) return true;
  return TestFlag(20);
}

// While the two bounds differ, exactly one of this and LiteralNumbersShifted holds; when they are
// equal, neither does.
bool CFG::ShiftsPivoNumbers() const {
  return literalBounds[0] != literalBounds[1] && !TestFlag(17) && !TestFlag(20) && !TestFlag(21);
}

CFG::~CFG() {
  // Everything else lives in arena 1 and goes with it; the blocks' list
  // links are dropped so nothing points into a released list.
  blocks.Init();
  // Deleted by hand because the spill tables are not arena memory; null is fine here.
  delete spillTables;
}

void CFG::AppendToSecondVector(IRInst* inst) {
  if (secondVector) ArenaVectorPush(secondVector, reinterpret_cast<Slot>(inst));
}

void CFG::AddToInstVector(IRInst* inst) {
  if (firstVector) ArenaVectorPush(firstVector, reinterpret_cast<Slot>(inst));
}

// ---- block list ----

void CFG::InsertBlockAfter(Block* position, Block* block) {
  block->DListNode::InsertAfter(position);
  block->cfg = this;
  InvalidateOrders();
}

void CFG::InsertBlockBefore(Block* position, Block* block) {
  block->DListNode::InsertBefore(position);
  block->cfg = this;
  InvalidateOrders();
}

void CFG::AppendBlock(Block* block) {
  // The tail is a sentinel inside the list, so inserting before it appends, also when the list is
  // empty.
  block->DListNode::InsertBefore(&blocks.tail);
  block->cfg = this;
  InvalidateOrders();
}

Block* CFG::FirstBlock() const { return blocks.IsEmpty() ? nullptr : static_cast<Block*>(blocks.head.next); }

Block* CFG::NextBlock(const Block* block) const {
  DListNode* n = block->next;
  // The tail sentinel is not a Block and must not be cast to one, so reaching it ends the walk
  // with null.
  return (n == nullptr || n == &blocks.tail) ? nullptr : static_cast<Block*>(n);
}

void CFG::InvalidateOrders() {
  // Building the graph inserts block after block with no order made yet.
  if (!dfsOrder && !reverseDfsOrder && !depthOrder && !postOrder && !extraOrder) return;
  for (Block*** order : {&dfsOrder, &reverseDfsOrder, &depthOrder, &postOrder, &extraOrder}) {
    if (*order && compiler) ArenaFreeLast(compiler->arenas[1], *order);
    *order = nullptr;
  }
}

bool CFG::HasBranches() const {
  for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
    if (b->NumPredecessors() > 1 || b->NumSuccessors() > 1) return true;
  }
  return false;
}

int32_t CFG::CountInstructionNodes() const {
  int32_t n = 0;
  for (Block* b = FirstBlock(); b; b = NextBlock(b)) n += static_cast<int32_t>(b->instructions.Count());
  return n;
}

void CFG::AccumulateSubroutineSizes() {
  for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
    // Adds to whatever the entry's linked word already holds: blocks of 3 and 5 instructions with
    // the same entry raise it by 8, and a second run raises it by 8 again.
    if (Block* s = b->subroutineEntry) s->SetLinked(s->GetLinked() + static_cast<int32_t>(b->instructions.Count()));
  }
}

int32_t CFG::NumBlockIds() const { return BlockCounter(compiler); }

// ---- orders ----

Block** CFG::CopyOrder(Block** previous, Block* const* order, int32_t count) {
  // The old copy is released before the new one is filled, so `order` must not be the cached array
  // itself. It must have count + 1 readable elements, as the orders are 1-based and element 0 is
  // copied too.
  if (previous) ArenaFreeLast(compiler->arenas[1], previous);
  const auto n = static_cast<std::size_t>(count < 0 ? 0 : count) + 1;
  auto** copy = static_cast<Block**>(ArenaCalloc(compiler->arenas[1], n, sizeof(Block*)));
  std::memcpy(copy, order, n * sizeof(Block*));
  return copy;
}

void CFG::SetDfsOrder(Block* const* order, int32_t count) {
  // SetPostOrder does not touch this count, so OrderCount describes the depth-first order.
  orderCount = count;
  dfsOrder = CopyOrder(dfsOrder, order, count);
}

void CFG::SetPostOrder(Block* const* order, int32_t count) { postOrder = CopyOrder(postOrder, order, count); }

namespace {

void NumberBlocks(CFG* cfg) {
  cfg->compiler->EnsureArena(2);
  Arena* arena = cfg->compiler->arenas[2];
  // Placed in arena 2, so the destructor is called by hand below. The callers return the cached
  // member straight afterwards and rely on Number having stored the orders on the graph.
  auto* dom = new (ArenaAlloc(arena, sizeof(Dominator))) Dominator(cfg);
  dom->Number();
  dom->~Dominator();
}

}  // namespace

Block** CFG::DfsOrder() {
  if (!dfsOrder) NumberBlocks(this);
  return dfsOrder;
}

Block** CFG::PostOrder() {
  if (!postOrder) NumberBlocks(this);
  return postOrder;
}

Block** CFG::ReverseDfsOrder() {
  if (!reverseDfsOrder) {
    Block** pre = DfsOrder();
    // Read only after DfsOrder, which may have to renumber; dropping the orders leaves the old
    // count in place.
    const int32_t n = orderCount;
    reverseDfsOrder = static_cast<Block**>(ArenaCalloc(compiler->arenas[1], static_cast<std::size_t>(n) + 1, sizeof(Block*)));
    reverseDfsOrder[0] = pre[0];
    // With n = 3, elements 1, 2 and 3 take pre[3], pre[2] and pre[1].
    for (int32_t i = 1; i <= n; ++i) reverseDfsOrder[i] = pre[n - i + 1];
  }
  return reverseDfsOrder;
}

// ---- tracked instructions ----

void CFG::TrackInstruction(IRInst* inst) {
  const auto key = reinterpret_cast<Slot>(inst);
  // highestTrackedId is an upper bound on the ids in the set and is not lowered by untracking. An
  // id above it cannot be present, so the lookup is skipped: with 40 as the highest, 41 goes
  // straight in while 40 is looked up first.
  if (inst->id > highestTrackedId) {
    highestTrackedId = inst->id;
    instSet.Insert(key);
  } else if (!instSet.Lookup(key)) {
    instSet.Insert(key);
  }
}

int32_t CFG::UntrackInstruction(IRInst* inst) {
  const auto key = reinterpret_cast<Slot>(inst);
  if (!instSet.Lookup(key)) return 0;
  instSet.Remove(key);
  inst->flags[0] &= ~kInstTracked;
  return 1;
}

IRInst* CFG::FindMemoryExport() const {
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &instSet); it.current; HashTableIterator::IterNext(&it)) {
    auto* inst = reinterpret_cast<IRInst*>(it.current);
    if ((inst->flags[0] & kInstInBlock) && inst->Opcode() == IrOp::IrExportFloat && inst->ops[0].kind == 49)
      return inst;
  }
  return nullptr;
}

// Only a mask byte of 0 counts as written; with no recorded instruction the answer is false.
bool CFG::RecordedInstWritesX() const { return special[49] && special[49]->GetWriteMaskByte(0) == 0; }
bool CFG::RecordedInstWritesY() const { return special[49] && special[49]->GetWriteMaskByte(1) == 0; }

bool CFG::IsTracked(const IRInst* inst) const {
  if (inst->id > highestTrackedId) return false;
  return instSet.Lookup(reinterpret_cast<Slot>(inst)) != 0;
}

void UntrackBatch::Untrack(IRInst* inst) {
  const bool flagged = (inst->flags[0] & kInstTracked) != 0;
  // IsTracked answers false past the highest tracked id.
  if (!flagged && inst->id > cfg_->highestTrackedId) return;
  inst->flags[0] &= ~kInstTracked;
  const HashTable& set = cfg_->instSet;
  if (set.elementCount == 0) return;
  // The bucket is worked out now so that Flush need not read the instruction again. With 16
  // buckets, id 100040 hashes to 21 and lands in bucket 21 & 15 = 5. The saved index holds only
  // while bucketCount stays the same, so nothing may be inserted that could grow the set before
  // Flush.
  pending_.push_back({inst, set.hash(reinterpret_cast<Slot>(inst)) & (set.bucketCount - 1)});
}

void UntrackBatch::Flush() {
  if (pending_.empty()) return;
  std::vector<Pending> pending;
  // Taking the list first leaves the batch empty and reusable, and the destructor's own Flush then
  // finds nothing to do.
  pending.swap(pending_);
  HashTable& set = cfg_->instSet;
  // UntrackInstruction on each in turn, back to back: the set's buckets
  // are the only memory read, and their slots are fetched a few
  // instructions ahead.
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < pending.size(); ++k) {
    // The fetch has two stages: entry 8 has its bucket vector requested at k = 0 and its slots at
    // k = 4, by when the vector should have arrived, and is searched at k = 8.
    if (k + kAhead < pending.size()) __builtin_prefetch(set.buckets[pending[k + kAhead].bucket]);
    if (k + kAhead / 2 < pending.size()) {
      if (const ArenaVector* ahead = set.buckets[pending[k + kAhead / 2].bucket]) __builtin_prefetch(ahead->data);
    }
    const ArenaVector* v = set.buckets[pending[k].bucket];
    if (!v) continue;
    // The last copy in the bucket goes, as lookup and removal from the
    // end take it.
    const auto key = reinterpret_cast<Slot>(pending[k].inst);
    for (uint32_t i = v->size; i-- > 0;) {
      if (set.compare(v->data[i], key) != 0) continue;
      ArenaVectorRemoveAt(set.buckets[pending[k].bucket], i);
      // The removal bypasses the table's own Remove, so the count has to be lowered here. An
      // instruction that is not found leaves it unchanged.
      --set.elementCount;
      break;
    }
  }
}

}  // namespace orv::sc
