// Test support for the vertex program: IL text assembled by the library's
// assembler, the client's limits, and one kind parsed on a counting client.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ilasm/tamsel.h"
#include "svp/pipeline/svp_pipeline.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_decode.h"
#include "svp/program/svp_parse.h"

namespace orv::svp::programtest {

// The whole binary stream: language and version tokens, then the instructions.
inline std::vector<uint32_t> Assemble(const std::string& text) {
  ILDataBlob binary, error;
  std::vector<uint32_t> words;
  if (ILAssembleShader(text.c_str(), &binary, &error) != 1) return words;
  const auto* image = static_cast<const uint8_t*>(binary.GetBufferPointer());
  for (unsigned long i = 8; i + 4 <= binary.GetBufferSize(); i += 4) {
    uint32_t w;
    std::memcpy(&w, image + i, 4);
    words.push_back(w);
  }
  return words;
}
inline std::vector<uint32_t> Vs(const std::string& body) { return Assemble("il_vs_2_0\n" + body + "end\n"); }

// The svp client's limits as a record stores them.
struct Limits {
  int32_t words[kSvpLimitCount] = {};
  Limits() {
    words[kSvpLimitInputs] = 32;
    words[kSvpLimitTemps] = 4096 + 32;
    words[kSvpLimitAddress] = 1;
    words[kSvpLimitConstants] = 257;
    words[kSvpLimitOutputs] = 32;
    words[kSvpLimitIntConstants] = 16;
    words[kSvpLimitBoolConstants] = 16;
    words[kSvpLimitLoops] = 4;
  }
  uint32_t Temps() const { return uint32_t(words[kSvpLimitTemps]); }
};

// One kind on a counting client; one fixture alive at a time per thread.
struct ParseFixture {
  svptest::ClientScope scope;
  SvpClientCallbacks callbacks = svptest::Callbacks(&scope.client);
  Limits limits;
  SvpKindProgram kind;
  SvpParseSetup setup;

  explicit ParseFixture(uint32_t flags = 0) {
    svpInitKindProgram(&kind, &callbacks.alloc);
    setup.limits = limits.words;
    setup.flags = flags;
  }
  ~ParseFixture() { svpReleaseKindProgram(&kind); }

  int Parse(const std::vector<uint32_t>& tokens) {
    return svpParseProgram(setup, &kind, tokens.data(), uint32_t(tokens.size()));
  }
  uint32_t Count() const { return uint32_t(kind.decoded.length / sizeof(SvpDecodedInst)); }
  const SvpDecodedInst& Form(uint32_t i) const { return svpKindForms(kind)[i]; }
  std::vector<uint32_t> Raw() const {
    const auto* w = reinterpret_cast<const uint32_t*>(kind.decoded.data);
    return {w, w + kind.decoded.length / 4};
  }
  std::vector<uint32_t> Lengths() const {
    const auto* w = reinterpret_cast<const uint32_t*>(kind.tokenLengths.data);
    return {w, w + kind.tokenLengths.length / 4};
  }
};

namespace types {
inline constexpr uint32_t kTemp = 4, kInput = 5, kOutput = 11, kConst = 1;
}

// Token builders for streams the assembler does not write.
inline constexpr uint32_t kHeader[2] = {0, 0x200};
inline uint32_t Operand(uint32_t type, uint32_t reg) { return type << 16 | reg; }
inline constexpr uint32_t kWithModifier = 1u << 22;
inline std::vector<uint32_t> Stream(std::initializer_list<uint32_t> body, bool end = true) {
  std::vector<uint32_t> t(kHeader, kHeader + 2);
  t.insert(t.end(), body);
  if (end) t.push_back(40);
  return t;
}

}  // namespace orv::svp::programtest
