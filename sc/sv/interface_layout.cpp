/*
 * Decides how the inputs of a shader reach it, in user scalar registers or in an extended table in
 * memory, and creates the code and entries that describe the result. Inputs are gathered in a tree
 * of kinds, ids and offsets, with ids and offsets sorted by key and allocated in the shader arena.
 * Layout then chooses a mode for the kinds present, turns large ones into tables if the budget
 * demands it, and assigns places. Emit and MaterializeKind read those places, so they come after
 * Layout. Layout does not clear earlier placement marks, so it is meant for one run per object.
 */
#include "sc/sv/interface_layout.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kNoValue = 0xffffffffu;
constexpr int32_t kRegisterBytes = 4;
constexpr int32_t kMaxUsedSize = 4;
constexpr int32_t kTableAddressDwords = 2;
constexpr int64_t kMaxUserRegisters = 104;

// Rows are indexed by the kind constants, so their order matters. A zero inline code means the
// kind cannot be passed inline, and a zero pointer-to-table code rules that mode out.
constexpr SCInterfaceKindInfo kKindInfo[kIfKindCount] = {
    {8, 1, 12, 2, 29, kUserDataPointerToTable0},
    {4, 2, 14, 2, 0, 0},
    {8, 5, 18, 2, 31, kUserDataPointerToTable2},
    {8, 0, 13, 2, 30, kUserDataPointerToTable3},
    {4, 3, 15, 2, 0, 0},
    {1, 8, 8, 1, 0, 0},
    {1, 9, 9, 1, 0, 0},
    {2, 11, 11, 2, 0, 0},
    {4, 0, 16, 2, 0, 0},
    {4, 0, 17, 2, 0, 0},
    {1, 10, 10, 1, 0, 0},
    {2, 28, 28, 2, 0, 0},
    {1, 7, 0, 1, 0, 0},
    {2, 0, 19, 2, 0, 0},
};

// The kinds the estimate and the table placement walk, in their order.
constexpr std::array<int32_t, 7> kEstimated = {kIfResource, kIfSampler,           kIfUav,           kIfConstantBuffer,
                                               kIfResourceHigh, kIfVertexBufferTable, kIfStreamOutTable};
// These kinds get their registers first and in this order, directly after the first user register.
constexpr std::array<int32_t, 4> kFixedRegisterKinds = {kIfVertexInput, kIfVertexBufferTable, kIfInternalTable,
                                                        kIfStreamOutTable};
constexpr std::array<int32_t, 3> kDriverValueKinds = {kIfGdsCounter, kIfGdsBase, kIfDriverValue};
// Placement runs once per alignment, so the larger items find aligned gaps before small ones break
// them up.
constexpr std::array<int32_t, 3> kAlignments = {4, 2, 1};

// Mode of the pinned init_opnds: the vertex-input pointer and the vertex-buffer table.
constexpr bool IsPinnedMode(int32_t mode) { return mode == 11 || mode == 16; }

// An index past the end gives null, so callers need no bounds check of their own.
template <class T>
T* SlotAs(const ArenaVector& v, uint32_t i) {
  return i < v.size ? reinterpret_cast<T*>(v.data[i]) : nullptr;
}

// Binary search over descriptors sorted by key: the first position whose
// key is not below `key`.
uint32_t LowerBound(const ArenaVector& v, int32_t key) {
  // For keys {1, 4, 9} and key 5 the result is 2, the place where 5 would be inserted. If all keys
  // are smaller it is the size of the vector.
  uint32_t lo = 0, hi = v.size;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (reinterpret_cast<const SCInterfaceBase*>(v.data[mid])->key < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

template <class T>
T* FindSorted(const ArenaVector& v, int32_t key) {
  const uint32_t at = LowerBound(v, key);
  T* found = SlotAs<T>(v, at);
  return found && found->key == key ? found : nullptr;
}

// Inserting at the lower bound keeps the vector sorted and its keys unique, on which the search
// depends. An insertion shifts later indices, but descriptor pointers stay valid because the
// vector holds pointers.
template <class T, class... Args>
T* FindOrAddSorted(ArenaVector* v, int32_t key, SCInterfaceBase* parent, Arena* arena, Args... args) {
  const uint32_t at = LowerBound(*v, key);
  if (T* found = SlotAs<T>(*v, at); found && found->key == key) return found;
  T* made = ArenaMake<T>(arena, args...);
  made->key = key;
  made->parent = parent;
  *ArenaVectorInsertAt(v, at) = reinterpret_cast<Slot>(made);
  return made;
}

Arena* ShaderArena(Compiler* c) { return c->arenas[kSCShaderArena]; }

// Either flag is enough, but a capacity of 0 entries means there is no table.
bool ExtendedTableOffered(const SCUserDataLimits& limits) {
  return (limits.flags & (kUserDataExtendedAllowed | kUserDataMemoryEntries)) && limits.extendedCapacity != 0;
}

}  // namespace

// A kind out of range gets the row of kind 0 rather than a failure.
const SCInterfaceKindInfo& InterfaceKindInfo(int32_t kind) {
  return kKindInfo[kind >= 0 && kind < kIfKindCount ? kind : 0];
}

// Turns a mode into the entry type written for the host: 1 to 10 become 0 to 9, 11 to 19 become 16
// to 24, and 28 to 31 become 25 to 28. A mode outside these ranges gives -1.
int32_t UserDataEntryType(int32_t mode) {
  if (mode >= 1 && mode <= 10) return mode - 1;
  if (mode >= 11 && mode <= 19) return mode + 5;
  if (mode >= 28 && mode <= 31) return mode - 3;
  return -1;
}

// A descriptor without a value of its own takes that of the nearest ancestor that has one.
// GetValue follows the same path and returns the topmost value field if none is set.
bool SCInterfaceBase::HasValue() const { return hasValue || (parent && parent->HasValue()); }
int32_t SCInterfaceBase::GetValue() const { return hasValue || !parent ? value : parent->GetValue(); }
void SCInterfaceBase::SetSize(int32_t dwords) {
  // The full size is kept for memory, while the part that takes user registers is capped: 8 dwords
  // give size 8 and usedSize 4.
  size = dwords;
  usedSize = std::min(dwords, kMaxUsedSize);
}

SCInterfaceIdDescriptor::SCInterfaceIdDescriptor(Compiler* c) : compiler(c) {
  ArenaVectorInitEmpty(&offsets, ShaderArena(c));
}
SCInterfaceOffsetDescriptor* SCInterfaceIdDescriptor::FindOrAddOffset(int32_t offset) {
  return FindOrAddSorted<SCInterfaceOffsetDescriptor>(&offsets, offset, this, ShaderArena(compiler));
}
SCInterfaceOffsetDescriptor* SCInterfaceIdDescriptor::FindOffset(int32_t offset) const {
  return FindSorted<SCInterfaceOffsetDescriptor>(offsets, offset);
}
SCInterfaceOffsetDescriptor* SCInterfaceIdDescriptor::OffsetAt(uint32_t i) const {
  return SlotAs<SCInterfaceOffsetDescriptor>(offsets, i);
}

SCInterfaceKindDescriptor::SCInterfaceKindDescriptor(Compiler* c) : compiler(c) {
  ArenaVectorInit(&ids, ShaderArena(c));
}
SCInterfaceIdDescriptor* SCInterfaceKindDescriptor::FindOrAddId(int32_t id) {
  // The last argument is handed to the constructor of a new id, which needs the compiler to set up
  // its own vector.
  return FindOrAddSorted<SCInterfaceIdDescriptor>(&ids, id, this, ShaderArena(compiler), compiler);
}
SCInterfaceIdDescriptor* SCInterfaceKindDescriptor::FindId(int32_t id) const {
  return FindSorted<SCInterfaceIdDescriptor>(ids, id);
}
SCInterfaceIdDescriptor* SCInterfaceKindDescriptor::IdAt(uint32_t i) const {
  return SlotAs<SCInterfaceIdDescriptor>(ids, i);
}
int32_t SCInterfaceKindDescriptor::TotalSize() const {
  // A kind without ids reports its own size. The sum runs in 64 bits and is clamped, so many large
  // ids cannot wrap to a negative value and upset the sort in Layout.
  if (ids.size == 0) return size;
  int64_t total = 0;
  for (uint32_t i = 0; i < ids.size; ++i) total += IdAt(i)->size;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

SCInterfaceLayout::SCInterfaceLayout(Compiler* c) : compiler(c) { ArenaVectorInitEmpty(&queue, ShaderArena(c)); }

SCInterfaceKindDescriptor* SCInterfaceLayout::GetInterfaceKind(int32_t kind) {
  // The lookup below relies on Fail not returning, as a bad kind would otherwise index outside the
  // array.
  if (kind < 0 || kind >= kIfKindCount) compiler->Fail(kStatusInternal, kNoValue);
  // A kind exists from its first request on, and Layout treats its presence as use. Code that just
  // wants to look must call FindInterfaceKind, which creates nothing.
  if (!kinds[kind]) {
    kinds[kind] = ArenaMake<SCInterfaceKindDescriptor>(ShaderArena(compiler), compiler);
    kinds[kind]->key = kind;
  }
  return kinds[kind];
}
SCInterfaceKindDescriptor* SCInterfaceLayout::FindInterfaceKind(int32_t kind) const {
  return kind >= 0 && kind < kIfKindCount ? kinds[kind] : nullptr;
}
SCInterfaceIdDescriptor* SCInterfaceLayout::GetInterfaceId(int32_t kind, int32_t id) {
  return GetInterfaceKind(kind)->FindOrAddId(id);
}
SCInterfaceOffsetDescriptor* SCInterfaceLayout::GetInterfaceOffset(int32_t kind, int32_t id, int32_t offset) {
  // Creates whatever level is missing on the way down. FindInterfaceOffset walks the same path but
  // returns null at the first gap.
  return GetInterfaceId(kind, id)->FindOrAddOffset(offset);
}
SCInterfaceOffsetDescriptor* SCInterfaceLayout::FindInterfaceOffset(int32_t kind, int32_t id, int32_t offset) const {
  const SCInterfaceKindDescriptor* k = FindInterfaceKind(kind);
  const SCInterfaceIdDescriptor* i = k ? k->FindId(id) : nullptr;
  return i ? i->FindOffset(offset) : nullptr;
}

// Registers and entries one kind needs with the mode the flags allow it.
void SCInterfaceLayout::Estimate(const SCUserDataLimits& limits, int32_t k, int64_t* registers, int64_t* entries) {
  // The modes are tried in order: a pointer to a table, a plain table, descriptors in memory
  // behind an address, and last descriptors inline.
  SCInterfaceKindDescriptor* kind = kinds[k];
  const SCInterfaceKindInfo& info = kKindInfo[k];
  int64_t regs = 0, ents = 0;
  if (info.pointerToTableCode && (limits.flags & info.pointerToTableFlag)) {
    // Setting the value here settles the kind, so the later demotion and the choice of values pass
    // over it.
    kind->SetValue(info.pointerToTableCode);
    kind->SetSize(kTableAddressDwords);
    regs = kTableAddressDwords;
    ents = 1;
  } else if (kind->mustBeTable || !info.inlineCode ||
             !(limits.flags & (kUserDataInlineAllowed | kUserDataExtendedAllowed))) {
    // Records the decision for Layout, which reads the mark when it predicts modes and again when
    // it sets values.
    kind->mustBeTable = 1;
    regs = info.tableRegisters;
    ents = 1;
  } else if ((limits.flags & (kUserDataPointerAllowed | kUserDataMemoryEntries)) && ExtendedTableOffered(limits)) {
    // The descriptors in memory, the kind's address in registers. Without
    // the extended table they would be placed inline after all, so they are
    // counted as inline: a kind that does not fit becomes a table.
    regs = kTableAddressDwords;
    ents = std::max<int64_t>(kind->IdCount(), 1);
  } else {
    // An id without a size counts as the default of its kind: two such ids in an 8-dword kind need
    // 16 registers. A kind with no ids counts as one descriptor.
    for (uint32_t i = 0; i < kind->IdCount(); ++i) regs += kind->IdAt(i)->size ? kind->IdAt(i)->size : info.dwords;
    if (kind->IdCount() == 0) regs = info.dwords;
    ents = std::max<int64_t>(kind->IdCount(), 1);
  }
  // Kept per kind so that a later demotion can take back exactly what was added here.
  kindRegisters[k] = regs;
  kindEntries[k] = ents;
  *registers += regs;
  *entries += ents;
}

// Returns the number of user registers in use, counted from register 0 to the highest one
// assigned. Estimates come first and real places later; if the items cannot be housed, compilation
// fails with the client capacity status.
uint32_t SCInterfaceLayout::Layout(const SCUserDataLimits& limits) {
  Compiler* c = compiler;
  auto fail = [c]() { c->Fail(kStatusClientCapacity, kNoValue); };
  // No budget reaches past the scalar register file, and the user data
  // start inside it.
  const int64_t budget = std::min<int64_t>(limits.budget, kMaxUserRegisters);
  if (limits.firstRegister > budget) fail();
  int64_t registers = limits.firstRegister;
  int64_t entries = 0;

  // 1. Fixed items.
  auto fixed = [&](int32_t k, int32_t mode, int32_t dwords) {
    // Fixed items receive their value at once, which keeps them out of the estimate and the
    // demotion.
    kinds[k]->SetValue(mode);
    kinds[k]->SetSize(dwords);
    kindRegisters[k] = dwords;
    kindEntries[k] = 1;
    registers += dwords;
    entries += 1;
  };
  if (kinds[kIfVertexInput]) fixed(kIfVertexInput, kKindInfo[kIfVertexInput].tableCode, kTableAddressDwords);
  for (int32_t k : kDriverValueKinds)
    if (kinds[k]) fixed(k, kKindInfo[k].inlineCode, 1);
  if (kinds[kIfStreamOutTable]) fixed(kIfStreamOutTable, kKindInfo[kIfStreamOutTable].tableCode, kTableAddressDwords);
  if (limits.scratch) {
    // Scratch needs the internal table even if no code asked for it, so the kind is created here.
    GetInterfaceKind(kIfInternalTable);
    fixed(kIfInternalTable, kKindInfo[kIfInternalTable].tableCode, kTableAddressDwords);
  }

  // 2-3. Estimate.
  std::array<bool, kIfKindCount> tableEstimate{};
  for (int32_t k : kEstimated) {
    if (!kinds[k] || kinds[k]->hasValue) continue;
    Estimate(limits, k, &registers, &entries);
    tableEstimate[k] = kinds[k]->mustBeTable != 0;
  }
  // Each typed literal counts as one register and one entry.
  if (SCInterfaceKindDescriptor* literals = kinds[kIfTypedLiteral]) {
    registers += literals->IdCount();
    entries += literals->IdCount();
  }

  // 4. The extended table when the estimate does not fit or uses a
  // forbidden mode.
  bool forbidden = false;
  for (int32_t k = 0; k < kIfKindCount; ++k) {
    if (!kinds[k]) continue;
    // Predicts the mode step 6 would choose: the value already set, else the table form if it was
    // estimated as a table or has no inline form, else inline.
    const int32_t mode = kinds[k]->hasValue ? kinds[k]->value
                         : tableEstimate[k] || !kKindInfo[k].inlineCode ? kKindInfo[k].tableCode
                                                                        : kKindInfo[k].inlineCode;
    if (IsInlineMode(mode) && !(limits.flags & kUserDataInlineAllowed)) forbidden = true;
    if (IsPointerMode(mode) && !(limits.flags & kUserDataPointerAllowed)) forbidden = true;
  }
  int64_t extendedDwords = 0;
  int64_t extendedEntries = 0;
  if ((registers > budget || forbidden) && ExtendedTableOffered(limits)) {
    GetInterfaceKind(kIfExtendedTable)->SetSize(kTableAddressDwords);
    // The extended table costs two registers for its own address, in exchange for the dwords and
    // entries it adds.
    registers += kTableAddressDwords;
    extendedDwords = limits.extendedBytes / kRegisterBytes;
    extendedEntries = limits.extendedCapacity;
  }

  // 5. Demote the largest kinds to tables until the estimate fits.
  auto fits = [&] {
    // Registers and table dwords are pooled for this test. Step 8 decides which item really gets a
    // register.
    return registers <= budget + extendedDwords && entries <= static_cast<int64_t>(limits.maxEntries) + extendedEntries;
  };
  if (!fits()) {
    // Kinds that already have a value, and those without a table form, cannot be demoted. The
    // stable sort keeps equal sizes in kind order, so the result is repeatable.
    std::vector<int32_t> order;
    for (int32_t k = 0; k < kIfKindCount; ++k)
      if (kinds[k] && k != kIfTypedLiteral && k != kIfExtendedTable && !kinds[k]->hasValue && kKindInfo[k].tableCode)
        order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return kinds[a]->TotalSize() > kinds[b]->TotalSize(); });
    for (int32_t k : order) {
      if (fits()) break;
      const SCInterfaceKindInfo& info = kKindInfo[k];
      // A kind estimated at 24 registers and 3 entries that becomes a 2-register table lowers the
      // totals by 22 and 2.
      registers += info.tableRegisters - kindRegisters[k];
      entries += 1 - kindEntries[k];
      kindRegisters[k] = info.tableRegisters;
      kindEntries[k] = 1;
      kinds[k]->mustBeTable = 1;
      kinds[k]->SetValue(info.tableCode);
      kinds[k]->SetSize(info.tableRegisters);
    }
  }

  // 6. Values of the kinds still without one.
  for (int32_t k = 0; k < kIfKindCount; ++k) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    if (!kind || kind->hasValue || k == kIfExtendedTable) continue;
    const SCInterfaceKindInfo& info = kKindInfo[k];
    if (kind->IdCount() > 0 && info.inlineCode && !kind->mustBeTable) {
      for (uint32_t i = 0; i < kind->IdCount(); ++i) {
        SCInterfaceIdDescriptor* id = kind->IdAt(i);
        if (!id->hasValue) id->SetValue(info.inlineCode);
        if (!id->size) id->SetSize(info.dwords);
        // Applies if the shader reads exactly one offset of the buffer and never needs the buffer
        // as a whole. The id then stands for one dword, and its offset descriptor is what gets
        // placed.
        if (k == kIfConstantBuffer && id->OffsetCount() == 1 && !id->whole) {
          // One known constant: the constant itself, not the buffer.
          id->SetValue(kIfModeSingleConstant);
          id->usedSize = 1;
          id->OffsetAt(0)->SetSize(1);
        }
      }
      kind->SetValue(info.inlineCode);
      // The ids carry the sizes now, so the kind itself takes no room.
      kind->SetSize(0);
    } else {
      kind->SetValue(info.tableCode);
      kind->SetSize(info.tableRegisters);
    }
  }

  // 7. The fixed tables take the first user registers.
  int64_t cursor = limits.firstRegister;
  int64_t placedEntries = 0;
  // The limit is a parameter because items in registers must fit the plain entry count, while
  // those in memory may also use the entries of the extended table.
  auto countEntry = [&](int64_t limit) {
    if (++placedEntries > limit) fail();
  };
  for (int32_t k : kFixedRegisterKinds) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    if (!kind) continue;
    kind->SetValue(kKindInfo[k].tableCode);
    kind->SetSize(kKindInfo[k].tableRegisters);
    // The check comes before the assignment, so the cursor never passes the budget. The register
    // map below depends on that.
    if (cursor + kind->usedSize > budget) fail();
    kind->place = static_cast<int32_t>(cursor);
    kind->placed = 1;
    cursor += kind->usedSize;
    countEntry(limits.maxEntries);
  }

  // 8-9. Queue the register items in order, while they fit.
  queue.size = 0;
  int64_t taken = cursor;
  bool full = false;
  auto enqueue = [&](SCInterfaceBase* item) {
    // Once an item does not fit, later ones are not tried, even smaller ones. With a budget of 16
    // and 14 taken, a 4-register item closes the queue, and a 1-register item after it is left for
    // memory as well. The selected mark stops an item from being queued twice.
    if (full || item->placed || item->selected) return;
    const int64_t used = std::clamp(item->usedSize, 1, kMaxUsedSize);
    if (taken + used > budget) {
      full = true;
      return;
    }
    item->selected = 1;
    taken += used;
    ArenaVectorPush(&queue, reinterpret_cast<Slot>(item));
  };
  // Queued first, because whatever finds no register is reached through this table.
  if (SCInterfaceKindDescriptor* extended = kinds[kIfExtendedTable]) {
    extended->SetValue(kIfModeExtendedTable);
    extended->SetSize(kTableAddressDwords);
    enqueue(extended);
  }
  for (int32_t k : kEstimated) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    if (!kind) continue;
    const bool pointer = IsPointerMode(kind->value) && (limits.flags & kUserDataPointerAllowed);
    // Kinds whose table and inline codes are equal have a single form and are queued whole,
    // without regard to their ids.
    if (pointer || kKindInfo[k].tableCode == kKindInfo[k].inlineCode) enqueue(kind);
  }
  for (int32_t k = 0; k < kIfKindCount; ++k) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    // The driver values are left out here and queued last, after the inline descriptors.
    if (!kind || k == kIfGdsCounter || k == kIfGdsBase || k == kIfDriverValue || !IsInlineMode(kind->value)) continue;
    if (!(limits.flags & kUserDataInlineAllowed) && kKindInfo[k].tableCode) continue;
    if (kind->IdCount() == 0) {
      kind->SetSize(kKindInfo[k].dwords);
      enqueue(kind);
    }
    for (uint32_t i = 0; i < kind->IdCount(); ++i) {
      SCInterfaceIdDescriptor* id = kind->IdAt(i);
      if (id->value == kIfModeSingleConstant) {
        // The id itself takes no registers in this case; its single offset is queued in its place.
        id->SetSize(0);
        enqueue(id->OffsetAt(0));
      } else {
        enqueue(id);
      }
    }
  }
  for (int32_t k : kDriverValueKinds)
    if (kinds[k]) enqueue(kinds[k]);

  // 10. Place the queue, larger alignments first.
  std::vector<uint8_t> used(static_cast<size_t>(std::max<int64_t>(budget, cursor)), 0);  // cursor <= budget
  std::fill(used.begin(), used.begin() + cursor, 1);
  int64_t highest = cursor - 1;
  for (int32_t align : kAlignments) {
    for (uint32_t q = 0; q < queue.size; ++q) {
      auto* item = reinterpret_cast<SCInterfaceBase*>(queue.data[q]);
      const int32_t size = std::clamp(item->usedSize, 1, kMaxUsedSize);
      // Only starts aligned to the item's own size class: a descriptor
      // read from a misaligned register run cannot be addressed.
      const int32_t own = size >= 4 ? 4 : size >= 2 ? 2 : 1;
      if (item->placed || own != align) continue;
      // The search restarts from 0 for each item, so gaps get filled. With the cursor at 2, a
      // 4-register item goes to 4 and a later 2-register item takes 2 and 3.
      for (int64_t start = 0; start + size <= budget; start += align) {
        if (std::any_of(used.begin() + start, used.begin() + start + size, [](uint8_t u) { return u != 0; })) continue;
        std::fill(used.begin() + start, used.begin() + start + size, 1);
        item->place = static_cast<int32_t>(start);
        item->placed = 1;
        highest = std::max(highest, start + size - 1);
        countEntry(limits.maxEntries);
        break;
      }
    }
  }
  // The queue was filled by sum, without alignment. With a budget of 6 and a cursor of 2, a
  // 4-register item is queued, but its aligned start 4 would end past the budget, so the layout
  // fails here.
  for (uint32_t q = 0; q < queue.size; ++q)
    if (!reinterpret_cast<SCInterfaceBase*>(queue.data[q])->placed) fail();
  userRegisters = static_cast<uint32_t>(highest + 1);

  // 11. The rest in the extended table.
  int64_t memory = 0;
  auto inMemory = [&](SCInterfaceBase* item, int32_t dwords) {
    // Items already in registers are skipped, which lets the loops below offer all candidates. For
    // the others the place is a dword position within the extended table.
    if (item->placed) return;
    if (!kinds[kIfExtendedTable] || memory + dwords > extendedDwords) fail();
    item->place = static_cast<int32_t>(memory);
    item->inMemory = 1;
    item->placed = 1;
    memory += dwords;
    countEntry(static_cast<int64_t>(limits.maxEntries) + extendedEntries);
  };
  // Table and pointer kinds go to the front of the memory, with two dwords for each address. The
  // second loop passes over them, as they are placed by then.
  for (int32_t k : kEstimated) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    if (kind && ((limits.flags & kUserDataMemoryEntries) || kind->value == kKindInfo[k].pointerToTableCode))
      if (!IsInlineMode(kind->value)) inMemory(kind, kTableAddressDwords);
  }
  for (int32_t k = 0; k < kIfKindCount; ++k) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    if (!kind || kind->placed) continue;
    if (!IsInlineMode(kind->value)) {
      inMemory(kind, kTableAddressDwords);
      continue;
    }
    if (kind->IdCount() == 0) inMemory(kind, std::max(kind->size, 1));
    // Ids of one kind may be split: those queued earlier stay in registers and the rest follow
    // here in key order.
    for (uint32_t i = 0; i < kind->IdCount(); ++i) {
      SCInterfaceIdDescriptor* id = kind->IdAt(i);
      if (id->value == kIfModeSingleConstant) inMemory(id->OffsetAt(0), 1);
      else inMemory(id, std::max(id->size, 1));
    }
  }
  return userRegisters;
}

SCInst* SCInterfaceLayout::MakeInit(SCBlock* entry, int32_t place, int32_t dwords, int32_t mode, int32_t identifier,
                                    bool atFront) {
  Compiler* c = compiler;
  auto* init = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd));
  // The destination covers at least one register, so a size of 0 still defines 4 bytes.
  init->SetDstReg(c, 0, SCOperandKind::Sgpr, place, static_cast<uint16_t>(kRegisterBytes * std::max(dwords, 1)));
  init->inputKind = mode;
  init->inputIndex = identifier;
  // Placing the instruction at the front puts it ahead of code already in the block; Emit instead
  // appends in kind order.
  if (atFront) SCBlockPrepend(entry, init);
  else SCBlockAppend(entry, init);
  return init;
}

void SCInterfaceLayout::WriteEntry(const SCUserDataLimits& limits, uint32_t* written, int32_t mode,
                                   int32_t identifier, int32_t place, int32_t size) {
  // Without a host list the entries are only counted, as the input-register
  // entries are (the layout already kept them within the description's limit).
  if (limits.entryList) {
    // Checked before the write, so a list that is too short fails without being overrun.
    if (*written >= limits.entryListCapacity) compiler->Fail(kStatusClientCapacity, kNoValue);
    uint32_t* entry = limits.entryList + kUserDataEntryWords * *written;
    entry[0] = static_cast<uint32_t>(UserDataEntryType(mode));
    entry[1] = static_cast<uint32_t>(identifier);
    entry[2] = static_cast<uint32_t>(place);
    entry[3] = static_cast<uint32_t>(size);
  }
  // Advances with or without a list, so the result of Emit is the same count in both cases.
  ++*written;
}

uint32_t SCInterfaceLayout::Emit(SCCFG* cfg, SCBlock* entry, const SCUserDataLimits& limits) {
  uint32_t written = 0;
  // An item in memory becomes an entry for the host and one in registers an init_opnd. Items
  // without a place are passed over. Only the second sort gets an instruction, so init stays unset
  // for memory items.
  auto deliver = [&](SCInterfaceBase* item, int32_t mode, int32_t identifier, bool pin) {
    if (!item->placed) return;
    if (item->inMemory) {
      WriteEntry(limits, &written, mode, identifier, item->place, item->size);
      return;
    }
    item->init = MakeInit(entry, item->place, item->usedSize, mode, identifier, false);
    if (pin) cfg->Pin(item->init);
  };
  for (int32_t k = 0; k < kIfKindCount; ++k) {
    SCInterfaceKindDescriptor* kind = kinds[k];
    if (!kind) continue;
    const SCInterfaceKindInfo& info = kKindInfo[k];
    // Kinds passed as a whole are delivered once with identifier 0. Inline kinds are delivered per
    // id below, under the id's own key.
    if (!IsInlineMode(kind->value) || kind->value == info.tableCode) {
      // Kinds 5 and 6 arrive with the first GDS initialisation; the driver
      // value has no reader yet.
      if (k == kIfGdsCounter || k == kIfGdsBase || k == kIfDriverValue) continue;
      deliver(kind, kind->value, 0, IsPinnedMode(kind->value));
      continue;
    }
    for (uint32_t i = 0; i < kind->IdCount(); ++i) {
      SCInterfaceIdDescriptor* id = kind->IdAt(i);
      if (id->value == kIfModeSingleConstant) {
        SCInterfaceOffsetDescriptor* constant = id->OffsetAt(0);
        // The key counts dwords. In memory the identifier is a byte offset, so constant 5 is
        // reported as 20, while a constant in a register keeps 5.
        const int32_t identifier = constant->inMemory ? kRegisterBytes * constant->key : constant->key;
        deliver(constant, kIfModeSingleConstant, identifier, false);
      } else {
        deliver(id, id->value, id->key, false);
      }
    }
  }
  return written;
}

SCInst* SCInterfaceLayout::MaterializeKind(int32_t k, SCBlock* entry) {
  // Returns the existing instruction if Emit or an earlier call made one, so a kind is defined
  // once. The place comes from Layout, so the kind must have been laid out in registers before.
  SCInterfaceKindDescriptor* kind = GetInterfaceKind(k);
  if (!kind->init) kind->init = MakeInit(entry, kind->place, kTableAddressDwords, kind->value, 0, true);
  return kind->init;
}

}  // namespace orv::sc
