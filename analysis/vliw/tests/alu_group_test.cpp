// ALU groups: unit placement, PV/PS numbering, register naming by the
// shader's register counts, SET_MODE, and the LDS queue.
#include <gtest/gtest.h>

#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::vliw::test {
namespace {

AluFields Mov(std::uint32_t dstGpr, std::uint32_t chan, std::uint32_t src, bool last) {
  AluFields f;
  f.dstGpr = dstGpr;
  f.dstChan = chan;
  f.s0 = {src, chan};
  f.last = last;
  return f;
}

TEST(VliwAluGroup, SecondSlotOnOneChannelTakesTransUnit) {
  const auto slots = std::vector<std::vector<std::uint32_t>>{Op2(25, Mov(1, 0, 1, false), false),
                                                             Op2(25, Mov(2, 0, 2, false), false),
                                                             Op2(25, Mov(3, 0, 3, true), false)};
  int r = -1;
  std::string text = Disassemble(Clause(DisasmTarget::Vexan, slots), DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("\nError: ALU.x and ALU.Trans have already been allocated to scalar op 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      0  x: MOV         R1.x,  R1.x      \n         t: MOV         R2.x,  R2.x      \n"),
            std::string::npos)
      << text;
  // Without the third slot the group is clean.
  const auto two = std::vector<std::vector<std::uint32_t>>{Op2(25, Mov(1, 0, 1, false), false),
                                                           Op2(25, Mov(2, 0, 2, true), false)};
  Disassemble(Clause(DisasmTarget::Vexan, two), DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 0);
  // Wyran has no transcendental unit.
  text = Disassemble(Clause(DisasmTarget::Wyran, two), DisasmTarget::Wyran, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("\nError: ALU.x have already been allocated to op 0\n"), std::string::npos) << text;
}

TEST(VliwAluGroup, TooManySlots) {
  std::vector<std::vector<std::uint32_t>> slots;
  for (int i = 0; i < 8; ++i) slots.push_back(Op2(25, Mov(1, i & 3, 1, i == 7), false));
  int r = -1;
  const std::string text = Disassemble(Clause(DisasmTarget::UlvanA, slots), DisasmTarget::UlvanA, 1, &r);
  EXPECT_EQ(r, 1);
  // Slot 4 (x) takes the transcendental unit; slot 5 (y) finds both taken.
  EXPECT_NE(text.find("         t: MOV "), std::string::npos) << text;
  EXPECT_NE(text.find("Error: ALU.y and ALU.Trans have already been allocated to scalar op 5"), std::string::npos)
      << text;
}

TEST(VliwAluGroup, PvAndPsNumbersFollowTheWritingGroup) {
  AluFields dot = Mov(1, 2, 1, false);  // DOT4 in unit z writes PV.x
  AluFields rcp = Mov(2, 1, 2, true);   // RCP_e in t
  AluFields g1 = Mov(3, 0, 0, true);    // MOV R3.x, R0.x
  AluFields use;
  use.dstGpr = 4;
  use.s0 = {kSelPv, 0};
  use.s1 = {kSelPs, 0};
  use.last = true;
  AluFields rel = Mov(5, 1, 5, true);  // relative destination: PV.y unknown
  rel.dstRel = true;
  AluFields use2;
  use2.dstGpr = 6;
  use2.s0 = {kSelPv, 1};
  use2.s1 = {kSelPv, 2};
  use2.last = true;
  const auto slots = std::vector<std::vector<std::uint32_t>>{Op2(190, dot, false), Op2(134, rcp, false),
                                                             Op2(25, g1, false),   Op2(0, use, false),
                                                             Op2(25, rel, false),  Op2(0, use2, false)};
  int r = -1;
  const std::string text = Disassemble(Clause(DisasmTarget::Vexan, slots), DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 0) << text;
  // Group 1 wrote x (MOV), so PV.x names group 1; PS names group 0.
  EXPECT_NE(text.find("      2  x: ADD         R4.x,  PV1.x,  PS0      \n"), std::string::npos) << text;
  // PV.y was last written with a relative destination; PV.z by group 0's DOT4 is not recorded (x only).
  EXPECT_NE(text.find("      4  x: ADD         R6.x,  PV.y,  PV.z      \n"), std::string::npos) << text;
}

TEST(VliwAluGroup, RegisterNamesFollowTheShaderCounts) {
  AluFields f;
  f.dstGpr = 124;
  f.s0 = {125, 0};
  f.s1 = {9, 1};
  f.last = true;
  AluFields g;
  g.dstGpr = 50;  // neither a GPR of the shader nor a clause temporary
  g.s0 = {50, 0};
  g.last = true;
  const auto slots = std::vector<std::vector<std::uint32_t>>{Op2(0, f, true), Op2(0, g, true)};
  const std::string text = Disassemble(Clause(DisasmTarget::TovanA, slots), DisasmTarget::TovanA, 1, nullptr, 10, 4);
  EXPECT_NE(text.find("x: ADD         T3.x,  T2.x,  R9.y      \n"), std::string::npos) << text;
  EXPECT_NE(text.find("x: ADD         ____.x,  R50.x,  R0.x      \n"), std::string::npos) << text;
  // Both counts 0: every register is R.
  const std::string plain = Disassemble(Clause(DisasmTarget::TovanA, slots), DisasmTarget::TovanA);
  EXPECT_NE(plain.find("x: ADD         R124.x,  R125.x,  R9.y      \n"), std::string::npos) << plain;
}

TEST(VliwAluGroup, SetModeAndSpecialSelects) {
  AluFields m;
  m.s0 = {0x6, 0};  // RND_NI, single denorm in
  m.s1 = {0x9, 0};  // RND_PI, double denorm out
  m.last = true;
  AluFields k;
  k.s0 = {227, 0};
  k.s1 = {511, 0};
  k.dstGpr = 1;
  k.last = true;
  const auto slots = std::vector<std::vector<std::uint32_t>>{Op2(87, m, false), Op2(0, k, false)};
  const std::string text = Disassemble(Clause(DisasmTarget::Vexan, slots), DisasmTarget::Vexan);
  EXPECT_NE(text.find("x: SET_MODE   SINGLE_RND_NI DOUBLE_RND_PI SINGLE_DENORM_IN DOUBLE_DENORM_OUT \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("x: ADD         R1.x,  Timer_hi,  C255.x      \n"), std::string::npos) << text;
  AluFields u;
  u.s0 = {200, 0};
  u.s1 = {kSelLdsA, 0};
  u.last = true;
  const std::string unknown = Disassemble(Clause(DisasmTarget::Vexan, {Op2(0, u, false)}), DisasmTarget::Vexan);
  EXPECT_NE(unknown.find("x: ADD         R0.x,  Unknown Alu Src,  LdsA      \n"), std::string::npos) << unknown;
}

// An LDS index operation word: operation op, destination channel x.
std::vector<std::uint32_t> LdsOp(std::uint32_t op, AluFields f) {
  auto w = Op3(17, f);
  w[1] = (w[1] & ~(0x3fu << 21)) | Put(op, 21);
  return w;
}

TEST(VliwAluGroup, LdsQueuePushAndPop) {
  AluFields push;
  push.s0 = {1, 0};
  push.s1 = {2, 0};
  push.last = true;
  AluFields pop;
  pop.s0 = {kSelLdsQaPop, 0};
  pop.dstGpr = 3;
  pop.last = true;
  const auto ok = std::vector<std::vector<std::uint32_t>>{LdsOp(32, push), Op2(25, pop, false)};
  int r = -1;
  std::string text = Disassemble(Clause(DisasmTarget::Vexan, ok), DisasmTarget::Vexan, 3, &r);
  EXPECT_EQ(r, 0) << text;
  EXPECT_NE(text.find("      0  x: LDS_ADD_RET QA,  R1.x,  R2.x      \n"), std::string::npos) << text;
  EXPECT_NE(text.find("      1  x: MOV         R3.x,  QA[0].pop      \n"), std::string::npos) << text;
  // Pushed but never popped.
  const auto left = std::vector<std::vector<std::uint32_t>>{LdsOp(32, push)};
  text = Disassemble(Clause(DisasmTarget::Vexan, left), DisasmTarget::Vexan, 3, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("Error: LDS queue is not popped to empty when alu clause ends.\n"), std::string::npos);
  // Popped with nothing queued.
  const auto over = std::vector<std::vector<std::uint32_t>>{Op2(25, pop, false)};
  text = Disassemble(Clause(DisasmTarget::Vexan, over), DisasmTarget::Vexan, 3, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("Error: over-popping lds queue\n"), std::string::npos) << text;
  // An operation outside the queue table, with an offset: padded name, no sources.
  AluFields odd = push;
  odd.clamp = true;  // offset bit 3
  text = Disassemble(Clause(DisasmTarget::Vexan, {LdsOp(17, odd)}), DisasmTarget::Vexan, 3, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("x: LDS_CMP_STORE_SPF (offset: 8) \nError: unknown lds-op specified.\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace orv::vliw::test
