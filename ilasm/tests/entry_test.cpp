// Exported entry and ILDataBlob: results, image header, error text and copies.
#include <gtest/gtest.h>

#include <cstring>

#include "ilasm/tamsel.h"
#include "ilasm/tests/assemble_helper.h"

namespace tamsel::test {
namespace {

// Pins what a caller of the library can observe: return values, the state of both blobs after
// success and failure, and who owns the memory. Tests that care about the blobs call
// ILAssembleShader directly, while tests that only need the message and the size go through
// Assemble. The Blob tests leave the assembler out and exercise copying, release and empty
// allocation alone.
TEST(Entry, HeaderOnlyProgramYieldsImage) {
  ILDataBlob binary, error;
  ASSERT_EQ(ILAssembleShader("il_ps_2_0", &binary, &error), 1);
  EXPECT_EQ(error.GetBufferPointer(), nullptr);
  EXPECT_EQ(error.GetBufferSize(), 0u);
  ASSERT_EQ(binary.GetBufferSize(), 16u);
  // The token byte count is 8, little-endian, for the two words that follow: 0 and 0x00010200.
  const uint8_t expected[16] = {0x49, 0x4C, 0x20, 0x20, 8, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(binary.GetBufferPointer(), expected, 16), 0);
}

TEST(Entry, NullArgumentsTouchNothing) {
  ILDataBlob binary, error;
  EXPECT_EQ(ILAssembleShader("il_ps_2_0", &binary, nullptr), 0);
  EXPECT_EQ(binary.GetBufferPointer(), nullptr);
  EXPECT_EQ(ILAssembleShader(nullptr, &binary, &error), 0);
  EXPECT_EQ(ILAssembleShader("il_ps_2_0", nullptr, &error), 0);
  EXPECT_EQ(error.GetBufferPointer(), nullptr);
}

TEST(Entry, EmptyTextIsParseError) {
  Assembled a = Assemble("");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.binarySize, 0u);
  // rfind with position 0 can only match at the start, so the result 0 means the message begins
  // with this prefix.
  EXPECT_EQ(a.error.rfind("Error: IL Text Translator(line=", 0), 0u) << a.error;
  EXPECT_NE(a.error.find("parse error"), std::string::npos);
}

TEST(Entry, ErrorEmptiesBinaryAndKeepsLastMessage) {
  Assembled a = Assemble("il_ps_2_0\nmov r0, r1\nfoo bar\n");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.binarySize, 0u);
  EXPECT_EQ(a.error.rfind("Error: IL Text Translator(line=3): parse error near ", 0), 0u) << a.error;
}

// A long word fails as a short unknown one does, in time that grows with its
// length only (the benchmark measures it).
TEST(Entry, LongWordFailsLikeAShortOne) {
  // The message quotes one letter because the scanner hands over each unmatched letter as its own
  // token, so the word's length cannot show in it.
  const Assembled shortWord = Assemble("il_ps_2_0\nAAA\nend\n");
  EXPECT_EQ(shortWord.error, "Error: IL Text Translator(line=2): parse error near A  \n");
  for (size_t length : {8000u, 70000u}) {
    const Assembled a = Assemble("il_ps_2_0\n" + std::string(length, 'A') + "\nend\n");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.error, shortWord.error) << length;
  }
}

TEST(Entry, PreexistingErrorTextFailsTheCall) {
  ILDataBlob binary, error;
  // Four bytes hold "old" and its terminator.
  std::strcpy(static_cast<char*>(error.Allocate(4)), "old");
  EXPECT_EQ(ILAssembleShader("il_vs_2_0", &binary, &error), 0);
  EXPECT_EQ(binary.GetBufferPointer(), nullptr);
}

TEST(Blob, CopiesOwnTheirMemory) {
  ILDataBlob a;
  std::memcpy(a.Allocate(3), "xyz", 3);
  ILDataBlob b;
  b = a;
  ILDataBlob c(a);
  ASSERT_NE(b.GetBufferPointer(), a.GetBufferPointer());
  ASSERT_NE(c.GetBufferPointer(), a.GetBufferPointer());
  EXPECT_EQ(b.GetBufferSize(), 3u);
  EXPECT_EQ(std::memcmp(b.GetBufferPointer(), "xyz", 3), 0);
  EXPECT_EQ(std::memcmp(c.GetBufferPointer(), "xyz", 3), 0);
  // Self-assignment must keep the block; freeing the old memory before copying would lose the
  // bytes.
  a = a;
  EXPECT_EQ(a.GetBufferSize(), 3u);
  a.Release();
  EXPECT_EQ(a.GetBufferPointer(), nullptr);
  EXPECT_EQ(a.GetBufferSize(), 0u);
  // All three are destroyed here; ASan reports any double free.
}

TEST(Blob, AllocateZeroSetsSizeZero) {
  ILDataBlob a;
  a.Allocate(0);
  EXPECT_EQ(a.GetBufferSize(), 0u);
}

}  // namespace
}  // namespace tamsel::test
