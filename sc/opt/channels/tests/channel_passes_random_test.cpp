// Random straight-line programs: the exported values must not change when
// ScalarizeChannels and RemoveUnusedChannels run together, as the pipeline
// runs them. A small evaluator of the few opcodes used is the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <map>
#include <random>

#include "sc/opt/channels/tests/channel_fixture.h"

namespace orv::sc::testing {
namespace {

using Value = std::array<double, 4>;  // NaN: not produced

// Runs the block once from top to bottom and keys each result by instruction, not by register, so
// renumbered registers do not matter but a definition must come before its readers. A selector
// above 3, a missing definition or one not yet evaluated reads as NaN, which then spreads through
// the arithmetic.
std::map<const IRInst*, Value> Evaluate(Block* b) {
  std::map<const IRInst*, Value> values;
  auto read = [&](IRInst* inst, uint32_t i, uint32_t p) -> double {
    IRInst* def = inst->GetSourceInst(i);
    const uint32_t sel = inst->GetOperandSwizzleByte(i, p);
    if (!def || sel > 3 || !values.count(def)) return NAN;
    return values[def][sel];
  };
  for (IRInst* inst : Insts(b)) {
    Value v;
    const bool partial = inst->flags[0] & kInstPredicateLast;
    for (uint32_t p = 0; p < 4; ++p) {
      // An unwritten channel passes through from the previous value at the same position; without
      // one it stays NaN.
      if (inst->GetWriteMaskByte(p) != kMaskWrite) {
        IRInst* prev = partial ? inst->GetPredicateSource() : nullptr;
        v[p] = prev && values.count(prev) ? values[prev][p] : NAN;
        continue;
      }
      switch (inst->Opcode()) {
        // Each input channel gets its own positive number: register 1 holds 5 to 8 and register 2
        // holds 9 to 12. With only sums and products on top, a NaN can come only from a channel
        // that was not produced.
        case IrOp::IrLoadInterp: v[p] = inst->ops[0].number * 4 + p + 1; break;
        case IrOp::IrAddFloat: v[p] = read(inst, 1, p) + read(inst, 2, p); break;
        case IrOp::IrMulFloat: v[p] = read(inst, 1, p) * read(inst, 2, p); break;
        case IrOp::IrMovFloat:
        case IrOp::IrExport: v[p] = read(inst, 1, p); break;
        // A dot product reads all four positions whichever channel it writes, so a source trimmed
        // to the written channel alone would show up here as NaN.
        case IrOp::IrDot4: {
          v[p] = 0;
          for (uint32_t k = 0; k < 4; ++k) v[p] += read(inst, 1, k) * read(inst, 2, k);
          break;
        }
        default: v[p] = NAN;
      }
    }
    values[inst] = v;
  }
  return values;
}

TEST(ChannelPassesRandom, ExportsAgreeAfterScalarizeUnusedChannelRemovalAndBalancing) {
  const uint32_t ops[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat, IrOp::IrDot4};
  uint32_t moved = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto mask = [&] {
      uint32_t m = 0;
      for (uint32_t c = 0; c < 4; ++c) m = WithChannelByte(m, c, pick(2));
      // An empty mask becomes a full one, so every generated instruction writes something.
      return m == kWriteNone ? kWriteAll : m;
    };
    auto swizzle = [&] { return PackChannels(pick(4), pick(4), pick(4), pick(4)); };
    ChannelFixture f;
    Block* b = f.Plain();
    // Sources come from `pool`, which includes the inputs; previous values come from `alu` alone,
    // so an input is never extended.
    std::vector<IRInst*> pool = {f.Input(b, 1), f.Input(b, 2)};
    std::vector<IRInst*> alu;
    const uint32_t count = 3 + pick(10);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t op = ops[pick(4)];
      IRInst* s1 = pool[pick(static_cast<uint32_t>(pool.size()))];
      IRInst* s2 = pool[pick(static_cast<uint32_t>(pool.size()))];
      IRInst* inst = op == IrOp::IrMovFloat ? f.Emit(b, op, 10 + static_cast<int32_t>(k), mask(), {{s1, swizzle()}})
                                            : f.Emit(b, op, 10 + static_cast<int32_t>(k), mask(), {{s1, swizzle()}, {s2, swizzle()}});
      if (!alu.empty() && pick(3) == 0) {
        inst->SetPredicate(alu[pick(static_cast<uint32_t>(alu.size()))], false, f.c);
        inst->flags[0] |= 0x100;
      }
      pool.push_back(inst);
      alu.push_back(inst);
    }
    IRInst* out = f.Emit(b, IrOp::IrExport, 0, mask(), {{pool.back(), swizzle()}});
    out->ops[0].kind = kKindEP;
    f.cfg->TrackInstruction(out);
    // The passes rewrite the block in place, so the reference values must be taken before the
    // first one runs.
    const Value before = Evaluate(b)[out];
    const bool splitAll = pick(2);
    ScalarizeChannels(f.cfg, splitAll, !splitAll);
    ASSERT_EQ(f.Validate(), "") << seed;
    RemoveUnusedChannels(f.cfg);
    ASSERT_EQ(f.Validate(), "") << seed;
    const Value after = Evaluate(b)[out];
    for (uint32_t c = 0; c < 4; ++c) {
      // A channel that was undefined from the start may become anything, and NaN would not compare
      // equal even to itself.
      if (std::isnan(before[c])) continue;
      EXPECT_EQ(after[c], before[c]) << "seed " << seed << " channel " << c << (splitAll ? " split all" : " split w");
    }
    // Balancing moves values between channels, never what reaches the export.
    f.chip->featureG = pick(2);
    // Masks are recorded after the first two passes, so that `moved` counts changes made by
    // balancing alone.
    std::map<const IRInst*, uint32_t> masks;
    for (IRInst* inst : Insts(b)) masks[inst] = inst->GetWriteMask();
    BalanceScalarChannels(f.cfg);
    for (IRInst* inst : Insts(b)) moved += masks[inst] != inst->GetWriteMask();
    ASSERT_EQ(f.Validate(), "") << seed;
    const Value balanced = Evaluate(b)[out];
    for (uint32_t c = 0; c < 4; ++c) {
      if (std::isnan(before[c])) continue;
      EXPECT_EQ(balanced[c], before[c]) << "seed " << seed << " channel " << c << " balanced";
    }
  }
  // Guards against an empty success: the value checks would also pass if balancing never moved
  // anything, so more than 100 masks must change over the 300 seeds.
  EXPECT_GT(moved, 100u);
}

}  // namespace
}  // namespace orv::sc::testing
