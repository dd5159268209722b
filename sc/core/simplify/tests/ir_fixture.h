// The IR-building fixture every compiler-core rule test starts from: a
// compiler with the test chip, a CFG in the shape a test asks for, small
// instruction builders over the product's IR builder, a check of the IR
// around every rewrite and a snapshot that shows a rule left things alone.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc::ir_test {

inline uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

enum class Graph {
  kBare,   // a CFG object of the fixture's own, no blocks
  kArena,  // an arena CFG without blocks (shader state reset first)
  kFull,   // an arena CFG with entry and exit blocks and constant register tables
  kBody,   // kFull with a body block between entry and exit
};

struct Setup {
  Graph graph = Graph::kBare;
  uint32_t cfgFlags = kCfgLinkedMode | kCfgUseLists;
  // Each result names itself: ops[0].number is the instruction id.
  bool numberResults = false;
  // The snapshot also holds the memory offset word (14).
  bool offsetWord = false;
  // The chip's literal requests and optional abilities.
  IRInst* (*literal)(CFG*, const uint32_t* values, uint32_t swizzle) = nullptr;
  bool floatLiterals = false;
  bool mulInt24 = false;
};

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
  uint32_t condition;  // word 13: also the memory address kind
  uint32_t offsetWord;
  const Block* block;
  std::vector<OperandState> operands;
  bool operator==(const InstState&) const = default;
};

struct IrFixture {
  testing::TrackingClient client;
  testing::TestParts parts;
  Compiler* c;
  IrBuilder builder{nullptr};
  CFG bare;
  CFG* cfg = &bare;
  Block* body = nullptr;
  // New instructions are appended here when set.
  Block* home = nullptr;
  std::vector<IRInst*> built;
  bool numberResults;
  bool offsetWord;

  explicit IrFixture(const Setup& setup = {}) : numberResults(setup.numberResults), offsetWord(setup.offsetWord) {
    parts.chip.literal = setup.literal;
    parts.chip.floatLiterals = setup.floatLiterals;
    parts.chip.mulInt24 = setup.mulInt24;
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    builder = IrBuilder(c);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    const bool full = setup.graph == Graph::kFull || setup.graph == Graph::kBody;
    if (setup.graph != Graph::kBare) {
      if (full) {
        c->chip->floatConstCount = 256;
        c->chip->intConstCount = 32;
        for (uint32_t& w : c->chip->intConstMask) w = 0xffffffffu;
        for (uint32_t& w : c->chip->floatConstMask) w = 0xffffffffu;
      }
      c->ResetShaderState();
      c->EnsureArena(1);
      cfg = ArenaMake<CFG>(c->arenas[1], c);
      c->cfg = cfg;
    }
    if (full) {
      auto* entry = NewBlock<EntryBlock>(c);
      auto* exit = NewBlock<ExitBlock>(c);
      cfg->AppendBlock(entry);
      cfg->AppendBlock(exit);
      cfg->entry = entry;
      cfg->exit = exit;
    }
    cfg->flags[0] = setup.cfgFlags;
    c->cfg = cfg;
    if (setup.graph == Graph::kBody) {
      body = NewBlock<Block>(c);
      cfg->InsertBlockBefore(cfg->exit, body);
      cfg->entry->AppendSuccessor(body);
      body->AppendPredecessor(cfg->entry);
    }
  }
  ~IrFixture() {
    // Whatever a test ran last (a rewrite or a rule called directly) left a
    // valid IR behind.
    ExpectValidIr("at the end of the test");
    c->cfg = nullptr;
    if (cfg != &bare) cfg->~CFG();
    c->Cleanup(true);
    delete c;
  }
  IrFixture(const IrFixture&) = delete;
  IrFixture& operator=(const IrFixture&) = delete;

  void Option(sc::Option option, bool on = true) { testing::SetOption(c, option, on); }
  // The chip knows the opcode (IsKnownOpcodeKind).
  void Knows(uint32_t opcode) { c->chip->capTable[opcode].words[3] = opcode; }
  // The opcode works on one channel (capability bit 2).
  void Scalar(uint32_t opcode) { c->chip->capTable[opcode].words[0] |= 1u << 2; }
  void Caps(uint32_t opcode, uint32_t word0) { c->chip->capTable[opcode].words[0] = word0; }

  // A kind-0 result (numbered by its id when asked); the snapshot and the
  // IR check cover it.
  IRInst* Keep(IRInst* inst) {
    builder.SetResultLocation(inst, numberResults ? inst->id : inst->ops[0].number, 0);
    built.push_back(inst);
    return inst;
  }
  IRInst* New(uint32_t opcode, Block* in = nullptr) {
    builder.SetInsertPoint(in ? in : home);
    return Keep(builder.Create(opcode));
  }
  // A constant definition, one value per channel (the last repeated).
  IRInst* Const(std::initializer_list<uint32_t> values) {
    builder.SetInsertPoint(home);
    return Keep(builder.Constant(std::span(values.begin(), values.size())));
  }
  IRInst* Const(uint32_t v) { return Const({v}); }
  // A constant definition nothing is known about (a constant-buffer value).
  IRInst* UnknownConst() { return New(IrOp::IrLoadConst); }
  // A value nothing is known about.
  IRInst* Value() { return New(IrOp::IrMovFloat); }
  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources, Block* in = nullptr) {
    IRInst* inst = New(opcode, in);
    uint32_t i = 1;
    for (IRInst* s : sources) builder.LinkSource(inst, i++, s);
    return inst;
  }
  // The same, appended to the body block.
  IRInst* Emit(uint32_t opcode, std::initializer_list<IRInst*> sources) { return Op(opcode, sources, body); }
  // Runs the instruction's rewrite; the IR must hold its invariants before
  // and after.
  uint32_t Rewrite(IRInst* inst, IRInst* user = nullptr, int32_t operand = 0) {
    ExpectValidIr("before the rewrite");
    const uint32_t answer = inst->info->Rewrite(user, operand, inst, c);
    ExpectValidIr("after the rewrite");
    return answer;
  }
  // The graph and every instruction built are checked as a fragment: the
  // tests leave constants and values outside any block.
  void ExpectValidIr(const char* when) const {
    const IrReport report = ValidateIR(*cfg, {.fragment = true, .roots = built});
    EXPECT_TRUE(report.Ok()) << when << ":\n" << report.Text();
  }
  int32_t Uses(const IRInst* inst) const { return inst->UseCount(cfg); }

  InstState State(const IRInst* inst) const {
    InstState s{inst->Opcode(),
                inst->sourceCount,
                inst->useCounter,
                inst->clamp,
                inst->outputShift,
                inst->GetWriteMask(),
                inst->OpWord(13),
                offsetWord ? inst->OpWord(14) : 0u,
                inst->block,
                {}};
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
  // Runs the rewrite and checks that it answered 0 and changed nothing.
  void ExpectUnchanged(IRInst* inst, IRInst* user = nullptr, int32_t operand = 0) {
    const auto before = Snapshot();
    EXPECT_EQ(Rewrite(inst, user, operand), 0u);
    EXPECT_TRUE(before == Snapshot());
  }
};

inline void ExpectReads(const IRInst* inst, uint32_t i, const IRInst* source, uint32_t swizzle = kIdentitySwizzle,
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

}  // namespace orv::sc::ir_test
