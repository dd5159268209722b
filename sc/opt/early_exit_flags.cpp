/*
 * Emits the moves that create, clear and set the flag registers of flattened exits. MakeZeroFlag
 * and MakeOneFlag put one literal move each into the entry block; the other functions copy from
 * the result register of a move like those. Binding comes last in each function, once the move has
 * its operands and its block.
 */
#include "sc/opt/early_exit_flags.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"

namespace orv::sc {

namespace {

constexpr uint32_t kFlagKind = 0;  // `R`
constexpr uint32_t kFloatOne = 0x3f800000u;

IRInst* NewFlagMove(CFG* cfg) {
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, cfg->compiler);
  mov->SetOperandNumKindRaw(0, TakeFreshNumber(cfg->compiler), kFlagKind);
  mov->ops[0].swizzle = kWriteAll;
  return mov;
}

// The entry block runs before the blocks that read the register, so one literal move can serve
// many flags. All four values are filled because the move writes every channel.
IRInst* MakeLiteralFlag(CFG* cfg, uint32_t bits) {
  IRInst* mov = NewFlagMove(cfg);
  TypedValue values[4];
  for (TypedValue& v : values) v = {kValueFloat, bits};
  mov->SetOperandSwizzle(1, kIdentitySwizzle);
  IrBuilder(cfg->compiler).SetSourceLiteral(mov, 1, values);
  cfg->entry->Append(mov);
  BindOperandRegisters(cfg, mov);
  return mov;
}

IRInst* NewFlagCopy(IRInst* x, CFG* cfg) {
  IRInst* mov = NewFlagMove(cfg);
  mov->SetOperandNumKindRaw(1, x->ops[0].number, x->ops[0].kind);
  mov->SetOperandSwizzle(1, kIdentitySwizzle);
  return mov;
}

}  // namespace

IRInst* MakeZeroFlag(CFG* cfg) { return MakeLiteralFlag(cfg, 0); }
IRInst* MakeOneFlag(CFG* cfg) { return MakeLiteralFlag(cfg, kFloatOne); }

int32_t CopyFlag(IRInst* x, Block* b, CFG* cfg) {
  IRInst* mov = NewFlagCopy(x, cfg);
  b->Append(mov);
  BindOperandRegisters(cfg, mov);
  return mov->ops[0].number;
}

int32_t CopyFlagAfter(IRInst* x, IRInst* position, CFG* cfg) {
  IRInst* mov = NewFlagCopy(x, cfg);
  position->block->InsertAfter(position, mov);
  BindOperandRegisters(cfg, mov);
  return mov->ops[0].number;
}

// Takes no fresh number, unlike the copies: a flag cleared to 0.0 by CopyFlag is overwritten here,
// and holds 1.0 afterwards when x is the move from MakeOneFlag.
void SetFlag(int32_t flag, IRInst* x, Block* b, CFG* cfg) {
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, cfg->compiler);
  mov->SetOperandNumKindRaw(0, flag, kFlagKind);
  mov->ops[0].swizzle = kWriteAll;
  mov->SetOperandNumKindRaw(1, x->ops[0].number, x->ops[0].kind);
  mov->SetOperandSwizzle(1, kIdentitySwizzle);
  b->Append(mov);
  BindOperandRegisters(cfg, mov);
}

}  // namespace orv::sc
