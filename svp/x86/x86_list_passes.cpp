/*
 * Improves a finished instruction list in place, block by block, and holds the helpers that bind
 * branches and compare operands. Stored values are forwarded into later loads, writes found dead
 * become no-ops, stores are moved down or sorted by displacement, and independent records are
 * hoisted between dependent neighbours. The passes neither insert nor delete records, so the
 * record count and the block positions they read from the context stay valid from one pass to the
 * next.
 */
#include "svp/x86/x86_list_passes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_opcode_table.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

constexpr int kNoFixed = -1;
// Fixed register of each implicit-state bit (flags are pseudo-register 16).
constexpr int kFixedRegisters[9] = {16, kX86Esp, kNoFixed, kNoFixed, kX86Edi, kX86Esi, kX86Ecx, kX86Eax, kX86Edx};
constexpr int kFlagsBit = 16;

// Lays the classes side by side: 32-bit registers from 0, flags at 16, pointer-size registers from
// 17, MMX from 34 and XMM from 51, so xmm3 (0xC3) gets 54. Virtual registers and numbers with bits
// 0x30 set get -1 and stay out of the sets.
int SetBit(int32_t reg) {
  if (X86IsVirtual(reg)) return -1;
  const uint32_t cls = X86RegClassOf(reg), low = uint32_t(reg) & 0x0F;
  if ((uint32_t(reg) & 0x30) != 0) return -1;
  switch (cls) {
    case kX86ClassGpr32: return int(low);
    case kX86ClassGprPtr: return 17 + int(low);
    case kX86ClassMmx: return 34 + int(low);
    default: return 51 + int(low);
  }
}

void AddRegister(SvpRegisterSet& set, int32_t reg) {
  const int bit = SetBit(reg);
  if (bit >= 0) set.set(size_t(bit));
}

bool IsMemoryMode(uint32_t m) { return m <= kX86BaseIndex8Disp32 && m != kX86Register && m != kX86Absolute; }

// The registers an operand names: its register, or a memory operand's base
// and index.
void AddOperandAll(SvpRegisterSet& set, const X86Operand& o) {
  const uint32_t m = X86ModeByte(o.mode);
  if (m == kX86NoOperand || m == kX86Absolute) return;
  AddRegister(set, o.reg);
  if (m >= kX86BaseIndex && m <= kX86BaseIndex8Disp32 && X86IndexByte(o.mode) != kX86NoIndex)
    AddRegister(set, int32_t(X86IndexByte(o.mode)));
}

bool OperandMeets(const SvpRegisterSet& set, const X86Operand& o) {
  SvpRegisterSet s;
  AddOperandAll(s, o);
  return (s & set).any();
}

// Folds the 32-bit and pointer-size names of a register together: 0x03 and 0x43 both become 3.
int32_t NormalReg(int32_t reg) { return X86IsGpr(reg) ? reg & 0x3F : reg; }

bool IsEbx(int32_t reg) { return X86IsGpr(reg) && (reg & 0x3F) == kX86Ebx; }

bool IsSlot(const X86Operand& o) { return o.reg == kX86FileBase && X86ModeByte(o.mode) == kX86BaseDisp32; }

// ebx used other than as the plain file base or a register.
bool OddEbx(const X86Operand& o) {
  // Such an address may fall on any home, and its displacement alone does not tell which.
  const uint32_t m = X86ModeByte(o.mode);
  return IsEbx(o.reg) && m != kX86BaseDisp32 && m != kX86Register && m != kX86NoOperand;
}

// Starts 0, 5, 9 describe two blocks, of which the passes get records 0 to 3 and 5 to 7. In an
// empty block First equals End, so loops over it do not run.
struct Blocks {
  std::vector<uint32_t> starts;
  uint32_t Count() const { return starts.size() < 2 ? 0 : uint32_t(starts.size() - 1); }
  // Records a block's passes touch: [first, end) without its last record.
  uint32_t First(uint32_t b) const { return starts[b]; }
  uint32_t End(uint32_t b) const { return starts[b + 1] > starts[b] ? starts[b + 1] - 1 : starts[b]; }
};

Blocks ReadBlocks(const X86EmitContext* ctx) {
  Blocks b;
  uint32_t n = 0;
  const uint32_t* w = X86BlockPositions(ctx->blockList, &n);
  const uint32_t count = uint32_t(X86RecordCount(ctx->list));
  for (uint32_t i = 0; i < n; ++i) b.starts.push_back(std::min(w[i], count));
  return b;
}

// Covers the homes from the output base up to the temp base; stores there are neither forwarded
// nor removed. Without a layout the range is empty.
struct Protection {
  uint64_t from = 0, to = 0;
  bool Protected(const X86Operand& o) const {
    return IsSlot(o) && o.disp >= 0 && uint64_t(o.disp) >= from && uint64_t(o.disp) < to;
  }
};

Protection ReadProtection(const X86EmitContext* ctx) {
  Protection p;
  if (ctx->layout) {
    p.from = ctx->layout->typeBase[kSvpTypeOutput];
    p.to = ctx->layout->typeBase[kSvpTypeTemp];
  }
  return p;
}

bool IsStore(const X86EmitContext* ctx, const X86Inst& r) { return X86IsVectorMoveOp(ctx, r.op) && IsSlot(r.dst); }
bool IsLoad(const X86EmitContext* ctx, const X86Inst& r) { return X86IsVectorMoveOp(ctx, r.op) && IsSlot(r.src); }

bool Writes(const X86Inst& r) { return !X86Row(r.op).Has(kX86AttrReadOnly); }

// True for a move that replaces its destination without reading it. Modes 0 to 2 and 14 up are
// left out, so a store to [ebx + d] does not count.
bool WriteOnly(const X86Inst& r) {
  const uint32_t m = X86ModeByte(r.dst.mode);
  return X86Row(r.op).Has(kX86AttrMov) && m >= 3 && m <= 13;
}

bool HasRegOrEmptyDst(const X86Inst& r) {
  const uint32_t m = X86ModeByte(r.dst.mode);
  return m == kX86Register || m == kX86NoOperand;
}

// The record keeps its place and its number, so branches to it still resolve.
void MakeNop(X86Inst& r) {
  r.op = kX86OpAlign;
  r.dst = {0, kX86NoOperand, 0};
  r.src = {0, kX86NoOperand, 0};
  r.imm[0] = r.imm[1] = 0;
}

// A register operand's disp may hold a cache key, so disp is compared only for modes that use it.
bool SameExactWrite(const X86Operand& a, const X86Operand& b) {
  const uint32_t m = X86ModeByte(a.mode);
  if (m != X86ModeByte(b.mode) || X86IndexByte(a.mode) != X86IndexByte(b.mode) || NormalReg(a.reg) != NormalReg(b.reg))
    return false;
  const bool hasDisp = m != kX86Register && m != kX86Base && m != kX86BaseIndex && m != kX86NoOperand;
  return !hasDisp || a.disp == b.disp;
}

}  // namespace

// ---- Record helpers ---------------------------------------------------------

X86Inst* svpFindRecord(const X86EmitContext* ctx, uint32_t number) {
  X86Inst* r = X86Records(ctx->list);
  for (size_t i = 0, n = X86RecordCount(ctx->list); i < n; ++i)
    if (r[i].index == number) return r + i;
  return nullptr;
}

// Clears the unbound flag and keeps the other high bits: 0x00020000 bound to record 7 without
// flags becomes 0x00000007. A null record, svpFindRecord's answer for an unknown number, is
// ignored.
void svpBindBranch(X86Inst* record, uint32_t target, uint32_t flags) {
  if (!record) return;
  uint32_t high = (uint32_t(record->src.reg) >> 16) & ~kX86BranchUnbound;
  high |= flags;
  record->src.reg = int32_t((high << 16) | (target & 0xFFFF));
}

// Must run just before the label's first record is appended, as recordCount is then the number
// that record will get. Calls waiting for the label are bound to it.
void svpBindLabel(X86EmitContext* ctx, int32_t label) {
  ctx->currentLabel = label;
  SvpBuffer& pending = ctx->aux[kAuxPendingCalls];
  const uint32_t* calls = reinterpret_cast<const uint32_t*>(pending.data);
  for (size_t i = 0, n = pending.data ? pending.length / 8 : 0; i < n; ++i)
    if (int32_t(calls[2 * i]) == label) svpBindBranch(svpFindRecord(ctx, calls[2 * i + 1]), ctx->recordCount, 0);
  SvpBuffer& table = ctx->aux[kAuxFunctionTable];
  // The table is not grown here, so the entry is stored only if room was reserved beforehand.
  if (table.data && table.length + 8 < table.capacity) {
    const uint32_t entry[2] = {uint32_t(label), ctx->recordCount};
    std::memcpy(table.data + table.length, entry, 8);
    table.length += 8;
  }
}

void svpAddOperandRegisters(SvpRegisterSet& set, const X86Operand& o) {
  const uint32_t m = X86ModeByte(o.mode);
  if (m == kX86NoOperand || m == kX86Absolute) return;
  AddRegister(set, o.reg);
}

void svpAddImplicitRegisters(SvpRegisterSet& set, uint32_t mask) {
  for (int b = 0; b < 9; ++b)
    if ((mask >> b) & 1 && kFixedRegisters[b] != kNoFixed) set.set(size_t(kFixedRegisters[b]));
}

bool svpImplicitRegistersIntersect(const SvpRegisterSet& set, uint32_t mask) {
  SvpRegisterSet s;
  svpAddImplicitRegisters(s, mask);
  return (s & set).any();
}

// A memory operand counts through its base register. ebx, ebp and registers 8 to 15 are not fixed.
bool svpIsFixedRegister(const X86Operand& o) {
  if (X86ModeByte(o.mode) == kX86NoOperand || !X86IsGpr(o.reg)) return false;
  const int low = o.reg & 0x3F;
  for (int f : kFixedRegisters)
    if (f != kNoFixed && f != kFlagsBit && f == low) return true;
  return false;
}

// A loose match, not equality. Memory is compared by 16-byte row, so displacements 0x124 and 0x128
// match. It is also one-sided: a register a matches a memory operand b that uses it as base or
// index, but not the reverse, so callers that need both directions ask twice.
bool svpSameOperand(const X86Operand& a, const X86Operand& b) {
  const uint32_t ma = X86ModeByte(a.mode), mb = X86ModeByte(b.mode);
  if (ma == kX86NoOperand || mb == kX86NoOperand) return false;
  if (NormalReg(a.reg) == NormalReg(b.reg) && X86IndexByte(a.mode) == X86IndexByte(b.mode) && ma == mb &&
      (ma == kX86Register || (a.disp >> 4) == (b.disp >> 4)))
    return true;
  if (ma != kX86Register || !IsMemoryMode(mb)) return false;
  if (mb <= kX86BaseDisp32) return NormalReg(a.reg) == NormalReg(b.reg);
  if (mb >= kX86BaseIndex)
    return NormalReg(a.reg) == NormalReg(b.reg) ||
           (X86IndexByte(b.mode) != kX86NoIndex && NormalReg(a.reg) == NormalReg(int32_t(X86IndexByte(b.mode))));
  return false;
}

// ---- Store forwarding --------------------------------------------------------

bool svpForwardStores(X86EmitContext* ctx) {
  // After a store of xmm1 to [ebx + 0x40], the next load of that home into xmm2 becomes a move
  // from xmm1, and a load back into xmm1 becomes a no-op. The search for a store ends at the first
  // load it handles.
  X86Inst* r = X86Records(ctx->list);
  if (!r) return false;
  const Blocks blocks = ReadBlocks(ctx);
  const Protection prot = ReadProtection(ctx);
  bool changed = false;
  for (uint32_t b = 0; b < blocks.Count(); ++b) {
    const uint32_t end = blocks.End(b);
    for (uint32_t j = blocks.First(b); j < end; ++j) {
      const X86Inst s = r[j];
      if (!IsStore(ctx, s) || prot.Protected(s.dst)) continue;
      if (svpIsFixedRegister(s.src) || svpIsFixedRegister(s.dst)) continue;
      for (uint32_t k = j + 1; k < end && k - j <= kSvpPassScanLimit; ++k) {
        X86Inst& l = r[k];
        if (IsLoad(ctx, l) && l.src.disp == s.dst.disp && X86IndexByte(l.src.mode) == X86IndexByte(s.dst.mode)) {
          if (X86ModeByte(l.dst.mode) == kX86Register && X86ModeByte(s.src.mode) == kX86Register &&
              l.dst.reg == s.src.reg) {
            MakeNop(l);
            changed = true;
          } else {
            l.src = s.src;
          }
          break;
        }
        if (Writes(l) && IsSlot(l.dst) && l.dst.disp == s.dst.disp) break;
        // Once the source register is overwritten, it can no longer stand in for the home.
        if (Writes(l) && svpSameOperand(s.src, l.dst)) break;
        if (OddEbx(l.dst)) break;
      }
    }
  }
  return changed;
}

// ---- Dead-write removal -------------------------------------------------------

bool svpRemoveDeadWrites(X86EmitContext* ctx) {
  // A write is dead when a later move replaces exactly the same place before a read, and the flags
  // it sets are replaced unread too. A destination its block never touches again may be followed
  // further, up to lastPosition.
  X86Inst* r = X86Records(ctx->list);
  const Blocks blocks = ReadBlocks(ctx);
  if (!r || blocks.Count() == 0 || ctx->noRemoval) return false;
  const Protection prot = ReadProtection(ctx);
  const X86BlockList& bl = ctx->blockList;
  const uint32_t count = uint32_t(X86RecordCount(ctx->list));
  const std::vector<uint32_t> position = X86NumberPositions(ctx);
  auto targetPosition = [&](const X86Inst& rec) -> uint32_t {
    const uint32_t t = uint32_t(rec.src.reg) & 0xFFFF;
    return t < position.size() ? position[t] : kX86NoPosition;
  };
  bool changed = false;
  for (uint32_t b = 0; b < blocks.Count(); ++b) {
    const uint32_t first = blocks.First(b), end = blocks.End(b);
    const bool holdsLast = first <= bl.lastPosition && bl.lastPosition < blocks.starts[b + 1];
    for (uint32_t c = first; c < end; ++c) {
      if (holdsLast && c < bl.lastPosition) continue;
      const X86Inst& cand = r[c];
      const X86OpcodeRow& row = X86Row(cand.op);
      // The scan tracks only the destination and the flags, so a record that implicitly writes
      // another register is kept.
      if ((row.implicitWrites & ~kX86ImpFlags) != 0 || row.Has(kX86AttrPart)) continue;
      const uint32_t dm = X86ModeByte(cand.dst.mode);
      if (!(dm == kX86Register || (IsSlot(cand.dst) && !prot.Protected(cand.dst)))) continue;
      const bool fixed = svpIsFixedRegister(cand.dst);
      uint32_t pending = row.implicitWrites;
      bool full = false, keep = false;
      uint32_t k = c + 1;
      for (; k + 1 < blocks.starts[b + 1] && !keep; ++k) {
        if (k - c > kSvpPassScanLimit) {
          keep = true;
          break;
        }
        const X86Inst& x = r[k];
        if (!full) {
          // A fixed register may be used by instructions that do not name it, so such a write is
          // kept at the first record scanned.
          if (svpSameOperand(cand.dst, x.src) || fixed) {
            keep = true;
            break;
          }
          // The second order catches a change to the base register of the candidate's own address.
          if (svpSameOperand(cand.dst, x.dst) || svpSameOperand(x.dst, cand.dst)) {
            const X86OpcodeRow& xr = X86Row(x.op);
            if (SameExactWrite(x.dst, cand.dst) && xr.Has(kX86AttrMov) && !xr.Has(kX86AttrReadOnly)) {
              full = true;
            } else {
              keep = true;
              break;
            }
          }
        }
        const X86OpcodeRow& xr = X86Row(x.op);
        // Reads are checked before writes, because a record that does both still uses the old
        // flags.
        if (xr.implicitReads & pending) {
          keep = true;
          break;
        }
        pending &= ~xr.implicitWrites;
        if (full && pending == 0) break;
      }
      if (keep) continue;
      if (full && pending == 0) {
        MakeNop(r[c]);
        changed = true;
        continue;
      }
      if (full || pending != 0 || fixed || c < bl.loopStart || c >= bl.lastPosition) continue;
      // Followed across blocks to the program's last record.
      bool call = false;
      bool remove = false;
      for (uint32_t j = c + 1; j < count; ++j) {
        if (j - c > kSvpPassScanLimit) break;
        const X86Inst& x = r[j];
        if (svpSameOperand(cand.dst, x.src) || svpSameOperand(cand.dst, x.dst) || svpSameOperand(x.dst, cand.dst))
          break;
        // A branch back before the candidate, or one without a known target, may lead to a reader
        // this forward scan does not meet, so the write is kept. The branch at loopEnd is exempt.
        if (X86Row(x.op).Has(kX86AttrBranch) && j != bl.loopEnd) {
          const uint32_t t = targetPosition(x);
          if (t == kX86NoPosition || t < c) break;
        }
        // A callee may read the value, so a call on the way prevents removal.
        if (x.op == kX86OpCallIndirect || x.op == kX86OpCallRel) call = true;
        if (j == bl.lastPosition) {
          remove = !call;
          break;
        }
      }
      if (remove) {
        MakeNop(r[c]);
        changed = true;
      }
    }
  }
  return changed;
}

// ---- Store sinking -------------------------------------------------------------

bool svpSinkStores(X86EmitContext* ctx) {
  // Moves a store down towards the next record that names its source register as destination. With
  // the store at 5 and that record at 9, records 6 and 7 shift to 5 and 6, the store lands at 7
  // and record 8 stays between.
  X86Inst* r = X86Records(ctx->list);
  if (!r) return false;
  const Blocks blocks = ReadBlocks(ctx);
  bool changed = false;
  for (uint32_t b = 0; b < blocks.Count(); ++b) {
    const uint32_t end = blocks.End(b);
    for (uint32_t j = blocks.First(b) + 3; j < end; ++j) {
      const X86Inst s = r[j];
      if (!IsStore(ctx, s)) continue;
      for (uint32_t k = j + 1; k < end && k - j <= kSvpPassScanLimit; ++k) {
        const X86Inst& x = r[k];
        // The store must not pass an access that may touch its row, nor a change to ebx, from
        // which its address is built.
        if (OddEbx(x.dst) || OddEbx(x.src)) break;
        if (X86ModeByte(x.dst.mode) == kX86Register && IsEbx(x.dst.reg) && Writes(x)) break;
        if ((IsSlot(x.dst) && (x.dst.disp >> 4) == (s.dst.disp >> 4)) ||
            (IsSlot(x.src) && (x.src.disp >> 4) == (s.dst.disp >> 4)))
          break;
        if (X86ModeByte(x.dst.mode) == X86ModeByte(s.src.mode) && x.dst.reg == s.src.reg) {
          if (k > j + 2) {
            std::memmove(r + j, r + j + 1, (k - 2 - j) * sizeof(X86Inst));
            r[k - 2] = s;
            changed = true;
          }
          break;
        }
      }
    }
  }
  return changed;
}

// ---- Store sorting ----------------------------------------------------------------

bool svpSortStores(X86EmitContext* ctx) {
  X86Inst* r = X86Records(ctx->list);
  if (!r) return false;
  const Blocks blocks = ReadBlocks(ctx);
  bool changed = false;
  for (uint32_t b = 0; b < blocks.Count(); ++b) {
    const uint32_t end = blocks.End(b);
    for (uint32_t j = blocks.First(b); j < end;) {
      uint32_t k = j;
      while (k < end && IsStore(ctx, r[k])) ++k;
      if (k - j > 1) {
        auto before = [](const X86Inst& x, const X86Inst& y) { return x.dst.disp < y.dst.disp; };
        if (!std::is_sorted(r + j, r + k, before)) {
          // The sort must be stable: of two stores to one home, the later must stay last, as its
          // value is the one that remains.
          std::stable_sort(r + j, r + k, before);
          changed = true;
        }
      }
      j = k > j ? k : j + 1;
    }
  }
  return changed;
}

// ---- Scheduling ---------------------------------------------------------------------

bool svpScheduleList(X86EmitContext* ctx) {
  // When B depends on the record A before it, looks ahead for an independent C and moves it
  // between them, so that B waits less for A's result. Lists under 16 records are left alone.
  X86Inst* r = X86Records(ctx->list);
  const Blocks blocks = ReadBlocks(ctx);
  if (!r || blocks.starts.size() < 2 || blocks.starts.back() < 16) return false;
  bool changed = false;
  for (uint32_t b = 0; b < blocks.Count(); ++b) {
    const uint32_t first = blocks.First(b);
    const uint32_t last = blocks.starts[b + 1] > first ? blocks.starts[b + 1] - 1 : first;
    // For records 0 to 9, last is 9 and limit is 8: A and C reach at most 7, B at most 8, and
    // record 9 never moves.
    const uint32_t limit = last > 0 ? last - 1 : 0;  // the last record but one
    for (uint32_t a = first; a < limit;) {
      const X86Inst& A = r[a];
      const X86Inst& B = r[a + 1];
      const X86OpcodeRow& ra = X86Row(A.op);
      const X86OpcodeRow& rb = X86Row(B.op);
      if (OddEbx(A.dst) || OddEbx(B.src)) break;
      if (X86ModeByte(A.dst.mode) == kX86NoOperand || (ra.implicitWrites & ~kX86ImpFlags) ||
          (rb.implicitReads & ~kX86ImpFlags)) {
        ++a;
        continue;
      }
      const bool noRegDst = !HasRegOrEmptyDst(A) && !HasRegOrEmptyDst(B);
      // B depends on A when it reads A's destination, updates it instead of replacing it, or uses
      // implicit state that A sets. Neighbours that both write memory are treated alike.
      const bool dependent = svpSameOperand(A.dst, B.src) || (svpSameOperand(A.dst, B.dst) && !WriteOnly(B)) ||
                             (rb.implicitReads & ra.implicitWrites) || noRegDst;
      if (!dependent) {
        ++a;
        continue;
      }
      // w collects what A, B and the records passed over write, rd what those passed over read. A
      // memory destination adds its base to w, so while a store to a home is in the set no load
      // from a home qualifies.
      SvpRegisterSet w, rd;
      AddOperandAll(w, A.dst);
      AddOperandAll(w, B.dst);
      svpAddImplicitRegisters(w, ra.implicitWrites | rb.implicitWrites);
      uint32_t hoist = 0;
      for (uint32_t c = a + 2; c < limit && c - a <= kSvpPassScanLimit; ++c) {
        const X86Inst& C = r[c];
        const X86OpcodeRow& rc = X86Row(C.op);
        if (OddEbx(C.dst)) break;
        bool ok = !OperandMeets(w, C.src) && !svpImplicitRegistersIntersect(w, rc.implicitReads);
        ok = ok && (WriteOnly(C) || !OperandMeets(w, C.dst)) && !OperandMeets(rd, C.dst) &&
             !svpImplicitRegistersIntersect(rd, rc.implicitWrites);
        ok = ok && (!noRegDst || HasRegOrEmptyDst(C));
        // C would move above B and every record after it, so operands are compared directly with
        // each; this also catches homes by row, which register sets cannot express.
        for (uint32_t x = a + 1; ok && x < c; ++x) {
          const X86Inst& X = r[x];
          if (svpSameOperand(X.dst, C.src) || svpSameOperand(C.dst, X.src)) ok = false;
          // Two writes of one operand keep their order, write-only or not:
          // the later one's value is the one that must survive.
          if (svpSameOperand(X.dst, C.dst) || svpSameOperand(C.dst, X.dst)) ok = false;
        }
        if (ok) {
          hoist = c;
          break;
        }
        // C stays in place, so a later candidate would have to pass over it as well.
        AddOperandAll(w, C.dst);
        svpAddImplicitRegisters(w, rc.implicitWrites);
        AddOperandAll(rd, C.src);
        svpAddImplicitRegisters(rd, rc.implicitReads);
        if (!WriteOnly(C)) AddOperandAll(rd, C.dst);
      }
      if (hoist == 0) {
        ++a;
        continue;
      }
      // With a at 4 and C at 7, records 5 and 6 shift to 6 and 7 and C lands at 5. The copy is
      // needed because the shift overwrites C's old place. B, now at 6, is tried as the next A.
      const X86Inst moved = r[hoist];
      std::memmove(r + a + 2, r + a + 1, (hoist - a - 1) * sizeof(X86Inst));
      r[a + 1] = moved;
      changed = true;
      a += 2;
    }
  }
  return changed;
}

}  // namespace orv::svp
