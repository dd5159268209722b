// The fixtures the rewrite rule tests share: a bare or full CFG, one that
// makes literals with the bit-field rewrites on, chips whose literals are
// recorded, chains built in the entry block, a fixed-seed generator and a
// float evaluator of instruction trees.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc::rewrite_test {

inline constexpr uint32_t kNaN = 0x7fc00000;

// A bare linked CFG by default; with fullCfg the graph has entry and exit
// blocks and a register table, so that rules can make literals.
struct Fixture : ir_test::IrFixture {
  explicit Fixture(uint32_t cfgFlags = kCfgLinkedMode | kCfgUseLists, bool fullCfg = false)
      : IrFixture({.graph = fullCfg ? ir_test::Graph::kFull : ir_test::Graph::kBare, .cfgFlags = cfgFlags}) {}

  // A block before the exit, linked from the entry both ways (full graph
  // only). The argument is no longer read: a one-sided edge is no graph.
  Block* BodyBlock(bool) {
    Block* b = NewBlock<Block>(c);
    cfg->InsertBlockBefore(cfg->exit, b);
    cfg->entry->AppendSuccessor(b);
    b->AppendPredecessor(cfg->entry);
    return b;
  }
};

struct LiteralFixture : Fixture {
  LiteralFixture() : Fixture(kCfgLinkedMode | kCfgUseLists, true) {
    Option(sc::Option::BitfieldRewrites);
    // This chip has both bit-field extracts.
    c->chip->capTable[IrOp::IrBitExtractUint].words[3] = IrOp::IrBitExtractUint;
    c->chip->capTable[IrOp::IrBitExtractInt].words[3] = IrOp::IrBitExtractInt;
  }
};

inline void ExpectLiteral(const IRInst* inst, uint32_t i, uint32_t v) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (IsWrittenChannel(inst, c)) {
      EXPECT_EQ(ir_test::LiteralAt(inst, i, c), v) << "operand " << i << " position " << c;
    }
  }
}

inline IRInst* lastLiteral = nullptr;

inline IRInst* MakeLiteral(CFG* cfg, const uint32_t* values, uint32_t) {
  const auto* record = reinterpret_cast<const KnownValueRecord*>(values);
  IRInst* k = NewIRInst(IrOp::IrLoadConst, cfg->compiler);
  k->ops[0].kind = 0;
  for (uint32_t c = 0; c < 4; ++c) SetConstComponent(k, c, 2, record->values[c]);
  return lastLiteral = k;
}

struct ChipSetup {
  bool full = false;      // the full graph, else the bare one
  bool literals = true;   // the chip makes literals
  bool chains = true;     // chain folding (option 32)
};

// Hardware denormal handling off (options 31 and 2); literals the chip
// makes are recorded in lastLiteral.
struct LiteralChipFixture : Fixture {
  explicit LiteralChipFixture(ChipSetup setup) : Fixture(kCfgLinkedMode | kCfgUseLists, setup.full) {
    if (setup.literals) parts.chip.literal = MakeLiteral;
    c->CreateChipModel(6);
    cfg->compiler = c;  // the bare graph learns its compiler
    Option(sc::Option::FloatAddMulRewrites);
    if (setup.chains) Option(sc::Option::ReassociateConstants);
    Option(sc::Option::UseNonIeeeOps);
    lastLiteral = nullptr;
  }
};

struct ChainFixture : LiteralChipFixture {
  explicit ChainFixture(bool literals = true) : LiteralChipFixture({.literals = literals}) {}
};

// A chain whose elements sit in the entry block, in creation order.
struct BlockChainFixture : LiteralChipFixture {
  explicit BlockChainFixture(bool literals = true) : LiteralChipFixture({.full = true, .literals = literals}) {}
  IRInst* Put(IRInst* inst) {
    cfg->entry->Append(inst);
    return inst;
  }
  // The entry block's instructions in list order.
  std::vector<IRInst*> Order() const {
    std::vector<IRInst*> order;
    for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) order.push_back(i);
    return order;
  }
  bool Before(const IRInst* a, const IRInst* b) const { return a->IsBefore(b); }
  // ((((a - b) + c) - d) + e): its elements from the top down.
  std::array<IRInst*, 4> MixedChain(IRInst* a, IRInst* b, IRInst* c, IRInst* d, IRInst* e) {
    IRInst* e4 = Put(Op(IrOp::IrSubInt, {a, b}));
    IRInst* e3 = Put(Op(IrOp::IrAddInt, {e4, c}));
    IRInst* e2 = Put(Op(IrOp::IrSubInt, {e3, d}));
    IRInst* e1 = Put(Op(IrOp::IrAddInt, {e2, e}));
    return {e1, e2, e3, e4};
  }
};

// A full graph with literals, hardware denormal handling off, and only the
// options a case names switched on (31 and 32 stay on unless named off).
struct GateFixture : BlockChainFixture {
  GateFixture() { Option(sc::Option::BitfieldRewrites); }
};

// The one selector in every position.
inline uint32_t Replicate(uint32_t selector) { return PackChannels(selector, selector, selector, selector); }

// A fixed-seed generator: the random shape tests repeat exactly.
struct Lcg {
  uint32_t seed;
  uint32_t operator()(uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  }
};

// Float values of instruction trees with the operand modifiers, output
// shifts, clamps and dot products of the float rules.
struct FloatEval {
  std::vector<std::pair<const IRInst*, std::array<float, 4>>> leaves;
  bool broken = false;

  float Operand(const IRInst* inst, uint32_t i, uint32_t position) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, position);
    const IRInst* s = inst->GetSourceInst(i);
    if (sel > 3 || !s) {
      broken = true;
      return 0.0f;
    }
    float v = At(s, sel);
    if (inst->GetOperandAbs(i)) v = std::fabs(v);
    if (inst->GetOperandNeg(i)) v = -v;
    return v;
  }
  float At(const IRInst* inst, uint32_t ch) {
    if (IsConstDef(inst)) return std::bit_cast<float>(GetConstComponent(inst, ch));
    // A leaf's own output shift scales it as any result's.
    for (const auto& [leaf, values] : leaves)
      if (leaf == inst) return std::ldexp(values[ch], leaf->outputShift);
    if (!IsWrittenChannel(inst, ch)) {
      broken = true;
      return 0.0f;
    }
    float v = 0.0f;
    auto dot = [&](uint32_t count) {
      float sum = 0.0f;
      for (uint32_t p = 0; p < count; ++p) sum += Operand(inst, 1, p) * Operand(inst, 2, p);
      return sum;
    };
    switch (inst->Opcode()) {
      case IrOp::IrMovFloat:
        v = Operand(inst, 1, ch);
        break;
      case IrOp::IrAddFloat:
        v = Operand(inst, 1, ch) + Operand(inst, 2, ch);
        break;
      case IrOp::IrMulFloat:
        v = Operand(inst, 1, ch) * Operand(inst, 2, ch);
        break;
      case IrOp::IrMulAddFloat: v = Operand(inst, 1, ch) * Operand(inst, 2, ch) + Operand(inst, 3, ch); break;
      case IrOp::IrDot3: v = dot(3); break;
      case IrOp::IrDot4: v = dot(4); break;
      case IrOp::IrDot2Add: v = dot(2) + Operand(inst, 3, 2); break;
      case IrOp::IrExp: v = std::exp2(Operand(inst, 1, ch)); break;
      case IrOp::IrSetGEFloat:
        v = Operand(inst, 1, ch) >= Operand(inst, 2, ch) ? 1.0f : 0.0f;
        break;
      case IrOp::IrSetGE_Dx10:
        v = std::bit_cast<float>(Operand(inst, 1, ch) >= Operand(inst, 2, ch) ? 0xffffffffu : 0u);
        break;
      case IrOp::IrAndInt:
        v = std::bit_cast<float>(std::bit_cast<uint32_t>(Operand(inst, 1, ch)) &
                                 std::bit_cast<uint32_t>(Operand(inst, 2, ch)));
        break;
      case IrOp::IrDp3Add: v = dot(3) + Operand(inst, 3, 3); break;
      default: broken = true; break;
    }
    v = std::ldexp(v, inst->outputShift);
    if (inst->clamp) v = std::min(std::max(v, 0.0f), 1.0f);
    return v;
  }
};

}  // namespace orv::sc::rewrite_test
