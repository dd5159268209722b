// Driver constants the client already knows: a constant-buffer load of a
// literal address they cover is followed by moves of the known values, so
// that the optimiser sees them as literals.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

IRInst* SourceDefinition(const IRInst* inst, uint32_t i) {
  if (IRInst* d = inst->GetSourceInst(i)) return d;
  const VRegInfo* reg = inst->GetOperandReg(i);
  return reg ? reg->GetDefInst() : nullptr;
}

}  // namespace

void SubstituteKnownConstants(Compiler* c) {
  CFG* cfg = c->cfg;
  const uint32_t count = HwLimits::GetKnownConstantCount(c);
  const KnownConstant* entries = HwLimits::GetKnownConstants(c);
  if (!cfg || count == 0 || !entries) return;
  IrBuilder build(c);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* load = b->FirstInst(); load; load = b->NextInst(load)) {
      if (!(load->flags[0] & kInstInBlock) || load->Opcode() != IrOp::IrCbLoad || load->NumSources() < 2) continue;
      const IRInst* address = SourceDefinition(load, 2);
      const uint32_t a = load->GetOperandSwizzleByte(2, 0);
      // Only a literal address is known here; a computed one stays a load.
      if (!address || a > 3 || !HasConstComponent(address, a)) continue;
      const uint32_t dword = GetConstComponent(address, a);
      const uint32_t buffer = static_cast<uint32_t>(load->GetOperandNum(1));
      VRegInfo* result = load->ops[0].reg;
      if (!result) continue;
      IRInst* after = load;
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t loc = entries[k].location;
        if ((loc & 0xff) != buffer || ((loc >> 8) & 0x3fff) != dword) continue;
        const uint32_t component = (loc >> 22) & 3;
        build.SetInsertAfter(after);
        IRInst* move = build.Create(IrOp::IrMovFloat);
        build.SetResult(move, result, kWriteNone & ~(0xffu << (8 * component)));
        const TypedValue v{kValueInt, entries[k].value};
        const TypedValue values[4] = {v, v, v, v};
        build.SetSourceLiteral(move, 1, values);
        move->AppendSourceKeepResult(result, c);
        after = move;
      }
      load = after;
    }
  }
}

}  // namespace orv::sc
