// A vertex shader that feeds the hull stage passes its outputs through LDS:
// every export becomes LDS writes at (thread's vertex x output stride) +
// slot x 16 + 4 x channel, two consecutive channels in one relative write,
// and a fence makes the writes complete before the shader ends.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_synchronisation.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindThreadPosition = 34;
constexpr uint32_t kKindFenceToken = 89;  // `F_T`
constexpr uint32_t kKindLds = 90;
constexpr uint8_t kExportBits = 0x60;  // opcode-information byte 17
constexpr int32_t kSlotBytes = 16;
constexpr uint32_t kNoTypes = 0x04040404;
constexpr uint32_t kAllComponents = 15;

bool IsExport(const IRInst* inst) { return PlacedInBlock(inst) && (inst->info->FlagByte(17) & kExportBits); }

}  // namespace

void Ondrel::WriteOutputsToLds(Compiler* c) {
  CFG* cfg = c->cfg;
  Block* exit = cfg->exit;
  if (!exit) return;
  std::vector<IRInst*> exports;
  int32_t highest = -1;
  for (IRInst* inst = exit->FirstInst(); inst; inst = exit->NextInst(inst))
    if (IsExport(inst)) {
      exports.push_back(inst);
      highest = std::max(highest, inst->ops[0].number);
    }
  // One vertex's outputs: every slot up to the highest written.
  const int64_t strideBytes = (int64_t{highest} + 1) * kSlotBytes;
  if (strideBytes > INT32_MAX) c->Fail(kStatusInternal, kKindLds);
  const auto stride = static_cast<int32_t>(strideBytes);
  VRegInfo* lds = VregFindOrCreate(c, kKindLds, 0, 0);
  VRegInfo* thread = VregFindOrCreate(c, kKindThreadPosition, 0, 0);
  IrBuilder build(c);
  for (IRInst* x : exports) {
    const int32_t slot = x->ops[0].number;
    int32_t words[10] = {slot, MapChannelCode(GetComponentKind(x, 0)), slot, 0, 0, 0, 0,
                         static_cast<int32_t>(kAllComponents), slot, static_cast<int32_t>(kNoTypes)};
    DeclareOutput(words, cfg);
    build.SetInsertBefore(x);
    VRegInfo* strideReg = FreshTemporary(c);
    SetSourceLiteralInt(build.Create(IrOp::IrMovFloat, strideReg, kWriteAll, {}), cfg, 1, stride, stride, stride,
                        stride);
    VRegInfo* base = FreshTemporary(c);
    build.Create(IrOp::IrMulLowInt, base, kWriteX, {{thread, 0x01010101}, {strideReg, 0}});
    VRegInfo* value = x->GetOperandReg(1);
    if (!value) c->Fail(kStatusInternal, kKindLds);
    VRegInfo* address = nullptr;
    int32_t pending = -1;  // the first channel of an open pair
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (x->GetWriteMaskByte(ch) != kMaskWrite) continue;
      const uint32_t selector = x->GetOperandSwizzleByte(1, ch) * 0x01010101u;
      if (pending < 0) {
        const int32_t offset = slot * kSlotBytes + static_cast<int32_t>(4 * ch);
        VRegInfo* at = FreshTemporary(c);
        SetSourceLiteralInt(build.Create(IrOp::IrMovFloat, at, kWriteX, {}), cfg, 1, offset, offset, offset, offset);
        address = FreshTemporary(c);
        build.Create(IrOp::IrAddInt, address, kWriteX, {{base, 0}, {at, 0}});
        pending = static_cast<int32_t>(ch);
        continue;
      }
      const uint32_t first = x->GetOperandSwizzleByte(1, static_cast<uint32_t>(pending)) * 0x01010101u;
      IRInst* pair = build.Create(IrOp::IrLDSWriteRel, lds, kWriteAll, {{address, 0}, {value, first}, {value, selector}});
      pair->OpWord(kWordAux) = ch - static_cast<uint32_t>(pending);
      pending = -1;
    }
    if (pending >= 0) {
      const uint32_t first = x->GetOperandSwizzleByte(1, static_cast<uint32_t>(pending)) * 0x01010101u;
      build.Create(IrOp::IrLDSWrite, lds, kWriteAll, {{address, 0}, {value, first}});
    }
    cfg->UntrackInstruction(x);
    // The special-output table must not keep naming a removed export.
    for (IRInst*& special : cfg->special)
      if (special == x) special = nullptr;
    x->RemoveWithUses(c);
  }
  // Exports the walk did not meet (outside the exit block) leave the set too.
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      if (IsExport(inst) && cfg->IsTracked(inst)) cfg->UntrackInstruction(inst);
  build.SetInsertPoint(exit);
  IRInst* fence = build.Create(IrOp::IrFence);
  build.SetResultLocation(fence, 0, kKindFenceToken);
  fence->ops[0].swizzle = kWriteAll;
  fence->OpWord(kWordFenceFlags) = kFenceLds;
  fence->AppendSourceReg(lds, c);
  fence->SetOperandSwizzle(static_cast<uint32_t>(fence->sourceCount), kIdentitySwizzle);
}

}  // namespace orv::sc
