#include "sc/opt/simplify_compare.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/vn/pass_utilities.h"

namespace orv::sc {

namespace {

using passutil::SourceIsFloatConstant;

// The chip compares |c| > 0 exactly (no flush of tiny magnitudes).
constexpr uint32_t kChipFlagAbsCompareInexact = 0x40000;

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }
bool Plain(const IRInst* i, uint32_t n) { return !i->GetOperandNeg(n) && !i->GetOperandAbs(n); }
bool IsMove(const IRInst* i) { return i->info && i->info->Has(OpProp::IsMove); }

// How the inner value v must look for a rewrite of the outer compare.
enum class Outer : uint8_t { ZeroGE, NotZero };  // 0 >= v, v != 0
enum class CondRead : uint8_t { Plain, AbsOnly };

struct CompareRow {
  Outer outer;
  uint16_t inner;       // opcode of v's instruction V
  uint8_t condSource;   // V's source holding the condition c
  CondRead condRead;    // how V reads c
  float other[2];       // V's remaining sources, in order
  uint8_t otherCount;
  uint16_t result;      // the outer compare's new opcode
  uint8_t condPosition; // the new compare's source reading c (the other reads 0.0)
  bool needsExactAbs;   // only on chips without the inexact |c| compare
};

// First match wins.
constexpr std::array<CompareRow, 8> kCompareRows{{
    {Outer::ZeroGE, IrOp::IrCndEFloat, 1, CondRead::Plain, {0.0f, 1.0f}, 2, IrOp::IrSetEFloat, 1, false},
    {Outer::ZeroGE, IrOp::IrCndEFloat, 1, CondRead::Plain, {1.0f, 0.0f}, 2, IrOp::IrSetNEFloat, 1, false},
    {Outer::ZeroGE, IrOp::IrSetGTFloat, 1, CondRead::AbsOnly, {0.0f, 0.0f}, 1, IrOp::IrSetEFloat, 1, true},
    {Outer::ZeroGE, IrOp::IrSetGTFloat, 2, CondRead::Plain, {0.0f, 0.0f}, 1, IrOp::IrSetGEFloat, 1, false},
    {Outer::ZeroGE, IrOp::IrCndGEFloat, 1, CondRead::Plain, {0.0f, 1.0f}, 2, IrOp::IrSetGEFloat, 1, false},
    {Outer::ZeroGE, IrOp::IrSetGTFloat, 1, CondRead::Plain, {0.0f, 0.0f}, 1, IrOp::IrSetGEFloat, 2, false},
    {Outer::ZeroGE, IrOp::IrCndGTFloat, 1, CondRead::Plain, {1.0f, 0.0f}, 2, IrOp::IrSetGEFloat, 2, false},
    {Outer::NotZero, IrOp::IrCndGEFloat, 1, CondRead::Plain, {0.0f, 1.0f}, 2, IrOp::IrSetGTFloat, 2, false},
}};

bool CondReadMatches(const IRInst* v, uint32_t n, CondRead read) {
  if (read == CondRead::Plain) return Plain(v, n);
  return v->GetOperandAbs(n) && !v->GetOperandNeg(n);
}

bool RowMatches(const CompareRow& row, Outer outer, const IRInst* v, uint32_t chipFlags) {
  if (row.outer != outer || v->Opcode() != row.inner) return false;
  if (row.needsExactAbs && (chipFlags & kChipFlagAbsCompareInexact)) return false;
  if (!CondReadMatches(v, row.condSource, row.condRead)) return false;
  uint32_t k = 0;
  for (uint32_t n = 1; n <= 3 && k < row.otherCount; ++n) {
    if (n == row.condSource) continue;
    if (!SourceIsFloatConstant(v, n, row.other[k])) return false;
    ++k;
  }
  return k == row.otherCount;
}

// A 0/1 value the rewrite may look through: whole writes, no predicate.
bool PlainValue(const IRInst* v) {
  return Live(v) && !HasPartialWrite(v) && !(v->flags[0] & kInstPredicateLast);
}

// Source i of inst reads `def` through `swizzle`, without modifiers; the
// former source gives its use back (removing it is the caller's part).
void Point(IRInst* inst, uint32_t i, IRInst* def, uint32_t swizzle, CFG* cfg) {
  IRInst* former = inst->GetSourceInst(i);
  inst->LinkOperandTo(i, def, cfg);
  if (former && !cfg->KeepsUseLists()) --former->useCounter;
  inst->SetOperandSwizzle(i, swizzle);
  inst->SetOperandNeg(i, false);
  inst->SetOperandAbs(i, false);
}

// Source i reads 0.0 in the positions `swizzle` uses.
void PointZero(IRInst* inst, uint32_t i, uint32_t swizzle, CFG* cfg) {
  IRInst* former = inst->GetSourceInst(i);
  inst->SetOperandSwizzle(i, swizzle);
  SetSourceLiteralFloat(inst, cfg, i, 0.0f, 0.0f, 0.0f, 0.0f);
  if (former && !cfg->KeepsUseLists()) --former->useCounter;
  inst->SetOperandNeg(i, false);
  inst->SetOperandAbs(i, false);
}

// The outer compare `inst` (its operand `vi` reads V) compares `c` (read
// with `cSwizzle` by V) against 0.0 as `opcode`, c at `cPos`.
void Rebuild(IRInst* inst, uint32_t vi, uint32_t cPos, IRInst* c, uint32_t cSwizzle, uint32_t opcode, CFG* cfg) {
  const uint32_t composed = SwizzleCompose(cSwizzle, inst->GetOperandSwizzle(vi));
  IRInst* v = inst->GetSourceInst(vi);
  // c is linked before V may go, so that V's removal cannot take c along.
  Point(inst, cPos, c, composed, cfg);
  PointZero(inst, cPos == 1 ? 2 : 1, composed, cfg);
  inst->SetOpcodeInfo(opcode, cfg->compiler);
  v->RemoveIfDead(cfg->compiler, cfg->KeepsUseLists());
}

// Swizzle of a source that reads one channel for every written channel of
// `inst`; 4 elsewhere. False when the source reads several channels.
bool SingleChannelRead(const IRInst* inst, uint32_t n, uint32_t* selector) {
  int32_t seen = -1;
  for (uint32_t k = 0; k < 4; ++k) {
    if (inst->GetWriteMaskByte(k) != 0) continue;  // not written
    const uint32_t s = ChannelByte(inst->GetOperandSwizzle(n), k);
    if (s > 3 || (seen >= 0 && static_cast<uint32_t>(seen) != s)) return false;
    seen = static_cast<int32_t>(s);
  }
  if (seen < 0) return false;
  *selector = static_cast<uint32_t>(seen);
  return true;
}

// 0 >= 1 - (p > q) is (p > q).
bool OneMinusCompare(IRInst* inst, uint32_t vi, IRInst* v, CFG* cfg) {
  uint32_t negated = 0;
  if (SourceIsFloatConstant(v, 2, 1.0f) && v->GetOperandNeg(1) && !v->GetOperandAbs(1)) negated = 1;
  if (!negated && SourceIsFloatConstant(v, 1, 1.0f) && v->GetOperandNeg(2) && !v->GetOperandAbs(2)) negated = 2;
  if (!negated || v->outputShift) return false;
  IRInst* t = v->GetSourceInst(negated);
  if (!PlainValue(t) || t->Opcode() != IrOp::IrSetGTFloat || HasSideLinks(t) || !Plain(t, 1) || !Plain(t, 2))
    return false;
  uint32_t p = 0, q = 0;
  if (!SingleChannelRead(t, 1, &p) || !SingleChannelRead(t, 2, &q)) return false;
  // The channels t's result gives to the compare, each the one channel of p and q.
  const uint32_t read = SwizzleCompose(v->GetOperandSwizzle(negated), inst->GetOperandSwizzle(vi));
  uint32_t ps = 0, qs = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const bool written = inst->GetWriteMaskByte(k) == 0;
    const bool used = written && ChannelByte(read, k) <= 3;
    if (written && !used) return false;
    ps |= (used ? p : 4u) << (8 * k);
    qs |= (used ? q : 4u) << (8 * k);
  }
  IRInst* pd = t->GetSourceInst(1);
  IRInst* qd = t->GetSourceInst(2);
  if (!pd || !qd) return false;
  Point(inst, 1, pd, ps, cfg);
  Point(inst, 2, qd, qs, cfg);
  inst->SetOpcodeInfo(IrOp::IrSetGTFloat, cfg->compiler);
  v->RemoveIfDead(cfg->compiler, cfg->KeepsUseLists());
  return true;
}

}  // namespace

bool SimplifyCompare(IRInst* inst, CFG* cfg) {
  if (!Live(inst) || !cfg->LinkedMode()) return false;
  Outer outer;
  uint32_t vi;
  if (inst->Opcode() == IrOp::IrSetGEFloat && SourceIsFloatConstant(inst, 1, 0.0f)) {
    outer = Outer::ZeroGE;
    vi = 2;
  } else if (inst->Opcode() == IrOp::IrSetNEFloat && SourceIsFloatConstant(inst, 2, 0.0f)) {
    outer = Outer::NotZero;
    vi = 1;
  } else {
    return false;
  }
  // A negated or absolute read of v is another value.
  if (!Plain(inst, vi) || HasSideLinks(inst)) return false;
  IRInst* v = inst->GetSourceInst(vi);
  if (!PlainValue(v)) return false;
  const uint32_t chipFlags = cfg->compiler->chip ? cfg->compiler->chip->flagWord : 0;
  for (const CompareRow& row : kCompareRows) {
    if (!RowMatches(row, outer, v, chipFlags)) continue;
    IRInst* c = v->GetSourceInst(row.condSource);
    if (!c) return false;
    const uint32_t cSwizzle = v->GetOperandSwizzle(row.condSource);
    if (c->Opcode() == IrOp::IrAddFloat && !HasPartialWrite(c) && Plain(c, 1) && Live(c)) {
      // c = s - m compares as s against m; any other sum stays.
      if (!c->GetOperandNeg(2) || c->GetOperandAbs(2) || !c->GetSourceInst(1) || !c->GetSourceInst(2) ||
          HasSideLinks(c) || (c->flags[0] & kInstPredicateLast))
        return false;
      const uint32_t composedS = SwizzleCompose(SwizzleCompose(c->GetOperandSwizzle(1), cSwizzle),
                                                inst->GetOperandSwizzle(vi));
      const uint32_t composedM = SwizzleCompose(SwizzleCompose(c->GetOperandSwizzle(2), cSwizzle),
                                                inst->GetOperandSwizzle(vi));
      IRInst* s = c->GetSourceInst(1);
      IRInst* m = c->GetSourceInst(2);
      const uint32_t sPos = row.condPosition, mPos = sPos == 1 ? 2 : 1;
      Point(inst, sPos, s, composedS, cfg);
      Point(inst, mPos, m, composedM, cfg);
      inst->SetOpcodeInfo(row.result, cfg->compiler);
      v->RemoveIfDead(cfg->compiler, cfg->KeepsUseLists());
      return true;
    }
    Rebuild(inst, vi, row.condPosition, c, cSwizzle, row.result, cfg);
    return true;
  }
  if (outer == Outer::ZeroGE && v->Opcode() == IrOp::IrAddFloat && !HasPartialWrite(v))
    return OneMinusCompare(inst, vi, v, cfg);
  return false;
}

void SimplifyInContext(IRInst* inst, IRInst* user, uint32_t operand, CFG* cfg) {
  if (!Live(inst)) return;
  if (user && (!Live(user) || user->NumSources() < static_cast<int32_t>(operand))) return;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  if ((IsResourceLoadExt(inst) || IsSampleExt(inst->info)) && chip && !chip->AllowsOperandFormCheck())
    c->Fail(kStatusOperandFormRefused, 0xffffffffu);
  if (user && user->GetSourceInst(operand) != inst) {
    operand = 0;
    for (int32_t n = 1; n <= user->NumSources(); ++n)
      if (user->GetSourceInst(static_cast<uint32_t>(n)) == inst) {
        operand = static_cast<uint32_t>(n);
        break;
      }
    if (operand == 0) return;
  }
  const bool simplified = SimplifyCompare(inst, cfg);
  const bool folded = chip && chip->FoldInstruction(user, static_cast<int32_t>(operand), inst, cfg);
  if ((simplified || folded) && !IsMove(inst)) inst->visitMark = cfg->visitEpoch - 1;
}

}  // namespace orv::sc
