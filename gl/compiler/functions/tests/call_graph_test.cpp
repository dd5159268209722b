// The call graph over function records of the test's own: layout order, call
// site positions, the four errors, and a chain far deeper than any call
// stack would take.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "gl/compiler/tests/function_record_compiler.h"

namespace orv::SCL {
namespace {

class GraphCompiler : public testing::FunctionRecordCompiler {
 public:
  GraphCompiler() { globalFunction = Add(""); }
  // Stands for a linker: definitions become required.
  void RequireDefinitions() { linker = reinterpret_cast<GLLinker*>(this); }
};

TEST(CallGraph, DepthFirstOrderAndCallPositions) {
  GraphCompiler c;
  GLFunction* main = c.Add("main(", {"a(", "b("});
  GLFunction* a = c.Add("a(", {"b("});
  GLFunction* b = c.Add("b(");
  c.Add("unused(");
  ASSERT_TRUE(c.BuildCallGraph()) << c.messages.InfoLog();
  EXPECT_EQ(c.callGraph.callOrder, (std::vector<GLFunction*>{c.globalFunction, main, a, b}));
  EXPECT_EQ(GraphCompiler::Of(main).links.callees[0].index, 2);
  EXPECT_EQ(GraphCompiler::Of(main).links.callees[1].index, 3);
  EXPECT_EQ(GraphCompiler::Of(a).links.callees[0].index, 3);
  // Built again, the graph is the same.
  ASSERT_TRUE(c.BuildCallGraph());
  EXPECT_EQ(c.callGraph.callOrder.size(), 4u);
}

TEST(CallGraph, Errors) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> records;
    bool link;
    const char* message;  // null: the graph is sound
  };
  const Case cases[] = {
      {{{"main(", {"f("}}, {"f(", {"f("}}}, false, "Function f( is called recursively"},
      {{{"main(", {"a("}}, {"a(", {"b("}}, {"b(", {"a("}}}, false, "Function a( is called recursively"},
      {{{"main(", {}}, {"f(", {}}, {"f(", {}}}, false, "Function f( is defined twice"},
      {{{"f(", {}}}, false, nullptr},
      {{{"f(", {}}}, true, "There is no main in the program"},
      {{{"main(", {"g("}}}, false, nullptr},
      {{{"main(", {"g("}}}, true, "Function g( is not implemented"},
  };
  for (const Case& t : cases) {
    GraphCompiler c;
    for (const auto& [name, calls] : t.records) c.Add(name, calls);
    if (t.link) c.RequireDefinitions();
    const bool sound = c.BuildCallGraph();
    EXPECT_EQ(sound, t.message == nullptr) << c.messages.InfoLog();
    if (t.message != nullptr) {
      EXPECT_NE(c.messages.InfoLog().find(t.message), std::string::npos) << c.messages.InfoLog();
    }
  }
  // A record declared but never given a body fails the link too.
  GraphCompiler c;
  c.Add("main(", {"h("});
  GLFunction* h = c.Add("h(");
  GraphCompiler::Of(h).body.clear();
  EXPECT_TRUE(c.BuildCallGraph());
  c.RequireDefinitions();
  EXPECT_FALSE(c.BuildCallGraph());
  EXPECT_NE(c.messages.InfoLog().find("Function h( is not implemented"), std::string::npos);
}

TEST(CallGraph, DeepChainsAndCyclesAtTheirEnd) {
  constexpr int kDepth = 100000;
  auto name = [](int i) { return "f" + std::to_string(i) + "("; };
  GraphCompiler c;
  c.Add("main(", {name(0)});
  for (int i = 0; i < kDepth; ++i) c.Add(name(i), i + 1 < kDepth ? std::vector<std::string>{name(i + 1)} : std::vector<std::string>{});
  ASSERT_TRUE(c.BuildCallGraph());
  EXPECT_EQ(c.callGraph.callOrder.size(), size_t{kDepth} + 2);

  GraphCompiler cyclic;
  cyclic.Add("main(", {name(0)});
  for (int i = 0; i < kDepth; ++i) cyclic.Add(name(i), {name((i + 1) % kDepth)});
  EXPECT_FALSE(cyclic.BuildCallGraph());
  EXPECT_NE(cyclic.messages.InfoLog().find("Function f0( is called recursively"), std::string::npos);
}

}  // namespace
}  // namespace orv::SCL
