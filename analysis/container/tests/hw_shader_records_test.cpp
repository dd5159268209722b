/*
 * Checks the life cycle of the shader records: Init sets the starting words and nulls the
 * pointers, and Release frees what the record owns. Init must come before Release, which goes by
 * the pointers that Init has set. Arrays are handed over from os::MemAlloc, so that Release can
 * give them back.
 */
#include "analysis/container/hw_shader_records.h"

#include "analysis/container/tests/container_fixtures.h"
#include "analysis/os/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orv {
namespace {

bool StartsMinusOne(std::uint32_t w) { return w == 10 || w == 11 || w == 62 || (w >= 70 && w <= 73); }

TEST(HwShaderRecordsTest, InitGivesTheStartingWords) {
  HwShaderOutput out;
  // Fills the record with a non-zero pattern first, so a field that Init skips shows up instead of
  // happening to be zero already.
  std::memset(static_cast<void*>(&out), 0xAB, sizeof(out));
  out.Init();
  for (std::uint32_t w = 0; w < HwShaderInfo::kHeadWords; ++w) {
    EXPECT_EQ(out.words[w], StartsMinusOne(w) ? 0xFFFFFFFFu : 0u) << "word " << w;
  }
  EXPECT_EQ(out.extraWords, nullptr);
  EXPECT_EQ(out.blocks[0], nullptr);
  EXPECT_EQ(out.blocks[1], nullptr);
  for (std::uint32_t t : out.tail) EXPECT_EQ(t, 0u);
  for (std::uint32_t t : out.programHead) EXPECT_EQ(t, 0u);
  for (std::uint32_t* t : out.tables) EXPECT_EQ(t, nullptr);
  for (std::uint32_t t : out.programTail) EXPECT_EQ(t, 0u);
  EXPECT_EQ(out.codeSize, 0u);
  EXPECT_EQ(out.code, nullptr);
  EXPECT_EQ(out.ilSize, 0u);
  EXPECT_EQ(out.il, nullptr);
}

TEST(HwShaderRecordsTest, ReleaseOfAnInitialisedRecordFreesNothing) {
  HwShaderOutput out;
  out.Init();
  out.Release();
  out.Release();
  // Release leaves the head words as they were and does not return them to zero.
  EXPECT_EQ(out.words[10], 0xFFFFFFFFu);
}

// Everything owned is freed once (the leak checker sees the rest), pointers
// are nulled, and counts follow their arrays.
TEST(HwShaderRecordsTest, ReleaseFreesEveryOwnedArray) {
  HwShaderOutput out;
  out.Init();
  testing::GiveOwnedArrays(out, 4, 2);
  for (std::uint32_t*& table : out.tables) table = static_cast<std::uint32_t*>(os::MemAlloc(1, 48));
  out.codeSize = 8;
  out.code = static_cast<std::uint8_t*>(os::MemAlloc(1, 8));
  out.ilSize = 0;
  // The size is 0 while the pointer holds the marker, so the null check below fails if Release
  // goes by ilSize.
  out.il = static_cast<std::uint8_t*>(os::MemAlloc(1, 0));  // the zero-size marker

  out.Release();
  EXPECT_EQ(out.extraWords, nullptr);
  EXPECT_EQ(out.ExtraWordCount(), 0u);
  EXPECT_EQ(out.blocks[0], nullptr);
  EXPECT_EQ(out.blocks[1], nullptr);
  for (std::uint32_t* t : out.tables) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(out.code, nullptr);
  EXPECT_EQ(out.codeSize, 0u);
  EXPECT_EQ(out.il, nullptr);
  // Flags describe the shader and stay.
  EXPECT_EQ(out.words[HwShaderInfo::kWordBlockFlagA], 1u);
  EXPECT_EQ(out.words[HwShaderInfo::kWordBlockFlagB], 2u);
  // With the pointers now null, a second call must find nothing left to free.
  out.Release();
}

TEST(HwShaderRecordsTest, HwShaderInfoReleaseLeavesProgramTablesAlone) {
  ProgramShaderInfo program;
  program.Init();
  program.tables[3] = static_cast<std::uint32_t*>(os::MemAlloc(1, 32));
  // Called through the base type, Release runs the base version and does not reach the tables. An
  // owner must therefore release the record as its full type, as done next.
  static_cast<HwShaderInfo&>(program).Release();
  EXPECT_NE(program.tables[3], nullptr);
  program.Release();
  EXPECT_EQ(program.tables[3], nullptr);
}

}  // namespace
}  // namespace orv
