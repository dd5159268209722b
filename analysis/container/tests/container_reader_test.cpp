/*
 * Checks the container readers against images that the container writer built from known data.
 * Intact images go through gsl::LoadProgramBinary, gsl::ExtractIlSections and
 * ContainerReadSoftVertexSections, and the results are compared with the fixture's values. Other
 * tests patch a copy of an image, cut it short or append data to it, then check which reader
 * refuses it and what the records hold afterwards. Loaded and SoftVertex initialise their records
 * before a read and release them at scope end; tests that use bare records must keep that order
 * themselves.
 */
#include "analysis/container/container_reader.h"

#include "analysis/container/tests/container_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace container;
using testing::Image;
using testing::Loaded;
using testing::VertexFixture;

// Holds what ContainerReadSoftVertexSections fills: first takes the stage values and the patched
// IL, second the pass-through code, s2h the map table and record the software-vertex code.
struct SoftVertex {
  HwShaderOutput first;
  HwShaderOutput second;
  ContainerInputTable s2h;
  // The braces matter: Clear leaves entry pointers alone, so this initialiser is what makes them
  // null.
  SoftVapIl record{};
  const char* reason = nullptr;

  SoftVertex() {
    first.Init();
    second.Init();
    record.Clear();
  }
  ~SoftVertex() {
    first.Release();
    second.Release();
    record.Release();
  }
  bool Read(const Image& image) { return Read(image.bytes.data(), image.Size()); }
  bool Read(const std::uint8_t* bytes, std::uint32_t size) {
    return ContainerReadSoftVertexSections(bytes, size, first, second, s2h, record, &reason);
  }
};

// Copies a table into a vector so that gtest can compare count and contents in one step. An empty
// table with null items gives an empty vector, as adding 0 to a null pointer is allowed in C++.
template <std::size_t N>
std::vector<WordRecord<N>> Entries(const RecordTable<WordRecord<N>>& table) {
  return std::vector<WordRecord<N>>(table.items, table.items + table.count);
}

std::vector<std::uint8_t> Bytes(const std::uint8_t* p, std::uint32_t n) { return {p, p + n}; }

// Builds the form an IL copy has in HwShaderOutput: a byte count, then the tokens. The count
// leaves itself out, so four tokens give a count of 16 in a 20-byte result.
std::vector<std::uint8_t> IlBytes(const std::vector<std::uint32_t>& tokens) {
  std::vector<std::uint8_t> out(4 + 4 * tokens.size());
  StoreU32(out.data(), static_cast<std::uint32_t>(4 * tokens.size()));
  for (std::size_t i = 0; i < tokens.size(); ++i) StoreU32(out.data() + 4 + 4 * i, tokens[i]);
  return out;
}

TEST(ContainerReaderTest, LoadProgramBinaryRoundTrip) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  Loaded loaded;
  ASSERT_TRUE(loaded.Load(image)) << loaded.reason;
  // 99 is the character 'c', whereas the legacy form is marked 'b'.
  EXPECT_EQ(loaded.osAbi, 99u);

  EXPECT_EQ(Bytes(loaded.out.code, loaded.out.codeSize), fixture.text);
  for (std::uint32_t w = 0; w < HwShaderInfo::kHeadWords; ++w) {
    EXPECT_EQ(loaded.out.words[w], fixture.info.words[w]) << "word " << w;
  }
  ASSERT_NE(loaded.out.extraWords, nullptr);
  EXPECT_EQ(std::vector<std::uint32_t>(loaded.out.extraWords, loaded.out.extraWords + 3), fixture.extraWords);
  for (int b = 0; b < 2; ++b) {
    ASSERT_NE(loaded.out.blocks[b], nullptr);
    EXPECT_EQ(std::memcmp(loaded.out.blocks[b], fixture.blocks[b], 48), 0);
  }
  // The tail is not serialised, so this value is derived on load: the reader puts word 86, the
  // second block flag, into the first tail word and leaves the other 31 at 0.
  EXPECT_EQ(loaded.out.tail[0], fixture.info.words[86]);
  for (std::uint32_t i = 1; i < HwShaderInfo::kTailWords; ++i) EXPECT_EQ(loaded.out.tail[i], 0u);

  // Records are written with seven words but read into five: the first three survive and the last
  // two are 0, whatever the file held there.
  EXPECT_EQ(Entries(loaded.inputs),
            (std::vector<WordRecord<5>>{{0, 1, 2, 0, 0}, {3, 4, 5, 0, 0}, {7, 0xFFFFFFFFu, 9, 0, 0}}));
  // The fourth word and the name of an output do not reach the table.
  EXPECT_EQ(Entries(loaded.outputs), (std::vector<WordRecord<3>>{{0, 1, 2}, {13, 5, 6}, {6, 8, 9}}));
  // The first word is translated on load: 0 becomes 2, 1 becomes 0 and 2 becomes 1. The other six
  // words pass unchanged.
  EXPECT_EQ(Entries(loaded.constants),
            (std::vector<WordRecord<7>>{{2, 1, 2, 3, 4, 5, 6}, {0, 11, 12, 13, 14, 15, 16},
                                        {1, 21, 22, 23, 24, 25, 26}}));
  // Eight words shrink to seven because the third one is dropped, here 12 and 99. The first word
  // is translated as for constants: 2 becomes 1 and 0 becomes 2.
  EXPECT_EQ(Entries(loaded.loopConstants),
            (std::vector<WordRecord<7>>{{1, 11, 13, 14, 15, 16, 17}, {2, 1, 3, 4, 5, 6, 7}}));
  // No fetch inputs in a vertex container, and this pass ignores the IL.
  EXPECT_EQ(loaded.fetchInputs.count, 0u);
  EXPECT_EQ(loaded.out.ilSize, 0u);
  EXPECT_EQ(loaded.out.il, nullptr);
}

TEST(ContainerReaderTest, FetchContainerRoundTrip) {
  HwShaderInfo info;
  info.Init();
  // A value that Init does not produce, so finding it after the load proves that the info section
  // was read.
  info.words[0] = 2;
  const WordRecord<7> inputs[2] = {{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}};
  const std::uint8_t code[5] = {1, 2, 3, 4, 5};
  ContainerImage written;
  WriteFetchShaderContainer(written, 110, kStageFetch, info, 2, inputs, 5, code);
  const Image image = Image::Take(written);
  Loaded loaded;
  ASSERT_TRUE(loaded.Load(image)) << loaded.reason;
  // Unlike vertex inputs, fetch inputs keep all seven words, and they go to a table of their own.
  EXPECT_EQ(Entries(loaded.fetchInputs), std::vector<WordRecord<7>>(inputs, inputs + 2));
  EXPECT_EQ(loaded.inputs.count, 0u);
  EXPECT_EQ(loaded.out.words[0], 2u);
  EXPECT_EQ(loaded.out.extraWords, nullptr);
  EXPECT_EQ(Bytes(loaded.out.code, loaded.out.codeSize), std::vector<std::uint8_t>(code, code + 5));
}

TEST(ContainerReaderTest, ExtractIlSections) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  HwShaderOutput first, second;
  first.Init();
  second.Init();
  ASSERT_TRUE(gsl::ExtractIlSections(image.bytes.data(), image.Size(), first, second));
  EXPECT_EQ(Bytes(first.il, first.ilSize), IlBytes(fixture.il));
  EXPECT_EQ(Bytes(second.il, second.ilSize), IlBytes(fixture.patchedIl));
  // Only the IL is copied; the machine code in the same image is left out.
  EXPECT_EQ(first.codeSize, 0u);
  // Both records own IL copies at this point, so they are released before being initialised again
  // for the second half.
  first.Release();
  second.Release();

  // Without IL sections: false, records untouched.
  HwShaderInfo info;
  info.Init();
  ContainerImage written;
  WriteFetchShaderContainer(written, 71, kStageFetch, info, 0, nullptr, 0, nullptr);
  const Image fetch = Image::Take(written);
  first.Init();
  second.Init();
  const char* reason = nullptr;
  EXPECT_FALSE(gsl::ExtractIlSections(fetch.bytes.data(), fetch.Size(), first, second, &reason));
  EXPECT_NE(reason, nullptr);
  EXPECT_EQ(first.il, nullptr);
  EXPECT_EQ(second.il, nullptr);
  // Init sets word 10 to -1. Finding it still there shows that the failed call did not write the
  // info words.
  EXPECT_EQ(first.words[10], 0xFFFFFFFFu);
}

TEST(ContainerReaderTest, SoftVertexSectionsRoundTrip) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  SoftVertex sv;
  sv.first.words[58] = 0x55;  // replaced by the container's value
  sv.first.words[57] = 0x57;  // kept: only words 58-61 are copied
  ASSERT_TRUE(sv.Read(image)) << sv.reason;
  for (std::uint32_t w = 58; w <= 61; ++w) EXPECT_EQ(sv.first.words[w], fixture.info.words[w]);
  EXPECT_EQ(sv.first.words[57], 0x57u);
  // The container does carry extra words, but this reader takes only the four stage values from
  // the info section.
  EXPECT_EQ(sv.first.extraWords, nullptr);
  EXPECT_EQ(Bytes(sv.first.il, sv.first.ilSize), IlBytes(fixture.patchedIl));
  // The main code section is not loaded by this reader; the pass-through code goes to the second
  // record instead.
  EXPECT_EQ(sv.first.codeSize, 0u);
  EXPECT_EQ(Bytes(sv.second.code, sv.second.codeSize), fixture.passThru);
  // The seven-word map records are cut to five in the same way as inputs: three words kept, two
  // zeroed.
  EXPECT_EQ(Entries(sv.s2h), (std::vector<WordRecord<5>>{{0, 2, 4, 0, 0}, {0, 3, 5, 0, 0}}));

  EXPECT_EQ(sv.record.keyBytes, 36u);
  // An ASSERT, because the loops below dereference entries 0 and 1 of both groups.
  ASSERT_EQ(sv.record.count, 2u);
  for (int g = 0; g < 2; ++g) {
    for (int e = 0; e < 2; ++e) {
      const SoftVapIlEntry& entry = sv.record.groups[g][e];
      EXPECT_EQ(Bytes(entry.key, 36), fixture.keys[g][e]);
      EXPECT_EQ(Bytes(entry.code, entry.codeBytes), fixture.codes[g][e]);
    }
  }
}

// Rewrite a written container with a reader's records: same image.
TEST(ContainerReaderTest, ReadBackWritesTheSameImage) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  SoftVertex sv;
  ASSERT_TRUE(sv.Read(image)) << sv.reason;
  // A second fixture has identical contents, so the software-vertex record is the only part of the
  // rewritten image that comes from the reader.
  VertexFixture copy;
  for (int g = 0; g < 2; ++g) {
    // Copies pointers, not blocks: sv still owns them and must outlive the call to Write. The
    // unused third slot is copied as well.
    for (int e = 0; e < 3; ++e) copy.softVapIl.groups[g][e] = sv.record.groups[g][e];
  }
  copy.softVapIl.count = sv.record.count;
  copy.softVapIl.keyBytes = sv.record.keyBytes;
  EXPECT_EQ(copy.Write().bytes, image.bytes);
  // Drops the borrowed pointers, leaving sv as the only holder of the blocks it will free.
  copy.softVapIl = {};
}

TEST(ContainerReaderTest, HeaderChecks) {
  struct Case {
    const char* what;
    std::uint32_t offset;
    std::uint32_t width;
    std::uint32_t value;
    bool accepted;
  };
  // A case changes one header field and leaves the rest intact. The accepted rows matter as much
  // as the refused ones: flags 1 and 7 pass while 0 and 8 fail, machine 126 passes while 122 and
  // 127 fail, and odd values for e_version and the ABI version are tolerated.
  const Case cases[] = {
      {"magic", 1, 1, 'X', false},      {"class 2", 4, 1, 2, false},   {"big endian", 5, 1, 2, false},
      {"ident version", 6, 1, 0, false}, {"OS/ABI d", 7, 1, 'd', false}, {"e_type 3", 16, 2, 3, false},
      {"machine 122", 18, 2, 122, false}, {"machine 127", 18, 2, 127, false}, {"flags 0", 36, 4, 0, false},
      {"flags 8", 36, 4, 8, false},     {"machine 126", 18, 2, 126, true}, {"flags 7", 36, 4, 7, true},
      {"flags 1", 36, 4, 1, true},      {"e_version 9", 20, 4, 9, true}, {"ABI version 5", 8, 1, 5, true},
  };
  VertexFixture fixture;
  const Image original = fixture.Write();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = original;
    // The width selects exactly one of these three stores. Offsets are byte positions in the ELF
    // header.
    if (c.width == 1) image.bytes[c.offset] = static_cast<std::uint8_t>(c.value);
    if (c.width == 2) image.PutU16(c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) image.PutU32(c.offset, c.value);
    ElfHeader header{};
    const std::uint8_t* position = image.bytes.data();
    // The header reader alone and the full load below must reach the same verdict.
    EXPECT_EQ(ElfReadHeader(position, image.bytes.data() + image.Size(), header), c.accepted);
    Loaded loaded;
    EXPECT_EQ(loaded.Load(image), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(loaded.reason, nullptr);
      EXPECT_EQ(loaded.out.code, nullptr);  // nothing allocated
      // Still the initial value of Loaded, so a refused header does not report an OS/ABI.
      EXPECT_EQ(loaded.osAbi, 0u);
    }
  }
}

TEST(ContainerReaderTest, InfoKeepFlagAndBlocks) {
  struct Case {
    std::uint32_t keep, flagA, flagB;
    bool extraKept, blocksRead;
  };
  // The rows show that the keep flag and the block flags act independently, and that blocks are
  // read only when both of their flags are set.
  const Case cases[] = {{1, 1, 1, true, true}, {0, 1, 1, false, true}, {1, 0, 1, true, false},
                        {1, 1, 0, true, false}, {0, 0, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.keep << c.flagA << c.flagB);
    VertexFixture fixture;
    fixture.info.words[HwShaderInfo::kWordKeepExtraWords] = c.keep;
    fixture.info.words[HwShaderInfo::kWordBlockFlagA] = c.flagA;
    fixture.info.words[HwShaderInfo::kWordBlockFlagB] = c.flagB;
    Loaded loaded;
    // The image is a temporary that is destroyed after this statement, so the comparisons below
    // depend on the record owning copies of its arrays.
    ASSERT_TRUE(loaded.Load(fixture.Write())) << loaded.reason;
    // The count stays 3 even when the array was not kept, so code that walks the extra words must
    // test the pointer and not just the count.
    EXPECT_EQ(loaded.out.ExtraWordCount(), 3u);
    EXPECT_EQ(loaded.out.extraWords != nullptr, c.extraKept);
    EXPECT_EQ(loaded.out.blocks[0] != nullptr, c.blocksRead);
    EXPECT_EQ(loaded.out.blocks[1] != nullptr, c.blocksRead);
    if (c.blocksRead) {
      // The blocks follow the extra words whether or not those were kept.
      EXPECT_EQ(std::memcmp(loaded.out.blocks[0], fixture.blocks[0], 48), 0);
      EXPECT_EQ(std::memcmp(loaded.out.blocks[1], fixture.blocks[1], 48), 0);
    }
    // Follows flagB alone: for the row {1, 0, 1} the tail word is 1 although no blocks were read.
    EXPECT_EQ(loaded.out.tail[0], c.flagB);
  }
}

TEST(ContainerReaderTest, EveryTruncationFailsCleanly) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  // Starts at 0, where data() of an empty vector may be null, and stops one byte short of the full
  // image, which would load.
  for (std::uint32_t size = 0; size < image.Size(); ++size) {
    // A fresh copy of exactly size bytes lets the address checker catch any overrun.
    std::vector<std::uint8_t> cut(image.bytes.begin(), image.bytes.begin() + size);
    Loaded loaded;
    EXPECT_FALSE(loaded.Load(cut.data(), size)) << size;
    SoftVertex sv;
    EXPECT_FALSE(sv.Read(cut.data(), size)) << size;
  }
}

// Damaged images: each is rejected with a reason, never read past.
TEST(ContainerReaderTest, DamagedSectionsAreRejected) {
  VertexFixture fixture;
  const Image original = fixture.Write();
  // FindSection gives -1 for a missing section. The indices go unchecked because the fixture
  // writes all three.
  const int info = original.FindSection(kSecInfo);
  const int outputs = original.FindSection(kSecOutputs);
  const int svp = original.FindSection(kSecSoftVapIl);
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, which is why the section
    // indices are passed as arguments.
    void (*damage)(Image&, int info, int outputs, int svp);
    // Two verdicts are needed because the readers look at different sections. Damaged outputs stop
    // only the full load and a damaged software-vertex section stops only the other reader, while
    // bad headers or a short info head stop both.
    bool loadFails;
    bool softVertexFails;
  };
  // The sizes sit just past a limit. An info section needs 404 + 3 * 4 + 2 * 48 = 512 bytes, and
  // 404 + 12 + 95 is one short. An extra-word count of 0x40000000 times 4 wraps to 0 in 32 bits,
  // so the size check must be done wider. In the software-vertex section the key size starts at
  // byte 1 and the first code size at byte 5, so a 3-byte section ends inside the key size.
  const Case cases[] = {
      {"section offset past the end",
       [](Image& m, int, int, int) { m.PutSectionWord(2, 4, m.Size() - 3); }, true, true},
      {"section size past the end", [](Image& m, int, int, int) { m.PutSectionWord(0, 5, 0xFFFFFFF0u); }, true,
       true},
      {"section headers past the end", [](Image& m, int, int, int) { m.PutU16(48, 200); }, true, true},
      {"section header offset huge", [](Image& m, int, int, int) { m.PutU32(32, 0xFFFFFFF0u); }, true, true},
      {"program header past the end", [](Image& m, int, int, int) { m.PutU32(28, m.Size() - 31); }, true, true},
      {"info shorter than its head",
       [](Image& m, int i, int, int) { m.PutSectionWord(i, 5, 403); }, true, true},
      {"info announces too many extra words",
       [](Image& m, int i, int, int) { m.PutU32(m.SectionWord(i, 4) + 400, 0x40000000u); }, true, false},
      {"info blocks missing", [](Image& m, int i, int, int) { m.PutSectionWord(i, 5, 404 + 12 + 95); }, true,
       false},
      {"outputs count too large", [](Image& m, int, int o, int) { m.PutSectionWord(o, 9, 4); }, true, false},
      {"outputs count huge", [](Image& m, int, int o, int) { m.PutSectionWord(o, 9, 0xFFFFFFFFu); }, true, false},
      {"outputs name unterminated",
       [](Image& m, int, int o, int) { m.PutSectionWord(o, 5, m.SectionWord(o, 5) - 1); }, true, false},
      {"softvapil code size too large",
       [](Image& m, int, int, int s) { m.PutU32(m.SectionWord(s, 4) + 5, 1000); }, false, true},
      {"softvapil key size too large",
       [](Image& m, int, int, int s) { m.PutU32(m.SectionWord(s, 4) + 1, 0xFFFFFFFFu); }, false, true},
      {"softvapil without its key size", [](Image& m, int, int, int s) { m.PutSectionWord(s, 5, 3); }, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an intact copy, so damage does not add up.
    Image image = original;
    c.damage(image, info, outputs, svp);
    Loaded loaded;
    EXPECT_EQ(loaded.Load(image), !c.loadFails);
    if (c.loadFails) {
      EXPECT_NE(loaded.reason, nullptr);
      // Every check runs before anything is filled.
      EXPECT_EQ(loaded.out.code, nullptr);
      EXPECT_EQ(loaded.inputs.items, nullptr);
    }
    SoftVertex sv;
    EXPECT_EQ(sv.Read(image), !c.softVertexFails);
    if (c.softVertexFails) {
      EXPECT_NE(sv.reason, nullptr);
    }
  }
}

TEST(ContainerReaderTest, SoftVapIlKeepsAtMostThreeEntries) {
  // Five entries per group: the record keeps the first three of each.
  VertexFixture fixture;
  ShaderContainerWriter writer;
  writer.Init(1);
  // The info section is the only one added, so it has index 0 and its header can be reused below.
  writer.AddInfo(fixture.info);
  writer.Finish(90, kStageVertex);
  ContainerImage written;
  writer.Serialize(written);
  Image image = Image::Take(written);

  // One count byte of 5, then a little-endian key size of 2.
  std::vector<std::uint8_t> svp = {5, 2, 0, 0, 0};
  for (int g = 0; g < 2; ++g) {
    for (int e = 0; e < 5; ++e) {
      // The tag encodes group and entry: group 0 uses 0-4 and group 1 uses 16-20, so an entry read
      // from the wrong place is recognisable.
      const std::uint8_t tag = static_cast<std::uint8_t>(g * 16 + e);
      // One entry takes 7 bytes: a 4-byte code size of 1, two key bytes and one code byte. Group 1
      // therefore starts at 5 + 5 * 7 = 40. A reader that stopped after three entries without
      // stepping over the other two would find tag 3 there instead of 16.
      svp.insert(svp.end(), {1, 0, 0, 0, tag, tag, static_cast<std::uint8_t>(tag + 0x80)});
    }
  }
  // Append the section's data at the end and point the info section's header at it.
  const std::uint32_t at = image.Size();
  image.bytes.insert(image.bytes.end(), svp.begin(), svp.end());
  // Words 1, 4 and 5 of a section header are its type, file offset and size. Changing the type
  // leaves the image without an info section, which this reader accepts.
  image.PutSectionWord(0, 1, kSecSoftVapIl);
  image.PutSectionWord(0, 4, at);
  image.PutSectionWord(0, 5, static_cast<std::uint32_t>(svp.size()));

  SoftVertex sv;
  ASSERT_TRUE(sv.Read(image)) << sv.reason;
  ASSERT_EQ(sv.record.count, 3u);
  EXPECT_EQ(sv.record.keyBytes, 2u);
  for (int g = 0; g < 2; ++g) {
    for (int e = 0; e < 3; ++e) {
      const std::uint8_t tag = static_cast<std::uint8_t>(g * 16 + e);
      EXPECT_EQ(Bytes(sv.record.groups[g][e].key, 2), (std::vector<std::uint8_t>{tag, tag}));
      EXPECT_EQ(Bytes(sv.record.groups[g][e].code, 1), std::vector<std::uint8_t>{static_cast<std::uint8_t>(tag + 0x80)});
    }
  }
}

// A vertex shader compiled without software-vertex code may carry an empty
// ".softvapil": it reads as an empty record.
TEST(ContainerReaderTest, EmptySoftVapIlSectionReadsAsEmptyRecord) {
  VertexFixture fixture;
  Image image = fixture.Write();
  // Word 5 is the section size. A size of 0 is accepted, whereas the 3-byte section among the
  // damaged cases is refused.
  image.PutSectionWord(static_cast<std::uint32_t>(image.FindSection(kSecSoftVapIl)), 5, 0);
  SoftVertex sv;
  ASSERT_TRUE(sv.Read(image)) << sv.reason;
  EXPECT_EQ(sv.record.count, 0u);
  EXPECT_EQ(sv.record.keyBytes, 0u);
}

// Tables given to the reader lose their old entries; repeated reads do not leak.
TEST(ContainerReaderTest, RepeatedReadsReplaceOldEntries) {
  VertexFixture fixture;
  const Image image = fixture.Write();
  Loaded loaded;
  ASSERT_TRUE(loaded.Load(image));
  // The record already owns code, extra words and blocks from the first load, which the second has
  // to replace.
  ASSERT_TRUE(loaded.Load(image));
  EXPECT_EQ(loaded.inputs.count, 3u);
  SoftVertex sv;
  ASSERT_TRUE(sv.Read(image));
  ASSERT_TRUE(sv.Read(image));
  // Still 2 and not 4, so entries are replaced and not appended. The assertions cover counts only;
  // a leak would show up only under a memory checker.
  EXPECT_EQ(sv.record.count, 2u);
}

}  // namespace
}  // namespace orv
