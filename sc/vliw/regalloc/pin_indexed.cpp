// Register files addressed by an index must sit in fixed physical registers:
// each file gets a pinned placeholder definition at the top of the block
// that needs it, and the instructions that may reach the file through the
// index read the placeholder, which keeps the file's registers live.
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

constexpr uint32_t kClassIndexedResult = 258;  // ORI
constexpr uint32_t kClassIndexedSource = 770;  // TBI

// One per base for the whole CFG: created when the base is first met, linked into a block only
// once an instruction has to read it.
struct Placeholder {
  IRInst* inst = nullptr;
  bool placed = false;
};

}  // namespace

void PinIndexedRegisterFiles(CFG* cfg, Compiler* c) {
  const int32_t gprs = c->chip->GetNumGprs(c);
  if (gprs <= 0) return;
  std::unordered_map<int32_t, Placeholder> files;
  // The base is an info word cast to signed, so 0xffffffff becomes -1 and is rejected, as is a
  // base equal to the register count.
  auto inRange = [&](int32_t base) { return base >= 0 && base < gprs; };
  auto placeholder = [&](int32_t base) -> Placeholder& {
    Placeholder& p = files[base];
    if (!p.inst) {
      p.inst = NewIRInst(IrOp::IrLoadTemp, c);
      p.inst->ops[0].number = base;
      p.inst->ops[0].kind = 0;
      p.inst->ops[0].swizzle = 0;
      p.inst->SetFlag(6);
    }
    return p;
  };
  auto makeLive = [&](IRInst* user, int32_t base) {
    Placeholder& p = placeholder(base);
    // The first reader decides the block; later readers share that one definition.
    if (!p.placed) {
      cfg->MarkRegisterUsed(base);
      user->block->InsertAfterPhis(p.inst);
      p.inst->SetFlag(0);
      p.placed = true;
    }
    user->AppendSourceCopy(p.inst, c);
  };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    // Bases written by index gather in seen; pending holds those handed on by the last closing
    // group. Neither carries over into the next block.
    std::vector<int32_t> pending, seen;
    for (IRInst* inst = b->FirstInst(); inst;) {
      bool closing = false;
      for (; inst; inst = b->NextInst(inst)) {
        IRInst* m = inst;
        // A group ends at the first instruction without flag 2, linked or not, so this is read
        // outside the flag 0 test.
        const bool last = !m->TestFlag(2);
        if (m->TestFlag(0)) {
          if (GetSourceKindClass(m, 0) == kClassIndexedResult && !m->TestFlag(16)) {
            const auto base = static_cast<int32_t>(GetOperandRegInfoWord(m, 0));
            if (inRange(base)) {
              placeholder(base);
              seen.push_back(base);
            }
          }
          bool received = false;
          if (m->info && m->info->Has(OpProp::IsAlu)) {
            bool allPinned = true, indexed = false;
            // Taken before the loop because makeLive appends sources to m, and those must not be
            // scanned as its own operands.
            const int32_t sources = m->sourceCount;
            for (int32_t i = 1; i <= sources; ++i) {
              if (GetSourceKindClass(m, static_cast<uint32_t>(i)) == kClassIndexedSource) {
                const auto base = static_cast<int32_t>(GetOperandRegInfoWord(m, static_cast<uint32_t>(i)));
                if (!inRange(base)) continue;
                makeLive(m, base);
                indexed = received = true;
              } else if (const IRInst* def = m->GetSourceInst(static_cast<uint32_t>(i)); !def || !def->TestFlag(6)) {
                allPinned = false;
              }
            }
            // The first qualifying instruction takes every pending base. One that reads only
            // pinned definitions is passed over, leaving them for a later one.
            if (HasPlainRegisterResult(m) && (indexed || !allPinned) && !pending.empty()) {
              for (int32_t base : pending) makeLive(m, base);
              pending.clear();
              received = true;
            }
          }
          const bool move = m->info && m->info->Has(OpProp::IsMove);
          // The move now carries a placeholder read, which would be lost if it were coalesced
          // away.
          if (move && received) {
            m->SetFlag(28);
            closing = true;
          } else if (m->Opcode() != IrOp::IrPhi && !m->TestFlag(16)) {
            const bool copy = IsPureCopyable(m) && !m->TestFlag(1) && !WritesSR(m) && !WritesSBI(m) &&
                              !IsOperandKindSROrSBI(m, 1);
            if (!copy) closing = true;
          }
        }
        if (last) {
          inst = b->NextInst(inst);
          break;
        }
      }
      if (closing) {
        // If a non-copy in group 1 writes base 5, seen {5} becomes pending here and a qualifying
        // instruction in group 2 reads its placeholder. Bases still pending when another group
        // closes are dropped; a group of plain copies closes nothing, so seen keeps growing.
        pending.swap(seen);
        seen.clear();
      }
    }
  }
}

}  // namespace orv::sc
