/*
 * Checks which value-numbering rules each opcode's Simplify body tries, in what order, and which
 * number it answers. A recorder is installed as the compiler's value numbering: it logs each rule
 * call as text and lets a rule apply only when the test has listed that text. Fixture::Run, or the
 * test itself, builds one instruction, gives it to the recorder and calls Simplify through the
 * opcode's info. The tests then compare answer and log, first for plain order, then for the gates
 * set by options, flags and the step limit, and then for multiply, divide and remainder.
 * ClearSwizzledFlags is tested directly.
 */
#include "sc/core/simplify/simplify_bodies.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/ir_fixture.h"
#include "sc/core/tests/test_value_numbering.h"

namespace orv::sc {
namespace {

using Log = std::vector<std::string>;

// Records every rule tried, in order; a rule applies when its call text is
// listed in `applies`. Applied rules count against the step budget.
struct RecordingValue final : TestValueNumbering {
  IRInst* inst = nullptr;
  // Presence of the key is what counts: Try uses count, so an entry mapped to false still makes
  // its rule apply.
  std::map<std::string, bool> applies;
  Log log;
  int applied = 0;
  // The default is far above the number of rules a test applies, so the limit matters only where a
  // test lowers it.
  int limit = 1 << 30;

  // Logs the call before looking it up, so rules that fail are logged too. Only a listed call
  // raises applied, the number StepLimitReached compares with limit.
  bool Try(const std::string& call) {
    log.push_back(call);
    const bool yes = applies.count(call) != 0;
    applied += yes;
    return yes;
  }
  // Channel rules are logged as name@channel, for example ShiftByZero@3, so a test can let a rule
  // apply on one channel only.
  bool At(const char* name, uint32_t c) { return Try(std::string(name) + "@" + std::to_string(c)); }

  IRInst* Instruction(const CurrentValue&) const override { return inst; }
  bool StepLimitReached(const CurrentValue&) const override { return applied >= limit; }
  bool SimplifyAddOfNegation(CurrentValue&) override { return Try("AddOfNegation"); }
  bool AddOfNegationAt(CurrentValue&, uint32_t c) override { return At("AddOfNegation", c); }
  bool SimplifyAddFloatZero(CurrentValue&) override { return Try("AddFloatZero"); }
  // The two names let the log show which value of integer the body passed.
  bool SimplifyAddOfZero(CurrentValue&, uint32_t c, bool integer) override {
    return At(integer ? "AddOfZeroInt" : "AddOfZero", c);
  }
  bool SimplifyAddOfSame(CurrentValue&) override { return Try("AddOfSame"); }
  bool AddOfSameAt(CurrentValue&, uint32_t c) override { return At("AddOfSame", c); }
  bool SimplifyAddZero(CurrentValue&) override { return Try("AddZero"); }
  bool SimplifyShiftByZero(CurrentValue&) override { return Try("ShiftByZero"); }
  bool ShiftByZeroAt(CurrentValue&, uint32_t c) override { return At("ShiftByZero", c); }
  bool SimplifyAndConst(CurrentValue&) override { return Try("AndConst"); }
  bool AndConstAt(CurrentValue&, uint32_t c) override { return At("AndConst", c); }
  bool SimplifyCompare(CurrentValue&) override { return Try("Compare"); }
  bool SimplifyCompareOperands(CurrentValue&) override { return Try("CompareOperands"); }
  bool FoldCompareAt(CurrentValue&, uint32_t c) override { return At("FoldCompare", c); }
  bool CompareOfSameAt(CurrentValue&, uint32_t c) override { return At("CompareOfSame", c); }
  bool DropZeroLod(CurrentValue&) override { return Try("DropZeroLod"); }
  bool SimplifyMulByOneOrZero(CurrentValue&) override { return Try("MulByOneOrZero"); }
  bool MulToShift(CurrentValue&) override { return Try("MulToShift"); }
  bool TryMulToShift(CurrentValue&, uint32_t c) override { return At("MulToShift", c); }
  bool UDivByZeroOrOne(CurrentValue&) override { return Try("UDivZeroOne"); }
  bool UDivByConstant(CurrentValue&) override { return Try("UDivConst"); }
  bool UDivByZeroOrOneAt(CurrentValue&, uint32_t c) override { return At("UDivZeroOne", c); }
  bool UDivByConstantAt(CurrentValue&, uint32_t c) override { return At("UDivConst", c); }
  bool UModByZeroOrOne(CurrentValue&) override { return Try("UModZeroOne"); }
  bool UModByPowerOfTwo(CurrentValue&) override { return Try("UModPow2"); }
  bool UModByConstant(CurrentValue&) override { return Try("UModConst"); }
  bool UModByZeroOrOneAt(CurrentValue&, uint32_t c) override { return At("UModZeroOne", c); }
  bool UModByPowerOfTwoAt(CurrentValue&, uint32_t c) override { return At("UModPow2", c); }
  bool UModByConstantAt(CurrentValue&, uint32_t c) override { return At("UModConst", c); }
  // Goes past Try, so it cannot be made to fail and does not add to applied. The instruction comes
  // back unchanged.
  IRInst* ConvertToMove(CurrentValue&, uint32_t i) override {
    log.push_back("ConvertToMove " + std::to_string(i));
    return inst;
  }
  void Reevaluate(CurrentValue&) override { log.push_back("Reevaluate"); }
};

// Installs the recorder as the compiler's value numbering; the record the
// bodies hand back to it is the recorder itself.
CurrentValue* Installed(Compiler* c, RecordingValue& v) {
  c->valueNumbering = &v;
  // The result is no real CurrentValue and must not be read through. The overrides above leave
  // that parameter unnamed and answer from their own fields; one that used it would read the wrong
  // object.
  return reinterpret_cast<CurrentValue*>(&v);
}

// A bare CFG in neither linked nor use-list mode.
struct Fixture : ir_test::IrFixture {
  Fixture() : IrFixture({.cfgFlags = 0}) {
    // The test chip handles denormals in hardware; option 2 turns that off.
    Option(sc::Option::UseNonIeeeOps);
  }

  // Runs Simplify of `opcode` on an instruction writing x and z, with the
  // value of z already known: only channel 0 is open to per-channel rules.
  int32_t Run(uint32_t opcode, RecordingValue& v) {
    IRInst* inst = NewIRInst(opcode, c);
    // Byte n of the swizzle is channel n, and 01 keeps the old value. Against the flags 1, 1, 0, 1
    // below, x is written and open, y and w are not written, and z is written but known, so
    // channel rules see channel 0 alone.
    inst->SetOperandSwizzle(0, 0x01000100);
    v.inst = inst;
    KnownValue value{{0, 0, 0, 0}, {1, 1, 0, 1}};
    return inst->info->Simplify(Installed(c, v), &value, c);
  }
};

// ---------------------------------------------------------------- rule order

TEST(SimplifyBodies, EachClassTriesItsRulesInOrder) {
  struct Case {
    uint32_t opcode;
    Log tried;  // nothing applies: the answer is 3
  };
  // Whole-instruction rules come first, then the channel rules for channel 0. Both opcodes that
  // use this list pass integer as false, hence AddOfZero here and AddOfZeroInt in the IrAddInt
  // row.
  const Log add = {"AddOfNegation", "AddFloatZero", "AddOfSame", "AddOfNegation@0", "AddOfZero@0", "AddOfSame@0"};
  const Log compare = {"Compare", "CompareOperands", "FoldCompare@0", "CompareOfSame@0"};
  const Log shift = {"ShiftByZero", "ShiftByZero@0"};
  const Case cases[] = {
      {IrOp::IrAddFloat, add},
      {IrOp::IrAdd, add},
      {IrOp::IrAddInt, {"AddZero", "AddOfZeroInt@0"}},
      {IrOp::IrAshrInt, shift},
      {IrOp::IrLshrInt, shift},
      {IrOp::IrLshlInt, shift},
      {IrOp::IrOrInt, {"AddZero"}},
      {IrOp::IrXorInt, {"AddZero"}},
      {IrOp::IrAndInt, {"AndConst", "AndConst@0"}},
      {IrOp::IrSetEFloat, compare},
      {IrOp::IrSetNEFloat, compare},
      {IrOp::IrSetGT, compare},
      {IrOp::IrSetGE_Dx10, compare},
      {IrOp::IrSetEInt, compare},
      {IrOp::IrSetGEUint, compare},
      {IrOp::IrSetNEInt, compare},
      {IrOp::IrMulLowInt, {"MulByOneOrZero", "MulToShift", "MulToShift@0"}},
      {IrOp::IrMulLowUInt, {"MulByOneOrZero", "MulToShift", "MulToShift@0"}},
      {IrOp::IrSampleL, {"DropZeroLod"}},
      {IrOp::IrSampleCL_EXT, {"DropZeroLod"}},
      // Rules of no class of their own: nothing is tried.
      {IrOp::IrMulFloat, {}},
      {IrOp::IrSubInt, {}},
      {IrOp::IrCmp2, {}},
      {IrOp::IrLDSWrite, {}},
  };
  for (const Case& k : cases) {
    Fixture f;
    // The add rows need this option: without it AddOfSame and AddOfSame@0 are not tried, as
    // DoublingRulesNeedOption7 shows.
    f.Option(Option::ValueSimplification);
    RecordingValue v;
    EXPECT_EQ(f.Run(k.opcode, v), 3) << k.opcode;
    EXPECT_EQ(v.log, k.tried) << k.opcode;
  }
}

// Each expected log ends with the rule that applied, which shows that nothing is tried after it.
// The answer depends on the class: 0 for adds, bit operations and compares, 1 for DropZeroLod.
TEST(SimplifyBodies, AWholeRuleEndsTheBodyAndChannelRulesVisitEveryChannel) {
  struct Case {
    uint32_t opcode;
    std::vector<std::string> applies;
    int32_t answer;
    Log tried;
  };
  const Case cases[] = {
      {IrOp::IrAddFloat, {"AddFloatZero"}, 0, {"AddOfNegation", "AddFloatZero"}},
      {IrOp::IrOrInt, {"AddZero"}, 0, {"AddZero"}},
      {IrOp::IrSetGTInt, {"CompareOperands"}, 0, {"Compare", "CompareOperands"}},
      // The first rule that applies on a channel ends that channel's rules.
      {IrOp::IrAddFloat, {"AddOfNegation@0"}, 0, {"AddOfNegation", "AddFloatZero", "AddOfSame", "AddOfNegation@0"}},
      {IrOp::IrAndInt, {"AndConst@0"}, 0, {"AndConst", "AndConst@0"}},
      {IrOp::IrSetEInt, {"CompareOfSame@0"}, 0, {"Compare", "CompareOperands", "FoldCompare@0", "CompareOfSame@0"}},
      {IrOp::IrSampleL, {"DropZeroLod"}, 1, {"DropZeroLod"}},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::ValueSimplification);
    RecordingValue v;
    for (const std::string& a : k.applies) v.applies[a] = true;
    EXPECT_EQ(f.Run(k.opcode, v), k.answer) << k.opcode;
    EXPECT_EQ(v.log, k.tried) << k.opcode;
  }
}

TEST(SimplifyBodies, ChannelLoopGoesOnAfterAChannelApplied) {
  Fixture f;
  RecordingValue v;
  v.applies["ShiftByZero@0"] = true;
  IRInst* inst = NewIRInst(IrOp::IrLshlInt, f.c);
  inst->SetOperandSwizzle(0, 0x00010000);  // x, y and w written
  v.inst = inst;
  // Flags of 1 leave all four channels open, so z is missing from the log only because the mask
  // does not write it.
  KnownValue value{{0, 0, 0, 0}, {1, 1, 1, 1}};
  // One applied channel is enough for answer 0, even though the rule then fails on channels 1 and
  // 3.
  EXPECT_EQ(inst->info->Simplify(Installed(f.c, v), &value, f.c), 0);
  EXPECT_EQ(v.log, (Log{"ShiftByZero", "ShiftByZero@0", "ShiftByZero@1", "ShiftByZero@3"}));
}

// ---------------------------------------------------------------- gates

TEST(SimplifyBodies, HardwareDenormalsSkipFloatAddsAndFloatCompares) {
  for (uint32_t opcode : {IrOp::IrAddFloat, IrOp::IrAdd, IrOp::IrSetEFloat, IrOp::IrSetNE, IrOp::IrSetNE_Dx10}) {
    Fixture f;
    f.Option(Option::UseNonIeeeOps, false);
    ASSERT_TRUE(f.c->UseHwDenormHandlingFor(nullptr));
    RecordingValue v;
    // These are the first rules of the add and compare lists. Were either tried, it would apply,
    // and both the answer and the log would change.
    v.applies["AddOfNegation"] = v.applies["Compare"] = true;
    EXPECT_EQ(f.Run(opcode, v), 3) << opcode;
    EXPECT_TRUE(v.log.empty()) << opcode;
  }
  // Integer adds and compares do not depend on it.
  for (uint32_t opcode : {IrOp::IrAddInt, IrOp::IrSetEInt}) {
    Fixture f;
    f.Option(Option::UseNonIeeeOps, false);
    RecordingValue v;
    EXPECT_EQ(f.Run(opcode, v), 3);
    EXPECT_FALSE(v.log.empty()) << opcode;
  }
}

TEST(SimplifyBodies, TheDenormalQuestionIsAskedForTheInstruction) {
  // Under option 184 a CFG may run with software denormals except for the
  // instructions marked as keeping the chip's handling.
  for (bool keepsHardware : {false, true}) {
    Fixture f;
    f.Option(Option::UseNonIeeeOps, false);
    f.Option(Option::RelaxedFloatFlag);
    f.cfg->flags[0] |= 0x80000000u;
    RecordingValue v;
    IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
    if (keepsHardware) inst->flags[0] |= kInstDenormExempt;
    v.inst = inst;
    // No channel is open, so a log that is not empty holds whole-instruction rules only. The
    // answer is 3 in both runs, which leaves the log as the only sign of which denormal handling
    // was chosen.
    KnownValue value{{0, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(inst->info->Simplify(Installed(f.c, v), &value, f.c), 3);
    EXPECT_EQ(v.log.empty(), keepsHardware);
  }
}

TEST(SimplifyBodies, DoublingRulesNeedOption7) {
  Fixture f;
  RecordingValue v;
  // Both rules would apply if tried, so the answer 3 and the missing log entries show that the
  // body skips them without the option.
  v.applies["AddOfSame"] = v.applies["AddOfSame@0"] = true;
  EXPECT_EQ(f.Run(IrOp::IrAddFloat, v), 3);
  EXPECT_EQ(v.log, (Log{"AddOfNegation", "AddFloatZero", "AddOfNegation@0", "AddOfZero@0"}));
}

TEST(SimplifyBodies, CompareChannelLoopStopsAtTheStepLimit) {
  auto run = [](uint32_t opcode, int limit) {
    Fixture f;
    RecordingValue v;
    v.limit = limit;
    v.applies["FoldCompare@0"] = v.applies["FoldCompare@1"] = true;
    IRInst* inst = NewIRInst(opcode, f.c);
    v.inst = inst;
    KnownValue value{{0, 0, 0, 0}, {1, 1, 1, 1}};
    EXPECT_EQ(inst->info->Simplify(Installed(f.c, v), &value, f.c), limit == 0 ? 3 : 0);
    return v.log;
  };
  // The limit is looked at before each channel. With limit 1, the fold on channel 0 brings applied
  // to 1 and the loop ends; with limit 2, channel 1 is folded as well, and 2 and 3 are left out;
  // with limit 0 the loop does nothing, while the two whole-instruction rules still run.
  EXPECT_EQ(run(IrOp::IrSetGTInt, 1), (Log{"Compare", "CompareOperands", "FoldCompare@0"}));
  EXPECT_EQ(run(IrOp::IrSetGTFloat, 2), (Log{"Compare", "CompareOperands", "FoldCompare@0", "FoldCompare@1"}));
  EXPECT_EQ(run(IrOp::IrSetEInt, 0), (Log{"Compare", "CompareOperands"}));
  // Other classes have no such limit.
  Fixture f;
  RecordingValue v;
  v.limit = 0;
  EXPECT_EQ(f.Run(IrOp::IrAndInt, v), 3);
  EXPECT_EQ(v.log, (Log{"AndConst", "AndConst@0"}));
}

// ---------------------------------------------------------------- multiply, divide, remainder

TEST(SimplifyBodies, IntegerMultiplyAnswers) {
  struct Case {
    uint32_t opcode;
    bool linked;
    std::vector<std::string> applies;
    // 0 after MulByOneOrZero, 2 after a shift rule on the whole instruction or on a channel, 3
    // when nothing applied.
    int32_t answer;
    Log tried;
  };
  const Case cases[] = {
      {IrOp::IrMulLowInt, false, {"MulByOneOrZero"}, 0, {"MulByOneOrZero"}},
      {IrOp::IrMulLowInt, false, {"MulToShift"}, 2, {"MulByOneOrZero", "MulToShift"}},
      {IrOp::IrMulLowInt, false, {"MulToShift@0"}, 2, {"MulByOneOrZero", "MulToShift", "MulToShift@0"}},
      // Linked operands: the signed form leaves the channels to the generic rules.
      {IrOp::IrMulLowInt, true, {"MulToShift@0"}, 3, {"MulByOneOrZero", "MulToShift"}},
      {IrOp::IrMulLowUInt, true, {"MulToShift@0"}, 2, {"MulByOneOrZero", "MulToShift", "MulToShift@0"}},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.cfg->flags[0] = k.linked ? kCfgLinkedMode : 0;
    RecordingValue v;
    for (const std::string& a : k.applies) v.applies[a] = true;
    EXPECT_EQ(f.Run(k.opcode, v), k.answer) << k.opcode << " " << k.linked;
    EXPECT_EQ(v.log, k.tried) << k.opcode << " " << k.linked;
  }
}

// Without an applied rule these bodies do not answer 3: they turn the instruction into a move of
// source 3, re-evaluate the record, which has to come after the change, and answer 0. The answers
// of applied rules differ by form: UDivConst gives 1 for the whole instruction but 0 on a channel,
// while UModConst gives 2 either way.
TEST(SimplifyBodies, DivisionAndRemainderFallBackToTheirExpansion) {
  struct Case {
    uint32_t opcode;
    std::vector<std::string> applies;
    int32_t answer;
    Log tried;
  };
  const Case cases[] = {
      {IrOp::IrUDivPreVn, {"UDivZeroOne"}, 0, {"UDivZeroOne"}},
      {IrOp::IrUDivPreVn, {"UDivConst"}, 1, {"UDivZeroOne", "UDivConst"}},
      {IrOp::IrUDivPreVn, {"UDivConst@0"}, 0, {"UDivZeroOne", "UDivConst", "UDivZeroOne@0", "UDivConst@0"}},
      {IrOp::IrUDivPreVn,
       {},
       0,
       {"UDivZeroOne", "UDivConst", "UDivZeroOne@0", "UDivConst@0", "ConvertToMove 3", "Reevaluate"}},
      {IrOp::IrUModPreVn, {"UModZeroOne"}, 0, {"UModZeroOne"}},
      {IrOp::IrUModPreVn, {"UModPow2"}, 2, {"UModZeroOne", "UModPow2"}},
      {IrOp::IrUModPreVn, {"UModConst"}, 2, {"UModZeroOne", "UModPow2", "UModConst"}},
      {IrOp::IrUModPreVn, {"UModZeroOne@0"}, 0, {"UModZeroOne", "UModPow2", "UModConst", "UModZeroOne@0"}},
      {IrOp::IrUModPreVn,
       {"UModConst@0"},
       2,
       {"UModZeroOne", "UModPow2", "UModConst", "UModZeroOne@0", "UModPow2@0", "UModConst@0"}},
      {IrOp::IrUModPreVn,
       {},
       0,
       {"UModZeroOne", "UModPow2", "UModConst", "UModZeroOne@0", "UModPow2@0", "UModConst@0", "ConvertToMove 3",
        "Reevaluate"}},
  };
  for (const Case& k : cases) {
    Fixture f;
    RecordingValue v;
    for (const std::string& a : k.applies) v.applies[a] = true;
    EXPECT_EQ(f.Run(k.opcode, v), k.answer) << k.opcode;
    EXPECT_EQ(v.log, k.tried) << k.opcode;
  }
}

// ---------------------------------------------------------------- flags

TEST(SimplifyBodies, ClearSwizzledFlagsClearsTheChannelsSelected) {
  struct Case {
    uint32_t swizzle;
    // Indexed by the channel a selector names, not by the selector's place. 0x04020403 holds 3, 4,
    // 2, 4 from the low byte up, so flags 3 and 2 are cleared and 1, 1, 0, 0 remain.
    std::array<uint8_t, 4> after;
  };
  const Case cases[] = {
      {0x03020100, {0, 0, 0, 0}},
      {0x04040400, {0, 1, 1, 1}},
      {0x01010101, {1, 0, 1, 1}},
      {0x04020403, {1, 1, 0, 0}},
      {0x04040404, {1, 1, 1, 1}},
      // Selectors past 4 name no channel.
      {0xff0504fe, {1, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    uint8_t flags[4] = {1, 1, 1, 1};
    ClearSwizzledFlags(flags, k.swizzle);
    EXPECT_EQ((std::array<uint8_t, 4>{flags[0], flags[1], flags[2], flags[3]}), k.after) << std::hex << k.swizzle;
  }
}

}  // namespace
}  // namespace orv::sc
