// The fixture of the texture, gradient and scratch rule tests: a compiler
// with a test chip, a linked CFG with use lists, and small IR builders with
// a snapshot of everything built (to check that a rule left it all alone).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/simplify/scratch_rules.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc::texture_test {

using testing::TestParts;
using testing::TrackingClient;

constexpr uint32_t kScratchLoad = 167, kScratchStore = 168, kMulLowInt = 240, kLdsRead = 368;
constexpr uint32_t kCap1 = 0x2, kCap7 = 0x80, kCap8 = 0x100;

struct OperandState {
  IRInst* source;
  uint32_t swizzle;
  uint32_t modifiers;
  bool operator==(const OperandState&) const = default;
};

struct InstState {
  uint32_t opcode;
  int32_t useCounter;
  uint32_t mask;
  uint32_t kindWord, offsetWord;
  std::vector<OperandState> operands;
  bool operator==(const InstState&) const = default;
};

struct Fixture {
  TrackingClient client;
  TestParts parts;
  Compiler* c;
  CFG cfg;
  std::vector<IRInst*> built;

  Fixture() {
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    cfg.flags[0] = kCfgLinkedMode | kCfgUseLists;
    c->cfg = &cfg;
    Option(kOptionScratchAddress);
  }
  ~Fixture() {
    c->cfg = nullptr;
    c->Cleanup(true);
    delete c;
  }
  void Option(uint32_t n, bool on = true) {
    auto& byte = c->options.bitmap[n / 8];
    byte = static_cast<uint8_t>(on ? (byte | (1u << (n % 8))) : (byte & ~(1u << (n % 8))));
    if (on) c->chip->HwCapSet(n);
  }
  void Caps(uint32_t opcode, uint32_t word0) { c->chip->capTable[opcode].words[0] = word0; }

  IRInst* New(uint32_t opcode) {
    IRInst* inst = NewIRInst(opcode, c);
    inst->ops[0].kind = 0;
    built.push_back(inst);
    return inst;
  }
  IRInst* Const(std::initializer_list<uint32_t> values) {
    IRInst* k = New(op::kLoadConst);
    uint32_t ch = 0, last = 0;
    for (uint32_t v : values) SetConstComponent(k, ch++, 3, last = v);
    for (; ch < 4; ++ch) SetConstComponent(k, ch, 3, last);
    return k;
  }
  IRInst* Const(uint32_t v) { return Const({v}); }
  // A value nothing is known about.
  IRInst* Value() { return New(op::kMovFloat); }
  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t mask = kWriteAll) {
    IRInst* inst = New(opcode);
    uint32_t i = 1;
    for (IRInst* s : sources) inst->SetSource(i++, s, true, c);
    inst->SetOperandSwizzle(0, mask);
    return inst;
  }
  // A scratch access reading `address` at channel x.
  IRInst* Access(IRInst* address, uint32_t opcode = kScratchLoad) {
    IRInst* access = Op(opcode, {Value(), address});
    access->SetOperandSwizzle(2, 0);
    return access;
  }
  uint32_t Rewrite(IRInst* inst) { return inst->info->Rewrite(nullptr, 0, inst, c); }
  int32_t Uses(const IRInst* inst) const { return inst->UseCount(&cfg); }

  std::vector<InstState> Snapshot() const {
    std::vector<InstState> all;
    for (const IRInst* inst : built) {
      InstState s{inst->Opcode(), inst->useCounter, inst->GetWriteMask(), inst->OpWord(kWordAddressKind),
                  inst->OpWord(kWordMemoryOffset), {}};
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        const IROperand* op = inst->GetOperand(static_cast<uint32_t>(i));
        s.operands.push_back({op->source, op->swizzle, op->modifiers});
      }
      all.push_back(s);
    }
    return all;
  }
};

}  // namespace orv::sc::texture_test
