// Reads marked as reading the previous group's results become reads of
// explicit copies placed right before the group: a copy rewrites a value into
// its own register, so the read no longer depends on the result forwarding
// of the group before.
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {
namespace {

constexpr uint32_t kModPreviousResult = 0x04;
constexpr uint32_t kFlagLinked = 0;
constexpr uint32_t kFlagGrouped = 2;
constexpr uint32_t kFlagRegisterFixed = 6;
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kFlagKeptMove = 28;
constexpr uint32_t kSecondAllocationInserted = 32 + 0;
constexpr uint32_t kSecondReadsPrevious = 32 + 4;
constexpr uint32_t kSecondPreviousCopy = 32 + 5;

// Write-mask bytes: 0 written, 1 kept.
uint32_t MaskOf(uint32_t channel) { return 0x01010101u & ~(0xffu << (8 * channel)); }

bool WritesAll(uint32_t mask, uint32_t wanted) {
  for (uint32_t c = 0; c < 4; ++c)
    if (((wanted >> (8 * c)) & 0xff) == 0 && ((mask >> (8 * c)) & 0xff) != 0) return false;
  return true;
}

// The single channel a swizzle selects, -1 when it names none or several.
int32_t SingleSelected(uint32_t swizzle) {
  int32_t channel = -1;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = (swizzle >> (8 * c)) & 0xff;
    if (sel > 3) continue;
    if (channel >= 0 && static_cast<uint32_t>(channel) != sel) return -1;
    channel = static_cast<int32_t>(sel);
  }
  return channel;
}

}  // namespace

int32_t MaterializePreviousGroupReads(IRInst* group, Compiler* compiler) {
  Block* block = group ? group->block : nullptr;
  if (!block) return 0;
  std::vector<IRInst*> copies;
  const bool clauseStart = group->TestFlag(kFlagClauseStart);
  for (IRInst* m = group; m; m = block->NextInst(m)) {
    const bool last = !m->TestFlag(kFlagGrouped);
    if (m->TestFlag(kFlagLinked) && m->TestFlag(kSecondReadsPrevious)) {
      m->ClearFlag(kSecondReadsPrevious);
      for (int32_t i = 1; i <= m->sourceCount; ++i) {
        const auto k = static_cast<uint32_t>(i);
        IROperand* op = m->GetOperand(k);
        if (!op || !(op->modifiers & kModPreviousResult)) continue;
        op->modifiers &= ~kModPreviousResult;
        IRInst* p = op->source;
        if (!p || !HasPlainRegisterResult(p)) continue;
        uint32_t mask = p->GetWriteMask();
        if (p->info && p->info->Has(OpProp::IsMemoryAccess)) {
          mask = SwizzleReadMask2(op->swizzle);
        } else if (const int32_t c = SingleSelected(op->swizzle); c >= 0) {
          uint32_t at = static_cast<uint32_t>(c);
          IRInst* d = FindChannelDef(p, at, &at);
          if (!d || !HasPlainRegisterResult(d)) continue;
          // The reader follows the value to the channel its definition wrote.
          if (at != static_cast<uint32_t>(c))
            for (uint32_t s = 0; s < 4; ++s)
              if (((op->swizzle >> (8 * s)) & 0xff) == static_cast<uint32_t>(c))
                m->SetOperandSwizzleByte(k, s, static_cast<uint8_t>(at));
          p = d;
          mask = MaskOf(at);
        }
        IRInst* reuse = nullptr;
        for (IRInst* copy : copies)
          if (copy->GetSourceInst(1) == p && WritesAll(copy->GetWriteMask(), mask)) reuse = copy;
        if (reuse) {
          m->SetSource(k, p, true, compiler);
          continue;
        }
        IrBuilder build(compiler);
        build.SetInsertBefore(group);
        IRInst* copy = build.Create(IrOp::IrMovFloat, {p});
        copy->SetFlag(kFlagLinked);
        copy->ops[0].number = p->ops[0].number;
        copy->ops[0].kind = 0;
        copy->ops[0].swizzle = mask;
        // p's register, read the way p's own is (a fixed register stays fixed).
        if (p->TestFlag(kFlagRegisterFixed)) copy->SetFlag(kFlagRegisterFixed);
        copy->SetOperandSwizzle(1, IdentitySwizzleForMask(p->GetWriteMask()));
        // Channels the copy leaves keep p's value.
        copy->SetPredicate(p, true, compiler);
        copy->SetFlag(kFlagKeptMove);
        copy->SetFlag(kSecondAllocationInserted);
        copy->SetFlag(kSecondPreviousCopy);
        m->SetSource(k, copy, true, compiler);
        copies.push_back(copy);
        if (CFG* cfg = compiler->cfg) ++cfg->regs.copiesMade;
      }
    }
    if (last) break;
  }
  if (copies.empty()) return 0;
  // One group of copies, split where two would write the same channel: a
  // group writes each channel slot once, and one single-channel copy more
  // goes to the trans slot. Only the last group's results reach the reader
  // without a register read, so the last group is filled first: the fewer
  // copies left to earlier groups, the fewer read ports.
  uint32_t used = 0;
  bool trans = false;
  for (std::size_t n = copies.size(); n-- > 0;) {
    IRInst* copy = copies[n];
    uint32_t writes = 0;
    for (uint32_t c = 0; c < 4; ++c) writes |= copy->GetWriteMaskByte(c) == 0 ? 1u << c : 0u;
    copy->SetFlag(kFlagGrouped);
    if (used & writes) {
      if (!trans && __builtin_popcount(writes) == 1) {
        trans = true;
        continue;
      }
      copy->ClearFlag(kFlagGrouped);
      used = 0;
      trans = false;
    }
    used |= writes;
  }
  copies.back()->ClearFlag(kFlagGrouped);
  if (clauseStart) {
    copies.front()->SetFlag(kFlagClauseStart);
    for (IRInst* m = group; m; m = block->NextInst(m)) {
      m->ClearFlag(kFlagClauseStart);
      if (!m->TestFlag(kFlagGrouped)) break;
    }
  }
  return static_cast<int32_t>(copies.size());
}

}  // namespace orv::sc::vliw
