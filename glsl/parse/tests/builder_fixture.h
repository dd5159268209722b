// Test fixture for the tree builder and expression checks: a parse state at
// version 420 (fragment stage) wired to its own builder, symbols and sink.
#pragma once

#include <string>

#include "glsl/parse/parse_state.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl::test_support {

class BuilderTest : public PoolTest {
 protected:
  BuilderTest() : state_(&symbols_, nullptr, nullptr, &builder_, 2, &sink_, 0, 420), builder_(&sink_, &state_) {}

  TIntermSymbol* Var(const TType& t, const char* name = "v") { return builder_.NewSymbolNode(1, name, t, 9); }
  bool Logged(const std::string& text) const { return sink_.InfoLog().find(text) != std::string::npos; }

  TSymbolStack symbols_;
  TParseState state_;
  TTreeBuilder builder_;
};

}  // namespace orv::glsl::test_support
