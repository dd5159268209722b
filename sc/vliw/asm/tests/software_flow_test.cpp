// The software forms of structured control flow: loops and ifs whose
// predicate state lives in the temporary register's w channel when the
// hardware stack is nearly full or the construct asks for it, and the
// breaks, continues and conditional breaks inside them. Every program must
// decode cleanly, pass the hardware checks and the statistics analyzer.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sc/core/compile_request.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tests/asm_fixture.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

using Names = std::vector<std::string>;

constexpr uint32_t kSoftware = 0x1000;

struct SoftFixture : FlowRig {
  SoftFixture() { shader.allocFixedRegister = [](int32_t) { return 9; }; }
  LoopHeader* WhileLoop() {
    auto* h = NewBlock<LoopHeader>(c, 0, 0u, true);
    Place(h);
    return h;
  }
  int32_t Count(const std::string& what) {
    const std::string text = Text();
    int32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  void Show() {
    if (getenv("SHOW")) std::printf("%s\n", Text().c_str());
  }
};

int32_t CountOf(const Names& names, const std::string& what) {
  return static_cast<int32_t>(std::count(names.begin(), names.end(), what));
}

// A while loop two elements short of the stack's end takes the software
// form: no loop words, its level pushed into temp.w; a second level when
// it has continues.
TEST(SoftwareFlow, WhileLoopNearTheStackEnd) {
  for (const int32_t continues : {0, 1}) {
    SoftFixture f;
    f.target.stackElements = 3;
    LoopHeader* outer = f.Loop();
    LoopHeader* inner = f.WhileLoop();
    inner->continueCount = continues;
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    f.Work(inner->footer, 3);
    f.Close(inner);
    f.Close(outer);
    f.ExportFrom(value);
    ASSERT_EQ(f.Run(), 0) << continues;
    f.Show();
    EXPECT_EQ(f.Problems(), "") << continues;
    const Names words = f.CfNames();
    EXPECT_EQ(CountOf(words, "LOOP_DX10"), 0) << f.Text();
    EXPECT_EQ(CountOf(words, "LOOP_START"), 1);
    EXPECT_NE(inner->flags & kSoftware, 0u);
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
