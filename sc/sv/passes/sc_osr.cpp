// Strength reduction over the induction cycles the SCC walk classifies:
// definitions come before their uses, so a multiplication meets its
// variable's cycle already classified.
#include "sc/sv/passes/sc_osr.h"

#include <array>

#include "analysis/util/hash.h"
#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_dominator.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

namespace {

// The multiplies reduced: exact in 32 bits, so (i + s) * k = i * k + s * k.
struct MultiplyRow {
  SCOpcode opcode;
  // Turns on the modifier checks in IsReducible and picks the register file of a new product in
  // Apply.
  bool vector;
};
constexpr std::array<MultiplyRow, 3> kReducible = {{
    {SCOpcode::s_mul_i32, false},
    {SCOpcode::v_mul_lo_i32, true},
    {SCOpcode::v_mul_lo_u32, true},
}};

const MultiplyRow* ReducibleRow(SCOpcode op) {
  for (const MultiplyRow& r : kReducible)
    if (r.opcode == op) return &r;
  return nullptr;
}

// The integer steps a cycle may take for its multiples to follow.
constexpr std::array<SCOpcode, 4> kIntegerSteps = {SCOpcode::s_add_i32, SCOpcode::s_sub_i32, SCOpcode::v_add_i32,
                                                   SCOpcode::v_sub_i32};

// Reduce passes this bit on from a clone to the instruction that becomes its source.
constexpr uint32_t kInstFlagCarried = 8;

bool IsImmediate(const SCOperand* s) { return s && s->kind == SCOperandKind::Immediate; }
bool IsRegister(const SCOperand* s) { return s && s->kind != SCOperandKind::None && !SCKindIsPrivate(s->kind); }
bool Linked(const SCInst* inst) { return inst && inst->block && !(inst->flags & kSCInstRemoved); }
// Null when the operand is no register or its definer was unlinked, so callers must take null as
// "nothing known about this value" and not as "constant".
SCInst* DefOf(const SCOperand* s) { return IsRegister(s) && Linked(s->definer) ? s->definer : nullptr; }

// 1 vector, 2 scalar, 0 anything else.
int32_t FileOf(const SCOperand* d) {
  if (!d) return 0;
  if (d->kind == SCOperandKind::VirtualVector || d->kind == SCOperandKind::Vgpr) return 1;
  if (d->kind == SCOperandKind::VirtualScalar || d->kind == SCOperandKind::Sgpr) return 2;
  return 0;
}

// An immediate is written by value, both halves when it is wider than 4 bytes, and ignores the
// offset and size; those only select a part of a register.
void SetSource(SCInst* inst, uint32_t i, const SCOperand* operand, uint16_t offset, uint16_t size, Compiler* c) {
  if (IsImmediate(operand)) {
    if (operand->size > 4) inst->SetSrcImmed64(i, operand->valueLow, operand->valueHigh, c);
    else inst->SetSrcImmed(i, operand->valueLow, c);
  } else {
    inst->SetSrcOperandPart(i, const_cast<SCOperand*>(operand), offset, size, c);
  }
}

}  // namespace

std::size_t SCOSRKeyHash::operator()(const SCOSRKey& k) const {
  // Whole words, no padding: the pointers count in full.
  const uint64_t words[] = {
      static_cast<uint64_t>(k.opcode) | uint64_t{k.variableOffset} << 32 | uint64_t{k.variableSize} << 48,
      uint64_t{k.constantOffset} | uint64_t{k.constantSize} << 16,
      reinterpret_cast<uintptr_t>(k.variable),
      reinterpret_cast<uintptr_t>(k.constant),
      k.variableValue,
      k.constantValue,
  };
  return HashBytes(words, sizeof words, 0);
}

SCOSR::SCOSR(SCCFG* cfg) : SCIDV(cfg) {}

// The pointers are cleared first because PrepareWalk builds the dominator and query only when
// there are none. Both maps are keyed by instructions or operands of one walk and must not outlive
// it.
void SCOSR::Init() {
  dominator_ = nullptr;
  query_ = nullptr;
  PrepareWalk();
  memo_.clear();
  cycleFile_.clear();
}

bool SCOSR::Classified(const SCOperand* s) const {
  const SCInst* d = DefOf(s);
  return d && ClassOf(d);
}

// Every operand a cycle takes from outside is a loop constant, so its
// multiples may be computed before the loop.
bool SCOSR::ConstantOperands(SCInst* header) const {
  bool integerStep = false;
  for (SCInst* m : CurrentSCC()) {
    // One integer add or subtract is enough; without it nothing in the cycle distributes over a
    // multiplication and the cycle is refused.
    for (SCOpcode op : kIntegerSteps) integerStep |= m->opcode == op;
    for (uint32_t i = 0; i < m->SrcCount(); ++i) {
      const SCOperand* s = m->GetSrcOperand(i);
      if (IsImmediate(s)) continue;
      SCInst* d = DefOf(s);
      // A register without a linked definition cannot be shown constant in the loop, so the whole
      // cycle is refused.
      if (!d) return false;
      if (InCurrentSCC(d)) continue;
      if (!IsRegionConstant(d, header)) return false;
    }
  }
  return integerStep;
}

void SCOSR::ProcessSCC() {
  headerPhi_ = increment_ = nullptr;
  headerBlock_ = nullptr;
  const std::vector<SCInst*>& scc = CurrentSCC();
  // Classes are set before the cycle is tested, so the path for a failed test has to clear them
  // again.
  ClassifyMembers(scc[0]);
  if (scc.size() > 1 && IsHeaderPhi(scc[0]) && IsInductionCycle() && ConstantOperands(scc[0])) {
    int32_t file = FileOf(scc[0]->GetDstOperand(0));
    // One member in another register file turns the record into 0, which no multiply with a vector
    // (1) or scalar (2) result matches in IsReducible.
    for (SCInst* m : scc)
      if (FileOf(m->GetDstOperand(0)) != file) file = 0;
    cycleFile_[scc[0]] = file;
    return;
  }
  // Not a variable: its members may be multiplications of one.
  const std::vector<SCInst*> members = scc;
  // Undoes ClassifyMembers: a class left here would make later code take these members for parts
  // of an induction cycle.
  for (SCInst* m : members) SetClass(m, nullptr);
  for (SCInst* m : members) {
    uint32_t v = 0, c = 0;
    if (Linked(m) && IsReducible(m, &v, &c)) Replace(m, v, c);
  }
}

// On success v and c are the source indices of the variable and of the loop constant; on failure
// neither is written. Both orders are tried, so i * 12 and 12 * i are found alike.
bool SCOSR::IsReducible(SCInst* inst, uint32_t* v, uint32_t* c) const {
  const MultiplyRow* row = ReducibleRow(inst->opcode);
  if (!row || !SCVNIsMultiply(inst)) return false;
  if (inst->DstCount() != 1 || inst->SrcCount() != 2) return false;
  if (inst->GetSrcOffset(0) != 0 || inst->GetSrcOffset(1) != 0) return false;
  if (row->vector) {
    const SCInstVectorAlu* a = inst->AsVectorAlu();
    // A clamped or shifted result no longer satisfies (i + s) * k = i * k + s * k, and neither do
    // negated or absolute sources.
    if (!a || a->clamp != 0 || a->outputShift != 0) return false;
    for (uint32_t i = 0; i < 2; ++i)
      if (inst->GetSrcNeg(i) || inst->GetSrcAbs(i)) return false;
  }
  const int32_t file = FileOf(inst->GetDstOperand(0));
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t other = 1 - k;
    SCInst* d = DefOf(inst->GetSrcOperand(k));
    SCInst* header = d ? ClassOf(d) : nullptr;
    if (!header) continue;
    auto it = cycleFile_.find(header);
    // A class alone is not enough: only cycles ProcessSCC accepted are in cycleFile_, and their
    // file must be that of the product.
    if (it == cycleFile_.end() || it->second != file) continue;
    const SCOperand* o = inst->GetSrcOperand(other);
    const bool constant = IsImmediate(o) || (DefOf(o) && IsRegionConstant(DefOf(o), header));
    if (!constant || inst->block->region != d->block->region) continue;
    *v = k;
    *c = other;
    return true;
  }
  return false;
}

// Swaps the multiplication for a move from the reduced variable. The move takes over the
// destination operand, so no reader has to be rewritten.
void SCOSR::Replace(SCInst* inst, uint32_t v, uint32_t c) {
  Compiler* comp = compiler_;
  const Part x{inst->GetSrcOperand(v), inst->GetSrcOffset(v), inst->GetSrcSize(v)};
  const Part y{inst->GetSrcOperand(c), inst->GetSrcOffset(c), inst->GetSrcSize(c)};
  SCInst* header = ClassOf(DefOf(x.operand));
  SCInst* r = Reduce(inst->opcode, x, Materialised(y, header ? header->block : nullptr));
  if (!r) return;
  // The result keeps its record: every reader now reads the move.
  const bool scalar = FileOf(inst->GetDstOperand(0)) == 2;
  SCInst* move = SCOpcodeTableOf(comp)->NewInst(comp, scalar ? SCOpcode::s_mov_b32 : SCOpcode::v_mov_b32);
  move->SetDstOperand(0, inst->GetDstOperand(0));
  move->SetSrcOperand(0, r->GetDstOperand(0), comp);
  SCBlockInsertAfter(inst->block, inst, move);
  if (cfg_->IsPinned(inst)) cfg_->Unpin(inst);
  SCBlockUnlink(inst);
  // The move joins the variable's cycle, so a later multiplication of this result by a constant is
  // reducible too: after j = i * 4, j * 3 clones the cycle already made for j.
  SetClass(move, ClassOf(DefOf(x.operand)));
  ++reduced_;
}

// Immediates are keyed by value and registers by operand pointer, so two separate operands holding
// 12 share one entry if their offsets and sizes agree.
SCOSRKey SCOSR::Key(SCOpcode opcode, Part x, Part y) const {
  SCOSRKey k;
  k.opcode = opcode;
  if (IsImmediate(x.operand)) k.variableValue = x.operand->Value64();
  else k.variable = x.operand;
  k.variableOffset = x.offset;
  k.variableSize = x.size;
  if (IsImmediate(y.operand)) k.constantValue = y.operand->Value64();
  else k.constant = y.operand;
  k.constantOffset = y.offset;
  k.constantSize = y.size;
  return k;
}

// A constant made in the loop from an immediate through copies is that
// immediate: nothing has to move before the loop.
SCOSR::Part SCOSR::Materialised(Part p, const SCBlock* header) const {
  SCInst* d = DefOf(p.operand);
  // A definition in a block that strictly dominates the header is already available before the
  // loop and stays a register. One in the header itself still goes through the copy walk.
  if (!d || !header || (d->block != header && query_->Dominates(d->block, header))) return p;
  for (uint32_t guard = 0; d && SCIsPlainCopy(d) && guard < (1u << 20); ++guard) {
    const SCOperand* s = d->GetSrcOperand(0);
    if (IsImmediate(s)) return {const_cast<SCOperand*>(s), 0, s->size};
    d = DefOf(s);
  }
  return p;
}

// Clones the cycle member behind x (steps 1-3 of a reduction); null when
// x's definition is gone.
SCInst* SCOSR::Clone(SCOpcode opcode, Part x, Part y) {
  // Copies inside the cycle are skipped, so the clone is of the member that computes the value.
  SCInst* d = DefOf(x.operand);
  for (uint32_t guard = 0; d && SCIsPlainCopy(d) && IsRegister(d->GetSrcOperand(0)) && ClassOf(d) && guard < (1u << 20);
       ++guard) {
    SCInst* next = DefOf(d->GetSrcOperand(0));
    if (!next) break;
    d = next;
  }
  if (!d) return nullptr;
  SCInst* n = d->CloneWithOperands(cfg_->ShaderArena(), compiler_);
  if (!n) return nullptr;
  // Recorded before its sources are rewritten: when the walk comes round the back edge to this
  // member, it finds the clone here and stops instead of cloning forever.
  memo_[Key(opcode, x, y)] = n;
  SCBlockInsertAfter(d->block, d, n);
  SetClass(n, ClassOf(d));
  return n;
}

// Builds a copy of x's cycle that runs in multiples of y and returns the member matching x. For i
// = phi(0, i + 1) and y = 12, the phi is cloned, its 0 becomes 0 * 12, the add is cloned, its i
// becomes the new phi and its 1 becomes 1 * 12, so the copy runs 0, 12, 24.
SCInst* SCOSR::Reduce(SCOpcode opcode, Part x, Part y) {
  if (auto it = memo_.find(Key(opcode, x, y)); it != memo_.end()) return it->second;
  SCInst* root = Clone(opcode, x, y);
  if (!root) return nullptr;
  // Frames of the clones whose sources are being rewritten; a member met
  // again is found in the memo, as the recursion would find it.
  struct Frame {
    SCInst* n;
    uint32_t i;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    SCInst* n = f.n;
    if (f.i >= n->SrcCount()) {
      stack.pop_back();
      continue;
    }
    const uint32_t i = f.i;
    SCInst* cls = ClassOf(n);
    Part o{n->GetSrcOperand(i), n->GetSrcOffset(i), n->GetSrcSize(i)};
    for (uint32_t guard = 0; guard < (1u << 20); ++guard) {
      SCInst* d = DefOf(o.operand);
      if (!d || !SCIsPlainCopy(d) || ClassOf(d) != cls) break;
      const SCOperand* s = d->GetSrcOperand(0);
      o = {const_cast<SCOperand*>(s), d->GetSrcOffset(0), d->GetSrcSize(0)};
    }
    SCInst* r = nullptr;
    SCInst* od = DefOf(o.operand);
    // A source inside the cycle maps to its own clone; one from outside goes to Apply below.
    if (od && cls && ClassOf(od) == cls) {
      const Part ox{o.operand, x.offset, x.size};
      auto it = memo_.find(Key(opcode, ox, y));
      if (it == memo_.end()) {
        SCInst* child = Clone(opcode, ox, y);
        if (child) {
          // The parent takes the child's result when it resumes.
          stack.push_back({child, 0});
          // The frame's index is not advanced, so the same source is looked up again and then hits
          // the memo. The push may have moved the stack's storage, so f must not be used past this
          // point.
          continue;
        }
      } else {
        r = it->second;
      }
    } else if (o.operand && (SCVNIsMultiplyOpcode(opcode) || n->opcode == SCOpcode::phi)) {
      // The start value and the step must be scaled as well, or the clone would advance by the old
      // step.
      r = Apply(opcode, {o.operand, x.offset, x.size}, y, cls ? cls->block : nullptr);
    }
    if (r) {
      if (n->flags & kInstFlagCarried) r->flags |= kInstFlagCarried;
      n->SetSrcOperand(i, r->GetDstOperand(0), compiler_);
    }
    ++f.i;
  }
  return root;
}

// Gives the product of two operands from outside the cycle being cloned. If one is itself a
// variable of another accepted cycle and the other is constant there, that cycle is reduced in
// turn; otherwise one multiplication is emitted where both operands are available.
SCInst* SCOSR::Apply(SCOpcode opcode, Part a, Part b, SCBlock* header) {
  Compiler* c = compiler_;
  if (auto it = memo_.find(Key(opcode, a, b)); it != memo_.end()) return it->second;
  for (int k = 0; k < 2; ++k) {
    const Part& p = k == 0 ? a : b;
    const Part& q = k == 0 ? b : a;
    SCInst* cls = ClassOf(DefOf(p.operand));
    if (!cls || cycleFile_.count(cls) == 0) continue;
    if (IsImmediate(q.operand) || (DefOf(q.operand) && IsRegionConstant(DefOf(q.operand), cls)))
      return Reduce(opcode, p, Materialised(q, cls->block));
  }
  if (header) {
    a = Materialised(a, header);
    b = Materialised(b, header);
  }
  const MultiplyRow* row = ReducibleRow(opcode);
  const SCOperandKind kind = row && !row->vector ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector;
  SCInst* inst = SCOpcodeTableOf(c)->NewInst(c, opcode);
  inst->SetDstRegAutoSize(c, 0, kind, NextVirtualRegister(c, kind));
  SetSource(inst, 0, a.operand, a.offset, a.size, c);
  SetSource(inst, 1, b.operand, b.offset, b.size, c);
  memo_[Key(opcode, a, b)] = inst;
  // The product is a plain loop constant and belongs to no cycle.
  SetClass(inst, nullptr);

  SCInst* da = DefOf(a.operand);
  SCInst* db = DefOf(b.operand);
  SCBlock* place = nullptr;
  // With two definitions the product goes to the dominated block, where both values exist. With
  // two immediates it goes to the header's first predecessor.
  if (da && db) place = query_->Dominates(da->block, db->block) ? db->block : da->block;
  else if (da) place = da->block;
  else if (db) place = db->block;
  else place = header ? SCBlockPredecessor(header, 0) : nullptr;
  if (!place) place = header;
  // A product is not put into a loop header but at the start of its first successor, behind the
  // phis, which have to stay first in their block.
  if (SCBlockIsLoopHeader(place) && SCBlockSuccessor(place, 0)) {
    SCBlock* s = SCBlockSuccessor(place, 0);
    SCInst* first = SCBlockFirstNonPhi(s);
    if (first) SCBlockInsertBefore(s, first, inst);
    else SCBlockAppend(s, inst);
  } else {
    SCBlockInsertBeforeControlFlow(place, inst);
  }
  return inst;
}

}  // namespace orv::sc
