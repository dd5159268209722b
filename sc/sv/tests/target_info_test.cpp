/*
 * Checks the per-generation target description: its vector compare table, the mapping from an
 * instruction and its condition to a hardware compare opcode, and the register limits and
 * scheduler budgets taken from client words. Each test builds its own fixture and makes the target
 * for a generation number, where 10 and 12 are accepted. Limits are worked out when they are asked
 * for, so tests change the client words or the shader information and then query the same target
 * again.
 */
#include "sc/sv/target_info.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sv_client_fixture.h"

namespace orv::sc {
namespace {

using testing::SvClientFixture;

TEST(SCTargetInfo, CompareTableEntriesAndSwaps) {
  SvClientFixture f;
  SCTargetInfo* t = MakeSCTargetInfo(f.C(), 10);
  struct Case {
    int32_t opcode;
    int32_t swapped;
    const char* mnemonic;
  };
  // The swapped opcode gives the same result with the operands exchanged: less-than (1) pairs with
  // greater-than (4), while symmetric tests such as not-equal (133) map to themselves.
  const Case cases[] = {{0, 0, "v_cmp_f_f32"},       {1, 4, "v_cmp_lt_f32"},      {9, 12, "v_cmp_nge_f32"},
                        {11, 14, "v_cmp_ngt_f32"},   {16, 16, "v_cmpx_f_f32"},    {64, 64, "v_cmps_f_f32"},
                        {127, 127, "v_cmpsx_tru_f64"}, {128, 128, "v_cmp_f_i32"}, {133, 133, "v_cmp_ne_i32"},
                        {135, 135, "v_cmp_t_i32"},   {247, 247, "v_cmpx_t_u64"},  {227, 230, "v_cmp_le_u64"}};
  for (const Case& k : cases) {
    const VopcTableEntry* e = t->VopcEntry(k.opcode);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->opcode, k.opcode);
    EXPECT_EQ(e->swappedOpcode, k.swapped) << k.opcode;
    ASSERT_NE(e->mnemonic, nullptr);
    EXPECT_EQ(std::string(e->mnemonic), k.mnemonic);
  }
  // Class compares and the other upper halves of the integer groups are empty.
  int defined = 0;
  for (int32_t op = 0; op < 256; ++op) defined += t->VopcEntry(op)->opcode >= 0 ? 1 : 0;
  // The 128 float entries are all defined, and each of the eight integer groups of 16 fills its
  // lower 8: 128 + 8 * 8 = 192.
  EXPECT_EQ(defined, 192);
  for (int32_t op : {136, 143, 152, 168, 191, 255}) {
    EXPECT_EQ(t->VopcEntry(op)->swappedOpcode, -1) << op;
    EXPECT_EQ(t->VopcEntry(op)->mnemonic, nullptr) << op;
  }
  EXPECT_EQ(t->VopcEntry(-1), nullptr);
  EXPECT_EQ(t->VopcEntry(256), nullptr);
  // Swapping twice gives the entry back.
  for (int32_t op = 0; op < 256; ++op)
    if (int32_t s = t->VopcEntry(op)->swappedOpcode; s >= 0) {
      EXPECT_EQ(t->VopcEntry(s)->swappedOpcode, op);
    }
}

TEST(SCTargetInfo, CompareOpcodesByCondition) {
  SvClientFixture f;
  SCTargetInfo* t = MakeSCTargetInfo(f.C(), 12);
  struct Case {
    SCOpcode opcode;
    int32_t condition;
    int32_t expected;
    const char* mnemonic;  // the entry's, when the opcode is a vector compare
  };
  // Condition numbers are not opcode offsets: for v_cmp_f32, condition 2 gives 13 and condition 5
  // gives 1. A condition may also exist for one type only, as 7 gives 5 for f32 but -1 for i32.
  // Conditions 13 and -3 check both ends of the range. Class compare 168 has an opcode but an
  // empty table entry, hence no mnemonic.
  const Case cases[] = {
      {SCOpcode::v_cmp_f32, 2, 13, "v_cmp_neq_f32"},  {SCOpcode::v_cmp_f32, 7, 5, "v_cmp_lg_f32"},
      {SCOpcode::v_cmp_f32, 5, 1, "v_cmp_lt_f32"},    {SCOpcode::v_cmpx_f64, 12, 58, "v_cmpx_nlg_f64"},
      {SCOpcode::v_cmp_u32, 3, 196, "v_cmp_gt_u32"},  {SCOpcode::v_cmp_i32, 7, -1, nullptr},
      {SCOpcode::s_cmp_u32, 2, -1, nullptr},          {SCOpcode::s_cmp_i32, 1, 0, nullptr},
      {SCOpcode::v_cmp_f32, 13, -1, nullptr},         {SCOpcode::v_cmp_f32, -3, -1, nullptr},
      {SCOpcode::v_cmp_class_f64, 4, 168, nullptr},   {SCOpcode::v_add_f32, 1, -1, nullptr},
  };
  for (const Case& k : cases) {
    SCInst* inst = f.New(k.opcode);
    // The instruction classes keep their condition in different types, so each cast sets it only
    // where it applies.
    if (auto* v = dynamic_cast<SCInstVectorOpc*>(inst)) v->condition = k.condition;
    if (auto* s = dynamic_cast<SCInstConditional*>(inst)) s->condition = k.condition;
    EXPECT_EQ(t->VopcOpcode(inst), k.expected) << SCRow(k.opcode).mnemonic << " " << k.condition;
    if (k.mnemonic) {
      EXPECT_EQ(std::string(t->VopcEntry(k.expected)->mnemonic), k.mnemonic);
    }
  }
  EXPECT_EQ(t->GetChipVariant(), 2);
  EXPECT_EQ(MakeSCTargetInfo(f.C(), 10)->GetChipVariant(), 1);
}

TEST(SCTargetInfo, OtherGenerationsFailWithTwelve) {
  SvClientFixture f;
  // 11 lies between two accepted generations, so this also shows that the check is not a simple
  // range test.
  EXPECT_EQ(f.C()->RunArmed([&] { MakeSCTargetInfo(f.C(), 11); }), kStatusUnknownTarget);
  EXPECT_EQ(f.C()->RunArmed([&] { MakeSCTargetInfo(f.C(), 9); }), kStatusUnknownTarget);
}

TEST(SCTargetInfo, VectorLimitDividesAmongComputeWaves) {
  SvClientFixture f;
  f.words[2] = 256;
  f.words[3] = 80;
  f.words[4] = 12;
  SCTargetInfo* t = MakeSCTargetInfo(f.C(), 10);
  EXPECT_EQ(t->GetVectorRegisterLimit(), 256u);  // no stage information yet
  auto* cs = static_cast<SCShaderInfoCS*>(MakeSCShaderInfo(f.C(), kSCStageCompute));
  struct Case {
    uint32_t x, y, z, expected;
  };
  // The expected values fit 256 registers divided by the group size over 256, rounded up: 1024
  // gives 4 shares of 64, and 320 gives 2 shares of 128. The last row makes the product enormous,
  // which leaves a share of 0.
  const Case cases[] = {{1024, 1, 1, 64}, {320, 1, 1, 128}, {256, 1, 1, 256}, {0, 1, 1, 256},
                        {16, 0, 4, 256},  {32, 32, 0, 64},  // y, z of 0 do not count
                        {0xffffffffu, 0xffffffffu, 0xffffffffu, 0}};
  for (const Case& k : cases) {
    cs->threadGroupSize[0] = k.x;
    cs->threadGroupSize[1] = k.y;
    cs->threadGroupSize[2] = k.z;
    EXPECT_EQ(t->GetVectorRegisterLimit(), k.expected) << k.x << "x" << k.y << "x" << k.z;
  }
  EXPECT_EQ(t->GetScalarRegisterLimit(), 80u);
  EXPECT_EQ(t->GetInputRegisterLimit(), 12u);
  EXPECT_EQ(t->GetExecOperandCode(), 126);
  EXPECT_EQ(t->GetVccOperandCode(), 106);
  EXPECT_EQ(t->GetM0OperandCode(), 124);
}

TEST(SCTargetInfo, ClientWordsWithoutOrShortDescription) {
  SvClientFixture f;
  f.NoDescription();
  SCTargetInfo* t = MakeSCTargetInfo(f.C(), 10);
  EXPECT_EQ(t->GetVectorRegisterLimit(), 256u);
  EXPECT_EQ(t->GetScalarRegisterLimit(), 104u);
  EXPECT_EQ(t->GetInputRegisterLimit(), 16u);
  EXPECT_EQ(t->GetClientLimit0(), 0u);
  EXPECT_EQ(t->GetClientLimit25(), 0u);
  // A short description reads 0 past its end, the full files only without one.
  f.words.assign(3, 7);
  f.Describe();
  // Word 2 is the last of the three and holds 7. Word 3, the scalar limit, is already past the end
  // and reads 0, not the 104 expected without a description.
  EXPECT_EQ(t->GetVectorRegisterLimit(), 7u);
  EXPECT_EQ(t->GetScalarRegisterLimit(), 0u);
}

TEST(SCTargetInfo, SchedulerBudgetsNeedBothClientValues) {
  SvClientFixture f;
  f.words[2] = 200;
  f.words[3] = 90;
  auto* t = static_cast<SCOndrelInfo*>(MakeSCTargetInfo(f.C(), 10));
  MakeSCShaderInfo(f.C(), kSCStagePixel);
  uint32_t s = 0, v = 0;
  // With only one of the two budgets set, neither is used: the scalar result is the client limit
  // of 90, and the vector result is 128, not 40.
  f.words[2617] = 40;  // vector budget alone
  t->SchedulerBudgets(&s, &v);
  EXPECT_EQ(s, 90u);
  EXPECT_EQ(v, 128u);
  f.words[2618] = 30;
  t->SchedulerBudgets(&s, &v);
  EXPECT_EQ(s, 30u);
  EXPECT_EQ(v, 40u);
}

}  // namespace
}  // namespace orv::sc
