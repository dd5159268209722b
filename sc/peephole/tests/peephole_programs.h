// Generated programs for the peephole fuzzer and benchmark: integer ALU
// chains over the lane input with the operands the test rows rewrite (add
// of zero, multiply by one, 24-bit multiply feeding an add), one shared
// value read by about half of them, and nested ifs on thread-bit branches.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sc/peephole/tests/equivalence.h"

namespace orv::sc::testing {

inline constexpr PeepholeRow kGeneratedRows[] = {
    {1, "AddZeroToMov", "v_add_i32(a, 0) => d = v_mov_b32(a)"},
    {2, "MulOneToMov", "v_mul_lo_u32(a, 1) => d = v_mov_b32(a)"},
    {3, "MulAddToMad", "v_add_i32(v_mul_u32_u24(a, b) @0, c) => d = v_mad_u32_u24(a, b, c)"},
    {4, "XorZeroLater", "v_xor_b32(a, 0) => d = v_mov_b32(a)", kComputedBenefit, 1},
    {5, "OrNegative", "v_or_b32(a, 0) => d = v_mov_b32(a)", -1},
    {6, "SelectSame", "v_cndmask_b32(m, a, a) => d = v_mov_b32(a)"},
};
static_assert(RowsWellFormed(kGeneratedRows));

// Draws from `next` (bytes or a seeded engine); about `count` instructions.
struct PeepholeProgramGenerator {
  PeepholeProgramGenerator(PeepholeRig& rig, std::function<uint32_t()> draw) : r(rig), next(std::move(draw)) {}

  PeepholeRig& r;
  std::function<uint32_t()> next;
  uint32_t depthLimit = 6;
  std::vector<SCOperand*> values;
  SCOperand* shared = nullptr;
  uint32_t made = 0;

  SCOperand* Any() { return values[next() % values.size()]; }
  SCOperand* Source() { return next() % 2 ? shared : Any(); }

  void Straight(uint32_t n) {
    static constexpr SCOpcode kOps[] = {SCOpcode::v_add_i32, SCOpcode::v_mul_lo_u32, SCOpcode::v_xor_b32,
                                        SCOpcode::v_or_b32, SCOpcode::v_and_b32, SCOpcode::v_sub_i32};
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t pick = next() % 9;
      SCInst* inst = nullptr;
      if (pick < 6) {
        const uint32_t imm = next() % 3;  // 0 and 1 are what the rows fold
        inst = r.Op(kOps[pick], {Source(), nullptr}, {imm});
        if (next() % 4 == 0) inst->SetSrcOperand(1, Any(), r.c);
      } else if (pick == 6) {
        SCInst* m = r.Op(SCOpcode::v_mul_u32_u24, {Source(), Any()});
        values.push_back(r.D(m));
        inst = r.Op(SCOpcode::v_add_i32, {Any(), r.D(m)});
        ++made;
      } else if (pick == 8) {
        // A constant: uniform unless an if makes it varying.
        inst = r.Op(SCOpcode::v_mov_b32, {nullptr}, {next()});
      } else {
        SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat),
                                    static_cast<float>(next() % 64));
        SCOperand* a = Any();
        inst = r.Def(SCOpcode::v_cndmask_b32);
        inst->SetSrcOperand(0, r.D(mask), r.c);
        inst->SetSrcOperand(1, a, r.c);
        inst->SetSrcOperand(2, next() % 2 ? a : Any(), r.c);
        r.b.Emit(inst);
        ++made;
      }
      values.push_back(r.D(inst));
      ++made;
    }
  }

  void Body(uint32_t budget, uint32_t depth) {
    while (made < budget) {
      if (depth < depthLimit && next() % 6 == 5) {
        SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat),
                                    static_cast<float>(next() % 64));
        // Each arm takes a quarter of what is left.
        auto share = [&] { return made < budget ? made + (budget - made) / 4 + 1 : made + 1; };
        const size_t mark = values.size();
        SCOperand* fallback = Any();
        SCOperand *thenValue = fallback, *elseValue = fallback;
        r.b.IfElse(
            r.D(mask),
            [&] {
              Body(share(), depth + 1);
              thenValue = values.back();
              values.resize(mark);
            },
            [&] {
              Body(share(), depth + 1);
              elseValue = values.back();
              values.resize(mark);
            });
        // Now and then a phi with more sources than its block has predecessors.
        std::vector<SCOperand*> sources = {thenValue, elseValue};
        if (next() % 8 == 7) sources.push_back(Any());
        values.push_back(r.D(r.b.Phi(r.b.lastJoin, sources)));
        ++made;
      } else {
        Straight(1 + next() % 4);
      }
    }
  }

  void Make(uint32_t count) {
    values.push_back(r.D(r.b.laneInput));
    shared = r.D(r.Op(SCOpcode::v_add_i32, {r.D(r.b.laneInput), nullptr}, {5}));
    values.push_back(shared);
    Body(count, 0);
    r.b.Export(0, {values.back(), values[values.size() / 2], shared});
    r.b.Finish();
  }
};

}  // namespace orv::sc::testing
