// The rewrite-rule tests' fixture (a full graph with a body block and a chip
// that makes literals) and an evaluator that computes what an instruction's
// channel holds for given leaf values, to compare a rewrite's results with
// the original's.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc::rules_test {

using ir_test::ExpectReads;
using ir_test::F;
using ir_test::LiteralAt;

// The chip's literal requests: a new constant definition holding the values.
inline IRInst* MakeLiteral(CFG* cfg, const uint32_t* values, uint32_t) {
  IRInst* k = IrBuilder(cfg->compiler).Constant(std::span(values, 4), kValueFloat);
  k->ops[0].kind = 0;
  return k;
}

// Optional abilities of the test chip.
struct ChipAbilities {
  bool floatLiterals = false;
  bool mulInt24 = false;
};

// A linked CFG with use lists: an entry block, a body block after it and
// the exit block; the chip answers literal requests and has the abilities
// asked for. Each result names itself.
struct RuleFixture : ir_test::IrFixture {
  explicit RuleFixture(ChipAbilities abilities = {})
      : IrFixture({.graph = ir_test::Graph::kBody,
                   .numberResults = true,
                   .literal = MakeLiteral,
                   .floatLiterals = abilities.floatLiterals,
                   .mulInt24 = abilities.mulInt24}) {}
};

constexpr uint32_t kWriteXOnly = 0x01010100, kReadX = 0x04040400;

inline uint32_t Draw(std::mt19937& random) { return static_cast<uint32_t>(random()); }

// Builds in the body block: every instruction writes x and reads x of each
// source, so a shape's value is its channel x.
struct XBuilder {
  RuleFixture& f;
  IRInst* x;
  IRInst* y;
  IRInst* K(uint32_t v) { return f.Const(v); }
  IRInst* E(uint32_t opcode, std::initializer_list<IRInst*> sources) {
    IRInst* inst = f.Emit(opcode, sources);
    inst->SetOperandSwizzle(0, kWriteXOnly);
    for (uint32_t i = 1; i <= sources.size(); ++i) inst->SetOperandSwizzle(i, kReadX);
    return inst;
  }
};

// What channel c of an instruction's result holds, from the values given
// to the leaves (instructions without sources) and the known constants:
// source modifiers (absolute value, then negate: sign-bit operations), the
// opcode's folding, then an output shift and a clamp to [0, 1] of a float
// result.
struct Evaluator {
  Compiler* c;
  std::map<const IRInst*, std::array<uint32_t, 4>> leaves;

  uint32_t operator()(const IRInst* inst, uint32_t ch) const {
    EXPECT_NE(inst, nullptr);
    EXPECT_LE(ch, 3u);
    if (!inst || ch > 3) return 0xdeadbeef;
    if (auto it = leaves.find(inst); it != leaves.end()) return it->second[ch];
    if (IsConstDef(inst)) {
      EXPECT_TRUE(HasConstComponent(inst, ch)) << "constant channel " << ch;
      return GetConstComponent(inst, ch);
    }
    // A channel the instruction keeps holds its previous value.
    if (inst->GetWriteMaskByte(ch) == kMaskKeep && inst->GetPredicateSource())
      return (*this)(inst->GetPredicateSource(), ch);
    EXPECT_EQ(inst->GetWriteMaskByte(ch), kMaskWrite) << "opcode " << inst->Opcode() << " channel " << ch;
    const bool scalar = InstCapBit2(c, inst);
    uint32_t sources[4] = {};
    for (int32_t i = 1; i <= inst->NumSources(); ++i) {
      const auto k = static_cast<uint32_t>(i);
      // The one-channel form reads source 1 at w and source 2 at x.
      const uint32_t position = scalar ? (k == 1 ? 3 : 0) : ch;
      uint32_t v = (*this)(inst->GetSourceInst(k), inst->GetOperandSwizzleByte(k, position));
      if (inst->GetOperandAbs(k)) v &= 0x7fffffffu;
      if (inst->GetOperandNeg(k)) v ^= 0x80000000u;
      sources[k] = v;
    }
    uint32_t out = sources[1];
    if (inst->Opcode() != IrOp::IrMovFloat) {
      EXPECT_TRUE(inst->info->FoldComponent(&out, sources, c)) << "opcode " << inst->Opcode();
    }
    if (inst->outputShift || inst->clamp) {
      float v = std::ldexp(std::bit_cast<float>(out), inst->outputShift);
      if (inst->clamp) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
      out = std::bit_cast<uint32_t>(v);
    }
    return out;
  }
};

// Calls fn(vx, vy) with the leaves x and y holding every pair of values
// from the two lists, in every channel.
template <typename Fn>
void ForEachInput(Evaluator& e, const XBuilder& b, const std::vector<uint32_t>& xs, const std::vector<uint32_t>& ys,
                  Fn fn) {
  for (uint32_t vx : xs) {
    for (uint32_t vy : ys) {
      e.leaves[b.x] = {vx, vx, vx, vx};
      e.leaves[b.y] = {vy, vy, vy, vy};
      fn(vx, vy);
    }
  }
}

}  // namespace orv::sc::rules_test
