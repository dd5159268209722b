// Whole compiles through the front-end driver for tests: the pool, the
// built-in tables of the newest limit generation and the block one compile
// needs, a compiler that accepts every tree, and the first error of a log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"

namespace orv::glsl {

class NullCompiler : public TCompiler {
 public:
  using TCompiler::TCompiler;
  bool Compile(TIntermNode*, TSymbolStack&) override { return true; }
};

// The first error line of a message log without its line end; empty when
// the log holds no error.
inline std::string FirstErrorLine(const std::string& log) {
  const size_t at = log.find("ERROR: ");
  return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// Owns what compiles need; the pool is emptied when it goes, whichever way
// the test ends.
class FrontEndHarness {
 public:
  FrontEndHarness() : pool_(false, 8192, TPool::kMinAlignment), scope_(&pool_), block_(tables_) {
    SetLimitsGeneration2(tables_.Limits());
  }
  ~FrontEndHarness() { pool_.PopAll(); }
  FrontEndHarness(const FrontEndHarness&) = delete;
  FrontEndHarness& operator=(const FrontEndHarness&) = delete;

  // A chip that has every extension the tables know.
  void SupportEveryExtension() {
    for (int k = 0; k < ExtensionSupport::kCount; ++k) tables_.Support().Set(k, true);
  }

  // Compiles one source, the `index`th of a stage's `count`, with `request_`.
  int CompileOne(TShHandleBase* compiler, const char* source, int index = 0, int count = 1) {
    const char* strings[] = {source};
    return CompileShaderFrontEnd(block_, compiler, strings, 1, request_, index, count);
  }

  TPool pool_;
  TPoolScope scope_;
  builtins::BuiltInTables tables_;
  TFrontEndBlock block_;
  TMessageSink sink_;
  TCompileInfo request_;
};

// A fixture whose compiles go through a `Compiler` made afresh for each.
template <class Compiler>
class FrontEndTest : public ::testing::Test, public FrontEndHarness {
 protected:
  std::unique_ptr<Compiler> compiler_;
};

}  // namespace orv::glsl
