#include "sc/opt/peephole/add_mul_chains.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"
#include "sc/opt/peephole/commutative.h"
#include "sc/opt/peephole/early_placement.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

// A shared value can have thousands of readers: a partner further down its
// use list is given up, so the search stays linear in the shader.
constexpr uint32_t kMaxUsersScanned = 32;

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock) && i->block && i->info; }
bool IsChainOp(uint32_t op) { return op == IrOp::IrAddFloat || op == IrOp::IrMulFloat; }
bool Pinned(const IRInst* i) { return (i->flags[0] & (kInstTracked | kInstFixedDest)) != 0; }
bool PerChannel(const IRInst* i, const Compiler* c) { return OpcodeCapWord4(c, i->Opcode()) == 0; }

// A value read by more than the instruction at hand.
bool Shared(const IRInst* v, const CFG* cfg) {
  return v && !v->HasSingleUseChecked(cfg) && !v->HasNoUses(cfg);
}

// An operand as the matching sees it.
struct Record {
  IRInst* inst = nullptr;
  bool neg = false;
  bool abs = false;
  uint32_t swizzle = kSwizzleNone;
};

Record OperandRecord(const IRInst* inst, uint32_t i) {
  return {inst->GetSourceInst(i), inst->GetOperandNeg(i), inst->GetOperandAbs(i), inst->GetOperandSwizzle(i)};
}

// Selectors only where the instruction writes.
uint32_t Restrict(uint32_t swizzle, const IRInst* inst) {
  for (uint32_t c = 0; c < 4; ++c)
    if (!IsWrittenChannel(inst, c)) swizzle = WithChannelByte(swizzle, c, kSelectorUnused);
  return swizzle;
}

// (outer, k): the outer's operand k reads the inner instruction.
struct Chain {
  IRInst* outer = nullptr;
  uint32_t k = 0;
  IRInst* Inner() const { return outer->GetSourceInst(k); }
  uint32_t Other() const { return 3 - k; }
  bool IsAdd() const { return outer->Opcode() == IrOp::IrAddFloat; }
};

// The operand reads an instruction the chain can look through.
bool ReadsChainInner(const IRInst* outer, uint32_t k) {
  const IRInst* inner = outer->GetSourceInst(k);
  return Live(inner) && inner != outer && inner->Opcode() == outer->Opcode() && !HasSideLinks(inner);
}

// Every channel the outer writes is computed, from both inner operands, in
// the inner channel operand k names there; the other operand reads it too.
bool IsChain(const Chain& ch, const CFG* cfg) {
  const Compiler* compiler = cfg->compiler;
  const IRInst* o = ch.outer;
  if (!Live(o) || !IsChainOp(o->Opcode()) || FixedSources(o) != 2 || !PerChannel(o, compiler) ||
      !ReadsChainInner(o, ch.k))
    return false;
  const IRInst* in = ch.Inner();
  if (Pinned(in) || FixedSources(in) != 2 || !PerChannel(in, compiler) || !in->GetSourceInst(1) ||
      !in->GetSourceInst(2) || !o->GetSourceInst(ch.Other()))
    return false;
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(o, c)) continue;
    const uint32_t sel = o->GetOperandSwizzleByte(ch.k, c);
    if (sel > 3 || o->GetOperandSwizzleByte(ch.Other(), c) > 3 || !IsWrittenChannel(in, sel) ||
        in->GetOperandSwizzleByte(1, sel) > 3 || in->GetOperandSwizzleByte(2, sel) > 3)
      return false;
    any = true;
  }
  return any;
}

// The inner instruction may be rewritten or dropped: the chain is its only
// reader and sees its value unchanged.
bool IsAbsorbableInner(const Chain& ch, const CFG* cfg) {
  const IRInst* in = ch.Inner();
  return !HasPredicateOperand(in) && (in->HasSingleUseChecked(cfg) || in->HasNoUses(cfg)) &&
         !ch.outer->GetOperandAbs(ch.k);
}

// The inner operands read through operand k (and its negate, for adds),
// then the outer operand: three values the outer combines.
struct Composed {
  Record r[3];
};
Composed ComposedRecords(const Chain& ch) {
  Composed out;
  const IRInst* o = ch.outer;
  const uint32_t z = o->GetOperandSwizzle(ch.k);
  for (uint32_t j = 0; j < 2; ++j) {
    Record r = OperandRecord(ch.Inner(), j + 1);
    r.swizzle = Restrict(SwizzleCompose(r.swizzle, z), o);
    if (ch.IsAdd()) r.neg = r.neg != o->GetOperandNeg(ch.k);
    out.r[j] = r;
  }
  out.r[2] = OperandRecord(o, ch.Other());
  out.r[2].swizzle = Restrict(out.r[2].swizzle, o);
  return out;
}

// Same value wherever b reads: a's swizzle covers b's. Products compare
// magnitudes only (the sign is fixed on the reading operand).
bool Covers(const Record& a, const Record& b, bool add) {
  return a.inst == b.inst && a.abs == b.abs && (!add || a.neg == b.neg) && SwizzleCovers(a.swizzle, b.swizzle);
}

bool Parity(const Record& a, const Record& b) { return a.neg != b.neg; }

void SetOperand(IRInst* inst, uint32_t i, const Record& r, CFG* cfg) {
  if (inst->GetSourceInst(i) != r.inst) RelinkSource(inst, i, r.inst, cfg);
  inst->SetOperandSwizzle(i, r.swizzle);
  inst->SetOperandNeg(i, r.neg);
  inst->SetOperandAbs(i, r.abs);
}

// The chain's outer reads `shared` (computing the pair pa op pb that
// `shared` computes as sa op sb) and its left-over operand; its own inner
// goes when nothing else reads it.
void ReadShared(const Chain& ch, IRInst* shared, const Record& left, const Record& pa, const Record& pb,
                const Record& sa, const Record& sb, CFG* cfg) {
  IRInst* o = ch.outer;
  IRInst* old = ch.Inner();
  const bool neg = ch.IsAdd() ? false : o->GetOperandNeg(ch.k) != (Parity(pa, pb) != Parity(sa, sb));
  SetOperand(o, ch.Other(), left, cfg);
  SetOperand(o, ch.k, {shared, neg, false, IdentitySwizzleForMask(o->GetWriteMask())}, cfg);
  RemoveIfDead(old, cfg->compiler);
}

// X's inner instruction (its operands as stored) computes two of Y's three
// values: Y's outer reads it and Y's third value. Y's inner is absorbable.
bool ReassociateOneSided(const Chain& x, const Chain& y, bool apply, CFG* cfg) {
  IRInst* shared = x.Inner();
  if (x.outer == y.Inner() || shared == y.outer || shared == y.Inner()) return false;
  const bool add = y.IsAdd();
  const Record xr[2] = {OperandRecord(shared, 1), OperandRecord(shared, 2)};
  const Composed yc = ComposedRecords(y);
  for (uint32_t o = 0; o < 3; ++o) {
    const uint32_t t = (o + 1) % 3, r = (o + 2) % 3;
    const bool straight = Covers(xr[0], yc.r[o], add) && Covers(xr[1], yc.r[t], add);
    const bool crossed = Covers(xr[1], yc.r[o], add) && Covers(xr[0], yc.r[t], add);
    if (!straight && !crossed) continue;
    if (yc.r[r].inst == y.Inner()) return false;
    // The shared instruction computes every channel Y's outer reads.
    for (uint32_t c = 0; c < 4; ++c)
      if (IsWrittenChannel(y.outer, c) && !IsWrittenChannel(shared, c)) return false;
    if (!apply) return true;
    // It must come before its new reader.
    if (!shared->IsBefore(y.outer)) {
      HoistToEarliest(shared, cfg);
      if (!shared->IsBefore(y.outer)) return false;
    }
    const Record& pa = straight ? yc.r[o] : yc.r[t];
    const Record& pb = straight ? yc.r[t] : yc.r[o];
    ReadShared(y, shared, yc.r[r], pa, pb, xr[0], xr[1], cfg);
    return true;
  }
  return false;
}

// A record read by the instruction `reader` must be before it; a
// constant-buffer load may move up to it when its own sources allow.
bool Available(const Record& r, const IRInst* reader) {
  if (r.inst->IsBefore(reader)) return true;
  if (r.inst->Opcode() != IrOp::IrCbLoad || HasPredicateOperand(r.inst)) return false;
  for (int32_t k = 1; k <= r.inst->sourceCount; ++k) {
    const IRInst* s = r.inst->GetSourceInst(static_cast<uint32_t>(k));
    if (s && !s->IsBefore(reader)) return false;
  }
  return true;
}

void MoveUpTo(const Record& r, IRInst* reader) {
  if (r.inst->IsBefore(reader)) return;
  r.inst->Unlink();
  reader->block->InsertBefore(reader, r.inst);
  r.inst->flags[0] |= kInstInBlock;
}

// Both chains are absorbable and hold the same pair of values: the chain
// whose pair covers the other's computes the pair in its inner
// instruction, and the other's outer reads that.
bool ReassociateBothSides(const Chain& x, const Chain& y, bool apply, CFG* cfg) {
  if (x.outer == y.outer || x.outer == y.Inner() || y.outer == x.Inner() || x.Inner() == y.Inner()) return false;
  const bool add = x.IsAdd();
  const Composed xc = ComposedRecords(x);
  const Composed yc = ComposedRecords(y);
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 3; ++j) {
      const uint32_t i1 = (i + 1) % 3, j1 = (j + 1) % 3;
      for (bool crossed : {false, true}) {
        const Record& xa = xc.r[crossed ? j1 : j];
        const Record& xb = xc.r[crossed ? j : j1];
        const Record& ya = yc.r[i];
        const Record& yb = yc.r[i1];
        // One side covers the other in both positions.
        const bool xShares = Covers(xa, ya, add) && Covers(xb, yb, add);
        const bool yShares = Covers(ya, xa, add) && Covers(yb, xb, add);
        if (!xShares && !yShares) continue;
        const Record& xl = xc.r[(j + 2) % 3];
        const Record& yl = yc.r[(i + 2) % 3];
        if (xl.inst == x.Inner() || xl.inst == y.Inner() || yl.inst == x.Inner() || yl.inst == y.Inner() ||
            xa.inst == y.Inner() || xb.inst == y.Inner() || ya.inst == x.Inner() || yb.inst == x.Inner())
          return false;
        // Y shares unless only X covers (or both do and X's inner is already
        // where Y's outer can read it).
        const bool sharesX = xShares && (!yShares || x.Inner()->IsBefore(y.outer));
        const Chain& s = sharesX ? x : y;
        const Chain& t = sharesX ? y : x;
        const Record& sa = sharesX ? xa : ya;
        const Record& sb = sharesX ? xb : yb;
        const Record& ta = sharesX ? ya : xa;
        const Record& tb = sharesX ? yb : xb;
        IRInst* inner = s.Inner();
        if (!Available(sa, inner) || !Available(sb, inner)) return false;
        if (!apply) return true;
        MoveUpTo(sa, inner);
        MoveUpTo(sb, inner);
        // The sharing chain computes the pair in its inner instruction.
        IRInst* so = s.outer;
        const Record sl = sharesX ? xl : yl;
        SetOperand(inner, 1, sa, cfg);
        SetOperand(inner, 2, sb, cfg);
        uint32_t mask = kWriteNone;
        for (uint32_t c = 0; c < 4; ++c)
          if (ChannelByte(sa.swizzle, c) <= 3 || ChannelByte(sb.swizzle, c) <= 3)
            mask = WithChannelByte(mask, c, kMaskWrite);
        inner->ops[0].swizzle = mask;
        SetOperand(so, s.Other(), sl, cfg);
        so->SetOperandSwizzle(s.k, IdentitySwizzleForMask(so->GetWriteMask()));
        if (add) so->SetOperandNeg(s.k, false);
        HoistToEarliest(inner, cfg);
        // Its rewrite alone is a regrouping; sharing needs the order.
        if (!inner->IsBefore(t.outer)) return false;
        ReadShared(t, inner, sharesX ? yl : xl, ta, tb, sa, sb, cfg);
        return true;
      }
    }
  }
  return false;
}

// Y's outer reads X's inner instruction, or the other way round, or both
// are regrouped: the first that applies.
bool TryReassociate(const Chain& x, const Chain& y, CFG* cfg) {
  const bool a = IsAbsorbableInner(x, cfg);
  const bool b = IsAbsorbableInner(y, cfg);
  return (a && ReassociateOneSided(y, x, true, cfg)) || (b && ReassociateOneSided(x, y, true, cfg)) ||
         (a && b && ReassociateBothSides(x, y, true, cfg));
}

// Another chain of the same opcode through one of the shared values.
bool FindReassociationPartner(const Chain& ch, CFG* cfg, Chain* partner) {
  IRInst* in = ch.Inner();
  IRInst* values[3] = {ch.outer->GetSourceInst(ch.Other()), in->GetSourceInst(1), in->GetSourceInst(2)};
  int shared = 0;
  for (IRInst* v : values) shared += Shared(v, cfg) ? 1 : 0;
  if (shared < 2) return false;
  const bool e = IsAbsorbableInner(ch, cfg);
  for (uint32_t n = 0; n < 3; ++n) {
    IRInst* v = values[n];
    if (!Shared(v, cfg) || !v->useList || (n > 0 && v == values[0]) || (n > 1 && v == values[1])) continue;
    uint32_t scanned = 0;
    for (IRInst* p : UsersOf(v)) {
      if (scanned++ >= kMaxUsersScanned) break;
      if (!Live(p) || p == ch.outer || p == in || p->Opcode() != ch.outer->Opcode() || FixedSources(p) != 2) continue;
      Chain cand;
      if (p->GetSourceInst(1) == v && ReadsChainInner(p, 2) && v->IsBefore(p->GetSourceInst(2))) {
        cand = {p, 2};
      } else if (p->GetSourceInst(2) == v && ReadsChainInner(p, 1) && v->IsBefore(p->GetSourceInst(1))) {
        cand = {p, 1};
      } else {
        continue;
      }
      if (!IsChain(cand, cfg)) continue;
      const bool f = IsAbsorbableInner(cand, cfg);
      if ((e && ReassociateOneSided(cand, ch, false, cfg)) || (f && ReassociateOneSided(ch, cand, false, cfg)) ||
          (e && f && ReassociateBothSides(ch, cand, false, cfg))) {
        *partner = cand;
        return true;
      }
    }
  }
  return false;
}

bool Attempt(const Chain& ch, CFG* cfg) {
  if (!IsChain(ch, cfg)) return false;
  Chain partner;
  if (!FindReassociationPartner(ch, cfg, &partner)) return false;
  IRInst* inners[2] = {partner.Inner(), ch.Inner()};
  if (!TryReassociate(partner, ch, cfg)) return false;
  for (IRInst* i : inners)
    if (Live(i)) FindIdenticalCommutative(i, cfg);
  return true;
}

}  // namespace

bool ReassociateAddMulChains(IRInst* inst, CFG* cfg) {
  if (!Live(inst) || !IsChainOp(inst->Opcode()) || !cfg->KeepsUseLists()) return false;
  bool changed = false;
  for (uint32_t k = 1; k <= 2; ++k) {
    if (!Live(inst) || FixedSources(inst) != 2) break;
    if (ReadsChainInner(inst, k)) changed |= Attempt({inst, k}, cfg);
  }
  return changed;
}

}  // namespace orv::sc
