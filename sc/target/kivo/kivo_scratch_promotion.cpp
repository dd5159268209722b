// Scratch buffers read and written only at constant indexes become
// temporaries: each (buffer, index) slot gets its own temporary, stores become
// moves into it and loads moves out of it.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindScratchBuffer = 63;  // `SMB`
constexpr uint32_t kScratchBufferCount = 32;

struct Access {
  IRInst* inst;
  uint32_t buffer;
  int64_t index;  // -1: not a literal
};

IRInst* SourceDefinition(const IRInst* inst, uint32_t i) {
  if (IRInst* d = inst->GetSourceInst(i)) return d;
  const VRegInfo* reg = inst->GetOperandReg(i);
  // A register written in several places holds no one literal.
  return reg && reg->NumDefs() == 1 ? reg->GetDefInst() : nullptr;
}

// The buffer an access names, or -1 when it is not a scratch-buffer access.
int32_t BufferOf(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrScratchStore && inst->ops[0].kind == kKindScratchBuffer) return inst->ops[0].number;
  if (op == IrOp::IrScratchLoad && inst->NumSources() >= 1 && inst->GetOperand(1)->kind == kKindScratchBuffer)
    return inst->GetOperand(1)->number;
  return -1;
}

int64_t LiteralIndex(const IRInst* inst) {
  if (inst->NumSources() < 2) return -1;
  const IRInst* d = SourceDefinition(inst, 2);
  const uint32_t a = inst->GetOperandSwizzleByte(2, 0);
  if (!d || a > 3 || !HasConstComponent(d, a)) return -1;
  const auto j = static_cast<int32_t>(GetConstComponent(d, a));
  return j < 0 ? -1 : j;
}

// Registers of the buffers below `buffer`; buffer 0 starts at 0.
int64_t BufferOffset(const CFG* cfg, uint32_t buffer) {
  int64_t offset = 0;
  const ArenaVector* sizes = cfg->scratchBufferSizes;
  for (uint32_t b = 0; b < buffer && sizes && b < sizes->size; ++b) offset += static_cast<int64_t>(sizes->data[b]);
  return offset;
}

int64_t BufferSize(const CFG* cfg, uint32_t buffer) {
  const ArenaVector* sizes = cfg->scratchBufferSizes;
  return sizes && buffer < sizes->size ? static_cast<int64_t>(sizes->data[buffer]) : 0;
}

}  // namespace

void PromoteScratchToTemporaries(Compiler* c, bool insideOnly) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || (cfg->scratchRewriteOff & 1)) return;
  const StageRecord* stage = c->request ? c->request->current : nullptr;
  if (stage && stage->keepScratchBuffers) return;

  // Every access first: one non-literal index keeps its whole buffer.
  std::vector<Access> accesses;
  uint32_t kept = cfg->keptScratchBuffers;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!(inst->flags[0] & kInstInBlock)) continue;
      const int32_t buffer = BufferOf(inst);
      if (buffer < 0) continue;
      if (buffer >= static_cast<int32_t>(kScratchBufferCount)) continue;  // no such buffer: left as it is
      const int64_t index = LiteralIndex(inst);
      const bool bound = inst->Opcode() == IrOp::IrScratchStore ? inst->GetOperandReg(1) != nullptr
                                                                : inst->ops[0].reg != nullptr;
      if (index < 0 || !bound || (insideOnly && index >= BufferSize(cfg, static_cast<uint32_t>(buffer))))
        kept |= 1u << buffer;
      accesses.push_back({inst, static_cast<uint32_t>(buffer), index});
    }

  std::unordered_map<int64_t, VRegInfo*> slots;
  int64_t offsets[kScratchBufferCount];
  bool haveOffset[kScratchBufferCount] = {};
  IrBuilder build(c);
  for (const Access& a : accesses) {
    if (kept & (1u << a.buffer)) continue;
    if (!haveOffset[a.buffer]) {
      offsets[a.buffer] = BufferOffset(cfg, a.buffer);
      haveOffset[a.buffer] = true;
    }
    VRegInfo*& temp = slots[offsets[a.buffer] + a.index];
    if (!temp) temp = FreshTemporary(c);
    IRInst* access = a.inst;
    build.SetInsertAfter(access);
    IRInst* move = build.Create(IrOp::IrMovFloat);
    if (access->Opcode() == IrOp::IrScratchStore) {
      build.SetResult(move, temp, access->GetWriteMask());
      build.SetSourceReg(move, 1, {access->GetOperandReg(1), access->GetOperandSwizzle(1)});
      // Channels the store leaves keep the slot's value.
      if (access->GetWriteMask() != kWriteAll) move->AppendSourceKeepResult(temp, c);
    } else {
      build.SetResult(move, access->ops[0].reg, access->GetWriteMask());
      build.SetSourceReg(move, 1, {temp, kIdentitySwizzle});
    }
    access->RemoveWithUses(c);
  }
}

}  // namespace orv::sc
