// A compiler on the test chip with a linked CFG, helpers that build
// register-result instructions by hand, and the IR validator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/opt/channels/channel_passes.h"

namespace orv::sc::testing {

class ChannelChip : public TestChip {
 public:
  ChannelChip(Compiler* c, const ChipConfig& config) : TestChip(c, config) {}
  int32_t shrinkRuns = 0;
  bool vsExport = false;
  bool vsLocal = false;
  bool outputStreams = false;
  bool spillViaScratch = true;
  bool featureG = false;
  void ShrinkSingleBlockLoops(CFG*) override { ++shrinkRuns; }
  bool IsVsExportShader(Compiler*) override { return vsExport; }
  bool IsVsLocalShader(Compiler*) override { return vsLocal; }
  bool UsesOutputStreams(Compiler*) override { return outputStreams; }
  bool CanSpillViaScratch(IRInst*) override { return spillViaScratch; }
  bool HasFeatureG() override { return featureG; }
};

struct ChannelFixture : CfgFixture {
  ChannelChip* chip;
  HwLimits* original;

  ChannelFixture() {
    original = c->chip;
    chip = new ChannelChip(c, ChipConfig{});
    chip->capTable = original->capTable;
    c->chip = chip;
    // Only the 64-bit operations carry capability word 4 here.
    for (uint32_t op = 0; op < kIrOpcodeCount; ++op) chip->capTable[op].words[4] = 0;
    chip->capTable[IrOp::IrAddFlt64].words[4] = 1;
    cfg->flags[0] |= kCfgLinkedMode;
  }
  ~ChannelFixture() {
    c->chip = original;
    chip->capTable = nullptr;
    delete chip;
  }

  // An instruction at the end of b writing the channels of `mask` of
  // register `reg` (kind 0), reading the given definitions with swizzles.
  IRInst* Emit(Block* b, uint32_t opcode, int32_t reg, uint32_t mask,
               std::initializer_list<std::pair<IRInst*, uint32_t>> sources = {}) {
    IRInst* inst = Append(b, opcode);
    inst->ops[0].number = reg;
    inst->ops[0].kind = 0;
    inst->ops[0].swizzle = mask;
    uint32_t i = 1;
    for (auto [def, swizzle] : sources) {
      inst->SetSource(i, def, false, c);
      inst->SetOperandSwizzle(i, swizzle);
      ++i;
    }
    if (static_cast<int32_t>(i - 1) > inst->sourceCount) inst->sourceCount = static_cast<int32_t>(i - 1);
    return inst;
  }
  // A value no channel pass splits (not an ALU operation).
  IRInst* Input(Block* b, int32_t reg) { return Emit(b, IrOp::IrLoadInterp, reg, kWriteAll); }

  std::string Validate() {
    IrValidateOptions options;
    options.fragment = true;
    const IrReport report = ValidateIR(*cfg, options);
    return report.Ok() ? std::string() : report.Text();
  }
};

// Live instructions of a block in order.
inline std::vector<IRInst*> Insts(Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i->flags[0] & kInstInBlock) out.push_back(i);
  return out;
}

// The position export register kind (`EP`).
inline constexpr uint32_t kKindEP = 6;

}  // namespace orv::sc::testing
