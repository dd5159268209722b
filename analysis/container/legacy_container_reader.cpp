// The legacy container form (OS/ABI 'b'): interface tables come from notes in
// its program headers rather than from typed sections.
#include "analysis/container/byte_cursor.h"
#include "analysis/container/container_reader.h"

#include <new>

namespace orv::container {
namespace {

// Types 7 and 8 pass the range check in ScanNotes and are stored, but no table is built from them.
constexpr std::uint32_t kNoteTypeCount = 8;
// The legacy writer put every descriptor 20 bytes after its note's start.
constexpr std::uint32_t kNoteDescriptorOffset = 20;
constexpr std::uint32_t kNoteHeadBytes = 12;

// Info word the legacy form leaves unset.
constexpr std::uint32_t kLegacyClearedInfoWord = 15;

// A borrowed view into the image, so it is valid only while the image is. wordCount rounds down: a
// 10-byte descriptor counts as 2 words and its last 2 bytes are ignored.
struct Note {
  const std::uint8_t* words = nullptr;  // descriptor
  std::uint32_t wordCount = 0;
  bool present = false;
};

void SetReason(const char** reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

// The count stays 0 until the allocation has succeeded, so a failure leaves an empty table rather
// than a count without entries. A count of 0 is no error, because new[] of zero elements still
// returns a non-null pointer.
template <std::size_t N>
bool ResetTable(RecordTable<WordRecord<N>>& table, std::uint32_t count, const char** reason) {
  table.Release();
  table.count = 0;
  table.items = new (std::nothrow) WordRecord<N>[count]();
  if (table.items == nullptr) {
    SetReason(reason, "out of memory");
    return false;
  }
  table.count = count;
  return true;
}

// Walks one note segment; the last note of each type 1-8 wins.
bool ScanNotes(const std::uint8_t* segment, std::uint32_t length, Note (&notes)[kNoteTypeCount + 1],
               const char** reason) {
  ByteCursor cursor(segment, length);
  // Each pass consumes at least the 12 header bytes, so notes with zero sizes cannot stall the
  // loop.
  while (cursor.Remaining() != 0) {
    const std::uint8_t* start = cursor.Position();
    const std::uint8_t* head = nullptr;
    if (!cursor.Take(kNoteHeadBytes, head)) {
      SetReason(reason, "a note header runs past its segment");
      return false;
    }
    const std::uint32_t nameSize = LoadU32(head);
    const std::uint32_t descSize = LoadU32(head + 4);
    const std::uint32_t type = LoadU32(head + 8);
    // The sum is taken in 64 bits because 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass. No
    // alignment padding is added: the next header is expected right after the descriptor size.
    if (!cursor.Skip(static_cast<std::uint64_t>(nameSize) + descSize)) {
      SetReason(reason, "a note runs past its segment");
      return false;
    }
    if (type < 1 || type > kNoteTypeCount) continue;
    // The walk advances by the name size, but the descriptor is read at a fixed offset. They agree
    // for an 8-byte name (12 + 8 = 20); with a 4-byte name the walk ends at 16 + descSize while
    // the read ends at 20 + descSize, so the read needs its own bounds check.
    ByteCursor desc(start, static_cast<std::uint64_t>(segment + length - start));
    const std::uint8_t* words = nullptr;
    if (!desc.Skip(kNoteDescriptorOffset) || !desc.Take(descSize, words)) {
      SetReason(reason, "a note descriptor runs past its segment");
      return false;
    }
    notes[type] = {words, descSize / 4, true};
  }
  return true;
}

}  // namespace

// Validates the headers and gathers the notes of all note segments first, then builds the tables.
// A table whose note is absent keeps its previous contents.
bool ReadLegacyContainer(const std::uint8_t* image, std::uint32_t imageSize, HwShaderOutput& output,
                         ContainerInputTable& inputs, ContainerConstantTable& constants,
                         ContainerLoopConstantTable& loopConstants, ContainerOutputTable& outputs,
                         const char** reason) {
  if (imageSize < kElfHeaderSize) {
    SetReason(reason, "image shorter than an ELF header");
    return false;
  }
  const std::uint32_t phoff = LoadU32(image + 28);
  const std::uint16_t phnum = LoadU16(image + 44);
  // Widened to 64 bits so that an offset near 4 GiB cannot wrap back into range.
  if (static_cast<std::uint64_t>(phoff) + static_cast<std::uint64_t>(phnum) * kProgramHeaderSize > imageSize) {
    SetReason(reason, "program headers lie outside the image");
    return false;
  }

  // Note types index the array directly, so slot 0 stays unused.
  Note notes[kNoteTypeCount + 1];
  bool haveLoad = false;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::uint8_t* ph = image + phoff + i * kProgramHeaderSize;
    const std::uint32_t type = LoadU32(ph);
    const std::uint32_t offset = LoadU32(ph + 4);
    const std::uint32_t fileSize = LoadU32(ph + 16);
    // Other segment types are skipped before the bounds check, so their offsets are not judged.
    if (type != kProgramTypeLoad && type != kProgramTypeNote) continue;
    if (static_cast<std::uint64_t>(offset) + fileSize > imageSize) {
      SetReason(reason, "a segment lies outside the image");
      return false;
    }
    if (type == kProgramTypeLoad) {
      // Only the existence of code bytes is recorded; nothing is copied into the output record
      // here.
      haveLoad = fileSize != 0;
    } else if (!ScanNotes(image + offset, fileSize, notes, reason)) {
      return false;
    }
  }
  if (!notes[1].present || !haveLoad) {
    SetReason(reason, "legacy container without its program note or code segment");
    return false;
  }

  auto word = [](const Note& note, std::uint32_t i) { return LoadU32(note.words + 4 * i); };

  if (notes[2].present) {
    if (!ResetTable(inputs, notes[2].wordCount, reason)) return false;
    for (std::uint32_t i = 0; i < notes[2].wordCount; ++i) {
      const std::uint32_t w = word(notes[2], i);
      // The note word fills both the second and third fields: a word of 9 gives {4, 9, 9, 0, 0}.
      inputs.items[i] = {4, w, w, 0, 0};
    }
  }
  if (notes[3].present || notes[4].present) {
    // One extra entry when note 4 flags it, however large its first word.
    const bool extra = notes[4].present && notes[4].wordCount > 0 && word(notes[4], 0) != 0;
    // With three words in note 3 and the flag set, count is 4 and the extra entry lands at index
    // 3. Note 4 alone gives a one-entry table.
    const std::uint32_t count = notes[3].wordCount + (extra ? 1 : 0);
    if (!ResetTable(outputs, count, reason)) return false;
    for (std::uint32_t i = 0; i < notes[3].wordCount; ++i) {
      const std::uint32_t w = word(notes[3], i);
      outputs.items[i] = {2, w, w};
    }
    if (extra) outputs.items[count - 1] = {5, 0, 0};
  }
  if (notes[5].present) {
    if (!ResetTable(constants, notes[5].wordCount, reason)) return false;
    for (std::uint32_t i = 0; i < notes[5].wordCount; ++i) {
      const std::uint32_t w = word(notes[5], i);
      constants.items[i] = {1, w, w, 0, 0, 0, 0};
    }
  }
  if (notes[6].present) {
    if (!ResetTable(loopConstants, notes[6].wordCount, reason)) return false;
    for (std::uint32_t i = 0; i < notes[6].wordCount; ++i) {
      const std::uint32_t w = word(notes[6], i);
      loopConstants.items[i] = {1, w, w, 0, 0, 0, 0};
    }
  }
  // Reached only on success; a failed read leaves the info words unchanged.
  output.words[kLegacyClearedInfoWord] = 0;
  return true;
}

}  // namespace orv::container
