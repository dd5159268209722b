// Special input reads that share one fetch, and the channel values of input
// instructions.
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/driver/cfg_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kSpecialInputKinds[] = {16, 17, 18, 34};  // BARY_HOS, PRIM, QUAD, 34
constexpr uint32_t kKindSharedFetch = 37;                    // MFN
constexpr uint32_t kKindFogInput = 27;                       // INFOG
constexpr uint32_t kKindTexCoordInput = 24;                  // INTEX
constexpr uint32_t kKindColourInput = 25;                    // INC0
constexpr uint32_t kGroupedReads = 4;

// The null test on info comes before the property tests, and the source count is checked before
// operand 1 is read, so the order of these tests matters.
bool IsSpecialRead(const IRInst* inst) {
  if (!(inst->flags[0] & kInstInBlock) || !inst->info) return false;
  if (!inst->info->Has(OpProp::IsMemoryAccess) || !inst->info->Has(OpProp::IsVertexFetch)) return false;
  if (inst->NumSources() < 1) return false;
  const uint32_t kind = OperandKind(inst, 1);
  for (uint32_t k : kSpecialInputKinds)
    if (k == kind) return true;
  return false;
}

}  // namespace

// Works block by block. The first read of a group becomes its leader and now writes the shared
// register; a projection behind it restores the old result, and the other reads move up behind
// that projection with the shared register as an extra source. With equal swizzles, reads A (kind
// 16), B (17), C (16) end up as A, projection, C, B, projection.
void GroupSpecialInputReads(CFG* cfg) {
  Compiler* c = cfg->compiler;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    // Groups in order of their leaders: (kind, swizzle) -> reads in block order.
    struct Group {
      uint32_t kind, swizzle;
      std::vector<IRInst*> reads;
    };
    std::vector<Group> groups;
    // Reads are only collected here and rewritten afterwards, so unlinking and inserting can't
    // disturb this walk.
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!IsSpecialRead(inst)) continue;
      const uint32_t kind = OperandKind(inst, 1);
      const uint32_t swizzle = inst->GetOperandSwizzle(1);
      Group* g = nullptr;
      for (Group& candidate : groups)
        if (candidate.kind == kind && candidate.swizzle == swizzle) g = &candidate;
      if (!g) g = &groups.emplace_back(Group{kind, swizzle, {}});
      g->reads.push_back(inst);
    }
    if (groups.empty()) continue;
    // Kind 37 and number 0 are the same for all groups, so all leaders define one register.
    // Projection and followers must stay directly behind their own leader, or they would read
    // another group's fetch.
    VRegInfo* shared = VregFindOrCreate(c, kKindSharedFetch, 0, 0);
    for (Group& g : groups) {
      IRInst* leader = g.reads.front();
      // Register and mask are saved before operand 0 is redirected; the projection needs both to
      // take over as the definition of the old result.
      VRegInfo* former = leader->ops[0].reg;
      const uint32_t formerMask = leader->GetWriteMask();
      if (former) former->RemoveDef(leader);
      leader->SetOperandReg(0, shared, c);
      leader->ops[0].swizzle = 0;  // all four channels
      shared->AddDef(leader, c);
      IrBuilder build(c);
      build.SetInsertAfter(leader);
      IRInst* projection = build.Create(IrOp::IrProjection);
      if (former) {
        build.SetResult(projection, former, formerMask);
        former->AddDef(projection, c);
      } else {
        build.SetResultLocation(projection, leader->ops[0].number, leader->ops[0].kind);
        build.SetWriteMask(projection, formerMask);
      }
      build.SetSourceReg(projection, 1, {shared});
      shared->AddUse(1, projection, c);
      // The leader names its projection by id (a word of its per-opcode area).
      leader->OpWord(9) = static_cast<uint32_t>(projection->id);
      leader->OpWord(10) = 0;
      IRInst* position = projection;
      for (std::size_t k = 1; k < g.reads.size(); ++k) {
        IRInst* read = g.reads[k];
        read->Unlink();
        b->InsertAfter(position, read);
        // Moving the insertion point along keeps the followers in their original block order.
        position = read;
        read->AppendSourceReg(shared, c);
        shared->AddUse(static_cast<uint32_t>(read->sourceCount), read, c);
      }
      // The word is a fixed marker, not a count: groups of two and of seven both store 4, a lone
      // leader keeps 0.
      if (g.reads.size() > 1) leader->OpWord(10) = kGroupedReads;
    }
  }
}

// A null instruction counts as kind 0. Kind 27 is tested on the raw kind, before the canonical
// mapping that tells classes 1 and 2 apart; the rest is class 0.
InputChannelSet::InputChannelSet(IRInst* instIn) : inst(instIn) {
  const uint32_t kind = inst ? inst->OpWord(kWordFormat) : 0;
  if (kind == kKindFogInput) {
    cls = 3;
  } else {
    const uint32_t canonical = RegKindCanonicalInput(kind);
    cls = canonical == kKindTexCoordInput ? 1 : canonical == kKindColourInput ? 2 : 0;
  }
}

// Packs the values of written channels; a mask byte of 1 means not written. With y and w written
// and count at 0, values[0] becomes in[1] and values[1] in[3]. Repeated calls append, up to four
// values. The instruction must not be null here.
void InputChannelSet::Collect(const uint32_t in[4]) {
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (inst->GetWriteMaskByte(ch) != 1 && count < 4) values[count++] = in[ch];
}

void SimplifyMemoryAddresses(CFG* cfg, SimplerAddressQuery query) {
  if (!query) return;
  Compiler* c = cfg->compiler;
  std::vector<IRInst*> insts;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    insts.clear();
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      if (inst->flags[0] & kInstInBlock) insts.push_back(inst);
    // Runs bottom-up over a snapshot of the block, so instructions that the query adds are not
    // visited themselves.
    for (auto it = insts.rbegin(); it != insts.rend(); ++it) {
      IRInst* inst = *it;
      const uint32_t op = inst->Opcode();
      const bool uav = op == IrOp::IrUavLoad || op == IrOp::IrUavStore;
      const bool ldsRead = inst->info && inst->info->Has(OpProp::IsLdsReadSingle);
      if (!uav && !ldsRead) continue;
      const uint32_t i = uav ? 2 : 1;
      if (static_cast<int32_t>(i) > inst->NumSources() || !inst->GetSourceInst(i)) continue;
      uint32_t channels = 0;
      const uint32_t swizzle = inst->GetOperandSwizzle(i);
      // Turns the swizzle into the set of channels really read; selectors of 4 and up name no
      // channel. Swizzle 0x04040100 gives channels 0b0011.
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t s = (swizzle >> (8 * k)) & 0xffu;
        if (s < 4) channels |= 1u << s;
      }
      if (IRInst* simpler = query(cfg, inst, i, channels, uav)) inst->SetSource(i, simpler, cfg->KeepsUseLists(), c);
    }
  }
}

}  // namespace orv::sc
