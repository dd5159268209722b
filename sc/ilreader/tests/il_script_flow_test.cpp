// Structured flow as the Kivo-family table sends it: through the expansion
// scripts' block ops onto the translator's construct stacks, with the IL
// operands translated before the script reads them.
#include <gtest/gtest.h>

#include <string>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

std::string Layout(const CFG& cfg) {
  std::string s;
  for (Block* b = cfg.FirstBlock(); b; b = cfg.NextBlock(b)) {
    if (!s.empty()) s += ' ';
    s += b->Name();
  }
  return s;
}

template <class T>
T* FirstOf(const CFG& cfg, bool (Block::*is)() const) {
  for (Block* b = cfg.FirstBlock(); b; b = cfg.NextBlock(b))
    if ((b->*is)()) return static_cast<T*>(b);
  return nullptr;
}

// A condition of the test chip: register 0's x is not zero.
IRInst* NonZeroTest(Compiler* c) {
  IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
  ConditionWord(cmp) = 7;
  cmp->SetOperandNumKind(1, 0, 0, c);
  return cmp;
}

constexpr uint32_t kChipFlagTwoDimensionalCb = 0x8;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each flow form through its script: the blocks it lays out, in order.
TEST(IlScriptFlow, FlowScriptsLayOutTheirBlocks) {
  struct Case {
    const char* program;
    const char* layout;
  };
  const Case cases[] = {
      // The conditional break is an if around a break block; the break's
      // path does not reach the if footer, the loop footer takes the body's end.
      {"whileloop\nbreak_logicalz r0.x\nmov r1, r2\nendloop\n",
       "ENTRY SIMPLE LOOP_HEADER SIMPLE IF_HEADER SIMPLE BREAK SIMPLE IF_FOOTER SIMPLE LOOP_FOOTER SIMPLE "
       "POST_LOOP_FOOTER SIMPLE EXIT"},
      {"whileloop\nif_logicalnz r0.x\ncontinue\nendif\nmov r1, r2\nbreak\nendloop\n",
       "ENTRY SIMPLE LOOP_HEADER SIMPLE IF_HEADER SIMPLE CONTINUE SIMPLE IF_FOOTER SIMPLE BREAK LOOP_FOOTER SIMPLE "
       "POST_LOOP_FOOTER SIMPLE EXIT"},
      {"loop_rep i0\nmov r1, r2\nendloop\n",
       "ENTRY SIMPLE REP_HEADER SIMPLE LOOP_FOOTER SIMPLE POST_LOOP_FOOTER SIMPLE EXIT"},
      {"ifc_relop(lt) r0.x, r1.y\nmov r1, r2\nelse\nmov r1, r3\nendif\n",
       "ENTRY SIMPLE IF_HEADER SIMPLE SIMPLE IF_FOOTER SIMPLE EXIT"},
      {"switch r0.x\ncase 1\nmov r1, r2\nbreak\ncase 2\nmov r1, r3\nbreak\nendswitch\n",
       "ENTRY SIMPLE IF_HEADER SIMPLE SIMPLE IF_HEADER SIMPLE SIMPLE IF_FOOTER SIMPLE IF_FOOTER SIMPLE EXIT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    IlTranslateFixture f;
    // The test chip's relational and case conditions.
    f.chipSetup = [](HwLimits& chip) {
      auto& test = static_cast<TestChip&>(chip);
      test.config.floatCondition = [](int32_t, const uint32_t*, Block*, Compiler* c) { return NonZeroTest(c); };
      test.config.intCondition = [](int32_t, int32_t, int32_t, int32_t, uint32_t, Block*, Compiler* c) {
        return NonZeroTest(c);
      };
    };
    ASSERT_EQ(f.Translate(k.program), 0) << f.Listing();
    EXPECT_EQ(Layout(*f.cfg), k.layout) << f.Listing();
    f.ExpectValid();
    EXPECT_TRUE(f.translator->blocks.loopStack.empty());
    EXPECT_TRUE(f.translator->blocks.ifStack.empty());
    EXPECT_TRUE(f.translator->blocks.switchStack.empty());
  }
}

// `ifnz` of a boolean constant is a static if; of anything else an if on
// the register's x not being zero.
TEST(IlScriptFlow, IfnzIsStaticOnlyForBooleanConstants) {
  IlTranslateFixture dynamic;
  ASSERT_EQ(dynamic.Translate("ifnz r0.y\nmov r1, r2\nendif\n"), 0);
  auto* header = FirstOf<IfHeader>(*dynamic.cfg, &Block::IsIfHeader);
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(header->Name(), "IF_HEADER");
  EXPECT_EQ(header->condition->Opcode(), IrOp::IrCmp1D);
  EXPECT_EQ(ConditionWord(header->condition), 7u);
  EXPECT_EQ(header->condition->GetOperandSwizzle(1), 0x01010101u);  // y replicated
  dynamic.ExpectValid();

  IlTranslateFixture fixed;
  ASSERT_EQ(fixed.Translate("ifnz b3\nmov r1, r2\nendif\n"), 0);
  header = FirstOf<IfHeader>(*fixed.cfg, &Block::IsIfHeader);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->condition->Opcode(), IrOp::IrCmp1S);
  EXPECT_EQ(header->condition->GetOperandNum(1), 3);
  fixed.ExpectValid();
}

// Sources that need instructions of their own (a constant-buffer element,
// an address-relative constant) get them before the script's instructions,
// both in an expanded opcode and in a branch condition.
TEST(IlScriptFlow, ScriptOperandsAreTranslatedFirst) {
  IlTranslateFixture f;
  f.chipSetup = [](HwLimits& chip) {
    auto& test = static_cast<TestChip&>(chip);
    test.config.constBufferIdLimit = 16;
    test.flagWord |= kChipFlagTwoDimensionalCb;  // buffer elements are loaded, as on Kivo
    test.config.intCondition = [](int32_t, int32_t, int32_t, int32_t, uint32_t, Block*, Compiler* c) {
      return NonZeroTest(c);
    };
  };
  ASSERT_EQ(f.Translate("dcl_cb cb0[4]\nilt r2.x, r1.x, cb0[1].x\nif_logicalnz cb0[2].y\nmov r1, r2\nendif\n"
                        "switch cb0[3].x\ncase 1\nmov r1, r3\nbreak\nendswitch\n"),
            0)
      << f.Listing();
  const std::string listing = f.Listing();
  // ilt swaps into a greater-than of the loaded element and r1.
  const size_t load = listing.find("IrCbLoad");
  const size_t set = listing.find("IrSetGTInt");
  ASSERT_NE(load, std::string::npos) << listing;
  ASSERT_NE(set, std::string::npos) << listing;
  EXPECT_LT(load, set) << listing;
  // Three loads: the compare's source, the if's condition, the switch value.
  size_t loads = 0;
  for (size_t at = listing.find("IrCbLoad"); at != std::string::npos; at = listing.find("IrCbLoad", at + 1)) ++loads;
  EXPECT_EQ(loads, 3u) << listing;
  // Only the loads read the buffer register.
  for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listing.substr(start, end - start);
    if (!Contains(line, "IrCbLoad")) {
      EXPECT_FALSE(Contains(line, "r65:")) << listing;
    }
  }
  f.ExpectValid();
}

// A break in a switch inside a loop closes the case; one after the switch
// leaves the loop.
TEST(IlScriptFlow, BreakFollowsTheInnermostConstruct) {
  IlTranslateFixture f;
  f.chipSetup = [](HwLimits& chip) {
    static_cast<TestChip&>(chip).config.intCondition = [](int32_t, int32_t, int32_t, int32_t, uint32_t, Block*,
                                                          Compiler* c) { return NonZeroTest(c); };
  };
  ASSERT_EQ(f.Translate("whileloop\nswitch r0.x\ncase 1\nmov r1, r2\nbreak\nendswitch\nbreak\nendloop\n"), 0)
      << f.Listing();
  f.ExpectValid();
  int breaks = 0;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) breaks += b->IsBreak() ? 1 : 0;
  EXPECT_EQ(breaks, 1) << Layout(*f.cfg);
  auto* loop = FirstOf<LoopHeader>(*f.cfg, &Block::IsLoopHeader);
  ASSERT_NE(loop, nullptr);
  // The loop's only way out is the break: its footer has no predecessor.
  EXPECT_FALSE(loop->footer->HasPredecessors());
}

// The block ops keep the construct checks of the direct forms.
TEST(IlScriptFlow, UnbalancedScriptedFlowFails) {
  const char* programs[] = {
      "whileloop\nmov r0, r0\n",
      "endloop\n",
      "if_logicalz r0.x\nwhileloop\nendif\nendloop\n",
  };
  for (const char* p : programs) {
    IlTranslateFixture f;
    EXPECT_EQ(f.Translate(p), kStatusInternal) << p;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The instance count is the geometry shader's; other stages ignore it.
TEST(IlScriptFlow, InstanceCountOfGeometryShaders) {
  IlTranslateFixture geometry;
  ASSERT_EQ(geometry.Translate("dcl_num_instances 3\n", "il_gs_2_0"), 0) << geometry.Listing();
  EXPECT_EQ(geometry.translator->decls.instanceCount, 3);
  IlTranslateFixture pixel;
  ASSERT_EQ(pixel.Translate("dcl_num_instances 3\n"), 0);
  EXPECT_EQ(pixel.translator->decls.instanceCount, 0);
}

}  // namespace
}  // namespace orv::sc::testing
