// A compiler with a test chip and a linked CFG for the rewrite-rule tests:
// hand-built instructions, snapshots that show a rule left everything as it
// was, and an evaluator that computes what an instruction's channel holds
// for given leaf values, to compare a rewrite's results with the original's.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc::rules_test {

inline uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

struct OperandState {
  IRInst* source;
  uint32_t swizzle;
  uint32_t modifiers;
  bool operator==(const OperandState&) const = default;
};

struct InstState {
  uint32_t opcode;
  int32_t sourceCount;
  int32_t useCounter;
  uint8_t clamp;
  int32_t outputShift;
  uint32_t mask;
  uint32_t condition;
  const Block* block;
  std::vector<OperandState> operands;
  bool operator==(const InstState&) const = default;
};

// The chip's literal requests: a new constant definition holding the values.
inline IRInst* MakeLiteral(CFG* cfg, const uint32_t* values, uint32_t) {
  IRInst* k = NewIRInst(op::kLoadConst, cfg->compiler);
  k->ops[0].kind = 0;
  for (uint32_t c = 0; c < 4; ++c) SetConstComponent(k, c, 2, values[c]);
  return k;
}

// Optional abilities of the test chip.
struct ChipAbilities {
  bool floatLiterals = false;
  bool mulInt24 = false;
};

struct RuleFixture {
  testing::TrackingClient client;
  testing::TestParts parts;
  Compiler* c;
  CFG* cfg = nullptr;
  Block* body = nullptr;
  std::vector<IRInst*> built;

  // A linked CFG with use lists: an entry block, a body block after it and
  // the exit block; the chip answers literal requests.
  // The chip also gets the abilities asked for.
  explicit RuleFixture(ChipAbilities abilities = {}) {
    parts.chip.literal = MakeLiteral;
    parts.chip.floatLiterals = abilities.floatLiterals;
    parts.chip.mulInt24 = abilities.mulInt24;
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    c->chip->floatConstCount = 256;
    c->chip->intConstCount = 32;
    for (uint32_t& w : c->chip->intConstMask) w = 0xffffffffu;
    for (uint32_t& w : c->chip->floatConstMask) w = 0xffffffffu;
    c->ResetShaderState();
    c->EnsureArena(1);
    cfg = ArenaMake<CFG>(c->arenas[1], c);
    c->cfg = cfg;
    auto* entry = NewBlock<EntryBlock>(c);
    auto* exit = NewBlock<ExitBlock>(c);
    cfg->AppendBlock(entry);
    cfg->AppendBlock(exit);
    cfg->entry = entry;
    cfg->exit = exit;
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    body = NewBlock<Block>(c);
    cfg->InsertBlockBefore(cfg->exit, body);
    entry->AppendSuccessor(body);
    body->AppendPredecessor(entry);
  }
  ~RuleFixture() {
    c->cfg = nullptr;
    cfg->~CFG();
    c->Cleanup(true);
    delete c;
  }
  RuleFixture(const RuleFixture&) = delete;
  RuleFixture& operator=(const RuleFixture&) = delete;

  void Option(uint32_t n, bool on = true) {
    auto& byte = c->options.bitmap[n / 8];
    byte = static_cast<uint8_t>(on ? (byte | (1u << (n % 8))) : (byte & ~(1u << (n % 8))));
    if (on) c->chip->HwCapSet(n);
  }
  // The chip knows the opcode (IsKnownOpcodeKind).
  void Knows(uint32_t opcode) { c->chip->capTable[opcode].words[3] = opcode; }
  // The opcode works on one channel (capability bit 2).
  void Scalar(uint32_t opcode) { c->chip->capTable[opcode].words[0] |= 1u << 2; }

  IRInst* New(uint32_t opcode) {
    IRInst* inst = NewIRInst(opcode, c);
    inst->ops[0].kind = 0;
    inst->ops[0].number = inst->id;
    built.push_back(inst);
    return inst;
  }
  // A constant definition, one value per channel (the last repeated).
  IRInst* Const(std::initializer_list<uint32_t> values) {
    IRInst* k = New(op::kLoadConst);
    uint32_t ch = 0, last = 0;
    for (uint32_t v : values) SetConstComponent(k, ch++, 3, last = v);
    for (; ch < 4; ++ch) SetConstComponent(k, ch, 3, last);
    return k;
  }
  IRInst* Const(uint32_t v) { return Const({v}); }
  // A constant definition nothing is known about (a constant-buffer value).
  IRInst* UnknownConst() { return New(op::kLoadConst); }
  // A value nothing is known about.
  IRInst* Value() { return New(op::kMovFloat); }
  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources) {
    IRInst* inst = New(opcode);
    uint32_t i = 1;
    for (IRInst* s : sources) inst->SetSource(i++, s, true, c);
    return inst;
  }
  // The same, appended to the body block.
  IRInst* Emit(uint32_t opcode, std::initializer_list<IRInst*> sources) {
    IRInst* inst = Op(opcode, sources);
    body->Append(inst);
    return inst;
  }
  uint32_t Rewrite(IRInst* inst, IRInst* user = nullptr, int32_t operand = 0) {
    return inst->info->Rewrite(user, operand, inst, c);
  }
  int32_t Uses(const IRInst* inst) const { return inst->UseCount(cfg); }

  static InstState State(const IRInst* inst) {
    InstState s{inst->Opcode(), inst->sourceCount,   inst->useCounter, inst->clamp, inst->outputShift,
                inst->GetWriteMask(), inst->OpWord(13), inst->block,     {}};
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const IROperand* op = inst->GetOperand(static_cast<uint32_t>(i));
      s.operands.push_back({op->source, op->swizzle, op->modifiers});
    }
    return s;
  }
  std::vector<InstState> Snapshot() const {
    std::vector<InstState> all;
    for (const IRInst* inst : built) all.push_back(State(inst));
    return all;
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
    if (inst->Opcode() != op::kMovFloat) {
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

inline void ExpectReads(const IRInst* inst, uint32_t i, const IRInst* source, uint32_t swizzle,
                        uint32_t modifiers = 0) {
  EXPECT_EQ(inst->GetSourceInst(i), source) << "operand " << i;
  EXPECT_EQ(inst->GetOperandSwizzle(i), swizzle) << "operand " << i;
  EXPECT_EQ(inst->GetOperand(i)->modifiers & 3u, modifiers) << "operand " << i;
}

// The value operand i of inst reads at position c.
inline uint32_t LiteralAt(const IRInst* inst, uint32_t i, uint32_t c) {
  uint32_t v = 0xdeadbeef;
  EXPECT_TRUE(SourceConstAt(inst, i, c, &v)) << "operand " << i << " position " << c;
  return v;
}

}  // namespace orv::sc::rules_test
