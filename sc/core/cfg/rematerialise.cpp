// Which values the spill code may compute again where they are read instead
// of storing them: a scratch load from a constant slot that nothing stores
// to later, a constant-addressed constant-buffer load, and an ALU
// instruction all of whose sources are such values or need no register.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {
namespace {

constexpr uint32_t kFlagLinked = 0;
constexpr uint32_t kFlagChained = 8;
constexpr uint32_t kFlagRematerialiseStop = 30;
constexpr uint32_t kSecondRematerialisable = 32 + 1;
constexpr uint32_t kSecondSpillReload = 32 + 6;
// Chips that trade registers against scratch memory.
constexpr uint32_t kChipFlagSpilling = 0x8000;
constexpr uint32_t kKindFlagRegister = 0x01;
constexpr uint32_t kKindFlagUniform = 0x40;
constexpr uint32_t kKindFlagConstantLike = 0x80;

uint8_t Byte(const IRInst* inst, uint32_t n) { return inst && inst->info ? inst->info->FlagByte(n) : 0; }
bool Has(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }

uint32_t SourceKind(const IRInst* inst, uint32_t i) {
  const IRInst* def = inst->GetSourceInst(i);
  const IROperand* op = inst->GetOperand(i);
  return def ? def->ops[0].kind : op ? op->kind : kRegKindUnset;
}

bool ConstantLike(uint32_t kind) { return (RegKindFlags(kind) & kKindFlagConstantLike) != 0; }

struct Marker {
  const Compiler* c;
  int32_t limit;
  // Scratch buffers stored to at or after the instruction being looked at
  // (filled walking the program backwards).
  std::unordered_set<int32_t> storedLater;
  bool unknownStoreLater = false;  // a store whose buffer is not named

  // A slot known when the load is reached: its x channel a known constant.
  bool ConstantSlot(const IRInst* load) const {
    if (load->NumSources() < 2) return false;
    const IRInst* index = load->GetSourceInst(2);
    const uint32_t x = load->GetOperandSwizzleByte(2, 0);
    return index && ConstantLike(index->ops[0].kind) && x < 4 && HasConstComponent(index, x);
  }

  static int32_t LoadBuffer(const IRInst* load) {
    if (const IRInst* b = load->GetSourceInst(1); b && b->ops[0].kind == kKindScratchBuffer) return b->ops[0].number;
    const IROperand* op = load->GetOperand(1);
    return op ? op->number : -1;
  }

  bool ConstantAddressedCbLoad(const IRInst* load) const {
    if (load->NumSources() < 1 || !ConstantLike(SourceKind(load, 1))) return false;
    if (load->TestFlag(kFlagChained)) return ConstantLike(SourceKind(load, static_cast<uint32_t>(load->sourceCount)));
    return true;
  }

  // A source the recomputation may read where the value is needed.
  bool SourcePasses(const IRInst* inst, uint32_t i, int32_t depth) const {
    const IRInst* def = inst->GetSourceInst(i);
    const uint32_t kind = SourceKind(inst, i);
    const IROperand* op = inst->GetOperand(i);
    if ((RegKindFlags(kind) & kKindFlagUniform) && (!op || !op->reg || (def && WritesConstCacheReg(def)))) return true;
    // A register read without a definition (an input's register) may be
    // given to another value before the place the copy would read it.
    if (!def) return !(RegKindFlags(kind) & kKindFlagRegister);
    if (!HasPlainRegisterResult(def)) return true;
    return !inst->TestFlag(kFlagRematerialiseStop) && Rematerialisable(def, depth + 1);
  }

  bool Rematerialisable(const IRInst* inst, int32_t depth) const {
    if (depth >= limit || !inst->TestFlag(kFlagLinked) || !HasPlainRegisterResult(inst)) return false;
    if (Has(inst, OpProp::IsScratchOrCbLoad) && inst->Opcode() == IrOp::IrScratchLoad) {
      // Loading again later reads what a later store left there.
      const int32_t buffer = LoadBuffer(inst);
      return !inst->TestFlag(kSecondSpillReload) && ConstantSlot(inst) && buffer >= 0 && !unknownStoreLater &&
             !storedLater.count(buffer);
    }
    if (inst->Opcode() == IrOp::IrCbLoad) return ConstantAddressedCbLoad(inst);
    if (!(Byte(inst, 16) & 0x80) || (Byte(inst, 21) & 0x80)) return false;
    for (int32_t k = 1; k <= inst->sourceCount; ++k)
      if (!SourcePasses(inst, static_cast<uint32_t>(k), depth)) return false;
    return true;
  }
};

}  // namespace

int32_t CFG::MarkRematerialisable() {
  const Compiler* c = compiler;
  if (!c || !c->chip || !(c->chip->flagWord & kChipFlagSpilling)) return 0;
  Marker m{c, c->options.Setting(NumericSetting::RematerializationDepth), {}, false};
  // Backwards, so that a load knows whether a store to its buffer follows.
  std::vector<IRInst*> program;
  for (Block* b = FirstBlock(); b; b = NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) program.push_back(inst);
  int32_t marked = 0;
  for (auto it = program.rbegin(); it != program.rend(); ++it) {
    IRInst* inst = *it;
    {
      if (!inst->TestFlag(kFlagLinked)) continue;
      if (Has(inst, OpProp::IsScratchStore)) {
        if (inst->ops[0].kind == kKindScratchBuffer)
          m.storedLater.insert(inst->ops[0].number);
        else
          m.unknownStoreLater = true;
      }
      if (m.Rematerialisable(inst, 1)) {
        inst->SetFlag(kSecondRematerialisable);
        ++marked;
      }
    }
  }
  return marked;
}

}  // namespace orv::sc
