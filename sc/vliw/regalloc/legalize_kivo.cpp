// Repairs after spill code or gathering copies were inserted into scheduled
// groups (Kivo family): clauses cut again where they grew too long or where a
// fetch run is too long, LDS-queue values that a new clause start would
// strand read through copies made before it, and values in clause-local or
// previous-result registers that a reader can no longer find there moved to
// general registers.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

bool Has(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }

IRInst* Prev(IRInst* inst) {
  Block* b = inst->block;
  if (!b || !inst->previous || inst->previous == b->entryMarker || inst->previous == &b->instructions.head)
    return nullptr;
  return static_cast<IRInst*>(inst->previous);
}

constexpr uint32_t kKindConstCacheBase = 75;  // CK
// An ALU clause holds 128 slots; a few stay free for what the assembler adds.
constexpr int32_t kAluClauseSlots = 128;
constexpr int32_t kAluClauseReserve = 5;
constexpr uint32_t kModPreviousResult = 0x04;
constexpr uint32_t kModQueuePop = 0x08;
constexpr uint32_t kSecondReadsPrevious = 32 + 4;
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kFlagGrouped = 2;
constexpr uint32_t kFlagKeptMove = 28;
constexpr uint32_t kFlagCoalesceFirst = 30;
constexpr uint32_t kSecondAllocationInserted = 32 + 0;
constexpr int32_t kStatusOutOfRegisters = 3;
// Register-assignment modes: 1 records moves into caller lists, 2 reads nodes
// through the CFG's union-find table.
constexpr int32_t kAssignmentRecorded = 1;
constexpr int32_t kAssignmentUnionFind = 2;

// Groups led by a block marker, an input or constant load, a declaration or
// an undefined value are outside the clause accounting; constant-cache bases
// count.
bool IsCounted(const IRInst* first) {
  if (Has(first, OpProp::IsEntry) || Has(first, OpProp::IsExit)) return false;
  const bool plain = !Has(first, OpProp::IsLoadConst) && !Has(first, OpProp::IsLoadInterp) &&
                     !Has(first, OpProp::IsLoad) && !Has(first, OpProp::IsMemInit) && !Has(first, OpProp::IsUndefined);
  return plain || ResultKind(first) == kKindConstCacheBase;
}

bool IsFetchType(const IRInst* inst) { return Has(inst, OpProp::IsMemoryAccess) || inst->Opcode() == IrOp::IrCbLoad; }

bool SkipsBlock(const Block* b) { return b->IsIfHeader() || b->IsLoopHeader(); }

// The first linked member of the group starting at first, null when none.
IRInst* FirstLinked(IRInst* first) {
  for (IRInst* m = first; m; m = m->block->NextInst(m)) {
    if (m->TestFlag(0)) return m;
    if (!m->TestFlag(kFlagGrouped)) break;
  }
  return nullptr;
}

// Slots of the group with one more per member that reads a previous result
// once the group is marked as reading them.
int32_t SlotsCountingPreviousReads(IRInst* first, Compiler* c) {
  int32_t slots = vliw::GroupSlotCount(first, c);
  bool marked = false;
  for (IRInst* m = first; m; m = m->block->NextInst(m)) {
    marked |= m->TestFlag(0) && m->TestFlag(kSecondReadsPrevious);
    if (!m->TestFlag(kFlagGrouped)) break;
  }
  if (!marked) return slots;
  for (IRInst* m = first; m; m = m->block->NextInst(m)) {
    if (m->TestFlag(0) && m->info && m->info->Has(OpProp::IsAlu))
      for (int32_t i = 1; i <= m->sourceCount; ++i)
        if (const IROperand* op = m->GetOperand(static_cast<uint32_t>(i)); op && (op->modifiers & kModPreviousResult)) {
          ++slots;
          break;
        }
    if (!m->TestFlag(kFlagGrouped)) break;
  }
  return slots;
}

// Sweep 1: fetch runs no longer than the chip's fetch-clause limit, ALU
// clauses within their slots, every ALU group after a fetch group starting
// a clause.
void ReformClauses(CFG* cfg, Compiler* c) {
  HwLimits* chip = c->chip;
  // Slot 220: 8 on Kivo, 16 on the later families.
  const int32_t fetchLimit = std::max(chip->GetClauseLimitA(), 1);
  const bool unionFind = cfg->regs.readMode == kAssignmentUnionFind;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (SkipsBlock(b)) continue;
    int32_t fetches = 0, aluSlots = 0;
    bool afterFetch = false;
    for (IRInst* first = b->FirstInst(); first;) {
      IRInst* next = NextGroup(first);
      IRInst* lead = FirstLinked(first);
      if (!lead || !IsCounted(lead)) {
        first = next;
        continue;
      }
      if (IsFetchType(lead)) {
        if (++fetches > fetchLimit) {
          MarkGroupClauseStart(first);
          fetches = 1;
        }
        if (!GroupHasClauseStart(first)) MarkGroupClauseStart(first);
        aluSlots = 0;
        afterFetch = true;
      } else {
        if (GroupHasClauseStart(first)) {
          aluSlots = 0;
        } else if (afterFetch) {
          MarkGroupClauseStart(first);
          aluSlots = 0;
        }
        const int32_t m = SlotsCountingPreviousReads(first, c);
        if (aluSlots + m + kAluClauseReserve < kAluClauseSlots) {
          aluSlots += m;
        } else {
          aluSlots = m;
          IRInst* start = first;
          if (unionFind)
            for (IRInst* p = Prev(start); p && p->TestFlag(kFlagCoalesceFirst); p = Prev(start)) start = p;
          chip->MarkPreviousGroupReads(start, c);
          MarkGroupClauseStart(start);
        }
        fetches = 0;
        afterFetch = false;
      }
      first = next;
    }
  }
}

// Values an LDS-queue read leaves in the queue (two for a double read).
int32_t QueueValues(const IRInst* inst) {
  if (Has(inst, OpProp::IsLdsRead)) return Has(inst, OpProp::IsLdsRead2) ? 2 : 1;
  if (IsSrc1Lds(inst)) return Has(inst->GetSourceInst(1), OpProp::IsLdsRelative) ? 2 : 1;
  return 0;
}

bool StartsClause(IRInst* first) {
  IRInst* lead = FirstLinked(first);
  if (!lead) return false;
  if (GroupHasAluInstruction(first) && GroupHasClauseStart(first)) return true;
  return Has(lead, OpProp::IsMemoryAccess) && lead->TestFlag(kFlagClauseStart);
}

// Sweep 2: a queue value popped before a clause start and read after it is
// read from a copy placed before the start, in the clause that pops it.
int32_t KeepQueueValuesInClause(CFG* cfg, Interference* g, Compiler* c) {
  int32_t made = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (SkipsBlock(b)) continue;
    int32_t outstanding = 0;
    // Producers with values still in the queue: the channels already read.
    std::unordered_map<IRInst*, uint32_t> pending;
    IRInst* copyAfter = nullptr;  // where the next copy for the current clause start goes
    bool chained = false;         // copyAfter is such a copy: the next one joins its group
    bool crossing = false;
    for (IRInst* first = b->FirstInst(); first;) {
      IRInst* next = NextGroup(first);
      if (StartsClause(first) && outstanding > 0) {
        crossing = true;
        copyAfter = Prev(first);
        chained = false;
      }
      for (IRInst* m = first; m && m != next; m = b->NextInst(m)) {
        if (m->TestFlag(0)) {
          for (int32_t i = 1; i <= m->NumSources(); ++i) {
            const auto k = static_cast<uint32_t>(i);
            IRInst* s = m->GetSourceInst(k);
            const auto found = s ? pending.find(s) : pending.end();
            if (found == pending.end()) continue;
            const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(k));
            if (crossing && copyAfter) {
              IrBuilder build(c);
              build.SetInsertAfter(copyAfter);
              IRInst* copy = build.Create(IrOp::IrMovFloat, {s});
              copy->SetFlag(0);
              copy->ops[0].number = g ? g->NewNode() : ++cfg->regs.registerCounter;
              copy->ops[0].kind = 0;
              // The channels read, in place.
              const uint32_t mask = SwizzleReadMask2(m->GetOperandSwizzle(k));
              copy->ops[0].swizzle = mask;
              copy->SetOperandSwizzle(1, IdentitySwizzleForMask(mask));
              IROperand* from = m->GetOperand(k);
              copy->GetOperand(1)->modifiers |= from->modifiers & kModQueuePop;
              from->modifiers &= ~kModQueuePop;
              copy->SetFlag(kFlagKeptMove);
              copy->SetFlag(kSecondAllocationInserted);
              if (chained) copyAfter->SetFlag(kFlagGrouped);
              m->SetSource(k, copy, true, c);
              copyAfter = copy;
              chained = true;
              ++made;
            }
            uint32_t& seen = found->second;
            for (uint32_t ch = 0; ch < 4; ++ch) {
              if (!ChannelNamed(read, ch) || (seen >> ch) & 1u) continue;
              seen |= 1u << ch;
              if (outstanding > 0) --outstanding;
            }
          }
          if (const int32_t values = QueueValues(m); values > 0) {
            outstanding += values;
            pending[m] = 0;
          }
        }
      }
      if (outstanding == 0) {
        crossing = false;
        pending.clear();
      }
      first = next;
    }
  }
  return made;
}

constexpr int32_t kClassClauseLocal = 2;
constexpr int32_t kClassPreviousResult = 3;
constexpr uint32_t kFlagRegisterFixed = 6;

// Sweep 4: a value in a clause-local register read in a clause that did not
// write it, or in a previous-result register read other than by the very
// next group of its clause, moves to a general register of a new node.
int32_t MoveStrandedRegisterValues(CFG* cfg, Interference* g) {
  int32_t made = 0;
  std::unordered_set<int64_t> written;  // node x 4 + channel, class 2, this clause
  std::unordered_set<const IRInst*> moved;
  auto key = [](const IRInst* d, uint32_t channel) { return int64_t{d->ops[0].number} * 4 + channel; };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (SkipsBlock(b)) continue;
    written.clear();
    for (IRInst* first = b->FirstInst(); first;) {
      IRInst* next = NextGroup(first);
      const bool clauseStart = GroupHasClauseStart(first);
      if (clauseStart) written.clear();
      for (IRInst* m = first; m && m != next; m = b->NextInst(m)) {
        if (m->TestFlag(0))
          for (int32_t i = 1; i <= m->sourceCount; ++i) {
            const auto k = static_cast<uint32_t>(i);
            IRInst* s = m->GetSourceInst(k);
            if (!s) continue;
            const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(k));
            for (uint32_t ch = 0; ch < 4; ++ch) {
              if (!ChannelNamed(read, ch)) continue;
              uint32_t at = 0;
              IRInst* a = FindChannelDef(s, ch, &at);
              if (!a || !HasPlainRegisterResult(a) || moved.count(a)) continue;
              const int32_t cls = cfg->RegisterClassOf(a);
              bool stranded = false;
              if (cls == kClassClauseLocal) {
                stranded = !written.count(key(a, at));
              } else if (cls == kClassPreviousResult) {
                stranded = a->block != b || NextGroup(GroupLast(a)) != first || clauseStart;
              }
              if (!stranded) continue;
              moved.insert(a);
              a->ops[0].number = g ? g->NewNode() : ++cfg->regs.registerCounter;
              a->ClearFlag(kFlagRegisterFixed);
              ++made;
            }
          }
      }
      for (IRInst* m = first; m && m != next; m = b->NextInst(m)) {
        if (m->TestFlag(0) && HasPlainRegisterResult(m) && cfg->RegisterClassOf(m) == kClassClauseLocal)
          for (uint32_t ch = 0; ch < 4; ++ch)
            if (m->GetWriteMaskByte(ch) == 0) written.insert(key(m, ch));
      }
      first = next;
    }
  }
  return made;
}

}  // namespace

int32_t LegalizeAfterSpillKivo(CFG* cfg, Interference* g, Compiler* c) {
  // Mode 1 writes its moves into lists no caller passes.
  if (cfg->regs.readMode == kAssignmentRecorded) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  cfg->flags[1] |= 0x2;
  ReformClauses(cfg, c);
  int32_t made = KeepQueueValuesInClause(cfg, g, c);
  made += MoveStrandedRegisterValues(cfg, g);
  return made;
}

}  // namespace orv::sc
