// The trace of the values that feed colour alpha: every texture opcode met
// on the way is recorded with the chip model.
#include <algorithm>
#include <iterator>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/driver/inst_tests.h"
#include "sc/driver/cfg_passes.h"

namespace orv::sc {

namespace {

using driver::Has;
using driver::IsLive;

constexpr uint32_t kKindColourExport = 10;  // EC
constexpr uint32_t kChannelW = 3;
// Marks hold the epoch plus one bit per channel seen; the epoch moves past them after each trace.
constexpr int32_t kEpochStep = 15;

constexpr uint32_t kConditionalSelects[] = {
    IrOp::IrCndEFloat, IrOp::IrCndGEFloat, IrOp::IrCndGTFloat, IrOp::IrCnd05, IrOp::IrCndE1,
    IrOp::IrCndGE1,    IrOp::IrCndGT1,     IrOp::IrCndEInt,    IrOp::IrCndGTInt, IrOp::IrCndGEInt,
    IrOp::IrCndE,      IrOp::IrCndGT,      IrOp::IrCndGE,
};
constexpr uint32_t kTwoSelectorConversions[] = {IrOp::IrFlt32To64, IrOp::IrIntToFlt64, IrOp::IrUIntToFlt64};
// Opcode classes that read every channel their swizzle names.
constexpr int32_t kWholeSwizzleClasses[] = {3, 4, 5};
constexpr int32_t kConversionClass = 16;

template <std::size_t N, class T>
bool In(const T (&table)[N], T value) {
  return std::find(std::begin(table), std::end(table), value) != std::end(table);
}


// Channel bits (bit c) already traced for this epoch; a mark of another
// epoch or another pass reads as none.
uint32_t SeenChannels(const IRInst* inst, int32_t epoch) {
  const int64_t d = static_cast<int64_t>(inst->visitMark) - epoch;
  return d < 0 || d > kEpochStep ? 0 : static_cast<uint32_t>(d);
}

// Channels of source i that channel c of the instruction reads, as bits.
uint32_t ChannelsRead(const IRInst* inst, uint32_t i, uint32_t c, Compiler* compiler) {
  const uint32_t swizzle = inst->GetOperandSwizzle(i);
  auto selector = [&](uint32_t k) { return (swizzle >> (8 * k)) & 0xffu; };
  auto bit = [](uint32_t s) { return s < 4 ? 1u << s : 0u; };
  const uint32_t op = inst->Opcode();
  const int32_t cls = ClassCode(inst, compiler);
  if (In(kWholeSwizzleClasses, cls) || op == IrOp::IrFREXP64) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < 4; ++k) bits |= bit(selector(k));
    return bits;
  }
  if (cls == kConversionClass) {
    uint32_t bits = bit(selector(0));
    if (In(kTwoSelectorConversions, op)) bits |= bit(selector(1));
    return bits;
  }
  if (OpcodeCapBit2(compiler, op)) {
    const int32_t s = ReplicatedSelector(swizzle);
    return s >= 0 ? bit(static_cast<uint32_t>(s)) : 0u;
  }
  return bit(selector(c));
}

}  // namespace

void TraceAlphaSources(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const int32_t epoch = cfg->visitEpoch;
  struct Item {
    IRInst* inst;
    uint32_t channel;
  };
  std::vector<Item> work;
  auto push = [&](IRInst* inst, uint32_t channel) {
    const uint32_t seen = SeenChannels(inst, epoch);
    if (seen & (1u << channel)) return;
    inst->visitMark = epoch + static_cast<int32_t>(seen | 1u << channel);
    work.push_back({inst, channel});
  };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!IsLive(inst) || !Has(inst, OpProp::IsExport) || inst->ops[0].kind != kKindColourExport) continue;
      if (inst->GetWriteMaskByte(kChannelW) == 1) continue;
      push(inst, kChannelW);
    }
  }
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    IRInst* inst = item.inst;
    const uint32_t op = inst->Opcode();
    if (inst->info && inst->info->Has(OpWordProp::ReadsTexture)) c->chip->MarkOpcodeUsed(op, c);
    uint32_t first = 1;
    uint32_t last = static_cast<uint32_t>(std::max(inst->NumSources(), 0));
    if (op != IrOp::IrPhi && (!Has(inst, OpProp::IsAlu) || Has(inst, OpProp::IsLds) || Has(inst, OpProp::IsGds))) {
      if (!Has(inst, OpProp::IsScratchOrCbLoad) && !Has(inst, OpProp::IsScratchStore)) continue;
      last = std::min(last, 1u);
    }
    if (In(kConditionalSelects, op)) first = 2;
    for (uint32_t i = first; i <= last; ++i) {
      IRInst* source = inst->GetSourceInst(i);
      if (!source) continue;
      const uint32_t bits = op == IrOp::IrPhi ? 1u << item.channel : ChannelsRead(inst, i, item.channel, c);
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (!(bits & (1u << ch))) continue;
        uint32_t defChannel = ch;
        IRInst* def = FindChannelDef(source, ch, &defChannel);
        if (def && defChannel < 4) push(def, defChannel);
      }
    }
  }
  cfg->visitEpoch = epoch + kEpochStep;
}

}  // namespace orv::sc
