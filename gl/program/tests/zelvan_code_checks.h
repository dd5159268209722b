// Checks of a Zelvan ".text" section that do not trust the compiler's own
// view: the code is read by the test decoder (written from the hardware's
// bit layouts), register fields are held against the counts the stage
// record reports, branches must land on instruction starts inside the
// program, buffer loads from user registers read the constant-buffer
// descriptors the user-data entries place there, and the header's words must
// carry the output record's words.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sc/sv/tests/sv_code_checker.h"
#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::SCL::testing {

using sc::testing::DecodedFormat;
using sc::testing::DecodedInst;
using sc::testing::CodeChecker;
using sc::testing::CodeFacts;

inline uint32_t TextWord(const std::vector<uint8_t>& bytes, uint32_t byteOffset, uint32_t word) {
  uint32_t v = 0;
  const std::size_t at = std::size_t{byteOffset} + 4u * word;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Header words of every ".text" sub-record: where the code starts, its size,
// and the two register counts (out words 582 and 583, record bytes 2328 and
// 2332).
inline constexpr uint32_t kHeaderCodeStart = 0, kHeaderCodeStartAgain = 380, kHeaderCodeBytes = 383;
inline constexpr uint32_t kHeaderVectorRegisters = 449, kHeaderScalarRegisters = 450;
// The copy shader's sub-record inside the geometry header.
inline constexpr uint32_t kCopySubRecordByte = 1832;

// The common header against the output record: header word `header + i`
// carries out word `out + i`.
struct HeaderFromOut {
  uint32_t header, out, count;
};
inline constexpr HeaderFromOut kCommonHeaderWords[] = {
    {1, 1, 2},     {5, 5, 10},  {16, 16, 3},     {19, 21, 6},   {28, 30, 6},  {63, 81, 2},
    {81, 99, 32},  {114, 132, 1}, {371, 389, 1}, {372, 407, 8}, {383, 576, 1}, {384, 578, 1},
    {449, 582, 3}, {454, 587, 1},
};
// Header words the converter leaves 0.
inline constexpr HeaderFromOut kZeroHeaderWords[] = {{25, 0, 3}, {34, 0, 29}, {381, 0, 2}};

// The user-data entries the header carries (word 384 the count, 16-byte
// entries from word 385: type, identifier, first user register, size), as
// the driver reads them to load the stage's registers. Type 2 is a constant
// buffer's descriptor, four registers; buffer 0 is the constant file.
inline constexpr uint32_t kHeaderEntryCount = 384, kHeaderEntries = 385, kHeaderEntryWords = 4, kHeaderEntryCapacity = 16;
inline constexpr uint32_t kEntryConstantBuffer = 2, kConstantFileBuffer = 0, kDescriptorRegisters = 4;
// s_buffer_load_dword, _x2, _x4, _x8, _x16.
inline constexpr uint32_t kSmrdFirstBufferLoad = 8, kSmrdLastBufferLoad = 12;

// Every scalar buffer load whose base is a user register reads a constant
// buffer's descriptor from its first register (not a table address, a
// sampler or the middle of one); a vector buffer access (an indexed constant)
// that uses a constant buffer's registers starts at the descriptor too; and
// the constant file's descriptor, when the stage has one, is read.
inline void CheckUserDataEntries(const std::vector<uint8_t>& text, uint32_t headerByte, const CodeFacts& facts,
                                 std::vector<std::string>& errors) {
  struct Entry {
    uint32_t type, id, place, size;
  };
  std::vector<Entry> entries;
  const uint32_t count = TextWord(text, headerByte, kHeaderEntryCount);
  if (count > kHeaderEntryCapacity) errors.push_back(std::to_string(count) + " user-data entries, room for 16");
  for (uint32_t i = 0; i < count && i < kHeaderEntryCapacity; ++i) {
    const uint32_t at = kHeaderEntries + kHeaderEntryWords * i;
    entries.push_back({TextWord(text, headerByte, at), TextWord(text, headerByte, at + 1),
                       TextWord(text, headerByte, at + 2), TextWord(text, headerByte, at + 3)});
  }
  const Entry* constantFile = nullptr;
  for (const Entry& e : entries)
    if (e.type == kEntryConstantBuffer) {
      if (e.size != kDescriptorRegisters || e.place % kDescriptorRegisters != 0)
        errors.push_back("constant buffer " + std::to_string(e.id) + " has a descriptor of " + std::to_string(e.size) +
                         " registers at s" + std::to_string(e.place));
      if (e.id == kConstantFileBuffer) constantFile = &e;
    }
  bool constantFileRead = false;
  for (const DecodedInst& d : facts.insts) {
    const bool scalarLoad =
        d.format == DecodedFormat::Smrd && d["OP"] >= kSmrdFirstBufferLoad && d["OP"] <= kSmrdLastBufferLoad;
    const bool vectorAccess = d.format == DecodedFormat::Mubuf || d.format == DecodedFormat::Mtbuf;
    if (!scalarLoad && !vectorAccess) continue;
    const uint32_t base = scalarLoad ? 2 * d["SBASE"] : 4 * d["SRSRC"];
    for (const Entry& e : entries) {
      if (base < e.place || base >= e.place + e.size) continue;
      if ((scalarLoad || e.type == kEntryConstantBuffer) && (e.type != kEntryConstantBuffer || base != e.place))
        errors.push_back("at word " + std::to_string(d.position) + ": a buffer access through s" + std::to_string(base) +
                         ", inside the user-data entry of type " + std::to_string(e.type) + " at s" +
                         std::to_string(e.place));
      if (&e == constantFile) constantFileRead = true;
    }
  }
  if (constantFile && !constantFileRead)
    errors.push_back("the constant file's descriptor arrives in s" + std::to_string(constantFile->place) +
                     " but no buffer load reads it");
}

// One sub-record of a ".text" section: the header at `headerByte`, the code
// at `codeByte` (its size from header word 383). Every violation is added to
// `errors`; `positionDone` asks for the done bit on the last position export.
inline CodeFacts CheckSubRecord(const std::vector<uint8_t>& text, uint32_t headerByte, uint32_t codeByte,
                                bool positionExports, std::vector<std::string>& errors) {
  const uint32_t codeBytes = TextWord(text, headerByte, kHeaderCodeBytes);
  CodeFacts facts;
  if (codeBytes == 0 || codeBytes % 4 != 0 || std::size_t{codeByte} + codeBytes > text.size()) {
    errors.push_back("code size " + std::to_string(codeBytes) + " at byte " + std::to_string(codeByte) +
                     " does not fit the section of " + std::to_string(text.size()) + " bytes");
    return facts;
  }
  std::vector<uint32_t> code(codeBytes / 4);
  std::memcpy(code.data(), text.data() + codeByte, codeBytes);
  CodeChecker checker(TextWord(text, headerByte, kHeaderVectorRegisters), TextWord(text, headerByte, kHeaderScalarRegisters));
  facts = checker.Check(code, errors);
  if (facts.decodedWords * 4 != codeBytes)
    errors.push_back("decoded " + std::to_string(facts.decodedWords * 4) + " bytes of a code size of " +
                     std::to_string(codeBytes));
  CheckUserDataEntries(text, headerByte, facts, errors);
  if (positionExports) {
    if (facts.lastPositionExport < 0) errors.push_back("no position export");
    else if (facts.insts[static_cast<std::size_t>(facts.lastPositionExport)]["DONE"] != 1)
      errors.push_back("the last position export has no done bit");
  }
  return facts;
}

}  // namespace orv::SCL::testing
