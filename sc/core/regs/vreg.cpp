/*
 * Keeps the shader compiler's virtual registers: how one is made from a kind, number and extra,
 * how it is found again, and which instructions define and use it. A lookup runs from
 * VregFindOrCreate through FindKey, which normalises the key and then tries a small cache, a
 * membership filter and the hash table; a miss goes to Create, which runs the factory of the
 * kind's class and enters the result. Constructors draw serials and temporary locations from
 * counters in the current CFG's table. Definition and use lists start as vectors and take a hashed
 * form when long, the definition table being filled only at its first query.
 */
#include "sc/core/regs/vreg.h"

#include <array>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindPivo = 41;
constexpr uint32_t kKindEp = 6;
constexpr uint32_t kKindEs = 7;

// Null while the compile has no CFG; the two counters below then hand out 0, so a register can
// still be built outside a table.
VRegTable* TableOf(Compiler* c) { return c->cfg ? c->cfg->regTable : nullptr; }

int32_t TakeSerial(Compiler* c) {
  VRegTable* t = TableOf(c);
  return t ? t->serialCounter++ : 0;
}

int32_t TakeTemp(Compiler* c) {
  VRegTable* t = TableOf(c);
  return t ? t->tempCounter++ : 0;
}

Arena* MainArena(Compiler* c) {
  if (!c->arenas[1]) c->EnsureArena(1);
  return c->arenas[1];
}

// ---- lists ----

// Log entries of a pending definition table; instructions are grain-aligned.
constexpr Slot kPendingRemoval = 1;

// Builds a definition table from its log: the vector's entries as they stood
// when the list was hashed, then every later addition and removal in order.
// Each instruction's hash is read once, in one pass (the records are long
// out of the cache, and the loads of a plain loop overlap); the table's own
// insertions, splits and removals are then replayed on those hashes, so the
// bucket order is the one the eager table would have, without reading every
// instruction again at each split.
void FlushPending(const VRegList& constList) {
  // Queries are const yet may have to fill the table, so the cast drops const; which instructions
  // the list holds does not change.
  auto& list = const_cast<VRegList&>(constList);
  ArenaVector* log = list.pending;
  if (!log) return;
  // Once the log is gone, ListAdd and ListRemove work on the table directly, so the table has to
  // be complete when this function returns.
  list.pending = nullptr;
  HashTable* table = list.table;
  struct Entry {
    Slot key;  // kPendingRemoval set for a removal
    uint32_t hash;
  };
  std::vector<Entry> entries(list.vector->size + log->size);
  for (uint32_t i = 0; i < list.vector->size; ++i) entries[i].key = list.vector->data[i];
  for (uint32_t i = 0; i < log->size; ++i) entries[list.vector->size + i].key = log->data[i];
  // The removal flag sits in the low bit of the pointer and must be masked off before the hash
  // reads the instruction.
  for (Entry& e : entries) e.hash = IRInstIdHash(e.key & ~kPendingRemoval);

  uint32_t bucketCount = table->bucketCount;
  uint32_t count = table->elementCount;
  std::vector<std::vector<Entry>> buckets(bucketCount);
  auto split = [&] {
    // Doubling from 2^31 would wrap the 32-bit count to 0, so at that size the buckets just grow
    // longer.
    if (bucketCount >= 0x80000000u) return;
    std::vector<std::vector<Entry>> grown(2 * static_cast<std::size_t>(bucketCount));
    for (uint32_t i = 0; i < bucketCount; ++i) {
      // Taken from last to first, as the table's split does.
      for (auto e = buckets[i].rbegin(); e != buckets[i].rend(); ++e) {
        // The next higher hash bit decides the half: with 8 buckets, hashes 5 and 13 share bucket
        // 5, and the split leaves 5 there and moves 13 to bucket 5 + 8.
        grown[(e->hash & bucketCount) ? i + bucketCount : i].push_back(*e);
      }
    }
    buckets.swap(grown);
    bucketCount *= 2;
  };
  for (const Entry& e : entries) {
    // Masking picks a bucket only while bucketCount is a power of two, which doubling preserves.
    std::vector<Entry>& b = buckets[e.hash & (bucketCount - 1)];
    if (!(e.key & kPendingRemoval)) {
      b.push_back(e);
      // The count tested is the one before this insertion: with 8 buckets the split comes at the
      // 34th element, when 32 < 33, or earlier if one bucket exceeds 8 entries. A split replaces
      // the buckets, so b must not be used after it.
      if (static_cast<uint64_t>(bucketCount) * 4 < count || bucketCount < b.size()) split();
      ++count;
      continue;
    }
    // Searching from the end drops the latest duplicate only. A removal that finds no match leaves
    // the count alone, which is why ListRemove can log removals without checking them.
    for (std::size_t k = b.size(); k-- > 0;) {
      if (b[k].key == (e.key & ~kPendingRemoval)) {
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(k));
        --count;
        break;
      }
    }
  }
  Arena* arena = table->arena;
  table->buckets = static_cast<ArenaVector**>(ArenaCalloc(arena, bucketCount, sizeof(ArenaVector*)));
  table->bucketCount = bucketCount;
  table->elementCount = count;
  for (uint32_t i = 0; i < bucketCount; ++i) {
    const auto n = static_cast<uint32_t>(buckets[i].size());
    // An empty bucket stays a null pointer, so code that walks the buckets has to test for it.
    if (n == 0) continue;
    auto* bucket = ArenaMake<ArenaVector>(arena);
    bucket->arena = arena;
    bucket->capacity = n;
    bucket->size = n;
    bucket->data = static_cast<Slot*>(ArenaCalloc(arena, n, sizeof(Slot)));
    for (uint32_t k = 0; k < n; ++k) bucket->data[k] = buckets[i][k].key;
    table->buckets[i] = bucket;
  }
}

bool ListHas(const VRegList& list, const IRInst* inst) {
  const auto key = reinterpret_cast<Slot>(inst);
  // A pending log means the table is still empty, so it must be replayed before the table can
  // answer.
  FlushPending(list);
  if (list.set) return list.set->Contains(key);
  if (list.table) return list.table->Lookup(key) != 0;
  if (!list.vector) return false;
  for (uint32_t i = 0; i < list.vector->size; ++i) {
    if (list.vector->data[i] == key) return true;
  }
  return false;
}

// Appends while the vector holds at most the limit; the next addition moves
// everything into a hash table (`ordered`) or an unordered set in the arena
// the list lives in.
void ListAdd(VRegList* list, IRInst* inst, Arena* arena, uint16_t* flags, uint16_t hashedFlag, bool ordered) {
  const auto key = reinterpret_cast<Slot>(inst);
  if (list->set) {
    list->set->Insert(key);
    return;
  }
  // Tested before the table: while a log exists, a direct insertion would overtake the logged
  // entries and change the bucket order.
  if (list->pending) {
    ArenaVectorPush(list->pending, key);
    return;
  }
  if (list->table) {
    list->table->Insert(key);
    return;
  }
  if (!list->vector) list->vector = ArenaVectorNew(arena);
  if (list->vector->size < kVRegListVectorLimit) {
    ArenaVectorPush(list->vector, key);
    return;
  }
  // The hashed form goes in the arena that already holds the vector, whatever arena this caller
  // passed, so both live equally long.
  Arena* home = list->vector->arena;
  if (ordered) {
    auto* table = ArenaMake<HashTable>(home);
    table->Init(home, ComparePointers, IRInstIdHash, 4);
    list->table = table;
    // The table stays empty for now. The vector keeps the first 101 entries and the log starts
    // with the 102nd; FlushPending needs both, so the vector must not be cleared here.
    list->pending = ArenaVectorNew(home);
    ArenaVectorPush(list->pending, key);
  } else {
    auto* set = ArenaMake<PointerMultiset>(home);
    set->Init(home, 2 * kVRegListVectorLimit);
    // A set has no order to preserve, so it is filled at once; afterwards the set is tested first
    // and the vector is no longer consulted.
    for (uint32_t i = 0; i < list->vector->size; ++i) set->Insert(list->vector->data[i]);
    set->Insert(key);
    list->set = set;
  }
  *flags |= hashedFlag;
}

void ListRemove(VRegList* list, const IRInst* inst) {
  const auto key = reinterpret_cast<Slot>(inst);
  if (list->set) {
    list->set->Remove(key);
    return;
  }
  if (list->pending) {
    ArenaVectorPush(list->pending, key | kPendingRemoval);
    return;
  }
  if (list->table) {
    list->table->Remove(key);
    return;
  }
  if (!list->vector) return;
  // Only the first match goes; an instruction listed twice keeps its other entry.
  for (uint32_t i = 0; i < list->vector->size; ++i) {
    if (list->vector->data[i] == key) {
      ArenaVectorRemoveAt(list->vector, i);
      return;
    }
  }
}

uint32_t ListSize(const VRegList& list) {
  FlushPending(list);
  if (list.set) return list.set->elementCount;
  if (list.table) return list.table->elementCount;
  return list.vector ? list.vector->size : 0;
}

// ---- factories, one per register class ----

using Factory = VRegFactory;

template <class T>
VRegInfo* Make(int32_t n, uint32_t k, uint32_t e, Compiler* c) {
  return ArenaMake<T>(MainArena(c), n, k, e, c);
}

// The template argument selects one of the table's loopSetCounters, so each family counts its sets
// apart: kinds 45 and 77 both start at location 0.
template <int kFamily>
VRegInfo* MakeLoopSet(int32_t n, uint32_t k, uint32_t e, Compiler* c) {
  int32_t unnumbered = 0;  // a register made outside any shader's table
  VRegTable* t = TableOf(c);
  return ArenaMake<LoopIndexedSet>(MainArena(c), n, k, e, c, t ? &t->loopSetCounters[kFamily] : &unnumbered);
}

// Location n, optionally with a fixed location.
template <bool kFixed>
class AtNumber : public VRegInfo {
 public:
  AtNumber(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
    location = n;
    if (kFixed) flags |= kVRegFixedLocation;
  }
};

// The location is 32 whatever the number: kind 48 with number 7 still sits at 32.
class ExportAddress : public VRegInfo {
 public:
  ExportAddress(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
    location = 32;
    flags |= kVRegFixedLocation;
  }
};

// Besides taking its number as a fixed location, it tells the CFG that the register is in use:
// making number 5 clears bit 5 of the free set, while a number outside the set only marks the pool
// as changed.
class Physical : public AtNumber<true> {
 public:
  Physical(int32_t n, uint32_t k, uint32_t e, Compiler* c) : AtNumber<true>(n, k, e, c) {
    if (c->cfg) c->cfg->MarkRegisterUsed(n);
  }
};

// Indexed by VRegClass, so the rows must follow the enum's order. The null first row is what makes
// a kind without a class fail in CreateOfKind.
constexpr Factory kFactories[] = {
    nullptr,                         // None
    Make<TempValue>,                 // TempValue
    Make<FixedValue>,                // FixedValue
    Make<Resource>,                  // Resource
    Make<ExportValue>,               // ExportValue
    Make<SystemIndex>,               // StandardIndex
    Make<SystemIndex>,               // PrimitiveIndex
    Make<Physical>,                  // Physical
    Make<Interpolator>,              // Interpolator
    Make<AddrIndexedSet>,            // AddrIndexedSet
    Make<AtNumber<false>>,           // LoopRegister
    MakeLoopSet<0>,                  // LoopIndexedConstSet
    MakeLoopSet<2>,                  // LoopIndexedInputSet
    MakeLoopSet<3>,                  // LoopIndexedOutputSet
    MakeLoopSet<1>,                  // LoopIndexedTempSet
    Make<ExportAddress>,             // ExportAddress
    Make<ExportSlot>,                // ExportSlot
    Make<VertexRegister>,            // VertexRegister
    Make<VRegInfo>,                  // ImmedConstBuffer
    Make<AtNumber<false>>,           // SharedRegister
    Make<ThreadOrBlockInfo>,         // ThreadOrBlockInfo
    Make<SystemIndex>,               // DomainLocation
    Make<SystemIndex>,               // OutputCPID
    Make<SystemIndex>,               // GsInstanceId
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof kFactories / sizeof kFactories[0] == static_cast<size_t>(VRegClass::GsInstanceId) + 1);

// The extra is left out, so registers that differ only in it share a bucket and RegCompare tells
// them apart. As the hash is a plain sum, adding a multiple of the bucket count to a number keeps
// the register in its bucket.
uint32_t RegHash(Slot element) {
  const auto* r = reinterpret_cast<const VRegInfo*>(element);
  return r->kind + static_cast<uint32_t>(r->number);
}

// Only equality counts here: 0 means the same key and 1 a different one, with no ordering implied.
int RegCompare(Slot a, Slot b) {
  const auto* x = reinterpret_cast<const VRegInfo*>(a);
  const auto* y = reinterpret_cast<const VRegInfo*>(b);
  return (x->kind == y->kind && x->number == y->number && x->extra == y->extra) ? 0 : 1;
}

}  // namespace

// ---- VRegInfo ----

namespace {

// The channel a swizzle byte reads; 4 (unused) and bytes past the channel
// range read nothing.
constexpr auto kReadBits = [] {
  // Bytes 16 to 255 keep the zero of this initialiser, so AddUse can index with a whole swizzle
  // byte and needs no range check.
  std::array<uint16_t, 256> bits{};
  for (uint32_t s = 0; s < 16; ++s) bits[s] = s == 4 ? 0 : static_cast<uint16_t>(1u << s);
  return bits;
}();

}  // namespace

// Building a register does not enter it in the table; Create does that afterwards. The compiler is
// kept because PushCurrentDef is not handed one.
VRegInfo::VRegInfo(int32_t n, uint32_t k, uint32_t e, Compiler* c)
    : kind(k), number(n), extra(e), serial(TakeSerial(c)), compiler(c) {
  // Definition and use vectors come with their first entry (ListAdd), the
  // current-definition stack with its first push: a translation makes many
  // registers that never get one of them.
}

// Registers are built in an arena, so a delete expression must return the storage there and not to
// the heap.
void VRegInfo::operator delete(void* p) { ArenaDelete(p); }

void VRegInfo::AddDef(IRInst* inst, Compiler* c) {
  // A long list logs the addition for its table's first query.
  if (defs.pending) {
    ArenaVectorPush(defs.pending, reinterpret_cast<Slot>(inst));
    return;
  }
  ListAdd(&defs, inst, MainArena(c), &flags, kVRegDefsHashed, true);
}

// Marks the register as used, merges the channels read and lists the instruction once, however
// many of its sources name the register.
void VRegInfo::AddUse(uint32_t operand, IRInst* inst, Compiler* c) {
  flags |= kVRegUsed;
  // The six operands in the record are read in place; later ones through
  // the extension.
  const uint32_t swizzle = operand < 6 ? inst->ops[operand].swizzle : inst->GetOperandSwizzle(operand);
  // Swizzle 0x04040100 gives bits 0 and 1, and 0x03030303 gives bit 3, so a register read through
  // both ends with mask 0xb.
  readMask |= static_cast<uint16_t>(kReadBits[swizzle & 0xff] | kReadBits[(swizzle >> 8) & 0xff] |
                                    kReadBits[(swizzle >> 16) & 0xff] | kReadBits[swizzle >> 24]);
  // An earlier source with this register stands for the whole instruction, so that source must be
  // added as well or the use is lost. Operand 0 is the result and is not compared. The mask is
  // updated above this test so that channels of later sources still count.
  for (uint32_t i = 1; i < operand; ++i) {
    if ((i < 6 ? inst->ops[i].reg : inst->GetOperandReg(i)) == this) return;
  }
  // A set takes the use directly: nothing else of the list is needed.
  if (uses.set) {
    uses.set->Insert(reinterpret_cast<Slot>(inst));
    return;
  }
  ListAdd(&uses, inst, MainArena(c), &flags, kVRegUsesHashed, false);
}

void VRegInfo::RemoveDef(IRInst* inst) { ListRemove(&defs, inst); }
// Only the list shrinks: kVRegUsed and readMask keep what earlier uses set.
void VRegInfo::RemoveUse(IRInst* inst) { ListRemove(&uses, inst); }

void VRegInfo::ReplaceUse(IRInst* from, IRInst* to) {
  if (uses.set) {
    uses.set->Remove(reinterpret_cast<Slot>(from));
    uses.set->Insert(reinterpret_cast<Slot>(to));
    return;
  }
  if (uses.table) {
    uses.table->Remove(reinterpret_cast<Slot>(from));
    uses.table->Insert(reinterpret_cast<Slot>(to));
    return;
  }
  // In a vector the new user takes over the old one's position, and only the first match is
  // replaced.
  for (uint32_t i = 0; uses.vector && i < uses.vector->size; ++i) {
    if (uses.vector->data[i] == reinterpret_cast<Slot>(from)) {
      uses.vector->data[i] = reinterpret_cast<Slot>(to);
      return;
    }
  }
}

// "First" means first in bucket order, not the order of addition; definitions that are not in a
// block are passed over.
IRInst* VRegInfo::FirstLiveDefHashed() const {
  if (!defs.table) return nullptr;
  FlushPending(defs);
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, defs.table); it.current; HashTableIterator::IterNext(&it)) {
    auto* inst = reinterpret_cast<IRInst*>(it.current);
    if (inst->flags[0] & kInstInBlock) return inst;
  }
  return nullptr;
}

// A hashed list answers its first definition that is in a block; a short list answers entry 0
// without testing kInstInBlock.
IRInst* VRegInfo::GetDefInst() const {
  if (flags & kVRegDefsHashed) return FirstLiveDefHashed();
  if (!defs.vector || defs.vector->size == 0) return nullptr;
  return reinterpret_cast<IRInst*>(defs.vector->data[0]);
}

uint32_t VRegInfo::NumDefs() const { return ListSize(defs); }

// A fixed location is written into the result and pinned with kInstFixedDest. A temporary's result
// takes the instruction's own id and kind 0 instead of the register's location. Other registers
// leave the instruction as it was.
void VRegInfo::StampResultLocation(IRInst* inst) const {
  if (flags & kVRegFixedLocation) {
    inst->ops[0].number = location;
    inst->ops[0].kind = kind;
    inst->flags[0] |= kInstFixedDest;
  } else if (IsTempValue()) {
    inst->ops[0].number = inst->id;
    inst->ops[0].kind = 0;
  }
}
uint32_t VRegInfo::NumUses() const { return ListSize(uses); }
bool VRegInfo::HasDef(const IRInst* inst) const { return ListHas(defs, inst); }
bool VRegInfo::HasUse(const IRInst* inst) const { return ListHas(uses, inst); }

// The stack holds one entry per block and renaming epoch: a second definition in the same epoch
// overwrites the top, so one pop undoes them both. The returned address names the top slot only
// until the next push or pop.
CurrentValue** VRegInfo::PushCurrentDef(Block* block, CurrentValue* value) {
  const auto slot = reinterpret_cast<Slot>(value);
  if (!defStack) defStack = ArenaVectorNew(MainArena(compiler));
  if (defStack->size && epochBlock == block->id && epochRenaming == block->renamingEpoch) {
    defStack->data[defStack->size - 1] = slot;
  } else {
    epochBlock = block->id;
    epochRenaming = block->renamingEpoch;
    ArenaVectorPush(defStack, slot);
    // Counts the open entries over the stacks of this compiler's registers, so an overwrite must
    // not add to it.
    ++compiler->openCurrentDefs;
  }
  return reinterpret_cast<CurrentValue**>(&defStack->data[defStack->size - 1]);
}

void VRegInfo::PopCurrentDef() {
  // Nothing reads a stack past its size and a push writes its slot: the
  // popped slot, deep in a stack filled long ago, is not touched.
  if (defStack && defStack->size) {
    --defStack->size;
    --compiler->openCurrentDefs;
  }
  // Forgetting the epoch makes the next push add an entry. Otherwise a block that pushes again
  // after a pop could overwrite the value the pop has just uncovered.
  epochBlock = -1;
  epochRenaming = -1;
}

CurrentValue* VRegInfo::TopCurrentDef() const {
  return defStack && defStack->size ? reinterpret_cast<CurrentValue*>(defStack->data[defStack->size - 1]) : nullptr;
}

// Takes the next location from the table, so temporaries made one after another get consecutive
// locations, starting at 1 in a fresh table.
TempValue::TempValue(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
  location = TakeTemp(c);
  secondNumber = location;
}

// The base constructor has already assigned serial and location when the build runs, but Create
// has not yet inserted the register, so a lookup made meanwhile does not see it.
ThreadOrBlockInfo::ThreadOrBlockInfo(int32_t n, uint32_t k, uint32_t e, Compiler* c) : TempValue(n, k, e, c) {
  BuildThreadOrBlockInfo(this, c);
}

SystemIndex::SystemIndex(int32_t n, uint32_t k, uint32_t e, Compiler* c) : TempValue(n, k, e, c) {
  BuildSystemIndex(this, c);
}

namespace {

// Per-kind constant limits: the chip's count and the failure code past it.
struct ConstLimit {
  uint32_t kind;
  int32_t HwLimits::*count;
  int32_t failure;
};
// Kinds 4 and 14 share one count and one failure code.
constexpr ConstLimit kConstLimits[] = {
    {2, &HwLimits::floatConstCount, 8},
    {3, &HwLimits::boolConstCount, 7},
    {4, &HwLimits::intConstCount, 9},
    {14, &HwLimits::intConstCount, 9},
};

}  // namespace

// A constant is defined by a load in the entry block, made here together with the register, except
// for literals numbered 0 or above.
FixedValue::FixedValue(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c), constLocation(n) {
  location = n;
  if (VRegTable* t = TableOf(c)) ++t->fixedValueCount;
  HwLimits* chip = c->chip;
  // The remapped constant takes a place given by the chip in constLocation, while location and the
  // load below keep the original number. This branch also bypasses the limits check.
  if (k == 4 && c->IsOption(Option::RemapIntConsts)) {
    constLocation = chip ? chip->AllocateInternalConst(14, 3, -1, false, c) : n;
    // Negative literal numbers do not return here and get a load like other constants.
    remapped = 1;
  } else if (k == 13 && n >= 0) {
    return;  // an IL literal: its values come with the literal maps
  } else if (chip) {
    for (const ConstLimit& limit : kConstLimits) {
      // The count itself is already out of range: with a count of 256, number 255 passes and 256
      // fails. Negative numbers are not caught.
      if (limit.kind == k && n >= chip->*limit.count) c->Fail(limit.failure, static_cast<uint32_t>(n));
    }
  }
  // The constant's definition goes with the declarations of the entry block.
  CFG* cfg = c->cfg;
  // The code below relies on Fail ending the compile, since it uses the entry block without
  // another test.
  if (!cfg || !cfg->entry) c->Fail(kStatusInternal, k);
  IRInst* load = NewIRInst(IrOp::IrLoadConst, c);
  load->ops[0].reg = this;
  load->ops[0].number = n;
  load->ops[0].kind = k;
  cfg->entry->InsertDeclaration(load);
  AddDef(load, c);
  if (chip && n >= 0) chip->MarkConstantUsed(k, static_cast<uint32_t>(n), c);
}

// ---- VRegTable ----

void VRegTable::Init(uint8_t byte) {
  Arena* arena = MainArena(compiler);
  registers.Init(arena, RegCompare, RegHash, 16);
  for (VRegInfo*& entry : lookupCache) entry = nullptr;
  lookupCacheBuckets = registers.bucketCount;
  keyCodes = nullptr;
  keyCodeSlots = keyCodeCount = 0;
  negativeTempBits = nullptr;
  negativeTempWords = 0;
  probe = ArenaMake<VRegInfo>(arena, 0, 0u, 0u, compiler);
  InitLiteralTables(this, arena);
  // The counters are set after the probe is built, because its constructor can draw a serial from
  // this very table.
  serialCounter = 0;
  tempCounter = 1;
  fixedValueCount = 0;
  for (int32_t& c : loopSetCounters) c = 0;
  literalCounter = -1;
  positionNumbers[0] = positionNumbers[1] = -1;
  positionWords[0] = positionWords[1] = -1;
  initByte = byte;
  chipLimit = compiler->chip ? compiler->chip->clientLimit : 0;
}

// With position numbers 4 and 5, kind 41 number 4 becomes kind 6 number 0, and number 5 becomes
// kind 7 number 0; other numbers of kind 41 pass unchanged.
void VRegTable::MapPositionKind(uint32_t* kind, int32_t* number) const {
  if (*kind != kKindPivo) return;
  if (*number == positionNumbers[0]) {
    *kind = kKindEp;
    *number = 0;
  } else if (*number == positionNumbers[1]) {
    *kind = kKindEs;
    *number = 0;
  }
}

// Has to follow MapPositionKind, which compares unshifted numbers. With literalOffset 10, literal
// 3 becomes 10 + 3 + 1 = 14 and literal -3 stays; a shifted number 2 of kind 41 becomes 34. The
// shift is not repeatable, so the caller must pass the original number.
void VRegTable::AdjustNumber(uint32_t kind, int32_t* number) const {
  CFG* cfg = compiler->cfg;
  if (!cfg || (cfg->flags[0] & kCfgKeepExitEdges)) return;
  if (kind == kKindPivo && cfg->ShiftsPivoNumbers()) *number += 32;
  if (kind == kKindLiteral && *number >= 0 && cfg->LiteralNumbersShifted()) {
    *number = cfg->literalOffset + *number + 1;
  }
}

// Different keys may share a slot and displace one another, so FindKey compares the whole key
// before it trusts an entry.
uint32_t VRegTable::LookupCacheSlot(uint32_t kind, int32_t number, uint32_t extra) {
  const uint32_t mixed = kind * 0x9E3779B1u + static_cast<uint32_t>(number) * 0x85EBCA77u + extra * 0xC2B2AE3Du;
  return (mixed >> 16) % kLookupCacheSize;
}

// A split can reorder two registers of the same key and so change which one the table answers;
// cached answers hold for one bucket count only.
void VRegTable::SyncLookupCache() {
  if (lookupCacheBuckets == registers.bucketCount) return;
  for (VRegInfo*& entry : lookupCache) entry = nullptr;
  lookupCacheBuckets = registers.bucketCount;
}

// Two keys may share a code, which costs a needless table lookup but never hides a register. Code
// 0 marks an empty slot, so a key that hashes to 0 takes 1.
uint32_t VRegTable::KeyCode(uint32_t kind, int32_t number, uint32_t extra) {
  uint64_t x = (static_cast<uint64_t>(kind) << 32 | static_cast<uint32_t>(number)) * 0x9E3779B97F4A7C15ull;
  x ^= static_cast<uint64_t>(extra) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  const auto code = static_cast<uint32_t>(x >> 32);
  return code ? code : 1;
}

bool VRegTable::MayHaveKey(uint32_t code) const {
  if (keyCodeSlots == 0) return false;
  const uint32_t mask = keyCodeSlots - 1;
  // Ends because AddKeyCode keeps at least half of the slots empty.
  for (uint32_t at = code & mask;; at = (at + 1) & mask) {
    if (keyCodes[at] == code) return true;
    if (keyCodes[at] == 0) return false;
  }
}

void VRegTable::AddKeyCode(uint32_t code) {
  if (MayHaveKey(code)) return;
  // Grows before the table gets more than half full: 64 slots hold 32 codes, and the 33rd doubles
  // them to 128.
  if (2 * (keyCodeCount + 1) > keyCodeSlots) {
    const uint32_t* old = keyCodes;
    const uint32_t oldSlots = keyCodeSlots;
    keyCodeSlots = oldSlots ? 2 * oldSlots : 64;
    keyCodes = static_cast<uint32_t*>(ArenaCalloc(MainArena(compiler), keyCodeSlots, sizeof(uint32_t)));
    const uint32_t mask = keyCodeSlots - 1;
    for (uint32_t i = 0; i < oldSlots; ++i) {
      if (!old[i]) continue;
      // The mask has changed, so each code needs a new place and cannot be copied to its old
      // index.
      uint32_t at = old[i] & mask;
      while (keyCodes[at]) at = (at + 1) & mask;
      keyCodes[at] = old[i];
    }
  }
  const uint32_t mask = keyCodeSlots - 1;
  uint32_t at = code & mask;
  while (keyCodes[at]) at = (at + 1) & mask;
  keyCodes[at] = code;
  ++keyCodeCount;
}

// Dense bit maps stop growing here (16 M temporaries, 2 MB); beyond, the
// code table takes the keys.
constexpr int64_t kNegativeTempBitLimit = int64_t{1} << 24;

// Number -1 maps to bit 0 and -35 to bit 34; -1 as a result sends the key to the code table.
// Widening before the negation keeps the lowest 32-bit number from overflowing.
int64_t VRegTable::NegativeTempBit(uint32_t kind, int32_t number, uint32_t extra) {
  if (kind != 0 || extra != 0 || number >= 0) return -1;
  const int64_t bit = -static_cast<int64_t>(number) - 1;
  return bit < kNegativeTempBitLimit ? bit : -1;
}

bool VRegTable::MayHaveKey(uint32_t kind, int32_t number, uint32_t extra) const {
  const int64_t bit = NegativeTempBit(kind, number, extra);
  if (bit < 0) return MayHaveKey(KeyCode(kind, number, extra));
  // Number -100 is bit 99, found in word 1 at bit 35. A word past the end of the map means the key
  // was never noted.
  const auto word = static_cast<uint64_t>(bit) >> 6;
  return word < negativeTempWords && (negativeTempBits[word] >> (bit & 63) & 1);
}

void VRegTable::AddKey(uint32_t kind, int32_t number, uint32_t extra) {
  const int64_t bit = NegativeTempBit(kind, number, extra);
  if (bit < 0) {
    AddKeyCode(KeyCode(kind, number, extra));
    return;
  }
  const auto word = static_cast<uint32_t>(static_cast<uint64_t>(bit) >> 6);
  if (word >= negativeTempWords) {
    // For number -3000, bit 2999 lies in word 46, so an empty map goes from 16 through 32 to 64
    // words.
    uint32_t words = negativeTempWords ? negativeTempWords : 16;
    while (words <= word) words *= 2;
    auto* grown = static_cast<uint64_t*>(ArenaCalloc(MainArena(compiler), words, sizeof(uint64_t)));
    for (uint32_t i = 0; i < negativeTempWords; ++i) grown[i] = negativeTempBits[i];
    ArenaFreeLast(MainArena(compiler), negativeTempBits);
    negativeTempBits = grown;
    negativeTempWords = words;
  }
  negativeTempBits[word] |= uint64_t{1} << (bit & 63);
}

// Must be called after a register's number is changed in place, or FindKey takes the new key for
// absent. The register must also still be in the bucket its new key hashes to.
void VRegTable::NoteKey(const VRegInfo* reg) { AddKey(reg->kind, reg->number, reg->extra); }

VRegInfo* VRegTable::FindKey(uint32_t kind, int32_t number, uint32_t extra) {
  // Only the position and literal kinds are ever renumbered.
  if (kind == kKindPivo || kind == kKindLiteral) {
    MapPositionKind(&kind, &number);
    AdjustNumber(kind, &number);
  }
  SyncLookupCache();
  VRegInfo*& cached = lookupCache[LookupCacheSlot(kind, number, extra)];
  // The register's present fields are compared, so an entry whose register was renumbered since
  // does not answer for its old key.
  if (cached && cached->kind == kind && cached->number == number && cached->extra == extra) return cached;
  // Only a register made or noted with the key can sit in its bucket.
  if (!MayHaveKey(kind, number, extra)) return nullptr;
  // One probe serves the whole table, which avoids building a register, with its serial, for each
  // lookup.
  probe->kind = kind;
  probe->number = number;
  probe->extra = extra;
  auto* found = reinterpret_cast<VRegInfo*>(registers.Lookup(reinterpret_cast<Slot>(probe)));
  if (found) cached = found;
  return found;
}

VRegInfo* VRegTable::Find(uint32_t kind, int32_t number, uint32_t extra) { return FindKey(kind, number, extra); }

// Null stands for a kind that has no class or whose class lies past the array; callers must test
// for it.
VRegFactory RegKindFactory(uint32_t kind) {
  const auto cls = static_cast<uint32_t>(RegKindClass(kind));
  return cls < sizeof kFactories / sizeof kFactories[0] ? kFactories[cls] : nullptr;
}

// Uses the key exactly as given and leaves the table's contents alone; mapping, shifting and
// insertion are Create's part.
VRegInfo* VRegInfo::CreateOfKind(int32_t number, uint32_t kind, uint32_t extra, Compiler* compiler) {
  const VRegFactory make = RegKindFactory(kind);
  // Kinds without a class (REGTYPE_UNSET, out of range) are never registers.
  if (!make) compiler->Fail(kStatusInternal, kind);
  return make(number, kind, extra, compiler);
}

// Makes a new register even if the key exists already; VregFindOrCreate is the entry that looks
// first.
VRegInfo* VRegTable::Create(uint32_t kind, int32_t number, uint32_t extra) {
  CFG* cfg = compiler->cfg;
  // The highest input number is recorded as the caller gave it, before mapping or shifting changes
  // it.
  if (kind == kKindPivo && cfg && number > cfg->inputCounter) cfg->inputCounter = number;
  MapPositionKind(&kind, &number);
  AdjustNumber(kind, &number);
  VRegInfo* reg = VRegInfo::CreateOfKind(number, kind, extra, compiler);
  // Brings the cache up to date before the insertion, so that a differing bucket count afterwards
  // can only come from this insertion's split.
  SyncLookupCache();
  registers.Insert(reinterpret_cast<Slot>(reg));
  NoteKey(reg);
  // The newest register of a key is the one the table answers, unless the
  // insertion split the buckets.
  if (lookupCacheBuckets == registers.bucketCount) {
    lookupCache[LookupCacheSlot(reg->kind, reg->number, reg->extra)] = reg;
  }
  return reg;
}

bool VRegTable::IsMemoryExportKind(uint32_t kind) { return kind >= 67 && kind <= 70; }

void VRegTable::DestroyAll() {
  // Collect first: destroying while iterating would disturb the buckets.
  ArenaVector all;
  ArenaVectorInit(&all, MainArena(compiler));
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &registers); it.current; HashTableIterator::IterNext(&it)) {
    ArenaVectorPush(&all, it.current);
  }
  // The buckets are emptied before the registers are deleted, so the table holds no pointer to a
  // destroyed one. The filters are cleared but keep their storage, and the serial and temporary
  // counters run on.
  for (uint32_t i = 0; i < registers.bucketCount; ++i) {
    if (registers.buckets[i]) registers.buckets[i]->size = 0;
  }
  registers.elementCount = 0;
  for (VRegInfo*& entry : lookupCache) entry = nullptr;
  for (uint32_t i = 0; i < keyCodeSlots; ++i) keyCodes[i] = 0;
  keyCodeCount = 0;
  for (uint32_t i = 0; i < negativeTempWords; ++i) negativeTempBits[i] = 0;
  for (uint32_t i = 0; i < all.size; ++i) delete reinterpret_cast<VRegInfo*>(all.data[i]);
}

void VRegTable::Destroy() {
  DestroyAll();
  registers.Free();
}

VRegInfo* VregFindOrCreate(Compiler* compiler, uint32_t kind, int32_t number, uint32_t extra) {
  VRegTable* t = TableOf(compiler);
  if (!t) compiler->Fail(kStatusInternal, kind);
  VRegInfo* r = t->FindKey(kind, number, extra);
  // Both calls need the original key since each normalises its own copy: feeding in an adjusted
  // literal 14 with offset 10 would shift it again, to 25.
  return r ? r : t->Create(kind, number, extra);
}

bool IsSourceConstantKind(const IRInst* inst, uint32_t i) {
  const IROperand* op = inst->GetOperand(i);
  if (!op) return false;
  // A linked definition decides over the operand's own kind: source 2 of kind 0 counts as constant
  // once it is linked to a load whose result has kind 13. Operand 0 has no source link and uses
  // its own kind.
  const IRInst* def = i > 0 ? inst->GetSourceInst(i) : nullptr;
  return RegKindFlagBit7(def ? def->ops[0].kind : op->kind) != 0;
}

// ---- bit vectors ----

int32_t BitVectorFindFreeRun(const BitVector* bits, uint32_t length, uint32_t alignment, uint32_t offset) {
  const uint32_t* words = bits->words();
  uint32_t w = 0;
  while (w < bits->wordCount && words[w] == 0xffffffffu) ++w;
  if (w == bits->wordCount) return -1;
  // Positions are 64-bit so that start plus length cannot wrap for large arguments.
  const uint64_t count = bits->bitCount;
  for (uint64_t s = 32ull * w; s < count; ++s) {
    uint64_t start = s;
    // Alignment applies before the offset: with bits 0 to 7 set, length 2, alignment 4 and offset
    // 1, the starts tried are 1, 5 and 9, and 9 is returned. With alignment 0 the offset is
    // ignored.
    if (alignment != 0) {
      if (s % alignment != 0) continue;
      start = s + offset;
    }
    // A run must end within the bit count. Length 0 tests no bits, so the first start within range
    // is returned even if its bit is set.
    bool clear = start + length <= count;
    for (uint64_t b = start; clear && b < start + length; ++b) {
      clear = !BitVectorTest(bits, static_cast<uint32_t>(b));
    }
    if (clear) return static_cast<int32_t>(start);
  }
  return -1;
}

void BitVectorCopyWords(BitVector* to, const BitVector* from) {
  // Copies only the words both vectors have; further words of the target keep their bits, and
  // neither size changes.
  const uint32_t n = to->wordCount < from->wordCount ? to->wordCount : from->wordCount;
  for (uint32_t i = 0; i < n; ++i) to->words()[i] = from->words()[i];
}

}  // namespace orv::sc
