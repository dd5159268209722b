// The allocator's run, its greedy colouring and the rewrite to physical
// registers.
#include <algorithm>
#include <functional>

#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/regalloc/sc_register_allocator.h"

namespace orv::sc {

namespace {

constexpr SCOpcode kPreferringMoves[] = {SCOpcode::s_mov_b32, SCOpcode::s_mov_b64, SCOpcode::v_mov_b32,
                                         SCOpcode::v_mov_b64};

bool IsPreferringMove(SCOpcode o) { return std::find(std::begin(kPreferringMoves), std::end(kPreferringMoves), o) != std::end(kPreferringMoves); }

SCOperandKind VirtualKind(int32_t c) { return c == 0 ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector; }
SCOperandKind PhysicalKind(int32_t c) { return c == 0 ? SCOperandKind::Sgpr : SCOperandKind::Vgpr; }

}  // namespace

SCRegisterAllocator::SCRegisterAllocator(Compiler* compiler, SCCFG* cfg) : compiler_(compiler), cfg_(cfg) {}

SCRegisterAllocator::~SCRegisterAllocator() {
  // Records die with the allocator: no instruction or block keeps pointing
  // at them.
  if (!cfg_) return;
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    b->phaseData = nullptr;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) inst->phaseData = nullptr;
  }
  for (SCInst* inst : removed_) inst->phaseData = nullptr;
}

void SCRegisterAllocator::Run() {
  Setup();
  Prepare();
  for (int32_t c = 0; c < kSCRegClassCount; ++c) Number(c);
  for (int32_t c = 0; c < kSCRegClassCount; ++c) {
    // Scalar spilling made vector values (the lane-holding registers).
    if (c == 1 && spilled_[0]) Renumber(1);
    table_[c].assign(static_cast<size_t>(next_[c]), -1);
    ComputeLiveness(c);
    ScanLastUses(c);
    bool coloured = Colour(c);
    if (!coloured && c == 0 && compiler_->IsOption(Option::RematerializeLargeLoads)) {
      RematerialiseLargeLoads();
      coloured = Colour(c);
    }
    if (!coloured) {
      if (!compiler_->IsOption(Option::RegisterSpilling)) compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
      SpillClass(c);
    }
    coloured_[c] = true;
    // Lane-packed entries are not colours of the graph: a vector class
    // holding scalar spill lanes keeps its assignment.
    const bool lanes = c == 1 && spilled_[0];
    // Call linkage placed registers outside the colouring: kept as linked.
    if (compiler_->IsOption(Option::CopyRecolouring) && next_[c] < kSCRecolourLimit && !lanes && !hasCalls_) {
      RecolourCopies(c);
    }
  }
  if (compiler_->IsOption(Option::RegisterSpilling) && !spilled_[1]) RemoveScratchInputs();
  for (int32_t c = 0; c < kSCRegClassCount; ++c) Rewrite(c);
  ReservePixelPair();
  ReserveScratchInputs();
  ExpandMergesAndCopies();
  FinalSweep();
}

bool SCRegisterAllocator::Colour(int32_t c) {
  const uint32_t classFlag = c == 0 ? kSCRAHasScalar : kSCRAHasVector;
  const int32_t limit = budget_[c] - reserved_[c];
  const SCOperandKind virtualKind = VirtualKind(c);
  std::vector<int32_t>& table = table_[c];
  used_[c].ClearAll();
  colourEpoch_ = ++cfg_->visitEpoch;
  SCRABits inUse;
  inUse.Resize(used_[c].Size());
  auto regOf = [&](int32_t v) { return v >= 0 && v < static_cast<int32_t>(table.size()) ? table[static_cast<size_t>(v)] : -1; };
  // Each global dword's value: its first dword, size and alignment.
  struct ValueShape {
    int32_t base = 0, dwords = 0, alignment = 0;
    bool lane = false;  // a scalar spill lane
    const SCInst* def = nullptr;
  };
  // Vector registers holding scalar spill lanes, in the order they were
  // opened, with the lanes in use; the lowest free lane is handed out.
  std::vector<std::pair<int32_t, uint64_t>> laneRegs;
  auto laneEntry = [&](int32_t reg) -> uint64_t* {
    for (auto& [r, used] : laneRegs) {
      if (r == reg) return &used;
    }
    return nullptr;
  };
  auto holdLane = [&](int32_t entry) {
    const int32_t reg = entry & 0xFFFF, lane = (entry >> 16) - 1;
    uint64_t* used = laneEntry(reg);
    if (!used) {
      laneRegs.emplace_back(reg, 0);
      used = &laneRegs.back().second;
    }
    *used |= 1ull << lane;
  };
  auto releaseLane = [&](int32_t entry, SCRABits* inUse) {
    const int32_t reg = entry & 0xFFFF, lane = (entry >> 16) - 1;
    uint64_t* used = laneEntry(reg);
    if (!used) return;
    *used &= ~(1ull << lane);
    if (*used) return;
    inUse->Clear(reg);
    laneRegs.erase(std::find_if(laneRegs.begin(), laneRegs.end(), [&](const auto& e) { return e.first == reg; }));
  };
  // A lane write lands whatever EXEC is: never on the register of a value
  // some lane still holds across it.
  SCRABits avoid;
  avoid.Resize(used_[c].Size());
  auto avoidAtLaneWrite = [&](const SCInst* write) {
    avoid.ClearAll();
    for (const int32_t v : Rec(write)->liveAcross) {
      const int32_t r = regOf(v);
      if (r >= 0 && !(r >> 16)) avoid.Set(r);
    }
  };
  // The same seen from a value placed after the lane writes it crosses.
  auto avoidLaneWrites = [&](int32_t base, int32_t dwords, SCRABits* bits) {
    for (int32_t k = 0; k < dwords && base + k < static_cast<int32_t>(laneWritesAcross_.size()); ++k) {
      for (const int32_t lane : laneWritesAcross_[static_cast<size_t>(base + k)]) {
        if (regOf(lane) >= 0) bits->Set(regOf(lane) & 0xFFFF);
      }
    }
  };
  // A lane for a new spill value: the lowest free lane of the first lane
  // register with one, else lane 0 of a fresh register; -1 when none.
  // Registers in `avoid` are not taken.
  auto takeLane = [&](const SCRABits& busy, int32_t limit) -> int32_t {
    for (const auto& [reg, used] : laneRegs) {
      if (~used && !avoid.Test(reg)) return reg | (__builtin_ctzll(~used) + 1) << 16;
    }
    SCRABits free = busy;
    free.Or(avoid);
    const int32_t reg = free.FindFreeRun(1, 0, limit);
    return reg < 0 ? -1 : reg | 1 << 16;
  };
  if (hasCalls_) {
    for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
      Rec(static_cast<SCBlock*>(n))->usedInside.regs[c].ClearAll();
    }
  }
  std::vector<ValueShape> valueOf(static_cast<size_t>(globals_[c]));
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    for (SCInst* inst = static_cast<SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (!Allocated(inst)) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!d || d->kind != virtualKind || d->number < 0) continue;
        const ValueShape shape{d->number, static_cast<int32_t>(Dwords(d->size)),
                               static_cast<int32_t>(Rec(inst)->dstWord[i] & kSCRAAlignMask),
                               c == 1 && inst->opcode == SCOpcode::v_writelane_b32, inst};
        for (int32_t k = 0; k < shape.dwords && d->number + k < globals_[c]; ++k) valueOf[static_cast<size_t>(d->number + k)] = shape;
      }
    }
  }
  for (auto it = order_[c].rbegin(); it != order_[c].rend(); ++it) {
    SCBlock* b = *it;
    b->visitMark = colourEpoch_;
    inUse.ClearAll();
    laneRegs.clear();
    bool placed = true;
    // Lane registers first: a value placed before its definition below must
    // not take one.
    Rec(b)->liveIn.ForEach([&](int32_t v) {
      const int32_t r = regOf(v);
      if (r >= 0 && (r >> 16)) {
        holdLane(r);
        inUse.Set(r & 0xFFFF);
      }
    });
    Rec(b)->liveIn.ForEach([&](int32_t v) {
      if (regOf(v) < 0 && v < static_cast<int32_t>(valueOf.size()) && valueOf[static_cast<size_t>(v)].dwords > 0) {
        // Live here before its definition was reached (a value read on a
        // path where it may be undefined, as one set in a loop and read
        // past the loop's exit): its register is chosen now and kept.
        const ValueShape& shape = valueOf[static_cast<size_t>(v)];
        if (shape.lane) {
          avoidAtLaneWrite(shape.def);
          const int32_t entry = takeLane(inUse, limit);
          if (entry < 0) {
            placed = false;
            return;
          }
          table[static_cast<size_t>(shape.base)] = entry;
          holdLane(entry);
        }
        SCRABits taken = inUse;
        if (!shape.lane) avoidLaneWrites(shape.base, shape.dwords, &taken);
        const int32_t r = shape.lane ? regOf(v) & 0xFFFF : taken.FindFreeRun(shape.dwords, shape.alignment, limit);
        if (r < 0) {
          placed = false;
          return;
        }
        for (int32_t k = 0; k < shape.dwords && !shape.lane; ++k) {
          table[static_cast<size_t>(shape.base + k)] = r + k;
          inUse.Set(r + k);
        }
        inUse.Set(r);
      }
      const int32_t r = regOf(v);
      if (r < 0) return;
      inUse.Set(r & 0xFFFF);
      used_[c].Set(r & 0xFFFF);
    });
    if (!placed) return false;
    // A subroutine's blocks add what they hold to its registers.
    SCRABits* fnUsed = Rec(b)->functionEntry ? &Rec(Rec(b)->functionEntry)->usedInside.regs[c] : nullptr;
    if (fnUsed) fnUsed->Or(inUse);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      SCRegisterAllocatorPhaseData* rec = Rec(inst);
      if (inst->opcode == SCOpcode::call) {
        // A call no subroutine answers cannot be linked.
        if (!Rec(b)->callee) return false;
        Rec(b)->inUseAtCall.regs[c] = inUse;
      }
      if (!(rec->flags & classFlag) || (rec->flags & (kSCRACallSaveRestore | kSCRACallReturnMerge))) continue;
      int32_t firstSource = -1;
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const int32_t reg = SourceRegister(inst, i, c, false);
        if (reg < 0) continue;
        if (firstSource < 0) firstSource = regOf(reg) < 0 ? -1 : (regOf(reg) & 0xFFFF);
        for (int32_t k = 0; k < static_cast<int32_t>(SourceDwords(inst, i)); ++k) {
          if (!(rec->srcLastUse[i] >> k & 1) || regOf(reg + k) < 0) continue;
          // A spill lane frees its lane; the register once no lane is left.
          if (regOf(reg + k) >> 16) {
            releaseLane(regOf(reg + k), &inUse);
          } else {
            inUse.Clear(regOf(reg + k) & 0xFFFF);
          }
        }
      }
      if (rec->flags & kSCRANotAllocated) {
        continue;
      }
      const bool hints = hints_ && !spilled_[c];
      bool preferring = false;
      if (hints && IsPreferringMove(inst->opcode)) preferring = true;
      if (hints && inst->opcode == SCOpcode::merge) {
        for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
          const SCOperand* s = inst->GetSrcOperand(i);
          if (s && s->kind == PhysicalKind(c)) preferring = true;
        }
      }
      SCRABits busy = inUse;
      if (inst->opcode == SCOpcode::phi) AddEdgeCopyConflicts(b, c, &busy);
      for (const SCRALateSource& late : kSCRALateSources) {
        if (late.opcode != inst->opcode || late.source >= inst->SrcCount()) continue;
        const int32_t reg = SourceRegister(inst, late.source, c, false);
        for (int32_t k = 0; reg >= 0 && k < static_cast<int32_t>(SourceDwords(inst, late.source)); ++k) {
          if (regOf(reg + k) >= 0 && !(regOf(reg + k) >> 16)) busy.Set(regOf(reg + k) & 0xFFFF);
        }
      }
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        SCOperand* d = inst->GetDstOperand(i);
        if (!d || ClassOfKind(d->kind) != c) continue;
        if (d->kind == PhysicalKind(c)) {
          // A fixed register written here stays taken.
          if (!PhysicalInFile(d)) continue;
          for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
            inUse.Set(d->number + k);
            busy.Set(d->number + k);
            used_[c].Set(d->number + k);
          }
          continue;
        }
        if (d->kind != virtualKind) continue;
        const uint32_t word = rec->dstWord[i];
        const int32_t n = static_cast<int32_t>(Dwords(d->size));
        const int32_t alignment = static_cast<int32_t>(word & kSCRAAlignMask);
        auto sourceReg = [&](uint32_t field) {
          const int32_t reg = field > 0 && field - 1 < inst->SrcCount() ? SourceRegister(inst, field - 1, c, false) : -1;
          const int32_t r = reg < 0 ? -1 : regOf(reg);
          return r < 0 ? -1 : (r & 0xFFFF);
        };
        int32_t preferred = preferring ? firstSource : -1;
        const uint32_t preferredField = word >> kSCRAPreferredShift & kSCRAFieldMask;
        if (hints && preferredField > 0) preferred = sourceReg(preferredField);
        const uint32_t tiedField = word >> kSCRATiedShift & kSCRAFieldMask;
        int32_t reg = tiedField > 0 ? sourceReg(tiedField) : -1;
        // A large scratch offset lives in the reserved last register.
        if (rec->flags & kSCRAScratchOffsetMove) reg = budget_[c] - 1;
        const bool lane = c == 1 && inst->opcode == SCOpcode::v_writelane_b32 && spilled_[0];
        if (lane) {
          // Its lane was held since the value was found live before this
          // definition, or it takes one now.
          int32_t entry = regOf(d->number);
          if (entry < 0) {
            avoidAtLaneWrite(inst);
            entry = takeLane(busy, limit);
            if (entry < 0) return false;
            holdLane(entry);
            table[static_cast<size_t>(d->number)] = entry;
          } else {
            // Placed in a block coloured earlier: its lane is taken here
            // too, or a later lane write of this block gets it again.
            holdLane(entry);
          }
          used_[c].Set(entry & 0xFFFF);
          inUse.Set(entry & 0xFFFF);
          busy.Set(entry & 0xFFFF);
          continue;
        }
        SCRABits* taken = &busy;
        SCRABits crossing;
        if (d->number < static_cast<int32_t>(laneWritesAcross_.size()) && c == 1) {
          bool crosses = false;
          for (int32_t k = 0; k < n && d->number + k < static_cast<int32_t>(laneWritesAcross_.size()); ++k) {
            crosses |= !laneWritesAcross_[static_cast<size_t>(d->number + k)].empty();
          }
          if (crosses) {
            crossing = busy;
            avoidLaneWrites(d->number, n, &crossing);
            taken = &crossing;
            // A register fixed for it may not sit under such a lane write.
            for (int32_t k = 0; reg >= 0 && k < n; ++k) {
              if (crossing.Test(reg + k) && !busy.Test(reg + k)) return false;
            }
          }
        }
        if (regOf(d->number) >= 0) {
          // Chosen where the value was live before this definition.
          reg = regOf(d->number) & 0xFFFF;
          for (int32_t k = 0; k < n; ++k) {
            if (taken->Test(reg + k)) return false;
          }
        }
        if (reg < 0 && preferred >= 0 && preferred + n <= limit && (alignment == 0 || preferred % alignment == 0)) {
          bool free = true;
          for (int32_t k = 0; k < n && free; ++k) free = !taken->Test(preferred + k);
          if (free) reg = preferred;
        }
        if (reg < 0) reg = taken->FindFreeRun(n, alignment, limit);
        if (reg < 0) return false;
        for (int32_t k = 0; k < n; ++k) {
          used_[c].Set(reg + k);
          inUse.Set(reg + k);
          busy.Set(reg + k);
          if (d->number + k < static_cast<int32_t>(table.size())) table[static_cast<size_t>(d->number + k)] = reg + k;
        }
      }
      if (fnUsed) fnUsed->Or(inUse);
      // Dwords nobody reads are free again for the next instruction.
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!d || ClassOfKind(d->kind) != c || !rec->dstDead[i]) continue;
        for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
          const int32_t r = d->kind == virtualKind ? regOf(d->number + k) : d->number + k;
          if (!(rec->dstDead[i] >> k & 1) || r < 0) continue;
          if (r >> 16) {
            releaseLane(r, &inUse);
          } else {
            inUse.Clear(r & 0xFFFF);
          }
        }
      }
    }
  }
  if (!PhiCopiesFit(c)) return false;
  if (hasCalls_ && !LinkCalls(c)) return false;
  if (c == 0 && !liveMaskInsts_.empty()) {
    livePair_ = used_[0].FindFreeRun(2, 2, budget_[0]);
    if (livePair_ < 0) return false;
    used_[0].Set(livePair_);
    used_[0].Set(livePair_ + 1);
  }
  return true;
}

// Phi copies run at the end of a predecessor, on every path out of it: on
// a predecessor with other successors they must not write a register that
// holds a value those successors (or the closing branch) still read.
bool SCRegisterAllocator::SharesEdgeWithOthers(const SCBlock* p, int32_t c) const {
  return p->SuccCount() + (c == 0 ? p->waveSuccs.size : 0) > 1;
}

void SCRegisterAllocator::ForEachEdgeRegister(SCBlock* p, int32_t c, const std::function<void(int32_t)>& f) const {
  const std::vector<int32_t>& table = table_[c];
  Rec(p)->liveOut.ForEach([&](int32_t v) {
    if (v < static_cast<int32_t>(table.size()) && table[static_cast<size_t>(v)] >= 0) f(table[static_cast<size_t>(v)] & 0xFFFF);
  });
  if (SCInst* closing = ClosingControlFlow(p)) {
    for (uint32_t i = 0; i < closing->SrcCount(); ++i) {
      const int32_t reg = SourceRegister(closing, i, c, false);
      for (int32_t k = 0; reg >= 0 && k < static_cast<int32_t>(SourceDwords(closing, i)); ++k) {
        if (reg + k < static_cast<int32_t>(table.size()) && table[static_cast<size_t>(reg + k)] >= 0) {
          f(table[static_cast<size_t>(reg + k)] & 0xFFFF);
        }
      }
    }
  }
}

void SCRegisterAllocator::AddEdgeCopyConflicts(SCBlock* b, int32_t c, SCRABits* busy) const {
  for (uint32_t k = 0; k < b->PredCount(); ++k) {
    SCBlock* p = SCBlockPredecessor(b, static_cast<int32_t>(k));
    if (!p || p->visitMark != colourEpoch_ || !SharesEdgeWithOthers(p, c)) continue;
    ForEachEdgeRegister(p, c, [&](int32_t r) { busy->Set(r); });
  }
}

// The same rule checked once all blocks have registers (a predecessor
// coloured after the phi, as a loop's latch, could not be avoided).
bool SCRegisterAllocator::PhiCopiesFit(int32_t c) const {
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (uint32_t k = 0; k < b->PredCount(); ++k) {
      SCBlock* p = SCBlockPredecessor(b, static_cast<int32_t>(k));
      if (!p || !SharesEdgeWithOthers(p, c)) continue;
      SCRABits taken;
      taken.Resize(used_[c].Size());
      ForEachEdgeRegister(p, c, [&](int32_t r) { taken.Set(r); });
      for (SCInst* phi = b->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
        const SCOperand* d = phi->GetDstOperand(0);
        if (!d || ClassOfKind(d->kind) != c || !Allocated(phi)) continue;
        for (int32_t w = 0; w < static_cast<int32_t>(Dwords(d->size)); ++w) {
          const int32_t v = d->number + w;
          const int32_t r = v < static_cast<int32_t>(table_[c].size()) ? table_[c][static_cast<size_t>(v)] : -1;
          if (r >= 0 && taken.Test(r & 0xFFFF) && !(Rec(phi)->dstDead[0] >> w & 1)) return false;
        }
      }
    }
  }
  return true;
}

void SCRegisterAllocator::Rewrite(int32_t c) {
  const SCOperandKind virtualKind = VirtualKind(c);
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (!Allocated(inst) || (inst->flags & kSCInstRemoved)) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        SCOperand* d = inst->GetDstOperand(i);
        if (!d || d->kind != virtualKind) continue;
        const int32_t v = d->number;
        const int32_t r = v >= 0 && v < static_cast<int32_t>(table_[c].size()) ? table_[c][static_cast<size_t>(v)] : -1;
        // Every allocated value was placed by the walk over all blocks.
        if (r < 0) compiler_->Fail(kStatusInternal, static_cast<uint32_t>(v));
        d->kind = PhysicalKind(c);
        d->number = r & 0xFFFF;
        if (r >> 16) inst->SetSrcImmed(1, static_cast<uint32_t>((r >> 16) - 1), compiler_);
      }
    }
  }
  // A lane read names the lane its value was written to.
  if (c != 1) return;
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    for (SCInst* inst = static_cast<SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      const SCOperand* s = inst->opcode == SCOpcode::v_readlane_b32 ? inst->GetSrcOperand(0) : nullptr;
      const SCInst* write = s ? s->definer : nullptr;
      if (!write || write->opcode != SCOpcode::v_writelane_b32 || write->SrcCount() < 2) continue;
      const SCOperand* lane = write->GetSrcOperand(1);
      if (lane && lane->kind == SCOperandKind::Immediate) inst->SetSrcImmed(1, lane->valueLow, compiler_);
    }
  }
}

void SCRegisterAllocator::ReservePixelPair() {
  if (livePair_ < 0) return;
  for (SCInst* inst : liveMaskInsts_) {
    SCOperand* d = inst->GetDstOperand(0);
    if (!d || d->kind != SCOperandKind::LiveMask) continue;
    d->kind = SCOperandKind::Sgpr;
    d->number = livePair_;
  }
}

void SCRunRegisterAllocation(Compiler* compiler, SCCFG* cfg, SCAllocationSummary* summary) {
  *summary = SCAllocationSummary{};
  if (!cfg) return;
  SCRegisterAllocator allocator(compiler, cfg);
  allocator.Run();
  summary->vectorSpilled = allocator.ClassSpilled(SCRegClass::kVector);
  summary->readsScratchInputs = allocator.ProgramReadsScratchInputs();
  summary->spillArray = allocator.SpillArray();
  for (int32_t c = 0; c < kSCRegClassCount; ++c) {
    allocator.RegistersUsed(static_cast<SCRegClass>(c)).ForEach([&](int32_t r) { summary->highestUsed[c] = r; });
  }
}

void SCRunRegisterAllocation(Compiler* compiler, SCCFG* cfg, bool* vectorSpilled) {
  SCAllocationSummary summary;
  SCRunRegisterAllocation(compiler, cfg, &summary);
  if (vectorSpilled) *vectorSpilled = summary.vectorSpilled;
}

}  // namespace orv::sc
