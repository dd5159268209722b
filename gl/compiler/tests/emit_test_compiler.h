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
#include "analysis/il/tests/il_text_round_trip.h"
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

using il::round_trip::AsAssemblerNamesIt;
using il::round_trip::FirstDifferenceBeyondText;
using il::round_trip::WordDifference;
using il::round_trip::WordsAround;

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
