// The physical register pools, the allocator's node tables and the read-back
// of allocated registers.
#include <algorithm>
#include <cstring>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {
namespace {

// Keeps two bit sets over the physical registers, free and allocatable, and tables indexed by node
// that give the register and class of a node. InitRegisterPools must run first: it sizes the sets,
// lays out the class ranges and creates the tables, which GrowNodeTables later enlarges.
// AllocatedRegister and RegisterClassOf read the tables back, going through the union-find root
// when readMode is 2. The tables live in compiler arena 1, and -1 marks an entry not yet filled.
constexpr uint32_t kKindK = 13;
constexpr uint32_t kKindVx = 59;
constexpr uint32_t kInstRegisterFixed = 6;

bool InPool(const BitVector* pool, int32_t r) {
  return pool && r >= 0 && static_cast<uint32_t>(r) < pool->bitCount;
}

int32_t* NewTable(Arena* arena, int32_t capacity) {
  auto* t = static_cast<int32_t*>(ArenaAlloc(arena, sizeof(int32_t) * static_cast<std::size_t>(capacity)));
  // Filling the bytes with 0xff makes every int32_t entry -1.
  std::memset(t, 0xff, sizeof(int32_t) * static_cast<std::size_t>(capacity));
  return t;
}

int32_t* GrowTable(Arena* arena, const int32_t* old, int32_t oldCapacity, int32_t capacity) {
  int32_t* t = NewTable(arena, capacity);
  // Entries past oldCapacity stay -1. The capacity must not be below oldCapacity, or the copy
  // overruns the new table.
  if (old) std::memcpy(t, old, sizeof(int32_t) * static_cast<std::size_t>(oldCapacity));
  return t;
}

// Follows parents to the root and points the path at it.
int32_t FindRoot(int32_t* parent, int32_t capacity, int32_t n) {
  // A number outside the table is returned unchanged, so callers still have to check the range of
  // the result.
  if (n < 0 || n >= capacity) return n;
  int32_t root = n;
  for (int32_t steps = 0; parent[root] != root && parent[root] >= 0 && parent[root] < capacity; ++steps) {
    if (steps > capacity) break;  // a damaged table must not hang
    root = parent[root];
  }
  // With parents 5 to 3, 3 to 1 and 1 to itself, the root is 1 and entry 5 is rewritten to 1,
  // which shortens the next lookup.
  while (n != root && parent[n] >= 0 && parent[n] < capacity && parent[n] != n) {
    const int32_t next = parent[n];
    parent[n] = root;
    n = next;
  }
  return root;
}

int32_t TotalRegs(const CFG* cfg) {
  Compiler* c = cfg->compiler;
  return (c && c->chip) ? c->chip->GetTotalRegs(c) : 0;
}

Arena* TableArena(const CFG* cfg) {
  Compiler* c = cfg->compiler;
  c->EnsureArena(1);
  return c->arenas[1];
}

}  // namespace

int32_t CFG::RegisterClassStart(int32_t cls) const {
  return (cls >= 0 && cls < kRegisterClassCount) ? regs.classStart[cls] : -1;
}

int32_t CFG::RegisterClassEnd(int32_t cls) const {
  return (cls >= 0 && cls < kRegisterClassCount) ? regs.classEnd[cls] : -1;
}

// Yields the result's own number or the register the node table holds for it, depending on the
// phase. Even though the method is const, the root lookup may rewrite entries of the union-find
// table.
int32_t CFG::AllocatedRegister(const IRInst* inst) const {
  const IROperand& result = inst->ops[0];
  if (result.kind == kKindK) return result.number;
  if ((inst->info && (inst->info->FlagByte(20) & 1)) || inst->resultCount == 0 ||
      inst->GetWriteMask() == 0x01010101u)
    return 0;
  if (HasPlainRegisterResult(inst) && result.kind != kKindVx && regs.assignment) {
    int32_t n = result.number;
    bool fromTable = false;
    // Once allocation has started, even results flagged as fixed are looked up; before that they
    // keep their own number, and readMode 1 bypasses the table for the rest too.
    if (flags[0] & kCfgAllocationStarted) {
      fromTable = true;
      if (regs.readMode == 2 && regs.unionFind) n = FindRoot(regs.unionFind, regs.capacity, n);
    } else if (!inst->TestFlag(kInstRegisterFixed) && regs.readMode != 1) {
      fromTable = true;
    }
    // An unassigned node reads back as -1, while a number outside the table falls through to the
    // operand's own number.
    if (fromTable && n >= 0 && n < regs.capacity) return regs.assignment[n];
  }
  return result.number;
}

int32_t CFG::RegisterClassOf(const IRInst* inst) const {
  int32_t n = inst->ops[0].number;
  if (!regs.nodeClass) return -1;
  if (regs.readMode == 2 && regs.unionFind) n = FindRoot(regs.unionFind, regs.capacity, n);
  return (n >= 0 && n < regs.capacity) ? regs.nodeClass[n] : -1;
}

void CFG::MarkRegisterFree(int32_t physical) {
  if (InPool(freeRegisters, physical)) BitVectorSet(freeRegisters, static_cast<uint32_t>(physical));
}

bool CFG::IsRegisterFree(int32_t physical) const {
  // False also for numbers outside the pool, so a false answer alone does not prove a register is
  // in use; the counting loops below test InPool as well.
  return InPool(freeRegisters, physical) && BitVectorTest(freeRegisters, static_cast<uint32_t>(physical));
}

void CFG::ClearAllocatable(int32_t physical) {
  if (InPool(allocatableRegisters, physical))
    BitVectorClear(allocatableRegisters, static_cast<uint32_t>(physical));
}

void CFG::SetAllocatable(int32_t physical) {
  if (InPool(allocatableRegisters, physical)) BitVectorSet(allocatableRegisters, static_cast<uint32_t>(physical));
}

bool CFG::IsAllocatable(int32_t physical) const {
  return InPool(allocatableRegisters, physical) &&
         BitVectorTest(allocatableRegisters, static_cast<uint32_t>(physical));
}

// The result is relative to the class start: with a class covering 10 to 13 and 12 as its highest
// used register it is 2. An unused or unknown class gives -1.
int32_t CFG::HighestUsedRegister(int32_t cls) const {
  const int32_t start = RegisterClassStart(cls);
  const int32_t end = RegisterClassEnd(cls);
  if (start < 0 || !freeRegisters) return -1;
  for (int32_t r = end - 1; r >= start; --r)
    if (InPool(freeRegisters, r) && !IsRegisterFree(r)) return r - start;
  return -1;
}

int32_t CFG::CountUsedInClass(int32_t cls) const {
  const int32_t start = RegisterClassStart(cls);
  const int32_t end = RegisterClassEnd(cls);
  int32_t used = 0;
  if (start < 0 || !freeRegisters) return 0;
  for (int32_t r = start; r < end; ++r)
    if (InPool(freeRegisters, r) && !IsRegisterFree(r)) ++used;
  return used;
}

int32_t CFG::CountUsedRegisters() const {
  const int32_t total = TotalRegs(this);
  if (total <= 0 || !freeRegisters) return 0;
  int32_t used = 0;
  for (int32_t r = 0; r < total; ++r)
    if (InPool(freeRegisters, r) && !IsRegisterFree(r)) ++used;
  return used;
}

// Returns a node number, not the register, which is stored in regs.assignment. The register is
// chosen by count: with 0, 1 and 2 used in class 0 the next is 3, but with just 0 and 2 used the
// count points at 2, which is taken, and the call fails.
int32_t CFG::AllocFixedRegister(int32_t cls) {
  const int32_t r = CountUsedInClass(cls) + (cls == 1 ? 32 : 0);
  if (!IsRegisterFree(r)) compiler->Fail(3, 0xffffffffu);
  MarkRegisterUsed(r);
  // A node no instruction holds: taken after allocation (the assembler's
  // temporary), a low number would remap the pinned register of that node.
  const int32_t node = std::max(regs.nextFixedNode, regs.nodeCount);
  // Both counters move past the node, so a following call gets a fresh one.
  regs.nextFixedNode = node + 1;
  regs.nodeCount = node + 1;
  GrowNodeTables(node);
  regs.assignment[node] = r;
  regs.nodeClass[node] = cls;
  return node;
}

void CFG::GrowNodeTables(int32_t n) {
  if (n < 0) compiler->Fail(3, 0xffffffffu);
  if (n < regs.capacity) return;
  const int64_t step = static_cast<int64_t>(10) * TotalRegs(this);
  // The division below needs a positive step, and the total is 0 without a chip.
  if (step <= 0) compiler->Fail(3, 0xffffffffu);
  // Jump straight to the first capacity past n: the step count is bounded.
  const int64_t steps = (static_cast<int64_t>(n) - regs.capacity) / step + 1;
  // With 128 registers the step is 1280; growing from 256 entries for node 3000 takes 2744 / 1280
  // + 1 = 3 steps and gives 4096.
  const int64_t capacity = regs.capacity + steps * step;
  if (capacity > 0x7fffffff / 4) compiler->Fail(3, 0xffffffffu);
  Arena* arena = TableArena(this);
  const int32_t cap = static_cast<int32_t>(capacity);
  regs.assignment = GrowTable(arena, regs.assignment, regs.capacity, cap);
  regs.nodeClass = GrowTable(arena, regs.nodeClass, regs.capacity, cap);
  if (regs.unionFind) {
    int32_t* uf = GrowTable(arena, regs.unionFind, regs.capacity, cap);
    // New nodes start as their own roots, in place of the -1 fill.
    for (int32_t i = regs.capacity; i < cap; ++i) uf[i] = i;
    regs.unionFind = uf;
  }
  // Updated last, because the copies and the loop above still need the old capacity.
  regs.capacity = cap;
}

void CFG::InitRegisterPools() {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  const int32_t total = chip->GetTotalRegs(c);
  if (total <= 0) c->Fail(3, 0xffffffffu);
  Arena* arena = TableArena(this);
  // A set that is already large enough is kept with its marks, so registers taken before this call
  // stay taken and are counted below.
  if (!freeRegisters || freeRegisters->bitCount < static_cast<uint32_t>(total)) {
    freeRegisters = BitVector::Create(static_cast<uint32_t>(total), arena);
    freeRegisters->SetRange(0, static_cast<uint32_t>(total));
  }
  if (!allocatableRegisters || allocatableRegisters->bitCount < static_cast<uint32_t>(total)) {
    allocatableRegisters = BitVector::Create(static_cast<uint32_t>(total), arena);
    allocatableRegisters->SetRange(0, static_cast<uint32_t>(total));
  }
  const int32_t sizes[kRegisterClassCount] = {chip->GetNumGprs(c), chip->GetReservedRegsB(c),
                                              chip->GetReservedRegsA(c), chip->GetReservedRegsC(c)};
  int32_t start = 0;
  // Classes lie end to end as half-open ranges, and a negative size counts as empty. Sizes 100, 4,
  // 0 and 2 give 0 to 100, 100 to 104, an empty range at 104, and 104 to 106.
  for (int32_t k = 0; k < kRegisterClassCount; ++k) {
    regs.classStart[k] = start;
    start += sizes[k] > 0 ? sizes[k] : 0;
    regs.classEnd[k] = start;
  }
  regs.virtualCount = regs.registerCounter + 1;
  // Must follow the pool setup, as it counts the registers already marked used; nodeCount then
  // adds the virtual ones on top.
  regs.physicalOffset = regs.firstNodeOffset = CountUsedRegisters();
  regs.nodeCount = regs.physicalOffset + regs.virtualCount;
  int64_t base = regs.nodeCount;
  if (regs.tableMode == 1) {
    regs.nodeCount += regs.extraRegisters;
    base = 4 * static_cast<int64_t>(regs.nodeCount);
  }
  // Rounds to a multiple of the register total with more than one total to spare: 128 registers
  // and a base of 300 give 128 * (2 + 2) = 512.
  const int64_t capacity = static_cast<int64_t>(total) * (base / total + 2);
  if (capacity > 0x7fffffff / 4) c->Fail(3, 0xffffffffu);
  regs.capacity = static_cast<int32_t>(capacity);
  regs.assignment = NewTable(arena, regs.capacity);
  regs.nodeClass = NewTable(arena, regs.capacity);
  regs.pinnedLocal = NewTable(arena, regs.capacity);
  // Null makes the readers above use node numbers directly until a union-find table is set.
  regs.unionFind = nullptr;
  regs.nextFixedNode = 0;
}

}  // namespace orv::sc
