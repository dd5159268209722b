// Ondrel's geometry shaders write each output vertex to the ring: per-stream
// emit counters advance by 4 with every emit (and are parked at 0xFF000000
// once the shader has emitted its limit), and every ring export's address
// takes its stream's counter. With several streams each ring export first
// takes the stream of the emit that sends its vertex.
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

constexpr uint32_t kFlagEmitLimitA = 18;
constexpr uint32_t kFlagEmitLimitB = 19;
constexpr uint32_t kCounterParked = 0xFF000000u;
constexpr uint32_t kVertexStep = 4;

bool IsEmit(const IRInst* inst) { return inst->Opcode() == IrOp::IrEmit || inst->Opcode() == IrOp::IrEmitThenCut; }


VRegInfo* ZeroedTemporary(CFG* cfg, uint32_t mask) {
  Compiler* c = cfg->compiler;
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* zero = build.Create(IrOp::IrMovFloat);
  build.SetResult(zero, t, mask);
  SetSourceLiteralFloat(zero, cfg, 1, 0.0f, 0.0f, 0.0f, 0.0f);
  return t;
}

void IntLiteral(IRInst* inst, CFG* cfg, uint32_t i, uint32_t v) { SetSourceLiteralBits(inst, cfg, i, v, v, v, v); }

}  // namespace

void Ondrel::TagRingExportStreams(Compiler* c) {
  CFG* cfg = c->cfg;
  const bool settled = TagRingExportStreamsBy(
      cfg, [this](int32_t stream, int32_t slot) { return IsStreamRegisterUsed(stream, slot); });
  // The emits reached between blocks did not settle: no stream is certain.
  if (!settled) NotBuilt(OndrelStep::GeometryShader, c);
}

void Ondrel::LowerGeometryRingExports(Compiler* c) {
  CFG* cfg = c->cfg;
  const bool single = GetSingleOutputStream(c) != -1;
  const bool limited = cfg->TestFlag(kFlagEmitLimitA) || cfg->TestFlag(kFlagEmitLimitB);
  const auto maxVertices = static_cast<uint32_t>(cfg->outputFacts.maxOutputVertices);
  VRegInfo* global = limited && !single ? ZeroedTemporary(cfg, kWriteAll) : nullptr;
  const int32_t streams = GetConstantG();
  std::vector<VRegInfo*> counter;
  for (int32_t s = 0; s < streams; ++s) counter.push_back(ZeroedTemporary(cfg, kWriteX));
  // A stream past the counters names no ring space.
  auto counterOf = [&](const IRInst* inst) {
    const uint32_t s = inst->OpWord(kWordOutputStream);
    if (s >= counter.size()) NotBuilt(OndrelStep::GeometryShader, c);
    return counter[s];
  };
  IrBuilder build(c);
  for (Block* block = cfg->FirstBlock(); block; block = cfg->NextBlock(block))
    for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
      if (!PlacedInBlock(inst)) continue;
      if (IsEmit(inst)) {
        VRegInfo* own = counterOf(inst);
        IRInst* after = inst;
        auto next = [&](uint32_t op, VRegInfo* dst, uint32_t mask, std::initializer_list<RegRead> sources) {
          build.SetInsertAfter(after);
          after = build.Create(op, dst, mask, sources);
          return after;
        };
        if (limited) {
          const uint32_t limit = single ? 4 * maxVertices - 4 : maxVertices - 1;
          VRegInfo* tested = single ? own : global;
          if (!single) {
            VRegInfo* p = FreshTemporary(c);
            build.SetInsertBefore(inst);
            IRInst* below = build.Create(IrOp::IrSetGTUint, p, kWriteX, {});
            IntLiteral(below, cfg, 1, maxVertices);
            build.SetSourceReg(below, 2, {global, 0});
            inst->AppendSourceKeepResult(p, c);
            inst->SetOperandSwizzle(static_cast<uint32_t>(inst->sourceCount), 0);
          }
          VRegInfo* k = FreshTemporary(c);
          IRInst* test = next(IrOp::IrSetGTUint, k, kWriteX, {});
          IntLiteral(test, cfg, 1, limit);
          build.SetSourceReg(test, 2, {tested, 0});
          for (VRegInfo* n : counter) {
            IRInst* park = next(IrOp::IrCndEInt, n, kWriteX, {{k, 0}});
            IntLiteral(park, cfg, 2, kCounterParked);
            build.SetSourceReg(park, 3, {n, 0});
          }
          if (!single) IntLiteral(next(IrOp::IrAddInt, global, kWriteX, {{global, 0}}), cfg, 2, 1);
        }
        IntLiteral(next(IrOp::IrAddInt, own, kWriteX, {{own, 0}}), cfg, 2, kVertexStep);
        inst = after;
      } else if (inst->Opcode() == IrOp::IrExportRing) {
        VRegInfo* own = counterOf(inst);
        build.SetInsertBefore(inst);
        // The ring's own operand trails the sources: an address, when there
        // is one, is source 2 before it.
        if (inst->NumSources() >= 2 && inst->GetOperandReg(2)) {
          VRegInfo* address = inst->GetOperandReg(2);
          IRInst* scaled = build.Create(IrOp::IrMulAddUint24, address, kWriteX,
                                        {{address, inst->GetOperandSwizzle(2)}});
          IntLiteral(scaled, cfg, 2, maxVertices << 4);
          build.SetSourceReg(scaled, 3, {own, 0});
        } else if (inst->NumSources() == 1) {
          const auto slot = inst->OpWord(kWordExportRingSlot);
          VRegInfo* a = FreshTemporary(c);
          IRInst* add = build.Create(IrOp::IrAddInt, a, kWriteX, {{own, 0}});
          IntLiteral(add, cfg, 2, (maxVertices * slot) << 4);
          // The ring's operand moves behind the new address.
          const bool trailingRing = inst->sourceCount >= 2;
          if (trailingRing) inst->CopyOperand(3, *inst, 2, c);
          build.SetSourceReg(inst, 2, {a, 0});
          inst->sourceCount = trailingRing ? 3 : 2;
        }
      }
    }
}

}  // namespace orv::sc
