// A compiled ARB program for the program-object tests: parse, compile,
// then the back end's calls (symbols, IL) on the program object.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "arb/arb_compiler.h"
#include "arb/arb_il_words.h"
#include "arb/tests/arb_test_stages.h"
#include "ilasm/tamsel.h"

namespace orv::arb::test {

// Takes a program body through the parser and the compiler in its constructor, then offers the
// back end's calls on the result. The member order matters, because members are built in the order
// they are declared: input needs limits, the parser needs input and text, the compiler needs the
// parser, and ok runs both steps last. BuildSymbols fills inputs and symbols, and Declarations
// builds on it to give a stream that AssembleBack turns into IL text and back into tokens.
struct CompiledProgram {
  ResourceLimits limits;
  ArbCompileInput input;
  std::string text;
  ArbParser parser;
  ArbCompiler compiler;
  bool ok;
  ArbInputTables inputs;
  ArbTexcoordSlots texcoords;
  std::vector<ArbSymbolRecord> symbols;

  // `body` lies between the header and END.
  CompiledProgram(ArbStage stage, const std::string& body, const ArbCompileSwitches& switches = {},
                  bool generation0 = false)
      : limits(TestStageLimits(stage)),
        input(TestCompileInput(stage, limits, switches, generation0)),
        text(std::string(stage == vp ? "!!ARBvp1.0" : "!!ARBfp1.0") + "\n" + body + "\nEND\n"),
        parser(input, text),
        compiler(parser),
        ok(parser.Parse() && compiler.Compile()) {}


  ArbProgram& Program() { return const_cast<ArbProgram&>(compiler.Program()); }
  const ArbVertexProgram& Vertex() const { return *compiler.VertexProgram(); }
  const ArbFragmentProgram& Fragment() const { return *compiler.FragmentProgram(); }
  std::string Log() const { return parser.Log(); }

  // Cleared first, so that a second call, such as one through Declarations, does not add to the
  // old records.
  bool BuildSymbols(std::uint32_t attributeLimit = 16) {
    symbols.clear();
    return Program().BuildSymbols(inputs, symbols, attributeLimit);
  }
  // The declarations with "end" appended: a whole stream the tools read.
  std::vector<std::uint32_t> Declarations(std::uint32_t attributeLimit = 16) {
    if (!BuildSymbols(attributeLimit)) ADD_FAILURE() << "BuildSymbols";
    if (!Program().EmitDeclarations(inputs, texcoords)) ADD_FAILURE() << Program().ErrorText();
    // A copy, so the end word does not land in the program's own token vector.
    std::vector<std::uint32_t> tokens = Program().Tokens().Tokens();
    tokens.push_back(kIlOpArbEnd);
    return tokens;
  }
};

// Tokens -> IL text -> the assembler's tokens.
struct RoundTrip {
  std::string text;
  std::vector<std::uint32_t> tokens;
  std::string error;
};
inline RoundTrip AssembleBack(const std::vector<std::uint32_t>& tokens) {
  RoundTrip out;
  il::IlDisasmOutcome outcome;
  out.text = il::DisassembleIlText(tokens, &outcome);
  if (outcome.errorCount || !outcome.reachedEnd) out.error = "disassembler: " + out.text;
  ILDataBlob binary, error;
  // A disassembler error does not stop the trip: the assembler's message is added behind it.
  if (ILAssembleShader(out.text.c_str(), &binary, &error) != 1) {
    out.error += error.GetBufferPointer() ? static_cast<const char*>(error.GetBufferPointer()) : "assembler failed";
    return out;
  }
  // Skips the first 8 bytes of the image: 48 bytes give (48 - 8) / 4 = 10 words.
  const auto* image = static_cast<const std::uint8_t*>(binary.GetBufferPointer());
  if (!image || binary.GetBufferSize() < 8) return out;
  out.tokens.resize((binary.GetBufferSize() - 8) / 4);
  std::memcpy(out.tokens.data(), image + 8, out.tokens.size() * 4);
  return out;
}

}  // namespace orv::arb::test
