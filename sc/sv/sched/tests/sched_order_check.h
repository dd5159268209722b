// An order check that recomputes a block's dependences from the operands
// alone (not from the scheduler's graph), and the program check after it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_validate.h"

namespace orv::sc::testing {

// Takes snapshots of instruction order and later checks a scheduled program against them.
// ProgramOrder records each block through BlockOrder before scheduling; ProgramRespects takes a
// second snapshot and hands each pair to OrderRespects, which compares positions with the pairs
// that RequiredOrder derives. Snapshots hold pointers, so the instructions must outlive them, and
// only the sequence is frozen: operands and the terminator are read when the check runs.
inline std::vector<SCInst*> BlockOrder(const SCBlock* b) {
  std::vector<SCInst*> out;
  for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) out.push_back(i);
  return out;
}

inline std::map<const SCBlock*, std::vector<SCInst*>> ProgramOrder(const SCCFG* cfg) {
  std::map<const SCBlock*, std::vector<SCInst*>> out;
  // The list is circular with a sentinel, so the walk ends at End() and not at null.
  for (const DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next)
    out[static_cast<const SCBlock*>(n)] = BlockOrder(static_cast<const SCBlock*>(n));
  return out;
}

// Pairs (a, b) of positions in `before` whose order must hold: a value read
// after its definition, accesses of one physical register, EXEC, VCC, SCC,
// memory state or live mask with a write among them, the EXEC writers
// before vector instructions, leading phis first, the terminator last.
inline std::vector<std::pair<SCInst*, SCInst*>> RequiredOrder(const std::vector<SCInst*>& before,
                                                              const SCBlock* block) {
  struct Access {
    SCInst* inst;
    bool write;
  };
  // Keyed by kind and register number. Accesses are appended in block order, which the pairing at
  // the end relies on.
  std::map<std::pair<int32_t, int32_t>, std::vector<Access>> regs;
  auto touch = [&](SCInst* i, const SCOperand* r, uint16_t bytes, uint16_t offset, bool write, bool part) {
    if (!r) return;
    const auto k = r->kind;
    const bool file = k == SCOperandKind::Vgpr || k == SCOperandKind::Sgpr;
    // State without numbered parts shares one key per kind. The memory kinds are tested as a
    // range, so they must stay contiguous in the enum.
    const bool single = k == SCOperandKind::Exec || k == SCOperandKind::Vcc || k == SCOperandKind::Scc ||
                        k == SCOperandKind::LiveMask ||
                        (k >= SCOperandKind::MemLds && k <= SCOperandKind::MemWaveSync);
    // Virtual registers end here; their order comes from the definer instead.
    if (!file && !single) return;
    if (single) {
      regs[{static_cast<int32_t>(k), 0}].push_back({i, write});
      return;
    }
    // Registers are tracked by dword. A 4-byte part at offset 4 of an 8-byte value in register 10
    // touches only 11, while the whole value touches 10 and 11. A size of zero still counts as one
    // dword.
    const int32_t first = r->number + (part ? offset / 4 : 0);
    for (int32_t d = 0; d < std::max(1, (bytes + 3) / 4); ++d)
      regs[{static_cast<int32_t>(k), first + d}].push_back({i, write});
  };
  std::vector<std::pair<SCInst*, SCInst*>> pairs;
  std::vector<SCInst*> phis;
  SCInst* last = SCBlockLastControlFlowInst(block);
  for (SCInst* i : before) {
    // Phis must precede everything else but have no required order among themselves. Their
    // operands are skipped, since those values arrive over the incoming edges and not from earlier
    // in the block.
    if (i->opcode == SCOpcode::phi || i->opcode == SCOpcode::callrtn) {
      phis.push_back(i);
      continue;
    }
    for (SCInst* p : phis) pairs.push_back({p, i});
    for (uint32_t k = 0; k < i->SrcCount(); ++k) {
      const SCOperand* s = i->GetSrcOperand(k);
      if (!s) continue;
      // A definer in another block needs no pair, as reordering inside this block cannot put the
      // use before it.
      if (SCKindIsVirtual(s->kind) && s->definer && s->definer->block == block && s->definer != i)
        pairs.push_back({s->definer, i});
      // A source size of 0 stands for the whole operand.
      const uint16_t size = i->GetSrcSize(k) ? i->GetSrcSize(k) : s->size;
      touch(i, s, size, i->GetSrcOffset(k), false, size != s->size);
    }
    // Vector instructions depend on EXEC without naming it as an operand, so the read is added by
    // hand.
    if (i->IsVector()) regs[{static_cast<int32_t>(SCOperandKind::Exec), 0}].push_back({i, false});
    for (uint32_t k = 0; k < i->DstCount(); ++k) {
      const SCOperand* d = i->GetDstOperand(k);
      if (d) touch(i, d, d->size, 0, true, false);
    }
    if (last && i != last) pairs.push_back({i, last});
  }
  for (auto& [key, list] : regs) {
    for (size_t a = 0; a < list.size(); ++a) {
      for (size_t b = a + 1; b < list.size(); ++b) {
        // Two reads may swap freely. Write, read, write gives three pairs, so each access is
        // ordered against both others. An instruction that reads and writes the same register is
        // not paired with itself.
        if ((list[a].write || list[b].write) && list[a].inst != list[b].inst) pairs.push_back({list[a].inst, list[b].inst});
      }
    }
  }
  return pairs;
}

// The new order is a permutation of the old one keeping every required pair.
inline ::testing::AssertionResult OrderRespects(const std::vector<SCInst*>& before, const std::vector<SCInst*>& after,
                                                const SCBlock* block) {
  std::vector<SCInst*> a = before, b = after;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  // Catches lost, duplicated and foreign instructions. It has to come before the position lookups,
  // where a missing instruction would silently get position 0.
  if (a != b) return ::testing::AssertionFailure() << "block " << block->id << " is no permutation";
  std::map<const SCInst*, size_t> at;
  for (size_t k = 0; k < after.size(); ++k) at[after[k]] = k;
  for (const auto& [x, y] : RequiredOrder(before, block)) {
    if (at[x] > at[y])
      return ::testing::AssertionFailure() << "block " << block->id << ": " << x->Row().mnemonic << " (id " << x->id
                                           << ") moved after " << y->Row().mnemonic << " (id " << y->id << ")";
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult ProgramRespects(const std::map<const SCBlock*, std::vector<SCInst*>>& before,
                                                  const SCCFG* cfg) {
  const auto after = ProgramOrder(cfg);
  // Walks the blocks of the old snapshot, so a block that exists only afterwards is not compared
  // here, but the program check below still covers it.
  for (const auto& [block, order] : before) {
    auto it = after.find(block);
    if (it == after.end()) return ::testing::AssertionFailure() << "block lost";
    auto r = OrderRespects(order, it->second, block);
    if (!r) return r;
  }
  std::string problem;
  if (!SCValidateProgram(cfg, &problem)) return ::testing::AssertionFailure() << problem;
  return ::testing::AssertionSuccess();
}

}  // namespace orv::sc::testing
