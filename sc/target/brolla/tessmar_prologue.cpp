// The domain stage's prologue: the patch word's top bit chooses between the
// shader as translated and a copy of it that reads each tessellation input
// back from LDS, channel by channel, after the input's own read.
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/body_branch.h"
#include "sc/opt/clone_blocks.h"
#include "sc/target/brolla/tessmar.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

using enum IrOp;

constexpr uint32_t kKindG = 80;
constexpr uint32_t kKindThreadIds = 34;
constexpr uint8_t kReadsThroughSourceOne = 0x02;  // flag byte 19
constexpr uint32_t kWordCondition = 13;
constexpr uint32_t kConditionNonZero = 6;
constexpr uint32_t kSwizzleXXXX = 0x00000000;
constexpr uint32_t kSwizzleZZZZ = 0x02020202;
constexpr uint32_t kPatchFlag = 0x80000000u;

// One LDS read per channel: the address offset and the channel written.
struct ChannelRead {
  int32_t offset;
  uint32_t mask;
};
constexpr ChannelRead kChannelReads[] = {
    {0, 0x01010100}, {4, 0x01010001}, {8, 0x01000101}, {12, 0x00010101}};

// After each tessellation-input read of the copy: its channels again from
// LDS at the address the instruction two places before it reads. A read
// without two instructions before it in its block has no address to use.
void ReadInputsFromLds(Block* b, Compiler* c) {
  std::vector<IRInst*> reads;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (PlacedInBlock(i) && ReadsTessellationInput(i)) reads.push_back(i);
  IrBuilder build(c);
  for (IRInst* read : reads) {
    IRInst* one = PreviousPlaced(b, read);
    IRInst* two = one ? PreviousPlaced(b, one) : nullptr;
    VRegInfo* base = two ? two->GetOperandReg(1) : nullptr;
    VRegInfo* value = read->ops[0].reg;
    if (!base || !value) continue;
    IRInst* at = read;
    for (const ChannelRead& r : kChannelReads) {
      build.SetInsertAfter(at);
      VRegInfo* address = FreshTemporary(c);
      IRInst* add = build.Create(IrAddInt, address, kWriteX, {{base, kSwizzleXXXX}});
      SetSourceLiteralInt(add, b->cfg ? b->cfg : c->cfg, 2, r.offset, r.offset, r.offset, r.offset);
      build.SetInsertAfter(add);
      at = build.Create(IrLDSRead, value, r.mask, {{address, kSwizzleXXXX}});
    }
  }
}

}  // namespace

bool ReadsTessellationInput(const IRInst* inst) {
  return inst && inst->info && (inst->info->FlagByte(19) & kReadsThroughSourceOne) && inst->NumSources() >= 1 &&
         OperandKind(inst, 1) == kKindG;
}

void Tessmar::InsertStagePrologue(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry || !cfg->exit) return;
  Block* entry = cfg->entry;
  Block* exit = cfg->exit;
  // The shape the prologue splits: one path into the body, one out of it.
  if (entry->NumSuccessors() < 1 || exit->NumPredecessors() != 1) return;
  if (entry->Successor(0) == exit || exit->Predecessor(0) == entry) return;

  // 1. The body leaves the exit and the entry: P takes its place after the entry.
  const EntryBody body = CutEntryBody(cfg);

  // 4 (the branch first, so the copies can follow its header). In P: the
  // patch word's top bit, and the if on it.
  IrBuilder build(c);
  build.SetInsertPoint(body.test);
  VRegInfo* a = FreshTemporary(c);
  IRInst* bit = build.Create(IrAndInt, a, kWriteX, {{VregFindOrCreate(c, kKindThreadIds, 0, 0), kSwizzleZZZZ}});
  SetSourceLiteralInt(bit, cfg, 2, static_cast<int32_t>(kPatchFlag), static_cast<int32_t>(kPatchFlag),
                      static_cast<int32_t>(kPatchFlag), static_cast<int32_t>(kPatchFlag));
  VRegInfo* b = FreshTemporary(c);
  IRInst* set = build.Create(IrSetNEInt, b, kWriteX, {{a, kSwizzleXXXX}});
  SetSourceLiteralInt(set, cfg, 2, 0, 0, 0, 0);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrCmp1D);
  build.SetSourceReg(cmp, 1, {b, kSwizzleXXXX});
  cmp->OpWord(kWordCondition) = kConditionNonZero;

  // 2. The copies of the body (they have no predecessor yet).
  std::vector<Block*> copies;
  Block* first = CloneBlockRange(cfg, body.first, exit, body.test, &copies);
  // A non-empty range always has copies; without them the graph is cut.
  if (!first || copies.empty()) c->Fail(kStatusInternal, 0);
  for (Block* copy : copies) ReadInputsFromLds(copy, c);
  BranchAroundBody(cfg, body, cmp, first, copies.back());
}

}  // namespace orv::sc
