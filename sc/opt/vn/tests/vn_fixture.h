// A compiler and CFG with a value-numbering session installed, register and
// linked builders, and the test walk: blocks in dominator order, a scope per
// block, the step on every instruction and the result recorded as the
// register's current definition.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <vector>

#include "sc/core/cfg/dominator.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/vn/number_instruction.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {

inline uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

struct VnFixture : CfgFixture {
  IrBuilder build{c};
  std::unique_ptr<ScopedValueNumbering> scoped;
  // Each numbered instruction's record as the walk left it.
  std::vector<std::pair<IRInst*, CurrentValue*>> numbered;

  explicit VnFixture(bool linked = false) {
    if (linked) cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    scoped = std::make_unique<ScopedValueNumbering>(c);
    build.SetInsertPoint(entry);
  }
  ~VnFixture() { scoped.reset(); }

  VnSession& S() { return scoped->session(); }
  // A fresh session, for a chip configured after the first.
  void Reinstall() {
    scoped.reset();
    scoped = std::make_unique<ScopedValueNumbering>(c);
  }
  TestChip& Chip() { return static_cast<TestChip&>(*c->chip); }
  void Option7(bool on) { SetOption(c, Option::ValueSimplification, on); }
  void CapBits(uint32_t opcode, uint32_t bits) { c->chip->GetOpcodeCapTable()[opcode].words[0] |= bits; }

  VRegInfo* Reg(int32_t n) { return VregFindOrCreate(c, 0, n, 0); }
  // A literal definition (kind K) of four values in the entry block.
  IRInst* Literal(std::initializer_list<uint32_t> values, uint32_t type = kValueFloat) {
    Block* at = build.InsertBlock();
    build.SetInsertPoint(entry);
    std::vector<uint32_t> v(values);
    IRInst* k = build.Constant(v, type);
    k->ops[0].kind = vnkind::kK;
    build.SetInsertPoint(at);
    return k;
  }
  // Register form: result register (write mask) and source registers.
  IRInst* Op(uint32_t opcode, VRegInfo* result, std::initializer_list<RegRead> sources, uint32_t mask = 0) {
    return build.Create(opcode, result, mask, sources);
  }

  // Numbers every block in dominator order (the step, or its plain form).
  void Walk(bool step = true) {
    Dominator dom(cfg);
    dom.Compute(false);
    numbered.clear();
    WalkBlock(entry, step);
  }
  void WalkBlock(Block* b, bool step) {
    S().PushScope();
    for (IRInst* i = b->FirstInst(); i;) {
      IRInst* next = b->NextInst(i);
      CurrentValue* v = CurrentValue::MakeFull(i, c);
      const bool gone = step ? NumberInstruction(cfg, v) : NumberInstructionPlain(cfg, v);
      numbered.emplace_back(i, v);
      VRegInfo* reg = i->GetOperandReg(0);
      if (!gone && reg && DefinesTrackedValue(i) && !cfg->LinkedMode()) b->RecordDef(reg, v);
      i = next;
    }
    for (uint32_t k = 0; k < b->domChildren.size; ++k) WalkBlock(reinterpret_cast<Block*>(b->domChildren.data[k]), step);
    S().PopScope();
    b->PopDefs();
  }
  CurrentValue* RecordOf(const IRInst* inst) const {
    for (auto& [i, v] : numbered)
      if (i == inst) return v;
    return nullptr;
  }
  int32_t Vn(const IRInst* inst, uint32_t ch) const {
    const CurrentValue* v = RecordOf(inst);
    return v ? v->result.vn[ch] : 0;
  }
  // The value number of the constant bits in this session.
  int32_t ConstVn(uint32_t bits) { return S().ConstantValueNumber(bits)->vn; }
  bool Alive(const IRInst* inst) const { return (inst->flags[0] & kInstInBlock) != 0; }
  void ExpectValidUseCounts() const {
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// Capability bits of the test opcodes.
inline constexpr uint32_t kCapSwappable = 1u << 0;
inline constexpr uint32_t kCapPure = 1u << 1;
// One value from source 1 at w and source 2 at x, written to every channel.
inline constexpr uint32_t kCapScalarOperands = 1u << 2;

}  // namespace orv::sc::testing
