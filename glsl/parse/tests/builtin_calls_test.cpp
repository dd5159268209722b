// Call resolution and folding against a real stage table of built-ins.
#include <gtest/gtest.h>

#include <string>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/parse/expression_checks.h"
#include "glsl/parse/parse_state.h"
#include "glsl/tree/symbols.h"
#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

using namespace test_support;  // NOLINT: the test helpers
using Recs = std::vector<Bits>;

// Wires a parse state to the symbol stack of the real fragment table, so that FindFunction sees
// the built-ins a shader would see. Each test adds its own level on top of that stack.
class BuiltinCallsTest : public PoolTest {
 protected:
  // The order matters: the table has to exist before its stack is fetched, and the stack before
  // the state that takes it as an argument.
  BuiltinCallsTest() {
    EXPECT_NE(tables_.EnsureStageTable(builtins::kStageFragment, {}), builtins::BuiltInTables::BuildResult::kFailed);
    stack_ = tables_.Stack(builtins::kStageFragment);
    stack_->PushLevel();
    state_ = std::make_unique<TParseState>(stack_, nullptr, nullptr, &builder_, 2, &sink_, 0, 420);
    // The builder and the state point at each other. The builder is made first with a null state,
    // and the link is closed here once the state exists.
    builder_.parseState = state_.get();
    state_->version = 330;
  }
  // Takes off the level pushed in the constructor while tables_, where the stack came from, is
  // still alive: this body runs before the members are destroyed.
  ~BuiltinCallsTest() override { stack_->PopLevel(); }

  // Builds the signature of a call from its argument types alone. The parameters have a null name,
  // and the void return type is a placeholder, since the result type is what resolution should
  // find.
  TFunction* Call(const char* name, std::initializer_list<TType> params) {
    auto* f = PoolMake<TFunction>(name, TType(kTypeVoid, kQualTemporary));
    for (const TType& t : params) f->AppendParam({nullptr, PoolMake<TType>(t)});
    return f;
  }

  builtins::BuiltInTables tables_;
  TSymbolStack* stack_ = nullptr;
  TTreeBuilder builder_{&sink_, nullptr};
  std::unique_ptr<TParseState> state_;
};

TEST_F(BuiltinCallsTest, ResolvesAndFolds) {
  const int T = kQualTemporary;
  bool builtIn = false;
  int match = -1;
  TFunction* max = FindFunction(*state_, 3, *Call("max", {TType(kTypeInt, T, 2), TType(kTypeInt, T)}), &builtIn,
                                &match, true);
  ASSERT_NE(max, nullptr) << sink_.InfoLog();
  EXPECT_TRUE(builtIn);
  EXPECT_EQ(max->Operator(), EOpMax);
  // The resolved operator folds over constant arguments.
  TIntermTyped* folded =
      builder_.MakeOperatorAggregate(builder_.AppendToAggregate(Ints({1, 5}), Ints({3}), 0), max->Operator(), 3);
  // The single 3 serves both components: max(1, 3) is 3 and max(5, 3) is 5.
  EXPECT_EQ(Records(folded), (Recs{I(3), I(5)}));

  // dot(vec4, vec3) resolves by narrowing the first argument.
  TFunction* dot = FindFunction(*state_, 3, *Call("dot", {TType(kTypeFloat, T, 4), TType(kTypeFloat, T, 3)}),
                                &builtIn, &match, true);
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->Operator(), EOpDot);
  EXPECT_NE(sink_.InfoLog().find("Implicit truncation of vector from size 4 to size 3"), std::string::npos);

  // Drops the truncation warning so that the last search sees only what the failed lookup logs.
  sink_.Clear();
  EXPECT_EQ(FindFunction(*state_, 3, *Call("nosuchfunction", {TType(kTypeFloat, T)}), &builtIn, &match, true),
            nullptr);
  EXPECT_NE(sink_.InfoLog().find("No matching overloaded function found nosuchfunction"), std::string::npos);
}

}  // namespace
}  // namespace orv::glsl
