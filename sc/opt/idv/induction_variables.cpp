#include "sc/opt/idv/induction_variables.h"

#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/dominator.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/ir_builder.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/fold_constant_ifs.h"

namespace orv::sc {
namespace {

constexpr uint32_t kKindSmi = 64;
constexpr uint32_t kLoopConstKindLiteral = 3;
constexpr uint32_t kSignBit = 0x80000000u;
// The loop constants' register kind, and its request: three channels.
constexpr uint32_t kKindInternalInt = 14;
constexpr int32_t kLoopConstChannels = 3;
// Every channel reads x.
constexpr uint32_t kSwizzleAllX = 0;
// One-source compare codes that decide an if on a constant 0: integer
// equal takes the then-branch, not-equal the else-branch.
constexpr uint32_t kCodeIntEqual = 8;
constexpr uint32_t kCodeIntNotEqual = 9;
// Copies followed before giving up: a malformed cycle of copies ends.
constexpr int kCopySteps = 4096;

// Condition codes of the compares: float ones, then integer ones.
constexpr uint32_t kLastFloatCode = 5;
constexpr uint32_t kFirstIntegerCode = 8;
constexpr uint32_t kLastCode = 17;

// A one-source branch compare's condition byte: whether it reads its
// source as true when equal to 0 (the test is the inverse of the compare),
// when not equal to 0, or in another way the analysis cannot use.
enum class BranchSense : uint8_t { kInverse, kDirect, kOther };
constexpr std::array<BranchSense, 10> kBranchSenses = {
    BranchSense::kInverse, BranchSense::kDirect, BranchSense::kOther, BranchSense::kOther, BranchSense::kOther,
    BranchSense::kOther,   BranchSense::kInverse, BranchSense::kDirect, BranchSense::kInverse, BranchSense::kDirect,
};

// The memory result kinds no value flows through.
constexpr std::array<uint32_t, 6> kMemoryKinds = {49, 63, 90, 91, 96, 121};

bool IsMemoryResult(const IRInst* inst) {
  for (uint32_t k : kMemoryKinds)
    if (ResultKind(inst) == k) return true;
  return false;
}

// The selects whose first source decides only which value flows.
constexpr std::array<uint32_t, 2> kSelectsWithCondition = {IrOp::IrCndGEFloat, IrOp::IrCndEInt};

bool IsAddMember(const IRInst* inst) { return IsAdd(inst); }

bool Writes(const IRInst* inst, uint32_t channel) { return channel < 4 && inst->GetWriteMaskByte(channel) == 0; }

// A copy of its source: no modifiers, side links, predicate, partial write
// or special-register source.
bool IsValueCopy(const IRInst* inst) {
  return inst && inst->Opcode() == IrOp::IrMovFloat && !inst->HasOperandModifier(1) && !HasSideLinks(inst) &&
         !HasExtraSource(inst) && !(inst->flags[0] & kInstPredicateLast) && !HasPartialWrite(inst) &&
         !IsOperandKindSROrSBI(inst, 1) && inst->GetSourceInst(1);
}

// Follows plain copies from `inst`'s channel `*channel` to the instruction
// that makes the value; null when a copy does not write the channel.
IRInst* FollowCopies(IRInst* inst, uint32_t* channel) {
  for (int steps = 0; inst && steps < kCopySteps && IsValueCopy(inst); ++steps) {
    if (!Writes(inst, *channel)) return nullptr;
    *channel = inst->GetOperandSwizzleByte(1, *channel);
    if (*channel > 3) return nullptr;
    inst = inst->GetSourceInst(1);
  }
  return inst;
}

// Source i's value in the channel it reads for `channel`, when known.
bool KnownSource(const IRInst* inst, uint32_t i, uint32_t channel, uint32_t* value) {
  uint32_t c = inst->GetOperandSwizzleByte(i, channel);
  if (c > 3) return false;
  IRInst* def = FollowCopies(inst->GetSourceInst(i), &c);
  if (!def || !HasConstComponent(def, c)) return false;
  *value = GetConstComponent(def, c);
  return true;
}

// The operand's negation and absolute value applied to a step.
uint32_t ApplyModifiers(const IRInst* inst, uint32_t i, uint32_t v, bool isFloat) {
  if (isFloat) {
    if (inst->GetOperandAbs(i)) v &= ~kSignBit;
    if (inst->GetOperandNeg(i)) v ^= kSignBit;
    return v;
  }
  // Integer modifiers wrap as the hardware's do.
  if (inst->GetOperandAbs(i) && static_cast<int32_t>(v) < 0) v = 0u - v;
  if (inst->GetOperandNeg(i)) v = 0u - v;
  return v;
}

bool IsNaN(uint32_t bits) { return std::isnan(std::bit_cast<float>(bits)); }

// The header phi of `h` whose back edge brings `value` unchanged.
IRInst* CarriedBy(IRInst* value, Block* h) {
  for (IRInst* i = h->FirstInst(); i; i = h->NextInst(i)) {
    if (i->Opcode() != IrOp::IrPhi || i->sourceCount != 2 || i->GetSourceInst(2) != value) continue;
    if (i->GetOperandSwizzle(2) != kIdentitySwizzle || i->HasOperandModifier(2)) continue;
    if (i->GetWriteMask() != value->GetWriteMask()) continue;
    return i;
  }
  return nullptr;
}

// Source i of inst reads `value` from now on.
void Relink(IRInst* inst, uint32_t i, IRInst* value, CFG* cfg) {
  if (cfg->KeepsUseLists())
    inst->UnlinkOperand(i, cfg->compiler);
  else
    inst->ReleaseOperandUse(i, cfg);
  inst->LinkOperandTo(i, value, cfg);
}

}  // namespace

struct IDV::Found {
  IRInst* headerPhi = nullptr;
  IRInst* increment = nullptr;
  LoopHeader* loop = nullptr;
  uint32_t phiChannel = 0;
  uint32_t incrementChannel = 0;
  IRInst* exitCondition = nullptr;
  IfHeader* exitTest = nullptr;
  Block* breakBlock = nullptr;
  bool continueSense = false;
  bool bottomTest = false;
  int32_t count = -1;
};

int32_t IDV::SourceCount(const IRInst* inst) {
  const int32_t n = inst->NumSources();
  return n >= 0 ? n : inst->sourceCount;
}

IRInst* IDV::EdgeTarget(IRInst* inst, int32_t i) {
  return inst->GetSourceInst(static_cast<uint32_t>(SourceCount(inst) - i + 1));
}

bool IDV::EdgeValid(IRInst* inst, int32_t i) {
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrCalleeDef || IsMemoryResult(inst)) return false;
  const int32_t count = SourceCount(inst);
  for (uint32_t select : kSelectsWithCondition)
    if (op == select && i == count) return false;
  const int32_t position = count - i + 1;
  return position >= 1 && position <= count;
}

bool IDV::IsHeaderPhi(const IRInst* inst) const {
  return inst->Opcode() == IrOp::IrPhi && inst->sourceCount == 2 && inst->block && inst->block->IsLoopHeader() &&
         inst->GetSourceInst(2) != inst;
}

void IDV::PushToSCC(IRInst* node, int32_t index, int32_t size) {
  std::vector<IRInst*>& scc = MutableCurrentSCC();
  if (size == 1) {
    scc.push_back(node);
    return;
  }
  // The header phi goes first; without one, the root (popped last) does.
  if (index == 0) scc.assign(1, nullptr);
  if (IsHeaderPhi(node) && !scc[0]) {
    scc[0] = node;
  } else if (index == size - 1 && !scc[0]) {
    scc[0] = node;
  } else {
    scc.push_back(node);
  }
}

void IDV::Init() {
  for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
    b->ClearDomChildren();
    b->idom = nullptr;
    b->frontier.size = 0;
    b->treeDepth = 0;
  }
  cfg_->InvalidateOrders();
  if (cfg_->entry) ComputeDominanceFrontiers(cfg_);
  int32_t live = 0;
  for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++live;
  ResetNodes(0, live);
  loops_.clear();
}

void IDV::Drive() {
  Block** post = cfg_->PostOrder();
  for (int32_t k = cfg_->OrderCount(); k >= 1; --k) {
    Block* b = post[k];
    if (!b) continue;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (!Assigned(i)) Walk(i);
  }
}

bool IDV::IsRegionConstant(IRInst* value, const IRInst* header) const {
  if (!value) return false;
  if (value->block && value->block != header->block && value->block->Dominates(header->block)) return true;
  for (int steps = 0; steps < kCopySteps && IsValueCopy(value); ++steps) value = value->GetSourceInst(1);
  return IsConstDef(value) && ResultKind(value) != kKindSmi;
}

void IDV::ProcessSCC() {
  const std::vector<IRInst*>& scc = CurrentSCC();
  if (scc.size() < 2 || !scc[0] || !IsHeaderPhi(scc[0])) return;
  for (IRInst* m : scc) SetSccHeader(m, scc[0]);
  Found f;
  if (!CheckMembers(f) || !CheckLoop(f) || !FindStart(f) || !FindStep(f) || !FindExitTest(f) ||
      !AnalyseExitTest(f) || !Count(f))
    return;
  if (convert_ && !Convert(f)) return;
  CountedLoop loop;
  loop.header = f.loop;
  loop.phi = f.headerPhi;
  loop.increment = f.increment;
  loop.exitTest = f.exitTest;
  loop.breakBlock = f.breakBlock;
  loop.record = Induction();
  loop.continueSense = f.continueSense;
  loop.bottomTest = f.bottomTest;
  loop.count = f.count;
  loops_.push_back(loop);
}

bool IDV::IsInductionVariable(IRInst** phi, IRInst** increment) {
  const std::vector<IRInst*>& scc = CurrentSCC();
  if (scc.size() < 2 || !scc[0] || !IsHeaderPhi(scc[0])) return false;
  for (IRInst* m : scc) SetSccHeader(m, scc[0]);
  Found f;
  if (!CheckMembers(f)) return false;
  *phi = f.headerPhi;
  *increment = f.increment;
  return true;
}

bool IDV::CheckMembers(Found& f) {
  const std::vector<IRInst*>& scc = CurrentSCC();
  IRInst* head = scc[0];
  Induction() = InductionRecord{};
  for (IRInst* x : scc) {
    if (IsAddMember(x)) {
      const bool firstIn = x->GetSourceInst(1) && InCurrentSCC(x->GetSourceInst(1));
      const bool secondIn = x->GetSourceInst(2) && InCurrentSCC(x->GetSourceInst(2));
      const bool ok = (firstIn && !secondIn && IsRegionConstant(x->GetSourceInst(2), head)) ||
                      (secondIn && !firstIn && IsRegionConstant(x->GetSourceInst(1), head));
      if (!ok || f.increment) return false;
      f.increment = x;
      continue;
    }
    if (IsHeaderPhi(x)) {
      if (f.headerPhi || IsMemoryResult(x)) return false;
      // The phi writes one channel and the back edge brings that channel.
      uint32_t written = 4;
      for (uint32_t c = 0; c < 4 && written > 3; ++c)
        if (Writes(x, c)) written = c;
      uint32_t read = 4;
      for (uint32_t c = 0; c < 4 && read > 3; ++c)
        if (x->GetOperandSwizzleByte(2, c) <= 3) read = x->GetOperandSwizzleByte(2, c);
      if (written > 3 || read != written) return false;
      f.headerPhi = x;
      f.phiChannel = written;
      f.loop = static_cast<LoopHeader*>(x->block);
    } else if (!IsValueCopy(x)) {
      return false;
    }
    for (int32_t i = 1; i <= SourceCount(x); ++i) {
      IRInst* s = x->GetSourceInst(static_cast<uint32_t>(i));
      if (s && InCurrentSCC(s)) continue;
      if (!IsRegionConstant(s, head)) return false;
    }
  }
  return f.headerPhi == head && f.increment;
}

bool IDV::CheckLoop(Found& f) {
  LoopHeader* h = f.loop;
  if (h->NumPredecessors() != 2 || h->breakCount != 1 || h->continueCount > 0 || !h->loopStart) return false;
  if (!h->footer || !h->postFooter) return false;
  IRInst* start = h->loopStart;
  if (start->Opcode() == IrOp::IrWhileStart) return true;
  if (start->Opcode() != IrOp::IrLoopStart) return false;
  IRInst* def = start->GetSourceInst(1);
  if (!def || !HasConstComponent(def, 0) || def->OpWord(13) != kLoopConstKindLiteral) return false;
  const uint32_t n = GetConstComponent(def, 0);
  return n == 255 || n == 65535;
}

bool IDV::FindStart(Found& f) {
  InductionRecord& r = Induction();
  r.valueType = f.increment->Opcode() == IrOp::IrAddFloat ? InductionValueType::kFloat : InductionValueType::kInteger;
  // The value entering the loop, in the phi's channel.
  uint32_t c = f.headerPhi->GetOperandSwizzleByte(1, f.phiChannel);
  if (c > 3) return false;
  IRInst* def = FollowCopies(f.headerPhi->GetSourceInst(1), &c);
  // Only a known start gives a literal count.
  if (!def || !HasConstComponent(def, c)) return false;
  r.start = static_cast<int32_t>(GetConstComponent(def, c));
  return true;
}

bool IDV::FindStep(Found& f) {
  InductionRecord& r = Induction();
  uint32_t c = f.headerPhi->GetOperandSwizzleByte(2, f.phiChannel);
  if (c > 3) return false;
  IRInst* add = FollowCopies(f.headerPhi->GetSourceInst(2), &c);
  if (add != f.increment || !Writes(add, c)) return false;
  // The variable's operand is the one in the component; the other is the
  // step, maybe through copies (a negated literal is copied in the round).
  const uint32_t v = add->GetSourceInst(1) && InCurrentSCC(add->GetSourceInst(1)) ? 1 : 2;
  const uint32_t k = 3 - v;
  // The add reads the phi's own channel, unmodified.
  uint32_t vc = add->GetOperandSwizzleByte(v, c);
  if (vc > 3 || add->HasOperandModifier(v) || FollowCopies(add->GetSourceInst(v), &vc) != f.headerPhi ||
      vc != f.phiChannel)
    return false;
  f.incrementChannel = c;
  uint32_t step = 0;
  if (!KnownSource(add, k, c, &step)) return false;
  const bool isFloat = r.valueType == InductionValueType::kFloat;
  r.step = static_cast<int32_t>(ApplyModifiers(add, k, step, isFloat));
  // An add that also clamps or shifts is no plain step.
  return !HasSideLinks(add) && !(add->flags[0] & kInstPredicateLast);
}

bool IDV::FindExitTest(Found& f) {
  LoopHeader* h = f.loop;
  Block* end = h->postFooter;
  if (end->NumPredecessors() < 1) return false;
  Block* brk = end->Predecessor(0);
  if (!brk->IsBreak() && end->NumPredecessors() > 1) brk = end->Predecessor(1);
  if (!brk || !brk->IsBreak()) return false;
  Block* b = brk->idom;
  for (int steps = 0; b && b->IsSimple() && steps < kCopySteps; ++steps) b = b->idom;
  if (!b || !b->IsIfHeader()) return false;
  auto* test = static_cast<IfHeader*>(b);
  // A test below the loop's top must run on every round.
  if (!test->Dominates(h->footer)) return false;
  if (!test->condition || !test->condition->GetSourceInst(1)) return false;
  f.exitTest = test;
  f.exitCondition = test->condition;
  return true;
}

bool IDV::FoldBranchCompare(IRInst* condition) {
  HwLimits* chip = cfg_->compiler->chip;
  return chip && chip->FoldInvertedBranchCompare(condition, cfg_);
}

bool IDV::AnalyseExitTest(Found& f) {
  InductionRecord& r = Induction();
  IRInst* cond = f.exitCondition;
  if (!FoldBranchCompare(cond)) return false;
  if (cond->Opcode() != IrOp::IrCmp1D) return false;
  const uint32_t byte = ConditionWord(cond);
  if (byte >= kBranchSenses.size() || kBranchSenses[byte] == BranchSense::kOther) return false;
  r.invertSense = kBranchSenses[byte] == BranchSense::kInverse;
  uint32_t dc = cond->GetOperandSwizzleByte(1, 0);
  if (dc > 3 || cond->HasOperandModifier(1)) return false;
  IRInst* d = FollowCopies(cond->GetSourceInst(1), &dc);
  if (!d || !Writes(d, dc) || HasSideLinks(d)) return false;
  const bool isIncrement = d == f.increment;
  const uint32_t code = isIncrement ? byte : CompareConditionCode(d);
  if (!isIncrement && (!IsIntCompare(d) && !IsFloatCompare(d))) return false;
  if (code > kLastCode || (code > kLastFloatCode && code < kFirstIntegerCode)) return false;
  // The compare reads the variable's bits as the variable's own type.
  const bool isFloat = r.valueType == InductionValueType::kFloat;
  if (isFloat != (code <= kLastFloatCode)) return false;

  // One side is the variable (the phi or its increment), the other the bound.
  IRInst* side[2] = {};
  uint32_t channel[2] = {};
  for (uint32_t k = 0; k < 2; ++k) {
    channel[k] = d->GetOperandSwizzleByte(k + 1, dc);
    if (channel[k] > 3) return false;
    side[k] = FollowCopies(d->GetSourceInst(k + 1), &channel[k]);
    if (!side[k]) return false;
  }
  const bool in0 = InCurrentSCC(side[0]);
  const bool in1 = InCurrentSCC(side[1]);
  if (in0 == in1) return false;
  const uint32_t v = in0 ? 0 : 1;
  if (d->HasOperandModifier(v + 1)) return false;
  if (isIncrement) {
    if (side[v] != f.headerPhi || channel[v] != f.phiChannel || dc != f.incrementChannel) return false;
  } else if (!(side[v] == f.headerPhi && channel[v] == f.phiChannel) &&
             !(side[v] == f.increment && channel[v] == f.incrementChannel)) {
    return false;
  }
  r.boundPosition = v == 0 ? BoundPosition::kSecond : BoundPosition::kFirst;
  r.testAfterIncrement = isIncrement || side[v] != f.headerPhi;
  r.condition = static_cast<int32_t>(code);
  r.invert = !isIncrement;
  if (isIncrement) {
    // The increment against 0: its constant is the step, not a bound.
    r.bound = 0;
  } else {
    uint32_t bound = 0;
    if (!KnownSource(d, 2 - v, dc, &bound)) return false;
    if (isFloat && IsNaN(bound)) return false;
    if (isFloat && bound == kSignBit) bound = 0;
    r.bound = static_cast<int32_t>(bound);
  }
  // The exit is the empty arm whose only way on is the break.
  Block* exitArm = nullptr;
  if (f.exitTest->elseBlock && f.exitTest->elseBlock->Successor(0) &&
      f.exitTest->elseBlock->Successor(0)->IsBreak()) {
    exitArm = f.exitTest->elseBlock;
    f.continueSense = true;
  } else {
    exitArm = f.exitTest->thenBlock;
    f.continueSense = false;
  }
  if (!exitArm || exitArm->FirstInst() || exitArm->NumSuccessors() != 1 || !exitArm->Successor(0)->IsBreak())
    return false;
  f.breakBlock = exitArm->Successor(0);
  return static_cast<BreakOrContinueBlock*>(f.breakBlock)->target == f.loop ||
         f.breakBlock->Successor(0) == f.loop->postFooter;
}

bool IDV::Count(Found& f) {
  int32_t count = TripCount(f.continueSense);
  if (count < 0 || count > kCountedLoopLimit) return false;
  // A bottom test: nothing runs from the test's footer to the loop's end,
  // so the body runs once more than the test says go on.
  f.bottomTest = true;
  Block* footer = f.exitTest->footer;
  Block* b = footer;
  for (int steps = 0; b != f.loop->footer; b = b->Successor(0), ++steps) {
    if (!b || b->FirstInst() || b->NumSuccessors() != 1 || steps > kCopySteps) {
      f.bottomTest = false;
      break;
    }
  }
  if (f.bottomTest) ++count;
  // The limit holds for the count the loop constant gets.
  if (count > kCountedLoopLimit) return false;
  f.count = count;
  return true;
}

// Only the exit test runs before it in the round: the round the hardware
// loop leaves out would compute nothing else.
bool IDV::OnlyTheTestPrecedes(const Found& f) const {
  IRInst* d = f.exitCondition->GetSourceInst(1);
  int steps = 0;
  for (Block* b = f.loop; b != f.exitTest; b = b->Successor(0), ++steps) {
    if (!b || b->NumSuccessors() < 1 || (b != f.loop && b->NumSuccessors() != 1) || steps > kCopySteps) return false;
    if (b != f.loop && !b->IsSimple()) return false;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (i == f.loop->loopStart || i->Opcode() == IrOp::IrPhi) continue;
      if (i != d || !d->HasSingleUse(cfg_)) return false;
    }
  }
  return true;
}

bool IDV::Convert(Found& f) {
  Compiler* c = cfg_->compiler;
  LoopHeader* h = f.loop;
  Block* end = h->postFooter;
  const int32_t edge = end->PredecessorIndex(f.breakBlock);
  if (edge < 0 || !c->chip || !cfg_->entry) return false;
  if (!f.bottomTest && !OnlyTheTestPrecedes(f)) return false;
  // Values after the loop are those the break edge brought. The loop now
  // ends through its header: a value of the last round is read as the
  // header phi it flows back into; one made in the round and not carried
  // has no value there, and the loop stays.
  const auto brk = static_cast<uint32_t>(edge + 1);
  std::vector<std::pair<IRInst*, IRInst*>> exitValues;
  for (IRInst* i = end->FirstInst(); i; i = end->NextInst(i)) {
    if (i->Opcode() != IrOp::IrPhi) continue;
    if (i->sourceCount != static_cast<int32_t>(end->NumPredecessors())) return false;
    IRInst* value = i->GetSourceInst(brk);
    if (!value || !value->block) return false;
    if (!value->block->Dominates(h)) value = CarriedBy(value, h);
    if (!value) return false;
    exitValues.emplace_back(i, value);
  }
  const int32_t number = c->chip->AllocateInternalConst(kKindInternalInt, kLoopConstChannels, -1, true, c);
  if (number < 0) return false;

  // The loop constant: the count, declared in the entry block.
  IrBuilder build(c);
  build.SetInsertPoint(cfg_->entry);
  // Count, first index 0, index step 1.
  const uint32_t count[] = {static_cast<uint32_t>(f.count), 0u, 1u, 0u};
  IRInst* loopConst = build.Constant(count);
  loopConst->SetOperandReg(0, VregFindOrCreate(c, kKindInternalInt, number, 0), c);
  IRInst* start = h->loopStart;
  start->ChangeOpcode(IrOp::IrLoopStart, c);
  Relink(start, 1, loopConst, cfg_);
  start->SetOperandSwizzle(1, kSwizzleAllX);
  const InductionRecord& r = Induction();
  h->isWhile = 0;
  h->converted = 1;
  h->valueType = static_cast<int32_t>(r.valueType);
  h->SetCountedBounds(r.step, r.start, 0, f.count);
  --h->breakCount;

  for (auto [phi, value] : exitValues) {
    for (uint32_t k = 1; k <= static_cast<uint32_t>(phi->sourceCount); ++k) {
      const uint32_t swizzle = phi->GetOperandSwizzle(brk);
      if (k == brk && value == phi->GetSourceInst(brk)) continue;
      Relink(phi, k, value, cfg_);
      phi->SetOperandSwizzle(k, swizzle);
    }
  }
  // The exit test never leaves now: its if goes with the break path.
  build.SetInsertPoint(cfg_->entry);
  const uint32_t zero[] = {0u};
  Relink(f.exitCondition, 1, build.Constant(zero), cfg_);
  f.exitCondition->SetOperandSwizzle(1, kSwizzleAllX);
  ConditionWord(f.exitCondition) = f.continueSense ? kCodeIntEqual : kCodeIntNotEqual;
  changed_ = true;
  return true;
}

bool ConvertCountedLoops(IDV& idv, CFG* cfg) {
  if (!cfg->LinkedMode()) return false;
  idv.Run();
  if (!idv.Changed()) return false;
  FoldConstantIfs(cfg);
  return true;
}

bool RunIDV(CFG* cfg) {
  if (!cfg) return false;
  IDV idv(cfg, true);
  return ConvertCountedLoops(idv, cfg);
}

}  // namespace orv::sc
