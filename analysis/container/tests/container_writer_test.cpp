/*
 * Builds shader containers and compares the result, byte by byte or section by section, with
 * offsets worked out by hand. Some tests write a finished image and read it back through Image;
 * others drive ShaderContainerWriter directly, where Init comes first, the Add calls append
 * sections in order, and Finish adds the name table and fills in the ELF header. The layout under
 * test is a 52-byte ELF header, one 32-byte program header, section contents from offset 84 with
 * no padding, then the 40-byte section headers.
 */
#include "analysis/container/container_writer.h"

#include "analysis/container/tests/container_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

using namespace container;
using testing::Image;
using testing::VertexFixture;

// Passes a zero input count with a null array, so the "inputs" section is present but empty. The
// code bytes run from 1 to 16, which lets a test recognise each one by its position.
Image FetchContainer(std::uint32_t family, std::uint32_t stage, const HwShaderInfo& info) {
  const std::uint8_t code[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ContainerImage out;
  WriteFetchShaderContainer(out, family, stage, info, 0, nullptr, sizeof(code), code);
  return Image::Take(out);
}

TEST(ContainerWriterTest, FetchContainerLayout) {
  HwShaderInfo info;
  info.Init();
  const Image image = FetchContainer(71, kStageFetch, info);

  // ELF identification and header fields.
  const std::vector<std::uint8_t> ident = {0x7F, 'E', 'L', 'F', 1, 1, 1, 'c', 1, 0, 0, 0, 0, 0, 0, 0};
  // Byte 7, the OS/ABI field, is 'c' (99) and byte 8, the ABI version, is 1. The three ones before
  // them mean 32-bit, little-endian and ELF version 1.
  EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + 16), ident);
  EXPECT_EQ(image.U16(16), 2);
  EXPECT_EQ(image.U16(18), 123);
  EXPECT_EQ(image.U32(20), 1u);
  EXPECT_EQ(image.U32(24), 0u);
  EXPECT_EQ(image.U32(28), 52u);
  EXPECT_EQ(image.U32(36), 4u);
  EXPECT_EQ(image.U16(40), 52);
  EXPECT_EQ(image.U16(42), 32);
  EXPECT_EQ(image.U16(44), 1);
  EXPECT_EQ(image.U16(46), 40);
  EXPECT_EQ(image.U16(48), 4);
  EXPECT_EQ(image.U16(50), 3);

  // Sections: ".text" (16) at 84, fetch "inputs" (0) at 100, "info" (404) at 100.
  const std::uint32_t shstrtabBytes = 1 + 6 + 7 + 5 + 10;
  // The section header table starts where the name table ends: 84 + 16 + 404 + 29 = 533. The 29 is
  // a leading NUL plus the four names, each with its own NUL.
  EXPECT_EQ(image.U32(32), 84u + 16 + 404 + shstrtabBytes);
  struct Row {
    const char* name;
    std::uint32_t type, flags, offset, size, align;
  };
  // The empty "inputs" section takes no room, so "info" shares its offset of 100, and the name
  // table follows at 100 + 404 = 504.
  const Row rows[] = {{".text", 1, 6, 84, 16, 16},
                      {"inputs", 0x80000008u, 0, 100, 0, 0},
                      {"info", 0x80000004u, 0, 100, 404, 0},
                      {".shstrtab", 3, 0, 504, shstrtabBytes, 0}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(image.SectionName(i), rows[i].name);
    EXPECT_EQ(image.SectionWord(i, 1), rows[i].type);
    EXPECT_EQ(image.SectionWord(i, 2), rows[i].flags);
    EXPECT_EQ(image.SectionWord(i, 3), 0u);
    EXPECT_EQ(image.SectionWord(i, 4), rows[i].offset);
    EXPECT_EQ(image.SectionWord(i, 5), rows[i].size);
    EXPECT_EQ(image.SectionWord(i, 8), rows[i].align);
    EXPECT_EQ(image.SectionWord(i, 9), 0u);
  }
  // The name table opens with a NUL, so the first name is at offset 1, not 0.
  EXPECT_EQ(image.SectionWord(0, 0), 1u);

  // The literal's implicit final NUL ends ".shstrtab", which is why sizeof, 29 here, is the right
  // length. Building the string without a length would stop at the leading NUL.
  const char expectedNames[] = "\0.text\0inputs\0info\0.shstrtab";
  const std::string names(reinterpret_cast<const char*>(image.bytes.data() + 504), shstrtabBytes);
  EXPECT_EQ(names, std::string(expectedNames, sizeof(expectedNames)));

  // One load program header covering the whole file.
  const std::uint32_t fileSize = 84 + 16 + 404 + shstrtabBytes + 4 * 40;
  EXPECT_EQ(image.Size(), fileSize);
  // In ELF32 order the words are type, offset, two addresses, file size, memory size, flags and
  // alignment. The size is 533 + 4 * 40 = 693, so the segment takes in the section headers too.
  const std::uint32_t program[8] = {1, 0, 0, 0, fileSize, fileSize, 0, 0};
  for (std::uint32_t w = 0; w < 8; ++w) EXPECT_EQ(image.U32(52 + 4 * w), program[w]) << "word " << w;

  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(image.bytes[84 + i], i + 1);
}

TEST(ContainerWriterTest, FreshInfoSerialisesTo404Bytes) {
  HwShaderInfo info;
  info.Init();
  const Image image = FetchContainer(71, kStageFetch, info);
  ASSERT_EQ(image.SectionWord(2, 5), 404u);
  const std::uint32_t base = image.SectionWord(2, 4);
  for (std::uint32_t w = 0; w < 101; ++w) {
    // These words start as -1 and the rest as 0. They match the indexes that the record tests
    // expect from Init, so the head words are written out unchanged.
    const bool minusOne = w == 10 || w == 11 || w == 62 || (w >= 70 && w <= 73);
    EXPECT_EQ(image.U32(base + 4 * w), minusOne ? 0xFFFFFFFFu : 0u) << "word " << w;
  }
}

TEST(ContainerWriterTest, MachineAndFlagsFollowFamilyAndStage) {
  struct Case {
    std::uint32_t family;
    std::uint16_t machine;
  };
  // Families are matched by exact value, not by range: 90 and 95 give 125, while 91 between them
  // gives 0, the result for an unlisted family.
  const Case cases[] = {{70, 123}, {71, 123}, {81, 124}, {85, 124}, {90, 125}, {95, 125}, {100, 125},
                        {105, 125}, {110, 125}, {120, 125}, {125, 125}, {0, 0}, {72, 0}, {91, 0}, {126, 0}};
  HwShaderInfo info;
  info.Init();
  for (const Case& c : cases) {
    EXPECT_EQ(FetchContainer(c.family, kStageFetch, info).U16(18), c.machine) << "family " << c.family;
  }
  for (std::uint32_t stage = 0; stage < 9; ++stage) {
    // The flags word holds stage + 1 for stages 0 to 6. Stages 7 and 8 give 0, which no listed
    // stage produces.
    EXPECT_EQ(FetchContainer(90, stage, info).U32(36), stage < 7 ? stage + 1 : 0u) << "stage " << stage;
  }
}

TEST(ContainerWriterTest, SectionSizes) {
  ShaderContainerWriter writer;
  writer.Init(1);
  const std::uint32_t tokens[3] = {0x11, 0x22, 0x33};
  writer.AddWordArray(tokens, 3, ".il", 7);
  IntArray array;
  array.Push(-1);
  writer.AddWordArray(array, ".patchedil", 11);
  const ContainerOutputRecord outputs[2] = {{{1, 2, 3, 4}, nullptr}, {{5, 6, 7, 8}, "abc"}};
  writer.AddOutputs(1, outputs);
  writer.AddOutputs(2, outputs);
  // With null strings and no extra words this is the smallest symbol: 112 bytes of head plus four
  // NULs, 116 in total, after the section's 4-byte count.
  ContainerSymbolRecord bare{};
  writer.AddSymbols(1, &bare);
  HwShaderInfo info;
  info.Init();
  info.words[HwShaderInfo::kWordBlockFlagB] = 1;  // one flag alone: no blocks
  writer.AddInfo(info);
  std::uint8_t block[48] = {};
  // Flag B is still set from the step above, so now both flags are on and the two 48-byte blocks
  // are written.
  info.words[HwShaderInfo::kWordBlockFlagA] = 1;
  info.blocks[0] = block;
  info.blocks[1] = block;
  const std::uint32_t extra[2] = {7, 8};
  // The record borrows arrays from the stack here, so this test must not call Release on it, which
  // would try to free them.
  info.extraWords = const_cast<std::uint32_t*>(extra);
  info.words[HwShaderInfo::kWordExtraCount] = 2;
  writer.AddInfo(info);

  // Finish has not run, so there is no name table among the sections yet.
  ASSERT_EQ(writer.SectionCount(), 7u);
  // A word array is preceded by its size in bytes, not its word count: three words give 12.
  const std::vector<std::uint8_t> il = {12, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0};
  const ShaderContainerSection& ilSection = writer.Section(0);
  EXPECT_EQ(std::vector<std::uint8_t>(ilSection.Data(), ilSection.Data() + ilSection.Length()), il);
  EXPECT_EQ(ilSection.Header().type, 0x80000007u);
  EXPECT_EQ(ilSection.Header().flags, 6u);
  EXPECT_EQ(ilSection.Header().addralign, 16u);
  const ShaderContainerSection& patched = writer.Section(1);
  EXPECT_EQ(patched.Length(), 8u);
  EXPECT_EQ(LoadU32(patched.Data() + 4), 0xFFFFFFFFu);
  EXPECT_EQ(patched.Header().type, 0x8000000Bu);

  EXPECT_EQ(writer.Section(2).Length(), 17u);  // no name: just the NUL
  // For outputs, entsize carries the number of records, not a record size, since names make the
  // records differ in length.
  EXPECT_EQ(writer.Section(2).Header().entsize, 1u);
  // The second record adds 16 bytes of words, "abc" and its NUL: 20.
  EXPECT_EQ(writer.Section(3).Length(), 17u + 20u);
  EXPECT_EQ(writer.Section(3).Header().entsize, 2u);
  EXPECT_EQ(writer.Section(4).Length(), 4u + 116u);
  EXPECT_EQ(writer.Section(5).Length(), 404u);
  EXPECT_EQ(writer.Section(6).Length(), 404u + 8u + 96u);
  // The extra words come straight after the 404 fixed bytes, ahead of the blocks.
  EXPECT_EQ(LoadU32(writer.Section(6).Data() + 404), 7u);

  // Offsets run on without padding; buffers grow in 16-byte steps.
  std::uint32_t offset = 84;
  // The offsets come out as 84, 100, 108, 125, 162, 282 and 686. The odd 125 shows that nothing is
  // rounded up, even though some sections state an alignment of 16.
  for (std::uint32_t i = 0; i < writer.SectionCount(); ++i) {
    const ShaderContainerSection& s = writer.Section(i);
    EXPECT_EQ(s.Header().offset, offset);
    EXPECT_EQ(s.Header().size, s.Length());
    EXPECT_EQ(s.Capacity() % 16, 0u);
    EXPECT_GE(s.Capacity(), s.Length());
    offset += s.Length();
  }
}

TEST(ContainerWriterTest, VertexContainerOrderAndContent) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  const char* names[] = {".text", "inputs", "outputs", "constants", "loopconstants", "info", "symbols",
                         "scalarconstants", ".softvapil", ".il", "s2hmaptable", ".patchedil",
                         ".passthrutext", ".shstrtab"};
  const std::uint32_t types[] = {1, 0x80000002u, 0x80000003u, 0x80000001u, 0x8000000Du, 0x80000004u,
                                 0x80000005u, 0x80000006u, 0x80000009u, 0x80000007u, 0x8000000Au,
                                 0x8000000Bu, 0x8000000Cu, 3};
  ASSERT_EQ(image.U16(48), 14);
  EXPECT_EQ(image.U16(50), 13);
  EXPECT_EQ(image.U32(36), 2u);
  std::uint32_t offset = 84;
  for (std::uint32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(image.SectionName(i), names[i]);
    EXPECT_EQ(image.SectionWord(i, 1), types[i]);
    EXPECT_EQ(image.SectionWord(i, 4), offset);
    offset += image.SectionWord(i, 5);
  }
  EXPECT_EQ(image.U32(32), offset);
  EXPECT_EQ(image.Size(), offset + 14 * 40);

  // Symbols: count, head, extra words, four strings.
  const std::uint32_t sym = image.SectionWord(6, 4);
  EXPECT_EQ(image.U32(sym), 2u);
  EXPECT_EQ(image.U32(sym + 4), 0x200u);
  // Byte 96 is head word 24, the number of extra words. It must agree with the two words found at
  // 112 and 116, because the strings begin right after them, at 120.
  EXPECT_EQ(image.U32(sym + 4 + 96), 2u);
  EXPECT_EQ(image.U32(sym + 4 + 112), 0xA1u);
  EXPECT_EQ(image.U32(sym + 4 + 116), 0xA2u);
  const char strings[] = "u_matrix\0\0third\0";
  // This compares 16 bytes, up to the end of "third". The fourth string's lone NUL is covered by
  // the size check below, where the first symbol takes 137 bytes and the bare second one 116.
  EXPECT_EQ(std::memcmp(image.bytes.data() + sym + 4 + 120, strings, sizeof(strings) - 1), 0);
  EXPECT_EQ(image.SectionWord(6, 5), 4u + (112 + 8 + 9 + 1 + 6 + 1) + 116u);

  // ".softvapil": count byte, key size, then {code size, key, code} per entry.
  const std::uint32_t svp = image.SectionWord(8, 4);
  // The count byte is the number of entries in each of the two groups, so a count of 2 stands for
  // four entries. The single byte also leaves the words after it unaligned.
  EXPECT_EQ(image.bytes[svp], 2);
  EXPECT_EQ(image.U32(svp + 1), 36u);
  EXPECT_EQ(image.U32(svp + 5), 5u);
  EXPECT_EQ(image.bytes[svp + 9], 0x10);
  // The first entry has its code size at 5, its 36-byte key at 9 and its code at 45.
  EXPECT_EQ(image.bytes[svp + 9 + 36], 0xC0);
  std::uint32_t expected = 5;
  for (int g = 0; g < 2; ++g) {
    for (int e = 0; e < 2; ++e) expected += 4 + 36 + static_cast<std::uint32_t>(fixture.codes[g][e].size());
  }
  EXPECT_EQ(image.SectionWord(8, 5), expected);
}

// A record that was released still serialises without touching freed memory
// and keeps the layout its words describe.
TEST(ContainerWriterTest, ReleasedInfoSerialisesSafely) {
  HwShaderInfo info;
  info.Init();
  testing::GiveOwnedArrays(info, 3, 1);
  info.Release();
  EXPECT_EQ(info.ExtraWordCount(), 0u);

  ShaderContainerWriter writer;
  writer.Init(1);
  writer.AddInfo(info);
  ASSERT_EQ(writer.Section(0).Length(), 404u + 96u);  // the flags still announce both blocks
  for (std::uint32_t i = 404; i < 500; ++i) EXPECT_EQ(writer.Section(0).Data()[i], 0);

  info.words[HwShaderInfo::kWordExtraCount] = 2;  // a count without its array writes zero words
  writer.AddInfo(info);
  EXPECT_EQ(writer.Section(1).Length(), 404u + 8u + 96u);
}

TEST(ContainerWriterTest, ClearAndReinitEmptyTheWriter) {
  ShaderContainerWriter writer;
  writer.Init(1);
  // Adds many sections, so that Clear has a grown list to empty rather than one or two entries.
  for (int i = 0; i < 40; ++i) writer.AddText(3, "abc");
  writer.Clear();
  EXPECT_EQ(writer.SectionCount(), 0u);
  writer.Init(1);
  writer.AddText(1, "x");
  writer.Finish(71, kStagePixel);
  EXPECT_EQ(writer.SectionCount(), 2u);
  // The running offset has to restart with the section list; otherwise this section would land
  // after the 120 bytes added before Clear.
  EXPECT_EQ(writer.Section(0).Header().offset, 84u);
  // One byte of text and 17 bytes of names put the section headers at 84 + 1 + 17 = 102.
  EXPECT_EQ(writer.Elf().shoff, 84u + 1 + (1 + 6 + 10));
  EXPECT_EQ(writer.Elf().flags, 1u);
}

}  // namespace
}  // namespace orv
