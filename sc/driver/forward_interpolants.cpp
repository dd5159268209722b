// Forwarding interpolated inputs past multiplies by a constant load and past
// moves with side links (pixel shaders, option-gated, off by default).
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/use_list.h"
#include "sc/driver/cfg_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindPlainConstDef = 64;

bool Is(const IRInst* inst, uint32_t op) { return inst && inst->Opcode() == op; }

// Every user of `from`, the last first, reads `to` at its first operand that read `from`.
void RewireUsers(IRInst* from, IRInst* to, Compiler* c) {
  if (!from->useList) return;
  std::vector<IRInst*> users;
  for (IRInst* user : UsersOf(from)) users.push_back(user);
  for (auto it = users.rbegin(); it != users.rend(); ++it) {
    IRInst* user = *it;
    if (!user) continue;
    const int32_t sources = user->NumSources();
    for (int32_t i = 1; i <= sources; ++i) {
      if (user->GetSourceInst(static_cast<uint32_t>(i)) != from) continue;
      user->SetSource(static_cast<uint32_t>(i), to, true, c);
      break;
    }
  }
}

}  // namespace

void ForwardInterpolants(CFG* cfg) {
  if (cfg->stage != 1) return;
  Compiler* c = cfg->compiler;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!(inst->flags[0] & kInstInBlock)) continue;
      const uint32_t op = inst->Opcode();
      if (op == IrOp::IrMulFloat) {
        IRInst* s1 = inst->GetSourceInst(1);
        IRInst* s2 = inst->GetSourceInst(2);
        IRInst* interp = Is(s1, IrOp::IrLoadInterp) ? s1 : Is(s2, IrOp::IrLoadInterp) ? s2 : nullptr;
        IRInst* other = interp == s1 ? s2 : s1;
        if (interp && Is(other, IrOp::IrLoadConst) && other->ops[0].kind != kKindPlainConstDef)
          RewireUsers(inst, interp, c);
      } else if ((op == IrOp::IrMovFloat || op == IrOp::IrMov) && HasSideLinks(inst)) {
        IRInst* s1 = inst->GetSourceInst(1);
        if (Is(s1, IrOp::IrLoadInterp)) RewireUsers(inst, s1, c);
      }
    }
  }
}

}  // namespace orv::sc
