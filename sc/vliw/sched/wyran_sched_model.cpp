// Placement, counting and estimates of the four-slot group.
#include <algorithm>
#include <new>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {

// Bits of word 0 of an opcode's capability row. GetUnitClass tests kCapAlu, then kCapTransOnly,
// then kCapVector, so an opcode with both of the last two counts as trans-only.
constexpr uint32_t kCapVector = 0x2;
constexpr uint32_t kCapTransOnly = 0x4;
constexpr uint32_t kCapAlu = 0x8;
// Instruction flag: the result register is fixed before scheduling.
constexpr uint32_t kInstFlagPinned = 6;
constexpr uint32_t kVectorSlots = 4;

// Trans-only operations that take all four slots rather than x-z.
constexpr uint32_t kFourSlotTransOps[] = {IrOp::IrMulLowInt, IrOp::IrMulHiInt, IrOp::IrMulLowUInt,
                                          IrOp::IrMulHiUInt};
// Opcodes placed like a translation kind of their own.
constexpr uint32_t kAllVectorOps[] = {IrOp::IrFREXP64, IrOp::IrMulFlt64, IrOp::IrMuladd64};
constexpr uint32_t kPairOps[] = {IrOp::IrMbcnt64, IrOp::IrBcnt64};
// Compared with word 4 of the capability row. The opcode lists above lead to the same unit classes
// whatever that word holds.
constexpr uint32_t kKindAllVector = 3;
constexpr uint32_t kKindPair = 10;
constexpr uint32_t kKindReplicated = 11;

template <size_t N>
constexpr bool Among(const uint32_t (&ops)[N], uint32_t op) {
  for (uint32_t o : ops)
    if (o == op) return true;
  return false;
}

}  // namespace

RestrictedKind RestrictedKindOf(const IRInst* inst) {
  if (Has(inst, OpProp::SinglePrecisionAlu)) return RestrictedKind::First;
  if (Has(inst, OpProp::DoublePrecisionAlu)) return RestrictedKind::Second;
  return RestrictedKind::None;
}

WyranSchedModel::WyranSchedModel(Compiler* owner, HwLimits* chip, const TovanChipRules* chipRules)
    : TovanSchedModel(owner, chip, chipRules) {}

// The order of the tests is the rule: instruction flags override the opcode, capability bits come
// next, and the finer kinds last. VectorOrTrans, the fallback, means a vector slot here, because
// CanUseTransSlot is always false in this model.
int32_t WyranSchedModel::GetUnitClass(IRInst* inst) {
  if (!inst) return static_cast<int32_t>(UnitClass::NoSlot);
  if (inst->TestFlag(kInstFlagNoSlot)) return static_cast<int32_t>(UnitClass::NoSlot);
  if (inst->TestFlag(kInstFlagWholeGroup)) return static_cast<int32_t>(UnitClass::WholeGroup);
  const uint32_t op = inst->Opcode();
  const OpcodeCapRow* caps = OpcodeCapRowOf(compiler, op);
  const uint32_t capFlags = caps ? caps->words[0] : 0;
  // An opcode without a capability row has flags 0 and leaves here as WholeGroup, so caps is not
  // null where word 4 is read below.
  if (!(capFlags & kCapAlu)) return static_cast<int32_t>(UnitClass::WholeGroup);
  if (capFlags & kCapTransOnly)
    return static_cast<int32_t>(Among(kFourSlotTransOps, op) ? UnitClass::AllVector : UnitClass::VectorXyz);
  if (!(capFlags & kCapVector)) return static_cast<int32_t>(UnitClass::NoSlot);
  const uint32_t kind = caps->words[4];
  if (kind == kKindAllVector || Among(kAllVectorOps, op)) return static_cast<int32_t>(UnitClass::AllVector);
  if (kind == kKindPair || Among(kPairOps, op)) return static_cast<int32_t>(UnitClass::DoublePair);
  if (kind == kKindReplicated) return static_cast<int32_t>(UnitClass::VectorXyz);
  if (Has(inst, OpProp::IsLds)) return static_cast<int32_t>(UnitClass::SlotX);
  return static_cast<int32_t>(UnitClass::VectorOrTrans);
}

// Only reads the group, so a refusal leaves it as it was. Operations the chip model does not call
// restricted pass at once; the others are checked against the kinds already in the group, then
// against the registers its members read.
bool WyranSchedModel::FitsRestrictedRules(IRInst* inst) {
  if (!inst || !chipModel || !chipModel->IsRestrictedAluOp(inst, compiler, currentBlock)) return true;
  const RestrictedKind kind = RestrictedKindOf(inst);
  const bool later = compiler->IsOption(Option::Unnamed206);
  auto groupHolds = [&](RestrictedKind k) {
    for (uint32_t j = 0; j < kVectorSlots; ++j)
      if (slots[j] && RestrictedKindOf(slots[j]) == k) return true;
    return false;
  };
  if (kind == RestrictedKind::Second && restricted) return false;
  // This test and the next look at the actual members and apply only with option 206.
  if (kind == RestrictedKind::First && later && groupHolds(RestrictedKind::Second)) return false;
  if (kind == RestrictedKind::None && later && groupHolds(RestrictedKind::First)) return false;
  if (restricted) return true;
  // The first restricted operation of a group may not join readers of the
  // two highest pinned registers.
  const int32_t high = chipModel->GetTotalRegs(compiler) - 2;
  for (uint32_t j = 0; j < kVectorSlots; ++j) {
    IRInst* member = slots[j];
    // An instruction that spans neighbouring slots is entered in each of them; its sources are
    // scanned once.
    if (!member || (j > 0 && member == slots[j - 1])) continue;
    const int32_t n = member->NumSources();
    for (int32_t s = 1; s <= n; ++s) {
      const IRInst* def = member->GetSourceInst(static_cast<uint32_t>(s));
      if (!def || def->resultCount == 0 || !def->TestFlag(kInstFlagPinned)) continue;
      const uint32_t k = ResultKind(def);
      if ((k == 0 || k == 1) && def->ops[0].number >= high) return false;
    }
  }
  return true;
}

bool WyranSchedModel::CanPlace(IRInst* inst) { return FitsRestrictedRules(inst) && TovanSchedModel::CanPlace(inst); }

// The restricted rules are checked before the Tovan code may change the group, here as in CanPlace
// and PlaceNodeAtChannel. Null means the node was not placed.
SchedNode* WyranSchedModel::PlaceNode(SchedNode* node, void* tables, int32_t channel) {
  if (!node || !FitsRestrictedRules(node->inst)) return nullptr;
  return TovanSchedModel::PlaceNode(node, tables, channel);
}

bool WyranSchedModel::PlaceNodeAtChannel(SchedNode* node, int32_t channel) {
  if (!node || !FitsRestrictedRules(node->inst)) return false;
  return TovanSchedModel::PlaceNodeAtChannel(node, channel);
}

// Slot t is left out on purpose: it stays empty in this model, so a test over all five slots would
// never report a full group.
bool WyranSchedModel::IsGroupFull() {
  for (uint32_t j = 0; j < kVectorSlots; ++j)
    if (!slots[j]) return false;
  return true;
}

bool WyranSchedModel::IsGroupEmpty() {
  for (uint32_t j = 0; j < kVectorSlots; ++j)
    if (slots[j]) return false;
  return true;
}

bool WyranSchedModel::DescribeGroup(SchedHole* hole) {
  // The trans slot stays empty, so the Tovan answer is the constant check.
  const bool constantsFit = TovanSchedModel::DescribeGroup(hole);
  // Comes after the Tovan call so that whatever it stored in the trans fields is overwritten. The
  // hole may be null when only the answer is wanted.
  if (hole) {
    hole->freeSlot[kSlotT] = 0;
    hole->allMayUseTrans = 0;
  }
  return constantsFit && !IsGroupFull();
}

// Sorts a ready node by the slot it would want. Each bucket slot keeps one node, so a later node
// with the same first channel replaces the earlier one; nodes needing no slot go to the overflow
// list.
void WyranSchedModel::BucketReadyNode(SchedNode* node, ReadyBucket* bucket) {
  if (!node || !bucket || !node->inst) return;
  IRInst* inst = node->inst;
  const int32_t unitClass = GetUnitClass(inst);
  if (unitClass == static_cast<int32_t>(UnitClass::NoSlot)) {
    bucket->PushOverflow(node);
    return;
  }
  if (Has(inst, OpProp::IsMemoryAccess) || unitClass == static_cast<int32_t>(UnitClass::WholeGroup)) {
    bucket->slots[0] = node;
    return;
  }
  // An instruction writing y and z has first channel 1 and lands in slots[1].
  const int32_t first = WriteMaskFirstChannel(inst->GetWriteMask());
  if (first >= 0 && first < static_cast<int32_t>(kVectorSlots)) {
    bucket->slots[first] = node;
    return;
  }
  // With no written channel there is no slot to prefer, so the node is flagged and sent to
  // overflow.
  inst->SetFlag(kInstFlagNoChannel);
  bucket->PushOverflow(node);
}

// Movable nodes count their channels in C; every other node one group in A.
void WyranSchedModel::CountNode(IRInst* inst, bool movable, int32_t sign) {
  // CountOut passes -1 and must see the same movable state as CountIn did, or the two counters
  // drift apart.
  Count(inst, -1, movable, sign, true);
  if (!movable) counterA += sign;
}

void WyranSchedModel::CountIn(SchedNode* node) {
  if (node) CountNode(node->inst, node->movableChannel, 1);
}

void WyranSchedModel::CountOut(SchedNode* node) {
  if (node) CountNode(node->inst, node->movableChannel, -1);
}

// There is no node to hold a cached answer, so movability is asked of the instruction itself.
void WyranSchedModel::CountInst(IRInst* inst) { CountNode(inst, HasMovableChannel(inst), 1); }

int32_t WyranSchedModel::EstimateGroups() {
  const int32_t a = counterA, c = counterC;
  // Channels are turned into groups at four to a group, rounding down. With a = 3 and c = 2 the
  // answer is 3; with a = 2 and c = 6 it is 14 / 4 = 3.
  return a > c ? a : (c + 4 * a) / 4;
}

int32_t WyranSchedModel::EstimateNodeLength(SchedNode*) { return counterA; }

int32_t WyranSchedModel::EstimateNodeStart(SchedNode* node) {
  if (!node) return 0;
  // Same sum as in EstimateGroups but without its a > c case. With counterA 2 and counterC 6 a
  // node starts at 3, or at 4 if it is tied to slot x.
  int32_t start = (counterC + 4 * counterA) / 4;
  if (node->inst && GetUnitClass(node->inst) == static_cast<int32_t>(UnitClass::SlotX)) ++start;
  return start;
}

void CreateWyranSchedulingModels(Compiler* compiler, HwLimits* chip, const TovanChipRules* rules) {
  if (!compiler || !chip) return;
  void* resources = compiler->ClientAlloc(sizeof(WyranSchedModel));
  // Built in client memory by placement new, so plain delete must not be used on it. It is stored
  // before the next allocation, which leaves the chip model owning it if that one fails.
  chip->resourceModel = new (resources) WyranSchedModel(compiler, chip, rules);
  void* thread = compiler->ClientAlloc(sizeof(TovanThreadModel));
  chip->threadModel = new (thread) TovanThreadModel(compiler);
}

}  // namespace orv::sc
