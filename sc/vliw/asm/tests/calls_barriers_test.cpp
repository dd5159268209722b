// Calls, subroutines and barriers through the assembly driver: the CALL
// words and their patched targets, the stack size a subroutine entered
// before one of its calls asks for, a call under a software construct, and
// the barrier forms (the ALU group barrier and the wave-counter barrier).
#include <cstdio>
#include <string>
#include <vector>

#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tests/asm_fixture.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

using Names = std::vector<std::string>;


struct CallFixture : FlowRig {
  // A subroutine after `after` (its entry, one block of work, its exit).
  SubrEntryBlock* Subroutine(Block* after, int32_t number, int32_t reg) {
    auto* e = NewBlock<SubrEntryBlock>(c, number);
    cfg->InsertBlockAfter(after, e);
    Block* body = NewBlock<Block>(c);
    cfg->InsertBlockAfter(e, body);
    Work(body, reg);
    auto* x = NewBlock<SubrExitBlock>(c);
    cfg->InsertBlockAfter(body, x);
    last = x;
    return e;
  }
  CallBlock* Call(SubrEntryBlock* callee, Block* before = nullptr) {
    auto* k = NewBlock<CallBlock>(c, static_cast<IRInst*>(nullptr));
    if (before)
      cfg->InsertBlockBefore(before, k);
    else
      Place(k);
    callee->AddCallSite(k);
    return k;
  }
  Block* last = nullptr;
};

// A call before its subroutine gets the subroutine's first word patched in;
// a subroutine emitted before one of its calls makes the stack size take
// the conservative form (the deepest depth times 32).
TEST(Calls, CallWordsAndSubroutineStack) {
  for (const bool calleeFirst : {false, true}) {
    CallFixture f;
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    f.ExportFrom(value);
    // Main calls S1; S1 calls S2 (placed before S1 when calleeFirst).
    SubrEntryBlock* s2 = nullptr;
    SubrEntryBlock* s1 = nullptr;
    if (calleeFirst) {
      s2 = f.Subroutine(f.exit, 2, 4);
      s1 = f.Subroutine(f.last, 1, 3);
    } else {
      s1 = f.Subroutine(f.exit, 1, 3);
      s2 = f.Subroutine(f.last, 2, 4);
    }
    CallBlock* k1 = f.Call(s1);
    Block* s1Body = f.cfg->NextBlock(s1);
    CallBlock* k2 = f.Call(s2, f.cfg->NextBlock(s1Body));
    ASSERT_EQ(f.Run(), 0) << calleeFirst;
    const Names words = f.CfNames();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    ASSERT_GE(k1->word1, 0);
    ASSERT_GE(k2->word1, 0);
    EXPECT_EQ(f.Cf(static_cast<uint32_t>(k1->word1), EncField::CfInst), 18u);
    EXPECT_EQ(f.Cf(static_cast<uint32_t>(k2->word1), EncField::CfInst), 18u);
    // Each CALL names its subroutine's first word, the words after the exit.
    const auto s1Start = f.Cf(static_cast<uint32_t>(k1->word1), EncField::CfAddr);
    const auto s2Start = f.Cf(static_cast<uint32_t>(k2->word1), EncField::CfAddr);
    EXPECT_EQ(s1Start, static_cast<uint32_t>(k1->word2));
    EXPECT_EQ(s2Start, static_cast<uint32_t>(k2->word2));
    EXPECT_EQ(words[s1Start], "ALU");
    EXPECT_EQ(f.Cf(static_cast<uint32_t>(k1->word1), EncField::CfCallCount), 1u);
    uint32_t returns = 0;
    for (uint32_t i = 0; i < words.size(); ++i) returns += f.Cf(i, EncField::CfInst) == 20 ? 1u : 0u;
    EXPECT_EQ(returns, 2u);
    // S1 runs one call deep, S2 two.
    EXPECT_EQ(s1->words[0], 1);
    EXPECT_EQ(s2->words[0], 2);
    EXPECT_EQ(f.target.stackSize, calleeFirst ? 32 : 2);
  }
}

// A call under a software construct runs only for the pixels the construct
// still runs: the break predicate's push clause and POP around it, the POP
// jumping past the CALL. A software subroutine starts its level at zero.
TEST(Calls, CallUnderASoftwareConstruct) {
  CallFixture f;
  IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
  IfHeader* h = f.If(f.Compare(1, value), false);
  h->flags |= 0x1000;
  f.Work(h->thenBlock, 3);
  f.Close(h);
  f.ExportFrom(value);
  SubrEntryBlock* s = f.Subroutine(f.exit, 1, 4);
  s->flags |= 0x1000;
  CallBlock* k = f.Call(s, h->footer);
  CallBlock* plain = f.Call(s);
  ASSERT_EQ(f.Run(), 0);
  if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
  const Names words = f.CfNames();
  const auto call = static_cast<uint32_t>(k->word1);
  ASSERT_GE(call, 2u);
  EXPECT_EQ(words[call - 2], "ALU_PUSH_BEFORE") << f.Text();
  EXPECT_EQ(words[call - 1], "POP") << f.Text();
  EXPECT_EQ(f.Cf(call - 1, EncField::CfAddr), call + 1);
  // The call outside every software construct resets the level first.
  const std::string text = f.Text();
  EXPECT_NE(text.find("MOV         R20.w,  0.0f"), std::string::npos) << text;
  EXPECT_EQ(f.Cf(static_cast<uint32_t>(plain->word1), EncField::CfInst), 18u);
}

// A barrier with the chip's ALU group barrier is one fence word in a clause
// of its own; without it the wave-counter barrier (with and without the
// index-register load) decodes and passes the hardware checks. A fence that
// waits for the writes it orders waits before either form.
TEST(Barriers, GroupAndSoftwareBarriers) {
  enum Form { kGroup, kSoftware, kSoftwareIndexed, kGroupAfterWrites, kSoftwareAfterWrites };
  for (const Form form : {kGroup, kSoftware, kSoftwareIndexed, kGroupAfterWrites, kSoftwareAfterWrites}) {
    const bool waits = form == kGroupAfterWrites || form == kSoftwareAfterWrites;
    FlowRig f(3);
    f.chip = 41;
    f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    f.target.generationIndex = 6;
    f.caps[IrOp::IrFence].words[3] = 84;
    f.caps[IrOp::IrMovaFloorInt] = OpcodeCapRow{{0x401A, 0, 0, 204, 0}};
    f.target.aluGroupBarrier = form == kGroup || form == kGroupAfterWrites;
    f.target.waveSize = 64;
    f.shader.threadGroupSize = 256;
    if (form == kSoftwareIndexed) {
      // More waves stay resident than the group has: the counter is indexed.
      f.shader.localStorage = 1;
      f.target.localStorageLimit = 1 << 20;
      f.shader.registerBudget = 128;
      f.shader.highestUsedRegister = [] { return 3; };
    }
    f.cfg->barrierInst = f.Input(12);
    IRInst* ids = f.Input(5);
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    IRInst* bar = NewIRInst(IrOp::IrFence, f.c);
    bar->SetSource(1, ids, false, f.c);
    bar->SetOperandSwizzle(1, kIdentitySwizzle);
    bar->sourceCount = 1;
    if (waits) bar->OpWord(14) = bar->OpWord(15) = 1;  // the memory-order pass's marks
    f.Place(NewBlock<SyncBarrierBlock>(f.c, bar));
    f.Work(f.Place(NewBlock<Block>(f.c)), 3);
    f.ExportFrom(value);
    ASSERT_EQ(f.Run(), 0) << form;
    const std::string text = f.Text();
    if (getenv("SHOW")) std::printf("%s\n", text.c_str());
    EXPECT_EQ(f.Problems(), "") << form;
    EXPECT_EQ(f.cfg->barrierBlockCount, 1);
    Names words = f.CfNames();
    if (waits) {
      ASSERT_GE(words.size(), 2u);
      EXPECT_NE(text.find("01 WAIT_ACK"), std::string::npos) << text;
      words.erase(words.begin() + 1);
    }
    if (form == kGroup || form == kGroupAfterWrites) {
      EXPECT_EQ(words, (Names{"ALU", "ALU", "ALU", "EXPORT"})) << text;
      continue;
    }
    EXPECT_EQ(words, (Names{"ALU", "ALU_PUSH_BEFORE", "JUMP", "PUSH", "ALU", "ELSE", "LOOP_DX10", "ALU_BREAK",
                            "LOOP_END", "POP", "ALU", "EXPORT"}))
        << text;
    const uint32_t o = waits ? 1 : 0;  // the wait stands before the barrier
    EXPECT_EQ(f.Cf(2 + o, EncField::CfAddr), 10u + o);  // past the final POP
    EXPECT_EQ(f.Cf(6 + o, EncField::CfAddr), 9u + o);   // past the LOOP_END
    EXPECT_EQ(f.Cf(8 + o, EncField::CfAddr), 7u + o);   // back to the break clause
    EXPECT_EQ(f.Cf(9 + o, EncField::CfPopCnt), 2u);
    EXPECT_EQ(f.Cf(4 + o, EncField::AluCfCount), form == kSoftwareIndexed ? 6u : 5u);
    EXPECT_EQ(text.find("INVALID"), std::string::npos) << text;
    EXPECT_EQ(text.find("MOVA_INT") != std::string::npos, form == kSoftwareIndexed) << text;
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
