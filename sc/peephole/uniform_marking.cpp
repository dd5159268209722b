#include <unordered_map>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/peephole/peephole_optimizer.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

constexpr SCOpcode kVaryingSeeds[] = {SCOpcode::callrtn,   SCOpcode::init_opnd,         SCOpcode::sys_input,
                                      SCOpcode::undefined, SCOpcode::v_interp_mac2_f32, SCOpcode::v_interp_mov_f32};

// The instruction model keeps no varying-result bit on buffer instructions
// yet: until it does, every buffer load counts as varying (never wrongly
// uniform).
bool BufferResultVaries(const SCInst* inst) { return inst->IsBuffer() && inst->IsLoad(); }

bool IsSeed(const SCInst* inst) {
  for (SCOpcode o : kVaryingSeeds) {
    if (inst->opcode == o) return true;
  }
  return BufferResultVaries(inst);
}

bool IsVectorKind(const SCOperand* o) {
  return o && (o->kind == SCOperandKind::Vgpr || o->kind == SCOperandKind::VirtualVector ||
               o->kind == SCOperandKind::VirtualLaneMask);
}

bool IsThreadBitBranch(const SCInst* inst) {
  return inst->opcode == SCOpcode::if_th_bit0 || inst->opcode == SCOpcode::if_th_bit1;
}

// The blocks directly in a region and its child regions, built once per run.
struct RegionNode {
  std::vector<SCBlock*> blocks;
  std::vector<CFRegion*> children;
  bool marked = false;
};

}  // namespace

bool PeepholeOptimizer::ProducesPerLaneValue(const SCInst* inst) {
  if (IsThreadBitBranch(inst)) return true;
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (IsVectorKind(d)) return true;
  }
  return false;
}

bool PeepholeOptimizer::HasScalarUser(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    const auto* r = d && d->phaseData ? static_cast<const PeepholeUseRecord*>(d->phaseData) : nullptr;
    if (!r || d->kind == SCOperandKind::Immediate || d->kind == SCOperandKind::Label) continue;
    for (const PeepholeUse* u = r->head; u; u = u->next) {
      if (u->user->IsScalar()) return true;
    }
  }
  return false;
}

void PeepholeOptimizer::MarkUniform() {
  BitVector* varying = BitVector::Create(instructionCount + 1, arena);
  auto inRange = [&](const SCInst* i) { return i->id >= 0 && static_cast<uint32_t>(i->id) < instructionCount; };
  auto isVarying = [&](const SCInst* i) {
    return !inRange(i) || BitVectorTest(varying, static_cast<uint32_t>(i->id));
  };
  workStack.size = 0;
  auto mark = [&](SCInst* i) {
    if (isVarying(i) || !ProducesPerLaneValue(i)) return;
    BitVectorSet(varying, static_cast<uint32_t>(i->id));
    ArenaVectorPush(&workStack, reinterpret_cast<Slot>(i));
  };

  // Region tree: each block is listed in its innermost region; each region
  // under its parent. Walking a chain stops at a region already seen.
  std::unordered_map<CFRegion*, RegionNode> regions;
  for (DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    auto* block = static_cast<SCBlock*>(b);
    if (!block->region) continue;
    const bool known = regions.count(block->region) != 0;
    regions[block->region].blocks.push_back(block);
    if (known) continue;
    for (CFRegion* r = block->region; r->parent; r = r->parent) {
      const bool parentKnown = regions.count(r->parent) != 0;
      regions[r->parent].children.push_back(r);
      if (parentKnown) break;
    }
  }

  for (DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* inst = static_cast<SCBlock*>(b)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (IsSeed(inst)) mark(inst);
    }
  }
  std::vector<CFRegion*> stack;
  while (workStack.size) {
    auto* inst = reinterpret_cast<SCInst*>(ArenaVectorPop(&workStack));
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      const SCOperand* d = inst->GetDstOperand(i);
      if (!IsVectorKind(d) || !d->phaseData) continue;
      for (const PeepholeUse* u = static_cast<const PeepholeUseRecord*>(d->phaseData)->head; u; u = u->next) {
        mark(u->user);
      }
    }
    if (!IsThreadBitBranch(inst) || !inst->block || !inst->block->region) continue;
    CFRegion* r = inst->block->region;
    if (r->IsSEME()) {
      // The enclosing loop; without one, the whole function.
      while (r->parent && !r->IsWhileLoop() && !r->IsFunction()) r = r->parent;
    }
    auto it = regions.find(r);
    if (it == regions.end() || it->second.marked) continue;
    stack.assign(1, r);
    while (!stack.empty()) {
      CFRegion* cur = stack.back();
      stack.pop_back();
      RegionNode& node = regions[cur];
      if (node.marked) continue;
      node.marked = true;
      for (SCBlock* block : node.blocks) {
        for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) mark(i);
      }
      for (CFRegion* child : node.children) stack.push_back(child);
    }
  }

  for (DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* inst = static_cast<SCBlock*>(b)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (!isVarying(inst)) inst->flags |= kSCInstUniform;
    }
  }

  // Uniform vector phis become scalar while a block's sizes stay within half
  // the scalar registers (bytes against a register count, as the budget reads).
  const uint32_t limit = compiler->scTargetInfo ? compiler->scTargetInfo->GetScalarRegisterLimit() / 2 : 0;
  for (DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    uint32_t sum = 0;
    for (SCInst* inst = static_cast<SCBlock*>(b)->FirstInst(); inst && inst->opcode == SCOpcode::phi;
         inst = SCBlock::Next(inst)) {
      SCOperand* d = inst->GetDstOperand(0);
      if (isVarying(inst) || !d || d->kind != SCOperandKind::VirtualVector) continue;
      sum += d->size;
      if (sum > limit) break;
      d->kind = SCOperandKind::VirtualScalar;
      d->number = NewVirtualRegister(SCOperandKind::VirtualScalar);
    }
  }
}

void PeepholeOptimizer::RepairPhis() {
  for (DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    auto* block = static_cast<SCBlock*>(b);
    SCInst* next = nullptr;
    for (SCInst* phi = block->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = next) {
      next = SCBlock::Next(phi);
      SCOperand* d = phi->GetDstOperand(0);
      if (!d || d->kind != SCOperandKind::VirtualScalar) continue;
      uint32_t nv = 0;
      for (uint32_t i = 0; i < phi->SrcCount(); ++i) {
        if (SCOperand::IsKind1Or7(phi->GetSrcOperand(i))) ++nv;
      }
      if (nv == 0) continue;
      if (HasScalarUser(phi) && nv < phi->SrcCount()) {
        KeepPhiScalar(phi);
      } else {
        MakePhiVector(phi);
      }
    }
  }
}

void PeepholeOptimizer::KeepPhiScalar(SCInst* phi) {
  SCBlock* block = phi->block;
  FuncRegion* function = SCBlockIsFunctionEntry(block) ? SCBlockEnclosingFunction(block) : nullptr;
  auto predecessor = [&](uint32_t i) -> SCBlock* {
    if (function) {
      return i < function->callSites.size ? reinterpret_cast<SCBlock*>(function->callSites.data[i]) : nullptr;
    }
    return SCBlockPredecessor(block, static_cast<int32_t>(i));
  };
  // A source without its predecessor block cannot be read there.
  for (uint32_t i = 0; i < phi->SrcCount(); ++i) {
    if (SCOperand::IsKind1Or7(phi->GetSrcOperand(i)) && phi->GetSrcSize(i) <= 4 && !predecessor(i)) {
      MakePhiVector(phi);
      return;
    }
  }
  const SCOpcodeTable* opcodes = SCOpcodeTableOf(compiler);
  for (uint32_t i = 0; i < phi->SrcCount(); ++i) {
    if (!SCOperand::IsKind1Or7(phi->GetSrcOperand(i)) || phi->GetSrcSize(i) > 4) continue;
    SCInst* read = opcodes->NewInst(compiler, SCOpcode::v_readfirstlane_b32);
    read->SetDstRegAutoSize(compiler, 0, SCOperandKind::VirtualScalar,
                            NewVirtualRegister(SCOperandKind::VirtualScalar));
    read->CopySrcFrom(0, phi, i, compiler);
    read->flags |= kSCInstUniform;
    NewUseRecord(read->GetDstOperand(0));
    RemoveUse(phi, i);
    AddUse(read, 0, read->GetSrcOperand(0));
    phi->SetSrcOperand(i, read->GetDstOperand(0), compiler);
    phi->SetSrcOffset(i, 0);
    phi->SetSrcSize(i, read->GetDstOperand(0)->size);
    AddUse(phi, i, read->GetDstOperand(0));
    SCBlockInsertBeforeControlFlow(predecessor(i), read);
  }
}

void PeepholeOptimizer::MakePhiVector(SCInst* phi) {
  SCOperand* d = phi->GetDstOperand(0);
  d->kind = SCOperandKind::VirtualVector;
  d->number = NewVirtualRegister(SCOperandKind::VirtualVector);
  auto* uses = static_cast<PeepholeUseRecord*>(d->phaseData);
  if (!uses) return;
  const SCOpcodeTable* opcodes = SCOpcodeTableOf(compiler);
  SCBlock* block = phi->block;
  // One read per dword of the phi's value, made on first need.
  SCInst* reads[8] = {};
  auto readOf = [&](uint32_t dword) {
    if (!reads[dword]) {
      SCInst* r = opcodes->NewInst(compiler, SCOpcode::v_readfirstlane_b32);
      r->SetDstRegAutoSize(compiler, 0, SCOperandKind::VirtualScalar,
                           NewVirtualRegister(SCOperandKind::VirtualScalar));
      r->SetSrcOperandPart(0, d, static_cast<uint16_t>(dword * 4), 4, compiler);
      r->flags |= kSCInstUniform;
      NewUseRecord(r->GetDstOperand(0));
      AddUse(r, 0, d);
      SCBlockInsertAfterPhis(block, r);
      reads[dword] = r;
    }
    return reads[dword];
  };
  for (PeepholeUse* u = uses->tail; u;) {
    PeepholeUse* prev = u->prev;
    SCInst* user = u->user;
    const uint32_t p = u->src;
    if (!user->IsScalar() || user->opcode == SCOpcode::v_readfirstlane_b32) {
      u = prev;
      continue;
    }
    const uint32_t offset = user->GetSrcOffset(p);
    const uint32_t size = user->GetSrcSize(p) ? user->GetSrcSize(p) : 4;
    const uint32_t first = offset / 4;
    const uint32_t last = (offset + size - 1) / 4;
    RemoveUse(user, p);
    if (last >= 8 || last > first + 1) {
      // Wider than two dwords: leave the read on the vector value.
      AddUse(user, p, d);
    } else if (first == last) {
      SCInst* r = readOf(first);
      user->SetSrcOperandPart(p, r->GetDstOperand(0), static_cast<uint16_t>(offset % 4),
                              static_cast<uint16_t>(size), compiler);
      AddUse(user, p, r->GetDstOperand(0));
    } else {
      SCInst* lo = readOf(first);
      SCInst* hi = readOf(last);
      SCInst* join = opcodes->NewInst(compiler, SCOpcode::merge);
      join->SetDstReg(compiler, 0, SCOperandKind::VirtualScalar, NewVirtualRegister(SCOperandKind::VirtualScalar),
                      8);
      join->SetSrcOperand(0, lo->GetDstOperand(0), compiler);
      join->SetSrcOperand(1, hi->GetDstOperand(0), compiler);
      join->flags |= kSCInstUniform;
      NewUseRecord(join->GetDstOperand(0));
      AddUse(join, 0, lo->GetDstOperand(0));
      AddUse(join, 1, hi->GetDstOperand(0));
      // After whichever read stands later.
      SCInst* at = SCBlockFirstNonPhi(block);
      bool seenOne = false;
      for (; at; at = SCBlock::Next(at)) {
        if (at == lo || at == hi) {
          if (seenOne) break;
          seenOne = true;
        }
      }
      SCBlockInsertAfter(block, at ? at : hi, join);
      user->SetSrcOperandPart(p, join->GetDstOperand(0), 0, static_cast<uint16_t>(size), compiler);
      AddUse(user, p, join->GetDstOperand(0));
    }
    u = prev;
  }
}

}  // namespace orv::sc
