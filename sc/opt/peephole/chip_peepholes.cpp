#include "sc/opt/peephole/chip_peepholes.h"

#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

// Register kinds of literal indices and of constant-cache results.
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindEncodedLiteral = 55;
constexpr uint32_t kKindConstCache = 73;
constexpr uint32_t kFloatOne = 0x3f800000u;
constexpr uint32_t kSignBit = 0x80000000u;

// The constant slot the index names; false when it is unknown or outside
// the buffer (negative, huge, or a float's bits).
bool ConstantSlot(const IRInst* load, const HwLimits* chip, int32_t* slot) {
  const IRInst* x = load->GetSourceInst(2);
  const int32_t s = ReplicatedSelector(load->GetOperandSwizzle(2));
  if (!x || s < 0 || s > 3 || !HasConstComponent(x, static_cast<uint32_t>(s))) return false;
  const uint32_t kind = ResultKind(x);
  if (kind != kKindLiteral && kind != kKindEncodedLiteral) return false;
  const uint32_t bits = GetConstComponent(x, static_cast<uint32_t>(s));
  int64_t c = 0;
  if (kind == kKindLiteral) {
    c = static_cast<int32_t>(bits);
  } else if (bits == kFloatOne) {
    c = 1;
  } else if ((bits & ~kSignBit) != 0) {
    c = bits;
  }
  const int32_t size = const_cast<HwLimits*>(chip)->GetConstBufferSize();
  if (c < 0 || c >= size) return false;
  *slot = static_cast<int32_t>(c);
  return true;
}

// Source i gives back its use (a literal stays where it is: literal tables
// share it).
void ReleaseSource(IRInst* inst, uint32_t i, CFG* cfg) {
  IROperand* op = inst->GetOperand(i);
  if (!op || !op->source) return;
  if (cfg->KeepsUseLists()) {
    inst->SetSource(i, nullptr, true, cfg->compiler);
  } else {
    --op->source->useCounter;
    op->source = nullptr;
  }
}

void MakeProjection(IRInst* p, IRInst* buffer, int32_t slot, uint32_t resource, CFG* cfg) {
  p->ops[0].number = p->id;
  p->ops[0].kind = kKindConstCache;
  p->regInfoWord = static_cast<uint32_t>(slot);
  p->OpWord(kWordConstBuffer) = resource;
  if (p->GetSourceInst(1) != buffer) p->LinkOperandTo(1, buffer, cfg);
}

}  // namespace

bool LowerCbLoadToConstCache(IRInst* user, IRInst* load, CFG* cfg, bool split) {
  Compiler* compiler = cfg->compiler;
  if (!load || load->Opcode() != IrOp::IrCbLoad || !(load->flags[0] & kInstInBlock) || !load->block ||
      HasPredicateOperand(load))
    return false;
  IRInst* buffer = load->GetSourceInst(1);
  int32_t slot = 0;
  if (!buffer || !compiler->chip || !ConstantSlot(load, compiler->chip, &slot)) return false;
  Block* block = load->block;
  const uint32_t resource = load->OpWord(kWordConstBuffer);
  IRInst* projection = nullptr;
  if (buffer->Opcode() == IrOp::IrSetCFIndex) {
    projection = NewIRInst(IrOp::IrProjection, compiler);
    MakeProjection(projection, buffer, slot, resource, cfg);
    block->InsertBefore(load, projection);
    projection->flags[0] |= kInstInBlock;
    // The load reads the projection where it read the buffer; its index
    // is no longer read.
    ReleaseSource(load, 2, cfg);
    load->SetSource(1, nullptr, cfg->KeepsUseLists(), compiler);
    if (!cfg->KeepsUseLists()) --buffer->useCounter;
    load->ChangeOpcode(IrOp::IrMovFloat, compiler);
    IROperand* op = load->GetOperand(1);
    op->number = projection->id;
    op->kind = kKindConstCache;
    op->reg = nullptr;
    load->LinkOperandTo(1, projection, cfg);
    return true;
  }
  ReleaseSource(load, 2, cfg);
  load->ChangeOpcode(IrOp::IrProjection, compiler);
  load->sourceCount = 1;
  MakeProjection(load, buffer, slot, resource, cfg);
  projection = load;
  Block* userBlock = user ? user->block : nullptr;
  const bool stays = !userBlock || userBlock == block || (user && user->Opcode() == IrOp::IrPhi) ||
                     !load->HasSingleUse(cfg);
  if (!stays) {
    load->Unlink();
    userBlock->InsertAfterPhis(load);
    load->flags[0] |= kInstInBlock;
  }
  if (split && user) {
    for (int32_t j = 1; j <= user->sourceCount; ++j)
      if (user->GetSourceInst(static_cast<uint32_t>(j)) == projection) {
        SplitOffMove(user, static_cast<uint32_t>(j), projection, cfg);
        break;
      }
  }
  return true;
}

}  // namespace orv::sc
