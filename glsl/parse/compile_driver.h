// The one entry of the GLSL front end: runs a stage source through the
// built-in tables, the preprocessor and the parser, checks what needs the
// whole source and hands the tree to the stage's compiler.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/parse/lexer.h"
#include "glsl/parse/pp_context.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/symbol_table.h"

namespace orv::glsl {

class TDebugDumpOutput;

// A stage's interface-block name scopes (uniform, input, output blocks).
// They live in the compile pool and persist across the sources of a stage.
struct TBlockScopes {
  std::array<TSymbolTableLevel*, 3> levels{};

  void CreateMissing();
  void Destroy();
  bool AllEmpty() const;
};

// Where the GL layer keeps the request's three context words (process-wide
// in the GL layer). The driver hands them over after a parse that built a
// tree, before it checks the forward-compatible bits; the GL layer
// implements this.
class TContextWordStore {
 public:
  virtual ~TContextWordStore() = default;
  virtual void StoreContextWords(const std::array<int32_t, 3>& words) = 0;
};

// What the front end needs of the GL layer's front-end block. The GL layer's
// own block record owns one of these and fills the chip-dependent fields.
struct TFrontEndBlock {
  static constexpr int kBlockScopeStages = 8;

  explicit TFrontEndBlock(builtins::BuiltInTables& builtInTables) : tables(builtInTables) {}

  builtins::BuiltInTables& tables;
  std::array<TBlockScopes, kBlockScopeStages> blockScopes;
  TLexer scanner;
  std::unique_ptr<pp::PpContext> preprocessor;
  int32_t maxVertexAttribs = 16;
  // The GL layer's preamble texts, scanned before every source.
  const char* desktopPreamble = "";
  const char* esPreamble = "";
  // The GL layer's context-word store; none until the GL layer sets it.
  TContextWordStore* contextWordStore = nullptr;
  // Where tree dumps go besides the sink; none until the GL layer sets it.
  TDebugDumpOutput* dumpOutput = nullptr;
};

// 1 when the source compiled (or there was nothing to compile), 0 otherwise.
// Every diagnostic goes to the compiler's sink, ending in 273 on failure.
// `summary`, when given, receives the stage's layout results.
int CompileShaderFrontEnd(TFrontEndBlock& block, TShHandleBase* handle, const char* const* strings, int count,
                          TCompileInfo& request, int sourceIndex, int stageSourceCount,
                          TLayoutResult* summary = nullptr);

}  // namespace orv::glsl
