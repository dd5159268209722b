// Helpers for building small IL token streams in tests: operand tokens, a
// header and version in front of a body, body/text case tables, and one
// instruction per syntax class.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_opcode_names.h"

namespace orv::il::test {

inline constexpr uint32_t kPixelVersion = 0x00010200;  // il_ps_2_0
inline constexpr uint32_t kVertexVersion = 0x00000200;

// Operand token: register type and number, plus flag bits.
constexpr uint32_t Reg(uint32_t type, uint32_t number, uint32_t flags = 0) {
  return IlOperandToken(type, number) | flags;
}
constexpr uint32_t R(uint32_t n) { return Reg(4, n); }
constexpr uint32_t Op(uint32_t opcode, uint32_t controls = 0) { return opcode | controls << 16; }

// A stream with a header token and a version token before the body.
inline std::vector<uint32_t> Stream(std::initializer_list<uint32_t> body,
                                    uint32_t version = kPixelVersion) {
  std::vector<uint32_t> words{0, version};
  words.insert(words.end(), body);
  return words;
}

// The text printed after the version line.
inline std::string Body(std::initializer_list<uint32_t> body, IlDisasmOutcome* outcome = nullptr,
                        uint32_t version = kPixelVersion) {
  const std::vector<uint32_t> words = Stream(body, version);
  std::string text = DisassembleIlText(words, outcome);
  const size_t eol = text.find('\n');
  return eol == std::string::npos ? std::string() : text.substr(eol + 1);
}

// A body and the text it must print.
struct BodyCase {
  std::initializer_list<uint32_t> body;
  const char* text;
};

inline void ExpectBodies(std::initializer_list<BodyCase> cases) {
  for (const BodyCase& c : cases) EXPECT_EQ(Body(c.body), c.text);
}

// One well-formed instruction of an opcode that prints by its syntax class:
// simple temporaries for its operands and a zero for any word it reads.
inline std::vector<uint32_t> ClassRowInstruction(uint32_t opcode, int syntaxClass) {
  std::vector<uint32_t> words = {opcode};
  int dests = 0, sources = 0;
  if (syntaxClass >= 1001 && syntaxClass <= 1005) {
    dests = 1;
    sources = syntaxClass == 1001 ? 0 : syntaxClass - 1001;
  } else if (syntaxClass >= 1010 && syntaxClass <= 1014) {
    dests = 1;
    sources = syntaxClass - 1010;
  } else if (syntaxClass >= 1015 && syntaxClass <= 1021) {
    constexpr int kSources[] = {0, 0, 1, 1, 2, 3, 4};
    sources = kSources[syntaxClass - 1015];
  }
  for (int i = 0; i < dests; ++i) words.push_back(R(0));
  for (int i = 0; i < sources; ++i) words.push_back(R(1 + static_cast<uint32_t>(i)));
  if (syntaxClass == 1016 || syntaxClass == 1018 || syntaxClass == 1023) words.push_back(0);
  return words;
}

// A pixel stream holding just that instruction, closed by `end`.
inline std::vector<uint32_t> ClassRowStream(uint32_t opcode, int syntaxClass) {
  std::vector<uint32_t> words = {0, kPixelVersion};
  const std::vector<uint32_t> inst = ClassRowInstruction(opcode, syntaxClass);
  words.insert(words.end(), inst.begin(), inst.end());
  words.push_back(Op(40));
  return words;
}

// Opcodes with a syntax class that print their own way (and `end`).
inline bool HasOwnPrinter(uint32_t opcode) {
  for (uint32_t op : {40u, 118u, 258u, 259u, 260u, 261u, 296u, 345u, 346u, 347u})
    if (op == opcode) return true;
  return false;
}

// Calls f(op, row, stream) with the ClassRowStream of every opcode that prints
// by its syntax class, and returns how many there were.
template <class F>
int ForEachClassRow(F f) {
  const auto& names = IlOpcodeNames();
  int visited = 0;
  for (uint32_t op = 1; op < kIlOpcodeNameRows; ++op) {
    const IlOpcodeNameRow& row = names[op];
    if (row.syntaxClass == -1 || HasOwnPrinter(op)) continue;
    f(op, row, ClassRowStream(op, row.syntaxClass));
    ++visited;
  }
  return visited;
}

}  // namespace orv::il::test
