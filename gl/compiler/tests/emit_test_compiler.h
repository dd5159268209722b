// Test-only stage compiler for the emitters: one function record of the
// tests' own with its two token streams, and the IL round trip (disassembler,
// then the IL assembler) that emitted tokens must survive unchanged.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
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

// Disassembles the program, assembles the text again and expects the
// assembler's words to say the same; answers the text. The assembler leaves
// out modifier words that select nothing special (identity swizzle, full
// mask), so words match only where the writer wrote none of those;
// `sameWords` asks for that too.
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
  }
  return text;
}

}  // namespace orv::SCL::testing
