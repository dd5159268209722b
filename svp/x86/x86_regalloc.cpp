/*
 * Keeps register-file values in xmm registers while records are appended, then gives a finished
 * block physical registers. During appending a slot stands for a virtual register; lookups,
 * bindings and releases update its key, use count and valid and dirty bits, and binding also
 * leaves the key and state as marks in the operands. svpAllocateBlock flushes the slots, places
 * the stores asked for by marks, walks the records through svpAssignPhysical and merges the
 * waiting write-backs. svpInitAllocator has to come first, and the physical pass works through
 * a->pass, which is set only inside svpAllocateBlock. Failures are left in the context's error
 * field.
 */
#include "svp/x86/x86_regalloc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "svp/x86/x86_list.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp {

namespace {

// The contents of these rows last for one merged store only, so the records of such a store are
// inserted as one unbroken group.
constexpr uint32_t kScratchRow5 = 5, kScratchRow6 = 6;
// Eight records build the merged value and a ninth stores it. Arrays passed to StoreSequence need
// this size.
constexpr uint32_t kMergeLength = 9;
constexpr uint32_t kInternalRowStride = 16;

// A nonzero error also makes the list unusable, so loops that test this stop at the first failure.
bool ListUsable(const SvpRegAllocator* a) {
  return a->context && a->context->list && a->context->list->data && a->context->error == 0;
}

uint32_t ListLength(const SvpRegAllocator* a) { return uint32_t(X86RecordCount(a->context->list)); }

X86Inst* Record(SvpRegAllocator* a, uint32_t position) { return X86Records(a->context->list) + position; }

bool IsVirtualOperand(const X86Operand& o) { return X86ModeByte(o.mode) == kX86Register && X86IsVirtual(o.reg); }

// A key is the byte displacement of a value in the register file, so it names the value and gives
// its home address at once.
X86Operand Home(uint32_t key) { return {kX86FileBase, X86ModeWord(kX86BaseDisp32), int32_t(key)}; }

X86Operand VirtualOperand(uint32_t slot) { return {int32_t(kX86VirtualBit | slot), kX86Register, 0}; }

X86Operand Physical(const SvpRegAllocator* a, uint32_t entry) {
  return {int32_t(a->registerClass + entry), kX86Register, 0};
}

// [ebx + d] of an internal row, or false when the layout has none.
bool InternalRow(const SvpRegAllocator* a, uint32_t row, X86Operand* out) {
  // A fixed base takes precedence over the layout: with internalRows 256, row 5 lies at 256 + 16 *
  // 5 = 336. The sum is formed in 64 bits because a displacement must fit a signed 32-bit field.
  if (a->internalRows >= 0) {
    const int64_t d = a->internalRows + int64_t{kInternalRowStride} * row;
    if (d > INT32_MAX) return false;
    *out = Home(uint32_t(d));
    return true;
  }
  if (!a->layout) return false;
  const uint64_t d = svpRegisterAddress(*a->layout, SvpMakeWord(kSvpTypeInternal, row));
  if (d == kSvpNoRegister || d > uint64_t(INT32_MAX)) return false;
  *out = Home(uint32_t(d));
  return true;
}

// The store of `source` into `dest`, merged with the inactive-lane mask
// when `masked`: dest = (M AND dest) OR (NOT M AND source).
uint32_t StoreSequence(SvpRegAllocator* a, const X86Operand& dest, const X86Operand& source, bool masked,
                       X86Inst out[kMergeLength]) {
  // One lane in bits, with M = 1100, dest = 1010 and source = 0110: M AND dest gives 1000, NOT M
  // AND source gives 0010, and their OR is 1010. The upper two bits keep dest and the lower two
  // take source.
  const uint32_t* g = a->context->genericOps;
  uint32_t n = 0;
  auto put = [&](uint32_t op, const X86Operand& d, const X86Operand& s) {
    out[n] = X86Inst{};
    out[n].op = uint16_t(op);
    out[n].dst = d;
    out[n].src = s;
    ++n;
  };
  if (masked) {
    X86Operand t5, t6, all1;
    if (!InternalRow(a, kScratchRow5, &t5) || !InternalRow(a, kScratchRow6, &t6) ||
        !InternalRow(a, kX86AllOnesRow, &all1)) {
      // A length of zero tells callers that no store was built.
      a->context->error = 1;
      return 0;
    }
    const X86Operand mask{kX86PtrEsi, X86ModeWord(kX86BaseDisp32), kSvpInactiveMaskOffset};
    // Only the source register and two scratch rows are used, so no second register has to be
    // free. The source ends up holding the merged value, the same value its home receives.
    put(g[kGenMove], t5, source);
    put(g[kGenMove], source, mask);
    put(g[kGenAnd], source, dest);
    put(g[kGenMove], t6, source);
    put(g[kGenMove], source, mask);
    put(g[kGenXor], source, all1);
    put(g[kGenAnd], source, t5);
    put(g[kGenOr], source, t6);
  }
  put(g[kGenMove], dest, source);
  return n;
}

SvpValueSlot* SlotOf(SvpRegAllocator* a, int32_t reg) {
  const uint32_t s = X86VirtualSlot(reg);
  return s < SvpSlotCount(a) ? SvpSlots(a) + s : nullptr;
}

// Register-file store (which 1: destination is a home) or load (which 0).
bool IsRegisterFileMove(const X86EmitContext* ctx, const X86Inst& r, int which) {
  return X86IsVectorMoveOp(ctx, r.op) && X86IsHome(which ? r.dst : r.src);
}

}  // namespace

// The key index is only appended to here; entries for slots that were rekeyed or invalidated stay
// until ForValidSlots drops them. Setting the key directly would leave the slot out of key
// lookups.
void svpSetSlotKey(SvpRegAllocator* a, uint32_t slot, uint32_t key) {
  if (slot >= SvpSlotCount(a)) return;
  SvpSlots(a)[slot].key = key;
  if (key == kSvpNoKey) return;
  auto& slots = a->keySlots[key];
  if (slots.empty() || slots.back() != slot) slots.push_back(slot);
}

namespace {

// Visits the slots that carry `key` and are valid, in slot order; drops the
// index entries that no longer do.
template <typename Visit>
void ForValidSlots(SvpRegAllocator* a, uint32_t key, Visit visit) {
  if (key == kSvpNoKey) return;
  const auto it = a->keySlots.find(key);
  if (it == a->keySlots.end()) return;
  auto& list = it->second;
  // Compacts in place, then sorts. With slots 1 and 3 valid, {3, 1, 3} becomes {3, 1} and then {1,
  // 3}, so the order of binding does not affect the order of visiting.
  size_t kept = 0;
  for (uint32_t s : list) {
    if (s >= SvpSlotCount(a)) continue;
    const SvpValueSlot& v = SvpSlots(a)[s];
    if (v.key != key || !(v.flags & kSvpSlotValid)) continue;
    bool seen = false;
    for (size_t k = 0; k < kept && !seen; ++k) seen = list[k] == s;
    if (!seen) list[kept++] = s;
  }
  list.resize(kept);
  std::sort(list.begin(), list.end());
  // A copy is walked so that a visitor which changes the index cannot invalidate the loop.
  const std::vector<uint32_t> visiting = list;
  for (uint32_t s : visiting) visit(s);
}

// The first valid slot carrying the key, or -1.
int32_t FirstValidSlot(SvpRegAllocator* a, uint32_t key) {
  int32_t found = -1;
  ForValidSlots(a, key, [&](uint32_t s) {
    if (found < 0) found = int32_t(s);
  });
  return found;
}

}  // namespace

void svpInitAllocator(SvpRegAllocator* a, X86EmitContext* ctx, const SvpRegisterLayout* layout) {
  a->context = ctx;
  a->layout = layout;
  // The 64-bit level has xmm0 to xmm15, the others xmm0 to xmm7.
  a->physicalCount = (ctx->flags & kX86Level64) ? 16 : 8;
  a->registerClass = kX86ClassXmm;
  SvpBuffer::Init(&a->slots, ctx->callbacks, 0);
  ctx->allocator = a;
  svpResetAllocator(a);
}

void svpReleaseAllocator(SvpRegAllocator* a) { SvpBufferRelease(&a->slots); }

// Slot -1 marks a physical register as free. The slot buffer keeps its storage and only its length
// drops to zero, so virtual registers handed out earlier no longer refer to anything.
void svpResetAllocator(SvpRegAllocator* a) {
  for (SvpPhysRegEntry& e : a->physical) e = {0, -1};
  a->slots.length = 0;
  a->keySlots.clear();
  a->roundRobin = 0;
  a->blockStart = 0;
}

// A valid slot that already carries the key is shared by raising its use count. Otherwise a new
// slot is appended with one use, and its first and last positions are both the index the next
// appended record will get.
void svpAllocTempRegister(SvpRegAllocator* a, X86Operand* out, uint32_t key) {
  const uint32_t length = a->context->list ? ListLength(a) : 0;
  uint32_t slot = 0;
  bool found = false;
  const int32_t held = FirstValidSlot(a, key);
  if (held >= 0) {
    SvpValueSlot& v = SvpSlots(a)[held];
    ++v.useCount;
    v.lastPosition = length;
    slot = uint32_t(held);
    found = true;
  }
  if (!found) {
    const size_t n = SvpSlotCount(a);
    // When the table is full or cannot grow, the caller still receives an operand naming slot 0;
    // only the context's error shows that it must not be used.
    if (n >= 0xFFFF || SvpBufferReserveAhead(&a->slots, (n + 1) * sizeof(SvpValueSlot)) != 0) {
      a->context->error = 3;
      slot = 0;
    } else {
      SvpSlots(a)[n] = {0, kSvpNoKey, 1, length, length};
      a->slots.length = (n + 1) * sizeof(SvpValueSlot);
      slot = uint32_t(n);
    }
  }
  *out = VirtualOperand(slot);
}

void svpStoreWithMask(SvpRegAllocator* a, const X86Operand& dest, const X86Operand& source) {
  X86EmitContext* ctx = a->context;
  X86Inst seq[kMergeLength];
  const uint32_t n = StoreSequence(a, dest, source, X86InFlowControl(ctx), seq);
  for (uint32_t i = 0; i < n; ++i)
    X86Emit(ctx, seq[i].op, seq[i].dst.reg, seq[i].dst.mode, seq[i].dst.disp, seq[i].src.reg, seq[i].src.mode,
            seq[i].src.disp);
}

// Makes the operand's slot the holder of `key`. The slot's old dirty value is stored before the
// key changes, since its old home would otherwise be lost.
void svpBindRegister(SvpRegAllocator* a, const X86Operand& operand, uint32_t key, bool dirty) {
  if (!ListUsable(a)) return;
  SvpValueSlot* s = SlotOf(a, operand.reg);
  if (!s) return;
  const uint32_t self = X86VirtualSlot(operand.reg);
  // Other slots with this key hold a superseded value, so they lose their dirty bit without a
  // store; writing them later would overwrite the new value.
  ForValidSlots(a, key, [&](uint32_t i) {
    if (i != self) SvpSlots(a)[i].flags &= ~(kSvpSlotValid | kSvpSlotDirty);
  });
  const X86Operand reg = VirtualOperand(self);
  if ((s->flags & kSvpSlotValid) && (s->flags & kSvpSlotDirty)) {
    s->flags &= ~(kSvpSlotValid | kSvpSlotDirty);
    svpStoreWithMask(a, Home(s->key), reg);
    // The slot is looked up again because emitting may have changed the tables, and the list is
    // tested again because emitting may have failed.
    s = SlotOf(a, operand.reg);
    if (!ListUsable(a)) return;
    s->flags |= kSvpSlotValid;
    // The last record of a store sequence is the move to the home, whose source is this register.
    // Marking it clean tells the physical pass that no further write-back is needed from there on.
    X86Inst& last = *Record(a, ListLength(a) - 1);
    last.src.mode = X86WithMarks(last.src.mode, kX86MarkSetClean);
    s->lastPosition = ListLength(a) - 1;
  }
  s->flags = kSvpSlotValid | (dirty ? uint32_t{kSvpSlotDirty} : 0u);
  s->useCount = 1;
  // The state mark goes on the record at lastPosition. If a later record already names this home,
  // a deferred store could land on the wrong side of it, so the value is stored now at the end of
  // the list and bound as clean. Comparing displacements alone errs toward storing.
  for (uint32_t p = s->lastPosition + 1, n = ListLength(a); p < n; ++p) {
    const X86Inst& r = *Record(a, p);
    if (uint32_t(r.src.disp) != key && uint32_t(r.dst.disp) != key) continue;
    s->flags &= ~(kSvpSlotValid | kSvpSlotDirty);
    svpStoreWithMask(a, Home(key), reg);
    s = SlotOf(a, operand.reg);
    if (!ListUsable(a)) return;
    s->flags |= kSvpSlotValid;
    s->lastPosition = ListLength(a) - 1;
    dirty = false;
    break;
  }
  // The physical pass starts with cleared slot flags and learns key and state from the operands,
  // so the binding is written into the record that names the register. The destination is
  // preferred when both operands name it.
  if (s->lastPosition < ListLength(a)) {
    X86Inst& r = *Record(a, s->lastPosition);
    X86Operand* carrier = nullptr;
    if (IsVirtualOperand(r.dst) && r.dst.reg == reg.reg)
      carrier = &r.dst;
    else if (IsVirtualOperand(r.src) && r.src.reg == reg.reg)
      carrier = &r.src;
    if (carrier) {
      carrier->disp = int32_t(key);
      carrier->mode = X86WithMarks(carrier->mode, dirty ? kX86MarkSetDirty : kX86MarkSetClean);
    }
  }
  svpSetSlotKey(a, self, key);
}

// Copies on write. With a use count of 2, the shared slot drops to 1 and the caller gets a fresh
// slot without a key, filled by a move; a count below 2 means the register may be changed in
// place.
void svpMakeRegisterWritable(SvpRegAllocator* a, X86Operand* operand) {
  SvpValueSlot* s = SlotOf(a, operand->reg);
  if (!s || s->useCount < 2) return;
  --s->useCount;
  const X86Operand old = *operand;
  svpAllocTempRegister(a, operand, kSvpNoKey);
  X86Emit(a->context, a->context->genericOps[kGenMove], operand->reg, operand->mode, 0, old.reg, old.mode, 0);
}

void svpReleaseRegister(SvpRegAllocator* a, const X86Operand& operand) {
  if (X86ModeByte(operand.mode) != kX86Register) return;
  SvpValueSlot* s = SlotOf(a, operand.reg);
  if (s && s->useCount > 0) --s->useCount;
}

// A hit counts as a new use, so it needs a matching svpReleaseRegister. On a miss, a probe leaves
// `out` untouched while a plain lookup returns the home operand.
int svpLookupKey(SvpRegAllocator* a, X86Operand* out, uint32_t key, bool probe) {
  const int32_t held = FirstValidSlot(a, key);
  if (held >= 0) {
    ++SvpSlots(a)[held].useCount;
    *out = VirtualOperand(uint32_t(held));
    return 1;
  }
  if (!probe) *out = Home(key);
  return 0;
}

namespace {
uint32_t TokenKey(const SvpRegAllocator* a, uint32_t token) {
  if (!a->layout) return kSvpNoKey;
  const uint64_t d = svpRegisterAddress(*a->layout, token);
  // Addresses that do not fit below kSvpNoKey are treated as having no key, so the narrowing cast
  // cannot turn them into a different home.
  return d == kSvpNoRegister || d >= kSvpNoKey ? kSvpNoKey : uint32_t(d);
}
}  // namespace

int svpLookupOperand(SvpRegAllocator* a, X86Operand* out, uint32_t token) {
  return svpLookupKey(a, out, TokenKey(a, token), false);
}

int svpProbeOperand(SvpRegAllocator* a, X86Operand* out, uint32_t token) {
  return svpLookupKey(a, out, TokenKey(a, token), true);
}

void svpHomeOperand(SvpRegAllocator* a, X86Operand* out, uint32_t token) { *out = Home(TokenKey(a, token)); }

bool svpIsHomeOperand(const X86Operand& o, uint32_t key) { return X86IsHome(o) && uint32_t(o.disp) == key; }

// Dirty values are dropped without a store, so this suits only values whose home need not receive
// them.
void svpForgetKey(SvpRegAllocator* a, uint32_t key) {
  ForValidSlots(a, key, [&](uint32_t i) { SvpSlots(a)[i].flags = 0; });
}

void svpWriteBackSlot(SvpRegAllocator* a, uint32_t slot) {
  if (slot >= SvpSlotCount(a)) return;
  SvpValueSlot& s = SvpSlots(a)[slot];
  if (!(s.flags & kSvpSlotValid) || !(s.flags & kSvpSlotDirty)) return;
  // The bits are off while the store is being emitted; afterwards only valid returns, which leaves
  // the slot clean.
  s.flags &= ~(kSvpSlotValid | kSvpSlotDirty);
  const uint32_t key = s.key;
  svpStoreWithMask(a, Home(key), VirtualOperand(slot));
  SvpSlots(a)[slot].flags |= kSvpSlotValid;
}

void svpFlushSlots(SvpRegAllocator* a) {
  for (size_t i = 0; i < SvpSlotCount(a); ++i) {
    svpWriteBackSlot(a, uint32_t(i));
    SvpSlots(a)[i].flags = 0;
  }
}

// With `located`, `position` is a record number, not an index: the search runs forward from that
// index and then back to the start, as inserted records shift the two apart. Without it, the index
// is used directly.
void svpNopInstruction(X86EmitContext* ctx, uint32_t position, bool located) {
  if (ctx->error != 0) return;
  const size_t n = X86RecordCount(ctx->list);
  if (position >= n) return;
  X86Inst* r = X86Records(ctx->list);
  size_t at = position;
  if (located) {
    at = n;
    for (size_t i = position; i < n && at == n; ++i)
      if (r[i].index == position) at = i;
    for (size_t i = position + 1; i-- > 0 && at == n;)
      if (r[i].index == position) at = i;
    if (at == n) return;
  }
  X86Inst& rec = r[at];
  // The record becomes an empty align record instead of being erased, so the positions kept in
  // slots and reference lists stay right.
  rec.op = kX86OpAlign;
  rec.dst = {0, kX86NoOperand, 0};
  rec.src = {0, kX86NoOperand, 0};
  rec.imm[0] = rec.imm[1] = 0;
}

uint32_t svpInsertInstruction(SvpRegAllocator* a, uint32_t p, uint32_t op, const X86Operand& dest,
                              const X86Operand& source) {
  if (!ListUsable(a)) return 0;
  SvpBuffer* list = a->context->list;
  const size_t n = X86RecordCount(list);
  if (p > n) return 0;
  // Growing the list may move it, so the record pointer is taken only afterwards.
  if (SvpBufferReserveAhead(list, (n + 1) * sizeof(X86Inst)) != 0) {
    a->context->error = 3;
    return 0;
  }
  X86Inst* r = X86Records(list);
  std::memmove(r + p + 1, r + p, (n - p) * sizeof(X86Inst));
  list->length = (n + 1) * sizeof(X86Inst);
  // Positions at or after the insertion follow their records: with p = 5, a last position of 5
  // becomes 6 and one of 4 stays.
  for (size_t i = 0, m = SvpSlotCount(a); i < m; ++i) {
    SvpValueSlot& s = SvpSlots(a)[i];
    if (s.firstPosition >= p) ++s.firstPosition;
    if (s.lastPosition >= p) ++s.lastPosition;
  }
  X86Inst rec{};
  rec.op = uint16_t(op);
  rec.index = kX86Unnumbered;
  rec.dst = dest;
  rec.src = source;
  r[p] = rec;
  return 1;
}

uint32_t svpInsertStore(SvpRegAllocator* a, uint32_t p, const X86Operand& home, const X86Operand& reg) {
  if (!ListUsable(a)) return 0;
  // The record in front of the insertion point tells whether the code there runs under the
  // inactive-lane mask.
  const bool masked = p > 0 && p <= ListLength(a) && (X86MarkByte(Record(a, p - 1)->dst.mode) & kX86MarkMasked);
  X86Inst seq[kMergeLength];
  const uint32_t n = StoreSequence(a, home, reg, masked, seq);
  uint32_t inserted = 0;
  for (uint32_t i = 0; i < n; ++i) inserted += svpInsertInstruction(a, p + i, seq[i].op, seq[i].dst, seq[i].src);
  return inserted == n ? n : 0;
}

// ---- The physical pass ------------------------------------------------------
//
// The pass reads the block's records where they stand (input positions, which
// the slots' positions use) and writes the allocated block into an output
// list. Records inserted in front of the record being allocated go straight
// to the output; write-backs that belong further back wait as groups and are
// merged once at the end. Next uses come from each slot's sorted reference
// positions, and the last writer of each register and the branch positions
// are kept as the output grows, so no step scans the block.

struct SvpPass {
  uint32_t start = 0;                        // first input position
  std::vector<X86Inst> out;                  // allocated records, output positions from `start`
  std::vector<uint32_t> outOf;               // input position - start -> output position
  std::vector<std::vector<uint32_t>> refs;   // per slot: input positions naming it
  std::vector<uint8_t> nopped;               // input records turned into no-ops
  std::vector<X86Inst> before;               // groups for the front of the current record
  struct Group {
    uint32_t position;
    uint32_t serial;
    std::vector<X86Inst> records;
  };
  std::vector<Group> pending;                // groups for earlier output positions
  uint32_t serial = 0;
  int32_t lastWriter[kSvpMaxPhysical];       // output position, -1 none
  std::vector<uint32_t> branches;            // output positions of label branches
  uint32_t OutEnd() const { return start + uint32_t(out.size()); }
};

namespace {

void Track(SvpRegAllocator* a, SvpPass& ps, const X86Inst& r, uint32_t position) {
  // Operations marked read-only, such as cmp, name a destination without changing it. Counting
  // them as writers would move a write-back later than the value requires.
  const X86OpcodeRow& row = X86Row(r.op);
  if (row.Has(kX86AttrBranch)) ps.branches.push_back(position);
  const uint32_t reg = uint32_t(r.dst.reg);
  if (!row.Has(kX86AttrReadOnly) && reg >= a->registerClass && reg < a->registerClass + a->physicalCount)
    ps.lastWriter[reg - a->registerClass] = int32_t(position);
}

void Emit(SvpRegAllocator* a, SvpPass& ps, const X86Inst& r) {
  Track(a, ps, r, ps.OutEnd());
  ps.out.push_back(r);
}

// The record just before output position p.
const X86Inst* OutputBefore(SvpRegAllocator* a, SvpPass& ps, uint32_t p) {
  if (p == 0) return nullptr;
  // From `start` on, the list still holds input records at input positions, so output positions
  // there must be read from ps.out. Earlier blocks are final and come from the list.
  if (p - 1 >= ps.start) return p - 1 - ps.start < ps.out.size() ? &ps.out[p - 1 - ps.start] : nullptr;
  return Record(a, p - 1);
}

std::vector<X86Inst> StoreGroup(SvpRegAllocator* a, bool masked, const X86Operand& home, const X86Operand& reg) {
  X86Inst seq[kMergeLength];
  const uint32_t n = StoreSequence(a, home, reg, masked, seq);
  std::vector<X86Inst> group(seq, seq + n);
  // Inserted records carry no record number, so a search by number cannot mistake them for a
  // generated one.
  for (X86Inst& r : group) r.index = kX86Unnumbered;
  return group;
}

// Puts a store at output position p during the pass.
bool PassInsertStore(SvpRegAllocator* a, SvpPass& ps, uint32_t p, const X86Operand& home, const X86Operand& reg) {
  const X86Inst* prev = OutputBefore(a, ps, p);
  const bool masked = prev && (X86MarkByte(prev->dst.mode) & kX86MarkMasked);
  std::vector<X86Inst> group = StoreGroup(a, masked, home, reg);
  if (group.empty()) return false;
  if (p >= ps.OutEnd()) {
    // A later insertion at the same place goes in front of the earlier ones.
    ps.before.insert(ps.before.begin(), group.begin(), group.end());
  } else {
    ps.pending.push_back({p, ps.serial++, std::move(group)});
  }
  return true;
}

void FlushBefore(SvpRegAllocator* a, SvpPass& ps) {
  for (const X86Inst& r : ps.before) Emit(a, ps, r);
  ps.before.clear();
}

}  // namespace

// Returns how many input positions after i the slot is next used, or -1 when it is not. With
// references {3, 7, 12} and last position 12, i = 3 gives 4, i = 7 gives 5 and i = 12 gives -1; if
// record 7 has become a no-op, i = 3 gives 9.
int32_t svpNextUseDistance(SvpRegAllocator* a, uint32_t i, uint32_t slot) {
  if (slot >= SvpSlotCount(a)) return -1;
  const uint32_t last = SvpSlots(a)[slot].lastPosition;
  if (last <= i) return -1;
  SvpPass* ps = a->pass;
  if (ps && slot < ps->refs.size()) {
    const auto& refs = ps->refs[slot];
    for (auto it = std::upper_bound(refs.begin(), refs.end(), i); it != refs.end() && *it < last; ++it)
      if (!ps->nopped[*it - ps->start]) return int32_t(*it - i);
    return int32_t(last - i);
  }
  const int32_t reg = int32_t(kX86VirtualBit | slot);
  for (uint32_t p = i + 1; p < last && p < ListLength(a); ++p) {
    const X86Inst& r = *Record(a, p);
    if ((IsVirtualOperand(r.src) && r.src.reg == reg) || (IsVirtualOperand(r.dst) && r.dst.reg == reg))
      return int32_t(p - i);
  }
  return int32_t(last - i);
}

// p is an output position during the pass. The store goes after the
// register's last writer, or in front of the first label branch after it.
void svpWriteBackEvicted(SvpRegAllocator* a, uint32_t p, uint32_t e) {
  SvpPass* ps = a->pass;
  if (!ps || !ListUsable(a) || e >= a->physicalCount) return;
  const int32_t slotIndex = a->physical[e].slot;
  if (slotIndex < 0 || uint32_t(slotIndex) >= SvpSlotCount(a)) return;
  SvpValueSlot& s = SvpSlots(a)[slotIndex];
  // The register's last writer belongs to this slot only if it comes at or after the slot's first
  // record in the output. If that record landed at 15 and the writer is at 13, the write was for
  // an earlier holder and nothing is stored.
  const uint32_t first = s.firstPosition;
  uint32_t floor = std::max(a->blockStart, ps->start);
  if (first >= ps->start) {
    const uint32_t k = first - ps->start;
    floor = std::max(floor, k < ps->outOf.size() && ps->outOf[k] != kX86NoPosition ? ps->outOf[k] : ps->OutEnd());
  }
  const int32_t writer = ps->lastWriter[e];
  if (writer < 0 || uint32_t(writer) < floor || uint32_t(writer) >= p) return;
  // A jump between the writer and p could skip the store, so the store moves in front of the first
  // one. With a writer at 10, branches at 14 and 20 and p = 25, it goes to 14.
  uint32_t insertAt = p;
  const auto b = std::upper_bound(ps->branches.begin(), ps->branches.end(), uint32_t(writer));
  if (b != ps->branches.end() && *b < p) insertAt = *b;
  if (s.key == kSvpNoKey) return;
  if (s.flags & kSvpSlotDirty) {
    s.flags &= ~(kSvpSlotValid | kSvpSlotDirty);
    PassInsertStore(a, *ps, insertAt, Home(s.key), Physical(a, e));
  } else {
    s.flags &= ~kSvpSlotValid;
  }
}

// Stores asked for by the append-time marks, placed after their records in
// one rebuild of the block.
void svpPlaceDeferredWriteBacks(SvpRegAllocator* a) {
  // Runs before physical registers are chosen, so the inserted stores are ordinary input records
  // with virtual registers and are allocated along with the rest.
  if (!ListUsable(a)) return;
  const uint32_t start = a->blockStart, n = ListLength(a);
  if (start >= n) return;
  std::vector<X86Inst> rebuilt;
  rebuilt.reserve(size_t(n - start) + 16);
  // Maps old positions to new ones, with one extra entry for the end. For records 10 to 12 with
  // one store added after 10, the entries are 10, 12, 13 and 14.
  std::vector<uint32_t> newPos(size_t(n - start) + 1);
  for (uint32_t p = start; p < n; ++p) {
    newPos[p - start] = start + uint32_t(rebuilt.size());
    X86Inst r = *Record(a, p);
    std::vector<X86Inst> after;
    // The destination goes first and the source's store is then put in front of it, so the final
    // order is record, source store, destination store.
    for (int which = 1; which >= 0; --which) {
      X86Operand& o = which ? r.dst : r.src;
      if (!IsVirtualOperand(o) || uint32_t(o.disp) == kSvpNoKey || !(X86MarkByte(o.mode) & kX86MarkWriteBack))
        continue;
      o.mode = X86WithMarks(o.mode, X86MarkByte(o.mode) & ~kX86MarkWriteBack);
      const uint32_t key = uint32_t(o.disp);
      std::vector<X86Inst> group =
          StoreGroup(a, X86MarkByte(r.dst.mode) & kX86MarkMasked, Home(key), {o.reg, kX86Register, 0});
      // The list has not been touched yet, so leaving here keeps it whole; StoreSequence has
      // already set the error.
      if (group.empty()) return;
      // The final move carries the key and the clean mark, so the physical pass does not write the
      // same value back again.
      group.back().src.disp = int32_t(key);
      group.back().src.mode = X86WithMarks(group.back().src.mode, kX86MarkSetClean);
      // Each store goes to the place right after the record, in front of
      // the one placed before it.
      after.insert(after.begin(), group.begin(), group.end());
    }
    rebuilt.push_back(r);
    rebuilt.insert(rebuilt.end(), after.begin(), after.end());
  }
  newPos[n - start] = start + uint32_t(rebuilt.size());
  if (rebuilt.size() == size_t(n - start)) {
    std::memcpy(Record(a, start), rebuilt.data(), rebuilt.size() * sizeof(X86Inst));
    return;
  }
  SvpBuffer* list = a->context->list;
  if (SvpBufferReserveAhead(list, (size_t(start) + rebuilt.size()) * sizeof(X86Inst)) != 0) {
    a->context->error = 3;
    return;
  }
  std::memcpy(X86Records(list) + start, rebuilt.data(), rebuilt.size() * sizeof(X86Inst));
  list->length = (size_t(start) + rebuilt.size()) * sizeof(X86Inst);
  // Positions at or after an insertion point move with it: a position keeps
  // pointing at its record, the list's end at the end.
  for (size_t i = 0, m = SvpSlotCount(a); i < m; ++i) {
    SvpValueSlot& s = SvpSlots(a)[i];
    for (uint32_t* pos : {&s.firstPosition, &s.lastPosition}) {
      if (*pos < start) continue;
      const uint32_t k = std::min(*pos, n) - start;
      // A record followed by inserted stores: positions after it move past them.
      *pos = *pos > n ? *pos + (newPos[n - start] - n) : newPos[k];
    }
  }
}

// Gives one operand of input record i a physical register: the one already holding its slot, else
// a free one, else one taken from a victim. Spills and reloads go to the output or its waiting
// groups, and the input list keeps its length.
void svpAssignPhysical(SvpRegAllocator* a, uint32_t i, int which) {
  if (!a->pass || !ListUsable(a) || i >= ListLength(a)) return;
  X86Inst* rec = Record(a, i);
  X86Operand x = which ? rec->dst : rec->src;
  const X86Operand y = which ? rec->src : rec->dst;
  if (!IsVirtualOperand(x)) return;
  const uint32_t s = X86VirtualSlot(x.reg);
  if (s >= SvpSlotCount(a)) return;
  const uint32_t k = uint32_t(x.disp);
  const uint32_t f = X86MarkByte(x.mode);
  bool writeBack = false, reload = false, nopped = false;
  uint32_t nopAt = kX86NoPosition;
  const uint32_t n = a->physicalCount;
  int32_t entry = -1;
  int32_t victim = -1;

  for (uint32_t e = 0; e < n && entry < 0; ++e)
    if (a->physical[e].slot == int32_t(s)) entry = int32_t(e);
  // A physical entry is not freed within a block, so a free one can exist only before the first
  // eviction. That is why the reload test is needed only after choosing a victim.
  if (entry < 0)
    for (uint32_t t = 0; t < n; ++t) {
      const uint32_t e = (a->roundRobin + t) % n;
      if (a->physical[e].slot == -1) {
        entry = int32_t(e);
        a->roundRobin = e;
        break;
      }
    }
  if (entry < 0) {
    int32_t best = 0;
    for (uint32_t t = 0; t < n; ++t) {
      const uint32_t e = (a->roundRobin + t) % n;
      const SvpPhysRegEntry& pe = a->physical[e];
      // The register of the record's other operand must not be taken. It may still be virtual,
      // compared by slot, or already physical, where the low six bits give the entry.
      if (X86ModeByte(y.mode) == kX86Register) {
        if (X86IsVirtual(y.reg) && X86VirtualSlot(y.reg) == uint32_t(pe.slot)) continue;
        if (!X86IsVirtual(y.reg) && (uint32_t(y.reg) & 0x3F) == e) continue;
      }
      const int32_t d = svpNextUseDistance(a, i, uint32_t(pe.slot));
      // A value with no later use is the best victim and ends the search. This comes before the
      // key test, so dead values without a home can also give up their register.
      if (d == -1) {
        victim = int32_t(e);
        best = -1;
        break;
      }
      // If the value's last remaining use is a store to its own home, evicting it now takes over
      // that job: a dirty value is written back by the eviction, and the later store becomes a
      // no-op.
      if (which == 0) {
        const X86Inst& later = *Record(a, i + uint32_t(d));
        const uint32_t key = SvpSlots(a)[pe.slot].key;
        if (IsRegisterFileMove(a->context, later, 1) && svpIsHomeOperand(later.dst, key) &&
            svpNextUseDistance(a, i + uint32_t(d), uint32_t(pe.slot)) == -1) {
          victim = int32_t(e);
          best = -1;
          nopAt = i + uint32_t(d);
          break;
        }
      }
      // A live value without a key has no home to reload from, so it must stay in its register.
      if (pe.key == kSvpNoKey) continue;
      // The farthest next use wins, and on a tie a clean value is preferred because it needs no
      // store. With distances 4, 9 and 9 the first 9 is taken, unless it is dirty and the second
      // is clean.
      if (victim < 0 || d > best) {
        victim = int32_t(e);
        best = d;
      } else if (d == best) {
        const bool victimDirty = SvpSlots(a)[a->physical[victim].slot].flags & kSvpSlotDirty;
        const bool eDirty = SvpSlots(a)[pe.slot].flags & kSvpSlotDirty;
        if (victimDirty && !eDirty) victim = int32_t(e);
      }
    }
    if (victim < 0) {
      a->context->error = 1;
      return;
    }
    a->roundRobin = uint32_t(victim);
    SvpValueSlot& sv = SvpSlots(a)[s];
    // The operation can read its source from memory, so nothing is evicted when this value is not
    // used again or is needed later than the victim, for example at distance 12 against 9. The
    // record then reads the home directly.
    if (which == 0 && sv.key != kSvpNoKey) {
      const X86Operand& d = rec->dst;
      const bool dstReg = X86ModeByte(d.mode) == kX86Register && (X86IsVirtual(d.reg) || X86IsXmm(d.reg));
      if (dstReg && d.reg != x.reg && X86Row(rec->op).Has(kX86AttrMemSrc)) {
        const int32_t d2 = svpNextUseDistance(a, i, s);
        if (d2 == -1 || (best != -1 && d2 > best)) {
          rec->src = Home(sv.key);
          return;
        }
      }
    }
    SvpValueSlot& vs = SvpSlots(a)[a->physical[victim].slot];
    writeBack = a->physical[victim].key != kSvpNoKey && (vs.flags & kSvpSlotDirty);
    vs.flags |= kSvpSlotEvicted;
    // An evicted slot has its value at home. A record that merely stores it back there is dropped,
    // and other uses load it again.
    if (sv.key != kSvpNoKey && (sv.flags & kSvpSlotEvicted)) {
      if (which == 0 && IsRegisterFileMove(a->context, *rec, 1) && svpIsHomeOperand(rec->dst, sv.key)) {
        svpNopInstruction(a->context, i, false);
        a->pass->nopped[i - a->pass->start] = 1;
        nopped = true;
      } else {
        reload = true;
      }
    }
    entry = victim;
  }

  const uint32_t e = uint32_t(entry);
  // Only the register number is replaced. The marks in the mode stay, because PassInsertStore
  // later reads the masked mark from the emitted record.
  if (!nopped) (which ? rec->dst : rec->src).reg = int32_t(a->registerClass + e);
  if (nopAt != kX86NoPosition) {
    svpNopInstruction(a->context, nopAt, false);
    if (nopAt >= a->pass->start && nopAt - a->pass->start < a->pass->nopped.size()) a->pass->nopped[nopAt - a->pass->start] = 1;
  }
  SvpValueSlot* sv = &SvpSlots(a)[s];
  if (reload) {
    X86Inst load{};
    load.op = uint16_t(a->context->genericOps[kGenMove]);
    load.index = kX86Unnumbered;
    load.dst = Physical(a, e);
    load.src = Home(sv->key);
    // The load is queued before the victim's write-back. Each insertion goes to the front, so the
    // store ends up ahead of the load that overwrites the register.
    a->pass->before.insert(a->pass->before.begin(), load);
    sv->flags = (sv->flags | kSvpSlotValid) & ~(kSvpSlotDirty | kSvpSlotEvicted);
  }
  // This has to run before a->physical[e] is reassigned below, since it finds the victim's slot
  // and key through that entry.
  if (writeBack) svpWriteBackEvicted(a, a->pass->OutEnd(), e);
  // At most one register may stand for a key. Older holders lose theirs, so neither a later
  // eviction nor the final write-backs can put a stale value into the home.
  if (k != kSvpNoKey)
    for (uint32_t o = 0; o < n; ++o)
      if (o != e && a->physical[o].key == k) a->physical[o].key = kSvpNoKey;
  if (!nopped) {
    sv = &SvpSlots(a)[s];
    sv->key = k;
    // Replays the binding state recorded while appending: the valid and dirty bits change only
    // where the mark says to apply them, and otherwise keep their value.
    if (f & kX86MarkApplyValid) sv->flags = (f & kX86MarkValid) ? sv->flags | kSvpSlotValid : sv->flags & ~kSvpSlotValid;
    if (f & kX86MarkApplyDirty) sv->flags = (f & kX86MarkDirty) ? sv->flags | kSvpSlotDirty : sv->flags & ~kSvpSlotDirty;
    a->physical[e] = {k, int32_t(s)};
  }
}

// Stores the values still dirty when the block ends, because the next block starts with an empty
// register table. Those placed at the end wait in `before` until the flush.
void svpFinalWriteBacks(SvpRegAllocator* a) {
  SvpPass* ps = a->pass;
  if (!ps) return;
  for (uint32_t e = 0; e < a->physicalCount; ++e) {
    const SvpPhysRegEntry& pe = a->physical[e];
    if (pe.key == kSvpNoKey || pe.slot < 0 || uint32_t(pe.slot) >= SvpSlotCount(a)) continue;
    // The slot's own dirty bit says whether the home is behind.
    if (SvpSlots(a)[pe.slot].flags & kSvpSlotDirty) svpWriteBackEvicted(a, ps->OutEnd(), e);
  }
  FlushBefore(a, *ps);
}

void svpAllocateBlock(SvpRegAllocator* a) {
  if (!ListUsable(a)) return;
  // The order matters: flushing appends the last dirty values as records, the marked stores are
  // placed next, and then the flags are cleared so that the pass starts from the marks alone.
  svpFlushSlots(a);
  svpPlaceDeferredWriteBacks(a);
  for (size_t i = 0, n = SvpSlotCount(a); i < n; ++i) SvpSlots(a)[i].flags = 0;
  if (!ListUsable(a)) return;
  const uint32_t start = std::min(a->blockStart, ListLength(a)), n = ListLength(a);
  SvpPass ps;
  ps.start = start;
  ps.out.reserve(size_t(n - start) + (n - start) / 4 + 16);
  ps.outOf.assign(n - start, kX86NoPosition);
  ps.nopped.assign(n - start, 0);
  ps.refs.resize(SvpSlotCount(a));
  for (uint32_t e = 0; e < kSvpMaxPhysical; ++e) ps.lastWriter[e] = -1;
  for (uint32_t p = start; p < n; ++p) {
    const X86Inst& r = *Record(a, p);
    for (const X86Operand* o : {&r.src, &r.dst})
      if (IsVirtualOperand(*o) && X86VirtualSlot(o->reg) < ps.refs.size()) {
        auto& refs = ps.refs[X86VirtualSlot(o->reg)];
        // Each list is sorted because positions rise, and a record naming the slot twice is
        // entered once. svpNextUseDistance relies on this for its binary search.
        if (refs.empty() || refs.back() != p) refs.push_back(p);
      }
  }
  a->pass = &ps;
  for (uint32_t p = start; p < n && ListUsable(a); ++p) {
    // The source is assigned first, so its physical register is known and excluded when the
    // destination looks for a victim. Records queued for either are emitted ahead of the record
    // itself.
    svpAssignPhysical(a, p, 0);
    FlushBefore(a, ps);
    svpAssignPhysical(a, p, 1);
    FlushBefore(a, ps);
    ps.outOf[p - start] = ps.OutEnd();
    Emit(a, ps, *Record(a, p));
  }
  if (ListUsable(a)) svpFinalWriteBacks(a);
  // ps is a local object, so the pointer is cleared before any return can leave it dangling.
  a->pass = nullptr;
  if (!ListUsable(a)) return;
  // Merge the waiting groups: by position, a later group in front of an
  // earlier one at the same place.
  std::stable_sort(ps.pending.begin(), ps.pending.end(), [](const SvpPass::Group& x, const SvpPass::Group& y) {
    return x.position != y.position ? x.position < y.position : x.serial > y.serial;
  });
  size_t total = ps.out.size();
  for (const auto& g : ps.pending) total += g.records.size();
  SvpBuffer* list = a->context->list;
  // Room is reserved before the input is overwritten. By now ps.out holds the allocated records,
  // so the block can be written over its own input.
  if (SvpBufferReserveAhead(list, (size_t(start) + total) * sizeof(X86Inst)) != 0) {
    a->context->error = 3;
    return;
  }
  X86Inst* dst = X86Records(list) + start;
  size_t g = 0;
  // Runs one step past the last record so that groups waiting at the end position are written too.
  for (size_t k = 0; k <= ps.out.size(); ++k) {
    for (; g < ps.pending.size() && ps.pending[g].position == start + k; ++g)
      for (const X86Inst& r : ps.pending[g].records) *dst++ = r;
    if (k < ps.out.size()) *dst++ = ps.out[k];
  }
  list->length = (size_t(start) + total) * sizeof(X86Inst);
  // The reset sets blockStart to 0, so the start of the next block is stored after it.
  svpResetAllocator(a);
  a->blockStart = uint32_t(start + total);
}

}  // namespace orv::svp
