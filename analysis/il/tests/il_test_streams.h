// Helpers for building small IL token streams in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"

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

}  // namespace orv::il::test
