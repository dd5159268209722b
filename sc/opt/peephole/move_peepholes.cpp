#include "sc/opt/peephole/move_peepholes.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/options.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

// Merge chains are short; the bound guards bad input.
constexpr int kMaxChain = 64;
constexpr uint32_t kMaxCollected = 4;

bool IsMoveOp(const IRInst* q) { return q && q->info && q->info->Has(OpProp::IsMove); }
bool IsAluOp(const IRInst* q) { return q && q->info && q->info->Has(OpProp::IsAlu); }

IRInst* ChainNext(const IRInst* q) { return HasPredicateOperand(q) ? q->GetPredicateSource() : nullptr; }

bool IsZeroBits(uint32_t v) { return (v & 0x7fffffffu) == 0; }

// Operand i reads the known float 0.0 (either sign) in every channel inst
// writes: a negate there changes nothing and is left off.
bool ReadsZero(const IRInst* inst, uint32_t i) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v) || !IsZeroBits(v)) return false;
    any = true;
  }
  return any;
}

// Operand i reads known non-negative floats in every channel inst writes.
bool ReadsNonNegative(const IRInst* inst, uint32_t i) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v) || (v & 0x80000000u) || (v & 0x7f800000u) == 0x7f800000u) return false;
    any = true;
  }
  return any;
}

void ToggleNeg(IRInst* inst, uint32_t i) {
  if (!ReadsZero(inst, i)) inst->SetOperandNeg(i, !inst->GetOperandNeg(i));
}
void SetNeg(IRInst* inst, uint32_t i, bool on) {
  if (!on || !ReadsZero(inst, i)) inst->SetOperandNeg(i, on);
}

// |op| with the move's negate n on top: absolute value on the operand, the
// negate set from n.
void AbsThenNeg(IRInst* inst, uint32_t i, bool n) {
  inst->SetOperandAbs(i, true);
  SetNeg(inst, i, n);
}

void PushInto(IRInst* d, bool a, bool n) {
  switch (d->Opcode()) {
    case IrOp::IrAddFloat:
      for (uint32_t i = 1; i <= 2; ++i) {
        if (a) {
          AbsThenNeg(d, i, n);
        } else {
          ToggleNeg(d, i);
        }
      }
      return;
    case IrOp::IrMulFloat:
      if (a) {
        d->SetOperandAbs(1, true);
        d->SetOperandAbs(2, true);
        d->SetOperandNeg(2, false);
        SetNeg(d, 1, n);
      } else {
        ToggleNeg(d, 1);
      }
      return;
    case IrOp::IrCndEFloat:
    case IrOp::IrCndGEFloat:
    case IrOp::IrCndGTFloat:
      for (uint32_t i = 2; i <= 3; ++i) {
        if (a) {
          AbsThenNeg(d, i, n);
        } else {
          ToggleNeg(d, i);
        }
      }
      return;
    default:  // one source
      if (a) {
        if (n || !ReadsNonNegative(d, 1)) d->SetOperandAbs(1, true);
        SetNeg(d, 1, n);
      } else {
        ToggleNeg(d, 1);
      }
      return;
  }
}

}  // namespace

bool AddIsChannelwiseMove(const IRInst* inst) {
  if (!inst || inst->Opcode() != IrOp::IrAddFloat) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    int nonZero = 0;
    for (uint32_t i = 1; i <= 2; ++i) {
      uint32_t v = 0;
      if (!SourceConstAt(inst, i, c, &v) || !IsZeroBits(v)) ++nonZero;
    }
    if (nonZero > 1) return false;
  }
  return true;
}

bool CanNegateThrough(const IRInst* inst) {
  if (AddIsChannelwiseMove(inst)) return true;
  switch (inst->Opcode()) {
    case IrOp::IrMulFloat:
    case IrOp::IrCndEFloat:
    case IrOp::IrCndGEFloat:
    case IrOp::IrCndGTFloat:
    case IrOp::IrMovFloat:
      return true;
    default:
      return false;
  }
}

void PushClampShiftIntoSources(IRInst* move, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  HwLimits* chip = compiler->chip;
  const int32_t s = move->outputShift;
  const bool clamp = move->clamp != 0;
  if ((!clamp && s == 0) || !chip) return;
  bool clampOk = true, shiftOk = true, noneClamps = true;
  int steps = 0;
  IRInst* r = move->GetSourceInst(1);
  for (; r && steps < kMaxChain; r = ChainNext(r), ++steps) {
    if (!IsAluOp(r) || !r->HasSingleUse(cfg) || r == move) return;
    clampOk = clampOk && chip->CanApplyClamp(r->Opcode(), 0);
    shiftOk = shiftOk && chip->CanApplyOutputShift(r->outputShift + s, r->Opcode(), compiler);
    noneClamps = noneClamps && !r->clamp;
  }
  if (r || steps == 0) return;
  if ((clamp && !clampOk) || (s != 0 && (!shiftOk || !noneClamps))) return;
  // clamp(-x) is not -clamp(x): a modified operand keeps the clamp here.
  const bool moveClamp = clamp && (move->Opcode() == IrOp::IrPhi || !move->HasOperandModifier(1));
  for (IRInst* m = move->GetSourceInst(1); m; m = ChainNext(m)) {
    m->outputShift += s;
    if (moveClamp) m->clamp = 1;
  }
  move->outputShift = 0;
  if (moveClamp) move->clamp = 0;
}

bool PushSourceModifiersIntoDef(IRInst* move, CFG* cfg) {
  const bool a = move->GetOperandAbs(1), n = move->GetOperandNeg(1);
  if (!a && !n) return true;
  IRInst* r = move->GetSourceInst(1);
  const uint32_t z = move->GetOperandSwizzle(1);
  IRInst* found[kMaxCollected] = {};
  uint32_t count = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(move, c)) continue;
    const uint32_t sel = ChannelByte(z, c);
    if (sel > 3) continue;
    IRInst* m = r;
    for (int steps = 0;; ++steps) {
      if (!m || steps >= kMaxChain || !IsAluOp(m) || !m->HasSingleUse(cfg) || m->clamp || !CanNegateThrough(m) ||
          m == move)
        return false;
      if (IsWrittenChannel(m, sel)) break;
      m = ChainNext(m);
    }
    bool seen = false;
    for (uint32_t k = 0; k < count; ++k) seen = seen || found[k] == m;
    if (!seen) found[count++] = m;
  }
  // A chain member reached for no channel would keep its modifiers: only
  // the members named are touched, and each once.
  for (uint32_t k = 0; k < count; ++k) PushInto(found[k], a, n);
  move->SetOperandNeg(1, false);
  move->SetOperandAbs(1, false);
  return true;
}

namespace {

constexpr uint32_t kInstFlagBit31 = 0x80000000u;
// Chips whose fetches select their destination components.
constexpr uint32_t kChipFlagFetchSelects = 0x1800;
// Dominator chains are as deep as the nesting; the bound guards bad input.
constexpr int kMaxDominatorWalk = 4096;

uint32_t WrittenCount(uint32_t mask) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += ChannelByte(mask, c) == kMaskWrite ? 1 : 0;
  return n;
}

// Result channel c reads position c of every source: what swizzle rewrites
// rely on. Dot products, 64-bit and control forms read across positions.
bool PerChannel(const IRInst* inst, const Compiler* compiler) {
  return OpcodeCapWord4(compiler, inst->Opcode()) == 0;
}

bool Pinned(const IRInst* inst) { return (inst->flags[0] & (kInstTracked | kInstFixedDest)) != 0; }

// inst's sources read as new uses of a detached copy, placed after inst.
IRInst* CloneAfter(IRInst* inst, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  IRInst* clone = CloneDetached(*inst, compiler, false);
  clone->flags[0] &= ~(kInstTracked | kInstFixedDest);
  clone->ops[0].number = clone->id;
  clone->ops[0].kind = 0;
  clone->ops[0].reg = nullptr;
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    const auto at = static_cast<uint32_t>(k);
    IRInst* s = inst->GetSourceInst(at);
    clone->GetOperand(at)->source = nullptr;
    if (s) clone->LinkOperandTo(at, s, cfg);
  }
  clone->useCounter = 0;
  inst->block->InsertAfter(inst, clone);
  clone->flags[0] |= kInstInBlock;
  return clone;
}

// The source conditions the move folds share: an unpredicated single-use
// ALU computation of a plain register that the move may take over (with
// `wide`, one that computes channel pairs).
bool CanTakeOver(const IRInst* move, const IRInst* s, CFG* cfg, bool wide = false) {
  const Compiler* compiler = cfg->compiler;
  if (!s || s == move || !(s->flags[0] & kInstInBlock) || !s->block || (s->flags[0] & kInstFlagBit31) ||
      HasPredicateOperand(s) || !IsAluOp(s) || (s->info->FlagByte(21) & 0x02) || WritesSR(s) ||
      !s->HasSingleUse(cfg) || (s->flags[0] & kInstNoSingleUse) || (!wide && OpcodeCapBit9(compiler, s->Opcode())))
    return false;
  // An index-register or constant-cache write is no register computation;
  // a tracked source stays where it is.
  if (!HasPlainRegisterResult(s) || WritesIndexReg(s) || WritesConstCacheReg(s) || Pinned(s)) return false;
  if (!wide && !PerChannel(s, compiler)) return false;
  if (s->block == move->block) return true;
  // Gradients are taken over the quad of the block they run in, and a
  // constant-cache value is read in the block that reads it from the cache.
  if (UsesQuadGradients(s, compiler->chip)) return false;
  for (int32_t k = 1; k <= s->sourceCount; ++k)
    if (WritesConstCacheReg(s->GetSourceInst(static_cast<uint32_t>(k)))) return false;
  return true;
}

// move computes what s computed (opcode, sources, modifiers, clamp, shift),
// keeping its own result, place, id, use counter, IL position and
// predicate operand (or taking `over` as its predicate instead); s goes.
void TakeComputationOf(IRInst* move, IRInst* s, CFG* cfg, IRInst* over = nullptr) {
  Compiler* compiler = cfg->compiler;
  const bool track = cfg->KeepsUseLists();
  const IROperand result = move->ops[0];
  const int32_t stamp = move->ilPosition;
  const uint32_t keep = move->flags[0] & (kInstInBlock | kInstTracked | kInstFixedDest | kInstNoSingleUse);
  IRInst* p = move->GetPredicateSource();
  IROperand predicate{};
  if (p) predicate = *move->GetOperand(static_cast<uint32_t>(move->sourceCount));
  if (over) {
    p = over;
    predicate.reg = over->GetOperandReg(0);
    predicate.number = over->ops[0].number;
    predicate.kind = over->ops[0].kind;
  }
  for (int32_t k = 1; k <= move->sourceCount; ++k) ReleaseSource(move, static_cast<uint32_t>(k), cfg);
  move->CloneFrom(*s, compiler);
  move->flags[0] = (move->flags[0] & ~(kInstInBlock | kInstTracked | kInstFixedDest | kInstNoSingleUse |
                                       kInstPredicateLast)) |
                   keep;
  for (int32_t k = 1; k <= move->sourceCount; ++k) {
    IROperand* op = move->GetOperand(static_cast<uint32_t>(k));
    IRInst* src = op->source;
    op->source = nullptr;
    if (src) move->LinkOperandTo(static_cast<uint32_t>(k), src, cfg);
  }
  move->ops[0] = result;
  move->ilPosition = stamp;
  if (p) {
    move->SetPredicate(p, track, compiler);
    if (!track) p->IncUseCount(cfg->useCountBase);
    IROperand* op = move->GetOperand(static_cast<uint32_t>(move->sourceCount));
    op->reg = predicate.reg;
    op->number = predicate.number;
    op->kind = predicate.kind;
    op->swizzle = predicate.swizzle;
    op->modifiers = predicate.modifiers;
  }
  s->RemoveWithUses(compiler);
}

// Every channel b writes is read through a's predicate operand.
bool PredicateReadsWritten(const IRInst* a, const IRInst* b) {
  const uint32_t z = a->GetOperandSwizzle(static_cast<uint32_t>(a->sourceCount));
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(b, c)) continue;
    bool read = false;
    for (uint32_t p = 0; p < 4; ++p) read = read || ChannelByte(z, p) == c;
    if (!read) return false;
  }
  return true;
}

// The move of a fetch in its block can be the fetch itself: it writes just
// the channels the swizzle reads (the rest it keeps, through a predicate
// that is a fetch too), unmodified, and nothing between the two writes
// memory.
bool MoveTakesOverFetch(const IRInst* move, uint32_t i, const IRInst* f, CFG* cfg) {
  if (!IsMoveOp(move) || i != 1 || move->NumSources() != 1 || move->HasOperandModifier(1) || HasSideLinks(move) ||
      !move->HasSingleUse(cfg) || move->block != f->block || !RegKindFlagBit0(ResultKind(move)))
    return false;
  const uint32_t w = move->GetWriteMask();
  const uint32_t z = move->GetOperandSwizzle(1);
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t m = ChannelByte(w, c);
    if ((m != kMaskWrite && m != kMaskKeep) || (m == kMaskWrite) != (ChannelByte(z, c) <= 3)) return false;
  }
  if (const IRInst* p = move->GetPredicateSource();
      p && (!p->info || !(p->info->FlagByte(16) & 0x01) || !PredicateReadsWritten(move, p)))
    return false;
  const IRInst* x = f;
  for (int steps = 0; x && x != move; ++steps) {
    x = move->block->NextInst(x);
    if (!x || steps >= kMaxDominatorWalk) return false;
    if (x != move && (WritesMemory(x) || (x->info && (x->info->Has(OpProp::IsUavStore) ||
                                                      x->info->Has(OpProp::IsFenceOrTimer)))))
      return false;
  }
  return x == move;
}

}  // namespace

bool SafeToReplicate(const IRInst* inst, CFG* cfg) {
  if (!UsesQuadGradients(inst, cfg->compiler->chip)) return true;
  int steps = 0;
  for (const Block* b = inst->block; b && steps < kMaxDominatorWalk; b = b->idom, ++steps) {
    if (b->IsIfHeader()) return false;
    if (b->idom == b) break;
  }
  return steps < kMaxDominatorWalk;
}

void RetargetReplicatedSource(IRInst* move, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  HwLimits* chip = compiler->chip;
  if (!chip || !compiler->IsOption(Option::ScalarizeW)) return;
  if (HasPredicateOperand(move) || move->HasOperandModifier(1)) return;
  const uint32_t z = move->GetOperandSwizzle(1);
  const uint32_t w = move->GetWriteMask();
  const int32_t sel = ReplicatedSelector(z);
  IRInst* r = move->GetSourceInst(1);
  if (sel < 0 || sel > 3 || !r || r == move || !(r->flags[0] & kInstInBlock) || !r->block) return;
  // Every channel the move writes names the replicated one.
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(w, c) == kMaskWrite && ChannelByte(z, c) > 3) return;
  if (HasPredicateOperand(r) || !IsAluOp(r) || OpcodeCapWord4(compiler, r->Opcode()) != 0 ||
      WrittenCount(r->GetWriteMask()) < 2 || !IsWrittenChannel(r, static_cast<uint32_t>(sel)) ||
      WrittenCount(w) == 0 || !SafeToReplicate(r, cfg) || WritesSR(r) || WritesIndexReg(r) ||
      WritesConstCacheReg(r))
    return;
  // The move's clamp and shift go along when it is the value's only reader
  // and the target accepts them (a shift never joins a clamp it would
  // precede).
  const bool single = move->HasSingleUse(cfg);
  const int32_t shift = r->outputShift + move->outputShift;
  const bool clampMoves = single && move->clamp && chip->CanApplyClamp(r->Opcode(), 0);
  const bool shiftMoves = single && move->outputShift != 0 && !r->clamp &&
                          chip->CanApplyOutputShift(shift, move->Opcode(), compiler) &&
                          chip->CanApplyOutputShift(shift, r->Opcode(), compiler);
  // A value others read, or one kept or fixed, stays: the move gets a copy.
  IRInst* target = r;
  if (!r->HasSingleUseChecked(cfg) || Pinned(r)) {
    target = CloneAfter(r, cfg);
    RelinkSource(move, 1, target, cfg);
  }
  target->ops[0].swizzle = w;
  const int32_t fixed = FixedSources(target);
  for (int32_t k = 1; k <= fixed; ++k) {
    const auto at = static_cast<uint32_t>(k);
    target->SetOperandSwizzle(at, SwizzleCompose(target->GetOperandSwizzle(at), z));
  }
  if (clampMoves) {
    target->clamp = 1;
    move->clamp = 0;
  }
  if (shiftMoves) {
    target->outputShift = shift;
    move->outputShift = 0;
  }
  move->SetOperandSwizzle(1, IdentitySwizzleForMask(w));
}

bool FoldMoveIntoSource(IRInst* move, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  if (!IsMoveOp(move) || move->NumSources() != 1 || !RegKindFlagBit0(ResultKind(move))) return false;
  IRInst* s = move->GetSourceInst(1);
  const bool takesS = CanTakeOver(move, s, cfg);
  const uint32_t w = move->GetWriteMask();
  const uint32_t z = move->GetOperandSwizzle(1);
  IRInst* p = move->GetPredicateSource();
  if (p && IsSimpleMove(move)) {
    // The move writes the channels it reads: s's channels stay where they
    // are, only the ones the move writes are computed.
    bool sWrites = true;
    for (uint32_t c = 0; c < 4; ++c) {
      if (ChannelByte(w, c) == kMaskKeep) continue;
      if (ChannelByte(w, c) != kMaskWrite || ChannelByte(z, c) != c) return false;
      sWrites = sWrites && IsWrittenChannel(s, c);
    }
    uint32_t computed = w;
    if (takesS && sWrites) {
      TakeComputationOf(move, s, cfg);
    } else {
      // Exchanged: the move computes p's channels (the ones it kept) over
      // s, which keeps the rest in place.
      if (!HasPlainRegisterResult(s) || !s->HasSingleUse(cfg) || (s->flags[0] & kInstFlagBit31) ||
          !CanTakeOver(move, p, cfg))
        return false;
      computed = kWriteNone;
      for (uint32_t c = 0; c < 4; ++c) {
        if (ChannelByte(w, c) != kMaskKeep) continue;
        if (!IsWrittenChannel(p, c)) return false;
        computed = WithChannelByte(computed, c, kMaskWrite);
      }
      TakeComputationOf(move, p, cfg, s);
      move->ops[0].swizzle = computed;
    }
    const int32_t fixed = FixedSources(move);
    for (int32_t k = 1; k <= fixed; ++k)
      for (uint32_t c = 0; c < 4; ++c)
        if (ChannelByte(computed, c) != kMaskWrite)
          move->SetOperandSwizzleByte(static_cast<uint32_t>(k), c, kSelectorUnused);
    return true;
  }
  const bool wide = !takesS && s && s->Opcode() == IrOp::IrMuladd64 && CanTakeOver(move, s, cfg, true);
  if (!(takesS || wide) || HasSideLinks(move) || move->HasOperandModifier(1) || HasPartialWrite(move) ||
      GetSourceKindClass(move, 0) != 0)
    return false;
  if (wide) {
    // A 64-bit multiply-add computes channel pairs: the move takes it over
    // only where it reads every channel in place.
    if (w != s->GetWriteMask()) return false;
    for (uint32_t c = 0; c < 4; ++c)
      if (ChannelByte(w, c) == kMaskWrite && ChannelByte(z, c) != c) return false;
    TakeComputationOf(move, s, cfg);
    return true;
  }
  const int32_t m = WriteMaskSingleChannel(w);
  const int32_t k = WriteMaskSingleChannel(s->GetWriteMask());
  if (m < 0 || k < 0 || ChannelByte(z, static_cast<uint32_t>(m)) != static_cast<uint32_t>(k)) return false;
  const bool keepsChannels = OpcodeCapBit7(compiler, s->Opcode()) || OpcodeCapBit8(compiler, s->Opcode());
  TakeComputationOf(move, s, cfg);
  if (!keepsChannels) {
    // The selector that fed s's channel now feeds the move's.
    const int32_t fixed = FixedSources(move);
    for (int32_t i = 1; i <= fixed; ++i) {
      const auto at = static_cast<uint32_t>(i);
      const uint32_t v = ChannelByte(move->GetOperandSwizzle(at), static_cast<uint32_t>(k));
      move->SetOperandSwizzle(at, WithChannelByte(kSwizzleNone, static_cast<uint32_t>(m), v));
    }
  }
  return true;
}

bool FoldSwizzleIntoFetch(IRInst* user, uint32_t i, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  const HwLimits* chip = compiler->chip;
  if (!chip || (chip->flagWord & kChipFlagFetchSelects) != kChipFlagFetchSelects ||
      !compiler->IsOption(Option::FoldSwizzleIntoFetch) || !user || user->Opcode() == IrOp::IrCmp2 || i == 0 ||
      i > static_cast<uint32_t>(FixedSources(user)))
    return false;
  IRInst* f = user->GetSourceInst(i);
  if (!f || f == user || !f->info || !(f->flags[0] & kInstInBlock) || !(f->info->FlagByte(16) & 0x01) ||
      !f->HasSingleUse(cfg) || HasPredicateOperand(f))
    return false;
  // Only texture and vertex fetches write through their selects; a fetch
  // without a plain register result writes none.
  if (!(f->info->Has(OpProp::IsTextureInst) || f->info->Has(OpProp::IsVertexFetch)) || !HasPlainRegisterResult(f))
    return false;
  const uint32_t z = user->GetOperandSwizzle(i);
  const bool takesOver = MoveTakesOverFetch(user, i, f, cfg);
  if ((IsIdentitySwizzle(z) && !takesOver) || z == kSwizzleNone) return false;
  // Every position read names a channel the fetch writes.
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = ChannelByte(z, c);
    if (sel <= 3 && !IsWrittenChannel(f, sel)) return false;
    if (sel > 3 && sel != kSelectorUnused) return false;
  }
  SetAuxValue(f, SwizzleCompose(GetAuxValue(f), z));
  f->ops[0].swizzle = SwizzleUsedPositionsMask(z);
  if (takesOver) {
    TakeComputationOf(user, f, cfg);
    return true;
  }
  user->SetOperandSwizzle(i, IdentitySwizzleForUsed(z));
  return true;
}

bool MovePeepholes(IRInst* move, CFG* cfg) {
  if (!IsMoveOp(move) || !move->GetSourceInst(1)) return false;
  PushClampShiftIntoSources(move, cfg);
  PushSourceModifiersIntoDef(move, cfg);
  RetargetReplicatedSource(move, cfg);
  const bool selected = FoldSwizzleIntoFetch(move, 1, cfg);
  return FoldMoveIntoSource(move, cfg) || selected;
}

}  // namespace orv::sc
