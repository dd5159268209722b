// If-conversion: which if/else regions become selects, how the selects read
// the phi's sources, and that converted programs export what they did.
#include "sc/sv/vn/sc_if_convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing::ifconv {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

// Walks the block list up to its end marker and the instructions inside each block, so a block
// taken out of the list no longer counts.
int Count(const SCCFG* cfg, O op) {
  int n = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    for (const SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == op;
  }
  return n;
}

// A vector value of `size` bytes: dword k = lane * base + k.
SCOperand* Wide(P& p, uint16_t size, uint32_t base) {
  // Builds the value from the lane input so that lanes and dwords differ, and a swapped source or
  // wrong offset shows in the exports. For lane 2, base 3 and 8 bytes the dwords are 6 and 7.
  SCInst* scaled = p.f.Def(SCOperandKind::VirtualVector, O::v_mul_lo_u32);
  scaled->SetSrcOperand(0, P::D(p.laneInput), p.f.C());
  scaled->SetSrcImmed(1, base, p.f.C());
  p.Emit(scaled);
  // One dword needs only k = 0, so the product is already the value and no merge is made.
  if (size == 4) return P::D(scaled);
  SCInst* m = p.f.Def(SCOperandKind::VirtualVector, O::merge);
  // The destination is set again with a fresh register so that it covers all of the value's bytes.
  m->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualVector, NextVirtualRegister(p.f.C(), SCOperandKind::VirtualVector),
               size);
  // The adds are emitted while the merge is being filled in. The merge itself is emitted last, so
  // its sources are defined before it.
  for (uint32_t k = 0; k < size / 4u; ++k) {
    SCInst* a = p.f.Def(SCOperandKind::VirtualVector, O::v_add_i32);
    a->SetSrcOperand(0, P::D(scaled), p.f.C());
    a->SetSrcImmed(1, k, p.f.C());
    p.Emit(a);
    m->SetSrcFromDst(k, a, 0, p.f.C());
  }
  return P::D(p.Emit(m));
}

// One if/else shape and what conversion must make of it. A converted vector phi needs one select
// per dword, so 12 bytes give 3, while a scalar phi must keep the whole if.
struct ConvertCase {
  const char* what;
  bool onSet;  // if_th_bit1, else if_th_bit0
  int phis;
  SCOperandKind kind;
  uint16_t size;
  bool converted;
  int selects;
};

TEST(SCIfConvertTest, WhichIfsBecomeSelects) {
  constexpr auto V = SCOperandKind::VirtualVector;
  const ConvertCase cases[] = {
      {"empty arms without phis", true, 0, V, 4, true, 0},
      {"a 4-byte phi", true, 1, V, 4, true, 1},
      {"a 4-byte phi under if_th_bit0", false, 1, V, 4, true, 1},
      {"a 64-bit phi", true, 1, V, 8, true, 2},
      {"a 64-bit phi under if_th_bit0", false, 1, V, 8, true, 2},
      {"a 12-byte phi", true, 1, V, 12, true, 3},
      {"a scalar phi", true, 1, SCOperandKind::VirtualScalar, 4, false, 0},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.what);
    P p;
    const bool scalar = c.kind != V;
    // Both values are computed before the if, which leaves the arms empty and only the phi
    // choosing between them. The different factors 3 and 5 keep the two sides apart.
    SCOperand* thenValue = scalar ? P::D(p.Scalar(O::s_mov_b32, nullptr, 3)) : Wide(p, c.size, 3);
    SCOperand* elseValue = scalar ? P::D(p.Scalar(O::s_mov_b32, nullptr, 5)) : Wide(p, c.size, 5);
    SCOperand* mask = P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f));
    p.IfElseWith([&] { p.TestLanes(mask, c.onSet); }, [] {}, [] {});
    SCInst* phi = nullptr;
    SCOperand* result = nullptr;
    if (c.phis) {
      phi = p.Phi(p.lastJoin, {thenValue, elseValue}, c.kind);
      phi->SetDstReg(p.f.C(), 0, c.kind, NextVirtualRegister(p.f.C(), c.kind), c.size);
      SCInst* e = p.f.New(O::exp);
      e->SetDstReg(p.f.C(), 0, SCOperandKind::ExportParam, 0, 16);
      // Each dword of the phi goes to its own export source, read at byte offset 4k: 0, 4 and 8
      // for a 12-byte value.
      for (uint32_t k = 0; k < c.size / 4u; ++k) e->SetSrcOperandPart(k, P::D(phi), static_cast<uint16_t>(4 * k), 4, p.f.C());
      p.Emit(e);
      result = P::D(phi);
    }
    p.Finish();
    const std::string listing = SCListProgram(p.cfg);
    const int blocks = static_cast<int>(p.cfg->blocks.Count());
    // The interpreter joins at most two dwords and wants uniform scalars.
    const bool interpret = c.size <= 8 && !scalar;
    // The run has to come before the conversion, which changes the program in place.
    SCInterpreter before = p.Run();
    if (interpret) {
      ASSERT_EQ(before.Error(), "") << listing;
    }
    EXPECT_EQ(SCIfConvert(p.cfg), c.converted);
    const std::string after = SCListProgram(p.cfg);
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem << "\n" << listing << "\nafter:\n" << after;
    EXPECT_EQ(Count(p.cfg, O::v_cndmask_b32), c.selects) << after;
    if (!c.converted) {
      // A refused conversion must leave no trace, so the listings have to match exactly.
      EXPECT_EQ(after, listing);
      continue;
    }
    EXPECT_EQ(Count(p.cfg, O::phi), 0) << after;
    EXPECT_EQ(Count(p.cfg, O::if_th_bit0) + Count(p.cfg, O::if_th_bit1), 0) << after;
    EXPECT_LT(static_cast<int>(p.cfg->blocks.Count()), blocks) << after;
    if (result) {
      // The operand was taken from the phi before conversion. It must survive as the result of the
      // select, or of the merge when there are several, so that the export still reads the same
      // operand.
      ASSERT_TRUE(result->definer) << after;
      EXPECT_EQ(result->definer->opcode, c.selects > 1 ? O::merge : O::v_cndmask_b32) << after;
      // Dword k of each select: the set lanes' value (the then arm's under
      // bit1, the else arm's under bit0) in source 2.
      int k = 0;
      // Here k counts selects over the whole program, so they must also appear in dword order.
      for (const DListNode* x = p.cfg->blocks.head.next; x != p.cfg->blocks.End(); x = x->next) {
        for (const SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) {
          if (i->opcode != O::v_cndmask_b32) continue;
          EXPECT_EQ(i->GetSrcOperand(0), mask);
          EXPECT_EQ(i->GetSrcOperand(2), c.onSet ? thenValue : elseValue) << after;
          EXPECT_EQ(i->GetSrcOperand(1), c.onSet ? elseValue : thenValue) << after;
          EXPECT_EQ(i->GetSrcOffset(1), 4 * k);
          EXPECT_EQ(i->GetSrcOffset(2), 4 * k);
          ++k;
        }
      }
    }
    if (!interpret) continue;
    SCInterpreter again = p.Run();
    ASSERT_EQ(again.Error(), "") << after;
    EXPECT_TRUE(again.Exports() == before.Exports()) << listing << "\nafter:\n" << after;
  }
}

// Random sequences of ifs, empty-armed or not, nested and inside loops,
// with phis of one or two dwords: the exports stay, the check holds.
TEST(SCIfConvertTest, RandomProgramsKeepTheirResults) {
  // The fixed seed makes the round number enough to rebuild a failing program.
  std::mt19937 rng(79121);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  int converted = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    P p;
    // The pools hold the 4-byte and 8-byte values that may be read at the current point. The
    // narrow pool starts with the lane input and is never cut below its size on entry, so picking
    // from it always works. The wide one may be empty and is checked before use.
    std::vector<SCOperand*> narrow{P::D(p.laneInput)}, wide;
    std::function<void(int)> statements = [&](int depth) {
      for (uint32_t k = 1 + pick(3); k > 0; --k) {
        // At depth 0 only kinds 0 to 2 remain: two plain values and an if with empty arms. None of
        // them calls this function again, so nesting ends there. Kind 3 is an if that may have
        // filled arms, and kind 4 is a loop.
        const uint32_t kind = pick(depth > 0 ? 5 : 3);
        if (kind == 0) {
          narrow.push_back(Wide(p, 4, 1 + pick(9)));
        } else if (kind == 1) {
          wide.push_back(Wide(p, 8, 1 + pick(9)));
        } else if (kind <= 3) {
          SCOperand* mask =
              P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), static_cast<float>(pick(70))));
          const bool emptyArms = kind == 2 || pick(2);
          const size_t n = narrow.size(), w = wide.size();
          auto arm = [&] {
            if (!emptyArms) statements(depth - 1);
            // Values made in an arm are not defined on the other path, so the pools are cut back
            // to what existed before the if.
            narrow.resize(n);
            wide.resize(w);
          };
          p.IfElseWith([&] { p.TestLanes(mask, pick(2)); }, arm, arm);
          // Both phi sources come from before the if and may be the same value. An if with empty
          // arms therefore leaves only selects to make.
          SCOperand* a = narrow[pick(static_cast<uint32_t>(narrow.size()))];
          SCOperand* b = narrow[pick(static_cast<uint32_t>(narrow.size()))];
          narrow.push_back(P::D(p.Phi(p.lastJoin, {a, b})));
          if (!wide.empty()) {
            SCInst* phi = p.Phi(p.lastJoin, {wide[pick(static_cast<uint32_t>(wide.size()))],
                                             wide[pick(static_cast<uint32_t>(wide.size()))]});
            phi->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualVector,
                           NextVirtualRegister(p.f.C(), SCOperandKind::VirtualVector), 8);
            wide.push_back(P::D(phi));
          }
        } else {
          // The newest narrow value enters the loop. The body reads it as carried[0], and its last
          // value goes round again and leaves the loop.
          std::vector<SCOperand*> carried{narrow.back()};
          const size_t n = narrow.size(), w = wide.size();
          p.CountedLoop(static_cast<int32_t>(1 + pick(3)), &carried, [&] {
            narrow.push_back(carried[0]);
            statements(depth - 1);
            // This has to be read before the resize below, which drops the values made in the
            // body.
            carried[0] = narrow.back();
            narrow.resize(n);
            wide.resize(w);
          });
          narrow.push_back(carried[0]);
        }
      }
    };
    statements(3);
    SCInst* e = p.f.New(O::exp);
    e->SetDstReg(p.f.C(), 0, SCOperandKind::ExportParam, 0, 16);
    // Exporting the newest value, along with a random one, makes the last statements matter to the
    // comparison.
    e->SetSrcOperand(0, narrow.back(), p.f.C());
    e->SetSrcOperand(1, narrow[pick(static_cast<uint32_t>(narrow.size()))], p.f.C());
    if (!wide.empty()) {
      e->SetSrcOperandPart(2, wide.back(), 0, 4, p.f.C());
      e->SetSrcOperandPart(3, wide.back(), 4, 4, p.f.C());
    }
    p.Emit(e);
    p.Finish();
    const std::string listing = SCListProgram(p.cfg);
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "") << listing;
    // This adds one for a round in which at least one if was converted, not one for each if.
    converted += SCIfConvert(p.cfg);
    const std::string after = SCListProgram(p.cfg);
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem << "\n" << listing << "\nafter:\n" << after;
    const SCInterpreter again = p.Run();
    ASSERT_EQ(again.Error(), "") << listing << "\nafter:\n" << after;
    ASSERT_TRUE(again.Exports() == before.Exports()) << listing << "\nafter:\n" << after;
  }
  // Without this bound the test would also pass if nothing were ever converted. More than 50 of
  // the 150 rounds must convert something.
  EXPECT_GT(converted, 50);
}

// One filled arm is enough to keep the if, even though the other is empty.
TEST(SCIfConvertTest, ArmsWithInstructionsStay) {
  P p;
  SCOperand* mask = P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f));
  SCInst* inside = nullptr;
  p.IfElse(mask, [&] { inside = p.Vec(O::v_add_f32, {P::D(p.laneFloat), P::D(p.laneFloat)}); }, [] {});
  p.Export(0, {P::D(p.Phi(p.lastJoin, {P::D(inside), P::D(p.laneFloat)}))});
  p.Finish();
  const std::string listing = SCListProgram(p.cfg);
  EXPECT_FALSE(SCIfConvert(p.cfg));
  EXPECT_EQ(SCListProgram(p.cfg), listing);
}

}  // namespace
}  // namespace orv::sc::testing::ifconv
