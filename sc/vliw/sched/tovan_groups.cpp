// Placement into one ALU instruction group and the clause bookkeeping.
#include <initializer_list>
#include <new>

#include "sc/core/cfg/block.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {

// Stands in when the constructor gets no rules, so the rules pointer can be used without a null
// check. The model keeps a pointer and no copy, so rules that are passed in must outlive it.
const TovanChipRules kOldestRules;

// Opcodes that never take the trans slot.
constexpr uint32_t kNeverTrans[] = {
    IrOp::IrCountbitsInt,  IrOp::IrFirstbitHighInt,    IrOp::IrFirstbitHighUint, IrOp::IrFirstbitLowInt,
    IrOp::IrBitExtractInt, IrOp::IrBitExtractUint,     IrOp::IrBitInsertUint,    IrOp::IrBitMaskUint,
    IrOp::IrF2IntRpi,      IrOp::IrF2IntFloor,         IrOp::IrFlt32ToFlt16,     IrOp::IrFlt32ToFlt16Near,
    IrOp::IrFlt32ToFlt16NegInf, IrOp::IrFlt32ToFlt16PlusInf, IrOp::IrFlt16ToFlt32, IrOp::IrMulUint24,
    IrOp::IrMulAddUint24,  IrOp::IrUnpack0,            IrOp::IrUnpack1,          IrOp::IrUnpack2,
    IrOp::IrUnpack3,       IrOp::IrByteAlign,          IrOp::IrBitAlign,         IrOp::IrU4lerp,
    IrOp::IrSad,           IrOp::IrSadHi,              IrOp::IrFMA};

constexpr uint32_t kCapTransOnly = 0x4;
constexpr uint32_t kCapVector = 0x2;
constexpr uint32_t kCapAlu = 0x8;
constexpr uint32_t kCapBit7 = 0x80;
constexpr uint32_t kCapNoTransIeee = 0x40000;
constexpr uint32_t kChipFlagMovaUsesX = 0x02000000;

}  // namespace

TovanSchedModel::TovanSchedModel(Compiler* owner, HwLimits* chip, const TovanChipRules* chipRules)
    : ResourceModel(owner, chip), rules(chipRules ? chipRules : &kOldestRules) {
  groupOpen = 0;
  TovanSchedModel::ResetGroup();
  ClearCounters();
  forwarding = true;
}

// Clears what belongs to one group. The clause counters, aluWork and the previous results are left
// alone, because CloseGroup calls this after it has updated them for the next group.
void TovanSchedModel::ClearGroupState() {
  for (IRInst*& s : slots) s = nullptr;
  constants.Clear();
  groupIndexClass = 0;
  groupIndexSource = nullptr;
  indexWriter = lds = restricted = clauseEnd = false;
}

void TovanSchedModel::ResetGroup() {
  ClearGroupState();
  for (IRInst*& p : previous) p = nullptr;
  aluWork = false;
  clauseSlots = 0;
  pendingQueue = 0;
}

// Starts the clause budget again and forgets the previous results, so the next group's read table
// cannot draw on values from before the cut. The slots stay filled; CloseGroup empties them
// afterwards.
void TovanSchedModel::CutClause() {
  clauseSlots = 0;
  pendingQueue = 0;
  for (IRInst*& p : previous) p = nullptr;
}

// The result decides which slots CanPlace and Place use: 0 takes the whole group, 1 no slot, 2 the
// trans slot, 3 all four vector slots, 4 the slots of the written channels, 5 a range taken from
// the mask and 6 slot 0. The instruction flags are tested first and so override the opcode table.
// An opcode without a table row, or without the ALU bit, needs a whole group.
int32_t TovanSchedModel::GetUnitClass(IRInst* inst) {
  if (!inst) return static_cast<int32_t>(UnitClass::NoSlot);
  const uint32_t op = inst->Opcode();
  if (inst->TestFlag(kInstFlagNoSlot)) return 1;
  if (inst->TestFlag(kInstFlagWholeGroup)) return 0;
  const OpcodeCapRow* caps = OpcodeCapRowOf(compiler, op);
  const uint32_t capFlags = caps ? caps->words[0] : 0;
  if (!(capFlags & kCapAlu)) return 0;
  if (capFlags & kCapTransOnly) return 2;
  if (!(capFlags & kCapVector)) return 1;
  const int32_t kind = static_cast<int32_t>(caps->words[4]);
  if (kind == 3) return 3;
  if (op == IrOp::IrFREXP64 || op == IrOp::IrMulFlt64 || op == IrOp::IrMuladd64) return 3;
  if (kind == 10 || op == IrOp::IrMbcnt64 || op == IrOp::IrBcnt64) return 5;
  if (Has(inst, OpProp::IsLds)) return 6;
  return 4;
}

// Folds the classes into the four groups used by the estimates and the ready buckets. Classes 3 to
// 6 all land in group 1.
int32_t TovanSchedModel::GetUnitGroup(IRInst* inst) {
  switch (GetUnitClass(inst)) {
    case 0: return 3;
    case 1: return 0;
    case 2: return 2;
    default: return 1;
  }
}

bool TovanSchedModel::IsPlainVectorOp(IRInst* inst) {
  if (!inst || GetUnitClass(inst) != 4) return false;
  const uint32_t op = inst->Opcode();
  // InstCapBit1Not7 from one row lookup (the cycle loop asks this of every
  // ready node that misses its vector slots).
  const OpcodeCapRow* caps = OpcodeCapRowOf(compiler, op);
  if (!caps || (caps->words[0] & (kCapVector | kCapBit7)) != kCapVector) return false;
  return op != IrOp::IrPsColorFog && op != IrOp::IrMovaRoundFloat && op != IrOp::IrMovaFlr &&
         op != IrOp::IrMovaFloorInt;
}

bool TovanSchedModel::IsHalfDoubleOp(IRInst* inst) {
  return inst && GetUnitClass(inst) == 5 && (inst->GetWriteMask() == 0x01010000u || inst->GetWriteMask() == 0x00000101u);
}

// The trans slot yields one result, so an op writing two or more channels is refused at once. The
// rest are ruled out by opcode, float options, LDS queue reads and finally their sources.
bool TovanSchedModel::CanUseTransSlot(IRInst* inst) {
  if (WrittenChannels(inst) > 1 || !IsPlainVectorOp(inst)) return false;
  const uint32_t op = inst->Opcode();
  for (uint32_t never : kNeverTrans)
    if (op == never) return false;
  if ((op == IrOp::IrMulAddFloat || op == IrOp::IrMulAddIEEE) && compiler->IsOption(Option::UseFmaForMad))
    return false;
  if (compiler->IsOption(Option::IeeeFloatMode) && OpcodeCapFlag(compiler, op, kCapNoTransIeee)) return false;
  if (FindLdsQueueSource(inst) >= 1) return false;
  const int32_t sources = inst->NumSources();
  if (sources < 3) return true;
  // An op with three or more sources needs at least one that is not constant-like; with fewer
  // sources this does not matter.
  for (int32_t s = 1; s <= sources; ++s)
    if (!IsConstantLikeSource(inst, static_cast<uint32_t>(s))) return true;
  return false;
}

bool TovanSchedModel::IsLdsOperation(IRInst* inst) const {
  const uint32_t op = inst->Opcode();
  return Has(inst, OpProp::IsLds) || op == IrOp::IrInterpXY || op == IrOp::IrInterpZW ||
         op == IrOp::IrInterpLoadP0 || FindLdsQueueSource(inst) >= 1;
}

// Keeps a group to one nonzero source class and one index value, and keeps index reads apart from
// index writers and LDS work. It compares inst with the state Place has gathered and changes
// nothing itself.
bool TovanSchedModel::CheckIndexUse(IRInst* inst) {
  // A group without index reads, index writers or LDS work takes any reads.
  if (groupIndexClass == 0 && !groupIndexSource && !indexWriter && !lds) return true;
  const bool writer = Has(inst, OpProp::IsMova);
  if (writer && (IsIndexClass(groupIndexClass) || (!rules->IndexWritersShareGroup() && indexWriter))) return false;
  if (IsLdsOperation(inst) && IsIndexClass(groupIndexClass)) return false;
  const int32_t last = inst->NumSources();
  // Starts at operand 0, so the class of the result has to agree with the group as well as those
  // of the sources.
  for (int32_t i = 0; i <= last; ++i) {
    const auto k = static_cast<uint32_t>(i);
    if (!inst->GetOperand(k)) continue;
    const uint32_t code = GetSourceKindClass(inst, k);
    const bool idx = IsIndexClass(code);
    if (code != 0 && groupIndexClass != 0 && code != groupIndexClass) return false;
    if (indexWriter && idx) return false;
    if (lds && idx) return false;
    // Two different index loads still count as the same index when they were made from the same
    // source and swizzle, so the defining instructions are compared by their first operand and not
    // by identity.
    if (!lds && idx && i >= 1 && groupIndexSource) {
      const IRInst* def = inst->GetSourceInst(k);
      if (!def || groupIndexSource->GetSourceInst(1) != def->GetSourceInst(1) ||
          groupIndexSource->GetOperandSwizzle(1) != def->GetOperandSwizzle(1))
        return false;
    }
  }
  return true;
}

// The read table is built from the slots, so inst must already be entered there. A trial puts the
// constant counts back whatever the outcome. Without trial the new reads stay in the lists even on
// failure, and the caller has to restore the counts, as TryPairLdsReads does.
bool TovanSchedModel::CheckReadPorts(IRInst* inst, bool trial) {
  const int32_t literals = constants.literalCount;
  const int32_t consts = constants.constCount;
  const bool ok = CollectConstantReads(inst, &constants, compiler, rules->UsesConstantPairRule());
  if (trial) {
    constants.literalCount = literals;
    constants.constCount = consts;
  }
  if (!ok) return false;
  ReadTable table;
  if (!BuildReadTable(compiler, slots, previous, &table)) return false;
  return FindBankSwizzle(table, nullptr);
}

bool TovanSchedModel::VectorRange(IRInst* inst, int32_t unitClass, uint32_t* first, uint32_t* last) {
  switch (unitClass) {
    case 3: *first = 0; *last = 3; return true;
    case 6: *first = 0; *last = 0; return true;
    case 7: *first = 0; *last = inst->GetWriteMaskByte(3) != kMaskKeep ? 3 : 2; return true;
    // A pair of channels whose mask bytes are both nonzero is left out of the range. Mask
    // 0x01010000 gives slots 0 to 1, 0x00000101 gives slots 2 to 3, and a zero mask gives all
    // four. With all bytes nonzero the range is 2 to 1, which is empty, and the result is false.
    case 5:
      *first = (inst->GetWriteMaskByte(0) != 0 && inst->GetWriteMaskByte(1) != 0) ? 2 : 0;
      *last = (inst->GetWriteMaskByte(2) != 0 && inst->GetWriteMaskByte(3) != 0) ? 1 : 3;
      return *first <= *last;
    default: return false;
  }
}

// Enters inst in the slots of `mask` (bit per slot), runs the trial check and frees them.
bool TovanSchedModel::TrialInSlots(IRInst* inst, uint32_t, uint32_t, uint32_t mask) {
  for (uint32_t j = 0; j < 5; ++j)
    if ((mask >> j) & 1u) slots[j] = inst;
  const bool ok = CheckReadPorts(inst, true);
  // The slots are set to null and not to their old contents, so callers must have found each slot
  // of the mask empty.
  for (uint32_t j = 0; j < 5; ++j)
    if ((mask >> j) & 1u) slots[j] = nullptr;
  return ok;
}

// Leaves slots, constant counts and index state as they were. Its one lasting effect is the trans
// flag on inst, which tells Place to use the trans slot. Call it before Place, which repeats none
// of these checks.
bool TovanSchedModel::CanPlace(IRInst* inst) {
  if (!inst) return false;
  // An LDS op that is not a write leaves a value in the queue, so the clause must still have room
  // for it.
  if (Has(inst, OpProp::IsLds) && !Has(inst, OpProp::IsLdsWrite) && !CanGrowClause(8)) return false;
  const int32_t unitClass = GetUnitClass(inst);
  if (unitClass == 1) return true;
  if (unitClass == 0) return IsGroupEmpty();
  if (unitClass == 2) {
    if (slots[kSlotT]) return false;
    // On chips with this flag the op fills slot 0 along with the trans slot, so both must be free.
    // Place enters it in both.
    if (inst->Opcode() == IrOp::IrMovaFloorGprInt && (chipModel->flagWord & kChipFlagMovaUsesX) && slots[0])
      return false;
    if (!CheckIndexUse(inst)) return false;
    return TrialInSlots(inst, 4, 4, 1u << kSlotT);
  }
  uint32_t first = 0, last = 0;
  if (VectorRange(inst, unitClass, &first, &last)) {
    uint32_t mask = 0;
    for (uint32_t j = first; j <= last; ++j) {
      if (slots[j]) return false;
      mask |= 1u << j;
    }
    if (!CheckIndexUse(inst)) return false;
    return TrialInSlots(inst, first, last, mask);
  }
  // Class 4: the written channels' vector slots, else the trans slot.
  uint32_t mask = 0;
  bool free = true;
  for (uint32_t c = 0; c < 4; ++c) {
    if (inst->GetWriteMaskByte(c) == kMaskKeep) continue;
    free = free && !slots[c];
    mask |= 1u << c;
  }
  // Taken slots answer most asks of a full group without the index and
  // trans-slot checks (all of them side-effect free).
  if (!free && (slots[kSlotT] || WrittenChannels(inst) > 1)) return false;
  if (!CheckIndexUse(inst)) return false;
  // Free vector slots are not enough, as the read ports may still refuse them. The op then gets a
  // second try in the trans slot, where its reads are checked again.
  if (free && TrialInSlots(inst, 0, 3, mask)) return true;
  if (slots[kSlotT] || !CanUseTransSlot(inst)) return false;
  if (!TrialInSlots(inst, 4, 4, 1u << kSlotT)) return false;
  inst->SetFlag(kInstFlagTransPlaced);
  return true;
}

void TovanSchedModel::Place(IRInst* inst) {
  if (!inst) return;
  // Read before the slots are filled, because the clause-start flag below depends on whether inst
  // is the first in its group.
  const bool wasEmpty = IsGroupEmpty();
  const int32_t unitClass = GetUnitClass(inst);
  uint32_t first = 0, last = 0;
  switch (unitClass) {
    case 0:
      for (IRInst*& s : slots) s = inst;
      break;
    case 1:
      return;
    case 2:
      slots[kSlotT] = inst;
      if (inst->Opcode() == IrOp::IrMovaFloorGprInt && (chipModel->flagWord & kChipFlagMovaUsesX)) slots[0] = inst;
      break;
    case 4:
      if (inst->TestFlag(kInstFlagTransPlaced)) {
        slots[kSlotT] = inst;
      } else {
        for (uint32_t c = 0; c < 4; ++c)
          if (inst->GetWriteMaskByte(c) != kMaskKeep) slots[c] = inst;
      }
      break;
    default:
      if (VectorRange(inst, unitClass, &first, &last))
        for (uint32_t j = first; j <= last; ++j) slots[j] = inst;
      break;
  }
  if (Has(inst, OpProp::IsMova)) indexWriter = true;
  const uint32_t op = inst->Opcode();
  if (Has(inst, OpProp::IsLds)) {
    lds = true;
    // Counts values waiting in the LDS queue: a read adds one and an op that takes a queue value
    // removes one. CanGrowClause charges two slots for each value still waiting.
    if (!Has(inst, OpProp::IsLdsWrite)) ++pendingQueue;
  } else if (FindLdsQueueSource(inst) >= 1) {
    --pendingQueue;
    lds = true;
  } else if (op == IrOp::IrInterpXY || op == IrOp::IrInterpZW || op == IrOp::IrInterpLoadP0) {
    lds = true;
  }
  const int32_t lastSource = inst->NumSources();
  for (int32_t i = 0; i <= lastSource; ++i) {
    const auto k = static_cast<uint32_t>(i);
    if (!inst->GetOperand(k)) continue;
    const uint32_t code = GetSourceKindClass(inst, k);
    // The first nonzero class and the first index source set the terms for the group. Later values
    // are not recorded, since CheckIndexUse requires them to agree.
    if (groupIndexClass == 0 && code != 0) groupIndexClass = code;
    if (i >= 1 && !groupIndexSource && IsIndexClass(code)) groupIndexSource = inst->GetSourceInst(k);
  }
  // Work that ends the ALU clause clears aluWork, which makes CloseGroup cut the clause instead of
  // counting slots.
  if (!IsClauseAluWork(inst)) {
    aluWork = false;
  } else if (Has(inst, OpProp::IsAlu)) {
    // Placing changes only the group's constant lists: whether the read
    // ports fit was the trial's question (CanPlace), and the bank swizzle is
    // chosen when the group is assembled.
    if (unitClass != 0) CollectConstantReads(inst, &constants, compiler, rules->UsesConstantPairRule());
    if (clauseSlots == 0 && wasEmpty) inst->SetFlag(kInstFlagClauseStart);
    if (ResultKind(inst) == 36) MarkClauseEnd();
    aluWork = true;
  }
  if (chipModel && chipModel->IsRestrictedAluOp(inst, compiler, currentBlock)) restricted = true;
}

// One instruction can hold up to five slots, so all are searched. Constant lists, index state and
// the queue count stay as Place left them.
void TovanSchedModel::Unplace(IRInst* inst) {
  for (IRInst*& s : slots)
    if (s == inst) s = nullptr;
}

bool TovanSchedModel::IsGroupEmpty() {
  for (IRInst* s : slots)
    if (s) return false;
  return true;
}

bool TovanSchedModel::IsGroupFull() {
  for (IRInst* s : slots)
    if (!s) return false;
  return true;
}

// A clause holds 128 slots. With 100 used and 10 values pending, n = 8 just fits (100 + 20 + 8);
// with 101 used it does not.
bool TovanSchedModel::CanGrowClause(int32_t n) {
  const int64_t used = static_cast<int64_t>(clauseSlots) + 2 * static_cast<int64_t>(pendingQueue) + n;
  return used <= 128;
}

int32_t TovanSchedModel::GrowClause(int32_t n) {
  clauseSlots += n;
  return n;
}

// Holds between placing the first ALU work of a clause and closing its group, since placing does
// not add to clauseSlots.
bool TovanSchedModel::StartsClause() { return aluWork && clauseSlots == 0; }

// Charges the finished group to the clause, then decides whether the clause goes on and which
// results the next group may read directly. The slots are needed for all of this, so they are
// cleared last.
void TovanSchedModel::CloseGroup() {
  if (!aluWork) {
    CutClause();
  } else {
    CheckConstantReads(&constants, rules->UsesConstantPairRule());
    bool restrictedVector = false;
    if (compiler->IsOption(Option::FillNopWithTrunc0)) {
      // With the option on, the group is charged all five slots, however few hold an instruction.
      clauseSlots += 5;
    } else {
      for (uint32_t j = 0; j < 4; ++j) {
        if (!slots[j]) continue;
        ++clauseSlots;
        if (chipModel && chipModel->IsRestrictedAluOp(slots[j], compiler, nullptr)) restrictedVector = true;
      }
      if (IRInst* t = slots[kSlotT]) {
        ++clauseSlots;
        const int32_t first = WriteMaskFirstChannel(t->GetWriteMask());
        // A vector op moved to the trans slot also pays for the vector slot of its own channel
        // when that is empty. An op writing y in the trans slot costs two slots if slot 1 is free
        // and one if it is taken.
        if (t->TestFlag(kInstFlagTransPlaced) && first >= 0 && first <= 3 && !slots[first]) ++clauseSlots;
      }
    }
    // Two literals share one clause slot, so one or two literals cost one slot and three or more
    // cost two.
    if (constants.literalCount >= 1) ++clauseSlots;
    if (constants.literalCount >= 3) ++clauseSlots;
    if (restrictedVector) clauseSlots += 2;
    // Room for 8 more slots must remain after the group. At 120 used with nothing pending the
    // clause goes on; at 121 it is cut.
    if (!CanGrowClause(8) || clauseEnd) {
      CutClause();
    } else if (forwarding) {
      for (uint32_t j = 0; j < 4; ++j) {
        IRInst* s = slots[j];
        // Lists results the next group cannot pick up directly. An op that fills several vector
        // slots under kind 3 is kept in slot 0 alone, except IrCube, whose four entries all stay.
        const bool dropped = !s || Has(s, OpProp::IsMova) || restrictedVector ||
                             (OpcodeCapWord4(compiler, s->Opcode()) == 3 && s->Opcode() != IrOp::IrCube && j != 0);
        previous[j] = dropped ? nullptr : s;
      }
      IRInst* t = slots[kSlotT];
      previous[kSlotT] = (t && !Has(t, OpProp::IsMova) && !restrictedVector) ? t : nullptr;
    } else {
      // Results of an earlier group are no longer in the previous-result registers.
      for (IRInst*& p : previous) p = nullptr;
    }
  }
  ClearGroupState();
}

// Answers true when a slot is free and the group's constant reads could all be turned into
// literals. This is tried on a copy, so the group's own lists do not change. The slot details go
// into hole even when the answer is false.
bool TovanSchedModel::DescribeGroup(SchedHole* hole) {
  bool anyFree = false;
  bool allTrans = true;
  for (uint32_t j = 0; j < 5; ++j) {
    const bool free = slots[j] == nullptr;
    if (hole) hole->freeSlot[j] = free;
    anyFree |= free;
    if (j < 4 && !free && !CanUseTransSlot(slots[j])) allTrans = false;
  }
  if (hole) hole->allMayUseTrans = allTrans;
  LiteralEntry copy[kMaxLiterals];
  int32_t count = constants.literalCount;
  for (int32_t k = 0; k < count; ++k) copy[k] = constants.literals[k];
  for (int32_t k = 0; k < constants.constCount && k < kMaxConstReads; ++k) {
    const ConstRead& r = constants.consts[k];
    if (!r.known) return false;
    if (count < kMaxLiterals) {
      copy[count++] = LiteralEntry{r.value, 0};
      continue;
    }
    bool found = false;
    // Once the copy is full, a constant can still pass by sharing an equal literal. Relocated
    // literals are not accepted as a match.
    for (int32_t l = 0; l < count && !found; ++l) found = !copy[l].relocated && copy[l].value == r.value;
    if (!found) return false;
  }
  return anyFree;
}

void TovanSchedModel::BucketReadyNode(SchedNode* node, ReadyBucket* bucket) {
  if (!node || !bucket || !node->inst) return;
  IRInst* inst = node->inst;
  if (node->unitGroup == 0) {
    bucket->PushOverflow(node);
    return;
  }
  if (Has(inst, OpProp::IsMemoryAccess) || node->unitGroup == 3) {
    bucket->slots[0] = node;
    return;
  }
  if (GetUnitClass(inst) == 2 || inst->TestFlag(kInstFlagTransPlaced)) {
    // Sets the flag for class 2 ops too, so later tests of it treat them like vector ops moved to
    // the trans slot.
    inst->SetFlag(kInstFlagTransPlaced);
    bucket->slots[kSlotT] = node;
    return;
  }
  if (inst->GetWriteMask() == kWriteNone) {
    inst->SetFlag(kInstFlagNoChannel);
    bucket->PushOverflow(node);
    return;
  }
  if (Has(inst, OpProp::IsLds)) {
    bucket->slots[0] = node;
    return;
  }
  // Collects the channels claimed by nodes already in the vector buckets; kind 3 ops count as all
  // four and LDS ops as x. If an op writing x and y is waiting, one writing z goes to slot 2 and
  // one writing y goes to the trans bucket.
  uint32_t taken = kWriteNone;
  for (uint32_t j = 0; j < 4; ++j) {
    const SchedNode* other = bucket->slots[j];
    if (!other || !other->inst) continue;
    uint32_t mask = other->inst->GetWriteMask();
    if (OpcodeCapWord4(compiler, other->inst->Opcode()) == 3) mask = kWriteAll;
    else if (Has(other->inst, OpProp::IsLds)) mask = kWriteX;
    taken = WriteMaskUnion(taken, mask);
  }
  bool disjoint = true;
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) != kMaskKeep && ChannelByte(taken, c) != kMaskKeep) disjoint = false;
  if (disjoint) {
    const int32_t first = WriteMaskFirstChannel(inst->GetWriteMask());
    bucket->slots[first >= 0 && first <= 3 ? first : 0] = node;
  } else {
    inst->SetFlag(kInstFlagTransPlaced);
    bucket->slots[kSlotT] = node;
  }
}

// Turns first into a paired read by adding the address of second. The instruction of second is not
// modified. On failure first is rebuilt as a single read and the constant counts are restored.
bool TovanSchedModel::TryPairLdsReads(SchedNode* firstNode, SchedNode* secondNode) {
  IRInst* first = firstNode ? firstNode->inst : nullptr;
  IRInst* second = secondNode ? secondNode->inst : nullptr;
  if (!first || !second || first->Opcode() != IrOp::IrLDSRead || !second->GetOperand(1)) return false;
  if (!CanGrowClause(8)) return false;
  const int32_t literals = constants.literalCount;
  const int32_t consts = constants.constCount;
  const IROperand* addressOp = first->GetOperand(1);
  const IROperand* orderingOp = first->GetOperand(2);
  // The operands are copied by value because rebuild resets those of first, and the copies are
  // needed again if the pairing is undone.
  const IROperand own = addressOp ? *addressOp : IROperand{};
  const IROperand ordering = orderingOp ? *orderingOp : IROperand{nullptr, nullptr, 0, 0, kSwizzleNone, 0};
  const IROperand address = *second->GetOperand(1);
  // Rebuilds the read with the given sources, keeping uses exact.
  auto rebuild = [&](uint32_t opcode, std::initializer_list<const IROperand*> sources) {
    for (uint32_t s = 1; s <= static_cast<uint32_t>(first->sourceCount > 0 ? first->sourceCount : 0); ++s)
      first->ResetOperand(s, compiler);
    first->sourceCount = 0;
    first->SetOpcodeInfo(opcode, compiler);
    uint32_t i = 1;
    for (const IROperand* src : sources) {
      first->SetSource(i, src->source, true, compiler);
      first->GetOperand(i)->swizzle = src->swizzle;
      first->GetOperand(i)->modifiers = src->modifiers;
      ++i;
    }
    first->sourceCount = static_cast<int32_t>(sources.size());
  };
  rebuild(IrOp::IrLDSRead2, {&own, &address, &ordering});
  if (!CheckReadPorts(first, false)) {
    constants.literalCount = literals;
    constants.constCount = consts;
    rebuild(IrOp::IrLDSRead, {&own, &ordering});
    return false;
  }
  // The second value arrives in channel 1 and occupies the queue as well, hence the extra pending
  // entry.
  first->SetWriteMaskByte(1, kMaskWrite);
  ++pendingQueue;
  return true;
}

// Rewrites inst when one is given and creates an instruction otherwise. With integer set, rounding
// does not affect the opcode but is still stored in the instruction word; gpr matters just for
// integer.
IRInst* TovanSchedModel::MakeMovaInst(IRInst* inst, bool rounding, bool integer, bool gpr) {
  uint32_t op;
  if (integer) op = gpr ? chipModel->GetMovaOpcode() : static_cast<uint32_t>(IrOp::IrMovaFloorInt);
  else op = rounding ? IrOp::IrMovaRoundFloat : IrOp::IrMovaFlr;
  if (inst) inst->SetOpcodeInfo(op, compiler);
  else inst = NewIRInst(op, compiler);
  inst->OpWord(kWordMovaRounding) = rounding ? 1 : 0;
  return inst;
}

// Finds or opens a window of constants that covers the one inst reads. A false result means that
// it conflicts with an existing window or that no set is free.
bool TovanSchedModel::AllocateConstantSet(IRInst* inst, int32_t count, ConstantSet* sets) {
  if (!inst || !sets || count <= 0) return false;
  const int32_t line = chipModel->GetConstantF();
  const auto c = static_cast<int32_t>(GetOperandRegInfoWord(inst, 0));
  const auto bank = static_cast<int32_t>(inst->OpWord(kWordConstBuffer));
  const int32_t mode = ResultKind(inst) == 74 ? 2 : 1;
  IRInst* src1 = inst->GetSourceInst(1);
  IRInst* index = src1 && src1->Opcode() == IrOp::IrSetCFIndex ? src1 : nullptr;
  for (int32_t k = 0; k < count; ++k) {
    ConstantSet& set = sets[k];
    if (set.bank < 0 || set.mode != mode) continue;
    bool matched = set.bank == bank && set.indexSource == index;
    if (!matched) {
      // Sets of another bank or index are passed over unless their banks alias. An aliasing set
      // counts as a match if aliasing is enabled; if not, a window covering c makes the request
      // fail.
      if (!BanksAlias(set.bank, bank)) continue;
      matched = BankAliasEnabled();
    }
    if (set.start <= c && c < set.start + set.size) return matched;
    // Where the chip locks 32 constants at a time, a 16-wide window can double in either
    // direction. A window at 16 grows up to cover 40 and becomes 16 to 47; one at 32 grows down to
    // cover 20 and also becomes 16 to 47.
    if (set.mode == 1 && set.size == 16 && line == 32) {
      if (set.start <= c && c < set.start + 32) {
        if (!matched) return false;
        set.size = 32;
        return true;
      }
      if (set.start - 16 <= c && c < set.start + 16) {
        if (!matched) return false;
        set.start -= 16;
        set.size = 32;
        return true;
      }
    }
  }
  const bool lowFirst = compiler->IsOption(Option::ClampConstRegs0To7);
  if (lowFirst && c < 8) {
    sets[0] = ConstantSet{bank, 0, 16, mode, index};
    return true;
  }
  // With the option on, set 0 is kept for constants 0 to 7, so the search begins at set 1. New
  // windows start on a multiple of 16: constant 37 opens 32 to 47.
  for (int32_t k = lowFirst ? 1 : 0; k < count; ++k) {
    if (sets[k].bank >= 0) continue;
    sets[k] = ConstantSet{bank, (c / 16) * 16, 16, mode, index};
    return true;
  }
  return false;
}

// Both models are built in memory from the compiler's allocator, so they must not be released with
// delete. With a null compiler or chip nothing is created and the chip's model pointers keep their
// values.
void CreateTovanSchedulingModels(Compiler* compiler, HwLimits* chip, const TovanChipRules* rules) {
  if (!compiler || !chip) return;
  void* resources = compiler->ClientAlloc(sizeof(TovanSchedModel));
  chip->resourceModel = new (resources) TovanSchedModel(compiler, chip, rules);
  void* thread = compiler->ClientAlloc(sizeof(TovanThreadModel));
  chip->threadModel = new (thread) TovanThreadModel(compiler);
}

}  // namespace orv::sc
