// Checks of a Zelvan ".text" section that do not trust the compiler's own
// view: the code is read by the test decoder (written from the hardware's
// bit layouts), register fields are held against the counts the stage
// record reports, branches must land on instruction starts inside the
// program, and the header's words must carry the output record's words.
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
  if (positionExports) {
    if (facts.lastPositionExport < 0) errors.push_back("no position export");
    else if (facts.insts[static_cast<std::size_t>(facts.lastPositionExport)]["DONE"] != 1)
      errors.push_back("the last position export has no done bit");
  }
  return facts;
}

}  // namespace orv::SCL::testing
