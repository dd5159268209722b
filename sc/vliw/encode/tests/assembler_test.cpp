/*
 * Drives the Tovan-family machine assembler through a fixture and checks the machine words it
 * produces. A test emits clauses, jumps and exports inside Run, which hands back a status instead
 * of stopping the test, then lays the program out through Finish or by explicit tail, layout and
 * FinishCode calls. Results are read back as encoded fields, counters on the target and shader
 * records, and disassembled images. The fixture's second argument picks the stage: 0 in the vertex
 * tests, 2 in the copy program tests, 3 in the compute tests. A copy program has streams of its
 * own, reached with a true argument, and is laid out before the main program, with FinishCode
 * called once after both.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "sc/core/cfg/cfg.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/vliw/encode/tests/assembler_fixture.h"

namespace orv::sc::vliw {
namespace {

using testing::AluKind;
using testing::AsmFixture;
using ::orv::sc::testing::SetOption;

// ---- Streams, layout and image ----

TEST(TovanAssemblerLayout, SectionsAndCodeSize) {
  // Finish(false) leaves the three CF words as emitted: 3 x 8 = 24 bytes. The ALU section begins
  // at byte 256, so five one-word groups end at 256 + 5 x 8 = 296, or 74 dwords. With no fetch
  // words, fetchEnd stays 0.
  AsmFixture f;
  ASSERT_EQ(f.Run([&] {
    f.Groups(5);
    f.as->CloseClause();
    f.as->EmitPush(false);
    f.as->EmitPop(1);
  }), 0);
  ASSERT_EQ(f.Finish(false), 0);
  EXPECT_EQ(f.target.layout[0].cfBytes, 24u);
  EXPECT_EQ(f.target.layout[0].aluEnd, 296u);
  EXPECT_EQ(f.target.layout[0].fetchEnd, 0u);
  EXPECT_EQ(f.sizeDwords, 296 / 4);
  // The clause word points at the ALU section in 8-byte units.
  EXPECT_EQ(f.enc().Get(EncField::AluCfAddr, f.as->Cf().at(0)), 32u);

  // With both sections present, the two ALU words end at 256 + 16 = 272 and the fetch section
  // starts at the next multiple of 128, byte 384. One fetch word takes 16 bytes.
  AsmFixture g;
  ASSERT_EQ(g.Run([&] {
    g.Groups(2);
    g.as->CloseClause();
    g.as->AppendFetchWord(g.TexWord(1).data(), kClauseTexture);
    g.as->CloseClause();
    g.as->EmitWaitAck();
  }), 0);
  // The size is asked for before Finish has laid anything out, so it does not count the gaps
  // between the sections.
  EXPECT_EQ(g.as->GetCodeSize(), 52);
  ASSERT_EQ(g.Finish(false), 0);
  EXPECT_EQ(g.target.layout[0].aluEnd, 256u + 16u);
  EXPECT_EQ(g.target.layout[0].fetchEnd, 384u + 16u);
  const auto image = g.Image();
  // Looks at the last of the four dwords of the first fetch word, byte 396 of the image, and so
  // also proves that the word was copied to the offset the layout reported.
  EXPECT_EQ(image.words[384 / 4 + 3], 0x0DEADFECu);
}

// Without ALU words the fetch section moves up to byte 128, which the clause word stores as 128 /
// 8 = 16. Two fetch words of 16 bytes end it at 160, and aluEnd stays 0 because there is no ALU
// section.
TEST(TovanAssemblerLayout, FetchOnlyProgramStartsAfterTheCfWords) {
  AsmFixture f(testing::kTovan, 0);
  ASSERT_EQ(f.Run([&] {
    f.as->AppendFetchWord(f.TexWord(1).data(), kClauseTexture);
    f.as->AppendFetchWord(f.TexWord(2).data(), kClauseTexture);
  }), 0);
  f.target.vsLocalShader = true;  // no parameter export needed
  ASSERT_EQ(f.Finish(), 0);
  EXPECT_EQ(f.target.layout[0].aluEnd, 0u);
  EXPECT_EQ(f.target.layout[0].fetchEnd, 128u + 32u);
  EXPECT_EQ(f.enc().Get(EncField::CfAddr, f.as->Cf().at(0)), 16u);
  f.ExpectClean(0);
}

// Under this option layout gives each CF word a NOP as partner, so two words become four. An ALU
// clause word at index i lands at 2i with its NOP behind it, while another word lands at 2i + 1
// with its NOP in front. Targets double to match, so a jump arrives at the first word of the pair.
TEST(TovanAssemblerLayout, NopInterleaveDoublesJumpTargets) {
  AsmFixture f;
  SetOption(f.c, Option::CfFetchFifoOverflowBug151330Workaround);
  ASSERT_EQ(f.Run([&] {
    // The clause is not closed by hand: EmitJump closes the open ALU clause first, which is why
    // the clause word comes ahead of the jump.
    f.Groups(1);
    f.as->EmitJump();  // target 0
    f.as->LayoutProgram(false);
  }), 0);
  ASSERT_EQ(f.as->Cf().size(), 4u);
  EXPECT_TRUE(f.enc().Get(EncField::AluCfFormat, f.as->Cf().at(0)) >= 2);
  EXPECT_EQ(f.as->Cf().at(1)[1], 0u);
  EXPECT_EQ(f.as->Cf().at(2)[1], 0u);
  EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf().at(3)), 10u);
  EXPECT_EQ(f.enc().Get(EncField::CfAddr, f.as->Cf().at(3)), 0u);

  AsmFixture g;
  SetOption(g.c, Option::CfFetchFifoOverflowBug151330Workaround);
  ASSERT_EQ(g.Run([&] {
    const int32_t j = g.as->EmitJump();
    g.as->EmitWaitAck();
    g.as->EmitWaitAck();
    g.as->EmitWaitAck();
    // The target is set directly to word 3. The jump itself, word 0, moves to index 1, and its
    // target becomes 3 x 2 = 6. The export is word 4 and so ends up at 2 x 4 + 1 = 9, where its
    // array base must still read 5.
    g.enc().Set(EncField::CfAddr, g.as->Cf().at(static_cast<uint32_t>(j)), 3);
    // Exports carry no target: their first dword stays as it is.
    g.as->PushCf(g.Export(2, 5).data());
    g.as->LayoutProgram(false);
  }), 0);
  EXPECT_EQ(g.enc().Get(EncField::CfAddr, g.as->Cf().at(1)), 6u);
  EXPECT_EQ(g.enc().Get(EncField::ExpArrayBase, g.as->Cf().at(9)), 5u);
}

// A jump that lands on a POP can do the popping itself: layout adds the POP's count to the jump
// and takes over the POP's target. Here the jump at 0 aims at the POP at 1, which pops 2 and
// continues at 2, so the jump ends with pop count 2 and address 2.
TEST(TovanAssemblerLayout, JumpThreading) {
  AsmFixture f;
  f.target.maxPopCount = 3;
  ASSERT_EQ(f.Run([&] {
    const int32_t j = f.as->EmitJump();
    f.as->PatchToHere(static_cast<uint32_t>(j));  // the POP right after it
    f.as->EmitPop(2);
    f.as->EmitWaitAck();
    f.as->LayoutProgram(false);
  }), 0);
  const uint32_t* jump = f.as->Cf().at(0);
  EXPECT_EQ(f.enc().Get(EncField::CfPopCnt, jump), 2u);
  EXPECT_EQ(f.enc().Get(EncField::CfAddr, jump), 2u);

  // Past the pop limit the jump stays where it was.
  AsmFixture g;
  // Taking in the POP would need a count of 2, above the limit of 1, so the jump must keep its
  // target of 1 and leave the popping to the POP.
  g.target.maxPopCount = 1;
  ASSERT_EQ(g.Run([&] {
    const int32_t j = g.as->EmitJump();
    g.as->PatchToHere(static_cast<uint32_t>(j));
    g.as->EmitPop(2);
    g.as->LayoutProgram(false);
  }), 0);
  EXPECT_EQ(g.enc().Get(EncField::CfAddr, g.as->Cf().at(0)), 1u);

  // A jump or pop aimed at the end of the stream reads nothing past it.
  AsmFixture h;
  ASSERT_EQ(h.Run([&] {
    h.as->EmitPop(1);  // points at index 1, the end
    const int32_t j = h.as->EmitJump();
    h.enc().Set(EncField::CfAddr, h.as->Cf().at(static_cast<uint32_t>(j)), 0);
    const int32_t k = h.as->EmitJump();
    // Address 1000 is far beyond the three words of this stream. Layout has to check the target
    // against the stream size before it reads the word there, and must leave such a target
    // unchanged.
    h.enc().Set(EncField::CfAddr, h.as->Cf().at(static_cast<uint32_t>(k)), 1000);
    h.as->LayoutProgram(false);
  }), 0);
  EXPECT_EQ(h.enc().Get(EncField::CfAddr, h.as->Cf().at(1)), 1u);  // absorbed the pop, then stopped at the end
  EXPECT_EQ(h.enc().Get(EncField::CfAddr, h.as->Cf().at(2)), 1000u);
}

TEST(TovanAssemblerLayout, ClientWithoutMemoryFailsTheCompile) {
  AsmFixture f;
  ASSERT_EQ(f.Run([&] { f.Groups(1); }), 0);
  // Arms the client to fail on its very next call, whatever number of calls the fixture and Run
  // have already made. That call comes during Finish, which must report the failure as its status.
  f.client.failAt = f.client.calls + 1;
  EXPECT_EQ(f.Finish(), 2);
}

// Each block goes past what a field or clause can hold. The compile must stop with
// kStatusProgramLimit, since a value cut down to the field width would still encode, but as a
// different program.
TEST(TovanAssemblerLayout, FieldLimitsFailInsteadOfTruncating) {
  {
    AsmFixture f;
    EXPECT_EQ(f.Run([&] {
      // A clause takes at most 128 ALU words, so 129 is the smallest count that has to fail.
      f.Groups(129);
      f.as->CloseClause();
    }), kStatusProgramLimit);
  }
  {
    AsmFixture f;  // Tovan holds eight fetch words per clause
    EXPECT_EQ(f.Run([&] {
      for (int i = 0; i < 9; ++i) f.as->AppendFetchWord(f.TexWord(1).data(), kClauseTexture);
      f.as->CloseClause();
    }), kStatusProgramLimit);
  }
  {
    AsmFixture f(testing::kVexan);
    EXPECT_EQ(f.Run([&] {
      // The same kind of clause that overflows at nine words on Tovan must accept 64 on Vexan, so
      // the limit has to come from the chip generation and not from a shared constant.
      for (int i = 0; i < 64; ++i) f.as->AppendFetchWord(f.TexWord(1).data(), kClauseTexture);
      f.as->CloseClause();
    }), 0);
    EXPECT_EQ(f.Run([&] {
      const int32_t j = f.as->EmitJump();
      // The target fits as it is written, but the NOP interleave turned on below doubles it to
      // 0x1fffffe, which needs 25 bits. The check therefore has to be made on the doubled value.
      f.enc().Set(EncField::CfAddr, f.as->Cf().at(static_cast<uint32_t>(j)), 0xffffff);
      f.as->EmitWaitAck();
      SetOption(f.c, Option::CfFetchFifoOverflowBug151330Workaround);
      f.as->LayoutProgram(false);
    }), kStatusProgramLimit);
  }
  {
    AsmFixture f;
    EXPECT_EQ(f.Run([&] { f.as->EmitPop(8); }), kStatusProgramLimit);
  }
}

// ---- Stack and wave count ----

TEST(TovanAssemblerStack, PushPopAndSize) {
  // Two pushes at 4 entries each reach a depth of 8, and the pop of 2 brings it back to 0.
  // StackSize still reports the peak: 8, plus 3 because one push carried the flag, plus 1 fixed
  // entry, makes 12.
  AsmFixture f;
  f.target.entriesPerPush = 4;
  f.target.extraEntriesWithFlag = 3;
  f.target.fixedExtraEntries = 1;
  ASSERT_EQ(f.Run([&] {
    f.as->EmitPush(true);
    f.as->EmitPush(false);
    EXPECT_EQ(f.as->StackDepth(), 8);
    const int32_t pop = f.as->EmitPop(2);
    EXPECT_EQ(f.as->StackDepth(), 0);
    // A POP continues at the word right behind it, so its address is its own index plus one.
    EXPECT_EQ(f.enc().Get(EncField::CfAddr, f.as->Cf().at(static_cast<uint32_t>(pop))), static_cast<uint32_t>(pop) + 1);
    EXPECT_EQ(f.enc().Get(EncField::CfPopCnt, f.as->Cf().at(static_cast<uint32_t>(pop))), 2u);
  }), 0);
  EXPECT_EQ(f.as->StackSize(), 8 + 3 + 1);
}

// Without local storage, or with an empty group size, the answer is the number of waves in one
// group and at least 1: 256 / 64 = 4, and a size of 0 still gives 1. With local storage, several
// groups may run together, bounded by thread slots, storage and registers, and a bound that leaves
// room for no group is an error.
TEST(TovanAssemblerWaves, ComputeWaveCount) {
  struct Case {
    uint32_t T, L;
    int32_t w, limit, budget, highest, expected, status;
  };
  // The columns are group size, local storage, wave size, storage limit, register budget, highest
  // register used, expected count and status. A highest register of 7 means 8 registers per wave,
  // so a budget of 128 allows 16 waves and a budget of 4 allows none. A highest register of -1
  // keeps a budget of 0 from failing. A limit of 63 is one short of the 64 x 1 the group needs.
  const Case cases[] = {
      {64, 0, 64, 0, 0, -1, 1, 0},
      {0, 16, 64, 0, 0, -1, 1, 0},
      {256, 0, 64, 0, 0, -1, 4, 0},
      // 768 / 64 / 1 = 12 groups by thread slots: 8 of them, one wave each.
      {64, 1, 64, 1 << 20, 0, -1, 8, 0},
      // Registers: (128 / 8) / 1 = 16, limited to 12 by slots.
      {64, 1, 64, 1 << 20, 128, 7, 8, 0},
      {64, 1, 64, 1 << 20, 4, 7, 0, kStatusRegisterBudget},
      {64, 1, 64, 63, 0, -1, 0, kStatusLocalStorage},
      {64, 1, 0, 1 << 20, 0, -1, 0, kStatusAssemblerContract},
      // Sizes whose products pass 32 bits fail instead of wrapping.
      {1u << 20, 1u << 14, 64, 0x7fffffff, 0, -1, 0, kStatusLocalStorage},
  };
  for (const Case& k : cases) {
    AsmFixture f(testing::kTovan, 3);
    f.target.waveSize = k.w;
    f.target.localStorageLimit = k.limit;
    f.shader.threadGroupSize = k.T;
    f.shader.localStorage = k.L;
    f.shader.registerBudget = k.budget;
    // The callback captures the loop's case by reference, which is fine as long as it is called
    // within this iteration, where k is still alive.
    f.shader.highestUsedRegister = [&k] { return k.highest; };
    int32_t answer = -1;
    EXPECT_EQ(f.Run([&] { answer = f.as->ComputeWaveCount(); }), k.status) << k.T << " " << k.L;
    // On failure the lambda never assigns the answer, which stays at -1, so only the status is
    // meaningful then.
    if (k.status == 0) {
      EXPECT_EQ(answer, k.expected) << k.T << " " << k.L;
    }
  }
}

// ---- Clauses ----

TEST(TovanAssemblerClauses, ClosingCountsAndDecodes) {
  // Closing a clause is what updates the counters: one ALU clause with three instructions, one
  // fetch clause with two words. The valid pixel option has to show in the fetch clause word at
  // index 1.
  AsmFixture f;
  SetOption(f.c, Option::ValidPixelMode);
  ASSERT_EQ(f.Run([&] {
    f.Groups(3);
    f.as->CloseClause();
    f.as->AppendFetchWord(f.TexWord(2).data(), kClauseTexture);
    f.as->AppendFetchWord(f.TexWord(3).data(), kClauseTexture);
    f.as->CloseClause();
    f.as->PushCf(f.Export(0, 0, true).data());
    // PushCf is handed a ready-made word, so the test itself records that word 2 is the last pixel
    // export.
    f.as->SetLastExportIndex(kLastPixel, 2);
  }), 0);
  EXPECT_EQ(f.shader.aluClauses, 1);
  EXPECT_EQ(f.shader.fetchClauses, 1);
  EXPECT_EQ(f.stats[kStatAluInstructions], 3);
  EXPECT_EQ(f.stats[kStatFetchWords], 2);
  EXPECT_EQ(f.enc().Get(EncField::CfValidPixelMode, f.as->Cf().at(1)), 1u);
  ASSERT_EQ(f.Finish(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  EXPECT_NE(text.find("TEX"), std::string::npos) << text;
}

TEST(TovanAssemblerClauses, MergingByLength) {
  // Two neighbouring ALU clauses merge only if the sum fits the 128-word limit: 60 + 66 = 126
  // does, 63 + 66 = 129 does not. The count field holds the length minus one, hence 125. The
  // instruction total is the same either way, since merging removes a clause word and no
  // instructions.
  for (auto [first, second, merges] : {std::tuple{60, 66, true}, std::tuple{63, 66, false}}) {
    AsmFixture f;
    SetOption(f.c, Option::MergeAluClauses);
    ASSERT_EQ(f.Run([&] {
      f.Groups(first);
      f.as->CloseClause();
      f.Groups(second);
      f.as->CloseClause();
      f.as->PushCf(f.Export(0, 0, true).data());
    }), 0);
    EXPECT_EQ(f.as->Cf().size(), merges ? 2u : 3u) << first;
    if (merges) {
      EXPECT_EQ(f.enc().Get(EncField::AluCfCount, f.as->Cf().at(0)), 125u);
    }
    EXPECT_EQ(f.shader.clauseMerges, merges ? 1 : 0);
    EXPECT_EQ(f.stats[kStatAluInstructions], first + second);
    ASSERT_EQ(f.Finish(), 0);
    f.ExpectClean();
  }
}

// Constant selectors are relative to the clause's bank lock, so merging two clauses that lock
// different ranges of one buffer has to rewrite them. The second clause locks from constant 8 and
// reads selector 130, which is constant 10. Once it shares the first clause's lock from constant
// 0, the same constant is selector 138. The widened lock shows as mode 2.
TEST(TovanAssemblerClauses, MergingReconcilesConstantBanks) {
  AsmFixture f;
  SetOption(f.c, Option::MergeAluClauses);
  ASSERT_EQ(f.Run([&] {
    f.as->LockKcacheBank(0, 1, 0, 1, 0);
    f.Groups(1, 128 + 3);
    f.as->CloseClause();
    f.as->LockKcacheBank(0, 1, 8, 1, 0);
    f.Groups(2, 128 + 2);  // constant 10
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.as->Cf().size(), 1u);
  const uint32_t* p = f.as->Cf().at(0);
  EXPECT_EQ(f.enc().GetKcacheMode(p, 0), 2u);
  EXPECT_EQ(f.enc().GetKcacheBank(p, 0), 1u);
  // The first clause already counted from constant 0, so its selector 131 must come through
  // unchanged, while both words of the second clause are rewritten, in the second source as well
  // as the first.
  EXPECT_EQ(f.enc().Get(EncField::AluSrc0Sel, f.as->Alu().at(0)), 131u);
  EXPECT_EQ(f.enc().Get(EncField::AluSrc0Sel, f.as->Alu().at(1)), 138u);
  EXPECT_EQ(f.enc().Get(EncField::AluSrc1Sel, f.as->Alu().at(2)), 138u);
  // The statistic is a bit mask of the buffers used, with bit 1 standing for buffer 1. Locking the
  // same buffer twice sets the bit only once.
  EXPECT_EQ(f.stats[kStatConstBuffers], 1 << 1);

  // A third buffer with both banks of a two-bank chip locked stays apart.
  AsmFixture g;
  SetOption(g.c, Option::MergeAluClauses);
  ASSERT_EQ(g.Run([&] {
    g.as->LockKcacheBank(0, 1, 0, 1, 0);
    g.as->LockKcacheBank(1, 2, 0, 1, 0);
    g.Groups(1, 128);
    g.as->CloseClause();
    g.as->LockKcacheBank(0, 3, 0, 1, 0);
    g.Groups(1, 128);
    g.as->CloseClause();
  }), 0);
  EXPECT_EQ(g.as->Cf().size(), 2u);
}

// A jump can only arrive at a CF word. If the clause at a patched target were merged into the one
// before it, the target would have no word of its own and the jump would skip or repeat
// instructions.
TEST(TovanAssemblerClauses, MergingStopsAtTargetsAndLoopStarts) {
  AsmFixture f;
  SetOption(f.c, Option::MergeAluClauses);
  ASSERT_EQ(f.Run([&] {
    f.as->EmitPush(false);
    f.Groups(1);
    f.as->CloseClause();
    // Marks the next CF index as the target of the push at word 0, so the second clause has to
    // stay separate and the stream keeps three words: push, clause, clause.
    f.as->PatchToHere(0);
    f.Groups(1);
    f.as->CloseClause();
  }), 0);
  EXPECT_EQ(f.as->Cf().size(), 3u);

  // A clause that updates the execute mask ends its run of merges.
  AsmFixture g;
  SetOption(g.c, Option::MergeAluClauses);
  ASSERT_EQ(g.Run([&] {
    auto w = g.Mov(1, 1);
    // The bit is set on a hand-made move before it is appended, because the assembler has to
    // notice it in the word itself when it decides whether the clause may take in a follower.
    g.enc().Set(EncField::AluUpdateExecMask, w.data(), 1);
    g.as->AppendAluWord(w.data(), AluKind::Instruction);
    g.as->CloseClause();
    g.Groups(1);
    g.as->CloseClause();
  }), 0);
  EXPECT_EQ(g.as->Cf().size(), 2u);
}

// Bank slots 0 and 1 fit in the clause word. Using slot 2 puts an extra word with opcode 12 ahead
// of it, so the stream is extension, clause, export. The bank address counts in units of 16
// constants, so the lock at constant 32 is stored as 2.
TEST(TovanAssemblerClauses, BankTwoLockGetsAnExtensionWord) {
  AsmFixture f(testing::kVexan);
  ASSERT_EQ(f.Run([&] {
    f.as->LockKcacheBank(2, 4, 32, 1, 0);
    f.Groups(2, 256);
    f.as->CloseClause();
    f.as->PushCf(f.Export(0, 0, true).data());
  }), 0);
  ASSERT_EQ(f.as->Cf().size(), 3u);
  EXPECT_EQ(f.enc().Get(EncField::AluCfInst, f.as->Cf().at(0)), 12u);
  EXPECT_EQ(f.enc().GetKcacheBank(f.as->Cf().at(0), 2), 4u);
  EXPECT_EQ(f.enc().GetKcacheAddr(f.as->Cf().at(0), 2), 2u);
  ASSERT_EQ(f.Finish(), 0);
  f.ExpectClean();
}

// The buffer mask has 32 bits, and shifting a 32-bit value by 40 is undefined in C++. For an id
// that does not fit, the statistic is set to all ones, which reads as -1.
TEST(TovanAssemblerClauses, LargeBufferIdsDoNotShiftOutOfRange) {
  AsmFixture f(testing::kVexan);
  ASSERT_EQ(f.Run([&] { f.as->LockKcacheBank(0, 40, 0, 1, 0); }), 0);
  EXPECT_EQ(f.stats[kStatConstBuffers], -1);
}

// On the plain revision, generation index 1, a conditional jump may not sit directly on a patched
// target, so a NOP goes in between: push, NOP, jump. The other revision needs no NOP and has two
// words. The jump itself is encoded alike on both.
TEST(TovanAssemblerClauses, CondJumpAfterPatchOnPlainRevision) {
  for (testing::Gen g : {testing::kTovan, testing::kUlvan}) {
    AsmFixture f(g);
    ASSERT_EQ(f.Run([&] {
      f.as->EmitPush(false);
      f.as->PatchToHere(0);
      f.as->EmitCondJump(true, 3, false);
    }), 0);
    const bool plain = g.generationIndex == 1;
    ASSERT_EQ(f.as->Cf().size(), plain ? 3u : 2u);
    const uint32_t* j = f.as->Cf().back();
    EXPECT_EQ(f.enc().Get(EncField::CfInst, j), 10u);
    EXPECT_EQ(f.enc().Get(EncField::CfCond, j), 3u);
    EXPECT_EQ(f.enc().Get(EncField::CfConst, j), 3u);
    if (plain) {
      EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf().at(1)), 0u);
    }
  }
}

// The same load goes to a different clause kind by revision: a vertex clause where the generation
// index is 1, a texture clause on the other. Code that groups fetches has to ask ClauseKindOf and
// not assume a kind from the opcode.
TEST(TovanAssemblerClauses, ClauseKindOfConstantBufferLoad) {
  for (testing::Gen g : {testing::kTovan, testing::kUlvan}) {
    AsmFixture f(g);
    ClauseKind kind = kClauseNone;
    ASSERT_EQ(f.Run([&] {
      IRInst* inst = NewIRInst(IrOp::IrCbLoad, f.c);
      kind = f.as->ClauseKindOf(kClauseNone, inst);
    }), 0);
    EXPECT_EQ(kind, g.generationIndex == 1 ? kClauseVertex : kClauseTexture);
  }
}

// Two calls make six words and move the shared ring counter from 4 to 6. The last two words carry
// the values 4 and 5, so the newest is one below the counter's final value, and the last word also
// has its mark set.
TEST(TovanAssemblerClauses, MemWriteAckWords) {
  AsmFixture f(testing::kVexan);
  SetOption(f.c, Option::UavNonUavSyncBug216513Workaround2);
  f.target.ringCounter = 4;
  ASSERT_EQ(f.Run([&] {
    f.as->EmitMemWriteAck(false);
    f.as->EmitMemWriteAck(false);
  }), 0);
  ASSERT_EQ(f.as->Cf().size(), 6u);
  EXPECT_EQ(f.target.ringCounter, 6);
  EXPECT_EQ(f.enc().Get(EncField::ExpArrayBase, f.as->Cf().at(4)), 4u);
  EXPECT_EQ(f.enc().Get(EncField::ExpArrayBase, f.as->Cf().at(5)), 5u);
  EXPECT_EQ(f.enc().Get(EncField::ExpMark, f.as->Cf().at(5)), 1u);
}

// ---- Program tail ----

TEST(TovanAssemblerTail, PixelShaderDropsAnEffectFreeFinalClause) {
  AsmFixture f;
  ASSERT_EQ(f.Run([&] {
    f.Groups(3);
    f.as->CloseClause();
    f.as->PushCf(f.Export(0, 0).data());
    f.as->SetLastExportIndex(kLastPixel, 1);
    f.Groups(5);
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  EXPECT_EQ(f.as->Cf().size(), 2u);
  EXPECT_EQ(f.as->Alu().size(), 3u);
  EXPECT_EQ(f.stats[kStatAluInstructions], 3);
  EXPECT_EQ(f.shader.aluClauses, 1);
  f.ExpectClean();
}

// The same position after the last export, but the groups are appended as EffectInstruction. That
// kind, and not the encoded word, tells the tail that the clause must be kept.
TEST(TovanAssemblerTail, FinalClauseWithAKillStays) {
  AsmFixture f;
  ASSERT_EQ(f.Run([&] {
    f.as->PushCf(f.Export(0, 0, true).data());
    f.Groups(2, 1, AluKind::EffectInstruction);
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  ASSERT_EQ(f.as->Cf().size(), 3u);
  EXPECT_EQ(f.as->Alu().size(), 2u);
  // It ends on a NOP: the end bit would land in the clause word's count.
  EXPECT_EQ(f.enc().Get(EncField::AluCfCount, f.as->Cf().at(1)), 1u);
  EXPECT_EQ(f.enc().Get(EncField::CfEndOfProgram, f.as->Cf().at(2)), 1u);
  f.ExpectClean();
}

// Slot 3 gives this clause an extension word, so two CF words belong to it. Dropping only the
// clause word would leave the extension in front of nothing. Just the export remains, and it takes
// the end bit.
TEST(TovanAssemblerTail, DroppedClauseTakesItsExtensionWord) {
  AsmFixture f(testing::kVexan);
  ASSERT_EQ(f.Run([&] {
    f.as->PushCf(f.Export(0, 0, true).data());
    f.as->LockKcacheBank(3, 2, 0, 1, 0);
    f.Groups(5, 288);
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  ASSERT_EQ(f.as->Cf().size(), 1u);
  EXPECT_EQ(f.enc().Get(EncField::CfEndOfProgram, f.as->Cf().at(0)), 1u);
  f.ExpectClean();
}

// A compute program has no pixel export that would make later clauses pointless, so all five words
// stay. As the program then ends on an ALU clause, a NOP is added to carry the end bit.
TEST(TovanAssemblerTail, ComputeShaderKeepsItsClause) {
  AsmFixture f(testing::kTovan, 3);
  ASSERT_EQ(f.Run([&] {
    f.Groups(5);
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  ASSERT_EQ(f.as->Cf().size(), 2u);
  EXPECT_EQ(f.as->Alu().size(), 5u);
  EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf().at(1)), 0u);
  EXPECT_EQ(f.enc().Get(EncField::CfEndOfProgram, f.as->Cf().at(1)), 1u);
  f.ExpectClean(3);
}

// The jump at word 1 is patched to index 2, where the stream ends. The added NOP gives that target
// a real word and takes the end bit, which must not be set on the jump, as a taken jump would then
// end the program early.
TEST(TovanAssemblerTail, ProgramEndingInAJumpGetsANop) {
  AsmFixture f;
  ASSERT_EQ(f.Run([&] {
    f.as->PushCf(f.Export(0, 0, true).data());
    const int32_t j = f.as->EmitJump();
    f.as->PatchToHere(static_cast<uint32_t>(j));
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  ASSERT_EQ(f.as->Cf().size(), 3u);
  EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf().at(2)), 0u);
  EXPECT_EQ(f.enc().Get(EncField::CfEndOfProgram, f.as->Cf().at(2)), 1u);
  EXPECT_EQ(f.enc().Get(EncField::CfEndOfProgram, f.as->Cf().at(1)), 0u);
  f.ExpectClean();
}

// On Wyran the program is closed by a word of its own, with a first dword of 0 and opcode 32,
// placed behind the export. On the other chips the tests look for an end bit in the last word
// instead.
TEST(TovanAssemblerTail, WyranEndsOnTheEndWord) {
  AsmFixture f(testing::kWyran);
  ASSERT_EQ(f.Run([&] {
    f.Groups(2);
    f.as->CloseClause();
    f.as->PushCf(f.Export(0, 0, true).data());
    f.as->SetLastExportIndex(kLastPixel, 1);
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  ASSERT_EQ(f.as->Cf().size(), 3u);
  EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf().at(1)), 94u);
  EXPECT_EQ(f.as->Cf().at(2)[0], 0u);
  EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf().at(2)), 32u);
  f.ExpectClean();
}

// The test emits a position export but no parameter export, and Finish has to supply one on all
// four generations. The export count on the target must include it, so that it agrees with the
// words in the stream.
TEST(TovanAssemblerTail, VertexShaderGetsADummyParameterExport) {
  for (testing::Gen g : {testing::kTovan, testing::kUlvan, testing::kVexan, testing::kWyran}) {
    AsmFixture f(g, 0);
    SetOption(f.c, Option::Bug2931Workaround);
    ASSERT_EQ(f.Run([&] {
      f.Groups(2);
      f.as->CloseClause();
      f.as->EmitDummyPositionExport(false);
    }), 0);
    ASSERT_EQ(f.Finish(), 0);
    EXPECT_GE(f.as->LastExportIndex(kLastParam), 0);
    EXPECT_EQ(f.target.paramExportCount, 1);
    f.ExpectClean(0);
  }
}

// ---- Copy program words ----

TEST(TovanAssemblerCopy, RingFetchMegaFetchPairs) {
  AsmFixture f(testing::kTovan, 2);
  f.target.megaFetch = true;
  const TovanMachineAssembler::RingRecord records[] = {{3}, {4}, {7}};
  ASSERT_EQ(f.Run([&] { f.as->EmitRingFetchClause(records, 3, 1, nullptr); }), 0);
  ASSERT_EQ(f.as->Fetch(true).size(), 3u);
  const uint32_t counts[3] = {31, 15, 15};
  const uint32_t mega[3] = {1, 0, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t* w = f.as->Fetch(true).at(i);
    EXPECT_EQ(f.enc().Get(EncField::VtxMegaFetchCount, w), counts[i]);
    EXPECT_EQ(f.enc().Get(EncField::VtxMegaFetch, w), mega[i]);
    EXPECT_EQ(f.enc().Get(EncField::VtxOffset, w), 16u * static_cast<uint32_t>(records[i].offset));
    EXPECT_EQ(f.enc().Get(EncField::VtxDstGpr, w), 1 + i);
  }
  // EmitRingFetchClause closes its own clause: one CF word is already there without a CloseClause
  // call.
  ASSERT_EQ(f.as->Cf(true).size(), 1u);
  EXPECT_EQ(f.enc().Get(EncField::CfInst, f.as->Cf(true).at(0)), 2u);
}

// Outputs of kinds 1, 17 and 18 share one position export at base 61, in components x, z and w.
// The source channel is the bit set in the output's mask, so masks 0x2, 0x4 and 0x8 give swizzles
// 1, 2 and 3. Component y, which has no output here, gets 4.
TEST(TovanAssemblerCopy, PositionVectorExports) {
  AsmFixture f(testing::kTovan, 2);
  const TovanMachineAssembler::CopyOutput same[] = {{1, 0x2, 5}, {17, 0x4, 5}, {18, 0x8, 5}};
  ASSERT_EQ(f.Run([&] { f.as->EmitCopyExports(same, 3); }), 0);
  ASSERT_EQ(f.as->Cf(true).size(), 1u);
  const uint32_t* w = f.as->Cf(true).at(0);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleX, w), 1u);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleY, w), 4u);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleZ, w), 2u);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleW, w), 3u);
  EXPECT_EQ(f.enc().Get(EncField::ExpArrayBase, w), 61u);
  EXPECT_EQ(f.enc().Get(EncField::ExpRwGpr, w), 5u);

  AsmFixture g(testing::kTovan, 2);
  // An export word names a single source register, so values in registers 5 and 6 need two
  // exports. The first puts 7 in w, the component that the second one supplies, and the last
  // position index moves on to word 1.
  const TovanMachineAssembler::CopyOutput apart[] = {{1, 0x1, 5}, {18, 0x8, 6}};
  ASSERT_EQ(g.Run([&] { g.as->EmitCopyExports(apart, 2); }), 0);
  ASSERT_EQ(g.as->Cf(true).size(), 2u);
  EXPECT_EQ(g.enc().Get(EncField::ExpSwizzleX, g.as->Cf(true).at(0)), 0u);
  EXPECT_EQ(g.enc().Get(EncField::ExpSwizzleW, g.as->Cf(true).at(0)), 7u);
  EXPECT_EQ(g.enc().Get(EncField::ExpSwizzleW, g.as->Cf(true).at(1)), 3u);
  EXPECT_EQ(g.enc().Get(EncField::ExpRwGpr, g.as->Cf(true).at(1)), 6u);
  EXPECT_EQ(g.as->LastExportIndex(kLastPosition, true), 1);
}

TEST(TovanAssemblerCopy, CopyProgramImageDecodes) {
  AsmFixture f(testing::kTovan, 2);
  const TovanMachineAssembler::RingRecord records[] = {{0}, {1}};
  const TovanMachineAssembler::CopyOutput outs[] = {{1, 0x1, 1}};
  ASSERT_EQ(f.Run([&] {
    f.as->EmitRingFetchClause(records, 2, 1, nullptr);
    f.as->EmitDummyPositionExport(true);
    f.as->EmitCopyExports(outs, 1);
    f.as->EmitDummyParamExport(true);
    f.as->EmitProgramTail(true);
    // The copy program is finished here, tail and layout, before the main program is laid out.
    // FinishCode follows both, as it builds the final code from the two of them.
    f.as->LayoutProgram(true);
    // The main program: a ring write.
    f.as->EmitDummyRingExport();
    f.as->EmitProgramTail(false);
    f.as->LayoutProgram(false);
    f.as->FinishCode(&f.sizeDwords, f.c);
  }), 0);
  const auto copy = f.Image(true);
  ASSERT_FALSE(copy.words.empty());
  // Starting from -1 makes sure that a result of 0 really came from the disassembler.
  int result = -1;
  const std::string text = orv::vliw::test::Disassemble(copy, f.gen.target, 0, &result);
  EXPECT_EQ(result, 0) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("VTX"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::sc::vliw

namespace orv::sc::vliw {
namespace {

using testing::AsmFixture;

// The prologue tests the stream and pushes, and the jumps around the stream's body are filled in
// afterwards, because their targets are known only once the body has been emitted.
TEST(TovanAssemblerCopy, StreamSelectPrologueAndJumps) {
  for (testing::Gen gen : {testing::kTovan, testing::kVexan}) {
    AsmFixture f(gen, 2);
    const bool newer = gen.gen >= VliwGeneration::Vexan;
    // The prologue takes its opcodes from the capability table, so the rows for the and, shift and
    // predicate instructions must be filled in first. The shift opcode differs between the two
    // generations.
    f.caps[IrOp::IrAndInt].words[3] = 48;
    f.caps[IrOp::IrLshrInt].words[3] = newer ? 22 : 113;
    f.caps[IrOp::IrPredSetEInt].words[3] = 66;
    const TovanMachineAssembler::RingRecord records[] = {{0}};
    ASSERT_EQ(f.Run([&] {
      f.as->EmitStreamSelect(true, 1);
      // An empty word holds the place of each jump so that later indices are already final. Word 0
      // is the select clause, 1 a placeholder, 2 the fetch clause, 3 the position export, 4 the
      // second placeholder. PatchStreamJumps is given 1 and 4 for the placeholders and 5 for the
      // index behind them.
      const uint32_t placeholder[2] = {};
      f.as->AppendCfWords(placeholder, 1);
      f.as->EmitRingFetchClause(records, 1, 1, nullptr);
      f.as->EmitDummyPositionExport(true);
      f.as->AppendCfWords(placeholder, 1);
      f.as->PatchStreamJumps(0, 1, 4, 5);
      f.as->EmitProgramTail(true);
      f.as->LayoutProgram(true);
      f.as->EmitDummyRingExport();
      f.as->EmitProgramTail(false);
      f.as->LayoutProgram(false);
      f.as->FinishCode(&f.sizeDwords, f.c);
    }), 0);
    EXPECT_EQ(f.as->Alu(true).size(), 5u);
    EXPECT_EQ(f.enc().Get(EncField::AluCfInst, f.as->Cf(true).at(0)), 9u);
    // The count is stored minus one, so the five ALU words of the prologue read as 4.
    EXPECT_EQ(f.enc().Get(EncField::AluCfCount, f.as->Cf(true).at(0)), 4u);
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(f.Image(true), gen.target, 0, &result);
    EXPECT_EQ(result, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("PUSH"), std::string::npos) << text;
  }
}

// The third number of a record is its order: 2, 5, 1 and 0 here. With splitting on, the position
// kinds, 17 and 0, come first and the rest follow, sorted by order within each group: 1, 5, then
// 0, 2. With splitting off there is one sorted run: 0, 1, 2, 5.
TEST(TovanAssemblerCopy, OutputOrder) {
  AsmFixture f(testing::kTovan, 2);
  using R = TovanMachineAssembler::CopyRecord;
  const R records[] = {{3, 1, 2, 0, 1}, {0, 0xf, 5, 1, 2}, {17, 1, 1, 2, 3}, {4, 1, 0, 3, 4}};
  R sorted[4];
  bool anyPosition = false, anyOther = false;
  f.as->OrderCopyOutputs(records, 4, true, &anyPosition, &anyOther, sorted);
  EXPECT_TRUE(anyPosition);
  EXPECT_TRUE(anyOther);
  const int32_t splitOrder[] = {1, 5, 0, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sorted[i].order, splitOrder[i]) << i;
  // Ordering has a side effect on the target: meeting a record of kind 17 sets this flag.
  EXPECT_TRUE(f.target.extraOutput17);
  f.as->OrderCopyOutputs(records, 4, false, &anyPosition, &anyOther, sorted);
  const int32_t plainOrder[] = {0, 1, 2, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sorted[i].order, plainOrder[i]) << i;
}

// The temporary and its move are made on first request and then reused, so asking again must
// return the same instructions and allocate no further register. The move is built on the
// temporary and shares its register 12.
TEST(TovanAssemblerPredicates, TemporariesAndCompareTypes) {
  AsmFixture f;
  CFG cfg;
  f.c->cfg = &cfg;
  int calls = 0;
  f.shader.allocFixedRegister = [&calls](int32_t) {
    ++calls;
    return 12;
  };
  IRInst* temp = nullptr;
  IRInst* move = nullptr;
  ASSERT_EQ(f.Run([&] {
    temp = f.as->GetTempInst();
    move = f.as->GetTempMove();
    EXPECT_EQ(f.as->GetTempInst(), temp);
    EXPECT_EQ(f.as->GetTempMove(), move);
  }), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(temp->info->opcode, static_cast<int32_t>(IrOp::IrLoadTemp));
  EXPECT_EQ(temp->GetOperandNum(0), 12);
  EXPECT_EQ(move->info->opcode, static_cast<int32_t>(IrOp::IrPredSetRst));
  EXPECT_EQ(move->GetOperandNum(0), 12);
  EXPECT_EQ(move->GetSourceInst(1), temp);
  EXPECT_EQ(move->GetOperand(0)->swizzle, kWriteW);
  // Each byte of the swizzle is 3, so the value in w is read for all four components, matching the
  // write mask on w above.
  EXPECT_EQ(move->GetOperand(1)->swizzle, 0x03030303u);
  // The graph is a local declared after the fixture and is destroyed before it, so the compiler
  // object must not keep a pointer to it.
  f.c->cfg = nullptr;

  TovanMachineAssembler::PredicateOpcodes row{};
  ASSERT_EQ(f.Run([&] { row = f.as->PredicateOpcodesFor(9); }), 0);
  EXPECT_EQ(row.set, 200);
  EXPECT_EQ(row.plain, 208);
  // Types past either end of the table must fail as a contract error instead of indexing outside
  // it. The same fixture is used for all three, so a failed Run does not prevent the next one.
  for (int32_t bad : {14, 15, -1}) EXPECT_EQ(f.Run([&] { f.as->PredicateOpcodesFor(bad); }), kStatusAssemblerContract);

  AsmFixture g;  // without the register allocator's service there is no temporary
  EXPECT_EQ(g.Run([&] { g.as->GetTempInst(); }), kStatusAssemblerContract);
}

}  // namespace
}  // namespace orv::sc::vliw

namespace orv::sc::vliw {
namespace {

TEST(TovanAssemblerFactories, ChipModelsCreateTheirEncoders) {
  testing::AsmFixture f;
  for (VliwGeneration g : {VliwGeneration::Tovan, VliwGeneration::Ulvan, VliwGeneration::Vexan, VliwGeneration::Wyran}) {
    // Creating the encoder may write to the capability table, as Wyran's does when it changes this
    // opcode from 7 to 161, so the row is reset on each pass to show which generation changed it.
    f.caps[IrOp::IrFlt32ToFlt16].words[3] = 7;
    const TovanLowLevelAssem* enc = nullptr;
    ASSERT_EQ(f.Run([&] { enc = CreateLowLevelAssem(f.c, g, f.caps, kIrOpcodeCount); }), 0);
    EXPECT_EQ(enc->Generation(), g);
    EXPECT_EQ(f.caps[IrOp::IrFlt32ToFlt16].words[3], g == VliwGeneration::Wyran ? 161u : 7u);
  }
  EXPECT_EQ(KivoEncoderGeneration(5), VliwGeneration::Ulvan);
  EXPECT_EQ(KivoEncoderGeneration(4), VliwGeneration::Tovan);
}

// The copy program runs as the vertex stage: on an export-shader chip it
// writes the ring, into its own CF stream; otherwise it does not.
TEST(TovanAssemblerTail, CopyProgramOfAnExportChipGetsADummyRingWrite) {
  // Both programs get a ring write on the export chip, and the two must not be confused. The main
  // program's is at index 0 of its own stream in both cases, while the copy program's own index is
  // set only when vsExportShader is on.
  for (const bool exportChip : {true, false}) {
    testing::AsmFixture f(testing::kTovan, 2);
    f.target.vsExportShader = exportChip;
    const TovanMachineAssembler::RingRecord records[] = {{0}};
    ASSERT_EQ(f.Run([&] {
      f.as->EmitRingFetchClause(records, 1, 1, nullptr);
      f.as->EmitDummyPositionExport(true);
      f.as->EmitDummyParamExport(true);
      f.as->EmitProgramTail(true);
      f.as->LayoutProgram(true);
      f.as->EmitDummyRingExport();
      f.as->EmitProgramTail(false);
      f.as->LayoutProgram(false);
      f.as->FinishCode(&f.sizeDwords, f.c);
    }), 0);
    EXPECT_EQ(f.as->LastExportIndex(kLastRing, true) >= 0, exportChip);
    EXPECT_EQ(f.as->LastExportIndex(kLastRing), 0);
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(f.Image(true), f.gen.target, 0, &result);
    EXPECT_EQ(result, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("MEM_RING") != std::string::npos, exportChip) << text;
  }
}

// The copy program built from a geometry shader's output descriptors: the
// ring registers come in fetch batches of at most eight, the position and
// the clip distances are position exports (the clip distances also a
// parameter), the rest parameter bursts; the descriptor list is replaced by
// the parameters made. Without outputs the program exports dummies.
TEST(TovanAssemblerCopy, CopyProgramFromTheOutputDescriptors) {
  struct Case {
    const char* name;
    int32_t parameters;  // generic outputs after the position and one clip vector
    bool anyOutput;
  } cases[] = {{"position, clip vector, 17 parameters", 17, true}, {"no outputs", 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::AsmFixture f(testing::kTovan, 2);
    f.target.gprCount = 64;
    CFG cfg;
    f.c->cfg = &cfg;
    HwLimits* chip = f.c->chip;
    // The descriptor list is both input and output of BuildCopyProgram, so it is cleared first and
    // then holds only what this case declares.
    chip->exportCount = 0;
    if (k.anyOutput) {
      chip->AppendExportDescriptor(0, 0, 0, 0xf, 0);
      chip->AppendExportDescriptor(1, 7, 0, 0x3, 0);
      for (int32_t i = 0; i < k.parameters; ++i) chip->AppendExportDescriptor(2 + i, 5, i, 0xf, 0);
    }
    ASSERT_EQ(f.Run([&] {
      f.as->BuildCopyProgram();
      f.as->LayoutProgram(true);
      f.as->EmitDummyRingExport();
      f.as->EmitProgramTail(false);
      f.as->LayoutProgram(false);
      f.as->FinishCode(&f.sizeDwords, f.c);
    }), 0);
    f.c->cfg = nullptr;
    int fetchClauses = 0, fetches = 0, positions = 0, parameters = 0;
    std::vector<uint32_t> positionBases;
    const CodeStream& C = f.as->Cf(true);
    for (uint32_t i = 0; i < C.size(); ++i) {
      const uint32_t* w = C.at(i);
      // ALU clause words have another layout, so the export and opcode fields would give
      // meaningless values for them. They have to be recognised and skipped before those fields
      // are interpreted.
      if (f.enc().Get(EncField::AluCfFormat, w) >= 2) continue;  // ALU clause words
      const uint32_t op = f.enc().Get(EncField::ExpCfInst, w);
      if (op == 39 || op == 40) {
        const uint32_t type = f.enc().Get(EncField::ExpType, w);
        if (type == 1) {
          ++positions;
          positionBases.push_back(f.enc().Get(EncField::ExpArrayBase, w));
        } else {
          // One export word can cover several parameters. The burst count is stored minus one, so
          // a stored 0 still means one parameter.
          parameters += static_cast<int32_t>(f.enc().Get(EncField::ExpBurstCnt, w)) + 1;
        }
      } else if (f.enc().Get(EncField::CfInst, w) == static_cast<uint32_t>(f.enc().Query(EncQuery::CfVtxClause))) {
        ++fetchClauses;
        // The fetch count is also stored minus one, so a clause with a stored 7 holds eight
        // fetches.
        fetches += static_cast<int32_t>(f.enc().Get(EncField::CfCountLow, w)) + 1;
      }
    }
    if (k.anyOutput) {
      // The position, the clip vector and 17 parameters make 19 registers, fetched in batches of
      // 8, 8 and 3.
      EXPECT_EQ(fetchClauses, 3);  // 19 registers, 8 a batch
      EXPECT_EQ(fetches, 19);
      EXPECT_EQ(positionBases, (std::vector<uint32_t>{60, 61}));
      // The clip vector is exported a second time as a parameter, which adds one to the 17 generic
      // outputs. It also comes first in the rebuilt descriptor list, ahead of the generic ones of
      // kind 5.
      EXPECT_EQ(parameters, 1 + k.parameters);
      EXPECT_EQ(chip->exportCount, 1 + k.parameters);
      EXPECT_EQ(chip->exports[0].kind, 7);
      EXPECT_EQ(chip->exports[1].kind, 5);
      EXPECT_EQ(f.target.paramExportCount, 1 + k.parameters);
      EXPECT_EQ(f.target.copyClipMask, 0x3u);
      EXPECT_EQ(f.target.copyRegisterCount, 8);  // each batch reuses registers 1-8
    } else {
      EXPECT_EQ(fetchClauses, 0);
      EXPECT_EQ(positionBases, (std::vector<uint32_t>{60}));
      EXPECT_EQ(parameters, 1);
    }
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(f.Image(true), f.gen.target, 0, &result);
    EXPECT_EQ(result, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  }
}

// With stream-out the copy program writes the declared outputs after their
// exports: the position after its position export, a parameter after its
// burst, from the register the ring fetch loaded; the image decodes.
TEST(TovanAssemblerCopy, StreamOutWritesAfterTheExports) {
  testing::AsmFixture f(testing::kTovan, 2);
  f.target.gprCount = 64;
  CFG cfg;
  f.c->cfg = &cfg;
  static_cast<orv::sc::testing::TestChip*>(f.c->chip)->streamsOut = true;
  const StreamOutElement table[] = {{0, 0, 0, 15, 0}, {1, 4, 1, 3, 0}, {1, 5, 1, 4, 0}, {2, 0, 0, 1, 1}};
  f.target.streamOutKnown = true;
  // The target refers to the local table and is given its length separately, so the table has to
  // stay alive until BuildCopyProgram has run.
  f.target.streamOut = table;
  f.target.streamOutCount = 4;
  HwLimits* chip = f.c->chip;
  chip->exportCount = 0;
  chip->AppendExportDescriptor(0, 0, 0, 0xf, 0);
  chip->AppendExportDescriptor(1, 5, 0, 0xf, 0);
  chip->AppendExportDescriptor(2, 5, 1, 0xf, 0);
  ASSERT_EQ(f.Run([&] {
    f.as->BuildCopyProgram();
    f.as->LayoutProgram(true);
    f.as->EmitDummyRingExport();
    f.as->EmitProgramTail(false);
    f.as->LayoutProgram(false);
    f.as->FinishCode(&f.sizeDwords, f.c);
  }), 0);
  f.c->cfg = nullptr;
  struct Write {
    uint32_t buffer, gpr, base, mask;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;
  const CodeStream& C = f.as->Cf(true);
  for (uint32_t i = 0; i < C.size(); ++i) {
    const uint32_t* w = C.at(i);
    const uint32_t op = f.enc().Get(EncField::ExpCfInst, w);
    // Opcodes 32 to 35 are the stream-out writes, one for each of four buffers, so the buffer
    // number is the opcode minus 32. ALU clause words are skipped because their bits could look
    // like such an opcode.
    if (f.enc().Get(EncField::AluCfFormat, w) >= 2 || op < 32 || op > 35) continue;
    writes.push_back({op - 32, f.enc().Get(EncField::ExpRwGpr, w), f.enc().Get(EncField::ExpArrayBase, w),
                      f.enc().Get(EncField::ExpCompMask, w)});
  }
  // Output 1's xy and z at consecutive offsets are one write; output 2
  // streams only in stream 1, which this program does not write.
  EXPECT_EQ(writes, (std::vector<Write>{{0, 1, 0, 15}, {1, 2, 4, 7}}));
  int result = -1;
  const std::string text = orv::vliw::test::Disassemble(f.Image(true), f.gen.target, 0, &result);
  EXPECT_EQ(result, 0) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// Random stream-out tables over a copy program's outputs: every write
// reaches from channel x (after any rotation or earlier start) to its last
// channel, also for a declared mask with a gap, and the image decodes.
TEST(TovanAssemblerCopy, RandomStreamOutTables) {
  // The seed is fixed, and both the generator's sequence and the left-to-right evaluation of the
  // braced fields below are set by the C++ standard, so a failing round number names the same
  // table on a rerun.
  std::mt19937 random(3);
  for (int round = 0; round < 60; ++round) {
    testing::AsmFixture f(testing::kTovan, 2);
    f.target.gprCount = 64;
    // Gives IrMovFloat an opcode in word 3 of its row, the word HwOpcode reads.
    f.caps[IrOp::IrMovFloat] = OpcodeCapRow{{0x1A, 0, 0, 25, 0}};
    CFG cfg;
    f.c->cfg = &cfg;
    static_cast<orv::sc::testing::TestChip*>(f.c->chip)->streamsOut = true;
    // Between 1 and 12 entries, drawn without regard to each other: they may repeat an output,
    // overlap in a buffer, or have an empty mask. An empty mask must not lead to a write, which
    // the check for a nonzero mask below covers.
    std::vector<StreamOutElement> table(1 + random() % 12);
    for (StreamOutElement& e : table)
      e = {static_cast<uint32_t>(random() % 4), static_cast<uint32_t>(random() % 8),
           static_cast<uint32_t>(random() % 4), static_cast<uint32_t>(random() % 16), 0};
    f.target.streamOutKnown = true;
    f.target.streamOut = table.data();
    f.target.streamOutCount = static_cast<uint32_t>(table.size());
    HwLimits* chip = f.c->chip;
    chip->exportCount = 0;
    chip->AppendExportDescriptor(0, 0, 0, 0xf, 0);
    for (int32_t i = 1; i < 4; ++i) chip->AppendExportDescriptor(static_cast<uint32_t>(i), 5, i, 0xf, 0);
    ASSERT_EQ(f.Run([&] {
      f.as->BuildCopyProgram();
      f.as->LayoutProgram(true);
      f.as->EmitDummyRingExport();
      f.as->EmitProgramTail(false);
      f.as->LayoutProgram(false);
      f.as->FinishCode(&f.sizeDwords, f.c);
    }), 0) << round;
    f.c->cfg = nullptr;
    const CodeStream& C = f.as->Cf(true);
    for (uint32_t i = 0; i < C.size(); ++i) {
      const uint32_t* w = C.at(i);
      const uint32_t op = f.enc().Get(EncField::ExpCfInst, w);
      if (f.enc().Get(EncField::AluCfFormat, w) >= 2 || op < 32 || op > 35) continue;
      const uint32_t mask = f.enc().Get(EncField::ExpCompMask, w);
      const uint32_t size = f.enc().Get(EncField::ExpArraySize, w);
      // The write reaches from x to the mask's last channel.
      ASSERT_NE(mask, 0u) << round;
      // The size is the index of the mask's highest channel, so gaps count: a mask of binary 0101
      // has a bit width of 3 and needs size 2, though only two channels are set. The check above
      // comes first because a zero mask would make this subtraction wrap.
      EXPECT_EQ(size, static_cast<uint32_t>(std::bit_width(mask)) - 1) << round << ": " << mask;
    }
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(f.Image(true), f.gen.target, 0, &result);
    EXPECT_EQ(result, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  }
}

// When the vertex shader runs as an export shader, its outputs go to the ring, so Finish adds a
// ring write and no parameter export, whose index stays at -1. It also sets a flag on the graph,
// which is why this test needs one.
TEST(TovanAssemblerTail, ExportShaderGetsADummyRingWrite) {
  testing::AsmFixture f(testing::kTovan, 0);
  f.target.vsExportShader = true;
  CFG cfg;
  f.c->cfg = &cfg;
  ASSERT_EQ(f.Run([&] {
    f.Groups(1);
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.Finish(), 0);
  f.c->cfg = nullptr;
  EXPECT_GE(f.as->LastExportIndex(kLastRing), 0);
  EXPECT_EQ(f.as->LastExportIndex(kLastParam), -1);
  EXPECT_NE(cfg.flags[0] & kCfgRegisterPoolChanged, 0u);
  f.ExpectClean(0);
  EXPECT_NE(f.Text(0).find("MEM_RING"), std::string::npos) << f.Text(0);
}

}  // namespace
}  // namespace orv::sc::vliw

namespace orv::sc::vliw {
namespace {

TEST(TovanAssemblerClauses, GradientSetupIsSharedByTheSampleBefore) {
  testing::AsmFixture f;
  uint32_t gradientOp = 0;
  // Picks the first opcode with this flag bit from the opcode table, so the test does not depend
  // on a particular instruction. Zero stands for not found, and a missing table entry is skipped.
  for (uint32_t op = 0; op < kIrOpcodeCount && gradientOp == 0; ++op) {
    const OpcodeInfo* info = f.c->GetOpcodeInfo(op);
    if (info && (info->FlagByte(16) & 0x10)) gradientOp = op;
  }
  ASSERT_NE(gradientOp, 0u);
  ASSERT_EQ(f.Run([&] {
    DList list;
    IRInst* first = NewIRInst(gradientOp, f.c);
    IRInst* second = NewIRInst(gradientOp, f.c);
    IRInst* other = NewIRInst(IrOp::IrMov, f.c);
    list.PushBack(first);
    list.PushBack(second);
    // The setup costs 2 slots unless two things hold at once: a fetch clause is open, and the
    // instruction before it in the list is also a gradient sample. The order of the checks
    // matters, as appending the fetch word is what opens the clause.
    EXPECT_EQ(f.as->GradientSetupSlots(second), 2);  // no fetch clause open
    f.as->AppendFetchWord(f.TexWord(1).data(), kClauseTexture);
    EXPECT_EQ(f.as->GradientSetupSlots(second), 0);
    // The first sample has no sample before it in the list and still pays for its setup, even with
    // the clause open.
    EXPECT_EQ(f.as->GradientSetupSlots(first), 2);
    EXPECT_EQ(f.as->GradientSetupSlots(other), 0);
  }), 0);
}

}  // namespace
}  // namespace orv::sc::vliw

namespace orv::sc::vliw {
namespace {

using ::orv::sc::testing::SetOption;

// The hardware opcode is word 3 of the capability row. Under UseFmaForMad a multiply-add is looked
// up in the IrFMA row instead, 20 in place of 16.
TEST(TovanAssemblerOpcodes, CapabilityTableLookup) {
  testing::AsmFixture f;
  f.caps[IrOp::IrMulAddFloat].words[3] = 16;
  f.caps[IrOp::IrFMA].words[3] = 20;
  f.caps[102].words[3] = 102;
  EXPECT_EQ(f.as->HwOpcode(IrOp::IrMulAddFloat), 16);
  SetOption(f.c, Option::UseFmaForMad);
  EXPECT_EQ(f.as->HwOpcode(IrOp::IrMulAddFloat), 20);
  // All ones in the row means there is no such opcode, so the lookup goes back to the multiply-add
  // row despite the option.
  f.caps[IrOp::IrFMA].words[3] = 0xffffffffu;
  EXPECT_EQ(f.as->HwOpcode(IrOp::IrMulAddFloat), 16);
  // With an ISA variant the row's opcode is remapped instead.
  f.target.isaVariant = 0x20;
  EXPECT_EQ(f.as->HwOpcode(102), 100);
  // kIrOpcodeCount is the first index past the table and has to be rejected before a row is read.
  EXPECT_EQ(f.Run([&] { f.as->HwOpcode(kIrOpcodeCount); }), kStatusAssemblerContract);
}

// A marked clause loses its first group when it is merged: 2 groups, then 3 less the head, then 1,
// make 5, stored as a count of 4. The counter of added instructions goes down with the removed
// group, from 1 to 0.
TEST(TovanAssemblerClauses, MergingDropsTheRemovableHeadAndStopsAtLoops) {
  testing::AsmFixture f;
  SetOption(f.c, Option::MergeAluClauses);
  SetOption(f.c, Option::Unnamed101);
  f.shader.addedInstructions = 1;
  ASSERT_EQ(f.Run([&] {
    f.Groups(2);
    f.as->CloseClause();
    // The mark is set before the clause's groups are appended and applies to that clause alone. If
    // it outlived the merge, the third clause would lose its only group.
    f.as->MarkRemovableHead();
    f.Groups(3, 2);
    f.as->CloseClause();
    // The mark went with its clause: the next merged clause keeps its head.
    f.Groups(1, 5);
    f.as->CloseClause();
  }), 0);
  ASSERT_EQ(f.as->Cf().size(), 1u);
  EXPECT_EQ(f.as->Alu().size(), 5u);
  EXPECT_EQ(f.enc().Get(EncField::AluCfCount, f.as->Cf().at(0)), 4u);
  EXPECT_EQ(f.shader.addedInstructions, 0);
  EXPECT_EQ(f.as->KeptGroupCount(), 5);

  testing::AsmFixture g;
  SetOption(g.c, Option::MergeAluClauses);
  ASSERT_EQ(g.Run([&] {
    g.Groups(1);
    g.as->CloseClause();
    // The loop start is a CF word between the clauses. Merging the body's first clause across it
    // would move that code out of the loop, where it would run once and not on each pass.
    g.as->EmitLoopStart(0, false, true, false);
    g.Groups(1);
    g.as->CloseClause();
    g.Groups(1);
    g.as->CloseClause();
  }), 0);
  // The loop body's first clause stays apart; the next one joins it.
  ASSERT_EQ(g.as->Cf().size(), 3u);
  EXPECT_EQ(g.enc().Get(EncField::CfInst, g.as->Cf().at(1)), 6u);
  EXPECT_EQ(g.enc().Get(EncField::AluCfCount, g.as->Cf().at(2)), 1u);
}

}  // namespace
}  // namespace orv::sc::vliw

namespace orv::sc::vliw {
namespace {

// With this option the position vector may not be split over several masked exports, so values in
// registers 4, 5 and 6 are first moved together into register 0. Three moves form an ALU clause at
// word 0, and a single export at word 1 reads the gathered channels.
TEST(TovanAssemblerCopy, GatheredPositionVectorExport) {
  testing::AsmFixture f(testing::kTovan, 2);
  ::orv::sc::testing::SetOption(f.c, Option::NoMaskOnAuxExports);
  f.caps[IrOp::IrMov].words[3] = 25;
  const TovanMachineAssembler::CopyOutput outs[] = {{1, 0x1, 4}, {17, 0x2, 5}, {18, 0x4, 6}};
  ASSERT_EQ(f.Run([&] {
    f.as->EmitCopyExports(outs, 3);
    f.as->EmitDummyParamExport(true);
    f.as->EmitProgramTail(true);
    f.as->LayoutProgram(true);
    f.as->EmitDummyRingExport();
    f.as->EmitProgramTail(false);
    f.as->LayoutProgram(false);
    f.as->FinishCode(&f.sizeDwords, f.c);
  }), 0);
  ASSERT_EQ(f.as->Alu(true).size(), 3u);
  // The third move carries output kind 18, the w component: its mask 0x4 selects channel 2 of
  // register 6, and the destination is channel 3. The export then reads w straight from channel 3.
  EXPECT_EQ(f.enc().Get(EncField::AluDstChan, f.as->Alu(true).at(2)), 3u);
  EXPECT_EQ(f.enc().Get(EncField::AluSrc0Sel, f.as->Alu(true).at(2)), 6u);
  EXPECT_EQ(f.enc().Get(EncField::AluSrc0Chan, f.as->Alu(true).at(2)), 2u);
  const uint32_t* exp = f.as->Cf(true).at(1);
  // The first value was gathered into channel 1 of register 0, so x of the export selects channel
  // 1 and not 0.
  EXPECT_EQ(f.enc().Get(EncField::ExpRwGpr, exp), 0u);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleX, exp), 1u);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleZ, exp), 2u);
  EXPECT_EQ(f.enc().Get(EncField::ExpSwizzleW, exp), 3u);
  int result = -1;
  const std::string text = orv::vliw::test::Disassemble(f.Image(true), f.gen.target, 0, &result);
  EXPECT_EQ(result, 0) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// With one entry per push and four entries to an element, the stack counts as nearly full at three
// entries, one short of the boundary, and not yet at two.
TEST(TovanAssemblerStack, NearlyFullAndElse) {
  testing::AsmFixture f;
  ::orv::sc::testing::SetOption(f.c, Option::CfAluStackEntryWorkaround);
  f.target.entriesPerPush = 1;
  f.target.stackEntriesPerElement = 4;
  ASSERT_EQ(f.Run([&] {
    f.as->EmitPush(false);
    f.as->EmitPush(false);
    EXPECT_FALSE(f.as->IsStackNearlyFull());
    f.as->EmitPush(false);
    EXPECT_TRUE(f.as->IsStackNearlyFull());
    const int32_t e = f.as->EmitElse();
    // How many pops a word may take in depends on its opcode: an ELSE is held to 1, while the push
    // at word 0 gets the target's general limit.
    EXPECT_EQ(f.as->MaxPopCount(f.as->Cf().at(static_cast<uint32_t>(e))), 1);
    EXPECT_EQ(f.as->MaxPopCount(f.as->Cf().at(0)), f.target.maxPopCount);
  }), 0);
}

}  // namespace
}  // namespace orv::sc::vliw

namespace orv::sc::vliw {
namespace {

TEST(TovanAssemblerFactories, AssemblerIsDeletedThroughItsInterface) {
  testing::AsmFixture f;
  // Held through the interface type on purpose: the delete below must reach the concrete
  // assembler's destructor, which C++ guarantees only if the interface declares its destructor
  // virtual.
  MachineAssembler* other = nullptr;
  ASSERT_EQ(f.Run([&] { other = CreateTovanMachineAssembler(f.c, &f.target); }), 0);
  delete other;  // arena storage: no heap free
  const int32_t code = f.Run([&] { CreateTovanMachineAssembler(f.c, nullptr); });
  EXPECT_EQ(code, kStatusAssemblerContract);
  // Instructions have no emitter here yet: the compile fails instead of losing them.
  EXPECT_EQ(f.Run([&] { f.as->EmitAlu(nullptr, 0, f.c); }), kStatusAssemblerContract);
  EXPECT_EQ(f.Run([&] { f.as->EmitTexture(nullptr, 0, f.c); }), kStatusAssemblerContract);
}

}  // namespace
}  // namespace orv::sc::vliw
