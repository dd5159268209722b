/*
 * Feeds hand-built legacy ELF images to the loader and checks the tables it fills or its refusal
 * to load. LegacyImage lays out a header, two program headers, a load segment and a note segment;
 * tests then patch single fields by byte offset to break one rule at a time. Loaded runs the load
 * and holds the resulting tables, the OS/ABI byte and the reason for a failure. An image needs a
 * note of type 1 and a load segment that is not empty.
 */
#include "analysis/container/container_reader.h"

#include "analysis/container/tests/container_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orv {
namespace {

using namespace container;
using testing::Loaded;

// One note to be written; the words become its descriptor, and an empty list gives a descriptor of
// size 0.
struct NoteContent {
  std::uint32_t type;
  std::vector<std::uint32_t> words;
};

// A legacy image: ELF header ('b'), a load segment and one note segment.
// Notes carry an 8-byte name, so descriptors sit 20 bytes into each note.
struct LegacyImage {
  std::vector<std::uint8_t> bytes;
  // Offset of the first note within bytes, 52 + 64 + 8 = 124 with the default load size. Tests add
  // to it to reach a note's fields: +0 is the name size, +4 the descriptor size and +8 the type.
  std::uint32_t noteSegment = 0;

  static LegacyImage Build(const std::vector<NoteContent>& notes, std::uint16_t machine = 123,
                           std::uint32_t loadSize = 8) {
    LegacyImage image;
    image.Fill(notes, machine, loadSize);
    return image;
  }

  // Builds the notes first, because the second program header needs their total size before the
  // notes themselves are appended.
  void Fill(const std::vector<NoteContent>& notes, std::uint16_t machine, std::uint32_t loadSize) {
    std::vector<std::uint8_t> noteBytes;
    for (const NoteContent& note : notes) {
      Put(noteBytes, 8);
      Put(noteBytes, static_cast<std::uint32_t>(4 * note.words.size()));
      Put(noteBytes, note.type);
      const char name[8] = {'L', 'E', 'G', 'A', 'C', 'Y', 0, 0};
      noteBytes.insert(noteBytes.end(), name, name + 8);
      for (std::uint32_t w : note.words) Put(noteBytes, w);
    }
    // Fields that are not stored below stay zero, among them the flags and the section header
    // count.
    bytes.assign(52, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 'b', 1};
    std::copy(std::begin(ident), std::end(ident), bytes.begin());
    StoreU16(&bytes[16], 2);
    StoreU16(&bytes[18], machine);
    StoreU32(&bytes[28], 52);
    StoreU16(&bytes[42], 32);
    StoreU16(&bytes[44], 2);
    const std::uint32_t load = 52 + 64;
    noteSegment = load + loadSize;
    // Each row is one ELF32 program header; type 1 is a load segment and type 4 a note segment.
    // Word 1 is the file offset and word 4 the file size, the fields patched by the rejection
    // cases.
    const std::uint32_t programs[2][8] = {
        {1, load, 0, 0, loadSize, loadSize, 5, 0},
        {4, noteSegment, 0, 0, static_cast<std::uint32_t>(noteBytes.size()), 0, 0, 0}};
    for (const auto& program : programs) {
      for (std::uint32_t w : program) Put(bytes, w);
    }
    bytes.insert(bytes.end(), loadSize, 0xCC);
    bytes.insert(bytes.end(), noteBytes.begin(), noteBytes.end());
  }

  static void Put(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    StoreU32(b, v);
    out.insert(out.end(), b, b + 4);
  }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// Copies a table into a vector so that its count and its contents are compared in one step.
template <std::size_t N>
std::vector<WordRecord<N>> LegacyEntries(const RecordTable<WordRecord<N>>& table) {
  return std::vector<WordRecord<N>>(table.items, table.items + table.count);
}

TEST(LegacyReaderTest, NotesFillTheTables) {
  const LegacyImage image = LegacyImage::Build({{1, {0}},
                           {2, {9, 9}},
                           {2, {3, 4}},  // the last note of a type wins
                           {3, {10, 11, 12}},
                           {4, {1}},
                           {5, {20}},
                           {6, {30, 31}},
                           {7, {}},
                           {99, {1, 2}}});  // unknown types are skipped
  Loaded load;
  // Starts from a value other than the expected 0, so the check below proves that the load wrote
  // this word.
  load.out.words[15] = 77;
  ASSERT_TRUE(load.Load(image.bytes)) << load.reason;
  EXPECT_EQ(load.osAbi, 98u);
  // Each word of note 2 becomes a record that repeats the word twice: 3 gives {4, 3, 3, 0, 0}. The
  // earlier {9, 9} leaves no trace.
  EXPECT_EQ(LegacyEntries(load.inputs), (std::vector<WordRecord<5>>{{4, 3, 3, 0, 0}, {4, 4, 4, 0, 0}}));
  // The last record, {5, 0, 0}, comes from note 4 being non-zero; the other three come from note
  // 3.
  EXPECT_EQ(LegacyEntries(load.outputs), (std::vector<WordRecord<3>>{{2, 10, 10}, {2, 11, 11}, {2, 12, 12}, {5, 0, 0}}));
  EXPECT_EQ(LegacyEntries(load.constants), (std::vector<WordRecord<7>>{{1, 20, 20, 0, 0, 0, 0}}));
  EXPECT_EQ(LegacyEntries(load.loopConstants),
            (std::vector<WordRecord<7>>{{1, 30, 30, 0, 0, 0, 0}, {1, 31, 31, 0, 0, 0, 0}}));
  EXPECT_EQ(load.out.words[15], 0u);
  EXPECT_EQ(load.out.code, nullptr);  // the machine code is not copied
  EXPECT_EQ(load.fetchInputs.count, 0u);
}

// The outputs table holds exactly the entries it fills: note 3's words and
// one more when note 4 flags it, whatever note 4's first word says.
TEST(LegacyReaderTest, OutputCountMatchesFilledEntries) {
  struct Case {
    std::vector<NoteContent> notes;
    std::uint32_t count;
    bool lastIsFlagged;
  };
  // Note 4 acts as a yes or no: 100 and 0xFFFFFFFF each add one record, while 0 or an empty
  // descriptor adds none. Using its word as a count would give 101 outputs in the first case and
  // wrap around in the second.
  const Case cases[] = {
      {{{1, {}}, {3, {7}}, {4, {100}}}, 2, true},
      {{{1, {}}, {3, {7}}, {4, {0xFFFFFFFFu}}}, 2, true},
      {{{1, {}}, {3, {7, 8}}, {4, {0}}}, 2, false},
      {{{1, {}}, {3, {7}}, {4, {}}}, 1, false},
      {{{1, {}}, {4, {3}}}, 1, true},
      {{{1, {}}, {3, {7}}}, 1, false},
  };
  for (const Case& c : cases) {
    Loaded load;
    ASSERT_TRUE(load.Load(LegacyImage::Build(c.notes).bytes)) << load.reason;
    ASSERT_EQ(load.outputs.count, c.count);
    // Each case expects at least one output, so count - 1 is a valid index.
    EXPECT_EQ(load.outputs.items[c.count - 1] == (WordRecord<3>{5, 0, 0}), c.lastIsFlagged);
  }
}

TEST(LegacyReaderTest, Rejections) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  LegacyImage runsPast = LegacyImage::Build({{1, {1, 2}}});
  StoreU32(&runsPast.bytes[runsPast.noteSegment + 4], 400);  // descriptor size past the segment
  LegacyImage nameTooLong = LegacyImage::Build({{1, {1}}});
  // In 32 bits, 12 + 0xFFFFFFF8 wraps to 4, so a plain sum of the sizes would look small enough to
  // fit.
  StoreU32(&nameTooLong.bytes[nameTooLong.noteSegment], 0xFFFFFFF8u);
  LegacyImage shortDescriptor = LegacyImage::Build({{1, {1}}});
  // With a name size of 0 the note claims 12 + 0 + 4 = 16 bytes, fewer than the 20 that come
  // before a descriptor.
  StoreU32(&shortDescriptor.bytes[shortDescriptor.noteSegment], 0);  // descriptor would start past the note
  LegacyImage segmentPast = LegacyImage::Build({{1, {1}}});
  // Byte 16 of the second program header is the note segment's file size; 1000 is far beyond this
  // 148-byte image.
  StoreU32(&segmentPast.bytes[52 + 32 + 16], 1000);
  LegacyImage headersPast = LegacyImage::Build({{1, {1}}});
  // Sixty program headers would need 60 * 32 = 1920 bytes after the ELF header.
  StoreU16(&headersPast.bytes[44], 60);
  LegacyImage loadPast = LegacyImage::Build({{1, {1}}});
  StoreU32(&loadPast.bytes[52 + 4], 0xFFFFFFF0u);
  LegacyImage cutNote = LegacyImage::Build({{1, {1}}});
  cutNote.bytes.resize(cutNote.bytes.size() - 1);
  // Shrinks the segment to 23 bytes to match the cut, so it still fits the image and the rejection
  // has to come from the 24-byte note inside it.
  StoreU32(&cutNote.bytes[52 + 32 + 16], static_cast<std::uint32_t>(cutNote.bytes.size()) - cutNote.noteSegment);
  const Case cases[] = {
      {"machine 126", LegacyImage::Build({{1, {}}}, 126).bytes},
      {"machine 127", LegacyImage::Build({{1, {}}}, 127).bytes},
      {"no note 1", LegacyImage::Build({{2, {1}}}).bytes},
      {"empty load segment", LegacyImage::Build({{1, {}}}, 123, 0).bytes},
      {"note runs past its segment", runsPast.bytes},
      {"note name size huge", nameTooLong.bytes},
      {"descriptor past the segment", shortDescriptor.bytes},
      {"segment past the image", segmentPast.bytes},
      {"program headers past the image", headersPast.bytes},
      {"load segment past the image", loadPast.bytes},
      {"note header cut short", cutNote.bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded load;
    EXPECT_FALSE(load.Load(c.bytes));
    EXPECT_NE(load.reason, nullptr);
    // The OS/ABI byte is reported even when the load fails, so a caller can still tell which form
    // of image was refused.
    EXPECT_EQ(load.osAbi, 98u);
    EXPECT_EQ(load.inputs.items, nullptr);
  }
}

// The header check alone accepts machine 126 in the legacy form; loading
// still rejects it.
TEST(LegacyReaderTest, Machine126PassesTheHeaderCheckButNotTheLoad) {
  LegacyImage image = LegacyImage::Build({{1, {}}}, 126);
  // Offset 36 is the ELF flags word, which Build leaves at 0.
  StoreU32(&image.bytes[36], 1);
  ElfHeader header{};
  const std::uint8_t* position = image.bytes.data();
  EXPECT_TRUE(ElfReadHeader(position, image.bytes.data() + image.Size(), header));
  Loaded load;
  EXPECT_FALSE(load.Load(image.bytes));
  EXPECT_EQ(load.osAbi, 98u);
}

TEST(LegacyReaderTest, TruncatedImagesNeverOverrun) {
  const LegacyImage image = LegacyImage::Build({{1, {1}}, {2, {5, 6}}, {3, {7}}, {4, {1}}, {5, {8}}, {6, {9}}});
  for (std::uint32_t size = 0; size < image.Size(); ++size) {
    // Each prefix gets a vector of its own exact size, so a read past the cut leaves the buffer,
    // where a memory checker can notice it. The notes come last, so even losing one byte leaves
    // the note segment running past the end.
    std::vector<std::uint8_t> cut(image.bytes.begin(), image.bytes.begin() + size);
    Loaded load;
    EXPECT_FALSE(load.Load(cut)) << size;
  }
}

}  // namespace
}  // namespace orv
