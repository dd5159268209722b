// What IL text cannot carry of a binary stream, for tests of every writer:
// the comparison of written words with the words the assembler makes from
// their disassembly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_tokens.h"

namespace orv::il::round_trip {

// The translator writes every operand's modifier word and a first header
// word of its own; IL text carries neither that header word (the format
// leaves it to each writer) nor a modifier word that changes nothing (an
// identity swizzle, a full write mask: both print as nothing), so the
// assembler writes none of those. The text also names the input register
// types 33 and 5 alike ("v"), and the output types 34 and 11 ("o"): the
// assembler reads 33 and 34 only once a program has declared inputs or
// outputs, so a bare test body comes back with 5 and 11 for them. Writers
// give every divide-like opcode the zero-operation control "inf_else_max"
// (3), which the text prints only for opcodes that allow the control. Answers
// where the assembled words first say something else than the written ones,
// or nothing when they agree.
struct WordDifference {
  size_t written = 0;
  size_t assembled = 0;
};

// The written word with the input or output register type the assembler
// gave the same name (either way round: a vertex writer's type 5 comes back
// as 33 once the program has declared its inputs).
inline uint32_t AsAssemblerNamesIt(uint32_t written, uint32_t assembled) {
  constexpr uint32_t kTypeMask = 0x3Fu << 16;
  struct SameName {
    uint32_t written, assembled;
  };
  constexpr SameName kSameNames[] = {{33, 5}, {34, 11}, {5, 33}, {11, 34}};
  for (const SameName& n : kSameNames)
    if (IlRegType(written) == n.written && IlRegType(assembled) == n.assembled)
      return (written & ~kTypeMask) | n.assembled << 16;
  // The zero-operation control in bits 16-17 of an opcode without it.
  constexpr uint32_t kZeroOperation = 3u << 16;
  constexpr uint32_t kZeroOperationAllowed = 0x2;
  const uint32_t opcode = IlOpcodeOf(written);
  if ((written & kZeroOperation) == kZeroOperation && assembled == (written & ~kZeroOperation) &&
      opcode < IlOpcodeNames().size() && IlOpcodeNames()[opcode].syntaxClass > 0 &&
      (IlOpcodeNames()[opcode].allowedMask & kZeroOperationAllowed) == 0)
    return assembled;
  return written;
}
inline std::optional<WordDifference> FirstDifferenceBeyondText(std::span<const uint32_t> written,
                                                               std::span<const uint32_t> assembled) {
  constexpr uint32_t kIdentitySwizzle = 0x3210;  // x y z w, no flags
  constexpr uint32_t kFullWriteMask = 0x55;      // all four written, no flags
  if (written.empty() || assembled.empty()) return WordDifference{};
  size_t i = 1, j = 1;
  while (i < written.size() && j < assembled.size()) {
    const uint32_t word = AsAssemblerNamesIt(written[i], assembled[j]);
    if (word == assembled[j]) {
      ++i, ++j;
      continue;
    }
    const bool identityLeftOut = word == (assembled[j] | kIlModifierFollows) && i + 1 < written.size() &&
                                 (written[i + 1] == kIdentitySwizzle || written[i + 1] == kFullWriteMask);
    if (!identityLeftOut) return WordDifference{i, j};
    i += 2, ++j;
  }
  if (i == written.size() && j == assembled.size()) return std::nullopt;
  return WordDifference{i, j};
}

// A few words around `at` in hex, for failure messages.
inline std::string WordsAround(std::span<const uint32_t> words, size_t at) {
  std::string out;
  char buffer[16];
  for (size_t k = at > 4 ? at - 4 : 0; k < words.size() && k < at + 6; ++k) {
    std::snprintf(buffer, sizeof buffer, k == at ? " [%08x]" : " %08x", words[k]);
    out += buffer;
  }
  return out;
}

}  // namespace orv::il::round_trip
