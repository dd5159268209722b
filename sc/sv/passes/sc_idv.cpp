// Induction variables of the scalar/vector program: the cycles a header phi
// and one constant add form, the exit test that reads one, the counted loop
// that replaces it and the unrolling of the small ones.
#include "sc/sv/passes/sc_idv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_dominator.h"

namespace orv::sc {

namespace {

struct AddSubRow {
  SCOpcode opcode;
  bool vector;
  bool subtract;
};
constexpr std::array<AddSubRow, 6> kAddSub = {{
    {SCOpcode::s_add_i32, false, false},
    {SCOpcode::s_sub_i32, false, true},
    {SCOpcode::v_add_f32, true, false},
    {SCOpcode::v_add_i32, true, false},
    {SCOpcode::v_sub_f32, true, true},
    {SCOpcode::v_sub_i32, true, true},
}};

const AddSubRow* AddSubOf(SCOpcode op) {
  for (const AddSubRow& r : kAddSub)
    if (r.opcode == op) return &r;
  return nullptr;
}

// Condition codes by kind (rows 1..6) and the feeding instruction's type.
struct ConditionRow {
  int32_t floatCode, signedCode, unsignedCode, otherCode;
};
constexpr int32_t kNoCondition = 18;
constexpr std::array<ConditionRow, 6> kConditionCodes = {{
    {0, 8, 0, 0},
    {1, 9, 1, 1},
    {2, 10, 14, 18},
    {3, 11, 15, 18},
    {4, 12, 16, 18},
    {5, 13, 17, 18},
}};

// Kind negation: equal and not equal, greater and less or equal, greater
// or equal and less.
constexpr std::array<int32_t, 7> kNegatedKind = {0, 2, 1, 6, 5, 4, 3};

// The fixed factors tried for a loop too large to unroll whole.
constexpr std::array<int32_t, 5> kPartialFactors = {4, 7, 5, 3, 2};

constexpr uint32_t kFloatSign = 0x80000000u;

bool IsRegister(const SCOperand* s) {
  return s && s->kind != SCOperandKind::None && !SCKindIsPrivate(s->kind);
}
bool IsImmediate(const SCOperand* s) { return s && s->kind == SCOperandKind::Immediate; }
bool Linked(const SCInst* inst) { return inst && inst->block && !(inst->flags & kSCInstRemoved); }
SCInst* DefOf(const SCOperand* s) { return IsRegister(s) && Linked(s->definer) ? s->definer : nullptr; }

bool PlainVector(const SCInst* inst) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return !v || (v->clamp == 0 && v->outputShift == 0);
}

bool NoSourceModifiers(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i)
    if (inst->GetSrcNeg(i) || inst->GetSrcAbs(i)) return false;
  return true;
}

WhileLoop* LoopOfHeader(const SCBlock* header) {
  return header && SCBlockIsLoopHeader(header) ? static_cast<WhileLoop*>(header->region) : nullptr;
}

// Follows copies from an instruction while their source is defined.
SCInst* ThroughCopies(SCInst* d, bool (*isCopy)(const SCInst*)) {
  for (uint32_t guard = 0; d && isCopy(d) && guard < (1u << 20); ++guard) {
    SCInst* next = DefOf(d->GetSrcOperand(0));
    if (!next) break;
    d = next;
  }
  return d;
}

bool IsPowerOfTwoOrZero(uint32_t v) { return v == 0 || std::has_single_bit(v); }

// A lane mask read as a value: 0 or all ones in the low word.
constexpr uint64_t kAllOnes32 = 0xffffffffu;

bool IsImmediateValue(const SCInst* inst, uint32_t i, uint64_t value) {
  const SCOperand* s = inst->GetSrcOperand(i);
  return IsImmediate(s) && s->Value64() == value;
}

}  // namespace

// The shared trip count read through this pass's fields.
class SCIDV::Trips final : public TripCounter {
 public:
  explicit Trips(const SCIDV& idv) : idv_(idv) {}

 protected:
  bool TestIsCompare1() const override { return true; }
  int32_t MapCondition(int32_t kind) const override { return idv_.ConditionCode(kind); }

 private:
  const SCIDV& idv_;
};

SCIDV::SCIDV(SCCFG* cfg, SCDominator* dominator, SCDomTreeQuery* query)
    : cfg_(cfg), compiler_(cfg->compiler), dominator_(dominator), query_(query) {}

SCIDV::~SCIDV() = default;

int32_t SCIDV::NegateKind(int32_t kind) {
  return kind >= 0 && kind < static_cast<int32_t>(kNegatedKind.size()) ? kNegatedKind[static_cast<size_t>(kind)]
                                                                          : kind;
}

int32_t SCIDV::ConditionCode(int32_t kind) const {
  if (negatedTest_) kind = NegateKind(kind);
  if (kind < 1 || kind > static_cast<int32_t>(kConditionCodes.size())) return kNoCondition;
  const ConditionRow& row = kConditionCodes[static_cast<size_t>(kind - 1)];
  SCType type = typeSource_ ? typeSource_->Row().srcType : SCType::Bits;
  if (negatedTest_ && type == SCType::Bits && typeSource_) {
    const SCInst* inner = DefOf(typeSource_->GetSrcOperand(0));
    type = inner ? inner->Row().srcType : SCType::Bits;
  }
  switch (type) {
    case SCType::Float: return row.floatCode;
    case SCType::Signed: return row.signedCode;
    case SCType::Unsigned: return row.unsignedCode;
    default: return row.otherCode;
  }
}

// ---- Class map ----

SCInst* SCIDV::ClassOf(const SCInst* inst) const {
  if (!inst || inst->id < 0 || static_cast<size_t>(inst->id) >= class_.size()) return nullptr;
  return class_[static_cast<size_t>(inst->id)];
}

void SCIDV::SetClass(const SCInst* inst, SCInst* header) {
  if (!inst || inst->id < 0) return;
  const auto id = static_cast<size_t>(inst->id);
  if (id >= class_.size()) class_.resize(id + 1 + id / 2, nullptr);
  class_[id] = header;
}

void SCIDV::ClassifyMembers(SCInst* header) {
  for (SCInst* m : CurrentSCC()) {
    SetSccHeader(m, header);
    SetClass(m, header);
  }
}

// ---- The walk ----

void SCIDV::PrepareWalk() {
  if (!dominator_ || !query_) {
    dominator_ = SCBuildDominatorTree(cfg_);
    query_ = ArenaMake<SCDomTreeQuery>(cfg_->PassArena(), cfg_);
    query_->Build();
  }
  const int32_t ids = compiler_->scNextInstId;
  // What the pass makes is not walked again: a new counter would read as
  // another variable of its loop.
  walkLimit_ = ids;
  ResetNodes(static_cast<size_t>(ids < 0 ? 0 : ids), 0);
  class_.assign(static_cast<size_t>(ids < 0 ? 0 : ids), nullptr);
}

void SCIDV::Init() {
  // Loop records are this pass's alone until the unroller consumes them.
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next)
    if (WhileLoop* loop = LoopOfHeader(static_cast<SCBlock*>(n))) loop->passData = nullptr;
  PrepareWalk();
  unroller_ = std::make_unique<SCUnroller>(compiler_, cfg_);
}

bool SCIDV::Alive(const SCBlock* block) const {
  // A removed block is freed: it is known by its address, never read.
  if (!block || removedBlocks_.count(block)) return false;
  if (block->id < 0) return true;
  const auto id = static_cast<size_t>(block->id);
  return id >= removed_.size() || !removed_[id];
}

void SCIDV::Drive() {
  // The order is taken up front: rotations remove blocks and add copies,
  // which need no walk of their own.
  std::vector<SCBlock*> order;
  SCBlock** second = dominator_->SecondOrder();
  for (uint32_t i = dominator_->NodeCount(); i >= 1; --i) order.push_back(second[i]);
  std::vector<SCInst*> insts;
  for (SCBlock* b : order) {
    if (!Alive(b)) continue;
    insts.clear();
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) insts.push_back(i);
    for (SCInst* i : insts)
      if (Linked(i) && i->id < walkLimit_ && !Visited(i)) Walk(i);
  }
  // A rotation leaves the loop's exit with one way in: the tree is made
  // again for the unroller and the passes after.
  if (rotated_) {
    dominator_ = SCBuildDominatorTree(cfg_);
    query_ = ArenaMake<SCDomTreeQuery>(cfg_->PassArena(), cfg_);
    query_->Build();
  }
}

bool SCIDV::EdgeValid(SCInst* inst, int32_t i) {
  const int32_t n = static_cast<int32_t>(inst->SrcCount());
  const int32_t a = n - i - 1;
  if (a < 0 || a >= n) return false;
  const SCOperand* s = inst->GetSrcOperand(static_cast<uint32_t>(a));
  if (!s || IsImmediate(s) || inst->opcode == SCOpcode::call) return false;
  if (inst->opcode == SCOpcode::v_cndmask_b32 && a == 0) return false;
  const SCInst* d = DefOf(s);
  return d && d->id < walkLimit_;
}

SCInst* SCIDV::EdgeTarget(SCInst* inst, int32_t i) {
  const int32_t a = static_cast<int32_t>(inst->SrcCount()) - 1 - i;
  return a < 0 ? nullptr : DefOf(inst->GetSrcOperand(static_cast<uint32_t>(a)));
}

void SCIDV::PushToSCC(SCInst* node, int32_t index, int32_t size) {
  std::vector<SCInst*>& scc = MutableCurrentSCC();
  scc.push_back(node);
  if (index + 1 != size) return;
  // The header phi leads the members.
  for (size_t k = 0; k < scc.size(); ++k) {
    if (IsHeaderPhi(scc[k])) {
      std::rotate(scc.begin(), scc.begin() + static_cast<std::ptrdiff_t>(k), scc.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      break;
    }
  }
}

// ---- Instruction predicates ----

bool SCIDV::IsAddSub(const SCInst* inst) {
  const AddSubRow* row = AddSubOf(inst->opcode);
  if (!row || inst->DstCount() != 1 || inst->SrcCount() != 2) return false;
  return !row->vector || (PlainVector(inst) && NoSourceModifiers(inst));
}

bool SCIDV::IsSubtract() const { return increment_ && AddSubOf(increment_->opcode)->subtract; }

bool SCIDV::IsCopy(const SCInst* inst) {
  if (inst->SrcCount() != 1 || inst->DstCount() != 1) return false;
  const SCOperand* d = inst->GetDstOperand(0);
  if (!d || d->size != inst->GetSrcSize(0)) return false;
  switch (inst->opcode) {
    case SCOpcode::s_mov_b32:
    case SCOpcode::s_mov_b64: return true;
    case SCOpcode::v_mov_b32: return PlainVector(inst) && !inst->GetSrcNeg(0) && !inst->GetSrcAbs(0);
    default: return false;
  }
}

bool SCIDV::IsHeaderPhi(const SCInst* inst) {
  if (inst->opcode != SCOpcode::phi || inst->SrcCount() != 2 || !SCBlockIsLoopHeader(inst->block)) return false;
  const SCOperand* s1 = inst->GetSrcOperand(1);
  return !s1 || s1->definer != inst;
}

bool SCIDV::IsSelfHeaderPhi(const SCInst* inst) {
  if (inst->opcode != SCOpcode::phi || !SCBlockIsLoopHeader(inst->block)) return false;
  const SCOperand* s1 = inst->GetSrcOperand(1);
  return s1 && s1->definer == inst;
}

namespace {
bool TwoSourcesOfOne(const SCInst* inst) {
  if (inst->SrcCount() != 2) return false;
  const SCOperand* a = inst->GetSrcOperand(0);
  const SCOperand* b = inst->GetSrcOperand(1);
  return IsRegister(a) && IsRegister(b) && a->definer && a->definer == b->definer;
}
}  // namespace

bool SCIDV::IsLoopExitPhi(const SCInst* inst) {
  return inst->opcode == SCOpcode::phi && SCBlockIsLoopExit(inst->block) && TwoSourcesOfOne(inst);
}

bool SCIDV::IsIfJoinPhi(const SCInst* inst) {
  return inst->opcode == SCOpcode::phi && SCBlockIsIfFooter(inst->block) && TwoSourcesOfOne(inst);
}

bool SCIDV::IsPassThroughPhi(const SCInst* inst) {
  return IsSelfHeaderPhi(inst) || IsLoopExitPhi(inst) || IsIfJoinPhi(inst);
}

bool SCIDV::IsImmediateSrc(const SCInst* inst, uint32_t i) { return IsImmediate(inst->GetSrcOperand(i)); }

SCInst* SCIDV::SrcDef(const SCInst* inst, uint32_t i) { return DefOf(inst->GetSrcOperand(i)); }

bool SCIDV::IsRegionConstant(SCInst* def, const SCInst* headerPhi) const {
  if (!def || !headerPhi) return false;
  if (def->block != headerPhi->block && query_->Dominates(def->block, headerPhi->block)) return true;
  SCInst* d = def;
  for (uint32_t guard = 0; IsCopy(d) && IsRegister(d->GetSrcOperand(0)) && guard < (1u << 20); ++guard) {
    SCInst* next = DefOf(d->GetSrcOperand(0));
    if (!next) return false;
    d = next;
  }
  return IsCopy(d) && IsImmediate(d->GetSrcOperand(0));
}

bool SCIDV::RecordHeaderPhi(SCInst* phi) {
  const SCOperand* d = phi->GetDstOperand(0);
  if (!d) return false;
  const auto k = static_cast<int32_t>(d->kind);
  if (k >= static_cast<int32_t>(SCOperandKind::MemLds) && k <= static_cast<int32_t>(SCOperandKind::MemWaveSync))
    return false;
  headerPhi_ = phi;
  headerBlock_ = phi->block;
  return true;
}

bool SCIDV::IsInductionCycle() {
  for (SCInst* m : CurrentSCC()) {
    if (IsHeaderPhi(m)) {
      if (headerPhi_ || !RecordHeaderPhi(m)) return false;
    } else if (IsAddSub(m)) {
      if (increment_) return false;
      increment_ = m;
    } else if (!IsCopy(m) && !IsPassThroughPhi(m)) {
      return false;
    }
  }
  return increment_ && headerPhi_;
}

// ---- One variable ----

void SCIDV::ProcessSCC() {
  headerPhi_ = increment_ = nullptr;
  headerBlock_ = nullptr;
  const std::vector<SCInst*>& scc = CurrentSCC();
  if (scc.size() < 2 || !IsHeaderPhi(scc[0])) return;
  ClassifyMembers(scc[0]);
  if (!IsInductionCycle()) return;
  WhileLoop* loop = LoopOfHeader(headerBlock_);
  if (!loop || !loop->footer || !loop->exit || loop->footer->PredCount() > 1 || loop->CountBreakEdges() != 1) return;
  // The phi's sources follow the header's predecessors: entry, back edge.
  if (headerBlock_->PredCount() != 2 || SCBlockPredecessor(headerBlock_, 1) != loop->footer ||
      SCBlockPredecessor(headerBlock_, 0) == loop->footer)
    return;
  if (!FindInitialValue() || !FindStep()) return;

  SCBlock* x = loop->exit;
  SCBlock* p0 = SCBlockPredecessor(x, 0);
  SCBlock* brk = p0 && SCBlockIsLoopBreak(p0) ? p0 : SCBlockPredecessor(x, 1);
  if (!brk || !brk->region || !brk->region->IsSEME()) return;
  SCBlock* cond = brk->region->entry;
  SCInst* branch = cond ? SCBlockLastControlFlowInst(cond) : nullptr;
  if (!branch || !Alive(cond)) return;
  exitBranch_ = branch;
  conditionBlock_ = cond;
  breakBlock_ = brk;
  branchOnClearBit_ = branch->opcode == SCOpcode::if_th_bit0;
  if (SCBlockSuccessor(headerBlock_, 0) != cond && !query_->Dominates(cond, loop->footer)) return;
  if (!SrcDef(branch, 0)) return;
  bool exitOnFalse = false;
  if (!AnalyzeExitTest(&exitOnFalse)) return;
  PrepareLoop(loop, exitOnFalse);
}

bool SCIDV::FindInitialValue() {
  initialValue_ = kSCIdvNoValue;
  initialOperand_ = nullptr;
  SCOperand* s = headerPhi_->GetSrcOperand(0);
  if (IsImmediate(s)) {
    initialOperand_ = s;
  } else {
    SCInst* d = DefOf(s);
    if (!d) return false;
    d = ThroughCopies(d, &IsCopy);
    initialOperand_ = IsCopy(d) && IsImmediate(d->GetSrcOperand(0)) ? d->GetSrcOperand(0) : d->GetDstOperand(0);
  }
  const SCType type = increment_->Row().srcType;
  if (IsImmediate(initialOperand_) && (type == SCType::Float || type == SCType::Signed))
    initialValue_ = static_cast<int32_t>(initialOperand_->valueLow);
  return initialOperand_ != nullptr;
}

bool SCIDV::FindStep() {
  step_ = kSCIdvNoValue;
  uint32_t k = 0;
  if (!IsImmediateSrc(increment_, 0)) {
    if (!IsImmediateSrc(increment_, 1)) return false;
    k = 1;
  }
  if (k == 0 && IsSubtract()) return false;
  // The variable's own source takes no modifier: the cycle would not add.
  const uint32_t v = 1 - k;
  if (increment_->GetSrcNeg(v) || increment_->GetSrcAbs(v)) return false;
  const uint32_t imm = increment_->GetSrcOperand(k)->valueLow;
  switch (increment_->Row().srcType) {
    case SCType::Float: {
      uint32_t bits = imm;
      if (increment_->GetSrcAbs(k)) bits &= ~kFloatSign;
      if (increment_->GetSrcNeg(k)) bits ^= kFloatSign;
      if (IsSubtract()) bits ^= kFloatSign;
      step_ = static_cast<int32_t>(bits);
      type_ = InductionValueType::kFloat;
      return true;
    }
    case SCType::Signed:
      if (increment_->GetSrcNeg(k) || increment_->GetSrcAbs(k)) return false;
      // Wrapping negation: INT_MIN stays INT_MIN, as the subtraction does.
      step_ = static_cast<int32_t>(IsSubtract() ? 0u - imm : imm);
      type_ = InductionValueType::kInteger;
      return true;
    default: return false;
  }
}

// The flag enters the loop as all ones and comes back as 0 or all ones by
// a greater-than-0 comparison made in the round; the outer test asks
// whether it is 0. Any source modifier would change what is compared.
SCInst* SCIDV::LaggedFlagCompare(const SCInst* outer) const {
  if (outer->GetCondition() != static_cast<int32_t>(SCCondition::Eq) || outer->SrcCount() != 2 ||
      !IsImmediateValue(outer, 1, 0) || !NoSourceModifiers(outer))
    return nullptr;
  SCInst* flag = ThroughCopies(SrcDef(outer, 0), &IsCopy);
  // A header phi of this loop: its sources are the entry and the back edge.
  if (!flag || flag->opcode != SCOpcode::phi || flag == headerPhi_ || flag->block != headerBlock_ || flag->SrcCount() != 2)
    return nullptr;
  const SCInst* start = SrcDef(flag, 0);
  if (!start || start->opcode != SCOpcode::v_mov_b32 || !IsCopy(start) || !IsImmediateValue(start, 0, kAllOnes32))
    return nullptr;
  const SCInst* select = SrcDef(flag, 1);
  if (!select || select->opcode != SCOpcode::v_cndmask_b32 || select->SrcCount() != 3 || !PlainVector(select) ||
      !NoSourceModifiers(select) || !IsImmediateValue(select, 1, 0) || !IsImmediateValue(select, 2, kAllOnes32))
    return nullptr;
  SCInst* inner = SrcDef(select, 0);
  if (!inner || !inner->IsCompare() || inner->GetCondition() != static_cast<int32_t>(SCCondition::Gt) ||
      inner->NumSources() != 2 || inner->SrcCount() != 2 || !IsImmediateValue(inner, 1, 0) ||
      !IsRegister(inner->GetSrcOperand(0)) || !PlainVector(inner) || !NoSourceModifiers(inner))
    return nullptr;
  return inner;
}

bool SCIDV::AnalyzeExitTest(bool* exitOnFalse) {
  negatedTest_ = false;
  lagged_ = false;
  laggedOuterNegated_ = false;
  testIsCompare_ = false;
  compareAfterIncrement_ = false;
  bound_ = kSCIdvNoValue;
  SCInst* t = nullptr;
  bool andOnClear = false;
  const bool laneBranch = exitBranch_->opcode == SCOpcode::if_th_bit0 || exitBranch_->opcode == SCOpcode::if_th_bit1;
  if (!laneBranch && exitBranch_->GetCondition() != 0 && exitBranch_->SrcCount() == 2) {
    // A uniform branch compares its own two sources; one of an and against
    // 0 tests the and.
    SCInst* d = ThroughCopies(SrcDef(exitBranch_, 0), &IsCopy);
    const int32_t cc = exitBranch_->GetCondition();
    const bool againstZero = IsImmediateSrc(exitBranch_, 1) && exitBranch_->GetSrcOperand(1)->Value64() == 0;
    if (d && (d->opcode == SCOpcode::v_and_b32 || d->opcode == SCOpcode::s_and_b32) && againstZero &&
        (cc == static_cast<int32_t>(SCCondition::Neq) || cc == static_cast<int32_t>(SCCondition::Eq))) {
      t = d;
      andOnClear = cc == static_cast<int32_t>(SCCondition::Eq);
    } else {
      t = exitBranch_;
    }
    typeSource_ = t;
  } else {
    t = ThroughCopies(SrcDef(exitBranch_, 0), &IsCopy);
    if (!t) return false;
    typeSource_ = t;
    if (t->opcode == SCOpcode::s_not_b64) {
      SCInst* c = SrcDef(t, 0);
      if (!c || c->GetCondition() == 0 || c->NumSources() != 2) return false;
      negatedTest_ = true;
      t = c;
    }
  }
  if (SCInst* inner = LaggedFlagCompare(t)) {
    // The comparison is the test; the outer one only says which flag leaves.
    lagged_ = true;
    laggedOuterNegated_ = negatedTest_;
    negatedTest_ = false;
    t = inner;
    typeSource_ = inner;
  }
  const bool isAnd = t->opcode == SCOpcode::v_and_b32 || t->opcode == SCOpcode::s_and_b32;
  const bool isIncrement = t == increment_;
  if (!IsAddSub(t) && !isAnd && !(t->GetCondition() != 0 && t->NumSources() == 2)) return false;
  if (IsAddSub(t) && !isIncrement) return false;
  if (t->SrcCount() < 2) return false;
  if (isAnd) {
    // The bit test reads as greater or equal on the integer variable.
    typeSource_ = increment_;
    negatedTest_ = andOnClear;
    if (!laneBranch && t == exitBranch_) return false;
  }

  // Each side, through copies, conversions and pass-through phis.
  std::array<SCInst*, 2> side{};
  std::array<bool, 2> converted{};
  for (uint32_t i = 0; i < 2; ++i) {
    SCInst* d = SrcDef(t, i);
    for (uint32_t guard = 0; d && guard < (1u << 20); ++guard) {
      const bool follow = IsCopy(d) || d->opcode == SCOpcode::v_cvt_f32_i32 || IsPassThroughPhi(d);
      SCInst* next = follow ? SrcDef(d, 0) : nullptr;
      if (!next) break;
      if (d->opcode == SCOpcode::v_cvt_f32_i32) converted[i] = true;
      d = next;
    }
    side[i] = d;
  }
  uint32_t var = 0;
  if (side[0] && InCurrentSCC(side[0])) {
    side_ = BoundPosition::kSecond;
  } else if (side[1] && InCurrentSCC(side[1])) {
    side_ = BoundPosition::kFirst;
    var = 1;
  } else {
    return false;
  }
  const uint32_t other = 1 - var;
  const SCInst* compared = side[var];
  const bool initialKnown = IsImmediate(initialOperand_) && initialValue_ != kSCIdvNoValue;
  uint64_t bound = 0;
  if (isIncrement) {
    bound = 0;
  } else if (IsImmediateSrc(t, other)) {
    if (!initialKnown) return false;
    bound = t->GetSrcOperand(other)->Value64();
  } else if (SCInst* o = side[other]; o && IsCopy(o) && IsImmediateSrc(o, 0)) {
    if (!initialKnown) return false;
    bound = o->GetSrcOperand(0)->Value64();
  } else if (o && (o->opcode == SCOpcode::v_add_i32 || o->opcode == SCOpcode::s_add_i32) && IsAddSub(o)) {
    const int32_t ki = IsImmediateSrc(o, 0) ? 0 : (IsImmediateSrc(o, 1) ? 1 : -1);
    if (ki < 0 || IsImmediateSrc(o, static_cast<uint32_t>(1 - ki))) return false;
    SCInst* base = ThroughCopies(SrcDef(o, static_cast<uint32_t>(1 - ki)), &IsCopy);
    if (!base || base->GetDstOperand(0) != initialOperand_) return false;
    bound = o->GetSrcOperand(static_cast<uint32_t>(ki))->Value64();
    initialValue_ = 0;
  } else {
    return false;
  }
  if (initialValue_ == kSCIdvNoValue) return false;
  // In the lagged form this says which round's value the comparison reads:
  // the round's own (the phi) or the next one's (the stepped value).
  compareAfterIncrement_ = isIncrement || compared != headerPhi_;
  if (lagged_) {
    // Only a comparison of the variable's own type counts exactly.
    const SCType type = t->Row().srcType;
    const bool fits = type_ == InductionValueType::kFloat
                          ? type == SCType::Float && !converted[var]
                          : (type == SCType::Float ? converted[var] : (type == SCType::Signed || type == SCType::Unsigned));
    if (!fits) return false;
  }

  const auto b32 = static_cast<uint32_t>(bound);
  if (type_ == InductionValueType::kFloat) {
    const bool nan = (b32 & 0x7f800000u) == 0x7f800000u && (b32 & 0x007fffffu) != 0;
    if (nan) return false;
  }

  int32_t kind = 0;
  if (isIncrement) {
    // The branch compares the increment against 0 itself: its own type.
    if (!IsImmediateSrc(exitBranch_, 1) || exitBranch_->GetSrcOperand(1)->Value64() != 0) return false;
    kind = exitBranch_->GetCondition();
    typeSource_ = exitBranch_;
    testIsCompare_ = false;
  } else if (isAnd) {
    if (type_ != InductionValueType::kInteger || step_ != 1 || laneBranch) return false;
    kind = static_cast<int32_t>(SCIdvKind::Ge);
    testIsCompare_ = true;
  } else {
    kind = t->GetCondition();
    testIsCompare_ = true;
  }
  kind_ = kind;

  if (isIncrement) {
    bound_ = 0;
  } else if (type_ == InductionValueType::kFloat) {
    bound_ = static_cast<int32_t>(b32);
  } else if (converted[var]) {
    // The integer meets a float bound: rounded up, which keeps < and >=
    // exact; the other tests need an integral bound.
    const float fb = std::bit_cast<float>(b32);
    if (!(fb > -8388608.0f && fb < 8388608.0f)) return false;
    const float tr = std::trunc(fb);
    const int32_t kEff = negatedTest_ ? NegateKind(kind) : kind;
    if (tr != fb) {
      const bool varFirst = side_ == BoundPosition::kSecond;
      const bool exact = varFirst ? (kEff == static_cast<int32_t>(SCIdvKind::Lt) || kEff == static_cast<int32_t>(SCIdvKind::Ge))
                                  : (kEff == static_cast<int32_t>(SCIdvKind::Gt) || kEff == static_cast<int32_t>(SCIdvKind::Le));
      if (!exact) return false;
    }
    // Converted values stay exact in a float only below 2^24.
    if (std::abs(static_cast<int64_t>(initialValue_)) > (1 << 23) || std::abs(static_cast<int64_t>(step_)) > (1 << 10))
      return false;
    bound_ = static_cast<int32_t>(tr) + (tr < fb ? 1 : 0);
  } else {
    bound_ = static_cast<int32_t>(b32);
    if (isAnd) {
      if (!IsPowerOfTwoOrZero(b32)) return false;
      // v & 2^k and v >= 2^k agree only for v in [0, 2^(k+1)): the values
      // tested count up from the first by one.
      const int64_t first = static_cast<int64_t>(initialValue_) + (compareAfterIncrement_ ? 1 : 0);
      if (b32 == 0 || b32 > (1u << 30) || first < 0 || first >= 2 * static_cast<int64_t>(b32)) return false;
    }
  }

  // Shape: which successor leads to the break.
  SCBlock* f = SCBlockIfFalseSuccessor(conditionBlock_);
  SCBlock* path = nullptr;
  if (f && SCBlockSuccessor(f, 0) && SCBlockIsLoopBreak(SCBlockSuccessor(f, 0))) {
    *exitOnFalse = true;
    path = f;
  } else {
    path = *exitOnFalse ? f : SCBlockSuccessor(conditionBlock_, 0);
  }
  if (!path || SCBlockHasInstructions(path)) return false;
  SCBlock* brk = SCBlockSuccessor(path, 0);
  if (!brk || !SCBlockIsLoopBreak(brk) || brk != breakBlock_) return false;
  return true;
}

// ---- The counted loop ----

SCInst* SCIDV::MakeCountedLoop(WhileLoop* loop, int32_t n, int32_t condition, SCBlock* testBlock) {
  Compiler* c = compiler_;
  const SCOpcodeTable* table = SCOpcodeTableOf(c);
  if (exitBranch_ && Linked(exitBranch_)) {
    cfg_->Unpin(exitBranch_);
    SCBlockUnlink(exitBranch_);
  }
  SCBlock* header = loop->entry;
  SCInst* move = table->NewInst(c, SCOpcode::s_mov_b32);
  move->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar));
  move->SetSrcImmed(0, static_cast<uint32_t>(n), c);
  SCBlockInsertBeforeControlFlow(SCBlockPredecessor(header, 0), move);
  SCInst* phi = table->NewInst(c, SCOpcode::phi);
  phi->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar));
  phi->SetSrcOperandPart(0, move->GetDstOperand(0), 0, 4, c);
  SCBlockInsertAfterPhis(header, phi);
  auto* test = static_cast<SCInstInternalCF*>(table->NewInst(c, SCOpcode::if_wv_u32));
  test->condition = condition;
  test->SetSrcOperand(0, phi->GetDstOperand(0), c);
  test->SetSrcImmed(1, 0, c);
  SCBlockAppend(testBlock, test);
  cfg_->Pin(test);
  SCInst* dec = table->NewInst(c, SCOpcode::s_sub_i32);
  dec->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar));
  dec->SetSrcOperand(0, phi->GetDstOperand(0), c);
  dec->SetSrcImmed(1, 1, c);
  SCBlockInsertBeforeControlFlow(loop->footer, dec);
  phi->SetSrcOperand(1, dec->GetDstOperand(0), c);
  ++countedLoops_;
  return test;
}

namespace {
// The translator's counter of a loop header: test, phi, set and step.
struct OldCounter {
  SCInst* test = nullptr;
  SCInst* phi = nullptr;
  SCInst* set = nullptr;
  SCInst* step = nullptr;
};

bool FindOldCounter(const SCBlock* header, OldCounter* out) {
  SCInst* test = SCBlockFirstNonPhi(header);
  if (!test || test != header->LastInst() || test->opcode != SCOpcode::if_wv_u32) return false;
  if (test->GetCondition() != static_cast<int32_t>(SCCondition::Gt) || !IsImmediate(test->GetSrcOperand(1)) ||
      test->GetSrcOperand(1)->valueLow != 0)
    return false;
  SCInst* phi = DefOf(test->GetSrcOperand(0));
  if (!phi || phi->opcode != SCOpcode::phi || phi->block != header || phi->SrcCount() != 2) return false;
  SCInst* set = DefOf(phi->GetSrcOperand(0));
  SCInst* step = DefOf(phi->GetSrcOperand(1));
  if (!set || set->opcode != SCOpcode::s_mov_b32 || !IsImmediate(set->GetSrcOperand(0))) return false;
  if (!step || step->opcode != SCOpcode::s_sub_i32 || DefOf(step->GetSrcOperand(0)) != phi ||
      !IsImmediate(step->GetSrcOperand(1)) || step->GetSrcOperand(1)->valueLow != 1)
    return false;
  *out = {test, phi, set, step};
  return true;
}
}  // namespace

bool SCIDV::RotateLoop(WhileLoop* loop, bool peel) {
  // The blocks the rotation removes: break block back to the condition block.
  std::vector<int32_t> path;
  std::vector<const SCBlock*> blocks;
  for (SCBlock* b = breakBlock_; b && b != conditionBlock_; b = SCBlockPredecessor(b, 0)) {
    if (path.size() > 64) return false;
    path.push_back(b->id);
    blocks.push_back(b);
  }
  if (!unroller_->RemoveExitPath(loop, conditionBlock_, breakBlock_, peel)) return false;
  removedBlocks_.insert(blocks.begin(), blocks.end());
  for (int32_t id : path) {
    if (id < 0) continue;
    if (static_cast<size_t>(id) >= removed_.size()) removed_.resize(static_cast<size_t>(id) + 1, 0);
    removed_[static_cast<size_t>(id)] = 1;
    rotated_ = true;
  }
  return true;
}

// Instructions from the header to the footer in block order; -1 when the
// footer does not follow the header.
int64_t SCIDV::BodySize(const WhileLoop* loop) {
  int64_t size = 0;
  for (SCBlock* b = loop->entry; b; b = SCBlockNextInList(b)) {
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) ++size;
    if (b == loop->footer) return size;
  }
  return -1;
}

int32_t SCIDV::TripCount(bool exitOnFalse) {
  Trips counter(*this);
  InductionRecord& r = counter.Induction();
  r.start = initialValue_;
  r.step = step_;
  r.bound = bound_;
  r.valueType = type_;
  r.testAfterIncrement = compareAfterIncrement_;
  r.invert = branchOnClearBit_ && testIsCompare_;
  r.invertSense = true;
  r.condition = kind_;
  r.boundPosition = side_;
  if (!lagged_) return counter.TripCount(exitOnFalse);
  // Round 0 reads the flag's start, all ones, for which the outer test (is
  // it 0?) fails; the loop goes on when that, negated and inverted as the
  // branch reads it, is the continuing sense. Round k > 0 reads the
  // comparison of round k - 1, so the loop leaves in the round after the
  // first comparison that fails: one more than the comparison's own count.
  if ((laggedOuterNegated_ != r.invert) != exitOnFalse) return 0;
  r.invert = false;
  const int32_t rounds = counter.TripCount(true);
  return rounds < 0 ? -1 : rounds + 1;
}

bool SCIDV::PrepareLoop(WhileLoop* loop, bool exitOnFalse) {
  const int32_t trip = TripCount(exitOnFalse);
  if (trip >= kTripCountLimit || trip <= 0) return false;

  SCBlock* header = loop->entry;
  const int64_t size = BodySize(loop);
  if (size < 0) return false;

  const bool phisOnly = SCBlockFirstNonPhi(header) == nullptr;
  if (static_cast<int64_t>(trip) * size > kSCUnrollBudget && phisOnly) {
    int64_t factor = loop->unrollRequest;
    if (factor < 0) {
      factor = 0;
      for (int32_t f : kPartialFactors) {
        if (f * size <= kSCUnrollBudget && trip % f == 0) {
          factor = f;
          break;
        }
      }
    }
    if (factor <= 0 || factor * size > kSCUnrollBudget || trip % factor != 0) {
      MakeCountedLoop(loop, trip, exitOnFalse ? static_cast<int32_t>(SCCondition::Gt) : static_cast<int32_t>(SCCondition::Eq),
                      conditionBlock_);
      return false;
    }
  }

  // The rotated loop leaves through the counter test at the end of the
  // header: the translator's counter, which the new one replaces.
  OldCounter old;
  if (!FindOldCounter(header, &old)) return false;
  if (old.set->GetSrcOperand(0)->valueLow < static_cast<uint32_t>(trip)) return false;
  // The counter's false side reaches the exit, directly or through one
  // empty block.
  SCBlock* leave = header->SuccCount() == 2 ? SCBlockSuccessor(header, 1) : nullptr;
  if (leave && leave != loop->exit &&
      (SCBlockHasInstructions(leave) || leave->SuccCount() != 1 || SCBlockSuccessor(leave, 0) != loop->exit))
    leave = nullptr;
  if (!leave) return false;
  // The path to the break is empty, and the condition block holds nothing
  // the rotation could run once too few times: no side effect, no value
  // the loop's exit reads.
  if (SCBlockHasInstructions(breakBlock_)) return false;
  for (SCInst* i = conditionBlock_->FirstInst(); i; i = SCBlock::Next(i)) {
    if (i == exitBranch_) continue;
    if (i->IsMemory() || i->IsExport() || i->IsControlFlow() || cfg_->IsPinned(i)) return false;
  }
  for (SCInst* phi = loop->exit->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
    for (uint32_t s = 0; s < phi->SrcCount(); ++s) {
      const SCOperand* o = phi->GetSrcOperand(s);
      if (IsRegister(o) && o->definer && o->definer->block == conditionBlock_) return false;
    }
  }

  // The last, partial round runs as a copy after the loop (when anything
  // precedes the condition block in the round), and the loop runs the full
  // rounds: the header and every value leaving the loop see the round the
  // break happened in.
  const bool peel = SCBlockSuccessor(header, 0) != conditionBlock_;
  if (!RotateLoop(loop, peel)) return false;
  cfg_->Unpin(old.test);
  for (SCInst* i : {old.test, old.phi, old.set, old.step}) SCBlockUnlink(i);

  SCInst* test = MakeCountedLoop(loop, trip, static_cast<int32_t>(SCCondition::Gt), header);
  auto* record = ArenaMake<LoopTripInfo>(cfg_->PassArena());
  record->compare = test;
  record->tripCount = trip;
  record->bodySize = static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
  loop->passData = record;
  recorded_.push_back(loop);
  return true;
}

// ---- Unrolling ----

int32_t SCIDV::UnrollLoops() {
  if (!unroller_) unroller_ = std::make_unique<SCUnroller>(compiler_, cfg_);
  std::vector<SCBlock*> headers;
  for (DListNode* n = cfg_->blocks.tail.previous; n && n != &cfg_->blocks.head; n = n->previous) {
    auto* b = static_cast<SCBlock*>(n);
    WhileLoop* loop = LoopOfHeader(b);
    if (loop && loop->passData) headers.push_back(b);
  }
  int32_t unrolled = 0;
  for (SCBlock* h : headers) {
    WhileLoop* loop = LoopOfHeader(h);
    auto* record = loop ? static_cast<LoopTripInfo*>(loop->passData) : nullptr;
    if (!record) continue;
    const int64_t t = record->tripCount;
    const int64_t f = loop->unrollRequest < 0 ? t : loop->unrollRequest;
    // Inner loops unroll first: the body is counted now, as they left it, or
    // nested loops would multiply their copies past the budget.
    const int64_t size = BodySize(loop);
    // A factor of one keeps the loop as it is.
    const bool skip = t <= 0 || f > t || f <= 0 || size < 0 || size * f > kSCUnrollBudget || t % f != 0 ||
                      (f == 1 && t > 1);
    // The unroller reads the record from the region; it is consumed here.
    if (!skip && unroller_->Unroll(loop, static_cast<int32_t>(f - 1), f == t)) ++unrolled;
    loop->passData = nullptr;
  }
  if (unrolled > 0) {
    for (DListNode* n = cfg_->blocks.tail.previous; n && n != &cfg_->blocks.head;) {
      DListNode* previous = n->previous;
      SCBlockMergeWithNext(static_cast<SCBlock*>(n));
      n = previous;
    }
  }
  return unrolled;
}

}  // namespace orv::sc
