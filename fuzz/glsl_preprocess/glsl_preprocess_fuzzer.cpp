// Preprocesses and scans arbitrary text: the first byte picks the compile
// switches, the rest is split at NUL bytes into shader strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "glsl/parse/extensions.h"
#include "glsl/parse/lexer.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/pp_context.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv::glsl;

// Callback for ScanShaderStrings that pulls tokens until CallLexer returns 0 and drops their
// values, so a scan runs to the end of its input.
int DrainTokens(TParseState& state) {
  for (;;) {
    TTokenValue value;
    if (CallLexer(value, state) == 0) return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  std::vector<std::string> sources(1);
  for (size_t i = 1; i < size; ++i) {
    // Up to seven NUL bytes split, giving at most eight strings; a later NUL is appended to the
    // eighth. The vector starts with one string, so back() is valid from the first byte.
    if (data[i] == 0 && sources.size() < 8) sources.emplace_back();
    else sources.back().push_back(static_cast<char>(data[i]));
  }
  // Collected only once sources has stopped growing, since a reallocation could leave the c_str()
  // pointers dangling.
  std::vector<const char*> strings;
  for (const std::string& s : sources) strings.push_back(s.c_str());

  ExtensionSupportBytes support;
  support.fill((switches & 8) ? 1 : 0);
  TPool pool(false, 8192, TPool::kMinAlignment);
  {
    TPoolScope scope(&pool);
    pool.PushBaseMark();
    pool.Push();
    TMessageSink sink;
    TLexer lexer;
    lexer.ResetStartCondition();
    auto pp = orv::glsl::pp::PpContext::Create();
    if (!pp) return 0;
    lexer.SetPreprocessor(pp.get());
    // The fifth argument uses the whole byte, so it is tied to the flag bits: 24 gives 24 % 6 = 0,
    // with extension support filled with 1 and 330 as the last argument.
    TParseState state(nullptr, nullptr, &lexer, nullptr, switches % 6, &sink, 0, (switches & 16) ? 330 : 420);
    state.extensionSupport = &support;
    state.ResetExtensionStates();
    state.doublePrecisionSupported = (switches & 32) != 0;
    if (switches & 64) {
      state.esProfile = true;
      state.version = 100;
    }
    // A preamble first, as the front end scans one before the shader.
    const char* preamble = "#define ORV_PREAMBLE 1\n";
    ScanShaderStrings(&preamble, nullptr, 1, state, &DrainTokens);
    ScanShaderStrings(strings.data(), nullptr, static_cast<int>(strings.size()), state, &DrainTokens);
    pool.PopAll();
  }
  return 0;
}
