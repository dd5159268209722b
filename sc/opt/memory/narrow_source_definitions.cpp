// Definitions read only by UAV loads and stores write only the channels
// those read.
#include <unordered_map>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/opt/memory/memory_passes.h"

namespace orv::sc {

namespace {

bool IsUavAccess(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  return op == IrOp::IrUavLoad || op == IrOp::IrUavStore || op == IrOp::IrUavStoreCombined;
}

bool IsAlu(const IRInst* inst) { return inst->info && (inst->info->FlagByte(16) & 0x80); }

// What the readers of one definition take from it.
struct Readers {
  bool onlyUav = true;
  uint32_t channels = 0;  // bit c: channel c is read
};

}  // namespace

void NarrowSourceDefinitions(CFG* cfg) {
  // Readers are found from the source links: the pass also runs while the
  // CFG keeps no use lists.
  std::unordered_map<const IRInst*, Readers> readers;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* user = b->FirstInst(); user; user = b->NextInst(user)) {
      if (!(user->flags[0] & kInstInBlock)) continue;
      const bool uav = IsUavAccess(user);
      for (int32_t i = 1; i <= user->sourceCount; ++i) {
        const IRInst* def = user->GetSourceInst(static_cast<uint32_t>(i));
        if (!def) continue;
        Readers& r = readers[def];
        if (!uav) {
          r.onlyUav = false;
          continue;
        }
        const uint32_t swizzle = user->GetOperandSwizzle(static_cast<uint32_t>(i));
        for (uint32_t p = 0; p < 4; ++p)
          if (ChannelByte(swizzle, p) < 4) r.channels |= 1u << ChannelByte(swizzle, p);
      }
    }
  }
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* def = b->FirstInst(); def; def = b->NextInst(def)) {
      if (!(def->flags[0] & kInstInBlock) || !IsAlu(def) || def->Opcode() == IrOp::IrPhi) continue;
      if (def->flags[0] & (kInstTracked | kInstFixedDest) || IsNeverRemoved(def) || !HasPlainRegisterResult(def))
        continue;
      auto it = readers.find(def);
      if (it == readers.end() || !it->second.onlyUav) continue;
      uint32_t mask = def->GetWriteMask();
      bool kept = false;
      for (uint32_t c = 0; c < 4; ++c) {
        if (ChannelByte(mask, c) != kMaskWrite) continue;
        if (it->second.channels >> c & 1u)
          kept = true;
        else
          mask = WithChannelByte(mask, c, kMaskKeep);
      }
      if (kept) def->ops[0].swizzle = mask;
    }
  }
}

}  // namespace orv::sc
