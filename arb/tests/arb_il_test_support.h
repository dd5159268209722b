// Test support of the ARB translation: a program text compiled to its IL
// stream, the stream's text, and the round trip through the IL assembler.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/tests/il_text_round_trip.h"
#include "arb/arb_compiler.h"
#include "arb/arb_parser.h"
#include "arb/arb_program.h"
#include "arb/tests/arb_test_stages.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::arb::testing {

// `body` (the lines between header and END) parsed, compiled and emitted.
struct ArbIl {
  ResourceLimits limits;
  ArbCompileInput input;
  std::string text;
  ArbParser parser;
  ArbCompiler compiler;
  bool compiled = false;
  std::unique_ptr<ArbProgram> program;
  bool emitted = false;
  std::vector<std::uint32_t> tokens;
  std::string il;

  ArbIl(ArbStage stage, const std::string& body, const ArbCompileSwitches& switches = {}, bool generation0 = false)
      : limits(TestStageLimits(stage)),
        input(TestCompileInput(stage, limits, switches, generation0)),
        text(std::string(stage == vp ? "!!ARBvp1.0" : "!!ARBfp1.0") + "\n" + body + "\nEND\n"),
        parser(input, text),
        compiler(parser) {
    compiled = parser.Parse() && compiler.Compile();
    if (!compiled) return;
    program = compiler.TakeProgram();
    ArbInputTables inputs;
    std::vector<ArbSymbolRecord> symbols;
    if (!program->BuildSymbols(inputs, symbols, kArbAttributeSlots)) return;
    ArbTexcoordSlots texcoords;
    emitted = program->EmitIL(inputs, texcoords);
    tokens = program->Tokens().Tokens();
    il = il::DisassembleIlText(tokens);
  }
  std::string Error() const {
    return parser.Error().Failed() ? parser.Error().message : program ? program->ErrorText() : "";
  }

  // The instruction lines: the stream's text without its header, the
  // declarations before the first instruction, its end and the indentation
  // of blocks.
  std::vector<std::string> Body() const {
    std::vector<std::string> lines;
    std::istringstream in(il);
    std::string line;
    bool first = true, declarations = true;
    while (std::getline(in, line)) {
      const std::size_t start = line.find_first_not_of(' ');
      line = start == std::string::npos ? "" : line.substr(start);
      declarations = declarations && (first || line.rfind("dcl", 0) == 0);
      first = false;
      if (declarations || line == "end" || line.empty()) continue;
      lines.push_back(line);
    }
    return lines;
  }
  // True when `block` appears as consecutive body lines.
  bool HasBlock(const std::vector<std::string>& block) const {
    const std::vector<std::string> body = Body();
    if (block.empty()) return true;
    for (std::size_t i = 0; i + block.size() <= body.size(); ++i) {
      std::size_t k = 0;
      while (k < block.size() && body[i + k] == block[k]) ++k;
      if (k == block.size()) return true;
    }
    return false;
  }
};

// The stream walks to its end without a fault, and its text assembles to the
// same words but for what text cannot carry.
inline void ExpectIlRoundTrip(const std::vector<std::uint32_t>& tokens) {
  il::IlDisasmOutcome outcome;
  const std::string text = il::DisassembleIlText(tokens, &outcome);
  EXPECT_EQ(outcome.errorCount, 0u) << text;
  EXPECT_TRUE(outcome.reachedEnd) << text;
  const tamsel::test::Assembled again = tamsel::test::Assemble(text);
  ASSERT_EQ(again.result, 1) << again.error << "\n" << text;
  EXPECT_EQ(il::DisassembleIlText(again.words), text);
  if (const std::optional<il::round_trip::WordDifference> at =
          il::round_trip::FirstDifferenceBeyondText(tokens, again.words))
    ADD_FAILURE() << "written word " << at->written << ":" << il::round_trip::WordsAround(tokens, at->written)
                  << "\nassembled word " << at->assembled << ":"
                  << il::round_trip::WordsAround(again.words, at->assembled) << "\n"
                  << text;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace orv::arb::testing
