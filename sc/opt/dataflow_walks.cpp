/*
 * Runs two depth-first walks from the tracked instructions down through their sources, with
 * explicit stacks so that long chains do not use up the call stack. PeepholeWalk hands an
 * instruction to the chip once the walk returns from its sources, then merges equal ifs.
 * SimplifyDataflow visits sources in the order SourceOrderWord encodes and simplifies each in the
 * context of its user, the frame below it. Raising visitEpoch makes the marks of earlier walks
 * stale without clearing them.
 */
#include "sc/opt/dataflow_walks.h"

#include <utility>
#include <vector>

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/merge_equal_ifs.h"
#include "sc/opt/simplify_compare.h"

namespace orv::sc {

namespace {

constexpr uint32_t kUsedByte = 0xFF;
constexpr uint32_t kPackedFloor = 0x1000000;  // a plain word lies below

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }
bool IsMove(const IRInst* i) { return i->info && i->info->Has(OpProp::IsMove); }

uint32_t SourceCount(const IRInst* inst) {
  const int32_t n = inst->NumSources();
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Live tracked instructions, taken before a walk changes anything.
std::vector<IRInst*> Roots(CFG* cfg) {
  std::vector<IRInst*> roots;
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->instSet); it.current; HashTableIterator::IterNext(&it)) {
    IRInst* inst = reinterpret_cast<IRInst*>(it.current);
    if (Live(inst)) roots.push_back(inst);
  }
  return roots;
}

// The top byte of a packed word is a source number from 1 to 4 or kUsedByte, never 0, so the two
// forms cannot be confused while plain indices stay under the floor.
bool IsPacked(uint32_t word) { return word >= kPackedFloor; }

uint32_t CurrentIndex(uint32_t word) {
  if (!IsPacked(word)) return word;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t b = (word >> (8 * k)) & 0xFF;
    if (b != kUsedByte) return b;
  }
  return 0;
}

// The source being visited still counts as unused until Next marks it, so one unused byte means
// the last source. With two sources, 0xFFFF0102 is not done; Next makes it 0xFFFF01FF, which is.
bool Done(uint32_t word, uint32_t n) {
  if (!IsPacked(word)) return word >= n;
  uint32_t unused = 0;
  for (uint32_t k = 0; k < 4 && k < n; ++k)
    if (((word >> (8 * k)) & 0xFF) != kUsedByte) ++unused;
  return unused < 2;
}

uint32_t Next(uint32_t word) {
  if (!IsPacked(word)) return word + 1;
  for (uint32_t k = 0; k < 4; ++k)
    if (((word >> (8 * k)) & 0xFF) != kUsedByte) return word | (kUsedByte << (8 * k));
  return word;
}

int32_t SourceUses(const IRInst* inst, uint32_t n, const CFG* cfg) {
  const IRInst* def = inst->GetSourceInst(n);
  return def ? def->UseCount(cfg) : 0;
}

}  // namespace

// Puts the sources with the fewest uses first, lowest byte first. Use counts 5, 2, 2 give the
// order 2, 3, 1 and the word 0xFF010302. On a tie two sources are swapped, while three or four
// keep operand order. More than four do not fit in the bytes, so a plain index starting at 1 is
// used.
uint32_t SourceOrderWord(const IRInst* inst, const CFG* cfg) {
  const uint32_t n = SourceCount(inst);
  if (n == 1) return 0xFFFFFF01u;
  if (n > 4 || n == 0) return 1;
  uint32_t order[4] = {1, 2, 3, 4};
  if (n == 2) {
    if (!(SourceUses(inst, 1, cfg) < SourceUses(inst, 2, cfg))) std::swap(order[0], order[1]);
  } else {
    for (uint32_t pass = 0; pass + 1 < n; ++pass)
      for (uint32_t k = 0; k + 1 < n - pass; ++k)
        if (SourceUses(inst, order[k + 1], cfg) < SourceUses(inst, order[k], cfg)) std::swap(order[k], order[k + 1]);
  }
  uint32_t word = 0;
  for (uint32_t k = 0; k < 4; ++k) word |= (k < n ? order[k] : kUsedByte) << (8 * k);
  return word;
}

void PeepholeWalk(CFG* cfg) {
  cfg->DfsOrder();
  const int32_t epoch = ++cfg->visitEpoch;
  HwLimits* chip = cfg->compiler->chip;
  auto process = [&](IRInst* inst) {
    if (chip && Live(inst)) chip->PeepholeAfterFold(inst, cfg);
  };
  std::vector<std::pair<IRInst*, uint32_t>> stack;
  for (IRInst* root : Roots(cfg)) {
    // Work on an earlier root may have taken this one out of its block since the list was built.
    if (!Live(root)) continue;
    stack.clear();
    IRInst* current = root;
    bool descending = true;
    bool reached = false;
    for (;;) {
      if (descending) {
        descending = false;
        reached = current != nullptr;
        if (!current || current->visitMark == epoch) continue;
        // Marking on the way down stops the walk on cycles through phis; on such a cycle an
        // instruction can be processed before one of its sources.
        current->visitMark = epoch;
        if (SourceCount(current) >= 1 && current->GetSourceInst(1)) {
          stack.emplace_back(current, 1);
          current = current->GetSourceInst(1);
          descending = true;
        } else {
          process(current);
        }
        continue;
      }
      if (stack.empty()) break;
      auto& [top, index] = stack.back();
      // A null source leaves reached false, so the later sources of top are skipped and top is
      // processed at once.
      if (reached && index < SourceCount(top)) {
        ++index;
        current = top->GetSourceInst(index);
        descending = true;
        continue;
      }
      // Copied out because top refers into the entry that pop_back destroys.
      IRInst* done = top;
      stack.pop_back();
      process(done);
      reached = true;
    }
  }
  MergeEqualIfs(cfg);
}

void SimplifyDataflow(CFG* cfg) {
  const int32_t epoch = ++cfg->visitEpoch;
  struct Frame {
    IRInst* inst;  // null: the bottom marker
    uint32_t word;
  };
  std::vector<Frame> stack;
  // Expects the frame of inst itself to be off the stack, so that back() is the user and its word
  // tells which source led here. A root sees the bottom marker and gets a null user with index 0.
  auto step = [&](IRInst* inst) {
    const Frame& user = stack.back();
    SimplifyInContext(inst, user.inst, user.inst ? CurrentIndex(user.word) : 0, cfg);
  };
  for (IRInst* root : Roots(cfg)) {
    if (!Live(root)) continue;
    stack.clear();
    stack.push_back({nullptr, 0});
    IRInst* current = root;
    bool descending = true;
    bool reachedNothing = false;
    for (;;) {
      if (descending) {
        descending = false;
        reachedNothing = current == nullptr;
        if (!current) continue;
        const bool seen = current->visitMark == epoch;
        // A move met again is simplified once more for its new user, but its sources are not
        // walked a second time.
        if (seen && !IsMove(current)) continue;
        current->visitMark = epoch;
        if (!seen && SourceCount(current) >= 1 && current->GetSourceInst(1)) {
          const uint32_t word = SourceOrderWord(current, cfg);
          stack.push_back({current, word});
          current = current->GetSourceInst(CurrentIndex(word));
          descending = true;
        } else {
          step(current);
        }
        continue;
      }
      Frame& top = stack.back();
      if (!top.inst) break;
      if (reachedNothing || Done(top.word, SourceCount(top.inst))) {
        IRInst* done = top.inst;
        stack.pop_back();
        step(done);
        // The popped instruction was a real source, so its user goes on with its remaining ones.
        reachedNothing = false;
        continue;
      }
      top.word = Next(top.word);
      // Read afresh from the instruction, since simplifying the previous source may have changed
      // its operands.
      current = top.inst->GetSourceInst(CurrentIndex(top.word));
      descending = true;
    }
  }
}

}  // namespace orv::sc
