/*
 * Packs instructions into groups so that one ordinary instruction takes a whole group. Place
 * writes it into all four slots, and CanPlace then refuses the next ordinary one until ResetGroup
 * clears them; free instructions pass at any time and leave the slots alone. PrepareProgram is a
 * separate walk over the CFG that edits write masks in place. The thread model answers latency
 * questions from opcodes and flag bits.
 */
#include "sc/target/softil/softil_sched.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc {

namespace {

constexpr uint8_t kUndefinedValue = 0x01;  // opcode flag byte 20
constexpr uint8_t kGroupCandidate = 0x20;  // opcode flag byte 16
constexpr uint8_t kLongLatencyBits = 0x09; // opcode flag byte 16, bits 0 and 3
constexpr uint32_t kWritesNothing = 0x01010101u;

}  // namespace

SoftILSchedModel::SoftILSchedModel(Compiler* c, HwLimits* chip) : ResourceModel(c, chip) {
  SoftILSchedModel::ResetGroup();
  ClearCounters();
}

void SoftILSchedModel::ResetGroup() {
  groupOpen = 0;
  for (IRInst*& s : slots) s = nullptr;
}

// A null instruction counts as ordinary, so CanPlace(nullptr) is true just when the group is
// empty.
int32_t SoftILSchedModel::GetUnitGroup(IRInst* inst) {
  return inst && (inst->flags[0] & kInstNoGroupSlot) ? kSoftIlUnitFree : kSoftIlUnitOrdinary;
}

bool SoftILSchedModel::CanPlace(IRInst* inst) {
  return GetUnitGroup(inst) != kSoftIlUnitOrdinary || IsGroupEmpty();
}

void SoftILSchedModel::Place(IRInst* inst) {
  if (GetUnitGroup(inst) != kSoftIlUnitOrdinary) return;
  // Filling all four slots takes the group from empty to full in one step.
  for (IRInst*& s : slots) s = inst;
}

bool SoftILSchedModel::IsGroupFull() {
  for (IRInst* s : slots)
    if (!s) return false;
  return true;
}

bool SoftILSchedModel::IsGroupEmpty() {
  for (IRInst* s : slots)
    if (s) return false;
  return true;
}

// The exit block holds the exports: it is walked like every other block.
void SoftILSchedModel::PrepareProgram(CFG* cfg) {
  if (!cfg) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      const uint32_t op = inst->Opcode();
      if (op != IrOp::IrMovFloat && op != IrOp::IrExportFloat) continue;
      // Sources count from 1, operand 0 being the destination; the count is checked first so that
      // an instruction without sources is not asked for one.
      const IRInst* def = inst->NumSources() >= 1 ? inst->GetSourceInst(1) : nullptr;
      if (def && def->info && (def->info->FlagByte(20) & kUndefinedValue)) inst->ops[0].swizzle = kWritesNothing;
    }
  }
}

void SoftILSchedModel::BucketReadyNode(SchedNode* node, ReadyBucket* bucket) {
  if (!node || !bucket) return;
  if (node->unitGroup == kSoftIlUnitFree) {
    bucket->PushOverflow(node);
    return;
  }
  const IRInst* inst = node->inst;
  const bool candidate = inst && inst->info && (inst->info->FlagByte(16) & kGroupCandidate);
  // Slot 0 holds a single node, so a later one replaces an earlier one.
  if (candidate || node->unitGroup == kSoftIlUnitOrdinary) bucket->slots[0] = node;
}

IRInst* SoftILSchedModel::MakeMovaInst(IRInst* inst, bool rounding, bool integer, bool gpr) {
  if (inst) return inst;
  uint32_t op;
  // integer outranks rounding here: with both set and gpr clear the opcode is IrMovaFloorInt, yet
  // the rounding word below is still 1.
  if (integer) op = gpr ? IrOp::IrMovaFloorGprInt : IrOp::IrMovaFloorInt;
  else op = rounding ? IrOp::IrMovaRoundFloat : IrOp::IrMovaFlr;
  IRInst* mova = NewIRInst(op, compiler);
  const uint32_t word = rounding ? 1 : 0;
  mova->OpWord(kWordMovaRounding) = integer ? word : (word & 0xffu);
  return mova;
}

void SoftILThreadModel::Reset() {
  ThreadModel::Reset();
  fourth = 0;
  limit = 1;
  count = 0;
}

bool SoftILThreadModel::IsLongLatency(IRInst* inst) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  // These three count as long-latency whatever their flag bits say.
  if (op == IrOp::IrScratchLoad || op == IrOp::IrScratchStore || op == IrOp::IrCbLoad) return true;
  return inst->info && (inst->info->FlagByte(16) & kLongLatencyBits) != 0;
}

}  // namespace orv::sc
