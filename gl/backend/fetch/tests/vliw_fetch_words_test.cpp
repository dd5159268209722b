// The machine words of the fetch subroutines, bit for bit.
#include <gtest/gtest.h>

#include <vector>

#include "gl/backend/fetch/vliw_fetch_words.h"

namespace orv::backend::vliwfetch {
namespace {

// The expected second word pins where the opcode field sits. Opcode 0x19 starts at bit 8 on
// generations 0 and 1, so 0x1900 plus the write bit 0x10 gives 0x1910. From generation 2 it starts
// at bit 7, so 0xC80 plus 0x10 gives 0x0C90.
TEST(VliwFetchWordsTest, AluWordOneMovesItsOpcodeFromGenerationTwo) {
  struct Case {
    int generation;
    uint32_t word1;
  };
  for (const Case c : {Case{0, 0x1910}, Case{1, 0x1910}, Case{2, 0x0C90}, Case{3, 0x0C90}, Case{4, 0x0C90}}) {
    std::vector<uint32_t> out;
    EXPECT_EQ(EncodeMov(c.generation, 1u << kX, 0, Swizzle(0, kY, kY, kY, kY), out), 1u);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 0x80000400u) << c.generation;  // R0.y, last in group
    EXPECT_EQ(out[1], c.word1) << c.generation;
  }
}

TEST(VliwFetchWordsTest, LiteralSlotsFollowTheirGroup) {
  const uint32_t literal[4] = {10, 11, 12, 13};
  std::vector<uint32_t> out;
  // Two moves plus one literal slot make 3, because reading only x and y needs a single pair of
  // words.
  EXPECT_EQ(EncodeMovLiteral(3, (1u << kX) | (1u << kY), 5, literal, out), 3u);
  EXPECT_EQ(std::vector<uint32_t>(out.end() - 2, out.end()), (std::vector<uint32_t>{10, 11}));
  out.clear();
  // Reading w needs both pairs, so one move also takes 3 slots and all four words are written.
  EXPECT_EQ(EncodeMovLiteral(3, 1u << kW, 5, literal, out), 3u);
  EXPECT_EQ(std::vector<uint32_t>(out.end() - 4, out.end()), (std::vector<uint32_t>{10, 11, 12, 13}));
  // A scalar-only opcode takes a group of its own per channel.
  out.clear();
  EXPECT_EQ(EncodeAluOp(0, AluOp::kIToF, 0x3, 1, Identity(2), Identity(kSelConstZero), nullptr, out), 2u);
  EXPECT_NE(out[0] & 0x80000000u, 0u);
  EXPECT_NE(out[2] & 0x80000000u, 0u);
  out.clear();
  // Generation 4 packs both channels into one group, so the first instruction does not carry the
  // last-in-group bit.
  EXPECT_EQ(EncodeAluOp(4, AluOp::kIToF, 0x3, 1, Identity(2), Identity(kSelConstZero), nullptr, out), 2u);
  EXPECT_EQ(out[0] & 0x80000000u, 0u);
}

TEST(VliwFetchWordsTest, ControlFlowWords) {
  for (int g = 0; g <= 4; ++g) {
    const CfWords r = ReturnWords(g);
    EXPECT_EQ(r.w0, 0u);
    EXPECT_EQ(r.w1, g <= 2 ? 0x8A000000u : 0x85000000u) << g;
  }
  // The count is stored as 15, split into its low three bits at bit 10 and its fourth bit at bit
  // 19.
  const CfWords sixteen = FetchClauseWords(2, 128, 16, false, 3);
  EXPECT_EQ(sixteen.w0, 16u);
  EXPECT_EQ(sixteen.w1 >> 10 & 7, 7u);
  EXPECT_EQ(sixteen.w1 >> 19 & 1, 1u);
  EXPECT_EQ(sixteen.w1 >> 23 & 0x7F, 3u);
  EXPECT_EQ(FetchClauseWords(3, 64, 16, true, 0).w1, 0x80403C00u);
  // 20 slots are stored as 19, and 19 << 18 is 0x4C0000.
  EXPECT_EQ(AluClauseWords(64, 20).w1, 0xA04C0000u);
}

TEST(VliwFetchWordsTest, SemanticAndInstanceFetches) {
  VertexFetch f;
  f.dataFormat = FetchElementFormat(3, 3).dataFormat;
  f.signRepresentation = SignRepresentationBit(2);
  f.megaFetch = true;
  f.megaFetchCount = FetchElementFormat(3, 3).bytes - 1;
  uint32_t w[4];
  EncodeVertexFetch(f, w);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{0x3C000001, 0x88CD1000, 0x00080000, 0}));
  VertexFetch tovan = f;
  tovan.bufferId = kTovanBufferBase;
  EncodeVertexFetch(tovan, w);
  EXPECT_EQ(w[0], 0x3C00A001u);
  VertexFetch wyran = f;
  wyran.megaFetch = false;
  wyran.megaFetchCount = 0;
  EncodeVertexFetch(wyran, w);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{0x00000001, 0x88CD1000, 0, 0}));
  VertexFetch instance = f;
  instance.fetchType = kInstanceData;
  instance.indexChan = kW;
  EncodeVertexFetch(instance, w);
  // Against the first case, 0x20 is the fetch type at bit 5 and 0x03000000 the w index channel at
  // bit 24.
  EXPECT_EQ(w[0], 0x3F000021u);
}

}  // namespace
}  // namespace orv::backend::vliwfetch
