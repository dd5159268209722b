/*
 * Builds the instructions that load a CF index register from one channel of a source register. The
 * chip decides the form: a single set that reads the source directly, or a projection into `AR`
 * followed by a set that reads `AR`. The instructions are built detached, and the emitting
 * function appends them to the caller's list in that order.
 */
#include "sc/ilreader/il_cf_index.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_operand.h"

namespace orv::sc {
namespace {

constexpr uint32_t kRegKindCfIndex = 93, kRegKindAR = 94;
constexpr uint32_t kProjectionByte = 1u << 8;  // second per-opcode byte

IRInst* SetCfIndex(Compiler* c, int32_t index, int32_t number, uint32_t kind, uint32_t swizzle) {
  IRInst* set = NewIRInst(IrOp::IrSetCFIndex, c);
  set->SetOperandNumKindRaw(0, index, kRegKindCfIndex);
  set->ops[0].swizzle = kWriteAll;
  set->SetOperandNumKindRaw(1, number, kind);
  set->SetOperandSwizzle(1, swizzle);
  return set;
}

}  // namespace

CfIndexLoad MakeCfIndexLoad(CFG* cfg, int32_t number, uint32_t kind, uint32_t component, int32_t index) {
  Compiler* c = cfg->compiler;
  CfIndexLoad out;
  if (c->chip->SupportsScalarBackEnd()) return out;
  // Copies the channel number into all four swizzle bytes, so component 2 gives 0x02020202; the
  // mask keeps it within 0 to 3.
  const uint32_t replicate = (component & 3) * 0x01010101u;
  if (c->chip->HasFeatureS()) {
    out.second = SetCfIndex(c, index, number, kind, replicate);
    return out;
  }
  IRInst* projection = NewIRInst(IrOp::IrProjection, c);
  projection->SetOperandNumKindRaw(0, 0, kRegKindAR);
  projection->ops[0].swizzle = kWriteX;
  projection->SetOperandNumKindRaw(1, number, kind);
  projection->SetOperandSwizzle(1, replicate);
  projection->OpWord(9) |= kProjectionByte;
  out.first = projection;
  // Swizzle 0 reads x in every channel, the only channel of `AR` the projection writes.
  out.second = SetCfIndex(c, index, 0, kRegKindAR, 0);
  return out;
}

void EmitSetCfIndex(CFG* cfg, const uint32_t* token, DList& list) {
  Compiler* c = cfg->compiler;
  const int32_t selector = ILSwizzleSelector(token, 0);
  if (selector < 0 || selector > 3) c->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
  const int32_t number = ILRegisterNumber(token[0], c);
  const uint32_t kind = RegKindForILType(c, token[0] >> 16 & 0x3F);
  const auto channel = static_cast<uint32_t>(selector);
  // `MakeCfIndexLoad` returns an empty pair on these chips, so without this branch nothing would
  // be appended.
  if (c->chip->SupportsScalarBackEnd()) {
    list.PushBack(SetCfIndex(c, 1, number, kind, channel * 0x01010101u));
    return;
  }
  const CfIndexLoad load = MakeCfIndexLoad(cfg, number, kind, channel, 1);
  // The projection must precede the set, which reads the `AR` value it writes.
  if (load.first) list.PushBack(load.first);
  if (load.second) list.PushBack(load.second);
}

}  // namespace orv::sc
