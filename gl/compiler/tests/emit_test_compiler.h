// Test-only stage compiler for the emitters: one function record of the
// tests' own with its two token streams, and the IL round trip (disassembler,
// then the IL assembler) that emitted tokens must survive unchanged.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_tokens.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/tests/emit_test_stage.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::SCL::testing {

// A vertex program around `body`: header, the tokens, end.
inline std::vector<uint32_t> VertexProgram(const std::vector<uint32_t>& body) {
  std::vector<uint32_t> words = {0, 0x200};  // language word as the assembler writes it, version 2.0 vertex
  words.insert(words.end(), body.begin(), body.end());
  words.push_back(40);  // end
  return words;
}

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
// gave the same name.
inline uint32_t AsAssemblerNamesIt(uint32_t written, uint32_t assembled) {
  constexpr uint32_t kTypeMask = 0x3Fu << 16;
  struct SameName {
    uint32_t written, assembled;
  };
  constexpr SameName kSameNames[] = {{33, 5}, {34, 11}};
  for (const SameName& n : kSameNames)
    if (il::IlRegType(written) == n.written && il::IlRegType(assembled) == n.assembled)
      return (written & ~kTypeMask) | n.assembled << 16;
  // The zero-operation control in bits 16-17 of an opcode without it.
  constexpr uint32_t kZeroOperation = 3u << 16;
  constexpr uint32_t kZeroOperationAllowed = 0x2;
  const uint32_t opcode = il::IlOpcodeOf(written);
  if ((written & kZeroOperation) == kZeroOperation && assembled == (written & ~kZeroOperation) &&
      opcode < il::IlOpcodeNames().size() && il::IlOpcodeNames()[opcode].syntaxClass > 0 &&
      (il::IlOpcodeNames()[opcode].allowedMask & kZeroOperationAllowed) == 0)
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
    const bool identityLeftOut = word == (assembled[j] | il::kIlModifierFollows) && i + 1 < written.size() &&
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

// Disassembles the program, assembles the text again and expects the
// assembler's words to say the same: the same text back, and the same words
// but for what the text cannot carry (above). `sameWords` asks for every
// word, for programs written without those forms.
inline std::string ExpectRoundTrip(const std::vector<uint32_t>& program, bool sameWords = false) {
  il::IlDisasmOutcome outcome;
  const std::string text = il::DisassembleIlText(program, &outcome);
  EXPECT_FALSE(outcome.truncated) << text;
  EXPECT_EQ(outcome.errorCount, 0u) << text;
  const tamsel::test::Assembled again = tamsel::test::Assemble(text);
  EXPECT_EQ(again.result, 1) << again.error << "\n" << text;
  EXPECT_EQ(il::DisassembleIlText(again.words), text);
  if (sameWords) {
    EXPECT_EQ(again.words, program) << text;
  } else if (const std::optional<WordDifference> at = FirstDifferenceBeyondText(program, again.words)) {
    ADD_FAILURE() << "written word " << at->written << ":" << WordsAround(program, at->written) << "\nassembled word "
                  << at->assembled << ":" << WordsAround(again.words, at->assembled) << "\n"
                  << text;
  }
  return text;
}

}  // namespace orv::SCL::testing
