/*
 * Decides whether two block ranges hold the same code. Both callbacks flatten a range into one
 * list of live instructions and work on that list alone. The hash may give one value to ranges the
 * comparison tells apart, but must never split ranges it calls equal, so it may only mix in what
 * the comparison requires to match. Negative temporaries are matched through a renaming built up
 * during the comparison.
 */
#include "sc/core/cfg/block_range.h"

#include <bit>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/ir_inst.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindTemp = 0;
constexpr uint32_t kKindLiteral = 13;

// The live instructions of a range in walk order. Each block is taken once,
// so loops back into the range end the walk there.
std::vector<const IRInst*> RangeInstructions(const BlockRange* range) {
  std::vector<const IRInst*> out;
  // A null range, one without a first block and one that starts at its own end all give an empty
  // list; they hash to 0 and compare equal.
  if (!range || !range->first || range->first == range->end) return out;
  std::unordered_set<const Block*> seen{range->first};
  std::vector<const Block*> stack{range->first};
  while (!stack.empty()) {
    const Block* b = stack.back();
    stack.pop_back();
    for (const IRInst* p = b->FirstInst(); p; p = b->NextInst(p)) {
      if (p->flags[0] & kInstInBlock) out.push_back(p);
    }
    // Successors pushed last to first, so the first is walked first.
    for (uint32_t i = b->NumSuccessors(); i-- > 0;) {
      const Block* s = b->Successor(i);
      // Marking a block when it is pushed, not when it is popped, keeps it on the stack at most
      // once even if several blocks lead to it.
      if (s && s != range->end && seen.insert(s).second) stack.push_back(s);
    }
  }
  return out;
}

// A register as the comparison sees it: kind and number.
uint32_t RegisterIdentity(const IROperand& op) { return op.kind * 65599u + static_cast<uint32_t>(op.number); }

bool IsNegativeTemp(const IROperand& op) { return op.kind == kKindTemp && op.number < 0; }

// Negative-numbered temporaries of the two ranges pair up one to one in the
// order they are met.
class TempPairs {
 public:
  // The first meeting records both directions and later ones must agree: after (-1, -5), the pair
  // (-1, -6) fails on the forward map and (-2, -5) on the backward one. A failed call can leave
  // entries behind, so the comparison stops there.
  bool Match(int32_t a, int32_t b) {
    auto [ab, newA] = forward_.try_emplace(a, b);
    auto [ba, newB] = backward_.try_emplace(b, a);
    return ab->second == b && ba->second == a && newA == newB;
  }

 private:
  std::unordered_map<int32_t, int32_t> forward_;
  std::unordered_map<int32_t, int32_t> backward_;
};

bool SameRegister(const IROperand& a, const IROperand& b, TempPairs* pairs) {
  if (a.kind != b.kind) return false;
  if (IsNegativeTemp(a) || IsNegativeTemp(b)) {
    return IsNegativeTemp(a) && IsNegativeTemp(b) && pairs->Match(a.number, b.number);
  }
  return a.number == b.number;
}

bool SameLiteral(const IRInst* a, const IRInst* b) {
  if (a->knownBits != b->knownBits) return false;
  for (uint32_t n = 13; n <= 20; ++n) {
    if (a->OpWord(n) != b->OpWord(n)) return false;
  }
  return true;
}

bool SameInstruction(const IRInst* a, const IRInst* b, TempPairs* pairs) {
  if (a->Opcode() != b->Opcode() || a->GetWriteMask() != b->GetWriteMask() || a->clamp != b->clamp ||
      a->outputShift != b->outputShift || a->ops[0].kind != b->ops[0].kind) {
    return false;
  }
  // The kinds are already known to be equal, so testing one side is enough.
  if (a->ops[0].kind == kKindLiteral && !SameLiteral(a, b)) return false;
  if (!SameRegister(a->ops[0], b->ops[0], pairs)) return false;
  const int32_t n = a->NumSources();
  if (n != b->NumSources()) return false;
  for (int32_t i = 1; i <= n; ++i) {
    const IROperand* x = a->GetOperand(static_cast<uint32_t>(i));
    const IROperand* y = b->GetOperand(static_cast<uint32_t>(i));
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    if (x->swizzle != y->swizzle || ((x->modifiers ^ y->modifiers) & (kModNegate | kModAbs)) != 0) return false;
    if (!SameRegister(*x, *y, pairs)) return false;
  }
  return true;
}

}  // namespace

uint32_t BlockRangeHash(Slot range) {
  const std::vector<const IRInst*> insts = RangeInstructions(reinterpret_cast<const BlockRange*>(range));
  uint32_t c = 0;
  for (std::size_t k = 0; k < insts.size(); ++k) {
    const IRInst* inst = insts[k];
    const int32_t n = inst->NumSources();
    // Destination register, clamp, output shift, modifiers and literal numbers stay out of the
    // hash, which costs only extra collisions.
    uint32_t d = inst->Opcode() + inst->GetWriteMask() + static_cast<uint32_t>(n);
    for (int32_t i = 1; i <= n; ++i) {
      const IROperand* op = inst->GetOperand(static_cast<uint32_t>(i));
      if (!op) continue;
      if (op->kind == kKindLiteral) {
        d += kKindLiteral;
        continue;
      }
      // Negative temporaries are renamed freely between equal bodies.
      if (!IsNegativeTemp(*op)) d += RegisterIdentity(*op);
      d += op->swizzle;
    }
    // Rotating by position makes order count: sums 5 then 6 give 5 ^ 12 = 9, hash 3; 6 then 5 give
    // 6 ^ 10 = 12, hash 4.
    c ^= std::rotl(d, static_cast<int>(k % 32));
  }
  return c / 3;
}

int BlockRangeCompare(Slot a, Slot b) {
  const std::vector<const IRInst*> x = RangeInstructions(reinterpret_cast<const BlockRange*>(a));
  const std::vector<const IRInst*> y = RangeInstructions(reinterpret_cast<const BlockRange*>(b));
  if (x.size() != y.size()) return -1;
  // One renaming serves the whole walk, so a temporary keeps its partner from one instruction to
  // the next.
  TempPairs pairs;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!SameInstruction(x[k], y[k], &pairs)) return -1;
  }
  return 0;
}

}  // namespace orv::sc
